// Creating, opening, upgrading and re-creating the client's database file
// through the combined start check, with a scripted user.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "DbTestSupport.h"
#include "core/db/ClientDatabase.h"
#include "core/db/DbErrors.h"
#include "core/db/SqlDialect.h"
#include "core/db/TableProviders.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"

using namespace Qt::StringLiterals;

namespace {

// Runs every database test in English so the box texts can be compared with English strings, and
// points the database at a subfolder of a fresh temporary folder. The subfolder is not made here,
// so tests that write a file themselves create it first, while the first-start test leaves making
// it to the code under test.
class ClientDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // CurrentLanguage is global, so the earlier value is kept here and put back in TearDown for
    // the tests that follow.
    saved_ = CurrentLanguage;
    CurrentLanguage = kLangEnglish;
    host_.path = dir_.filePath(u"Mandant 1/Merowin.db"_s);
  }
  void TearDown() override { CurrentLanguage = saved_; }

  QTemporaryDir dir_;
  dbtest::ScriptedHost host_;
  std::int32_t saved_ = 0;
};

// Lists only plain files, hidden ones included, sorted by name, so a folder can be compared with a
// literal list whatever order the file system returns.
QStringList FilesIn(const QString &folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

}  // namespace

// With no recorded version, a first start asks nothing. It records version 600 and sends the open
// notification 0x2001. While the file is open, the -shm and -wal side files sit beside it, and a
// clean close leaves only the main file.
TEST_F(ClientDatabaseTest, FirstStartCreatesTheFileSilently) {
  TClientDatabase db(host_, u"first"_s);
  EXPECT_TRUE(db.TestUpdateOpenDatabase());
  EXPECT_TRUE(db.DatabaseActive());
  EXPECT_TRUE(host_.boxes.isEmpty()) << host_.boxes.value(0).text.toStdString();
  EXPECT_EQ(host_.version, 600);
  EXPECT_EQ(host_.notifications, QList<int>{0x2001});
  EXPECT_EQ(FilesIn(QFileInfo(host_.path).path()),
            (QStringList{u"Merowin.db"_s, u"Merowin.db-shm"_s, u"Merowin.db-wal"_s}));
  // The provider is built on the connection once and used again after the reopen below; the lookup
  // there is spelt in lowercase.
  TGruppenProvider groups(db.Connection());
  EXPECT_TRUE(groups.InsertNew(u"Erste"_s));

  db.CloseDatabase();
  db.CloseDatabase();  // closed already: no second notification
  EXPECT_EQ(host_.notifications, (QList<int>{0x2001, 0x2002}));
  EXPECT_FALSE(db.DatabaseActive());
  EXPECT_EQ(FilesIn(QFileInfo(host_.path).path()), QStringList{u"Merowin.db"_s});

  // The same provider goes on working after the database was opened again.
  EXPECT_TRUE(db.OpenDatabase(host_.path));
  EXPECT_TRUE(groups.GroupExists(u"erste"_s));
}

TEST_F(ClientDatabaseTest, AMissingFileOfAKnownClientIsCreatedOnlyWhenAsked) {
  // Version 600 marks the client as one that already had a database, so a missing file becomes a
  // question instead of a silent create. The flags 36 are MB_YESNO with MB_ICONQUESTION and no
  // DEFBUTTON2, so Yes is the default here, unlike the broken-file questions below. Answer 7
  // declines and 6 accepts, as the comment in the broken-file test spells out.
  host_.version = 600;
  {
    // Scoped so this database is destroyed before the second one is made; each instance gets a
    // connection name of its own.
    TClientDatabase db(host_, u"ask-no"_s);
    host_.answers = {7};
    EXPECT_FALSE(db.TestUpdateOpenDatabase());
    ASSERT_EQ(host_.boxes.size(), 1);
    EXPECT_EQ(host_.boxes[0].flags, 36);
    EXPECT_EQ(host_.boxes[0].text,
              u"Cannot find database %1.\r\nCreate a new, empty database?"_s.arg(
                  QDir::toNativeSeparators(host_.path)));
    EXPECT_FALSE(QFileInfo::exists(host_.path));
    EXPECT_FALSE(db.DatabaseActive());
  }
  host_.boxes.clear();
  host_.answers = {6};
  TClientDatabase db(host_, u"ask-yes"_s);
  EXPECT_TRUE(db.TestUpdateOpenDatabase());
  EXPECT_EQ(host_.boxes.size(), 1);
  EXPECT_TRUE(db.DatabaseActive());
}

// The hand-made file is written while the version is 0. Setting it to 500 then makes
// TestUpdateOpenDatabase treat the file as an older one to upgrade to 600. Afterwards the old row
// is still readable, a row with a reason can be inserted, and the recipients table, which the old
// file lacked, exists and is empty.
TEST_F(ClientDatabaseTest, AnOlderVersionIsUpgraded) {
  host_.version = 0;
  QDir().mkpath(QFileInfo(host_.path).path());
  {
    // A file of an older version: the blacklist lacks its reason.
    QSqlDatabase old = DefaultDialect().OpenNew(host_.path, u"old"_s, true);
    dbtest::ExecOrFail(old,
                       u"CREATE TABLE QZPBLIST (BlId INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "BlFax VARCHAR(100) COLLATE MWNOCASE)"_s);
    dbtest::ExecOrFail(old, u"INSERT INTO QZPBLIST (BlFax) VALUES ('0301')"_s);
  }
  // The QSqlDatabase handle in the block above must be gone before its connection is removed,
  // hence the inner scope.
  RemoveConnection(u"old"_s);
  host_.version = 500;
  TClientDatabase db(host_, u"upgrade"_s);
  EXPECT_TRUE(db.TestUpdateOpenDatabase());
  EXPECT_TRUE(host_.boxes.isEmpty()) << host_.boxes.value(0).text.toStdString();
  EXPECT_EQ(host_.version, 600);
  TBlacklistProvider b(db.Connection());
  ASSERT_TRUE(b.SelectRecords(u"*"_s));
  EXPECT_EQ(b.RecSperrNummer(), u"0301"_s);
  EXPECT_TRUE(b.InsertNew(u"0302"_s, u"Grund"_s));
  TEmpfaengerProvider p(db.Connection());
  EXPECT_EQ(p.CountRecords(), 0);  // the missing tables were made
}

// The text repeated 200 times gives a file of several kilobytes that is no database. The first
// round shows four boxes: the open error (16), the repair question, the repair failure (16) and
// the create question. The second round answers yes twice, and its fifth box (64) names the path
// the old file was moved to.
TEST_F(ClientDatabaseTest, ABrokenFileIsMovedAsideBeforeANewOneIsMade) {
  host_.version = 600;
  QDir().mkpath(QFileInfo(host_.path).path());
  const QByteArray garbage =
      QByteArray("Kein Datenbankinhalt, aber Daten des Anwenders\n").repeated(200);
  {
    QFile f(host_.path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(garbage);
  }
  // Declining keeps everything as it is.
  {
    TClientDatabase db(host_, u"broken-no"_s);
    host_.answers = {6, 7};  // repair yes, create no
    EXPECT_FALSE(db.TestUpdateOpenDatabase());
    ASSERT_EQ(host_.boxes.size(), 4);
    EXPECT_EQ(host_.boxes[0].flags, 16);
    EXPECT_TRUE(host_.boxes[0].text.startsWith(u"Error opening database:\r\r"_s));
    EXPECT_EQ(host_.boxes[1].text, u"Try to fix database?"_s);
    // Enter does not change the file: No is the default answer.
    EXPECT_EQ(host_.boxes[1].flags, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    // Nothing of a database to repair in it.
    EXPECT_EQ(host_.boxes[2].flags, 16);
    EXPECT_TRUE(host_.boxes[2].text.startsWith(u"The database could not be repaired:\r\r"_s));
    EXPECT_EQ(host_.boxes[3].text, u"Create a new, empty database?"_s);
    EXPECT_EQ(host_.boxes[3].flags, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    EXPECT_EQ(FilesIn(QFileInfo(host_.path).path()), QStringList{u"Merowin.db"_s});
  }
  host_.boxes.clear();
  host_.answers = {6, 6};
  TClientDatabase db(host_, u"broken-yes"_s);
  EXPECT_TRUE(db.TestUpdateOpenDatabase());
  ASSERT_EQ(host_.boxes.size(), 5);
  EXPECT_EQ(host_.boxes[4].flags, 64);
  const QStringList files = FilesIn(QFileInfo(host_.path).path());
  // The moved file carries a dated name, so it is found by its Merowin- prefix and .db suffix, not
  // by an exact name.
  QString aside;
  for (const QString &f : files) {
    if (f.startsWith(u"Merowin-"_s) && f.endsWith(u".db"_s)) aside = f;
  }
  ASSERT_FALSE(aside.isEmpty()) << files.join(u' ').toStdString();
  const QString asidePath = QFileInfo(host_.path).path() + u'/' + aside;
  EXPECT_TRUE(host_.boxes[4].text.contains(QDir::toNativeSeparators(asidePath)));
  QFile kept(asidePath);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), garbage);
  EXPECT_TRUE(db.DatabaseActive());
  EXPECT_EQ(TEmpfaengerProvider(db.Connection()).CountRecords(), 0);
}

// A valid SQLite file without the client's tables is refused. The error box names QZPAUFTRAG, and
// no open notification is sent.
TEST_F(ClientDatabaseTest, AFileWithoutOurTablesIsNotOpened) {
  QDir().mkpath(QFileInfo(host_.path).path());
  {
    QSqlDatabase other = DefaultDialect().OpenNew(host_.path, u"foreign"_s, true);
    dbtest::ExecOrFail(other, u"CREATE TABLE Fremd (x INTEGER)"_s);
  }
  RemoveConnection(u"foreign"_s);
  TClientDatabase db(host_, u"foreign-open"_s);
  EXPECT_FALSE(db.OpenDatabase(host_.path));
  EXPECT_FALSE(db.DatabaseActive());
  ASSERT_EQ(host_.boxes.size(), 1);
  EXPECT_EQ(host_.boxes[0].flags, 16);
  EXPECT_TRUE(host_.boxes[0].text.contains(u"QZPAUFTRAG"_s));
  EXPECT_TRUE(host_.notifications.isEmpty());
}

// CreateDatabase returns false and reports an error instead of overwriting. The bytes stay as
// written and no side files appear. RepairDatabase also returns false on this file, which holds
// nothing of a database.
TEST_F(ClientDatabaseTest, CreateNeverTouchesAnExistingFile) {
  QDir().mkpath(QFileInfo(host_.path).path());
  {
    QFile f(host_.path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("user data");
  }
  TClientDatabase db(host_, u"create-existing"_s);
  EXPECT_FALSE(db.CreateDatabase(host_.path));
  ASSERT_EQ(host_.boxes.size(), 1);
  EXPECT_EQ(host_.boxes[0].flags, 16);
  EXPECT_TRUE(host_.boxes[0].text.startsWith(u"Error creating database:\r\r"_s));
  QFile f(host_.path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("user data"));
  EXPECT_EQ(FilesIn(QFileInfo(host_.path).path()), QStringList{u"Merowin.db"_s});
  EXPECT_FALSE(db.RepairDatabase(host_.path));
}

namespace {

// Returns an empty array when the file cannot be opened, so callers that check isEmpty also catch
// an unreadable file.
QByteArray FileBytes(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// A page of the recipients in the middle of the file is overwritten: the
// repair keeps every other row in a new, sound file and the damaged file
// beside it; a sound file is left as it is, also while it is open.
TEST_F(ClientDatabaseTest, RepairKeepsEveryReadableRow) {
  // 3000 rows in one transaction span many pages. Closing before reading the bytes is what leaves
  // no -wal file, so the main file holds every row when it is patched.
  constexpr int kRows = 3000;
  const QString folder = QFileInfo(host_.path).path();
  {
    TClientDatabase db(host_, u"repair-fill"_s);
    ASSERT_TRUE(db.TestUpdateOpenDatabase());
    QSqlDatabase &c = db.Connection();
    ASSERT_TRUE(c.transaction());
    dbtest::ExecOrFail(c, u"INSERT INTO QZPGRUPPEN (GpTitel, GpMembers) VALUES ('Kunden', 3000)"_s);
    for (int i = 1; i <= kRows; ++i)
      dbtest::ExecOrFail(c,
                         u"INSERT INTO QZPKUNDEN (KdGrId, KdName, KdFax) VALUES (1, "
                         u"'Zeile %1', '+49 30 %2')"_s.arg(i, 5, 10, QChar(u'0'))
                             .arg(i));
    ASSERT_TRUE(c.commit());
    db.CloseDatabase();
  }
  QByteArray bytes = FileBytes(host_.path);
  ASSERT_FALSE(bytes.isEmpty());
  ASSERT_FALSE(QFileInfo::exists(host_.path + u"-wal"_s));
  const qsizetype marker = bytes.indexOf("Zeile 01500");
  ASSERT_GT(marker, 0);
  // The SQLite header keeps the page size big-endian in bytes 16 and 17; for example 0x10, 0x00
  // gives 4096.
  const qsizetype pageSize = (quint8(bytes[16]) << 8) | quint8(bytes[17]);
  ASSERT_GE(pageSize, 512);
  // Rounds the marker's offset down to the start of its page: with a marker at 123000 and
  // 4096-byte pages, 123000 / 4096 = 30, so the page starts at 122880.
  const qsizetype page = marker / pageSize * pageSize;
  // Overwrites exactly that one page with a fixed filler byte, so only the rows stored on it
  // become unreadable.
  bytes.replace(page, pageSize, QByteArray(pageSize, char(0xA5)));
  {
    QFile f(host_.path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }

  TClientDatabase db(host_, u"repair"_s);
  host_.boxes.clear();
  // The damaged file yields one warning box that reports one damaged part and names where the
  // damaged file was kept.
  EXPECT_TRUE(db.RepairDatabase(host_.path));
  ASSERT_EQ(host_.boxes.size(), 1);
  EXPECT_EQ(host_.boxes[0].flags, MB_ICONWARNING);
  EXPECT_TRUE(host_.boxes[0].text.startsWith(u"The database was repaired: "_s))
      << host_.boxes[0].text.toStdString();
  EXPECT_TRUE(host_.boxes[0].text.contains(u"1 damaged parts could not be read"_s))
      << host_.boxes[0].text.toStdString();
  EXPECT_EQ(dbtest::Sqlite3IntegrityCheck(host_.path).trimmed(), u"ok"_s);
  QString aside;
  for (const QString &f : FilesIn(folder))
    if (f.startsWith(u"Merowin-"_s) && f.endsWith(u".db"_s)) aside = folder + u'/' + f;
  ASSERT_FALSE(aside.isEmpty()) << FilesIn(folder).join(u' ').toStdString();
  EXPECT_TRUE(host_.boxes[0].text.contains(QDir::toNativeSeparators(aside)));
  EXPECT_EQ(FileBytes(aside), bytes);
  // No working file of the repair, one with "repair" in its name, is left in the folder.
  for (const QString &f : FilesIn(folder)) EXPECT_FALSE(f.contains(u"repair"_s)) << f.toStdString();

  // Only the rows of the damaged page are gone; ids and the group stay.
  host_.notifications.clear();
  ASSERT_TRUE(db.OpenDatabase(host_.path));
  const qint64 kept =
      dbtest::QueryValue(db.Connection(), u"SELECT count(*) FROM QZPKUNDEN"_s).toLongLong();
  EXPECT_LT(kept, kRows);
  EXPECT_GT(kept, kRows - 100);
  // The fifth word of the message is a row count. It is one above the QZPKUNDEN count; the only
  // other row the test wrote is the single QZPGRUPPEN row.
  EXPECT_EQ(host_.boxes[0].text.section(u' ', 4, 4), QString::number(kept + 1));
  EXPECT_EQ(dbtest::QueryValue(db.Connection(),
                               u"SELECT count(*) FROM QZPKUNDEN WHERE KdName = 'Zeile 01500'"_s)
                .toInt(),
            0);
  // Rows from pages before and after the damaged one keep their ids and names, e.g. id 1000 still
  // reads "Zeile 01000" with its five-digit zero padding.
  for (const int id : {1, 1000, 2500, kRows})
    EXPECT_EQ(dbtest::QueryValue(db.Connection(),
                                 u"SELECT KdName FROM QZPKUNDEN WHERE KdId = %1"_s.arg(id))
                  .toString(),
              u"Zeile %1"_s.arg(id, 5, 10, QChar(u'0')));
  EXPECT_EQ(dbtest::QueryValue(db.Connection(), u"SELECT GpTitel FROM QZPGRUPPEN"_s).toString(),
            u"Kunden"_s);

  // A sound file, open in the program: closed, checked, opened again.
  const QStringList before = FilesIn(folder);
  host_.boxes.clear();
  host_.notifications.clear();
  // A sound file that is open is closed (0x2002), checked and opened again (0x2001). An
  // information box says there was nothing to repair, and no file is added to or removed from the
  // folder.
  EXPECT_TRUE(db.RepairDatabase(host_.path));
  ASSERT_EQ(host_.boxes.size(), 1);
  EXPECT_EQ(host_.boxes[0].flags, MB_ICONINFORMATION);
  EXPECT_EQ(host_.boxes[0].text, u"The database is in order; there was nothing to repair."_s);
  EXPECT_TRUE(db.DatabaseActive());
  EXPECT_EQ(host_.notifications, (QList<int>{0x2002, 0x2001}));
  EXPECT_EQ(FilesIn(folder), before);
}

// Moves the database and its -wal file together to a dated name. A file with the plain dated name
// already exists, so the -2 form is used. A second call throws because the source is gone.
TEST(MoveDatabaseAside, DatedNameWithItsSideFiles) {
  QTemporaryDir dir;
  const QString path = dir.filePath(u"Merowin.db"_s);
  for (const QString &name :
       {path, path + u"-wal"_s, dir.filePath(u"Merowin-20261213-081500.db"_s)}) {
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(name.toUtf8());
  }
  // A fixed time makes the dated name predictable.
  const QDateTime now(QDate(2026, 12, 13), QTime(8, 15, 0));
  const QString aside = MoveDatabaseAside(path, now);
  EXPECT_EQ(aside, dir.filePath(u"Merowin-20261213-081500-2.db"_s));
  EXPECT_EQ(FilesIn(dir.path()),
            (QStringList{u"Merowin-20261213-081500-2.db"_s, u"Merowin-20261213-081500-2.db-wal"_s,
                         u"Merowin-20261213-081500.db"_s}));
  EXPECT_THROW(MoveDatabaseAside(path, now), EDatabaseError);  // nothing there any more
}

// A client without a database path (an empty one) names no file: not the
// current folder either, which is neither found as the database nor moved
// aside, and nothing is made beside it.
TEST(DatabasePath, AnEmptyPathNamesNoFile) {
  // Makes an empty folder the current one to prove that an empty path is not taken as "this
  // folder". Every call must fail or throw, and nothing may be created there or beside it.
  QTemporaryDir dir;
  const QString work = dir.filePath(u"work"_s);
  ASSERT_TRUE(QDir().mkpath(work));
  const QString saved = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(work));
  EXPECT_FALSE(DatabaseFileExists(QString()));
  EXPECT_THROW(TDatabasePlace::Reach(QString()), EDatabaseFileError);
  EXPECT_THROW(MoveDatabaseAside(QString(), QDateTime::currentDateTime()), EDatabaseError);
  EXPECT_THROW(CreateDatabaseFile(QString()), EDatabaseError);
  // The earlier current folder is restored before the checks on the folder contents and before the
  // temporary folder is removed at the end of the scope.
  QDir::setCurrent(saved);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{u"work"_s});
  EXPECT_EQ(FilesIn(work), QStringList());
}
