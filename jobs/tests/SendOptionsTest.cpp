// The fax send settings and the send time page in the wizard: the last-used
// choices, the special instructions by tariff, the calendar, the time field,
// and what the summary takes from them and stores again.
#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTextCharFormat>
#include <QTreeWidget>

#include "foundation/HistoryCombo.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/ini/QZIniFile.h"
#include "jobs/SendTime.h"
#include "jobs/fmNewJob.h"
#include "jobs/fmSendOptions.h"
#include "jobs/fmStartPage.h"
#include "jobs/tests/JobsTestTools.h"

using namespace Qt::StringLiterals;

namespace {

// Tuesday 3 March 2026, 10:07.
const QDateTime kPageNow(QDate(2026, 3, 3), QTime(10, 7));

// Builds a local time in the test's month, so an expected start reads as At(3, 10, 45) for the 3rd
// at 10:45.
QDateTime At(int d, int h, int min) {
  return QDateTime(QDate(2026, 3, d), QTime(h, min));
}

// Fixture with German language, an open database and the send-option and start pages registered.
// TearDown registers an empty entry in every page slot again, so later fixtures start without
// these pages.
class SendOptions : public jobstest::MainDataFixture {
 protected:
  void SetUp() override {
    MainDataFixture::SetUp();
    ASSERT_TRUE(OpenDatabase());
    Ini->SetSprache(kLangGerman);
    CurrentLanguage = kLangGerman;
    QDir().mkpath(Ini->GetAufVerz());
    RegisterSendOptionPages();
    RegisterStartPage();
  }
  void TearDown() override {
    for (int i = 0; i < kNewJobPageCount; ++i) RegisterNewJobPage(i, {});
    MainDataFixture::TearDown();
  }
  // A wizard of the kind with its steps set up on the test's clock.
  std::unique_ptr<TfrmNewJob> Wizard(int jobArt) {
    // Both clocks are set before SetupSteps, so the steps are built on the test's time. The
    // wizard's clock stays at 10:07, while the send-time page reads the fixture's Now.
    auto wizard =
        std::make_unique<TfrmNewJob>(nullptr, Ini, MainData->QZPConnection(), jobArt, u""_s);
    wizard->Clock = [] { return kPageNow; };
    // The lambda captures this and reads Now at each call, so a test can move Now before calling
    // Wizard, as the weekend test does.
    Termin(*wizard)->Clock = [this] { return Now; };
    wizard->SetupSteps();
    return wizard;
  }
  // findChild returns null if the wizard has no such page; the tests dereference the result
  // directly.
  static TfmeSendeArtPage *Art(TfrmNewJob &w) { return w.findChild<TfmeSendeArtPage *>(); }
  static TfmeSendeTerminPage *Termin(TfrmNewJob &w) { return w.findChild<TfmeSendeTerminPage *>(); }
  static QStringList Entries(const QComboBox *box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    return items;
  }
  QDateTime Now = kPageNow;
};

TEST_F(SendOptions, TheFaxSettingsStartFromTheLastJob) {
  // Stored last-used choices: tariff 1, repetition on, header off.
  Ini->SetLastTarif(1);
  Ini->SetLastWiederholung(true);
  Ini->SetLastHeader(false);
  Ini->SetName(u"Muster GmbH"_s);
  Ini->SetFaxNr(u"0301234"_s);
  auto w = Wizard(0);
  TfmeSendeArtPage *art = Art(*w);
  EXPECT_EQ(art->cbSendeTarif->currentIndex(), 1);
  // Repetition on shows as index 1, whose text under tariff 1 reads "2 Std. später".
  EXPECT_EQ(art->cbAutoWieder->currentIndex(), 1);
  EXPECT_EQ(art->cbAutoWieder->itemText(1), u"2 Std. später"_s);
  EXPECT_EQ(art->cbFaxheader->currentIndex(), 0);
  // With the header off, both sender fields are disabled but still filled from the client
  // settings.
  EXPECT_FALSE(art->hcbFaxAbsenderName->isEnabled());
  EXPECT_FALSE(art->hcbFaxAbsender->isEnabled());
  // No history yet: the sender of the client settings.
  EXPECT_EQ(art->hcbFaxAbsenderName->currentText(), u"Muster GmbH"_s);
  EXPECT_EQ(art->hcbFaxAbsender->currentText(), u"0301234"_s);

  art->cbFaxheader->setCurrentIndex(1);
  EXPECT_TRUE(art->hcbFaxAbsenderName->isEnabled());
  // Tariff 2 relabels repetition entry 1 and keeps it selected.
  art->cbSendeTarif->setCurrentIndex(2);
  EXPECT_EQ(art->cbAutoWieder->itemText(1), u"am nächsten Montag"_s);
  EXPECT_EQ(art->cbAutoWieder->currentIndex(), 1);
}

TEST_F(SendOptions, SpecialInstructionsFollowTheTariff) {
  // Send at once was used last, but the night tariff does not offer it.
  Ini->SetLastTarif(0);
  Ini->SetLastSonderanweisung(2);
  auto w = Wizard(0);
  TfmeSendeArtPage *art = Art(*w);
  TfmeSendeTerminPage *termin = Termin(*w);
  // Under tariff 0 there are two instructions, so the stored index 2 does not exist and the choice
  // falls back to 0.
  EXPECT_EQ(termin->cbSonderanweisung->count(), 2);
  EXPECT_EQ(termin->cbSonderanweisung->currentIndex(), 0);

  // Tariff 1 adds the third entry, which sets the start to now, hides the time panel and disables
  // the calendar.
  art->cbSendeTarif->setCurrentIndex(1);
  ASSERT_EQ(termin->cbSonderanweisung->count(), 3);
  EXPECT_EQ(termin->cbSonderanweisung->itemText(2), u"SOFORT-Versand"_s);
  termin->cbSonderanweisung->setCurrentIndex(2);
  EXPECT_EQ(w->FSendeTermin, kPageNow);
  EXPECT_FALSE(termin->pnlTime->isVisibleTo(termin));
  EXPECT_FALSE(termin->cal->isEnabled());
  EXPECT_EQ(termin->edDate->text(), u"03.03.2026"_s);

  // Back to night with send at once chosen: none, and the start in the past
  // moves to now + 45 minutes, down to the quarter hour.
  art->cbSendeTarif->setCurrentIndex(0);
  EXPECT_EQ(termin->cbSonderanweisung->count(), 2);
  EXPECT_EQ(termin->cbSonderanweisung->currentIndex(), 0);
  EXPECT_EQ(w->FSendeTermin, At(3, 10, 45));
  EXPECT_TRUE(termin->pnlTime->isVisibleTo(termin));
  EXPECT_TRUE(termin->cal->isEnabled());
  EXPECT_EQ(termin->edTime->text(), u"10:45"_s);
}

TEST_F(SendOptions, ASpanishSmsJobOffersThreeInstructions) {
  Ini->SetSprache(kLangSpanish);
  CurrentLanguage = kLangSpanish;
  // Kind 1 lists three Spanish instructions, including "enseguida", with the default tariff of a
  // new ini.
  auto w = Wizard(1);
  EXPECT_EQ(
      Entries(Termin(*w)->cbSonderanweisung),
      (QStringList{u"no"_s, u"Retención de llamadas, liberación indispensable"_s, u"enseguida"_s}));
  EXPECT_EQ(Termin(*w)->lblTerminTitle->text(), u"Fecha de envío"_s);
}

TEST_F(SendOptions, TheCalendarStartsOnMondayWithWeekNumbersAndBoldWeekends) {
  auto w = Wizard(1);
  // InitSendTime sets up the calendar's first day, week numbers, bold weekends and today as its
  // minimum date.
  Termin(*w)->InitSendTime();
  QCalendarWidget *cal = Termin(*w)->cal;
  EXPECT_EQ(cal->firstDayOfWeek(), Qt::Monday);
  EXPECT_EQ(cal->verticalHeaderFormat(), QCalendarWidget::ISOWeekNumbers);
  EXPECT_EQ(cal->minimumDate(), kPageNow.date());
  // March 2026: Saturday the 7th and Sunday the 8th bold, Friday the 6th not.
  EXPECT_EQ(cal->dateTextFormat(QDate(2026, 3, 7)).fontWeight(), QFont::Bold);
  EXPECT_EQ(cal->dateTextFormat(QDate(2026, 3, 8)).fontWeight(), QFont::Bold);
  EXPECT_NE(cal->dateTextFormat(QDate(2026, 3, 6)).fontWeight(), QFont::Bold);
  // Another month shown: its own weekends.
  cal->setCurrentPage(2026, 4);
  EXPECT_EQ(cal->dateTextFormat(QDate(2026, 4, 4)).fontWeight(), QFont::Bold);
  EXPECT_NE(cal->dateTextFormat(QDate(2026, 4, 6)).fontWeight(), QFont::Bold);
}

TEST_F(SendOptions, TheWeekendTariffKeepsTheStartOnAWeekend) {
  Ini->SetLastTarif(2);
  // Tuesday 14:00 under tariff 2: 14:00 + 45 minutes = 14:45, moved to the next Saturday, the 7th.
  Now = At(3, 14, 0);
  auto w = Wizard(0);
  TfmeSendeTerminPage *termin = Termin(*w);
  termin->InitSendTime();
  EXPECT_EQ(w->FSendeTermin, At(7, 14, 45));
  EXPECT_EQ(termin->edDate->text(), u"07.03.2026"_s);
  EXPECT_EQ(termin->cal->selectedDate(), QDate(2026, 3, 7));
  // Only express shows the time.
  EXPECT_FALSE(termin->pnlTime->isVisibleTo(termin));

  termin->calClick(QDate(2026, 3, 9));  // a Monday: refused without a word
  EXPECT_EQ(w->FSendeTermin, At(7, 14, 45));
  EXPECT_EQ(termin->cal->selectedDate(), QDate(2026, 3, 7));
  // Sunday the 15th is accepted and keeps the time of 14:45.
  termin->calClick(QDate(2026, 3, 15));
  EXPECT_EQ(w->FSendeTermin, At(15, 14, 45));
  EXPECT_TRUE(Boxes.isEmpty());
}

TEST_F(SendOptions, TheTimeFieldStepsAndConverts) {
  auto w = Wizard(1);
  TfmeSendeTerminPage *termin = Termin(*w);
  termin->InitSendTime();
  ASSERT_EQ(w->FSendeTermin, At(3, 10, 45));
  // Stepping down stops at now + 45 minutes rounded down, which is 10:45.
  termin->udTimeClick(false);  // no later than now + 45 minutes: stays
  EXPECT_EQ(w->FSendeTermin, At(3, 10, 45));
  // 53 steps of 15 minutes add 795 minutes, or 13 h 15 min: 10:45 goes to 24:00, which is 00:00 on
  // the 4th.
  for (int i = 0; i < 53; ++i) termin->udTimeClick(true);
  EXPECT_EQ(w->FSendeTermin, At(4, 0, 0));
  EXPECT_EQ(termin->edTime->text(), u"00:00"_s);
  EXPECT_EQ(termin->edDate->text(), u"04.03.2026"_s);
  // One step down crosses midnight back to 23:45; the lower limit applies only near now.
  termin->udTimeClick(false);
  EXPECT_EQ(w->FSendeTermin, At(3, 23, 45));

  struct Case {
    const char *text;
    bool ok;
    QString shown;
  };
  // An hour alone and input with surrounding spaces are accepted and shown as hh:mm. An hour of
  // 24, a minute of 60, letters and an empty field are each refused with exactly one error box.
  const Case cases[] = {{"9:30", true, u"09:30"_s},
                        {" 18:05 ", true, u"18:05"_s},
                        {"7", true, u"07:00"_s},
                        {"24:00", false, {}},
                        {"12:60", false, {}},
                        {"abc", false, {}},
                        {"", false, {}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Boxes.clear();
    termin->edTime->setText(QString::fromUtf8(c.text));
    EXPECT_EQ(termin->CheckTime(), c.ok);
    if (c.ok) {
      EXPECT_EQ(termin->edTime->text(), c.shown);
      // Only the time changes; the date stays the 3rd, although the last step had crossed midnight
      // and back.
      EXPECT_EQ(w->FSendeTermin.date(), QDate(2026, 3, 3));
      EXPECT_TRUE(Boxes.isEmpty());
    } else {
      ASSERT_EQ(Boxes.size(), 1);
      EXPECT_EQ(Boxes[0].Flags, MB_ICONERROR);
      EXPECT_TRUE(Boxes[0].Text.contains(u"keine gültige Uhrzeit"_s));
    }
  }
}

TEST_F(SendOptions, TheSummaryTakesTheChoicesAndStoresThemAsLastUsed) {
  auto w = Wizard(1);
  {
    // An SMS file named after the job title is written into the job folder before the summary
    // step.
    QFile sms(QDir(w->JobFolder()).filePath(w->FaxTitel + u".sms"_s));
    ASSERT_TRUE(sms.open(QIODevice::WriteOnly));
    sms.write("Hallo Welt");
  }
  w->AnzE = w->AnzTotal = 2;
  TfmeSendeTerminPage *termin = Termin(*w);
  termin->InitSendTime();
  termin->cbSonderanweisung->setCurrentIndex(1);
  // Instruction 1 with one step up: 10:45 to 11:00.
  termin->udTimeClick(true);
  ASSERT_EQ(w->FSendeTermin, At(3, 11, 0));
  auto *start = w->findChild<TfmeStartPage *>();
  // No row pause, a fixed clock and a stub for the description prompt, so the summary fills at
  // once and without a dialog.
  start->RowPauseMs = 0;
  start->Clock = [] { return kPageNow; };
  start->AskDescription = [](const QString &) { return u"Rundschreiben"_s; };
  w->GotoStep(tsStart);
  ASSERT_TRUE(start->btnAuftragErteilen->isEnabled());
  EXPECT_EQ(start->FAuftrag.GetStartOption(), 1);
  EXPECT_EQ(start->FAuftrag.GetStartDateTime(), At(3, 11, 0));
  QStringList rows;
  for (int i = 0; i < start->vtZusammenfassung->topLevelItemCount(); ++i) {
    const QTreeWidgetItem *item = start->vtZusammenfassung->topLevelItem(i);
    // Each row becomes "label=value", so the checks below match the label and value together.
    rows << item->text(0) + u'=' + item->text(1);
  }
  EXPECT_TRUE(rows.contains(u"Sonderanweisung=PARKEN, Freigabe erforderlich"_s))
      << rows.join(u'|').toStdString();
  EXPECT_TRUE(rows.contains(u"Sende-Datum=03.03.2026 (nach Freigabe)"_s));
  EXPECT_TRUE(rows.contains(u"Sende-Zeit=11:00 (nach Freigabe)"_s));
  // Going to the summary stored instruction 1 as last used.
  EXPECT_EQ(Ini->GetLastSonderanweisung(), 1);
  // The summary's step shows done.
  EXPECT_EQ(w->stStep[w->AktStep]->property("tag").toInt(), 1);
}

TEST_F(SendOptions, TheFaxHeaderGoesIntoItsHistoriesWhenShown) {
  Ini->SetLastTarif(0);
  auto w = Wizard(0);
  TfmeSendeArtPage *art = Art(*w);
  art->cbSendeTarif->setCurrentIndex(1);
  art->cbAutoWieder->setCurrentIndex(1);
  art->cbFaxheader->setCurrentIndex(1);
  art->hcbFaxAbsenderName->setEditText(u"Fa. Nord"_s);
  art->hcbFaxAbsender->setEditText(u"040 123"_s);
  TJobChoices c;
  // FillJobChoices reads the page's current widgets, both the indexes and their texts.
  w->FillJobChoices(c);
  EXPECT_EQ(c.Tarif, 1);
  EXPECT_EQ(c.TarifText, u"Express"_s);
  EXPECT_EQ(c.Wiederholung, 1);
  EXPECT_EQ(c.WiederholungText, u"2 Std. später"_s);
  EXPECT_EQ(c.Header, 1);
  EXPECT_EQ(c.HeaderName, u"Fa. Nord"_s);
  EXPECT_EQ(c.HeaderNumber, u"040 123"_s);
  // RememberChoices for the send-type step writes tariff, repetition and header to the ini and
  // puts both header texts at entry 0 of their histories.
  w->RememberChoices(tsSendeArt);
  EXPECT_EQ(Ini->GetLastTarif(), 1);
  EXPECT_TRUE(Ini->GetLastWiederholung());
  EXPECT_TRUE(Ini->GetLastHeader());
  QStringList history;
  EXPECT_EQ(Ini->GetHistFaxNameTx(&history), u"Fa. Nord"_s);
  EXPECT_EQ(history.value(0), u"Fa. Nord"_s);
  history.clear();
  EXPECT_EQ(Ini->GetHistFaxTx(&history), u"040 123"_s);
  EXPECT_EQ(history.value(0), u"040 123"_s);

  // A new wizard starts from them.
  auto again = Wizard(0);
  EXPECT_EQ(Art(*again)->cbSendeTarif->currentIndex(), 1);
  EXPECT_EQ(Art(*again)->hcbFaxAbsenderName->currentText(), u"Fa. Nord"_s);
  EXPECT_EQ(Termin(*again)->cbSonderanweisung->count(), 3);
}

}  // namespace
