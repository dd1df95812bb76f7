/*
 * Implements the job classes behind the exports as a chain TPrintJob, TQZPrintJob, TProfPrintJob,
 * TFxpPrintJob, each overriding hooks of the one above. The base class counts pages, keeps the
 * DEVMODEW from JobInfo, creates the document on the first page through InitializeDoc and adds
 * each spooler metafile through AddMetafileToDoc; EndDoc runs FinalizeDoc and then FinishJob or
 * CancelJob. TProfPrintJob reserves a time-based job identifier by creating an empty TIFF in the
 * job folder, and removes the files it made when cancelled. TFxpPrintJob turns the pages into a
 * fax TIFF, either through a page coder as they arrive or after a preview, and can park pages in a
 * shared collect file so that a later printout takes them up; the printout that writes the TIFF
 * also writes the token file and starts the main program.
 */
#include "printplugin/PrintJob.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "foundation/ClientJobId.h"
#include "foundation/MsgBox.h"
#include "foundation/Status.h"
#include "foundation/SystemTools.h"
#include "foundation/ini/QZIniFile.h"
#include "imaging/conversion/DocConvert.h"
#include "imaging/emf/DebugLog.h"
#include "imaging/emf/EnhMetaFile.h"
#include "imaging/emf/Metafile.h"
#include "imaging/tiff/TIFFImage.h"
#include "imaging/viewer/DocView.h"
#include "imaging/viewer/DocViewParams.h"
#include "platform/LockedFile.h"
#include "platform/PlatformPaths.h"
#include "platform/SharedFolder.h"

using namespace Qt::StringLiterals;

namespace printcatch {

namespace {

QString WithSlash(const QString &folder) {
  // An empty folder stays empty, so a missing path does not become the root "/".
  if (folder.isEmpty() || folder.endsWith(u'/')) return folder;
  return folder + u'/';
}

// Logs the system text, then shows the plug-in's own out-of-memory text for kErrorNotEnoughMemory
// and the system text for any other code.
void ShowPageError(uint32_t error) {
  PluginLog(3, u"AddMetafileToDoc"_s, SystemErrorText(error));
  MsgBox(MB_ICONERROR,
         error == kErrorNotEnoughMemory ? LangStr(kOutOfMemory) : SystemErrorText(error));
}

// The waiting printouts' pages (the collect file) may take far more than a
// settings file; a byte array holds at most about 2 GB.
constexpr qint64 kMaxCollectBytes = qint64(1) << 30;

// Reads a file that another printout may be replacing at the same time.
bool ReadLocked(const QString &path, QByteArray &data) {
  bool exists = false;
  QString error;
  // The 1 GB limit stays under a byte array's ceiling; a read failure is thrown as EOSError, while
  // a missing file is no error and only returns false.
  if (!platform::ReadFileShared(path, &data, &exists, &error, nullptr, kMaxCollectBytes))
    throw EOSError(0, error);
  return exists;
}

void WriteLocked(const QString &path, const std::function<QByteArray(const QByteArray &)> &make) {
  QString error;
  // The callback's bool is ignored: make gets the current content and returns the whole new
  // content, for example old + mine in FinishJob.
  const bool ok = platform::UpdateFileLocked(
      path, [&](const QByteArray &old, bool) -> std::optional<QByteArray> { return make(old); },
      &error, nullptr, kMaxCollectBytes);
  if (!ok) throw EOSError(0, error);
}

}  // namespace

// ---------------------------------------------------------------------------
// TPrintJob

TPrintJob::TPrintJob(const QString &Jobname) : FJobName(Jobname) {
  FStatus = CreateStatus(LangStr(kStatusTitle), QString(), 0, 0, true, CurrentLanguage);
  // Until TQZPrintJob::InitJob reads the settings, collect files live in this system folder.
  FTempPath = WithSlash(GetSpecialDir(3));
}

TPrintJob::~TPrintJob() {
  // The document is released before the status window closes; a close failure is only logged
  // because a destructor must not throw.
  FAktDoc.reset();
  try {
    StatusClose(FStatus);
  } catch (const std::exception &e) {
    PluginLog(5, u"iPrintJob.Destroy CloseStatus"_s, ExceptionText(e));
  }
}

// Fixed names in the temporary folder, so every printout that uses the same folder shares these
// collect files.
QString TPrintJob::GetCollectFileName() const {
  return FTempPath + ModuleName() + u".emf"_s;
}

QString TPrintJob::GetCollectTokenFileName() const {
  return FTempPath + ModuleName() + u".tok"_s;
}

void TPrintJob::InitJob() {
  PluginLog(5, u"PrintJob.InitJob"_s, QString());
}
void TPrintJob::FinishJob() {
  PluginLog(5, u"PrintJob.FinishJob"_s, QString());
}
void TPrintJob::CancelJob() {
  PluginLog(5, u"PrintJob.CancelJob"_s, QString());
}
void TPrintJob::InitPage() {
  PluginLog(5, u"PrintJob.InitPage"_s, QString());
}

bool TPrintJob::FinishPage() {
  PluginLog(5, u"PrintJob.FinishPage"_s, QString());
  // A false answer from StatusMessage stops the page: SendPage and TransferPage return false
  // without adding it.
  return StatusMessage(FStatus, FormatText(LangStr(kPageMessage), {FAktPage}));
}

// The base class accepts every text; TFxpPrintJob scans it for tokens.
bool TPrintJob::TextOut(const QString *, int, int, int, int, int, const QString *) {
  return true;
}

bool TPrintJob::InitializeDoc() {
  PluginLog(5, u"PrintJob.InitializeDoc"_s, QString());
  return true;
}

bool TPrintJob::FinalizeDoc(bool) {
  PluginLog(5, u"PrintJob.FinalizeDoc"_s, QString());
  return true;
}

int TPrintJob::JobInfo(uint32_t InfoType, intptr_t Info) {
  PluginLog(5, u"PrintJob.JobInfo"_s,
            u"InfoType=%1, Info=%2"_s.arg(HexHandle(InfoType), HexHandle(quintptr(Info))));
  if (InfoType == 3 && Info) {
    // Copies FDevModeW.size() bytes from the driver's pointer; the device name then becomes the
    // caption of later message boxes.
    std::memcpy(FDevModeW.data(), reinterpret_cast<const void *>(Info), FDevModeW.size());
    const TDevModeFacts dm = ReadDevMode(FDevModeW.data());
    MsgBoxCaption = dm.DeviceName;
    PluginLog(5, u"PrintJob.JobInfo"_s, u"DeviceName="_s + dm.DeviceName);
  } else if (InfoType == 4) {
    RaiseDebugLevel(int(Info));
  }
  return 0;
}

void TPrintJob::StartPage() {
  // Numbered before InitPage runs, so the hook and the progress text see the new page's number.
  ++FAktPage;
  PluginLog(5, u"PrintJob.StartPage"_s, u"AktPage=%1"_s.arg(FAktPage));
  InitPage();
}

bool TPrintJob::SendPage(void *hMetaFile) {
  PluginLog(5, u"Printjob.SendPage"_s,
            u"AktPage=%1, hMetaFile=%2"_s.arg(FAktPage).arg(HexHandle(quintptr(hMetaFile))));
  // A driver that skips StartPage still gets its page into a document.
  if (!FAktDoc && !InitializeDoc()) return false;
  if (!FinishPage()) return false;
  return AddMetafileToDoc(hMetaFile);
}

bool TPrintJob::TransferPage(void *BmpStream, uint32_t Size) {
  PluginLog(5, u"Printjob.TransferPage"_s,
            u"AktPage=%1, BmpStream=%2, Size=%3"_s.arg(FAktPage)
                .arg(HexHandle(quintptr(BmpStream)))
                .arg(Size));
  if (!FAktDoc && !InitializeDoc()) return false;
  if (!FinishPage()) return false;
  // Pages handed over as memory are refused without a message.
  if (Size > 0) return false;
  // Only Size 0 gets here, and the stream pointer is then handled like a metafile handle.
  return AddMetafileToDoc(BmpStream);
}

bool TPrintJob::AddMetafileToDoc(void *hMeta) {
  QByteArray bytes;
  uint32_t error = 0;
  // A copy failure is shown with the spooler's own error code.
  if (!CopySpoolerMetafile(hMeta, bytes, error)) {
    ShowPageError(error);
    return false;
  }
  try {
    FAktDoc->AddPage(emf::TEnhMetaFile::FromBytes(bytes));
    // Lets a subclass act on the new last page at once; TFxpPrintJob moves it into its coder.
    PageAdded();
  } catch (const emf::EInvalidMetafile &e) {
    PluginLog(3, u"AddMetafileToDoc"_s, e.Message());
    ShowPageError(kErrorInvalidData);
    return false;
  } catch (const std::bad_alloc &) {
    ShowPageError(kErrorNotEnoughMemory);
    return false;
  }
  return true;
}

bool TPrintJob::TextOutW(const QString *Text, int Len, int Row, int Col, int Height, int Width,
                         const QString *FontInfo) {
  return TextOut(Text, Len, Row, Col, Height, Width, FontInfo);
}

void TPrintJob::EndDoc(bool Aborted) {
  // On abort, FinalizeDoc(true) still runs so the document is released, and CancelJob follows
  // whatever it answers; otherwise FinishJob runs only when finalizing succeeded.
  if (Aborted) {
    FinalizeDoc(true);
    CancelJob();
  } else if (FinalizeDoc(false)) {
    FinishJob();
  } else {
    CancelJob();
  }
}

// ---------------------------------------------------------------------------
// TQZPrintJob

TQZPrintJob::TQZPrintJob(const QString &Jobname) : TPrintJob(Jobname) {}
TQZPrintJob::~TQZPrintJob() = default;

void TQZPrintJob::InitJob() {
  PluginLog(5, u"TQZPrintJob.InitJob Enter"_s, QString());
  QZIniProgramDirHasDefault = false;
  CreateIniFile();
  // The debug level, language and user data folder from the settings replace the constructor's
  // defaults, and the status window is reset to the title in the chosen language.
  RaiseDebugLevel(FIniFile->GetDocCtrlDEBUG());
  CurrentLanguage = FIniFile->GetSprache();
  FTempPath = WithSlash(FIniFile->GetUserDataDir());
  platform::EnsureDir(FTempPath);
  StatusReset(FStatus, LangStr(kStatusTitle), QString(), 0, 0);
  PluginLog(5, u"TQZPrintJob.InitJob Exit"_s, QString());
}

// ---------------------------------------------------------------------------
// TProfPrintJob

void TProfPrintJob::CreateIniFile() {
  FIniFile = std::make_unique<TQZIniFile>(0, ini_Prof_3);
  // Works in the last used data set of the settings.
  FIniFile->SetAktMandant(FIniFile->GetLastUsedMandant());
}

void TProfPrintJob::InitJob() {
  TQZPrintJob::InitJob();
  FJobFolder = WithSlash(FIniFile->GetAufVerz());
  // The identifier is the time "ddMMHHmm". A minute whose identifier has
  // files in the job folder is taken; so is one whose TIFF another printout
  // reserved a moment ago: wait for the next free minute.
  for (;;) {
    // For example, 14:05 on 3 March gives "03031405"; only one job can hold a given minute's
    // identifier.
    const QString id = JobClock().Now().toString(u"ddMMHHmm"_s);
    ProcessPendingMessages();
    // A minute whose identifier already has files in the job folder is skipped without trying to
    // create the TIFF.
    if (!JobFilesExist(FJobFolder, id)) {
      const QString path = FJobFolder + id + u".tif"_s;
      // A new entry of ours in the folder reached without a link (no link
      // or FIFO of that name is opened), read and written like every file
      // of the folder.
      const int fd = platform::CreateNewFile(path);
      // A negative result with errno EEXIST means another printout created that TIFF first; the
      // loop pauses and tries again with the clock's next time.
      if (fd >= 0) {
        ::close(fd);
        FJobId = id;
        FIdReserved = true;
        break;
      }
      // The identifier is used unreserved: FIdReserved stays false, so CancelJob and FinishJob
      // leave that name alone.
      if (errno != EEXIST) {
        // A folder we cannot write: the identifier stays unreserved and
        // writing the document reports the failure.
        PluginLog(3, u"InitJob"_s,
                  u"Cannot reserve %1: %2"_s.arg(path,
                                                 QString::fromLocal8Bit(strerror(errno))));
        FJobId = id;
        break;
      }
    }
    // With the system clock, taken minutes are polled about four times a second until a free one
    // comes.
    JobClock().Pause();
  }
  PluginLog(5, u"TProfPrintJob.InitJob"_s, u"JobId="_s + FJobId);
}

void TProfPrintJob::CancelJob() {
  PluginLog(5, u"CancelJob"_s, FJobId + u"*.*"_s);
  // The reservation joins the made files so the empty TIFF is removed with them; clearing the flag
  // keeps a later call from adding it again.
  if (FIdReserved) MadeFile(FJobFolder + FJobId + u".tif"_s);
  for (const QString &file : std::as_const(FMadeFiles)) platform::RemoveFileInFolder(file);
  FMadeFiles.clear();
  FIdReserved = false;
}

void TProfPrintJob::StartMainProgram(const QStringList &Params) {
  const QString exe = MainProgramPath();
  // A missing program is reported with its path; the job's files stay in the folder.
  if (exe.isEmpty() || !QFileInfo(exe).isFile()) {
    MsgBox(MB_ICONERROR, FormatText(LangStr(kProgramNotFound), {exe}));
    return;
  }
  PluginLog(5, u"StartMainProgram"_s, exe + u' ' + Params.join(u' '));
  // Started detached, so the printing process does not wait for it; a failed start is only logged.
  if (!QProcess::startDetached(exe, Params))
    PluginLog(3, u"StartMainProgram"_s, u"Cannot start "_s + exe);
}

// ---------------------------------------------------------------------------
// TFxpPrintJob

void TFxpPrintJob::InitJob() {
  TProfPrintJob::InitJob();
  FShowPreview = FIniFile->GetFaxprinterPreview();
  // Each job starts in colour; InitializeDoc and the preview can switch it to black and white.
  JobForceBW = false;
}

bool TFxpPrintJob::TextOut(const QString *Text, int, int Row, int Col, int Height, int Width,
                           const QString *FontInfo) {
  // Only text that comes with a font description is scanned for tokens; any other text is
  // accepted.
  if (!FontInfo) return true;
  return FTokenFilter.ScanToken(Text ? *Text : QString(), FAktPage, Row, Col, Height, Width,
                                *FontInfo);
}

bool TFxpPrintJob::InitializeDoc() {
  PluginLog(5, u"InitializeDoc"_s, QString());
  const TDevModeFacts dm = ReadDevMode(FDevModeW.data());
  FXDPI = 196;
  FYDPI = FaxYResolution(dm);
  // Once set, black and white stays on for the job; a DEVMODE asking for monochrome turns it on.
  if (!JobForceBW && IsMonochrome(dm)) JobForceBW = true;
  FAktDoc = std::make_unique<TMetaDoc>();
  FWaitingPages = 0;
  QByteArray data;
  // An existing collect file holds the pages of earlier printouts that chose to wait; they are
  // loaded first so they come before this printout's pages, and FWaitingPages records how many
  // there are. A missing collect file means nothing waits, so the token collect file is removed.
  if (ReadLocked(GetCollectFileName(), data)) {
    try {
      QBuffer buffer(&data);
      buffer.open(QIODevice::ReadOnly);
      FAktDoc->LoadFromStream(buffer);
      FWaitingPages = FAktDoc->PageCount();
    } catch (const std::exception &e) {
      // A damaged collect file must not block every later printout: this
      // printout starts afresh and replaces it.
      PluginLog(3, u"InitializeDoc"_s, ExceptionText(e));
      // Pages already loaded are dropped, and FWaitingPages may still hold their count if the
      // failure came after it was set.
      FAktDoc->Clear();
    }
  } else {
    QFile::remove(GetCollectTokenFileName());
  }
  FCoder.reset();
  if (!FShowPreview) {
    // Two workers keep up with pages coming one by one; more would only
    // take processor time from the program printing them.
    // The coder alone keeps a page until it is drawn, so a long printout
    // needs no more memory than a short one.
    FCoder = std::make_unique<TFaxPageCoder>(FXDPI, FYDPI, JobForceBW, true, true, true, 2);
    // Waiting pages go to the coder first, in order, and the document is emptied; from then on
    // each page passes through FAktDoc only until PageAdded moves it on.
    for (int i = 0; i < FAktDoc->PageCount(); ++i) FCoder->Add(FAktDoc->GetPage(i)->Handle());
    FAktDoc->Clear();
  }
  return true;
}

void TFxpPrintJob::PageAdded() {
  if (!FCoder) return;
  // PageAdded runs right after AddPage, so the last page is the one just added.
  const int last = FAktDoc->PageCount() - 1;
  FCoder->Add(FAktDoc->GetPage(last)->Handle());
  FAktDoc->DeletePage(last);
}

bool TFxpPrintJob::FinalizeDoc(bool Aborted) {
  PluginLog(5, u"FinalizeDoc"_s, u"JobId="_s + FJobId);
  if (!FAktDoc) return true;
  bool result = true;
  try {
    if (Aborted) {
      result = true;
    } else if ((FCoder ? FCoder->Count() : FAktDoc->PageCount()) == 0) {
      result = false;
    } else {
      bool accepted = true;
      bool waitForMore = false;
      if (FShowPreview) {
        TShowDocParams params;
        InitShowDocParams(params);
        params.PanelMode = pm_none;
        // The colour or black-and-white choice is offered only when the job is not already black
        // and white.
        params.ButtonMode = (JobForceBW || FAktDoc->IsBW()) ? bm_OKCancel : bm_ColorBWCancel;
        params.AllowWaitForMore = true;
        accepted = ShowDoc(FAktDoc.get(), params);
        JobForceBW = JobForceBW || params.CreateJobBlackWhite;
        waitForMore = params.WaitForMore;
      }
      if (!accepted) {
        // The pages of every waiting printout are given up with this one.
        QFile::remove(GetCollectFileName());
        QFile::remove(GetCollectTokenFileName());
        result = false;
      } else if (waitForMore) {
        // The whole document, which already holds the earlier waiting pages, replaces the collect
        // file, so the old content is ignored. FWaitsForMore makes FinishJob park the tokens
        // instead of starting the program.
        WriteLocked(GetCollectFileName(), [this](const QByteArray &) {
          QBuffer buffer;
          buffer.open(QIODevice::WriteOnly);
          FAktDoc->SaveToStream(buffer);
          return buffer.data();
        });
        FWaitsForMore = true;
      } else {
        PluginLog(5, u"FinalizeDoc"_s, u"Save document "_s + FAktDoc->Filename);
        TNoltTIFFFile tiff;
        // With a coder the pages were encoded as they came; otherwise the whole document is
        // converted now with the job's resolutions.
        if (FCoder)
          FCoder->Finish(tiff);
        else
          MetaDocToTiff(tiff, *FAktDoc, FXDPI, FYDPI, JobForceBW, true, true);
        // Writes into the name the reservation created; MadeFile lets CancelJob remove it, and
        // FTiffWritten keeps FinishJob from deleting it.
        const QString target = FJobFolder + FJobId + u".tif"_s;
        tiff.SaveToFile(target);
        MadeFile(target);
        FTiffWritten = true;
        QFile::remove(GetCollectFileName());
      }
    }
  } catch (const std::exception &e) {
    const QString text = ExceptionText(e);
    // The error is shown inside the kWriteError text; result false makes EndDoc call CancelJob,
    // which removes the made files.
    MsgBox(MB_ICONERROR, FormatText(LangStr(kWriteError), {text}));
    PluginLog(3, u"FinalizeDoc"_s, u"Error: "_s + text);
    result = false;
  }
  // Coder and document are released on every path, including errors.
  FCoder.reset();
  FAktDoc.reset();
  return result;
}

void TFxpPrintJob::FinishJob() {
  TProfPrintJob::FinishJob();
  const QString reserved = FJobFolder + FJobId + u".tif"_s;
  // Removes the reserved empty TIFF when no TIFF was written into it, and clears the flag so a
  // later CancelJob does not add it to the made files.
  const auto dropReservation = [&] {
    if (FIdReserved && !FTiffWritten) platform::RemoveFileInFolder(reserved);
    FIdReserved = false;
  };
  if (FWaitsForMore) {
    // The tokens wait with the pages; the printout that writes the TIFF
    // puts them into its token file.
    if (FTokenFilter.Count() > 0) {
      const QByteArray mine = FTokenFilter.FileBytes(FWaitingPages);
      // This printout's token lines are appended to the shared token collect file after those of
      // earlier waiting printouts.
      WriteLocked(GetCollectTokenFileName(), [&](const QByteArray &old) { return old + mine; });
    }
    dropReservation();
    return;
  }
  if (QFile::exists(GetCollectFileName())) {
    // A printout without pages while others wait: nothing to hand over yet.
    dropReservation();
    return;
  }
  QByteArray lines;
  // Earlier printouts' tokens are read only when pages were waiting, and their lines come before
  // this printout's.
  if (FWaitingPages > 0) ReadLocked(GetCollectTokenFileName(), lines);
  lines += FTokenFilter.FileBytes(FWaitingPages);
  if (!lines.isEmpty()) {
    const QString tok = FJobFolder + FJobId + u".tok"_s;
    // Written only when there are token lines; it is named after the job identifier like the TIFF.
    WriteFileWhole(tok, lines);
    MadeFile(tok);
  }
  // The collected tokens now belong to this job's token file.
  QFile::remove(GetCollectTokenFileName());
  dropReservation();
  // The main program gets "AUFTRAG" and the TIFF name, for example "AUFTRAG 03031405.tif".
  StartMainProgram({u"AUFTRAG"_s, FJobId + u".tif"_s});
}

}  // namespace printcatch
