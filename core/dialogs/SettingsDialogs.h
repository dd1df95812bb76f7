#pragma once
// The settings dialogs on one base: TfrmQZSetupVorlage tracks the edited
// controls, saves on request and asks before changes are dropped;
// TfrmFaxprinterSetup edits the virtual printer's settings; TfrmProxySettings
// (on the plain dialog template) the proxy. Nothing is written before the
// user saves, and a value that cannot be stored is refused before anything
// is written.
#include <QString>

#include "foundation/SystemTools.h"
#include "foundation/forms/QZVorlage.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class TQZIniFile;

// A port given as text: a whole number from 1 to 65535, else 0.
int PortFromText(const QString &text);

class TfrmQZSetupVorlage : public TfrmQZVorlage {
  Q_OBJECT
 public:
  explicit TfrmQZSetupVorlage(QWidget *owner = nullptr);
  void SetLanguage(int language) override;

  TQZIniFile *IniFile() const { return FIniFile; }
  void SetIniFile(TQZIniFile *ini) { FIniFile = ini; }

  virtual void LoadSettings() {}
  virtual void SaveSettings() {}
  virtual bool SettingsUnchanged() { return true; }
  virtual bool CheckSettings() { return true; }

  // Enables btnSave exactly while something changed (not while loading).
  void FieldCheck();

  void done(int result) override;

  QPushButton *btnSave = nullptr;
  QPushButton *btnSaveAndExit = nullptr;

 protected:
  void AfterShow() override;
  void HandleCtrlEnter() override;
  void showEvent(QShowEvent *e) override;

  ControlValueRecord FSaveValues;
  TQZIniFile *FIniFile = nullptr;
  bool FLoading = false;

 private:
  void SaveClick();
  void SaveAndExitClick();
  bool FLoaded = false;
  bool FClosing = false;
};

class TfrmSetup : public TfrmQZSetupVorlage {
  Q_OBJECT
 public:
  explicit TfrmSetup(QWidget *owner = nullptr);
  void SetLanguage(int language) override;

  void LoadSettings() override;
  void SaveSettings() override;
  bool SettingsUnchanged() override;
  // Refuses a port that is no whole number from 1 to 65535, and a customer
  // number that is neither empty nor a whole number greater than 0
  // (message; the dialog stays open with what was typed).
  bool CheckSettings() override;
  void done(int result) override;

  QLabel *lblSetup2 = nullptr;
  QLineEdit *edPers[10] = {};
  QLineEdit *edQZPServer = nullptr;
  QLineEdit *edQZPPort = nullptr;
  QCheckBox *cbUseSOAP = nullptr;
  QLineEdit *edKundenId = nullptr;
  QLineEdit *edPassword = nullptr;
  QFrame *pnlLanguage = nullptr;
  QPushButton *mblangGerman = nullptr;
  QPushButton *mblangEnglish = nullptr;
  QPushButton *mblangSpanish = nullptr;
  QPushButton *btnAutoConfigure = nullptr;
  QPushButton *btnProxy = nullptr;
  QPushButton *btnChangePassword = nullptr;
  QPushButton *btnRequestPassword = nullptr;
  QPushButton *mbFaxprinter = nullptr;
  QPushButton *mbDBRecover = nullptr;
  QPushButton *mbMandanten = nullptr;
  QPushButton *mbLetterPrinter = nullptr;

 protected:
  void showEvent(QShowEvent *e) override;

 private:
  QPushButton *LanguageButton(int language) const;
  void LanguageClick(int language);
  QList<QWidget *> TrackedEdits() const;
  QList<QLabel *> FLabels;
};

class TfrmFaxprinterSetup : public TfrmQZSetupVorlage {
  Q_OBJECT
 public:
  explicit TfrmFaxprinterSetup(QWidget *owner = nullptr);
  void SetLanguage(int language) override;

  void LoadSettings() override;
  void SaveSettings() override;
  bool SettingsUnchanged() override;

  // Alt+D: asks for the virtual printer's debug level ("Debugmode", at most
  // four characters) and sets it on OK; a text that is no whole number
  // sets 0. A level that cannot be set is reported.
  void AskDebugLevel();

  QLabel *lblSetup = nullptr;
  QCheckBox *cbPreview = nullptr;
  QFrame *pnlPrint = nullptr;
  QLabel *lblPrint = nullptr;
  QRadioButton *rbPrintBW200x200 = nullptr;
  QRadioButton *rbPrintBW200x400 = nullptr;
  QRadioButton *rbPrintColor = nullptr;
  QPushButton *mbInstall = nullptr;
  QPushButton *mbUninstall = nullptr;

 protected:
  bool eventFilter(QObject *watched, QEvent *e) override;
};

class TfrmProxySettings : public TfrmQZVorlage {
  Q_OBJECT
 public:
  explicit TfrmProxySettings(TQZIniFile &ini, int proxyType, QWidget *owner = nullptr);
  void SetLanguage(int language) override;

  // OK: refuses a port that is no whole number from 1 to 65535 (message,
  // nothing stored); otherwise stores and closes.
  void SaveAndExitClick();
  // The selection rule: the edits only for a proxy, defaults when empty.
  void SelectionChanged();

  QComboBox *cbProxyVersion = nullptr;
  QLineEdit *edProxyServer = nullptr;
  QLineEdit *edProxyPort = nullptr;
  QLineEdit *edProxyUsername = nullptr;
  QLineEdit *edProxyPassword = nullptr;
  QPushButton *btnSaveAndExit = nullptr;

 private:
  ControlValueRecord FSaveValues;
  TQZIniFile &FIniFile;
  int FProxyType;
  QList<QLabel *> FLabels;
};

int ShowSetup(TQZIniFile &ini);
int ShowFaxprinterSetup(TQZIniFile &ini);
int ShowProxySettings(TQZIniFile &ini, int proxyType);
