#pragma once
// The print job behind the plug-in's exports: one object per printout,
// from the start of the document to its end. The exports know only
// TPrintJob; the object they create is a TFxpPrintJob.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <memory>

#include "imaging/conversion/FaxPageCoder.h"
#include "printplugin/PluginLog.h"
#include "printplugin/TextFilter.h"
#include "printplugin/TokenFilter.h"

class IStatus;
class TMetaDoc;
class TQZIniFile;

namespace printcatch {

class TPrintJob {
 public:
  explicit TPrintJob(const QString &Jobname);
  virtual ~TPrintJob();
  TPrintJob(const TPrintJob &) = delete;
  TPrintJob &operator=(const TPrintJob &) = delete;

  // Job operations called by the exports.
  void StartDoc() { InitJob(); }
  void EndDoc(bool Aborted);
  void StartPage();
  // False refuses the page (the driver then ends the job as aborted).
  bool SendPage(void *hMetaFile);
  bool TransferPage(void *BmpStream, uint32_t Size);
  bool TextOutW(const QString *Text, int Len, int Row, int Col, int Height, int Width,
                const QString *FontInfo);

  // The slots of the job's class tree.
  virtual void InitJob();
  virtual void FinishJob();
  virtual void CancelJob();
  virtual void InitPage();
  virtual bool FinishPage();
  // False when the run became token text.
  virtual bool TextOut(const QString *Text, int Len, int Row, int Col, int Height, int Width,
                       const QString *FontInfo);
  virtual bool InitializeDoc();
  virtual bool FinalizeDoc(bool Aborted);
  virtual int JobInfo(uint32_t InfoType, intptr_t Info);

  TMetaDoc *AktDoc() const { return FAktDoc.get(); }
  QString JobName() const { return FJobName; }
  int AktPage() const { return FAktPage; }
  QString TempPath() const { return FTempPath; }
  void SetTempPath(const QString &value) { FTempPath = value; }
  const std::array<unsigned char, kDevModeSize> &DevModeW() const { return FDevModeW; }
  IStatus *Status() const { return FStatus; }
  TTextFilter &TextFilter() { return FTextFilter; }
  int XDPI() const { return FXDPI; }
  int YDPI() const { return FYDPI; }

  // "<user data folder>/Printcatch.emf": the pages that wait for more.
  QString GetCollectFileName() const;
  // Beside it, the token lines of those pages.
  QString GetCollectTokenFileName() const;

 protected:
  bool AddMetafileToDoc(void *hMeta);
  // The document's last page has just come in.
  virtual void PageAdded() {}

  std::unique_ptr<TMetaDoc> FAktDoc;
  QString FJobName;
  int FAktPage = 0;
  QString FTempPath;
  std::array<unsigned char, kDevModeSize> FDevModeW{};
  IStatus *FStatus = nullptr;
  TTextFilter FTextFilter;
  bool FPage1Detection = false;
  bool FShowPreview = false;
  int FXDPI = 196;
  int FYDPI = 196;
};

class TQZPrintJob : public TPrintJob {
 public:
  explicit TQZPrintJob(const QString &Jobname);
  ~TQZPrintJob() override;
  void InitJob() override;
  TQZIniFile *IniFile() const { return FIniFile.get(); }

 protected:
  virtual void CreateIniFile() = 0;
  std::unique_ptr<TQZIniFile> FIniFile;
};

class TProfPrintJob : public TQZPrintJob {
 public:
  using TQZPrintJob::TQZPrintJob;
  void InitJob() override;
  void CancelJob() override;
  QString JobId() const { return FJobId; }
  // The client's job folder, with a trailing "/".
  QString JobFolder() const { return FJobFolder; }
  TTokenFilter &TokenFilter() { return FTokenFilter; }

 protected:
  void CreateIniFile() override;
  // Starts the main program of the plug-in's install prefix with the
  // arguments; the program-not-found box when it is missing.
  void StartMainProgram(const QStringList &Params);
  // Notes a file of this job, which a cancel removes again.
  void MadeFile(const QString &path) { FMadeFiles << path; }

  QString FJobId;
  QString FJobFolder;
  TTokenFilter FTokenFilter;
  // The identifier's TIFF created empty at the start, so that no other
  // printout or the wizard takes the same identifier.
  bool FIdReserved = false;
  QStringList FMadeFiles;
};

class TFxpPrintJob : public TProfPrintJob {
 public:
  using TProfPrintJob::TProfPrintJob;
  void InitJob() override;
  void FinishJob() override;
  bool TextOut(const QString *Text, int Len, int Row, int Col, int Height, int Width,
               const QString *FontInfo) override;
  bool InitializeDoc() override;
  bool FinalizeDoc(bool Aborted) override;

  bool JobForceBW = false;

 protected:
  void PageAdded() override;

 private:
  // Without preview the fax pages are drawn and coded while the printout
  // goes on arriving; with it, only once the user has chosen.
  std::unique_ptr<TFaxPageCoder> FCoder;
  // Pages of waiting printouts at the front of this printout's document.
  int FWaitingPages = 0;
  bool FTiffWritten = false;
  bool FWaitsForMore = false;
};

}  // namespace printcatch
