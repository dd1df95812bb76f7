// A common data folder named in the machine's settings ("Common Data"), set
// up as an administrator sets it up, and the built program started as
// installed by each of two real accounts, both members of the program's
// group, one of them also a member of a department's group. Judged on what
// each member is shown at the start, in German and English, and on where
// the clients are: the client choice at the start lists the clients of the
// folder the program works in (the named folder holds "Nord" and "Sued",
// the default folder "Haus" and "Hof").
//
// A set-up the rule refuses is told once, before the client choice and the
// main window: the named folder, the folder on its way that others can
// change (owner, group, mode), who could rename or replace it, the folder
// the program works in instead, and what to change; the lines it gives are
// then run as written (as root: sudo is what this machine's root needs none
// of), and the same member's next start works in the named folder. Honest
// set-ups start without a word in the named folder.
//
// MEROWIN_COMMON_DATA_PROGRAM names another merowin to drive (an older
// build, for the same table there).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <memory>

#include "foundation/ini/IniFile.h"
#include "platform/PlatformPaths.h"
#include "program/tests/DrivenProgramFixture.h"
#include "tests/support/ProgramDriver.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;
using testsupport::TProgramDriver;
using testsupport::TWidgetInfo;
using testsupport::WaitUntil;

// Named: the unity build puts neighbouring tests into this file's unit.
namespace commondatasetup {

enum class TWay {
  Default,             // nothing named
  GroupFolder,         // root:merowin 2770 below root's 0755 folders
  OwnFolder,           // the member's own 0700 folder
  Share,               // root:office 2775 share holding root:merowin 2770
  ShareSticky,         // the same, then the sticky remedy the text gives
  ShareClosed,         // the same, then the remedy that closes the share
  ShareFolderMissing,  // the share, the named folder not yet there
  OpenParent,          // a folder every account may change holding root:merowin 2770
  ProcSelfCwd,         // /proc/self/cwd/shared, the working folder holding it
};

// Who starts, in which language.
struct TStart {
  bool SecondMember;  // the member outside the department's group
  const char *Locale;
};

struct TRow {
  const char *Name;
  TWay Way;
  bool Refused;
  QList<TStart> Starts;
};
void PrintTo(const TRow &row, std::ostream *os) {
  *os << row.Name;
}

const QList<TStart> kToldStarts = {
    {false, "de_DE.UTF-8"}, {false, "C.UTF-8"}, {true, "de_DE.UTF-8"}};
const QList<TStart> kHonestStarts = {{false, "de_DE.UTF-8"}, {true, "C.UTF-8"}};

QByteArray Native(const QString &path) {
  return QFile::encodeName(path);
}

// What a member saw at one start.
struct TSeen {
  bool Started = false;
  QStringList Boxes;             // message boxes before the client choice, their texts
  bool BoxBeforeWindows = true;  // each came before the client choice and the main window
  QStringList Clients;           // the client choice's short names
  bool MainWindow = false;       // the main window came (no client choice)
};

class CommonDataSetUps : public FreshDrivenProgramTest, public ::testing::WithParamInterface<TRow> {
 protected:
  void SetUp() override {
    FreshDrivenProgramTest::SetUp();
    if (IsSkipped()) return;
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make accounts and act as them";
    Group = testsupport::ShareMachineFolder();
    ASSERT_NE(Group, 0u);
    for (Office = Group + 1; ::getgrgid(Office); ++Office) {
    }
    Member = std::make_unique<testsupport::TTestAccount>();
    Second = std::make_unique<testsupport::TTestAccount>();
    if (!Member->Valid() || !Second->Valid()) GTEST_SKIP() << "no account could be made (useradd)";
    Machine = QDir::cleanPath(platform::MachineDataDir());
    // The default folder's clients, in the machine's settings the members
    // share.
    WriteClients(Machine, {u"Haus"_s, u"Hof"_s});
    Settings(u"QuazelProf"_s, u"Version"_s, u"601"_s);
  }

  static void MakeFolder(const QString &path, uid_t owner, gid_t group, mode_t mode) {
    ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
    ASSERT_EQ(::chown(Native(path).constData(), owner, group), 0);
    ASSERT_EQ(::chmod(Native(path).constData(), mode), 0);
  }

  // A key of the machine's settings file, as the administrator writes it.
  void Settings(const QString &section, const QString &key, const QString &value) {
    const QString file = Machine + u"/Merowin.ini"_s;
    TIniFile(file).WriteString(section, key, value);
    ASSERT_EQ(::chown(Native(file).constData(), 0, Group), 0);
    ASSERT_EQ(::chmod(Native(file).constData(), 0660), 0);
  }

  // Two clients in the common file of the folder (root's and the group's
  // when no owner is given).
  void WriteClients(const QString &folder, const QStringList &names, uid_t owner = 0,
                    gid_t group = 0) {
    const QString file = folder + u"/Merowin.ini"_s;
    TIniFile ini(file);
    ini.WriteString(u"QuazelProf"_s, u"MultiMandant"_s, u"1"_s);
    for (int i = 0; i < names.size(); ++i)
      ini.WriteString(u"MULTI"_s, u"Mandant%1KdNr"_s.arg(i + 1), names[i]);
    ASSERT_EQ(::chown(Native(file).constData(), owner, owner ? group : Group), 0);
    ASSERT_EQ(::chmod(Native(file).constData(), 0660), 0);
  }

  // The set-up of the row; the folder "Common Data" names (empty: none).
  QString Arrange(TWay way) {
    const QString srv = root_ + u"/srv"_s;
    MakeFolder(srv, 0, 0, 0755);
    QString named;
    switch (way) {
      case TWay::Default:
        return {};
      case TWay::GroupFolder:
        MakeFolder(srv + u"/data"_s, 0, 0, 0755);
        named = srv + u"/data/merowin"_s;
        MakeFolder(named, 0, Group, 02770);
        break;
      case TWay::OwnFolder:
        MakeFolder(srv + u"/own"_s, Member->Uid(), Member->Gid(), 0700);
        named = srv + u"/own/merowin"_s;
        MakeFolder(named, Member->Uid(), Member->Gid(), 0700);
        WriteClients(named, {u"Nord"_s, u"Sued"_s}, Member->Uid(), Member->Gid());
        return named;
      case TWay::Share:
      case TWay::ShareSticky:
      case TWay::ShareClosed:
      case TWay::ShareFolderMissing:
        Share = srv + u"/office"_s;
        MakeFolder(Share, 0, Office, 02775);
        named = Share + u"/merowin"_s;
        if (way == TWay::ShareFolderMissing) return named;
        MakeFolder(named, 0, Group, 02770);
        break;
      case TWay::OpenParent:
        Share = srv + u"/open"_s;
        MakeFolder(Share, 0, 0, 0777);
        named = Share + u"/merowin"_s;
        MakeFolder(named, 0, Group, 02770);
        break;
      case TWay::ProcSelfCwd:
        WorkingFolder = srv + u"/work"_s;
        MakeFolder(WorkingFolder, 0, 0, 0755);
        MakeFolder(WorkingFolder + u"/shared"_s, 0, Group, 02770);
        WriteClients(WorkingFolder + u"/shared"_s, {u"Nord"_s, u"Sued"_s});
        return u"/proc/self/cwd/shared"_s;
    }
    WriteClients(named, {u"Nord"_s, u"Sued"_s});
    return named;
  }

  // The members' own folders as new: each start is the first of its user
  // there (the test's accounts share the test root's home folder).
  void FreshHome() {
    const QString home = root_ + u"/home"_s;
    QDir(home).removeRecursively();
    MakeFolder(home, 0, 0, 01777);
  }

  TSeen StartAs(const TStart &start) {
    FreshHome();
    TSeen seen;
    const testsupport::TTestAccount &account = start.SecondMember ? *Second : *Member;
    std::vector<gid_t> groups{Group};
    if (!start.SecondMember) groups.push_back(Office);
    QProcessEnvironment env = NoPrintServer();
    env.insert(u"LANG"_s, QString::fromLatin1(start.Locale));
    env.insert(u"LC_ALL"_s, QString::fromLatin1(start.Locale));
    TProgramDriver driver;
    if (!WorkingFolder.isEmpty()) driver.Process().setWorkingDirectory(WorkingFolder);
    const QString program = qEnvironmentVariable("MEROWIN_COMMON_DATA_PROGRAM");
    seen.Started =
        driver.StartProgramAsUser(program.isEmpty() ? testsupport::MerowinProgram() : program,
                                  account.Uid(), groups, 022, {}, env);
    if (!seen.Started) return seen;
    const auto shown = [&](const QString &cls) {
      return !driver.WindowLog().filter(u"show "_s + cls + u' ').isEmpty();
    };
    // Whether a window of the class is up now (its last line a "show").
    const auto up = [&](const QString &cls) {
      const QStringList lines = driver.WindowLog().filter(u" "_s + cls + u' ');
      return !lines.isEmpty() && lines.last().startsWith(u"show "_s);
    };
    // Boxes until the client choice or the main window comes.
    for (;;) {
      if (!WaitUntil(
              [&] {
                return driver.WindowLog().filter(u"show TfrmQZMessage "_s).size() >
                           seen.Boxes.size() ||
                       shown(u"TfrmMandant"_s) || shown(u"TfrmQZPOffice"_s) ||
                       driver.Process().state() == QProcess::NotRunning;
              },
              90000))
        break;
      if (driver.WindowLog().filter(u"show TfrmQZMessage "_s).size() <= seen.Boxes.size()) break;
      if (shown(u"TfrmMandant"_s) || shown(u"TfrmQZPOffice"_s)) seen.BoxBeforeWindows = false;
      QString text;
      WaitUntil(
          [&] {
            for (const TWidgetInfo &w : driver.Widgets())
              if (w.Window == u"frmQZMessage"_s && w.Name == u"lblMsgText"_s) text = w.Text;
            return !text.isEmpty();
          },
          30000);
      seen.Boxes << QString(text).replace(u'\r', u'\n');
      driver.Key(u"Return"_s);
      WaitUntil([&] { return !up(u"TfrmQZMessage"_s); }, 30000);
    }
    if (driver.WaitForWindow(u"TfrmMandant"_s, 1000)) {
      WaitUntil(
          [&] {
            for (const TWidgetInfo &w : driver.Widgets())
              if (w.Window == u"frmMandant"_s && !w.Rows.isEmpty())
                for (const QString &row : w.Rows) seen.Clients << row.section(u'\t', 1, 1);
            return !seen.Clients.isEmpty();
          },
          30000);
      seen.Clients.sort();
      // The choice given up ends the start.
      driver.Key(u"Escape"_s);
      driver.Process().waitForFinished(testsupport::kChildWaitMs);
    }
    seen.MainWindow = shown(u"TfrmQZPOffice"_s);
    return seen;
  }

  // The command lines under the n-th remedy of the text, as written.
  static QStringList RemedyLines(const QString &text, int n) {
    QList<QStringList> blocks;
    bool in = false;
    for (const QString &line : text.split(u'\n')) {
      const QString command = line.trimmed();
      if (command.startsWith(u"sudo "_s)) {
        if (!in) blocks.append(QStringList());
        blocks.last() << command;
        in = true;
      } else {
        in = false;
      }
    }
    return n < blocks.size() ? blocks[n] : QStringList();
  }

  // Runs the administrator's lines as root (who needs no sudo); false when
  // one fails.
  bool RunAsAdministrator(const QStringList &lines) {
    for (const QString &line : lines) {
      QProcess sh;
      sh.setProcessChannelMode(QProcess::MergedChannels);
      sh.start(u"sh"_s, {u"-c"_s, line.mid(5)});
      if (!sh.waitForFinished(60000) || sh.exitCode() != 0) {
        Told.push_back("remedy line failed: " + line.toStdString() + ": " +
                       sh.readAll().toStdString());
        return false;
      }
    }
    return !lines.isEmpty();
  }

  // What a refusal must say, in the start's language.
  void JudgeTold(const TRow &row, const TStart &start, const QString &named, const TSeen &seen,
                 std::map<std::string, bool> &cells) {
    const bool german = QString::fromLatin1(start.Locale).startsWith(u"de"_s);
    const std::string who = std::string(start.SecondMember ? "second member" : "member") +
                            (german ? ", German: " : ", English: ");
    const QString text = seen.Boxes.value(0);
    cells[who + "told once, before the client choice and the main window"] =
        seen.Boxes.size() == 1 && seen.BoxBeforeWindows;
    cells[who + "names the named folder and the folder used instead"] =
        text.contains(u'"' + QDir::cleanPath(named) + u'"') && text.contains(u'"' + Machine + u'"');
    const auto folderLine = [&](const QString &folder, const QString &group, const char *mode) {
      return text.contains(german ? u"\"%1\" (Besitzer root, Gruppe %2, Rechte %3)"_s.arg(
                                        folder, group, QLatin1String(mode))
                                  : u"\"%1\" (owner root, group %2, mode %3)"_s.arg(
                                        folder, group, QLatin1String(mode)));
    };
    switch (row.Way) {
      case TWay::Share:
      case TWay::ShareSticky:
      case TWay::ShareClosed:
      case TWay::ShareFolderMissing:
      case TWay::OpenParent: {
        const bool share = row.Way != TWay::OpenParent;
        cells[who + "names the folder others can change, owner, group, mode"] =
            share ? folderLine(Share, QString::number(Office), "2775")
                  : folderLine(Share, u"root"_s, "0777");
        const QString whoMay = share ? (german ? u"die Mitglieder der Gruppe \"%1\""_s
                                               : u"the members of the group \"%1\""_s)
                                           .arg(Office)
                                     : (german ? u"jedes Konto dieses Rechners"_s
                                               : u"every account of this machine"_s);
        cells[who + "says who could rename or replace it"] = text.contains(whoMay);
        const QString make =
            row.Way == TWay::ShareFolderMissing
                ? u"sudo install -d -o root -g %1 -m 2770 %2\n"_s.arg(Group).arg(named)
                : QString();
        cells[who + "remedies: sticky, closed, another way"] =
            RemedyLines(text, 0).join(u'\n') + u'\n' == make + u"sudo chmod +t %1\n"_s.arg(Share) &&
            RemedyLines(text, 1).join(u'\n') + u'\n' ==
                make + u"sudo chmod %1-w %2\n"_s.arg(share ? u"g"_s : u"go"_s, Share) &&
            text.contains(german ? u"nur root und die Gruppe \"%1\""_s.arg(Group)
                                 : u"only root and the group \"%1\""_s.arg(Group));
        break;
      }
      case TWay::ProcSelfCwd:
        cells[who + "says why: /proc, another folder for each start"] =
            text.contains(german ? u"für jedes Mitglied und jeden Start einen anderen Ordner"_s
                                 : u"another folder for each member and each start"_s) &&
            text.contains(u"\"/proc\""_s);
        break;
      default:
        break;
    }
    // No English inside the German text.
    if (german)
      cells[who + "no English inside the German text"] =
          !text.contains(QRegularExpression(u"\\b(the|folder|cannot|may|error)\\b"_s));
    cells[who + "clients from the default folder"] =
        seen.Clients == QStringList{u"Haus"_s, u"Hof"_s};
  }

  std::unique_ptr<testsupport::TTestAccount> Member, Second;
  gid_t Group = 0, Office = 0;
  QString Machine, Share, WorkingFolder;
  std::vector<std::string> Told;
};

TEST_P(CommonDataSetUps, EachMemberIsToldAtTheStartAndWorksWhereTheClientsAre) {
  const TRow &row = GetParam();
  const QString named = Arrange(row.Way);
  ASSERT_FALSE(HasFatalFailure());
  if (!named.isEmpty()) Settings(u"VERZEICHNISSE"_s, u"Common Data"_s, named);
  std::map<std::string, bool> cells;
  const QStringList own{u"Nord"_s, u"Sued"_s};
  QString remedyText;
  for (const TStart &start : row.Starts) {
    const TSeen seen = StartAs(start);
    for (const QString &box : seen.Boxes) Told.push_back(box.toStdString());
    ASSERT_TRUE(seen.Started);
    if (row.Refused) {
      JudgeTold(row, start, named, seen, cells);
      if (remedyText.isEmpty()) remedyText = seen.Boxes.value(0);
    } else {
      const std::string who = std::string(start.SecondMember ? "second member" : "member") + ": ";
      cells[who + "nothing told"] = seen.Boxes.isEmpty();
      cells[who + "clients from the named folder"] =
          seen.Clients == (named.isEmpty() ? QStringList{u"Haus"_s, u"Hof"_s} : own);
    }
  }
  if (row.Way == TWay::ShareFolderMissing)
    cells["nothing made in the share"] =
        QDir(Share).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty();
  if (row.Way == TWay::ShareSticky || row.Way == TWay::ShareClosed) {
    // The lines as written, then each member's start works in the share.
    cells["remedy lines run as written"] =
        RunAsAdministrator(RemedyLines(remedyText, row.Way == TWay::ShareSticky ? 0 : 1));
    for (const TStart &start : kHonestStarts) {
      const TSeen seen = StartAs(start);
      for (const QString &box : seen.Boxes)
        Told.push_back("after the remedy: " + box.toStdString());
      const std::string who =
          std::string(start.SecondMember ? "second member" : "member") + " after the remedy: ";
      cells[who + "nothing told"] = seen.Started && seen.Boxes.isEmpty();
      cells[who + "clients from the named folder"] = seen.Clients == own;
    }
  }
  std::string line = row.Name;
  int right = 0;
  for (const auto &[name, ok] : cells) {
    line += " | " + name + (ok ? ": yes" : ": NO");
    right += ok;
    EXPECT_TRUE(ok) << name;
  }
  std::cout << "[ table    ] " << row.Name << ": " << right << "/" << cells.size() << "\n"
            << "[ cells    ] " << line << "\n";
  for (const std::string &t : Told) std::cout << "[ told     ] " << t << "\n";
}

INSTANTIATE_TEST_SUITE_P(
    SetUps, CommonDataSetUps,
    ::testing::Values(
        TRow{"the default folder", TWay::Default, false, kHonestStarts},
        TRow{"a folder of the group below root's folders", TWay::GroupFolder, false, kHonestStarts},
        TRow{"the member's own private folder", TWay::OwnFolder, false, {{false, "C.UTF-8"}}},
        TRow{"a department's share, its group may rename", TWay::Share, true, kToldStarts},
        TRow{
            "the share, then its sticky remedy", TWay::ShareSticky, true, {{false, "de_DE.UTF-8"}}},
        TRow{"the share, then closed to its group", TWay::ShareClosed, true, {{false, "C.UTF-8"}}},
        TRow{"the share, the named folder not yet made",
             TWay::ShareFolderMissing,
             true,
             {{false, "de_DE.UTF-8"}}},
        TRow{"a folder every account may change above it", TWay::OpenParent, true, kToldStarts},
        TRow{"through /proc/self/cwd", TWay::ProcSelfCwd, true, kToldStarts}),
    [](const ::testing::TestParamInfo<TRow> &info) {
      std::string name;
      for (const char c : std::string(info.param.Name))
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
      return name;
    });

}  // namespace commondatasetup
