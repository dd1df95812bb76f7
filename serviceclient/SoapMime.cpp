/*
 * Builds SOAP-with-attachments request bodies and streams them out, and splits multipart answers
 * as they arrive. BuildSoapBody turns a request into segments: in-memory text runs, which AddBytes
 * merges, and file segments that hold an already opened descriptor. It also keeps a running total
 * size. TSoapBodyReader walks those segments by index and offset to fill transport buffers, and
 * SoapBodyLogText keeps only the in-memory text. On the answer side, MultipartBoundary pulls the
 * boundary out of the content type, and TMimeSplitter is a state machine fed chunks in order
 * through Feed and closed by Finish. The first part collects in memory as the envelope, and each
 * later part goes to a temporary file that EndPart lists by Content-ID.
 */
#include "serviceclient/SoapMime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryFile>
#include <QUuid>

#include "foundation/FileErrors.h"
#include "serviceclient/ClientErrors.h"

QByteArray NewMimeBoundary() {
  // "MIME_boundary" plus 32 uppercase hex digits from the 16 UUID bytes gives 45 characters,
  // within the 70 that MultipartBoundary accepts on the receiving side.
  return "MIME_boundary" + QUuid::createUuid().toRfc4122().toHex().toUpper();
}

namespace {

// Appends to the last segment while it is in memory, so consecutive text pieces form a single
// segment; a file segment ends the run and the next text opens a new one. Size always grows by the
// bytes added.
void AddBytes(TSoapBody &body, const QByteArray &bytes) {
  if (!body.Segments.empty() && body.Segments.back().FileName.isEmpty()) {
    body.Segments.back().Bytes += bytes;
  } else {
    body.Segments.push_back({bytes, QString(), 0, nullptr});
  }
  body.Size += bytes.size();
}

}  // namespace

// With two attachments the body becomes five segments: envelope part plus first part header, file
// 1, second part header, file 2, closing delimiter. The part header right after the envelope
// merges into the first segment.
TSoapBody BuildSoapBody(const TSoapRequest &request, const QByteArray &boundary) {
  TSoapBody body;
  if (request.Attachments.isEmpty()) {
    body.ContentType = "text/xml; charset=utf-8";
    AddBytes(body, request.Envelope);
    return body;
  }
  body.ContentType =
      "multipart/related; type=\"text/xml\"; start=\"<rootpart>\"; boundary=" + boundary;
  AddBytes(body, "--" + boundary +
                     "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-ID: <rootpart>\r\n\r\n" +
                     request.Envelope);
  for (const TSoapAttachmentPtr &a : request.Attachments) {
    // Opened once, here: a job's package lies in a folder other accounts may
    // write in, and what goes out is the file opened now.
    auto file =
        std::make_shared<platform::UniqueFd>(platform::OpenPlainFileNoFollow(a->FileName(), O_RDONLY));
    // The size comes from fstat on the descriptor just opened, not from the name, so Size
    // describes exactly the file that will be read.
    struct stat st;
    if (!file->valid() || ::fstat(file->get(), &st) != 0)
      throw EFOpenError(FileErrorText(a->FileName(), errno));
    const qint64 size = st.st_size;
    AddBytes(body, "\r\n--" + boundary +
                       "\r\nContent-Type: application/octet-stream\r\nContent-ID: <" +
                       a->ContentId().toUtf8() + ">\r\nContent-transfer-encoding: binary\r\n\r\n");
    // A file segment has empty Bytes; the descriptor is shared, so copies of the body read the
    // same open file.
    body.Segments.push_back({QByteArray(), a->FileName(), size, file});
    body.Size += size;
  }
  // The trailing "--" marks the closing delimiter, which TMimeSplitter's DelimiterLine state also
  // recognises.
  AddBytes(body, "\r\n--" + boundary + "--\r\n");
  return body;
}

QByteArray SoapBodyLogText(const TSoapBody &body) {
  QByteArray text;
  for (const TMimeSegment &s : body.Segments)
    if (s.FileName.isEmpty()) text += s.Bytes;
  return text;
}

// FIndex and FOffset persist between calls; FOffset is the position inside the current segment,
// either into Bytes or into the file for pread. Example: size 100 with 60 text bytes left copies
// those 60, steps to the file segment and reads up to 40 from it.
qint64 TSoapBodyReader::Read(char *data, qint64 size) {
  qint64 done = 0;
  while (done < size && FIndex < FBody.Segments.size()) {
    const TMimeSegment &s = FBody.Segments[FIndex];
    if (s.FileName.isEmpty()) {
      const qint64 n = std::min<qint64>(size - done, s.Bytes.size() - FOffset);
      memcpy(data + done, s.Bytes.constData() + FOffset, static_cast<size_t>(n));
      done += n;
      FOffset += n;
      if (FOffset >= s.Bytes.size()) {
        ++FIndex;
        FOffset = 0;
      }
      continue;
    }
    if (!s.File || !s.File->valid()) return -1;
    const qint64 want = std::min<qint64>(size - done, s.FileSize - FOffset);
    ssize_t n = 0;
    // want is 0 for an empty file (FileSize 0): nothing is read, n stays 0 and the segment is
    // passed over.
    if (want > 0) {
      do {
        n = ::pread(s.File->get(), data + done, size_t(want), off_t(FOffset));
      } while (n < 0 && errno == EINTR);
    }
    // A zero read while bytes are still expected means the file is now shorter than fstat
    // reported, so the body can no longer match Size.
    if (n < 0 || (want > 0 && n == 0)) return -1;
    done += n;
    FOffset += n;
    if (FOffset >= s.FileSize) {
      ++FIndex;
      FOffset = 0;
    }
  }
  return done;
}

// pread takes an explicit offset and leaves the descriptor's position alone, so resetting the two
// counters is enough to send the body again from the start.
void TSoapBodyReader::Rewind() {
  FIndex = 0;
  FOffset = 0;
}

// Searches a lowercased copy but takes the value from the original string, since toLower keeps
// every byte position and a boundary is case-sensitive. Example: multipart/related;
// boundary="MIME_boundaryAB" gives MIME_boundaryAB.
QByteArray MultipartBoundary(const QByteArray &contentType) {
  const QByteArray lower = contentType.toLower();
  if (!lower.trimmed().startsWith("multipart/")) return QByteArray();
  qsizetype pos = 0;
  while ((pos = lower.indexOf("boundary", pos)) >= 0) {
    qsizetype i = pos + 8;
    while (i < lower.size() && lower.at(i) == ' ') ++i;
    // "boundary" counts only as a parameter name: at the start or after ';' or a space, then
    // optional spaces and '='. Otherwise the search resumes past it, so a name like "xboundary="
    // is skipped.
    if (i >= lower.size() || lower.at(i) != '=' ||
        (pos > 0 && lower.at(pos - 1) != ';' && lower.at(pos - 1) != ' ')) {
      pos = i;
      continue;
    }
    ++i;
    while (i < lower.size() && lower.at(i) == ' ') ++i;
    QByteArray value;
    // A quoted value runs to the next quote, and an unclosed quote yields no boundary. An unquoted
    // value stops at ';' or a space.
    if (i < contentType.size() && contentType.at(i) == '"') {
      const qsizetype end = contentType.indexOf('"', i + 1);
      if (end < 0) return QByteArray();
      value = contentType.mid(i + 1, end - i - 1);
    } else {
      qsizetype end = i;
      while (end < contentType.size() && contentType.at(end) != ';' && contentType.at(end) != ' ')
        ++end;
      value = contentType.mid(i, end - i);
    }
    if (value.isEmpty() || value.size() > 70) return QByteArray();
    return value;
  }
  return QByteArray();
}

// ---------------------------------------------------------------------------

namespace {
// Caps both an unterminated header block and the preamble buffered while no delimiter has been
// seen.
constexpr qsizetype kMaxHeaderBlock = 16 * 1024;
}

// The delimiter includes the leading CR LF, so the line break before each delimiter belongs to the
// delimiter and is never emitted as part of a body.
TMimeSplitter::TMimeSplitter(const QByteArray &boundary, const QString &tempDir, qint64 maxXmlSize)
    : FDelimiter("\r\n--" + boundary), FTempDir(tempDir), FMaxXmlSize(maxXmlSize) {
  // The first delimiter may stand at the very start, without the line break.
  FPending = "\r\n";
}

// EndPart releases FFile when a part is complete, so only the file of a part still being written
// is removed here; finished parts' files stay for their attachments. The reset closes the file
// before it is removed.
TMimeSplitter::~TMimeSplitter() {
  if (FFile) {
    const QString name = FFile->fileName();
    FFile.reset();
    QFile::remove(name);
  }
}

void TMimeSplitter::Feed(const char *data, qint64 size) {
  FPending.append(data, size);
  Process(false);
}

// FPartIndex counts parts closed by EndPart, so a message whose closing delimiter follows straight
// after the preamble fails the second check.
void TMimeSplitter::Finish() {
  Process(true);
  if (FState != TState::Epilogue)
    throw EClientError(QStringLiteral("The server answer ends inside a MIME part"));
  if (FPartIndex == 0) throw EClientError(QStringLiteral("The server answer has no MIME part"));
}

// Each state consumes from FPending and either moves on (break, loop again) or returns when it
// needs more input; leftover bytes wait for the next Feed.
void TMimeSplitter::Process(bool final) {
  for (;;) {
    switch (FState) {
      case TState::Preamble: {
        const qsizetype pos = FPending.indexOf(FDelimiter);
        if (pos < 0) {
          // Drops old preamble bytes but keeps the last FDelimiter.size() bytes, enough to hold a
          // delimiter split across two chunks.
          if (FPending.size() > kMaxHeaderBlock)
            FPending.remove(0, FPending.size() - FDelimiter.size());
          return;
        }
        FPending.remove(0, pos + FDelimiter.size());
        FState = TState::DelimiterLine;
        break;
      }
      // After a delimiter, the rest of its line decides: "--" means the closing delimiter and
      // leads to Epilogue; anything else is padding, and headers follow.
      case TState::DelimiterLine: {
        const qsizetype eol = FPending.indexOf('\n');
        if (eol < 0) {
          if (FPending.startsWith("--")) {
            FState = TState::Epilogue;
            break;
          }
          if (FPending.size() > 1024)
            throw EClientError(QStringLiteral("Malformed MIME boundary line in the server answer"));
          return;
        }
        const QByteArray line = FPending.left(eol).trimmed();
        FPending.remove(0, eol + 1);
        FState = line.startsWith("--") ? TState::Epilogue : TState::Headers;
        break;
      }
      // Accepts CR LF CR LF or a bare LF LF as the end of the headers, whichever comes first; skip
      // is the separator's length.
      case TState::Headers: {
        qsizetype end = FPending.indexOf("\r\n\r\n");
        qsizetype skip = 4;
        const qsizetype lf = FPending.indexOf("\n\n");
        if (lf >= 0 && (end < 0 || lf < end)) {
          end = lf;
          skip = 2;
        }
        // With no separator found yet, a block that begins with CR LF is an empty header list: the
        // delimiter line's LF was already consumed, so this CR LF is the blank line.
        if (end < 0 && FPending.startsWith("\r\n")) {
          end = 0;
          skip = 2;
        }
        if (end < 0) {
          if (FPending.size() > kMaxHeaderBlock)
            throw EClientError(QStringLiteral("MIME part headers of the server answer too long"));
          return;
        }
        StartPart(FPending.left(end));
        FPending.remove(0, end + skip);
        FState = TState::Body;
        break;
      }
      // Without a delimiter, all but FDelimiter.size() - 1 bytes are emitted, since the tail might
      // be a delimiter's beginning. Example: boundary "MIME_boundaryAB" makes a 19-byte delimiter;
      // 100 pending bytes emit 82 and keep 18.
      case TState::Body: {
        const qsizetype pos = FPending.indexOf(FDelimiter);
        if (pos < 0) {
          const qsizetype keep = FDelimiter.size() - 1;
          if (FPending.size() > keep) {
            Emit(FPending.constData(), FPending.size() - keep);
            FPending.remove(0, FPending.size() - keep);
          }
          return;
        }
        Emit(FPending.constData(), pos);
        FPending.remove(0, pos + FDelimiter.size());
        EndPart();
        FState = TState::DelimiterLine;
        break;
      }
      case TState::Epilogue:
        FPending.clear();
        return;
    }
    // Once the final input is used up outside Epilogue, nothing more can change, and Finish
    // reports the unfinished state.
    if (final && FPending.isEmpty() && FState != TState::Epilogue) return;
  }
}

// Lines are split on LF and trimmed, which also drops CR. The header name matches
// case-insensitively, angle brackets are stripped, and a later Content-ID overrides an earlier
// one.
void TMimeSplitter::StartPart(const QByteArray &headers) {
  FContentId.clear();
  for (const QByteArray &raw : headers.split('\n')) {
    const QByteArray line = raw.trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) continue;
    if (line.left(colon).trimmed().toLower() == "content-id") {
      QByteArray id = line.mid(colon + 1).trimmed();
      if (id.startsWith('<') && id.endsWith('>')) id = id.mid(1, id.size() - 2);
      FContentId = QString::fromUtf8(id);
    }
  }
  // Part 0 is the envelope and stays in memory; each later part gets a fresh uniquely named file
  // that is kept after close and then reopened through FFile for writing.
  if (FPartIndex > 0) {
    QTemporaryFile temp(FTempDir + QStringLiteral("/soap-part-XXXXXX"));
    temp.setAutoRemove(false);
    if (!temp.open())
      throw EFOpenError(QStringLiteral("Cannot create a temporary file in \"%1\"").arg(FTempDir));
    const QString name = temp.fileName();
    temp.close();
    FFile = std::make_unique<QFile>(name);
    if (!FFile->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      FFile.reset();
      QFile::remove(name);
      throw EFOpenError(QStringLiteral("Cannot write the temporary file \"%1\"").arg(name));
    }
  }
}

// Example: with maxXmlSize 1000 and 990 envelope bytes held, a 20-byte chunk is refused before
// anything is appended.
void TMimeSplitter::Emit(const char *data, qint64 size) {
  if (size <= 0) return;
  if (FPartIndex == 0) {
    if (FEnvelope.size() + size > FMaxXmlSize)
      throw EClientError(QStringLiteral("The SOAP part of the server answer is too large"));
    FEnvelope.append(data, size);
    return;
  }
  if (FFile->write(data, size) != size)
    throw EFOpenError(
        QStringLiteral("Cannot write the temporary file \"%1\"").arg(FFile->fileName()));
}

void TMimeSplitter::EndPart() {
  if (FPartIndex > 0 && FFile) {
    const QString name = FFile->fileName();
    const bool ok = FFile->flush();
    FFile.reset();
    if (!ok) {
      QFile::remove(name);
      throw EFOpenError(QStringLiteral("Cannot write the temporary file \"%1\"").arg(name));
    }
    // A part without a Content-ID is listed as "part-N" with its index, e.g. "part-2" for the
    // second file part. QHash::insert replaces an earlier entry that has the same id.
    QString id = FContentId.isEmpty() ? QStringLiteral("part-%1").arg(FPartIndex) : FContentId;
    FAttachments.insert(id, TSoapAttachment::Received(name, id));
  }
  ++FPartIndex;
}
