// The virtual fax printer on CUPS.
#include "core/PrinterInstall.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QSet>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "foundation/FileErrors.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/Status.h"
#include "foundation/SystemTools.h"
#include "platform/ChildProcess.h"
#include "platform/LockedFile.h"
#include "platform/PlatformPaths.h"
#include "platform/SharedFolder.h"
#include "platform/spooler/PrintSpool.h"

using namespace Qt::StringLiterals;

namespace core {

namespace {

QString g_lastError;

const TPrinterInstallRec kRows[9] = {
    {QStringLiteral("Merowin Fax"), QStringLiteral("Merowin_Fax"),
     QStringLiteral("Velmora Faxprinter"), QStringLiteral("libprintcatch.so"),
     QStringLiteral("Fxp.INI")},
    {QStringLiteral("Merowin SMS"), QStringLiteral("Merowin_SMS"),
     QStringLiteral("Velmora SMSprinter"), QStringLiteral("libprintcatch.so"),
     QStringLiteral("Sms.INI")},
    {QStringLiteral("Merowin Mail"), QStringLiteral("Merowin_Mail"),
     QStringLiteral("Velmora Mailprinter"), QStringLiteral("libprintcatch.so"),
     QStringLiteral("Mail.INI")},
    {QStringLiteral("Merowin Fax 4"), QStringLiteral("Merowin_Fax_4"),
     QStringLiteral("Velmora Faxprinter 4"), QStringLiteral("libprintcatch.so"),
     QStringLiteral("Fxp4.INI")},
    {QStringLiteral("Merowin Fax 5"), QStringLiteral("Merowin_Fax_5"),
     QStringLiteral("Velmora Faxprinter 5"), QStringLiteral("libprintcatch.so"),
     QStringLiteral("Fxp5.INI")},
    {QStringLiteral("Merowin Fax 6"), QStringLiteral("Merowin_Fax_6"),
     QStringLiteral("Velmora Faxprinter 6"), QStringLiteral("libprintcatch.so"),
     QStringLiteral("Fxp6.INI")},
    {QStringLiteral("Merowin Fax 7"), QStringLiteral("Merowin_Fax_7"),
     QStringLiteral("Velmora Faxprinter 7"), QStringLiteral("libprintcatch.so"),
     QStringLiteral("Fxp7.INI")},
    {QStringLiteral("Merowin Fax 8"), QStringLiteral("Merowin_Fax_8"),
     QStringLiteral("Velmora Faxprinter 8"), QStringLiteral("libprintcatch.so"),
     QStringLiteral("Fxp8.INI")},
    {QStringLiteral("Merowin Fax 9"), QStringLiteral("Merowin_Fax_9"),
     QStringLiteral("Velmora Faxprinter 9"), QStringLiteral("libprintcatch.so"),
     QStringLiteral("Fxp9.INI")},
};

const TLangText kStepFailed = {QStringLiteral("%1 fehlgeschlagen\r%2"),
                               QStringLiteral("%1 failed\r%2"), QString()};
const TLangText kCopyFailed = {
    QStringLiteral("Datei kann nicht kopiert werden: %1.\rvon: %2\rnach: %3\rFehlercode %4"),
    QStringLiteral("Cannot copy file: %1\rfrom: %2\rto: %3\rErrorcode %4"), QString()};

struct EInstall {
  QString message;
};

[[noreturn]] void Fail(const char *step, const QString &text) {
  throw EInstall{LangStr(kStepFailed).arg(QString::fromLatin1(step), text)};
}

// Our own installed parts: the elevated copy takes them from its own
// root-owned prefix, never from a folder a user may write.
QString OwnBackend() {
  return platform::LibraryDir() + QStringLiteral("/cups/merowinfax");
}
QString OwnPpd() {
  return platform::LibraryDir() + QStringLiteral("/cups/Merowin_Fax.ppd");
}

QString RunTool(const QString &program, const QStringList &args, int *code) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished();
    *code = -1;
    return QStringLiteral("%1 did not finish").arg(program);
  }
  *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return QString::fromLocal8Bit(p.readAll()).trimmed();
}

void Lpadmin(const char *step, const QStringList &args) {
  int code = 0;
  const QString out = RunTool(QStringLiteral("lpadmin"), args, &code);
  if (code != 0) Fail(step, out);
}

// The print server's queues as one answer: whether the server answered, and
// the names it holds (CUPS names queues without regard to case).
struct TQueueList {
  bool Answered = false;
  QSet<QString> Names;
};

// Asked in one request on one connection to the server the CUPS clients use
// (CUPS_SERVER, client.conf), whatever it answers: cupsGetNamedDest asks
// again for a queue the server lacks or when there is no server and then
// browses the network over the system bus for up to a second, and libcups's
// request functions connect again to a server that closes on them.
TQueueList AskQueues() {
  TQueueList list;
  http_t *http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                              30000, nullptr);
  if (!http) return list;
  // A server that takes the connection and says nothing is given up on.
  httpSetTimeout(http, 10.0, nullptr, nullptr);
  ipp_t *request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               "printer-name");
  httpClearFields(http);
  httpSetField(http, HTTP_FIELD_CONTENT_TYPE, "application/ipp");
  httpSetLength(http, ippLength(request));
  ipp_t *response = nullptr;
  if (httpPost(http, "/") == 0 && ippWrite(http, request) == IPP_STATE_DATA) {
    http_status_t status;
    while ((status = httpUpdate(http)) == HTTP_STATUS_CONTINUE) {
    }
    if (status == HTTP_STATUS_OK) {
      response = ippNew();
      if (ippRead(http, response) != IPP_STATE_DATA) {
        ippDelete(response);
        response = nullptr;
      }
    }
  }
  ippDelete(request);
  // A server without queues says so with "not found".
  const ipp_status_t status = response ? ippGetStatusCode(response) : IPP_STATUS_ERROR_INTERNAL;
  list.Answered = status <= IPP_STATUS_OK_EVENTS_COMPLETE || status == IPP_STATUS_ERROR_NOT_FOUND;
  for (ipp_attribute_t *a = ippFindAttribute(response, "printer-name", IPP_TAG_NAME); a;
       a = ippFindNextAttribute(response, "printer-name", IPP_TAG_NAME))
    list.Names.insert(QString::fromUtf8(ippGetString(a, 0, nullptr)).toLower());
  ippDelete(response);
  httpClose(http);
  return list;
}

// The answer kept while a look scope is open: the start looks for the fax
// queue once, whatever the server answers, and the installation that may
// follow goes on from that answer and its own changes.
int g_lookScopes = 0;
std::optional<TQueueList> g_keptQueues;

TQueueList Queues() {
  if (g_lookScopes > 0 && g_keptQueues) return *g_keptQueues;
  TQueueList list = AskQueues();
  if (g_lookScopes > 0) g_keptQueues = list;
  return list;
}

// A queue this program just added or deleted.
void NoteQueue(const QString &queue, bool present) {
  if (!g_keptQueues) return;
  if (!g_keptQueues->Answered) {
    // The server answers now: it is asked again.
    g_keptQueues.reset();
    return;
  }
  if (present)
    g_keptQueues->Names.insert(queue.toLower());
  else
    g_keptQueues->Names.remove(queue.toLower());
}

enum class TQueueState { Present, Missing, Unknown };

TQueueState QueueState(const QString &queue) {
  const TQueueList list = Queues();
  if (!list.Answered) return TQueueState::Unknown;
  return list.Names.contains(queue.toLower()) ? TQueueState::Present : TQueueState::Missing;
}

bool QueueExists(const QString &queue) {
  return QueueState(queue) == TQueueState::Present;
}

// Whether a printer of the family is left.
bool AnyRowInstalled() {
  for (const TPrinterInstallRec &r : kRows)
    if (QueueExists(r.QueueName)) return true;
  return false;
}

QByteArray ReadAll(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Whole or not at all, as a file of the program's own: a temporary name in
// the target folder, its mode and owner set before it takes the name, then
// the rename (a link at the name is replaced, never followed). A failure is
// told with the system's number and why, in the interface language (a full
// disk as such).
void CopyWhole(const QString &source, const QString &target, mode_t mode) {
  const QByteArray bytes = ReadAll(source);
  auto fail = [&](int err, const QString &why) {
    throw EInstall{LangStr(kCopyFailed)
                       .arg(QFileInfo(source).fileName(), source, target,
                            u"%1\r%2"_s.arg(err, 4, 16, QLatin1Char('0')).arg(why))};
  };
  if (bytes.isEmpty()) fail(ENOENT, FileNotUsableText(source, ENOENT, false));
  QDir().mkpath(QFileInfo(target).path());
  platform::ReplacingFile out(target);
  bool ok = out.open(QIODevice::WriteOnly) && fchmod(out.handle(), mode) == 0 &&
            (geteuid() != 0 || fchown(out.handle(), 0, 0) == 0);
  if (ok) {
    out.write(bytes);
    ok = out.commit();
  }
  if (!ok) {
    const int err = errno;
    fail(err, FileNotUsableText(target, err, true));
  }
}

}  // namespace

namespace {

// A folder of root's directly below the machine root, with the given mode.
// The machine root is open to other users, so whatever stands under the
// name may have been put there by a user and may be swapped at any moment:
// the folder is changed only through a descriptor opened without following
// a link, and only once that descriptor shows a folder of root's. A link or
// a file in its place is removed (never followed), a folder of another
// owner is moved aside, and a fresh folder is made, closed until it is
// root's and has its mode. The descriptor of the folder, or -1 with the
// reason.
int PrepareRootFolder(const std::string &folder, mode_t mode, QString *error) {
  const size_t slash = folder.rfind('/');
  const std::string parentPath = folder.substr(0, slash), name = folder.substr(slash + 1);
  QDir().mkpath(QString::fromStdString(parentPath));
  const int parent = open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) {
    *error = QStringLiteral("cannot open %1: %2")
                 .arg(QString::fromStdString(parentPath), QString::fromLocal8Bit(strerror(errno)));
    return -1;
  }
  int result = -1;
  for (int attempt = 0; attempt < 16 && result < 0; ++attempt) {
    mkdirat(parent, name.c_str(), 0700);
    const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      struct stat st {};
      const bool roots = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0;
      if (roots && fchown(fd, 0, 0) == 0 && fchmod(fd, mode) == 0) result = fd;
      else close(fd);
      if (roots) break;
    }
    // Out of the way with whatever else holds the name; rename and unlink
    // act on the entry itself, never on what a link names.
    struct stat st {};
    if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      unlinkat(parent, name.c_str(), 0);
      continue;
    }
    const std::string aside = name + ".moved-" + std::to_string(time(nullptr)) + "-" +
                              std::to_string(getpid()) + "-" + std::to_string(attempt);
    renameat(parent, name.c_str(), parent, aside.c_str());
  }
  close(parent);
  if (result < 0) *error = QStringLiteral("cannot prepare %1").arg(QString::fromStdString(folder));
  return result;
}

}  // namespace

// The shared folder of the print receivers' sockets: root's and open to
// all under the sticky bit, so that nobody can delete the other users'
// receiver folders in it.
bool PrepareReceiverFolder(QString *error) {
  const int fd = PrepareRootFolder(spool::ReceiverFolder(), 01777, error);
  if (fd < 0) return false;
  close(fd);
  return true;
}

namespace {

// Whole or not at all, 0644, as a file of the program's own (a link at the
// name is replaced, never followed); a failure is told with why.
void WriteText(const char *step, const QString &path, const QByteArray &text) {
  QDir().mkpath(QFileInfo(path).path());
  platform::ReplacingFile out(path);
  bool ok = out.open(QIODevice::WriteOnly) && fchmod(out.handle(), 0644) == 0;
  if (ok) {
    out.write(text);
    ok = out.commit();
  }
  if (!ok) Fail(step, FileNotUsableText(path, errno, true));
}

// The folder of the printer store, opened: root's (0755), prepared as the
// receivers' folder is, when root installs; a user's own private machine
// root otherwise (the tests').
class TStoreFolder {
 public:
  explicit TStoreFolder(const char *step) : folder_(QFileInfo(PrinterStoreFile(1)).path()) {
    if (geteuid() == 0) {
      QString why;
      fd_ = PrepareRootFolder(folder_.toStdString(), 0755, &why);
      if (fd_ < 0) Fail(step, why);
      return;
    }
    QDir().mkpath(folder_);
    fd_ = open(QFile::encodeName(folder_).constData(),
               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) Fail(step, QStringLiteral("cannot open %1").arg(folder_));
  }
  ~TStoreFolder() { close(fd_); }
  TStoreFolder(const TStoreFolder &) = delete;
  TStoreFolder &operator=(const TStoreFolder &) = delete;

  // The content of a store file this user (root, when root installs) wrote
  // itself: a plain file of its own with one name that nobody else may
  // write. Nothing for anything else (no link followed, no pipe waited for),
  // so the store keeps no line another user put there.
  QByteArray Read(const QByteArray &name) const {
    const int in = openat(fd_, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) return {};
    QByteArray bytes;
    struct stat st {};
    if (fstat(in, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        st.st_nlink == 1 && (st.st_mode & 022) == 0) {
      char block[4096];
      for (ssize_t n; (n = read(in, block, sizeof block)) > 0;) bytes.append(block, n);
    }
    close(in);
    return bytes;
  }
  // Whole or not at all, 0644: a file made anew under a temporary name,
  // then renamed over the name.
  void Write(const char *step, const QByteArray &name, const QByteArray &text) const {
    const QByteArray tmp = "." + name + "." + QByteArray::number(getpid()) + ".tmp";
    unlinkat(fd_, tmp.constData(), 0);
    const int out =
        openat(fd_, tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool ok =
        out >= 0 && fchmod(out, 0644) == 0 && platform::WriteAllFd(out, text) && fsync(out) == 0;
    int why = errno;
    if (out >= 0) close(out);
    if (ok && renameat(fd_, tmp.constData(), fd_, name.constData()) != 0) {
      why = errno;
      ok = false;
    }
    if (!ok) {
      unlinkat(fd_, tmp.constData(), 0);
      Fail(step, FileNotUsableText(folder_ + u'/' + QFile::decodeName(name), why, true));
    }
  }
  // True when the name is gone.
  bool Remove(const QByteArray &name) const {
    return unlinkat(fd_, name.constData(), 0) == 0 || errno == ENOENT;
  }

 private:
  QString folder_;
  int fd_ = -1;
};

QByteArray StoreName(int row) {
  return QFile::encodeName(QFileInfo(PrinterStoreFile(row)).fileName());
}

// The store's Key=Value lines, one value changed or added.
void SetStoreValue(int row, const QString &key, const QString &value) {
  const TStoreFolder folder("SetPrinterData");
  QList<QByteArray> lines = folder.Read(StoreName(row)).split('\n');
  QByteArray text;
  bool done = false;
  for (const QByteArray &line : lines) {
    if (line.isEmpty()) continue;
    if (QString::fromUtf8(line.left(line.indexOf('='))).compare(key, Qt::CaseInsensitive) == 0) {
      if (!done) text += key.toUtf8() + '=' + value.toUtf8() + '\n';
      done = true;
      continue;
    }
    text += line + '\n';
  }
  if (!done) text += key.toUtf8() + '=' + value.toUtf8() + '\n';
  folder.Write("SetPrinterData", StoreName(row), text);
}

QString PpdDefault(const QString &queue, const char *option) {
  // The queue's PPD as the server holds it, with the defaults lpadmin set.
  QDir().mkpath(platform::TempDir());
  QByteArray path = QFile::encodeName(platform::TempDir() + QStringLiteral("/merowin-ppd-XXXXXX"));
  const int fd = mkstemp(path.data());
  if (fd < 0) return {};
  const QByteArray resource = "/printers/" + queue.toUtf8() + ".ppd";
  const bool got = cupsGetFd(CUPS_HTTP_DEFAULT, resource.constData(), fd) == HTTP_STATUS_OK;
  close(fd);
  const QByteArray ppd = got ? ReadAll(QFile::decodeName(path)) : QByteArray();
  unlink(path.constData());
  const QByteArray head = QByteArray("*Default") + option + ':';
  for (const QByteArray &line : ppd.split('\n'))
    if (line.startsWith(head)) return QString::fromLatin1(line.mid(head.size()).trimmed());
  return {};
}

}  // namespace

const TPrinterInstallRec *PrinterRow(int row) {
  return row >= 1 && row <= 9 ? &kRows[row - 1] : nullptr;
}

QString CupsBackendDir() {
  const QString serverBin = qEnvironmentVariable("CUPS_SERVERBIN");
  return (serverBin.isEmpty() ? QStringLiteral("/usr/lib/cups") : serverBin) +
         QStringLiteral("/backend");
}

QString PrinterStoreFile(int row) {
  const TPrinterInstallRec *r = PrinterRow(row);
  return r ? platform::RootDataDir() + QStringLiteral("/printers/") + r->QueueName +
                 QStringLiteral(".printer")
           : QString();
}

QString ReceiverAutostartFile() {
  const QString etc = platform::RootOverride().isEmpty()
                          ? QStringLiteral("/etc/xdg")
                          : platform::MachineDataDir() + QStringLiteral("/xdg");
  return etc + QStringLiteral("/autostart/merowin-printreceiver.desktop");
}

QString GetPrinterInstallError() {
  return g_lastError;
}

bool InstallPrinter(int row) {
  const TPrinterInstallRec *r = PrinterRow(row);
  if (!r) return false;
  try {
    // The user's colour and fine choice survive the new queue.
    bool color = false, fine = false;
    const bool kept = QueueExists(r->QueueName) && GetPrinterDocMode(row, &color, &fine);
    CopyWhole(OwnBackend(), CupsBackendDir() + QStringLiteral("/merowinfax"), 0755);
    Lpadmin("AddPrinter",
            {QStringLiteral("-p"), r->QueueName, QStringLiteral("-E"), QStringLiteral("-v"),
             QStringLiteral("merowinfax:/"), QStringLiteral("-P"), OwnPpd(), QStringLiteral("-D"),
             r->Printername, QStringLiteral("-o"), QStringLiteral("printer-is-shared=false"),
             // The backend hands a job to the receiver of the user CUPS
             // names for it: without authentication that is any name the
             // client sends, so the queue takes jobs only from a client
             // that proved who it is (its uid on the local socket).
             QStringLiteral("-o"), QStringLiteral("printer-op-policy=authenticated")});
    NoteQueue(r->QueueName, true);
    if (kept && !SetPrinterDocMode(row, color, fine)) Fail("SetPrinter", g_lastError);
    if (geteuid() == 0) {
      QString why;
      if (!PrepareReceiverFolder(&why)) Fail("InstallPort", why);
    }
    SetStoreValue(row, QStringLiteral("Port"), QStringLiteral("NUL:"));
    SetStoreValue(row, QStringLiteral("CtrlDLL"), r->DocCtrlDLL);
    SetStoreValue(row, QStringLiteral("DataFile"), r->DataFile);
    const QString receiver = platform::ProgramDir() + QStringLiteral("/merowin-printreceiver");
    WriteText("SetPrinterData", ReceiverAutostartFile(),
              "[Desktop Entry]\nType=Application\nName=Merowin print receiver\nExec=\"" +
                  receiver.toUtf8() + "\"\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n");
    return true;
  } catch (const EInstall &e) {
    g_lastError = e.message;
    return false;
  }
}

bool UninstallPrinter(int row) {
  const TPrinterInstallRec *r = PrinterRow(row);
  if (!r) return false;
  try {
    if (QueueExists(r->QueueName)) {
      Lpadmin("DeletePrinter", {QStringLiteral("-x"), r->QueueName});
      NoteQueue(r->QueueName, false);
    }
    // The backend and the receiver's autostart serve every row: they go
    // with the last printer of the family.
    if (!TStoreFolder("DeleteDriverFile").Remove(StoreName(row)))
      Fail("DeleteDriverFile", QStringLiteral("cannot remove %1").arg(PrinterStoreFile(row)));
    QStringList files;
    if (!AnyRowInstalled())
      files << ReceiverAutostartFile() << CupsBackendDir() + QStringLiteral("/merowinfax");
    for (const QString &file : std::as_const(files)) {
      if (QFileInfo::exists(file) && !QFile::remove(file))
        Fail("DeleteDriverFile", QStringLiteral("cannot remove %1").arg(file));
    }
    return true;
  } catch (const EInstall &e) {
    g_lastError = e.message;
    return false;
  }
}

bool PrinterUpdateNeeded(int row) {
  const TPrinterInstallRec *r = PrinterRow(row);
  if (!r) return false;
  const QByteArray ours = ReadAll(OwnBackend());
  if (ours.isEmpty()) return false;  // nothing to install from
  // Without an answer from the print server no queue can be made: the
  // installation would only fail at lpadmin (and ask a user who is not
  // root for the password first), so it waits for a start with a server.
  const TQueueState queue = QueueState(r->QueueName);
  if (queue == TQueueState::Unknown) return false;
  if (queue == TQueueState::Missing) return true;
  if (ReadAll(CupsBackendDir() + QStringLiteral("/merowinfax")) != ours) return true;
  // Read without following a link or waiting for a pipe: the copy that
  // asks may run as root.
  const int in = open(QFile::encodeName(PrinterStoreFile(row)).constData(),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  QFile store;
  struct stat st {};
  const bool plain = in >= 0 && fstat(in, &st) == 0 && S_ISREG(st.st_mode) &&
                     store.open(in, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
  if (in >= 0 && !plain) close(in);
  return !(plain && store.readAll().contains("CtrlDLL=" + r->DocCtrlDLL.toUtf8()));
}

bool GetPrinterDocMode(int row, bool *color, bool *fine) {
  *color = false;
  *fine = false;
  const TPrinterInstallRec *r = PrinterRow(row);
  if (!r || !QueueExists(r->QueueName)) return false;
  const QString model = PpdDefault(r->QueueName, "ColorModel");
  if (model.isEmpty()) return false;
  *color = model == QLatin1String("RGB");
  *fine = PpdDefault(r->QueueName, "FaxResolution") == QLatin1String("Fine");
  return true;
}

bool SetPrinterDocMode(int row, bool color, bool fine) {
  const TPrinterInstallRec *r = PrinterRow(row);
  if (!r) return false;
  try {
    // CUPS turns its own colour mode into ColorModel for every job: both
    // defaults change together.
    Lpadmin("SetPrinter", {QStringLiteral("-p"), r->QueueName, QStringLiteral("-o"),
                           QStringLiteral("ColorModel=") +
                               (color ? QStringLiteral("RGB") : QStringLiteral("Gray")),
                           QStringLiteral("-o"),
                           QStringLiteral("print-color-mode-default=") +
                               (color ? QStringLiteral("color") : QStringLiteral("monochrome")),
                           QStringLiteral("-o"),
                           QStringLiteral("FaxResolution=") +
                               (fine ? QStringLiteral("Fine") : QStringLiteral("Standard"))});
    return true;
  } catch (const EInstall &e) {
    g_lastError = e.message;
    return false;
  }
}

bool SetPrinterDebugLevel(int row, qint32 level) {
  if (!PrinterRow(row)) return false;
  try {
    SetStoreValue(row, QStringLiteral("Debug"), QString::number(quint32(level)));
    return true;
  } catch (const EInstall &e) {
    g_lastError = e.message;
    return false;
  }
}

bool RunElevated(const QString &program, const QStringList &parameters, int timeoutMs,
                 TElevatedEndHandler onEnd) {
  auto p = std::make_unique<QProcess>();
  // The copy's output is not wanted; its error channel tells why it failed.
  p->setStandardOutputFile(QProcess::nullDevice());
  // The end is handed on from the event loop: the caller may show a box, and
  // the process object is gone by then when it was left to run on.
  const auto deliver = [onEnd](const TElevatedEnd &end) {
    if (!onEnd) return;
    if (QCoreApplication *app = QCoreApplication::instance())
      QMetaObject::invokeMethod(app, [onEnd, end] { onEnd(end); }, Qt::QueuedConnection);
    else
      onEnd(end);
  };
  QProcess *raw = p.get();
  QObject::connect(raw, &QProcess::finished, raw,
                   [raw, deliver](int code, QProcess::ExitStatus status) {
                     TElevatedEnd end;
                     end.Started = true;
                     end.Crashed = status != QProcess::NormalExit;
                     end.ExitCode = end.Crashed ? -1 : code;
                     end.Errors = QString::fromLocal8Bit(raw->readAllStandardError());
                     deliver(end);
                   });
  p->start(QStringLiteral("pkexec"), QStringList{program} + parameters);
  if (!p->waitForStarted()) {
    // A process that never started sends no finished signal.
    deliver(TElevatedEnd{});
    return false;
  }
  // The user may still be at the password prompt, or the copy still at
  // work: after the wait it goes on by itself.
  if (!platform::WaitForChildOrLeave(p, timeoutMs, ProcessPendingMessages)) return false;
  // pkexec's own codes: the prompt dismissed, or the rights not granted.
  return p->exitStatus() == QProcess::NormalExit && p->exitCode() != 126 && p->exitCode() != 127;
}

namespace {
QString OwnProgram() {
  return QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath();
}
}  // namespace

namespace {

const TLangText kInstallStatus = {u"Drucker einrichten\r\r%1"_s, u"Install printer\r\r%1"_s,
                                  u"Instalar impresora\r\r%1"_s};
const TLangText kInstalled = {u"Drucker erfolgreich installiert."_s,
                              u"Printers successfully installed."_s,
                              u"Impresoras instaladas con éxito"_s};
const TLangText kInstallFailed = {u"Drucker konnte nicht installiert werden."_s,
                                  u"Printer installation failed."_s,
                                  u"Impresora no se ha podido instaladar"_s};
const TLangText kUninstalled = {u"Drucker deinstalliert."_s,
                                u"Printers successfully uninstalled."_s,
                                u"Impresoras desinstaladas con éxito"_s};
const TLangText kUninstallFailed = {u"Drucker nicht deinstalliert.\r\r%1"_s,
                                    u"Printer uninstall failed.\r\r%1"_s,
                                    u"Impresora no se ha podido desinstaladar\r\r%1"_s};

void ShowInstallResult(bool ok) {
  if (ok)
    MsgBox(MB_ICONINFORMATION, LangStr(kInstalled));
  else
    MsgBox(MB_ICONERROR, LangStr(kInstallFailed) + u"\r\r"_s + GetPrinterInstallError());
}

// The busy cursor for the span of one installation step.
class TBusyCursor {
 public:
  TBusyCursor() {
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
      QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor)), on_ = true;
  }
  ~TBusyCursor() {
    if (on_) QGuiApplication::restoreOverrideCursor();
  }

 private:
  bool on_ = false;
};

}  // namespace

TQueueLookScope::TQueueLookScope() {
  ++g_lookScopes;
}
TQueueLookScope::~TQueueLookScope() {
  if (--g_lookScopes == 0) g_keptQueues.reset();
}

bool InstallFaxPrinter(bool verbose, bool force) {
  const TQueueLookScope oneLook;
  if (!force && !PrinterUpdateNeeded(1)) return true;
  IStatus *status = nullptr;
  bool ok = false;
  // The window is closed and the result shown also when an exception passes.
  auto finish = [&] {
    if (!verbose) return;
    StatusClose(status);
    ShowInstallResult(ok);
  };
  try {
    if (verbose) {
      status = CreateStatus(QString(), QString(), 0, 0, false, CurrentLanguage);
      StatusMessage(status, LangStr(kInstallStatus).arg(PrinterRow(1)->Printername));
    }
    // The queue is made anew; the user's colour and fine choice stay.
    bool color = false, fine = false;
    const bool kept = GetPrinterDocMode(1, &color, &fine);
    UninstallPrinter(1);
    ok = InstallPrinter(1);
    if (ok && kept) SetPrinterDocMode(1, color, fine);
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return ok;
}

void InstallPrinterWithMessage(int row) {
  bool ok = false;
  {
    TBusyCursor busy;
    ok = InstallPrinter(row);
  }
  ShowInstallResult(ok);
}

void UninstallPrinterWithMessage(int row) {
  bool ok = false;
  {
    TBusyCursor busy;
    ok = UninstallPrinter(row);
  }
  if (ok)
    MsgBox(MB_ICONINFORMATION, LangStr(kUninstalled));
  else
    MsgBox(MB_ICONWARNING, LangStr(kUninstallFailed).arg(GetPrinterInstallError()));
}

void RunElevatedFaxPrinterInstall() {
  RunElevated(OwnProgram(),
              {QStringLiteral("/PRINTER"), QStringLiteral("/I"), QStringLiteral("/A")});
}
void RunElevatedFaxPrinterUpdate() {
  RunElevated(OwnProgram(), {QStringLiteral("/PRINTER"), QStringLiteral("/I"), QStringLiteral("/V"),
                             QStringLiteral("/A"), QStringLiteral("/F")});
}
void RunElevatedPrinterInstall(int row) {
  RunElevated(OwnProgram(), {QStringLiteral("/PRINTER"), QStringLiteral("/I"), QStringLiteral("/V"),
                             QStringLiteral("/ID%1").arg(row)});
}
void RunElevatedPrinterUninstall(int row) {
  RunElevated(OwnProgram(), {QStringLiteral("/PRINTER"), QStringLiteral("/U"), QStringLiteral("/V"),
                             QStringLiteral("/ID%1").arg(row)});
}

}  // namespace core
