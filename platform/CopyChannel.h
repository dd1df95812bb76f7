#pragma once
// Messages between running copies of the program on this machine.
//
// Every copy that listens owns one Unix-domain socket "<pid>.sock" in a
// per-user folder (mode 0700); a second channel in the same process (the
// notification code a loaded library links in) gets "<pid>-<n>.sock" and
// never takes the first one's socket over. A message is one short frame: the registered
// message's name and its two parameters. Posting connects to every other
// socket in the folder, writes the frame without waiting and closes again;
// a copy that does not take it at once misses it, as a posted window
// message to a hung window would.
//
// Both ends check the other end's credentials on the connected socket
// (SO_PEERCRED): only a peer running as the same user is written to or read
// from, whatever the folder's permissions.
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <map>
#include <memory>

class QSocketNotifier;

namespace platform {

class CopyChannel : public QObject {
  Q_OBJECT
 public:
  // Longest message name carried, in UTF-8 bytes.
  static constexpr int kMaxNameBytes = 64;

  // folder empty: DefaultFolder(). socketName empty: "<pid>.sock", or
  // "<pid>-<n>.sock" when another channel of this process listens there.
  explicit CopyChannel(const QString &folder = QString(), const QString &socketName = QString(),
                       QObject *parent = nullptr);
  ~CopyChannel() override;

  // Creates the folder when missing and listens on this copy's socket.
  // False (see ErrorString) when the folder belongs to another user, the
  // socket cannot be made, or a socket given by name is in use.
  bool Listen();
  bool IsListening() const { return FListenFd >= 0; }
  void Close();

  QString Folder() const { return FFolder; }
  QString SocketPath() const;
  QString ErrorString() const { return FError; }

  // Posts to every other listening copy in this channel's folder; see
  // PostToCopies.
  int Post(const QString &name, qint64 wParam, qint64 lParam) const;

  // Posts to every socket in the folder except ownSocket. Never waits for a
  // receiver. Returns the number of copies the frame was handed to. Sockets
  // left behind by copies that no longer run are removed.
  static int PostToCopies(const QString &folder, const QString &ownSocket, const QString &name,
                          qint64 wParam, qint64 lParam);

  // The per-user folder of the sockets: below MEROWIN_ROOT when set, else
  // $XDG_RUNTIME_DIR/merowin, else /tmp/merowin-<uid> or, when another user
  // holds that name, a private folder beside it (FallbackSocketFolder).
  static QString DefaultFolder();

  // Number of connections turned away because the peer ran as another user.
  int RefusedCount() const { return FRefused; }

 signals:
  // A frame from another copy of the same user.
  void Received(const QString &name, qint64 wParam, qint64 lParam);
  // A connection from a process of another user was closed unread.
  void Refused(uint peerUid);

 private:
  struct Connection;
  void AcceptPending();
  void ReadFrom(int fd);
  void Drop(int fd);

  QString FFolder;
  QString FSocketName;
  QString FError;
  bool FOwnName = false;  // the socket's name was given by the caller
  int FListenFd = -1;
  int FRefused = 0;
  QSocketNotifier *FListenNotifier = nullptr;
  std::map<int, std::unique_ptr<Connection>> FConnections;
};

// Frame layout (little endian): "MWC1", name length (u16), name (UTF-8),
// wParam (i64), lParam (i64).
QByteArray EncodeCopyFrame(const QString &name, qint64 wParam, qint64 lParam);
// 1: a whole frame was decoded; 0: more bytes needed; -1: not a valid frame.
int DecodeCopyFrame(const QByteArray &data, QString *name, qint64 *wParam, qint64 *lParam);

}  // namespace platform
