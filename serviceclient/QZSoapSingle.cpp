// Single sends, the fax in-box and the news of a session.
#include <QFile>
#include <QFileInfo>

#include "foundation/AnsiText.h"
#include "foundation/FileErrors.h"
#include "foundation/StringTools.h"
#include "serviceclient/ClientMessages.h"
#include "serviceclient/ClientSupport.h"
#include "serviceclient/QZSoapClient.h"
#include "platform/SharedFolder.h"

using namespace Qt::StringLiterals;

namespace {

// 404 (not logged in) and 432 (job without document) of the single sends.
int MapSingleSend(int code, bool jobCall) {
  // Maps a server answer to the export's result: 200 becomes 0 and 404 becomes crNotAuthorized for
  // every single send. 432 becomes crSingleSendRefused only for job calls, and any other code
  // passes through unchanged. For example, a document send answered with 432 returns 432, but a
  // job send answered with 432 returns crSingleSendRefused.
  if (code == 200) return 0;
  if (code == 404) return crNotAuthorized;
  if (jobCall && code == 432) return crSingleSendRefused;
  return code;
}

// The file name without its folder: the part after the last "\", "/" or ":".
QString BareFileName(const QString &path) {
  // cut starts at -1, so a path with no separator comes back whole. For "C:\in\a.pdf" the last
  // separator is at index 5 and mid(6) gives "a.pdf"; a colon also counts, so "C:a.pdf" gives
  // "a.pdf".
  qsizetype cut = -1;
  for (qsizetype i = 0; i < path.size(); ++i) {
    const QChar c = path.at(i);
    if (c == u'\\' || c == u'/' || c == u':') cut = i;
  }
  return path.mid(cut + 1);
}

}  // namespace

// Shared by the fax, letter and invoice document sends; captionRow picks the status caption. The
// progress display brackets only the remote call, so it stops before the answer is mapped, even
// when the call throws. The answer is mapped as a non-job call, so 432 is not translated.
int TdmQZSoapClient::SendDocument(int captionRow, int bMaster, const QString &Filename,
                                  int (IQuazel::*call)(bool, const TSoapAttachmentPtr &)) {
  return Frame([&] {
    Caption(ClientMessageText(captionRow));
    SendHeader();
    const TSoapAttachmentPtr document = TSoapAttachment::FromFile(Filename);
    int code;
    {
      TTransferProgress progress(*this);
      // Only bMaster == 1 sends true; 0, 2 or any other value sends false.
      code = CheckResult((Service().*call)(bMaster == 1, document), true);
    }
    return MapSingleSend(code, false);
  });
}

// The job text is split by TextToStringArray inside the lambda, so the split happens after
// SendRecipients has checked for an abort and sent the header.
int TdmQZSoapClient::SendJob(const QString &JobData, quint32 &ServerId,
                             int (IQuazel::*call)(const ArrayofString &, quint32 &)) {
  return SendRecipients(ServerId, [&](IQuazel &service, quint32 &docId) {
    return (service.*call)(TextToStringArray(JobData), docId);
  });
}

// An abort that is already pending returns crAborted before any header is sent. ServerId receives
// docId whatever code comes back, and the answer is mapped as a job call, so 432 becomes
// crSingleSendRefused.
int TdmQZSoapClient::SendRecipients(quint32 &ServerId,
                                    const std::function<int(IQuazel &, quint32 &)> &call) {
  return Frame([&] {
    if (AbortRequested()) return static_cast<int>(crAborted);
    SendHeader();
    quint32 docId = 0;
    const int code = CheckResult(call(Service(), docId), false);
    ServerId = docId;
    return MapSingleSend(code, true);
  });
}

int TdmQZSoapClient::SendFaxDoc(int bMaster, const QString &Filename) {
  return SendDocument(capSendFaxDoc, bMaster, Filename, &IQuazel::SendFaxDoc);
}

int TdmQZSoapClient::SendFaxJob(const QString &JobData, quint32 &ServerId) {
  return SendJob(JobData, ServerId, &IQuazel::SendFaxJob);
}

namespace {
// The most an SMS text file may hold.
constexpr qint64 kMaxSmsTextFileBytes = 1024 * 1024;
}  // namespace

// The file is read with a byte bound, and each element of TextToStringArray gets CR LF appended.
// Trimming then drops the trailing CR LF of the last line before control characters are escaped.
// For example, lines "Hi" and "there" become "Hi\r\nthere\r\n", which is trimmed to "Hi\r\nthere".
int TdmQZSoapClient::SendSMSText(const QString &Filename) {
  return Frame([&] {
    Caption(ClientMessageText(capSendSMSText));
    // A plain file only, read through its own descriptor with a bound: the
    // text may lie in a folder other accounts may write in.
    QByteArray bytes;
    QString why;
    if (!platform::ReadPlainFile(Filename, kMaxSmsTextFileBytes, &bytes, &why))
      throw EFOpenError(FileErrorText(Filename, errno));
    QString text;
    for (const QString &line : TextToStringArray(AnsiToString(bytes)))
      text += line + u"\r\n"_s;
    const QString smsText = EscapeControlChars(TrimBlanksAndControls(text));
    SendHeader();
    const int code = CheckResult(Service().SendSMSText(smsText), true);
    return MapSingleSend(code, false);
  });
}

int TdmQZSoapClient::SendSMSJob(const QString &JobData, quint32 &ServerId) {
  return SendJob(JobData, ServerId, &IQuazel::SendSMSJob);
}

int TdmQZSoapClient::SendBriefDoc(int bMaster, const QString &Filename) {
  return SendDocument(capSendBriefDoc, bMaster, Filename, &IQuazel::SendBriefDoc);
}

int TdmQZSoapClient::SendBriefRcpt(const QString &Recipient, quint32 &ServerId) {
  return SendRecipients(ServerId, [&](IQuazel &service, quint32 &docId) {
    return service.SendBriefRcpt(Recipient, docId);
  });
}

int TdmQZSoapClient::SendBriefJob(const QString &JobData, quint32 &ServerId) {
  return SendJob(JobData, ServerId, &IQuazel::SendBriefJob);
}

int TdmQZSoapClient::SendInvoiceDoc(int bMaster, const QString &Filename) {
  return SendDocument(capSendInvoice, bMaster, Filename, &IQuazel::SendInvoiceDoc);
}

int TdmQZSoapClient::SendInvoiceJob(const QString &JobData, quint32 &ServerId) {
  return SendJob(JobData, ServerId, &IQuazel::SendInvoiceJob);
}

// Shared by the invoice body and attachment sends, both under the capSendInvoice caption. The
// server receives only the bare file name, along with the file's content.
int TdmQZSoapClient::SendNamedFile(const QString &FileName, int missingCode,
                                   int (IQuazel::*call)(const QString &,
                                                        const TSoapAttachmentPtr &)) {
  return Frame([&] {
    Caption(ClientMessageText(capSendInvoice));
    // A missing path or a directory makes no server call and sends no header. The file name
    // becomes the detail text, and the caller's missingCode is returned.
    if (!QFileInfo(FileName).isFile()) {
      FLastErrorMsg = FileName;
      return missingCode;
    }
    SendHeader();
    const TSoapAttachmentPtr file = TSoapAttachment::FromFile(FileName);
    int code;
    {
      TTransferProgress progress(*this);
      code = CheckResult((Service().*call)(BareFileName(FileName), file), true);
    }
    return code == 200 ? 0 : code;
  });
}

int TdmQZSoapClient::SendInvoiceBody(const QString &BodyFilename) {
  return SendNamedFile(BodyFilename, crMailBodyMissing, &IQuazel::SendInvoiceBody);
}

int TdmQZSoapClient::SendInvoiceAttachment(const QString &AttachmentFilename) {
  return SendNamedFile(AttachmentFilename, crAttachmentMissing, &IQuazel::SendInvoiceAttachment);
}

// On 200, JobStatus is set. The date and remote id are set only when the status is not negative;
// otherwise they keep the caller's values. 440 counts as success, with status 85 and empty texts.
// Any other code sets status 0 and is returned.
int TdmQZSoapClient::GetJobStatus(const QString &MsgId, int &JobStatus, QString &JobDatum,
                                  QString &JobRemoteId) {
  return Frame([&] {
    Log(6, ClientMessageText(capGetJobStatus) + u" "_s + MsgId);
    ShowStatus(ClientMessageText(capGetJobStatus) + u"\r"_s + MsgId);
    if (AbortRequested()) return static_cast<int>(crAborted);
    quint32 docId = 0;
    DocIdFromText(MsgId, docId);  // no number: 0, and the server answers for it
    qint32 sendResult = 0;
    QDateTime sendDate;
    QString remoteId;
    SendHeader();
    const int code =
        CheckResult(Service().GetJobStatus(docId, sendResult, sendDate, remoteId), false);
    if (code == 200) {
      JobStatus = sendResult;
      if (sendResult >= 0) {
        JobRemoteId = remoteId;
        // Fourteen digits from year to second, in UTC; an invalid date gives an empty text.
        JobDatum = sendDate.isValid() ? sendDate.toUTC().toString(u"yyyyMMddHHmmss"_s) : QString();
      }
      return 0;
    }
    if (code == 440) {
      JobStatus = 85;
      JobDatum.clear();
      JobRemoteId.clear();
      return 0;
    }
    JobStatus = 0;
    return code;  // the server's failure, not success
  });
}

// 200 gives 0 and 201 gives crNotCancelled. Every other code, whatever the server sent, becomes
// crNoData, so the server's own code is not passed on.
int TdmQZSoapClient::JobStorno(const QString &MsgId) {
  return Frame([&] {
    Log(6, ClientMessageText(capJobStorno) + u" "_s + MsgId);
    ShowStatus(ClientMessageText(capJobStorno) + u"\r"_s + MsgId);
    if (AbortRequested()) return static_cast<int>(crAborted);
    quint32 docId = 0;
    DocIdFromText(MsgId, docId);  // no number: 0, and the server answers for it
    SendHeader();
    const int code = CheckResult(Service().QZEJobStorno(docId), false);
    if (code == 200) return 0;
    if (code == 201) return static_cast<int>(crNotCancelled);
    return static_cast<int>(crNoData);  // whatever else kept the send from being cancelled
  });
}

// FMsgCount keeps the count as the total shown by RetrieveFaxMsg's caption. A failed request sets
// it and both outputs to 0.
int TdmQZSoapClient::RequestFaxMsgCount(int &MsgCount, int &MsgSize) {
  return Frame([&] {
    Caption(ClientMessageText(capRequestFaxMsgCount));
    SendHeader();
    quint32 count = 0, size = 0;
    const int code = CheckResult(Service().RequestFaxMsgCount(count, size), true);
    if (code != 200) {
      FMsgCount = 0;
      MsgCount = 0;
      MsgSize = 0;
      return code;
    }
    FMsgCount = count;
    MsgCount = static_cast<int>(count);
    MsgSize = static_cast<int>(size);
    return 0;
  });
}

// MsgId counts from zero, but the caption counts from one: MsgId 0 with FMsgCount 3 shows "1" and
// "3". Widening to qint64 keeps MsgId + 1 from overflowing at the int maximum.
int TdmQZSoapClient::RetrieveFaxMsg(int MsgId, const QString &Filename, int &RxDate, int &PageCount,
                                    QString &SenderId, QString &Originator, QString &CalledNumber) {
  return Frame([&] {
    FRxProgressMsg = FormatClientText(
        ClientMessageText(capRetrieveFaxMsg),
        {QString::number(static_cast<qint64>(MsgId) + 1), QString::number(FMsgCount)});
    Caption(FRxProgressMsg);
    SendHeader();
    // The text outputs are emptied first, so a call that fails before filling them does not hand
    // back the caller's old values.
    SenderId.clear();
    Originator.clear();
    CalledNumber.clear();
    TSoapAttachmentPtr image;
    QDateTime received;
    quint32 pages = 0;
    int code;
    {
      TTransferProgress progress(*this);
      code = CheckResult(Service().GetFaxMsg(static_cast<quint32>(MsgId), image, received, pages,
                                             SenderId, Originator, CalledNumber),
                         true);
    }
    if (code != 200) return code;
    // RxDate and PageCount are set before the image check, so a 200 answer without an image still
    // reports them alongside crNoData.
    RxDate = DateTimeToDosStamp(received.toLocalTime());
    PageCount = static_cast<int>(pages);
    if (!image) return static_cast<int>(crNoData);
    image->SaveToFile(Filename);
    return 0;
  });
}

// Sets no caption. Only an abort that is already pending stops the delete before the header is
// sent.
int TdmQZSoapClient::DeleteFaxMsg(int MsgId) {
  return Frame([&] {
    if (AbortRequested()) return static_cast<int>(crAborted);
    SendHeader();
    const int code = CheckResult(Service().DeleteFaxMsg(static_cast<quint32>(MsgId)), false);
    return code == 200 ? 0 : code;
  });
}

int TdmQZSoapClient::GetNews(QString &News) {
  return Frame([&] {
    Caption(ClientMessageText(capGetNews));
    if (AbortRequested()) return static_cast<int>(crAborted);
    SendHeader();
    // News is emptied before the call, so a failed request does not return the caller's earlier
    // text.
    News.clear();
    const int code = CheckResult(Service().GetNews(News), false);
    return code == 200 ? 0 : code;
  });
}

// Makes no server call and does not go through Frame. It always returns 0, with empty news and
// link and a Duration of -1.
int TdmQZSoapClient::GetPopupNews(QString &News, QString &Link, int &Duration) {
  News.clear();
  Link.clear();
  Duration = -1;
  return 0;
}
