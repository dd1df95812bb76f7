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

using namespace Qt::StringLiterals;

namespace {

class ScriptedHost : public TClientDatabase::THost {
 public:
  struct Box {
    QString text;
    int flags;
  };
  QList<Box> boxes;
  QList<int> answers;  // given in order to the yes/no questions
  QList<int> notifications;
  QString path;
  int version = 0;
  bool copyOld = false;

  int MsgBox(const QString &text, int flags) override {
    boxes.append({text, flags});
    if (flags == 36) return answers.isEmpty() ? 7 : answers.takeFirst();
    return 1;
  }
  void DatabaseNotification(int code) override { notifications << code; }
  QString DatabasePath() override { return path; }
  int DBVersion() override { return version; }
  void SetDBVersion(int v) override { version = v; }
  bool CopyOldDatabase() override { return copyOld; }
};

class ClientDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = CurrentLanguage;
    CurrentLanguage = kLangEnglish;
    host_.path = dir_.filePath(u"Mandant 1/Merowin.db"_s);
  }
  void TearDown() override { CurrentLanguage = saved_; }

  QTemporaryDir dir_;
  ScriptedHost host_;
  std::int32_t saved_ = 0;
};

QStringList FilesIn(const QString &folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

}  // namespace

TEST_F(ClientDatabaseTest, FirstStartCreatesTheFileSilently) {
  TClientDatabase db(host_, u"first"_s);
  EXPECT_TRUE(db.TestUpdateOpenDatabase());
  EXPECT_TRUE(db.DatabaseActive());
  EXPECT_TRUE(host_.boxes.isEmpty()) << host_.boxes.value(0).text.toStdString();
  EXPECT_EQ(host_.version, 600);
  EXPECT_EQ(host_.notifications, QList<int>{0x2001});
  EXPECT_EQ(FilesIn(QFileInfo(host_.path).path()),
            (QStringList{u"Merowin.db"_s, u"Merowin.db-shm"_s, u"Merowin.db-wal"_s}));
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
  host_.version = 600;
  {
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
    ASSERT_EQ(host_.boxes.size(), 3);
    EXPECT_EQ(host_.boxes[0].flags, 16);
    EXPECT_TRUE(host_.boxes[0].text.startsWith(u"Error opening database:\r\r"_s));
    EXPECT_EQ(host_.boxes[1].text, u"Try to fix database?"_s);
    EXPECT_EQ(host_.boxes[2].text, u"Create a new, empty database?"_s);
    EXPECT_EQ(FilesIn(QFileInfo(host_.path).path()), QStringList{u"Merowin.db"_s});
  }
  host_.boxes.clear();
  host_.answers = {6, 6};
  TClientDatabase db(host_, u"broken-yes"_s);
  EXPECT_TRUE(db.TestUpdateOpenDatabase());
  ASSERT_EQ(host_.boxes.size(), 4);
  EXPECT_EQ(host_.boxes[3].flags, 64);
  const QStringList files = FilesIn(QFileInfo(host_.path).path());
  QString aside;
  for (const QString &f : files) {
    if (f.startsWith(u"Merowin-"_s) && f.endsWith(u".db"_s)) aside = f;
  }
  ASSERT_FALSE(aside.isEmpty()) << files.join(u' ').toStdString();
  const QString asidePath = QFileInfo(host_.path).path() + u'/' + aside;
  EXPECT_TRUE(host_.boxes[3].text.contains(QDir::toNativeSeparators(asidePath)));
  QFile kept(asidePath);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), garbage);
  EXPECT_TRUE(db.DatabaseActive());
  EXPECT_EQ(TEmpfaengerProvider(db.Connection()).CountRecords(), 0);
}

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

TEST(MoveDatabaseAside, DatedNameWithItsSideFiles) {
  QTemporaryDir dir;
  const QString path = dir.filePath(u"Merowin.db"_s);
  for (const QString &name :
       {path, path + u"-wal"_s, dir.filePath(u"Merowin-20261213-081500.db"_s)}) {
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(name.toUtf8());
  }
  const QDateTime now(QDate(2026, 12, 13), QTime(8, 15, 0));
  const QString aside = MoveDatabaseAside(path, now);
  EXPECT_EQ(aside, dir.filePath(u"Merowin-20261213-081500-2.db"_s));
  EXPECT_EQ(FilesIn(dir.path()),
            (QStringList{u"Merowin-20261213-081500-2.db"_s, u"Merowin-20261213-081500-2.db-wal"_s,
                         u"Merowin-20261213-081500.db"_s}));
  EXPECT_THROW(MoveDatabaseAside(path, now), EDatabaseError);  // nothing there any more
}
