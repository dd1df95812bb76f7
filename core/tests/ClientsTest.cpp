// Clients: the list with new, rename and delete, the choice at start, and
// the conversion of a single-client installation.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSqlQuery>
#include <QTimer>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/Clients.h"
#include "core/db/SqlDialect.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/forms/QZInput.h"
#include "foundation/ini/QZIniFile.h"
#include "platform/PlatformPaths.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

// Makes the parent folders first, so one call can write deep paths such as "job1/page.tif". A
// failed open is recorded by ASSERT_TRUE, but it returns only from this helper, so the calling
// test keeps running.
void WriteFile(const QString &path, const QByteArray &bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// Returns "<missing>" rather than an empty array, so a test that expects some content fails
// visibly when the file is gone.
QByteArray ReadFile(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Makes a database file with the table "t" holding the numbers 1 to count.
void MakeDatabase(const QString &path, int count) {
  // The database may sit in a client folder that no test has made yet, so the folder is created
  // before opening.
  QDir().mkpath(QFileInfo(path).absolutePath());
  const QString name = UniqueConnectionName(u"fixture"_s);
  {
    QSqlDatabase db = DefaultDialect().OpenNew(path, name, true);
    TSqlDialect::Exec(db, u"CREATE TABLE t (n INTEGER)"_s);
    // Each number is its own INSERT. For count 3 the table holds 1, 2 and 3, and RowCount later
    // reports 3.
    for (int n = 1; n <= count; ++n) TSqlDialect::Exec(db, u"INSERT INTO t VALUES (%1)"_s.arg(n));
  }
  RemoveConnection(name);
}

// The number of rows of "t" in the database file; -1 when it cannot be read.
int RowCount(const QString &path) {
  // A missing file gives -1 at once, so the count never opens a path that does not exist.
  if (!QFileInfo::exists(path)) return -1;
  const QString name = UniqueConnectionName(u"count"_s);
  int rows = -1;
  // An EMerowinError from opening is swallowed and leaves rows at -1, the same result as a failed
  // query. The file of 100000 'D' bytes is one such case.
  try {
    QSqlDatabase db = DefaultDialect().OpenNew(path, name, false);
    QSqlQuery q(db);
    if (q.exec(u"SELECT count(*) FROM t"_s) && q.next()) rows = q.value(0).toInt();
  } catch (const EMerowinError &) {
  }
  // Runs after the try block on both paths, once db and q have gone out of scope.
  RemoveConnection(name);
  return rows;
}

// Another running copy of the program on a database file, as a second
// process. "hold" keeps the file open until its input is closed; "crash"
// writes 100 more rows and ends without closing the file, so they are only
// in the -wal file.
TEST_CHILD_ROUTINE(ClientsOtherCopy) {
  // The child is started with no arguments, so the parent passes the path and the mode through the
  // environment.
  const QString path = qEnvironmentVariable("MEROWIN_TEST_DATABASE");
  const QString mode = qEnvironmentVariable("MEROWIN_TEST_DATABASE_MODE");
  try {
    QSqlDatabase db = DefaultDialect().OpenNew(path, UniqueConnectionName(u"copy"_s), false);
    if (mode == u"crash"_s) {
      // With automatic checkpoints off, SQLite does not copy WAL pages back into the main file.
      // The 100 rows with values 1001 to 1100 therefore stay in the -wal file alone.
      TSqlDialect::Exec(db, u"PRAGMA wal_autocheckpoint=0"_s);
      for (int n = 1; n <= 100; ++n)
        TSqlDialect::Exec(db, u"INSERT INTO t VALUES (%1)"_s.arg(1000 + n));
      // The output is flushed by hand because std::_Exit does not flush stdio buffers.
      std::printf("WRITTEN\n");
      std::fflush(stdout);
      // std::_Exit skips destructors and atexit handlers, so the connection is never closed and
      // the -wal file keeps its rows.
      std::_Exit(0);
    }
    QSqlQuery q(db);
    // The count proves the file is open and readable before READY is reported. A failed query
    // exits with 2, the same code as an exception.
    if (!q.exec(u"SELECT count(*) FROM t"_s) || !q.next()) return 2;
  } catch (const EMerowinError &error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 2;
  }
  // READY comes only after the read, so WaitFor in the parent returns while this process still
  // holds the database.
  std::printf("READY\n");
  std::fflush(stdout);
  // Blocks until stdin reaches EOF, which End in the parent causes by closing the write channel.
  // The connection stays open all that time.
  while (std::fgetc(stdin) != EOF) {
  }
  return 0;
}

// Runs this same test binary again, with the child-routine variable naming ClientsOtherCopy, so
// the routine above runs as a separate process. The destructor calls End, so the child also ends
// when an assertion leaves a test's scope early.
class OtherCopy {
 public:
  OtherCopy(const QString &database, const QString &mode) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The value must match the name given to TEST_CHILD_ROUTINE above, or the child does not run
    // that routine.
    env.insert(QString::fromLatin1(testsupport::kChildRoutineVariable), u"ClientsOtherCopy"_s);
    env.insert(u"MEROWIN_TEST_DATABASE"_s, database);
    env.insert(u"MEROWIN_TEST_DATABASE_MODE"_s, mode);
    process_.setProcessEnvironment(env);
    process_.start(QCoreApplication::applicationFilePath(), {});
  }
  ~OtherCopy() { End(); }
  // Waits for the line on its output; false when it ended first.
  bool WaitFor(const QByteArray &line) {
    // Output builds up across reads, so a line split over two reads is still found. The loop has
    // no overall time limit; each wait is 100 ms.
    while (!output_.contains(line)) {
      // Gives up once the process has stopped and waitForReadyRead offers nothing more to wait
      // for.
      if (process_.state() == QProcess::NotRunning && !process_.waitForReadyRead(0)) return false;
      process_.waitForReadyRead(100);
      output_ += process_.readAllStandardOutput();
    }
    return true;
  }
  // Lets it close the file and end; its exit code.
  int End() {
    // Once the process is no longer running, a second call goes straight to the exit code, for
    // example from the destructor after an explicit End.
    if (process_.state() != QProcess::NotRunning) {
      // Closing stdin gives the "hold" child its EOF, which ends its fgetc loop and lets it return
      // 0.
      process_.closeWriteChannel();
      // Waits up to 30 s for a normal end, then kills the child and waits kChildWaitMs more for
      // the kill to take effect.
      if (!process_.waitForFinished(30000)) process_.kill();
      process_.waitForFinished(testsupport::kChildWaitMs);
    }
    // 0 after a normal "hold" end or the "crash" _Exit(0). 2 when the child could not open or
    // query the database.
    return process_.exitCode();
  }
  // The child prints the EMerowinError text to stderr, so failed WaitFor assertions show it.
  QByteArray Errors() { return process_.readAllStandardError(); }

 private:
  QProcess process_;
  QByteArray output_;
};

// Host for the client code under test. It hands out the fixture's ini, counts CloseDatabase calls
// and records every path passed to OpenDatabase, in order.
struct FakeHost : TClientHost {
  std::unique_ptr<TQZIniFile> ini;
  int closes = 0;
  QStringList opened;
  QString refuse;  // a database path that does not open
  TQZIniFile &GlobalIni() override { return *ini; }
  void CloseDatabase() override { ++closes; }
  bool OpenDatabase(const QString &path) override {
    opened << path;
    // Opening succeeds only for an existing file that is not refuse, so a test can make exactly
    // one path fail.
    return path != refuse && QFileInfo::exists(path);
  }
};

// Each test gets a fresh root folder named with a UUID under TestRoot, with MEROWIN_ROOT pointing
// at it, the language set to English and every message box captured.
class Clients : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved so TearDown can put the variable back after the test.
    oldRoot = qgetenv("MEROWIN_ROOT");
    root = testsupport::TestRoot() + u"/clients-"_s + QUuid::createUuid().toString(QUuid::Id128);
    QDir().mkpath(root);
    qputenv("MEROWIN_ROOT", root.toUtf8());
    // Made only after MEROWIN_ROOT points at the new root, and destroyed in TearDown before the
    // old value returns.
    host.ini = std::make_unique<TQZIniFile>(0, ini_Prof_3);
    savedLanguage = CurrentLanguage;
    // The expected warning texts are English. WarningsComeInTheUsersLanguage switches the language
    // per case itself.
    CurrentLanguage = kLangEnglish;
    // Every box is recorded with its flags and text and answered with answer, which is IDYES
    // unless a test changes it.
    MsgBoxHook = [this](int flags, const QString &text) {
      boxes.append({flags, text});
      return answer;
    };
  }
  void TearDown() override {
    // The hook is cleared first, so nothing that runs later writes into the boxes of a finished
    // fixture.
    MsgBoxHook = nullptr;
    CurrentLanguage = savedLanguage;
    host.ini.reset();
    qputenv("MEROWIN_ROOT", oldRoot);
  }
  // The common data folder, in which each client's folder is made under its short name.
  QString Common() const { return host.ini->GetCommonDataDir(); }
  // Lists each entry as "number:short name", for example "2:two", in the order GetMandanten
  // returns.
  QStringList Names() const {
    QList<TMandantEntry> entries;
    host.ini->GetMandanten(entries);
    QStringList names;
    for (const auto &e : entries) names << u"%1:%2"_s.arg(e.Number).arg(e.Text);
    return names;
  }

  struct Box {
    int flags;
    QString text;
  };
  QList<Box> boxes;
  int answer = IDYES;
  FakeHost host;
  QByteArray oldRoot;
  QString root;
  int savedLanguage = 0;
};

// Slots 1 and 3 are taken, so "two" must land in slot 2, the lowest free one.
TEST_F(Clients, NewClientTakesTheLowestFreeSlotAndGetsItsFolder) {
  host.ini->SetQZMultiMandant(true);
  host.ini->SetMandantKurzname(1, u"one"_s);
  host.ini->SetMandantKurzname(3, u"three"_s);
  TFrameMandanten frame(nullptr, &host);
  frame.SetAllowAdministration(true);
  frame.ReloadTree();
  EXPECT_TRUE(frame.NewMandant(u"two"_s));
  EXPECT_EQ(Names(), QStringList({"1:one", "2:two", "3:three"}));
  EXPECT_TRUE(QFileInfo(QDir(Common()).filePath(u"two"_s)).isDir());
  // Three top-level nodes after NewMandant show that the tree was reloaded with the new entry.
  EXPECT_EQ(frame.vstStringTree->RootNodeCount(), 3);
  EXPECT_EQ(host.ini->GetAktMandant(), 0);  // the active client stays
}

TEST_F(Clients, NamesAreRefusedCaseInsensitivelyAndWhenNoFolderName) {
  host.ini->SetQZMultiMandant(true);
  host.ini->SetMandantKurzname(1, u"Alpha"_s);
  TFrameMandanten frame(nullptr, &host);
  frame.ReloadTree();
  const QString noFolderName = u"The name must be a folder name"_s;
  const QString shared = u"belongs to a folder that all clients share"_s;
  struct Case {
    QString name;
    QString warning;  // empty: accepted
  };
  // The length limit is in UTF-8 bytes: 65 'k' and 33 'ü' (2 bytes each, 66 in all) are refused,
  // while 64 'k' and 32 'ü' (64 bytes) pass. The shared names are refused in any case, such as
  // "FORMULARE" and "faxempfang".
  const Case cases[] = {
      {u"ALPHA"_s, u"A client with this name already exists"_s},
      {u"a/b"_s, noFolderName},
      {u"a\\b"_s, noFolderName},
      {u".."_s, noFolderName},
      {u"."_s, noFolderName},
      {u"tab\there"_s, noFolderName},
      {u"line\nbreak"_s, noFolderName},
      {u"x:y"_s, noFolderName},
      {QString(65, u'k'), noFolderName},
      {QString(33, QChar(0x00FC)), noFolderName},  // 66 bytes in UTF-8
      // Folders and files that all clients share, in any case.
      {u"LogFiles"_s, shared},
      {u"filter"_s, shared},
      {u"FORMULARE"_s, shared},
      {u"FaxSend"_s, shared},
      {u"Personalisierung"_s, shared},
      {u"faxempfang"_s, shared},
      {u"AUFTRÄGE"_s, shared},
      {u"Protokolle"_s, shared},
      {u"merowin.ini"_s, shared},
      {u"Merowin.mdb-wal"_s, shared},
      // Names of older installations and of any script.
      {u"Kunde A"_s, QString()},
      {u"Müller"_s, QString()},
      {u"Mu\u0308ller"_s, QString()},  // the umlaut decomposed
      {u"Ελλάδα 2"_s, QString()},
      {u"k.1_x-y"_s, QString()},
      {QString(64, u'k'), QString()},
      {QString(32, QChar(0x00FC)), QString()},  // 64 bytes in UTF-8
  };
  // Alpha holds slot 1 and nothing is deleted, so each accepted name takes the next slot in turn:
  // "Kunde A" gets 2, "Müller" 3, and so on.
  QStringList accepted = {u"1:Alpha"_s};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    boxes.clear();
    // An empty warning marks a case that must be accepted, with no box and a new folder.
    if (c.warning.isEmpty()) {
      EXPECT_TRUE(frame.NewMandant(c.name));
      EXPECT_TRUE(boxes.isEmpty());
      EXPECT_TRUE(QFileInfo(QDir(Common()).filePath(c.name)).isDir());
      accepted << u"%1:%2"_s.arg(accepted.size() + 1).arg(c.name);
      continue;
    }
    EXPECT_FALSE(frame.NewMandant(c.name));
    ASSERT_EQ(boxes.size(), 1);
    // Each refusal must show exactly one box, with flags 48.
    EXPECT_EQ(boxes[0].flags, 48);
    // Some warnings begin with the text and others carry it further in, as the shared-folder text
    // begins with the quoted name.
    EXPECT_TRUE(boxes[0].text.startsWith(c.warning) || boxes[0].text.contains(c.warning))
        << boxes[0].text.toStdString();
  }
  EXPECT_EQ(Names(), accepted);
  // Nothing was created beside the common folder, so no refused name reached outside it.
  EXPECT_FALSE(QFileInfo::exists(QDir(Common()).filePath(u".."_s) + u"/b"_s));
}

// The same two refusals in three languages. The invalid-name text is compared by its start, the
// shared-folder text whole, with the name quoted as typed.
TEST_F(Clients, WarningsComeInTheUsersLanguage) {
  TFrameMandanten frame(nullptr, &host);
  frame.ReloadTree();
  struct Case {
    int language;
    QString invalid, shared;
  };
  const Case cases[] = {
      {kLangGerman, u"Der Name muss ein Ordnername sein"_s,
       u"Der Name \"Filter\" gehört zu einem Ordner, den alle Mandanten gemeinsam nutzen."_s},
      {kLangEnglish, u"The name must be a folder name"_s,
       u"The name \"Filter\" belongs to a folder that all clients share."_s},
      {kLangSpanish, u"El nombre debe ser un nombre de carpeta"_s,
       u"El nombre \"Filter\" pertenece a una carpeta que comparten todos los clientes."_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.language);
    CurrentLanguage = c.language;
    boxes.clear();
    EXPECT_FALSE(frame.NewMandant(u"a/b"_s));
    EXPECT_FALSE(frame.NewMandant(u"Filter"_s));
    // Two boxes per language, in call order: the invalid name first, then "Filter".
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_TRUE(boxes[0].text.startsWith(c.invalid)) << boxes[0].text.toStdString();
    EXPECT_EQ(boxes[1].text, c.shared);
  }
}

TEST_F(Clients, RenameMovesTheFolderFirst) {
  TFrameMandanten frame(nullptr, &host);
  frame.ReloadTree();
  ASSERT_TRUE(frame.NewMandant(u"abc"_s));
  const QString oldFolder = QDir(Common()).filePath(u"abc"_s);
  WriteFile(oldFolder + u"/data.txt"_s, "payload");
  // The own line counts: another case of the same name is refused.
  EXPECT_FALSE(frame.RenameMandant(1, u"ABC"_s));
  EXPECT_EQ(boxes.last().text, u"A client with this name already exists"_s);
  // The names refused for a new client are refused for a rename too.
  EXPECT_FALSE(frame.RenameMandant(1, u"../evil"_s));
  EXPECT_TRUE(frame.RenameMandant(1, u"xyz"_s));
  EXPECT_EQ(Names(), QStringList({"1:xyz"}));
  EXPECT_FALSE(QFileInfo::exists(oldFolder));
  EXPECT_EQ(ReadFile(QDir(Common()).filePath(u"xyz/data.txt"_s)), "payload");
  // A failed move changes nothing and says nothing.
  boxes.clear();
  // A plain file named "taken" blocks the folder move. The rename then fails with no box and the
  // list still reads "xyz", so the list changes only after the folder has moved.
  WriteFile(QDir(Common()).filePath(u"taken"_s), "a file where the folder would go");
  EXPECT_FALSE(frame.RenameMandant(1, u"taken"_s));
  EXPECT_TRUE(boxes.isEmpty());
  EXPECT_EQ(Names(), QStringList({"1:xyz"}));
}

TEST_F(Clients, DeleteRemovesOnlyThatClientsFolder) {
  TFrameMandanten frame(nullptr, &host);
  frame.ReloadTree();
  ASSERT_TRUE(frame.NewMandant(u"keep"_s));
  ASSERT_TRUE(frame.NewMandant(u"gone"_s));
  WriteFile(QDir(Common()).filePath(u"keep/k.txt"_s), "k");
  WriteFile(QDir(Common()).filePath(u"gone/g.txt"_s), "g");
  WriteFile(QDir(Common()).filePath(u"common.txt"_s), "c");
  // Slot 2 holds "gone". Its folder goes, while the other client's folder and the file in the
  // common folder stay.
  frame.DeleteMandant(2);
  EXPECT_EQ(Names(), QStringList({"1:keep"}));
  EXPECT_FALSE(QFileInfo::exists(QDir(Common()).filePath(u"gone"_s)));
  EXPECT_EQ(ReadFile(QDir(Common()).filePath(u"keep/k.txt"_s)), "k");
  EXPECT_EQ(ReadFile(QDir(Common()).filePath(u"common.txt"_s)), "c");
  // A short name that is no folder name (edited by hand) never reaches the disk.
  QFile::remove(QDir(Common()).filePath(u"keep/k.txt"_s));
  // Writes ".." into the common ini wherever the value was "keep", past the name checks. The
  // deletion that follows still drops the entry, yet common.txt survives, so no removal reached
  // the common folder or its parent.
  TIniFile(host.ini->CommonIniFile()->FileName()).Modify([](TIniDocument &doc) {
    for (const QString &section : doc.Sections())
      for (const QString &key : doc.Keys(section))
        if (doc.Value(section, key) == u"keep"_s) doc.SetValue(section, key, u".."_s);
  });
  EXPECT_EQ(host.ini->GetMandantKurzname(1), u".."_s);
  EXPECT_TRUE(frame.DeleteMandant(1));
  EXPECT_TRUE(Names().isEmpty());
  EXPECT_EQ(ReadFile(QDir(Common()).filePath(u"common.txt"_s)), "c");
}

// Sets a slot of the client list as an older installation or a hand edit
// left it, past the checks of the configuration object.
void StoreShortName(TQZIniFile &ini, int slot, const QString &name) {
  TIniFile(ini.CommonIniFile()->FileName()).Modify([&](TIniDocument &doc) {
    doc.SetValue(u"MULTI"_s, u"Mandant%1KdNr"_s.arg(slot), name);
  });
}

// Slots 1 to 3 are named like shared folders. Deleting them removes the entries but must leave the
// log, filter and form files in those folders.
TEST_F(Clients, DeletingAClientNamedLikeASharedFolderKeepsTheSharedData) {
  TFrameMandanten frame(nullptr, &host);
  const QString logs = QDir(host.ini->GetLogFilesDir()).filePath(u"QZP DFÜ-Protokoll.txt"_s);
  const QString filter = QDir(host.ini->GetFilVerz()).filePath(u"Kunden.flt"_s);
  const QString forms = QDir(host.ini->GetFormularVerzeichnis()).filePath(u"Brief.frm"_s);
  WriteFile(logs, "log");
  WriteFile(filter, "filter");
  WriteFile(forms, "form");
  int slot = 0;
  for (const QString &name : {u"LogFiles"_s, u"filter"_s, u"FORMULARE"_s})
    StoreShortName(*host.ini, ++slot, name);
  frame.ReloadTree();
  // slot is 3 after the loop above, so every stored slot is deleted.
  for (int n = 1; n <= slot; ++n) EXPECT_TRUE(frame.DeleteMandant(n)) << n;
  EXPECT_TRUE(Names().isEmpty());
  EXPECT_EQ(ReadFile(logs), "log");
  EXPECT_EQ(ReadFile(filter), "filter");
  EXPECT_EQ(ReadFile(forms), "form");
}

// The folder stays while another slot still names it, and goes only with the last slot of that
// name.
TEST_F(Clients, DeletingOneOfTwoSlotsWithTheSameNameKeepsTheFolder) {
  TFrameMandanten frame(nullptr, &host);
  frame.ReloadTree();
  ASSERT_TRUE(frame.NewMandant(u"twice"_s));
  StoreShortName(*host.ini, 2, u"twice"_s);
  WriteFile(QDir(Common()).filePath(u"twice/data.txt"_s), "d");
  EXPECT_TRUE(frame.DeleteMandant(2));
  EXPECT_EQ(Names(), QStringList({"1:twice"}));
  EXPECT_EQ(ReadFile(QDir(Common()).filePath(u"twice/data.txt"_s)), "d");
  EXPECT_TRUE(frame.DeleteMandant(1));
  EXPECT_FALSE(QFileInfo::exists(QDir(Common()).filePath(u"twice"_s)));
}

TEST_F(Clients, ActionsFollowTheSelectionAndTheActiveClient) {
  TFrameMandanten frame(nullptr, &host);
  frame.ReloadTree();
  frame.NewMandant(u"a"_s);
  frame.NewMandant(u"b"_s);
  // The second reload picks up multi-client mode, client 1 as active, and administration allowed.
  host.ini->SetMandantKurzname(1, u"a"_s);
  host.ini->SetQZMultiMandant(true);
  host.ini->SetAktMandant(1);
  frame.SetAllowAdministration(true);
  frame.ReloadTree();
  TStringTreeModel *model = frame.vstStringTree->Model();
  frame.vstStringTree->clearSelection();
  // With nothing selected, New is enabled and Delete is not.
  frame.UpdateActions(nullptr);
  EXPECT_TRUE(frame.acNew->isEnabled());
  EXPECT_FALSE(frame.acDelete->isEnabled());
  // Delete with no line selected: the warning about the last client.
  boxes.clear();
  // The key goes to the tree itself, so its own Delete handling runs with no selection.
  QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
  QApplication::sendEvent(frame.vstStringTree, &del);
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_EQ(boxes[0].text, u"Impossible to delete last client!"_s);
  for (int i = 0; i < model->TopLevelCount(); ++i) {
    TTreeNode *node = model->TopLevel(i);
    frame.vstStringTree->clearSelection();
    frame.vstStringTree->SetSelected(node, true);
    // Node data holds the client number. The active client, number 1, can be neither edited nor
    // deleted; every other client can be both.
    const bool active = TVirtualStringTree::NodeData<std::int32_t>(node) == 1;
    EXPECT_EQ(frame.acEdit->isEnabled(), !active) << i;
    EXPECT_EQ(frame.acDelete->isEnabled(), !active) << i;
  }
  // Without administration, New and Edit are off whatever the selection.
  frame.SetAllowAdministration(false);
  EXPECT_FALSE(frame.acNew->isEnabled());
  EXPECT_FALSE(frame.acEdit->isEnabled());
}

TEST_F(Clients, ListShowsClientFileValuesSortedByName) {
  host.ini->SetQZMultiMandant(true);
  TFrameMandanten frame(nullptr, &host);
  frame.ReloadTree();
  // Creation order k1, k2, k3 differs from company order, so the expected list shows the rows
  // sorted by company name rather than by number or short name.
  for (const auto &[shortName, company, account] :
       {std::tuple{u"k1"_s, u"zeta GmbH"_s, u"111"_s}, std::tuple{u"k2"_s, u"Alpha AG"_s, u"222"_s},
        std::tuple{u"k3"_s, u"beta KG"_s, u"333"_s}}) {
    ASSERT_TRUE(frame.NewMandant(shortName));
    // The client's own ini, opened from the folder FindMandant returns, holds the company name and
    // account shown in columns 2 and 3.
    TQZIniFile client(host.ini->FindMandant(shortName), ini_Prof_3);
    client.SetName(company);
    client.SetQZUserId(account);
  }
  // After the reload, the last used client 3 is the selected row.
  host.ini->SetLastUsedMandant(3);
  frame.ReloadTree();
  QStringList shown;
  for (TTreeNode *n = frame.vstStringTree->GetFirst(); n; n = frame.vstStringTree->GetNext(n))
    shown << n->Text(1) + u"|"_s + n->Text(2) + u"|"_s + n->Text(3);
  EXPECT_EQ(shown, QStringList({"k2|Alpha AG|222", "k3|beta KG|333", "k1|zeta GmbH|111"}));
  TMandantNodeData data;
  ASSERT_TRUE(frame.GetSelectedNodeData(data));
  EXPECT_EQ(data.Id, 3);
  EXPECT_EQ(data.Kurzname, u"k3"_s);
  EXPECT_EQ(frame.GetSelectedMandant(), 3);
}

// Slot 3 is the only entry, so the start choice takes it without a dialog. It makes the folder
// under the stored name and shows no box.
TEST_F(Clients, OlderNamesWithBlanksAndUmlautsOpenAtStart) {
  host.ini->SetQZMultiMandant(true);
  for (const QString &name : {u"Kunde A"_s, u"Müller"_s}) {
    SCOPED_TRACE(name.toStdString());
    StoreShortName(*host.ini, 3, name);
    host.ini->SetAktMandant(0);
    bool started = false;
    EXPECT_NO_THROW(started = SelectMandantAtStart(host));
    EXPECT_TRUE(started);
    EXPECT_EQ(host.ini->GetAktMandant(), 3);
    EXPECT_EQ(host.ini->GetLastUsedMandant(), 3);
    EXPECT_EQ(host.ini->GetMandantenVerzeichnis(), QDir(Common()).filePath(name));
    EXPECT_TRUE(QFileInfo(QDir(Common()).filePath(name)).isDir());
    EXPECT_TRUE(boxes.isEmpty());
  }
}

// The stored names are a path, a shared folder name and 70 bytes, over the 64-byte limit. Each
// makes the start fail with one box, leaves the active client at 0 and never creates the path.
TEST_F(Clients, RefusedStoredNameWarnsAtStartInsteadOfRaising) {
  host.ini->SetQZMultiMandant(true);
  host.ini->SetAktMandant(0);
  for (const QString &name : {u"../x"_s, u"Filter"_s, QString(70, u'k')}) {
    SCOPED_TRACE(name.toStdString());
    StoreShortName(*host.ini, 2, name);
    boxes.clear();
    bool started = true;
    EXPECT_NO_THROW(started = SelectMandantAtStart(host));
    EXPECT_FALSE(started);
    EXPECT_EQ(host.ini->GetAktMandant(), 0);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].flags, 48);
    EXPECT_TRUE(boxes[0].text.startsWith(u"The client \"%1\" cannot be opened:"_s.arg(name)))
        << boxes[0].text.toStdString();
  }
  EXPECT_FALSE(QFileInfo::exists(QDir(Common()).filePath(u"../x"_s)));
}

TEST_F(Clients, StartChoiceWithNoneOrOneClient) {
  // Multi-client mode is off here, so the start succeeds without any choice.
  EXPECT_TRUE(SelectMandantAtStart(host));  // single-client operation
  host.ini->SetQZMultiMandant(true);
  host.ini->SetAktMandant(0);
  EXPECT_TRUE(SelectMandantAtStart(host));  // empty list: unchanged
  EXPECT_EQ(host.ini->GetAktMandant(), 0);
  // One entry, in slot 4, is chosen directly and becomes both the active and the last used client.
  host.ini->SetMandantKurzname(4, u"only"_s);
  EXPECT_TRUE(SelectMandantAtStart(host));
  EXPECT_EQ(host.ini->GetAktMandant(), 4);
  EXPECT_EQ(host.ini->GetLastUsedMandant(), 4);
}

// Runs the routine once the modal client dialog is up (from the dialog's
// own event loop; the dialog lets events run while it loads).
void WithDialog(const std::function<void(TfrmMandant *)> &routine) {
  // Polls every 10 ms, because SelectMandant blocks in the dialog's modal loop. The timer deletes
  // itself after one run. If the routine leaves the dialog open, it is rejected, so the test never
  // waits forever.
  auto *poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, routine] {
    auto *dialog = qobject_cast<TfrmMandant *>(QApplication::activeModalWidget());
    // Waits until the dialog is visible and no tree reload is still queued, so the rows are in
    // place.
    if (!dialog || !dialog->isVisible() || dialog->FFrameMandanten->ReloadQueued()) return;
    // Stopped before the routine runs, so a WithDialog call inside the routine polls for the next
    // dialog with its own timer.
    poll->stop();
    poll->deleteLater();
    routine(dialog);
    if (dialog->isVisible()) dialog->reject();
  });
  poll->start(10);
}

TEST_F(Clients, DialogChoosesTheSelectedClientAndKeepsItsLayout) {
  host.ini->SetQZMultiMandant(true);
  host.ini->SetMandantKurzname(1, u"a"_s);
  host.ini->SetMandantKurzname(2, u"b"_s);
  WithDialog([](TfrmMandant *dialog) {
    TVirtualStringTree *tree = dialog->FFrameMandanten->vstStringTree;
    EXPECT_EQ(tree->RootNodeCount(), 2);
    // With false as the first argument, New is disabled in the dialog. The third call passes true
    // and finds it enabled.
    EXPECT_FALSE(dialog->FFrameMandanten->acNew->isEnabled());
    tree->clearSelection();
    for (int i = 0; i < 2; ++i)
      if (tree->Model()->TopLevel(i)->Text(1) == u"b"_s)
        tree->SetSelected(tree->Model()->TopLevel(i), true);
    // Set before closing, so the column width written to Layout.ini can be checked afterwards.
    tree->SetColumnWidth(3, 123);
    dialog->btnSelect->click();
  });
  EXPECT_TRUE(SelectMandant(false, host));
  EXPECT_EQ(host.ini->GetAktMandant(), 2);
  EXPECT_EQ(host.ini->GetLastUsedMandant(), 2);
  const QString layout = QDir(host.ini->GetUserDataDir()).filePath(u"Layout.ini"_s);
  EXPECT_EQ(TIniFile(layout).ReadString(u"Clients"_s, u"Column3"_s, QString()), u"1,3,123"_s);

  // Cancel returns false and leaves client 2 active.
  WithDialog([](TfrmMandant *dialog) { dialog->btnCancel->click(); });
  EXPECT_FALSE(SelectMandant(true, host));
  EXPECT_EQ(host.ini->GetAktMandant(), 2);

  // OK without a selected line chooses client 0.
  WithDialog([](TfrmMandant *dialog) {
    EXPECT_TRUE(dialog->FFrameMandanten->acNew->isEnabled());
    dialog->FFrameMandanten->vstStringTree->clearSelection();
    dialog->btnSelect->click();
  });
  EXPECT_TRUE(SelectMandant(true, host));
  EXPECT_EQ(host.ini->GetAktMandant(), 0);
}

// While another process holds the database, the deletion is refused with one box and nothing
// changes. After that process ends with exit code 0, the same deletion goes through and the folder
// is gone.
TEST_F(Clients, DeleteIsRefusedWhileAnotherCopyUsesTheClientsDatabase) {
  host.ini->SetQZMultiMandant(true);
  TFrameMandanten frame(nullptr, &host);
  frame.ReloadTree();
  ASSERT_TRUE(frame.NewMandant(u"busy"_s));
  const QString folder = QDir(Common()).filePath(u"busy"_s);
  const QString database = QDir(folder).filePath(u"Merowin.mdb"_s);
  MakeDatabase(database, 3);
  {
    // Scoped so the destructor ends the child here even when an ASSERT leaves early.
    OtherCopy copy(database, u"hold"_s);
    ASSERT_TRUE(copy.WaitFor("READY\n")) << copy.Errors().data();
    boxes.clear();
    EXPECT_FALSE(frame.DeleteMandant(1));
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].flags, 48);
    EXPECT_EQ(boxes[0].text,
              u"The client \"busy\" is in use by another running copy of Merowin "
              u"and cannot be deleted now."_s);
    EXPECT_EQ(Names(), QStringList({"1:busy"}));
    EXPECT_EQ(RowCount(database), 3);
    EXPECT_EQ(copy.End(), 0);
  }
  // Once the other copy has ended the client goes.
  EXPECT_TRUE(frame.DeleteMandant(1));
  EXPECT_TRUE(Names().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(Clients, ChoosingARefusedClientWarnsAndOffersTheChoiceAgain) {
  host.ini->SetQZMultiMandant(true);
  host.ini->SetMandantKurzname(1, u"good"_s);
  StoreShortName(*host.ini, 2, u"a/b"_s);
  // Selects the row whose node data equals the client number, then presses the select button.
  auto choose = [](TfrmMandant *dialog, int number) {
    TVirtualStringTree *tree = dialog->FFrameMandanten->vstStringTree;
    tree->clearSelection();
    for (int i = 0; i < tree->Model()->TopLevelCount(); ++i)
      if (TVirtualStringTree::NodeData<std::int32_t>(tree->Model()->TopLevel(i)) == number)
        tree->SetSelected(tree->Model()->TopLevel(i), true);
    dialog->btnSelect->click();
  };
  int shown = 0;
  WithDialog([&](TfrmMandant *dialog) {
    ++shown;
    EXPECT_EQ(dialog->FFrameMandanten->vstStringTree->RootNodeCount(), 2);
    choose(dialog, 2);
    // Registered after the first click, so its timer finds the dialog that opens again after the
    // refusal of "a/b".
    WithDialog([&](TfrmMandant *again) {
      ++shown;
      choose(again, 1);
    });
  });
  bool chosen = false;
  EXPECT_NO_THROW(chosen = SelectMandantAtStart(host));
  EXPECT_TRUE(chosen);
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(host.ini->GetAktMandant(), 1);
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_TRUE(boxes[0].text.startsWith(u"The client \"a/b\" cannot be opened:"_s));
}

// The single-client installation of the conversion tests.
class ClientsConversion : public Clients {
 protected:
  // Sets up a single-client installation: an account, one personalisation, a 3-row database, a job
  // file, a journal and an SMS file. oldDb and oldJobs are kept because the getters give the new
  // places after a conversion.
  void SetUp() override {
    Clients::SetUp();
    host.ini->SetQZUserId(u"K12345"_s);
    host.ini->SetPersonalisierung(1, u"Title"_s);
    oldDb = host.ini->GetQZPDatabase();
    MakeDatabase(oldDb, 3);
    oldJobs = host.ini->GetAufVerz();
    WriteFile(oldJobs + u"/job1/page.tif"_s, "tiff");
    WriteFile(host.ini->GetProtVerz() + u"/journal.txt"_s, "journal");
    WriteFile(host.ini->GetSMSVerz() + u"/sms.txt"_s, "sms");
  }
  QString oldDb, oldJobs;
};

// A successful conversion copies the database and the files into the client folder "K12345". It
// closes the old database once, opens only the new one, removes the old database with its -wal and
// -shm files, and ends with a box with flags 64.
TEST_F(ClientsConversion, CopiesChecksSwitchesThenEmptiesTheOldPlaces) {
  EXPECT_TRUE(InitMultimandant(host, u"K12345"_s));
  EXPECT_TRUE(host.ini->GetQZMultiMandant());
  EXPECT_EQ(host.ini->GetAktMandant(), 1);
  const QString folder = QDir(Common()).filePath(u"K12345"_s);
  EXPECT_EQ(host.ini->GetQZPDatabase(), QDir(folder).filePath(u"Merowin.mdb"_s));
  EXPECT_EQ(RowCount(host.ini->GetQZPDatabase()), 3);
  EXPECT_EQ(ReadFile(host.ini->GetAufVerz() + u"/job1/page.tif"_s), "tiff");
  EXPECT_EQ(ReadFile(host.ini->GetProtVerz() + u"/journal.txt"_s), "journal");
  EXPECT_EQ(ReadFile(host.ini->GetSMSVerz() + u"/sms.txt"_s), "sms");
  EXPECT_EQ(host.ini->GetQZUserId(), u"K12345"_s);  // the client file came along
  EXPECT_EQ(host.ini->GetPersonalisierung(1), u"Title"_s);
  EXPECT_EQ(host.closes, 1);
  EXPECT_EQ(host.opened, QStringList({host.ini->GetQZPDatabase()}));
  for (const QString &side : {QString(), u"-wal"_s, u"-shm"_s})
    EXPECT_FALSE(QFileInfo::exists(oldDb + side)) << side.toStdString();
  EXPECT_FALSE(QFileInfo::exists(oldJobs + u"/job1/page.tif"_s));
  // The section is gone from the global ini, yet GetPersonalisierung(1) above still gives "Title",
  // read from the client file that came along.
  EXPECT_FALSE(host.ini->SectionExists(u"PERSONALISIERUNG"_s));
  ASSERT_FALSE(boxes.isEmpty());
  EXPECT_EQ(boxes.last().flags, 64);
  EXPECT_TRUE(
      boxes.last().text.startsWith(u"Your current database was converted to the client "
                                   u"\"K12345\".\r\n"_s));
}

// Another member of the program's group puts a FIFO among the journals and
// flips a job file between a plain file of its own and a link to the
// user's private file while the user converts to several clients: the
// conversion never waits on the FIFO, no copy holds the private file, and
// the private file never changes.
TEST_F(ClientsConversion, AMembersFifoAndLinksReachNoPrivateFileAndHangNothing) {
  // Acting as another user with chown and a changed uid needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const gid_t group = testsupport::ShareMachineFolder();
  ASSERT_NE(group, 0u);
  const QString machine = QDir::cleanPath(platform::MachineDataDir());
  // Walks up from each folder to the machine data folder, without including it. Each level gets
  // owner root, the shared group and mode 02770, so a member of the group can create entries
  // there. For job1 this covers job1, then oldJobs, then their parents.
  for (const QString &folder : {oldJobs + u"/job1"_s, host.ini->GetProtVerz(),
                                host.ini->GetSMSVerz()})
    for (QString at = QDir::cleanPath(folder); at.size() > machine.size();
         at = QFileInfo(at).absolutePath()) {
      ASSERT_EQ(::chown(QFile::encodeName(at).constData(), 0, group), 0);
      ASSERT_EQ(::chmod(QFile::encodeName(at).constData(), 02770), 0);
    }
  // A folder and file only the owner can read, so any copy of the secret under the common folder
  // could come only through a link.
  const QString own = root + u"/own-convert"_s;
  ASSERT_TRUE(QDir().mkpath(own));
  ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0700), 0);
  const QString secret = own + u"/secret"_s;
  WriteFile(secret, "CANARY-convert-90ab");
  ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0600), 0);
  const QByteArray fifo = QFile::encodeName(host.ini->GetProtVerz() + u"/pipe.spr"_s);
  // A FIFO made by uid 65531 in the journal folder. Opening it for reading with no writer would
  // block.
  ASSERT_EQ(testsupport::RunAsUser(65531, {group}, [&] { return ::mkfifo(fifo, 0666); }), 0);
  const QByteArray flipped = QFile::encodeName(oldJobs + u"/job1/zz.txt"_s);
  const QByteArray target = QFile::encodeName(secret);
  // Repeatedly puts first a fresh plain file and then a link to the secret in place of zz.txt by
  // rename, so the conversion meets either one while it copies.
  testsupport::TRacingUser member(65531, {group}, [&] {
    const QByteArray plain = flipped + ".member", link = flipped + ".link";
    ::unlink(plain.constData());
    const int fd = ::open(plain.constData(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) ::close(fd);
    ::rename(plain.constData(), flipped.constData());
    ::unlink(link.constData());
    (void)!::symlink(target.constData(), link.constData());
    ::rename(link.constData(), flipped.constData());
  });
  // The conversion must finish without blocking on the FIFO in the journal folder.
  EXPECT_TRUE(testsupport::RanWithoutWaitingOnFifo(
      [&] { InitMultimandant(host, u"K12345"_s); }, {host.ini->GetProtVerz()}))
      << "the conversion waited on a FIFO";
  // A positive result from Stop shows that the member really ran during the conversion.
  EXPECT_GT(member.Stop(), 0) << "the other member never got to work";
  EXPECT_EQ(ReadFile(secret), "CANARY-convert-90ab");
  // The private folder still holds only the secret, so nothing was created there through the link.
  EXPECT_EQ(QDir(own).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
            QStringList{u"secret"_s});
  // Every regular file under the common folder, hidden ones included and links skipped, must be
  // free of the secret's text.
  QDirIterator it(Common(), QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString file = it.next();
    EXPECT_FALSE(ReadFile(file).contains("CANARY-convert")) << file.toStdString();
  }
}

TEST_F(ClientsConversion, FailedOpeningLeavesTheSingleClientDataUsable) {
  // Only the converted database fails to open, so the conversion must fall back to the old one.
  host.refuse = QDir(Common()).filePath(u"K12345/Merowin.mdb"_s);
  EXPECT_FALSE(InitMultimandant(host, u"K12345"_s));
  EXPECT_FALSE(host.ini->GetQZMultiMandant());
  EXPECT_EQ(host.ini->GetAktMandant(), 0);
  EXPECT_EQ(host.ini->GetQZPDatabase(), oldDb);
  EXPECT_EQ(RowCount(oldDb), 3);
  EXPECT_EQ(ReadFile(oldJobs + u"/job1/page.tif"_s), "tiff");
  EXPECT_EQ(ReadFile(host.ini->GetProtVerz() + u"/journal.txt"_s), "journal");
  EXPECT_EQ(host.ini->GetPersonalisierung(1), u"Title"_s);
  // The last opened path is the old database, so the program reopened it after the failure.
  EXPECT_EQ(host.opened.last(), oldDb);          // opened again
  EXPECT_FALSE(QFileInfo::exists(host.refuse));  // the copies are gone
  EXPECT_FALSE(QFileInfo::exists(QDir(Common()).filePath(u"K12345/Aufträge/job1/page.tif"_s)));
  ASSERT_FALSE(boxes.isEmpty());
  // A failure shows a box with flags 16 and the text of the exception.
  EXPECT_EQ(boxes.last().flags, 16);
  EXPECT_TRUE(boxes.last().text.startsWith(
      u"Could not copy files. Creating new client failed!\r\rException: "_s));
  // The client entry stays in the list.
  EXPECT_EQ(Names(), QStringList({"1:K12345"}));
}

// The client "Other" already holds a database of its own. The conversion fails, that file keeps
// its content and the old database keeps its 3 rows.
TEST_F(ClientsConversion, AnExistingFileIsNeverReplaced) {
  // The client exists already and holds a database of its own.
  host.ini->SetMandantKurzname(1, u"Other"_s);
  const QString theirs = QDir(Common()).filePath(u"Other/Merowin.mdb"_s);
  WriteFile(theirs, "their database");
  EXPECT_FALSE(InitMultimandant(host, u"Other"_s));
  EXPECT_EQ(ReadFile(theirs), "their database");
  EXPECT_EQ(RowCount(oldDb), 3);
  EXPECT_FALSE(host.ini->GetQZMultiMandant());
  EXPECT_TRUE(boxes.last().text.contains(u"exists already"_s));
}

// An existing slot without a database is reused: client 2 becomes active and receives the 3 rows.
TEST_F(ClientsConversion, ExistingClientWithoutDatabaseReceivesTheData) {
  host.ini->SetMandantKurzname(2, u"Other"_s);
  EXPECT_TRUE(InitMultimandant(host, u"Other"_s));
  EXPECT_EQ(host.ini->GetAktMandant(), 2);
  EXPECT_EQ(RowCount(QDir(Common()).filePath(u"Other/Merowin.mdb"_s)), 3);
}

// The child wrote 100 rows that are only in the -wal file. The converted database must hold 103
// rows, and the old database with its side files must be gone.
TEST_F(ClientsConversion, TakesOverWhatOnlyTheWalFileHolds) {
  {
    OtherCopy copy(oldDb, u"crash"_s);
    ASSERT_TRUE(copy.WaitFor("WRITTEN\n")) << copy.Errors().data();
    EXPECT_EQ(copy.End(), 0);
  }
  // Checks that the rows really are in a non-empty -wal file before the conversion starts.
  ASSERT_GT(QFileInfo(oldDb + u"-wal"_s).size(), 0);
  EXPECT_TRUE(InitMultimandant(host, u"K12345"_s));
  EXPECT_EQ(RowCount(host.ini->GetQZPDatabase()), 103);
  for (const QString &side : {QString(), u"-wal"_s, u"-shm"_s})
    EXPECT_FALSE(QFileInfo::exists(oldDb + side)) << side.toStdString();
}

// While another process holds the old database, the conversion is refused before any change. Only
// the old database is opened, and once the child has ended the same call succeeds.
TEST_F(ClientsConversion, IsRefusedWhileAnotherCopyHasTheDatabaseOpen) {
  {
    OtherCopy copy(oldDb, u"hold"_s);
    ASSERT_TRUE(copy.WaitFor("READY\n")) << copy.Errors().data();
    boxes.clear();
    EXPECT_FALSE(InitMultimandant(host, u"K12345"_s));
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].flags, 48);
    EXPECT_EQ(boxes[0].text,
              u"The database is still in use by another running copy of Merowin. Close every "
              u"other copy and try again."_s);
    // Nothing changed: still single-client, no client made, the data in place.
    EXPECT_FALSE(host.ini->GetQZMultiMandant());
    EXPECT_EQ(host.ini->GetAktMandant(), 0);
    EXPECT_TRUE(Names().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(QDir(Common()).filePath(u"K12345"_s)));
    EXPECT_EQ(host.opened, QStringList({oldDb}));
    EXPECT_EQ(ReadFile(oldJobs + u"/job1/page.tif"_s), "tiff");
    EXPECT_EQ(RowCount(oldDb), 3);
    EXPECT_EQ(copy.End(), 0);
  }
  // Once the other copy has ended the conversion goes through.
  EXPECT_TRUE(InitMultimandant(host, u"K12345"_s));
  EXPECT_EQ(RowCount(host.ini->GetQZPDatabase()), 3);
}

TEST_F(ClientsConversion, NotADatabaseFailsAndKeepsTheFile) {
  QFile::remove(oldDb);
  // 100000 bytes of 'D' replace the database. The conversion fails and leaves the file byte for
  // byte.
  WriteFile(oldDb, QByteArray(100000, 'D'));
  EXPECT_FALSE(InitMultimandant(host, u"K12345"_s));
  EXPECT_FALSE(host.ini->GetQZMultiMandant());
  EXPECT_EQ(ReadFile(oldDb), QByteArray(100000, 'D'));
  EXPECT_EQ(ReadFile(oldJobs + u"/job1/page.tif"_s), "tiff");
  ASSERT_FALSE(boxes.isEmpty());
  EXPECT_EQ(boxes.last().flags, 16);
}

TEST_F(ClientsConversion, RejectedNameChangesNothing) {
  // Shared names are refused in any case, as "protokolle" shows. Each rejection gives exactly one
  // box, and the database is never closed.
  for (const QString &name : {u"a/b"_s, u".."_s, QString(), u"LogFiles"_s, u"protokolle"_s}) {
    boxes.clear();
    EXPECT_FALSE(InitMultimandant(host, name));
    EXPECT_EQ(boxes.size(), 1);
  }
  EXPECT_TRUE(Names().isEmpty());
  EXPECT_EQ(host.closes, 0);
}

TEST_F(ClientsConversion, CancelledPromptReturnsUnchanged) {
  // Runs from the event loop once the name prompt is open, waiting up to 200 rounds of 10 ms for a
  // modal widget. Rejecting the prompt must make the conversion return false unchanged.
  QTimer::singleShot(0, [] {
    // The information box is hooked; the name prompt is the program's dialog.
    for (int i = 0; i < 200 && !QApplication::activeModalWidget(); ++i)
      QApplication::processEvents(QEventLoop::AllEvents, 10);
    if (auto *dialog = qobject_cast<TfrmQZInput *>(QApplication::activeModalWidget())) {
      // The prompt is filled in with the account id set in SetUp.
      EXPECT_EQ(dialog->edEingabe->text(), u"K12345"_s);
      dialog->reject();
    }
  });
  EXPECT_FALSE(InitMultimandant(host));
  EXPECT_FALSE(host.ini->GetQZMultiMandant());
  EXPECT_TRUE(Names().isEmpty());
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_EQ(boxes[0].text, u"Please enter a client's name for your current database."_s);
}

}  // namespace
