#pragma once
// Where things live on this machine, in place of the Windows folders.
//
// Every root moves together below one folder when the environment variable
// MEROWIN_ROOT is set (tests do this):
//   $MEROWIN_ROOT/machine     machine-wide data (else /var/lib/merowin)
//   $MEROWIN_ROOT/rootdata    what root alone writes (else /var/lib/merowin-root)
//   $MEROWIN_ROOT/home/...    the user's XDG folders, documents, desktop, temp
//   $MEROWIN_ROOT/prefix/...  the install prefix as the "Windows" and system
//                             folders see it (system folder, common program files)
// Without it, the user's folders come from QStandardPaths (XDG).
#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

#include <utility>
#include <vector>

namespace platform {

// The root override, or the empty text when none is set.
QString RootOverride();

QString MachineDataDir();      // application data common to all users
// Beside it, apart from the folder the users share: the machine's entries
// only root may make, rename or remove (the printer store "printers", the
// print receivers' socket folder "print", the machine hive "machine.keys").
QString RootDataDir();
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
// A folder made in a shared folder is shared as well (see IsSharedFolder);
// anywhere else it is the user's alone (0700), whatever the umask. Reached
// and made by the rule for links (OpenFolderForStat in SharedFolder.h), so
// no link another account could have put on the way is followed; the
// folder need not be readable. False with errno set otherwise.
bool EnsureDir(const QString &path);


// Closes the folder to group and others when it is this user's (one an
// older version made with the umask); true when it is the user's and closed.
bool CloseOwnFolder(const QString &dir);

// The program's users share the machine-wide root through its group: a
// folder that passes its group on to what is made in it (setgid) and that
// this group may write in is shared. Everything made in it is read and
// written by that group and by nobody else: folders 02770, files 0660.
bool IsSharedFolder(const QString &dir);

// Mode of a new file in the folder: 0660 in a shared folder; elsewhere the
// user's alone (0600), whatever the umask. Root's files (an elevated copy
// writing in root's own folder, which the members read) get the process's
// default without write bits for group and others.
// (NewFileModeAt in SharedFolder.h for a folder held by a descriptor.)
unsigned NewFileMode(const QString &dir);

// True when the folder may hold what the program writes for this user and
// others: it is reached by the rule for links (SharedFolder.h), and it is a
// folder the program's users share (IsGroupDataFolder) or one that only
// root and the user can change (OnlyRootOrUserChange). A folder of another
// user is not. *err (when given) is the walk's errno when the folder was
// not reached (ELOOP for a link that is not followed), 0 when it was.
bool IsTrustedFolder(const QString &dir, int *err = nullptr);
// The same for a folder held by a descriptor.
bool IsTrustedFolderAt(int dirFd);

// Whether the program's shared data may lie in a folder named in a file the
// members share, and why not.
struct TDataFolderVerdict {
  enum TKind {
    Taken,
    Relative,     // the path is not absolute: it names another folder for each working folder
    NotReached,   // Error holds the walk's errno (ELOOP: RefusedLink in SharedFolder.h)
    UnsteadyWay,  // a folder on the way others can change, or /proc (UnsteadyWay in SharedFolder.h)
    NotTheGroups,  // reached, but of the wrong kind: Found holds it
  };
  TKind Kind = Taken;
  int Error = 0;
  struct stat Found {};
  QString Why;  // English, for the log; empty when taken
};
// Judges the folder before anything is made: it is reached as for
// IsTrustedFolder by a way that keeps its place (TWalkRules::SteadyWay in
// SharedFolder.h), its missing folders made only there, and it is either a
// folder of the program's users (setgid, of the machine-wide root's group,
// written by that group, nothing for other accounts) or the user's own
// private folder (the user's, writable by nobody else, nothing for others).
TDataFolderVerdict JudgeGroupDataFolder(const QString &dir);

// Makes the folder when missing (with the missing folders on its way, each
// 0700) and tells whether only this user can read it and no other account
// can move it: it is the user's with nothing for group and others, and
// every folder passed on its way (what a link on it names included) is one
// that only root and the user can change. Below the user's home or data
// folder the way is checked from there down. False with *why (English, for
// the log) otherwise.
bool MakeOwnPrivateFolder(const QString &dir, QString *why);

// Gives a file just made through fd in the folder its mode (NewFileMode).
bool SetNewFileMode(int fd, const QString &dir);

// The program's own folders hold its files, which it reaches by the rule for
// links (SharedFolder.h): the machine-wide folder, root's folder beside it,
// the user's program folders (config, data, cache) and the folders the
// settings name for the shared and the user's data (AddProgramFolder, told
// by the settings once they take such a folder). The device and inode of
// each that exists, as the rule reaches it now: what tells a folder of
// theirs however its path is spelled.
std::vector<std::pair<dev_t, ino_t>> ProgramFolderIds();
void AddProgramFolder(const QString &dir);

// The group that shares the machine-wide folder when this process is not in
// it and so reaches nothing there: the account is no member of the program's
// group, or was made one after it logged in. Empty when the process reaches
// the folder (or there is none).
QString MissingMachineGroup();

}  // namespace platform
