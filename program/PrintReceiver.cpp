/*
 * Starts the separate print receiver and shows the messages written to a log in the spool folder.
 * TakeNewPrintMessageLines reads new whole lines under an exclusive flock, from the position
 * stored in messages.shown. ParsePrintMessage checks each tab-separated line against the known
 * codes and argument counts. PrintMessageText renders the line in the user's language.
 * TPrintMessageWatcher calls Check on change notices (settled for 200 ms) and on a 10 s poll, and
 * shows all new texts in one box.
 */
#include "program/PrintReceiver.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/FileErrors.h"
#include "foundation/Language.h"
#include "foundation/Logging.h"
#include "foundation/MsgBox.h"
#include "platform/PlatformPaths.h"
#include "platform/SharedFolder.h"
#include "platform/spooler/PrintMessages.h"
#include "platform/spooler/PrintSpool.h"

using namespace Qt::StringLiterals;

namespace {

// Where merowin has read the log to: "<device> <inode> <offset>".
constexpr char kShownFile[] = "messages.shown";
// What one look at the log takes at most; the rest waits for the next.
constexpr qint64 kMaxTakeBytes = 1 << 20;

// Replaces an empty job title in PrintMessageText.
const TLangText kUntitled = {u"(ohne Titel)"_s, u"(untitled)"_s, u"(sin título)"_s};
// The receiver not started for want of its folder: %1 why.
const TLangText kReceiverNoSpool = {
    u"Der Druckempfänger von Merowin kann nicht starten: %1\r\rDruckaufträge an \"Merowin Fax\" "
    u"warten angehalten in der Druckerwarteschlange, bis er läuft; es geht nichts verloren."_s,
    u"Merowin's print receiver cannot start: %1\r\rPrint jobs for \"Merowin Fax\" wait, held, "
    u"in the printer queue until it runs; nothing is lost."_s,
    u"El receptor de impresión de Merowin no puede iniciarse: %1\r\rLos trabajos de impresión "
    u"para \"Merowin Fax\" esperan retenidos en la cola de la impresora hasta que funcione; no "
    u"se pierde nada."_s};

// A known message code, the exact number of arguments its line must carry, and its texts per
// language.
struct TMessageText {
  const char *code;
  int args;
  TLangText text;  // %1, %2: the arguments in the order written
};

// Where a reason (%2 in parentheses) is empty, the parentheses go too.
const std::array<TMessageText, 10> kMessageTexts = {{
    {spool::kMsgNotConverted,
     1,
     {u"Das Dokument \"%1\" konnte für den Faxdrucker nicht umgewandelt werden. Der "
      u"Druckauftrag ist angehalten und bleibt in der Druckerwarteschlange \"Merowin Fax\"; "
      u"es ist nichts verloren gegangen. Brechen Sie ihn dort ab, wenn Sie ihn nicht mehr "
      u"brauchen."_s,
      u"The document \"%1\" could not be converted for the fax printer. The print job is "
      u"held and stays in the printer queue \"Merowin Fax\"; nothing has been lost. Cancel it "
      u"there once you no longer need it."_s,
      u"El documento \"%1\" no se pudo convertir para la impresora de fax. El trabajo de "
      u"impresión está retenido y permanece en la cola de la impresora \"Merowin Fax\"; no se "
      u"ha perdido nada. Cancélelo allí cuando ya no lo necesite."_s}},
    {spool::kMsgNotConvertedKept,
     2,
     {u"Das Dokument \"%1\" konnte für den Faxdrucker nicht umgewandelt werden; es ist "
      u"beschädigt oder hat kein lesbares Format. Der Druckauftrag wurde abgebrochen. Eine "
      u"Kopie des Dokuments ist als \"%2\" aufbewahrt."_s,
      u"The document \"%1\" could not be converted for the fax printer; it is damaged or in "
      u"no readable format. The print job has been cancelled. A copy of the document is kept "
      u"as \"%2\"."_s,
      u"El documento \"%1\" no se pudo convertir para la impresora de fax; está dañado o no "
      u"tiene un formato legible. El trabajo de impresión se ha cancelado. Se conserva una "
      u"copia del documento como \"%2\"."_s}},
    {spool::kMsgNotStored,
     2,
     {u"Der Druckauftrag \"%1\" konnte nicht im Druckordner gespeichert werden (%2). Er wartet "
      u"angehalten in der Druckerwarteschlange \"Merowin Fax\" und wird beim nächsten Start des "
      u"Druckempfängers wieder übernommen; es ist nichts verloren gegangen."_s,
      u"The print job \"%1\" could not be stored in the print folder (%2). It waits, held, in "
      u"the printer queue \"Merowin Fax\" and is taken again when the print receiver next "
      u"starts; nothing has been lost."_s,
      u"El trabajo de impresión \"%1\" no se pudo guardar en la carpeta de impresión (%2). "
      u"Espera retenido en la cola de la impresora \"Merowin Fax\" y se recogerá de nuevo la "
      u"próxima vez que se inicie el receptor de impresión; no se ha perdido nada."_s}},
    {spool::kMsgPlayFailed,
     2,
     {u"Der Faxdrucker konnte den Druckauftrag \"%1\" nicht verarbeiten. Das Dokument ist als "
      u"\"%2\" aufbewahrt; es ist nichts verloren gegangen."_s,
      u"The fax printer could not process the print job \"%1\". The document is kept as "
      u"\"%2\"; nothing has been lost."_s,
      u"La impresora de fax no pudo procesar el trabajo de impresión \"%1\". El documento se "
      u"conserva como \"%2\"; no se ha perdido nada."_s}},
    {spool::kMsgReceiverFailed,
     1,
     {u"Der Druckempfänger von Merowin konnte nicht starten (%1). Druckaufträge an \"Merowin "
      u"Fax\" warten angehalten in der Druckerwarteschlange, bis er läuft; es geht nichts "
      u"verloren."_s,
      u"Merowin's print receiver could not start (%1). Print jobs for \"Merowin Fax\" wait, "
      u"held, in the printer queue until it runs; nothing is lost."_s,
      u"El receptor de impresión de Merowin no pudo iniciarse (%1). Los trabajos de impresión "
      u"para \"Merowin Fax\" esperan retenidos en la cola de la impresora hasta que funcione; "
      u"no se pierde nada."_s}},
    {spool::kMsgNoDocument,
     1,
     {u"Der Druckauftrag \"%1\" enthält kein lesbares Dokument."_s,
      u"The print job \"%1\" holds no readable document."_s,
      u"El trabajo de impresión \"%1\" no contiene ningún documento legible."_s}},
    {spool::kMsgDriverFailed,
     2,
     {u"Der Treiber des Faxdruckers konnte für den Druckauftrag \"%1\" nicht gestartet werden "
      u"(%2)."_s,
      u"The fax printer's driver could not be started for the print job \"%1\" (%2)."_s,
      u"No se pudo iniciar el controlador de la impresora de fax para el trabajo de impresión "
      u"\"%1\" (%2)."_s}},
    {spool::kMsgDriverRefused,
     1,
     {u"Der Faxdrucker hat den Druckauftrag \"%1\" nicht angenommen."_s,
      u"The fax printer did not accept the print job \"%1\"."_s,
      u"La impresora de fax no aceptó el trabajo de impresión \"%1\"."_s}},
    {spool::kMsgPageDamaged,
     2,
     {u"Seite %2 des Druckauftrags \"%1\" ist beschädigt; was lesbar war, wurde gedruckt."_s,
      u"Page %2 of the print job \"%1\" is damaged; what could be read has been printed."_s,
      u"La página %2 del trabajo de impresión \"%1\" está dañada; se ha impreso lo que se "
      u"pudo leer."_s}},
    {spool::kMsgSheetRefused,
     2,
     {u"Der Faxdrucker hat das Papierformat von Seite %2 des Druckauftrags \"%1\" nicht "
      u"angenommen; die Seite wurde im Format der Seite davor gedruckt."_s,
      u"The fax printer did not accept the paper size of page %2 of the print job \"%1\"; the "
      u"page was printed on the size of the page before it."_s,
      u"La impresora de fax no aceptó el tamaño de papel de la página %2 del trabajo de "
      u"impresión \"%1\"; la página se imprimió en el tamaño de la página anterior."_s}},
}};

const TMessageText *FindText(const QString &code) {
  // A linear search comparing Latin-1 codes. Both ParsePrintMessage and PrintMessageText treat
  // nullptr, an unknown code, as invalid.
  for (const TMessageText &t : kMessageTexts)
    if (code == QLatin1String(t.code)) return &t;
  return nullptr;
}

// An argument as written: the escapes undone; false on a broken escape.
bool Unescape(const QByteArray &field, QByteArray *out) {
  // Only \\, \t, \r and \n are accepted. The field "a\tb" (backslash, t) becomes a, TAB, b. A raw
  // CR or LF, a lone trailing backslash, or "\q" fails.
  out->clear();
  for (qsizetype i = 0; i < field.size(); ++i) {
    const char c = field[i];
    if (c != '\\') {
      if (c == '\r' || c == '\n') return false;
      out->append(c);
      continue;
    }
    // The increment moves to the escaped character; a backslash at the field's end has none.
    if (++i == field.size()) return false;
    switch (field[i]) {
      case '\\':
        out->append('\\');
        break;
      case 't':
        out->append('\t');
        break;
      case 'r':
        out->append('\r');
        break;
      case 'n':
        out->append('\n');
        break;
      default:
        return false;
    }
  }
  return true;
}

// A title or reason in one line of plain text.
QString Shown(const QString &arg) {
  // Every control character, including the tabs and line ends Unescape may produce, becomes a
  // space before trimming. So "a\r\nb\t" becomes "a  b".
  QString s = arg;
  for (QChar &c : s)
    if (c.category() == QChar::Other_Control) c = u' ';
  return s.trimmed();
}

struct TShownPosition {
  // Device and inode name the log that was read; offset is how far it has been taken.
  qulonglong device = 0, inode = 0;
  qint64 offset = 0;
};

TShownPosition ReadShown(const QString &path) {
  TShownPosition p;
  QByteArray data;
  QString why;
  // A missing or unreadable file, read up to 256 bytes, gives the zero position.
  if (!platform::ReadPlainFile(path, 256, &data, &why)) return p;
  const QList<QByteArray> parts = data.trimmed().split(' ');
  bool ok[3] = {};
  if (parts.size() == 3) {
    p.device = parts[0].toULongLong(&ok[0]);
    p.inode = parts[1].toULongLong(&ok[1]);
    p.offset = parts[2].toLongLong(&ok[2]);
  }
  // Anything other than three numbers with a non-negative offset becomes the zero position.
  // TakeNewPrintMessageLines then treats it like any other mismatch.
  if (!ok[0] || !ok[1] || !ok[2] || p.offset < 0) p = {};
  return p;
}

bool WriteShown(const QString &path, const TShownPosition &p) {
  QString why;
  // Written as one line, "<device> <inode> <offset>\n", replacing the file. The answer is false
  // when the file could not be placed; why is dropped.
  return platform::WriteFileInFolder(path,
                                     QByteArray::number(p.device) + ' ' +
                                         QByteArray::number(p.inode) + ' ' +
                                         QByteArray::number(p.offset) + '\n',
                                     platform::TPlaceMode::Replace, &why);
}

}  // namespace

QString PrintSpoolFolder() {
  return platform::UserDataDir() + u"/PrintSpool"_s;
}

QString PrintReceiverProgram() {
  return platform::ProgramDir() + u"/merowin-printreceiver"_s;
}

// The receiver counts as running when a connection for this effective user succeeds. The
// descriptor is closed at once.
bool PrintReceiverRunning() {
  std::string reason;
  const int fd = spool::ConnectReceiver(geteuid(), &reason);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

TReceiverStart StartPrintReceiver(const QString &program, QString *why) {
  // A running receiver is left alone. The spool folder is opened, or made, before anything is
  // started.
  if (PrintReceiverRunning()) return TReceiverStart::Running;
  const platform::UniqueFd spool(platform::OpenOrMakeFolder(PrintSpoolFolder()));
  if (!spool.valid()) {
    // errno is saved before the next calls can change it.
    const int err = errno;
    const bool told = RefusalToldBefore(err);
    const QString reason = FileErrorText(PrintSpoolFolder(), err);
    LogMessage(3, u"The print receiver is not started: "_s + reason);
    // why stays empty when RefusalToldBefore answers true for this error; the log entry is written
    // either way.
    if (why) *why = told ? QString() : LangStr(kReceiverNoSpool).arg(reason);
    return TReceiverStart::NoSpool;
  }
  const QFileInfo info(program);
  // The program must be an existing, executable regular file. Missing leaves why unset and only
  // logs.
  if (!info.isFile() || !info.isExecutable()) {
    LogMessage(3,
               u"The print receiver %1 is missing; print jobs for the fax printer wait held "
               u"until it runs."_s.arg(program));
    return TReceiverStart::Missing;
  }
  // A second receiver started at the same moment (autostart) ends quietly
  // by itself: the receiver keeps itself single.
  if (!QProcess::startDetached(program, {})) {
    LogMessage(3, u"The print receiver %1 cannot be started."_s.arg(program));
    return TReceiverStart::Failed;
  }
  LogMessage(5, u"Print receiver started."_s);
  return TReceiverStart::Started;
}

std::optional<TPrintMessage> ParsePrintMessage(const QByteArray &line) {
  QByteArray text = line;
  if (text.endsWith('\n')) text.chop(1);
  // The trailing newline is dropped. An empty line is rejected, and so is one of
  // kMaxMessageLineBytes or more.
  if (text.isEmpty() || text.size() >= qsizetype(spool::kMaxMessageLineBytes)) return {};
  const QList<QByteArray> fields = text.split('\t');
  // fields[0] exists here, because splitting a non-empty array gives at least one element.
  const TMessageText *known = FindText(QString::fromLatin1(fields[0]));
  // A line needs exactly args + 1 fields. A one-argument code with two arguments is rejected
  // whole.
  if (!known || fields.size() != known->args + 1) return {};
  TPrintMessage message{QString::fromLatin1(fields[0]), {}};
  QByteArray raw;
  for (qsizetype i = 1; i < fields.size(); ++i) {
    if (!Unescape(fields[i], &raw)) return {};
    // Each argument is unescaped and then decoded as UTF-8. Any invalid byte rejects the whole
    // line.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString arg = utf8.decode(raw);
    if (utf8.hasError()) return {};
    message.args << arg;
  }
  if (message.code == QLatin1String(spool::kMsgPageDamaged) ||
      message.code == QLatin1String(spool::kMsgSheetRefused)) {
    bool ok = false;
    const int page = message.args[1].toInt(&ok);
    if (!ok || page < 1 || message.args[1] != QString::number(page)) return {};
  }
  return message;
}

QString PrintMessageText(const TPrintMessage &message, std::int32_t language) {
  const TMessageText *known = FindText(message.code);
  // The code and the argument count are checked again; a mismatch gives an empty string.
  if (!known || message.args.size() != known->args) return {};
  QString text = LangStrIdx(known->text, language);
  QStringList args;
  for (const QString &a : message.args) {
    // A file or folder that could not be used: its path and the reason.
    if (a.startsWith(QLatin1String(spool::kFileErrorArg))) {
      // A file-error argument reads "<errno>:<path>" after the prefix. section(u':', 1) keeps the
      // path's own colons: "13:/a:b" gives error 13 for "/a:b". Without a leading number, the
      // argument is shown as plain text.
      const QString rest = a.mid(qsizetype(std::strlen(spool::kFileErrorArg)));
      bool number = false;
      const int err = rest.section(u':', 0, 0).toInt(&number);
      if (number) {
        args << FileErrorTextIn(language, Shown(rest.section(u':', 1)), err);
        continue;
      }
    }
    args << Shown(a);
  }
  // The first argument is the job's title wherever there is one.
  const bool titled = message.code != QLatin1String(spool::kMsgReceiverFailed);
  if (titled && args[0].isEmpty()) args[0] = LangStrIdx(kUntitled, language);
  // An empty reason removes " (%2)" with it. "...could not be started for the print job \"%1\"
  // (%2)." becomes "...for the print job \"%1\"."
  if (args.size() == 2 && args[1].isEmpty() && text.contains(u" (%2)"_s))
    return text.remove(u" (%2)"_s).arg(args[0]);
  // Texts with one argument take only %1.
  if (args.size() == 1) return text.arg(args[0]);
  // Both at once, so a "%1" inside a title stays as it is.
  return text.arg(args[0], args[1]);
}

QList<QByteArray> TakeNewPrintMessageLines(const QString &folder) {
  QList<QByteArray> lines;
  // The log is opened read-only without following a symlink. When there is no log, the answer is
  // no lines.
  const int fd =
      platform::OpenPlainFileNoFollow(folder + u'/' + QLatin1String(spool::kMessagesLog), O_RDONLY);
  if (fd < 0) return lines;
  // Other copies of merowin take lines under the same lock; the writers
  // only append, whole lines at a time.
  int r;
  // flock is retried when a signal interrupts it. If it still fails, nothing is read and the
  // descriptor is closed.
  do r = ::flock(fd, LOCK_EX);
  while (r != 0 && errno == EINTR);
  struct stat st {};
  if (r == 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const QString shownPath = folder + u'/' + QLatin1String(kShownFile);
    TShownPosition pos = ReadShown(shownPath);
    // A new log (removed, replaced) or one cut short starts from its beginning.
    if (pos.device != qulonglong(st.st_dev) || pos.inode != qulonglong(st.st_ino) ||
        pos.offset > st.st_size)
      pos = {qulonglong(st.st_dev), qulonglong(st.st_ino), 0};
    // At most 1 MiB is taken per look, counted from the stored offset.
    const qint64 want = std::min<qint64>(st.st_size - pos.offset, kMaxTakeBytes);
    QByteArray data(want, Qt::Uninitialized);
    qint64 got = 0;
    // Short reads continue, EINTR retries, and end of file or an error stops with what was read.
    while (got < want) {
      const ssize_t n = ::pread(fd, data.data() + got, size_t(want - got), pos.offset + got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += n;
    }
    data.truncate(got);
    // Only complete lines are taken. For "A\nB\nC", used is 4: lines A and B are returned, and C
    // waits for the next look.
    qint64 used = data.lastIndexOf('\n') + 1;
    // A stretch without a line end that is longer than any message is no
    // message being written: it is passed over.
    if (used == 0 && got >= qint64(spool::kMaxMessageLineBytes)) used = got;
    if (used > 0) {
      for (const QByteArray &line : data.left(used).split('\n'))
        if (!line.isEmpty()) lines << line;
      pos.offset += used;
      // The position is stored before the lines are returned, so a second look does not take them
      // again.
      if (!WriteShown(shownPath, pos)) {
        LogMessage(3, u"Cannot keep the read position of %1."_s.arg(shownPath));
        lines.clear();  // shown again next time rather than once per look
      }
    }
  }
  ::close(fd);
  return lines;
}

TPrintMessageWatcher::TPrintMessageWatcher(const QString &folder, TShow show, QObject *parent)
    : QObject(parent), FFolder(folder), FShow(std::move(show)) {
  // Without a show function, messages appear in a warning box.
  if (!FShow) FShow = [](const QString &text) { MsgBox(MB_ICONWARNING, text); };
  // Lines of one failure (the player's, then the receiver's) come shortly
  // after each other: one look takes them together.
  FSettle.setSingleShot(true);
  FSettle.setInterval(200);
  connect(&FSettle, &QTimer::timeout, this, &TPrintMessageWatcher::Check);
  connect(&FWatcher, &QFileSystemWatcher::directoryChanged, this, [this] {
    // Each notice calls Watch again, so a log created or replaced since is watched too. Restarting
    // FSettle turns a burst of notices within 200 ms into one Check.
    Watch();
    FSettle.start();
  });
  connect(&FWatcher, &QFileSystemWatcher::fileChanged, this, [this] {
    Watch();
    FSettle.start();
  });
  // The poll takes new lines even when no change notice arrives.
  FPoll.setInterval(10000);
  connect(&FPoll, &QTimer::timeout, this, &TPrintMessageWatcher::Check);
  FPoll.start();
  Watch();
}

void TPrintMessageWatcher::Watch() {
  // The folder is made if needed, so it can be watched before any log exists in it.
  platform::EnsureDir(FFolder);
  if (!FWatcher.directories().contains(FFolder)) FWatcher.addPath(FFolder);
  const QString log = FFolder + u'/' + QLatin1String(spool::kMessagesLog);
  if (QFileInfo::exists(log) && !FWatcher.files().contains(log)) FWatcher.addPath(log);
}

void TPrintMessageWatcher::Check() {
  // If FShow lets events run, a Check that arrives meanwhile only sets FAgain and ends.
  if (FShowing) {
    FAgain = true;
    return;
  }
  QStringList texts;
  for (const QByteArray &line : TakeNewPrintMessageLines(FFolder)) {
    const std::optional<TPrintMessage> message = ParsePrintMessage(line);
    if (!message) {
      // An unparsable line is already taken from the log. Its first 200 bytes are logged with
      // control characters blanked, and the line is skipped.
      LogMessage(3, u"Print spool message not understood: %1"_s.arg(
                        Shown(QString::fromUtf8(line.left(200)))));
      continue;
    }
    texts << PrintMessageText(*message, CurrentLanguage);
  }
  if (texts.isEmpty()) return;
  FShowing = true;
  try {
    // All texts go into one box, separated by two CRs, as inside the message texts.
    FShow(texts.join(u"\r\r"_s));
  } catch (...) {
    // The flag is cleared before the exception travels on; otherwise every later Check would only
    // set FAgain.
    FShowing = false;
    throw;
  }
  FShowing = false;
  if (FAgain) {
    FAgain = false;
    // The deferred Check is queued on the event loop rather than called from inside this one.
    QTimer::singleShot(0, this, &TPrintMessageWatcher::Check);
  }
}
