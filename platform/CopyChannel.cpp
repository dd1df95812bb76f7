#include "platform/CopyChannel.h"

#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <QtEndian>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/PlatformPaths.h"
#include "platform/SocketAddress.h"
#include "platform/UserSocketFolder.h"

namespace platform {
namespace {

constexpr char kMagic[4] = {'M', 'W', 'C', '1'};
constexpr int kHeaderBytes = 4 + 2;
constexpr int kMaxFrameBytes = kHeaderBytes + CopyChannel::kMaxNameBytes + 16;
// A connection that has not delivered its frame by then is dropped.
constexpr int kReadTimeoutMs = 2000;
// Channels of one process listening at the same time, at most.
constexpr int kMaxChannelsPerProcess = 16;

// The address of a socket file; a deep one through its folder's descriptor.
class TSocketAddress : public TUnixSocketAddress {
 public:
  explicit TSocketAddress(const QString &path)
      : TUnixSocketAddress(QFile::encodeName(path).toStdString()) {}
};

bool PeerIsSameUser(int fd, uid_t *peerUid) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) {
    *peerUid = uid_t(-1);
    return false;
  }
  *peerUid = cred.uid;
  return cred.uid == geteuid();
}

// The folder must be ours, a real directory and closed to everybody else.
bool PrepareFolder(const QString &folder, QString *error) {
  if (folder.isEmpty()) {
    *error = QStringLiteral("no folder for the copy sockets");
    return false;
  }
  QDir().mkpath(folder);
  const QByteArray native = QFile::encodeName(folder);
  struct stat st {};
  if (lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = QStringLiteral("%1 is not a folder").arg(folder);
    return false;
  }
  if (st.st_uid != geteuid()) {
    *error = QStringLiteral("%1 belongs to another user").arg(folder);
    return false;
  }
  if ((st.st_mode & 077) != 0 && chmod(native.constData(), 0700) != 0) {
    *error = QStringLiteral("cannot close %1 to other users").arg(folder);
    return false;
  }
  return true;
}

// pid from "<pid>.sock" or "<pid>-<anything>.sock", 0 when none.
pid_t PidOfSocketName(const QString &fileName) {
  qsizetype end = 0;
  while (end < fileName.size() && fileName.at(end).isDigit()) ++end;
  bool ok = false;
  const qint64 pid = fileName.left(end).toLongLong(&ok);
  return ok && pid > 0 && pid < 0x7fffffff ? pid_t(pid) : 0;
}

// Whether a socket listens at the address now. A socket file that nobody
// listens on (connect refused) or a name that is not there is not live.
bool SocketIsLive(const TSocketAddress &addr) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool live = ::connect(fd, addr.Address(), addr.Size()) == 0 || errno == EAGAIN;
  close(fd);
  return live;
}

void RemoveIfStale(const QString &path) {
  const pid_t pid = PidOfSocketName(QFileInfo(path).fileName());
  if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) QFile::remove(path);
}

}  // namespace

struct CopyChannel::Connection {
  std::unique_ptr<QSocketNotifier> notifier;
  std::unique_ptr<QTimer> deadline;
  QByteArray buffer;
};

QByteArray EncodeCopyFrame(const QString &name, qint64 wParam, qint64 lParam) {
  const QByteArray utf8 = name.toUtf8();
  if (utf8.isEmpty() || utf8.size() > CopyChannel::kMaxNameBytes) return {};
  QByteArray frame(kHeaderBytes + utf8.size() + 16, Qt::Uninitialized);
  char *p = frame.data();
  std::memcpy(p, kMagic, 4);
  qToLittleEndian<quint16>(quint16(utf8.size()), p + 4);
  std::memcpy(p + kHeaderBytes, utf8.constData(), size_t(utf8.size()));
  qToLittleEndian<qint64>(wParam, p + kHeaderBytes + utf8.size());
  qToLittleEndian<qint64>(lParam, p + kHeaderBytes + utf8.size() + 8);
  return frame;
}

int DecodeCopyFrame(const QByteArray &data, QString *name, qint64 *wParam, qint64 *lParam) {
  const qsizetype have = data.size();
  if (std::memcmp(data.constData(), kMagic, size_t(qMin<qsizetype>(have, 4))) != 0) return -1;
  if (have < kHeaderBytes) return 0;
  const int nameBytes = qFromLittleEndian<quint16>(data.constData() + 4);
  if (nameBytes == 0 || nameBytes > CopyChannel::kMaxNameBytes) return -1;
  const qsizetype total = kHeaderBytes + nameBytes + 16;
  if (have < total) return 0;
  if (have > total) return -1;
  const char *p = data.constData() + kHeaderBytes;
  const QByteArray utf8(p, nameBytes);
  const QString text = QString::fromUtf8(utf8);
  if (text.toUtf8() != utf8) return -1;  // not valid UTF-8
  *name = text;
  *wParam = qFromLittleEndian<qint64>(p + nameBytes);
  *lParam = qFromLittleEndian<qint64>(p + nameBytes + 8);
  return 1;
}

CopyChannel::CopyChannel(const QString &folder, const QString &socketName, QObject *parent)
    : QObject(parent),
      FFolder(folder.isEmpty() ? DefaultFolder() : QDir::cleanPath(folder)),
      FSocketName(socketName.isEmpty() ? QStringLiteral("%1.sock").arg(getpid()) : socketName),
      FOwnName(!socketName.isEmpty()) {}

CopyChannel::~CopyChannel() {
  Close();
}

QString CopyChannel::SocketPath() const {
  return FFolder + QLatin1Char('/') + FSocketName;
}

QString CopyChannel::DefaultFolder() {
  if (!RootOverride().isEmpty())
    return QDir::cleanPath(RootOverride() + QStringLiteral("/home/.run/merowin"));
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) {
    struct stat st {};
    if (stat(QFile::encodeName(runtime).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == geteuid())
      return QDir::cleanPath(runtime + QStringLiteral("/merowin"));
  }
  // A name another user took first is no folder of ours: the first
  // private one of the fallback names, which every copy finds alike.
  const std::string fallback = FallbackSocketFolder();
  return fallback.empty() ? QStringLiteral("/tmp/merowin-%1").arg(geteuid())
                          : QString::fromStdString(fallback);
}

bool CopyChannel::Listen() {
  if (IsListening()) return true;
  FError.clear();
  if (!PrepareFolder(FFolder, &FError)) return false;
  // A socket that listens under the name is never taken over: with our
  // pid in its name it is another channel of this very process (a library
  // the program loaded brings its own). A channel of the default name then
  // listens as "<pid>-<n>.sock", so that every channel of the process gets
  // what other copies post. A socket that does not listen is a leftover of
  // an earlier process with our pid and goes.
  for (int n = 1;; ++n) {
    const TSocketAddress probe(SocketPath());
    if (!probe.Valid() || !SocketIsLive(probe)) break;
    if (FOwnName || n > kMaxChannelsPerProcess) {
      FError = QStringLiteral("another channel listens on %1").arg(SocketPath());
      return false;
    }
    FSocketName = QStringLiteral("%1-%2.sock").arg(getpid()).arg(n);
  }
  const QString path = SocketPath();
  const TSocketAddress addr(path);
  if (!addr.Valid()) {
    FError = QStringLiteral("socket path too long: %1").arg(path);
    return false;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    FError = QString::fromLocal8Bit(strerror(errno));
    return false;
  }
  unlink(addr.Path());
  if (bind(fd, addr.Address(), addr.Size()) != 0 || listen(fd, 32) != 0) {
    FError = QString::fromLocal8Bit(strerror(errno));
    close(fd);
    return false;
  }
  FListenFd = fd;
  FListenNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(FListenNotifier, &QSocketNotifier::activated, this, [this] { AcceptPending(); });
  return true;
}

void CopyChannel::Close() {
  while (!FConnections.empty()) Drop(FConnections.begin()->first);
  if (FListenFd < 0) return;
  delete FListenNotifier;
  FListenNotifier = nullptr;
  close(FListenFd);
  FListenFd = -1;
  QFile::remove(SocketPath());
}

void CopyChannel::AcceptPending() {
  for (;;) {
    const int fd = accept4(FListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // EAGAIN: nothing more waiting
    uid_t peer = 0;
    if (!PeerIsSameUser(fd, &peer)) {
      close(fd);
      ++FRefused;
      emit Refused(uint(peer));
      continue;
    }
    auto conn = std::make_unique<Connection>();
    conn->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(conn->notifier.get(), &QSocketNotifier::activated, this, [this, fd] { ReadFrom(fd); });
    conn->deadline = std::make_unique<QTimer>();
    conn->deadline->setSingleShot(true);
    connect(conn->deadline.get(), &QTimer::timeout, this, [this, fd] { Drop(fd); });
    conn->deadline->start(kReadTimeoutMs);
    FConnections[fd] = std::move(conn);
    ReadFrom(fd);  // the frame is usually there already
  }
}

void CopyChannel::ReadFrom(int fd) {
  auto it = FConnections.find(fd);
  if (it == FConnections.end()) return;
  Connection &conn = *it->second;
  char chunk[kMaxFrameBytes + 1];
  for (;;) {
    const ssize_t got = recv(fd, chunk, sizeof(chunk), 0);
    if (got > 0) {
      conn.buffer.append(chunk, got);
      if (conn.buffer.size() > kMaxFrameBytes) return Drop(fd);
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got < 0 && errno == EINTR) continue;
    // End of stream or error: the frame must be whole now.
    QString name;
    qint64 w = 0, l = 0;
    const int state = DecodeCopyFrame(conn.buffer, &name, &w, &l);
    Drop(fd);
    if (state == 1) emit Received(name, w, l);
    return;
  }
  QString name;
  qint64 w = 0, l = 0;
  const int state = DecodeCopyFrame(conn.buffer, &name, &w, &l);
  if (state == 0) return;  // wait for the rest
  Drop(fd);
  if (state == 1) emit Received(name, w, l);
}

void CopyChannel::Drop(int fd) {
  auto it = FConnections.find(fd);
  if (it == FConnections.end()) return;
  // The notifier may be the sender of the running slot: delete it later.
  it->second->notifier->setEnabled(false);
  it->second->notifier.release()->deleteLater();
  it->second->deadline->stop();
  it->second->deadline.release()->deleteLater();
  FConnections.erase(it);
  close(fd);
}

int CopyChannel::Post(const QString &name, qint64 wParam, qint64 lParam) const {
  return PostToCopies(FFolder, SocketPath(), name, wParam, lParam);
}

int CopyChannel::PostToCopies(const QString &folder, const QString &ownSocket, const QString &name,
                              qint64 wParam, qint64 lParam) {
  const QByteArray frame = EncodeCopyFrame(name, wParam, lParam);
  if (frame.isEmpty()) return 0;
  const QString own = QDir::cleanPath(ownSocket);
  const QDir dir(folder);
  int delivered = 0;
  const QStringList entries =
      dir.entryList({QStringLiteral("*.sock")}, QDir::System | QDir::Files | QDir::Hidden);
  for (const QString &entry : entries) {
    const QString path = dir.filePath(entry);
    if (QDir::cleanPath(path) == own) continue;
    const TSocketAddress addr(path);
    if (!addr.Valid()) continue;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    if (::connect(fd, addr.Address(), addr.Size()) != 0) {
      const int err = errno;
      close(fd);
      if (err == ECONNREFUSED || err == ENOENT) RemoveIfStale(path);
      continue;  // EAGAIN: that copy's queue is full; it misses this one
    }
    uid_t peer = 0;
    if (PeerIsSameUser(fd, &peer) && send(fd, frame.constData(), size_t(frame.size()),
                                          MSG_NOSIGNAL | MSG_DONTWAIT) == frame.size())
      ++delivered;
    close(fd);
  }
  return delivered;
}

}  // namespace platform
