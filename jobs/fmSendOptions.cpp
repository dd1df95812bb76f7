#include "jobs/fmSendOptions.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTextCharFormat>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/Exceptions.h"
#include "foundation/HistoryCombo.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/ini/QZIniFile.h"
#include "jobs/JobSummary.h"
#include "jobs/SendTime.h"
#include "jobs/fmNewJob.h"

using namespace Qt::StringLiterals;

namespace {

const TLangText kFaxSendTitle = {u"Sende-Einstellungen"_s, u"Transmission settings"_s,
                                 u"Configuarión de envío"_s};
const TLangText kTSMode = {u"Sendetarif"_s, u"Rate"_s, u"Tarifa de envío"_s};
const TLangText kTarifs[] = {{u"Nacht"_s, u"Night"_s, u"Noche"_s},
                             {u"Express"_s, u"Express"_s, u"Express"_s},
                             {u"Wochenende"_s, u"Weekend"_s, u"Fin de semana"_s}};
const TLangText kTSRepeat = {u"Wiederholung"_s, u"Auto repeat"_s, u"Repetición"_s};
const TLangText kNoRepeat = {u"Keine Wiederholung"_s, u"no repitition"_s, u"No repetir"_s};
const TLangText kTSFaxHeader = {u"Faxheader"_s, u"Faxheader"_s, u"Cabecera de fax"_s};
const TLangText kHeaderChoices[] = {{u"unterdrücken"_s, u"suppress"_s, u"ocultar"_s},
                                    {u"anzeigen"_s, u"show"_s, u"mostrar"_s}};
const TLangText kTSHeaderText = {u"Headertext"_s, u"Header text"_s, u"Texto de cabecera"_s};
const TLangText kTSHeaderNumber = {u"Headernummer"_s, u"Header number"_s, u"Núm. cabecera"_s};

const TLangText kTerminTitle = {u"Versendungstermin"_s, u"Date of broadcasting"_s,
                                u"Fecha de envío"_s};
const TLangText kVersendung = {u"Versendung am"_s, u"Broadcast on"_s, u"Enviado el"_s};
const TLangText kSonderanweisung = {u"Sonderanweisung"_s, u"Spec. instruction"_s,
                                    u"Instrucciones especiales"_s};
const TLangText kTime = {u"um"_s, u"at"_s, u"el "_s};

const QString kDateFormat = u"dd.MM.yyyy"_s;
const QString kTimeFormat = u"HH:mm"_s;

QStringList Items(const QComboBox *box) {
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
  return items;
}

void SetItems(QComboBox *box, const QStringList &items, int index) {
  const QSignalBlocker block(box);
  box->clear();
  box->addItems(items);
  box->setCurrentIndex(index);
}

// A history box: its list and text, with a fallback for a first use.
void LoadHistory(THistoryCombobox *box, const QStringList &history, const QString &last,
                 const QString &fallback) {
  box->clear();
  box->addItems(history);
  box->setEditText(history.isEmpty() && last.isEmpty() ? fallback : last);
}

}  // namespace

// ---- Fax send settings --------------------------------------------------------

TfmeSendeArtPage::TfmeSendeArtPage(TfrmNewJob &wizard) : FWizard(wizard) {
  setObjectName(u"tsSendeArt"_s);
  auto *layout = new QVBoxLayout(this);
  lblFaxSendTitle = new QLabel(this);
  QFont bold = lblFaxSendTitle->font();
  bold.setBold(true);
  lblFaxSendTitle->setFont(bold);
  layout->addWidget(lblFaxSendTitle);
  auto *grid = new QGridLayout;
  const auto row = [&](QLabel *&label, QWidget *field, const char *name) {
    label = new QLabel(this);
    field->setObjectName(QString::fromLatin1(name));
    label->setBuddy(field);
    const int r = grid->rowCount();
    grid->addWidget(label, r, 0);
    grid->addWidget(field, r, 1);
  };
  cbSendeTarif = new QComboBox(this);
  row(lblTSMode, cbSendeTarif, "cbSendeTarif");
  cbAutoWieder = new QComboBox(this);
  row(lblTSRepeat, cbAutoWieder, "cbAutoWieder");
  cbFaxheader = new QComboBox(this);
  row(lblTSFaxHeader, cbFaxheader, "cbFaxheader");
  hcbFaxAbsenderName = new THistoryCombobox(this);
  hcbFaxAbsenderName->setEditable(true);
  row(lblTSHeaderText, hcbFaxAbsenderName, "hcbFaxAbsenderName");
  hcbFaxAbsender = new THistoryCombobox(this);
  hcbFaxAbsender->setEditable(true);
  row(lblTSHeaderNumber, hcbFaxAbsender, "hcbFaxAbsender");
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);
  layout->addStretch();
  SetLanguage();
  connect(cbSendeTarif, &QComboBox::currentIndexChanged, this, [this] { cbSendeTarifChange(); });
  connect(cbFaxheader, &QComboBox::currentIndexChanged, this, [this] { cbFaxheaderChange(); });
}

void TfmeSendeArtPage::SetLanguage() {
  lblFaxSendTitle->setText(LangStr(kFaxSendTitle));
  lblTSMode->setText(LangStr(kTSMode));
  lblTSRepeat->setText(LangStr(kTSRepeat));
  lblTSFaxHeader->setText(LangStr(kTSFaxHeader));
  lblTSHeaderText->setText(LangStr(kTSHeaderText));
  lblTSHeaderNumber->setText(LangStr(kTSHeaderNumber));
  const int tarif = std::max(cbSendeTarif->currentIndex(), 0);
  SetItems(cbSendeTarif, {LangStr(kTarifs[0]), LangStr(kTarifs[1]), LangStr(kTarifs[2])}, tarif);
  SetItems(cbAutoWieder, {LangStr(kNoRepeat), RepetitionText(tarif)},
           std::max(cbAutoWieder->currentIndex(), 0));
  SetItems(cbFaxheader, {LangStr(kHeaderChoices[0]), LangStr(kHeaderChoices[1])},
           std::max(cbFaxheader->currentIndex(), 0));
}

int TfmeSendeArtPage::Tarif() const {
  return std::max(cbSendeTarif->currentIndex(), 0);
}

void TfmeSendeArtPage::InitFaxOptions() {
  SetLanguage();
  TQZIniFile *ini = FWizard.IniFile();
  const int last = ini ? ini->GetLastTarif() : 0;
  {
    const QSignalBlocker block(cbSendeTarif);
    cbSendeTarif->setCurrentIndex(last >= 0 && last <= kTarifWeekend ? last : 0);
  }
  cbSendeTarifChange();
  cbAutoWieder->setCurrentIndex(ini && ini->GetLastWiederholung() ? 1 : 0);
  if (cbFaxheader->isEnabled()) {
    {
      const QSignalBlocker block(cbFaxheader);
      cbFaxheader->setCurrentIndex(!ini || ini->GetLastHeader() ? 1 : 0);
    }
    cbFaxheaderChange();
  }
  if (!ini) return;
  QStringList history;
  QString lastText = ini->GetHistFaxNameTx(&history);
  LoadHistory(hcbFaxAbsenderName, history, lastText, ini->GetName());
  history.clear();
  lastText = ini->GetHistFaxTx(&history);
  LoadHistory(hcbFaxAbsender, history, lastText, ini->GetFaxNr());
}

void TfmeSendeArtPage::cbSendeTarifChange() {
  cbAutoWieder->setItemText(1, RepetitionText(Tarif()));
  emit TarifChanged();
}

void TfmeSendeArtPage::cbFaxheaderChange() {
  const bool on = cbFaxheader->currentIndex() == 1;
  for (QWidget *w : std::initializer_list<QWidget *>{lblTSHeaderText, hcbFaxAbsenderName,
                                                     lblTSHeaderNumber, hcbFaxAbsender})
    w->setEnabled(on);
}

void TfmeSendeArtPage::FillChoices(TJobChoices &c) const {
  c.Tarif = Tarif();
  c.TarifText = cbSendeTarif->currentText();
  c.Wiederholung = cbAutoWieder->currentIndex() == 1 ? 1 : 0;
  c.WiederholungText = cbAutoWieder->currentText();
  c.Header = cbFaxheader->currentIndex() == 1 ? 1 : 0;
  c.HeaderChoiceText = cbFaxheader->currentText();
  c.HeaderName = hcbFaxAbsenderName->currentText();
  c.HeaderNumber = hcbFaxAbsender->currentText();
}

void TfmeSendeArtPage::Remember() {
  TQZIniFile *ini = FWizard.IniFile();
  if (!ini) return;
  ini->SetLastTarif(Tarif());
  ini->SetLastWiederholung(cbAutoWieder->currentIndex() == 1);
  const bool header = cbFaxheader->currentIndex() == 1;
  ini->SetLastHeader(header);
  if (!header) return;
  hcbFaxAbsenderName->AddTextToHistory();
  QStringList history = Items(hcbFaxAbsenderName);
  ini->SetHistFaxNameTx(&history, hcbFaxAbsenderName->currentText());
  hcbFaxAbsender->AddTextToHistory();
  history = Items(hcbFaxAbsender);
  ini->SetHistFaxTx(&history, hcbFaxAbsender->currentText());
}

// ---- Send time --------------------------------------------------------------------

TfmeSendeTerminPage::TfmeSendeTerminPage(TfrmNewJob &wizard, TfmeSendeArtPage *faxOptions)
    : FWizard(wizard), FFaxOptions(faxOptions) {
  setObjectName(u"tsSendeTermin"_s);
  Clock = [] { return QDateTime::currentDateTime(); };
  auto *layout = new QVBoxLayout(this);
  lblTerminTitle = new QLabel(this);
  QFont bold = lblTerminTitle->font();
  bold.setBold(true);
  lblTerminTitle->setFont(bold);
  layout->addWidget(lblTerminTitle);

  auto *body = new QHBoxLayout;
  cal = new QCalendarWidget(this);
  cal->setObjectName(u"cal"_s);
  cal->setFirstDayOfWeek(Qt::Monday);
  cal->setVerticalHeaderFormat(QCalendarWidget::ISOWeekNumbers);
  cal->setGridVisible(false);
  body->addWidget(cal);

  pnlVersand = new QGroupBox(this);
  pnlVersand->setObjectName(u"pnlVersand"_s);
  auto *grid = new QGridLayout(pnlVersand);
  lblVersendung = new QLabel(pnlVersand);
  edDate = new QLineEdit(pnlVersand);
  edDate->setObjectName(u"edDate"_s);
  edDate->setReadOnly(true);
  lblSonderanweisung = new QLabel(pnlVersand);
  cbSonderanweisung = new QComboBox(pnlVersand);
  cbSonderanweisung->setObjectName(u"cbSonderanweisung"_s);
  QFont boldBox = cbSonderanweisung->font();
  boldBox.setBold(true);
  cbSonderanweisung->setFont(boldBox);
  lblSonderanweisung->setBuddy(cbSonderanweisung);

  pnlTime = new QWidget(pnlVersand);
  pnlTime->setObjectName(u"pnlTime"_s);
  auto *timeRow = new QHBoxLayout(pnlTime);
  timeRow->setContentsMargins(0, 0, 0, 0);
  lblTime = new QLabel(pnlTime);
  edTime = new QLineEdit(pnlTime);
  edTime->setObjectName(u"edTime"_s);
  edTime->setMaxLength(8);
  lblTime->setBuddy(edTime);
  auto *arrows = new QVBoxLayout;
  arrows->setSpacing(0);
  udTimeUp = new QToolButton(pnlTime);
  udTimeUp->setObjectName(u"udTimeUp"_s);
  udTimeUp->setArrowType(Qt::UpArrow);
  udTimeDown = new QToolButton(pnlTime);
  udTimeDown->setObjectName(u"udTimeDown"_s);
  udTimeDown->setArrowType(Qt::DownArrow);
  arrows->addWidget(udTimeUp);
  arrows->addWidget(udTimeDown);
  timeRow->addWidget(lblTime);
  timeRow->addWidget(edTime, 1);
  timeRow->addLayout(arrows);

  grid->addWidget(lblVersendung, 0, 0);
  grid->addWidget(edDate, 0, 1);
  grid->addWidget(pnlTime, 1, 1);
  grid->addWidget(lblSonderanweisung, 2, 0);
  grid->addWidget(cbSonderanweisung, 2, 1);
  grid->setRowStretch(3, 1);
  body->addWidget(pnlVersand, 1);
  layout->addLayout(body);
  layout->addStretch();
  SetLanguage();

  connect(cal, &QCalendarWidget::clicked, this, &TfmeSendeTerminPage::calClick);
  connect(cal, &QCalendarWidget::activated, this, &TfmeSendeTerminPage::calClick);
  connect(cal, &QCalendarWidget::currentPageChanged, this, &TfmeSendeTerminPage::calGetMonthInfo);
  connect(cbSonderanweisung, &QComboBox::currentIndexChanged, this,
          [this] { cbSonderanweisungChange(); });
  connect(udTimeUp, &QToolButton::clicked, this, [this] { udTimeClick(true); });
  connect(udTimeDown, &QToolButton::clicked, this, [this] { udTimeClick(false); });
  connect(edTime, &QLineEdit::editingFinished, this, [this] {
    // Shown here like any conversion error; Next checks the text again.
    try {
      edTimeExit();
    } catch (const EConvertError &e) {
      MsgBox(MB_ICONERROR, e.Message());
    }
  });
  if (FFaxOptions) {
    connect(FFaxOptions, &TfmeSendeArtPage::TarifChanged, this, [this] {
      RebuildSpecialInstructions();
      cbSonderanweisungChange();
    });
  }
  calGetMonthInfo(cal->yearShown(), cal->monthShown());
}

void TfmeSendeTerminPage::SetLanguage() {
  lblTerminTitle->setText(LangStr(kTerminTitle));
  lblVersendung->setText(LangStr(kVersendung));
  lblSonderanweisung->setText(LangStr(kSonderanweisung));
  lblTime->setText(LangStr(kTime));
  RebuildSpecialInstructions();
}

int TfmeSendeTerminPage::JobTarif() const {
  if (FWizard.JobArt() != 0) return kTarifNight;
  return FFaxOptions ? FFaxOptions->Tarif() : kTarifNight;
}

void TfmeSendeTerminPage::RebuildSpecialInstructions() {
  const QStringList entries = SpecialInstructionEntries(FWizard.JobArt(), JobTarif());
  SetItems(cbSonderanweisung, entries,
           KeepSpecialInstruction(cbSonderanweisung->currentIndex(), int(entries.size())));
}

void TfmeSendeTerminPage::InitSpecialInstruction() {
  SetLanguage();
  TQZIniFile *ini = FWizard.IniFile();
  const int last = ini ? ini->GetLastSonderanweisung() : kStartNone;
  {
    const QSignalBlocker block(cbSonderanweisung);
    cbSonderanweisung->setCurrentIndex(KeepSpecialInstruction(last, cbSonderanweisung->count()));
  }
  cbSonderanweisungChange();
}

void TfmeSendeTerminPage::ShowStart() {
  const QDateTime &start = FWizard.FSendeTermin;
  {
    const QSignalBlocker block(cal);
    cal->setSelectedDate(start.date());
  }
  calGetMonthInfo(cal->yearShown(), cal->monthShown());
  edDate->setText(start.toString(kDateFormat));
  edTime->setText(start.toString(kTimeFormat));
}

void TfmeSendeTerminPage::cbSonderanweisungChange() {
  const QDateTime now = Clock();
  const int option = cbSonderanweisung->currentIndex();
  {
    const QSignalBlocker block(cal);
    cal->setMinimumDate(now.date());
  }
  if (option == kStartAtOnce) {
    FWizard.FSendeTermin = now;
    ShowStart();
    cal->setEnabled(false);
    pnlTime->setVisible(false);
    return;
  }
  FWizard.FSendeTermin = ApplySpecialInstruction(FWizard.FSendeTermin, now, option);
  ShowStart();
  pnlTime->setVisible(true);
  cal->setEnabled(true);
}

void TfmeSendeTerminPage::InitSendTime() {
  const QDateTime now = Clock();
  const int jobArt = FWizard.JobArt();
  const int tarif = JobTarif();
  FWizard.FSendeTermin =
      InitialSendTime(now, jobArt, tarif, std::max(cbSonderanweisung->currentIndex(), 0));
  {
    const QSignalBlocker block(cal);
    cal->setMinimumDate(now.date());
  }
  ShowStart();
  if (jobArt == 0 && tarif != kTarifExpress) {
    pnlTime->setVisible(false);
    return;
  }
  cbSonderanweisungChange();
  edTime->setText(FWizard.FSendeTermin.toString(kTimeFormat));
}

void TfmeSendeTerminPage::calClick(const QDate &day) {
  FWizard.FSendeTermin = PickDay(FWizard.FSendeTermin, day, FWizard.JobArt(), JobTarif());
  // A refused day: the calendar returns to the start's date.
  ShowStart();
}

void TfmeSendeTerminPage::calGetMonthInfo(int year, int month) {
  cal->setDateTextFormat(QDate(), QTextCharFormat());
  QTextCharFormat weekend;
  weekend.setFontWeight(QFont::Bold);
  for (int day : WeekendDaysOfMonth(year, month))
    cal->setDateTextFormat(QDate(year, month, day), weekend);
}

void TfmeSendeTerminPage::udTimeClick(bool up) {
  FWizard.FSendeTermin =
      up ? TimeUp(FWizard.FSendeTermin) : TimeDown(FWizard.FSendeTermin, Clock());
  ShowStart();
}

void TfmeSendeTerminPage::edTimeExit() {
  const QTime time = StrToTimeOfDay(edTime->text());
  FWizard.FSendeTermin = QDateTime(FWizard.FSendeTermin.date(), time);
  edTime->setText(FWizard.FSendeTermin.toString(kTimeFormat));
}

bool TfmeSendeTerminPage::CheckTime() {
  try {
    edTimeExit();
    return true;
  } catch (const EConvertError &e) {
    MsgBox(MB_ICONERROR, e.Message());
    return false;
  }
}

void TfmeSendeTerminPage::FillChoices(TJobChoices &c) const {
  c.StartOption = std::max(cbSonderanweisung->currentIndex(), 0);
  c.StartOptionText = cbSonderanweisung->currentText();
  c.SendeTermin = FWizard.FSendeTermin;
}

void TfmeSendeTerminPage::Remember() {
  if (TQZIniFile *ini = FWizard.IniFile())
    ini->SetLastSonderanweisung(std::max(cbSonderanweisung->currentIndex(), 0));
}

void RegisterSendOptionPages() {
  RegisterNewJobPage(tsSendeArt, [](TfrmNewJob &wizard) {
    auto *page = new TfmeSendeArtPage(wizard);
    TNewJobPage p;
    p.Sheet = page;
    p.Setup = [page] { page->InitFaxOptions(); };
    p.Choices = [page](TJobChoices &c) { page->FillChoices(c); };
    p.Remember = [page] { page->Remember(); };
    return p;
  });
  RegisterNewJobPage(tsSendeTermin, [](TfrmNewJob &wizard) {
    // The fax settings page is made first (page order) and is the wizard's
    // child by now.
    auto *page = new TfmeSendeTerminPage(wizard, wizard.findChild<TfmeSendeArtPage *>());
    TNewJobPage p;
    p.Sheet = page;
    p.Setup = [page] { page->InitSpecialInstruction(); };
    p.Check = [page] { return page->CheckTime(); };
    p.RecipientsChosen = [page] { page->InitSendTime(); };
    p.Choices = [page](TJobChoices &c) { page->FillChoices(c); };
    p.Remember = [page] { page->Remember(); };
    return p;
  });
}
