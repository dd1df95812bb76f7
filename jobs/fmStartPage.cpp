/*
 * Builds the wizard's summary page and hands the finished job to the server. On entering the page,
 * BuildJobParams collects the wizard's counts and dates into a TJobChoices, lets the wizard and
 * then FillChoices complete it, and passes it to TJobSummaryBuilder, which fills FAuftrag and the
 * rows to show. The rows are added one at a time with a short pause. Only after every check and
 * the packing of the job files succeed is the start button enabled. imStartClick submits FAuftrag
 * through Send and closes the wizard with a code chosen by the outcome. AskDescription, Clock and
 * Send are function members that the constructor sets to defaults and that can be replaced.
 */
#include "jobs/fmStartPage.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/ini/QZIniFile.h"
#include "imaging/tiff/TIFFImage.h"
#include "jobs/fmNewJob.h"

using namespace Qt::StringLiterals;

namespace {

// Each entry holds one text per language, in the order German, English, Spanish.
const TLangText kTitle = {u"Zusammenfassung"_s, u"Summary"_s, u"Resumen "_s};
const TLangText kStart = {u"Auftrag erteilen"_s, u"Establish job"_s, u"Permitir tarea"_s};
const TLangText kStep = {u"Schritt"_s, u"Step"_s, u"Paso"_s};
const TLangText kValue = {u"Wert"_s, u"Value"_s, u"Valor"_s};
const TLangText kState = {u"Status"_s, u"State"_s, u"Estado"_s};
const TLangText kDescription = {u"Beschreibung"_s, u"Description"_s, u"Descripción"_s};
const TLangText kPackage = {u"Sende-Paket"_s, u"job package"_s, u"Enviar paquete"_s};
const TLangText kPrepare = {u"erstellen"_s, u"prepare"_s, u"crear"_s};
const TLangText kPackageFailed = {
    u"Das Sende-Paket konnte nicht zusammengestellt werden! Bitte überprüfen Sie Ihr System."_s,
    u"Unable to organize job's data. Please, check system!"_s,
    u"Imposible organizar los datos de la tarea. Por favor, compruebe su sistema."_s};

// Gives 0 for a missing file and for any std::exception while loading, so a broken fax document
// shows as 0 pages instead of stopping the summary.
int TiffPageCount(const QString &file) {
  if (!QFileInfo::exists(file)) return 0;
  try {
    TNoltTIFFFile tiff;
    tiff.LoadFromFile(file);
    return tiff.Count();
  } catch (const std::exception &) {
    return 0;
  }
}

}  // namespace

// The start button starts disabled and is enabled only by a BuildJobParams that gets through every
// check and the packing.
TfmeStartPage::TfmeStartPage(TfrmNewJob &wizard) : FWizard(wizard) {
  auto *layout = new QVBoxLayout(this);
  lblStartTitle = new QLabel(this);
  QFont font = lblStartTitle->font();
  font.setBold(true);
  lblStartTitle->setFont(font);
  vtZusammenfassung = new QTreeWidget(this);
  vtZusammenfassung->setObjectName(u"vtZusammenfassung"_s);
  vtZusammenfassung->setColumnCount(3);
  vtZusammenfassung->setRootIsDecorated(false);
  // Fixed widths for step, value and state; the tree gets the layout's stretch, so it takes the
  // height that is left.
  vtZusammenfassung->setColumnWidth(0, 165);
  vtZusammenfassung->setColumnWidth(1, 279);
  vtZusammenfassung->setColumnWidth(2, 79);
  btnAuftragErteilen = new QPushButton(this);
  btnAuftragErteilen->setObjectName(u"btnAuftragErteilen"_s);
  btnAuftragErteilen->setEnabled(false);
  layout->addWidget(lblStartTitle);
  layout->addWidget(vtZusammenfassung, 1);
  layout->addWidget(btnAuftragErteilen, 0, Qt::AlignLeft);
  connect(btnAuftragErteilen, &QPushButton::clicked, this, &TfmeStartPage::imStartClick);
  AskDescription = [](const QString &defaultText) {
    return InputBoxEx(LangStr(kDescription), defaultText, 30, 0);
  };
  Clock = [] { return QDateTime::currentDateTime(); };
  // Without the wizard's configuration, Send stays empty.
  if (FWizard.IniFile()) Send = AuftragNewCall(*FWizard.IniFile());
  SetLanguage();
}

void TfmeStartPage::SetLanguage() {
  lblStartTitle->setText(LangStr(kTitle));
  btnAuftragErteilen->setText(LangStr(kStart));
  vtZusammenfassung->setHeaderLabels({LangStr(kStep), LangStr(kValue), LangStr(kState)});
  vtZusammenfassung->headerItem()->setTextAlignment(2, Qt::AlignCenter);
}

// The state picks the mark in column 2: fine gives a green check, error a red cross, and warning
// gives a red "!!!" and also makes the value red and bold. Any other state leaves the column
// blank.
void TfmeStartPage::AddSummaryRow(const QString &caption, const QString &value, int state) {
  auto *item = new QTreeWidgetItem(vtZusammenfassung, {caption, value, QString()});
  item->setTextAlignment(2, Qt::AlignCenter);
  QFont bold = item->font(2);
  bold.setBold(true);
  switch (state) {
    case kSummaryFine:
      // A check mark and a cross in place of the symbol font's letters.
      item->setText(2, u"\u2714"_s);
      item->setForeground(2, QColor(0, 255, 0));
      item->setFont(2, bold);
      break;
    case kSummaryError:
      item->setText(2, u"\u2718"_s);
      item->setForeground(2, QColor(255, 0, 0));
      item->setFont(2, bold);
      break;
    case kSummaryWarning: {
      item->setText(2, u"!!!"_s);
      item->setForeground(2, QColor(255, 0, 0));
      item->setFont(2, bold);
      item->setForeground(1, QColor(255, 0, 0));
      QFont valueFont = item->font(1);
      valueFont.setBold(true);
      item->setFont(1, valueFont);
      break;
    }
    default:
      break;
  }
  // Lets the new row paint before the next one is built, so the summary appears row by row.
  QApplication::processEvents();
  // The nested loop ends when the single-shot timer fires, so the wait keeps the window
  // repainting. A pause of 0 or below skips the wait.
  if (RowPauseMs > 0) {
    QEventLoop loop;
    QTimer::singleShot(RowPauseMs, &loop, &QEventLoop::quit);
    loop.exec();
  }
}

bool TfmeStartPage::BuildJobParams() {
  // Disabled and cleared first, so a rebuild that fails part way leaves nothing that can be
  // started and no rows from the last run.
  btnAuftragErteilen->setEnabled(false);
  vtZusammenfassung->clear();
  TQZIniFile *ini = FWizard.IniFile();
  TJobChoices c;
  c.JobArt = FWizard.JobArt();
  c.JobId = FWizard.FaxTitel;
  c.JobFolder = FWizard.JobFolder();
  if (ini) c.Kostenstelle = ini->GetKostenstelle();
  // The page count is read only for kind 0, from that kind's job file. The other kinds keep the
  // default.
  if (c.JobArt == 0) c.Pages = TiffPageCount(GetJobFileName(0, c.JobFolder, c.JobId));
  c.AnzE = FWizard.AnzE;
  c.AnzTotal = FWizard.AnzTotal;
  c.AnzBlacklist = FWizard.AnzBlacklist;
  c.AnzDupletten = FWizard.AnzDupletten;
  c.AnzInvalid = FWizard.AnzInvalid;
  // A start time that is not valid means now, taken from Clock.
  c.SendeTermin = FWizard.FSendeTermin.isValid() ? FWizard.FSendeTermin : Clock();
  // The wizard fills its choices first; FillChoices runs afterwards and can therefore override
  // them.
  FWizard.FillJobChoices(c);
  if (FillChoices) FillChoices(c);

  TJobSummaryBuilder builder;
  builder.Clock = Clock;
  // The description is asked only once every check has passed.
  builder.Describe = [&] {
    return AskDescription ? AskDescription(ini ? ini->GetLastJobTitel() : QString()) : QString();
  };
  const bool ok = builder.Build(c, FAuftrag);
  // The last-used values of every part the summary has taken.
  if (builder.KindTaken)
    FWizard.RememberChoices(c.JobArt == 0 ? tsSendeArt : c.JobArt == 1 ? tsSMS : tsMail);
  if (builder.StartOptionTaken) FWizard.RememberChoices(tsSendeTermin);
  if (builder.RecipientsTaken) FWizard.RememberChoices(tsEmpfaenger);
  // The rows are shown on failure too, so the user sees which check stopped the job before the
  // warning appears.
  for (const TSummaryRow &row : builder.Rows) AddSummaryRow(row.Caption, row.Value, row.State);
  if (!ok) {
    MsgBox(MB_ICONWARNING, builder.Warning);
    return false;
  }
  // Packing runs only after a successful build; a failure adds an error row and keeps the start
  // button disabled.
  if (!ZipJobFiles(c.JobFolder, c.JobId)) {
    AddSummaryRow(LangStr(kPackage), LangStr(kPrepare), kSummaryError);
    MsgBox(MB_ICONWARNING, LangStr(kPackageFailed));
    return false;
  }
  AddSummaryRow(LangStr(kPackage), LangStr(kPrepare), kSummaryFine);
  btnAuftragErteilen->setEnabled(true);
  // Marks the wizard's current step with state 2.
  FWizard.SetStepState(FWizard.AktStep, 2);
  return true;
}

// The button stays disabled while SubmitJob runs, so a second click cannot hand the job over
// twice. Accepted, Kept and PossiblySent close the wizard with 1, Discarded closes it with 3, and
// Stay leaves it open with the button usable again.
void TfmeStartPage::imStartClick() {
  btnAuftragErteilen->setEnabled(false);
  const TSubmitResult result =
      SubmitJob(FWizard.Connection(), FAuftrag, FWizard.JobFolder(), FWizard.FaxTitel, Send);
  btnAuftragErteilen->setEnabled(true);
  switch (result) {
    case TSubmitResult::Accepted:
    case TSubmitResult::Kept:
    case TSubmitResult::PossiblySent:
      FWizard.done(1);
      break;
    case TSubmitResult::Discarded:
      FWizard.done(3);
      break;
    case TSubmitResult::Stay:
      break;
  }
}

// Saves the FAuftrag built by the last BuildJobParams together with the wizard's job folder and
// title.
bool TfmeStartPage::SaveJobForLater() {
  return ::SaveJobForLater(FWizard.Connection(), FAuftrag, FWizard.JobFolder(), FWizard.FaxTitel);
}

void RegisterStartPage() {
  // The page's Entered hook rebuilds the summary each time the page is entered; the result of
  // BuildJobParams is not used there.
  RegisterNewJobPage(tsStart, [](TfrmNewJob &wizard) {
    auto *page = new TfmeStartPage(wizard);
    TNewJobPage p;
    p.Sheet = page;
    p.Entered = [page] { page->BuildJobParams(); };
    p.SaveJobForLater = [page] { return page->SaveJobForLater(); };
    return p;
  });
}
