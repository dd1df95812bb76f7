#pragma once
// TfrmNewJob: the modal wizard in which the user prepares one fax (kind 0),
// SMS (1) or e-mail (2) job. It owns the step machinery, the job
// identifier, the wizard's private working folder and the clean-up of the
// job's files when it closes. The pages plug in through TNewJobPage: each
// page brings its sheet, its set-up, the check run by Next and the action
// on entering it.
#include <QDateTime>
#include <QList>
#include <QSqlDatabase>

#include <array>
#include <functional>
#include <memory>

#include "foundation/ClientJobId.h"
#include "foundation/forms/QZVorlage.h"

class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class TAuftragProvider;
class TQZIniFile;
class TfrmNewJob;
struct TJobChoices;

// Page indices of the wizard's page control.
enum TNewJobPageIndex {
  tsFaxbox = 0,
  tsSendeArt = 1,
  tsSMS = 2,
  tsMail = 3,
  tsEmpfaenger = 4,
  tsSendeTermin = 5,
  tsStart = 6,
  kNewJobPageCount = 7
};

struct TNewJobPage {
  QWidget *Sheet = nullptr;       // taken over by the wizard
  std::function<void()> Setup;    // when the wizard shows
  std::function<bool()> Check;    // Next: True to go on
  std::function<void()> Entered;  // on entering the page
  // The recipients page fills its source tree again after the recipient
  // administration.
  std::function<void()> Reload;
  // The summary page keeps an unsent job for the job list; False (the user
  // has been told why) keeps the wizard open.
  std::function<bool()> SaveJobForLater;
  // Each time the recipients page is left forward (the send time starts
  // again from the clock).
  std::function<void()> RecipientsChosen;
  // The page's part of the job's choices, read by the summary.
  std::function<void(TJobChoices &)> Choices;
  // Stores the page's last-used values and histories; the summary calls it
  // once it has taken the page's choices.
  std::function<void()> Remember;
  // The control that gets the focus when the page is entered.
  QWidget *FocusOnEnter = nullptr;
  // True while the focused control takes Enter itself (a line break in a
  // multi-line text) rather than the form moving on to the next control.
  std::function<bool(const QWidget *focused)> KeepsEnter;
};
using TNewJobPageFactory = std::function<TNewJobPage(TfrmNewJob &wizard)>;

// The pages known to the program; an empty factory removes one. A page
// that is not registered is shown empty and lets Next pass.
void RegisterNewJobPage(int pageIndex, TNewJobPageFactory factory);
bool NewJobPageRegistered(int pageIndex);
// A kind can be started once its document page exists.
bool NewJobKindAvailable(int jobArt);

// The recipient administration the wizard opens (the recipient window
// installs itself here; tests put recorders here).
using TShowRecipientsHook =
    std::function<int(TQZIniFile *ini, int jobArt, const QString &groupName)>;
extern TShowRecipientsHook ShowRecipientsHook;

class TfrmNewJob : public TfrmQZVorlage {
  Q_OBJECT
 public:
  // connection: the client's database, where the job rows are kept.
  TfrmNewJob(QWidget *owner, TQZIniFile *ini, const QSqlDatabase &connection, int jobArt,
             const QString &clientJobId);
  ~TfrmNewJob() override;

  // The clock of new identifiers (tests set their own).
  std::function<QDateTime()> Clock;

  QString NewClientJobId() const;
  void SetupSteps();
  bool NextStep();
  void PrevStep();
  void GotoStep(int pageIndex);
  void StepEntered();
  void SetStepState(int step, int state);
  void lbEmpfaengerClick();
  void lbPreviewClick();
  // The choices of every page of the kind, in step order.
  void FillJobChoices(TJobChoices &choices) const;
  // The last-used values of the page (see TNewJobPage::Remember).
  void RememberChoices(int pageIndex) const;

  int JobArt() const { return FJobArt; }
  int AktStep = 0;
  QList<int> FStepList;
  // The page index shown now.
  int CurrentPage() const;
  // The job identifier: the base name of every file of the job.
  QString FaxTitel;
  bool FFaxForceBW = true;
  // The wizard's own working folder (mode 0700), removed when it closes.
  QString JobTempDir() const { return FTempDir; }
  QString JobFolder() const;
  int AnzE = 0, AnzDupletten = 0, AnzBlacklist = 0, AnzInvalid = 0, AnzTotal = 0;
  QDateTime FSendeTermin;
  TQZIniFile *IniFile() const { return FIniFile; }
  // The client's database.
  QSqlDatabase Connection() const { return FConnection; }

  void SetLanguage(int language) override;

  QStackedWidget *pgStep = nullptr;
  QLabel *lblCaption = nullptr, *lblJobArt = nullptr;
  QFrame *pnlSteps = nullptr;
  std::array<QLabel *, 5> stStep{};
  std::array<QFrame *, 5> shStep{};
  QPushButton *btnZurueck = nullptr, *btnWeiter = nullptr;
  QToolButton *mbEmpfaenger = nullptr, *mbPreview = nullptr;

 public slots:
  void done(int result) override;

 protected:
  void HandleEscape() override;
  void DlgChange(bool &noDlgChange) override;
  void showEvent(QShowEvent *e) override;

 private:
  void FormShow();
  bool FormCloseQuery(int &result);
  void FormClose(int result);
  bool JobIdInUse(const QString &identifier) const;

  TQZIniFile *FIniFile;
  QSqlDatabase FConnection;
  int FJobArt;
  QString FTempDir;
  std::unique_ptr<TAuftragProvider> FAuftragProvider;
  std::array<TNewJobPage, kNewJobPageCount> FPages;
  bool FShown = false;
  bool FClosed = false;
};

// Opens the wizard modally for the kind (0, 1 or 2) and the identifier
// (empty for a new job); the modal result: 1 OK, 2 cancelled, 3 aborted.
int ShowNewJob(TQZIniFile *ini, const QSqlDatabase &connection, int jobArt,
               const QString &clientJobId);

// Send again: copies the source job's files, all but the kept parameters
// (".job") and the package (".zip"), under a fresh identifier that follows
// the wizard's rule and never equals the source's. The new identifier, or
// empty when nothing could be copied (no copy is left then).
QString CopyJobForSendAgain(const QString &jobFolder, const QString &journalFolder,
                            const QString &sourceId, const QDateTime &now,
                            const TJobIdInUse &usedByJob = {});
