/* The exports of the SOAP client library libqzcsoap.so.
 *
 * Strings are NUL-terminated UTF-8; a null input string counts as "".
 * Output texts go to a caller's buffer Buf of MaxLen + 1 bytes: at most
 * MaxLen bytes, never a part of a character, then a NUL.
 * Results are 0 for success or a result code (QZGetErrorMsg gives its text).
 * A handle that is null, unknown or already ended is refused: functions with
 * a result return QZ_INVALID_HANDLE, the others do nothing. */
#ifndef MEROWIN_QZCSOAP_H
#define MEROWIN_QZCSOAP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void *QZHandle;
typedef void (*TAsyncCommandProc)(const char *Cmd, const char *Params, intptr_t lParam);

/* The code for a handle that is no live session ("Connection aborted by server"
 * is the nearest text the library has: code 4, an ordinary failure). */
#define QZ_INVALID_HANDLE 4

/* The export names in the order of the binding table (ordinals 40 down to 1). */
#define QZCSOAP_EXPORT_COUNT 40
static const char *const QZCSoapExportNames[QZCSOAP_EXPORT_COUNT] = {
    "CreateQZClient",    "InitQZClient",         "DoneQZClient",       "DestroyQZClient",
    "InitProxy",         "QZGetErrorMsg",        "QZConnect",          "QZDisconnect",
    "QZAsyncConfig",     "QZAbortConnection",    "QZAborted",          "QZLogin",
    "QZLogout",          "QZGetAccessKey",       "QZRequestUserData",  "QZChangePassword",
    "QZRequestPassword", "QZSendFaxDoc",         "QZSendFaxJob",       "QZSendBriefDoc",
    "QZSendBriefRcpt",   "QZSendBriefJob",       "QZSendInvoiceDoc",   "QZSendInvoiceJob",
    "QZSendInvoiceBody", "QZSendSMSText",        "QZSendSMSJob",       "QZGetJobStatus",
    "QZJobStorno",       "QZRequestFaxMsgCount", "QZRetrieveFaxMsg",   "QZDeleteFaxMsg",
    "QZCheckForUpdate",  "QZGetUpdateFile",      "QZGetNews",          "QZGetPopupNews",
    "QZAuftragNew",      "QZAuftragStornieren",  "QZAuftragFreigeben", "QZAuftragRequest"};

QZHandle CreateQZClient(void);
QZHandle InitQZClient(const char *LogFile, uint32_t LogMode, uint8_t ShowStatus,
                      const char *ProductCode, int32_t Version, int32_t Language, int32_t Timeout);
void DoneQZClient(QZHandle h);
void DestroyQZClient(QZHandle h);
void InitProxy(QZHandle h, int32_t ProxyVersion, const char *ProxyServer, int32_t ProxyPort,
               const char *ProxyUsername, const char *ProxyPassword);
void QZGetErrorMsg(QZHandle h, int32_t Code, char *Buf, int32_t MaxLen);
int32_t QZConnect(QZHandle h, const char *Host, int32_t Port);
void QZDisconnect(QZHandle h);
void QZAsyncConfig(QZHandle h, const char *Host, int32_t Port, const char *User, const char *Pass,
                   TAsyncCommandProc AsyncCallback, intptr_t lParam);
void QZAbortConnection(QZHandle h);
int32_t QZAborted(QZHandle h);
int32_t QZLogin(QZHandle h, const char *UserId, const char *Password);
void QZLogout(QZHandle h);
int32_t QZGetAccessKey(QZHandle h, char *Buf, int32_t MaxLen);
int32_t QZRequestUserData(QZHandle h, char *Buf, int32_t MaxLen);
int32_t QZChangePassword(QZHandle h, const char *NewPassword);
int32_t QZRequestPassword(QZHandle h, const char *UserId);
int32_t QZSendFaxDoc(QZHandle h, int32_t bMaster, const char *Filename);
int32_t QZSendFaxJob(QZHandle h, const char *JobData, uint32_t *ServerId);
int32_t QZSendBriefDoc(QZHandle h, int32_t bMaster, const char *Filename);
int32_t QZSendBriefRcpt(QZHandle h, const char *Recipient, uint32_t *ServerId);
int32_t QZSendBriefJob(QZHandle h, const char *JobData, uint32_t *ServerId);
int32_t QZSendInvoiceDoc(QZHandle h, int32_t bMaster, const char *Filename);
int32_t QZSendInvoiceJob(QZHandle h, const char *JobData, uint32_t *ServerId);
int32_t QZSendInvoiceBody(QZHandle h, const char *BodyFilename);
int32_t QZSendSMSText(QZHandle h, const char *Filename);
int32_t QZSendSMSJob(QZHandle h, const char *JobData, uint32_t *ServerId);
int32_t QZGetJobStatus(QZHandle h, const char *MsgId, int32_t *JobStatus, char *DateBuf,
                       int32_t DateMaxLen, char *RemoteIdBuf, int32_t RemoteIdMaxLen);
int32_t QZJobStorno(QZHandle h, const char *MsgId);
int32_t QZRequestFaxMsgCount(QZHandle h, int32_t *MsgCount, int32_t *MsgSize);
int32_t QZRetrieveFaxMsg(QZHandle h, int32_t MsgId, const char *Filename, int32_t *RxDate,
                         int32_t *PageCount, char *SenderBuf, int32_t SenderMaxLen,
                         char *OriginatorBuf, int32_t OriginatorMaxLen, char *CalledBuf,
                         int32_t CalledMaxLen);
int32_t QZDeleteFaxMsg(QZHandle h, int32_t MsgId);
int32_t QZCheckForUpdate(QZHandle h, const char *ProductCode, const char *ProgramDir,
                         int32_t *UpdateAvailable);
int32_t QZGetUpdateFile(QZHandle h, const char *ProductCode, const char *ProgramDir,
                        const char *UpdateFile);
int32_t QZGetNews(QZHandle h, char *Buf, int32_t MaxLen);
int32_t QZGetPopupNews(QZHandle h, char *NewsBuf, int32_t NewsMaxLen, char *LinkBuf,
                       int32_t LinkMaxLen, int32_t *Duration);
int32_t QZAuftragNew(QZHandle h, const char *JobParams, const char *JobData, char *JobNrBuf,
                     int32_t JobNrMaxLen, int32_t *JobStatus);
int32_t QZAuftragStornieren(QZHandle h, const char *JobNr, int32_t *Status);
int32_t QZAuftragFreigeben(QZHandle h, const char *JobNr);
int32_t QZAuftragRequest(QZHandle h, const char *JobNr, const char *KdNr, const char *DestDir,
                         char *ParamsBuf, int32_t ParamsMaxLen);

#ifdef __cplusplus
}
#endif

#endif
