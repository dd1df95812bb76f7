#pragma once
// Binding of the service client library.
//
// The program never links the client library: every server operation loads
// it, binds its 40 exports by name into the process-wide ClientProcTable,
// calls them through the functions below and unloads it again. The library
// is loaded by absolute path from the program's library folder
// (platform::LibraryDir()), never through the library search path:
//   SOAP transport          libqzcsoap.so
//   alternative transport   libqzctcpip.so (not part of this system)
//
// Strings at the library's exports are NUL-terminated UTF-8. An output text
// arrives in a buffer of N + 1 bytes (at most N bytes and a NUL); the
// call-throughs below own these buffers and return the text as a QString.
//
// A bound library that lacks one of the exports leaves its entry null; a
// call-through of a null entry raises EClientLibraryError naming the export
// (never a call through a null pointer). Without a loaded library
// InitQZClient returns a null handle, so an operation ends quietly when the
// library file is missing.
//
// ServerOperation runs the fixed sequence of a server operation; only one
// runs in the process at a time (the table serves one library at a time).
#include <QString>

#include <cstdint>
#include <functional>

#include "foundation/Exceptions.h"

class TQZIniFile;

using QZHandle = void *;
using TAsyncCommandProc = void (*)(const char *Cmd, const char *Params, intptr_t lParam);

// The 40 exports in the order of the binding table: X(Name, Result, Arguments).
// clang-format off
#define MEROWIN_CLIENT_PROCS(X)                                                                   \
  X(CreateQZClient, QZHandle, ())                                                                 \
  X(InitQZClient, QZHandle, (const char *LogFile, uint32_t LogMode, uint8_t ShowStatus,           \
                             const char *ProductCode, int32_t Version, int32_t Language,          \
                             int32_t Timeout))                                                    \
  X(DoneQZClient, void, (QZHandle h))                                                             \
  X(DestroyQZClient, void, (QZHandle h))                                                          \
  X(InitProxy, void, (QZHandle h, int32_t ProxyVersion, const char *ProxyServer,                  \
                      int32_t ProxyPort, const char *ProxyUsername, const char *ProxyPassword))   \
  X(QZGetErrorMsg, void, (QZHandle h, int32_t Code, char *Buf, int32_t MaxLen))                   \
  X(QZConnect, int32_t, (QZHandle h, const char *Host, int32_t Port))                             \
  X(QZDisconnect, void, (QZHandle h))                                                             \
  X(QZAsyncConfig, void, (QZHandle h, const char *Host, int32_t Port, const char *User,           \
                          const char *Pass, TAsyncCommandProc AsyncCallback, intptr_t lParam))    \
  X(QZAbortConnection, void, (QZHandle h))                                                        \
  X(QZAborted, int32_t, (QZHandle h))                                                             \
  X(QZLogin, int32_t, (QZHandle h, const char *UserId, const char *Password))                     \
  X(QZLogout, void, (QZHandle h))                                                                 \
  X(QZGetAccessKey, int32_t, (QZHandle h, char *Buf, int32_t MaxLen))                             \
  X(QZRequestUserData, int32_t, (QZHandle h, char *Buf, int32_t MaxLen))                          \
  X(QZChangePassword, int32_t, (QZHandle h, const char *NewPassword))                             \
  X(QZRequestPassword, int32_t, (QZHandle h, const char *UserId))                                 \
  X(QZSendFaxDoc, int32_t, (QZHandle h, int32_t bMaster, const char *Filename))                   \
  X(QZSendFaxJob, int32_t, (QZHandle h, const char *JobData, uint32_t *ServerId))                 \
  X(QZSendBriefDoc, int32_t, (QZHandle h, int32_t bMaster, const char *Filename))                 \
  X(QZSendBriefRcpt, int32_t, (QZHandle h, const char *Recipient, uint32_t *ServerId))            \
  X(QZSendBriefJob, int32_t, (QZHandle h, const char *JobData, uint32_t *ServerId))               \
  X(QZSendInvoiceDoc, int32_t, (QZHandle h, int32_t bMaster, const char *Filename))               \
  X(QZSendInvoiceJob, int32_t, (QZHandle h, const char *JobData, uint32_t *ServerId))             \
  X(QZSendInvoiceBody, int32_t, (QZHandle h, const char *BodyFilename))                           \
  X(QZSendSMSText, int32_t, (QZHandle h, const char *Filename))                                   \
  X(QZSendSMSJob, int32_t, (QZHandle h, const char *JobData, uint32_t *ServerId))                 \
  X(QZGetJobStatus, int32_t, (QZHandle h, const char *MsgId, int32_t *JobStatus, char *DateBuf,   \
                              int32_t DateMaxLen, char *RemoteIdBuf, int32_t RemoteIdMaxLen))     \
  X(QZJobStorno, int32_t, (QZHandle h, const char *MsgId))                                        \
  X(QZRequestFaxMsgCount, int32_t, (QZHandle h, int32_t *MsgCount, int32_t *MsgSize))             \
  X(QZRetrieveFaxMsg, int32_t, (QZHandle h, int32_t MsgId, const char *Filename, int32_t *RxDate, \
                                int32_t *PageCount, char *SenderBuf, int32_t SenderMaxLen,        \
                                char *OriginatorBuf, int32_t OriginatorMaxLen, char *CalledBuf,   \
                                int32_t CalledMaxLen))                                            \
  X(QZDeleteFaxMsg, int32_t, (QZHandle h, int32_t MsgId))                                         \
  X(QZCheckForUpdate, int32_t, (QZHandle h, const char *ProductCode, const char *ProgramDir,      \
                                int32_t *UpdateAvailable))                                        \
  X(QZGetUpdateFile, int32_t, (QZHandle h, const char *ProductCode, const char *ProgramDir,       \
                               const char *UpdateFile))                                           \
  X(QZGetNews, int32_t, (QZHandle h, char *Buf, int32_t MaxLen))                                  \
  X(QZGetPopupNews, int32_t, (QZHandle h, char *NewsBuf, int32_t NewsMaxLen, char *LinkBuf,       \
                              int32_t LinkMaxLen, int32_t *Duration))                             \
  X(QZAuftragNew, int32_t, (QZHandle h, const char *JobParams, const char *JobData,               \
                            char *JobNrBuf, int32_t JobNrMaxLen, int32_t *JobStatus))             \
  X(QZAuftragStornieren, int32_t, (QZHandle h, const char *JobNr, int32_t *Status))               \
  X(QZAuftragFreigeben, int32_t, (QZHandle h, const char *JobNr))                                 \
  X(QZAuftragRequest, int32_t, (QZHandle h, const char *JobNr, const char *KdNr,                  \
                                const char *DestDir, char *ParamsBuf, int32_t ParamsMaxLen))
// clang-format on

constexpr int ClientProcCount = 40;

// The process-wide binding: the module handle and one entry per export,
// all null while no library is loaded.
struct TClientProcTable {
  void *Module = nullptr;
#define MEROWIN_CLIENT_PROC_ENTRY(Name, Result, Args) Result(*Name) Args = nullptr;
  MEROWIN_CLIENT_PROCS(MEROWIN_CLIENT_PROC_ENTRY)
#undef MEROWIN_CLIENT_PROC_ENTRY
};
extern TClientProcTable ClientProcTable;

// The export names in table order.
const char *ClientProcName(int index);
// Entry index (0 to 39) of the table, as a plain pointer (for the tests).
void *ClientProcEntry(int index);

// A loaded library that lacks an export the program calls, or a call
// without a loaded library.
class EClientLibraryError : public EMerowinError {
 public:
  using EMerowinError::EMerowinError;
};

// Output buffer lengths N (the buffer holds N + 1 bytes).
constexpr int32_t kErrorTextMaxLen = 1025;
constexpr int32_t kUserDataMaxLen = 1025;
constexpr int32_t kAccessKeyMaxLen = 256;
constexpr int32_t kJobNrMaxLen = 129;
constexpr int32_t kJobParamsMaxLen = 4097;

// "libqzcsoap.so" for the SOAP transport, "libqzctcpip.so" for the other.
QString ClientLibraryFileName(bool UseSOAP);
// The folder the server operations load the library from: the program's
// library folder unless ClientLibraryFolder names another one.
extern QString ClientLibraryFolder;
QString ClientLibraryDir();

// Loads Path/<file name> (an empty Path: ClientLibraryDir()) and binds the
// 40 exports; a library loaded before is unloaded first. False when the
// file cannot be loaded; the table then stays unloaded.
bool LoadClientLibrary(bool UseSOAP, const QString &Path);
// Frees the library and clears the whole table.
void UnloadClientLibrary();
// Why the last LoadClientLibrary failed (the loader's text); "" after success.
QString ClientLibraryLoadError();

// Call-throughs of the exports the program uses. Inputs are converted to
// UTF-8; outputs (at most MaxLen bytes) come back as QString.
QZHandle InitQZClient(const QString &LogFile, uint32_t LogMode, bool ShowStatus,
                      const QString &ProductCode, int32_t Version, int32_t Language,
                      int32_t Timeout);
void DoneQZClient(QZHandle h);
void InitProxy(QZHandle h, int32_t ProxyVersion, const QString &ProxyServer, int32_t ProxyPort,
               const QString &ProxyUsername, const QString &ProxyPassword);
QString QZGetErrorMsg(QZHandle h, int32_t Code, int32_t MaxLen);
int32_t QZConnect(QZHandle h, const QString &Host, int32_t Port);
void QZDisconnect(QZHandle h);
int32_t QZAborted(QZHandle h);
int32_t QZLogin(QZHandle h, const QString &UserId, const QString &Password);
void QZLogout(QZHandle h);
int32_t QZGetAccessKey(QZHandle h, QString &AccessKey, int32_t MaxLen);
int32_t QZRequestUserData(QZHandle h, QString &UserData, int32_t MaxLen);
int32_t QZChangePassword(QZHandle h, const QString &NewPassword);
int32_t QZRequestPassword(QZHandle h, const QString &UserId);
int32_t QZCheckForUpdate(QZHandle h, const QString &ProductCode, const QString &ProgramDir,
                         int32_t &UpdateAvailable);
int32_t QZGetUpdateFile(QZHandle h, const QString &ProductCode, const QString &ProgramDir,
                        const QString &UpdateFile);
int32_t QZAuftragNew(QZHandle h, const QString &JobParams, const QString &JobData, QString &JobNr,
                     int32_t MaxLen, int32_t &JobStatus);
int32_t QZAuftragStornieren(QZHandle h, const QString &JobNr, int32_t &Status);
int32_t QZAuftragFreigeben(QZHandle h, const QString &JobNr);
int32_t QZAuftragRequest(QZHandle h, const QString &JobNr, const QString &KdNr,
                         const QString &DestDir, QString &JobParams, int32_t MaxLen);

// The message of the exception being handled (call inside a catch block).
QString CurrentExceptionText();

// The code's text in the session's language (at most 1025 bytes).
QString GetClientErrorText(QZHandle h, int32_t Code);

// ---- The sequence of a server operation -------------------------------------

// What one server operation adds to the fixed sequence.
struct TServerOperation {
  // Whether the library shows its status window while it works.
  bool ShowStatus = true;
  // Whether to log in after the connect, with these credentials.
  bool Login = true;
  QString UserId{};
  QString Password{};
  // The operation's own calls on the open session; returns the code.
  std::function<int32_t(QZHandle h)> Calls{};
  // What the operation was about (a job): named in the error box above the
  // code's text when not empty.
  QString Subject{};
  // Receives the code the operation ended with (0 when every step gave 0,
  // -1 after an exception).
  int32_t *Result = nullptr;
};

// Loads the library, opens a session with the configuration's settings,
// connects, logs in, runs Calls, logs out, disconnects, shows the text of a
// failing code in an error box, ends the session and unloads the library.
// True exactly when every step gave 0. A missing library ends it false
// without a message; an exception is shown in an error box (false). While
// one operation runs, a second one is refused with a message (false).
bool ServerOperation(TQZIniFile &IniFile, const TServerOperation &Operation);

// True while a server operation holds the library.
bool ServerOperationRunning();
