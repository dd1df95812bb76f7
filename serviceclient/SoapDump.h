#pragma once
// The readable form of a SOAP message for the library's log: every tag on a
// line of its own, nested two blanks per level, attachment parts and base64
// contents replaced by one line each, secrets masked.
#include <QString>

// Replaces the contents of the elements Password, NewPassword, AccessKey and
// SessionId (in any namespace) with "***".
QString MaskSoapSecrets(const QString &message);

// The message prepared for the log (secrets masked first). The session
// passes indent false.
QString SoapMessageForLog(const QString &message, bool indent);
