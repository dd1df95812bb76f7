#pragma once
// Shared helpers of the test executables.
#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QProcess>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include <sys/types.h>
#include <iosfwd>

class QWidget;

// Readable QString in test failures (found by GoogleTest through the
// argument's namespace).
void PrintTo(const QString &s, std::ostream *os);

namespace testsupport {

// The temporary folder that every test process uses as MEROWIN_ROOT,
// so no test touches the real machine-wide or user folders.
QString TestRoot();

// A file below the calling subsystem's tests/data folder.
QString DataFile(const char *dataDir, const QString &name);

// How long a test waits for a child process whose time is not what it
// checks (a tool that judges a file, a stand-in, the program it drives):
// minutes, since a loaded machine can hold one back that long. A wait ends
// as soon as the child does, so it costs nothing when all is well.
inline constexpr int kChildWaitMs = 5 * 60 * 1000;

// Runs a message loop (QEventLoop::exec, as the program's own) until the
// condition holds or the time is up; returns the condition.
bool WaitUntil(const std::function<bool()> &condition, int timeoutMs = 5000);

// The private SANE configuration folder of the process (SANE_CONFIG_DIR,
// set by the test main before anything starts SANE; SANE reads the variable
// once per process, the files at every sane_init).
QString SaneConfigDir();
// Writes dll.conf naming only the backend (none when empty) and, for the
// "test" backend, test.conf: its defaults (Gray, 8 bits, Solid black, 50 dpi,
// 80 x 100 mm) with the given lines added after them, which win.
void WriteSaneConfig(const QString &backend, const QStringList &testConf);

// True when an outside program is on the PATH.
bool HaveProgram(const QString &name);

// The names a shared library exports (global symbols it defines, as
// nm -D lists them); empty with a test failure when nm cannot run.
QSet<QString> ExportedNames(const QString &library);

// SANE's test backend ends its reader thread with asynchronous
// cancellation when a transfer fails, which now and then kills it while it
// holds a lock of the C library (malloc, the dynamic loader): the test
// process then hangs. Tests that make transfers fail run only when
// MEROWIN_SANE_FAILING_TRANSFERS is set; the reason is given as the skip.
const char *SaneFailingTransfersSkipped();

// A whole file's bytes; empty when it cannot be read.
QByteArray ReadAll(const QString &path);

// Writes a file whole; a failure fails the calling test.
void WriteAll(const QString &path, const QByteArray &bytes);

// Makes the folder (and its parents) and gives it that owner, group and
// mode (only root can); a failure fails the calling test.
void MakeOwnedFolder(const QString &path, uid_t owner, gid_t group, mode_t mode);

// Mean absolute difference (0-255) of two 8-bit grey images of one size.
double MeanGreyDifference(const QImage &a, const QImage &b);

// A PDF 1.4 file of the given object bodies, numbered from 1 (object 1 is
// the catalog), with its cross-reference table and trailer.
QByteArray PdfOfObjects(const QList<QByteArray> &objects);

// A private X server for screenshots: Xvfb on a free display number, which
// it reports through -displayfd; no TCP listener. Stopped when the object
// goes.
class TXvfb {
 public:
  explicit TXvfb(const QString &screen = QStringLiteral("1280x800x24"));
  ~TXvfb();
  TXvfb(const TXvfb &) = delete;
  TXvfb &operator=(const TXvfb &) = delete;
  // ":<number>", or empty when the server did not start.
  QString Display() const;

 private:
  QProcess FProcess;
  QString FDisplay;
};

// In a child on an X display: processes events until the widget's window is
// exposed and ready() holds (ten seconds at most), then settleMs longer so
// the first paint reaches the server. True when the window is exposed.
bool SettleOnScreen(
    QWidget &widget, int settleMs, const std::function<bool()> &ready = [] { return true; });
// The widget's area as the X server shows it.
QPixmap GrabFromScreen(QWidget &widget);

// How often each colour (alpha left out) occurs in a picture, counting
// every step-th pixel of every step-th row.
struct TColourCounts {
  QHash<QRgb, int> Counts;
  int Most = 0;   // occurrences of the most common colour
  int Total = 0;  // pixels counted
};
TColourCounts CountColours(const QImage &image, int step = 1);

// True when the picture is more than a plain area: at least minColours
// colours, and no colour covering nine tenths of it. why tells what was
// found, for the failure message.
bool NotBlank(const QImage &image, QString *why, int minColours = 16, int step = 2);

// The outcome of a child routine run on an X display.
struct TChildRun {
  bool Finished = false;
  int ExitCode = -1;
  QString Output;  // standard output and error together
};
// Runs the test executable again as the child routine on the display with
// the xcb platform, the extra variables added to its environment; a child
// still running after timeoutMs is killed.
TChildRun RunChildOnDisplay(const QString &routine, const QString &display,
                            const QHash<QString, QString> &extra, int timeoutMs);

// Second processes of a test: the test executable started again with the
// environment variable MEROWIN_TEST_CHILD naming a routine registered with
// TEST_CHILD_ROUTINE runs that routine (inside a QApplication, with the
// parent's MEROWIN_ROOT) instead of the tests, and exits with its result.
// Runs body in a forked child as the user uid (primary group of the same
// number, only the supplementary groups given, umask 022); its result is the
// child's exit code, -1 when it did not end normally. Only root can do this.
int RunAsUser(uid_t uid, const std::vector<gid_t> &groups, const std::function<int()> &body);

// While it lives, the calling thread is refused what the modes of a file
// refuse its account, root too: root's overriding of them (the
// capabilities CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH) leaves the
// thread's effective set, and comes back when the object goes. Other
// threads keep theirs.
class TFileModesForRoot {
 public:
  TFileModesForRoot();
  ~TFileModesForRoot();
  TFileModesForRoot(const TFileModesForRoot &) = delete;
  TFileModesForRoot &operator=(const TFileModesForRoot &) = delete;

 private:
  bool FDropped = false;
  unsigned FEffective[2] = {};
};

// Another account at work while the test's own code runs: a child forked as
// the user uid (as RunAsUser) calls step() over and over, as fast as it
// can, until Stop() (or the object goes), at most limitMs. Stop() waits for
// the child (bounded; killed after) and gives the number of steps it made,
// -1 when it could not run.
class TRacingUser {
 public:
  TRacingUser(uid_t uid, const std::vector<gid_t> &groups, const std::function<void()> &step,
              int limitMs = 120000);
  ~TRacingUser();
  TRacingUser(const TRacingUser &) = delete;
  TRacingUser &operator=(const TRacingUser &) = delete;
  long long Stop();

 private:
  pid_t FChild = -1;
  int FStop = -1, FCount = -1;
  long long FSteps = -1;
};

// Runs the victim's code with a bound: when it has not returned after
// limitMs (waiting on a FIFO another account put in its way), every FIFO
// in the folders and their sub-folders is opened at either end once and
// closed, which ends such a wait; the result tells whether that was needed.
// A broken pipe is no signal meanwhile.
bool RanWithoutWaitingOnFifo(const std::function<void()> &body, const QStringList &folders,
                             int limitMs = 60000);

// The machine-wide root below the test root as the install script makes it:
// root's and a group of its own (an unused number, returned), setgid,
// written by that group, nothing for others. The test root is opened for
// every user and the home folder (shared by the test's users) made 01777.
// Only root can do this; a failure fails the calling test and gives 0.
gid_t ShareMachineFolder();
// A group number no group of this machine has.
gid_t UnusedGroupId();

// A real account of this machine for the test's time (only root can make
// one): a user with a private group of its own of the same number, as
// useradd makes one (the group names no member and is no other account's
// primary group), in the machine's account data while the object lives and
// removed with its group afterwards. Valid() is false when it could not be
// made (not root, or the tools are missing). Given a group, the account
// has that existing group as its primary group instead (as on machines
// where every account's is "users"), and no group of its own is made.
class TTestAccount {
 public:
  explicit TTestAccount(gid_t primaryGroup = 0);
  ~TTestAccount();
  TTestAccount(const TTestAccount &) = delete;
  TTestAccount &operator=(const TTestAccount &) = delete;
  bool Valid() const { return FUid != 0; }
  uid_t Uid() const { return FUid; }
  gid_t Gid() const { return FGid; }
  const QString &Name() const { return FName; }

 private:
  uid_t FUid = 0;
  gid_t FGid = 0;
  bool FOwnGroup = true;
  QString FName;
};

using ChildRoutine = int (*)();
struct ChildRoutineRegistrar {
  ChildRoutineRegistrar(const char *name, ChildRoutine routine);
};
// The routine registered under the name, or nullptr.
ChildRoutine FindChildRoutine(const QString &name);
// Name of the environment variable that selects the routine.
inline constexpr char kChildRoutineVariable[] = "MEROWIN_TEST_CHILD";

}  // namespace testsupport

#define TEST_CHILD_ROUTINE(name)                                                   \
  static int name();                                                               \
  static const ::testsupport::ChildRoutineRegistrar name##_registrar(#name, name); \
  static int name()

#define TEST_DATA(name) ::testsupport::DataFile(MEROWIN_TEST_DATA, name)
