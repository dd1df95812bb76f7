// The job and program-update operations of a session.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "foundation/DateTimeText.h"
#include "foundation/FileErrors.h"
#include "foundation/Language.h"
#include "foundation/StringTools.h"
#include "foundation/ini/QZIniFile.h"
#include "serviceclient/ClientMessages.h"
#include "serviceclient/JournalArchive.h"
#include "serviceclient/QZSoapClient.h"
#include "platform/PlatformPaths.h"

using namespace Qt::StringLiterals;

namespace {

// Points the transport at the provider's own update address over HTTPS
// while it lives, and back at the session's endpoint after. What the update
// brings is installed with root rights, so its origin is built in: the
// session's host comes from the shared settings, which every user of the
// program may change.
class TUpdateEndpoint {
 public:
  explicit TUpdateEndpoint(ISoapTransport &transport)
      : FTransport(transport), FSaved(transport.URL()) {
    const TQuazelEndpoint tls = QuazelEndpointForPort(443);
    FTransport.SetURL(QuazelEndpointURL(Host(), tls.Program, tls.SchemeIndex));
  }
  ~TUpdateEndpoint() { FTransport.SetURL(FSaved); }
  TUpdateEndpoint(const TUpdateEndpoint &) = delete;
  TUpdateEndpoint &operator=(const TUpdateEndpoint &) = delete;

  static QString Host() { return DefaultServerHost(); }

 private:
  ISoapTransport &FTransport;
  QString FSaved;
};

const TLangText kUpdateUnreachable = {
    u"Die Update-Adresse %1 ist nicht erreichbar: %2"_s,
    u"The update address %1 cannot be reached: %2"_s,
    u"No se puede acceder a la dirección de actualización %1: %2"_s};

// A call to the update address; a connection that fails names the address.
template <typename Call>
int UpdateCall(Call &&call) {
  try {
    return call();
  } catch (const ESOAPHTTPException &e) {
    throw ESOAPHTTPException(LangStr(kUpdateUnreachable).arg(TUpdateEndpoint::Host(), e.Message()));
  }
}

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

    // Unpacked straight from the file the answer was received into (this
    // process's own, in the user's temporary folder): a copy in the shared
    // journal folder could be swapped by another account before it is read.
    if (!platform::EnsureDir(DestDir)) throw EFOpenError(FileErrorText(DestDir, errno));
    ExtractArchiveFlat(journal->FileName(), DestDir, JournalUnpackLimit());
    return 0;
  });
}

namespace {

const TLangText kUpdateNotStored = {
    u"Das Update kann nicht unter \"%1\" gespeichert werden: %2"_s,
    u"The update cannot be stored as \"%1\": %2"_s,
    u"La actualización no se puede guardar como \"%1\": %2"_s};

// Whatever stands under the archive's name goes: an archive left from an
// earlier try is never used again. unlink removes the entry itself, never
// what a link names.
void RemoveUpdateArchive(const QString &updateFile) {
  const QByteArray name = QFile::encodeName(updateFile);
  struct stat st {};
  if (::lstat(name.constData(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(name.constData());
}

// Writes the download into a file this process makes itself under the
// archive's name (readable and writable by this user alone); a name that
// is still taken, by a link or another user's file, is refused.
void SaveUpdateArchive(const TSoapAttachment &archive, const QString &updateFile) {
  const QByteArray name = QFile::encodeName(updateFile);
  RemoveUpdateArchive(updateFile);
  const int out =
      ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0)
    throw EFOpenError(LangStr(kUpdateNotStored)
                          .arg(updateFile, QString::fromLocal8Bit(std::strerror(errno))));
  QFile in(archive.FileName());
  bool ok = in.open(QIODevice::ReadOnly);
  QByteArray block(256 * 1024, Qt::Uninitialized);
  while (ok) {
    const qint64 n = in.read(block.data(), block.size());
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (qint64 done = 0; ok && done < n;) {
      const ssize_t w = ::write(out, block.constData() + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      done += w > 0 ? w : 0;
    }
  }
  const int error = errno;
  ok = ok && ::fsync(out) == 0;
  ::close(out);
  if (!ok) {
    ::unlink(name.constData());
    throw EFOpenError(
        LangStr(kUpdateNotStored).arg(updateFile, QString::fromLocal8Bit(std::strerror(error))));
  }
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
    // archive always come from the provider's update address over HTTPS with
    // its certificate checked, whatever host and port the session uses. A
    // TLS failure ends the download; it never falls back to HTTP.
    std::optional<TUpdateEndpoint> secure;
    if (FService) secure.emplace(*FTransport);
    SendHeader();
    qint32 fileCount = 0;
    ArrayofString fileList;
    int code = CheckResult(
        UpdateCall([&] { return Service().GetFileList(ProductCode, fileCount, fileList); }), true);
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
    // An archive left from an earlier try is no longer used: every update
    // installs what this download brings.
    RemoveUpdateArchive(UpdateFile);
    if (selection.isEmpty()) return 0;

    FRxProgressMsg = ClientMessageText(capGetUpdateFile);
    Caption(FRxProgressMsg);
    SendHeader();
    TSoapAttachmentPtr archive;
    {
      TTransferProgress progress(*this);
      code = CheckResult(
          UpdateCall([&] { return Service().GetFiles(ProductCode, selection, archive); }), true);
    }
    if (code != 200) return code;
    if (archive) SaveUpdateArchive(*archive, UpdateFile);
    return 0;
  });
}
