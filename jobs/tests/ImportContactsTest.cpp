// The contacts layer over vCard folders: stores, folders and lists as the
// recipient sources see them, member resolution, and the fixtures read as
// python3-vobject reads them.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

#include "jobs/import/Contacts.h"
#include "jobs/tests/ImportTestTools.h"

using namespace Qt::StringLiterals;
using namespace importtest;

namespace {

// Fixtures() gives the contacts folder under the test data; every test that opens a session reads
// this same tree, so the counts and names checked below depend on its contents.
QString Fixtures() {
  return TEST_DATA(u"contacts"_s);
}

}  // namespace

// OpenOutlookSession reports by return code: 0 fills the pointer, and a folder that does not exist
// gives -4 with the pointer left empty. CloseOutlookSession resets the pointer, so a closed
// session tests false.
TEST(ImportContacts, SessionCodes) {
  std::unique_ptr<TContactSession> session;
  // ScratchDir supplies a folder, and the appended "/missing" names a path inside it that nothing
  // creates.
  EXPECT_EQ(OpenOutlookSession(session, ScratchDir(u"contacts-none"_s) + u"/missing"_s), -4);
  EXPECT_FALSE(session);
  EXPECT_EQ(OpenOutlookSession(session, Fixtures()), 0);
  ASSERT_TRUE(session);
  CloseOutlookSession(session);
  EXPECT_FALSE(session);
  // The default root lies in the user's data folder (below the test root).
  EXPECT_TRUE(ContactsRoot().startsWith(testsupport::TestRoot()));
}

TEST(ImportContacts, StoresFoldersAndItems) {
  std::unique_ptr<TContactSession> s;
  ASSERT_EQ(OpenOutlookSession(s, Fixtures()), 0);
  // The store order is fixed, and the checks below reach stores, folders and items by index on
  // that order.
  ASSERT_EQ(s->Stores.size(), 2);
  EXPECT_EQ(s->Stores[0].Displayname, u"anna@example.org"_s);
  EXPECT_EQ(s->Stores[1].Displayname, u"Büro"_s);
  // The root folder of the second store holds two subfolders, and the checks rely on their order.
  const TContactFolder &buero = *s->Stores[1].RootFolder;
  ASSERT_EQ(buero.Folders.size(), 2);
  const TContactFolder &kontakte = *buero.Folders[0];
  const TContactFolder &leer = *buero.Folders[1];
  EXPECT_EQ(kontakte.Name, u"Kontakte"_s);
  EXPECT_EQ(kontakte.Items.size(), 4);  // three contacts, one list
  // An empty folder still has its subfolders.
  EXPECT_EQ(leer.Name, u"Leer"_s);
  EXPECT_TRUE(leer.Items.isEmpty());
  ASSERT_EQ(leer.Folders.size(), 1);
  EXPECT_EQ(leer.Folders[0]->Items.size(), 1);
  // GetFolderFromID must hand back the folder object owned by the tree itself, since the pointers
  // are compared and not the contents.
  EXPECT_EQ(s->GetFolderFromID(leer.Folders[0]->EntryId), leer.Folders[0].get());

  const TContactItem *mueller = s->GetItemFromID(u"mueller-1"_s);
  ASSERT_TRUE(mueller);
  EXPECT_EQ(mueller->Class, olContact);
  EXPECT_EQ(mueller->LastName, u"Müller"_s);
  EXPECT_EQ(mueller->FirstName, u"Jürgen"_s);
  EXPECT_EQ(mueller->Title, u"Dr."_s);
  EXPECT_EQ(mueller->CustomerID, u"K-100"_s);
  // Business fax before home fax: both are kept in their own fields.
  EXPECT_EQ(mueller->BusinessFaxNumber, u"+49 (30) 2222-33"_s);
  EXPECT_EQ(mueller->HomeFaxNumber, u"+49 30 1111"_s);
  EXPECT_EQ(mueller->MobileTelephoneNumber, u"+49 170 444"_s);
  EXPECT_EQ(mueller->MailingAddressStreet, u"Hauptstraße 1"_s);
  EXPECT_EQ(mueller->MailingAddressCity, u"Göttingen"_s);
  EXPECT_EQ(mueller->MailingAddressPostalCode, u"37073"_s);
  EXPECT_EQ(mueller->MailingAddressCountry, u"Deutschland"_s);

  const TContactItem *heim = s->GetItemFromID(u"urn:uuid:4fbe8971-0bc3-424c-9c26-36c3e1eff6b1"_s);
  ASSERT_TRUE(heim);
  // A card with only a home fax leaves the business field an empty QString rather than copying the
  // number over.
  EXPECT_EQ(heim->BusinessFaxNumber, QString());
  EXPECT_EQ(heim->HomeFaxNumber, u"+49-40-5555"_s);
  // Business fax before home fax before other fax.
  EXPECT_EQ(PreferredFaxNumber(*mueller), u"+49 (30) 2222-33"_s);
  EXPECT_EQ(PreferredFaxNumber(*heim), u"+49-40-5555"_s);
  EXPECT_EQ(PreferredFaxNumber(*s->GetItemFromID(u"anna-buero"_s)), u"+49 40 6666"_s);

  // Items.value(0) does not index past the end of an empty list, and the class check takes the
  // item only when it is a contact; otherwise privat stays null and the ASSERT ends the test.
  const TContactItem *privat =
      s->Stores[0].RootFolder->Folders[0]->Items.value(0).Class == olContact
          ? &s->Stores[0].RootFolder->Folders[0]->Items[0]
          : nullptr;
  ASSERT_TRUE(privat);
  EXPECT_EQ(privat->FirstName, u"Änne"_s);  // vCard 2.1, quoted-printable Latin-1
  EXPECT_EQ(privat->HomeFaxNumber, u"+49 89 8888"_s);
}

// FindMemberContact resolves each member of a distribution list to a contact of the session, or to
// null when none matches.
TEST(ImportContacts, MemberResolutionOrder) {
  std::unique_ptr<TContactSession> s;
  ASSERT_EQ(OpenOutlookSession(s, Fixtures()), 0);
  const TContactItem *list = s->GetItemFromID(u"liste-kunden"_s);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->Class, olDistributionList);
  EXPECT_EQ(list->DLName, u"Kunden"_s);
  ASSERT_EQ(list->Members.size(), 3);
  // Each case pairs a member's position in the list with the last name expected for it, so the
  // test depends on the member order in the fixture.
  struct Case {
    int member;
    QString expectedLastName;  // empty: not found
  };
  const Case cases[] = {
      {0, u"Heim"_s},   // by its UID reference
      {1, u"Amsel"_s},  // the list's own folder before the store "anna@example.org"
      {2, u""_s},       // a one-off address: no contact
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.member);
    // The list itself is passed along because the search order starts from the list's own folder,
    // as case 1 shows.
    const TContactItem *found = s->FindMemberContact(*list, list->Members[c.member]);
    EXPECT_EQ(found ? found->LastName : QString(), c.expectedLastName);
  }
  // Outside the list's folder the search goes through the stores in order.
  EXPECT_EQ(s->FindContactInStores(u"ANNA@example.org"_s)->LastName, u"Amsel-Privat"_s);
}

// Each .vcf fixture is read both by vobject, through a script, and by ParseVCards. The two sides
// are compared card by card, so both must give the cards in the same order.
TEST(ImportContacts, FixturesReadAsVobject) {
  // For each card the script prints FN, the family and given parts of N (empty without N), the
  // first EMAIL and the sorted TEL values with any "tel:" prefix removed.
  const QString script =
      uR"(
import vobject, json, sys
out = []
for path in sys.argv[1:]:
    with open(path, encoding='utf-8') as f:
        for c in vobject.readComponents(f.read()):
            n = c.contents.get('n', [None])[0]
            out.append({'fn': c.fn.value,
                        'family': n.value.family if n else '',
                        'given': n.value.given if n else '',
                        'email': c.contents['email'][0].value if 'email' in c.contents else '',
                        'tel': sorted(t.value[4:] if t.value.startswith('tel:') else t.value
                                      for t in c.contents.get('tel', []))})
print(json.dumps(out))
)"_s;
  QStringList files;
  // Subdirectories are included, so cards in nested folders such as the one under "Leer" are
  // compared too.
  QDirIterator it(Fixtures(), {u"*.vcf"_s}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) files << it.next();
  // Sorting fixes one file order, and the same list goes to the script and to the loop below, so
  // both read the cards in the same sequence.
  std::sort(files.begin(), files.end());
  QString error;
  const QJsonDocument doc = RunPythonJson(script, files, &error);
  ASSERT_TRUE(doc.isArray()) << error.toStdString();
  QList<TContactItem> ours;
  for (const QString &f : files) {
    QFile file(f);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ours += ParseVCards(file.readAll(), f);
  }
  const QJsonArray theirs = doc.array();
  ASSERT_EQ(ours.size(), theirs.size());
  for (int i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE(ours[i].DLName.toStdString());
    const QJsonObject o = theirs[i].toObject();
    EXPECT_EQ(ours[i].DLName, o.value(u"fn"_s).toString());
    EXPECT_EQ(ours[i].LastName, o.value(u"family"_s).toString());
    EXPECT_EQ(ours[i].FirstName, o.value(u"given"_s).toString());
    EXPECT_EQ(ours[i].Email1Address, o.value(u"email"_s).toString());
    // Only the three fax fields and the mobile field are gathered, with empty ones dropped, and
    // they are sorted like the script's list; so every TEL in the fixtures must land in one of
    // these four fields.
    QStringList tels;
    for (const QString &t : {ours[i].BusinessFaxNumber, ours[i].HomeFaxNumber,
                             ours[i].OtherFaxNumber, ours[i].MobileTelephoneNumber})
      if (!t.isEmpty()) tels << t;
    std::sort(tels.begin(), tels.end());
    QStringList expected;
    for (const QJsonValue &t : o.value(u"tel"_s).toArray()) expected << t.toString();
    EXPECT_EQ(tels, expected);
  }
}
