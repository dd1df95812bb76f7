#include "foundation/SystemTools.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "foundation/FileErrors.h"
#include "foundation/Logging.h"
#include "platform/ChildProcess.h"
#include "platform/OfficeConvert.h"
#include "platform/PlatformPaths.h"
#include "platform/ProcessList.h"
#include "platform/SystemInfo.h"
#include "platform/SharedFolder.h"

EOSError::EOSError(int code, const QString &message)
    : std::runtime_error(message.toStdString()), code_(code) {}

namespace {

QByteArray Native(const QString &path) {
  return QFile::encodeName(path);
}

QString ErrnoText(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Copies the entry `from` of the folder fromDir to `to` of the folder
// toDir, through descriptors of the folders and never following a symbolic
// link (a link is copied as a link). Only folders, plain files and links
// are copied; anything else fails the copy.
bool CopyTreeAt(int fromDir, const QByteArray &from, int toDir, const QByteArray &to) {
  struct stat st;
  if (::fstatat(fromDir, from.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISLNK(st.st_mode)) {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlinkat(fromDir, from.constData(), buffer, sizeof buffer - 1);
    if (n < 0) return false;
    buffer[n] = '\0';
    return ::symlinkat(buffer, toDir, to.constData()) == 0;
  }
  if (S_ISREG(st.st_mode)) {
    const Fd in(::openat(fromDir, from.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat now;
    if (!in.valid() || ::fstat(in.get(), &now) != 0 || !S_ISREG(now.st_mode)) return false;
    const Fd out(::openat(toDir, to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600));
    if (!out.valid() || !platform::CopyFdData(in.get(), out.get())) return false;
    (void)::fchmod(out.get(), st.st_mode & 07777);
    return true;
  }
  if (!S_ISDIR(st.st_mode) || ::mkdirat(toDir, to.constData(), 0700) != 0) return false;
  const Fd source(::openat(fromDir, from.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const Fd target(::openat(toDir, to.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  std::vector<std::pair<QByteArray, bool>> names;
  if (!source.valid() || !target.valid() || !platform::ListNamesAt(source.get(), &names))
    return false;
  for (const auto &entry : names)
    if (!CopyTreeAt(source.get(), entry.first, target.get(), entry.first)) return false;
  (void)::fchmod(target.get(), st.st_mode & 07777);
  return true;
}

// A file-name mask with the rules of the Windows file search: "*" any run
// of characters, "?" one character, case ignored, and a trailing ".*" (so
// also "*.*") matching names without an extension too.
QRegularExpression MaskExpression(const QString &mask) {
  QString body = mask;
  bool optionalExtension = false;
  if (body.endsWith(QLatin1String(".*"))) {
    body.chop(2);
    optionalExtension = true;
  }
  QString pattern;
  for (const QChar c : body) {
    if (c == QLatin1Char('*'))
      pattern += QLatin1String(".*");
    else if (c == QLatin1Char('?'))
      pattern += QLatin1Char('.');
    else
      pattern += QRegularExpression::escape(QString(c));
  }
  if (optionalExtension) pattern += QLatin1String("(\\..*)?");
  return QRegularExpression(
      QRegularExpression::anchoredPattern(pattern),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
}

// The program as it will be started: a name without "/" is looked up on the
// PATH. error is the system's error number when it cannot be started.
QString ResolveProgram(const QString &program, int &error) {
  error = 0;
  if (program.isEmpty()) {
    error = ENOENT;
    return program;
  }
  if (program.contains(QLatin1Char('/'))) {
    if (::access(Native(program).constData(), X_OK) != 0) error = errno;
    return program;
  }
  const QString found = QStandardPaths::findExecutable(program);
  if (found.isEmpty()) error = ENOENT;
  return found;
}

// A process object for the program whose standard channels lead nowhere:
// the child shares no open file with us (a terminal or pipe we were given
// included).
void PrepareQuietProcess(QProcess &process, const QString &program, const QStringList &arguments) {
  process.setProgram(program);
  process.setArguments(arguments);
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
}

// Writes the bytes to the file whole or not at all.
bool WriteWhole(const QString &fileName, const QByteArray &bytes) {
  return SaveWholeFile(fileName, bytes).isEmpty();
}

QByteArray ReadWhole(const QString &fileName, bool &ok) {
  QFile file(fileName);
  ok = file.open(QIODevice::ReadOnly);
  if (!ok) return {};
  QByteArray bytes = file.readAll();
  ok = file.error() == QFileDevice::NoError;
  return bytes;
}

// Record ends of the CSV written with CR LF; line feeds inside quoted
// fields stay as they are.
QByteArray CsvLineEndsToCrLf(const QByteArray &csv) {
  QByteArray out;
  out.reserve(csv.size() + csv.size() / 16 + 2);
  bool quoted = false;
  char previous = 0;
  for (const char c : csv) {
    if (c == '"') quoted = !quoted;
    if (c == '\n' && !quoted && previous != '\r') out.append('\r');
    out.append(c);
    previous = c;
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Files and folders

qint64 GetFileSizeByName(const QString &fileName) {
  // Opened by the program's rule for links and read from that descriptor:
  // a link another account may have placed is not followed, a FIFO not
  // waited on, and only a plain file has a size.
  const platform::UniqueFd fd(platform::OpenPlainFileNoFollow(fileName, O_RDONLY));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return -1;
  return qint64(st.st_size);
}

bool IsFileUnlocked(const QString &fileName) {
  Fd fd(::open(Native(fileName).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (platform::IsFileOpenElsewhere(st.st_dev, st.st_ino, fd.get())) return false;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  ::flock(fd.get(), LOCK_UN);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd.get(), F_OFD_SETLK, &lock) != 0) return false;
  lock.l_type = F_UNLCK;
  ::fcntl(fd.get(), F_OFD_SETLK, &lock);
  return true;
}

bool DeleteFilesByMask(const QString &folder, const QString &mask) {
  const QRegularExpression expression = MaskExpression(mask);
  // The folder may be shared: it is listed and changed through its own
  // descriptor, so a folder swapped in on the way is never reached.
  const platform::UniqueFd dir(platform::OpenFolderNoFollow(folder));
  if (!dir.valid()) return errno == ENOENT;
  QList<platform::TFolderEntry> entries;
  if (!platform::ListFolderAt(dir.get(), &entries)) return false;
  std::sort(entries.begin(), entries.end(),
            [](const platform::TFolderEntry &a, const platform::TFolderEntry &b) {
              return a.Name < b.Name;
            });
  for (const platform::TFolderEntry &entry : entries) {
    if (!expression.match(entry.Name).hasMatch()) continue;
    if (entry.Kind == platform::TFolderEntry::Folder) return false;
    if (::unlinkat(dir.get(), Native(entry.Name).constData(), 0) != 0 && errno != ENOENT)
      return false;
  }
  return true;
}

bool MoveDirectory(const QString &source, const QString &target) {
  if (source.isEmpty() || target.isEmpty()) return false;
  // The folders that hold them, reached by the rule for links: only the
  // last names are looked up there.
  QString sourceFolder, sourceName, targetFolder, targetName;
  platform::SplitPath(source, &sourceFolder, &sourceName);
  platform::SplitPath(target, &targetFolder, &targetName);
  const platform::UniqueFd from(platform::OpenFolderForStat(sourceFolder));
  const platform::UniqueFd to(platform::OpenFolderForStat(targetFolder));
  return from.valid() && to.valid() && MoveDirectoryAt(from.get(), sourceName, to.get(), targetName);
}

bool MoveDirectoryAt(int sourceDir, const QString &source, int targetDir, const QString &target) {
  // An empty folder in the way goes first; a failure is ignored.
  ::unlinkat(targetDir, Native(target).constData(), AT_REMOVEDIR);
  if (platform::RenameAt(sourceDir, source, targetDir, target, platform::TPlaceMode::Replace))
    return true;
  if (errno != EXDEV) return false;

  // Another file system: copy beside the target under a private name, put
  // the copy in place in one step, then remove the source.
  const QString partial = QStringLiteral(".") + target + QStringLiteral(".moving-") +
                          QString::number(QRandomGenerator::global()->generate(), 16);
  if (!CopyTreeAt(sourceDir, Native(source), targetDir, Native(partial)) ||
      !platform::RenameAt(targetDir, partial, targetDir, target, platform::TPlaceMode::Replace)) {
    platform::RemoveTreeAt(targetDir, partial, platform::TRemoveMode::KeepGoing);
    return false;
  }
  platform::RemoveTreeAt(sourceDir, source, platform::TRemoveMode::StopAtFailure);
  return true;
}

bool DeleteDirectoryTree(const QString &folder) {
  if (folder.isEmpty() || QDir::cleanPath(folder) == QLatin1String("/")) return false;
  return platform::RemoveTreeInFolder(folder, platform::TRemoveMode::StopAtFailure);
}

bool ShellOpen(const QString &target) {
  if (target.isEmpty()) return false;
  QString argument = target;
  // A relative name starting with "-" would be read as an option.
  if (argument.startsWith(QLatin1Char('-'))) argument.prepend(QLatin1String("./"));
  QProcess opener;
  PrepareQuietProcess(opener, QStringLiteral("xdg-open"), {argument});
  qint64 pid = 0;
  return opener.startDetached(&pid);
}

// ---------------------------------------------------------------------------
// Processes

bool RunProgram(const QString &program, const QStringList &arguments, qint64 &processId,
                bool hidden) {
  Q_UNUSED(hidden);
  processId = 0;
  int error = 0;
  const QString resolved = ResolveProgram(program, error);
  if (error != 0) return false;
  QProcess process;
  PrepareQuietProcess(process, resolved, arguments);
  return process.startDetached(&processId);
}

bool RunAndWait(const QString &program, const QStringList &arguments, bool hidden, int timeoutMs) {
  Q_UNUSED(hidden);
  int error = 0;
  const QString resolved = ResolveProgram(program, error);
  if (error != 0) throw EOSError(error, program + QStringLiteral(": ") + ErrnoText(error));
  QProcess process;
  PrepareQuietProcess(process, resolved, arguments);
  if (timeoutMs == 0) {
    qint64 pid = 0;
    if (!process.startDetached(&pid))
      throw EOSError(0, program + QStringLiteral(": ") + process.errorString());
    return true;
  }
  process.start();
  if (!process.waitForStarted(-1))
    throw EOSError(0, program + QStringLiteral(": ") + process.errorString());
  return platform::WaitForChild(process, timeoutMs, ProcessPendingMessages);
}

bool IsProcessRunning(const QString &exeName) {
  QList<platform::ProcessEntry> processes;
  if (!platform::ListProcesses(processes)) return false;
  const auto matches = [&](const QString &name) {
    return !name.isEmpty() &&
           QStringView(exeName).left(name.size()).compare(name, Qt::CaseInsensitive) == 0 &&
           exeName.size() >= name.size();
  };
  for (const platform::ProcessEntry &p : processes) {
    if (matches(p.exeName) || matches(p.argv0Name)) return true;
  }
  return false;
}

void ProcessPendingMessages() {
  if (!QCoreApplication::instance()) return;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

namespace {
constexpr char kTerminating[] = "merowinTerminating";
}

void TerminateApplication() {
  QCoreApplication *app = QCoreApplication::instance();
  if (!app) return;
  if (!app->property(kTerminating).toBool()) {
    app->setProperty(kTerminating, true);
    QObject::connect(
        app, &QCoreApplication::aboutToQuit, app,
        [app] { app->setProperty(kTerminating, QVariant()); }, Qt::SingleShotConnection);
  }
  QCoreApplication::exit(0);
}

bool ApplicationTerminating() {
  const QCoreApplication *app = QCoreApplication::instance();
  return app && app->property(kTerminating).toBool();
}

QString GetWindowsUserName() {
  return platform::EffectiveUserName();
}

// ---------------------------------------------------------------------------
// Office conversions

namespace {

// Semicolon (the separator the recipient import takes for a converted
// sheet), double quote, Windows-1252 (character set 1), first line 1, no cell
// formats, default language, quote only where needed, cells as shown, no
// formulas.
const char kCsvConversion[] = "csv:Text - txt - csv (StarCalc):59,34,1,1,,0,false,true,false";
const char kHtmlConversion[] = "html:HTML (StarWriter)";

}  // namespace

std::unique_ptr<QTemporaryDir> OfficeWorkFolder() {
  const QString folder = platform::UserLocalDataDir() + QStringLiteral("/office");
  QString why;
  if (!platform::MakeOwnPrivateFolder(folder, &why)) {
    LogMessage(2, QStringLiteral("No conversion with LibreOffice: its folder %1 is not used: %2")
                      .arg(folder, why));
    return nullptr;
  }
  auto work = std::make_unique<QTemporaryDir>(folder + QStringLiteral("/XXXXXX"));
  if (!work->isValid()) {
    LogMessage(2, QStringLiteral("No conversion with LibreOffice: no folder in %1: %2")
                      .arg(folder, work->errorString()));
    return nullptr;
  }
  return work;
}

int ConvertToCsvWithExcel(const QString &fileName, const QString &workDir, QString &csvFile) {
  csvFile.clear();
  QString produced;
  switch (platform::ConvertWithOffice(QFileInfo(fileName).absoluteFilePath(),
                                      QLatin1String(kCsvConversion), workDir,
                                      OfficeConversionTimeoutMs, ProcessPendingMessages, produced)) {
    case platform::OfficeOutcome::Converted:
      break;
    case platform::OfficeOutcome::NotStarted:
      return 1;
    case platform::OfficeOutcome::SourceNotLoaded:
      return 2;
    case platform::OfficeOutcome::Failed:
      return 3;
  }
  bool ok = false;
  const QByteArray bytes = ReadWhole(produced, ok);
  if (!ok || !WriteWhole(produced, CsvLineEndsToCrLf(bytes))) return 3;
  csvFile = produced;
  return 0;
}

bool ConvertToHtmlWithWord(const QString &fileName, const QString &workDir, QString &htmFile) {
  return platform::ConvertWithOffice(QFileInfo(fileName).absoluteFilePath(),
                                     QLatin1String(kHtmlConversion), workDir,
                                     OfficeConversionTimeoutMs, ProcessPendingMessages,
                                     htmFile) == platform::OfficeOutcome::Converted;
}

// ---------------------------------------------------------------------------
// Settings of the system and the user

namespace {

const char *const kProxyProtocols[] = {"ftp", "gopher", "http", "https", "socks"};

QString ProxyVariable(const QString &lowerName) {
  QString value = qEnvironmentVariable(lowerName.toLatin1().constData()).trimmed();
  if (value.isEmpty())
    value = qEnvironmentVariable(lowerName.toUpper().toLatin1().constData()).trimmed();
  return value;
}

// "scheme://user:password@host:port/path" reduced to "host:port".
QString ProxyAddressOf(QString url) {
  const qsizetype scheme = url.indexOf(QLatin1String("://"));
  if (scheme >= 0) url = url.mid(scheme + 3);
  const qsizetype path = url.indexOf(QLatin1Char('/'));
  if (path >= 0) url.truncate(path);
  const qsizetype at = url.lastIndexOf(QLatin1Char('@'));
  if (at >= 0) url = url.mid(at + 1);
  return url;
}

}  // namespace

bool ParseProxyServerText(const QString &text, int protocolIndex, QString &host, quint16 &port) {
  host.clear();
  port = 0;
  if (protocolIndex < 0 || protocolIndex > 4) return false;
  const QLatin1String protocol(kProxyProtocols[protocolIndex]);
  QString entry;
  bool found = false;
  for (const QString &part : text.split(QLatin1Char(';'))) {
    const qsizetype eq = part.indexOf(QLatin1Char('='));
    if (eq < 0) {
      // Host:port for every protocol; only a text of this single entry.
      if (!text.contains(QLatin1Char(';'))) {
        entry = part;
        found = true;
        break;
      }
      continue;
    }
    if (QStringView(part).left(eq) == protocol) {
      entry = part.mid(eq + 1);
      found = true;
      break;
    }
  }
  if (!found) return false;

  QString portText;
  const qsizetype close = entry.indexOf(QLatin1Char(']'));
  if (entry.startsWith(QLatin1Char('[')) && close > 0) {
    host = entry.left(close + 1);
    if (entry.mid(close + 1).startsWith(QLatin1Char(':'))) portText = entry.mid(close + 2);
  } else {
    const qsizetype colon = entry.indexOf(QLatin1Char(':'));
    host = colon < 0 ? entry : entry.left(colon);
    if (colon >= 0) portText = entry.mid(colon + 1);
  }
  bool ok = false;
  const uint number = portText.toUInt(&ok);
  port = ok && number <= 65535 ? quint16(number) : 0;
  if (host.isEmpty()) {
    port = 0;
    return false;
  }
  return true;
}

bool GetIEProxy(int protocolIndex, QString &host, quint16 &port) {
  host.clear();
  port = 0;
  if (protocolIndex < 0 || protocolIndex > 4) return false;
  const QString fallback = ProxyVariable(QStringLiteral("all_proxy"));
  QStringList entries;
  for (const char *protocol : kProxyProtocols) {
    QString value = ProxyVariable(QLatin1String(protocol) + QLatin1String("_proxy"));
    if (value.isEmpty()) value = fallback;
    const QString address = ProxyAddressOf(value);
    if (!address.isEmpty()) entries << QLatin1String(protocol) + QLatin1Char('=') + address;
  }
  return ParseProxyServerText(entries.join(QLatin1Char(';')), protocolIndex, host, port);
}

bool FindCmdLineSwitchValue(const QStringList &parameters, const QString &switchName,
                            const QString &switchChars, QString &value) {
  value.clear();
  for (const QString &parameter : parameters) {
    if (parameter.size() < 1 + switchName.size() || parameter.isEmpty()) continue;
    const QChar first = parameter.front();
    if (!switchChars.isEmpty() && !switchChars.contains(first)) continue;
    if (first == QLatin1Char('/') && parameter.indexOf(QLatin1Char('/'), 1) >= 0) continue;
    if (QStringView(parameter).mid(1, switchName.size()).compare(switchName, Qt::CaseInsensitive) !=
        0)
      continue;
    value = parameter.mid(1 + switchName.size());
    return true;
  }
  return false;
}

bool SwitchMatches(const QString &parameter, const QString &name) {
  if (parameter.size() < 2) return false;
  const QLocale locale = QLocale::system();
  return locale.toUpper(parameter.mid(1)) == locale.toUpper(name);
}

bool FindCmdLineSwitch(const QStringList &parameters, const QString &name) {
  for (const QString &p : parameters)
    if (SwitchMatches(p, name)) return true;
  return false;
}

bool FindCmdLineSwitchValue(const QString &switchName, const QString &switchChars, QString &value) {
  return FindCmdLineSwitchValue(QCoreApplication::arguments().mid(1), switchName, switchChars,
                                value);
}

bool GetWinVersion(int &platformId, int &version, int &build) {
  platformId = version = build = 0;
  int major = 0, minor = 0, patch = 0;
  if (!platform::KernelVersion(major, minor, patch)) return false;
  platformId = PlatformIdNT;
  version = major * 100 + minor;
  build = patch & 0xFFFF;
  return true;
}

int GetShellFolderPath(int folderId, QString &path) {
  struct ShellFolder {
    int id;
    QString (*folder)();
  };
  static const ShellFolder kFolders[] = {
      {CSIDL_PERSONAL, platform::UserDocumentsDir},
      {CSIDL_COMMON_DESKTOPDIRECTORY, platform::CommonDesktopDir},
      {CSIDL_APPDATA, platform::UserDataDir},
      {CSIDL_LOCAL_APPDATA, platform::UserLocalDataDir},
      {CSIDL_COMMON_APPDATA, platform::MachineDataDir},
      {CSIDL_PROFILE, platform::HomeDir},
      {CSIDL_PROGRAM_FILES_COMMON, platform::CommonProgramFilesDir},
      {CSIDL_COMMON_DOCUMENTS, platform::CommonDocumentsDir},
  };
  path.clear();
  const int id = folderId & ~CSIDL_FLAG_CREATE;
  for (const ShellFolder &entry : kFolders) {
    if (entry.id != id) continue;
    const QString folder = entry.folder();
    if (folder.isEmpty()) return 0;
    if ((folderId & CSIDL_FLAG_CREATE) && !platform::EnsureDir(folder)) return 0;
    path = folder;
    return int(path.size());
  }
  return 0;
}

QString GetSpecialDir(int kind) {
  static const int kShellFolders[] = {
      CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE,           // 5
      CSIDL_APPDATA | CSIDL_FLAG_CREATE,                  // 6
      CSIDL_COMMON_DOCUMENTS | CSIDL_FLAG_CREATE,         // 7
      CSIDL_PERSONAL | CSIDL_FLAG_CREATE,                 // 8
      CSIDL_COMMON_DESKTOPDIRECTORY | CSIDL_FLAG_CREATE,  // 9
      CSIDL_PROGRAM_FILES_COMMON | CSIDL_FLAG_CREATE,     // 10
      CSIDL_PROFILE,                                      // 11
      CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE,            // 12
  };
  switch (kind) {
    case 1:
      return platform::WindowsDir();
    case 2:
      return platform::SystemDir();
    case 3: {
      const QString temp = platform::TempDir();
      if (!platform::EnsureDir(temp)) return {};
      return temp.endsWith(QLatin1Char('/')) ? temp : temp + QLatin1Char('/');
    }
    case 4:
      return QDir::currentPath();
    default:
      break;
  }
  if (kind < 5 || kind > 12) return {};
  QString path;
  return GetShellFolderPath(kShellFolders[kind - 5], path) > 0 ? path : QString();
}

QString GetSystemDir() {
  return GetSpecialDir(2);
}

QString GetTempDir() {
  return GetSpecialDir(3);
}

bool IsUserAdmin() {
  return platform::IsElevated();
}

bool HasAdminRights() {
  int platformId = 0, version = 0, build = 0;
  if (!GetWinVersion(platformId, version, build) || platformId != PlatformIdNT) return true;
  return IsUserAdmin();
}

QString GetProcessorArchitectureName() {
  for (const char *variable : {"PROCESSOR_ARCHITEW6432", "PROCESSOR_ARCHITECTURE"}) {
    if (qEnvironmentVariableIsSet(variable)) return qEnvironmentVariable(variable);
  }
  const QString machine = platform::MachineHardwareName();
  if (machine == QLatin1String("x86_64")) return QStringLiteral("AMD64");
  if (QRegularExpression(QStringLiteral("^i[3-6]86$")).match(machine).hasMatch())
    return QStringLiteral("x86");
  if (machine == QLatin1String("ia64")) return QStringLiteral("IA64");
  if (machine == QLatin1String("aarch64")) return QStringLiteral("ARM64");
  return machine;
}

int GetProcessorArchitecture() {
  const QString name = GetProcessorArchitectureName();
  const char *const names[] = {"x86", "AMD64", "IA64"};
  for (int i = 0; i < 3; ++i) {
    if (name.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0) return i;
  }
  return -1;
}

QString GetDefaultPrinterName() {
  return platform::DefaultPrinterName();
}

// ---------------------------------------------------------------------------
// Dialog control values

namespace {

bool TextToBool(const QString &text) {
  const QString t = text.trimmed();
  if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
  bool ok = false;
  const qlonglong number = t.toLongLong(&ok);
  return ok && number != 0;
}

QString BoolToText(bool value) {
  return value ? QStringLiteral("True") : QStringLiteral("False");
}

// The text of a list: every line ended by CR LF.
QString ListText(const QListWidget *list) {
  QString text;
  for (int i = 0; i < list->count(); ++i) text += list->item(i)->text() + QLatin1String("\r\n");
  return text;
}

QStringList TextLines(const QString &text) {
  static const QRegularExpression breaks(QStringLiteral("\r\n|\n|\r"));
  QStringList lines = text.split(breaks);
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// The control's value as text; known is false for a kind we do not handle.
QString ReadValue(QWidget *control, bool &known) {
  known = true;
  if (auto *edit = qobject_cast<QLineEdit *>(control)) return edit->text();
  if (auto *memo = qobject_cast<QPlainTextEdit *>(control)) return memo->toPlainText();
  if (auto *check = qobject_cast<QCheckBox *>(control)) return BoolToText(check->isChecked());
  if (auto *radio = qobject_cast<QRadioButton *>(control)) return BoolToText(radio->isChecked());
  if (auto *spin = qobject_cast<QSpinBox *>(control)) return QString::number(spin->value());
  if (auto *combo = qobject_cast<QComboBox *>(control)) return combo->currentText();
  if (auto *list = qobject_cast<QListWidget *>(control)) return ListText(list);
  known = false;
  return QString();
}

}  // namespace

void SetControlValue(QWidget *control, const QString &value, ControlValueRecord &record) {
  if (!control) return;
  if (auto *edit = qobject_cast<QLineEdit *>(control)) {
    edit->setText(value);
  } else if (auto *memo = qobject_cast<QPlainTextEdit *>(control)) {
    memo->setPlainText(value);
  } else if (auto *check = qobject_cast<QCheckBox *>(control)) {
    check->setChecked(TextToBool(value));
  } else if (auto *radio = qobject_cast<QRadioButton *>(control)) {
    radio->setChecked(TextToBool(value));
  } else if (auto *spin = qobject_cast<QSpinBox *>(control)) {
    spin->setValue(value.trimmed().toInt());
  } else if (auto *combo = qobject_cast<QComboBox *>(control)) {
    const int index = combo->findText(value, Qt::MatchFixedString);
    combo->setCurrentIndex(index);
    if (index < 0 && combo->isEditable()) combo->setEditText(value);
  } else if (auto *list = qobject_cast<QListWidget *>(control)) {
    list->clear();
    list->addItems(TextLines(value));
  } else {
    return;
  }
  bool known = false;
  record.insert(control->objectName(), ReadValue(control, known));
}

QString GetControlValue(QWidget *control, ControlValueRecord &record) {
  if (!control) return {};
  bool known = false;
  const QString value = ReadValue(control, known);
  if (known) record.insert(control->objectName(), value);
  return value;
}

bool ControlValueUnchanged(QWidget *control, const ControlValueRecord &record) {
  if (!control) return true;
  const QString recorded = record.value(control->objectName());
  if (auto *check = qobject_cast<QCheckBox *>(control))
    return check->isChecked() == TextToBool(recorded);
  if (auto *radio = qobject_cast<QRadioButton *>(control))
    return radio->isChecked() == TextToBool(recorded);
  if (auto *spin = qobject_cast<QSpinBox *>(control)) {
    bool ok = false;
    const int number = recorded.trimmed().toInt(&ok);
    return ok && number == spin->value();
  }
  bool known = false;
  const QString present = ReadValue(control, known);
  return !known || present == recorded;
}

void SetControlsEnabled(QWidget *container, bool enabled) {
  if (!container) return;
  const QList<QWidget *> children =
      container->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
  for (QWidget *child : children) child->setEnabled(enabled);
  container->setEnabled(enabled);
}

void MapAtOnce(void *data, size_t size) {
  static const uintptr_t unit = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t from = (reinterpret_cast<uintptr_t>(data) + unit - 1) & ~(unit - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(data) + size) & ~(unit - 1);
  if (to <= from) return;
  madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
  madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
}
