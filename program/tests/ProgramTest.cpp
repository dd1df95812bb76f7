// The program body: the switch table, the program started as a process
// with each kind of command line, and the guard that keeps exceptions of
// event handlers from ending the program.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <stdexcept>

#include "core/dmQZPMain.h"
#include "foundation/Exceptions.h"
#include "foundation/MsgBox.h"
#include "foundation/SystemTools.h"
#include "foundation/ini/QZIniFile.h"
#include "foundation/tests/IniTestTools.h"
#include "platform/CopyChannel.h"
#include "platform/KeyStore.h"
#include "platform/spooler/PrintMessages.h"
#include "platform/spooler/PrintSpool.h"
#include "program/CommandLine.h"
#include "program/MerowinApplication.h"
#include "program/ProgramBody.h"
#include "program/tests/ReceiverTestTools.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

// ---- The switch table -----------------------------------------------------------------

TEST(CommandLine, SwitchTable) {
  struct Case {
    const char *name;
    QStringList parameters;
    TSwitch expected;
  };
  const Case cases[] = {
      {"slash iu", {u"/iu"_s}, TSwitch::InstallUpdate},
      {"dash IU", {u"-IU"_s}, TSwitch::InstallUpdate},
      {"any first character", {u"xIU"_s}, TSwitch::InstallUpdate},
      {"appended text", {u"/IUX"_s}, TSwitch::None},
      {"bare IU is U", {u"IU"_s}, TSwitch::None},
      {"printer before kill", {u"-KILL"_s, u"/PRINTER"_s}, TSwitch::Printer},
      {"printer and update", {u"/iu"_s, u"-printer"_s, u"/A"_s}, TSwitch::Printer},
      {"update before kill", {u"-kill"_s, u"-iu"_s}, TSwitch::InstallUpdate},
      {"kill", {u"-kill"_s}, TSwitch::Kill},
      {"switch not first", {u"egal"_s, u"xKiLL"_s}, TSwitch::Kill},
      {"job command", {u"AUFTRAG"_s, u"12345678.tif"_s}, TSwitch::None},
      {"lower-case job command", {u"auftrag"_s, u"12345678.tif"_s}, TSwitch::None},
      {"empty", {}, TSwitch::None},
      {"one character", {u"/"_s}, TSwitch::None},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QStringList ran;
    const TSwitchHandlers handlers{
        .Printer = [&](const QStringList &) { ran << u"printer"_s; },
        .InstallUpdate = [&](const QStringList &) { ran << u"update"_s; },
        .Kill = [&] { ran << u"kill"_s; }};
    EXPECT_EQ(HandleCommandLineSwitches(c.parameters, handlers), c.expected);
    // Only the switch named ran, and only once.
    EXPECT_EQ(ran.size(), c.expected == TSwitch::None ? 0 : 1);
  }
}

// ---- The program as a process ---------------------------------------------------------

QString ProgramPath() {
  return QStringLiteral(MEROWIN_BUILD_DIR "/bin/merowin");
}

class ProgramProcess : public initest::FreshRoots {
 protected:
  void SetUp() override {
    FreshRoots::SetUp();
    // The machine root, as the installation makes it: the receiver keeps
    // its socket and root the machine's keys below root's folder.
    ASSERT_TRUE(QDir().mkpath(root_ + u"/machine"_s));
    ASSERT_TRUE(QDir().mkpath(root_ + u"/rootdata"_s));
    // A configured account and connection: no first-run choice and no
    // connection set-up block the start.
    TQZIniFile ini(0, ini_Prof_3);
    ini.SetQZUserId(u"4711"_s);
    ini.SetQZVersion(601);
  }
  void TearDown() override {
    // The program leaves the print receiver running; the test root's one
    // ends with the test.
    StopProgramsReceiver();
    FreshRoots::TearDown();
  }
  static pid_t ProgramsReceiver() { return receivertest::AnsweringReceiver(); }
  static void StopProgramsReceiver() { receivertest::StopAnsweringReceiver(); }

  // Runs the program to its end; its exit code, error output in *err.
  int RunToEnd(const QStringList &args, QString *err = nullptr) {
    QProcess p;
    p.start(ProgramPath(), args);
    EXPECT_TRUE(p.waitForFinished(60000)) << "did not end: " << args.join(u' ').toStdString();
    if (err) *err = QString::fromLocal8Bit(p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  }

  QStringList Sockets() const {
    return QDir(platform::CopyChannel::DefaultFolder()).entryList({u"*.sock"_s}, QDir::System);
  }

  // Starts a copy and waits until it listens for the other copies.
  std::unique_ptr<QProcess> StartCopy(const QStringList &args) {
    auto p = std::make_unique<QProcess>();
    const int before = int(Sockets().size());
    p->start(ProgramPath(), args);
    EXPECT_TRUE(p->waitForStarted(testsupport::kChildWaitMs));
    QElapsedTimer t;
    t.start();
    while (int(Sockets().size()) <= before && p->state() == QProcess::Running &&
           t.elapsed() < 60000)
      p->waitForFinished(20);
    EXPECT_GT(int(Sockets().size()), before) << "the copy does not listen";
    return p;
  }
};

TEST_F(ProgramProcess, UpdateSwitchesReachTheUpdateHandler) {
  // Without a downloaded archive the update handler has nothing to do.
  for (const QString &arg : {u"/iu"_s, u"-IU"_s, u"xIU"_s}) {
    SCOPED_TRACE(arg.toStdString());
    QString err;
    EXPECT_EQ(RunToEnd({arg}, &err), 0);
    EXPECT_FALSE(err.contains(u"printers"_s));
  }
  // No switch ran the normal start: no database was made.
  TQZIniFile ini(0, ini_Prof_3);
  EXPECT_FALSE(QFileInfo::exists(ini.GetQZPDatabase()));
}

TEST_F(ProgramProcess, KillEndsEveryRunningCopy) {
  // "/IUX" and a bare "IU" are no switches: both copies start normally.
  auto first = StartCopy({u"/IUX"_s});
  auto second = StartCopy({u"IU"_s});
  ASSERT_EQ(first->state(), QProcess::Running);
  ASSERT_EQ(second->state(), QProcess::Running);
  QString err;
  EXPECT_EQ(RunToEnd({u"-kill"_s}, &err), 0);
  for (QProcess *copy : {first.get(), second.get()}) {
    EXPECT_TRUE(copy->waitForFinished(30000)) << "a copy kept running";
    EXPECT_EQ(copy->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(copy->exitCode(), 0);
    EXPECT_FALSE(QString::fromLocal8Bit(copy->readAllStandardError()).contains(u"update"_s));
  }
  EXPECT_TRUE(Sockets().isEmpty());
}

TEST_F(ProgramProcess, CopiesInADeepRootHearEachOther) {
  // A root deeper than a socket address holds: the copies' sockets lie
  // there all the same, and what one copy posts reaches the others.
  const QString deep = root_ + u"/"_s + QString(120, u'd');
  QDir().mkpath(deep);
  qputenv("MEROWIN_ROOT", deep.toUtf8());
  {
    TQZIniFile ini(0, ini_Prof_3);
    ini.SetQZUserId(u"4711"_s);
    ini.SetQZVersion(601);
  }
  ASSERT_GT(platform::CopyChannel::DefaultFolder().size() + 12, 108);
  auto first = StartCopy({});
  auto second = StartCopy({});
  ASSERT_EQ(first->state(), QProcess::Running);
  ASSERT_EQ(second->state(), QProcess::Running);
  EXPECT_EQ(RunToEnd({u"-kill"_s}), 0);
  for (QProcess *copy : {first.get(), second.get()}) {
    EXPECT_TRUE(copy->waitForFinished(30000)) << "a copy kept running";
    if (copy->state() != QProcess::NotRunning) copy->kill();
    copy->waitForFinished(testsupport::kChildWaitMs);
  }
  EXPECT_TRUE(Sockets().isEmpty());
}

TEST_F(ProgramProcess, TheStartLeavesTheUsersPrintReceiverRunning) {
  auto copy = StartCopy({});
  ASSERT_TRUE(testsupport::WaitUntil([] { return ProgramsReceiver() > 0; }, 30000));
  const pid_t receiver = ProgramsReceiver();
  // A second copy finds it and starts none.
  auto second = StartCopy({});
  EXPECT_EQ(RunToEnd({u"-kill"_s}), 0);
  EXPECT_TRUE(copy->waitForFinished(30000));
  EXPECT_TRUE(second->waitForFinished(30000));
  EXPECT_EQ(ProgramsReceiver(), receiver);
}

TEST_F(ProgramProcess, PrintMessagesWrittenBeforeTheStartAreTakenAtTheStart) {
  TQZIniFile ini(0, ini_Prof_3);
  const QString spool = ini.GetUserDataDir() + u"/PrintSpool"_s;
  ASSERT_TRUE(QDir().mkpath(spool));
  const std::string line = spool::MessageLine(spool::kMsgNotConverted, {"Brief.odt"});
  ASSERT_TRUE(spool::AppendMessage(spool.toStdString(), line));
  auto copy = StartCopy({});
  // The box is up (it waits for a click): the line is taken.
  const QByteArray taken = " " + QByteArray::number(qulonglong(line.size())) + "\n";
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] {
        QFile shown(spool + u"/messages.shown"_s);
        return shown.open(QIODevice::ReadOnly) && shown.readAll().endsWith(taken);
      },
      30000));
  copy->kill();
  copy->waitForFinished(30000);
}

TEST_F(ProgramProcess, KillAloneStartsNothing) {
  QString err;
  EXPECT_EQ(RunToEnd({u"-kill"_s}, &err), 0);
  EXPECT_TRUE(err.trimmed().isEmpty() || !err.contains(u"merowin:"_s)) << err.toStdString();
  // Neither the data module (the database) nor the main window (its layout
  // file, its socket) came to be.
  TQZIniFile ini(0, ini_Prof_3);
  EXPECT_FALSE(QFileInfo::exists(ini.GetQZPDatabase()));
  EXPECT_FALSE(QFileInfo::exists(ini.GetUserDataDir() + u"/Layout.ini"_s));
  EXPECT_TRUE(Sockets().isEmpty());
  EXPECT_EQ(ProgramsReceiver(), 0);
}

TEST_F(ProgramProcess, PrinterWithKillRunsOnlyThePrinterHandler) {
  auto copy = StartCopy({});
  const auto clientId = [] {
    return platform::KeyStore(platform::KeyStore::Machine)
        .ReadValue(u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Print"_s, u"ClientId"_s)
        .value_or(QString());
  };
  ASSERT_TRUE(clientId().isEmpty());
  // Without A or ID the printer copy has nothing to install; it ends at once.
  QString err;
  EXPECT_EQ(RunToEnd({u"/PRINTER"_s, u"-KILL"_s}, &err), 0);
  EXPECT_TRUE(err.trimmed().isEmpty() || !err.contains(u"merowin:"_s)) << err.toStdString();
  // The printer handler made the machine's identifier; no normal start ran.
  EXPECT_FALSE(clientId().isEmpty());
  TQZIniFile ini(0, ini_Prof_3);
  EXPECT_FALSE(QFileInfo::exists(ini.GetUserDataDir() + u"/Layout.ini"_s));
  // The copy still answers: a real kill now ends it.
  EXPECT_EQ(copy->state(), QProcess::Running);
  EXPECT_EQ(RunToEnd({u"-kill"_s}), 0);
  EXPECT_TRUE(copy->waitForFinished(30000));
}

// ---- Exceptions of event handlers -----------------------------------------------------

class EventGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    dm_ = std::make_unique<TdmQZPMainData>();
    MsgBoxHook = [this](int flags, const QString &text) {
      boxes_.append({flags, text});
      return IDOK;
    };
    OnApplicationException = [this](QObject *sender, const std::exception &e) {
      dm_->AppException(sender, e);
    };
  }
  void TearDown() override {
    OnApplicationException = nullptr;
    MsgBoxHook = nullptr;
    MsgBoxDontShowAgainHook = nullptr;
    dm_.reset();
  }
  struct Box {
    int flags;
    QString text;
  };
  std::unique_ptr<TdmQZPMainData> dm_;
  QList<Box> boxes_;
};

TEST_F(EventGuard, ExceptionOfAHandlerIsShownAndTheProgramGoesOn) {
  struct Case {
    const char *name;
    std::function<void()> raise;
    int errnoBefore;
    QString expected;  // exact text, or prefix when ending in ":\r"
  };
  const Case cases[] = {
      {"foreign exception, stale errno", [] { throw std::runtime_error("Etwas ging schief"); },
       ENOENT, u"Etwas ging schief"_s},
      {"own exception, stale errno", [] { throw EMerowinError(u"Datei fehlt"_s); }, EACCES,
       u"Datei fehlt"_s},
      {"operating-system error", [] { throw EOSError(ENOSPC, u"Schreiben fehlgeschlagen"_s); }, 0,
       u"Schreiben fehlgeschlagen:\r"_s},
      {"operating-system error without number", [] { throw EOSError(0, u"Lesefehler"_s); }, EIO,
       u"Lesefehler"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.clear();
    bool later = false;
    errno = c.errnoBefore;
    EXPECT_FALSE(DeliverGuarded(nullptr, [&] {
      c.raise();
      return true;
    }));
    // The next event is delivered as usual.
    EXPECT_TRUE(DeliverGuarded(nullptr, [&] { return later = true; }));
    EXPECT_TRUE(later);
    ASSERT_EQ(boxes_.size(), 1);
    EXPECT_EQ(boxes_[0].flags, MB_ICONERROR);
    if (c.expected.endsWith(u":\r"_s)) {
      EXPECT_TRUE(boxes_[0].text.startsWith(c.expected)) << boxes_[0].text.toStdString();
      EXPECT_GT(boxes_[0].text.size(), c.expected.size());
    } else {
      EXPECT_EQ(boxes_[0].text, c.expected);
    }
  }
}

TEST_F(EventGuard, ExceptionEscapingTheStartUpIsShownAndEndsWithOne) {
  EXPECT_EQ(
      GuardStartup([]() -> int { throw EMerowinError(u"Kann \"Merowin.ini\" nicht lesen"_s); }), 1);
  EXPECT_EQ(GuardStartup([] { return 0; }), 0);
  ASSERT_EQ(boxes_.size(), 1);
  EXPECT_EQ(boxes_[0].flags, MB_ICONERROR);
  EXPECT_EQ(boxes_[0].text, u"Kann \"Merowin.ini\" nicht lesen"_s);
}

TEST_F(EventGuard, ExceptionInATimerReachesTheBoxAndTheLoopRunsOn) {
  // A real event through the application's loop: the test's application
  // object is no TMerowinApplication, so the timer's slot goes through the
  // guard itself, as notify does.
  bool second = false;
  QTimer::singleShot(0, [&] {
    DeliverGuarded(nullptr, []() -> bool { throw std::runtime_error("im Ereignis"); });
  });
  QTimer::singleShot(1, [&] { second = true; });
  EXPECT_TRUE(testsupport::WaitUntil([&] { return second; }));
  ASSERT_EQ(boxes_.size(), 1);
  EXPECT_EQ(boxes_[0].text, u"im Ereignis"_s);
}

}  // namespace
