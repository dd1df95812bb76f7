#pragma once
// Registered window messages and the application-wide change notification.
//
// A registered message has a number between 0xC000 and 0xFFFF, the same for
// the same name (compared without regard to case) throughout the process.
// Posting a message to "all top-level windows" queues it for every top-level
// widget of this process and for the application's own message handler, and
// hands it by name to every other running copy of the program of the same
// user (platform/CopyChannel), where it is queued the same way. Messages are
// posted, never sent: the sender never waits for a receiver.
//
// Registered messages reach their receivers only from a message loop (the
// program's or a modal window's, QEventLoop::exec): an operation that keeps
// the user interface alive with ProcessPendingMessages gets clicks, timers
// and paints, while notifications and the after-show action stay queued
// until it returns to the loop.
//
// Forms receive them as TWindowMessageEvent (TVelmoraScaledForm turns that
// into its DefaultHandler).
#include <QEvent>
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <functional>

class QObject;

// One queued window message.
struct TWindowMessage {
  quint16 Msg = 0;
  qint64 WParam = 0;
  qint64 LParam = 0;
};

class TWindowMessageEvent : public QEvent {
 public:
  explicit TWindowMessageEvent(const TWindowMessage &message);
  static QEvent::Type EventType();
  TWindowMessage Message;
};

// The number registered under the name; 0 for an empty or over-long name.
quint16 RegisterWindowMessage(const QString &name);
// The name a number was registered under; empty for any other number.
QString RegisteredMessageName(quint16 msg);

// Queues the message for one receiver (a window, or any QObject); a
// registered message waits for the message loop (see above).
void PostWindowMessage(QObject *receiver, quint16 msg, qint64 wParam, qint64 lParam);

// Queues the message for the application's handler and every top-level
// widget of this process; a registered message also goes to the other
// running copies.
void PostToAllTopLevelWindows(quint16 msg, qint64 wParam, qint64 lParam);

// The application's message handler, in place of the handler of the
// application's hidden window: it sees every message posted to all
// top-level windows, before the forms do. Empty at start.
using TApplicationMessageHandler = std::function<void(const TWindowMessage &message)>;
extern TApplicationMessageHandler OnApplicationMessage;

// Starts receiving the messages that other running copies post. Forms call
// it when they are created; a program without forms may call it itself.
// True when this copy listens.
bool ListenToOtherCopies();
// Stops listening (the copy's socket is removed).
void StopListeningToOtherCopies();

// The change notification ---------------------------------------------------

// Number of the registered message "Z3WMessage".
extern quint16 NotificationMessage;

// Codes of the notification (the high byte is the subject).
constexpr quint16 ncJobCreated = 0x0001;
constexpr quint16 ncJobChanged = 0x0002;
constexpr quint16 ncJobDeleted = 0x0003;
constexpr quint16 ncGroupCreated = 0x0101;
constexpr quint16 ncGroupChanged = 0x0102;
constexpr quint16 ncGroupDeleted = 0x0103;
constexpr quint16 ncGroupSelect = 0x0104;
constexpr quint16 ncRecipientsCreated = 0x0201;
constexpr quint16 ncRecipientsChanged = 0x0202;
constexpr quint16 ncRecipientsDeleted = 0x0203;
constexpr quint16 ncDatabaseOpened = 0x2001;
constexpr quint16 ncDatabaseClosed = 0x2002;
constexpr quint16 ncSettingsChanged = 0x3001;
constexpr quint16 ncMultiClientChanged = 0x3003;

// Posts NotificationMessage to all top-level windows of this and the other
// running copies: the code as first parameter, the parameter widened with
// its sign as second. Does not wait.
void BroadcastNotification(quint16 code, std::int32_t parameter);

// The parameter that identifies this process as the sender of 0x2001 and
// 0x2002: a non-zero number drawn once per process, so that a copy can tell
// its own database notifications from those of other copies.
std::int32_t NotificationSenderToken();
