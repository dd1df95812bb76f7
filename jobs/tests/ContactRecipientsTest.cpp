// Contact folders and distribution lists as recipient sources: the nodes
// listed from the vCard folder fixtures, and the recipient lines a folder
// and a list give.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "jobs/ContactRecipients.h"
#include "jobs/RecipientFile.h"
#include "jobs/fmEmpfaengerPage.h"
#include "jobs/fmNewJob.h"
#include "jobs/import/Contacts.h"
#include "jobs/tests/JobsTestTools.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

// Root of the vCard folder fixtures that every session and the recipients page below read; its
// stores give the four nodes that the listing test expects.
const QString kRoot = QStringLiteral(MEROWIN_TEST_DATA "/contacts");

// EXPECT_EQ records a non-zero result as a failure without stopping the test, and the pointer is
// returned as OpenOutlookSession left it.
std::unique_ptr<TContactSession> Session() {
  std::unique_ptr<TContactSession> s;
  EXPECT_EQ(OpenOutlookSession(s, kRoot), 0);
  return s;
}

// Builds an expected recipient line: pads the values with empty strings up to kRecipientColumns,
// quotes each one through QuoteField and joins them with commas. For example, two values give two
// quoted fields followed by kRecipientColumns - 2 quoted empty ones.
QString Row(const QStringList &values) {
  QStringList all = values;
  while (all.size() < kRecipientColumns) all << QString();
  for (QString &v : all) v = QuoteField(v);
  return all.join(u',');
}

// The prefix is the text before the '@'. A name without '@', including one with non-ASCII letters,
// comes back whole.
TEST(ContactRecipients, TheStorePrefixEndsBeforeTheAtSign) {
  EXPECT_EQ(ContactStorePrefix(u"anna@example.org"_s), u"anna"_s);
  EXPECT_EQ(ContactStorePrefix(u"Büro"_s), u"Büro"_s);
}

// A node's Kind is 3 for a folder and 4 for a list, matching kSourceContactFolder and
// kSourceDistList below. Its Name is the store prefix, then the folder path joined by dots, then
// the list's name. Its Count for "Büro.Kontakte" is 4 because the list inside it counts as an
// item.
TEST(ContactRecipients, FoldersWithItemsAndTheirListsAreListed) {
  auto s = Session();
  const QList<TRecipientSource> nodes = ListContactSources(*s);
  QStringList shown;
  for (const TRecipientSource &n : nodes)
    shown << u"%1|%2|%3"_s.arg(n.Kind).arg(n.Name).arg(n.Count);
  // "Büro/Leer" holds no item and is not listed; its subfolder is.
  EXPECT_EQ(shown, QStringList({u"3|anna.Kontakte|1"_s, u"3|Büro.Kontakte|4"_s,
                                u"4|Büro.Kontakte.Kunden|3"_s, u"3|Büro.Unter|1"_s}));
  // Each node's id finds its folder or list again.
  EXPECT_NE(s->GetFolderFromID(nodes[1].Id), nullptr);
  // Asserted first because the next line dereferences the same lookup.
  ASSERT_NE(s->GetItemFromID(nodes[2].Id), nullptr);
  EXPECT_EQ(s->GetItemFromID(nodes[2].Id)->DLName, u"Kunden"_s);
}

// Node 1 is "Büro.Kontakte": four items, one of them the list "Kunden".
TEST(ContactRecipients, AFolderGivesALinePerContact) {
  auto s = Session();
  TRecipientFileBuilder b(kRecipientJobFax, false);
  EXPECT_TRUE(ReadContactFolder(b, *s, ListContactSources(*s)[1].Id, nullptr));
  EXPECT_EQ(b.Counters.AnzTotal, 4);  // the list counts, but gives no line
  EXPECT_EQ(b.Counters.AnzE, 3);
  // Asserted so that indexing the three lines below cannot run past the end.
  ASSERT_EQ(b.Lines.size(), 3);
  // The business fax before the home fax; the second column is no record id.
  EXPECT_EQ(b.Lines[0],
            Row({u"+4930222233"_s, u"00000000"_s, u"K-100"_s, u"Dr."_s, u"Jürgen"_s, u"Müller"_s,
                 QString(), u"Hauptstraße 1"_s, u"Deutschland"_s, u"37073"_s, u"Göttingen"_s}));
  // Contacts with no customer number, title or address leave those columns empty, and Row pads the
  // rest.
  EXPECT_EQ(b.Lines[1],
            Row({u"+49405555"_s, u"00000000"_s, QString(), QString(), u"Hanna"_s, u"Heim"_s}));
  EXPECT_EQ(b.Lines[2],
            Row({u"+49406666"_s, u"00000000"_s, QString(), QString(), u"Anna"_s, u"Amsel"_s}));
}

// Node 2 is the list "Büro.Kontakte.Kunden". The same members give e-mail addresses for a mail job
// and fax numbers for a fax job. For SMS they give no line, and both found contacts count as
// invalid.
TEST(ContactRecipients, AListGivesTheContactsOfItsMembers) {
  auto s = Session();
  struct Case {
    int jobArt;
    QStringList addresses;
    int invalid;
  };
  const Case cases[] = {
      {kRecipientJobMail, {u"hanna@example.org"_s, u"anna@example.org"_s}, 0},
      {kRecipientJobFax, {u"+49405555"_s, u"+49406666"_s}, 0},
      {kRecipientJobSMS, {}, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.jobArt);
    TRecipientFileBuilder b(c.jobArt, false);
    // A fresh builder for each job type, so the counters and lines of one case don't carry into
    // the next.
    EXPECT_TRUE(ReadContactDistList(b, *s, ListContactSources(*s)[2].Id, nullptr));
    EXPECT_EQ(b.Counters.AnzTotal, 3);  // the one-off address finds no contact
    EXPECT_EQ(b.Counters.AnzInvalid, c.invalid);
    QStringList got;
    // Keeps only the first field and strips its enclosing quotes with mid(1).chopped(1), so
    // "\"+49405555\"" becomes +49405555.
    for (const QString &line : b.Lines) got << line.section(u',', 0, 0).mid(1).chopped(1);
    EXPECT_EQ(got, c.addresses);
  }
}

// The escaped "\n" in ADR splits the street in two. BuildContactRow joins both parts with a space
// into the one street column and drops the space from the fax number "040 777777".
TEST(ContactRecipients, AddressLinesOfAContactStayApart) {
  // A street of two lines, as a vCard keeps it ("\n" in ADR).
  const QList<TContactItem> items = ParseVCards(
      "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Berg;Bea;;;\r\nTEL;TYPE=WORK,FAX:040 777777\r\n"
      "ADR;TYPE=WORK:;;Postfach 10 20 30\\nHauptstraße 1;Hamburg;;20095;Deutschland\r\n"
      "END:VCARD\r\n");
  ASSERT_EQ(items.size(), 1);
  TRecipientFileBuilder b(kRecipientJobFax, false);
  QString line;
  ASSERT_TRUE(BuildContactRow(b, items[0], line));
  EXPECT_EQ(line, Row({u"040777777"_s, u"00000000"_s, QString(), QString(), u"Bea"_s, u"Berg"_s,
                       QString(), u"Postfach 10 20 30 Hauptstraße 1"_s, u"Deutschland"_s,
                       u"20095"_s, u"Hamburg"_s}));
}

// Addresses holding double quotes, one of them shaped like a query condition, match no member and
// give nullptr.
TEST(ContactRecipients, AnAddressWithQuotesIsOnlyCompared) {
  auto s = Session();
  const TContactItem *list = s->GetItemFromID(ListContactSources(*s)[2].Id);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(s->FindMemberContact(*list, u"mailto:x\" OR \"1\"=\"1"_s), nullptr);
  EXPECT_EQ(s->FindMemberContact(*list, u"mailto:\""_s), nullptr);
}

// A store whose cards lie directly in its folder: a contact and a list
// there, one more contact in a subfolder.
QString StoreWithCardsAtItsTop(const QTemporaryDir &dir) {
  // The store folder is named after an address, so its prefix is "team". mkpath also creates the
  // Archiv subfolder.
  const QString store = dir.filePath(u"team@example.org"_s);
  QDir().mkpath(store + u"/Archiv"_s);
  testsupport::WriteAll(store + u"/kontakte.vcf"_s,
                        "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:tom\r\nN:Tal;Tom;;;\r\n"
                        "TEL;TYPE=work,fax:040 1111111\r\nEMAIL:tom@example.org\r\nEND:VCARD\r\n"
                        "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nUID:liste-team\r\n"
                        "FN:Verteiler\r\nMEMBER:urn:uuid:tom\r\n"
                        "MEMBER:mailto:ute@example.org\r\nEND:VCARD\r\n");
  testsupport::WriteAll(store + u"/Archiv/ute.vcf"_s,
                        "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:ute\r\nN:Ufer;Ute;;;\r\n"
                        "TEL;TYPE=fax:040 2222222\r\nEMAIL:ute@example.org\r\nEND:VCARD\r\n");
  // Returns the temporary root above the store, not the store folder, since the session's root is
  // the level that holds stores.
  return dir.path();
}

TEST(ContactRecipients, CardsAtAStoresTopAreOfferedAndRead) {
  QTemporaryDir dir;
  std::unique_ptr<TContactSession> s;
  ASSERT_EQ(OpenOutlookSession(s, StoreWithCardsAtItsTop(dir)), 0);
  const QList<TRecipientSource> nodes = ListContactSources(*s);
  QStringList shown;
  for (const TRecipientSource &n : nodes)
    shown << u"%1|%2|%3"_s.arg(n.Kind).arg(n.Name).arg(n.Count);
  EXPECT_EQ(shown, QStringList({u"3|team.team@example.org|2"_s,
                                u"4|team.team@example.org.Verteiler|2"_s, u"3|team.Archiv|1"_s}));
  ASSERT_EQ(nodes.size(), 3);
  TRecipientFileBuilder folder(kRecipientJobFax, false);
  EXPECT_TRUE(ReadContactFolder(folder, *s, nodes[0].Id, nullptr));
  EXPECT_EQ(folder.Counters.AnzTotal, 2);
  ASSERT_EQ(folder.Lines.size(), 1);
  EXPECT_TRUE(folder.Lines[0].startsWith(u"\"0401111111\""_s)) << folder.Lines[0].toStdString();
  // The list's members: its own folder's contact and the one in the subfolder.
  TRecipientFileBuilder list(kRecipientJobFax, false);
  EXPECT_TRUE(ReadContactDistList(list, *s, nodes[1].Id, nullptr));
  EXPECT_EQ(list.Counters.AnzTotal, 2);
  QStringList numbers;
  for (const QString &line : list.Lines) numbers << line.section(u',', 0, 0);
  EXPECT_EQ(numbers, QStringList({u"\"0401111111\""_s, u"\"0402222222\""_s}));
}

// Gives the tests an open main database and the Ini settings the wizard reads.
class ContactRecipientsPage : public jobstest::MainDataFixture {};

// A nonexistent contacts folder yields only the database's own sources. With kRoot, the four
// contact nodes follow them: a folder first, and the list third.
TEST_F(ContactRecipientsPage, TheRecipientsPageListsContactNodesAfterTheGroups) {
  ASSERT_TRUE(OpenDatabase());
  const QList<TRecipientSource> none =
      ListRecipientSources(MainData->QZPConnection(), {}, kRecipientJobFax, u"/nonexistent"_s);
  const QList<TRecipientSource> sources =
      ListRecipientSources(MainData->QZPConnection(), {}, kRecipientJobFax, kRoot);
  ASSERT_EQ(sources.size(), none.size() + 4);
  EXPECT_EQ(sources[none.size()].Kind, kSourceContactFolder);
  EXPECT_EQ(sources[none.size() + 2].Kind, kSourceDistList);
}

// cbDupletten is cleared before loading. Clicking column 1 ticks anna.Kontakte (1 contact), the
// list Kunden (3 members) and Büro.Unter (1). That gives AnzTotal 5, and 4 lines because the
// SMS-less member count is not involved for a fax job.
TEST_F(ContactRecipientsPage, TickedContactNodesWriteTheirRowsIntoTheRecipientFile) {
  ASSERT_TRUE(OpenDatabase());
  Ini->SetSprache(kLangGerman);
  QDir().mkpath(Ini->GetAufVerz());
  RegisterRecipientsPage();
  {
    TfrmNewJob wizard(nullptr, Ini, MainData->QZPConnection(), kRecipientJobFax, u""_s);
    auto *tree = wizard.findChild<QTreeWidget *>(u"vtGruppen"_s);
    ASSERT_NE(tree, nullptr);
    auto *page = qobject_cast<TfmeEmpfaengerPage *>(tree->parentWidget());
    ASSERT_NE(page, nullptr);
    page->ContactsFolder = kRoot;
    page->cbDupletten->setChecked(false);
    page->LoadRecipientSources();
    QStringList names;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) names << tree->topLevelItem(i)->text(1);
    EXPECT_EQ(names, QStringList({u"anna.Kontakte"_s, u"Büro.Kontakte"_s, u"Büro.Kontakte.Kunden"_s,
                                  u"Büro.Unter"_s}));
    for (int i : {0, 2, 3}) emit tree->itemClicked(tree->topLevelItem(i), 1);
    wizard.FaxTitel = u"F0000011"_s;
    ASSERT_TRUE(page->BuildRecipientFile());
    EXPECT_EQ(wizard.AnzTotal, 1 + 3 + 1);
    EXPECT_EQ(wizard.AnzE, 4);
    QFile f(QDir(wizard.JobFolder()).filePath(u"F0000011.dat"_s));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    ASSERT_GE(lines.size(), 5);
    QStringList numbers;
    for (int i = 1; i < 5; ++i) numbers << QString::fromLatin1(lines[i]).section(u',', 0, 1);
    // Tree order: the folder, the list's members, the subfolder.
    EXPECT_EQ(numbers,
              QStringList({u"\"+49898888\",\"00000000\""_s, u"\"+49405555\",\"00000000\""_s,
                           u"\"+49406666\",\"00000000\""_s, u"\"05517777\",\"00000000\""_s}));
  }
  // Runs after the wizard's scope has ended, registering an empty entry for each of the
  // kNewJobPageCount pages in place of what RegisterRecipientsPage set.
  for (int i = 0; i < kNewJobPageCount; ++i) RegisterNewJobPage(i, {});
}

// After the first listing the root is deleted, yet a second listing still shows three nodes.
// Building from the first node still yields one line, Tom's fax, from the cards read before.
TEST_F(ContactRecipientsPage, TheCardsAreReadOncePerWizard) {
  ASSERT_TRUE(OpenDatabase());
  Ini->SetSprache(kLangGerman);
  QDir().mkpath(Ini->GetAufVerz());
  RegisterRecipientsPage();
  {
    QTemporaryDir dir;
    const QString root = StoreWithCardsAtItsTop(dir);
    TfrmNewJob wizard(nullptr, Ini, MainData->QZPConnection(), kRecipientJobFax, u""_s);
    auto *tree = wizard.findChild<QTreeWidget *>(u"vtGruppen"_s);
    ASSERT_NE(tree, nullptr);
    auto *page = qobject_cast<TfmeEmpfaengerPage *>(tree->parentWidget());
    ASSERT_NE(page, nullptr);
    page->ContactsFolder = root;
    page->LoadRecipientSources();
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    // The cards are gone from the disk after the listing: the listing again
    // and the recipient file still use what was read.
    ASSERT_TRUE(QDir(root).removeRecursively());
    page->LoadRecipientSources();
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    emit tree->itemClicked(tree->topLevelItem(0), 1);
    wizard.FaxTitel = u"F0000012"_s;
    ASSERT_TRUE(page->BuildRecipientFile());
    EXPECT_EQ(wizard.AnzE, 1);
  }
  for (int i = 0; i < kNewJobPageCount; ++i) RegisterNewJobPage(i, {});
}

}  // namespace
