// The job and program-update operations of a session.
#include <optional>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "foundation/DateTimeText.h"
#include "foundation/StringTools.h"
#include "serviceclient/ClientMessages.h"
#include "serviceclient/JournalArchive.h"
#include "serviceclient/QZSoapClient.h"
#include "platform/PlatformPaths.h"

using namespace Qt::StringLiterals;

namespace {

// Points the transport at the host's HTTPS endpoint while it lives, when the
// session runs over plain HTTP, and back at the session's endpoint after.
class TSecureEndpoint {
 public:
  TSecureEndpoint(ISoapTransport &transport, const QString &host)
      : FTransport(transport), FSaved(transport.URL()) {
    if (FSaved.startsWith(QString::fromUtf16(QuazelSchemes[1]), Qt::CaseInsensitive)) return;
    const TQuazelEndpoint tls = QuazelEndpointForPort(443);
    FTransport.SetURL(QuazelEndpointURL(host, tls.Program, tls.SchemeIndex));
  }
  ~TSecureEndpoint() { FTransport.SetURL(FSaved); }
  TSecureEndpoint(const TSecureEndpoint &) = delete;
  TSecureEndpoint &operator=(const TSecureEndpoint &) = delete;

 private:
  ISoapTransport &FTransport;
  QString FSaved;
};

}  // namespace

int TdmQZSoapClient::AuftragNew(const QString &JobParams, const QString &JobData, QString &JobNr,
                                int &JobStatus) {
  return Frame([&] {
    Caption(ClientMessageText(capAuftragNew));
    SendHeader();
    const TSoapAttachmentPtr archive = TSoapAttachment::FromFile(JobData);
    qint32 jobId = 0;
    int code;
    {
      TTransferProgress progress(*this);
      code = CheckResult(Service().JobSend(TextToStringArray(JobParams), archive), true);
    }
    if (code != 200) return code;
    SendHeader();
    qint32 status = 0;
    code = CheckResult(Service().JobActivate(jobId, status), false);
    JobStatus = status;
    JobNr = JobIdToText(jobId);
    return code == 200 ? 0 : code;
  });
}

int TdmQZSoapClient::AuftragStornieren(const QString &JobNr, int &Status) {
  return Frame([&] {
    Caption(ClientMessageText(capAuftragStornieren));
    if (AbortRequested()) return static_cast<int>(crAborted);
    qint32 jobId = 0;
    JobIdFromText(JobNr, jobId);  // no number: 0, and the server answers for it
    SendHeader();
    qint32 status = 0;
    const int code = CheckResult(Service().JobStorno(jobId, status), false);
    Status = status;
    return code == 200 ? 0 : code;
  });
}

int TdmQZSoapClient::AuftragFreigeben(const QString &JobNr) {
  return Frame([&] {
    Caption(ClientMessageText(capAuftragFreigeben));
    if (AbortRequested()) return static_cast<int>(crAborted);
    qint32 jobId = 0;
    JobIdFromText(JobNr, jobId);  // no number: 0, and the server answers for it
    SendHeader();
    const int code = CheckResult(Service().JobRelease(jobId), false);
    return code == 200 ? 0 : code;
  });
}

int TdmQZSoapClient::AuftragRequest(const QString &JobNr, const QString &, const QString &DestDir,
                                    QString &JobParams) {
  return Frame([&] {
    FRxProgressMsg = FormatClientText(ClientMessageText(capAuftragRequest), {JobNr});
    Caption(FRxProgressMsg);
    qint32 jobId = 0;
    JobIdFromText(JobNr, jobId);  // no number: 0, and the server answers for it
    SendHeader();
    ArrayofString status;
    int code = CheckResult(Service().JobStatus(jobId, status), true);
    if (code != 200) return code;
    JobParams = StringArrayToText(status);

    ShowStatus(ClientMessageText(capAuftragProtokoll));
    SendHeader();
    TSoapAttachmentPtr journal;
    {
      TTransferProgress progress(*this);
      code = CheckResult(Service().JobProtokoll(jobId, journal), true);
    }
    if (code == 201) return static_cast<int>(crNoJournal);
    if (code != 200) return code;
    if (!journal) return static_cast<int>(crNoData);

    // The archive is named from the number itself, never from the caller's text.
    const QString zipFile = QDir(DestDir).filePath(JobIdToText(jobId) + u".zip"_s);
    struct RemoveZip {
      QString name;
      ~RemoveZip() { QFile::remove(name); }
    } remove{zipFile};
    if (!platform::EnsureDir(DestDir))
      throw EFOpenError(u"The folder \"%1\" cannot be created"_s.arg(DestDir));
    journal->SaveToFile(zipFile);
    if (QFileInfo::exists(zipFile)) ExtractArchiveFlat(zipFile, DestDir, JournalUnpackLimit());
    return 0;
  });
}

namespace {

// Beside the update archive: its SHA-256 and the file-list entries it was
// downloaded for.
QString UpdateOfferFile(const QString &updateFile) { return updateFile + u".offer"_s; }

QByteArray FileSha256(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&f)) return {};
  return hash.result().toHex();
}

// The archive downloaded for this selection is still there, unchanged.
bool KeptUpdateMatches(const QString &updateFile, const QStringList &selection) {
  const QFileInfo archive(updateFile);
  if (!archive.isFile() || archive.isSymLink()) return false;
  QFile offer(UpdateOfferFile(updateFile));
  if (!offer.open(QIODevice::ReadOnly)) return false;
  QStringList lines = QString::fromUtf8(offer.readAll()).split(u'\n', Qt::SkipEmptyParts);
  if (lines.isEmpty()) return false;
  const QString digest = lines.takeFirst();
  return lines == selection && digest.toLatin1() == FileSha256(updateFile);
}

void RemoveKeptUpdate(const QString &updateFile) {
  const QFileInfo archive(updateFile);
  if (archive.isFile() && !archive.isSymLink()) QFile::remove(updateFile);
  QFile::remove(UpdateOfferFile(updateFile));
}

}  // namespace

int TdmQZSoapClient::CheckForUpdate(const QString &, const QString &, int &UpdateAvailable) {
  UpdateAvailable = FUpdateAvailable ? 1 : 0;
  // A connect that failed is reported as that failure, not as "no update".
  if (FConnectResult && *FConnectResult != 0) return *FConnectResult;
  return 0;
}

int TdmQZSoapClient::GetUpdateFile(const QString &ProductCode, const QString &ProgramDir,
                                   const QString &UpdateFile) {
  return Frame([&] {
    Caption(ClientMessageText(capCompareFiles));
    // The archive is installed with root rights, so the file list and the
    // archive always come over HTTPS with the server's certificate checked,
    // also when the session itself runs over plain HTTP. A TLS failure ends
    // the download; it never falls back to HTTP.
    std::optional<TSecureEndpoint> secure;
    if (FService) secure.emplace(*FTransport, FHost);
    SendHeader();
    qint32 fileCount = 0;
    ArrayofString fileList;
    int code = CheckResult(Service().GetFileList(ProductCode, fileCount, fileList), true);
    if (code != 200) return code;

    if (FhStatus) FhStatus->Range(0, fileCount - 1);
    ArrayofString selection;
    const qsizetype n = std::min<qsizetype>(std::max(fileCount, 0), fileList.size());
    for (qsizetype i = 0; i < n; ++i) {
      const QString &entry = fileList.at(i);
      const QString relative = StrTokenAt(entry, u'#', 1);
      const QString stamp = StrTokenAt(entry, u'#', 2);
      bool newer = false;
      try {
        const QDateTime server = ParseDateTimeStr(stamp);
        QString local = relative;
        local.replace(u'\\', u'/');
        // The file's own modification instant, to the second: DOS stamps would
        // round it to two seconds and shift it by an hour around a clock change.
        const QFileInfo file(QDir(ProgramDir).filePath(local));
        const bool readable = file.isFile() && file.isReadable();
        const QDateTime mine = readable ? file.lastModified().toUTC() : QDateTime();
        // More than one minute newer than the file here (or no file here).
        const qint64 ahead = readable ? mine.secsTo(server) : 0;
        newer = !readable || ahead > 60;
      } catch (const EConvertError &e) {
        Log(3, u"Update entry \"%1\" skipped: %2"_s.arg(entry, e.Message()));
      }
      if (newer) selection.append(entry);
      const bool going = FhStatus ? FhStatus->Step(1) : true;
      if (!going) break;
    }
    if (FAborted) return static_cast<int>(crAborted);
    const QString offerFile = UpdateOfferFile(UpdateFile);
    if (selection.isEmpty()) {
      // An archive kept from an earlier try is no longer on offer.
      RemoveKeptUpdate(UpdateFile);
      return 0;
    }
    if (KeptUpdateMatches(UpdateFile, selection)) {
      Log(1, u"Update: the archive downloaded before is still the one offered"_s);
      return 0;
    }
    RemoveKeptUpdate(UpdateFile);

    FRxProgressMsg = ClientMessageText(capGetUpdateFile);
    Caption(FRxProgressMsg);
    SendHeader();
    TSoapAttachmentPtr archive;
    {
      TTransferProgress progress(*this);
      code = CheckResult(Service().GetFiles(ProductCode, selection, archive), true);
    }
    if (code != 200) return code;
    if (archive) {
      archive->SaveToFile(UpdateFile);
      // What the archive was made from: a second try at its installation
      // uses it while the server still offers the same files.
      const QByteArray digest = FileSha256(UpdateFile);
      QSaveFile offer(offerFile);
      if (digest.isEmpty() || !offer.open(QIODevice::WriteOnly) ||
          offer.write(digest + '\n' + selection.join(u'\n').toUtf8() + '\n') < 0 || !offer.commit())
        Log(2, u"Update: \"%1\" cannot be written; the next try downloads again"_s.arg(offerFile));
    }
    return 0;
  });
}
