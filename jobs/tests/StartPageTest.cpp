/*
 * Tests the start page of the new-job wizard on two outcomes. If the job's documents exist, the
 * page shows a summary of ticked rows, writes a zip of the job and enables the order button, and
 * clicking that button stores a job row. If the job has no document, the page shows a crossed row
 * and one message box. The fixture opens the database, sets German, creates the job folder named
 * in the ini settings and registers the start page before each test. Each test replaces the page's
 * pause, description prompt, clock and send call with lambdas, so the run waits for no input.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSqlQuery>
#include <QTreeWidget>

#include "foundation/Language.h"
#include "jobs/fmNewJob.h"
#include "jobs/fmStartPage.h"
#include "jobs/tests/JobsTestTools.h"

using namespace Qt::StringLiterals;

namespace {

class StartPage : public jobstest::MainDataFixture {
 protected:
  void SetUp() override {
    MainDataFixture::SetUp();
    // A fatal assertion in SetUp ends SetUp here and gtest then skips the test body, so no test
    // runs without its database.
    ASSERT_TRUE(OpenDatabase());
    // The language is set in the ini and in the global alike, so the page builds German texts such
    // as the "Sende-Paket" row checked below.
    Ini->SetSprache(kLangGerman);
    CurrentLanguage = kLangGerman;
    QDir().mkpath(Ini->GetAufVerz());
    RegisterStartPage();
  }
  void TearDown() override {
    // Registers an empty entry at every new-job page index, so no page registered while one test
    // ran is still there when the next test starts.
    for (int i = 0; i < kNewJobPageCount; ++i) RegisterNewJobPage(i, {});
    MainDataFixture::TearDown();
  }
};

TEST_F(StartPage, TheSummaryMarksRowsAndTheButtonHandsTheJobOver) {
  TfrmNewJob wizard(nullptr, Ini, MainData->QZPConnection(), 1, u""_s);
  wizard.FaxTitel = u"S0000001"_s;
  {
    QFile sms(QDir(wizard.JobFolder()).filePath(u"S0000001.sms"_s));
    ASSERT_TRUE(sms.open(QIODevice::WriteOnly));
    sms.write("Hallo Welt");
    QFile dat(QDir(wizard.JobFolder()).filePath(u"S0000001.dat"_s));
    ASSERT_TRUE(dat.open(QIODevice::WriteOnly));
    dat.write("\"Mobil\"\r\n");
  }
  wizard.AnzE = wizard.AnzTotal = 3;
  auto *tree = wizard.findChild<QTreeWidget *>(u"vtZusammenfassung"_s);
  ASSERT_NE(tree, nullptr);
  // The page is reached as the parent of its summary tree, which is found by object name.
  auto *page = qobject_cast<TfmeStartPage *>(tree->parentWidget());
  page->RowPauseMs = 0;
  page->AskDescription = [](const QString &) { return u"Test"_s; };
  page->Clock = [] { return QDateTime(QDate(2026, 3, 7), QTime(9, 5)); };
  QString sentNumber;
  // The replaced send call reports stage Accepted, job number 815 and status 1, and it calls
  // onAccepted itself; the job-table query below expects exactly these values.
  page->Send = [&](const QString &, const QString &, QString &jobNr, int &status,
                   const TAuftragAcceptedEvent &onAccepted, THandOverStage &stage) {
    stage = THandOverStage::Accepted;
    jobNr = u"815"_s;
    status = 1;
    onAccepted(jobNr, status);
    return true;
  };
  // The page returns true only when the .sms and .dat files written above are found. Only then
  // does it fill the tree, pack S0000001.zip and enable the button.
  ASSERT_TRUE(page->BuildJobParams());
  ASSERT_GT(tree->topLevelItemCount(), 3);
  EXPECT_EQ(tree->topLevelItem(0)->text(0), u"SMS"_s);
  EXPECT_EQ(tree->topLevelItem(0)->text(2), u"\u2714"_s);
  EXPECT_EQ(tree->topLevelItem(tree->topLevelItemCount() - 1)->text(0), u"Sende-Paket"_s);
  EXPECT_TRUE(page->btnAuftragErteilen->isEnabled());
  EXPECT_TRUE(QFile::exists(QDir(wizard.JobFolder()).filePath(u"S0000001.zip"_s)));

  page->btnAuftragErteilen->click();
  QSqlQuery q(MainData->QZPConnection());
  ASSERT_TRUE(q.exec(u"SELECT AuJobNr, AuStatus, AuEmpf FROM QZPAUFTRAG"_s));
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.value(0).toString(), u"815"_s);
  EXPECT_EQ(q.value(1).toInt(), 1);
  EXPECT_EQ(q.value(2).toInt(), 3);
  EXPECT_EQ(wizard.result(), 1);
}

// This wizard is built with 0 instead of 1, and no document file is written for F0000001. Building
// therefore fails after a single crossed row.
TEST_F(StartPage, AMissingDocumentShowsACrossAndKeepsTheButtonOff) {
  TfrmNewJob wizard(nullptr, Ini, MainData->QZPConnection(), 0, u""_s);
  wizard.FaxTitel = u"F0000001"_s;
  auto *page = wizard.findChild<TfmeStartPage *>();
  ASSERT_NE(page, nullptr);
  page->RowPauseMs = 0;
  page->AskDescription = [](const QString &) { return QString(); };
  EXPECT_FALSE(page->BuildJobParams());
  ASSERT_EQ(page->vtZusammenfassung->topLevelItemCount(), 1);
  EXPECT_EQ(page->vtZusammenfassung->topLevelItem(0)->text(2), u"\u2718"_s);
  EXPECT_FALSE(page->btnAuftragErteilen->isEnabled());
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Flags, 48);
}

}  // namespace
