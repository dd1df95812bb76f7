#pragma once
// TfrmQZPOffice: the program's main window. It hosts the job list and the
// recipient list, starts new jobs, refreshes all jobs, opens the settings,
// the client choice, the update, the about box and the provider's portal
// pages, offers the first-run sign-up choice and carries out the command
// line's job command once it is shown. Every application-wide notification
// is passed on to its list frames. Closing it ends the program.
#include <QStringList>

#include <functional>

#include "foundation/forms/QZVorlage.h"

class QButtonGroup;
class QToolButton;
class TdmQZPMainData;
class TFrameAuftraege;
class TFrameEmpfaenger;
class TQZIniFile;

class TfrmQZPOffice : public TfrmQZVorlage {
  Q_OBJECT
 public:
  // parameters: the command line without the program path.
  TfrmQZPOffice(QWidget *owner, TdmQZPMainData &mainData, const QStringList &parameters);
  ~TfrmQZPOffice() override;

  void SetViewMode(int Mode);
  int ViewMode() const { return FViewMode; }
  void UpdateCaption();
  void CheckFirstRun();
  // True when the account is configured: the user id, trimmed, is a whole
  // number above 0.
  static bool AccountConfigured(const QString &userId);

  void SetLanguage(int language) override;

  // Seams of the dialogs this window opens (tests put recorders here).
  std::function<int(int language)> OnShowRegSel;
  std::function<void(int jobArt, const QString &clientJobId)> OnShowNewJob;
  std::function<void(int kind)> OnOpenPortalPage;
  std::function<bool(bool allowAdministration)> OnSelectMandant;
  std::function<int()> OnShowSetup;
  // The core's AccountDataChanged when empty.
  std::function<void()> OnAccountDataChanged;
  // The data module's PerformUpdate when empty.
  std::function<void()> OnPerformUpdate;
  // The about box when empty.
  std::function<void()> OnShowAbout;

  TFrameAuftraege *FFrameAuftraege = nullptr;
  TFrameEmpfaenger *FFrameEmpfaenger = nullptr;

  QLabel *lbstVELMORA = nullptr, *lblIhreFaxNr = nullptr, *lblContext = nullptr;
  QPushButton *btnSendAndReceive = nullptr;
  QFrame *pnlNewJob = nullptr, *pnlViewSelect = nullptr, *pnlMainMenu = nullptr,
         *pnlTreeTop = nullptr, *pnlTree = nullptr;
  TAccelLabel *pnlVersenden = nullptr;
  QToolButton *mbFaxVersand = nullptr, *mbSMSVersand = nullptr, *mbeMailVersand = nullptr,
              *mbAuftraege = nullptr, *mbEmpfaenger = nullptr, *mbRegistrierung = nullptr,
              *mbMandanten = nullptr, *mbBenutzerdaten = nullptr, *mbKontostand = nullptr,
              *mbSetup = nullptr, *mbUpdate = nullptr;

  // The actions of the buttons.
  void NewJobClick(int jobArt);
  // Through OnShowNewJob when set, else the wizard (once its kind's
  // document page exists).
  void ShowNewJobFor(int jobArt, const QString &clientJobId);
  // The settings dialog; a changed account (user id or password, the user id
  // not empty) is passed on to the core.
  void SetupClick();
  void RegistrierungClick();
  void BenutzerdatenClick();
  void KontostandClick();
  void MandantenClick();
  void VersendenClick();
  // Asks whether to look for a newer version; on Yes downloads and
  // installs it.
  void UpdateClick();
  // The about box (a click on the title, or F1).
  void AboutClick();

 protected:
  void DlgChange(bool &noDlgChange) override;
  void AfterShow() override;
  void DefaultHandler(const TWindowMessage &message) override;
  void showEvent(QShowEvent *e) override;
  void hideEvent(QHideEvent *e) override;

 private:
  void NotifyAccountDataChanged();
  void FormShow();
  void FormHide();
  QString LayoutFile() const;

  TdmQZPMainData &FMainData;
  TQZIniFile *FIniFile;
  QStringList FParameters;
  int FViewMode = 0;
  bool FShownOnce = false;
  bool FAfterShowDone = false;
  QButtonGroup *FViewGroup = nullptr;
};

// The job identifier of the command line's job command "AUFTRAG <document>"
// (parameters without the program path): parameter 1 exactly "AUFTRAG"
// (case counts) and parameter 2 with its extension removed, when that is a
// bare name usable as a file name (no folder, no "..", no wildcard).
// found is false when the line holds no job command; the result is empty
// when the name is missing or unsafe.
QString JobCommandIdentifier(const QStringList &parameters, bool &found);
