#pragma once
// Exceptions raised inside the client library. The session turns every one
// of them into a result code; none leaves the library.
#include <QString>

#include "foundation/Exceptions.h"

// The ordinary failure of the library: malformed answers, SOAP faults,
// values that cannot be sent.
class EClientError : public EMerowinError {
 public:
  using EMerowinError::EMerowinError;
};

// A failure of the HTTP transport (connection, TLS, HTTP status, time-out).
// Time-outs carry the word "Zeitlimit" in their message, which is how the
// session tells them from other transport failures.
class ESOAPHTTPException : public EClientError {
 public:
  using EClientError::EClientError;
  // The transport's own error code (a libcurl code, 0 when none applies);
  // TimedOut() is how the session recognises a time-out.
  ESOAPHTTPException(const QString &message, int transportCode)
      : EClientError(message), FTransportCode(transportCode) {}
  int TransportCode() const { return FTransportCode; }
  bool TimedOut() const;

 private:
  int FTransportCode = 0;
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
