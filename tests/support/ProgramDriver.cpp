#include "tests/support/ProgramDriver.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <poll.h>
#include <pwd.h>

#include <atomic>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/support/TestSupport.h"

namespace testsupport {

namespace {

// The observer's answer to one request line, or empty when it did not
// answer within the time.
QByteArray AskObserver(const QString &socketPath, const QByteArray &request, int timeoutMs) {
  const QByteArray path = QFile::encodeName(socketPath);
  sockaddr_un address{};
  if (path.size() >= qsizetype(sizeof address.sun_path)) return {};
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path.constData(), size_t(path.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  QByteArray answer;
  if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
      ::write(fd, request.constData(), size_t(request.size())) == request.size()) {
    QDeadlineTimer deadline(timeoutMs);
    char buf[65536];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, int(std::max<qint64>(deadline.remainingTime(), 0))) <= 0) {
        answer.clear();  // no answer in time: a half answer is none
        break;
      }
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;  // the observer closes after its answer
      answer.append(buf, n);
    }
  }
  ::close(fd);
  return answer;
}

// The root a process runs under: its MEROWIN_ROOT.
QByteArray RootOfProcess(const QString &pid) {
  for (const QByteArray &entry : ReadAll(QStringLiteral("/proc/%1/environ").arg(pid)).split('\0'))
    if (entry.startsWith("MEROWIN_ROOT=")) return entry.mid(13);
  return {};
}

// Whether the process is a print receiver: by its program file, also one
// replaced or removed since it started, or else by the name it was started
// under.
bool IsPrintReceiver(const QString &pid) {
  static const QString kName = QStringLiteral("/merowin-printreceiver");
  QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
  if (exe.endsWith(QStringLiteral(" (deleted)"))) exe.chop(10);
  if (exe.endsWith(kName)) return true;
  const QByteArray argv0 = ReadAll(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0').value(0);
  return (u'/' + QFile::decodeName(argv0)).endsWith(kName);
}

// Ends them: asked first, by force after ten seconds.
void EndProcesses(const QList<qint64> &pids) {
  const auto gone = [&] {
    for (qint64 id : pids)
      if (QFileInfo::exists(QStringLiteral("/proc/%1/exe").arg(id)) && ::kill(pid_t(id), 0) == 0)
        return false;
    return true;
  };
  for (qint64 id : pids) ::kill(pid_t(id), SIGTERM);
  if (WaitUntil(gone, 10000)) return;
  for (qint64 id : pids) ::kill(pid_t(id), SIGKILL);
  WaitUntil(gone, 5000);
}

// A tool's standard output on the display; empty when it failed or did not
// end within the time.
QString ToolOutput(const QString &display, const QString &program, const QStringList &args,
                   int timeoutMs = 30000) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), display);
  env.remove(QStringLiteral("XAUTHORITY"));
  p.setProcessEnvironment(env);
  p.start(program, args);
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    p.waitForFinished(10000);
    return {};
  }
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return {};
  return QString::fromUtf8(p.readAllStandardOutput());
}

// The number after "<label>:" in xwininfo's answer.
std::optional<int> InfoNumber(const QString &info, const QString &label) {
  for (const QString &line : info.split(u'\n')) {
    const QString l = line.trimmed();
    if (!l.startsWith(label + u':')) continue;
    bool ok = false;
    const int n = l.mid(label.size() + 1).trimmed().toInt(&ok);
    if (ok) return n;
  }
  return std::nullopt;
}

// The numbers of a root window property as xprop tells them
// ("NAME(CARDINAL) = 0, 0, 1024, 748, ..."); empty when it is not set.
QList<int> RootNumbers(const QString &display, const QString &property) {
  const QString answer =
      ToolOutput(display, QStringLiteral("xprop"), {QStringLiteral("-root"), property}, 10000);
  QList<int> numbers;
  if (!answer.contains(u'=')) return numbers;
  for (const QString &part : answer.section(u'=', 1).split(u',', Qt::SkipEmptyParts)) {
    bool ok = false;
    const int n = part.trimmed().toInt(&ok);
    if (!ok) return {};
    numbers.append(n);
  }
  return numbers;
}

// How long the screen's start waits for each step; every wait in the
// window tests stays well inside the five minutes CTest gives a test.
constexpr int kServerAnswerMs = 30000;
constexpr int kManagerUpMs = 30000;
constexpr int kManagerTries = 3;
constexpr int kStopMs = 10000;

// Openbox's settings for the tests: its own theme, windows placed by its
// usual rule, one desktop, no margins kept free.
const char kOpenboxConfig[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <theme><name>Clearlooks</name><titleLayout>NLIMC</titleLayout></theme>
  <placement><policy>Smart</policy><center>yes</center></placement>
  <desktops><number>1</number></desktops>
  <margins><top>0</top><bottom>0</bottom><left>0</left><right>0</right></margins>
</openbox_config>
)";

// Fluxbox's: one workspace, its toolbar along the bottom of the screen,
// where windows may not cover it.
const char kFluxboxInit[] = R"(session.screen0.workspaces: 1
session.screen0.toolbar.visible: true
session.screen0.toolbar.placement: BottomCenter
session.screen0.toolbar.autoHide: false
session.screen0.toolbar.maxOver: false
session.screen0.slit.autoHide: false
session.screen0.allowRemoteActions: false
session.styleFile: /usr/share/fluxbox/styles/Emerge
)";

// IceWM's: one workspace, its task bar along the bottom, no tips.
const char kIceWmPreferences[] = R"(WorkspaceNames=" 1 "
ShowTaskBar=1
TaskBarAtTop=0
TaskBarAutoHide=0
ShowPopupsAbovePointer=0
)";

}  // namespace

QString WindowManagerName(TWindowManager manager) {
  switch (manager) {
    case TWindowManager::None:
      return QStringLiteral("none");
    case TWindowManager::Openbox:
      return QStringLiteral("openbox");
    case TWindowManager::Fluxbox:
      return QStringLiteral("fluxbox");
    case TWindowManager::IceWM:
      return QStringLiteral("icewm");
    case TWindowManager::Xfwm4:
      return QStringLiteral("xfwm4");
    case TWindowManager::Metacity:
      return QStringLiteral("metacity");
  }
  return {};
}

// The private X server and, when asked for, a window manager on it; the
// window manager ends before the server. Every step is waited for a bounded
// time; what did not come up is told in Failure.
struct TProgramDriver::TScreen {
  explicit TScreen(const TScreenSetup &setup)
      : Server(QStringLiteral("%1x%2x24").arg(setup.Size.width()).arg(setup.Size.height())),
        Kind(setup.Manager) {
    if (Server.Display().isEmpty()) {
      Failure = QStringLiteral("the private X server (Xvfb) did not start");
      return;
    }
    // Clients reach the server only once it answers: xprop's answer tells.
    if (!WaitUntil([&] { return ToolRuns(QStringLiteral("xprop"), {QStringLiteral("-root")}); },
                   kServerAnswerMs)) {
      Failure = QStringLiteral("the private X server on %1 did not answer within %2 s")
                    .arg(Server.Display())
                    .arg(kServerAnswerMs / 1000);
      return;
    }
    if (Kind == TWindowManager::None) return;
    static std::atomic<int> count{0};
    Folder = QDir(TestRoot()).filePath(
        QStringLiteral("wm-%1-%2").arg(QCoreApplication::applicationPid()).arg(++count));
    QDir().mkpath(Folder);
    QStringList tries;
    for (int attempt = 1; attempt <= kManagerTries; ++attempt) {
      QString why;
      if (StartManager(attempt, &why)) return;
      tries << QStringLiteral("try %1: %2").arg(attempt).arg(why);
      StopManager();
    }
    Failure = QStringLiteral("%1 did not come up on %2 (each try waited up to %3 s): %4")
                  .arg(WindowManagerName(Kind), Server.Display())
                  .arg(kManagerUpMs / 1000)
                  .arg(tries.join(QStringLiteral("; ")));
  }
  ~TScreen() { StopManager(); }

  // Whether the tool ends well on the server within ten seconds.
  bool ToolRuns(const QString &program, const QStringList &args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), Server.Display());
    env.remove(QStringLiteral("XAUTHORITY"));
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(10000)) {
      p.kill();
      p.waitForFinished(kStopMs);
      return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  }

  // Starts the window manager in a process group of its own (with the
  // helpers it starts, such as its message bus and settings daemon) and
  // waits until it names itself on the root window and its work area has
  // settled.
  bool StartManager(int attempt, QString *why) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), Server.Display());
    env.remove(QStringLiteral("XAUTHORITY"));
    // Nothing of the user's own settings or session.
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                             "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
      env.insert(QString::fromLatin1(name), Folder);
    for (const char *name : {"SESSION_MANAGER", "DBUS_SESSION_BUS_ADDRESS", "XDG_SESSION_ID",
                             "DESKTOP_SESSION", "XDG_CURRENT_DESKTOP"})
      env.remove(QString::fromLatin1(name));
    // GNOME's settings in memory, no accessibility bus.
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    QString program;
    QStringList args;
    switch (Kind) {
      case TWindowManager::None:
        return true;
      case TWindowManager::Openbox:
        WriteAll(Folder + QStringLiteral("/rc.xml"), kOpenboxConfig);
        program = QStringLiteral("openbox");
        args = {QStringLiteral("--sm-disable"), QStringLiteral("--config-file"),
                Folder + QStringLiteral("/rc.xml")};
        break;
      case TWindowManager::Fluxbox:
        WriteAll(Folder + QStringLiteral("/fluxbox-init"), kFluxboxInit);
        program = QStringLiteral("fluxbox");
        args = {QStringLiteral("-no-slit"), QStringLiteral("-rc"),
                Folder + QStringLiteral("/fluxbox-init")};
        break;
      case TWindowManager::IceWM:
        QDir().mkpath(Folder + QStringLiteral("/.icewm"));
        WriteAll(Folder + QStringLiteral("/.icewm/preferences"), kIceWmPreferences);
        env.insert(QStringLiteral("ICEWM_PRIVCFG"), Folder + QStringLiteral("/.icewm"));
        program = QStringLiteral("icewm");
        break;
      case TWindowManager::Xfwm4:
        // xfwm4 reads its settings through xfconfd, which the bus starts.
        program = QStringLiteral("dbus-run-session");
        args = {QStringLiteral("--"), QStringLiteral("xfwm4"), QStringLiteral("--compositor=off"),
                QStringLiteral("--sm-client-disable")};
        break;
      case TWindowManager::Metacity:
        program = QStringLiteral("dbus-run-session");
        args = {QStringLiteral("--"), QStringLiteral("metacity"), QStringLiteral("--sm-disable"),
                QStringLiteral("--no-composite")};
        break;
    }
    Log = Folder + QStringLiteral("/manager-%1.log").arg(attempt);
    Manager.setProcessEnvironment(env);
    Manager.setWorkingDirectory(Folder);
    Manager.setStandardOutputFile(Log);
    Manager.setStandardErrorFile(Log, QIODevice::Append);
    Manager.setChildProcessModifier([] { ::setpgid(0, 0); });
    Manager.start(program, args);
    if (!Manager.waitForStarted(kManagerUpMs)) {
      *why = QStringLiteral("%1 could not be started: %2").arg(program, Manager.errorString());
      return false;
    }
    Group = pid_t(Manager.processId());
    // Up once it names itself on the root window, and its panels have
    // taken their part of the screen: the work area has stayed for a second.
    QList<int> area;
    QElapsedTimer still;
    still.start();
    const bool up = WaitUntil(
        [&] {
          if (Manager.state() != QProcess::Running) return false;
          if (!ToolOutput(Server.Display(), QStringLiteral("xprop"),
                          {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")},
                          10000)
                   .contains(QStringLiteral("window id")))
            return false;
          const QList<int> now =
              RootNumbers(Server.Display(), QStringLiteral("_NET_WORKAREA")).mid(0, 4);
          if (now != area) {
            area = now;
            still.restart();
          }
          return area.size() == 4 && still.elapsed() >= 1000;
        },
        kManagerUpMs);
    if (up) return true;
    const QString said = QString::fromUtf8(ReadAll(Log)).trimmed().right(400);
    *why = Manager.state() != QProcess::Running
               ? QStringLiteral("it ended (%1)").arg(said)
               : QStringLiteral("no _NET_SUPPORTING_WM_CHECK and settled _NET_WORKAREA (%1)")
                     .arg(said);
    return false;
  }

  // Ends the window manager's process group: asked first, by force after a
  // while.
  void StopManager() {
    if (Group > 0) {
      ::kill(-Group, SIGTERM);
      if (!Manager.waitForFinished(kStopMs)) ::kill(-Group, SIGKILL);
      Manager.waitForFinished(kStopMs);
      // Helpers of the group (a message bus, a settings daemon) go too.
      if (::kill(-Group, 0) == 0) {
        WaitUntil([&] { return ::kill(-Group, 0) != 0; }, kStopMs);
        ::kill(-Group, SIGKILL);
      }
      Group = 0;
    } else if (Manager.state() != QProcess::NotRunning) {
      Manager.kill();
      Manager.waitForFinished(kStopMs);
    }
  }

  TXvfb Server;
  TWindowManager Kind;
  QProcess Manager;
  pid_t Group = 0;
  QString Folder, Log, Failure;
};

QList<qint64> PrintReceiversBelow(const QString &root) {
  QList<qint64> found;
  if (root.isEmpty()) return found;
  const QByteArray top = QFile::encodeName(QDir::cleanPath(root));
  for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool number = false;
    const qint64 id = pid.toLongLong(&number);
    if (!number || id == QCoreApplication::applicationPid() || !IsPrintReceiver(pid)) continue;
    const QByteArray its = RootOfProcess(pid);
    if (its == top || its.startsWith(top + '/')) found.append(id);
  }
  return found;
}

void EndPrintReceiversBelow(const QStringList &roots) {
  // Twice: a receiver that was just being started when the program ended
  // shows up only a moment later.
  for (int pass = 0; pass < 2; ++pass) {
    QList<qint64> receivers;
    for (const QString &root : roots)
      for (qint64 id : PrintReceiversBelow(root))
        if (!receivers.contains(id)) receivers.append(id);
    if (!receivers.isEmpty()) EndProcesses(receivers);
    if (pass == 0) QThread::msleep(200);
  }
}

QString MerowinProgram() { return QStringLiteral(MEROWIN_BUILD_DIR "/bin/merowin"); }

TProgramDriver::TProgramDriver()
    : TProgramDriver(nullptr) {}

TProgramDriver::TProgramDriver(TProgramDriver *sameScreenAs)
    : TProgramDriver(sameScreenAs ? sameScreenAs->FServer
                                  : std::make_shared<TScreen>(TScreenSetup{})) {}

TProgramDriver::TProgramDriver(const TScreenSetup &screen)
    : TProgramDriver(std::make_shared<TScreen>(screen)) {}

TProgramDriver::TProgramDriver(std::shared_ptr<TScreen> screen) : FServer(std::move(screen)) {
  FRoots.append(TestRoot());
  // A short name: the observer's socket below it must fit an address.
  static std::atomic<int> count{0};
  FFolder = QDir(TestRoot()).filePath(
      QStringLiteral("driver-%1-%2").arg(QCoreApplication::applicationPid()).arg(++count));
  QDir().mkpath(FFolder);
  FWindowLog = FFolder + QStringLiteral("/windows.log");
  FSocket = FFolder + QStringLiteral("/observer.sock");
  FProgram.setProcessChannelMode(QProcess::MergedChannels);
}

TProgramDriver::~TProgramDriver() {
  if (FProgram.state() != QProcess::NotRunning && !End(20000)) {
    FProgram.kill();
    FProgram.waitForFinished(10000);
  }
  // The program starts the print receiver of its root detached, and the
  // receiver would outlive the test, also one that broke off.
  EndPrintReceiversBelow(FRoots);
  FServer.reset();
}

bool TProgramDriver::Available(QString *why) {
  for (const char *tool : {"Xvfb", "xdotool", "import"})
    if (!HaveProgram(QString::fromLatin1(tool))) {
      if (why) *why = QStringLiteral("%1 is missing (tools/bootstrap installs it)").arg(tool);
      return false;
    }
  if (!QFile::exists(QStringLiteral(MEROWIN_WINDOW_OBSERVER))) {
    if (why) *why = QStringLiteral("the window observer was not built");
    return false;
  }
  return true;
}

bool TProgramDriver::WindowManagerAvailable(TWindowManager manager, QString *why) {
  if (!Available(why)) return false;
  QStringList tools{QStringLiteral("xwininfo"), QStringLiteral("xprop")};
  if (manager != TWindowManager::None) tools << WindowManagerName(manager);
  if (manager == TWindowManager::Xfwm4 || manager == TWindowManager::Metacity)
    tools << QStringLiteral("dbus-run-session");
  for (const QString &tool : tools)
    if (!HaveProgram(tool)) {
      if (why) *why = QStringLiteral("%1 is missing (tools/bootstrap installs it)").arg(tool);
      return false;
    }
  return true;
}

QString TProgramDriver::Display() const { return FServer->Server.Display(); }

QString TProgramDriver::ScreenFailure() const { return FServer->Failure; }

QRect TProgramDriver::WorkArea() {
  const QList<int> area = RootNumbers(Display(), QStringLiteral("_NET_WORKAREA"));
  if (area.size() >= 4 && area[2] > 0 && area[3] > 0)
    return QRect(area[0], area[1], area[2], area[3]);
  const QString info = ToolOutput(Display(), QStringLiteral("xwininfo"), {QStringLiteral("-root")});
  return QRect(0, 0, InfoNumber(info, QStringLiteral("Width")).value_or(0),
               InfoNumber(info, QStringLiteral("Height")).value_or(0));
}

bool TProgramDriver::Start(const QStringList &args, const QProcessEnvironment &extra) {
  return StartProgram(MerowinProgram(), args, extra);
}

bool TProgramDriver::StartProgram(const QString &program, const QStringList &args,
                                  const QProcessEnvironment &extra) {
  if (Display().isEmpty()) return false;
  QFile::remove(FWindowLog);
  QFile::remove(FSocket);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), Display());
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.remove(QStringLiteral("XAUTHORITY"));
  env.insert(QStringLiteral("MEROWIN_WINDOW_LOG"), FWindowLog);
  env.insert(QStringLiteral("MEROWIN_DRIVER_SOCKET"), FSocket);
  env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(MEROWIN_WINDOW_OBSERVER));
  // A sanitizer build checks that its runtime is loaded first.
  env.insert(QStringLiteral("ASAN_OPTIONS"),
             env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
  for (const QString &key : extra.keys()) env.insert(key, extra.value(key));
  const QString root = env.value(QStringLiteral("MEROWIN_ROOT"));
  if (!root.isEmpty() && !FRoots.contains(root)) FRoots.append(root);
  // root's data folder, as the install script makes it: the print
  // receiver the program starts makes its socket folder there.
  if (!root.isEmpty()) QDir().mkpath(root + QStringLiteral("/rootdata"));
  FProgram.setProcessEnvironment(env);
  FProgram.start(program, args);
  return FProgram.waitForStarted(60000);
}

bool TProgramDriver::StartAsUser(uid_t uid, const QStringList &args,
                                 const QProcessEnvironment &extra) {
  return StartProgramAsUser(MerowinProgram(), uid, {}, -1, args, extra);
}

bool TProgramDriver::StartProgramAsUser(const QString &program, uid_t uid,
                                        const std::vector<gid_t> &groups, int umask,
                                        const QStringList &args,
                                        const QProcessEnvironment &extra) {
  const passwd *pw = ::getpwuid(uid);
  const gid_t group = pw ? pw->pw_gid : gid_t(uid);
  if (::chown(QFile::encodeName(FFolder).constData(), uid, group) != 0) return false;
  QStringList numbers;
  for (const gid_t g : groups) numbers << QString::number(g);
  const QStringList prefix{QStringLiteral("--reuid=%1").arg(uid),
                           QStringLiteral("--regid=%1").arg(group),
                           numbers.isEmpty() ? QStringLiteral("--clear-groups")
                                             : QStringLiteral("--groups=") + numbers.join(u','),
                           QStringLiteral("--")};
  FKillProgram = QStringLiteral("setpriv");
  FKillPrefix = prefix + QStringList{program};
  if (umask >= 0) FProgram.setChildProcessModifier([umask] { ::umask(mode_t(umask)); });
  return StartProgram(QStringLiteral("setpriv"), prefix + QStringList{program} + args, extra);
}

QStringList TProgramDriver::WindowLog() const {
  QStringList lines = QString::fromUtf8(ReadAll(FWindowLog)).split(u'\n', Qt::SkipEmptyParts);
  lines.removeIf([](const QString &line) { return line.startsWith(u"map "); });
  return lines;
}

QList<QSize> TProgramDriver::MappedSizes(const QString &className) const {
  QList<QSize> sizes;
  const QString head = QStringLiteral("map ") + className + u' ';
  for (const QString &line : QString::fromUtf8(ReadAll(FWindowLog)).split(u'\n')) {
    if (!line.startsWith(head)) continue;
    const QStringList size = line.section(u' ', -1).split(u'x');
    if (size.size() == 2) sizes.append(QSize(size[0].toInt(), size[1].toInt()));
  }
  return sizes;
}

bool TProgramDriver::WaitForWindow(const QString &className, int timeoutMs) {
  const QString shown = QStringLiteral("show ") + className + u' ';
  const QString hidden = QStringLiteral("hide ") + className + u' ';
  return WaitUntil(
      [&] {
        bool up = false;
        for (const QString &line : WindowLog()) {
          if (line.startsWith(shown)) up = true;
          if (line.startsWith(hidden)) up = false;
        }
        return up;
      },
      timeoutMs);
}

QList<TWidgetInfo> TProgramDriver::Widgets() {
  QList<TWidgetInfo> result;
  const QByteArray answer = AskObserver(FSocket, "widgets\n", 10000);
  for (const QJsonValue &v : QJsonDocument::fromJson(answer).array()) {
    const QJsonObject o = v.toObject();
    TWidgetInfo w;
    w.Class = o[u"class"].toString();
    w.Name = o[u"name"].toString();
    w.Text = o[u"text"].toString();
    w.Window = o[u"window"].toString();
    const QJsonArray r = o[u"rect"].toArray();
    w.Rect = QRect(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt());
    w.Enabled = o[u"enabled"].toBool();
    w.Focus = o[u"focus"].toBool();
    w.XWindow = o[u"xid"].toString().toULongLong();
    w.ActiveWindow = o[u"active"].toBool();
    for (const QJsonValue &row : o[u"rows"].toArray()) w.Rows.append(row.toString());
    result.append(w);
  }
  return result;
}

std::optional<TWidgetInfo> TProgramDriver::Find(const QString &objectNameOrText) {
  std::optional<TWidgetInfo> found;
  for (const TWidgetInfo &w : Widgets())
    if (w.Name == objectNameOrText || w.Text == objectNameOrText) {
      if (w.ActiveWindow) return w;
      if (!found) found = w;
    }
  return found;
}

std::optional<TWidgetInfo> TProgramDriver::WaitForWidget(const QString &objectNameOrText,
                                                         int timeoutMs) {
  // Found, and in the same place for a while: its window has settled.
  std::optional<TWidgetInfo> found;
  QElapsedTimer still;
  WaitUntil(
      [&] {
        const std::optional<TWidgetInfo> now = Find(objectNameOrText);
        if (!now || !found || now->Rect != found->Rect) still.start();
        found = now;
        return found && still.elapsed() >= 300;
      },
      timeoutMs);
  return found;
}

bool TProgramDriver::Tool(const QString &program, const QStringList &args, QString *output) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), Display());
  env.remove(QStringLiteral("XAUTHORITY"));
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  const bool ended = p.waitForFinished(30000);
  if (!ended) {
    p.kill();
    p.waitForFinished(10000);
  }
  if (output) *output = QString::fromUtf8(p.readAll());
  return ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

std::optional<TWindowPlace> TProgramDriver::WindowPlace(quint64 xWindow) {
  if (!xWindow) return std::nullopt;
  const QString id = QStringLiteral("0x%1").arg(xWindow, 0, 16);
  const QString info = ToolOutput(Display(), QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
  const auto x = InfoNumber(info, QStringLiteral("Absolute upper-left X"));
  const auto y = InfoNumber(info, QStringLiteral("Absolute upper-left Y"));
  const auto w = InfoNumber(info, QStringLiteral("Width"));
  const auto h = InfoNumber(info, QStringLiteral("Height"));
  if (!x || !y || !w || !h) return std::nullopt;
  TWindowPlace place;
  place.Client = QRect(*x, *y, *w, *h);
  // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"
  const QString extents =
      ToolOutput(Display(), QStringLiteral("xprop"),
                 {QStringLiteral("-id"), id, QStringLiteral("_NET_FRAME_EXTENTS")});
  const QStringList e = extents.section(u'=', 1).split(u',', Qt::SkipEmptyParts);
  if (e.size() == 4)
    place.Frame = QMargins(e[0].trimmed().toInt(), e[2].trimmed().toInt(), e[1].trimmed().toInt(),
                           e[3].trimmed().toInt());
  place.SizeHints = ToolOutput(Display(), QStringLiteral("xprop"),
                               {QStringLiteral("-id"), id, QStringLiteral("WM_NORMAL_HINTS")});
  // "program specified minimum size: 742 by 520"
  for (const QString &line : place.SizeHints.split(u'\n')) {
    const QString l = line.trimmed();
    if (!l.startsWith(QStringLiteral("program specified minimum size:"))) continue;
    const QStringList parts = l.section(u':', 1).split(QStringLiteral(" by "));
    if (parts.size() == 2)
      place.MinimumSize = QSize(parts[0].trimmed().toInt(), parts[1].trimmed().toInt());
  }
  return place;
}

bool TProgramDriver::Key(const QString &keys) {
  return Tool(QStringLiteral("xdotool"),
              {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
}

bool TProgramDriver::Type(const QString &text) {
  return Tool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"),
                                          QStringLiteral("20"), QStringLiteral("--"), text});
}

bool TProgramDriver::Click(const TWidgetInfo &widget) {
  // Windows still move while they settle: click where the widget is now.
  QRect rect = widget.Rect;
  for (const TWidgetInfo &w : Widgets())
    if (w.Class == widget.Class && w.Name == widget.Name && w.Window == widget.Window &&
        w.Text == widget.Text) {
      rect = w.Rect;
      break;
    }
  const QPoint at = rect.center();
  // "--sync" waits until the pointer has left the place it was at: with the
  // pointer already there (a second click on the same button) xdotool waits
  // its whole 15 s before it clicks.
  QString where;
  Tool(QStringLiteral("xdotool"), {QStringLiteral("getmouselocation"), QStringLiteral("--shell")},
       &where);
  const QStringList lines = where.split(u'\n');
  const bool there = lines.contains(QStringLiteral("X=%1").arg(at.x())) &&
                     lines.contains(QStringLiteral("Y=%1").arg(at.y()));
  QStringList args{QStringLiteral("mousemove")};
  if (!there) args << QStringLiteral("--sync");
  args << QString::number(at.x()) << QString::number(at.y()) << QStringLiteral("click")
       << QStringLiteral("1");
  return Tool(QStringLiteral("xdotool"), args);
}

bool TProgramDriver::Drag(const QPoint &from, const QPoint &to) {
  const auto point = [](const QPoint &p) {
    return QStringList{QString::number(p.x()), QString::number(p.y())};
  };
  // Without "--sync" for the first move: the pointer may be there already.
  QStringList args{QStringLiteral("mousemove")};
  args << point(from) << QStringLiteral("sleep") << QStringLiteral("0.2")
       << QStringLiteral("mousedown") << QStringLiteral("1");
  // A few steps: window managers start a move only once the pointer has
  // gone a little way with the button down.
  for (int step = 1; step <= 4; ++step) {
    args << QStringLiteral("mousemove") << QStringLiteral("--sync")
         << point(from + (to - from) * step / 4) << QStringLiteral("sleep")
         << QStringLiteral("0.1");
  }
  args << QStringLiteral("mouseup") << QStringLiteral("1");
  return Tool(QStringLiteral("xdotool"), args);
}

bool TProgramDriver::Screenshot(const QString &pngPath) {
  QDir().mkpath(QFileInfo(pngPath).absolutePath());
  return Tool(QStringLiteral("import"), {QStringLiteral("-display"), Display(),
                                         QStringLiteral("-window"), QStringLiteral("root"),
                                         pngPath});
}

bool TProgramDriver::End(int timeoutMs) {
  if (FProgram.state() == QProcess::NotRunning)
    return FProgram.exitStatus() == QProcess::NormalExit && FProgram.exitCode() == 0;
  QProcess kill;
  QProcessEnvironment env = FProgram.processEnvironment();
  env.remove(QStringLiteral("LD_PRELOAD"));
  env.remove(QStringLiteral("MEROWIN_DRIVER_SOCKET"));
  env.remove(QStringLiteral("MEROWIN_WINDOW_LOG"));
  kill.setProcessEnvironment(env);
  if (FKillProgram.isEmpty())
    kill.start(MerowinProgram(), {QStringLiteral("-kill")});
  else
    kill.start(FKillProgram, FKillPrefix + QStringList{QStringLiteral("-kill")});
  kill.waitForFinished(30000);
  if (!FProgram.waitForFinished(timeoutMs)) return false;
  return FProgram.exitStatus() == QProcess::NormalExit && FProgram.exitCode() == 0;
}

QString TProgramDriver::Output() {
  FOutput += QString::fromUtf8(FProgram.readAll());
  return FOutput;
}

}  // namespace testsupport
