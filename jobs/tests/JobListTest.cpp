// The job list frame with the real client library and the provider
// stand-in: the action rules, set up, status, release, cancel, delete,
// clean-up, restore, refresh all, a refused row update, two running copies.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include "core/tests/TransTestTools.h"
#include "core/uQZPTrans.h"
#include "foundation/JobParams.h"
#include "foundation/Language.h"
#include "foundation/Notification.h"
#include "imaging/viewer/PDFCanvas.h"
#include "imaging/viewer/SmsView.h"
#include "jobs/JobPackage.h"
#include "jobs/JournalFile.h"
#include "jobs/fmNewJob.h"
#include "jobs/fmQZPOffice.h"
#include "jobs/fmQZPProtokoll.h"
#include "jobs/fmeAuftraege.h"
#include "jobs/fmeProtokoll.h"
#include "jobs/tests/JobsTestTools.h"
#include "platform/CopyChannel.h"
#include "platform/PlatformPaths.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;
using testsupport::WaitUntil;

namespace {

// Fixed "now" that the frame reads through SetClock. Because of it, start times written relative
// to it decide the action rules the same way on every run: kNow.addDays(1) always counts as
// tomorrow, and addDays(-2) as started two days ago.
const QDateTime kNow(QDate(2026, 12, 13), QTime(12, 0, 0));

// The stand-in's view of its jobs.
QJsonObject StandinJobs(int port) {
  QProcess curl;
  curl.start(u"curl"_s,
             {u"-sf"_s, u"--noproxy"_s, u"*"_s, u"http://127.0.0.1:%1/_control/jobs"_s.arg(port)});
  curl.waitForFinished(testsupport::kChildWaitMs);
  return QJsonDocument::fromJson(curl.readAllStandardOutput()).object();
}

// The names a zip archive holds (python's zipfile judges it).
QStringList ZipNames(const QString &zip) {
  // testzip() reads every member and checks its CRC, returning None only when all match. A failed
  // assert, or a file that is no archive, gives a nonzero exit. The names are printed sorted, so
  // they compare directly with the sorted lists the tests expect.
  QProcess py;
  py.start(u"python3"_s,
           {u"-c"_s,
            u"import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\n"
            u"print('\\n'.join(sorted(z.namelist())))"_s,
            zip});
  py.waitForFinished(testsupport::kChildWaitMs);
  // A bad archive yields a one-element list, "<bad zip>", which never equals an expected list of
  // job file names. The comparison therefore fails instead of passing on an empty list.
  if (py.exitCode() != 0) return {u"<bad zip>"_s};
  return QString::fromUtf8(py.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// The default content is one byte, "x". ASSERT_TRUE inside a void helper returns only from this
// helper: the failure is recorded, but the calling test goes on.
void WriteFile(const QString &path, const QByteArray &bytes = "x") {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  f.write(bytes);
}

// Fixture: the main data fixture plus one job list frame on its connection. The frame has a fixed
// clock and German texts. Every notification message broadcast during the test lands in
// Notifications.
class JobList : public jobstest::MainDataFixture {
 protected:
  void SetUp() override {
    MainDataFixture::SetUp();
    // The loopback variable is saved before anything touches it. StartStandin and the refresh test
    // overwrite it, and TearDown puts the saved value back so later tests see the old setting.
    oldRedirect_ = qgetenv("MEROWIN_PROVIDER_LOOPBACK");
    ASSERT_TRUE(OpenDatabase());
    jobstest::UseStandinAccount(*Ini);
    // Both the ini setting and the global CurrentLanguage are set, because the message box texts
    // the tests compare are German literals.
    Ini->SetSprache(kLangGerman);
    CurrentLanguage = kLangGerman;
    Frame = std::make_unique<TFrameAuftraege>(nullptr, Ini);
    // The clock is installed before Initialize, so the frame's first view of the rows already uses
    // kNow.
    Frame->SetClock([] { return kNow; });
    Frame->Initialize(&MainData->QZPConnection());
    // Only NotificationMessage is recorded, and its code travels in WParam. Tests clear the list
    // before an action and then count or look up codes such as ncJobChanged.
    OnApplicationMessage = [this](const TWindowMessage &m) {
      if (m.Msg == NotificationMessage) Notifications << quint16(m.WParam);
    };
  }
  void TearDown() override {
    Frame.reset();
    Standin.reset();
    qputenv("MEROWIN_PROVIDER_LOOPBACK", oldRedirect_);
    MainDataFixture::TearDown();
  }
  void StartStandin() {
    Standin = std::make_unique<servertest::TStandinServer>();
    ASSERT_GT(Standin->Port(), 0);
    qputenv("MEROWIN_PROVIDER_LOOPBACK",
            QByteArray("127.0.0.1:") + QByteArray::number(Standin->Port()));
  }
  // A job row; returns its record id.
  int AddRow(const QString &id, int status, const QDateTime &start = {}, const QString &jobNr = {},
             const QDateTime &sent = {}) {
    // Inserts straight into the table: no job number unless given, the identifier, the start, the
    // description "Rundschreiben", and the send time. The numbers 2, 5 and 1234 match SEITEN,
    // RECIPIENTS and SIZE in ServerJob's parameters. Trailing zeros follow the status.
    TAuftragProvider p(MainData->QZPConnection());
    EXPECT_TRUE(p.Insert(jobNr, id, start, u"Rundschreiben"_s, sent, 2, 5, 1234, status, 0, 0));
    // A failed insert is only an EXPECT, so the id of whatever record the provider holds is still
    // returned. The rest of the test then fails where it uses that id.
    return p.RecId();
  }
  // A job on the stand-in (as the wizard would have sent it); its number.
  QString ServerJob(const QString &id, const QString &extra = {}) {
    // A small archive file stands in the job folder only while AuftragNew sends it, and is removed
    // at once. The parameter text uses CRLF lines and names the job "Rundschreiben <id>". A
    // non-empty extra appends more lines, as the restore test does with a Z-START line.
    const QString zip = Ini->GetAufVerz() + u"/srv-"_s + id + u".zip"_s;
    WriteFile(zip, QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
    QString nr;
    int status = 0;
    const QString params =
        u"JOBID=%1\r\nJOBART=0\r\nJOBNAME=Rundschreiben %1\r\nSEITEN=2\r\n"
        u"RECIPIENTS=5\r\nSIZE=1234\r\n"_s.arg(id) +
        extra;
    EXPECT_TRUE(AuftragNew(*Ini, params, zip, nr, status));
    QFile::remove(zip);
    return nr;
  }
  // Rows added with AddRow or changed in the table do not reach the tree by themselves. Tests call
  // Reload after such changes so NodeOf can find the new nodes.
  void Reload() { Frame->LoadTree(); }
  TTreeNode *NodeOf(int recId) {
    // Linear walk over all nodes comparing the record id kept in each node's data. It returns
    // nullptr when the row is not in the tree, for example when it is filtered out or added after
    // the last Reload.
    for (TTreeNode *n = Frame->vstStringTree->GetFirst(); n; n = Frame->vstStringTree->GetNext(n))
      if (TVirtualStringTree::NodeData<TAuftragNodeData>(n).RecId == recId) return n;
    return nullptr;
  }
  // The row as the table has it now.
  std::unique_ptr<TAuftragProvider> Row(int recId) {
    // A fresh provider positioned with Find reads the table as it is now, not the values cached in
    // the tree's node data. The unique_ptr lets callers chain Row(id)->RecStatus().
    auto p = std::make_unique<TAuftragProvider>(MainData->QZPConnection());
    EXPECT_TRUE(p->Find(recId));
    return p;
  }
  int RowCount() {
    TAuftragProvider p(MainData->QZPConnection());
    // Counts every record in the job table, ignoring the frame's search filter.
    return p.CountRecords();
  }
  // Lets posted notifications arrive.
  void Settle() {
    // The flag turns true only when the 20 ms timer fires inside WaitUntil's waiting. Queued
    // messages therefore get at least that long to reach OnApplicationMessage before a test checks
    // Notifications.
    bool done = false;
    QTimer::singleShot(20, [&] { done = true; });
    WaitUntil([&] { return done; });
  }

  std::unique_ptr<TFrameAuftraege> Frame;
  std::unique_ptr<servertest::TStandinServer> Standin;
  // Notification codes in the order they arrived; duplicates are kept, so count() can check that a
  // batch sent exactly one.
  QList<quint16> Notifications;

 private:
  // Value of the loopback variable before the test; TearDown writes it back.
  QByteArray oldRedirect_;
};

TEST_F(JobList, CanDoActionTable) {
  // Files are keyed by job identifier: documents as <id>.tif in the job folder and journals as
  // <id>.spr in the journal folder. Their presence is part of what CanDoAction judges.
  const QString jobs = Ini->GetAufVerz(), journals = Ini->GetProtVerz();
  struct Case {
    const char *name;
    QString id;
    int status;
    QDateTime start;
    bool document, journal, vanished;
    // show, status, set up, release, cancel, delete, journal
    std::array<bool, 7> allowed;
  };
  // Read with kNow: the row starting tomorrow may still be released or cancelled but not deleted.
  // Two days after its start it may only be asked for status or deleted. A journal file moves a
  // finished job from status to journal. A parked row keeps release and cancel even forty days
  // back.
  const Case cases[] = {
      {"stored locally", u"A6"_s, 6, kNow, true, false, false, {1, 0, 1, 0, 0, 1, 0}},
      {"active, start tomorrow",
       u"A1"_s,
       1,
       kNow.addDays(1),
       false,
       false,
       false,
       {0, 1, 0, 1, 1, 0, 0}},
      {"active, started two days ago",
       u"A2"_s,
       1,
       kNow.addDays(-2),
       false,
       false,
       false,
       {0, 1, 0, 0, 0, 1, 0}},
      {"parked", u"A4"_s, 4, kNow.addDays(-40), false, false, false, {0, 1, 0, 1, 1, 0, 0}},
      {"done, no journal yet",
       u"A0"_s,
       0,
       kNow.addDays(-3),
       false,
       false,
       false,
       {0, 1, 0, 0, 0, 1, 0}},
      {"done, with journal",
       u"B0"_s,
       0,
       kNow.addDays(-3),
       false,
       true,
       false,
       {0, 0, 0, 0, 0, 1, 1}},
      {"row vanished", u"V1"_s, 6, kNow, true, true, true, {0, 0, 0, 0, 0, 0, 0}},
  };
  std::vector<int> ids;
  for (const Case &c : cases) {
    // The row is inserted first and its files are written next to it. All rows exist before the
    // single Reload, so every node is present when the table is checked.
    ids.push_back(AddRow(c.id, c.status, c.start));
    if (c.document) WriteFile(jobs + u'/' + c.id + u".tif"_s);
    if (c.journal) WriteFile(journals + u'/' + c.id + u".spr"_s);
  }
  Reload();
  TAuftragProvider p(MainData->QZPConnection());
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The vanished row is deleted from the table after the tree was loaded. Its node still carries
    // the old data, so an all-false row in the table shows CanDoAction reads the table again
    // rather than trusting the node.
    if (cases[i].vanished) {
      ASSERT_TRUE(p.DeleteRecord(ids[i]));
    }
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const TTreeNode *node = NodeOf(ids[i]);
    ASSERT_NE(node, nullptr);
    // The action value indexes allowed, so the seven booleans follow the action values in order,
    // from aaShow up to aaProtokoll.
    for (int action = aaShow; action <= aaProtokoll; ++action) {
      SCOPED_TRACE(action);
      EXPECT_EQ(Frame->CanDoAction(node, action), cases[i].allowed[size_t(action)]);
    }
  }
  // The vanished row paints as deleted, in every language and every column.
  for (int language : {kLangGerman, kLangEnglish, kLangSpanish}) {
    CurrentLanguage = language;
    for (int column : {1, 3, 5}) {
      SCOPED_TRACE(testing::Message() << "language " << language << " column " << column);
      EXPECT_EQ(Frame->vstStringTree->Model()
                    ->data(Frame->vstStringTree->Model()->IndexOf(NodeOf(ids.back()), column),
                           Qt::DisplayRole)
                    .toString(),
                u"deleted"_s);
    }
  }
  // CurrentLanguage is global; German is put back so the language set in the loop does not carry
  // over.
  CurrentLanguage = kLangGerman;
}

TEST_F(JobList, SelectingSeveralRowsEnablesOnlyStatusAndDeleteByEveryRow) {
  // The journal file exists before S3's row is added, so S3 counts as a finished job with its
  // journal from the first load.
  WriteFile(Ini->GetProtVerz() + u"/S3.spr"_s);
  const int done = AddRow(u"S1"_s, 0, kNow.addDays(-3));
  const int started = AddRow(u"S2"_s, 1, kNow.addDays(-3));
  const int withJournal = AddRow(u"S3"_s, 0, kNow.addDays(-3));
  const int tomorrow = AddRow(u"S4"_s, 1, kNow.addDays(1));
  // S5 gets no start time at all. In the cases below it behaves like a job started long ago:
  // status and delete both stay allowed.
  const int noStart = AddRow(u"S5"_s, 1);
  std::vector<int> more;
  // Eighty finished rows without journals. They let a selection grow past the 64-row mark, where
  // the enabling switches to a single query.
  for (int i = 0; i < 80; ++i) more.push_back(AddRow(u"M%1"_s.arg(i), 0, kNow.addDays(-3)));
  // n finished rows without journal and one more.
  const auto Many = [&](int n, int extra) {
    // Takes the first n of the extra rows and appends the row under test. For example, Many(70,
    // tomorrow) gives 71 rows, of which only the last blocks deleting.
    std::vector<int> rows(more.begin(), more.begin() + n);
    rows.push_back(extra);
    return rows;
  };
  Reload();
  struct Case {
    const char *name;
    std::vector<int> rows;
    bool status, remove;
  };
  // A journal blocks status for the whole selection but leaves delete on. A start tomorrow blocks
  // delete but leaves status on. A selection's action is enabled only when every row allows it.
  const Case cases[] = {
      {"finished and started long ago", {done, started}, true, true},
      {"one with its journal", {done, withJournal}, false, true},
      {"one starting tomorrow", {done, tomorrow}, true, false},
      {"one without start time", {started, noStart}, true, true},
      // Above 64 rows the enabling reads the table in one query.
      {"many with one starting tomorrow", Many(70, tomorrow), true, false},
      {"many with one journal", Many(70, withJournal), false, true},
      {"many started long ago", Many(70, started), true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Frame->vstStringTree->clearSelection();
    std::vector<TTreeNode *> nodes;
    for (int id : c.rows) nodes.push_back(NodeOf(id));
    Frame->vstStringTree->SelectNodes(nodes);
    // A null focused node makes UpdateActions judge the selection as a whole; that path is what
    // this test covers.
    Frame->UpdateActions(nullptr);
    EXPECT_EQ(Frame->acStatus->isEnabled(), c.status);
    EXPECT_EQ(Frame->acDelete->isEnabled(), c.remove);
    // The same as the rule row by row.
    bool status = true, remove = true;
    for (TTreeNode *n : nodes) {
      status = status && Frame->CanDoAction(n, aaStatus);
      remove = remove && Frame->CanDoAction(n, aaDelete);
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(remove, c.remove);
    // Actions that act on a single job stay off for any multi-row selection, whatever the rows
    // allow.
    for (QAction *off : {Frame->acShow, Frame->acEinrichten, Frame->acRelease, Frame->acCancel,
                         Frame->acProtokoll, Frame->acSendAgain})
      EXPECT_FALSE(off->isEnabled()) << off->objectName().toStdString();
  }
}

TEST_F(JobList, SearchTextFindsNumberIdentifierOrDescription) {
  TAuftragProvider p(MainData->QZPConnection());
  // The three rows hold an umlaut, an apostrophe, and a number that also occurs inside another
  // row's identifier (X4711). These let the cases below check case folding, quoting and matching
  // in both fields.
  ASSERT_TRUE(p.Insert(u"4711"_s, u"F1"_s, kNow, u"Grüße an Müller"_s, {}, 1, 1, 1, 0, 0, 0));
  ASSERT_TRUE(p.Insert(u"4712"_s, u"F2"_s, kNow, u"O'Brien"_s, {}, 1, 1, 1, 0, 0, 0));
  ASSERT_TRUE(p.Insert(u"5000"_s, u"X4711"_s, kNow, u"Rundschreiben"_s, {}, 1, 1, 1, 0, 0, 0));
  struct Case {
    const char *text;
    int rows;
  };
  // The counts pin down the matching. An empty text matches all rows, and "MÜLLER" matches despite
  // case. "4711" hits both the number and the identifier X4711. "47_2" finds 4712, and "%" finds
  // all three, so _ and % act as wildcards. The apostrophe matches literally.
  const Case cases[] = {{"", 3},     {"MÜLLER", 1}, {"o'brien", 1}, {"4711", 2},
                        {"47_2", 1}, {"nichts", 0}, {"%", 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // The filter only applies when the tree is built, hence the Reload after each new value.
    Frame->SetSearchFilterValue(QString::fromUtf8(c.text));
    Reload();
    EXPECT_EQ(Frame->vstStringTree->RootNodeCount(), c.rows);
  }
}

TEST_F(JobList, PackageNeverHoldsItselfOrTheKeptParameters) {
  const QString dir = Ini->GetAufVerz();
  // Only names whose part before the first dot is exactly P1 belong to the job. P1x.tif and Q1.tif
  // must stay out, while P1.a.b is taken.
  for (const char *name : {"P1.tif", "P1.dat", "P1.job", "P1.zip", "P1x.tif", "P1.a.b", "Q1.tif"})
    WriteFile(dir + u'/' + QString::fromLatin1(name));
  const QStringList packed = PackJobFiles(dir, u"P1"_s, dir + u"/P1.zip"_s);
  // P1.job (the kept parameters) and P1.zip (the package itself) are absent. The result comes back
  // sorted by name.
  const QStringList expected{u"P1.a.b"_s, u"P1.dat"_s, u"P1.tif"_s};
  EXPECT_EQ(packed, expected);
  EXPECT_EQ(ZipNames(dir + u"/P1.zip"_s), expected);
  // Packing again replaces the package and still leaves it out.
  EXPECT_EQ(PackJobFiles(dir, u"P1"_s, dir + u"/P1.zip"_s), expected);
  EXPECT_EQ(ZipNames(dir + u"/P1.zip"_s), expected);
}

// Another account links a private file in among a job's files in a job
// folder it may write in: the package, which goes to the provider and stays
// in the folder, does not take it.
TEST(JobPackage, TakesNoLinkAnotherAccountPutAmongTheJobFiles) {
  // Creating a link as uid 65531 needs setuid rights, so the test only runs as root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  QTemporaryDir dir;
  // The temporary folder is opened to 0755 so the other uid can reach the job folder inside it.
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
  const QString folder = dir.filePath(u"jobs"_s), own = dir.filePath(u"own"_s);
  ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(own));
  // The job folder is 0777, so any account may add entries. own is 0700, which keeps the other uid
  // from reading the private file.
  ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0700), 0);
  testsupport::WriteAll(own + u"/secret"_s, "private");
  testsupport::WriteAll(folder + u"/P1.tif"_s, "II*\0tiff");
  // RunAsUser returns the lambda's result, and symlink gives 0 on success. The link P1.txt matches
  // the job's name pattern but points at a file only root's user can read.
  ASSERT_EQ(testsupport::RunAsUser(65531, {},
                                   [&] {
                                     return ::symlink(
                                         QFile::encodeName(own + u"/secret"_s).constData(),
                                         QFile::encodeName(folder + u"/P1.txt"_s).constData());
                                   }),
            0);
  // Of the two P1 entries only the plain document is packed. The link is left out of both the
  // returned list and the archive.
  EXPECT_EQ(PackJobFiles(folder, u"P1"_s, folder + u"/P1.zip"_s), QStringList{u"P1.tif"_s});
  EXPECT_EQ(ZipNames(folder + u"/P1.zip"_s), QStringList{u"P1.tif"_s});
}

// ---- Another member at work in the shared job folder -------------------

constexpr char kJobCanary[] = "CANARY-private-4b1d";
// The member's own file looks like the private file to anything that only
// compares sizes and times (as libzip does between adding and reading).
constexpr char kMembersText[] = "member-own-text-19b";
// Given to the private file and the member's own file alike. Both texts are 19 bytes long, so size
// and modification time match and only the content tells them apart.
constexpr time_t kSameTime = 1700000000;

// The folder and every folder between the machine-wide folder and it as
// the program shares them: root's and the group's, setgid, group-written.
void ShareJobFolder(const QString &folder, gid_t group) {
  // ASSERT returns only from this helper, so a folder outside the machine-wide folder is reported
  // rather than changed.
  const QString machine = platform::MachineDataDir();
  ASSERT_TRUE(folder.startsWith(machine)) << folder.toStdString();
  // Walks upward from the job folder to the machine-wide folder, both included. For folder /m/a/b
  // with machine /m it touches /m/a/b, /m/a and /m, then stops because "/" is shorter than "/m".
  for (QString at = folder; at.size() >= machine.size(); at = QFileInfo(at).absolutePath()) {
    const QByteArray name = QFile::encodeName(at);
    ASSERT_EQ(::chown(name.constData(), 0, group), 0) << name.constData();
    // 02770 gives owner and group full access and others none. The setgid bit makes new entries
    // take the folder's group, so the member (in that group) can create and rename entries there.
    ASSERT_EQ(::chmod(name.constData(), 02770), 0) << name.constData();
  }
}

// The user's private file (0600 in a folder of its own, 0700).
QString PrivateCanary(const QString &folderName) {
  // The private folder lies under the test root, outside the shared tree. With 0700 on the folder
  // and 0600 on the file, the member's uid cannot read it directly.
  const QString own = testsupport::TestRoot() + u'/' + folderName;
  EXPECT_TRUE(QDir().mkpath(own));
  EXPECT_EQ(::chmod(QFile::encodeName(own).constData(), 0700), 0);
  const QString secret = own + u"/secret"_s;
  testsupport::WriteAll(secret, kJobCanary);
  EXPECT_EQ(::chmod(QFile::encodeName(secret).constData(), 0600), 0);
  const struct timespec times[2] = {{kSameTime, 0}, {kSameTime, 0}};
  // The private file gets the same timestamps as each file the member writes, as kSameTime
  // requires.
  EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(secret).constData(), times, 0), 0);
  return secret;
}

// The private file is as it was and nothing was made beside it.
void ExpectCanaryUntouched(const QString &secret) {
  // The content must still be the canary bytes. A write through a link would change them.
  EXPECT_EQ(testsupport::ReadAll(secret), QByteArray(kJobCanary));
  // The private folder must hold only "secret". A link to a new name there, followed by the
  // program, would leave an extra entry such as "made".
  EXPECT_EQ(QFileInfo(secret).dir().entryList(QDir::AllEntries | QDir::System |
                                              QDir::NoDotAndDotDot),
            QStringList{u"secret"_s});
  struct stat st {};
  EXPECT_EQ(::stat(QFile::encodeName(secret).constData(), &st), 0);
  // Permission bits must still be 0600; a chmod through a link would show up here.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Every entry's content of a zip archive, read with libzip.
QList<QByteArray> ZipContents(const QString &zip) {
  // A second reader beside python's zipfile. Every entry is read through libzip in full, so a
  // search for the canary covers all stored data and not just the names.
  QList<QByteArray> out;
  int err = 0;
  zip_t *z = zip_open(QFile::encodeName(zip).constData(), ZIP_RDONLY, &err);
  // An archive libzip cannot open gives the single "<bad zip>" entry, which never contains the
  // canary. Callers that need a valid archive also check ZipNames.
  if (!z) return {QByteArray("<bad zip>")};
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    // An entry that cannot be opened is recorded as empty data, keeping one element per index.
    zip_file_t *f = zip_fopen_index(z, zip_uint64_t(i), 0);
    QByteArray data;
    char buf[65536];
    zip_int64_t n;
    while (f && (n = zip_fread(f, buf, sizeof buf)) > 0) data.append(buf, n);
    if (f) zip_fclose(f);
    out << data;
  }
  // zip_discard closes the archive without writing anything back, which fits a read-only open.
  zip_discard(z);
  return out;
}

// What a member does to a job file: over and over, a plain file of its own
// takes the name, then a link to the user's private file.
std::function<void()> FlipFileAndLink(const QString &file, const QString &secret,
                                      const QByteArray &ownContent) {
  // Returns the routine a TRacingUser runs over and over as the member's uid. Each run first puts
  // a plain file of the member's own at the job file's name, then a link to the private file.
  const QByteArray name = QFile::encodeName(file), target = QFile::encodeName(secret);
  const QByteArray plain = name + ".member", link = name + ".link";
  return [=] {
    ::unlink(plain.constData());
    // The leftover .member file is unlinked before the O_EXCL open. Without that, the second
    // round's create would fail on the file the first round left.
    const int fd = ::open(plain.constData(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      (void)!::write(fd, ownContent.constData(), size_t(ownContent.size()));
      const struct timespec times[2] = {{kSameTime, 0}, {kSameTime, 0}};
      ::futimens(fd, times);
      ::close(fd);
    }
    ::rename(plain.constData(), name.constData());
    ::unlink(link.constData());
    (void)!::symlink(target.constData(), link.constData());
    ::rename(link.constData(), name.constData());
  };
}

// A job document large enough to keep the package open a while.
QByteArray LargeDocument() {
  // Three MiB of bytes from a xorshift sequence with a fixed seed. Every call gives the same
  // content, and neighbouring bytes differ.
  QByteArray big(3 * 1024 * 1024, Qt::Uninitialized);
  quint32 x = 2463534242u;
  for (qsizetype i = 0; i < big.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    big[i] = char(x);
  }
  return big;
}

// A member swaps one of a job's files for a link to the user's private
// file between the package's listing and its writing, again and again:
// no package takes the private file, and it never changes.
TEST(JobPackage, AMemberSwappingAJobFileForALinkGetsNoPrivateFilePacked) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // The shared group comes from the test support; 0 would mean the machine folder was not shared,
  // and the test stops.
  const gid_t group = testsupport::ShareMachineFolder();
  ASSERT_NE(group, 0u);
  const QString folder = platform::MachineDataDir() + u"/Auftraege-pack"_s;
  ASSERT_TRUE(platform::EnsureDir(folder));
  ShareJobFolder(folder, group);
  const QString secret = PrivateCanary(u"own-pack"_s);
  testsupport::WriteAll(folder + u"/P1.tif"_s, LargeDocument());
  // From here until Stop the member keeps swapping P1.txt between its own text and a link to the
  // private file, racing every packing below.
  testsupport::TRacingUser member(
      65531, {group}, FlipFileAndLink(folder + u"/P1.txt"_s, secret, kMembersText));
  int packed = 0;
  for (int i = 0; i < 30; ++i) {
    const QString package = folder + u"/P1.zip"_s;
    bool noWait = false;
    try {
      // RanWithoutWaitingOnFifo watches the folder for a wait on a FIFO and reports whether the
      // packing went through without one. An exception from PackJobFiles skips the checks for that
      // round.
      noWait = testsupport::RanWithoutWaitingOnFifo(
          [&] { PackJobFiles(folder, u"P1"_s, package); }, {folder});
      ++packed;
    } catch (const std::exception &) {
      // A round that throws adds nothing to packed. packed must still be above zero at the end, so
      // at least one round really produced a package to check.
      continue;  // refusing is fine; packing the private file is not
    }
    ASSERT_TRUE(noWait) << "round " << i;
    for (const QByteArray &content : ZipContents(package))
      ASSERT_FALSE(content.contains(kJobCanary)) << "round " << i;
  }
  // Stop ends the member's loop. The message makes a zero result mean the member never ran, which
  // would leave the race untested.
  EXPECT_GT(member.Stop(), 0) << "the other member never got to work";
  EXPECT_GT(packed, 0);
  ExpectCanaryUntouched(secret);
}

// The same while the user sends a job again: no copy takes the private
// file.
TEST(JobPackage, AMemberSwappingAJobFileForALinkGetsNoPrivateFileCopied) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const gid_t group = testsupport::ShareMachineFolder();
  ASSERT_NE(group, 0u);
  const QString folder = platform::MachineDataDir() + u"/Auftraege-copy"_s;
  const QString journal = platform::MachineDataDir() + u"/Protokolle-copy"_s;
  ASSERT_TRUE(platform::EnsureDir(folder) && platform::EnsureDir(journal));
  ShareJobFolder(folder, group);
  const QString secret = PrivateCanary(u"own-copy"_s);
  testsupport::WriteAll(folder + u"/S1.tif"_s, LargeDocument());
  testsupport::TRacingUser member(
      65531, {group}, FlipFileAndLink(folder + u"/S1.txt"_s, secret, kMembersText));
  QStringList ids;
  for (int i = 0; i < 30; ++i) {
    QString id;
    ASSERT_TRUE(testsupport::RanWithoutWaitingOnFifo(
        [&] { id = CopyJobForSendAgain(folder, journal, u"S1"_s, kNow.addSecs(60 * i)); },
        {folder}))
        << "round " << i;
    if (id.isEmpty()) continue;
    ids << id;
    for (const QString &name :
         QDir(folder).entryList({id + u".*"_s}, QDir::AllEntries | QDir::System)) {
      const QString path = folder + u'/' + name;
      ASSERT_FALSE(QFileInfo(path).isSymLink()) << name.toStdString();
      ASSERT_FALSE(testsupport::ReadAll(path).contains(kJobCanary)) << name.toStdString();
    }
  }
  EXPECT_GT(member.Stop(), 0) << "the other member never got to work";
  // At least one round must have produced a copy; otherwise the checks above never ran.
  EXPECT_FALSE(ids.isEmpty());
  ExpectCanaryUntouched(secret);
}

// A member flips a job's document (its SMS text) between a file of its own
// and a link to the user's private file while the user's program shows it
// again and again (read as the viewers and the TIFF reader read a job's
// document): what is shown is the member's text or nothing, never the
// private file's, and the reader never waits.
TEST(JobDocumentShown, AMemberLinkingAJobsDocumentToAPrivateFileGetsNothingOfItShown) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const gid_t group = testsupport::ShareMachineFolder();
  ASSERT_NE(group, 0u);
  const QString folder = platform::MachineDataDir() + u"/Auftraege-doc"_s;
  ASSERT_TRUE(platform::EnsureDir(folder));
  ShareJobFolder(folder, group);
  const QString secret = PrivateCanary(u"own-doc"_s);
  int shown = 0;
  {
    testsupport::TRacingUser member(
        65531, {group}, FlipFileAndLink(folder + u"/D1.sms"_s, secret, kMembersText));
    // Two thousand reads give the member many chances to swap the document between the open and
    // the read.
    for (int i = 0; i < 2000; ++i) {
      QString text;
      ASSERT_TRUE(testsupport::RanWithoutWaitingOnFifo(
          [&] { text = ReadSmsText(folder + u"/D1.sms"_s); }, {folder}))
          << "round " << i;
      // The read must never hold the private text. An empty or failed read is allowed.
      ASSERT_FALSE(text.contains(QLatin1String(kJobCanary))) << "round " << i;
      // shown counts the reads that returned the member's own text. It must end above zero,
      // proving reads did reach the file during the race.
      if (text.contains(QLatin1String(kMembersText))) ++shown;
    }
    EXPECT_GT(member.Stop(), 0) << "the other member never got to work";
  }
  EXPECT_GT(shown, 0);
  ExpectCanaryUntouched(secret);
}

// A PDF of the given pages, as bytes.
QByteArray PdfOfPages(int pages) {
  // The PDF goes through a file under the test root and comes back as bytes; the file is removed
  // afterwards.
  const QString path = testsupport::TestRoot() + u"/pages.pdf"_s;
  {
    // Inside the block the painter is declared after the writer, so it is destroyed first and ends
    // painting. The writer then finishes the file before it is read back.
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    QPainter painter(&writer);
    for (int page = 0; page < pages; ++page) {
      // Each page after the first starts with newPage. For pages = 2 the file has "page 1" and
      // "page 2".
      if (page > 0) writer.newPage();
      painter.drawText(100, 100, u"page %1"_s.arg(page + 1));
    }
  }
  const QByteArray bytes = testsupport::ReadAll(path);
  QFile::remove(path);
  return bytes;
}

// The same for a job's PDF shown by the document viewer: a member flips it
// between a PDF of its own (one page) and a link to the user's private PDF
// (two pages); the viewer shows the member's or nothing, never the
// private one, and never waits.
TEST(JobDocumentShown, AMemberLinkingAJobsPdfToAPrivateOneGetsNothingOfItShown) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const gid_t group = testsupport::ShareMachineFolder();
  ASSERT_NE(group, 0u);
  const QString folder = platform::MachineDataDir() + u"/Auftraege-pdf"_s;
  ASSERT_TRUE(platform::EnsureDir(folder));
  ShareJobFolder(folder, group);
  const QString own = testsupport::TestRoot() + u"/own-pdf"_s;
  ASSERT_TRUE(QDir().mkpath(own));
  ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0700), 0);
  const QString secret = own + u"/secret.pdf"_s;
  // The private PDF has two pages and the member's has one, so the page count the viewer reports
  // shows which file it read.
  testsupport::WriteAll(secret, PdfOfPages(2));
  int shown = 0;
  {
    testsupport::TRacingUser member(65531, {group},
                                    FlipFileAndLink(folder + u"/D1.pdf"_s, secret, PdfOfPages(1)));
    for (int i = 0; i < 300; ++i) {
      int pages = 0;
      ASSERT_TRUE(testsupport::RanWithoutWaitingOnFifo(
          [&] {
            TPDFImport pdf;
            // OpenImportFile gives 0 on success, and only then is the import run. pages stays 0
            // when the open fails, for example on a link it does not follow.
            if (pdf.OpenImportFile(folder + u"/D1.pdf"_s, 0, QString()) == 0)
              pages = pdf.ImportPDFFile(1, 1.0, 1.0);
          },
          {folder}))
          << "round " << i;
      // Two pages could only come from the private PDF; one page counts as the member's document
      // being shown.
      ASSERT_NE(pages, 2) << "round " << i;
      if (pages == 1) ++shown;
    }
    EXPECT_GT(member.Stop(), 0) << "the other member never got to work";
  }
  EXPECT_GT(shown, 0);
}

// Every kind of entry beside a job's files (plain file, link to a file,
// dangling link, FIFO, folder), in a folder of the user's own and in a
// shared one, with no package before, a package or a link to a private
// file at the package's name: python's zipfile reads every package whole
// (every entry's CRC checked) and finds exactly the job's plain files.
TEST(JobPackage, EveryKindOfEntryBesideTheJobFilesIsJudgedByPython) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString secret = root.filePath(u"secret"_s);
  testsupport::WriteAll(secret, kJobCanary);
  enum TKind { Plain, Link, Dangling, Fifo, Folder };
  enum TOld { NoPackage, OldPackage, LinkAtPackage };
  int n = 0;
  // Five entry kinds times two folder modes times three package states gives 30 folders, j0 to
  // j29, each packed once.
  for (const TKind kind : {Plain, Link, Dangling, Fifo, Folder})
    for (const bool shared : {false, true})
      for (const TOld old : {NoPackage, OldPackage, LinkAtPackage}) {
        SCOPED_TRACE(testing::Message() << "kind " << kind << ", shared " << shared << ", old "
                                        << old);
        const QString folder = root.filePath(u"j%1"_s.arg(n++));
        ASSERT_TRUE(QDir().mkpath(folder));
        // 02777 lets every account add entries, as a shared job folder does. 0700 is a folder of
        // the user's own.
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), shared ? 02777 : 0700), 0);
        // The first 100000 bytes of the large document serve as a real-sized Q1.tif.
        testsupport::WriteAll(folder + u"/Q1.tif"_s, LargeDocument().left(100000));
        testsupport::WriteAll(folder + u"/Q1.dat"_s, "recipients");
        // Q1.txt matches the job's name pattern in every kind. Only the plain-file kind is
        // expected in the package; links, dangling links, FIFOs and folders must all stay out.
        const QByteArray extra = QFile::encodeName(folder + u"/Q1.txt"_s);
        switch (kind) {
          case Plain: testsupport::WriteAll(folder + u"/Q1.txt"_s, "text"); break;
          case Link: ASSERT_EQ(::symlink(QFile::encodeName(secret).constData(), extra), 0); break;
          case Dangling: ASSERT_EQ(::symlink("missing", extra), 0); break;
          case Fifo: ASSERT_EQ(::mkfifo(extra, 0666), 0); break;
          case Folder: ASSERT_TRUE(QDir().mkpath(folder + u"/Q1.txt"_s)); break;
        }
        const QString package = folder + u"/Q1.zip"_s;
        if (old == OldPackage) testsupport::WriteAll(package, "old package");
        // A link to the private file sits at the package's name. Packing must replace that name
        // with a real archive and not write through it into the private file.
        if (old == LinkAtPackage)
          ASSERT_EQ(::symlink(QFile::encodeName(secret).constData(),
                              QFile::encodeName(package).constData()),
                    0);
        QStringList expected{u"Q1.dat"_s, u"Q1.tif"_s};
        if (kind == Plain) expected << u"Q1.txt"_s;
        expected.sort();
        // Packing runs under the FIFO check, so a FIFO at Q1.txt must not make it block on an
        // open.
        ASSERT_TRUE(testsupport::RanWithoutWaitingOnFifo(
            [&] { EXPECT_EQ(PackJobFiles(folder, u"Q1"_s, package), expected); }, {folder}));
        EXPECT_FALSE(QFileInfo(package).isSymLink());
        EXPECT_EQ(ZipNames(package), expected);
        // The private file keeps its content after every combination, including the link at the
        // package's name.
        EXPECT_EQ(testsupport::ReadAll(secret), QByteArray(kJobCanary));
        for (const QByteArray &content : ZipContents(package))
          EXPECT_FALSE(content.contains(kJobCanary));
      }
}

// Another member puts a link to the user's private file, a link to a name
// in the user's private folder, a FIFO or a folder at a job's kept
// parameter file; then it flips the file between one of its own and such a
// link while the user sets the job up again and again. Nothing of the
// private file goes to the provider or into the job folder, nothing is made
// beside it, and the set up never waits on the FIFO.
TEST_F(JobList, SetUpSendsNoPrivateFileAMemberLinksAtTheJobFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  StartStandin();
  const gid_t group = testsupport::ShareMachineFolder();
  ASSERT_NE(group, 0u);
  const QString dir = Ini->GetAufVerz();
  ASSERT_TRUE(platform::EnsureDir(dir));
  ShareJobFolder(dir, group);
  const QString secret = PrivateCanary(u"own-setup"_s);
  // J1.tif is a valid job document, and the row has status 6. Only the job file J1.job varies
  // between the cases.
  WriteFile(dir + u"/J1.tif"_s, "II*\0tiff");
  const int id = AddRow(u"J1"_s, 6, kNow);
  const QByteArray jobFile = QFile::encodeName(dir + u"/J1.job"_s);
  const QByteArray target = QFile::encodeName(secret);
  // A name that does not exist in the private folder. A link to it tests whether the set up would
  // create "made" there, which ExpectCanaryUntouched detects.
  const QByteArray missing = QFile::encodeName(QFileInfo(secret).absolutePath() + u"/made"_s);
  const struct {
    const char *Name;
    std::function<int()> Plant;
  } cases[] = {
      {"link to the private file", [&] { return ::symlink(target, jobFile); }},
      {"link to a new name in the private folder", [&] { return ::symlink(missing, jobFile); }},
      {"FIFO", [&] { return ::mkfifo(jobFile, 0666); }},
      {"folder", [&] { return ::mkdir(jobFile, 0777); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    // As the member, whatever the previous case left at J1.job is removed first; rmdir covers the
    // folder case. The new entry is then planted, and RunAsUser passes back Plant's result, 0 on
    // success.
    ASSERT_EQ(testsupport::RunAsUser(65531, {group},
                                     [&] {
                                       ::unlink(jobFile);
                                       ::rmdir(jobFile);
                                       return c.Plant();
                                     }),
              0);
    Reload();
    // Every planted kind must make DoEinrichten throw. refused records the throw, and it must be
    // true for each case.
    bool refused = false;
    EXPECT_TRUE(testsupport::RanWithoutWaitingOnFifo(
        [&] {
          try {
            Frame->DoEinrichten(NodeOf(id));
          } catch (const std::exception &) {
            refused = true;
          }
        },
        {dir}))
        << "the set up waited on a FIFO";
    EXPECT_TRUE(refused);
  }
  EXPECT_EQ(StandinJobs(Standin->Port()).size(), 0);

  // The last case left a folder at J1.job; it is removed so the member's racing routine can put
  // files and links at that name.
  ASSERT_EQ(testsupport::RunAsUser(65531, {group},
                                   [&] {
                                     ::rmdir(jobFile);
                                     return 0;
                                   }),
            0);
  {
    testsupport::TRacingUser member(
        65531, {group},
        FlipFileAndLink(dir + u"/J1.job"_s, secret, "JOBID=J1\r\nJOBART=0\r\nJOBNAME=Member\r\n"));
    for (int i = 0; i < 15; ++i) {
      Reload();
      ASSERT_TRUE(testsupport::RanWithoutWaitingOnFifo(
          [&] {
            try {
              // Exceptions are swallowed; a refused round is acceptable here, and only waiting and
              // leaking are checked.
              Frame->DoEinrichten(NodeOf(id));
            } catch (const std::exception &) {
            }
          },
          {dir}))
          << "round " << i;
    }
    EXPECT_GT(member.Stop(), 0) << "the other member never got to work";
  }
  const QByteArray report = QJsonDocument(StandinJobs(Standin->Port())).toJson();
  EXPECT_FALSE(report.contains(kJobCanary)) << report.constData();
  // The member's own link at the job file's name is the member's; what the
  // program wrote is no link.
  for (const QString &name : QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks))
    EXPECT_FALSE(testsupport::ReadAll(dir + u'/' + name).contains(kJobCanary))
        << name.toStdString();
  ExpectCanaryUntouched(secret);
}

// Another member puts a link to the user's private file, a FIFO or a
// folder at a kept job's document: the set up sends nothing, never waits on
// the FIFO, and names the document and the reason.
TEST_F(JobList, SetUpSendsNothingWhenTheDocumentIsNoPlainFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  StartStandin();
  const gid_t group = testsupport::ShareMachineFolder();
  ASSERT_NE(group, 0u);
  const QString dir = Ini->GetAufVerz();
  ASSERT_TRUE(platform::EnsureDir(dir));
  ShareJobFolder(dir, group);
  const QString secret = PrivateCanary(u"own-document"_s);
  TBroadcastJobParams params;
  // The job's parameters are valid here; only J1.tif is planted, so the refusal can only come from
  // the document.
  params.SetText(u"JOBID=J1\r\nJOBART=0\r\nJOBNAME=Sommerfest\r\n"_s);
  params.SaveToFile(dir + u"/J1.job"_s);
  const int id = AddRow(u"J1"_s, 6, kNow);
  const QByteArray document = QFile::encodeName(dir + u"/J1.tif"_s);
  const struct {
    const char *Name;
    std::function<int()> Plant;
    // Reason is the German text the warning must contain: "Verweis" for a link, "keine gewöhnliche
    // Datei" for a FIFO or a folder.
    QString Reason;
  } cases[] = {
      {"link to the private file",
       [&] { return ::symlink(QFile::encodeName(secret).constData(), document); }, u"Verweis"_s},
      {"FIFO", [&] { return ::mkfifo(document, 0666); }, u"keine gewöhnliche Datei"_s},
      {"folder", [&] { return ::mkdir(document, 0777); }, u"keine gewöhnliche Datei"_s},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(testsupport::RunAsUser(65531, {group},
                                     [&] {
                                       ::unlink(document);
                                       ::rmdir(document);
                                       return c.Plant();
                                     }),
              0);
    Reload();
    // Boxes is cleared before each set up, so exactly one message box per case can be asserted.
    Boxes.clear();
    EXPECT_TRUE(
        testsupport::RanWithoutWaitingOnFifo([&] { Frame->DoEinrichten(NodeOf(id)); }, {dir}))
        << "the set up waited on a FIFO";
    // Unlike a bad job file, a bad document does not throw. It ends in one warning box naming the
    // document's full path and the reason.
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_EQ(Boxes[0].Flags, MB_ICONWARNING);
    EXPECT_TRUE(Boxes[0].Text.contains(QFile::decodeName(document))) << Boxes[0].Text.toStdString();
    EXPECT_TRUE(Boxes[0].Text.contains(c.Reason)) << Boxes[0].Text.toStdString();
    // The row stays at status 6, so the job can still be set up once the document is a plain file
    // again.
    EXPECT_EQ(Row(id)->RecStatus(), 6);
  }
  EXPECT_EQ(StandinJobs(Standin->Port()).size(), 0);
  ExpectCanaryUntouched(secret);
}

TEST_F(JobList, SetUpStoresNumberAndStatusDeletesThePackageKeepsTheJobFile) {
  StartStandin();
  const QString dir = Ini->GetAufVerz();
  WriteFile(dir + u"/J1.tif"_s, "II*\0tiff");
  WriteFile(dir + u"/J1.dat"_s, "recipients");
  // An old package lies in the folder before the set up. It must be gone afterwards, while J1.job
  // must remain.
  WriteFile(dir + u"/J1.zip"_s, "old package");
  TBroadcastJobParams params;
  params.SetText(u"JOBID=J1\r\nJOBART=0\r\nJOBNAME=Sommerfest\r\n"_s);
  params.SaveToFile(dir + u"/J1.job"_s);
  const int id = AddRow(u"J1"_s, 6, kNow);
  Reload();
  Frame->DoEinrichten(NodeOf(id));
  auto row = Row(id);
  EXPECT_EQ(row->RecJobId(), u"1000"_s);
  EXPECT_EQ(row->RecStatus(), 1);
  EXPECT_FALSE(QFile::exists(dir + u"/J1.zip"_s));
  EXPECT_TRUE(QFile::exists(dir + u"/J1.job"_s));
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Text, u"Auftrag eingerichtet"_s);
  const QJsonObject jobs = StandinJobs(Standin->Port());
  ASSERT_EQ(jobs.size(), 1);
  EXPECT_TRUE(jobs.contains(u"1000"_s));
  // The change notification is posted, so Settle lets it arrive before the check.
  Settle();
  EXPECT_TRUE(Notifications.contains(ncJobChanged));
}

TEST_F(JobList, RefusedRowUpdateLosesNothingAndASecondSetUpSendsNothing) {
  StartStandin();
  const QString dir = Ini->GetAufVerz();
  WriteFile(dir + u"/K7.tif"_s, "II*\0tiff");
  TBroadcastJobParams params;
  params.SetText(u"JOBID=K7\r\nJOBART=0\r\nJOBNAME=Wichtig\r\n"_s);
  params.SaveToFile(dir + u"/K7.job"_s);
  const int id = AddRow(u"K7"_s, 6, kNow);
  Reload();
  QSqlQuery q(MainData->QZPConnection());
  // The trigger aborts every UPDATE on the job table, so the row cannot take the number after the
  // server has accepted the job.
  ASSERT_TRUE(
      q.exec(u"CREATE TRIGGER refuse_update BEFORE UPDATE ON QZPAUFTRAG "
             u"BEGIN SELECT RAISE(ABORT, 'row updates refused'); END"_s))
      << q.lastError().text().toStdString();
  Frame->DoEinrichten(NodeOf(id));
  // The server has the job; the row could not take it: the number is kept
  // in the job's parameter file and the user is told.
  ASSERT_EQ(StandinJobs(Standin->Port()).size(), 1);
  EXPECT_EQ(Row(id)->RecStatus(), 6);
  TBroadcastJobParams kept;
  kept.LoadFromFile(dir + u"/K7.job"_s);
  EXPECT_EQ(kept.GetServerJobId(), u"1000"_s);
  EXPECT_EQ(kept.GetJobStatus(), 1);
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Flags, MB_ICONERROR);
  EXPECT_TRUE(Boxes[0].Text.contains(u"1000"_s)) << Boxes[0].Text.toStdString();
  // The package is deleted even though the row update failed, as it is after a set up that fully
  // succeeds.
  EXPECT_FALSE(QFile::exists(dir + u"/K7.zip"_s));

  ASSERT_TRUE(q.exec(u"DROP TRIGGER refuse_update"_s));
  Boxes.clear();
  Frame->DoEinrichten(NodeOf(id));
  EXPECT_EQ(StandinJobs(Standin->Port()).size(), 1);
  auto row = Row(id);
  EXPECT_EQ(row->RecJobId(), u"1000"_s);
  EXPECT_EQ(row->RecStatus(), 1);
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Text, u"Auftrag eingerichtet"_s);
}

TEST_F(JobList, StatusOverThreeJobsUnpacksEachJournal) {
  StartStandin();
  std::vector<int> rows;
  for (const QString &id : {u"T1"_s, u"T2"_s, u"T3"_s}) {
    const QString nr = ServerJob(id);
    ASSERT_FALSE(nr.isEmpty());
    ASSERT_TRUE(
        Standin->Job(u"{\"id\": %1, \"status\": 0, \"sentok\": 4, "
                     u"\"sent\": \"2026-12-12 09:30:00\"}"_s.arg(nr)
                         .toUtf8()));
    rows.push_back(AddRow(id, 1, kNow.addDays(-1), nr));
  }
  Reload();
  std::vector<TTreeNode *> nodes;
  for (int id : rows) nodes.push_back(NodeOf(id));
  // One DoStatus call over all three nodes; it must end without any message box.
  Frame->DoStatus(nodes);
  EXPECT_TRUE(Boxes.isEmpty()) << Boxes.value(0).Text.toStdString();
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    auto row = Row(rows[i]);
    EXPECT_EQ(row->RecStatus(), 0);
    EXPECT_EQ(row->RecAnzahlGesendet(), 4);
    // The server's send time must land in the row as the same instant; toUTC makes the comparison
    // independent of the local zone.
    EXPECT_EQ(row->RecSendeDatum().toUTC(), QDateTime(QDate(2026, 12, 12), QTime(9, 30), Qt::UTC));
    // The journal is stored under the row's local identifier, for example T1.spr in the journal
    // folder. It holds the ten marker bytes checked below and ends with CRLF.
    const QString spr = Ini->GetProtVerz() + u'/' + row->RecLocalJobId() + u".spr"_s;
    QFile f(spr);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << spr.toStdString();
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains(QByteArray("\0* Busy *\0", 10)));
    EXPECT_TRUE(text.endsWith("\r\n"));
    // With the journal now present, the table's rule for a finished job with journal applies:
    // status off, journal on.
    EXPECT_FALSE(Frame->CanDoAction(nodes[i], aaStatus));
    EXPECT_TRUE(Frame->CanDoAction(nodes[i], aaProtokoll));
  }
  Settle();
  EXPECT_TRUE(Notifications.contains(ncJobChanged));
}

TEST_F(JobList, AfterTheStatusQueryTheJournalWindowShowsTheServersJournal) {
  StartStandin();
  const QString nr = ServerJob(u"T1"_s);
  ASSERT_FALSE(nr.isEmpty());
  ASSERT_TRUE(
      Standin->Job(u"{\"id\": %1, \"status\": 0, \"sentok\": 4, "
                   u"\"sent\": \"2026-12-12 09:30:00\"}"_s.arg(nr)
                       .toUtf8()));
  const int rec = AddRow(u"T1"_s, 1, kNow.addDays(-1), nr);
  Reload();
  TTreeNode *node = NodeOf(rec);
  // Status first, so the journal file exists and the journal action can be enabled for the focused
  // node.
  Frame->DoStatus({node});
  ASSERT_TRUE(Boxes.isEmpty()) << Boxes.value(0).Text.toStdString();
  Settle();
  Frame->vstStringTree->SetFocusedNode(node);
  Frame->vstStringTree->SetSelected(node, true);
  Frame->UpdateActions(node);
  ASSERT_TRUE(Frame->acProtokoll->isEnabled());

  // The recipients of the journal file as the reader gives them.
  QFile f(Ini->GetProtVerz() + u"/T1.spr"_s);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QStringList expected;
  // The expected recipients come from the file through the same line parser the window uses. The
  // CR left by splitting CRLF lines on '\n' is dropped first.
  for (const QByteArray &line : f.readAll().split('\n')) {
    const TJournalLine parsed =
        ParseJournalLine(line.endsWith('\r') ? line.chopped(1) : line, 2026);
    if (!parsed.Recipient.isEmpty()) expected << parsed.Recipient;
  }
  ASSERT_FALSE(expected.isEmpty());

  QStringList shown;
  QString summary, sent;
  bool seen = false;
  QTimer poll;
  // acDblClick opens the journal window as a modal dialog whose own event loop keeps trigger()
  // from returning. The 10 ms timer fires inside that loop, reads the window once (seen guards
  // repeats) and rejects it, so trigger() returns.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto *form = qobject_cast<TfrmDispProtokoll *>(QApplication::activeModalWidget());
    if (!form || seen) return;
    seen = true;
    TFrameProtokoll *journal = form->Frame();
    for (TTreeNode *n = journal->vstStringTree->GetFirst(); n;
         n = journal->vstStringTree->GetNext(n))
      shown << journal->vstStringTree->Model()
                   ->data(journal->vstStringTree->Model()->IndexOf(n, 3), Qt::DisplayRole)
                   .toString();
    // The summary label joins the job number and the description with two spaces, and the sent
    // label shows the server's count of 4.
    summary = journal->lblJobValue->text();
    sent = journal->lblSentValue->text();
    form->reject();
  });
  poll.start(10);
  Frame->acDblClick->trigger();
  poll.stop();
  ASSERT_TRUE(seen);
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(summary, nr + u"  Rundschreiben"_s);
  EXPECT_EQ(sent, u"4"_s);
}

TEST_F(JobList, ShowAndOpenHandTheJobsDocumentToTheViewer) {
  const int withDocument = AddRow(u"S1"_s, 6);
  const int without = AddRow(u"S2"_s, 6);
  QDir().mkpath(Ini->GetAufVerz());
  WriteFile(Ini->GetAufVerz() + u"/S1.tif"_s, "II*\0");
  QStringList shown;
  // The viewer route is replaced by a recorder that returns the window unchanged. No viewer opens,
  // and every path handed over is collected.
  JobDocumentRoutes().Document = [&](const QString &window, bool, const QString &path) {
    shown << path;
    return window;
  };
  Reload();
  // With a document, show and open each hand over S1.tif, which makes two paths. Without one, show
  // is disabled and does nothing when triggered, and opening hands over nothing, which makes zero.
  for (const auto &[id, expected] : {std::pair{withDocument, 1}, std::pair{without, 0}}) {
    SCOPED_TRACE(id);
    shown.clear();
    Frame->vstStringTree->SetFocusedNode(NodeOf(id));
    Frame->vstStringTree->SelectNodes({NodeOf(id)});
    Frame->UpdateActions(NodeOf(id));
    EXPECT_EQ(Frame->acShow->isEnabled(), expected == 1);
    Frame->acShow->trigger();
    // A stored job has no journal: opening it shows its document.
    Frame->acDblClick->trigger();
    ASSERT_EQ(shown.size(), expected * 2);
    for (const QString &path : shown)
      EXPECT_EQ(QFileInfo(path).canonicalFilePath(),
                QFileInfo(Ini->GetAufVerz() + u"/S1.tif"_s).canonicalFilePath());
  }
  // The route is global; it is cleared so later tests do not reach this test's recorder.
  JobDocumentRoutes().Document = nullptr;
}

TEST_F(JobList, ReleaseOfActiveAndParkedJobs) {
  StartStandin();
  const QString n1 = ServerJob(u"R1"_s), n4 = ServerJob(u"R4"_s);
  const int active = AddRow(u"R1"_s, 1, kNow.addDays(1), n1);
  const int parked = AddRow(u"R4"_s, 4, kNow.addDays(-3), n4);
  Reload();
  for (int id : {active, parked}) {
    SCOPED_TRACE(id);
    Boxes.clear();
    ASSERT_TRUE(Frame->CanDoAction(NodeOf(id), aaRelease));
    Frame->DoRelease(NodeOf(id));
    EXPECT_EQ(Row(id)->RecStatus(), 1);
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_EQ(Boxes[0].Text, u"Der Auftrag wurde freigegeben"_s);
  }
  const QJsonObject jobs = StandinJobs(Standin->Port());
  EXPECT_TRUE(jobs[n1].toObject()[u"released"_s].toBool());
  EXPECT_TRUE(jobs[n4].toObject()[u"released"_s].toBool());
}

TEST_F(JobList, CancelInEachServerState) {
  StartStandin();
  struct Case {
    const char *name;
    const char *control;  // extra state set on the stand-in
    int status;
    QString box;
  };
  // The local status after cancelling follows the server's state. A waiting job becomes 2
  // (cancelled), a running one 5, and one already done 0. Each case gets its own information text.
  const Case cases[] = {
      {"waiting", "", 2, u"Der Auftrag wurde storniert"_s},
      {"running", ", \"running\": true", 5,
       u"Der Auftrag läuft bereits, wird jetzt aber abgebrochen."_s},
      {"already done", ", \"status\": 0", 0,
       u"Der Auftrag ist bereits vollständig ausgeführt worden. Ein Abbruch war nicht mehr "
       u"möglich."_s},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses a new identifier, C1, C2, C3, and so its own server job.
    const QString id = u"C"_s + QString::number(++n);
    const QString nr = ServerJob(id);
    ASSERT_TRUE(Standin->Job(u"{\"id\": %1%2}"_s.arg(nr, QString::fromLatin1(c.control)).toUtf8()));
    const int row = AddRow(id, 1, kNow.addDays(1), nr);
    Reload();
    Boxes.clear();
    Frame->DoCancel(NodeOf(row));
    EXPECT_EQ(Row(row)->RecStatus(), c.status);
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_EQ(Boxes[0].Flags, MB_ICONINFORMATION);
    EXPECT_EQ(Boxes[0].Text, c.box);
  }
}

// A job the server does not know (lost on its side, or restored from an
// old number): the error names the job, and cancelling marks it cancelled
// here so that it can be deleted.
TEST_F(JobList, AJobTheServerDoesNotKnowIsNamedAndCanBeCancelledAndDeleted) {
  StartStandin();
  const int row = AddRow(u"G77"_s, 1, kNow.addDays(1), u"77"_s);
  Reload();
  Boxes.clear();
  Frame->DoRelease(NodeOf(row));
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Flags, MB_ICONERROR);
  // The error names the job as "Auftrag <number> (<description>)" before the server's reason.
  EXPECT_EQ(Boxes[0].Text, u"Auftrag 77 (Rundschreiben):\r\n\r\nunbekanntes Dokument"_s);
  EXPECT_EQ(Row(row)->RecStatus(), 1);

  Boxes.clear();
  Notifications.clear();
  Frame->DoCancel(NodeOf(row));
  // Cancelling shows the same error first and then an information box. The row moves to status 2,
  // with exactly one change notification.
  ASSERT_EQ(Boxes.size(), 2);
  EXPECT_EQ(Boxes[0].Flags, MB_ICONERROR);
  EXPECT_EQ(Boxes[0].Text, u"Auftrag 77 (Rundschreiben):\r\n\r\nunbekanntes Dokument"_s);
  EXPECT_EQ(Boxes[1].Flags, MB_ICONINFORMATION);
  EXPECT_EQ(Boxes[1].Text,
            u"Auftrag 77 (Rundschreiben):\r\n\r\nDer Server kennt diesen Auftrag nicht. Er wird "
            u"nicht ausgeführt und ist hier jetzt als storniert vermerkt; Sie können ihn "
            u"löschen."_s);
  EXPECT_EQ(Row(row)->RecStatus(), 2);
  Settle();
  EXPECT_EQ(Notifications.count(ncJobChanged), 1);

  // Now the delete action takes it.
  Reload();
  ASSERT_NE(NodeOf(row), nullptr);
  // Status 2 with a start tomorrow still allows deleting, which the earlier start-tomorrow row at
  // status 1 did not.
  EXPECT_TRUE(Frame->CanDoAction(NodeOf(row), aaDelete));
  Frame->vstStringTree->SelectNodes({NodeOf(row)});
  EXPECT_EQ(Frame->vstStringTree->GetSelectedNodes().size(), 1u);
  Frame->UpdateActions(nullptr);
  EXPECT_TRUE(Frame->acDelete->isEnabled());
  Boxes.clear();
  // Answer is what the confirmation box returns; IDYES lets the delete go ahead.
  Answer = IDYES;
  Frame->acDelete->trigger();
  EXPECT_EQ(RowCount(), 0);
}

// The status request for one job the server does not know names the job
// as the release and the cancel do; the row stays as it was.
TEST_F(JobList, AStatusRequestForOneUnknownJobNamesIt) {
  StartStandin();
  const int named = AddRow(u"G78"_s, 1, kNow.addDays(1), u"78"_s);
  Reload();
  Boxes.clear();
  Frame->DoStatus({NodeOf(named)});
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Flags, MB_ICONERROR);
  EXPECT_EQ(Boxes[0].Text, u"Auftrag 78 (Rundschreiben):\r\n\r\nunbekanntes Dokument"_s);
  EXPECT_EQ(Row(named)->RecStatus(), 1);
}

TEST_F(JobList, DeletingTwoRowsSkipsTheForbiddenOneAndSendsOneNotification) {
  const QString dir = Ini->GetAufVerz();
  const int done = AddRow(u"D0"_s, 0, kNow.addDays(-3));
  const int parked = AddRow(u"D4"_s, 4, kNow.addDays(-3));
  for (const char *name : {"D0.tif", "D0.dat", "D4.tif", "D01.tif"})
    WriteFile(dir + u'/' + QString::fromLatin1(name));
  // D0 is a finished job with its journal, which allows deleting. D4 is parked, which forbids it.
  WriteFile(Ini->GetProtVerz() + u"/D0.spr"_s);
  Reload();
  Frame->vstStringTree->SelectNodes({NodeOf(done), NodeOf(parked)});
  Frame->UpdateActions(nullptr);
  // The parked row forbids deleting, so the action is off for this
  // selection; its routine itself still skips such rows.
  EXPECT_FALSE(Frame->acDelete->isEnabled());
  Answer = IDYES;
  Notifications.clear();
  // The action is enabled by hand to reach its routine with the forbidden row still selected.
  Frame->acDelete->setEnabled(true);
  Frame->acDelete->trigger();
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Flags, MB_YESNO | MB_ICONQUESTION);
  // The confirmation counts both selected rows even though one of them will be skipped.
  EXPECT_EQ(Boxes[0].Text, u"2 ausgewählte Aufträge löschen?"_s);
  Settle();
  // One notification covers the whole batch, not one per deleted row.
  EXPECT_EQ(Notifications.count(ncJobDeleted), 1);
  EXPECT_EQ(RowCount(), 1);
  EXPECT_TRUE(Row(parked)->RecId() == parked);
  // D0's job files are deleted, but D01.tif is kept, since its name before the first dot is D01.
  // The journal D0.spr in the journal folder is kept too.
  EXPECT_FALSE(QFile::exists(dir + u"/D0.tif"_s));
  EXPECT_FALSE(QFile::exists(dir + u"/D0.dat"_s));
  EXPECT_TRUE(QFile::exists(dir + u"/D4.tif"_s));
  EXPECT_TRUE(QFile::exists(dir + u"/D01.tif"_s));
  EXPECT_TRUE(QFile::exists(Ini->GetProtVerz() + u"/D0.spr"_s));
}

TEST_F(JobList, CleanUpTakesOldFinishedJobsNeverParkedOnes) {
  // The cancelled row has no send time. The others were sent 50, 30 or 29 days before kNow; a job
  // sent 30 days back is taken, one sent 29 days back is kept. Parked and active rows stay
  // regardless of age.
  const int cancelledNoSend = AddRow(u"U2"_s, 2, kNow.addDays(-50));
  const int parkedOld = AddRow(u"U4"_s, 4, kNow.addDays(-50), {}, kNow.addDays(-50));
  const int doneOld = AddRow(u"U0"_s, 0, kNow.addDays(-50), {}, kNow.addDays(-30));
  const int doneRecent = AddRow(u"U1"_s, 0, kNow.addDays(-50), {}, kNow.addDays(-29));
  const int activeOld = AddRow(u"U5"_s, 1, kNow.addDays(-50), {}, kNow.addDays(-50));
  WriteFile(Ini->GetAufVerz() + u"/U2.tif"_s);
  Reload();
  // The return value counts the removed rows: U2 and U0.
  EXPECT_EQ(Frame->DoCleanUp(), 2);
  TAuftragProvider p(MainData->QZPConnection());
  EXPECT_FALSE(p.Find(cancelledNoSend));
  EXPECT_FALSE(p.Find(doneOld));
  EXPECT_TRUE(p.Find(parkedOld));
  EXPECT_TRUE(p.Find(doneRecent));
  EXPECT_TRUE(p.Find(activeOld));
  // Cleaning up a row also deletes its job files, here U2.tif.
  EXPECT_FALSE(QFile::exists(Ini->GetAufVerz() + u"/U2.tif"_s));
}

TEST_F(JobList, RestoreByNumberAndByNumberWithCustomerNumber) {
  StartStandin();
  // The extra Z-START line gives the job a start the restored row must carry as its order date.
  const QString nr = ServerJob(u"W1"_s, u"Z-START=2026-12-01 08:00:00\r\n"_s);
  ASSERT_TRUE(Standin->Job(u"{\"id\": %1, \"status\": 0, \"sentok\": 5}"_s.arg(nr).toUtf8()));
  // Restoring by the bare number, and by the number followed by /K1, must both give the same
  // single row. The second pass finds the row the first one made.
  for (const QString &input : {nr, nr + u"/K1"_s}) {
    SCOPED_TRACE(input.toStdString());
    Notifications.clear();
    Frame->DoRestore(input);
    EXPECT_TRUE(Boxes.isEmpty()) << Boxes.value(0).Text.toStdString();
    // Restored twice, still one row.
    ASSERT_EQ(RowCount(), 1);
    TAuftragProvider p(MainData->QZPConnection());
    ASSERT_TRUE(p.FindByJobId(nr));
    EXPECT_EQ(p.RecLocalJobId(), u"W1"_s);
    EXPECT_EQ(p.RecJobName(), u"Rundschreiben W1"_s);
    EXPECT_EQ(p.RecStatus(), 0);
    EXPECT_EQ(p.RecAnzahlGesendet(), 5);
    // Name, recipients and start come from the job's parameters on the server. Status and sent
    // count come from the server's state.
    EXPECT_EQ(p.RecEmpfaenger(), 5);
    EXPECT_EQ(p.RecAuftragsDatum().toUTC(), QDateTime(QDate(2026, 12, 1), QTime(8, 0), Qt::UTC));
    Settle();
    EXPECT_TRUE(Notifications.contains(ncJobCreated));
    // Restoring also fetches the journal, written under the local identifier W1.
    EXPECT_TRUE(QFile::exists(Ini->GetProtVerz() + u"/W1.spr"_s));
  }
}

TEST_F(JobList, RestoreRefusesAnIdentifierThatIsNoBareName) {
  StartStandin();
  struct Case {
    const char *name;
    QString jobId;
  };
  // Each identifier is accepted by the server when sent, but is no bare name usable as a file
  // name: it has a folder part, a wildcard, nine characters or a question mark. Restoring it must
  // create no row and show one warning.
  const Case cases[] = {{"folder", u"../x"_s},
                        {"wildcard", u"*"_s},
                        {"too long", u"123456789"_s},
                        {"question mark", u"ab?"_s}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString zip = Ini->GetAufVerz() + u"/bad.zip"_s;
    WriteFile(zip, QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
    QString nr;
    int status = 0;
    ASSERT_TRUE(AuftragNew(*Ini, u"JOBID="_s + c.jobId + u"\r\n"_s, zip, nr, status));
    Boxes.clear();
    Frame->DoRestore(nr);
    EXPECT_EQ(RowCount(), 0);
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_EQ(Boxes[0].Flags, MB_ICONWARNING);
  }
}

TEST_F(JobList, RefreshAllWithNothingToAskShowsItsMessageWithoutAServer) {
  // Port 1 on the loopback address. With only a stored row, a cancelled row and a finished row
  // with journal there is nothing to ask, so no request is expected to be made.
  qputenv("MEROWIN_PROVIDER_LOOPBACK", "127.0.0.1:1");
  AddRow(u"N6"_s, 6, kNow);
  AddRow(u"N2"_s, 2, kNow.addDays(-3));
  const int done = AddRow(u"N0"_s, 0, kNow.addDays(-3));
  (void)done;
  WriteFile(Ini->GetProtVerz() + u"/N0.spr"_s);
  Reload();
  Frame->AllesAktualisieren();
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Flags, MB_ICONINFORMATION);
  EXPECT_EQ(Boxes[0].Text, u"Keine Aufträge zu aktualisieren."_s);
}

// ---- Two running copies ---------------------------------------------------------------

// The second copy: the program's main window on the same database; ends
// with 0 once its job list shows job 1000 as active.
TEST_CHILD_ROUTINE(JobListSecondCopy) {
  // Runs in the child process named by the routine variable. Exit codes: 2 when the main data
  // cannot start, 1 when job 1000 never shows as active within 90 seconds, 0 when it does.
  TdmQZPMainData mainData;
  if (!mainData.InitApplication()) return 2;
  // Every message box in the child is answered with IDOK, so no dialog stops it.
  MsgBoxHook = [](int, const QString &) { return IDOK; };
  TfrmQZPOffice office(nullptr, mainData, {});
  office.OnShowRegSel = [](int) { return 2; };
  office.show();
  const bool seen = WaitUntil(
      [&] {
        TVirtualStringTree *tree = office.FFrameAuftraege->vstStringTree;
        TTreeNode *node = tree->GetFirst();
        if (!node) return false;
        TStringTreeModel *model = tree->Model();
        // Column 1 holds the job number and column 4 the status text. Both must show the job the
        // parent sets up.
        return model->data(model->IndexOf(node, 1), Qt::DisplayRole).toString() == u"1000"_s &&
               model->data(model->IndexOf(node, 4), Qt::DisplayRole).toString() == u"AKTIV"_s;
      },
      90000);
  return seen ? 0 : 1;
}

TEST_F(JobList, AJobSetUpInOneCopyAppearsInTheOther) {
  StartStandin();
  // The account is set on the shared ini before the child starts, so both copies work with the
  // same settings.
  Ini->SetQZUserId(u"K1"_s);
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(testsupport::kChildRoutineVariable), u"JobListSecondCopy"_s);
  child.setProcessEnvironment(env);
  const QString sockets = platform::CopyChannel::DefaultFolder();
  // The child counts as ready once a .sock entry appears in the copy channel folder.
  const auto listening = [&] {
    return !QDir(sockets).entryList({u"*.sock"_s}, QDir::System).isEmpty();
  };
  child.start(QCoreApplication::applicationFilePath(), {});
  ASSERT_TRUE(child.waitForStarted(testsupport::kChildWaitMs));
  // The wait ends early if the child exits. The following check then fails and prints the child's
  // output instead of waiting the full 60 seconds.
  ASSERT_TRUE(WaitUntil([&] { return listening() || child.state() != QProcess::Running; }, 60000));
  ASSERT_TRUE(listening()) << child.readAll().toStdString();

  // This copy stores a job (as the wizard does) and sets it up.
  const QString dir = Ini->GetAufVerz();
  WriteFile(dir + u"/M1.tif"_s, "II*\0tiff");
  TBroadcastJobParams params;
  params.SetText(u"JOBID=M1\r\nJOBART=0\r\n"_s);
  params.SaveToFile(dir + u"/M1.job"_s);
  const int id = AddRow(u"M1"_s, 6, kNow);
  // Broadcast as the wizard does after storing a job, before the set up changes the row.
  BroadcastNotification(ncJobCreated, 0);
  Reload();
  Frame->DoEinrichten(NodeOf(id));
  ASSERT_EQ(Row(id)->RecJobId(), u"1000"_s);
  // 120 seconds covers the child's own 90-second wait, so the child's exit code decides the
  // result.
  ASSERT_TRUE(child.waitForFinished(120000));
  EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
}

}  // namespace
