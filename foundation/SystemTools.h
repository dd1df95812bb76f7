#pragma once
// File, process and system routines shared by every part of the program.
//
// All of them run on the calling (user-interface) thread. Processes are
// always started from a program and a list of arguments, never from one
// command string, so no argument is ever split or re-read by a shell.
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <stdexcept>

class QWidget;

// An operating-system failure: the system's error number (0 when the
// failure has none) and its text.
class EOSError : public std::runtime_error {
 public:
  EOSError(int code, const QString &message);
  int Code() const { return code_; }
  QString Message() const { return QString::fromUtf8(what()); }

 private:
  int code_;
};

// ---------------------------------------------------------------------------
// Files and folders

// Size of the plain file in bytes, read from the descriptor it is opened
// with (platform::OpenPlainFileNoFollow: no link another account may have
// placed is followed, no FIFO waited on); -1 with errno set when it cannot
// be opened so (EINVAL: no plain file).
qint64 GetFileSizeByName(const QString &fileName);

// True when the file can be opened for reading and writing and nobody else
// uses it: no other open descriptor on it in any process we may inspect
// (this one included), and an exclusive lock (both flock and fcntl kinds)
// can be taken at once. The file is closed again before the call returns.
bool IsFileUnlocked(const QString &fileName);

// Deletes every entry of the folder whose name matches the mask ("*" and
// "?", case ignored, "*.*" and a trailing ".*" also match names without an
// extension); a matching subfolder fails the call. Stops at the first
// failure. True when all matching entries went, also when none matched or
// the folder does not exist. A symbolic link is removed as a link.
bool DeleteFilesByMask(const QString &folder, const QString &mask);

// Removes the target folder when it exists and is empty (failure ignored),
// then moves source to target. Across file systems the tree is copied
// (symbolic links as links) and the source deleted afterwards; a failed copy
// removes the partial target and leaves the source as it was. A file source
// replaces an existing target file. True on success. The folders holding
// source and target are reached by the rule for links (SharedFolder.h) and
// everything is done through their descriptors.
bool MoveDirectory(const QString &source, const QString &target);
// The same for the entry `source` of the folder held by sourceDir and the
// name `target` in the folder held by targetDir: nothing above them is
// looked up by name.
bool MoveDirectoryAt(int sourceDir, const QString &source, int targetDir, const QString &target);

// Deletes every entry of the folder, depth first, then the folder itself;
// stops at the first failure. A symbolic link is removed as a link and is
// never followed, neither below the folder nor as the folder itself. The
// folder that holds it is reached by the rule for links and the tree is
// removed through descriptors (platform::RemoveTreeInFolder). True when
// everything went.
bool DeleteDirectoryTree(const QString &folder);

// Opens the file or web address with the desktop's opener (xdg-open), the
// target handed over whole as one argument. True when the opener started.
bool ShellOpen(const QString &target);

// ---------------------------------------------------------------------------
// Processes
//
// The hidden flag is accepted for the callers' sake; a Linux program opens
// a window only when it wants one, so the flag changes nothing.

// Starts the program detached from this process (standard channels on
// /dev/null) and gives its process id.
// There is no "idle for input" on Linux, so it returns right after the start.
// False when it cannot be started.
bool RunProgram(const QString &program, const QStringList &arguments, qint64 &processId,
                bool hidden);

// Starts the program; a failed start raises EOSError with the system's
// error. Time-out 0: the program runs on detached and the result is True at
// once. Otherwise waits in rounds of 100 ms, calling ProcessPendingMessages
// after each round, for at most timeoutMs / 100 rounds (a negative time-out
// waits without limit). A program still running then is killed (SIGKILL;
// the processes it started itself run on) and the result is False; True when it ended in time,
// whatever its exit code. The program's standard input, output and error lead to /dev/null.
bool RunAndWait(const QString &program, const QStringList &arguments, bool hidden, int timeoutMs);

// True when a running process's executable file name (or the file name it
// was started by), compared without regard to case, equals the beginning of
// the given name of the same length. False when the list cannot be taken.
bool IsProcessRunning(const QString &exeName);

// Lets the application handle every event that is waiting (input, timers,
// paints and posted events) and returns when none is left. Qt has no
// numbered message ranges, so nothing is held back: callers disable
// whatever must not be re-entered while they pump. Without an application
// object it does nothing.
void ProcessPendingMessages();

// Ends the program as a whole ("QZPTerminate"): the message loop and the
// loop of every modal window end, and a modal window opened before the
// program is out of its loop returns at once. The program's forms then end
// as cancelled and ask nothing (TVelmoraScaledForm::exec); no window is
// offered a close it could refuse.
void TerminateApplication();
// True from TerminateApplication until the application's message loop has
// returned. Held by the application object, so a library with its own copy
// of this code sees the same.
bool ApplicationTerminating();

// The login name of the user the process runs as; empty when unknown.
QString GetWindowsUserName();

// ---------------------------------------------------------------------------
// Office conversions (LibreOffice headless, a private profile per run)

constexpr int OfficeConversionTimeoutMs = 120000;

// Deletes "<name>.csv" beside the spreadsheet, then writes the spreadsheet's
// first sheet there as separated values the way the recipient import reads a
// converted sheet: Windows-1252, ";" between fields,
// double quotes only around fields that need them, cells as shown, lines
// ending in CR LF. Result 0 success; 1 the old file could not be removed or
// LibreOffice could not be started; 2 the file could not be opened; 3 the
// conversion failed or ran out of time. A ".csv" given as its own source
// gives 2 and is left as it is.
int ConvertToCsvWithExcel(const QString &fileName);

// Deletes "<name>.htm" beside the document, then converts the document to
// HTML under that name (UTF-8, the character set named in the page);
// pictures the export writes lie beside it. True on success.
bool ConvertToHtmlWithWord(const QString &fileName);

// After a conversion of this thread failed: why it could not write its file
// (FileNotUsableText, in the interface language; a full disk as such), or
// empty when it failed before. A file is written whole or not at all.
QString OfficeConversionWriteFailure();

// ---------------------------------------------------------------------------
// Settings of the system and the user

// The user's proxy for a protocol, from the environment in place of the
// browser settings: index 0 ftp ($ftp_proxy), 1 gopher ($gopher_proxy),
// 2 http ($http_proxy), 3 https ($https_proxy), 4 socks ($socks_proxy),
// each name in lower case first, then in upper case; $all_proxy stands in
// for a protocol without one of its own. Scheme, user and password of the
// address are left out. An index outside 0..4 gives False; so do no proxy
// variables at all (proxies switched off).
bool GetIEProxy(int protocolIndex, QString &host, quint16 &port);

// The rules for a proxy text of the browser's kind: either one entry
// host:port for every protocol, or entries protocol=host:port separated by
// ";", of which the first whose protocol equals the index's name ("ftp",
// "gopher", "http", "https", "socks"; case-sensitive) is taken. A single
// entry with a protocol counts for that protocol only. Host = the text
// before the first ":" (an IPv6 address in brackets is kept whole), port =
// the number after it (0 when missing or outside 0..65535). True when an
// entry with a host was taken.
bool ParseProxyServerText(const QString &text, int protocolIndex, QString &host, quint16 &port);

// Looks through the program's command-line parameters (without the program
// itself) in order. A parameter qualifies when its first character is one
// of switchChars (an empty set admits any) and the characters after it, for
// the length of the name, equal the name without regard to case; the value
// is the rest of the parameter. A parameter that starts with "/" and holds
// a further "/" is a path and never a switch. True for the first qualifying
// parameter.
bool FindCmdLineSwitchValue(const QString &switchName, const QString &switchChars, QString &value);
bool FindCmdLineSwitchValue(const QStringList &parameters, const QString &switchName,
                            const QString &switchChars, QString &value);

// A switch without a value, as the program's switches and the sub-switches
// of its printer copies are recognised: a parameter is the switch when its
// text from its second character on equals the name, case ignored. The first
// character is never looked at, so a bare "IU" is "U"; anything appended
// ("/IUX") does not match.
bool SwitchMatches(const QString &parameter, const QString &name);
// True when any parameter of the list is the switch.
bool FindCmdLineSwitch(const QStringList &parameters, const QString &name);

// Platform id of a system that separates users' rights (as the NT family
// did); GetWinVersion gives it on Linux.
constexpr int PlatformIdNT = 2;

// The kernel's version: platform id PlatformIdNT, major * 100 + minor of the
// release, and its third number (16 bits) as build. True on success.
bool GetWinVersion(int &platformId, int &version, int &build);

// Shell folder identifiers, with their Windows values.
constexpr int CSIDL_PERSONAL = 0x0005;
constexpr int CSIDL_COMMON_DESKTOPDIRECTORY = 0x0019;
constexpr int CSIDL_APPDATA = 0x001A;
constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
constexpr int CSIDL_COMMON_APPDATA = 0x0023;
constexpr int CSIDL_PROFILE = 0x0028;
constexpr int CSIDL_PROGRAM_FILES_COMMON = 0x002B;
constexpr int CSIDL_COMMON_DOCUMENTS = 0x002E;
constexpr int CSIDL_FLAG_CREATE = 0x8000;  // create the folder when missing

// The folder of a shell folder identifier (optionally with
// CSIDL_FLAG_CREATE) into path; its length, or 0 on failure (unknown
// identifier, or a folder that could not be created).
int GetShellFolderPath(int folderId, QString &path);

// The folder of a kind; empty when the kind is unknown or the folder cannot
// be had. Kinds: 1 the install prefix (Windows folder), 2 our library folder
// (system folder), 3 the temporary folder with a trailing "/", 4 the current
// folder, 5 the machine-wide data root, 6 the user's data folder, 7 common
// documents, 8 the user's documents, 9 the common desktop, 10 common program
// files, 11 the user's home folder, 12 the user's local data folder. Kinds 5
// to 12 are created when missing, except 11; so is kind 3. All of them move
// below MEROWIN_ROOT when it is set.
QString GetSpecialDir(int kind);
QString GetSystemDir();  // GetSpecialDir(2)
QString GetTempDir();    // GetSpecialDir(3)

// True when the process runs with root rights (effective user id 0): the
// rights that installing printers and updates needs.
bool IsUserAdmin();

// True when the platform is not of the NT kind or its version cannot be
// read; otherwise IsUserAdmin.
bool HasAdminRights();

// $PROCESSOR_ARCHITEW6432, else $PROCESSOR_ARCHITECTURE, else the machine's
// hardware name in the Windows spelling ("x86", "AMD64", "IA64", "ARM64";
// other names as uname gives them); empty when nothing is known.
QString GetProcessorArchitectureName();

// GetProcessorArchitectureName compared without regard to case with "x86",
// "AMD64", "IA64": 0, 1 or 2; -1 for anything else.
int GetProcessorArchitecture();

// The user's default printer ($LPDEST, $PRINTER, then CUPS); empty when
// there is none.
QString GetDefaultPrinterName();

// ---------------------------------------------------------------------------
// Dialog control values, for change detection in editing dialogs.
//
// The record maps a control's objectName() to the value last written or
// read. Kinds of control: QLineEdit and QPlainTextEdit (edit field, its
// text), QCheckBox and QRadioButton (checked, "True"/"False"), QSpinBox
// (up-down, position in decimal), QComboBox (its text; the value selects the
// item equal to it without regard to case, or becomes the text of an
// editable box when no item matches), QListWidget (list box, the items as
// text, each line ended by CR LF). Other controls are left alone.
using ControlValueRecord = QMap<QString, QString>;

// Applies the value to the control and records the value the control then
// holds (so a value the control cannot show is not taken for a change).
void SetControlValue(QWidget *control, const QString &value, ControlValueRecord &record);

// The control's present value, also recorded under its name.
QString GetControlValue(QWidget *control, ControlValueRecord &record);

// True when the control's present value equals the recorded one: texts
// compared exactly, check boxes, radio buttons and up-downs as boolean or
// integer; True for other controls.
bool ControlValueUnchanged(QWidget *control, const ControlValueRecord &record);

// Sets the enabled state of every direct child widget of the container,
// then of the container itself.
void SetControlsEnabled(QWidget *container, bool enabled);

// ---------------------------------------------------------------------------
// Memory

// Maps the memory of a buffer that is about to be filled whole (a file read
// into memory, a printed page's bytes and its record index) in one call, in
// large pages where the system offers them, instead of one fault for every
// 4 KiB the filling first touches. Only whole pages of memory inside the
// buffer are mapped; without the call the faults map it as before.
void MapAtOnce(void *data, size_t size);
