// The layers, the client list, the folders and the keys with behaviour of
// their own.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <climits>

#include <sys/stat.h>
#include <unistd.h>

#include "foundation/Scrambler.h"
#include "foundation/SystemTools.h"
#include "foundation/ini/QZIniFile.h"
#include "foundation/tests/IniTestTools.h"
#include "platform/PlatformPaths.h"

namespace {

// Each test starts with empty machine and user folders from the FreshRoots fixture.
class IniLayers : public initest::FreshRoots {};

// Reads one raw value from a file by path, giving "<missing>" when the key is absent, so the tests
// can tell an empty value from no key.
QString Raw(const QString &file, const QString &section, const QString &key) {
  return TIniFile(file).ReadString(section, key, "<missing>");
}

// Constructing the object creates the machine and user data folders but writes no INI file until a
// value is set.
TEST_F(IniLayers, FreshMachineGetsItsFoldersButNoFiles) {
  TQZIniFile f(0, ini_Prof_3);
  const QString machine = platform::MachineDataDir();
  EXPECT_TRUE(QFileInfo(machine).isDir());
  EXPECT_TRUE(QFileInfo(platform::UserDataDir()).isDir());
  EXPECT_EQ(f.FileName(), machine + "/Merowin.ini");
  EXPECT_EQ(f.GetCommonDataDir(), machine + "/");
  EXPECT_EQ(f.CommonIniFile()->FileName(), machine + "/Merowin.ini");
  EXPECT_EQ(f.GetMandantenVerzeichnis(), machine + "/");
  EXPECT_EQ(f.MandantIniFile()->FileName(), machine + "/Merowin.ini");
  EXPECT_EQ(f.UserIniFile()->FileName(), platform::UserDataDir() + "/Merowin.ini");
  EXPECT_FALSE(QFileInfo::exists(f.FileName()));
  EXPECT_FALSE(QFileInfo::exists(f.UserIniFile()->FileName()));
  // The common layer and the system layer are one file.
  f.CommonIniFile()->WriteString("Probe", "Key", "common");
  EXPECT_EQ(f.ReadString("probe", "key", ""), "common");
}

TEST_F(IniLayers, FoldersAndFilesOfTheProfessionalContext) {
  TQZIniFile f(0, ini_Prof_3);
  const QString c = platform::MachineDataDir() + "/";
  const QString p = f.GetProgramDir();
  EXPECT_EQ(p, platform::ProgramDir());
  const QString u = platform::UserDataDir();
  struct Case {
    QString got, want;
    bool created;
  };
  // The created flag marks getters that must also create their folder; the file paths are only
  // computed.
  const Case cases[] = {
      {f.GetLogFilesDir(), c + "LogFiles", true},
      {f.GetFilVerz(), c + "Filter", true},
      {f.GetAufVerz(), c + QString::fromUtf8("Aufträge"), true},
      {f.GetProtVerz(), c + "Protokolle", true},
      {f.GetDataVerz(), c + "Daten", true},
      {f.GetSMSVerz(), c + "SMS", true},
      {f.GetFormularVerzeichnis(), c + "Formulare", true},
      {f.GetFaxSendDir(), c + "FaxSend", true},
      {f.GetFaxReceiveDir(), c + "FaxReceive", true},
      {f.GetQZPDatabase(), c + "Merowin.mdb", false},
      {f.GetQZEDatabase(), "", false},
      {f.GetJournalFile(), c + "Quazel.jrn", false},
      {f.GetArchivFile(), c + "Quazel.arc", false},
      {f.GetOutlookAdressFile(), u + "/Quazel.tol", false},
      {f.GetJournalLayoutFile(), u + "/Quazel.jlo", false},
      {f.GetQZLogFile(), c + QString::fromUtf8("LogFiles/QZP DFÜ-Protokoll.txt"), false},
      {f.GetQZEServiceLogFile(), c + "LogFiles/QZE Service.log", false},
      {f.GetProfExeFile(), p + "/merowin", false},
      {f.GetLumoExeFile(), "", false},
      {f.GetQZUpdateFile(), u + "/QZPUpdate.zip", false},
      {f.GetLumoServiceName(), "QuazelLumo", false},
  };
  for (const Case &k : cases) {
    EXPECT_EQ(k.got, k.want);
    if (k.created) {
      EXPECT_TRUE(QFileInfo(k.got).isDir()) << qPrintable(k.got);
    }
  }
  EXPECT_EQ(f.GetQZProductCode(), "Z3W64");
  EXPECT_EQ(f.GetQZProgramVersionString(), "Merowin  V 6.01.64");
  f.SetQZUserId("K-123_a");
  // The last-error file name is the program folder plus "LastError." and the account id.
  EXPECT_EQ(f.GetLastErrorFile(), p + "/LastError.K-123_a");
  EXPECT_EQ(TQZIniFile(0, ini_LUMO_3).GetQZProgramVersionString(), "Solvane  V 3.12.64");
  EXPECT_EQ(TQZIniFile(0, ini_LUMO_3).GetQZProductCode(), "Z3L64");
}

TEST_F(IniLayers, EmptyFolderValuesCountAsMissing) {
  {
    TQZIniFile f(0, ini_Prof_3);
    // Empty folder values are written into the system file, then read back by a new object.
    f.WriteString("VERZEICHNISSE", "User Data", "");
    f.WriteString("VERZEICHNISSE", "Programm-Verzeichnis", "");
  }
  TQZIniFile f(0, ini_Prof_3);  // must not fail
  EXPECT_EQ(f.GetUserDataDir(), platform::UserDataDir());
  EXPECT_EQ(f.GetProgramDir(), platform::ProgramDir());
  // The raw getter returns the stored empty text, while GetProgramDir falls back to the platform
  // default.
  EXPECT_EQ(f.GetProgramDirRaw(), "");
  f.SetCommonDataDir("");
  EXPECT_EQ(f.GetCommonDataDir(), platform::MachineDataDir() + "/");
}

TEST_F(IniLayers, StoredFoldersAndProfileNames) {
  // The user's own private folders: the common data closed to others, the
  // user data below the user's home.
  const QString elsewhere = root_ + "/data";
  ASSERT_TRUE(QDir().mkpath(elsewhere));
  // Mode 0750 keeps the folder closed to other accounts, which is what a stored common data folder
  // must be to be used.
  ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0750), 0);
  const QString home = platform::HomeDir();
  ASSERT_TRUE(QDir().mkpath(home));
  {
    TQZIniFile f(0, ini_Prof_3);
    // The trailing slash of the program folder is dropped when read back.
    f.SetProgramDir(root_ + "/prog/");
    f.WriteString("VERZEICHNISSE", "User Data", home + "/users/dEFAULT uSER/Merowin/");
    f.SetCommonDataDir(elsewhere);
    EXPECT_EQ(f.GetProgramDir(), root_ + "/prog");
    EXPECT_EQ(f.GetProgramDirRaw(), root_ + "/prog");
    EXPECT_EQ(f.GetCommonDataDir(), elsewhere + "/");
    // The client layer moved with the common data folder.
    EXPECT_EQ(f.MandantIniFile()->FileName(), elsewhere + "/Merowin.ini");
  }
  TQZIniFile f(0, ini_Prof_3);
  const QString user = GetWindowsUserName();
  // The stored user data path comes back with the folder after users/ replaced by the current
  // user's name and the trailing slash dropped; the folder is then created.
  EXPECT_EQ(f.GetUserDataDir(), home + "/users/" + user + "/Merowin");
  EXPECT_TRUE(QFileInfo(f.GetUserDataDir()).isDir());
  // Made for the user alone.
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(f.GetUserDataDir()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(f.CommonIniFile()->FileName(), elsewhere + "/Merowin.ini");
  f.SetAliveFile("/some/where/Service.alive");
  // Only the file name of the alive file is stored; reading joins it to the program folder.
  EXPECT_EQ(Raw(f.FileName(), "Alive", "AliveFile"), "Service.alive");
  EXPECT_EQ(f.GetAliveFile(), root_ + "/prog/Service.alive");
}

// A stored common data folder that cannot be made stops no program: the
// default is used.
TEST_F(IniLayers, CommonDataDirThatCannotBeMadeFallsBackToTheDefault) {
  TQZIniFile f(0, ini_Prof_3);
  QFile file(root_ + "/plain");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  // root_/plain is a regular file, so the folder root_/plain/sub cannot be created.
  f.WriteString("VERZEICHNISSE", "Common Data", root_ + "/plain/sub");
  EXPECT_EQ(f.GetCommonDataDir(), platform::MachineDataDir() + "/");
  EXPECT_EQ(TQZIniFile(0, ini_Prof_3).MandantIniFile()->FileName(),
            platform::MachineDataDir() + "/Merowin.ini");
}

// A stored folder decides where this user's files go: another user's folder,
// for the user's private files one others may read or write in, and for the
// shared data one open to other accounts, is not taken. User data folders
// lie below the user's home here (the test root lies in a folder every
// account may write in).
TEST_F(IniLayers, FoldersOfOtherUsersAreNotTaken) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders to another user";
  struct Case {
    const char *key;
    uid_t owner;  // 0: this process's user
    mode_t mode;
    bool link;  // stored as a link to the folder
    bool taken;
  };
  // User data is taken only when it is this user's own folder with mode 0700 and not a link.
  // Common data is taken at 0700 or 02770; 0755, 01777 and 02775 are refused, as is any folder of
  // uid 65533, whether given directly or through a link.
  const Case cases[] = {
      {"User Data", 65533, 0700, false, false}, {"User Data", 0, 0777, false, false},
      {"User Data", 0, 0770, false, false},
      {"User Data", 0, 0700, false, true},      {"User Data", 65533, 0700, true, false},
      {"Common Data", 65533, 0755, false, false}, {"Common Data", 65533, 0700, true, false},
      {"Common Data", 0, 0700, false, true},      {"Common Data", 0, 0755, false, false},
      {"Common Data", 0, 01777, false, false},    {"Common Data", 0, 02770, false, true},
      {"Common Data", 0, 02775, false, false},
  };
  int n = 0;
  for (const Case &k : cases) {
    const bool user = QString::fromLatin1(k.key) == "User Data";
    const QString folder =
        (user ? platform::HomeDir() : root_) + "/stored/" + QString::number(++n);
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), k.mode), 0);
    if (k.owner != 0) ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), k.owner, k.owner), 0);
    QString stored = folder;
    if (k.link) {
      stored = folder + "-link";
      ASSERT_TRUE(QFile::link(folder, stored));
    }
    TQZIniFile f(0, ini_Prof_3);
    f.WriteString("VERZEICHNISSE", k.key, stored);
    const QString got = user ? f.GetUserDataDir() : f.GetCommonDataDir();
    const QString fallback =
        user ? platform::UserDataDir() : platform::MachineDataDir() + "/";
    // A taken common data folder comes back with a trailing slash, a taken user data folder
    // without one.
    EXPECT_EQ(got, k.taken ? (user ? stored : stored + "/") : fallback) << k.key << " case " << n;
    // The user's settings follow the folder; nothing lands in a refused one.
    {
      TQZIniFile probe(0, ini_Prof_3);
      probe.UserIniFile()->WriteString("Probe", "k", "1");
      probe.CommonIniFile()->WriteString("Probe", "k", "1");
    }
    // The probes above wrote into both layers, so a refused folder that stays empty shows the
    // files went to the fallback.
    if (!k.taken) EXPECT_TRUE(QDir(folder).isEmpty()) << k.key << " case " << n;
    f.DeleteKey("VERZEICHNISSE", k.key);
  }
  // Programs are started from the program folder: another user's is not it.
  const QString programs = root_ + "/stored/programs";
  ASSERT_TRUE(QDir().mkpath(programs));
  ASSERT_EQ(::chown(QFile::encodeName(programs).constData(), 65533, 65533), 0);
  TQZIniFile f(0, ini_Prof_3);
  // Program folders owned by uid 65533 are refused; after chown to root the same stored value is
  // accepted, so the owner is checked on each read.
  f.SetProgramDir(programs);
  EXPECT_EQ(f.GetProgramDir(), platform::ProgramDir());
  EXPECT_EQ(f.GetProfExeFile(), platform::ProgramDir() + "/merowin");
  ASSERT_EQ(::chown(QFile::encodeName(programs).constData(), 0, 0), 0);
  EXPECT_EQ(f.GetProgramDir(), programs);
}

// A folder below the common data folder that another user made and keeps
// to himself is refused with a message naming it.
TEST_F(IniLayers, SubFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders to another user";
  TQZIniFile f(0, ini_Prof_3);
  const QString logs = platform::MachineDataDir() + "/LogFiles";
  ASSERT_TRUE(QDir().mkpath(logs));
  ASSERT_EQ(::chown(QFile::encodeName(logs).constData(), 65533, 65533), 0);
  // Languages 1 to 3 index the German, English and Spanish words in the array below.
  for (int language = 1; language <= 3; ++language) {
    CurrentLanguage = language;
    try {
      f.GetLogFilesDir();
      ADD_FAILURE() << "another user's folder taken";
    } catch (const EIniFileException &e) {
      EXPECT_TRUE(e.Message().contains(logs)) << e.what();
      EXPECT_TRUE(e.Message().contains(
          std::array{"einem anderen Benutzer", "another user", "otro usuario"}[language - 1]))
          << e.what();
    }
  }
  // Root's and this user's folders are taken as before.
  ASSERT_EQ(::chown(QFile::encodeName(logs).constData(), 0, 0), 0);
  EXPECT_EQ(f.GetLogFilesDir(), logs);
}

TEST_F(IniLayers, ClientFolderInMultiClientOperation) {
  TQZIniFile f(0, ini_Prof_3);
  f.SetMandantKurzname(5, "12345");
  f.SetAktMandant(5);
  const QString common = f.GetCommonDataDir();
  // With multi-client operation off, the client folder is the common one even with client 5
  // selected.
  EXPECT_EQ(f.GetMandantenVerzeichnis(), common);  // multi-client operation is off
  f.SetQZMultiMandant(true);
  EXPECT_EQ(f.MandantIniFile()->FileName(), common + "Merowin.ini");
  // Turning multi-client on does not move the client file by itself; selecting the client again
  // does.
  f.SetAktMandant(5);  // the same number reopens the client file
  EXPECT_EQ(f.GetMandantenVerzeichnis(), common + "12345");
  EXPECT_TRUE(QFileInfo(common + "12345").isDir());
  EXPECT_EQ(f.MandantIniFile()->FileName(), common + "12345/Merowin.ini");
  EXPECT_EQ(f.GetAufVerz(), common + QString::fromUtf8("12345/Aufträge"));
  // In multi-client operation the queue name is the client's short name; with client 0 it falls
  // back to the account id.
  EXPECT_EQ(f.GetMandantQueueName(), "12345");
  f.SetName("Client five");
  EXPECT_EQ(Raw(common + "12345/Merowin.ini", "ABSENDER", "Name"), "Client five");
  // The client's name went only to the client file, not to the system file.
  EXPECT_EQ(Raw(f.FileName(), "ABSENDER", "Name"), "<missing>");
  f.SetAktMandant(0);
  f.SetQZUserId("ACC0");
  EXPECT_EQ(f.GetMandantQueueName(), "ACC0");
}

TEST_F(IniLayers, ClientList) {
  TQZIniFile f(0, ini_Prof_3);
  // FindMandant with an empty name gives the lowest free slot; an empty list gives slot 1.
  EXPECT_EQ(f.FindMandant(""), 1);
  EXPECT_EQ(f.CreateMandant("A1"), 1);
  EXPECT_EQ(f.CreateMandant("B2"), 2);
  EXPECT_EQ(f.CreateMandant("C3"), 3);
  EXPECT_EQ(f.FindMandant("B2"), 2);
  // Short names are matched with exact case.
  EXPECT_EQ(f.FindMandant("b2"), 0);
  EXPECT_EQ(f.FindMandant("Z9"), 0);
  f.DeleteMandant(2);
  // Deleting client 2 frees its slot, which then becomes the lowest free one and is reused by the
  // next CreateMandant.
  EXPECT_EQ(f.FindMandant(""), 2);
  EXPECT_EQ(f.CreateMandant("D4"), 2);
  QList<TMandantEntry> list;
  EXPECT_EQ(f.GetMandanten(list), 3);
  // GetMandanten returns the count and the entries in slot order.
  EXPECT_EQ(list, (QList<TMandantEntry>{{"A1", 1}, {"D4", 2}, {"C3", 3}}));
  // An empty value frees its slot too.
  f.CommonIniFile()->WriteString("MULTI", "Mandant1KdNr", "");
  EXPECT_EQ(f.CreateMandant("E5"), 1);
}

TEST_F(IniLayers, FullClientList) {
  TQZIniFile f(0, ini_Prof_3);
  // Fills all 999 slots in one Modify, so the file is written once.
  f.CommonIniFile()->Modify([](TIniDocument &doc) {
    for (int n = 1; n <= 999; ++n)
      doc.SetValue("MULTI", QStringLiteral("Mandant%1KdNr").arg(n), "K" + QString::number(n));
  });
  // With no free slot, both CreateMandant and FindMandant("") give 0.
  EXPECT_EQ(f.CreateMandant("New"), 0);
  EXPECT_EQ(f.FindMandant(""), 0);
  f.DeleteMandant(7);
  EXPECT_EQ(f.CreateMandant("New"), 7);
  EXPECT_EQ(f.GetMandantKurzname(7), "New");
}

TEST_F(IniLayers, PathNamesAreChecked) {
  TQZIniFile f(0, ini_Prof_3);
  // 65 characters is one over the limit; 64 is accepted further down.
  const QString tooLong(65, QLatin1Char('k'));
  for (const QString &name :
       {QStringLiteral("../x"), QStringLiteral("a/b"), QStringLiteral("."), QStringLiteral(".."),
        QStringLiteral("a\\b"), QStringLiteral("a\tb"), QStringLiteral("a:b"), tooLong}) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_FALSE(IsValidPathName(name));
    EXPECT_THROW(f.CreateMandant(name), EIniFileException);
    EXPECT_THROW(f.SetMandantKurzname(1, name), EIniFileException);
    EXPECT_THROW(f.SetQZUserId(name), EIniFileException);
  }
  // One folder name of any script, as older installations stored them.
  for (const QString &name :
       {QStringLiteral("x y"), QString::fromUtf8("\xC3\xA4"), QString::fromUtf8("M\xC3\xBCller"),
        QStringLiteral("k.1_a-b"), QString(64, QLatin1Char('k'))}) {
    // Spaces, non-ASCII letters, dots, underscores and dashes are all accepted as a single folder
    // name.
    SCOPED_TRACE(name.toStdString());
    EXPECT_TRUE(IsValidMandantName(name));
    EXPECT_NO_THROW(f.SetMandantKurzname(1, name));
    EXPECT_EQ(f.GetMandantKurzname(1), name);
    EXPECT_NO_THROW(f.SetQZUserId(name));
  }
  f.SetMandantKurzname(1, QString());
  // A folder that all clients share is no client's folder, in any case.
  for (const char *shared :
       {"LogFiles", "filter", "FAXEMPFANG", "Personalisierung", "AUFTR\xC3\x84GE", "Merowin.ini"}) {
    // Folder names that all clients share are refused in any case, including the upper-case
    // non-ASCII spelling.
    const QString name = QString::fromUtf8(shared);
    SCOPED_TRACE(shared);
    EXPECT_TRUE(IsValidPathName(name));
    EXPECT_TRUE(IsSharedDataName(name));
    EXPECT_THROW(f.CreateMandant(name), EIniFileException);
    EXPECT_THROW(f.SetMandantKurzname(1, name), EIniFileException);
  }
  f.CommonIniFile()->WriteString("MULTI", "Mandant2KdNr", "Filter");
  f.SetQZMultiMandant(true);
  // A shared folder name stored by hand as a short name is caught when the client is selected in
  // multi-client operation.
  EXPECT_THROW(f.SetAktMandant(2), EIniFileException);
  f.SetQZMultiMandant(false);
  f.SetAktMandant(0);
  f.CommonIniFile()->WriteString("MULTI", "Mandant2KdNr", "");
  // Client numbers run from 1 to 999; 0 and 1000 throw.
  EXPECT_THROW(f.SetMandantKurzname(0, "A"), EIniFileException);
  EXPECT_THROW(f.SetMandantKurzname(1000, "A"), EIniFileException);
  // None of the refused calls stored anything, so slot 1 is still free.
  EXPECT_EQ(f.FindMandant(""), 1);
  // A short name edited into the file by hand does not lead out of the folder.
  f.CommonIniFile()->WriteString("MULTI", "Mandant1KdNr", "../x");
  f.SetQZMultiMandant(true);
  // Selecting a client whose stored name leaves the folder throws before any folder is created.
  EXPECT_THROW(f.SetAktMandant(1), EIniFileException);
  EXPECT_FALSE(QFileInfo::exists(platform::MachineDataDir() + "/../x"));
}

TEST_F(IniLayers, LineBreaksNeverReachTheFile) {
  TQZIniFile f(0, ini_Prof_3);
  f.SetQZHost("good.example");
  EXPECT_THROW(f.SetQZHost("x\r\n[QuazelProf]\r\nHost=evil"), EIniFileException);
  EXPECT_THROW(f.SetName("a\nAccount=evil"), EIniFileException);
  EXPECT_THROW(f.SetWindow("frm\nx", "1"), EIniFileException);
  QStringList history = {"ok", "bad\rline"};
  EXPECT_THROW(f.SetHistSMSTx(&history, "x"), EIniFileException);
  EXPECT_EQ(f.GetQZHost(), "good.example");
  // The refused SetName wrote nothing, so no Account line got into the file through it.
  EXPECT_EQ(f.GetQZUserId(), "");
  // One bad entry refuses the whole history, so nothing was written.
  EXPECT_EQ(f.GetHistSMSTx(nullptr), "");
}

TEST_F(IniLayers, GetMandantenNames) {
  TQZIniFile f(0, ini_Prof_3);
  f.SetQZMultiMandant(true);
  f.CreateMandant("K1");
  f.CreateMandant("K2");
  f.SetAktMandant(1);
  f.SetName("First");
  f.SetQZUserId("ACC1");
  f.SetAktMandant(2);
  f.SetQZUserId("ACC2");
  QList<TMandantEntry> names;
  EXPECT_EQ(f.GetMandantenNames(names), 2);
  // Each entry is the client's name followed by its account in brackets; a client with no name
  // gives only "[ACC2]".
  EXPECT_EQ(names, (QList<TMandantEntry>{{"First[ACC1]", 1}, {"[ACC2]", 2}}));
}

TEST_F(IniLayers, ServerKeysByContext) {
  TQZIniFile f(0, ini_Prof_3);
  // Defaults when nothing is stored: port 10010, timeout 60000 ms, SOAP off.
  EXPECT_EQ(f.GetQZPort(), 10010);
  EXPECT_EQ(f.GetQZTimeOut(), 60000);
  EXPECT_FALSE(f.GetQZUseSOAP());
  struct Case {
    int written;
    const char *stored;
    int read;
  };
  // The timeout is set in milliseconds but stored in whole seconds, at least 1. 90500 is stored as
  // "90" and read as 90000; 500, 0 and -5 all store "1" and read 1000.
  for (const Case &c : {Case{90500, "90", 90000}, Case{500, "1", 1000}, Case{0, "1", 1000},
                        Case{-5, "1", 1000}, Case{1000, "1", 1000}}) {
    f.SetQZTimeOut(c.written);
    EXPECT_EQ(Raw(f.FileName(), "QuazelProf", "TimeOut"), c.stored);
    EXPECT_EQ(f.GetQZTimeOut(), c.read);
  }
  f.WriteString("QuazelProf", "TimeOut", "99999999");
  // 99999999 seconds times 1000 does not fit in an int, so the read is capped at INT_MAX.
  EXPECT_EQ(f.GetQZTimeOut(), INT_MAX);
  // The alive interval follows the same seconds rule as the timeout.
  f.SetAliveInterval(90500);
  EXPECT_EQ(Raw(f.FileName(), "Alive", "AliveInterval"), "90");
  EXPECT_EQ(f.GetAliveInterval(), 90000);

  // Context 1 reads its version from the legacy key only.
  QDir().mkpath(platform::MachineDataDir() + "/Windows");
  TQZIniFile old(0, ini_Prof_2);
  EXPECT_EQ(old.FileName(), platform::MachineDataDir() + "/Windows/Quazel.ini");
  old.WriteInteger("MAIN", "Versions-Nummer", 507);
  old.WriteInteger("QuazelProf", "Version", 601);
  // In the ini_Prof_2 context the version comes from MAIN/Versions-Nummer; QuazelProf/Version,
  // written by SetQZVersion, is not read back.
  EXPECT_EQ(old.GetQZVersion(), 507);
  old.SetQZVersion(700);
  EXPECT_EQ(Raw(old.FileName(), "QuazelProf", "Version"), "700");
  EXPECT_EQ(old.GetQZVersion(), 507);
  // ... and its multi-client switch from [MULTI] "Modus"; writing goes elsewhere.
  old.SetQZMultiMandant(true);
  // SetQZMultiMandant writes to a key this context does not read, so the switch stays off until
  // [MULTI] Modus is set.
  EXPECT_FALSE(old.GetQZMultiMandant());
  old.WriteBool("MULTI", "Modus", true);
  EXPECT_TRUE(old.GetQZMultiMandant());
  // In this context the common data folder is a fixed subfolder of the machine folder.
  EXPECT_EQ(old.GetCommonDataDir(), platform::MachineDataDir() + "/Velmora");
}

TEST_F(IniLayers, LumoMultiClientSwitchHasTwoSources) {
  TQZIniFile f(0, ini_LUMO_3);
  EXPECT_FALSE(f.GetQZMultiMandant());
  // In the LUMO context either the hidden switch or the MultiMandant key in the common file turns
  // multi-client on.
  f.SetQZEMultiHidden(true);
  EXPECT_TRUE(f.GetQZMultiMandant());
  f.SetQZEMultiHidden(false);
  f.SetQZMultiMandant(true);
  EXPECT_EQ(Raw(f.CommonIniFile()->FileName(), "QuazelLumo", "MultiMandant"), "1");
  EXPECT_TRUE(f.GetQZMultiMandant());
}

TEST_F(IniLayers, ProxySectionIsErasedWithVersionZero) {
  TQZIniFile f(0, ini_Prof_3);
  f.SetProxyVersion(2);
  f.SetProxyServer("proxy.example");
  f.SetProxyPort(3128);
  f.SetProxyUsername(QString::fromUtf8("jörg"));
  f.SetProxyPassword("geheim");
  // The password is stored scrambled, never as plain text.
  EXPECT_NE(Raw(f.FileName(), "Proxy", "ProxyPassword"), "geheim");
  EXPECT_EQ(f.GetProxyUsername(), QString::fromUtf8("jörg"));
  EXPECT_EQ(f.GetProxyPassword(), "geheim");
  // Version 0 erases the whole Proxy section, so every proxy getter returns its empty default.
  f.SetProxyVersion(0);
  EXPECT_FALSE(f.SectionExists("Proxy"));
  EXPECT_EQ(f.GetProxyServer(), "");
  EXPECT_EQ(f.GetProxyPort(), 0);
  EXPECT_EQ(f.GetProxyUsername(), "");
  EXPECT_EQ(f.GetProxyPassword(), "");
  // The scrambler refuses this CJK password with EScrambleError instead of storing it.
  EXPECT_THROW(f.SetProxyPassword(QString::fromUtf8("日本")), EScrambleError);
}

TEST_F(IniLayers, FunctionSetBits) {
  TQZIniFile f(0, ini_Prof_3);
  // The default function set has fax, SMS, letter and PDF on and invoice off, which is 15; invoice
  // adds 16, giving 31.
  EXPECT_TRUE(f.GetQZEFaxEnabled());
  EXPECT_TRUE(f.GetQZESMSEnabled());
  EXPECT_TRUE(f.GetQZELetterEnabled());
  EXPECT_TRUE(f.GetQZELumoPDFEnabled());
  EXPECT_FALSE(f.GetQZEInvoiceEnabled());
  f.SetQZEInvoiceEnabled(true);
  EXPECT_EQ(f.GetQZEFunctionSet(), 31);
  f.SetQZEFaxEnabled(false);
  f.SetQZESMSEnabled(false);
  f.SetQZELetterEnabled(false);
  f.SetQZELumoPDFEnabled(false);
  // With only invoice left on, the stored set is 16.
  EXPECT_EQ(Raw(f.FileName(), "SYSTEM", "FSet"), "16");
  f.SetQZEInvoiceEnabled(false);
  // A set of 0 is not stored; the key is removed, and the read falls back to the default 15.
  EXPECT_EQ(Raw(f.FileName(), "SYSTEM", "FSet"), "<missing>");
  EXPECT_EQ(f.GetQZEFunctionSet(), 15);
}

TEST_F(IniLayers, ClientServerWritesFalseOnlyWhenPresent) {
  TQZIniFile f(0, ini_LUMO_3);
  // Writing false while no value exists creates no file; only once a true has been stored is false
  // written as "0".
  f.SetClientServer(false);
  EXPECT_FALSE(QFileInfo::exists(f.FileName()));
  EXPECT_FALSE(f.IsLumoNetActive());
  f.SetClientServer(true);
  EXPECT_TRUE(f.IsLumoNetActive());
  f.SetClientServer(false);
  EXPECT_EQ(Raw(f.FileName(), "LumoNet", "ClientServer"), "0");
}

TEST_F(IniLayers, JorvSecurityIsOffForAdministrators) {
  TQZIniFile f(0, ini_Prof_3);
  f.SetJorvSecurity(true);
  EXPECT_EQ(Raw(f.FileName(), "QuazelLumo", "JorvSecurity"), "1");
  // The stored 1 reads as true only for users who are not administrators.
  EXPECT_EQ(f.GetJorvSecurity(), !IsUserAdmin());
}

TEST_F(IniLayers, ScrambleKeySetting) {
  TQZIniFile f(0, ini_Prof_3);
  EXPECT_EQ(f.GetScrambleKey(), DefaultScrambleKey());
  // A stored key that is too short is ignored and the default is used, while setting one throws.
  f.WriteString("SYSTEM", "ScrambleKey", "too short");
  EXPECT_EQ(f.GetScrambleKey(), DefaultScrambleKey());
  EXPECT_THROW(f.SetScrambleKey("too short"), EIniFileException);
  const QString key(50, QLatin1Char('#'));
  f.SetScrambleKey(key);
  f.SetRxMailSMTPPassword("pw");
  f.SetQZPassword("account pw");
  // Both passwords are scrambled with the 50-character key just set.
  EXPECT_EQ(UnscrambleSetting(Raw(f.FileName(), "Faxempfang", "SMTPPassword"), key), "pw");
  EXPECT_EQ(UnscrambleSetting(Raw(f.FileName(), "QuazelProf", "Password"), key), "account pw");
  EXPECT_EQ(f.GetQZPassword(), "account pw");
}

TEST_F(IniLayers, AccountIdIsTakenOverFromTheLegacyKey) {
  TQZIniFile f(0, ini_Prof_3);
  const QString file = f.MandantIniFile()->FileName();
  // The account id sits only in the scrambled legacy MAIN/CODE5 key. The first read copies it in
  // plain text into QuazelProf/Account and keeps the legacy key.
  f.MandantIniFile()->WriteString("MAIN", "CODE5", ScrambleSetting("K4711"));
  EXPECT_EQ(f.GetQZUserId(), "K4711");
  EXPECT_EQ(Raw(file, "QuazelProf", "Account"), "K4711");
  EXPECT_NE(Raw(file, "MAIN", "CODE5"), "<missing>");
  // Written empty later, it is taken over again.
  f.SetQZUserId("");
  // An account written empty is taken over from the legacy key again on the next read.
  EXPECT_EQ(f.GetQZUserId(), "K4711");

  // Lumo: the legacy key goes away.
  TQZIniFile lumo(0, ini_LUMO_3);
  const QString lumoFile = lumo.MandantIniFile()->FileName();
  lumo.MandantIniFile()->WriteString("MAIN", "CODE9", ScrambleSetting("L1"));
  EXPECT_EQ(lumo.GetQZUserId(), "L1");
  EXPECT_EQ(Raw(lumoFile, "QuazelLumo", "Account"), "L1");
  // In the LUMO context the takeover removes the legacy CODE9 key.
  EXPECT_EQ(Raw(lumoFile, "MAIN", "CODE9"), "<missing>");
}

TEST_F(IniLayers, AccountIdWithoutAnyKeyIsWrittenEmpty) {
  TQZIniFile f(0, ini_Prof_3);
  EXPECT_EQ(f.GetQZUserId(), "");
  // With no key at all the account is read as empty and stored as an empty value.
  EXPECT_EQ(Raw(f.MandantIniFile()->FileName(), "QuazelProf", "Account"), "");
  // A legacy value that would break the file is not taken over.
  TQZIniFile lumo(0, ini_LUMO_3);
  lumo.MandantIniFile()->WriteString("MAIN", "CODE9", ScrambleSetting("a\r\nb"));
  // A legacy value that unscrambles to text with a line break is not copied, so the account stays
  // empty.
  EXPECT_EQ(lumo.GetQZUserId(), "");
}

TEST_F(IniLayers, PasswordFallsBackToTheLegacyKeyAsStored) {
  TQZIniFile f(0, ini_Prof_3);
  const QString file = f.MandantIniFile()->FileName();
  f.SetQZPassword("secret");
  EXPECT_EQ(UnscrambleSetting(Raw(file, "QuazelProf", "Password")), "secret");
  EXPECT_EQ(f.GetQZPassword(), "secret");
  f.SetQZPassword("");
  // An empty password removes the key instead of storing an empty scrambled value.
  EXPECT_EQ(Raw(file, "QuazelProf", "Password"), "<missing>");
  EXPECT_EQ(f.GetQZPassword(), "");
  f.MandantIniFile()->WriteString("MAIN", "CODE6", "RAW1234");
  // The legacy CODE6 value is returned as stored, without unscrambling.
  EXPECT_EQ(f.GetQZPassword(), "RAW1234");
}

TEST_F(IniLayers, ClientKeysWithRules) {
  TQZIniFile f(0, ini_Prof_3);
  const QString file = f.MandantIniFile()->FileName();
  EXPECT_EQ(f.GetRxTxInterval(), 30);
  // The interval has a floor of 5: stored 2 and -10 both read as 5; the default is 30.
  for (const auto &[stored, read] : {std::pair{"2", 5}, {"-10", 5}, {"5", 5}, {"6", 6}}) {
    TIniFile(file).WriteString("QuazelLumo", "RxTxInterval", stored);
    EXPECT_EQ(f.GetRxTxInterval(), read) << stored;
  }
  // Predefined prefixes exist for indexes 0 to 7; other indexes give an empty string.
  EXPECT_EQ(f.GetInvoicePredefinedPrefix(0), "</CustomerId:");
  EXPECT_EQ(f.GetInvoicePredefinedPrefix(7), "</Docname:");
  EXPECT_EQ(f.GetInvoicePredefinedPrefix(8), "");
  EXPECT_EQ(f.GetInvoicePredefinedPrefix(-1), "");
  EXPECT_EQ(f.GetInvoicePredefinedSuffix(3), ">");
  f.SetInvoiceUserPrefix(2, "<<");
  f.SetInvoiceUserSuffix(2, ">>");
  EXPECT_EQ(Raw(file, "Dorrel", "UserPrefix2"), "<<");
  EXPECT_EQ(f.GetInvoiceUserSuffix(2), ">>");
  f.SetInvoiceUserPrefix(2, "");
  // An empty user prefix removes its key.
  EXPECT_EQ(Raw(file, "Dorrel", "UserPrefix2"), "<missing>");
  f.SetPersonalisierung(4, "Kundennummer");
  EXPECT_EQ(Raw(file, "PERSONALISIERUNG", "Titel Personalisierung 4"), "Kundennummer");
  EXPECT_EQ(f.GetPersonalisierung(4), "Kundennummer");
}

TEST_F(IniLayers, MailBodyIsStoredOnOneLine) {
  TQZIniFile f(0, ini_Prof_3);
  const QString file = f.MandantIniFile()->FileName();
  f.SetPDFMailbody("Dear customer,\r\nyour invoice.");
  // Line breaks are stored as the literal text "<0D><0A>", so the body stays on one line.
  EXPECT_EQ(Raw(file, "PDFPrinter", "Mailbody"), "Dear customer,<0D><0A>your invoice.");
  EXPECT_EQ(f.GetPDFMailbody(), "Dear customer,\r\nyour invoice.");
  // Line ends of this system's editors count as line breaks too.
  f.SetPDFMailbody("a\nb\rc");
  // A lone LF or CR also becomes one full "<0D><0A>" pair.
  EXPECT_EQ(Raw(file, "PDFPrinter", "Mailbody"), "a<0D><0A>b<0D><0A>c");
  TIniFile(file).WriteString("PDFPrinter", "Mailbody", "x<0d><0a>y");
  // The hex tags are decoded in lower case as well.
  EXPECT_EQ(f.GetPDFMailbody(), "x\r\ny");
}

TEST_F(IniLayers, LanguageSetting) {
  TQZIniFile f(0, ini_Prof_3);
  const QString file = f.UserIniFile()->FileName();
  EXPECT_EQ(f.GetSprache(), GetSystemLanguage());
  // Only 1 to 3 count; 0, 4 or text that is not a number give the system language.
  for (const auto &[stored, read] : {std::pair{"0", GetSystemLanguage()},
                                     {"4", GetSystemLanguage()},
                                     {"x", GetSystemLanguage()},
                                     {"1", 1},
                                     {"3", 3}}) {
    TIniFile(file).WriteString("SYSTEM", "Sprache", stored);
    EXPECT_EQ(f.GetSprache(), read) << stored;
  }
  f.SetSprache(2);
  EXPECT_EQ(Raw(file, "SYSTEM", "Sprache"), "2");
}

TEST_F(IniLayers, HistoriesSkipEmptyEntries) {
  TQZIniFile f(0, ini_Prof_3);
  f.SetHistFaxRx({"one", "two", "", "four"});
  QStringList read;
  f.GetHistFaxRx(read);
  // The empty entry is dropped from the stored list.
  EXPECT_EQ(read, QStringList({"one", "two", "four"}));
  f.SetHistFaxRx({"only"});
  f.GetHistFaxRx(read);
  EXPECT_EQ(read, QStringList({"only"}));
  // A shorter list leaves no FaxRx1 key from the earlier, longer one.
  EXPECT_EQ(Raw(f.UserIniFile()->FileName(), "HistoryFaxRx", "FaxRx1"), "<missing>");
}

TEST_F(IniLayers, FaxAndMailSenderHistoriesShareASection) {
  TQZIniFile f(0, ini_Prof_3);
  const QStringList fax = {"+49 1", "+49 2", "+49 3", "+49 4"};
  const QStringList mail = {"a@x.de", "b@x.de"};
  f.SetHistFaxTx(&fax, "+49 2");
  f.SetHistMailTx(&mail, "b@x.de");
  const QStringList oneMail = {"c@x.de"};
  // Writing a one-entry mail list does not touch the fax list and leaves no MailTx1 behind.
  f.SetHistMailTx(&oneMail, "c@x.de");
  QStringList read;
  EXPECT_EQ(f.GetHistFaxTx(&read), "+49 2");
  EXPECT_EQ(read, fax);
  EXPECT_EQ(f.GetHistMailTx(&read), "c@x.de");
  EXPECT_EQ(read, oneMail);
  EXPECT_EQ(Raw(f.UserIniFile()->FileName(), "HistoryMailTx", "MailTx1"), "<missing>");
  // Without a list only the last entry changes.
  const QStringList sms = {"0171", "0172"};
  f.SetHistSMSTx(&sms, "0171");
  // Passing nullptr changes only the last entry and keeps the stored list.
  f.SetHistSMSTx(nullptr, "0172");
  EXPECT_EQ(f.GetHistSMSTx(&read), "0172");
  EXPECT_EQ(read, sms);
  EXPECT_EQ(f.GetHistSMSTx(nullptr), "0172");
  f.SetHistFaxNameTx(nullptr, "Name");
  f.SetHistMailNameTx(&sms, "");
  EXPECT_EQ(f.GetHistFaxNameTx(&read), "Name");
  // The fax name history got no list, so reading it gives an empty list.
  EXPECT_TRUE(read.isEmpty());
}

TEST_F(IniLayers, WindowPlaces) {
  TQZIniFile f(0, ini_Prof_3);
  f.SetWindowRect("frmMain", TRect{10, 20, 810, 620});
  // A rectangle is stored as left, top, width and height: 10,20,810,620 is stored as
  // "10,20,800,600".
  EXPECT_EQ(Raw(f.UserIniFile()->FileName(), "Windows", "frmMain"), "10,20,800,600");
  EXPECT_EQ(f.GetWindowRect("FRMMAIN"), (TRect{10, 20, 810, 620}));
  f.SetWindow("frmView", "1,2,3");
  // Window names are matched without case. A missing fourth field counts as height 0, so "1,2,3"
  // becomes right 4 and bottom 2.
  EXPECT_EQ(f.GetWindowRect("frmView"), (TRect{1, 2, 4, 2}));
  EXPECT_EQ(f.GetWindowRect("none"), TRect{});
  EXPECT_EQ(f.GetWindow("frmView"), "1,2,3");
  // A place whose edges leave the int range counts as absent.
  f.SetWindow("Protocol", "-2000000000,0,-200000000");
  // Left plus width here is about -2.2 billion, outside int, so the place reads as an empty TRect.
  EXPECT_EQ(f.GetWindowRect("Protocol"), TRect{});
}

TEST_F(IniLayers, NetIdIsDrawnOnce) {
  TQZIniFile f(0, ini_Prof_3);
  // The first read draws the id and stores it in the user file; a second object reads the same
  // value.
  const int first = f.GetNetId();
  EXPECT_GE(first, 0);
  EXPECT_EQ(Raw(f.UserIniFile()->FileName(), "QuazelLumo", "NetId"), QString::number(first));
  EXPECT_EQ(TQZIniFile(0, ini_Prof_3).GetNetId(), first);
}

TEST_F(IniLayers, LastPDFSaveDirFallsBack) {
  TQZIniFile f(0, ini_Prof_3);
  const QString docs = platform::UserDocumentsDir();
  EXPECT_FALSE(QFileInfo::exists(docs));
  // With nothing stored, the user's documents folder is returned and created.
  EXPECT_EQ(f.GetLastPDFSaveDir(), docs);
  EXPECT_TRUE(QFileInfo(docs).isDir());
  f.SetPDFSaveDir("/client/pdf");
  // The client's PDF folder comes before the documents folder, and the user's own last folder
  // comes before both; setting it leaves the client's value alone.
  EXPECT_EQ(f.GetLastPDFSaveDir(), "/client/pdf");
  f.SetLastPDFSaveDir("/user/pdf");
  EXPECT_EQ(f.GetLastPDFSaveDir(), "/user/pdf");
  EXPECT_EQ(f.GetPDFSaveDir(), "/client/pdf");
}

TEST_F(IniLayers, TwoObjectsSeeEachOthersWrites) {
  TQZIniFile a(0, ini_Prof_3);
  TQZIniFile b(0, ini_Prof_3);
  a.SetQZHost("one.example");
  // Each object reads the file again, so a write by one object is seen by the other at once.
  EXPECT_EQ(b.GetQZHost(), "one.example");
  b.SetLastTarif(3);
  EXPECT_EQ(a.GetLastTarif(), 3);
}

}  // namespace
