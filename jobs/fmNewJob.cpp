/*
 * The new-job wizard: a dialog holding a stack of pages, each built by a factory registered under
 * its page index before the wizard is created, and walked through in an order fixed by the job
 * kind (0 fax, 1 SMS, other mail). Pages take part only through optional callbacks in their
 * TNewJobPage entry, which the wizard calls at fixed moments: set up on first show, checked before
 * moving forward, told when entered, asked for their choices, told when recipients were chosen.
 * Five step labels, each with a thin frame under it, show each step as current, pending or done.
 * Closing asks whether to save or discard, then deletes the job's files by identifier and the
 * wizard's private temporary folder. CopyJobForSendAgain copies a job's document files under a
 * fresh identifier.
 */
#include "jobs/fmNewJob.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <fcntl.h>
#include <unistd.h>

#include "core/SystemLayer.h"
#include "core/db/TableProviders.h"
#include "foundation/JobParams.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/SystemTools.h"
#include "foundation/ini/QZIniFile.h"
#include "imaging/viewer/SmsView.h"
#include "jobs/AuftragRules.h"
#include "jobs/fmeEmpfaenger.h"
#include "platform/LockedFile.h"
#include "platform/SharedFolder.h"

using namespace Qt::StringLiterals;

// When set, lbEmpfaengerClick calls this instead of ShowRecipients, so the address book can be
// replaced without a database connection.
TShowRecipientsHook ShowRecipientsHook;

namespace {

// A function-local static exists before the first RegisterNewJobPage call, whatever order static
// objects are initialised in; slots nobody registered stay empty and get a blank sheet in the
// constructor.
std::array<TNewJobPageFactory, kNewJobPageCount> &PageFactories() {
  static std::array<TNewJobPageFactory, kNewJobPageCount> factories;
  return factories;
}

// Each text holds one entry per language index; LangStrIdx picks one for a given language, LangStr
// for the current one.
const TLangText kCaption = {u"Auftrag einrichten"_s, u"Create job"_s, u"Crear pedido"_s};
const TLangText kEmpfVerwaltung = {u"Empfänger Verwaltung"_s, u"Recipient administration"_s,
                                   u"Administración de destinatario"_s};
const TLangText kPreview = {u"Dokumenten Vorschau"_s, u"Preview document"_s,
                            u"Vista preliminar del documento"_s};
const TLangText kZurueck = {u"< &Zurück"_s, u"< &Prev"_s, u"< &Atrás"_s};
const TLangText kWeiter = {u"&Weiter >"_s, u"&Next >"_s, u"&Siguiente >"_s};
const TLangText kAbbruch = {u"Abbruch"_s, u"Cancel"_s, u"Cancelar"_s};
// %1 takes the step number 1 to 5 in SetLanguage.
const TLangText kStep = {u"%1. Schritt"_s, u"%1. Step"_s, u"%1º Paso"_s};
const TLangText kMail = {u"eMail"_s, u"eMail"_s, u"E-mail"_s};
const TLangText kNoRecipients = {
    u"Ohne Empfänger läßt sich kein Auftrag einrichten!"_s,
    u"Job cannot be established without recipients. Please select one ore more groups of "
    u"recipients!"_s,
    u"La tarea no puede realizarse sin destinatarios. Por favor, seleccione uno o más grupos "
    u"de destinatarios."_s};
const TLangText kSaveForLater = {
    u"Der Auftrag wurde nicht eingerichtet. Sie können den Auftrag speichern und ihn später "
    u"über die Auftragsverwaltung einrichten.\rSoll der Auftrag gespeichert werden?"_s,
    u"Job not established. You may save this job now and establish it later under job "
    u"adminstration.\rSave this job now?"_s,
    u"La tarea no ha sido realizada. Puede guardar la tarea ahora y reanudarla más tarde en "
    u"Administración de tareas.\r¿Desea guardar la tarea?"_s};
const TLangText kDiscard = {u"Wollen Sie den Auftrag wirklich verwerfen?"_s,
                            u"Do you really want to quit this job?"_s,
                            u"¿Está seguro de que quiere abandonar la tarea?"_s};

// Row of the virtual fax printer in the printer table.
constexpr int kFaxPrinterRow = 1;

// Pen colours of the step frames in SetStepState: red for the current step, grey for pending,
// green for done.
const QColor kCurrentColor(255, 0, 0);
const QColor kPendingColor(160, 160, 164);
const QColor kDoneColor(0, 128, 0);

}  // namespace

// Indices outside the page range are dropped without notice, and a second registration replaces
// the first; only wizards constructed afterwards use it, since the factories run in the
// constructor.
void RegisterNewJobPage(int pageIndex, TNewJobPageFactory factory) {
  if (pageIndex < 0 || pageIndex >= kNewJobPageCount) return;
  PageFactories()[pageIndex] = std::move(factory);
}

bool NewJobPageRegistered(int pageIndex) {
  return pageIndex >= 0 && pageIndex < kNewJobPageCount && bool(PageFactories()[pageIndex]);
}

// A job kind is offered only when the first page of its step list (the document page) is
// registered; kinds other than 0 to 2 never are.
bool NewJobKindAvailable(int jobArt) {
  switch (jobArt) {
    case 0:
      return NewJobPageRegistered(tsFaxbox);
    case 1:
      return NewJobPageRegistered(tsSMS);
    case 2:
      return NewJobPageRegistered(tsMail);
    default:
      return false;
  }
}

TfrmNewJob::TfrmNewJob(QWidget *owner, TQZIniFile *ini, const QSqlDatabase &connection, int jobArt,
                       const QString &clientJobId)
    : TfrmQZVorlage(owner),
      FaxTitel(clientJobId),
      FIniFile(ini),
      FConnection(connection),
      FJobArt(jobArt),
      FAuftragProvider(std::make_unique<TAuftragProvider>(connection)) {
  setObjectName(u"frmNewJob"_s);
  setMinimumSize(760, 540);
  // One temporary folder per wizard; FormClose or, failing that, the destructor deletes it.
  FTempDir = CreatePrivateJobTempDir();
  // FSendeTermin stays unset until the send time page applies its special
  // instruction.

  mbEmpfaenger = new QToolButton(pnlLeft);
  mbEmpfaenger->setObjectName(u"mbEmpfaenger"_s);
  mbPreview = new QToolButton(pnlLeft);
  mbPreview->setObjectName(u"mbPreview"_s);
  for (QToolButton *b : {mbEmpfaenger, mbPreview}) {
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setAutoRaise(true);
    LeftLayout()->addWidget(b);
  }
  LeftLayout()->addStretch();
  connect(mbEmpfaenger, &QToolButton::clicked, this, &TfrmNewJob::lbEmpfaengerClick);
  connect(mbPreview, &QToolButton::clicked, this, &TfrmNewJob::lbPreviewClick);
  // A document page enables the preview once it has written the document.
  mbPreview->setEnabled(false);

  auto *head = new QHBoxLayout;
  lblCaption = new QLabel(pnlRight);
  lblCaption->setObjectName(u"lblCaption"_s);
  StyleTitleLabel(lblCaption);
  lblJobArt = new QLabel(pnlRight);
  lblJobArt->setObjectName(u"lblJobArt"_s);
  StyleTitleLabel(lblJobArt);
  lblJobArt->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  head->addWidget(lblCaption, 1);
  head->addWidget(lblJobArt);
  RightLayout()->addLayout(head);

  pnlSteps = new QFrame(pnlRight);
  pnlSteps->setObjectName(u"pnlSteps"_s);
  auto *steps = new QHBoxLayout(pnlSteps);
  for (int i = 0; i < 5; ++i) {
    auto *column = new QVBoxLayout;
    stStep[i] = new QLabel(pnlSteps);
    stStep[i]->setObjectName(u"stStep%1"_s.arg(i + 1));
    stStep[i]->setProperty("tag", 0);
    shStep[i] = new QFrame(pnlSteps);
    shStep[i]->setObjectName(u"shStep%1"_s.arg(i + 1));
    column->addWidget(stStep[i]);
    column->addWidget(shStep[i]);
    steps->addLayout(column);
  }
  RightLayout()->addWidget(pnlSteps);

  pgStep = new QStackedWidget(pnlRight);
  pgStep->setObjectName(u"pgStep"_s);
  RightLayout()->addWidget(pgStep, 1);
  // Every page index gets a sheet, registered or not, so a stack index equals a page index and
  // setCurrentIndex(FStepList[...]) shows the right page.
  for (int i = 0; i < kNewJobPageCount; ++i) {
    if (const TNewJobPageFactory &factory = PageFactories()[i]) FPages[i] = factory(*this);
    if (!FPages[i].Sheet) FPages[i].Sheet = new QWidget;
    pgStep->addWidget(FPages[i].Sheet);
  }

  btnZurueck = new QPushButton(pnlBottom);
  btnZurueck->setObjectName(u"btnZurueck"_s);
  btnWeiter = new QPushButton(pnlBottom);
  btnWeiter->setObjectName(u"btnWeiter"_s);
  // Each insert goes at Cancel's current position, so the order ends up Prev, Next, Cancel.
  BottomLayout()->insertWidget(BottomLayout()->indexOf(btnCancel), btnZurueck);
  BottomLayout()->insertWidget(BottomLayout()->indexOf(btnCancel), btnWeiter);
  connect(btnZurueck, &QPushButton::clicked, this, [this] { PrevStep(); });
  connect(btnWeiter, &QPushButton::clicked, this, [this] { NextStep(); });
}

TfrmNewJob::~TfrmNewJob() {
  // A wizard that never closed (a test, an exception) still leaves no folder.
  if (!FClosed && !FTempDir.isEmpty()) DeleteDirectoryTree(FTempDir);
}

QString TfrmNewJob::JobFolder() const {
  return FIniFile->GetAufVerz();
}

// With the connection closed every identifier counts as free, and only the file checks in
// NewClientJobId remain.
bool TfrmNewJob::JobIdInUse(const QString &identifier) const {
  if (!FAuftragProvider->QZConnection().isOpen()) return false;
  return FAuftragProvider->CountRecords(u"AuTitel = ?"_s, {identifier}) > 0;
}

QString TfrmNewJob::NewClientJobId() const {
  // Clock, when set, supplies the time the identifier is made from instead of the system clock.
  const QDateTime now = Clock ? Clock() : QDateTime::currentDateTime();
  return ::NewClientJobId(JobFolder(), FIniFile->GetProtVerz(), now,
                          [this](const QString &id) { return JobIdInUse(id); });
}

// Gives -1 before SetupSteps has filled the list.
int TfrmNewJob::CurrentPage() const {
  return AktStep >= 0 && AktStep < FStepList.size() ? FStepList[AktStep] : -1;
}

void TfrmNewJob::SetLanguage(int language) {
  TfrmQZVorlage::SetLanguage(language);
  lblCaption->setText(LangStrIdx(kCaption, language));
  mbEmpfaenger->setText(LangStrIdx(kEmpfVerwaltung, language));
  mbPreview->setText(LangStrIdx(kPreview, language));
  btnZurueck->setText(LangStrIdx(kZurueck, language));
  btnWeiter->setText(LangStrIdx(kWeiter, language));
  btnCancel->setText(LangStrIdx(kAbbruch, language));
  for (int i = 0; i < 5; ++i) stStep[i]->setText(LangStrIdx(kStep, language).arg(i + 1));
  lblJobArt->setText(FJobArt == 0   ? u"Fax"_s
                     : FJobArt == 1 ? u"SMS"_s
                                    : LangStrIdx(kMail, language));
}

// FormShow, and with it the pages' Setup, runs on the first show only; later shows just reach the
// base class.
void TfrmNewJob::showEvent(QShowEvent *e) {
  if (!FShown) {
    FShown = true;
    FormShow();
  }
  TfrmQZVorlage::showEvent(e);
}

void TfrmNewJob::FormShow() {
  const int language = FIniFile->GetSprache();
  CurrentLanguage = language;
  SetLanguage(language);
  if (FIniFile->GetQZMultiMandant())
    SetPlainWindowTitle(this, FIniFile->GetQZUserId() + u" - "_s + FIniFile->GetName());
  // Pictures keep their colour only when the fax printer is set to colour;
  // a printer that cannot be asked reduces them to black and white.
  bool color = false, fine = false;
  FFaxForceBW = !SystemLayer().GetPrinterDocMode(kFaxPrinterRow, color, fine) || !color;
  SetupSteps();
}

// For a fax the five steps map to document, send kind, recipients, send time and start; SMS and
// mail have four, so the fifth label and frame are hidden.
void TfrmNewJob::SetupSteps() {
  switch (FJobArt) {
    case 0:
      FStepList = {tsFaxbox, tsSendeArt, tsEmpfaenger, tsSendeTermin, tsStart};
      break;
    case 1:
      FStepList = {tsSMS, tsEmpfaenger, tsSendeTermin, tsStart};
      break;
    default:
      FStepList = {tsMail, tsEmpfaenger, tsSendeTermin, tsStart};
      break;
  }
  // An identifier is made before the pages set up, so that they can name
  // their files; a given one is kept (its document may be missing).
  if (FaxTitel.isEmpty()) FaxTitel = NewClientJobId();
  for (int page : FStepList)
    if (FPages[page].Setup) FPages[page].Setup();
  stStep[3]->setVisible(FStepList.size() > 3);
  shStep[3]->setVisible(FStepList.size() > 3);
  stStep[4]->setVisible(FStepList.size() > 4);
  shStep[4]->setVisible(FStepList.size() > 4);
  // Clearing every tag first means no step of an earlier setup still counts as done before step 0
  // becomes current.
  for (int i = 0; i < 5; ++i) {
    stStep[i]->setProperty("tag", 0);
    SetStepState(i, 1);
  }
  AktStep = 0;
  pgStep->setCurrentIndex(FStepList[0]);
  SetStepState(0, 0);
  StepEntered();
}

// Returns false on the last step or when the page's Check fails; a page without Check always
// passes. The step left is marked done (tag 1), so coming back later shows it green.
bool TfrmNewJob::NextStep() {
  const int page = CurrentPage();
  if (AktStep >= FStepList.size() - 1) return false;
  const TNewJobPage &p = FPages[page];
  bool ok = !p.Check || p.Check();
  // Only the recipients page gets this warning; other pages report their own failures.
  if (page == tsEmpfaenger && !ok) MsgBox(MB_ICONWARNING, LangStr(kNoRecipients));
  if (!ok) return false;
  if (page == tsEmpfaenger) {
    // Each page in the list hears that recipients are final, in step order, before the next page
    // is entered.
    for (int other : FStepList)
      if (FPages[other].RecipientsChosen) FPages[other].RecipientsChosen();
  }
  SetStepState(AktStep, 2);
  ++AktStep;
  SetStepState(AktStep, 0);
  pgStep->setCurrentIndex(FStepList[AktStep]);
  StepEntered();
  return true;
}

// State -1 lets SetStepState restore the step from its tag: green when it was passed before, grey
// otherwise.
void TfrmNewJob::PrevStep() {
  if (AktStep <= 0) return;
  SetStepState(AktStep, -1);
  --AktStep;
  SetStepState(AktStep, 0);
  pgStep->setCurrentIndex(FStepList[AktStep]);
  StepEntered();
}

// A page not in the step list leaves AktStep unchanged, but the current step is still redrawn and
// entered again.
void TfrmNewJob::GotoStep(int pageIndex) {
  SetStepState(AktStep, -1);
  const int step = FStepList.indexOf(pageIndex);
  if (step >= 0) AktStep = step;
  SetStepState(AktStep, 0);
  pgStep->setCurrentIndex(FStepList[AktStep]);
  StepEntered();
}

void TfrmNewJob::StepEntered() {
  const int page = CurrentPage();
  // Entering a document page disables the preview until that page has written the document again;
  // this runs before the page < 0 check.
  if (page == tsFaxbox || page == tsSMS || page == tsMail) mbPreview->setEnabled(false);
  if (page < 0) return;
  if (QWidget *focus = FPages[page].FocusOnEnter) focus->setFocus();
  if (FPages[page].Entered) FPages[page].Entered();
}

// Pages write into choices in step order, so a later page can overwrite what an earlier one set.
void TfrmNewJob::FillJobChoices(TJobChoices &choices) const {
  for (int page : FStepList)
    if (FPages[page].Choices) FPages[page].Choices(choices);
}

void TfrmNewJob::RememberChoices(int pageIndex) const {
  if (FStepList.contains(pageIndex) && FPages[pageIndex].Remember) FPages[pageIndex].Remember();
}

void TfrmNewJob::lbPreviewClick() {
  ShowJobDocument(FIniFile, FJobArt, FaxTitel + GetJobFileExt(FJobArt));
}

// States: 0 current (red, bold, width 2, and the buttons updated), 2 done (green, width 2, tag 1),
// -1 taken from the tag, any other pending (grey, width 1, tag 0). Example: leaving step 1
// backwards with tag 1 gives state 2. Steps outside 0 to 4 are ignored.
void TfrmNewJob::SetStepState(int step, int state) {
  if (step < 0 || step > 4) return;
  QLabel *label = stStep[step];
  QFrame *shape = shStep[step];
  if (state == -1) state = label->property("tag").toInt() == 1 ? 2 : 1;
  QColor color;
  int width = 1;
  switch (state) {
    case 0:
      color = kCurrentColor;
      width = 2;
      btnZurueck->setEnabled(AktStep > 0);
      btnWeiter->setEnabled(AktStep < FStepList.size() - 1);
      break;
    case 2:
      color = kDoneColor;
      width = 2;
      label->setProperty("tag", 1);
      break;
    default:
      color = kPendingColor;
      label->setProperty("tag", 0);
      break;
  }
  QFont font = label->font();
  font.setBold(state == 0);
  label->setFont(font);
  shape->setProperty("penColor", color);
  shape->setProperty("penWidth", width);
  shape->setFixedHeight(width);
  shape->setStyleSheet(u"background-color: %1; border: none;"_s.arg(color.name()));
}

// Escape on the first step is handled by the base dialog; on any later step it only goes back.
void TfrmNewJob::HandleEscape() {
  if (AktStep == 0)
    TfrmQZVorlage::HandleEscape();
  else
    PrevStep();
}

// A page can claim Enter for the focused widget, for example for a multi-line field, so it is not
// turned into a dialog step.
void TfrmNewJob::DlgChange(bool &noDlgChange) {
  TfrmQZVorlage::DlgChange(noDlgChange);
  const int page = CurrentPage();
  if (page >= 0 && FPages[page].KeepsEnter && FPages[page].KeepsEnter(focusWidget()))
    noDlgChange = true;
}

// After the address book closes, the recipients page reloads, and a wizard already past that step
// is sent back to it so the recipients are checked again.
void TfrmNewJob::lbEmpfaengerClick() {
  if (ShowRecipientsHook) {
    ShowRecipientsHook(FIniFile, FJobArt, QString());
  } else {
    QSqlDatabase connection = FAuftragProvider->QZConnection();
    ShowRecipients(FIniFile, &connection, FJobArt, QString());
  }
  if (FPages[tsEmpfaenger].Reload) FPages[tsEmpfaenger].Reload();
  // The recipients are chosen again after the address book changed.
  if (CurrentPage() > tsEmpfaenger) GotoStep(tsEmpfaenger);
}

// Only a cancel result asks. On the last step Yes saves for later and turns the result into mrOk;
// a failed save keeps the dialog open, No closes with cancel, and Cancel keeps it open. Earlier
// steps only ask whether to discard.
bool TfrmNewJob::FormCloseQuery(int &result) {
  if (result != mrCancel) return true;
  if (AktStep == FStepList.size() - 1) {
    switch (MsgBox(MB_YESNOCANCEL | MB_ICONQUESTION, LangStr(kSaveForLater))) {
      case IDYES:
        if (FPages[tsStart].SaveJobForLater && !FPages[tsStart].SaveJobForLater()) return false;
        result = mrOk;
        return true;
      case IDNO:
        return true;
      default:
        return false;
    }
  }
  return MsgBox(MB_YESNO | MB_ICONQUESTION, LangStr(kDiscard)) == IDYES;
}

// A finished job keeps its files and loses only the .zip package; any other result deletes every
// file named identifier.* in the job folder.
void TfrmNewJob::FormClose(int result) {
  const QString folder = JobFolder();
  // The identifier is the deletion mask: one that could reach other files
  // deletes nothing.
  if (IsSafeJobIdentifier(FaxTitel)) {
    if (result == mrOk)
      platform::RemoveFileInFolder(QDir(folder).filePath(FaxTitel + u".zip"_s));
    else
      DeleteFilesByMask(folder, FaxTitel + u".*"_s);
  }
  if (!FTempDir.isEmpty()) DeleteDirectoryTree(FTempDir);
  FClosed = true;
}

// Once closed, further calls pass straight through, so the question and the cleanup run only once.
void TfrmNewJob::done(int result) {
  if (FClosed) {
    TfrmQZVorlage::done(result);
    return;
  }
  if (!FormCloseQuery(result)) return;
  FormClose(result);
  TfrmQZVorlage::done(result);
}

// Job kinds outside 0 to 2 return mrCancel without a wizard; the inner scope destroys the wizard
// before pending messages are processed.
int ShowNewJob(TQZIniFile *ini, const QSqlDatabase &connection, int jobArt,
               const QString &clientJobId) {
  if (jobArt < 0 || jobArt > 2) return mrCancel;
  int result;
  {
    TfrmNewJob wizard(nullptr, ini, connection, jobArt, clientJobId);
    result = wizard.exec();
  }
  ProcessPendingMessages();
  return result;
}

// Returns the new identifier, or an empty string on any failure. The source identifier counts as
// used, case-insensitively, so the copy never reuses it.
QString CopyJobForSendAgain(const QString &jobFolder, const QString &journalFolder,
                            const QString &sourceId, const QDateTime &now,
                            const TJobIdInUse &usedByJob) {
  if (!IsSafeJobIdentifier(sourceId)) return {};
  const QString newId = NewClientJobId(jobFolder, journalFolder, now, [&](const QString &id) {
    return id.compare(sourceId, Qt::CaseInsensitive) == 0 || (usedByJob && usedByJob(id));
  });
  if (newId.isEmpty()) return {};
  // The job folder is shared: listed and copied through its descriptor,
  // each file read through the descriptor opened for it (a link or FIFO
  // another account put at a name is no file of the job), each copy made
  // under a new temporary name and given its name only when that is free.
  const platform::UniqueFd dirFd(platform::OpenFolderNoFollow(jobFolder));
  // Only regular files named after the source identifier are copied; for source A1 with A1.tif and
  // A1.job, only A1.tif becomes <new>.tif.
  QList<platform::TFolderEntry> entries;
  if (!dirFd.valid() || !platform::ListFolderAt(dirFd.get(), &entries)) return {};
  const QString prefix = sourceId + u'.';
  QStringList made;
  bool ok = true;
  for (const platform::TFolderEntry &entry : entries) {
    const QString &name = entry.Name;
    if (entry.Kind != platform::TFolderEntry::File) continue;
    if (!name.startsWith(prefix, Qt::CaseInsensitive)) continue;
    const QString ext = name.mid(prefix.size());
    // The kept parameters and the package belong to the source job alone.
    if (ext.compare(u"job"_s, Qt::CaseInsensitive) == 0 ||
        ext.compare(u"zip"_s, Qt::CaseInsensitive) == 0)
      continue;
    const QString target = newId + u'.' + ext;
    QString why;
    // NoReplace makes an existing target fail the copy, and then the whole operation fails.
    if (!platform::CopyPlainFileAt(dirFd.get(), name, dirFd.get(), target,
                                   platform::TPlaceMode::NoReplace, &why)) {
      ok = false;
      break;
    }
    made << target;
  }
  // A failure, or a job with nothing but .job and .zip files, removes the copies made so far and
  // gives an empty result.
  if (!ok || made.isEmpty()) {
    for (const QString &f : made) ::unlinkat(dirFd.get(), QFile::encodeName(f).constData(), 0);
    return {};
  }
  return newId;
}
