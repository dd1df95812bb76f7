#pragma once
// One session of the client library with the provider's web service: the
// transport, the remote interface, the session header, abort and progress,
// the status window and the detail text of the last failure. Every export of
// the library calls one of its methods; every method that calls the server
// returns a result code (0 success) and lets no exception of the ordinary
// kind escape.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <QString>

#include "serviceclient/ClientErrors.h"
#include "serviceclient/ClientLog.h"
#include "serviceclient/HttpTransport.h"
#include "serviceclient/QuazelIntf.h"
#include "serviceclient/SessionStatus.h"

class TdmQZSoapClient;

// Brackets a transfer call with the session's progress display, on every path.
class TTransferProgress {
 public:
  explicit TTransferProgress(TdmQZSoapClient &session);
  ~TTransferProgress();
  TTransferProgress(const TTransferProgress &) = delete;
  TTransferProgress &operator=(const TTransferProgress &) = delete;

 private:
  TdmQZSoapClient &FSession;
};

// The text without leading and trailing blanks and control characters.
QString TrimBlanksAndControls(const QString &text);

class TdmQZSoapClient {
 public:
  TdmQZSoapClient();
  ~TdmQZSoapClient();
  TdmQZSoapClient(const TdmQZSoapClient &) = delete;
  TdmQZSoapClient &operator=(const TdmQZSoapClient &) = delete;

  // ---- Session
  void Init(const QString &LogFile, quint32 LogMode, bool ShowStatus, const QString &ProductCode,
            int Version, int Language, int Timeout);
  void Done();
  void InitProxy(int ProxyVersion, const QString &ProxyServer, int ProxyPort,
                 const QString &ProxyUsername, const QString &ProxyPassword);
  int Connect(const QString &Host, int Port);
  void Disconnect();
  void ConfigureAsyncConnection(const QString &Host, int Port, const QString &User,
                                const QString &Pass, void *AsyncCallback, qintptr lParam);
  void AbortConnection();
  int Aborted() const;
  void GetErrorMessage(int Code, QString &Msg) const;
  int Login(const QString &User, const QString &Pass);
  void Logout();

  // ---- Account
  int GetAccessKey(QString &AccessKey);
  int RequestUserData(QString &UserData);
  int ChangePassword(const QString &NewPassword);
  int RequestPassword(const QString &UserId);

  // ---- Jobs and program update
  int AuftragNew(const QString &JobParams, const QString &JobData, QString &JobNr, int &JobStatus);
  int AuftragStornieren(const QString &JobNr, int &Status);
  int AuftragFreigeben(const QString &JobNr);
  int AuftragRequest(const QString &JobNr, const QString &KdNr, const QString &DestDir,
                     QString &JobParams);
  int CheckForUpdate(const QString &ProductCode, const QString &ProgramDir, int &UpdateAvailable);
  int GetUpdateFile(const QString &ProductCode, const QString &ProgramDir,
                    const QString &UpdateFile);

  // ---- Single sends, fax in-box, news
  int SendFaxDoc(int bMaster, const QString &Filename);
  int SendFaxJob(const QString &JobData, quint32 &ServerId);
  int SendSMSText(const QString &Filename);
  int SendSMSJob(const QString &JobData, quint32 &ServerId);
  int SendBriefDoc(int bMaster, const QString &Filename);
  int SendBriefRcpt(const QString &Recipient, quint32 &ServerId);
  int SendBriefJob(const QString &JobData, quint32 &ServerId);
  int SendInvoiceDoc(int bMaster, const QString &Filename);
  int SendInvoiceJob(const QString &JobData, quint32 &ServerId);
  int SendInvoiceBody(const QString &BodyFilename);
  int SendInvoiceAttachment(const QString &AttachmentFilename);
  int GetJobStatus(const QString &MsgId, int &JobStatus, QString &JobDatum, QString &JobRemoteId);
  int JobStorno(const QString &MsgId);
  int RequestFaxMsgCount(int &MsgCount, int &MsgSize);
  int RetrieveFaxMsg(int MsgId, const QString &Filename, int &RxDate, int &PageCount,
                     QString &SenderId, QString &Originator, QString &CalledNumber);
  int DeleteFaxMsg(int MsgId);
  int GetNews(QString &News);
  int GetPopupNews(QString &News, QString &Link, int &Duration);

  // ---- Routines of every operation
  void Log(int Level, const QString &Text) const;
  int CheckResult(int Code, bool CheckAbort);
  int ExceptionToCode(const std::exception &E);
  void StartTransferProgress();
  void StopTransferProgress();
  void StatusAbortCallback();

  // Read access for the library's own checks and tests.
  bool UpdateAvailable() const { return FUpdateAvailable; }
  bool HasHeader() const { return FHeader.has_value(); }
  bool Connected() const { return FService != nullptr; }
  const QString &LastErrorMsg() const { return FLastErrorMsg; }
  int LastErrorCode() const { return FLastErrorCode; }
  THttpTransport &Transport() { return *FTransport; }

 private:
  // The frame of a remote call: ordinary exceptions become result codes and
  // their message the detail text. The detail text is never cleared: it
  // names the last failure until another one replaces it, so the caller can
  // still ask for it after Logout and Disconnect.
  int Frame(const std::function<int()> &body);
  void Caption(const QString &text);
  void ShowStatus(const QString &text);
  bool AbortRequested() const { return FAborted.load(); }
  void SendHeader();
  IQuazel &Service();
  void LogSoapMessage(const QString &Direction, const QString &MethodName,
                      const QByteArray &Message) const;
  void ReleaseLogger();
  void OnPostingData(qint64 Sent, qint64 Total);
  bool OnReceivingData(qint64 Read);
  int SendDocument(int captionRow, int bMaster, const QString &Filename,
                   int (IQuazel::*call)(bool, const TSoapAttachmentPtr &));
  int SendJob(const QString &JobData, quint32 &ServerId,
              int (IQuazel::*call)(const ArrayofString &, quint32 &));
  int SendRecipients(quint32 &ServerId, const std::function<int(IQuazel &, quint32 &)> &call);
  int SendNamedFile(const QString &FileName, int missingCode,
                    int (IQuazel::*call)(const QString &, const TSoapAttachmentPtr &));

  std::unique_ptr<THttpTransport> FTransport;  // HTTPRIO1
  int FTimeout = 0;
  std::unique_ptr<IQuazel> FService;
  std::optional<AuthHeader> FHeader;
  QString FLastErrorMsg;
  bool FUpdateAvailable = false;
  std::atomic<bool> FAborted{false};
  std::unique_ptr<ISessionStatus> FhStatus;
  bool FShowProgress = false;
  qint64 FTotalProgress = 0;
  QString FRxProgressMsg;
  std::atomic<bool> FAbortTransfer{false};
  int FLastErrorCode = 0;
  quint32 FMsgCount = 0;
  QString FProductCode;
  int FVersion = 0;
  // The host of the last Connect.
  QString FHost;
  // The result of the last Connect; nullopt while the session never connected.
  std::optional<int> FConnectResult;
  // This session's own log file; no other session writes to it or frees it.
  std::unique_ptr<TFileLog> FLogger;
  mutable std::mutex FLogLock;
};
