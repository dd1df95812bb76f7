#include "core/dialogs/SettingsDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <memory>

#include "core/SystemLayer.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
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
const TLangText kProxyType = {u"Proxy-Typ"_s, u"Proxy-Type"_s, {}};
const TLangText kProxyServer = {u"Proxy-Server"_s};
const TLangText kProxyPort = {u"Proxy-Port"_s};
const TLangText kUserName = {u"Benutzername"_s, u"User name"_s, {}};
const TLangText kPassword = {u"Kennwort"_s, u"Password"_s, {}};
const TLangText kBadPort = {u"Der Port muss eine ganze Zahl von 1 bis 65535 sein."_s,
                            u"The port must be a whole number from 1 to 65535."_s,
                            u"El puerto debe ser un número entero de 1 a 65535."_s};

constexpr int kFaxPrinterRow = 1;

}  // namespace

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
  btnSave = new QPushButton(pnlBottom);
  btnSave->setObjectName(u"btnSave"_s);
  btnSave->setEnabled(false);
  btnSaveAndExit = new QPushButton(pnlBottom);
  btnSaveAndExit->setObjectName(u"btnSaveAndExit"_s);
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
  if (!FLoaded && FIniFile) {
    FLoaded = true;
    SetLanguage(FIniFile->GetSprache());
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
  if (FSaveValues.isEmpty() || FLoading) return;
  btnSave->setEnabled(!SettingsUnchanged());
}

void TfrmQZSetupVorlage::SaveClick() {
  if (!CheckSettings()) return;
  SaveSettings();
  btnSave->setEnabled(false);
}

void TfrmQZSetupVorlage::SaveAndExitClick() {
  if (!CheckSettings()) return;
  SaveSettings();
  FClosing = true;
  TfrmQZVorlage::done(mrOk);
}

void TfrmQZSetupVorlage::HandleCtrlEnter() {
  SaveAndExitClick();
}

void TfrmQZSetupVorlage::done(int result) {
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
  const bool readable = SystemLayer().GetPrinterDocMode(kFaxPrinterRow, color, fine);
  SetControlsEnabled(pnlPrint, readable);
  const auto flag = [](bool b) { return b ? u"True"_s : u"False"_s; };
  SetControlValue(rbPrintColor, flag(color), FSaveValues);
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
  for (QWidget *w :
       std::initializer_list<QWidget *>{rbPrintBW200x200, rbPrintBW200x400, rbPrintColor})
    GetControlValue(w, FSaveValues);
  if (!pnlPrint->isEnabled()) return;  // nothing was read, nothing to write
  if (!SystemLayer().SetPrinterDocMode(kFaxPrinterRow, rbPrintColor->isChecked(),
                                       rbPrintBW200x400->isChecked()))
    MsgBox(MB_ICONERROR, LangStr(kDocModeFailed));
}

int ShowFaxprinterSetup(TQZIniFile &ini) {
  auto form = std::make_unique<TfrmFaxprinterSetup>();
  form->SetIniFile(&ini);
  return form->exec();
}

// ------------------------------------------------------------ proxy settings

namespace {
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
  cbProxyVersion->addItem(u"ohne Proxy"_s, 0);
  for (const TProxyEntry &e : kProxyEntries)
    if (e.Soap == (FProxyType != 0)) cbProxyVersion->addItem(QString::fromLatin1(e.Text), e.Number);
  const int stored = FIniFile.GetProxyVersion();
  const int index = cbProxyVersion->findData(stored);
  cbProxyVersion->setCurrentIndex(index >= 0 ? index : 0);
  SetControlValue(edProxyServer, FIniFile.GetProxyServer(), FSaveValues);
  const int port = FIniFile.GetProxyPort();
  SetControlValue(edProxyPort, port > 0 ? QString::number(port) : QString(), FSaveValues);
  SetControlValue(edProxyUsername, FIniFile.GetProxyUsername(), FSaveValues);
  SetControlValue(edProxyPassword, FIniFile.GetProxyPassword(), FSaveValues);
  connect(cbProxyVersion, &QComboBox::currentIndexChanged, this, [this] { SelectionChanged(); });
  SelectionChanged();
}

void TfrmProxySettings::SetLanguage(int language) {
  TfrmQZVorlage::SetLanguage(language);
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
  if (!proxy || !edProxyServer->text().isEmpty()) return;
  QString host;
  quint16 port = 0;
  const bool https = number == 4;
  if (GetIEProxy(https ? 3 : 4, host, port) && !host.isEmpty()) {
    edProxyServer->setText(host);
    edProxyPort->setText(QString::number(port));
  } else {
    edProxyPort->setText(https ? u"3128"_s : u"1080"_s);
  }
}

void TfrmProxySettings::SaveAndExitClick() {
  const int number = cbProxyVersion->currentData().toInt();
  int port = 0;
  if (number != 0) {
    port = PortFromText(edProxyPort->text());
    if (port == 0) {
      // Refused before anything is stored.
      MsgBox(MB_ICONERROR, LangStr(kBadPort));
      edProxyPort->setFocus();
      return;
    }
  }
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
  auto form = std::make_unique<TfrmProxySettings>(ini, proxyType);
  return form->exec();
}
