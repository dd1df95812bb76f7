/*
 * Fills the client database with address-book rows for the jobs tests. Recipients and blacklist
 * entries go in through prepared INSERTs, and the screenshot book goes in through the table
 * providers. ASSERT_TRUE in these void helpers returns from the helper only, while gtest still
 * marks the calling test failed.
 */
#include "jobs/tests/JobsTestTools.h"

#include <QSqlQuery>
#include <QVariant>

#include "core/db/TableProviders.h"

using namespace Qt::StringLiterals;

namespace jobstest {

void AddRecipient(QSqlDatabase &db, int group, const QString &nr, const QString &fax,
                  const QString &name, const QString &vorname, const QString &feld1,
                  const QString &sms, const QString &mail) {
  QSqlQuery q(db);
  ASSERT_TRUE(q.prepare(
      u"INSERT INTO QZPKUNDEN (KdGrId, KdNr, KdFax, KdSMS, KdeMail, KdTelefon, KdAnrede, "
      "KdName, KdVorname, KdNameZusatz, KdSTRASSE, KdLKZ, KdPLZ, KdOrt, Feld1, Feld2, Feld3, "
      "Feld4, Feld5, Feld6, Feld7, Feld8, Feld9, Feld10) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,"
      "?,?,?,?,?,?,?,?,?,?)"_s));
  // Fifteen fixed and given values come first, then the loop adds p2..p10. That makes the 24
  // values the 24 placeholders need, bound in column order.
  QList<QVariant> v = {group,
                       nr,
                       fax,
                       sms,
                       mail,
                       u"030 1"_s,
                       u"Herr"_s,
                       name,
                       vorname,
                       u"Zusatz"_s,
                       u"Hauptstraße 1"_s,
                       u"D"_s,
                       u"10115"_s,
                       u"Berlin"_s,
                       feld1};
  for (int i = 2; i <= 10; ++i) v.append(u"p%1"_s.arg(i));
  for (const QVariant &x : v) q.addBindValue(x);
  ASSERT_TRUE(q.exec());
}

void AddBlacklist(QSqlDatabase &db, const QString &entry) {
  QSqlQuery q(db);
  ASSERT_TRUE(q.prepare(u"INSERT INTO QZPBLIST (BlFax, BlGrund) VALUES (?, 'x')"_s));
  q.addBindValue(entry);
  ASSERT_TRUE(q.exec());
}

// Recipients 1001 and 1002 share one fax number across g1 and g2. The blacklist holds an empty
// entry and one made only of letters.
void FillRecipientFixture(QSqlDatabase &db, int g1, int g2, int g3) {
  AddRecipient(db, g1, u"1001"_s, u"+49 (40) 123-4567"_s, u"Fa. \"Nord\" Bäckerei Müßig"_s,
               u"Jürgen"_s, u"Grüße"_s, u"0171 1"_s, u"a@b.de"_s);
  AddRecipient(db, g2, u"1002"_s, u"+49 (40) 123-4567"_s, u"Zweitgruppe"_s);  // same number
  AddRecipient(db, g1, u"1003"_s, u"12345"_s, u"Zu kurz"_s);
  AddRecipient(db, g1, u"1004"_s, u"0900 1234567"_s, u"Premium"_s);
  AddRecipient(db, g2, u"1005"_s, u"+49900 123456"_s, u"Premium2"_s);
  AddRecipient(db, g1, u"1006"_s, u"040 9876543"_s, u"Umbruch"_s, u"Eva"_s,
               u"Zeile 1\r\nZeile 2"_s);
  AddRecipient(db, g1, u"1007"_s, u"030 555 666"_s, u"Gesperrt"_s);
  AddRecipient(db, g3, u"1008"_s, u"089 111222"_s, u"Nicht gewählt"_s);
  AddRecipient(db, g2, u"1009"_s, u""_s, u"Ohne Fax"_s);
  AddRecipient(db, g2, u"1010"_s, u"0049 89 7654321"_s, u"München"_s);
  AddBlacklist(db, u"030"_s);
  AddBlacklist(db, u"abc"_s);
  AddBlacklist(db, u"00"_s);
  AddBlacklist(db, u""_s);
}

void FillScreenshotAddressBook(const QSqlDatabase &db) {
  TGruppenProvider g(db);
  ASSERT_TRUE(g.InsertNew(QStringLiteral("Kunden")));
  // RecId after the first InsertNew is that new group's id. All three recipients go into it,
  // leaving the second group without members.
  const std::int32_t kunden = g.RecId();
  ASSERT_TRUE(g.InsertNew(QStringLiteral("Presse")));
  TEmpfaengerProvider e(db);
  const char *names[][3] = {{"Müller", "Anna", "0221 4711"},
                            {"O'Brien", "Sean", "0221 815"},
                            {"García", "Lucía", "0221 42"}};
  for (const auto &n : names) {
    // Slots 1, 6, 7, 10 and 12 are filled from the names table's third, first and second columns
    // and two fixed values. The other slots keep their defaults.
    TEmpfaengerProvider::TTexts t;
    t[1] = QString::fromUtf8(n[2]);
    t[6] = QString::fromUtf8(n[0]);
    t[7] = QString::fromUtf8(n[1]);
    t[10] = QStringLiteral("DE");
    t[12] = QStringLiteral("Köln");
    ASSERT_TRUE(e.Insert(kunden, t));
  }
  TBlacklistProvider b(db);
  // The blocked number matches the first recipient's number exactly.
  ASSERT_TRUE(b.InsertNew(QStringLiteral("0221 4711"), QStringLiteral("Widerspruch")));
}

}  // namespace jobstest
