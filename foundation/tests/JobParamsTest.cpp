/*
 * Tests TBroadcastJobParams, a list of KEY=value lines with typed getters and setters generated
 * from MEROWIN_JOB_KEYS. AllKeys turns that key table into one set and get case per key, so the
 * round-trip test covers every key without naming each one. The other tests check the list rules,
 * how numbers, booleans and times are read and written, and the refusal of line breaks. The file
 * tests check the Windows-1252 job file, link replacement in a shared folder and the helpers for
 * job file names; each test uses its own object and FreshDir folder.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>
#include <time.h>

#include "foundation/JobParams.h"
#include "foundation/tests/IniTestTools.h"

namespace {

using namespace Qt::StringLiterals;

// Every typed property: its key and a value other than the empty one.
struct KeyCase {
  // The key exactly as it is written in the text; get returns the value as text, and stored is the
  // text the setter should produce.
  const char *key;
  std::function<void(TBroadcastJobParams &)> set;
  std::function<QString(const TBroadcastJobParams &)> get;
  const char *stored;
};

// Expands MEROWIN_JOB_KEYS once, so the cases follow the order of the key table. Text keys get "v
// Name", integer keys -42 and boolean keys true, which is stored as "1".
std::vector<KeyCase> AllKeys() {
  std::vector<KeyCase> cases;
// The literals join before the _s suffix applies, so for Name Account the value is "v Account".
#define JOB_CASE_Text(Name, Key)                                                       \
  cases.push_back({Key, [](TBroadcastJobParams &p) { p.Set##Name(u"v " #Name ""_s); }, \
                   [](const TBroadcastJobParams &p) { return p.Get##Name(); }, "v " #Name});
#define JOB_CASE_Int(Name, Key)                                                                 \
  cases.push_back({Key, [](TBroadcastJobParams &p) { p.Set##Name(-42); },                       \
                   [](const TBroadcastJobParams &p) { return QString::number(p.Get##Name()); }, \
                   "-42"});
#define JOB_CASE_Bool(Name, Key)                               \
  cases.push_back(                                             \
      {Key, [](TBroadcastJobParams &p) { p.Set##Name(true); }, \
       [](const TBroadcastJobParams &p) { return p.Get##Name() ? u"true"_s : u"false"_s; }, "1"});
// Token pasting picks the macro from the type name in the key table, such as Text, Int or Bool.
#define JOB_CASE(Name, Type, Key) JOB_CASE_##Type(Name, Key)
  MEROWIN_JOB_KEYS(JOB_CASE)
  return cases;
}

TEST(JobParams, EveryKeyInDeclarationOrder) {
  TBroadcastJobParams p;
  QString expected;
  for (const KeyCase &c : AllKeys()) {
    c.set(p);
    expected += QString::fromLatin1(c.key) + "=" + QString::fromUtf8(c.stored) + "\r\n";
  }
  // 21 is the number of keys in the table; each setter added exactly one line.
  EXPECT_EQ(p.Count(), 21);
  EXPECT_EQ(p.Text(), expected);
  TBroadcastJobParams back;
  back.SetText(expected);
  for (const KeyCase &c : AllKeys()) {
    // Only boolean cases store "1", since text values begin with "v " and integers are "-42", and
    // their getters return "true".
    const QString want = QString::fromUtf8(c.stored) == "1" ? "true" : QString::fromUtf8(c.stored);
    EXPECT_EQ(c.get(back), want) << c.key;
  }
  // Missing keys read empty, 0 and false.
  TBroadcastJobParams empty;
  EXPECT_EQ(empty.GetAccount(), "");
  EXPECT_EQ(empty.GetPages(), 0);
  EXPECT_FALSE(empty.GetSMSFlash());
}

TEST(JobParams, ListRules) {
  TBroadcastJobParams p;
  // A lone CR, a lone LF and CRLF each end a line, which gives four lines. Both the line without
  // "=" and the duplicate STATUS are counted.
  p.SetText("status=3\rJOBNAME=Mailing a=b\nno equals sign\r\nSTATUS=9\r\n");
  EXPECT_EQ(p.Count(), 4);
  EXPECT_EQ(p.GetJobStatus(), 3);                   // first match, without case
  EXPECT_EQ(p.GetJobDescription(), "Mailing a=b");  // everything after the first "="
  p.SetJobStatus(4);
  // The setter rewrites the first matching line in place, so "status" stays in lower case.
  EXPECT_EQ(p.Strings().at(0), "status=4");  // keeps its place and its spelling
  p.SetPages(0);
  // An integer 0 is still written, but an empty text removes the line, as the next check shows.
  EXPECT_EQ(p.Values("SEITEN"), "0");
  p.SetFaxHeader("Sender");
  p.SetFaxHeader("");
  EXPECT_EQ(p.IndexOfName("FAXHEADERNAME"), -1);
  p.SetJobStatus(0);
  // Every line ends in CRLF, and a new key such as SEITEN is added at the end.
  EXPECT_EQ(p.Text(),
            "status=0\r\nJOBNAME=Mailing a=b\r\nno equals sign\r\nSTATUS=9\r\nSEITEN=0\r\n");
}

TEST(JobParams, NumbersAndBooleans) {
  struct Case {
    const char *text;
    int number;
    bool flag;
  };
  // Any integer other than 0 reads as true. Spaces around a number are accepted, but text,
  // fractions, values too large for int and empty text give 0 and false.
  for (const Case &c : {Case{"2", 2, true}, Case{"0", 0, false}, Case{"-1", -1, true},
                        Case{" 7 ", 7, true}, Case{"x", 0, false}, Case{"1.5", 0, false},
                        Case{"99999999999", 0, false}, Case{"", 0, false}}) {
    TBroadcastJobParams p;
    // The second line has no line break and is still read.
    p.SetText(u"WIEDERHOLUNG=%1\r\nRECIPIENTS=%1"_s.arg(QString::fromLatin1(c.text)));
    EXPECT_EQ(p.GetWiederholung(), c.flag) << c.text;
    EXPECT_EQ(p.GetTotalRecipients(), c.number) << c.text;
  }
}

TEST(JobParams, LineBreaksAreRefused) {
  TBroadcastJobParams p;
  p.SetAccount("K1");
  // CR, LF, CRLF and NUL are refused in both values and keys.
  for (const QString &bad : {u"x\r\nACCOUNT=evil"_s, u"x\nA=1"_s, u"x\r"_s, QString(QChar(0))}) {
    EXPECT_THROW(p.SetJobDescription(bad), EJobParamsError);
    EXPECT_THROW(p.SetValues(bad, "1"), EJobParamsError);
  }
  // A key may not hold "=" or be empty.
  EXPECT_THROW(p.SetValues("A=B", "1"), EJobParamsError);
  EXPECT_THROW(p.SetValues("", "1"), EJobParamsError);
  // A refused set leaves the list as it was.
  EXPECT_EQ(p.Text(), "ACCOUNT=K1\r\n");
}

TEST(JobParams, DateTimes) {
  const QByteArray oldTz = qgetenv("TZ");
  // A fixed zone keeps the expected times stable, and tzset makes the C library read the new TZ.
  // Both are restored at the end.
  qputenv("TZ", "Europe/Berlin");
  tzset();
  TBroadcastJobParams p;
  // A missing start time throws, while a missing send time gives an invalid QDateTime.
  EXPECT_THROW(p.GetStartDateTime(), EConvertError);
  EXPECT_FALSE(p.GetSendDateTime().isValid());
  const QDateTime local(QDate(2026, 7, 1), QTime(14, 30, 5), Qt::LocalTime);
  p.SetStartDateTime(local);
  // The stored time is UTC: 14:30:05 in Berlin summer (UTC+2) is written as 12:30:05.
  EXPECT_EQ(p.Values("Z-START"), "2026-07-01 12:30:05");
  EXPECT_EQ(p.GetStartDateTime(), local);
  p.SetValues("Z-START", "2026-13-01 00:00:00");
  EXPECT_THROW(p.GetStartDateTime(), EConvertError);
  p.SetValues("Z-SENT", "garbage");
  EXPECT_FALSE(p.GetSendDateTime().isValid());
  p.SetValues("Z-SENT", "2026-01-15 08:00:00");
  // In January Berlin is UTC+1, so 08:00 stored is 09:00 local time.
  EXPECT_EQ(p.GetSendDateTime(), QDateTime(QDate(2026, 1, 15), QTime(9, 0), Qt::LocalTime));
  if (oldTz.isNull())
    qunsetenv("TZ");
  else
    qputenv("TZ", oldTz);
  tzset();
}

TEST(JobParams, JobFileIsWindows1252WithoutBom) {
  const QString file = initest::FreshDir("job") + "/15061230.job";
  TBroadcastJobParams p;
  p.SetJobArt(0);
  p.SetClientJobId("15061230");
  p.SetJobDescription(u"Rundschreiben Müller – 5 €"_s);
  p.SetKostenstelle(u"Straße"_s);
  p.SaveToFile(file);
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  // Windows-1252 single bytes: ü is FC, the en dash 96, € 80 and ß DF. The file has no BOM. The
  // literal is split after \xDF so that "e" is not read as another hex digit.
  EXPECT_EQ(bytes,
            "JOBART=0\r\nJOBID=15061230\r\nJOBNAME=Rundschreiben M\xFCller \x96 5 \x80\r\n"
            "KOSTENSTELLE=Stra\xDF"
            "e\r\n");
  // This cross-check with iconv runs only when iconv is installed.
  if (testsupport::HaveProgram("iconv")) {
    QProcess iconv;
    iconv.start("iconv", {"-f", "WINDOWS-1252", "-t", "UTF-8", file});
    ASSERT_TRUE(iconv.waitForFinished(30000));
    EXPECT_EQ(iconv.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(iconv.readAllStandardOutput()), p.Text());
  }
  TBroadcastJobParams back;
  back.LoadFromFile(file);
  EXPECT_EQ(back.Text(), p.Text());
  // A text the file cannot hold leaves the old file as it was.
  p.SetJobDescription(u"日本"_s);
  EXPECT_THROW(p.SaveToFile(file), EJobParamsError);
  QFile again(file);
  ASSERT_TRUE(again.open(QIODevice::ReadOnly));
  EXPECT_EQ(again.readAll(), bytes);
  EXPECT_THROW(back.LoadFromFile(file + ".missing"), EJobParamsError);
}

// The job folder is shared by the program's users: a link another user put
// in place of a job file is replaced, never written through, and the new
// file is the group's in a shared folder.
TEST(JobParams, JobFileReplacesALinkAndIsShared) {
  const QString dir = initest::FreshDir("jobshared");
  // Setgid bit plus group rwx, so new files in the folder take the folder's group.
  ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 02770), 0);
  const QString priv = initest::FreshDir("private") + "/own.txt";
  {
    QFile f(priv);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("private\n");
  }
  const QString file = dir + "/15061231.job";
  // The job path starts as a link to a file outside the job folder.
  ASSERT_TRUE(QFile::link(priv, file));
  TBroadcastJobParams p;
  p.SetClientJobId("15061231");
  p.SaveToFile(file);
  QFile own(priv);
  ASSERT_TRUE(own.open(QIODevice::ReadOnly));
  EXPECT_EQ(own.readAll(), "private\n");
  const QFileInfo job(file);
  EXPECT_FALSE(job.isSymLink());
  struct stat st;
  ASSERT_EQ(::lstat(QFile::encodeName(file).constData(), &st), 0);
  // Group read and write, with nothing for others.
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  TBroadcastJobParams back;
  back.LoadFromFile(file);
  EXPECT_EQ(back.GetClientJobId(), "15061231");
  // Exactly one entry is left in the folder. QDir::System also counts links, so neither a
  // temporary file nor the old link remains.
  EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::System | QDir::Hidden).size(), 1);
}

TEST(JobParams, JobFileNames) {
  EXPECT_EQ(GetJobFileExt(0), ".tif");
  EXPECT_EQ(GetJobFileExt(1), ".sms");
  EXPECT_EQ(GetJobFileExt(2), ".eml");
  EXPECT_EQ(GetJobFileExt(7), ".vm");
  EXPECT_EQ(GetJobFileExt(5), "");
  EXPECT_EQ(GetJobFileName(1, "/jobs", "15061230"), "/jobs/15061230.sms");
  // A trailing slash and an extension that is already there are not doubled.
  EXPECT_EQ(GetJobFileName(0, "/jobs/", "15061230.tif"), "/jobs/15061230.tif");
  // A job type without an extension removes the existing ".tif".
  EXPECT_EQ(GetJobFileName(5, "/jobs", "15061230.tif"), "/jobs/15061230");
  // Only the last path part counts, so dots in folder names are kept and the name gets ".eml".
  EXPECT_EQ(GetJobFileName(2, "/a.b", "dir.x/name"), "/a.b/dir.x/name.eml");
}

}  // namespace
