#pragma once
// Taking over an older installation of the program: its settings, client
// list, account and password at the first start, and a client's database
// and folders when this generation finds none of its own.
//
// Nothing of the older installation is changed, and nothing that cannot be
// taken over is dropped silently: it is named in one message.
//
// The older system file lies in the folder the members share, so what it
// names may be another member's doing. Every folder and file of the older
// installation is reached by the program's rule for links and read through
// the descriptor it was judged by (a file only as a plain file, a FIFO never
// waited on): taken over are root's, the program's users' (readable by the
// group sharing the machine-wide folder) and the user's own; another
// account's are not. What is the user's alone (in a folder of the user's
// alone) goes only into a newer folder of the user's alone, never into one
// the members read: there the user copies it, when they may read it.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include "foundation/Exceptions.h"

class TQZIniFile;
class TQZLayerFile;

// The older generation's stored password, decrypted with its RSA key given
// as decimal texts (private exponent, modulus). Raises EMerowinError
// ("invalid string") for a text that does not decode to 64 bytes, and also
// when the key is missing or no number.
QString DecodeOldPassword(const QString &text, const QString &exponent, const QString &modulus);
// The same with the key of the system settings ([SYSTEM] "OldPasswordExponent"
// and "OldPasswordModulus", both empty unless the installation sets them).
QString DecodeOldPassword(const TQZIniFile &ini, const QString &text);

// The steps: XXencode set to bytes; bytes (first least significant) to a
// decimal number and back (the last byte produced counting the ones to drop).
QByteArray XXDecodeText(const QString &text);

// Every name=value line of the section in older's own file written under
// the same name into newer's own file.
void CopyIniSection(const TQZLayerFile &older, TQZLayerFile &newer, const QString &section);

// One client's settings (both objects on that client): the older client
// file's keys written into the newer client file, the account id, the
// decrypted password; for a single-client installation also the version,
// the update flag and the program folder.
void CopyClientProfile(TQZIniFile &older, TQZIniFile &newer);

// The first start's take-over (QZVersion 0): never fails visibly, but names
// in one warning what could not be taken over.
void MigrateOldProfile(TQZIniFile &newer);

// Copies the source folder, as a subfolder under its own name, into the
// target folder: files, folders and links (as links, never followed), as
// judged above. True when everything arrived; error names the first failure.
bool CopyFolder(const QString &source, const QString &targetFolder, QString *error = nullptr);

// The database file and the job, filter, journal and SMS folders of the
// older client into the newer one. False when the database cannot be taken
// over; problems receives a line for everything that was not copied.
bool CopyOldClientData(TQZIniFile &older, TQZIniFile &newer, QStringList &problems);

// Asks whether to take the older data over and does so.
bool AskTakeOverOldData(TQZIniFile &older, TQZIniFile &newer);

// Called when the active client's database is missing: offers the older
// installation's database of the same client. True when it was copied.
bool CopyOldDatabase(TQZIniFile &newer);
