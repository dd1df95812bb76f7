#pragma once
// Account operations on the server: the account password (stored or asked
// for), the forgotten-password request, the password change, the account's
// user data, the program update download and the access key of the web
// portal. Each server operation is one whole session (core/QZClientAPI.h).
#include <QString>
#include <QStringList>

class TQZIniFile;

// The stored password; when there is none and the caller runs on the main
// thread, the password dialog asks for it (and stores it when the user ticks
// "save"); "lost password" there sends the password request. True when a
// password is known afterwards. Other threads get no dialog.
bool GetAccountPassword(TQZIniFile &IniFile, QString &Password);

// RequestPassword, then on success the "password mailed" confirmation.
void SendPasswordRequest(TQZIniFile &IniFile, const QString &AccountId);

// The change-password dialog and the change on the server; a stored
// password is replaced by the new one, none is stored when none was.
void ChangePasswordDialog(TQZIniFile &IniFile);

// The account's user data, one line per entry.
bool RequestUserData(TQZIniFile &IniFile, const QString &AccountId, QStringList &List);
// Has the password mailed to the account; needs no password and no login.
bool RequestPassword(TQZIniFile &IniFile, const QString &AccountId);
bool ChangePassword(TQZIniFile &IniFile, const QString &AccountId, const QString &OldPassword,
                    const QString &NewPassword);
// Fetches the program files newer than the install prefix's as one archive
// at QZUpdateFile; true also when nothing is newer (no archive then).
bool DownloadUpdate(TQZIniFile &IniFile);
// Runs without the status window; the key is "" on failure.
bool RequestAccessKey(TQZIniFile &IniFile, QString &AccessKey);

// The lines of a text as a string list takes them: split at CR LF, a lone CR
// or a lone LF; a line break at the end adds no empty line.
QStringList TextLines(const QString &text);
