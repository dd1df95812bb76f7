// Entry points of the SOAP client library (libqzcsoap.so): each converts its
// strings and hands the call to the session object of the handle. No
// exception leaves an entry point, and a handle that is not a live session
// is refused.
#include <mutex>
#include <unordered_set>

#include "foundation/Status.h"
#include "serviceclient/ClientMessages.h"
#include "serviceclient/ExportText.h"
#include "serviceclient/QZSoapClient.h"
#include "serviceclient/dll/QZCSoap.h"

// C linkage keeps each entry's plain name, and default visibility exports it from the shared
// object whatever visibility the build uses by default.
#define QZ_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Guards the handle set, so registration, lookup and removal from different threads do not race on
// it.
std::mutex gHandlesLock;
// A function-local static is built on first use, so the set exists before any entry point needs
// it, independent of static initialisation order.
std::unordered_set<TdmQZSoapClient *> &Handles() {
  static std::unordered_set<TdmQZSoapClient *> handles;
  return handles;
}

// The handle is the session pointer itself; being in the set is what makes it a live handle.
QZHandle Register(TdmQZSoapClient *session) {
  std::lock_guard<std::mutex> lock(gHandlesLock);
  Handles().insert(session);
  return session;
}

// A pointer that was never registered or was already removed yields null without being
// dereferenced; only membership in the set is checked.
TdmQZSoapClient *Live(QZHandle h) {
  if (!h) return nullptr;
  std::lock_guard<std::mutex> lock(gHandlesLock);
  auto *session = static_cast<TdmQZSoapClient *>(h);
  return Handles().count(session) ? session : nullptr;
}

// Takes the session out of the table; null when it was not in it.
TdmQZSoapClient *Unregister(QZHandle h) {
  // Null returns at once without locking. Because erase reports whether the pointer was present, a
  // second DoneQZClient or DestroyQZClient on the same handle finds nothing and deletes nothing.
  if (!h) return nullptr;
  std::lock_guard<std::mutex> lock(gHandlesLock);
  auto *session = static_cast<TdmQZSoapClient *>(h);
  return Handles().erase(session) ? session : nullptr;
}

// The status windows of the sessions are the foundation's. Installed with
// the first session, not by a static initialiser: the order of static
// initialisation across the library's units is not fixed, and the factory's
// own initialiser could run later and clear it again.
void EnsureStatusWindows() {
  // call_once installs the factory exactly once, even if the first sessions are created on several
  // threads at the same time.
  static std::once_flag once;
  std::call_once(once, [] { InstallStatusWindowFactory(); });
}

// Shared wrapper for entries with a result: an unknown handle gives QZ_INVALID_HANDLE (4), any
// exception from the work gives crFailure, and otherwise the session method's own code is
// returned.
template <typename F>
int32_t Call(QZHandle h, F &&work) {
  TdmQZSoapClient *session = Live(h);
  if (!session) return QZ_INVALID_HANDLE;
  try {
    return work(*session);
  } catch (...) {
    return crFailure;
  }
}

// Same handle check for entries without a result: an unknown handle does nothing, and any
// exception is swallowed so none crosses the C boundary.
template <typename F>
void CallVoid(QZHandle h, F &&work) {
  TdmQZSoapClient *session = Live(h);
  if (!session) return;
  try {
    work(*session);
  } catch (...) {
  }
}

// Writes an optional output only when the caller passed a pointer, converting to the pointee type,
// e.g. a quint32 id into a uint32_t.
template <typename T, typename V>
void Put(T *target, V value) {
  if (target) *target = static_cast<T>(value);
}

}  // namespace

// Any exception, from the status window setup, construction or registration, gives the caller a
// null handle.
QZ_EXPORT QZHandle CreateQZClient(void) {
  try {
    EnsureStatusWindows();
    return Register(new TdmQZSoapClient());
  } catch (...) {
    return nullptr;
  }
}

// Init runs before registration, so a session whose Init throws is deleted and never becomes a
// handle. Any non-zero ShowStatus counts as true.
QZ_EXPORT QZHandle InitQZClient(const char *LogFile, uint32_t LogMode, uint8_t ShowStatus,
                                const char *ProductCode, int32_t Version, int32_t Language,
                                int32_t Timeout) {
  try {
    EnsureStatusWindows();
    auto *session = new TdmQZSoapClient();
    try {
      session->Init(ExportInput(LogFile), LogMode, ShowStatus != 0, ExportInput(ProductCode),
                    Version, Language, Timeout);
    } catch (...) {
      delete session;
      return nullptr;
    }
    return Register(session);
  } catch (...) {
    return nullptr;
  }
}

QZ_EXPORT void DoneQZClient(QZHandle h) {
  // Unregistering first means no later call can look the session up while Done runs and it is
  // deleted.
  TdmQZSoapClient *session = Unregister(h);
  if (!session) return;
  try {
    // An exception from Done is ignored so the session is still deleted.
    session->Done();
  } catch (...) {
  }
  delete session;
}

QZ_EXPORT void DestroyQZClient(QZHandle h) {
  // Unlike DoneQZClient, Done is not called; deleting the null that an unknown handle yields does
  // nothing.
  delete Unregister(h);
}

QZ_EXPORT void InitProxy(QZHandle h, int32_t ProxyVersion, const char *ProxyServer,
                         int32_t ProxyPort, const char *ProxyUsername, const char *ProxyPassword) {
  CallVoid(h, [&](TdmQZSoapClient &s) {
    s.InitProxy(ProxyVersion, ExportInput(ProxyServer), ProxyPort, ExportInput(ProxyUsername),
                ExportInput(ProxyPassword));
  });
}

// Also works without a live session: the text then comes from GetClientMessage. If anything
// throws, the buffer still receives an empty, NUL-terminated text.
QZ_EXPORT void QZGetErrorMsg(QZHandle h, int32_t Code, char *Buf, int32_t MaxLen) {
  try {
    QString msg;
    if (TdmQZSoapClient *session = Live(h))
      session->GetErrorMessage(Code, msg);
    else
      msg = GetClientMessage(Code, QString());
    CopyToExportBuffer(msg, Buf, MaxLen);
  } catch (...) {
    CopyToExportBuffer(QString(), Buf, MaxLen);
  }
}

QZ_EXPORT int32_t QZConnect(QZHandle h, const char *Host, int32_t Port) {
  return Call(h, [&](TdmQZSoapClient &s) { return s.Connect(ExportInput(Host), Port); });
}

QZ_EXPORT void QZDisconnect(QZHandle h) {
  CallVoid(h, [](TdmQZSoapClient &s) { s.Disconnect(); });
}

QZ_EXPORT void QZAsyncConfig(QZHandle h, const char *Host, int32_t Port, const char *User,
                             const char *Pass, TAsyncCommandProc AsyncCallback, intptr_t lParam) {
  CallVoid(h, [&](TdmQZSoapClient &s) {
    // The callback travels to the session as a plain pointer, and lParam is passed on unchanged
    // for it.
    s.ConfigureAsyncConnection(ExportInput(Host), Port, ExportInput(User), ExportInput(Pass),
                               reinterpret_cast<void *>(AsyncCallback), lParam);
  });
}

QZ_EXPORT void QZAbortConnection(QZHandle h) {
  CallVoid(h, [](TdmQZSoapClient &s) { s.AbortConnection(); });
}

// An unknown handle reads as 0 here rather than QZ_INVALID_HANDLE.
QZ_EXPORT int32_t QZAborted(QZHandle h) {
  TdmQZSoapClient *session = Live(h);
  return session ? session->Aborted() : 0;
}

QZ_EXPORT int32_t QZLogin(QZHandle h, const char *UserId, const char *Password) {
  return Call(
      h, [&](TdmQZSoapClient &s) { return s.Login(ExportInput(UserId), ExportInput(Password)); });
}

QZ_EXPORT void QZLogout(QZHandle h) {
  CallVoid(h, [](TdmQZSoapClient &s) { s.Logout(); });
}

QZ_EXPORT int32_t QZGetAccessKey(QZHandle h, char *Buf, int32_t MaxLen) {
  return Call(h, [&](TdmQZSoapClient &s) {
    QString key;
    // The buffer is filled whatever the code, with what the session left in key, which starts
    // empty.
    const int code = s.GetAccessKey(key);
    CopyToExportBuffer(key, Buf, MaxLen);
    return code;
  });
}

QZ_EXPORT int32_t QZRequestUserData(QZHandle h, char *Buf, int32_t MaxLen) {
  return Call(h, [&](TdmQZSoapClient &s) {
    QString data;
    const int code = s.RequestUserData(data);
    CopyToExportBuffer(data, Buf, MaxLen);
    return code;
  });
}

QZ_EXPORT int32_t QZChangePassword(QZHandle h, const char *NewPassword) {
  return Call(h, [&](TdmQZSoapClient &s) { return s.ChangePassword(ExportInput(NewPassword)); });
}

QZ_EXPORT int32_t QZRequestPassword(QZHandle h, const char *UserId) {
  return Call(h, [&](TdmQZSoapClient &s) { return s.RequestPassword(ExportInput(UserId)); });
}

QZ_EXPORT int32_t QZSendFaxDoc(QZHandle h, int32_t bMaster, const char *Filename) {
  return Call(h, [&](TdmQZSoapClient &s) { return s.SendFaxDoc(bMaster, ExportInput(Filename)); });
}

namespace {

// Shared by entries whose session method takes one text and returns a server id by reference. The
// id starts at 0 and is written to ServerId even when the code reports failure; e.g. QZSendFaxJob
// calls s.SendFaxJob(data, id).
template <typename M>
int32_t JobCall(QZHandle h, M method, const char *text, uint32_t *ServerId) {
  return Call(h, [&](TdmQZSoapClient &s) {
    quint32 id = 0;
    const int code = (s.*method)(ExportInput(text), id);
    Put(ServerId, id);
    return code;
  });
}

}  // namespace

QZ_EXPORT int32_t QZSendFaxJob(QZHandle h, const char *JobData, uint32_t *ServerId) {
  return JobCall(h, &TdmQZSoapClient::SendFaxJob, JobData, ServerId);
}

QZ_EXPORT int32_t QZSendBriefDoc(QZHandle h, int32_t bMaster, const char *Filename) {
  return Call(h,
              [&](TdmQZSoapClient &s) { return s.SendBriefDoc(bMaster, ExportInput(Filename)); });
}

QZ_EXPORT int32_t QZSendBriefRcpt(QZHandle h, const char *Recipient, uint32_t *ServerId) {
  return JobCall(h, &TdmQZSoapClient::SendBriefRcpt, Recipient, ServerId);
}

QZ_EXPORT int32_t QZSendBriefJob(QZHandle h, const char *JobData, uint32_t *ServerId) {
  return JobCall(h, &TdmQZSoapClient::SendBriefJob, JobData, ServerId);
}

QZ_EXPORT int32_t QZSendInvoiceDoc(QZHandle h, int32_t bMaster, const char *Filename) {
  return Call(h,
              [&](TdmQZSoapClient &s) { return s.SendInvoiceDoc(bMaster, ExportInput(Filename)); });
}

QZ_EXPORT int32_t QZSendInvoiceJob(QZHandle h, const char *JobData, uint32_t *ServerId) {
  return JobCall(h, &TdmQZSoapClient::SendInvoiceJob, JobData, ServerId);
}

QZ_EXPORT int32_t QZSendInvoiceBody(QZHandle h, const char *BodyFilename) {
  return Call(h, [&](TdmQZSoapClient &s) { return s.SendInvoiceBody(ExportInput(BodyFilename)); });
}

QZ_EXPORT int32_t QZSendSMSText(QZHandle h, const char *Filename) {
  return Call(h, [&](TdmQZSoapClient &s) { return s.SendSMSText(ExportInput(Filename)); });
}

QZ_EXPORT int32_t QZSendSMSJob(QZHandle h, const char *JobData, uint32_t *ServerId) {
  return JobCall(h, &TdmQZSoapClient::SendSMSJob, JobData, ServerId);
}

QZ_EXPORT int32_t QZGetJobStatus(QZHandle h, const char *MsgId, int32_t *JobStatus, char *DateBuf,
                                 int32_t DateMaxLen, char *RemoteIdBuf, int32_t RemoteIdMaxLen) {
  return Call(h, [&](TdmQZSoapClient &s) {
    int status = 0;
    QString date, remoteId;
    // The status and both texts are handed back even on failure; the status then keeps 0 unless
    // the session changed it.
    const int code = s.GetJobStatus(ExportInput(MsgId), status, date, remoteId);
    Put(JobStatus, status);
    CopyToExportBuffer(date, DateBuf, DateMaxLen);
    CopyToExportBuffer(remoteId, RemoteIdBuf, RemoteIdMaxLen);
    return code;
  });
}

QZ_EXPORT int32_t QZJobStorno(QZHandle h, const char *MsgId) {
  return Call(h, [&](TdmQZSoapClient &s) { return s.JobStorno(ExportInput(MsgId)); });
}

QZ_EXPORT int32_t QZRequestFaxMsgCount(QZHandle h, int32_t *MsgCount, int32_t *MsgSize) {
  return Call(h, [&](TdmQZSoapClient &s) {
    int count = 0, size = 0;
    const int code = s.RequestFaxMsgCount(count, size);
    Put(MsgCount, count);
    Put(MsgSize, size);
    return code;
  });
}

QZ_EXPORT int32_t QZRetrieveFaxMsg(QZHandle h, int32_t MsgId, const char *Filename, int32_t *RxDate,
                                   int32_t *PageCount, char *SenderBuf, int32_t SenderMaxLen,
                                   char *OriginatorBuf, int32_t OriginatorMaxLen, char *CalledBuf,
                                   int32_t CalledMaxLen) {
  return Call(h, [&](TdmQZSoapClient &s) {
    // RxDate and PageCount are in-out: their current values go into the call (0 when the pointer
    // is null), and the results are written back.
    int rxDate = RxDate ? *RxDate : 0;
    int pages = PageCount ? *PageCount : 0;
    QString sender, originator, called;
    const int code =
        s.RetrieveFaxMsg(MsgId, ExportInput(Filename), rxDate, pages, sender, originator, called);
    Put(RxDate, rxDate);
    Put(PageCount, pages);
    CopyToExportBuffer(sender, SenderBuf, SenderMaxLen);
    CopyToExportBuffer(originator, OriginatorBuf, OriginatorMaxLen);
    CopyToExportBuffer(called, CalledBuf, CalledMaxLen);
    return code;
  });
}

QZ_EXPORT int32_t QZDeleteFaxMsg(QZHandle h, int32_t MsgId) {
  return Call(h, [&](TdmQZSoapClient &s) { return s.DeleteFaxMsg(MsgId); });
}

QZ_EXPORT int32_t QZCheckForUpdate(QZHandle h, const char *ProductCode, const char *ProgramDir,
                                   int32_t *UpdateAvailable) {
  return Call(h, [&](TdmQZSoapClient &s) {
    int available = 0;
    const int code = s.CheckForUpdate(ExportInput(ProductCode), ExportInput(ProgramDir), available);
    Put(UpdateAvailable, available);
    return code;
  });
}

QZ_EXPORT int32_t QZGetUpdateFile(QZHandle h, const char *ProductCode, const char *ProgramDir,
                                  const char *UpdateFile) {
  return Call(h, [&](TdmQZSoapClient &s) {
    return s.GetUpdateFile(ExportInput(ProductCode), ExportInput(ProgramDir),
                           ExportInput(UpdateFile));
  });
}

QZ_EXPORT int32_t QZGetNews(QZHandle h, char *Buf, int32_t MaxLen) {
  return Call(h, [&](TdmQZSoapClient &s) {
    QString news;
    const int code = s.GetNews(news);
    CopyToExportBuffer(news, Buf, MaxLen);
    return code;
  });
}

QZ_EXPORT int32_t QZGetPopupNews(QZHandle h, char *NewsBuf, int32_t NewsMaxLen, char *LinkBuf,
                                 int32_t LinkMaxLen, int32_t *Duration) {
  // This entry does not go through Call: an unknown handle still yields empty texts, Duration -1
  // and result 0, and the result is 0 in every case.
  QString news, link;
  int duration = -1;
  if (TdmQZSoapClient *session = Live(h)) session->GetPopupNews(news, link, duration);
  CopyToExportBuffer(news, NewsBuf, NewsMaxLen);
  CopyToExportBuffer(link, LinkBuf, LinkMaxLen);
  Put(Duration, duration);
  return 0;
}

QZ_EXPORT int32_t QZAuftragNew(QZHandle h, const char *JobParams, const char *JobData,
                               char *JobNrBuf, int32_t JobNrMaxLen, int32_t *JobStatus) {
  return Call(h, [&](TdmQZSoapClient &s) {
    QString jobNr;
    // JobStatus is in-out too: its current value is passed in, 0 when the pointer is null.
    int status = JobStatus ? *JobStatus : 0;
    const int code = s.AuftragNew(ExportInput(JobParams), ExportInput(JobData), jobNr, status);
    CopyToExportBuffer(jobNr, JobNrBuf, JobNrMaxLen);
    Put(JobStatus, status);
    return code;
  });
}

QZ_EXPORT int32_t QZAuftragStornieren(QZHandle h, const char *JobNr, int32_t *Status) {
  return Call(h, [&](TdmQZSoapClient &s) {
    // Status is passed in the same way and written back after the call.
    int status = Status ? *Status : 0;
    const int code = s.AuftragStornieren(ExportInput(JobNr), status);
    Put(Status, status);
    return code;
  });
}

QZ_EXPORT int32_t QZAuftragFreigeben(QZHandle h, const char *JobNr) {
  return Call(h, [&](TdmQZSoapClient &s) { return s.AuftragFreigeben(ExportInput(JobNr)); });
}

QZ_EXPORT int32_t QZAuftragRequest(QZHandle h, const char *JobNr, const char *KdNr,
                                   const char *DestDir, char *ParamsBuf, int32_t ParamsMaxLen) {
  return Call(h, [&](TdmQZSoapClient &s) {
    QString params;
    // ParamsBuf is filled with what the session returned in params, whatever code comes back.
    const int code =
        s.AuftragRequest(ExportInput(JobNr), ExportInput(KdNr), ExportInput(DestDir), params);
    CopyToExportBuffer(params, ParamsBuf, ParamsMaxLen);
    return code;
  });
}
