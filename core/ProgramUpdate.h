#pragma once
// Downloading a program update in the user's copy and installing it in a
// copy started with root rights (the switch IU), which then refreshes the
// fax printer; the user's copy then starts the new program.
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <optional>

#include "core/SystemLayer.h"

class TQZIniFile;

// The user who asked for the copy with root rights: pkexec's PKEXEC_UID in
// a copy running as root (root itself when it names nobody), else the
// process's own user.
uid_t CallingUser(uid_t effectiveUser, const QProcessEnvironment &environment);

// What the copy with the switch IU tells its caller by its exit code (apart
// from pkexec's own 126 and 127).
enum TUpdateExit : int {
  ueNoArchive = 0,      // there was no archive to install: nothing was done
  ueInstalled = 10,     // installed, nothing to start anew
  ueRestartLeft = 12,   // installed; the caller starts the new program
  ueNotInstalled = 13,  // the unpacking failed (the copy showed or wrote why)
};

// PerformUpdate's work with the given configuration: downloads, clears
// QZUpdateAvailable and starts the elevated copy with "/IU", the SHA-256
// of the archive this user's copy downloaded (a file at the archive's name
// that is not its own is never hashed or passed on) and the archive's
// path, or tells that there is no update. When the copy has ended, the archive is deleted and the
// user is told whether the update was installed (and why not); when the
// update replaced the program's executable, the new program is started from
// here, in this copy's environment, and this copy ends.
void PerformProgramUpdate(TQZIniFile &ini);

// Unpacks the archive into prefix when it is the download of user
// (TUsersArchive, core/UpdateInstall.h) and its SHA-256 equals digest; the
// archive is deleted in every case, when it is the user's. restart tells
// that the update replaced executable. False after an error box (in
// CurrentLanguage).
bool UnpackUpdate(const QString &archive, uid_t user, const QString &prefix,
                  const QString &executable, const QString &digest, bool &restart);

// The switch IU's whole work ("/IU <digest> <archive>") for the given
// prefix and own executable, with
// the message-box hooks already set; the result is the copy's exit code
// (TUpdateExit). The program is never started anew here: it would run in
// pkexec's environment, without the user's session, so that is left to the
// caller (ueRestartLeft).
int InstallUpdateSwitch(const QStringList &args, const QString &prefix, const QString &executable);
