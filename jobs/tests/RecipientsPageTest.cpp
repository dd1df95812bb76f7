/*
 * Tests the wizard's recipient page and the functions behind it. ListRecipientSources lists
 * database groups, external sources (one .eds definition file each in the filter folder) and
 * contact nodes, with a separator between the kinds and member counts per job kind. The page's
 * tree toggles a source on a click and shows every source again, unticked, after a reload.
 * ReadExternalSource reads a CSV file through a definition's column assignments and condition.
 * Each test starts with an empty filter folder, and TearDown unregisters every new-job page.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTreeWidget>

#include "core/db/TableProviders.h"
#include "foundation/Language.h"
#include "jobs/ExternalRecipients.h"
#include "jobs/RecipientFile.h"
#include "jobs/fmEmpfaengerPage.h"
#include "jobs/fmNewJob.h"
#include "jobs/import/Filter.h"
#include "jobs/tests/JobsTestTools.h"

using namespace Qt::StringLiterals;

namespace {

class RecipientsPage : public jobstest::MainDataFixture {
 protected:
  void SetUp() override {
    MainDataFixture::SetUp();
    ASSERT_TRUE(OpenDatabase());
    Ini->SetSprache(kLangGerman);
    CurrentLanguage = kLangGerman;
    // Creates the job folder and empties the filter folder, so definitions from earlier tests are
    // not listed.
    QDir().mkpath(Ini->GetAufVerz());
    Filters = Ini->GetFilVerz();
    QDir(Filters).removeRecursively();
  }
  void TearDown() override {
    // Unregisters every new-job page, so a page registered in one test does not reach the next.
    for (int i = 0; i < kNewJobPageCount; ++i) RegisterNewJobPage(i, {});
    MainDataFixture::TearDown();
  }
  QSqlDatabase &Db() { return MainData->QZPConnection(); }
  int AddGroup(const QString &name) {
    TGruppenProvider g(Db());
    EXPECT_TRUE(g.InsertNew(name));
    return g.RecId();
  }
  // Inserts a member through bound values, filling only the group and the three addresses.
  void AddMember(int group, const QString &fax, const QString &sms, const QString &mail) {
    QSqlQuery q(Db());
    ASSERT_TRUE(
        q.prepare(u"INSERT INTO QZPKUNDEN (KdGrId, KdFax, KdSMS, KdeMail) VALUES (?,?,?,?)"_s));
    q.addBindValue(group);
    q.addBindValue(fax);
    q.addBindValue(sms);
    q.addBindValue(mail);
    ASSERT_TRUE(q.exec());
  }
  // An empty .eds file in the filter folder is enough for an external source to be listed.
  void AddSource(const QString &name) {
    QDir().mkpath(Filters);
    QFile f(QDir(Filters).filePath(name + u".eds"_s));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  QString Filters;
};

TEST_F(RecipientsPage, SeparatorStandsOnlyBetweenGroupsAndExternalSources) {
  struct Case {
    bool groups, external;
    QList<int> kinds;
  };
  // A separator appears only when both groups and external sources are present. With neither, the
  // list is empty.
  const Case cases[] = {
      {true, false, {kSourceGroup}},
      {true, true, {kSourceGroup, kSourceSeparator, kSourceExternal}},
      {false, true, {kSourceExternal}},
      {false, false, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kinds.size());
    QSqlQuery(Db()).exec(u"DELETE FROM QZPGRUPPEN"_s);
    QDir(Filters).removeRecursively();
    if (c.groups) AddGroup(u"Kunden"_s);
    if (c.external) AddSource(u"Adressen"_s);
    QList<int> kinds;
    // Job kind 0 is used throughout.
    for (const TRecipientSource &s : ListRecipientSources(Db(), Filters, 0)) kinds.append(s.Kind);
    EXPECT_EQ(kinds, c.kinds);
  }
}

TEST_F(RecipientsPage, ContactNodesFollowASeparatorWhenOtherNodesStandAbove) {
  const QString contacts = QStringLiteral(MEROWIN_TEST_DATA "/contacts");
  // The contact nodes count as one entry here.
  constexpr int kContacts = kSourceContactFolder;
  struct Case {
    bool groups, external;
    QList<int> kinds;
  };
  const Case cases[] = {
      {false, false, {kContacts}},
      {true, false, {kSourceGroup, kSourceSeparator, kContacts}},
      {false, true, {kSourceExternal, kSourceSeparator, kContacts}},
      {true, true, {kSourceGroup, kSourceSeparator, kSourceExternal, kSourceSeparator, kContacts}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.groups << c.external);
    QSqlQuery(Db()).exec(u"DELETE FROM QZPGRUPPEN"_s);
    QDir(Filters).removeRecursively();
    if (c.groups) AddGroup(u"Kunden"_s);
    if (c.external) AddSource(u"Adressen"_s);
    QList<int> kinds;
    for (const TRecipientSource &s : ListRecipientSources(Db(), Filters, 0, contacts)) {
      // Consecutive contact-folder and distribution-list entries collapse into one kContacts
      // entry. The expected lists therefore do not depend on how many contact nodes the data
      // folder holds.
      const bool contact = s.Kind == kSourceContactFolder || s.Kind == kSourceDistList;
      if (contact && !kinds.isEmpty() && kinds.last() == kContacts) continue;
      kinds.append(contact ? kContacts : s.Kind);
    }
    EXPECT_EQ(kinds, c.kinds);
  }
}

TEST_F(RecipientsPage, CountsFollowTheJobKind) {
  const int g = AddGroup(u"Kunden"_s);
  AddMember(g, u"040 1234567"_s, u""_s, u""_s);
  AddMember(g, u"040 1234568"_s, u"0171 1"_s, u""_s);
  AddMember(g, u""_s, u""_s, u"a@b.de"_s);
  // Each job kind counts only the members with that kind's address: 2 fax numbers, 1 SMS number
  // and 1 mail address.
  for (auto [kind, count] : {std::pair{0, 2}, std::pair{1, 1}, std::pair{2, 1}}) {
    SCOPED_TRACE(kind);
    const QList<TRecipientSource> sources = ListRecipientSources(Db(), Filters, kind);
    ASSERT_EQ(sources.size(), 1);
    // The source's id is the group id as text, and its name is the group name.
    EXPECT_EQ(sources[0], (TRecipientSource{kSourceGroup, QString::number(g), u"Kunden"_s, count}));
  }
}

TEST_F(RecipientsPage, AClickOnANameTogglesAndAReloadShowsEachSourceOnceUnticked) {
  const int g = AddGroup(u"Kunden"_s);
  AddMember(g, u"040 1234567"_s, u""_s, u""_s);
  AddSource(u"Adressen"_s);
  RegisterRecipientsPage();
  TfrmNewJob wizard(nullptr, Ini, Db(), 0, u""_s);
  auto *tree = wizard.findChild<QTreeWidget *>(u"vtGruppen"_s);
  ASSERT_NE(tree, nullptr);
  auto *page = qobject_cast<TfmeEmpfaengerPage *>(tree->parentWidget());
  ASSERT_NE(page, nullptr);
  page->LoadRecipientSources();
  // The three items are the group, the separator and the external source.
  ASSERT_EQ(tree->topLevelItemCount(), 3);
  QTreeWidgetItem *group = tree->topLevelItem(0);
  // A click on the name in column 1 ticks column 3, and a click in column 2 clears it again. A
  // third click leaves exactly one source ticked.
  emit tree->itemClicked(group, 1);
  EXPECT_EQ(group->checkState(3), Qt::Checked);
  emit tree->itemClicked(group, 2);
  EXPECT_EQ(group->checkState(3), Qt::Unchecked);
  emit tree->itemClicked(group, 1);
  EXPECT_EQ(page->CheckedSources().size(), 1);

  // FaxTitel names the file written into the job folder. AnzE receives the number of lines
  // written.
  wizard.FaxTitel = u"F0000009"_s;
  ASSERT_TRUE(page->BuildRecipientFile());
  EXPECT_EQ(wizard.AnzE, 1);
  EXPECT_TRUE(QFile::exists(QDir(wizard.JobFolder()).filePath(u"F0000009.dat"_s)));

  // Two reloads still give three items, none ticked, with the external source at index 2.
  page->LoadRecipientSources();
  page->LoadRecipientSources();
  ASSERT_EQ(tree->topLevelItemCount(), 3);
  EXPECT_TRUE(page->CheckedSources().isEmpty());
  EXPECT_EQ(tree->topLevelItem(2)->text(1), u"Adressen"_s);
}

TEST_F(RecipientsPage, AnExternalFileSourceIsReadThroughItsAssignmentsAndConditions) {
  QDir().mkpath(Filters);
  const QString data = QDir(Filters).filePath(u"kunden.csv"_s);
  {
    QFile f(data);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Three data rows separated by ';' follow a heading line. SetFirstRow(2) skips the heading.
    f.write(
        "Nummer;Name;Ort\r\n040 1234567;Nord;Hamburg\r\n089 7654321;Sued;Muenchen\r\n12;Kurz;"
        "Hamburg\r\n");
  }
  {
    // Each TFilter is kept in its own block, so the object is gone before ReadExternalSource reads
    // the definition.
    TFilter eds(DefinitionFileName(Filters, u"Kunden"_s, u".eds"_s));
    eds.SetDataFile(data);
    eds.SetDelimiter(u';');
    eds.SetFirstRow(2);
    eds.SetAssignment(u"KdFax"_s, u"Nummer"_s);
    eds.SetAssignment(u"KdName"_s, u"Name"_s);
    eds.SetCondition(0, JoinConditionLine(u"Ort"_s, u"="_s, u"Hamburg"_s));
  }
  TRecipientFileBuilder b(kRecipientJobFax, true);
  EXPECT_TRUE(ReadExternalSource(b, Filters, u"Kunden"_s, nullptr));
  // All three rows count toward AnzTotal. "12" is counted invalid, and the Muenchen row fails the
  // Ort condition and writes no line, leaving one line.
  EXPECT_EQ(b.Counters.AnzTotal, 3);
  EXPECT_EQ(b.Counters.AnzInvalid, 1);
  ASSERT_EQ(b.Lines.size(), 1);
  // The row starts with the normalised fax number, the zero id for a row without KdId, three empty
  // columns and then the name.
  EXPECT_TRUE(b.Lines[0].startsWith(u"\"0401234567\",\"00000000\",\"\",\"\",\"\",\"Nord\""_s))
      << b.Lines[0].toStdString();
  // A definition with neither a file nor a data source is skipped.
  {
    TFilter empty(DefinitionFileName(Filters, u"Leer"_s, u".eds"_s));
    empty.SetName(u"Leer"_s);
  }
  // The empty definition returns true and reads nothing, so AnzTotal stays at 3.
  EXPECT_TRUE(ReadExternalSource(b, Filters, u"Leer"_s, nullptr));
  EXPECT_EQ(b.Counters.AnzTotal, 3);
}

}  // namespace
