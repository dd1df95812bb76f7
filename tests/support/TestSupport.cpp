/*
 * Gives the test executables shared helpers for files and images, for root-only work under other
 * accounts, for a private Xvfb screen and for re-running the same executable as a child process.
 * Most helpers read the environment that main sets up: TestRoot and SaneConfigDir follow
 * MEROWIN_ROOT and SANE_CONFIG_DIR, and ShareMachineFolder builds on TestRoot. Child routines are
 * registered by name during static initialisation, and RunChildOnDisplay starts this executable
 * again with that name set so that main can look it up with FindChildRoutine. The account,
 * user-switching and capability helpers only do their work when the process runs as root. Failures
 * are recorded with ADD_FAILURE or by the return value; these helpers do not throw.
 */
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <ostream>

#include <gtest/gtest.h>

// googletest looks up this overload when it prints a QString in a failure message, so the value
// appears as quoted UTF-8 text instead of raw bytes.
void PrintTo(const QString &s, std::ostream *os) {
  *os << '"' << s.toStdString() << '"';
}

namespace testsupport {

// Lists the names a shared library defines in its dynamic symbol table by running nm; an nm that
// fails or takes more than 30 s gives a test failure and an empty set.
QSet<QString> ExportedNames(const QString &library) {
  QProcess nm;
  nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"), library});
  if (!nm.waitForFinished(30000) || nm.exitCode() != 0) {
    ADD_FAILURE() << "nm failed on " << library.toStdString() << ": "
                  << nm.readAllStandardError().constData();
    return {};
  }
  QSet<QString> names;
  for (const QString &line : QString::fromUtf8(nm.readAllStandardOutput()).split(u'\n')) {
    // Lower-case types are local symbols, which the table may list but
    // nobody can bind to; "u" (GNU unique) is global.
    const QStringList fields = line.split(u' ', Qt::SkipEmptyParts);
    // A defined symbol's line has three fields, such as "0000000000001a20 T Open", which keeps
    // Open; "0000000000001a40 t helper" is skipped, and so is a line with a different number of
    // fields.
    if (fields.size() == 3 && (fields[1][0].isUpper() || fields[1] == u"u")) names << fields[2];
  }
  return names;
}

// Returns null when the variable is set, so the test runs; otherwise it returns the reason to pass
// to the skip.
const char *SaneFailingTransfersSkipped() {
  if (!qEnvironmentVariableIsEmpty("MEROWIN_SANE_FAILING_TRANSFERS")) return nullptr;
  return "SANE's test backend can hang the process when a transfer fails (its reader thread is "
         "cancelled asynchronously); set MEROWIN_SANE_FAILING_TRANSFERS=1 to run";
}

// A file that cannot be opened reads as empty, the same as an empty file.
QByteArray ReadAll(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// WriteOnly truncates an existing file; a failed open or a short write is only recorded as a test
// failure.
void WriteAll(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
    ADD_FAILURE() << "cannot write " << path.toStdString();
}

// mkpath also creates missing parents, but only the last folder gets the owner, group and mode;
// chmod comes after chown, so the mode given is the one that stays.
void MakeOwnedFolder(const QString &path, uid_t owner, gid_t group, mode_t mode) {
  const QByteArray native = QFile::encodeName(path);
  if (!QDir().mkpath(path) || ::chown(native.constData(), owner, group) != 0 ||
      ::chmod(native.constData(), mode) != 0)
    ADD_FAILURE() << "cannot make the folder " << path.toStdString();
}

// Reads one byte per pixel over a's width and height from both images, so it fits 8-bit grey
// images and b must be at least as large; a 0×0 image gives 0 because of the divisor's floor of 1.
double MeanGreyDifference(const QImage &a, const QImage &b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y) {
    const uchar *pa = a.constScanLine(y), *pb = b.constScanLine(y);
    for (int x = 0; x < a.width(); ++x) sum += std::abs(int(pa[x]) - int(pb[x]));
  }
  return sum / std::max(1, a.width() * a.height());
}

// Numbers the objects from 1 in list order, and the trailer names object 1 as /Root, so the
// catalog must come first. The header is 9 bytes, so the first object's xref entry reads
// "0000000009 00000 n".
QByteArray PdfOfObjects(const QList<QByteArray> &objects) {
  QByteArray pdf = "%PDF-1.4\n";
  QList<qsizetype> offsets;
  for (qsizetype i = 0; i < objects.size(); ++i) {
    offsets << pdf.size();
    pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const qsizetype xref = pdf.size();
  // The count includes the free entry 0; with two objects the table is "0 3".
  pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (qsizetype o : offsets) pdf += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
  pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
  return pdf;
}

// Takes away root's power to ignore file permission bits for this object's lifetime by clearing
// those two capabilities from the effective set only; both have numbers below 32, so they lie in
// caps[0]. The old effective sets are kept for the destructor.
TFileModesForRoot::TFileModesForRoot() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[2] = {};
  if (::syscall(SYS_capget, &header, caps) != 0) return;
  FEffective[0] = caps[0].effective;
  FEffective[1] = caps[1].effective;
  caps[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  FDropped = ::syscall(SYS_capset, &header, caps) == 0;
}

TFileModesForRoot::~TFileModesForRoot() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[2] = {};
  // Restores only when the drop succeeded; the permitted set was never changed, so raising the
  // effective set again is allowed.
  if (!FDropped || ::syscall(SYS_capget, &header, caps) != 0) return;
  caps[0].effective = FEffective[0];
  caps[1].effective = FEffective[1];
  ::syscall(SYS_capset, &header, caps);
}

// Runs body in a forked child under uid with exactly the given supplementary groups and returns
// its exit code: 99 when switching failed, 98 when body threw, and -1 when fork failed or the
// child did not exit normally.
int RunAsUser(uid_t uid, const std::vector<gid_t> &groups, const std::function<int()> &body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    int rc = 99;
    ::umask(022);
    // The groups and gid are changed first, because after setuid drops root the process can change
    // neither.
    if (::setgroups(groups.size(), groups.data()) == 0 && ::setgid(uid) == 0 &&
        ::setuid(uid) == 0) {
      try {
        rc = body();
      } catch (...) {
        rc = 98;
      }
    }
    ::_exit(rc);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Runs step in a loop in a forked child under another user until Stop is called or limitMs runs
// out. The stop pipe's write end stays with the parent; closing it makes the child's zero-timeout
// poll return non-zero. The count pipe carries the finished count back.
TRacingUser::TRacingUser(uid_t uid, const std::vector<gid_t> &groups,
                         const std::function<void()> &step, int limitMs) {
  int stop[2], count[2];
  if (::pipe2(stop, O_CLOEXEC) != 0) return;
  if (::pipe2(count, O_CLOEXEC) != 0) {
    ::close(stop[0]);
    ::close(stop[1]);
    return;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(stop[1]);
    ::close(count[0]);
    // Stays -1 when the identity switch fails or a step throws, which Stop then returns.
    long long steps = -1;
    ::umask(022);
    if (::setgroups(groups.size(), groups.data()) == 0 && ::setgid(uid) == 0 &&
        ::setuid(uid) == 0) {
      steps = 0;
      QDeadlineTimer deadline(limitMs);
      struct pollfd p {stop[0], POLLIN, 0};
      try {
        while (::poll(&p, 1, 0) == 0 && !deadline.hasExpired()) {
          step();
          ++steps;
        }
      } catch (...) {
        steps = -1;
      }
    }
    (void)!::write(count[1], &steps, sizeof steps);
    ::_exit(0);
  }
  ::close(stop[0]);
  ::close(count[1]);
  // The unused pipe ends above were already closed in the parent; on a failed fork the other two
  // follow, and no child is recorded.
  if (child < 0) {
    ::close(stop[1]);
    ::close(count[0]);
    return;
  }
  FChild = child;
  FStop = stop[1];
  FCount = count[0];
}

TRacingUser::~TRacingUser() {
  Stop();
}

// Waits up to 60 s for the child's count and then up to 30 s, checking every 10 ms, for it to
// exit; otherwise it kills it and records a failure. FChild is set to -1 afterwards, so later
// calls and the destructor return the stored count.
long long TRacingUser::Stop() {
  if (FChild < 0) return FSteps;
  ::close(FStop);
  struct pollfd p {FCount, POLLIN, 0};
  long long steps = -1;
  // The count is only kept when poll reports data and read gets all eight bytes; otherwise it is
  // -1.
  if (::poll(&p, 1, 60000) == 1 && ::read(FCount, &steps, sizeof steps) != sizeof steps)
    steps = -1;
  ::close(FCount);
  int status = 0;
  QDeadlineTimer deadline(30000);
  pid_t ended = 0;
  while ((ended = ::waitpid(FChild, &status, WNOHANG)) == 0 && !deadline.hasExpired())
    ::usleep(10000);
  if (ended != FChild) {
    ::kill(FChild, SIGKILL);
    ::waitpid(FChild, &status, 0);
    ADD_FAILURE() << "the other user's loop did not end within 30 s of being asked";
  }
  FChild = -1;
  FSteps = steps;
  return steps;
}

// Runs body and returns true only when it finished within limitMs. Every limitMs that it has not
// finished, the watchdog opens each FIFO in folders and in their direct, non-symlink subfolders
// from both ends without blocking, which frees a body stuck opening one, and the result becomes
// false.
bool RanWithoutWaitingOnFifo(const std::function<void()> &body, const QStringList &folders,
                             int limitMs) {
  // A write into a FIFO whose reader went ends with EPIPE, not the process.
  struct TIgnorePipe {
    struct sigaction old {};
    TIgnorePipe() {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      ::sigaction(SIGPIPE, &ignore, &old);
    }
    ~TIgnorePipe() { ::sigaction(SIGPIPE, &old, nullptr); }
  } ignorePipe;
  std::mutex m;
  std::condition_variable cv;
  bool done = false, released = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> g(m);
    while (!done) {
      // The wait returns true as soon as done is set, so a body that finishes in time ends the
      // thread without touching any FIFO.
      if (cv.wait_for(g, std::chrono::milliseconds(limitMs), [&] { return done; })) break;
      released = true;
      QStringList all = folders;
      for (const QString &folder : folders)
        for (const QFileInfo &sub : QDir(folder).entryInfoList(
                 QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks))
          all << sub.filePath();
      for (const QString &folder : all) {
        const QDir dir(folder);
        for (const QString &name : dir.entryList(QDir::System | QDir::Hidden)) {
          struct stat st;
          const QByteArray path = QFile::encodeName(dir.filePath(name));
          if (::lstat(path.constData(), &st) != 0 || !S_ISFIFO(st.st_mode)) continue;
          // Either end ends a wait in open; what waits in read or write
          // then sees the end of the data or a broken pipe.
          for (const int mode : {O_RDONLY, O_WRONLY}) {
            const int fd = ::open(path.constData(), mode | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
          }
        }
      }
    }
  });
  // The watchdog captures locals by reference, so it is stopped and joined before an exception
  // leaves this frame.
  try {
    body();
  } catch (...) {
    {
      std::lock_guard<std::mutex> g(m);
      done = true;
    }
    cv.notify_all();
    watchdog.join();
    throw;
  }
  {
    std::lock_guard<std::mutex> g(m);
    done = true;
  }
  cv.notify_all();
  watchdog.join();
  return !released;
}

// Only as root: creates a throwaway account with no home and nologin as its shell, and with a
// group of the same number when primaryGroup is 0. Starting at 47200 plus pid modulo 400 and
// stepping by 7 (pid 1234 tries 47234, 47241, …), it skips numbers that are taken as a uid, a gid
// or a name.
TTestAccount::TTestAccount(gid_t primaryGroup) : FOwnGroup(primaryGroup == 0) {
  if (::geteuid() != 0) return;
  const auto run = [](const QString &program, const QStringList &args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  };
  // Tests running at once may reach for the same number: the next one then.
  for (uid_t n = 47200 + uid_t(::getpid() % 400); n < 60000; n += 7) {
    const QString name = QStringLiteral("mwtest%1").arg(n);
    if (::getpwuid(n) || ::getgrgid(gid_t(n)) || ::getpwnam(name.toLocal8Bit().constData()))
      continue;
    const gid_t group = FOwnGroup ? gid_t(n) : primaryGroup;
    // A failed groupadd moves on to the next number, but a failed useradd removes the new group
    // and gives up, leaving the account invalid.
    if (FOwnGroup &&
        !run(QStringLiteral("groupadd"), {QStringLiteral("-g"), QString::number(n), name}))
      continue;
    if (!run(QStringLiteral("useradd"),
             {QStringLiteral("-u"), QString::number(n), QStringLiteral("-g"),
              QString::number(group), QStringLiteral("-M"), QStringLiteral("-N"),
              QStringLiteral("-d"), QStringLiteral("/nonexistent"), QStringLiteral("-s"),
              QStringLiteral("/usr/sbin/nologin"), name})) {
      if (FOwnGroup) run(QStringLiteral("groupdel"), {name});
      return;
    }
    FUid = n;
    FGid = group;
    FName = name;
    return;
  }
}

TTestAccount::~TTestAccount() {
  if (!Valid()) return;
  // groupdel only runs when this object created the group.
  for (const char *program : {"userdel", "groupdel"}) {
    if (!FOwnGroup && QByteArray(program) == "groupdel") continue;
    QProcess p;
    p.start(QString::fromLatin1(program), {FName});
    p.waitForFinished(60000);
  }
}

// The first group number from 47110 upward that the group database does not list; nothing reserves
// it.
gid_t UnusedGroupId() {
  gid_t group = 47110;
  while (::getgrgid(group)) ++group;
  return group;
}

gid_t ShareMachineFolder() {
  const gid_t group = UnusedGroupId();
  const QString root = TestRoot();
  const QByteArray machine = QFile::encodeName(root + QStringLiteral("/machine"));
  const QByteArray home = QFile::encodeName(root + QStringLiteral("/home"));
  bool ok = QDir().mkpath(QFile::decodeName(machine)) && QDir().mkpath(QFile::decodeName(home));
  // The test root and the folders above it up to the temporary folder.
  const QString temp = QDir::cleanPath(QDir::tempPath()) + QLatin1Char('/');
  // Opens the root and each parent to 0755 up to, but not including, the temporary folder. With
  // temp "/tmp/" and root "/tmp/a/b", that is /tmp/a/b and /tmp/a; "/tmp" does not start with
  // "/tmp/", so the loop stops there.
  for (QString dir = QDir::cleanPath(root); ok && dir.startsWith(temp);
       dir = QFileInfo(dir).absolutePath())
    ok = ::chmod(QFile::encodeName(dir).constData(), 0755) == 0;
  // machine belongs to root and the new group with setgid mode 02770, so files created in it get
  // that group; home is 01777, writable by all but sticky. Failure returns group 0.
  ok = ok && ::chown(machine.constData(), 0, group) == 0 &&
                  ::chmod(machine.constData(), 02770) == 0 && ::chmod(home.constData(), 01777) == 0;
  EXPECT_TRUE(ok) << "cannot share " << machine.constData();
  return ok ? group : 0;
}

QString TestRoot() {
  return qEnvironmentVariable("MEROWIN_ROOT");
}

QString DataFile(const char *dataDir, const QString &name) {
  return QDir(QString::fromUtf8(dataDir)).filePath(name);
}

// Checks at once, then every 5 ms inside a local event loop, so timers and process signals keep
// being handled while waiting; the last check after the limit gives the result.
bool WaitUntil(const std::function<bool()> &condition, int timeoutMs) {
  if (condition()) return true;
  QEventLoop loop;
  QTimer poll, limit;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (condition()) loop.quit();
  });
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  poll.start(5);
  limit.setSingleShot(true);
  limit.start(timeoutMs);
  loop.exec();
  return condition();
}

bool HaveProgram(const QString &name) {
  return !QStandardPaths::findExecutable(name).isEmpty();
}

// Starts Xvfb on a free display that Xvfb chooses itself, reported through -displayfd, with TCP
// listening off; Display stays empty when it does not start or does not report.
TXvfb::TXvfb(const QString &screen) {
  int fds[2];
  if (pipe(fds) != 0) return;
  FProcess.setProgram(QStringLiteral("Xvfb"));
  FProcess.setArguments({QStringLiteral("-displayfd"), QString::number(fds[1]),
                         QStringLiteral("-screen"), QStringLiteral("0"), screen,
                         QStringLiteral("-nolisten"), QStringLiteral("tcp")});
  // The write end must stay open across the exec: Xvfb writes its display
  // number there.
  FProcess.setChildProcessModifier([fd = fds[1]] { fcntl(fd, F_SETFD, 0); });
  FProcess.start();
  ::close(fds[1]);
  if (!FProcess.waitForStarted(testsupport::kChildWaitMs)) {
    ::close(fds[0]);
    return;
  }
  // The number comes with a line end once the server is up; a server that
  // never tells it is given up after a minute.
  char buf[16] = {};
  ssize_t got = 0;
  QDeadlineTimer deadline(60000);
  bool whole = false;
  // Reads at most 15 bytes, keeping the last byte of buf as a terminator, and stops at a newline;
  // interrupted polls and reads are retried with the remaining time.
  while (!whole && got < ssize_t(sizeof buf) - 1) {
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, int(std::max<qint64>(deadline.remainingTime(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::read(fds[0], buf + got, size_t(ssize_t(sizeof buf) - 1 - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
    whole = buf[got - 1] == '\n';
  }
  ::close(fds[0]);
  if (whole) FDisplay = QString::fromLatin1(buf, got).trimmed();
}

TXvfb::~TXvfb() {
  // Asks Xvfb to end, and kills it if it is still running after 10 s.
  if (FProcess.state() == QProcess::NotRunning) return;
  FProcess.terminate();
  if (!FProcess.waitForFinished(10000)) FProcess.kill();
  FProcess.waitForFinished(10000);
}

QString TXvfb::Display() const {
  return FDisplay.isEmpty() ? QString() : QStringLiteral(":") + FDisplay;
}

// Processes events until the window is exposed and ready() holds, for at most 10 s, then always
// keeps processing for settleMs more so painting can finish. The result only tells whether the
// window is exposed.
bool SettleOnScreen(QWidget &widget, int settleMs, const std::function<bool()> &ready) {
  const auto exposed = [&] { return widget.windowHandle() && widget.windowHandle()->isExposed(); };
  QDeadlineTimer deadline(10000);
  while (!(exposed() && ready()) && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  QDeadlineTimer settle(settleMs);
  while (!settle.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  return exposed();
}

// Grabs the screen's pixels in the widget's area rather than rendering the widget, so anything
// covering it on the screen is captured too.
QPixmap GrabFromScreen(QWidget &widget) {
  const QRect area = widget.geometry();  // client area on the screen
  return widget.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
}

// Samples every step-th pixel in both directions, with step raised to at least 1, and ignores
// alpha; 100×100 at step 10 gives 100 samples in Total.
TColourCounts CountColours(const QImage &image, int step) {
  TColourCounts result;
  step = std::max(step, 1);
  for (int y = 0; y < image.height(); y += step)
    for (int x = 0; x < image.width(); x += step) ++result.Counts[image.pixel(x, y) & 0xffffff];
  for (int n : result.Counts) {
    result.Most = std::max(result.Most, n);
    result.Total += n;
  }
  return result;
}

// why must not be null; it is always filled. The image passes when it has at least minColours
// colours and no single colour reaches 90 % of the samples: 90 of 100 fails, 89 passes.
bool NotBlank(const QImage &image, QString *why, int minColours, int step) {
  if (image.isNull()) {
    *why = QStringLiteral("no image");
    return false;
  }
  const TColourCounts c = CountColours(image, step);
  *why = QStringLiteral("%1 colours, most common %2 of %3")
             .arg(c.Counts.size())
             .arg(c.Most)
             .arg(c.Total);
  return c.Counts.size() >= minColours && c.Most < c.Total * 9 / 10;
}

// Starts this same test executable on the given X display with the routine's name in the
// environment; main then runs that routine instead of the tests. Output merges stdout and stderr,
// and ExitCode is -1 when the child timed out or crashed.
TChildRun RunChildOnDisplay(const QString &routine, const QString &display,
                            const QHash<QString, QString> &extra, int timeoutMs) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(kChildRoutineVariable), routine);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.insert(QStringLiteral("DISPLAY"), display);
  // Under AddressSanitizer: the X platform's D-Bus layer keeps a buffer to
  // the end, which is no fault of ours.
  const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
  env.insert(QStringLiteral("ASAN_OPTIONS"), asan.isEmpty()
                                                 ? QStringLiteral("detect_leaks=0")
                                                 : asan + QStringLiteral(":detect_leaks=0"));
  for (auto it = extra.begin(); it != extra.end(); ++it) env.insert(it.key(), it.value());
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(), {});
  TChildRun run;
  run.Finished =
      child.waitForStarted(testsupport::kChildWaitMs) && child.waitForFinished(timeoutMs);
  if (!run.Finished) {
    child.kill();
    child.waitForFinished(testsupport::kChildWaitMs);
  }
  run.ExitCode = run.Finished && child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
  run.Output = QString::fromLocal8Bit(child.readAll());
  return run;
}

namespace {
// A function-local static, so registrars in other translation units find the table built, whatever
// the order of static initialisation.
QHash<QString, ChildRoutine> &ChildRoutines() {
  static QHash<QString, ChildRoutine> routines;
  return routines;
}
}  // namespace

ChildRoutineRegistrar::ChildRoutineRegistrar(const char *name, ChildRoutine routine) {
  // A name registered twice keeps the later routine.
  ChildRoutines().insert(QString::fromUtf8(name), routine);
}

// Returns null for an unknown name; main then exits with 3.
ChildRoutine FindChildRoutine(const QString &name) {
  return ChildRoutines().value(name, nullptr);
}

QString SaneConfigDir() {
  // Tests may move MEROWIN_ROOT; SANE keeps the folder it was given.
  const QString set = qEnvironmentVariable("SANE_CONFIG_DIR");
  return set.isEmpty() ? QDir(TestRoot()).filePath(QStringLiteral("sane")) : set;
}

// Writes dll.conf with only the given backend, or with a single empty line when none is given, so
// SANE loads no backend. test.conf gets the defaults below followed by testConf, so a test's lines
// override the defaults.
void WriteSaneConfig(const QString &backend, const QStringList &testConf) {
  const QString dir = SaneConfigDir();
  QDir().mkpath(dir);
  auto write = [&dir](const QString &name, const QStringList &lines) {
    QFile f(QDir(dir).filePath(name));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
      f.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
  };
  write(QStringLiteral("dll.conf"), backend.isEmpty() ? QStringList() : QStringList{backend});
  QStringList conf = {QStringLiteral("number_of_devices 2"),
                      QStringLiteral("mode Gray"),
                      QStringLiteral("depth 8"),
                      QStringLiteral("hand-scanner false"),
                      QStringLiteral("three-pass false"),
                      QStringLiteral("three-pass-order RGB"),
                      QStringLiteral("resolution_min 1.0"),
                      QStringLiteral("resolution_max 1200.0"),
                      QStringLiteral("resolution_quant 1.0"),
                      QStringLiteral("resolution 50.0"),
                      QStringLiteral("test-picture \"Solid black\""),
                      QStringLiteral("invert-endianess false"),
                      QStringLiteral("read-limit false"),
                      QStringLiteral("read-limit-size 1"),
                      QStringLiteral("read-delay false"),
                      QStringLiteral("read-delay-duration 1000"),
                      QStringLiteral("read-status-code \"Default\""),
                      QStringLiteral("fuzzy-parameters false"),
                      QStringLiteral("ppl-loss 0"),
                      QStringLiteral("non-blocking false"),
                      QStringLiteral("select-fd false"),
                      QStringLiteral("enable-test-options false"),
                      QStringLiteral("geometry_min 0.0"),
                      QStringLiteral("geometry_max 200.0"),
                      QStringLiteral("geometry_quant 1.0"),
                      QStringLiteral("tl_x 0.0"),
                      QStringLiteral("tl_y 0.0"),
                      QStringLiteral("br_x 80.0"),
                      QStringLiteral("br_y 100.0")};
  // The backend takes the last value of a key.
  write(QStringLiteral("test.conf"), conf + testConf);
}

}  // namespace testsupport
