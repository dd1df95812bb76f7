/*
 * Checks how TJobSummaryBuilder turns a job's choices into summary rows and broadcast parameters:
 * size warnings, detail rows, a start time converted from local time, optional keys, refused texts
 * and missing inputs. The fixture writes the document into a temporary folder and fixes the
 * builder's clock, so sizes and times repeat. A golden test compares the saved .job file byte for
 * byte and inspects the zip with zipinfo and unzip. A root-only test plants a link, FIFO or folder
 * at a document's name in a shared group folder as another account and checks the summary refuses
 * it.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "foundation/Language.h"
#include "foundation/tests/IniTestTools.h"
#include "jobs/JobSummary.h"
#include "platform/PlatformPaths.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

// An ASSERT here returns from this helper only, so a failed open shows up as a missing or short
// file in later checks.
void WriteBytes(const QString &path, qint64 size) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QByteArray(size, 'x'));
}

using testsupport::ReadAll;

// Runs the job's rules in a folder of its own, with Berlin as local zone.
class JobSummary : public ::testing::Test {
 protected:
  // TZ is saved before being overwritten, and tzset makes the C library reread it. TearDown
  // restores or unsets TZ and calls tzset again, so other tests keep their own zone.
  void SetUp() override {
    CurrentLanguage = kLangGerman;
    OldTz = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    tzset();
    C.JobArt = 0;
    C.JobId = u"F0000001"_s;
    C.JobFolder = Dir.path();
    C.Pages = 3;
    C.TarifText = u"Nacht"_s;
    C.WiederholungText = u"keine"_s;
    C.HeaderChoiceText = u"ohne"_s;
    C.StartOptionText = u"keine"_s;
    C.AnzE = C.AnzTotal = 8;
    C.SendeTermin = QDateTime(QDate(2026, 1, 15), QTime(22, 30));
    C.JobName = u"Rundschreiben"_s;
    // A fixed build time, taken when the start option asks for the time of building.
    Builder.Clock = [] { return QDateTime(QDate(2026, 7, 1), QTime(9, 15, 7)); };
    // 307200 bytes over C.Pages = 3 is 102400 bytes, or 100 KiB per page, which is the fine case
    // below.
    WriteBytes(Dir.filePath(u"F0000001.tif"_s), 307200);
  }
  void TearDown() override {
    if (OldTz.isNull()) {
      qunsetenv("TZ");
    } else {
      qputenv("TZ", OldTz);
    }
    tzset();
  }
  QByteArray OldTz;
  QTemporaryDir Dir;
  TJobChoices C;
  TJobSummaryBuilder Builder;
  TBroadcastJobParams P;
};

TSummaryRow RowOf(const QList<TSummaryRow> &rows, const QString &caption) {
  for (const TSummaryRow &r : rows) {
    if (r.Caption == caption) return r;
  }
  return {u"<none>"_s, {}, -1};
}

TEST_F(JobSummary, DocumentSizesAreMarkedByTheirSizePerPage) {
  struct Case {
    int kind;
    qint64 bytes;
    int pages;
    QString caption, value;
    int state;
  };
  // 409600 bytes / 3 pages = 136533 bytes, about 133 KiB per page. For kind 2 the size is counted
  // in total: 2500000 / 1024 = 2441 KiB. Each case overwrites the file GetJobFileName names for
  // its kind, and the builder's rounding and multiplier are pinned here as they stand.
  const Case cases[] = {
      {0, 409600, 3, u"Größe"_s, u"ca. 133kB pro Seite, 2-fache Übergröße"_s, kSummaryWarning},
      {0, 307200, 3, u"Größe"_s, u"ca. 100kB pro Seite"_s, kSummaryFine},
      {0, 1536, 1, u"Größe"_s, u"ca. 2kB pro Seite"_s, kSummaryFine},  // 1.5 rounds to even
      {2, 2500000, 0, u"eMail"_s, u"2441kB total, 3-fache Übergröße"_s, kSummaryWarning},
      {2, 1024000, 0, u"eMail"_s, u"1000kB total"_s, kSummaryFine},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value.toStdString());
    C.JobArt = c.kind;
    C.Pages = c.pages;
    C.MailSender = u"info@example.de"_s;
    WriteBytes(GetJobFileName(c.kind, Dir.path(), C.JobId), c.bytes);
    EXPECT_TRUE(Builder.Build(C, P));
    EXPECT_EQ(RowOf(Builder.Rows, c.caption), (TSummaryRow{c.caption, c.value, c.state}));
  }
}

TEST_F(JobSummary, DetailRowsShowOnlyWhatWasDropped) {
  // Of 10 recipients, 2 are duplicates and 8 remain. Only the total and the duplicate count appear
  // as detail rows, and RECIPIENTS holds the 8.
  C.AnzTotal = 10;
  C.AnzE = 8;
  C.AnzDupletten = 2;
  ASSERT_TRUE(Builder.Build(C, P));
  QList<TSummaryRow> details;
  for (const TSummaryRow &r : Builder.Rows) {
    if (r.State == kSummaryDetail) details.append(r);
  }
  const QList<TSummaryRow> expected = {{u"  gesamt"_s, u"10"_s, kSummaryDetail},
                                       {u"  doppelte"_s, u"2"_s, kSummaryDetail}};
  EXPECT_EQ(details, expected);
  EXPECT_EQ(P.Values(u"RECIPIENTS"_s), u"8"_s);
}

TEST_F(JobSummary, StartTimeAndOptionalKeys) {
  struct Case {
    int option;
    QString kostenstelle, name;
    QString zStart;
  };
  // A send time of 22:30 local in winter is UTC+1, giving 21:30 in Z-START. Option 2 takes the
  // builder's clock instead: 09:15:07 in summer at UTC+2 gives 07:15:07. KOSTENSTELLE and JOBNAME
  // are written only for non-empty text.
  const Case cases[] = {
      {0, u""_s, u""_s, u"2026-01-15 21:30:00"_s},
      {1, u"KST 4"_s, u"Rundschreiben"_s, u"2026-01-15 21:30:00"_s},
      {2, u""_s, u"x"_s, u"2026-07-01 07:15:07"_s},  // the build time, in summer
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.zStart.toStdString());
    // Each case gets a fresh params object, so a key written in an earlier case cannot linger into
    // a case that must lack it.
    TBroadcastJobParams params;
    C.StartOption = c.option;
    C.Kostenstelle = c.kostenstelle;
    C.JobName = c.name;
    ASSERT_TRUE(Builder.Build(C, params));
    EXPECT_EQ(params.Values(u"Z-START"_s), c.zStart);
    EXPECT_EQ(params.IndexOfName(u"KOSTENSTELLE"_s) >= 0, !c.kostenstelle.isEmpty());
    EXPECT_EQ(params.IndexOfName(u"JOBNAME"_s) >= 0, !c.name.isEmpty());
    EXPECT_EQ(params.Values(u"STARTOPTION"_s), QString::number(c.option));
  }
}

TEST_F(JobSummary, AHeaderSwitchedOffKeepsItsEarlierText) {
  C.Header = 1;
  C.HeaderName = u"Müller GmbH"_s;
  C.HeaderNumber = u"+49 40 1"_s;
  ASSERT_TRUE(Builder.Build(C, P));
  EXPECT_EQ(P.Values(u"FAXHEADER"_s), u"1"_s);
  // The same P is built again with the header off: FAXHEADER becomes 0, but FAXHEADERNAME keeps
  // the text from the first build.
  C.Header = 0;
  ASSERT_TRUE(Builder.Build(C, P));
  EXPECT_EQ(P.Values(u"FAXHEADER"_s), u"0"_s);
  EXPECT_EQ(P.Values(u"FAXHEADERNAME"_s), u"Müller GmbH"_s);
}

TEST_F(JobSummary, ATextTheListRefusesGivesAnErrorRowNamingTheField) {
  struct Case {
    QString headerName, jobName, caption;
  };
  // A line break in the header name or description, or a header name the list refuses, stops the
  // build. The last row is then an error row captioned with that field.
  const Case cases[] = {
      {u"Zeile\r\nZwei"_s, u"ok"_s, u"  Header Text"_s},
      {u"Łódź"_s, u"ok"_s, u"  Header Text"_s},
      {u"ok"_s, u"A\nB"_s, u"Beschreibung"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.caption.toStdString());
    C.Header = 1;
    C.HeaderName = c.headerName;
    C.JobName = c.jobName;
    TBroadcastJobParams params;
    EXPECT_FALSE(Builder.Build(C, params));
    ASSERT_FALSE(Builder.Rows.isEmpty());
    EXPECT_EQ(Builder.Rows.last().Caption, c.caption);
    EXPECT_EQ(Builder.Rows.last().State, kSummaryError);
    EXPECT_FALSE(Builder.Warning.isEmpty());
  }
}

TEST_F(JobSummary, MissingDocumentOrRecipientsStopTheJob) {
  // Having no recipients gives the Empfänger error. Once the document is removed as well, with
  // AnzE still 0, the last row is the Dokument error instead.
  C.AnzE = 0;
  EXPECT_FALSE(Builder.Build(C, P));
  EXPECT_EQ(Builder.Rows.last(),
            (TSummaryRow{u"Empfänger"_s, u"Keine Empfänger gefunden"_s, kSummaryError}));
  QFile::remove(Dir.filePath(u"F0000001.tif"_s));
  EXPECT_FALSE(Builder.Build(C, P));
  EXPECT_EQ(Builder.Rows.last(), (TSummaryRow{u"Dokument"_s, u"Liegt nicht vor"_s, kSummaryError}));
}

TEST_F(JobSummary, JobFileEqualsGoldenBytesAndThePackageHoldsBareNames) {
  C.Header = 1;
  C.HeaderName = u"Müller GmbH"_s;
  C.HeaderNumber = u"+49 40 1"_s;
  C.Tarif = 1;
  C.Kostenstelle = u"KST 4"_s;
  ASSERT_TRUE(Builder.Build(C, P));
  const QString job = Dir.filePath(u"F0000001.job"_s);
  P.SaveToFile(job);
  EXPECT_EQ(ReadAll(job), ReadAll(TEST_DATA("F0000001.job"))) << ReadAll(job).toStdString();

  // F0000002.dat belongs to another job and must stay out. Packing twice checks that the zip from
  // the first run is not packed into the second.
  WriteBytes(Dir.filePath(u"F0000001.dat"_s), 10);
  WriteBytes(Dir.filePath(u"F0000001.tok"_s), 10);
  WriteBytes(Dir.filePath(u"F0000002.dat"_s), 10);
  ASSERT_TRUE(ZipJobFiles(Dir.path(), C.JobId));
  ASSERT_TRUE(ZipJobFiles(Dir.path(), C.JobId));  // again: the old package is not packed
  QProcess zipinfo;
  // zipinfo -1 prints one stored name per line, so bare names show that no folder path was stored.
  // unzip -t then tests the archive's integrity.
  zipinfo.start(u"zipinfo"_s, {u"-1"_s, Dir.filePath(u"F0000001.zip"_s)});
  ASSERT_TRUE(zipinfo.waitForFinished());
  QStringList names = QString::fromUtf8(zipinfo.readAllStandardOutput()).split(u'\n');
  names.removeAll(QString());
  names.sort();
  EXPECT_EQ(names, (QStringList{u"F0000001.dat"_s, u"F0000001.tif"_s, u"F0000001.tok"_s}));
  QProcess unzip;
  unzip.start(u"unzip"_s, {u"-t"_s, Dir.filePath(u"F0000001.zip"_s)});
  ASSERT_TRUE(unzip.waitForFinished());
  EXPECT_EQ(unzip.exitCode(), 0);
}

}  // namespace

namespace {

constexpr uid_t kMember = 65531, kUser = 65532;
constexpr qint64 kPrivateSize = 123457;

// A test root of its own for the shared job folder.
class JobDocument : public initest::FreshRoots {};

// Another member puts, at the name of a job's document in the shared job
// folder, a link to the user's private file, a FIFO or a folder: the user's
// summary offers no such job for sending, never waits on the FIFO, never
// takes the private file's size, and names the document and the reason in
// the interface language.
TEST_F(JobDocument, ALinkFifoOrFolderAtTheDocumentIsNotOfferedAndNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  const gid_t group = testsupport::ShareMachineFolder();
  ASSERT_NE(group, 0u);
  const QString folder = platform::MachineDataDir() + u"/Aufträge"_s;
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 0, group), 0);
  // Mode 02770 lets owner and group read, write and enter, and others nothing. Setgid gives new
  // entries the folder's group, so both accounts in that group can work in the folder.
  ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 02770), 0);
  const QString own = testsupport::TestRoot() + u"/own"_s;
  ASSERT_TRUE(QDir().mkpath(own));
  const QString secret = own + u"/secret"_s;
  WriteBytes(secret, kPrivateSize);
  for (const QString &path : {own, secret}) {
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), kUser, kUser), 0);
    // The folder is 0700 and the file 0600, both owned by kUser, so the distinctive kPrivateSize
    // can reach SIZE only through the planted link.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), path == own ? 0700 : 0600), 0);
  }
  enum TPlanted { Link, Fifo, Folder };
  const char *const plantedNames[] = {"link", "FIFO", "folder"};
  // The reason each language gives: a link another account may have placed,
  // or no plain file.
  const QString reasons[][3] = {
      {u"Verweis"_s, u"link"_s, u"enlace"_s},
      {u"keine gewöhnliche Datei"_s, u"is no plain file"_s, u"no es un archivo normal"_s}};
  int language = 0;
  for (const int kind : {0, 1, 2}) {
    for (const TPlanted planted : {Link, Fifo, Folder}) {
      SCOPED_TRACE(kind);
      SCOPED_TRACE(plantedNames[planted]);
      // Language cycles 1, 2, 3 over the nine runs. The reasons table is indexed by language - 1
      // and by whether a link or another non-plain entry was planted.
      language = language % 3 + 1;
      const QString document = GetJobFileName(kind, folder, u"F1"_s);
      const QByteArray name = QFile::encodeName(document);
      // Acting as the other member, this clears whatever the previous run left at the name (unlink
      // for a link or FIFO, rmdir for a folder) and plants the new entry. A non-zero return fails
      // the run.
      ASSERT_EQ(testsupport::RunAsUser(kMember, {group},
                                       [&] {
                                         ::unlink(name.constData());
                                         ::rmdir(name.constData());
                                         switch (planted) {
                                           case Link:
                                             return ::symlink(QFile::encodeName(secret).constData(),
                                                              name.constData());
                                           case Fifo:
                                             return ::mkfifo(name.constData(), 0666);
                                           case Folder:
                                             return ::mkdir(name.constData(), 0777);
                                         }
                                         return 1;
                                       }),
                0);
      const QString reason = reasons[planted == Link ? 0 : 1][language - 1];
      int user = -1;
      // The build runs inside RanWithoutWaitingOnFifo, which reports a summary that would block
      // opening the FIFO rather than letting the test hang. The inner codes are decoded in the
      // message below.
      EXPECT_TRUE(testsupport::RanWithoutWaitingOnFifo(
          [&] {
            user = testsupport::RunAsUser(kUser, {group}, [&] {
              CurrentLanguage = language;
              TJobChoices c;
              c.JobArt = kind;
              c.JobId = u"F1"_s;
              c.JobFolder = folder;
              c.Pages = 3;
              c.AnzE = c.AnzTotal = 1;
              c.MailSender = u"info@example.de"_s;
              c.SendeTermin = QDateTime(QDate(2026, 1, 15), QTime(22, 30));
              TJobSummaryBuilder builder;
              TBroadcastJobParams params;
              if (builder.Build(c, params)) return 1;
              if (params.Values(u"SIZE"_s) == QString::number(kPrivateSize)) return 2;
              if (builder.Rows.isEmpty() || builder.Rows.last().State != kSummaryError) return 3;
              if (!builder.Warning.contains(document)) return 4;
              return builder.Warning.contains(reason) ? 0 : 5;
            });
          },
          {folder}))
          << "the summary waited on a FIFO";
      EXPECT_EQ(user, 0) << "1: offered, 2: the private file's size taken, 3: no error row, "
                            "4: the document not named, 5: the reason not given";
    }
  }
}

}  // namespace
