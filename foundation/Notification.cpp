/*
 * Numbers message names for the process and delivers posted messages as TWindowMessageEvent, both
 * here and, by name, in other copies through a CopyChannel. One hub, a child of the application,
 * owns the channel and calls the application handler. It also holds registered messages until the
 * event loop is about to wait, then posts them. The registry has its own mutex and needs no
 * application.
 */
#include "foundation/Notification.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QRandomGenerator>
#include <QWidget>

#include <vector>

#include "platform/CopyChannel.h"

namespace {

constexpr quint16 kFirstRegistered = 0xC000;

// Numbers follow registration order, 0xC000 first; names keeps the first spelling of each name.
struct TMessageRegistry {
  QMutex lock;
  QHash<QString, quint16> numbers;  // by lower-case name
  std::vector<QString> names;       // index = number - kFirstRegistered
};

// Built on first call, so NotificationMessage can register while globals are still being
// initialised.
TMessageRegistry &Registry() {
  static TMessageRegistry registry;
  return registry;
}

// Receives what is posted to the application itself and owns the channel to
// the other copies. Lives as a child of the application object.
class TNotificationHub : public QObject {
 public:
  // Returns nullptr before any application exists; the QPointer lets a destroyed hub be built
  // again on the next call.
  static TNotificationHub *Instance() {
    static QPointer<TNotificationHub> hub;
    if (!hub && QCoreApplication::instance()) hub = new TNotificationHub(qApp);
    return hub;
  }

  bool Listen() {
    if (!FChannel) {
      FChannel = new platform::CopyChannel(QString(), QString(), this);
      // Copies exchange names, not numbers, since each process numbers names in its own
      // registration order.
      connect(FChannel, &platform::CopyChannel::Received, this,
              [](const QString &name, qint64 w, qint64 l) {
                // Only names this copy knows are delivered.
                TMessageRegistry &reg = Registry();
                QMutexLocker locker(&reg.lock);
                const quint16 msg = reg.numbers.value(name.toLower(), 0);
                locker.unlock();
                if (msg != 0) PostInProcess(msg, w, l);
              });
    }
    // A failed Listen keeps the channel, so a later call tries again on it.
    if (!FChannel->Listen()) {
      qWarning("Notifications of other copies are not received: %s",
               qPrintable(FChannel->ErrorString()));
      return false;
    }
    return true;
  }

  void StopListening() {
    delete FChannel;
    FChannel = nullptr;
  }

  QString OwnSocket() const { return FChannel ? FChannel->SocketPath() : QString(); }

  // Registered messages wait for the message loop: an operation that lets
  // the user interface run between its steps (ProcessPendingMessages) does
  // not get them in the middle of its work.
  void Hold(QObject *receiver, const TWindowMessage &message) {
    QMutexLocker locker(&FHeldLock);
    FHeld.push_back({receiver, message});
    locker.unlock();
    // Wakes a waiting loop so that it reaches aboutToBlock again and releases the message.
    if (auto *dispatcher = QAbstractEventDispatcher::instance(thread())) dispatcher->wakeUp();
  }

  // The hub is posted first, so the application handler sees the message before the forms do.
  static void PostInProcess(quint16 msg, qint64 w, qint64 l) {
    if (TNotificationHub *hub = Instance()) PostWindowMessage(hub, msg, w, l);
    for (QWidget *top : QApplication::topLevelWidgets()) PostWindowMessage(top, msg, w, l);
  }

 protected:
  bool event(QEvent *e) override {
    if (e->type() == TWindowMessageEvent::EventType()) {
      if (OnApplicationMessage)
        OnApplicationMessage(static_cast<TWindowMessageEvent *>(e)->Message);
      return true;
    }
    return QObject::event(e);
  }

 private:
  explicit TNotificationHub(QObject *parent) : QObject(parent) {
    // The loop is about to wait for events: it is a message loop (the
    // program's, or a modal window's), not an operation pumping.
    if (auto *dispatcher = QAbstractEventDispatcher::instance(thread()))
      connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { Release(); });
  }

  // Posts outside the lock and directly, since PostWindowMessage would only hold the messages
  // again. Messages held meanwhile wait for the next aboutToBlock, and receivers destroyed while
  // waiting are skipped through their QPointer.
  void Release() {
    QMutexLocker locker(&FHeldLock);
    std::vector<THeld> held;
    held.swap(FHeld);
    locker.unlock();
    for (const THeld &h : held)
      if (h.receiver) QCoreApplication::postEvent(h.receiver, new TWindowMessageEvent(h.message));
  }

  struct THeld {
    QPointer<QObject> receiver;
    TWindowMessage message;
  };
  platform::CopyChannel *FChannel = nullptr;
  QMutex FHeldLock;
  std::vector<THeld> FHeld;
};

}  // namespace

TApplicationMessageHandler OnApplicationMessage;

quint16 NotificationMessage = RegisterWindowMessage(QStringLiteral("Z3WMessage"));

TWindowMessageEvent::TWindowMessageEvent(const TWindowMessage &message)
    : QEvent(EventType()), Message(message) {}

QEvent::Type TWindowMessageEvent::EventType() {
  static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
  return type;
}

quint16 RegisterWindowMessage(const QString &name) {
  // A name too long for the channel gets 0, so every registered name can reach other copies.
  if (name.isEmpty() || name.toUtf8().size() > platform::CopyChannel::kMaxNameBytes) return 0;
  TMessageRegistry &reg = Registry();
  QMutexLocker locker(&reg.lock);
  // Keyed in lower case: after "Foo" is registered, "FOO" returns the same number.
  const QString key = name.toLower();
  if (const auto it = reg.numbers.constFind(key); it != reg.numbers.constEnd()) return *it;
  // 0x4000 names fit above 0xC000; after that a new name gets 0.
  if (reg.names.size() >= 0x10000 - kFirstRegistered) return 0;
  const quint16 msg = quint16(kFirstRegistered + reg.names.size());
  reg.names.push_back(name);
  reg.numbers.insert(key, msg);
  return msg;
}

QString RegisteredMessageName(quint16 msg) {
  TMessageRegistry &reg = Registry();
  QMutexLocker locker(&reg.lock);
  if (msg < kFirstRegistered || size_t(msg - kFirstRegistered) >= reg.names.size()) return {};
  return reg.names[msg - kFirstRegistered];
}

void PostWindowMessage(QObject *receiver, quint16 msg, qint64 wParam, qint64 lParam) {
  if (!receiver) return;
  // Any number from 0xC000 up is held, registered or not; lower numbers are queued at once.
  if (msg >= kFirstRegistered) {
    if (TNotificationHub *hub = TNotificationHub::Instance()) {
      hub->Hold(receiver, {msg, wParam, lParam});
      return;
    }
  }
  QCoreApplication::postEvent(receiver, new TWindowMessageEvent({msg, wParam, lParam}));
}

void PostToAllTopLevelWindows(quint16 msg, qint64 wParam, qint64 lParam) {
  TNotificationHub::PostInProcess(msg, wParam, lParam);
  const QString name = RegisteredMessageName(msg);
  // A number without a registered name stays in this process.
  if (name.isEmpty()) return;
  TNotificationHub *hub = TNotificationHub::Instance();
  // The channel also gets this copy's own socket path, which is empty when it does not listen.
  platform::CopyChannel::PostToCopies(platform::CopyChannel::DefaultFolder(),
                                      hub ? hub->OwnSocket() : QString(), name, wParam, lParam);
}

bool ListenToOtherCopies() {
  TNotificationHub *hub = TNotificationHub::Instance();
  return hub && hub->Listen();
}

void StopListeningToOtherCopies() {
  if (TNotificationHub *hub = TNotificationHub::Instance()) hub->StopListening();
}

void BroadcastNotification(quint16 code, std::int32_t parameter) {
  // The parameter keeps its sign: -1 arrives as -1.
  PostToAllTopLevelWindows(NotificationMessage, code, qint64(parameter));
}

std::int32_t NotificationSenderToken() {
  static const std::int32_t token = [] {
    std::int32_t value = 0;
    while (value == 0) value = std::int32_t(QRandomGenerator::system()->generate());
    return value;
  }();
  return token;
}
