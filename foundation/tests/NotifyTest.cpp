// Registered messages, the in-process notification and the channel between
// running copies (two real processes).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>

#include "foundation/Notification.h"
#include "foundation/SystemTools.h"
#include "platform/CopyChannel.h"
#include "platform/UserSocketFolder.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::WaitUntil;

using platform::CopyChannel;

// The address of a socket path (for the forked children: no allocation).
sockaddr_un UnixAddress(const QByteArray &path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.constData(), size_t(qMin<qsizetype>(path.size(), 107)));
  return addr;
}

class MessageSink : public QWidget {
 public:
  std::vector<TWindowMessage> got;

 protected:
  bool event(QEvent *e) override {
    if (e->type() == TWindowMessageEvent::EventType()) {
      got.push_back(static_cast<TWindowMessageEvent *>(e)->Message);
      return true;
    }
    return QWidget::event(e);
  }
};

TEST(NotifyFrame, EncodeDecodeTable) {
  const QByteArray good = platform::EncodeCopyFrame(QStringLiteral("Z3WMessage"), 0x2001, -7);
  ASSERT_FALSE(good.isEmpty());
  QString name;
  qint64 w = 0, l = 0;
  ASSERT_EQ(platform::DecodeCopyFrame(good, &name, &w, &l), 1);
  EXPECT_EQ(name, QStringLiteral("Z3WMessage"));
  EXPECT_EQ(w, 0x2001);
  EXPECT_EQ(l, -7);

  QByteArray badMagic = good;
  badMagic[0] = 'X';
  QByteArray zeroName = good;
  zeroName[4] = 0;
  zeroName[5] = 0;
  QByteArray hugeName = good;
  hugeName[4] = char(0xff);
  const struct {
    QByteArray data;
    int expected;
  } cases[] = {
      {good.left(3), 0}, {good.left(6), 0}, {good.chopped(1), 0}, {good + QByteArray("x"), -1},
      {badMagic, -1},    {zeroName, -1},    {hugeName, -1},       {QByteArray("MWC2"), -1},
  };
  for (const auto &c : cases)
    EXPECT_EQ(platform::DecodeCopyFrame(c.data, &name, &w, &l), c.expected)
        << c.data.toHex().data();

  EXPECT_TRUE(platform::EncodeCopyFrame(QString(), 1, 1).isEmpty());
  EXPECT_TRUE(platform::EncodeCopyFrame(QString(65, QLatin1Char('a')), 1, 1).isEmpty());
}

TEST(NotifyRegistry, SameNameSameNumberIgnoringCase) {
  const quint16 a = RegisterWindowMessage(QStringLiteral("QZPTerminate"));
  EXPECT_GE(a, 0xC000);
  EXPECT_EQ(RegisterWindowMessage(QStringLiteral("qzpterminate")), a);
  EXPECT_EQ(RegisteredMessageName(a), QStringLiteral("QZPTerminate"));
  EXPECT_NE(RegisterWindowMessage(QStringLiteral("Z3WMessage")), a);
  EXPECT_EQ(RegisterWindowMessage(QStringLiteral("Z3WMessage")), NotificationMessage);
  EXPECT_EQ(RegisterWindowMessage(QString()), 0);
  EXPECT_TRUE(RegisteredMessageName(0x1234).isEmpty());
}

TEST(NotifyInProcess, WithoutRelayReachesEveryTopLevelWindowQueued) {
  MessageSink first, second;
  BroadcastNotification(ncGroupSelect, -42);
  // Posted, not sent: nothing has arrived yet.
  EXPECT_TRUE(first.got.empty());
  ASSERT_TRUE(WaitUntil([&] { return !first.got.empty() && !second.got.empty(); }));
  for (const auto *list : {&first.got, &second.got}) {
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().Msg, NotificationMessage);
    EXPECT_EQ(list->front().WParam, 0x0104);
    EXPECT_EQ(list->front().LParam, -42);  // widened with its sign
  }
}

TEST(NotifyInProcess, WithRelayOnlyTheApplicationReceivesIt) {
  // The relay decides what the forms see; they never get a second copy
  // directly (nor another copy's database notification it holds back).
  MessageSink form;
  std::vector<TWindowMessage> app;
  OnApplicationMessage = [&](const TWindowMessage &m) { app.push_back(m); };
  BroadcastNotification(ncGroupSelect, -42);
  EXPECT_TRUE(app.empty());
  ASSERT_TRUE(WaitUntil([&] { return !app.empty(); }));
  QCoreApplication::processEvents();
  OnApplicationMessage = nullptr;
  ASSERT_EQ(app.size(), 1u);
  EXPECT_EQ(app.front().WParam, 0x0104);
  EXPECT_EQ(app.front().LParam, -42);
  EXPECT_TRUE(form.got.empty());
}

TEST(NotifyInProcess, HeldWhileAnOperationPumpsUntilTheMessageLoop) {
  MessageSink sink;
  int timerRuns = 0;
  QTimer::singleShot(0, [&] { ++timerRuns; });
  BroadcastNotification(ncJobChanged, 0);
  for (int i = 0; i < 10 && timerRuns == 0; ++i) ProcessPendingMessages();
  EXPECT_EQ(timerRuns, 1);        // the operation's pump runs timers ...
  EXPECT_TRUE(sink.got.empty());  // ... but keeps the notification queued
  ASSERT_TRUE(WaitUntil([&] { return !sink.got.empty(); }));
  EXPECT_EQ(sink.got.front().WParam, ncJobChanged);
}

TEST(NotifyInProcess, SenderTokenIsStableAndNonZero) {
  EXPECT_NE(NotificationSenderToken(), 0);
  EXPECT_EQ(NotificationSenderToken(), NotificationSenderToken());
}

TEST(NotifyChannel, FrameBetweenTwoSocketsOfTheSameUser) {
  // Also in a folder deeper than a socket address holds (a deep root or
  // runtime folder): the copies must still hear each other there.
  for (const QString &folder :
       {QStringLiteral("run"),
        QStringLiteral("deep/") + QString(120, u'd') + QStringLiteral("/run")}) {
    SCOPED_TRACE(folder.size());
    QTemporaryDir dir;
    CopyChannel a(dir.filePath(folder), QStringLiteral("1-a.sock"));
    CopyChannel b(dir.filePath(folder), QStringLiteral("1-b.sock"));
    ASSERT_TRUE(a.Listen()) << a.ErrorString().toStdString();
    ASSERT_TRUE(b.Listen()) << b.ErrorString().toStdString();
    EXPECT_TRUE(QFileInfo(b.SocketPath()).exists()) << b.SocketPath().toStdString();
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(a.Folder()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    QString name;
    qint64 w = 0, l = 0;
    int received = 0;
    QObject::connect(&b, &CopyChannel::Received, [&](const QString &n, qint64 x, qint64 y) {
      name = n, w = x, l = y, ++received;
    });
    QObject::connect(&a, &CopyChannel::Received, [&] { ADD_FAILURE() << "own frame came back"; });
    EXPECT_EQ(a.Post(QStringLiteral("Z3WMessage"), 0x0203, 5), 1);
    ASSERT_TRUE(WaitUntil([&] { return received == 1; }));
    EXPECT_EQ(name, QStringLiteral("Z3WMessage"));
    EXPECT_EQ(w, 0x0203);
    EXPECT_EQ(l, 5);
    // Closing removes the socket file again.
    b.Close();
    EXPECT_FALSE(QFileInfo::exists(b.SocketPath()));
  }
}

// Without a runtime folder the copies meet in the temporary folder, where
// another user may have made the folder's name first (here nobody, in a
// temporary folder of the test's own). The copies then meet in a private
// folder of their own, all of them in the same one, also once the other
// user's folder is gone again; the other user's folder stays untouched.
TEST(NotifyChannel, AFallbackFolderTakenByAnotherUserGivesWayToAPrivateOne) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  QTemporaryDir top;
  const std::string temp = QFile::encodeName(top.filePath(QStringLiteral("tmp"))).toStdString();
  ASSERT_EQ(mkdir(temp.c_str(), 01777), 0);
  ASSERT_EQ(chmod(temp.c_str(), 01777), 0);
  const std::string taken = temp + "/merowin-" + std::to_string(geteuid());
  ASSERT_EQ(mkdir(taken.c_str(), 0777), 0);
  ASSERT_EQ(chmod(taken.c_str(), 0777), 0);
  ASSERT_EQ(chown(taken.c_str(), 65534, 65534), 0);

  const std::string folder = platform::FallbackSocketFolder(temp);
  ASSERT_FALSE(folder.empty());
  EXPECT_NE(folder, taken);
  struct stat st {};
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(lstat(taken.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 0777, 0777u);

  // A second copy finds the same folder, and the two hear each other.
  EXPECT_EQ(platform::FallbackSocketFolder(temp), folder);
  CopyChannel a(QString::fromStdString(platform::FallbackSocketFolder(temp)),
                QStringLiteral("1-a.sock"));
  CopyChannel b(QString::fromStdString(platform::FallbackSocketFolder(temp)),
                QStringLiteral("1-b.sock"));
  ASSERT_TRUE(a.Listen()) << a.ErrorString().toStdString();
  ASSERT_TRUE(b.Listen()) << b.ErrorString().toStdString();
  int received = 0;
  QObject::connect(&b, &CopyChannel::Received, [&] { ++received; });
  EXPECT_EQ(a.Post(QStringLiteral("Z3WMessage"), 1, 2), 1);
  EXPECT_TRUE(WaitUntil([&] { return received == 1; }));
  // The other user's folder gone: a copy started now still joins them.
  ASSERT_EQ(rmdir(taken.c_str()), 0);
  EXPECT_EQ(platform::FallbackSocketFolder(temp), folder);
}

// Two channels in one process, as when a loaded library brings its own copy
// of the notification code: the second must not take the first one's
// socket, and what another copy posts reaches both.
TEST(NotifyChannel, ASecondChannelOfTheProcessGetsASocketOfItsOwn) {
  QTemporaryDir dir;
  CopyChannel first(dir.path());
  CopyChannel second(dir.path());
  ASSERT_TRUE(first.Listen()) << first.ErrorString().toStdString();
  ASSERT_TRUE(second.Listen()) << second.ErrorString().toStdString();
  EXPECT_EQ(QFileInfo(first.SocketPath()).fileName(), QStringLiteral("%1.sock").arg(getpid()));
  EXPECT_EQ(QFileInfo(second.SocketPath()).fileName(), QStringLiteral("%1-1.sock").arg(getpid()));
  // A socket named by its caller is not taken over either.
  CopyChannel named(dir.path(), QFileInfo(first.SocketPath()).fileName());
  EXPECT_FALSE(named.Listen());
  EXPECT_TRUE(QFileInfo::exists(first.SocketPath()));

  QStringList got;
  QObject::connect(&first, &CopyChannel::Received,
                   [&](const QString &n) { got << QStringLiteral("first ") + n; });
  QObject::connect(&second, &CopyChannel::Received,
                   [&](const QString &n) { got << QStringLiteral("second ") + n; });
  EXPECT_EQ(CopyChannel::PostToCopies(dir.path(), QString(), QStringLiteral("QZPTerminate"), 0, 0),
            2);
  ASSERT_TRUE(WaitUntil([&] { return got.size() == 2; }))
      << got.join(QStringLiteral(", ")).toStdString();
  got.sort();
  EXPECT_EQ(got, QStringList({QStringLiteral("first QZPTerminate"),
                              QStringLiteral("second QZPTerminate")}));
  // Each removes its own socket when it closes.
  second.Close();
  EXPECT_TRUE(QFileInfo::exists(first.SocketPath()));
  first.Close();
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::System | QDir::Files | QDir::Hidden), QStringList());
}

TEST(NotifyChannel, LeftoverSocketOfAFinishedProcessIsRemoved) {
  QTemporaryDir dir;
  CopyChannel a(dir.path(), QStringLiteral("1-a.sock"));
  ASSERT_TRUE(a.Listen());
  // A child that exits at once gives a pid that no longer runs.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const QString stale = dir.filePath(QStringLiteral("%1.sock").arg(gone));
  {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = UnixAddress(QFile::encodeName(stale));
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    close(fd);  // bound, never listening: like a crashed copy's socket
  }
  ASSERT_TRUE(QFile::exists(stale));
  EXPECT_EQ(a.Post(QStringLiteral("Z3WMessage"), 1, 0), 0);
  EXPECT_FALSE(QFile::exists(stale));
}

// A process of another user: the test drops a forked child to "nobody".
constexpr uid_t kNobody = 65534;

void ChmodPath(const QString &path, mode_t mode) {
  ASSERT_EQ(chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

TEST(NotifyChannel, ConnectionFromAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  QTemporaryDir top(QDir::tempPath() + QStringLiteral("/mwcc-XXXXXX"));
  ChmodPath(top.path(), 0755);
  CopyChannel channel(top.filePath(QStringLiteral("run")), QStringLiteral("1-a.sock"));
  ASSERT_TRUE(channel.Listen());
  // Open the way on purpose, so that only the credential check stands.
  ChmodPath(channel.Folder(), 0777);
  ChmodPath(channel.SocketPath(), 0777);
  int received = 0;
  QObject::connect(&channel, &CopyChannel::Received, [&] { ++received; });

  const QByteArray frame = platform::EncodeCopyFrame(QStringLiteral("Z3WMessage"), 1, 0);
  const QByteArray path = QFile::encodeName(channel.SocketPath());
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(10);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = UnixAddress(path);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) _exit(11);
    const ssize_t sent = send(fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL);
    close(fd);
    _exit(sent == frame.size() ? 0 : 12);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user's process could not connect";
  EXPECT_TRUE(WaitUntil([&] { return channel.RefusedCount() == 1; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(received, 0);
}

TEST(NotifyChannel, NothingIsWrittenToAnotherUsersSocket) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  QTemporaryDir top(QDir::tempPath() + QStringLiteral("/mwcc-XXXXXX"));
  ChmodPath(top.path(), 0777);
  const QByteArray path = QFile::encodeName(top.filePath(QStringLiteral("4242-x.sock")));
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    // Listens as "nobody" and reports how many bytes arrived.
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(10);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = UnixAddress(path);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) _exit(11);
    chmod(path.constData(), 0777);
    if (listen(fd, 4) != 0) _exit(12);
    char c = 'r';
    if (write(ready[1], &c, 1) != 1) _exit(13);
    if (read(done[0], &c, 1) != 1) _exit(14);
    const int conn = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK);
    char buf[64];
    const ssize_t got = conn >= 0 ? recv(conn, buf, sizeof(buf), 0) : 0;
    _exit(got > 0 ? 20 : 0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(CopyChannel::PostToCopies(top.path(), QString(), QStringLiteral("Z3WMessage"), 1, 0),
            0);
  ASSERT_EQ(write(done[1], &c, 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "bytes reached the other user's socket";
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

// The second copy: listens, reports every notification on stdout and closes
// on "QZPTerminate", as the program's data module does.
TEST_CHILD_ROUTINE(NotifyChildCopy) {
  const quint16 terminate = RegisterWindowMessage(QStringLiteral("QZPTerminate"));
  OnApplicationMessage = [terminate](const TWindowMessage &m) {
    if (m.Msg == NotificationMessage) {
      std::printf("GOT %lld %lld\n", static_cast<long long>(m.WParam),
                  static_cast<long long>(m.LParam));
      std::fflush(stdout);
    } else if (m.Msg == terminate) {
      QCoreApplication::quit();
    }
  };
  if (!ListenToOtherCopies()) return 4;
  std::printf("READY\n");
  std::fflush(stdout);
  const int rc = QApplication::exec();
  std::printf("CLOSED\n");
  std::fflush(stdout);
  return rc;
}

bool WaitForLine(QProcess &p, const QByteArray &line, QByteArray *seen) {
  QDeadlineTimer deadline(10000);
  while (!seen->contains(line)) {
    if (deadline.hasExpired() || p.state() == QProcess::NotRunning) return false;
    p.waitForReadyRead(100);
    *seen += p.readAllStandardOutput();
  }
  return true;
}

TEST(NotifyTwoCopies, BroadcastReachesSecondCopyAndTerminateClosesIt) {
  QProcess second;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(testsupport::kChildRoutineVariable),
             QStringLiteral("NotifyChildCopy"));
  second.setProcessEnvironment(env);
  second.setProcessChannelMode(QProcess::SeparateChannels);
  second.start(QCoreApplication::applicationFilePath(), {});
  ASSERT_TRUE(second.waitForStarted(testsupport::kChildWaitMs));
  QByteArray out;
  ASSERT_TRUE(WaitForLine(second, "READY\n", &out))
      << out.data() << second.readAllStandardError().data();

  BroadcastNotification(ncJobCreated, 0);
  EXPECT_TRUE(WaitForLine(second, "GOT 1 0\n", &out)) << out.data();
  BroadcastNotification(ncDatabaseOpened, NotificationSenderToken());
  EXPECT_TRUE(WaitForLine(
      second,
      QStringLiteral("GOT %1 %2\n").arg(ncDatabaseOpened).arg(NotificationSenderToken()).toLatin1(),
      &out))
      << out.data();

  PostToAllTopLevelWindows(RegisterWindowMessage(QStringLiteral("QZPTerminate")), 0, 0);
  const bool closed = second.waitForFinished(testsupport::kChildWaitMs);
  if (!closed) second.kill();
  ASSERT_TRUE(closed) << "the second copy did not close";
  out += second.readAllStandardOutput();
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(out.contains("CLOSED\n"));
  // Our own in-process copy of the messages is still queued; let it go.
  QCoreApplication::processEvents();
}

}  // namespace
