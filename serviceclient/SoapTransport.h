#pragma once
// What the remote interface needs from a transport: one SOAP call over
// HTTP(S) with its attachments.
#include <QByteArray>
#include <QHash>
#include <QString>

#include "serviceclient/SoapEnvelope.h"

struct TSoapReply {
  int HttpStatus = 0;
  QByteArray Envelope;                             // the XML part
  QHash<QString, TSoapAttachmentPtr> Attachments;  // by content id, without "<>"
};

class ISoapTransport {
 public:
  virtual ~ISoapTransport() = default;
  virtual void SetURL(const QString &url) = 0;
  virtual QString URL() const = 0;
  // Sends the request (envelope and attachments) with the given SOAP action
  // and returns the answer. Raises ESOAPHTTPException, EAbortTransfer or
  // EFOpenError.
  virtual TSoapReply Execute(const QString &methodName, const QString &soapAction,
                             const TSoapRequest &request) = 0;
};
