/*
 * Tests TIniFile, the reader and writer for a single INI file. Reads ignore case in section and
 * key names, and the first match wins. Writes keep unrelated lines, refuse text that would add
 * lines, and replace the file while holding a lock. Each test starts from a fresh folder made by
 * initest::FreshDir. Later tests use root, fork and flock to check file modes,
 * rename-versus-in-place writing, lock timeouts and concurrent writers, and crudini checks that
 * another parser reads the written files the same way.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/Language.h"
#include "foundation/ini/IniFile.h"
#include "foundation/tests/IniTestTools.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

// Returns an empty array when the file cannot be opened, so a missing file compares equal to empty
// content.
QByteArray ReadBytes(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

// ASSERT_TRUE inside a void helper only ends this helper; the calling test goes on.
void WriteBytes(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

class IniFileTest : public ::testing::Test {
 protected:
  // Every test gets its own empty folder, so file_ never exists at the start.
  void SetUp() override { file_ = initest::FreshDir(QStringLiteral("ini")) + "/Test.ini"; }
  QString file_;
};

TEST_F(IniFileTest, ReadsWithoutCaseAndFirstMatchWins) {
  // The file has a case-variant duplicate key and a second section that differs from the first
  // only in case. Values are trimmed, and the line starting with ";" is a comment, not a key.
  WriteBytes(file_,
             "[Main]\n"
             "Host = first.example \n"
             "HOST=second\n"
             "Empty=\n"
             "; Comment=1\n"
             "[main]\n"
             "Extra=not seen\n"
             "Host=third\n");
  TIniFile ini(file_);
  EXPECT_EQ(ini.ReadString("MAIN", "host", "d"), "first.example");
  EXPECT_EQ(ini.ReadString("Main", "Empty", "d"), "");
  // Extra sits only in the second, lower-case [main], which reads never reach because the first
  // matching section wins.
  EXPECT_EQ(ini.ReadString("Main", "Extra", "d"), "d");
  EXPECT_EQ(ini.ReadString("Main", "; Comment", "d"), "d");
  EXPECT_EQ(ini.ReadString("Other", "Host", "d"), "d");
  EXPECT_TRUE(ini.SectionExists("mAiN"));
  EXPECT_TRUE(ini.ValueExists("main", "EMPTY"));
  EXPECT_FALSE(ini.ValueExists("main", "Extra"));
  QStringList keys;
  ini.ReadSection("Main", keys);
  // ReadSection lists every key line of the first section as written, including duplicates that
  // differ only in case.
  EXPECT_EQ(keys, QStringList({"Host", "HOST", "Empty"}));
  QStringList sections;
  ini.ReadSections(sections);
  // ReadSections keeps both spellings, since they are separate lines in the file.
  EXPECT_EQ(sections, QStringList({"Main", "main"}));
}

TEST_F(IniFileTest, MissingFileAndFolderGiveDefaults) {
  // The path runs through file_, which does not exist as a folder. Reads therefore give their
  // defaults, a write throws, and a delete of a missing key does nothing.
  TIniFile ini(file_ + "/no/such/folder.ini");
  EXPECT_EQ(ini.ReadString("A", "B", "def"), "def");
  EXPECT_EQ(ini.ReadInteger("A", "B", 7), 7);
  EXPECT_TRUE(ini.ReadBool("A", "B", true));
  EXPECT_FALSE(ini.SectionExists("A"));
  EXPECT_THROW(ini.WriteString("A", "B", "x"), EIniFileException);
  EXPECT_NO_THROW(ini.DeleteKey("A", "B"));
  // No failed call may create the missing folders as a side effect.
  EXPECT_FALSE(QFileInfo::exists(file_ + "/no"));
}

TEST_F(IniFileTest, IntegersAndBooleans) {
  struct Case {
    const char *text;
    int value;  // -12345 stands for "default"
  };
  // Numbers are 32-bit: "$" and "0x" mark hex, and a hex value up to $FFFFFFFF wraps, so $FFFFFFFF
  // is -1 and $80000000 is INT_MIN. Anything past that, trailing junk, an empty text or a decimal
  // point gives the default.
  const Case cases[] = {{"42", 42},
                        {" -17 ", -17},
                        {"+5", 5},
                        {"0x1F", 31},
                        {"0X1f", 31},
                        {"$ff", 255},
                        {"$FFFFFFFF", -1},
                        {"$80000000", -2147483647 - 1},
                        {"-$80000000", -2147483647 - 1},
                        {"-0x80000000", -2147483647 - 1},
                        {"-$7FFFFFFF", -2147483647},
                        {"-$1", -1},
                        {"+$10", 16},
                        {"-$80000001", -12345},
                        {"-$FFFFFFFF", -12345},
                        {"$100000000", -12345},
                        {"-2147483649", -12345},
                        {"2147483647", 2147483647},
                        {"-2147483648", -2147483647 - 1},
                        {"2147483648", -12345},
                        {"12abc", -12345},
                        {"", -12345},
                        {"0x", -12345},
                        {"1.5", -12345},
                        {"abc", -12345}};
  TIniFile ini(file_);
  for (const Case &c : cases) {
    ini.WriteString("N", "V", c.text);
    EXPECT_EQ(ini.ReadInteger("N", "V", -12345), c.value) << c.text;
    // ReadBool goes through the integer rule, so it is true exactly when the text parses to a
    // nonzero number; unparsable text gives the default false.
    EXPECT_EQ(ini.ReadBool("N", "V", false), c.value != 0 && c.value != -12345) << c.text;
  }
  ini.WriteInteger("N", "I", -3);
  ini.WriteBool("N", "T", true);
  ini.WriteBool("N", "F", false);
  EXPECT_EQ(ini.ReadString("N", "I", ""), "-3");
  // Booleans are written as 1 and 0.
  EXPECT_EQ(ini.ReadString("N", "T", ""), "1");
  EXPECT_EQ(ini.ReadString("N", "F", ""), "0");
  EXPECT_TRUE(ini.ReadBool("N", "missing", true));
}

TEST_F(IniFileTest, WritesKeepOtherLinesAndPlaceNewKeysInTheirSection) {
  WriteBytes(file_,
             "; keep me\r\n"
             "[One]\r\n"
             "a=1\r\n"
             "\r\n"
             "[Two]\r\n"
             "b=2\r\n");
  TIniFile ini(file_);
  ini.WriteString("one", "A", "10");
  ini.WriteString("ONE", "c", "3");
  ini.WriteString("Three", "d", "4");
  // All lines come back with LF endings. The comment line and the blank line stay, a new key goes
  // at the end of its own section before the blank line, and a new section is added after a blank
  // line at the end.
  EXPECT_EQ(ReadBytes(file_),
            "; keep me\n"
            "[One]\n"
            "a=10\n"
            "c=3\n"
            "\n"
            "[Two]\n"
            "b=2\n"
            "\n"
            "[Three]\n"
            "d=4\n");
}

// Proxy appears twice, differing only in case, and each copy holds a Server key in some case.
TEST_F(IniFileTest, DeleteKeyAndEraseSectionRemoveEveryCopy) {
  WriteBytes(file_, "[Proxy]\nServer=a\nserver=b\n[Other]\nx=1\n[PROXY]\nServer=c\nPort=8\n");
  TIniFile ini(file_);
  ini.DeleteKey("proxy", "SERVER");
  EXPECT_EQ(ini.ReadString("Proxy", "Server", "gone"), "gone");
  // Port lives only in the second copy, and reads never reach it.
  EXPECT_EQ(ini.ReadString("Proxy", "Port", ""), "");  // first section wins, Port is in the second
  ini.EraseSection("Proxy");
  EXPECT_FALSE(ini.SectionExists("Proxy"));
  // EraseSection removed both copies and left only [Other].
  EXPECT_EQ(ReadBytes(file_), "[Other]\nx=1\n");
  // Changing nothing does not touch the file.
  const QFileInfo before(file_);
  ini.DeleteKey("Nope", "x");
  // The modification time must not move when nothing changed, so a no-op is not written back.
  EXPECT_EQ(QFileInfo(file_).lastModified(), before.lastModified());
}

// Line breaks or a NUL in a value, key or section throw, as do "]" in a section name, "=", "[" or
// ";" in a key, and an empty key. The file stays byte for byte as before.
TEST_F(IniFileTest, RefusesTextsThatWouldInjectLines) {
  TIniFile ini(file_);
  ini.WriteString("QuazelProf", "Host", "safe.example");
  const QByteArray before = ReadBytes(file_);
  const QString bad[] = {QStringLiteral("x\r\n[QuazelProf]\r\nHost=evil"),
                         QStringLiteral("x\nHost=evil"), QStringLiteral("x\revil"),
                         QString::fromUtf16(u"x\u0000y", 3)};
  for (const QString &v : bad) {
    EXPECT_THROW(ini.WriteString("QuazelProf", "Host", v), EIniFileException);
    EXPECT_THROW(ini.WriteString("QuazelProf", v, "1"), EIniFileException);
    EXPECT_THROW(ini.WriteString(v, "Host", "1"), EIniFileException);
  }
  EXPECT_THROW(ini.WriteString("Quazel]Prof", "Host", "1"), EIniFileException);
  EXPECT_THROW(ini.WriteString("QuazelProf", "Host=x", "1"), EIniFileException);
  EXPECT_THROW(ini.WriteString("QuazelProf", "[Host", "1"), EIniFileException);
  EXPECT_THROW(ini.WriteString("QuazelProf", ";Host", "1"), EIniFileException);
  EXPECT_THROW(ini.WriteString("QuazelProf", "", "1"), EIniFileException);
  EXPECT_EQ(ReadBytes(file_), before);
  EXPECT_EQ(ini.ReadString("QuazelProf", "Host", ""), "safe.example");
}

// The test data is Windows-1252 text. Reads decode it, and the first write rewrites the whole file
// as UTF-8.
TEST_F(IniFileTest, ReadsOlderWindows1252FileAndRewritesItAsUtf8) {
  ASSERT_TRUE(QFile::copy(TEST_DATA("legacy1252.ini"), file_));
  // The copy may keep the test data's read-only mode, which would make the write below fail.
  QFile::setPermissions(file_, QFile::ReadOwner | QFile::WriteOwner);
  TIniFile ini(file_);
  EXPECT_EQ(ini.ReadString("Absender", "Name", ""), QString::fromUtf8("Müller & Söhne €"));
  EXPECT_EQ(ini.ReadString("ABSENDER", "telefon", ""), "0711 / 12 34");
  EXPECT_EQ(ini.ReadInteger("System", "Sprache", 0), 1);
  ini.WriteString("ABSENDER", "FaxNr", QString::fromUtf8("0711 – 99"));
  const QByteArray after = ReadBytes(file_);
  // The unchanged Name line now holds UTF-8 bytes, so the whole file was converted, not only the
  // new key.
  EXPECT_TRUE(after.contains("Name=M\xC3\xBCller & S\xC3\xB6hne \xE2\x82\xAC\n"));
  EXPECT_EQ(ini.ReadString("Absender", "Name", ""), QString::fromUtf8("Müller & Söhne €"));
  EXPECT_EQ(ini.ReadString("Absender", "FaxNr", ""), QString::fromUtf8("0711 – 99"));
}

TEST_F(IniFileTest, ByteOrderMarkIsSkipped) {
  // The three leading bytes are the UTF-8 byte order mark; without skipping it, [A] would not be
  // found as a section.
  WriteBytes(file_, "\xEF\xBB\xBF[A]\nk=\xC3\xA4\n");
  EXPECT_EQ(TIniFile(file_).ReadString("A", "k", ""), QString::fromUtf8("ä"));
}

TEST_F(IniFileTest, ModifyChangesSeveralKeysInOneReplacement) {
  TIniFile ini(file_);
  // Modify applies every change to one loaded document and writes it once. A key set and then
  // deleted in the same call never reaches the file.
  ini.Modify([](TIniDocument &doc) {
    doc.SetValue("H", "a", "1");
    doc.SetValue("H", "b", "2");
    doc.DeleteKey("H", "a");
  });
  EXPECT_EQ(ReadBytes(file_), "[H]\nb=2\n");
}

// Runs the function in a child process as the user "nobody"; its result is
// the child's exit code. Only root can do this.
int RunAsNobody(const QString &dir, const std::function<int()> &body) {
  // Let the other user reach the folder.
  for (QString d = dir; d.startsWith(testsupport::TestRoot()); d = QFileInfo(d).absolutePath())
    if (d != dir) ::chmod(QFile::encodeName(d).constData(), 0755);
  // Runs as uid 65534; the empty list is passed as the second argument of RunAsUser.
  return testsupport::RunAsUser(65534, {}, body);
}

// The folder is writable by everyone, so a write by renaming a new file over the old one would be
// possible. The 0644 mode must still stop nobody.
TEST_F(IniFileTest, ReadOnlyFileIsNotReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const QString dir = QFileInfo(file_).absolutePath();
  ::chmod(QFile::encodeName(dir).constData(), 0777);
  TIniFile(file_).WriteString("A", "k", "1");
  ::chmod(QFile::encodeName(file_).constData(), 0644);
  // The child returns 1 if it could not read, 2 if the write went through, and 0 if the write
  // threw as expected.
  EXPECT_EQ(RunAsNobody(dir,
                        [&] {
                          TIniFile ini(file_);
                          if (ini.ReadString("A", "k", "") != "1") return 1;
                          try {
                            ini.WriteString("A", "k", "2");
                          } catch (const EIniFileException &) {
                            return 0;
                          }
                          return 2;
                        }),
            0);
  EXPECT_EQ(TIniFile(file_).ReadString("A", "k", ""), "1");
}

// In a folder with the sticky bit another user's file cannot be replaced by
// a rename; the change is then written in place.
TEST_F(IniFileTest, SharedStickyFolderIsWrittenInPlace) {
  // Mode 01777 is a world-writable folder with the sticky bit; the file itself is 0666, so nobody
  // may write into it but not rename over it.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const QString dir = QFileInfo(file_).absolutePath();
  ::chmod(QFile::encodeName(dir).constData(), 01777);
  TIniFile(file_).WriteString("A", "k", "1");
  ::chmod(QFile::encodeName(file_).constData(), 0666);
  EXPECT_EQ(RunAsNobody(dir,
                        [&] {
                          TIniFile ini(file_);
                          ini.WriteString("A", "other", "from nobody");
                          ini.WriteString("A", "k", "2");
                          return 0;
                        }),
            0);
  TIniFile ini(file_);
  EXPECT_EQ(ini.ReadString("A", "k", ""), "2");
  EXPECT_EQ(ini.ReadString("A", "other", ""), "from nobody");
  // Both writes by nobody landed in the same root-owned file, in the order written.
  EXPECT_EQ(ReadBytes(file_), "[A]\nk=2\nother=from nobody\n");
  struct stat st;
  ASSERT_EQ(::stat(QFile::encodeName(file_).constData(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);  // still root's file: written in place
  // A single file in the folder means no temporary file was left over from a failed rename.
  EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), 1);
}

// A new file in a folder that the program's users share through its group
// (setgid, group-writable) is read and written by that group and nobody
// else; anywhere else it is the user's alone, whatever the umask (root's
// files, which the members read, keep the umask's read bits).
TEST_F(IniFileTest, NewFileModeFollowsTheSharedFolder) {
  const QString dir = QFileInfo(file_).absolutePath();
  struct Case {
    mode_t folder;
    mode_t file;
  };
  // Outside a shared group folder a new file gets 0600, except that root's files keep read bits
  // from umask 022 and get 0644.
  const mode_t own = ::geteuid() == 0 ? 0644 : 0600;
  // Only the setgid, group-writable folders (02770 and 02775) give 0660; plain group-writable
  // (0775), world-writable and sticky folders give the owner-only mode.
  const Case cases[] = {{02770, 0660}, {02775, 0660}, {0775, own}, {0777, own}, {01777, own}};
  // Fixes the umask so the expected modes do not depend on the environment; it is restored after
  // the loop.
  const mode_t old = ::umask(022);
  for (const Case &k : cases) {
    QFile::remove(file_);
    ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), k.folder), 0);
    TIniFile(file_).WriteString("A", "k", "1");
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(file_).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, k.file) << std::oct << k.folder;
  }
  ::umask(old);
  ::chmod(QFile::encodeName(dir).constData(), 0755);
}

// Another program holding the file's lock: a read and a write wait a
// bounded time, then say which file is held; the file is unchanged.
TEST_F(IniFileTest, HeldLockGivesAMessageNamingTheFile) {
  TIniFile(file_).WriteString("A", "k", "1");
  const QByteArray before = ReadBytes(file_);
  // A separate descriptor with an exclusive flock stands for another program holding the lock that
  // TIniFile waits for.
  const int holder = ::open(QFile::encodeName(file_).constData(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  const std::function<void()> operations[] = {
      [&] { TIniFile(file_).ReadString("A", "k", ""); },
      [&] { TIniFile(file_).WriteString("A", "k", "2"); },
  };
  for (const auto &operation : operations) {
    try {
      operation();
      ADD_FAILURE() << "no message";
    } catch (const EIniFileException &e) {
      EXPECT_TRUE(e.Message().contains(file_)) << e.what();
      // LangStr picks the word for the current language from German, English and Spanish, so the
      // check holds in any of the three.
      EXPECT_TRUE(e.Message().contains(LangStr({u"gesperrt"_s, u"held locked"_s, u"bloqueado"_s})))
          << e.what();
    }
  }
  ::close(holder);
  // After both operations gave up, the file is still byte for byte as before; once the holder
  // closes, writes work again.
  EXPECT_EQ(ReadBytes(file_), before);
  TIniFile(file_).WriteString("A", "k", "3");
  EXPECT_EQ(TIniFile(file_).ReadString("A", "k", ""), "3");
}

// Two processes write 500 distinct keys each into one file at the same time.
TEST_F(IniFileTest, TwoProcessesLoseNoWrite) {
  // Each child spreads its keys over three sections (i % 3), so the two writers keep hitting the
  // same sections.
  constexpr int kKeys = 500;
  TIniFile(file_).WriteString("Start", "x", "1");
  pid_t children[2];
  for (int p = 0; p < 2; ++p) {
    // After fork the child only writes and then calls _exit with 0 or 1, so it never returns into
    // the test framework.
    children[p] = ::fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) {
      int rc = 0;
      try {
        TIniFile ini(file_);
        for (int i = 0; i < kKeys; ++i)
          ini.WriteString(QStringLiteral("Proc%1").arg(i % 3),
                          QStringLiteral("P%1Key%2").arg(p).arg(i), QString::number(i * 7 + p));
      } catch (...) {
        rc = 1;
      }
      ::_exit(rc);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  // Load gives the whole parsed document, so every one of the 1000 keys can be checked without a
  // lock per read.
  const TIniDocument doc = TIniFile(file_).Load();
  int found = 0;
  for (int p = 0; p < 2; ++p)
    for (int i = 0; i < kKeys; ++i)
      if (doc.Value(QStringLiteral("Proc%1").arg(i % 3),
                    QStringLiteral("P%1Key%2").arg(p).arg(i)) == QString::number(i * 7 + p))
        ++found;
  EXPECT_EQ(found, 2 * kKeys);
  // Four sections: Start plus Proc0, Proc1 and Proc2.
  EXPECT_EQ(doc.Sections().size(), 4);
  // No temporary file stays behind.
  EXPECT_EQ(QDir(QFileInfo(file_).absolutePath()).entryList(QDir::Files).size(), 1);
}

// Writes values with spaces, non-ASCII text, "=", "%", quotes, "<" and an empty value, then has
// crudini read the file back.
TEST_F(IniFileTest, CrudiniReadsWhatWeWrite) {
  if (!testsupport::HaveProgram("crudini")) GTEST_SKIP() << "crudini is not installed";
  TIniFile ini(file_);
  const QMap<QString, QString> values = {
      {"VERZEICHNISSE/Common Data", "/var/lib/merowin/"},
      {"VERZEICHNISSE/User Data", QString::fromUtf8("/home/jörg/Aufträge")},
      {"HistoryMisc/letzter Mandant", "12"},
      {"Vinko/PrefixFaxNr", "</faxnr:"},
      {"Dorrel/MailToPrefix", "{"},
      {"PDFPrinter/Mailbody", "Hello<0D><0A>World = 100% \"quoted\""},
      {"Windows/frmMain", "10,20,800,600"},
      {"Empty/Value", ""},
      {"Sonder/Text", QString::fromUtf8("€ ß ñ 日本")},
  };
  for (auto it = values.begin(); it != values.end(); ++it) {
    const QString section = it.key().section('/', 0, 0);
    const QString key = it.key().section('/', 1);
    ini.WriteString(section, key, it.value());
  }
  bool ok = false;
  const auto seen = initest::CrudiniValues(file_, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(seen.size(), values.size());
  for (auto it = values.begin(); it != values.end(); ++it) {
    // The lookup key is the section plus the lower-cased key name.
    const QString k = it.key().section('/', 0, 0) + '/' + it.key().section('/', 1).toLower();
    EXPECT_EQ(seen.value(k, "<missing>"), it.value()) << qPrintable(it.key());
  }
}

}  // namespace
