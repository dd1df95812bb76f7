/*
 * Loads the client library by absolute path with dlopen and binds each export of the
 * MEROWIN_CLIENT_PROCS list by name into the shared ClientProcTable. The call-throughs convert
 * QString inputs to UTF-8, own the output buffers and turn a null entry into EClientLibraryError
 * through Entry. ServerOperation ties these together under a process-wide flag: load, init, proxy,
 * connect, login, the caller's Calls, logout, disconnect, error box, then EndSession, which ends
 * the session and unloads. Every call-through must run between LoadClientLibrary and
 * UnloadClientLibrary, because each one reads the table that those two fill and clear.
 */
#include "core/QZClientAPI.h"

#include <dlfcn.h>

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <atomic>
#include <exception>
#include <vector>

#include "foundation/Language.h"
#include "foundation/Logging.h"
#include "foundation/MsgBox.h"
#include "foundation/ini/QZIniFile.h"
#include "platform/PlatformPaths.h"

using namespace Qt::StringLiterals;

TClientProcTable ClientProcTable;
// Empty means ClientLibraryDir falls back to platform::LibraryDir().
QString ClientLibraryFolder;

namespace {

// %1 is the full path of the loaded file, %2 the missing export's name.
const TLangText kMissingExport = {u"Der Client-Bibliothek %1 fehlt die Funktion \"%2\"."_s,
                                  u"The client library %1 lacks the function \"%2\"."_s,
                                  u"A la biblioteca de cliente %1 le falta la función \"%2\"."_s};
const TLangText kNoLibrary = {u"Die Client-Bibliothek ist nicht geladen."_s,
                              u"The client library is not loaded."_s,
                              u"La biblioteca de cliente no está cargada."_s};
const TLangText kServerBusy = {
    u"Es läuft bereits eine Verbindung mit dem Server. Bitte versuchen Sie es erneut, "
    u"wenn sie beendet ist."_s,
    u"A connection with the server is already running. Please try again when it has "
    u"finished."_s,
    u"Ya hay una conexión con el servidor en curso. Por favor inténtelo de nuevo cuando "
    u"haya terminado."_s};

// Built from the same X-macro list as TClientProcTable, so index i names the i-th entry of the
// table.
const char *const kProcNames[ClientProcCount] = {
#define MEROWIN_CLIENT_PROC_NAME(Name, Result, Args) #Name,
    MEROWIN_CLIENT_PROCS(MEROWIN_CLIENT_PROC_NAME)
#undef MEROWIN_CLIENT_PROC_NAME
};

// Path of the last successful load, used only in the missing-export message; unloading leaves it
// as it is.
QString GLoadedFile;
QString GLoadError;
// True while a ServerOperation holds TOperationLock.
std::atomic<bool> GOperationRunning{false};

// The entry, or EClientLibraryError naming the export when it is null.
template <typename Proc>
Proc Entry(Proc proc, const char *name) {
  // A null entry with no module means nothing is loaded; with a module it means the export was
  // missing at bind time.
  if (proc) return proc;
  if (!ClientProcTable.Module) throw EClientLibraryError(LangStr(kNoLibrary));
  throw EClientLibraryError(LangStr(kMissingExport).arg(GLoadedFile, QString::fromLatin1(name)));
}
// Stringizes Name so the error names exactly the export that was called.
#define MEROWIN_CALL(Name) Entry(ClientProcTable.Name, #Name)

// An input text as the library takes it.
QByteArray In(const QString &text) {
  return text.toUtf8();
}

// A caller-owned output buffer of MaxLen + 1 bytes.
class TOutBuffer {
 public:
  // A negative maxLen becomes 0, but the buffer still has one zeroed byte, so Data() always points
  // at NUL-terminated storage; maxLen 256 gives 257 bytes.
  explicit TOutBuffer(int32_t maxLen)
      : FMaxLen(maxLen < 0 ? 0 : maxLen), FBytes(size_t(FMaxLen) + 1, '\0') {}
  char *Data() { return FBytes.data(); }
  int32_t MaxLen() const { return FMaxLen; }
  // The text up to its NUL, at most MaxLen bytes.
  QString Text() const {
    qsizetype n = 0;
    while (n < FMaxLen && FBytes[size_t(n)] != '\0') ++n;
    return QString::fromUtf8(FBytes.data(), n);
  }

 private:
  int32_t FMaxLen;
  std::vector<char> FBytes;
};

// Holds the process-wide right to use the binding table.
class TOperationLock {
 public:
  // exchange returns the old value, so only the caller that found it false holds the lock; a
  // refused lock never clears the flag that the running operation owns.
  TOperationLock() : FHeld(!GOperationRunning.exchange(true)) {}
  ~TOperationLock() {
    if (FHeld) GOperationRunning.store(false);
  }
  TOperationLock(const TOperationLock &) = delete;
  TOperationLock &operator=(const TOperationLock &) = delete;
  bool Held() const { return FHeld; }

 private:
  bool FHeld;
};

// Ends the session and unloads the library; nothing of this may throw.
void EndSession(QZHandle &h) {
  // The entry is called directly, not through Entry, so a missing export cannot throw here;
  // nulling h keeps a second EndSession harmless.
  if (h && ClientProcTable.DoneQZClient) ClientProcTable.DoneQZClient(h);
  h = nullptr;
  UnloadClientLibrary();
}

}  // namespace

const char *ClientProcName(int index) {
  // Out-of-range indexes give nullptr instead of reading past kProcNames.
  return index >= 0 && index < ClientProcCount ? kProcNames[index] : nullptr;
}

void *ClientProcEntry(int index) {
  // The macro expands to one test per export in table order, so i counts in step with
  // ClientProcName's indexes; no match falls through to nullptr.
  int i = 0;
#define MEROWIN_CLIENT_PROC_GET(Name, Result, Args) \
  if (i++ == index) return reinterpret_cast<void *>(ClientProcTable.Name);
  MEROWIN_CLIENT_PROCS(MEROWIN_CLIENT_PROC_GET)
#undef MEROWIN_CLIENT_PROC_GET
  return nullptr;
}

QString ClientLibraryFileName(bool UseSOAP) {
  return UseSOAP ? u"libqzcsoap.so"_s : u"libqzctcpip.so"_s;
}

QString ClientLibraryDir() {
  return ClientLibraryFolder.isEmpty() ? platform::LibraryDir() : ClientLibraryFolder;
}

bool LoadClientLibrary(bool UseSOAP, const QString &Path) {
  // Unloading first keeps the previous module handle from being lost when the table is
  // overwritten.
  if (ClientProcTable.Module) UnloadClientLibrary();
  // Always an absolute path: a bare name would go through the search path.
  QString dir = Path.isEmpty() ? ClientLibraryDir() : Path;
  QString file = QDir(QDir(dir).absolutePath()).filePath(ClientLibraryFileName(UseSOAP));
  // RTLD_NODELETE: the library makes Qt objects (its status window and what
  // that window registers with the application) that can outlive the
  // session; unmapping its code under them would crash the program later.
  void *module = dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  // On failure no entry is bound and Module stays null, so later call-throughs see an unloaded
  // table.
  if (!module) {
    const char *why = dlerror();
    // dlerror can return null; the file path is then kept as the reason.
    GLoadError = why ? QString::fromLocal8Bit(why) : file;
    LogMessage(3, u"Client library not loaded: "_s + GLoadError);
    return false;
  }
  GLoadError.clear();
  GLoadedFile = file;
  ClientProcTable.Module = module;
// A missing export is only logged and left null, so the load still succeeds and only a later call
// of that export throws.
#define MEROWIN_CLIENT_PROC_BIND(Name, Result, Args)                             \
  ClientProcTable.Name = reinterpret_cast<Result(*) Args>(dlsym(module, #Name)); \
  if (!ClientProcTable.Name) LogMessage(3, u"Client library lacks "_s + QLatin1String(#Name));
  MEROWIN_CLIENT_PROCS(MEROWIN_CLIENT_PROC_BIND)
#undef MEROWIN_CLIENT_PROC_BIND
  return true;
}

void UnloadClientLibrary() {
  void *module = ClientProcTable.Module;
  // The table is cleared before dlclose, so no entry still holds an address once the handle has
  // been released.
  ClientProcTable = TClientProcTable();
  if (module) dlclose(module);
}

QString ClientLibraryLoadError() {
  return GLoadError;
}

// ---- Call-throughs ------------------------------------------------------------

QZHandle InitQZClient(const QString &LogFile, uint32_t LogMode, bool ShowStatus,
                      const QString &ProductCode, int32_t Version, int32_t Language,
                      int32_t Timeout) {
  // Without a library there is no session: the operation ends quietly.
  if (!ClientProcTable.Module) return nullptr;
  // The temporary QByteArrays from In() live until the end of the full expression, so the
  // constData pointers stay valid for the whole call.
  return MEROWIN_CALL(InitQZClient)(In(LogFile).constData(), LogMode, ShowStatus ? 1 : 0,
                                    In(ProductCode).constData(), Version, Language, Timeout);
}

void DoneQZClient(QZHandle h) {
  MEROWIN_CALL(DoneQZClient)(h);
}

void InitProxy(QZHandle h, int32_t ProxyVersion, const QString &ProxyServer, int32_t ProxyPort,
               const QString &ProxyUsername, const QString &ProxyPassword) {
  MEROWIN_CALL(InitProxy)
  (h, ProxyVersion, In(ProxyServer).constData(), ProxyPort, In(ProxyUsername).constData(),
   In(ProxyPassword).constData());
}

QString QZGetErrorMsg(QZHandle h, int32_t Code, int32_t MaxLen) {
  auto proc = MEROWIN_CALL(QZGetErrorMsg);
  TOutBuffer buf(MaxLen);
  proc(h, Code, buf.Data(), buf.MaxLen());
  return buf.Text();
}

int32_t QZConnect(QZHandle h, const QString &Host, int32_t Port) {
  return MEROWIN_CALL(QZConnect)(h, In(Host).constData(), Port);
}

void QZDisconnect(QZHandle h) {
  MEROWIN_CALL(QZDisconnect)(h);
}

int32_t QZAborted(QZHandle h) {
  return MEROWIN_CALL(QZAborted)(h);
}

int32_t QZLogin(QZHandle h, const QString &UserId, const QString &Password) {
  return MEROWIN_CALL(QZLogin)(h, In(UserId).constData(), In(Password).constData());
}

void QZLogout(QZHandle h) {
  MEROWIN_CALL(QZLogout)(h);
}

int32_t QZGetAccessKey(QZHandle h, QString &AccessKey, int32_t MaxLen) {
  // The entry is resolved before anything runs, so a missing export throws with AccessKey
  // unchanged; the text is stored even when the code is not 0.
  auto proc = MEROWIN_CALL(QZGetAccessKey);
  TOutBuffer buf(MaxLen);
  int32_t code = proc(h, buf.Data(), buf.MaxLen());
  AccessKey = buf.Text();
  return code;
}

int32_t QZRequestUserData(QZHandle h, QString &UserData, int32_t MaxLen) {
  auto proc = MEROWIN_CALL(QZRequestUserData);
  TOutBuffer buf(MaxLen);
  int32_t code = proc(h, buf.Data(), buf.MaxLen());
  UserData = buf.Text();
  return code;
}

int32_t QZChangePassword(QZHandle h, const QString &NewPassword) {
  return MEROWIN_CALL(QZChangePassword)(h, In(NewPassword).constData());
}

int32_t QZRequestPassword(QZHandle h, const QString &UserId) {
  return MEROWIN_CALL(QZRequestPassword)(h, In(UserId).constData());
}

int32_t QZCheckForUpdate(QZHandle h, const QString &ProductCode, const QString &ProgramDir,
                         int32_t &UpdateAvailable) {
  return MEROWIN_CALL(QZCheckForUpdate)(h, In(ProductCode).constData(), In(ProgramDir).constData(),
                                        &UpdateAvailable);
}

int32_t QZGetUpdateFile(QZHandle h, const QString &ProductCode, const QString &ProgramDir,
                        const QString &UpdateFile) {
  return MEROWIN_CALL(QZGetUpdateFile)(h, In(ProductCode).constData(), In(ProgramDir).constData(),
                                       In(UpdateFile).constData());
}

int32_t QZAuftragNew(QZHandle h, const QString &JobParams, const QString &JobData, QString &JobNr,
                     int32_t MaxLen, int32_t &JobStatus) {
  auto proc = MEROWIN_CALL(QZAuftragNew);
  TOutBuffer buf(MaxLen);
  int32_t code = proc(h, In(JobParams).constData(), In(JobData).constData(), buf.Data(),
                      buf.MaxLen(), &JobStatus);
  JobNr = buf.Text();
  return code;
}

int32_t QZAuftragStornieren(QZHandle h, const QString &JobNr, int32_t &Status) {
  return MEROWIN_CALL(QZAuftragStornieren)(h, In(JobNr).constData(), &Status);
}

int32_t QZAuftragFreigeben(QZHandle h, const QString &JobNr) {
  return MEROWIN_CALL(QZAuftragFreigeben)(h, In(JobNr).constData());
}

int32_t QZAuftragRequest(QZHandle h, const QString &JobNr, const QString &KdNr,
                         const QString &DestDir, QString &JobParams, int32_t MaxLen) {
  auto proc = MEROWIN_CALL(QZAuftragRequest);
  TOutBuffer buf(MaxLen);
  int32_t code = proc(h, In(JobNr).constData(), In(KdNr).constData(), In(DestDir).constData(),
                      buf.Data(), buf.MaxLen());
  JobParams = buf.Text();
  return code;
}

QString CurrentExceptionText() {
  try {
    // Rethrows the exception being handled; called outside a catch block, where there is none, the
    // rethrow calls std::terminate.
    throw;
  } catch (const EMerowinError &e) {
    return e.Message();
  } catch (const std::exception &e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return u"Unknown error"_s;
  }
}

QString GetClientErrorText(QZHandle h, int32_t Code) {
  // 1025 gives a buffer of 1026 bytes.
  return QZGetErrorMsg(h, Code, kErrorTextMaxLen);
}

// ---- The sequence -------------------------------------------------------------

bool ServerOperationRunning() {
  return GOperationRunning.load();
}

bool ServerOperation(TQZIniFile &IniFile, const TServerOperation &Operation) {
  // The flag is taken before loading, so a second operation cannot unload the library out from
  // under the first.
  TOperationLock lock;
  if (!lock.Held()) {
    // Loading now would unload the library under the running operation.
    MsgBox(MB_ICONERROR, LangStr(kServerBusy));
    return false;
  }
  QZHandle h = nullptr;
  try {
    // The result is ignored: a failed load leaves Module null, InitQZClient then returns null and
    // the operation ends false without a message.
    LoadClientLibrary(IniFile.GetQZUseSOAP(), QString());
    h = InitQZClient(IniFile.GetQZLogFile(), uint32_t(IniFile.GetQZLogMode()), Operation.ShowStatus,
                     IniFile.GetQZProductCode(), IniFile.GetQZVersion(), IniFile.GetSprache(),
                     IniFile.GetQZTimeOut());
    if (!h) {
      // Still called so that a library which did load, but gave no session, is unloaded.
      EndSession(h);
      return false;
    }
    InitProxy(h, IniFile.GetProxyVersion(), IniFile.GetProxyServer(), IniFile.GetProxyPort(),
              IniFile.GetProxyUsername(), IniFile.GetProxyPassword());
    const int32_t connect = QZConnect(h, IniFile.GetQZHost(), IniFile.GetQZPort());
    // Each step runs only while code is 0; for example connect 0 and login 5 skip Calls, skip
    // logout, still disconnect, and report 5.
    int32_t code = connect;
    int32_t login = -1;
    if (code == 0 && Operation.Login) {
      login = QZLogin(h, Operation.UserId, Operation.Password);
      code = login;
    }
    if (code == 0 && Operation.Calls) code = Operation.Calls(h);
    // Logout follows only a successful login and disconnect only a successful connect, even when a
    // later step failed.
    if (login == 0) QZLogout(h);
    if (connect == 0) QZDisconnect(h);
    if (Operation.Result) *Operation.Result = code;
    if (code != 0) {
      LogMessage(3, u"Server operation failed with code "_s + QString::number(code));
      // The text must be fetched while the session and library are still live; EndSession comes
      // after it.
      QString text = GetClientErrorText(h, code);
      if (!Operation.Subject.isEmpty()) text = Operation.Subject + u":\r\n\r\n"_s + text;
      // The library is unloaded before the modal box, but the flag stays held until return, so a
      // second operation during the box is refused.
      EndSession(h);
      MsgBox(MB_ICONERROR, text);
      return false;
    }
    EndSession(h);
    return true;
  } catch (...) {
    // h may still be null here when the exception came before or during InitQZClient; EndSession
    // handles that.
    if (Operation.Result) *Operation.Result = -1;
    QString text = CurrentExceptionText();
    EndSession(h);
    LogMessage(3, u"Server operation: "_s + text);
    MsgBox(MB_ICONERROR, text);
    return false;
  }
}
