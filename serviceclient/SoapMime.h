#pragma once
// SOAP messages with attachments: the multipart/related body of a request,
// streamed from its files, and the incremental reader of a multipart answer,
// which writes every file part straight to a temporary file.
#include <memory>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QString>

#include "serviceclient/SoapEnvelope.h"
#include "platform/SharedFolder.h"

// One piece of a request body: bytes in memory or a whole file.
struct TMimeSegment {
  QByteArray Bytes;
  QString FileName;  // set for a file part
  qint64 FileSize = 0;
  // The file part's descriptor, opened once when the body is built (a plain
  // file only, see OpenPlainFileNoFollow): every sending reads what it
  // holds, never a file put at the name later.
  std::shared_ptr<platform::UniqueFd> File;
};

struct TSoapBody {
  QByteArray ContentType;
  std::vector<TMimeSegment> Segments;
  qint64 Size = 0;
};

// A boundary beginning with "MIME_boundary", unique per message.
QByteArray NewMimeBoundary();

// The body of a request: the bare envelope as "text/xml; charset=utf-8", or
// with attachments a multipart/related message whose first part is the
// envelope and whose file parts use the binary transfer encoding. Raises
// EFOpenError when an attachment's file cannot be opened.
TSoapBody BuildSoapBody(const TSoapRequest &request, const QByteArray &boundary);

// The body as text for the message log; file contents are left out.
QByteArray SoapBodyLogText(const TSoapBody &body);

// Reads a body segment by segment (used by the transport's read callback).
class TSoapBodyReader {
 public:
  explicit TSoapBodyReader(const TSoapBody &body) : FBody(body) {}
  // Fills up to size bytes; returns the count, 0 at the end, -1 when a file
  // cannot be read or is shorter than it was when the body was built.
  qint64 Read(char *data, qint64 size);
  void Rewind();

 private:
  const TSoapBody &FBody;
  size_t FIndex = 0;
  qint64 FOffset = 0;
};

// The boundary parameter of a multipart content type, empty for any other type.
QByteArray MultipartBoundary(const QByteArray &contentType);

// Splits a multipart answer as it arrives. The first part is the envelope
// (kept in memory, at most maxXmlSize bytes); every further part is written
// to a temporary file in tempDir and listed by its Content-ID.
class TMimeSplitter {
 public:
  TMimeSplitter(const QByteArray &boundary, const QString &tempDir, qint64 maxXmlSize);
  ~TMimeSplitter();
  // Raises EClientError for a malformed message, EFOpenError when a
  // temporary file cannot be written.
  void Feed(const char *data, qint64 size);
  void Finish();
  const QByteArray &Envelope() const { return FEnvelope; }
  const QHash<QString, TSoapAttachmentPtr> &Attachments() const { return FAttachments; }

 private:
  enum class TState { Preamble, DelimiterLine, Headers, Body, Epilogue };
  void Process(bool final);
  void StartPart(const QByteArray &headers);
  void Emit(const char *data, qint64 size);
  void EndPart();
  QByteArray FDelimiter;  // CR LF "--" boundary
  QString FTempDir;
  qint64 FMaxXmlSize;
  TState FState = TState::Preamble;
  QByteArray FPending;
  int FPartIndex = 0;
  QByteArray FEnvelope;
  std::unique_ptr<QFile> FFile;
  QString FContentId;
  QHash<QString, TSoapAttachmentPtr> FAttachments;
};
