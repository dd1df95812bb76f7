#pragma once
// Exceptions raised by the foundation routines.
#include <QString>
#include <stdexcept>

// Base of our own exceptions: what() gives UTF-8, Message() the text itself.
class EMerowinError : public std::runtime_error {
 public:
  explicit EMerowinError(const QString &message)
      : std::runtime_error(message.toStdString()), message_(message) {}
  const QString &Message() const { return message_; }

 private:
  QString message_;
};

// A text that is no valid number (or date) for the conversion asked.
class EConvertError : public EMerowinError {
 public:
  using EMerowinError::EMerowinError;
};

// The silent abort: raised to leave a routine after the user has already
// been told why (or needs no telling). Error handlers let it pass without a
// message of their own.
class EAbort : public EMerowinError {
 public:
  EAbort() : EMerowinError(QStringLiteral("Operation aborted")) {}
};
