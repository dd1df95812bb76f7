// libFuzzer target for the provider's answers as the client library reads
// them: a multipart answer (the input's first line is its delimiter line)
// is split into the envelope and its attachments as the transport splits
// it, in pieces of varying size; the envelope, or the whole input when it is
// no multipart answer, is read as a SOAP answer and every value is asked
// for in every type. Whatever the bytes: no fault of memory, no hang, and
// only the library's own exceptions.
#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

#include "foundation/Exceptions.h"
#include "serviceclient/SoapEnvelope.h"
#include "serviceclient/SoapMime.h"

namespace {

QTemporaryDir &Folder() {
  static QTemporaryDir dir;
  return dir;
}

// The names the remote interface's answers carry.
const QStringList &Names() {
  static const QStringList names = {
      QStringLiteral("return"),     QStringLiteral("Result"),    QStringLiteral("SessionId"),
      QStringLiteral("JobId"),      QStringLiteral("Status"),    QStringLiteral("Files"),
      QStringLiteral("Archive"),    QStringLiteral("Journal"),   QStringLiteral("Balance"),
      QStringLiteral("Date"),       QStringLiteral("Params"),    QStringLiteral("Key"),
      QStringLiteral("Attachment"), QStringLiteral("FileList"),  QStringLiteral("News")};
  return names;
}

void ReadAnswer(const QByteArray &xml, const QHash<QString, TSoapAttachmentPtr> &attachments) {
  try {
    const TSoapResponse answer = TSoapResponse::Parse(xml, attachments);
    answer.OperationElement();
    if (answer.HasHeader()) answer.Header();
    for (const QString &name : Names()) {
      if (!answer.Has(name)) continue;
      // Each reading may refuse the value; the others still run.
      try { answer.String(name); } catch (const EMerowinError &) {}
      try { answer.Integer(name); } catch (const EMerowinError &) {}
      try { answer.Cardinal(name); } catch (const EMerowinError &) {}
      try { answer.Boolean(name); } catch (const EMerowinError &) {}
      try { answer.Double(name); } catch (const EMerowinError &) {}
      try { answer.DateTime(name); } catch (const EMerowinError &) {}
      try { answer.StringArray(name); } catch (const EMerowinError &) {}
      try { answer.Attachment(name); } catch (const EMerowinError &) {}
    }
    answer.Result({QStringLiteral("Files"), QStringLiteral("JobId")});
  } catch (const EMerowinError &) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
  if (!input.startsWith("--")) {
    ReadAnswer(input, {});
    return 0;
  }
  const qsizetype eol = input.indexOf("\r\n");
  if (eol < 3) return 0;
  const QByteArray boundary = input.mid(2, eol - 2);
  const QByteArray &body = input;
  try {
    TMimeSplitter splitter(boundary, Folder().path(), 64 * 1024);
    // Pieces as a network delivers them: of a size the input's length picks.
    const qsizetype step = 1 + qsizetype(size % 97);
    for (qsizetype at = 0; at < body.size(); at += step)
      splitter.Feed(body.constData() + at, std::min(step, body.size() - at));
    splitter.Finish();
    ReadAnswer(splitter.Envelope(), splitter.Attachments());
  } catch (const EMerowinError &) {
  }
  return 0;
}
