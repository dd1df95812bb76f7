// Taking over an older installation: its password decrypted with a key of
// the test's own (openssl genrsa, texts encrypted by Python's pow), its
// settings, client list, database and folders; what cannot be taken over is
// named, and the older files stay as they were.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "core/ProfileMigration.h"
#include "core/SystemLayer.h"
#include "core/db/SqlDialect.h"
#include "core/db/TableSchema.h"
#include "core/dmQZPMain.h"
#include "core/tests/ClientApiTestTools.h"
#include "core/tests/DbTestSupport.h"
#include "core/tests/RecordingSystemLayer.h"
#include "foundation/MsgBox.h"
#include "foundation/ini/QZIniFile.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

// Cases maps each case name to a JSON array holding the expected plain text first and the stored,
// encrypted text second.
struct TOldKey {
  QString Exponent, Modulus;
  QJsonObject Cases;
};

// One key for the whole run: made once, it is slow to make.
const TOldKey &OldKey() {
  // The static local is initialised once per process, so every test shares a single key and pays
  // the cost of making it only once.
  static const TOldKey key = [] {
    TOldKey k;
    const QString dir = initest::FreshDir(u"oldkey"_s);
    const QString pem = dir + u"/key.pem"_s;
    QProcess gen;
    gen.start(u"openssl"_s, {u"genrsa"_s, u"-out"_s, pem, u"512"_s});
    // If openssl or python3 fails or takes over 60 s, an empty key is returned. The tests then
    // stop on their ASSERT_FALSE of an empty Modulus rather than decoding with nothing.
    if (!gen.waitForFinished(60000) || gen.exitCode() != 0) return k;
    QProcess py;
    py.start(u"python3"_s, {TEST_DATA(u"old_password.py"_s), pem});
    if (!py.waitForFinished(60000) || py.exitCode() != 0) return k;
    const QJsonObject o = QJsonDocument::fromJson(py.readAllStandardOutput()).object();
    k.Exponent = o[u"exponent"_s].toString();
    k.Modulus = o[u"modulus"_s].toString();
    k.Cases = o[u"cases"_s].toObject();
    return k;
  }();
  return key;
}

// Returns the encrypted text of a named case, which is element 1 of its array; an unknown name
// gives an empty string.
QString Stored(const char *name) {
  return OldKey().Cases[QString::fromLatin1(name)].toArray()[1].toString();
}

// Files and links below the folder with their contents or targets.
QByteArray FilesDigest(const QString &root) {
  // Hidden and system entries are included so that nothing below the root escapes the comparison.
  // Folders add no line of their own, so an empty folder appearing or vanishing leaves the digest
  // unchanged.
  QStringList lines;
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info(path);
    // Checked before isFile, so a link is recorded by its target and never followed into the file
    // it points to.
    if (info.isSymLink()) {
      lines.append(path + u" -> "_s + info.symLinkTarget());
    } else if (info.isFile()) {
      QFile f(path);
      f.open(QIODevice::ReadOnly);
      lines.append(path + u' ' +
                   QString::fromLatin1(
                       QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex()));
    }
  }
  // Sorting makes the digest independent of the order in which the directory iterator walks the
  // tree.
  lines.sort();
  return lines.join(u'\n').toUtf8();
}

void WriteBytes(const QString &path, const QByteArray &data) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(data);
}

// Feeds the SQL to sqlite3 on standard input and returns true only if it exits with 0 within 30 s.
// The rows get ids 1 to rows and the names "Kunde 1", "Kunde 2", and so on.
bool MakeSqlite(const QString &path, int rows) {
  QDir().mkpath(QFileInfo(path).path());
  QProcess p;
  p.start(u"sqlite3"_s, {path});
  QByteArray sql = "CREATE TABLE Kunden(KdId INTEGER PRIMARY KEY, KdName TEXT);";
  for (int i = 1; i <= rows; ++i)
    sql += "INSERT INTO Kunden(KdName) VALUES('Kunde " + QByteArray::number(i) + "');";
  p.write(sql);
  p.closeWriteChannel();
  return p.waitForFinished(30000) && p.exitCode() == 0;
}

int RowCount(const QString &path) {
  QProcess p;
  p.start(u"sqlite3"_s, {path, u"SELECT count(*) FROM Kunden;"_s});
  p.waitForFinished(30000);
  // Any output that is not a number, including an empty one, parses as 0.
  return p.readAllStandardOutput().trimmed().toInt();
}

bool SameTree(const QString &a, const QString &b) {
  QProcess p;
  // --no-dereference compares links as links, so a copy that replaced a link by its target counts
  // as different. Exit code 0 means the trees match.
  p.start(u"diff"_s, {u"-r"_s, u"--no-dereference"_s, a, b});
  return p.waitForFinished(30000) && p.exitCode() == 0;
}

TEST(OldPassword, DecodesTextsOfPythonsPow) {
  const TOldKey &key = OldKey();
  ASSERT_FALSE(key.Modulus.isEmpty());
  for (const QString &name : key.Cases.keys()) {
    SCOPED_TRACE(name.toStdString());
    const QJsonArray c = key.Cases[name].toArray();
    const QString expected = c[0].toString();
    // The key has 512 bits, which is a 64-byte modulus. Texts whose XX-decoding is one byte short
    // (63) or one byte long (65) must both throw instead of yielding a password.
    if (name == u"short"_s || name == u"long"_s) {
      EXPECT_EQ(XXDecodeText(c[1].toString()).size(), name == u"short"_s ? 63 : 65);
      EXPECT_THROW(DecodeOldPassword(c[1].toString(), key.Exponent, key.Modulus), EMerowinError);
    } else {
      EXPECT_EQ(DecodeOldPassword(c[1].toString(), key.Exponent, key.Modulus), expected);
    }
  }
}

TEST(OldPassword, NoKeyNoPassword) {
  const TOldKey &key = OldKey();
  struct Case {
    const char *what;
    QString exponent, modulus;
  };
  // Each case breaks the key in one way: it is missing, it has no modulus, its exponent is not a
  // number, or its modulus is 1. Every one must throw.
  const Case cases[] = {{"no key", {}, {}},
                        {"no modulus", key.Exponent, {}},
                        {"no number", u"12a"_s, key.Modulus},
                        {"modulus one", key.Exponent, u"1"_s}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(DecodeOldPassword(Stored("plain"), c.exponent, c.modulus), EMerowinError);
  }
}

TEST(OldPassword, XXDecodeStopsAtTheFirstForeignCharacter) {
  // Four characters make three bytes: four '+' give three zero bytes and four 'z' give three 0xFF
  // bytes. In "zz zz" the space ends decoding, and the two characters before it yield one byte; a
  // single character yields none.
  EXPECT_EQ(XXDecodeText(u"++++"_s), QByteArray(3, '\0'));
  EXPECT_EQ(XXDecodeText(u"zzzz"_s), QByteArray(3, '\xFF'));
  EXPECT_EQ(XXDecodeText(u"zz zz"_s), QByteArray(1, '\xFF'));
  EXPECT_EQ(XXDecodeText(u"z"_s), QByteArray());
}

class Migration : public servertest::ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    ASSERT_FALSE(OldKey().Modulus.isEmpty());
    // The older password is decoded with the key held in the newer system settings, so the key has
    // to be written there before any migration runs.
    Ini->WriteString(u"SYSTEM"_s, u"OldPasswordExponent"_s, OldKey().Exponent);
    Ini->WriteString(u"SYSTEM"_s, u"OldPasswordModulus"_s, OldKey().Modulus);
    // This marks a key owned by the newer file, so a test can check that taking over the older
    // settings does not wipe it.
    Ini->WriteString(u"Kept"_s, u"Mine"_s, u"this generation's own"_s);
    // The older system file's folder, as the older installation left it.
    QDir().mkpath(QFileInfo(TQZIniFile(0, ini_Prof_2).FileName()).path());
  }
  // An older single-client installation.
  void MakeOldSingle() {
    // The older system file carries version 500. The client file carries the encrypted password
    // (CODE6), account K1 and database version 500, which is what the migration reads.
    TQZIniFile older(0, ini_Prof_2);
    older.WriteString(u"MAIN"_s, u"Versions-Nummer"_s, u"500"_s);
    older.MandantIniFile()->WriteString(u"MAIN"_s, u"CODE6"_s, Stored("plain"));
    older.MandantIniFile()->WriteString(u"QuazelProf"_s, u"Account"_s, u"K1"_s);
    older.MandantIniFile()->WriteString(u"QuazelProf"_s, u"DBVersion"_s, u"500"_s);
    // These paths are recorded so that tests can take digests of the older tree, append to the
    // client file or re-own the database later.
    OldRoot = older.GetCommonDataDir();
    OldClientFile = older.MandantIniFile()->FileName();
    OldDatabase = older.GetQZPDatabase();
    ASSERT_TRUE(MakeSqlite(OldDatabase, 3));
    MakeFolders(older);
  }
  // Fills the job, journal and SMS folders. The job folder also gets a relative link, to check
  // that copies keep links as links.
  void MakeFolders(TQZIniFile &older) {
    WriteBytes(older.GetAufVerz() + u"/job1/doc.tif"_s, "job document");
    ::symlink("doc.tif", QFile::encodeName(older.GetAufVerz() + u"/job1/link.tif"_s).constData());
    WriteBytes(older.GetProtVerz() + u"/1.spr"_s, "journal");
    WriteBytes(older.GetSMSVerz() + u"/sms.txt"_s, "sms");
  }
  QString OldRoot, OldClientFile, OldDatabase;
};

TEST_F(Migration, NoOlderInstallationChangesNothing) {
  const QByteArray before = FilesDigest(root_);
  MigrateOldProfile(*Ini);
  EXPECT_FALSE(CopyOldDatabase(*Ini));
  // Compared over the whole test root, so any file written anywhere would show up.
  EXPECT_EQ(FilesDigest(root_), before);
  EXPECT_TRUE(Boxes.isEmpty());
  EXPECT_EQ(Ini->GetQZVersion(), 0);
}

TEST_F(Migration, SingleClientArrivesAndTheDatabaseIsOffered) {
  MakeOldSingle();
  // A value in Windows-1252, as the older files hold it.
  {
    QFile f(OldClientFile);
    ASSERT_TRUE(f.open(QIODevice::Append));
    // 0xFC is ü in Windows-1252. Reading it back as "Müller" below shows that the older client
    // file is converted rather than read as UTF-8.
    f.write("\r\n[Absender]\r\nName=M\xFCller\r\n");
  }
  const QByteArray before = FilesDigest(OldRoot);
  MigrateOldProfile(*Ini);
  EXPECT_TRUE(Boxes.isEmpty());
  EXPECT_EQ(Ini->GetQZUserId(), u"K1"_s);
  EXPECT_EQ(Ini->GetQZPassword(), u"geheim1"_s);
  EXPECT_EQ(Ini->GetQZVersion(), 601);
  EXPECT_EQ(Ini->MandantIniFile()->ReadString(u"Absender"_s, u"Name"_s, {}), u"Müller"_s);
  // The newer file keeps its own keys: in single-client operation it is also
  // the system file.
  EXPECT_EQ(Ini->ReadString(u"Kept"_s, u"Mine"_s, {}), u"this generation's own"_s);
  // The older files must not overwrite the decoding key in the newer system settings.
  EXPECT_FALSE(Ini->ReadString(u"SYSTEM"_s, u"OldPasswordModulus"_s, {}).isEmpty());

  // The database copy asks exactly one yes/no question. The answer IDYES makes it copy the three
  // rows created by MakeSqlite.
  Answer = IDYES;
  EXPECT_TRUE(CopyOldDatabase(*Ini));
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Flags, MB_YESNO | MB_ICONQUESTION);
  EXPECT_EQ(RowCount(Ini->GetQZPDatabase()), 3);
  TQZIniFile older(0, ini_Prof_2);
  // Each older folder is expected under the client folder under its own last name component, with
  // identical contents.
  for (const QString &folder : {older.GetAufVerz(), older.GetProtVerz(), older.GetSMSVerz()}) {
    SCOPED_TRACE(folder.toStdString());
    const QString copy = Ini->GetMandantenVerzeichnis() + u'/' + QFileInfo(folder).fileName();
    EXPECT_TRUE(SameTree(folder, copy));
  }
  EXPECT_TRUE(QFileInfo(Ini->GetMandantenVerzeichnis() + u"/Aufträge/job1/link.tif"_s).isSymLink());
  // The older tree, contents and link targets alike, is unchanged after both migration and copy.
  EXPECT_EQ(FilesDigest(OldRoot), before);
}

TEST_F(Migration, DecliningLeavesEverythingAsItWas) {
  MakeOldSingle();
  const QByteArray before = FilesDigest(OldRoot);
  Answer = IDNO;
  EXPECT_FALSE(CopyOldDatabase(*Ini));
  EXPECT_FALSE(QFileInfo::exists(Ini->GetQZPDatabase()));
  EXPECT_EQ(FilesDigest(OldRoot), before);
}

// An older installation's files that another account may have put there
// (not root's, the user's own or the sharing group's) are not taken over.
TEST_F(Migration, FilesOfAnotherAccountAreNotTakenOver) {
  // lchown to another uid needs root. lchown re-owns a link itself rather than its target, and
  // both uid and gid are set to the same number.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  MakeOldSingle();
  const QString systemFile = TQZIniFile(0, ini_Prof_2).FileName();
  auto giveTo = [](const QString &path, uid_t uid) {
    return ::lchown(QFile::encodeName(path).constData(), uid, uid) == 0;
  };
  Answer = IDYES;
  // A planted system file: nothing is read, nothing asked.
  ASSERT_TRUE(giveTo(systemFile, 65533));
  // With a foreign system file, neither the settings nor the database are touched and no box
  // appears. Afterwards the file is given back to root so the next step can reach the client file.
  MigrateOldProfile(*Ini);
  EXPECT_FALSE(CopyOldDatabase(*Ini));
  EXPECT_TRUE(Boxes.isEmpty());
  EXPECT_EQ(Ini->GetQZUserId(), u""_s);
  EXPECT_EQ(Ini->GetQZVersion(), 0);
  ASSERT_TRUE(giveTo(systemFile, 0));
  // A planted client file: its account is not taken; the user is told.
  ASSERT_TRUE(giveTo(OldClientFile, 65533));
  MigrateOldProfile(*Ini);
  EXPECT_EQ(Ini->GetQZUserId(), u""_s);
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_TRUE(Boxes[0].Text.contains(OldClientFile)) << Boxes[0].Text.toStdString();
  ASSERT_TRUE(giveTo(OldClientFile, 0));
  // A planted database: not copied, named.
  ASSERT_TRUE(giveTo(OldDatabase, 65533));
  EXPECT_FALSE(CopyOldDatabase(*Ini));
  EXPECT_FALSE(QFileInfo::exists(Ini->GetQZPDatabase()));
  // Boxes accumulate over the steps: one comes from the client-file step and CopyOldDatabase adds
  // two, so the box naming the database is the last one, at index 2.
  ASSERT_EQ(Boxes.size(), 3);
  EXPECT_TRUE(Boxes[2].Text.contains(OldDatabase)) << Boxes[2].Text.toStdString();
}

TEST_F(Migration, AnAccessDatabaseIsNamedAndNotCopied) {
  MakeOldSingle();
  // Overwrites the SQLite file with a header the test treats as an Access database, padded to 2000
  // bytes. The copy must recognise it and refuse it.
  WriteBytes(OldDatabase, QByteArray("\0\1\0\0Standard Jet DB\0", 20) + QByteArray(2000, 'x'));
  const QByteArray before = FilesDigest(OldRoot);
  Answer = IDYES;
  EXPECT_FALSE(CopyOldDatabase(*Ini));
  // The question comes first and the warning naming the file comes second.
  ASSERT_EQ(Boxes.size(), 2);
  EXPECT_EQ(Boxes[1].Flags, MB_ICONWARNING);
  EXPECT_TRUE(Boxes[1].Text.contains(OldDatabase));
  EXPECT_FALSE(QFileInfo::exists(Ini->GetQZPDatabase()));
  EXPECT_EQ(FilesDigest(OldRoot), before);
}

TEST_F(Migration, PasswordsThatDoNotDecodeArriveEmpty) {
  struct Case {
    const char *what;
    QString stored;
    bool key;
  };
  const Case cases[] = {{"63 bytes", Stored("short"), true},
                        {"65 bytes", Stored("long"), true},
                        {"no key in the settings", Stored("plain"), false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TQZIniFile older(0, ini_Prof_2);
    older.WriteString(u"MAIN"_s, u"Versions-Nummer"_s, u"500"_s);
    older.MandantIniFile()->WriteString(u"MAIN"_s, u"CODE6"_s, c.stored);
    // Only the last case removes the modulus, and the deletion persists, so the earlier cases
    // still decode with the full key.
    if (!c.key) Ini->DeleteKey(u"SYSTEM"_s, u"OldPasswordModulus"_s);
    // A non-empty value beforehand proves that a failed decode writes an empty password rather
    // than keeping the old one.
    Ini->SetQZPassword(u"before"_s);
    CopyClientProfile(older, *Ini);
    EXPECT_EQ(Ini->GetQZPassword(), QString());
  }
}

TEST_F(Migration, ClientsOneAndThreeAndARefusedShortName) {
  {
    TQZIniFile older(0, ini_Prof_2);
    older.WriteString(u"MAIN"_s, u"Versions-Nummer"_s, u"500"_s);
    older.CommonIniFile()->WriteString(u"MULTI"_s, u"Modus"_s, u"1"_s);
    older.CommonIniFile()->WriteString(u"MULTI"_s, u"Mandant1KdNr"_s, u"K1"_s);
    // Client 2 has an entry in the list but no client file. It is expected to be left out and
    // named in a single warning, while clients 1 and 3 come across.
    older.CommonIniFile()->WriteString(u"MULTI"_s, u"Mandant2KdNr"_s, u"Filter"_s);
    older.CommonIniFile()->WriteString(u"MULTI"_s, u"Mandant3KdNr"_s, u"K3"_s);
    older.WriteString(u"QuazelProf"_s, u"Setting"_s, u"older product setting"_s);
    for (int n : {1, 3}) {
      older.SetAktMandant(n);
      older.MandantIniFile()->WriteString(u"QuazelProf"_s, u"Account"_s, u"K%1"_s.arg(n));
      older.MandantIniFile()->WriteString(u"MAIN"_s, u"CODE6"_s, Stored("plain"));
    }
  }
  MigrateOldProfile(*Ini);
  EXPECT_TRUE(Ini->GetQZMultiMandant());
  // Settings of the older system file carry over into the newer one, not only the client data.
  EXPECT_EQ(Ini->ReadString(u"QuazelProf"_s, u"Setting"_s, {}), u"older product setting"_s);
  QList<TMandantEntry> clients;
  Ini->GetMandanten(clients);
  EXPECT_EQ(clients, (QList<TMandantEntry>{{u"K1"_s, 1}, {u"K3"_s, 3}}));
  for (int n : {1, 3}) {
    SCOPED_TRACE(n);
    TQZIniFile client(n, ini_Prof_3);
    EXPECT_TRUE(QFileInfo(client.GetMandantenVerzeichnis()).isDir());
    EXPECT_EQ(client.GetQZUserId(), u"K%1"_s.arg(n));
    EXPECT_EQ(client.GetQZPassword(), u"geheim1"_s);
  }
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Flags, MB_ICONWARNING);
  EXPECT_TRUE(Boxes[0].Text.contains(u"\"Filter\""_s));
}

// A database of an older program generation: recipients without the name
// addition and the fields 6 to 10, the name 20 long and a note column of
// its own; groups without the letter and voice counts; jobs with a shorter
// description and without the management mode; a blacklist without its
// reason. The rows are the older ones the upgrade must keep.
bool MakeOlderSchemaDatabase(const QString &path, const QStringList &names) {
  QDir().mkpath(QFileInfo(path).path());
  QByteArray sql =
      "CREATE TABLE QZPKUNDEN (KdId INTEGER PRIMARY KEY AUTOINCREMENT, KdGrId INTEGER, "
      "KdNr VARCHAR(10), KdFax VARCHAR(30), KdSMS VARCHAR(30), KdeMail VARCHAR(50), "
      "KdTelefon VARCHAR(30), KdAnrede VARCHAR(10), KdName VARCHAR(20), KdVorname VARCHAR(30), "
      "KdSTRASSE VARCHAR(30), KdLKZ VARCHAR(3), KdPLZ VARCHAR(10), KdOrt VARCHAR(30), "
      "Feld1 VARCHAR(255), Feld2 VARCHAR(255), Feld3 VARCHAR(255), Feld4 VARCHAR(255), "
      "Feld5 VARCHAR(255), Bemerkung VARCHAR(80));"
      "CREATE INDEX IDX_KdGrId ON QZPKUNDEN (KdGrId);"
      "CREATE TABLE QZPGRUPPEN (GpId INTEGER PRIMARY KEY AUTOINCREMENT, GpTitel VARCHAR(30), "
      "GpMembers INTEGER, GpFax INTEGER, GpSMS INTEGER, GpeMail INTEGER);"
      "CREATE TABLE QZPAUFTRAG (AuId INTEGER PRIMARY KEY AUTOINCREMENT, AuJobNr VARCHAR(10), "
      "AuADatum TIMESTAMP, AuSDatum TIMESTAMP, AuSeiten INTEGER, AuEmpf INTEGER, "
      "AuDokSize INTEGER, AuStatus INTEGER, AuAnzSend INTEGER, AuAnzErr INTEGER, AuProt BIT, "
      "AuTitel VARCHAR(8), AuFreiFeld VARCHAR(30));"
      "CREATE INDEX IDX_AuJobNr ON QZPAUFTRAG (AuJobNr);"
      "CREATE TABLE QZPBLIST (BlId INTEGER PRIMARY KEY AUTOINCREMENT, BlFax VARCHAR(100));"
      "INSERT INTO QZPGRUPPEN (GpTitel, GpMembers, GpFax) VALUES ('Kunden', 3, 3);"
      "INSERT INTO QZPAUFTRAG (AuJobNr, AuSeiten, AuStatus, AuProt, AuTitel, AuFreiFeld) "
      "VALUES ('J1001', 2, 3, 1, 'Fax', 'Rundschreiben');"
      "INSERT INTO QZPBLIST (BlFax) VALUES ('+49301234567');";
  // The names are spliced into the SQL text, so they must not contain a single quote. Every row
  // gets group 1, fax +4930555 and the note 'alt'.
  for (const QString &name : names)
    sql += "INSERT INTO QZPKUNDEN (KdGrId, KdName, KdFax, Bemerkung) VALUES (1, '" + name.toUtf8() +
           "', '+4930555', 'alt');";
  QProcess p;
  p.start(u"sqlite3"_s, {path});
  p.write(sql);
  p.closeWriteChannel();
  return p.waitForFinished(30000) && p.exitCode() == 0;
}

// The open database of the data module: every table as declared, and the
// older rows in it.
void ExpectUpgradedWithOlderRows(QSqlDatabase &db, const QStringList &names) {
  // For each declared table, the live table info is compared with its declaration. Any update step
  // the planner still proposes means that table was not fully upgraded, and each such step is
  // reported.
  for (const dbtest::TableDecl &t : dbtest::AllTables()) {
    SCOPED_TRACE(t.name.toStdString());
    const TTableInfo info = DialectFor(db).ReadTableInfo(db, t.name);
    for (const TTableUpdateStep &step :
         PlanTableUpdate(t.name, info, t.fields, t.indexes, [](const QString &) { return true; }))
      ADD_FAILURE() << "not upgraded: " << step.Sql.toStdString();
  }
  QStringList found;
  // Rows are read in KdId order, which must equal the insertion order of the names.
  QSqlQuery q(u"SELECT KdName, KdFax, KdNameZusatz FROM QZPKUNDEN ORDER BY KdId"_s, db);
  while (q.next()) {
    found.append(q.value(0).toString());
    EXPECT_EQ(q.value(1).toString(), u"+4930555"_s);
    // KdNameZusatz is absent from the older schema, so an upgrade that adds it leaves it NULL in
    // the kept rows.
    EXPECT_TRUE(q.value(2).isNull());
  }
  EXPECT_EQ(found, names);
  EXPECT_EQ(dbtest::QueryValue(db, u"SELECT GpTitel FROM QZPGRUPPEN"_s).toString(), u"Kunden"_s);
  EXPECT_EQ(dbtest::QueryValue(db, u"SELECT AuFreiFeld FROM QZPAUFTRAG WHERE AuJobNr = 'J1001'"_s)
                .toString(),
            u"Rundschreiben"_s);
  EXPECT_EQ(dbtest::QueryValue(db, u"SELECT BlFax FROM QZPBLIST"_s).toString(), u"+49301234567"_s);
}

class TakeOverAtStart : public Migration {
 protected:
  void SetUp() override {
    Migration::SetUp();
    SetSystemLayer(&Layer);
  }
  void TearDown() override {
    // The data module is destroyed first, while the recording layer and the hooks are still set.
    // Only then are they cleared.
    Data.reset();
    SetSystemLayer(nullptr);
    OnApplicationMessage = nullptr;
    OnApplicationException = nullptr;
    MsgBoxDontShowAgainHook = nullptr;
    Migration::TearDown();
  }
  // The program's data module; its boxes are answered by the fixture.
  TdmQZPMainData &MakeData() {
    Data = std::make_unique<TdmQZPMainData>();
    // The hook appends every box and returns whatever Answer holds at the moment the box appears,
    // since this is captured and read on each call.
    MsgBoxHook = [this](int flags, const QString &text) {
      Boxes.append({flags, text});
      return Answer;
    };
    return *Data;
  }
  RecordingSystemLayer Layer;
  std::unique_ptr<TdmQZPMainData> Data;
};

TEST_F(TakeOverAtStart, SingleClientDatabaseIsUpgradedWithItsRows) {
  MakeOldSingle();
  const QStringList names{u"Müller"_s, u"Weiß"_s, u"Schmidt"_s};
  QFile::remove(OldDatabase);
  // The database from MakeOldSingle is replaced by one in the older schema with three named rows.
  ASSERT_TRUE(MakeOlderSchemaDatabase(OldDatabase, names));
  const QByteArray before = FilesDigest(OldRoot);
  Answer = IDYES;
  TdmQZPMainData &data = MakeData();
  ASSERT_TRUE(data.InitApplication());
  // Taken over as it was at the first start: no set-up, one question.
  EXPECT_FALSE(Layer.Calls.contains(u"AutoConfigureConnection"_s));
  // Taking over the older installation asks just the one database question.
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Flags, MB_YESNO | MB_ICONQUESTION);
  EXPECT_EQ(data.IniFile()->GetQZUserId(), u"K1"_s);
  EXPECT_EQ(data.IniFile()->GetDBVersion(), 600);
  ASSERT_TRUE(data.DatabaseActive());
  ExpectUpgradedWithOlderRows(data.QZPConnection(), names);
  const QString database = data.IniFile()->GetQZPDatabase();
  // The data module is released before sqlite3 checks the file from outside.
  Data.reset();
  EXPECT_EQ(dbtest::Sqlite3IntegrityCheck(database).trimmed(), u"ok"_s);
  EXPECT_EQ(FilesDigest(OldRoot), before);
}

TEST_F(TakeOverAtStart, ClientsOneAndThreeEachGetTheirUpgradedRows) {
  // The list is indexed by client number; entries 0 and 2 stay unused.
  const QStringList names[] = {{}, {u"Kunde eins"_s, u"Änne"_s}, {}, {u"Kunde drei"_s}};
  {
    TQZIniFile older(0, ini_Prof_2);
    older.WriteString(u"MAIN"_s, u"Versions-Nummer"_s, u"500"_s);
    older.CommonIniFile()->WriteString(u"MULTI"_s, u"Modus"_s, u"1"_s);
    for (int n : {1, 3}) {
      older.CommonIniFile()->WriteString(u"MULTI"_s, u"Mandant%1KdNr"_s.arg(n), u"K%1"_s.arg(n));
      older.SetAktMandant(n);
      older.MandantIniFile()->WriteString(u"QuazelProf"_s, u"Account"_s, u"K%1"_s.arg(n));
      older.MandantIniFile()->WriteString(u"QuazelProf"_s, u"DBVersion"_s, u"500"_s);
      ASSERT_TRUE(MakeOlderSchemaDatabase(older.GetQZPDatabase(), names[n]));
    }
    OldRoot = older.GetCommonDataDir();
  }
  const QByteArray before = FilesDigest(OldRoot);
  Answer = IDYES;
  TdmQZPMainData &data = MakeData();
  // Migration is called directly and not through InitApplication. Each client is then selected and
  // its database opened and upgraded in turn.
  MigrateOldProfile(*data.IniFile());
  for (int n : {1, 3}) {
    SCOPED_TRACE(n);
    // Boxes are cleared for each client, so each one must ask exactly one question of its own.
    Boxes.clear();
    data.IniFile()->SetAktMandant(n);
    ASSERT_TRUE(data.TestUpdateOpenDatabase());
    EXPECT_EQ(Boxes.size(), 1);
    EXPECT_EQ(data.IniFile()->GetQZUserId(), u"K%1"_s.arg(n));
    EXPECT_EQ(data.IniFile()->GetDBVersion(), 600);
    ExpectUpgradedWithOlderRows(data.QZPConnection(), names[n]);
    EXPECT_EQ(dbtest::Sqlite3IntegrityCheck(data.IniFile()->GetQZPDatabase()).trimmed(), u"ok"_s);
  }
  EXPECT_EQ(FilesDigest(OldRoot), before);
}

// CopyFolder places the source inside the target under its own name. The copy of dir/Aufträge
// therefore lands at dir/target/Aufträge, and the target folder has to exist beforehand.
TEST(CopyFolderTest, CopiesFilesFoldersAndLinksAsLinks) {
  const QString dir = initest::FreshDir(u"copyfolder"_s);
  const QString src = dir + u"/Aufträge"_s;
  WriteBytes(src + u"/a/b/file.txt"_s, "deep");
  WriteBytes(src + u"/top.bin"_s, QByteArray(100000, '\x7F'));
  ::symlink("a/b/file.txt", QFile::encodeName(src + u"/rel-link"_s).constData());
  ::symlink("/etc/passwd", QFile::encodeName(src + u"/abs-link"_s).constData());
  ::symlink("missing", QFile::encodeName(src + u"/dangling"_s).constData());
  QDir().mkpath(dir + u"/target"_s);
  QString error;
  EXPECT_TRUE(CopyFolder(src, dir + u"/target"_s, &error)) << error.toStdString();
  EXPECT_TRUE(SameTree(src, dir + u"/target/Aufträge"_s));
  // An absolute link target is kept as written, not rewritten or resolved.
  EXPECT_EQ(QFileInfo(dir + u"/target/Aufträge/abs-link"_s).symLinkTarget(), u"/etc/passwd"_s);
  // A dangling link is copied as a link, even though there is nothing to follow.
  EXPECT_TRUE(QFileInfo(dir + u"/target/Aufträge/dangling"_s).isSymLink());

  // A missing source fails and sets an error text.
  EXPECT_FALSE(CopyFolder(dir + u"/none"_s, dir + u"/target"_s, &error));
  EXPECT_FALSE(error.isEmpty());
  // A missing target folder also fails; it is not created.
  EXPECT_FALSE(CopyFolder(src, dir + u"/no/such/target"_s, &error));
}

}  // namespace
