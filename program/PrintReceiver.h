#pragma once
// merowin's side of the fax printer's print receiver: it starts the user's
// receiver when none runs, and shows the receiver's and the print player's
// messages (stable codes in "messages.log" of the print spool folder) in
// the user's language, each once, also those written while merowin did not
// run.
#include <QByteArray>
#include <QFileSystemWatcher>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <optional>

// <user data>/PrintSpool: the receiver's jobs and messages.
QString PrintSpoolFolder();
// bin/merowin-printreceiver beside the running program.
QString PrintReceiverProgram();

// True when this user's receiver answers on its socket.
bool PrintReceiverRunning();

enum class TReceiverStart { Running, Started, Missing, Failed, NoSpool };
// Starts the receiver detached, so it outlives merowin, unless one of this
// user already answers. A missing or unstartable program is logged, never
// raised: merowin runs on without it (the printer's jobs wait held). When
// the spool folder cannot be reached or made, the receiver could neither
// work nor leave its message there: it is not started (NoSpool), and *why
// (when given) tells the user why, or stays empty when the cause was told
// at the start already (RefusalToldBefore).
TReceiverStart StartPrintReceiver(const QString &program = PrintReceiverProgram(),
                                  QString *why = nullptr);

// One message line: its code and its arguments.
struct TPrintMessage {
  QString code;
  QStringList args;
};

// Nothing for a line that is no message of ours: an unknown code, the wrong
// number of arguments, a broken escape, text that is not UTF-8, an
// overlong line.
std::optional<TPrintMessage> ParsePrintMessage(const QByteArray &line);
// The message for the user in language 1 (German), 2 (English) or 3
// (Spanish).
QString PrintMessageText(const TPrintMessage &message, std::int32_t language);

// The whole lines the folder's log gained since they were last taken, by
// this or any other merowin of the user (the read position is kept in
// "messages.shown" beside the log, under the log's lock). A line still
// being written stays for the next time.
QList<QByteArray> TakeNewPrintMessageLines(const QString &folder);

// Watches a spool folder and shows each new message once: those already
// waiting at the first Check, then those that arrive (file watcher, and a
// slow timer where the watcher cannot see the folder). The messages taken
// together go to one box; lines that are no messages are only logged.
class TPrintMessageWatcher : public QObject {
  Q_OBJECT
 public:
  using TShow = std::function<void(const QString &text)>;
  // Without show: MsgBox with a warning icon.
  explicit TPrintMessageWatcher(const QString &folder, TShow show = {}, QObject *parent = nullptr);

  // Takes the new messages and shows them; safe to call from within a
  // shown box (the call is then repeated after it).
  void Check();

 private:
  void Watch();

  QString FFolder;
  TShow FShow;
  QFileSystemWatcher FWatcher;
  QTimer FSettle, FPoll;
  bool FShowing = false, FAgain = false;
};
