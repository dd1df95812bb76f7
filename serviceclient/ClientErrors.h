#pragma once
// Exceptions raised inside the client library. The session turns every one
// of them into a result code; none leaves the library.
#include <exception>

#include <QByteArray>
#include <QString>

// The ordinary failure: malformed answers, SOAP faults, conversions.
class EClientError : public std::exception {
 public:
  explicit EClientError(const QString &message)
      : FMessage(message), FText(message.toUtf8()) {}
  const QString &Message() const { return FMessage; }
  const char *what() const noexcept override { return FText.constData(); }

 private:
  QString FMessage;
  QByteArray FText;
};

// A failure of the HTTP transport (connection, TLS, HTTP status, time-out).
// Time-outs carry the word "Zeitlimit" in their message, which is how the
// session tells them from other transport failures.
class ESOAPHTTPException : public EClientError {
 public:
  using EClientError::EClientError;
};

// The SOAP fault of a server answer.
class ESOAPFault : public EClientError {
 public:
  using EClientError::EClientError;
};

// The user stopped a running transfer.
class EAbortTransfer : public EClientError {
 public:
  using EClientError::EClientError;
};

// A file to be sent or written cannot be opened.
class EFOpenError : public EClientError {
 public:
  using EClientError::EClientError;
};
