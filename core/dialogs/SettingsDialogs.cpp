/*
 * Provides the settings dialogs that read and write a TQZIniFile. The shared base loads values
 * once, on the first show after SetIniFile, while FLoading keeps change signals from counting.
 * Each loaded value is kept in the FSaveValues snapshot; FieldCheck enables Save while the
 * controls differ from it, and done asks whether to save unsaved edits. TfrmSetup covers personal
 * fields, server, account and language, and opens the other dialogs. TfrmFaxprinterSetup adds the
 * fax printer's document mode through the system layer. TfrmProxySettings derives from the plain
 * form, loads in its constructor and writes only on OK.
 */
#include "core/dialogs/SettingsDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <memory>

#include "core/Clients.h"
#include "core/dialogs/QZConnectSetup.h"
#include "core/dmQZPMain.h"
#include "core/uQZTrans.h"
#include "foundation/Notification.h"

#include "core/SystemLayer.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/StringTools.h"
#include "foundation/ini/QZIniFile.h"

using namespace Qt::StringLiterals;

namespace {

const TLangText kSave = {u"Speichern"_s, u"Save"_s, u"Guardar"_s};
const TLangText kOk = {u"OK"_s};
const TLangText kCancel = {u"Abbrechen"_s, u"Cancel"_s, u"Cancelar"_s};
const TLangText kAskSave = {u"Sollen die Änderungen gespeichert werden?"_s, u"Save changes?"_s,
                            u"¿Gurardar cambios?"_s};
const TLangText kFaxprinter = {u"Faxdrucker"_s, u"Fax printer"_s, {}};
const TLangText kPreview = {u"Vorschau anzeigen"_s, u"Show Preview"_s, {}};
const TLangText kCreate = {u"Dokumente erstellen in"_s, u"Create documents"_s, {}};
const TLangText kBW = {u"S/W Standard"_s, u"B/W Standard"_s, {}};
const TLangText kBWFine = {u"S/W Hohe Auflösung"_s, u"B/W High Resolution"_s, {}};
const TLangText kColor = {u"Farbe"_s, u"Color"_s, {}};
const TLangText kInstall = {u"Installieren"_s, u"Install"_s, {}};
const TLangText kUninstall = {u"Deinstallieren"_s, u"Uninstall"_s, {}};
const TLangText kDocModeFailed = {
    u"Die Einstellungen des Faxdruckers konnten nicht geschrieben werden."_s,
    u"The fax printer's settings could not be written."_s,
    u"No se pudo escribir la configuración de la impresora de fax."_s};
const TLangText kDebugPrompt = {u"Debugmode"_s};
const TLangText kDebugLevelFailed = {
    u"Der Debugmodus des Faxdruckers konnte nicht gesetzt werden."_s,
    u"The fax printer's debug mode could not be set."_s,
    u"No se pudo establecer el modo de depuración de la impresora de fax."_s};
const TLangText kProxyType = {u"Proxy-Typ"_s, u"Proxy-Type"_s, {}};
const TLangText kProxyServer = {u"Proxy-Server"_s};
const TLangText kProxyPort = {u"Proxy-Port"_s};
const TLangText kUserName = {u"Benutzername"_s, u"User name"_s, {}};
const TLangText kPassword = {u"Kennwort"_s, u"Password"_s, {}};
const TLangText kBadPort = {u"Der Port muss eine ganze Zahl von 1 bis 65535 sein."_s,
                            u"The port must be a whole number from 1 to 65535."_s,
                            u"El puerto debe ser un número entero de 1 a 65535."_s};
const TLangText kBadUserId = {
    u"Die KundenId muss eine ganze Zahl größer als 0 sein. Lassen Sie das Feld leer, solange "
    u"Sie nicht registriert sind."_s,
    u"The UserId must be a whole number greater than 0. Leave it empty while you are not "
    u"registered."_s,
    u"El UserId debe ser un número entero mayor que 0. Déjelo vacío mientras no esté "
    u"registrado."_s};

constexpr int kFaxPrinterRow = 1;
// The longest customer number an account has.
constexpr int kUserIdDigits = 6;

const TLangText kSettings = {u"Einstellungen"_s, u"Settings"_s, u"Configuración"_s};
const TLangText kField = {u"Feld %1"_s, u"Field %1"_s, {}};
const TLangText kServer = {u"Server"_s};
const TLangText kPort = {u"Port"_s};
const TLangText kUseSoap = {u"XML/SOAP verwenden"_s, u"Use XML/SOAP"_s, {}};
const TLangText kUserId = {u"KundenId"_s, u"UserId"_s, {}};
const TLangText kLanguagePanel = {u" Sprachauswahl"_s, u" Language"_s, u" Idioma"_s};
const TLangText kAutoConfigure = {u"automatisch konfigurieren"_s, u"auto configure"_s, {}};
const TLangText kProxy = {u"Proxy"_s};
const TLangText kChangePassword = {u"Kennwort ändern"_s, u"Change password"_s, {}};
const TLangText kRequestPassword = {u"Kennwort zusenden"_s, u"Send password"_s, {}};
const TLangText kRepair = {u"Daten reparieren"_s, u"Repair database"_s, {}};
const TLangText kClients = {u"Mandanten"_s, u"Clients"_s, {}};
const TLangText kLetterPrinter = {u"Briefdrucker"_s};
const QString kHidden = u"[hidden]"_s;

}  // namespace

// Returns 0 for anything that is not a plain ASCII number from 1 to 65535. Surrounding blanks are
// trimmed. For example, " 443 " gives 443 and "080" gives 80, while "+80", "65536" and "" give 0.
int PortFromText(const QString &text) {
  bool ok = false;
  const QString t = text.trimmed();
  for (const QChar c : t)
    if (!c.isDigit() || c.unicode() > 127) return 0;
  const int port = t.toInt(&ok);
  return ok && port >= 1 && port <= 65535 ? port : 0;
}

// ------------------------------------------------------------ settings base

TfrmQZSetupVorlage::TfrmQZSetupVorlage(QWidget *owner) : TfrmQZVorlage(owner) {
  // Save starts disabled. FieldCheck enables it once a control differs from the snapshot.
  btnSave = new QPushButton(pnlBottom);
  btnSave->setObjectName(u"btnSave"_s);
  btnSave->setEnabled(false);
  btnSaveAndExit = new QPushButton(pnlBottom);
  btnSaveAndExit->setObjectName(u"btnSaveAndExit"_s);
  // The stretch pushes the Save and OK buttons to the right. Inserting at 1 and 2 puts them before
  // whatever the base form already placed in the bottom layout.
  BottomLayout()->insertStretch(0, 1);
  BottomLayout()->insertWidget(1, btnSave);
  BottomLayout()->insertWidget(2, btnSaveAndExit);
  connect(btnSave, &QPushButton::clicked, this, [this] { SaveClick(); });
  connect(btnSaveAndExit, &QPushButton::clicked, this, [this] { SaveAndExitClick(); });
}

void TfrmQZSetupVorlage::SetLanguage(int language) {
  TfrmQZVorlage::SetLanguage(language);
  btnSave->setText(LangStrIdx(kSave, language));
  btnSaveAndExit->setText(LangStrIdx(kOk, language));
  btnCancel->setText(LangStrIdx(kCancel, language));
}

void TfrmQZSetupVorlage::showEvent(QShowEvent *e) {
  // FLoaded limits loading to the first show. A form shown without an ini file loads nothing and
  // can be shown again later to load.
  if (!FLoaded && FIniFile) {
    FLoaded = true;
    SetLanguage(FIniFile->GetSprache());
    // SetControlValue fires the change signals, and FLoading makes FieldCheck ignore them. The
    // flag is cleared before a load failure is rethrown, so FieldCheck does not stay blocked.
    FLoading = true;
    try {
      LoadSettings();
    } catch (...) {
      FLoading = false;
      throw;
    }
    FLoading = false;
  }
  TfrmQZVorlage::showEvent(e);
}

void TfrmQZSetupVorlage::AfterShow() {
  TfrmQZVorlage::AfterShow();
}

void TfrmQZSetupVorlage::FieldCheck() {
  // An empty snapshot means nothing has been loaded yet, so no comparison is made.
  if (FSaveValues.isEmpty() || FLoading) return;
  btnSave->setEnabled(!SettingsUnchanged());
}

void TfrmQZSetupVorlage::SaveClick() {
  // If a check fails, nothing is stored and Save keeps its state.
  if (!CheckSettings()) return;
  SaveSettings();
  btnSave->setEnabled(false);
}

void TfrmQZSetupVorlage::SaveAndExitClick() {
  if (!CheckSettings()) return;
  SaveSettings();
  // FClosing tells done to skip the unsaved-changes question. The qualified call goes straight to
  // the form base, so neither this class's done nor a subclass override runs here.
  FClosing = true;
  TfrmQZVorlage::done(mrOk);
}

void TfrmQZSetupVorlage::HandleCtrlEnter() {
  SaveAndExitClick();
}

void TfrmQZSetupVorlage::done(int result) {
  // Cancel keeps the dialog open. Yes saves first, and keeps the dialog open if the check fails.
  // No closes and drops the changes.
  if (!FClosing && !SettingsUnchanged()) {
    const int answer = MsgBox(MB_YESNOCANCEL | MB_ICONQUESTION, LangStr(kAskSave));
    if (answer == IDCANCEL) return;
    if (answer == IDYES) {
      if (!CheckSettings()) return;
      SaveSettings();
    }
  }
  FClosing = false;
  TfrmQZVorlage::done(result);
}

// ------------------------------------------------------------ main settings

TfrmSetup::TfrmSetup(QWidget *owner) : TfrmQZSetupVorlage(owner) {
  setObjectName(u"frmSetup"_s);
  lblSetup2 = AddTitleLabel(u"lblSetup2"_s);
  auto *columns = new QHBoxLayout;
  RightLayout()->addLayout(columns);
  auto *pers = new QFormLayout;
  auto *account = new QFormLayout;
  columns->addLayout(pers);
  columns->addLayout(account);
  // Every edit built here reports text changes to FieldCheck. A limit of 0 leaves the length
  // unset.
  const auto edit = [this](const QString &name, int limit) {
    auto *e = new QLineEdit(pnlRight);
    e->setObjectName(name);
    if (limit > 0) e->setMaxLength(limit);
    connect(e, &QLineEdit::textChanged, this, [this] { FieldCheck(); });
    return e;
  };
  // Appends each row label to FLabels in build order. SetLanguage relies on that order: 10
  // personal fields, then server, port, customer number and password, then the language label.
  // Rows added with an empty label, such as the SOAP box and the buttons, add nothing to FLabels.
  const auto row = [this](QFormLayout *layout, QWidget *w) {
    auto *label = new QLabel(pnlRight);
    FLabels.append(label);
    layout->addRow(label, w);
  };
  for (int i = 0; i < 10; ++i) {
    // Field 1 has no limit, fields 2 and 3 allow 40 characters, and fields 4 to 10 allow 80.
    edPers[i] = edit(u"edPers%1"_s.arg(i + 1), i == 0 ? 0 : (i < 3 ? 40 : 80));
    row(pers, edPers[i]);
  }
  edQZPServer = edit(u"edQZPServer"_s, 0);
  edQZPPort = edit(u"edQZPPort"_s, 0);
  cbUseSOAP = new QCheckBox(pnlRight);
  cbUseSOAP->setObjectName(u"cbUseSOAP"_s);
  connect(cbUseSOAP, &QCheckBox::toggled, this, [this] { FieldCheck(); });
  // No length limit on the field: a cut would store another number without
  // a word. The check refuses a number longer than the account's six digits.
  edKundenId = edit(u"edKundenId"_s, 0);
  edPassword = edit(u"edPassword"_s, 20);
  edPassword->setEchoMode(QLineEdit::Password);
  row(account, edQZPServer);
  row(account, edQZPPort);
  account->addRow(QString(), cbUseSOAP);
  row(account, edKundenId);
  row(account, edPassword);
  btnAutoConfigure = new QPushButton(pnlRight);
  btnAutoConfigure->setObjectName(u"btnAutoConfigure"_s);
  btnProxy = new QPushButton(pnlRight);
  btnProxy->setObjectName(u"btnProxy"_s);
  btnProxy->hide();  // nothing in this edition shows it
  btnChangePassword = new QPushButton(pnlRight);
  btnChangePassword->setObjectName(u"btnChangePassword"_s);
  btnRequestPassword = new QPushButton(pnlRight);
  btnRequestPassword->setObjectName(u"btnRequestPassword"_s);
  for (QPushButton *b : {btnAutoConfigure, btnProxy, btnChangePassword, btnRequestPassword})
    account->addRow(QString(), b);
  pnlLanguage = new QFrame(pnlRight);
  pnlLanguage->setObjectName(u"pnlLanguage"_s);
  auto *languages = new QHBoxLayout(pnlLanguage);
  auto *languageLabel = new QLabel(pnlLanguage);
  FLabels.append(languageLabel);
  languages->addWidget(languageLabel);
  // The tags 1, 2 and 3 follow the order of the list, so German, English and Spanish match the
  // numbers used by SetSprache and LanguageButton.
  int tag = 1;
  for (auto [button, name, text] : {std::tuple{&mblangGerman, u"mblangGerman"_s, u"deutsch"_s},
                                    std::tuple{&mblangEnglish, u"mblangEnglish"_s, u"english"_s},
                                    std::tuple{&mblangSpanish, u"mblangSpanish"_s, u"español"_s}}) {
    *button = new QPushButton(text, pnlLanguage);
    (*button)->setObjectName(name);
    (*button)->setCheckable(true);
    (*button)->setAutoExclusive(true);
    const int language = tag++;
    // Clicking a language relabels the dialog at once. It is written to the ini file only when the
    // settings are saved.
    connect(*button, &QPushButton::clicked, this, [this, language] { LanguageClick(language); });
    languages->addWidget(*button);
  }
  RightLayout()->addWidget(pnlLanguage);
  RightLayout()->addStretch(1);

  mbFaxprinter = new QPushButton(pnlLeft);
  mbFaxprinter->setObjectName(u"mbFaxprinter"_s);
  mbDBRecover = new QPushButton(pnlLeft);
  mbDBRecover->setObjectName(u"mbDBRecover"_s);
  mbMandanten = new QPushButton(pnlLeft);
  mbMandanten->setObjectName(u"mbMandanten"_s);
  mbLetterPrinter = new QPushButton(pnlLeft);
  mbLetterPrinter->setObjectName(u"mbLetterPrinter"_s);
  mbLetterPrinter->hide();
  for (QPushButton *b : {mbFaxprinter, mbDBRecover, mbMandanten, mbLetterPrinter})
    LeftLayout()->addWidget(b);
  LeftLayout()->addStretch(1);

  // This and the other button handlers dereference FIniFile, so SetIniFile must come before the
  // dialog is shown.
  connect(btnAutoConfigure, &QPushButton::clicked, this, [this] {
    AutoConfigureConnectionFields(ConnectHostList(*FIniFile), edQZPServer, cbUseSOAP, edQZPPort);
  });
  connect(btnProxy, &QPushButton::clicked, this,
          [this] { ShowProxySettings(*FIniFile, cbUseSOAP->isChecked() ? 1 : 0); });
  connect(btnChangePassword, &QPushButton::clicked, this,
          [this] { ChangePasswordDialog(*FIniFile); });
  connect(btnRequestPassword, &QPushButton::clicked, this,
          [this] { SendPasswordRequest(*FIniFile, edKundenId->text()); });
  connect(mbDBRecover, &QPushButton::clicked, this, [this] {
    if (dmQZPMainData) dmQZPMainData->RepairDatabase(FIniFile->GetQZPDatabase());
  });
  connect(mbMandanten, &QPushButton::clicked, this, [this] {
    // After a successful switch, the button is disabled so it cannot run twice, and the change is
    // broadcast.
    if (InitMultimandant()) {
      mbMandanten->setEnabled(false);
      BroadcastNotification(0x3003, 0);
    }
  });
  connect(mbFaxprinter, &QPushButton::clicked, this, [this] { ShowFaxprinterSetup(*FIniFile); });
  SetLanguage(CurrentLanguage);
}

void TfrmSetup::SetLanguage(int language) {
  TfrmQZSetupVorlage::SetLanguage(language);
  lblSetup2->setText(LangStrIdx(kSettings, language));
  int i = 0;
  // Indices 0 to 9 are the personal fields, 10 to 13 are server, port, customer number and
  // password, and 14 is the language label.
  for (; i < 10; ++i) FLabels[i]->setText(LangStrIdx(kField, language).arg(i + 1));
  for (const TLangText *t : {&kServer, &kPort, &kUserId, &kPassword})
    FLabels[i++]->setText(LangStrIdx(*t, language));
  FLabels[i]->setText(LangStrIdx(kLanguagePanel, language));
  cbUseSOAP->setText(LangStrIdx(kUseSoap, language));
  btnAutoConfigure->setText(LangStrIdx(kAutoConfigure, language));
  btnProxy->setText(LangStrIdx(kProxy, language));
  btnChangePassword->setText(LangStrIdx(kChangePassword, language));
  btnRequestPassword->setText(LangStrIdx(kRequestPassword, language));
  mbFaxprinter->setText(LangStrIdx(kFaxprinter, language));
  mbDBRecover->setText(LangStrIdx(kRepair, language));
  mbMandanten->setText(LangStrIdx(kClients, language));
  mbLetterPrinter->setText(LangStrIdx(kLetterPrinter, language));
}

void TfrmSetup::showEvent(QShowEvent *e) {
  // The clients button is shown only while the ini file does not report client mode.
  if (FIniFile) mbMandanten->setVisible(!FIniFile->GetQZMultiMandant());
  TfrmQZSetupVorlage::showEvent(e);
}

QPushButton *TfrmSetup::LanguageButton(int language) const {
  // Any value other than 1 or 3 selects English.
  return language == 1 ? mblangGerman : language == 3 ? mblangSpanish : mblangEnglish;
}

// The password edit is not included here. SettingsUnchanged compares it separately, last.
QList<QWidget *> TfrmSetup::TrackedEdits() const {
  QList<QWidget *> list;
  for (QLineEdit *e : edPers) list.append(e);
  list << edQZPServer << edQZPPort << cbUseSOAP << edKundenId;
  return list;
}

void TfrmSetup::LoadSettings() {
  const int language = FIniFile->GetSprache();
  // The language buttons store their checked state as "1" or "0", keyed by object name, alongside
  // the values SetControlValue stores.
  LanguageButton(language)->setChecked(true);
  for (QPushButton *b : {mblangGerman, mblangEnglish, mblangSpanish})
    FSaveValues[b->objectName()] = b->isChecked() ? u"1"_s : u"0"_s;
  for (int i = 0; i < 10; ++i)
    SetControlValue(edPers[i], FIniFile->GetPersonalisierung(i + 1), FSaveValues);
  SetControlValue(edQZPServer, FIniFile->GetQZHost(), FSaveValues);
  SetControlValue(edQZPPort, QString::number(FIniFile->GetQZPort()), FSaveValues);
  SetControlValue(cbUseSOAP, FIniFile->GetQZUseSOAP() ? u"True"_s : u"False"_s, FSaveValues);
  SetControlValue(edKundenId, FIniFile->GetQZUserId(), FSaveValues);
  // The stored password never reaches the dialog.
  SetControlValue(edPassword, FIniFile->GetQZPassword().isEmpty() ? QString() : kHidden,
                  FSaveValues);
}

bool TfrmSetup::SettingsUnchanged() {
  // For example, moving from German to English changes two entries, and either one marks the
  // settings as changed.
  for (QPushButton *b : {mblangGerman, mblangEnglish, mblangSpanish})
    if ((b->isChecked() ? u"1"_s : u"0"_s) != FSaveValues.value(b->objectName())) return false;
  for (QWidget *w : TrackedEdits())
    if (!ControlValueUnchanged(w, FSaveValues)) return false;
  return ControlValueUnchanged(edPassword, FSaveValues);
}

bool TfrmSetup::CheckSettings() {
  // The port is checked before the customer number, so each attempt shows at most one message and
  // focuses the field at fault.
  if (PortFromText(edQZPPort->text()) == 0) {
    MsgBox(MB_ICONERROR, LangStr(kBadPort));
    edQZPPort->setFocus();
    return false;
  }
  // The account counts as set up only with a whole number: anything else
  // would be stored and leave the account's functions off without a word.
  // Empty stays allowed for a user who is not registered yet.
  const QString userId = edKundenId->text();
  if (!userId.isEmpty() && (GetAccountState(userId) != asAccountPresent ||
                            AccountNumberText(userId).size() > kUserIdDigits)) {
    MsgBox(MB_ICONERROR, LangStr(kBadUserId));
    edKundenId->setFocus();
    return false;
  }
  return true;
}

void TfrmSetup::SaveSettings() {
  bool languageChanged = false;
  // Each button is compared with the snapshot before the snapshot is updated. This is what detects
  // a language change for the broadcast below.
  for (QPushButton *b : {mblangGerman, mblangEnglish, mblangSpanish}) {
    const QString state = b->isChecked() ? u"1"_s : u"0"_s;
    if (state != FSaveValues.value(b->objectName())) languageChanged = true;
    FSaveValues[b->objectName()] = state;
  }
  if (languageChanged) BroadcastNotification(0x3001, 0);
  // Spanish is 3 and German is 1. Any other state stores 2.
  FIniFile->SetSprache(mblangGerman->isChecked() ? 1 : mblangSpanish->isChecked() ? 3 : 2);
  for (int i = 0; i < 10; ++i)
    FIniFile->SetPersonalisierung(i + 1, GetControlValue(edPers[i], FSaveValues));
  FIniFile->SetQZHost(GetControlValue(edQZPServer, FSaveValues));
  const int port = PortFromText(GetControlValue(edQZPPort, FSaveValues));
  // Only a port PortFromText accepts is written. A 0 leaves the stored port as it was.
  if (port > 0) FIniFile->SetQZPort(port);
  FIniFile->SetQZUseSOAP(GetControlValue(cbUseSOAP, FSaveValues) == u"True"_s);
  // The number as the account's functions read it, without blanks or sign.
  if (!edKundenId->text().isEmpty()) edKundenId->setText(AccountNumberText(edKundenId->text()));
  FIniFile->SetQZUserId(GetControlValue(edKundenId, FSaveValues));
  const QString password = GetControlValue(edPassword, FSaveValues);
  // An untouched placeholder leaves the stored password alone. This is the last step, so returning
  // skips nothing else.
  if (password == kHidden) return;
  FIniFile->SetQZPassword(password);
  // After a new password is stored, the edit and the snapshot show the placeholder again. An
  // emptied edit clears the stored password and stays empty.
  if (!password.isEmpty()) SetControlValue(edPassword, kHidden, FSaveValues);
}

void TfrmSetup::LanguageClick(int language) {
  SetLanguage(language);
  CurrentLanguage = language;
  FieldCheck();
}

void TfrmSetup::done(int result) {
  const int before = this->result();
  TfrmQZSetupVorlage::done(result);
  (void)before;
  // An unsaved language choice is dropped with the dialog.
  if (!isVisible() && FIniFile) CurrentLanguage = FIniFile->GetSprache();
}

// SetIniFile must come before exec, because showEvent loads only when an ini file is set.
int ShowSetup(TQZIniFile &ini) {
  auto form = std::make_unique<TfrmSetup>();
  form->SetIniFile(&ini);
  return form->exec();
}

// ------------------------------------------------------ fax-printer settings

TfrmFaxprinterSetup::TfrmFaxprinterSetup(QWidget *owner) : TfrmQZSetupVorlage(owner) {
  setObjectName(u"frmFaxprinterSetup"_s);
  lblSetup = AddTitleLabel(u"lblSetup"_s);
  cbPreview = new QCheckBox(pnlRight);
  cbPreview->setObjectName(u"cbPreview"_s);
  RightLayout()->addWidget(cbPreview);
  pnlPrint = new QFrame(pnlRight);
  pnlPrint->setObjectName(u"pnlPrint"_s);
  auto *print = new QVBoxLayout(pnlPrint);
  lblPrint = new QLabel(pnlPrint);
  lblPrint->setObjectName(u"lblPrint"_s);
  print->addWidget(lblPrint);
  // The three radio buttons share pnlPrint as parent, so Qt lets only one of them be checked.
  for (auto [button, name] : {std::pair{&rbPrintBW200x200, u"rbPrintBW200x200"_s},
                              std::pair{&rbPrintBW200x400, u"rbPrintBW200x400"_s},
                              std::pair{&rbPrintColor, u"rbPrintColor"_s}}) {
    *button = new QRadioButton(pnlPrint);
    (*button)->setObjectName(name);
    print->addWidget(*button);
  }
  RightLayout()->addWidget(pnlPrint);
  RightLayout()->addStretch(1);
  mbInstall = new QPushButton(pnlLeft);
  mbInstall->setObjectName(u"mbInstall"_s);
  mbUninstall = new QPushButton(pnlLeft);
  mbUninstall->setObjectName(u"mbUninstall"_s);
  LeftLayout()->addWidget(mbInstall);
  LeftLayout()->addWidget(mbUninstall);
  LeftLayout()->addStretch(1);
  connect(mbInstall, &QPushButton::clicked, this, [] {
    ISystemLayer &system = SystemLayer();
    // With admin rights the printer is installed here. Otherwise the elevated path is taken, and
    // the uninstall button follows the same split.
    if (system.HasAdminRights())
      system.InstallPrinterWithMessage(kFaxPrinterRow);
    else
      system.RunElevatedPrinterInstall(kFaxPrinterRow);
  });
  connect(mbUninstall, &QPushButton::clicked, this, [] {
    ISystemLayer &system = SystemLayer();
    if (system.HasAdminRights())
      system.UninstallPrinterWithMessage(kFaxPrinterRow);
    else
      system.RunElevatedPrinterUninstall(kFaxPrinterRow);
  });
  SetLanguage(CurrentLanguage);
}

void TfrmFaxprinterSetup::SetLanguage(int language) {
  TfrmQZSetupVorlage::SetLanguage(language);
  lblSetup->setText(LangStrIdx(kFaxprinter, language));
  cbPreview->setText(LangStrIdx(kPreview, language));
  lblPrint->setText(LangStrIdx(kCreate, language));
  rbPrintBW200x200->setText(LangStrIdx(kBW, language));
  rbPrintBW200x400->setText(LangStrIdx(kBWFine, language));
  rbPrintColor->setText(LangStrIdx(kColor, language));
  mbInstall->setText(LangStrIdx(kInstall, language));
  mbUninstall->setText(LangStrIdx(kUninstall, language));
}

void TfrmFaxprinterSetup::LoadSettings() {
  SetControlValue(cbPreview, FIniFile->GetFaxprinterPreview() ? u"True"_s : u"False"_s,
                  FSaveValues);
  bool color = false, fine = false;
  // If the mode cannot be read, the print panel is disabled. The radios still get values derived
  // from the flags as they come back.
  const bool readable = SystemLayer().GetPrinterDocMode(kFaxPrinterRow, color, fine);
  SetControlsEnabled(pnlPrint, readable);
  const auto flag = [](bool b) { return b ? u"True"_s : u"False"_s; };
  SetControlValue(rbPrintColor, flag(color), FSaveValues);
  // The flags map to exactly one radio. For example, color false and fine true checks the
  // high-resolution button, while color true checks Color whatever fine holds.
  SetControlValue(rbPrintBW200x200, flag(!color && !fine), FSaveValues);
  SetControlValue(rbPrintBW200x400, flag(!color && fine), FSaveValues);
}

bool TfrmFaxprinterSetup::SettingsUnchanged() {
  for (QWidget *w : std::initializer_list<QWidget *>{cbPreview, rbPrintBW200x200, rbPrintBW200x400,
                                                     rbPrintColor})
    if (!ControlValueUnchanged(w, FSaveValues)) return false;
  return true;
}

void TfrmFaxprinterSetup::SaveSettings() {
  FIniFile->SetFaxprinterPreview(GetControlValue(cbPreview, FSaveValues) == u"True"_s);
  // The radios are passed through GetControlValue like the other saved fields, though only their
  // checked states are written below.
  for (QWidget *w :
       std::initializer_list<QWidget *>{rbPrintBW200x200, rbPrintBW200x400, rbPrintColor})
    GetControlValue(w, FSaveValues);
  if (!pnlPrint->isEnabled()) return;  // nothing was read, nothing to write
  // A failed write shows a message, but the preview flag has already been stored in the ini file.
  if (!SystemLayer().SetPrinterDocMode(kFaxPrinterRow, rbPrintColor->isChecked(),
                                       rbPrintBW200x400->isChecked()))
    MsgBox(MB_ICONERROR, LangStr(kDocModeFailed));
}

bool TfrmFaxprinterSetup::eventFilter(QObject *watched, QEvent *e) {
  if (e->type() == QEvent::KeyPress && watched->isWidgetType()) {
    const auto *key = static_cast<QKeyEvent *>(e);
    // Once per key, where it first arrives: the focused control of this
    // dialog, or the dialog itself when nothing has the focus.
    auto *widget = static_cast<QWidget *>(watched);
    QWidget *focus = QApplication::focusWidget();
    const bool first =
        widget->window() == this && widget == (focus && focus->window() == this ? focus : this);
    // Matches Alt+D with no other modifier; the keypad flag is ignored, so Ctrl+Alt+D does not
    // match. Returning true consumes the key.
    if (first && key->key() == Qt::Key_D &&
        (key->modifiers() & ~Qt::KeypadModifier) == Qt::AltModifier) {
      AskDebugLevel();
      return true;
    }
  }
  return TfrmQZSetupVorlage::eventFilter(watched, e);
}

void TfrmFaxprinterSetup::AskDebugLevel() {
  QString text = u"0"_s;
  if (!InputQueryEx(LangStr(kDebugPrompt), text, 4, 0)) return;
  bool ok = false;
  // Text that is not a decimal number sets level 0. For example, "12" gives 12 and "x" gives 0.
  int level = text.toInt(&ok, 10);
  if (!ok) level = 0;
  if (!SystemLayer().SetPrinterDebugLevel(kFaxPrinterRow, level))
    MsgBox(MB_ICONERROR, LangStr(kDebugLevelFailed));
}

int ShowFaxprinterSetup(TQZIniFile &ini) {
  auto form = std::make_unique<TfrmFaxprinterSetup>();
  form->SetIniFile(&ini);
  return form->exec();
}

// ------------------------------------------------------------ proxy settings

namespace {
// Soap marks the entry shown when the dialog is opened with a non-zero proxy type. Number is both
// the combo box data and the value stored as the proxy version.
struct TProxyEntry {
  const char *Text;
  int Number;
  bool Soap;
};
const TProxyEntry kProxyEntries[] = {{"Socks V4", 1, false},
                                     {"Socks V4A", 2, false},
                                     {"Socks V5", 3, false},
                                     {"https Proxy", 4, true}};
}  // namespace

TfrmProxySettings::TfrmProxySettings(TQZIniFile &ini, int proxyType, QWidget *owner)
    : TfrmQZVorlage(owner), FIniFile(ini), FProxyType(proxyType) {
  setObjectName(u"frmProxySettings"_s);
  auto *form = new QFormLayout;
  RightLayout()->addLayout(form);
  cbProxyVersion = new QComboBox(pnlRight);
  cbProxyVersion->setObjectName(u"cbProxyVersion"_s);
  edProxyServer = new QLineEdit(pnlRight);
  edProxyServer->setObjectName(u"edProxyServer"_s);
  edProxyPort = new QLineEdit(pnlRight);
  edProxyPort->setObjectName(u"edProxyPort"_s);
  edProxyUsername = new QLineEdit(pnlRight);
  edProxyUsername->setObjectName(u"edProxyUsername"_s);
  edProxyPassword = new QLineEdit(pnlRight);
  edProxyPassword->setObjectName(u"edProxyPassword"_s);
  edProxyPassword->setEchoMode(QLineEdit::Password);
  for (QWidget *w : std::initializer_list<QWidget *>{cbProxyVersion, edProxyServer, edProxyPort,
                                                     edProxyUsername, edProxyPassword}) {
    auto *label = new QLabel(pnlRight);
    FLabels.append(label);
    form->addRow(label, w);
  }
  RightLayout()->addStretch(1);
  btnSaveAndExit = new QPushButton(pnlBottom);
  btnSaveAndExit->setObjectName(u"btnSaveAndExit"_s);
  BottomLayout()->insertStretch(0, 1);
  BottomLayout()->insertWidget(1, btnSaveAndExit);
  connect(btnSaveAndExit, &QPushButton::clicked, this, [this] { SaveAndExitClick(); });

  SetLanguage(FIniFile.GetSprache());
  // "No proxy", with data 0, is always the first item. With a type of 0 the three Socks entries
  // follow; with any other type only the https entry follows.
  cbProxyVersion->addItem(u"ohne Proxy"_s, 0);
  for (const TProxyEntry &e : kProxyEntries)
    if (e.Soap == (FProxyType != 0)) cbProxyVersion->addItem(QString::fromLatin1(e.Text), e.Number);
  const int stored = FIniFile.GetProxyVersion();
  const int index = cbProxyVersion->findData(stored);
  // A stored version missing from this list, such as 4 when the type is 0, falls back to "no
  // proxy".
  cbProxyVersion->setCurrentIndex(index >= 0 ? index : 0);
  SetControlValue(edProxyServer, FIniFile.GetProxyServer(), FSaveValues);
  const int port = FIniFile.GetProxyPort();
  // A port of 0 or less is shown as an empty field.
  SetControlValue(edProxyPort, port > 0 ? QString::number(port) : QString(), FSaveValues);
  SetControlValue(edProxyUsername, FIniFile.GetProxyUsername(), FSaveValues);
  SetControlValue(edProxyPassword, FIniFile.GetProxyPassword(), FSaveValues);
  // The signal is connected after the initial index is set. The explicit call below then runs the
  // setup once.
  connect(cbProxyVersion, &QComboBox::currentIndexChanged, this, [this] { SelectionChanged(); });
  SelectionChanged();
}

void TfrmProxySettings::SetLanguage(int language) {
  TfrmQZVorlage::SetLanguage(language);
  // This order must match the order of the rows built in the constructor. Each of the five labels
  // takes the text at its own index.
  const TLangText *texts[] = {&kProxyType, &kProxyServer, &kProxyPort, &kUserName, &kPassword};
  for (qsizetype i = 0; i < FLabels.size(); ++i)
    FLabels[i]->setText(LangStrIdx(*texts[i], language));
  btnSaveAndExit->setText(LangStrIdx(kOk, language));
  btnCancel->setText(LangStrIdx(kCancel, language));
}

void TfrmProxySettings::SelectionChanged() {
  const int number = cbProxyVersion->currentData().toInt();
  const bool proxy = number != 0;
  for (QLineEdit *e : {edProxyServer, edProxyPort, edProxyUsername, edProxyPassword})
    e->setEnabled(proxy);
  // Suggestions fill only an empty server field, so a stored or typed server is never overwritten.
  if (!proxy || !edProxyServer->text().isEmpty()) return;
  QString host;
  quint16 port = 0;
  const bool https = number == 4;
  if (GetIEProxy(https ? 3 : 4, host, port) && !host.isEmpty()) {
    edProxyServer->setText(host);
    edProxyPort->setText(QString::number(port));
  } else {
    // With no system proxy found, only a default port is filled in and the server stays empty. For
    // example, the https entry gives "3128".
    edProxyPort->setText(https ? u"3128"_s : u"1080"_s);
  }
}

void TfrmProxySettings::SaveAndExitClick() {
  const int number = cbProxyVersion->currentData().toInt();
  int port = 0;
  // A port is required only when a proxy is chosen. "No proxy" skips the check.
  if (number != 0) {
    port = PortFromText(edProxyPort->text());
    if (port == 0) {
      // Refused before anything is stored.
      MsgBox(MB_ICONERROR, LangStr(kBadPort));
      edProxyPort->setFocus();
      return;
    }
  }
  // Choosing "no proxy" writes only the version. The stored server, port and credentials are kept.
  FIniFile.SetProxyVersion(number);
  if (number != 0) {
    FIniFile.SetProxyServer(GetControlValue(edProxyServer, FSaveValues));
    GetControlValue(edProxyPort, FSaveValues);
    FIniFile.SetProxyPort(port);
    FIniFile.SetProxyUsername(GetControlValue(edProxyUsername, FSaveValues));
    FIniFile.SetProxyPassword(GetControlValue(edProxyPassword, FSaveValues));
  }
  done(mrOk);
}

int ShowProxySettings(TQZIniFile &ini, int proxyType) {
  // The form keeps a reference to ini. The caller's object outlives the form, which is destroyed
  // when this function returns.
  auto form = std::make_unique<TfrmProxySettings>(ini, proxyType);
  return form->exec();
}
