#pragma once
// Where things live on this machine, in place of the Windows folders.
//
// Every root moves together below one folder when the environment variable
// MEROWIN_ROOT is set (tests do this):
//   $MEROWIN_ROOT/machine     machine-wide data (else /var/lib/merowin)
//   $MEROWIN_ROOT/home/...    the user's XDG folders, documents, desktop, temp
//   $MEROWIN_ROOT/prefix/...  the install prefix as the "Windows" and system
//                             folders see it (system folder, common program files)
// Without it, the user's folders come from QStandardPaths (XDG).
#include <QString>

namespace platform {

// The root override, or the empty text when none is set.
QString RootOverride();

QString MachineDataDir();      // application data common to all users
QString UserConfigDir();       // XDG config folder of the program
QString UserDataDir();         // the user's (roaming) application data
QString UserLocalDataDir();    // the user's local application data
QString UserDocumentsDir();    // the user's documents
QString CommonDocumentsDir();  // documents common to all users
QString DesktopDir();          // the user's desktop
QString CommonDesktopDir();    // desktop common to all users
QString HomeDir();             // the user's profile folder
QString TempDir();             // temporary folder, without trailing "/"

// Stand-ins for the Windows folder, the system folder (where the control
// library and control server are installed) and the common program files.
QString WindowsDir();             // the install prefix
QString SystemDir();              // the folder of our shared libraries and driver files
QString CommonProgramFilesDir();  // shared files of the install prefix

QString ProgramDir();     // folder of the running executable (bin/)
QString InstallPrefix();  // parent of ProgramDir()
QString LibraryDir();     // our shared libraries and driver files

// Creates the folder (and its parents) when missing; true when it exists.
bool EnsureDir(const QString &path);

}  // namespace platform
