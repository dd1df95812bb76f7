/*
 * The main window holds a black title bar, a left column (update button, one new-job button per
 * kind, a two-button view switch, a menu) and a right area where the job list and the recipient
 * list frames share one panel, only one of them visible. The constructor builds and wires the
 * widgets. The first show restores the stored window rectangle and both lists' layouts, and a hide
 * that is not spontaneous saves them again. AfterShow runs once: it offers first-run account setup
 * and opens a new job for a document named by an "AUFTRAG" start parameter. Notifications from
 * other running copies pass through DefaultHandler to both frames. Most actions call an optional
 * On… hook when it is set, else the default dialog or portal page.
 */
#include "jobs/fmQZPOffice.h"

#include <QButtonGroup>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/Clients.h"
#include "core/dialogs/About.h"
#include "core/dialogs/QZRegSel.h"
#include "core/dialogs/SettingsDialogs.h"
#include "core/dmQZPMain.h"
#include "core/uQZPTrans.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/Status.h"
#include "foundation/StringTools.h"
#include "foundation/forms/FormStyle.h"
#include "foundation/ini/QZIniFile.h"
#include "jobs/AuftragRules.h"
#include "jobs/PortalLinks.h"
#include "jobs/fmNewJob.h"
#include "jobs/fmeAuftraege.h"
#include "jobs/fmeEmpfaenger.h"

using namespace Qt::StringLiterals;

namespace {

// Each text holds one wording per language, picked with the language number by LangStrIdx or, for
// the current language, by LangStr.
const TLangText kSendAndReceive = {u"Alles aktualisieren"_s, u"Update all jobs"_s,
                                   u"Actualizar todo"_s};
const TLangText kVersenden = {u" Neuer Auftrag"_s, u" New job"_s, u" Nueva tarea"_s};
const TLangText kAuftraege = {u"Aufträge"_s, u"Jobs"_s, u"Tareas"_s};
const TLangText kEmpfaenger = {u"Empfänger"_s, u"Recipients"_s, u"Destinatarios"_s};
const TLangText kRegistrierung = {u"Registrierung"_s, u"Registration"_s, u"Registro"_s};
const TLangText kMandanten = {u"Mandanten"_s, u"Client administration"_s, u"Clientes"_s};
const TLangText kBenutzerdaten = {u"Benutzerdaten"_s, u"User data"_s, u"Datos de usuario"_s};
const TLangText kKontostand = {u"Kontostand"_s, u"My account"_s, u"Estado de la cuenta"_s};
const TLangText kSetup = {u"Setup"_s, u"Setup"_s, u"Configuración"_s};
const TLangText kUpdate = {u"Update"_s, u"Update"_s, u"Actualizar"_s};
const TLangText kAskUpdate = {
    u"Möchten Sie jetzt nach einer neueren Programmversion suchen und diese installieren?"_s,
    u"Check for newer version and install it now?"_s,
    u"¿Quiere buscar e instalar ahora una nueva versión?"_s};
const TLangText kAbout = {u"Über Merowin"_s, u"About Merowin"_s, u"Acerca de Merowin"_s};
const TLangText kClose = {u"Schließen"_s, u"Close"_s, u"Cerrar"_s};
const TLangText kDocumentNotFound = {
    u"Das Dokument wurde nicht gefunden! Bitte überprüfen Sie Ihre Einstellungen!"_s,
    u"Document not found. Please check your settings."_s,
    u"Documento no encontrado. Por favor, compruebe su configuración."_s};

// Key of the window rectangle in the ini file; FormShow reads it and FormHide writes it.
constexpr char kWindowName[] = "Jobcenter";

// Creates an empty frame with the given object name; the caller gives it a layout and places it.
QFrame *Panel(const char *name, QWidget *parent) {
  auto *panel = new QFrame(parent);
  panel->setObjectName(QString::fromLatin1(name));
  return panel;
}

// Creates a text-only tool button that stretches across its column with a height of at least 26,
// already added to the layout.
QToolButton *NavButton(const char *name, QWidget *parent, QLayout *layout) {
  auto *button = new QToolButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  button->setMinimumHeight(26);
  layout->addWidget(button);
  return button;
}

}  // namespace

// found is true only when the first parameter is exactly "AUFTRAG"; the second parameter, empty
// when absent, is the name. found stays true even when the returned identifier is empty, so
// AfterShow can still report the document as missing.
QString JobCommandIdentifier(const QStringList &parameters, bool &found) {
  found = !parameters.isEmpty() && parameters[0] == u"AUFTRAG"_s;
  if (!found) return {};
  QString name = parameters.value(1);
  // The extension is everything from the last dot, unless a folder
  // separator or drive colon follows that dot.
  const qsizetype dot = name.lastIndexOf(u'.');
  // "job17.tif" loses ".tif" and gives "job17"; for "C:\a.b\job17" a backslash follows the last
  // dot, so the whole name stays.
  if (dot >= 0 && name.indexOf(u'\\', dot) < 0 && name.indexOf(u'/', dot) < 0 &&
      name.indexOf(u':', dot) < 0)
    name.truncate(dot);
  // The identifier names the job's files and serves as their deletion mask.
  return IsSafeJobIdentifier(name) ? name : QString();
}

TfrmQZPOffice::TfrmQZPOffice(QWidget *owner, TdmQZPMainData &mainData,
                             const QStringList &parameters)
    : TfrmQZVorlage(owner),
      FMainData(mainData),
      FIniFile(mainData.IniFile()),
      FParameters(parameters) {
  setObjectName(u"frmQZPOffice"_s);
  SetPosition(poDesigned);
  SetMaximizeIcon(true);
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  setMinimumSize(617, 520);
  resize(900, 640);
  // The other running copies' notifications reach this one.
  ListenToOtherCopies();

  // Title bar across the top.
  auto *titleBar = Panel("pnlTitle", this);
  titleBar->setFixedHeight(57);
  titleBar->setAutoFillBackground(true);
  QPalette black = titleBar->palette();
  black.setColor(QPalette::Window, Qt::black);
  black.setColor(QPalette::WindowText, Qt::white);
  titleBar->setPalette(black);
  auto *titleLayout = new QHBoxLayout(titleBar);
  titleLayout->setContentsMargins(12, 0, 12, 0);
  // The name in the title opens the about box.
  auto *title = new TAccelLabel(u"Velmora"_s, titleBar);
  title->setCursor(Qt::PointingHandCursor);
  connect(title, &TAccelLabel::clicked, this, &TfrmQZPOffice::AboutClick);
  lbstVELMORA = title;
  lbstVELMORA->setObjectName(u"lbstVELMORA"_s);
  lbstVELMORA->setTextFormat(Qt::PlainText);
  QFont titleFont(u"Verdana"_s, 24);
  titleFont.setBold(true);
  lbstVELMORA->setFont(titleFont);
  lbstVELMORA->setPalette(black);
  titleLayout->addWidget(lbstVELMORA);
  titleLayout->addStretch(1);
  lblIhreFaxNr = new QLabel(titleBar);
  lblIhreFaxNr->setObjectName(u"lblIhreFaxNr"_s);
  lblIhreFaxNr->setTextFormat(Qt::PlainText);
  lblIhreFaxNr->hide();
  titleLayout->addWidget(lblIhreFaxNr);
  // Index 0 places the title bar above everything the base form's vertical layout already holds.
  static_cast<QVBoxLayout *>(layout())->insertWidget(0, titleBar);

  // Left column.
  pnlLeft->setFixedWidth(161);
  QVBoxLayout *left = LeftLayout();
  btnSendAndReceive = new QPushButton(pnlLeft);
  btnSendAndReceive->setObjectName(u"btnSendAndReceive"_s);
  btnSendAndReceive->setFixedSize(150, 29);
  left->addWidget(btnSendAndReceive);
  left->addSpacing(8);

  pnlNewJob = Panel("pnlNewJob", pnlLeft);
  auto *newJob = new QVBoxLayout(pnlNewJob);
  newJob->setContentsMargins(0, 0, 0, 0);
  pnlVersenden = new TAccelLabel(QString(), pnlNewJob);
  pnlVersenden->setObjectName(u"pnlVersenden"_s);
  pnlVersenden->setTextFormat(Qt::PlainText);
  StyleTitleLabel(pnlVersenden);
  newJob->addWidget(pnlVersenden);
  mbFaxVersand = NavButton("mbFaxVersand", pnlNewJob, newJob);
  mbSMSVersand = NavButton("mbSMSVersand", pnlNewJob, newJob);
  mbeMailVersand = NavButton("mbeMailVersand", pnlNewJob, newJob);
  left->addWidget(pnlNewJob);
  left->addSpacing(8);

  pnlViewSelect = Panel("pnlViewSelect", pnlLeft);
  auto *views = new QVBoxLayout(pnlViewSelect);
  views->setContentsMargins(0, 0, 0, 0);
  mbAuftraege = NavButton("mbAuftraege", pnlViewSelect, views);
  mbEmpfaenger = NavButton("mbEmpfaenger", pnlViewSelect, views);
  mbAuftraege->setCheckable(true);
  mbEmpfaenger->setCheckable(true);
  // The ids 1 and 2 are the view modes; idClicked hands them straight to SetViewMode.
  FViewGroup = new QButtonGroup(this);
  FViewGroup->setExclusive(true);
  FViewGroup->addButton(mbAuftraege, 1);
  FViewGroup->addButton(mbEmpfaenger, 2);
  left->addWidget(pnlViewSelect);
  left->addSpacing(8);

  pnlMainMenu = Panel("pnlMainMenu", pnlLeft);
  auto *menu = new QVBoxLayout(pnlMainMenu);
  menu->setContentsMargins(0, 0, 0, 0);
  mbRegistrierung = NavButton("mbRegistrierung", pnlMainMenu, menu);
  mbMandanten = NavButton("mbMandanten", pnlMainMenu, menu);
  mbBenutzerdaten = NavButton("mbBenutzerdaten", pnlMainMenu, menu);
  mbKontostand = NavButton("mbKontostand", pnlMainMenu, menu);
  mbSetup = NavButton("mbSetup", pnlMainMenu, menu);
  mbUpdate = NavButton("mbUpdate", pnlMainMenu, menu);
  left->addWidget(pnlMainMenu);
  left->addStretch(1);
  StyleNavigationButtons(pnlLeft);
  StyleButton(btnSendAndReceive);

  // Right area.
  pnlTreeTop = Panel("pnlTreeTop", pnlRight);
  pnlTreeTop->setFixedHeight(43);
  pnlTreeTop->setAutoFillBackground(true);
  QPalette white = pnlTreeTop->palette();
  white.setColor(QPalette::Window, Qt::white);
  white.setColor(QPalette::WindowText, Qt::black);
  pnlTreeTop->setPalette(white);
  auto *top = new QHBoxLayout(pnlTreeTop);
  top->setContentsMargins(10, 0, 10, 0);
  lblContext = new QLabel(pnlTreeTop);
  lblContext->setObjectName(u"lblContext"_s);
  lblContext->setTextFormat(Qt::PlainText);
  QFont contextFont = lblContext->font();
  contextFont.setPointSize(14);
  contextFont.setBold(true);
  lblContext->setFont(contextFont);
  top->addWidget(lblContext);
  pnlTree = Panel("pnlTree", pnlRight);
  auto *treeLayout = new QVBoxLayout(pnlTree);
  treeLayout->setContentsMargins(0, 0, 0, 0);
  RightLayout()->setContentsMargins(0, 0, 0, 0);
  RightLayout()->setSpacing(0);
  RightLayout()->addWidget(pnlTreeTop);
  RightLayout()->addWidget(pnlTree, 1);

  // FormCreate
  FViewMode = 0;
  // FViewMode was set to 0 just before, so the SetViewMode(1) in FormShow passes its equality
  // check and shows the job list. The recipient frame starts hidden and inactive until view 2 is
  // chosen.
  FFrameAuftraege = new TFrameAuftraege(pnlTree, FIniFile);
  treeLayout->addWidget(FFrameAuftraege);
  FFrameEmpfaenger = new TFrameEmpfaenger(pnlTree, FIniFile);
  treeLayout->addWidget(FFrameEmpfaenger);
  FFrameEmpfaenger->SetActive(false);
  FFrameEmpfaenger->hide();
  // The tag property carries the job kind (0 Fax, 1 SMS, 2 eMail), which the availability check
  // and the click handler read.
  mbFaxVersand->setProperty("tag", 0);
  mbSMSVersand->setProperty("tag", 1);
  mbeMailVersand->setProperty("tag", 2);

  // A kind's new-job button waits for the wizard's page of its document.
  for (QToolButton *b : {mbFaxVersand, mbSMSVersand, mbeMailVersand})
    b->setEnabled(NewJobKindAvailable(b->property("tag").toInt()));

  for (QToolButton *b : {mbFaxVersand, mbSMSVersand, mbeMailVersand})
    connect(b, &QToolButton::clicked, this, [this, b] { NewJobClick(b->property("tag").toInt()); });
  connect(btnSendAndReceive, &QPushButton::clicked, this,
          [this] { FFrameAuftraege->AllesAktualisieren(); });
  connect(FViewGroup, &QButtonGroup::idClicked, this, [this](int id) { SetViewMode(id); });
  connect(mbRegistrierung, &QToolButton::clicked, this, &TfrmQZPOffice::RegistrierungClick);
  connect(mbBenutzerdaten, &QToolButton::clicked, this, &TfrmQZPOffice::BenutzerdatenClick);
  connect(mbKontostand, &QToolButton::clicked, this, &TfrmQZPOffice::KontostandClick);
  connect(mbMandanten, &QToolButton::clicked, this, &TfrmQZPOffice::MandantenClick);
  connect(mbSetup, &QToolButton::clicked, this, &TfrmQZPOffice::SetupClick);
  connect(mbUpdate, &QToolButton::clicked, this, &TfrmQZPOffice::UpdateClick);
  auto *about = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(about, &QShortcut::activated, this, &TfrmQZPOffice::AboutClick);
  connect(pnlVersenden, &TAccelLabel::clicked, this, &TfrmQZPOffice::VersendenClick);
  // Runs last because it sets the texts of all the buttons created above and passes the language
  // to the job list frame.
  SetLanguage(CurrentLanguage);
}

TfrmQZPOffice::~TfrmQZPOffice() = default;

// True only for a whole number above zero after trimming: " 42 " and "0042" pass; "", "0", "-3"
// and "4a" fail.
bool TfrmQZPOffice::AccountConfigured(const QString &userId) {
  bool ok = false;
  const qlonglong number = userId.trimmed().toLongLong(&ok);
  return ok && number > 0;
}

QString TfrmQZPOffice::LayoutFile() const {
  return FIniFile->GetUserDataDir() + u"/Layout.ini"_s;
}

// The kind names Fax, SMS and eMail stay the same in every language. The context label copies the
// checked view button's text, so it follows the new language too.
void TfrmQZPOffice::SetLanguage(int language) {
  TfrmQZVorlage::SetLanguage(language);
  btnSendAndReceive->setText(LangStrIdx(kSendAndReceive, language));
  pnlVersenden->setText(LangStrIdx(kVersenden, language));
  mbFaxVersand->setText(u" Fax"_s);
  mbSMSVersand->setText(u" SMS"_s);
  mbeMailVersand->setText(u" eMail"_s);
  mbAuftraege->setText(LangStrIdx(kAuftraege, language));
  mbEmpfaenger->setText(LangStrIdx(kEmpfaenger, language));
  mbRegistrierung->setText(LangStrIdx(kRegistrierung, language));
  mbMandanten->setText(LangStrIdx(kMandanten, language));
  mbBenutzerdaten->setText(LangStrIdx(kBenutzerdaten, language));
  mbKontostand->setText(LangStrIdx(kKontostand, language));
  mbSetup->setText(LangStrIdx(kSetup, language));
  mbUpdate->setText(LangStrIdx(kUpdate, language));
  btnCancel->setText(LangStrIdx(kClose, language));
  lbstVELMORA->setToolTip(LangStrIdx(kAbout, language));
  if (QAbstractButton *down = FViewGroup->checkedButton()) lblContext->setText(down->text());
  if (FFrameAuftraege) FFrameAuftraege->SetLanguage(language);
}

void TfrmQZPOffice::DlgChange(bool &noDlgChange) {
  noDlgChange = true;
}

// FormShow runs only on the first show, before the base class handles the event.
void TfrmQZPOffice::showEvent(QShowEvent *e) {
  if (!FShownOnce) {
    FShownOnce = true;
    FormShow();
  }
  TfrmQZVorlage::showEvent(e);
}

void TfrmQZPOffice::hideEvent(QHideEvent *e) {
  // Minimising hides the window too (a spontaneous hide): nothing to save.
  if (!e->spontaneous()) FormHide();
  TfrmQZVorlage::hideEvent(e);
}

// Both frames get the connection before their layouts load. The job list's layout goes under
// "Joblist" and the recipients' under "Recipients", both in the same file in the user data folder.
void TfrmQZPOffice::FormShow() {
  const TRect stored = FIniFile->GetWindowRect(QString::fromLatin1(kWindowName));
  SetFormRect(QRect(stored.Left, stored.Top, stored.Width(), stored.Height()));
  FFrameAuftraege->Initialize(&FMainData.QZPConnection());
  FFrameAuftraege->LoadLayout(LayoutFile(), u"Joblist"_s);
  FFrameEmpfaenger->Initialize(&FMainData.QZPConnection());
  FFrameEmpfaenger->LoadLayout(LayoutFile(), u"Recipients"_s);
  FFrameEmpfaenger->SetSelectedGroupname(FIniFile->GetLastGroup());
  // The "hot" role property is set before StyleButton, and the style sheet then sets the colours
  // directly on this button.
  btnSendAndReceive->setProperty(kVelmoraRoleProperty, u"hot"_s);
  StyleButton(btnSendAndReceive);
  btnSendAndReceive->setStyleSheet(u"QPushButton { background-color: %1; color: %2; }"_s.arg(
      VelmoraColors().HotButton.name(), VelmoraColors().HotButtonText.name()));
  SetViewMode(1);
  UpdateCaption();
}

// Does nothing before the first show, so there are no unloaded layouts to write back. A failure
// while saving shows as an error box instead of leaving the hide handler.
void TfrmQZPOffice::FormHide() {
  if (!FShownOnce) return;
  try {
    FFrameAuftraege->SaveLayout(LayoutFile(), u"Joblist"_s);
    FFrameEmpfaenger->SaveLayout(LayoutFile(), u"Recipients"_s);
    FIniFile->SetLastGroup(FFrameEmpfaenger->SelectedGroupname());
    // A maximised window keeps the rectangle stored before.
    if (!isMaximized() && !isFullScreen() && !isMinimized()) {
      const QRect r = GetFormRect();
      // The stored rectangle gets its right and bottom edges from left plus width and top plus
      // height: left 100, width 900 gives right 1000.
      FIniFile->SetWindowRect(QString::fromLatin1(kWindowName),
                              TRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
    }
  } catch (const std::exception &e) {
    MsgBox(MB_ICONERROR, QString::fromUtf8(e.what()));
  }
}

// Mode 1 shows the job list and mode 2 the recipients. The same mode again changes nothing. Focus
// is cleared before the switch so it does not stay inside the frame about to hide.
void TfrmQZPOffice::SetViewMode(int Mode) {
  if (Mode == FViewMode) return;
  if (Mode == 2 && !FFrameEmpfaenger) {
    // No recipient list yet: the job list stays.
    if (QAbstractButton *b = FViewGroup->button(FViewMode)) b->setChecked(true);
    return;
  }
  if (QWidget *focus = focusWidget()) focus->clearFocus();
  FViewMode = Mode;
  QAbstractButton *button = FViewGroup->button(Mode);
  if (button) {
    button->setChecked(true);
    lblContext->setText(button->text());
  }
  // With any mode other than 1 or 2 the job list stays visible but inactive.
  FFrameAuftraege->SetActive(Mode == 1);
  // Both lists share the tree panel: only the one of the view shows.
  FFrameAuftraege->setVisible(Mode != 2);
  FFrameEmpfaenger->setVisible(Mode == 2);
  FFrameEmpfaenger->SetActive(Mode == 2);
}

// Reads the language from the ini file and sets CurrentLanguage before relabelling. With several
// clients the title is "version - name[user id]", otherwise only the version.
void TfrmQZPOffice::UpdateCaption() {
  const int language = FIniFile->GetSprache();
  CurrentLanguage = language;
  SetLanguage(language);
  const QString version = FIniFile->GetQZProgramVersionString();
  const QString userId = FIniFile->GetQZUserId();
  const bool multi = FIniFile->GetQZMultiMandant();
  SetPlainWindowTitle(this,
                      multi ? u"%1 - %2[%3]"_s.arg(version, FIniFile->GetName(), userId) : version);
  if (QAbstractButton *down = FViewGroup->checkedButton()) lblContext->setText(down->text());
  mbMandanten->setVisible(multi);
  // A configured account shows the user data button instead of the registration button and enables
  // the account balance button.
  const bool configured = AccountConfigured(userId);
  mbBenutzerdaten->setVisible(configured);
  mbRegistrierung->setVisible(!configured);
  mbKontostand->setEnabled(configured);
  lblIhreFaxNr->hide();
}

// Only asks when no account is configured. Result 3 leads to setup, 6 to registration, and any
// other result does nothing.
void TfrmQZPOffice::CheckFirstRun() {
  if (AccountConfigured(FIniFile->GetQZUserId())) return;
  const int language = FIniFile->GetSprache();
  const int result = OnShowRegSel ? OnShowRegSel(language) : ShowRegSel(language);
  if (result == 3)
    SetupClick();
  else if (result == 6)
    RegistrierungClick();
}

// The body runs only once, however often the base class calls AfterShow.
void TfrmQZPOffice::AfterShow() {
  TfrmQZVorlage::AfterShow();
  if (FAfterShowDone) return;
  FAfterShowDone = true;
  CheckFirstRun();
  bool found = false;
  const QString identifier = JobCommandIdentifier(FParameters, found);
  if (!found) return;
  // The document is the identifier with ".tif" in the job folder. An identifier that was rejected
  // or missing counts as not found.
  const QString document = FIniFile->GetAufVerz() + u'/' + identifier + u".tif"_s;
  if (identifier.isEmpty() || !QFileInfo::exists(document)) {
    MsgBox(MB_ICONERROR, LangStr(kDocumentNotFound));
    return;
  }
  // The job opens with kind 0, the same as the Fax button's tag.
  ShowNewJobFor(0, identifier);
}

void TfrmQZPOffice::DefaultHandler(const TWindowMessage &message) {
  // A NotificationMessage of 0 matches nothing, so no message is handled here before that value is
  // set.
  if (message.Msg == NotificationMessage && NotificationMessage != 0) {
    const quint16 code = quint16(message.WParam);
    // The low 16 bits of WParam are read: 0x3001 has 0x30 in the high byte and 1 in the low byte,
    // so it refreshes the caption, and 0x3004 does not. Every notification is then posted on to
    // both frames, whatever its code.
    if ((code >> 8) == 0x30 && (code & 0xFF) >= 1 && (code & 0xFF) <= 3) UpdateCaption();
    PostWindowMessage(FFrameAuftraege, message.Msg, message.WParam, message.LParam);
    if (FFrameEmpfaenger)
      PostWindowMessage(FFrameEmpfaenger, message.Msg, message.WParam, message.LParam);
  }
  TfrmQZVorlage::DefaultHandler(message);
}

// ---- Actions ----------------------------------------------------------------------------

void TfrmQZPOffice::NewJobClick(int jobArt) {
  // Checks again even though the button was disabled for an unavailable kind, since the method is
  // public and also reached by other paths.
  if (!NewJobKindAvailable(jobArt)) return;
  ShowNewJobFor(jobArt, QString());
}

void TfrmQZPOffice::ShowNewJobFor(int jobArt, const QString &clientJobId) {
  // The hook replaces the whole path, including the availability check and the reload of the job
  // tree.
  if (OnShowNewJob) {
    OnShowNewJob(jobArt, clientJobId);
    return;
  }
  if (!NewJobKindAvailable(jobArt)) return;
  ShowNewJob(FIniFile, FMainData.QZPConnection(), jobArt, clientJobId);
  // Reloads the tree after the dialog closes, so a job created in it shows up.
  FFrameAuftraege->ReloadTree();
}

void TfrmQZPOffice::SetupClick() {
  // Compared as a pair: joined into one text, "12" with "3x" would equal
  // "123" with "x".
  const QString userId = FIniFile->GetQZUserId();
  const QString password = FIniFile->GetQZPassword();
  if (OnShowSetup)
    OnShowSetup();
  else
    ShowSetup(*FIniFile);
  // A new language arrives as notification 0x3001 through DefaultHandler;
  // an account entered or removed turns the account buttons and the title
  // here and now, without waiting for the next start.
  const QString newUserId = FIniFile->GetQZUserId();
  // Only a change that leaves a non-empty user id is announced; removing the id only updates the
  // buttons through UpdateCaption.
  if ((newUserId != userId || FIniFile->GetQZPassword() != password) && !newUserId.isEmpty())
    NotifyAccountDataChanged();
  UpdateCaption();
}

void TfrmQZPOffice::NotifyAccountDataChanged() {
  if (OnAccountDataChanged)
    OnAccountDataChanged();
  else
    AccountDataChanged(*FIniFile);
}

void TfrmQZPOffice::RegistrierungClick() {
  if (OnOpenPortalPage)
    OnOpenPortalPage(2);
  else
    OpenPortalPage(*FIniFile, 2);
  // Setup follows the portal page, and SetupClick compares the account data from before and after
  // it.
  SetupClick();
}

void TfrmQZPOffice::BenutzerdatenClick() {
  if (OnOpenPortalPage)
    OnOpenPortalPage(1);
  else
    OpenPortalPage(*FIniFile, 1);
  // Unlike SetupClick, this announces the account data every time, changed or not.
  NotifyAccountDataChanged();
  UpdateCaption();
}

void TfrmQZPOffice::KontostandClick() {
  if (OnOpenPortalPage)
    OnOpenPortalPage(3);
  else
    OpenPortalPage(*FIniFile, 3);
}

void TfrmQZPOffice::MandantenClick() {
  // The client in use is remembered before the selection, so it can be restored if the new
  // database fails.
  const int previous = FIniFile->GetAktMandant();
  // A cancelled selection returns without touching the database or the caption.
  if (!(OnSelectMandant ? OnSelectMandant(true) : SelectMandant(true))) return;
  if (FMainData.TestUpdateOpenDatabase()) {
    UpdateCaption();
    // A newly chosen client may have no account yet, so the first-run question can come again.
    CheckFirstRun();
    return;
  }
  // The chosen client's database failed: back to the previous client and
  // its database, so the program does not go on without one.
  FIniFile->SetAktMandant(previous);
  FMainData.TestUpdateOpenDatabase();
  UpdateCaption();
}

void TfrmQZPOffice::UpdateClick() {
  // Nothing happens unless the user answers Yes.
  if (MsgBox(MB_YESNO | MB_ICONQUESTION, LangStr(kAskUpdate)) != IDYES) return;
  if (OnPerformUpdate)
    OnPerformUpdate();
  else
    FMainData.PerformUpdate();
}

void TfrmQZPOffice::AboutClick() {
  if (OnShowAbout)
    OnShowAbout();
  else
    ShowAbout(*FIniFile);
}

// Opens a status window and steps it up to 100 times at 100 ms each, stopping early when
// StatusStep returns false. It then waits for a click on the status window and closes it. The
// texts are fixed German words and German is the language passed.
void TfrmQZPOffice::VersendenClick() {
  IStatus *status = CreateStatus(u"Titel"_s, u"SMeldung"_s, 1, 100, true, kLangGerman);
  StatusReset(status, u"Zählen"_s, u"bis 100"_s, 1, 100);
  for (int i = 0; i < 100; ++i) {
    if (!StatusStep(status, 1)) break;
    QThread::msleep(100);
  }
  StatusWaitForCancel(status, u"jetzt klicken"_s);
  StatusClose(status);
}
