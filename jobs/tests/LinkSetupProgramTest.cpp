// The set-ups honest users and administrators make with links, each used
// by a real account of the machine (made for the test, with a private group
// of its own, a member of the program's group) through the built program on
// a private X server, talking to the provider stand-in: it starts to its
// main window, its print receiver comes up, a fax job is made from a TIFF
// document and a PNG picture loaded through the file dialog and handed over, its journal is
// fetched and read, an SMS text is kept in its job, recipients are
// imported, and the settings the day left are there after a restart.
//
// A set-up the rule refuses (an account whose primary group is the shared
// "users", umask 002, with dotfiles links in folders that group may write)
// is judged on what the user is told and when: once, at the start, before
// the main window, with the folder others can write, its owner, group and
// mode, why, and the ways out; nothing for the same cause afterwards.
//
// By default the set-ups of the umask 002 with dotfiles links run; with
// MEROWIN_LINK_SETUPS=all every one. MEROWIN_LINK_SETUP_PROGRAM names
// another merowin to drive (an older build, for the same table there).
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <tuple>
#include <memory>

#include "jobs/fmFaxPage.h"
#include "imaging/tiff/TIFFImage.h"
#include "jobs/import/Filter.h"
#include "jobs/tests/WizardProgramFixture.h"
#include "platform/PlatformPaths.h"
#include "tests/support/ProgramDriver.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;
using testsupport::TProgramDriver;
using testsupport::WaitUntil;

// Named: the unity build puts neighbouring tests into this file's unit.
namespace linksetupprogram {

enum class TSetUp {
  PlainHome,
  HomeThroughALink,
  Dotfiles022,
  Dotfiles002,
  Dotfiles002SharedGroup,
  Dotfiles077,
  XdgFoldersThroughLinks,
  TmpDirALink,
  MachineFolderARootLink,
  JobFolderARootLink,
  DocumentThroughAGroupShare,
  JobFolderClosedToMembers,
};

struct TSetUpCase {
  const char *Name;
  TSetUp Kind;
  int Umask;
  const char *Locale = nullptr;  // LANG of the program; the test's without
};
void PrintTo(const TSetUpCase &c, std::ostream *os) { *os << c.Name; }

QByteArray Native(const QString &path) {
  return QFile::encodeName(path);
}

bool RunTool(const QString &program, const QStringList &args, QString *out = nullptr) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit &&
                  p.exitCode() == 0;
  if (out) *out = QString::fromLocal8Bit(p.readAll());
  return ok;
}

// Moves a folder aside and puts a link of the owner's in its place.
void LinkInPlace(const QString &path, const QString &target, const QString &linkText,
                 uid_t owner) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(target).path()));
  ASSERT_EQ(::rename(Native(path).constData(), Native(target).constData()), 0)
      << path.toStdString();
  ASSERT_EQ(::symlink(Native(linkText).constData(), Native(path).constData()), 0);
  ASSERT_EQ(::lchown(Native(path).constData(), owner, owner), 0);
}

class LinkSetupProgram : public jobstest::WizardProgramFixture,
                         public ::testing::WithParamInterface<TSetUpCase> {
 protected:
  void SetUp() override {
    const bool all = qEnvironmentVariable("MEROWIN_LINK_SETUPS") == u"all"_s;
    if (!all && GetParam().Kind != TSetUp::Dotfiles002 &&
        !(GetParam().Kind == TSetUp::Dotfiles002SharedGroup &&
          qstrcmp(GetParam().Locale, "de_DE.UTF-8") == 0) &&
        GetParam().Kind != TSetUp::JobFolderClosedToMembers)
      GTEST_SKIP() << "MEROWIN_LINK_SETUPS=all runs this set-up";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make an account and act as it";
    WizardProgramFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (GetParam().Kind == TSetUp::Dotfiles002SharedGroup) {
      // The machine's shared group, also another account's primary group.
      const struct group *users = ::getgrnam("users");
      if (!users) GTEST_SKIP() << "no group \"users\" on this machine";
      Account = std::make_unique<testsupport::TTestAccount>(users->gr_gid);
      Neighbour = std::make_unique<testsupport::TTestAccount>(users->gr_gid);
    } else {
      Account = std::make_unique<testsupport::TTestAccount>();
    }
    if (!Account->Valid() || (Neighbour && !Neighbour->Valid()))
      GTEST_SKIP() << "no account could be made (useradd)";
    // The day's document: a page of the user's own.
    Home = platform::HomeDir();
    ASSERT_TRUE(QDir().mkpath(Home + u"/Documents"_s));
    TNoltTIFFFile tiff;
    QImage page(faxpage::kPageWidth, faxpage::kPageHeight, QImage::Format_RGB32);
    page.fill(Qt::white);
    tiff.Add(faxpage::MakeFaxPage(faxpage::NormalizeFaxPage(page, true)).release());
    tiff.SaveToFile(Home + u"/Documents/seite.tif"_s);
    ASSERT_TRUE(page.save(Home + u"/Documents/bild.png"_s));
    // Recipients to import, and the import as the user saved it before.
    testsupport::WriteAll(Home + u"/Documents/kunden.csv"_s,
                          "Name;Fax\nAnna;+49 30 5551001\nBernd;+49 30 5551002\n");
    {
      TFilter filter(DefinitionFileName(Ini->GetFilVerz(), u"Kunden"_s,
                                        QString::fromLatin1(kFilterExtension)));
      filter.SetName(u"Kunden"_s);
      filter.SetDataFile(Home + u"/Documents/kunden.csv"_s);
      filter.SetDelimiter(u';');
      filter.SetFirstRow(2);
      filter.SetAssignment(u"KdName"_s, u"Name"_s);
      filter.SetAssignment(u"KdFax"_s, u"Fax"_s);
    }
    MainData.reset();
    Ini = nullptr;
    // The machine folder shared with the program's group as the install
    // script shares it; the home folder the account's.
    Group = testsupport::ShareMachineFolder();
    ASSERT_NE(Group, 0u);
    QString out;
    ASSERT_TRUE(RunTool(u"python3"_s,
                    {QStringLiteral(MEROWIN_TEST_DATA "/../../../tools/convert-installation"),
                     u"--machine"_s, platform::MachineDataDir(), u"--rootdata"_s,
                     platform::RootDataDir(), u"--group"_s, QString::number(Group)},
                    &out))
        << out.toStdString();
    ASSERT_TRUE(RunTool(u"chown"_s, {u"-R"_s, Owner(), Home}, &out)) << out.toStdString();
    ASSERT_EQ(::chmod(Native(Home).constData(), 0700), 0);
    Document = Home + u"/Documents/seite.tif"_s;
    Picture = Home + u"/Documents/bild.png"_s;
    Arrange(GetParam());
    if (GetParam().Locale) {
      Extra.insert(u"LANG"_s, QString::fromLatin1(GetParam().Locale));
      Extra.insert(u"LC_ALL"_s, QString::fromLatin1(GetParam().Locale));
    }
  }

  uid_t User() const { return Account->Uid(); }
  // The user and the primary group, for chown.
  QString Owner() const { return u"%1:%2"_s.arg(Account->Uid()).arg(Account->Gid()); }

  // The set-up, made as the user or the administrator would have made it.
  void Arrange(const TSetUpCase &c) {
    const QString root = root_;
    const QString config = Home + u"/.config"_s, local = Home + u"/.local"_s;
    QDir().mkpath(config + u"/merowin"_s);
    QDir().mkpath(local + u"/share/merowin"_s);
    RunTool(u"chown"_s, {u"-R"_s, Owner(), Home});
    const mode_t folders = 0777 & ~mode_t(c.Umask < 0 ? 022 : c.Umask);
    switch (c.Kind) {
      case TSetUp::PlainHome:
        break;
      case TSetUp::HomeThroughALink:
        // /home on another disk, linked by the administrator.
        LinkInPlace(Home, root + u"/homes/u"_s, root + u"/homes/u"_s, 0);
        break;
      case TSetUp::Dotfiles022:
      case TSetUp::Dotfiles002:
      case TSetUp::Dotfiles002SharedGroup:
      case TSetUp::Dotfiles077:
        for (const QString &f : {Home, config, local, local + u"/share"_s})
          ASSERT_EQ(::chmod(Native(f).constData(), folders), 0);
        ASSERT_TRUE(QDir().mkpath(Home + u"/dotfiles"_s));
        LinkInPlace(config + u"/merowin"_s, Home + u"/dotfiles/merowin-config"_s,
                    u"../dotfiles/merowin-config"_s, User());
        LinkInPlace(local + u"/share/merowin"_s, Home + u"/dotfiles/merowin-data"_s,
                    u"../../dotfiles/merowin-data"_s, User());
        RunTool(u"chown"_s, {u"-R"_s, Owner(), Home + u"/dotfiles"_s});
        for (const QString &f :
             {Home + u"/dotfiles"_s, Home + u"/dotfiles/merowin-config"_s,
              Home + u"/dotfiles/merowin-data"_s})
          ASSERT_EQ(::chmod(Native(f).constData(), folders), 0);
        break;
      case TSetUp::XdgFoldersThroughLinks:
        ASSERT_TRUE(QDir().mkpath(Home + u"/xdg"_s));
        ASSERT_EQ(::chown(Native(Home + u"/xdg"_s).constData(), User(), User()), 0);
        LinkInPlace(config, Home + u"/xdg/config"_s, Home + u"/xdg/config"_s, User());
        LinkInPlace(local, Home + u"/xdg/local"_s, u"xdg/local"_s, User());
        break;
      case TSetUp::TmpDirALink: {
        const QString scratch = root + u"/scratch/u-tmp"_s;
        ASSERT_TRUE(QDir().mkpath(scratch));
        ASSERT_EQ(::chown(Native(scratch).constData(), User(), User()), 0);
        ASSERT_EQ(::chmod(Native(scratch).constData(), 0700), 0);
        QDir(Home + u"/tmp"_s).removeRecursively();
        ASSERT_EQ(::symlink(Native(scratch).constData(), Native(Home + u"/tmp"_s).constData()), 0);
        ASSERT_EQ(::lchown(Native(Home + u"/tmp"_s).constData(), User(), User()), 0);
        Extra.insert(u"TMPDIR"_s, Home + u"/tmp"_s);
        break;
      }
      case TSetUp::MachineFolderARootLink:
        // /var moved to another disk, linked by the administrator.
        LinkInPlace(platform::MachineDataDir(), root + u"/disk/merowin"_s,
                    root + u"/disk/merowin"_s, 0);
        break;
      case TSetUp::JobFolderARootLink: {
        const QString jobs = platform::MachineDataDir() + u"/Aufträge"_s;
        ASSERT_TRUE(QFileInfo(jobs).isDir());
        LinkInPlace(jobs, root + u"/disk2/Auftraege"_s, root + u"/disk2/Auftraege"_s, 0);
        break;
      }
      case TSetUp::JobFolderClosedToMembers:
        // Not a link: a job folder the members may read but not write in.
        ASSERT_EQ(::chmod(Native(platform::MachineDataDir() + u"/Aufträge"_s).constData(), 02750),
                  0);
        break;
      case TSetUp::DocumentThroughAGroupShare: {
        // A department's share (root, its group may write, setgid) where
        // the user keeps a link to the document.
        for (Department = Group + 1; ::getgrgid(Department); ++Department) {
        }
        const QString share = root + u"/share"_s;
        ASSERT_TRUE(QDir().mkpath(share));
        ASSERT_EQ(::chown(Native(share).constData(), 0, Department), 0);
        ASSERT_EQ(::chmod(Native(share).constData(), 02775), 0);
        ASSERT_EQ(::symlink(Native(Document).constData(), Native(share + u"/scan.tif"_s).constData()),
                  0);
        ASSERT_EQ(::lchown(Native(share + u"/scan.tif"_s).constData(), User(), Department), 0);
        ASSERT_EQ(::symlink(Native(Picture).constData(), Native(share + u"/bild.png"_s).constData()),
                  0);
        ASSERT_EQ(::lchown(Native(share + u"/bild.png"_s).constData(), User(), Department), 0);
        Document = share + u"/scan.tif"_s;
        Picture = share + u"/bild.png"_s;
        break;
      }
    }
  }

  bool Start() {
    Driver = std::make_unique<TProgramDriver>();
    Seen = 0;
    const QString program = qEnvironmentVariable("MEROWIN_LINK_SETUP_PROGRAM");
    std::vector<gid_t> groups{Group};
    if (Department) groups.push_back(Department);
    return Driver->StartProgramAsUser(program.isEmpty() ? testsupport::MerowinProgram() : program,
                                      User(), groups, GetParam().Umask, {}, Extra) &&
           Driver->WaitForWindow(u"TfrmQZPOffice"_s, 90000);
  }

  // No message box came since the last look (a refusal, a failed write);
  // expected ones (a confirmation) are passed over.
  bool NoMessage(int expected = 0) {
    const qsizetype boxes = Driver->WindowLog().filter(u"show TfrmQZMessage"_s).size();
    const bool none = boxes - Seen == expected;
    if (!none) Told.push_back(Dump());
    Seen = boxes;
    return none;
  }

  bool ReceiverUp() {
    if (!WaitUntil([&] { return !testsupport::PrintReceiversBelow(root_).isEmpty(); }, 30000))
      return false;
    // Started and stayed: no failure told beside the jobs.
    QThread::msleep(1500);
    QString log;
    for (QDirIterator it(root_, {u"messages.log"_s}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories |
                                                                   QDirIterator::FollowSymlinks);
         it.hasNext();)
      log += QString::fromUtf8(testsupport::ReadAll(it.next()));
    if (log.contains(u"RECEIVER_FAILED"_s)) Told.push_back(log.toStdString());
    return !log.contains(u"RECEIVER_FAILED"_s) &&
           !testsupport::PrintReceiversBelow(root_).isEmpty();
  }

  // A fax of the document and the picture, handed over: whether the
  // document loaded, whether the picture loaded (the job's document written
  // at the next page holds both pages), whether the stand-in holds the job.
  std::tuple<bool, bool, bool> FaxJob() {
    const auto [loaded, picture] = DocumentsPicked();
    if (!loaded) return {false, false, false};
    if (!picture || !ClickOn(u"btnWeiter"_s) || !HasFocus(u"vtGruppen"_s))
      return {true, picture, false};
    HandOver(u"Verweise"_s);
    const bool sent = !HasFatalFailure() &&
                      QDir(Standin->DataDir()).entryList({u"job-*.zip"_s}, QDir::Files).size() == 1;
    return {true, picture, sent && NoMessage(1)};
  }

  // The document and the picture picked in a new fax job, each without a
  // message: whether the document loaded, whether the picture loaded (the
  // job's document written at the next page holds both pages).
  std::pair<bool, bool> DocumentsPicked() {
    if (!ClickOn(u"mbFaxVersand"_s) ||
        !Driver->WaitForWindow(u"TfrmNewJob"_s, testsupport::kChildWaitMs) ||
        !ChooseFile(u"btnLoadFile"_s, Document))
      return {false, false};
    const bool loaded = WaitUntil(
        [&] {
          const auto show = Driver->Find(u"btnShowPage"_s);
          return show && show->Enabled;
        },
        30000);
    if (!loaded || !NoMessage()) return {false, false};
    return {true, ChooseFile(u"btnLoadFile"_s, Picture) && NoMessage() && ClickOn(u"btnWeiter"_s) &&
                      Await(u"tsSendeArt"_s) && DocumentPages() == 2};
  }

  // The pages of the job's document in the job folder (0 without one).
  int DocumentPages() {
    const QString jobs = platform::MachineDataDir() + u"/Aufträge"_s;
    const QStringList found = QDir(jobs).entryList({u"*.tif"_s}, QDir::Files);
    if (found.size() != 1) return 0;
    TNoltTIFFFile tiff;
    try {
      tiff.LoadFromFile(jobs + u'/' + found.first());
    } catch (const std::exception &e) {
      Told.push_back(e.what());
      return 0;
    }
    return tiff.Count();
  }

  // The job's journal asked of the stand-in and opened from the job list.
  bool JournalRead() {
    if (!Standin->Job("{\"id\": 1000, \"status\": 0, \"sentok\": 3}")) return false;
    std::optional<testsupport::TWidgetInfo> list;
    if (!WaitUntil(
            [&] {
              for (const testsupport::TWidgetInfo &w : Driver->Widgets())
                if (w.Name == u"vstStringTree"_s && w.Window == u"frmQZPOffice"_s &&
                    !w.Rows.filter(u"Verweise"_s).isEmpty())
                  list = w;
              return bool(list);
            },
            30000))
      return false;
    const auto row = At(list->Rect.left() + list->Rect.width() / 4, list->Rect.top() + 26);
    if (!Driver->Click(row) || !ClickWhenEnabled(u"mbStatus"_s)) return false;
    const QString journals = platform::MachineDataDir() + u"/Protokolle"_s;
    if (!WaitUntil([&] { return !QDir(journals).entryList({u"*.spr"_s}).isEmpty(); }, 30000) ||
        !WaitUntil([&] { return !Driver->Find(u"frmQZStatus"_s); }, 30000))
      return false;
    QProcess xdotool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"DISPLAY"_s, Driver->Display());
    xdotool.setProcessEnvironment(env);
    const QPoint at = row.Rect.center();
    xdotool.start(u"xdotool"_s,
                  {u"mousemove"_s, u"--sync"_s, QString::number(at.x()), QString::number(at.y()),
                   u"click"_s, u"--repeat"_s, u"2"_s, u"--delay"_s, u"80"_s, u"1"_s});
    xdotool.waitForFinished(testsupport::kChildWaitMs);
    if (!Driver->WaitForWindow(u"TfrmDispProtokoll"_s, 30000)) return false;
    std::optional<testsupport::TWidgetInfo> rows;
    const bool read = WaitUntil(
        [&] {
          rows.reset();
          for (const testsupport::TWidgetInfo &w : Driver->Widgets())
            if (w.Window == u"frmDispProtokoll"_s && w.Name == u"vstStringTree"_s) rows = w;
          return rows && rows->Rows.size() == 4;
        },
        20000);
    Driver->Key(u"Escape"_s);
    WaitUntil([&] { return !Driver->Find(u"frmDispProtokoll"_s); }, 20000);
    return read && NoMessage();
  }

  // An SMS text typed and taken to the next page: it is kept in its job
  // folder; the wizard is then given up.
  bool SmsTextKept() {
    const QString text = u"Gruss aus dem Verweis"_s;
    if (!ClickOn(u"mbSMSVersand"_s) ||
        !Driver->WaitForWindow(u"TfrmNewJob"_s, testsupport::kChildWaitMs) ||
        !HasFocus(u"mmSMS"_s) || !Driver->Type(text) || !ClickOn(u"btnWeiter"_s))
      return false;
    const QString jobs = platform::MachineDataDir() + u"/Aufträge"_s;
    const bool kept = WaitUntil(
        [&] {
          for (const QString &name : QDir(jobs).entryList({u"*.sms"_s}, QDir::Files))
            if (testsupport::ReadAll(jobs + u'/' + name).contains(text.toLatin1())) return true;
          return false;
        },
        30000);
    const bool quiet = NoMessage();
    if (ClickOn(u"btnCancel"_s) && Driver->WaitForWindow(u"TfrmQZMessage"_s))
      Driver->Key(u"Return"_s);
    WindowClosed(u"TfrmNewJob"_s);
    Seen = Driver->WindowLog().filter(u"show TfrmQZMessage"_s).size();
    return kept && quiet;
  }

  // The saved import of two recipients run from the address book.
  bool Imported() {
    if (!ClickOn(u"mbEmpfaenger"_s) || !ClickOn(u"Import"_s) ||
        !Driver->WaitForWindow(u"TfrmImport"_s, testsupport::kChildWaitMs) ||
        !ClickOn(u"cbFilter"_s))
      return false;
    QThread::msleep(300);
    if (!Driver->Key(u"Return"_s) || !Await(u"Kunden"_s)) return false;
    for (int step = 0; step < 3; ++step) {
      if (!ClickOn(u"btnWeiter"_s)) return false;
      QThread::msleep(300);
    }
    std::optional<testsupport::TWidgetInfo> result;
    const bool done = ClickWhenEnabled(u"btnImport"_s) &&
                      WaitUntil(
                          [&] {
                            for (const testsupport::TWidgetInfo &w : Driver->Widgets())
                              if (w.Text.startsWith(u"Importergebnis:"_s)) result = w;
                            return bool(result);
                          },
                          60000);
    const bool both = done && QString(result->Text).replace(u'\r', u' ').contains(u"2 von 2"_s);
    if (done && !both) Told.push_back(result->Text.toStdString());
    if (done) Driver->Key(u"Return"_s);
    const bool quiet = NoMessage(done ? 1 : 0);
    if (ClickOn(u"btnCancel"_s)) WindowClosed(u"TfrmImport"_s);
    return both && quiet;
  }

  // The user's settings as the program left them at its end, the same
  // after a new start and its end.
  QByteArray UserSettings() {
    QByteArray all;
    for (QDirIterator it(root_, {u"Merowin.ini"_s}, QDir::Files | QDir::Hidden,
                         QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
         it.hasNext();) {
      const QString path = it.next();
      if (!path.startsWith(platform::MachineDataDir()) && !path.contains(u"/disk/"_s))
        all += testsupport::ReadAll(path);
    }
    return all;
  }

  // The first message box's text, once it is up; empty when none came
  // within the start's time or the main window came first.
  QString BoxBeforeMainWindow() {
    if (!Driver->WaitForWindow(u"TfrmQZMessage"_s, 90000)) return {};
    const QStringList log = Driver->WindowLog();
    const qsizetype box = log.indexOf(QRegularExpression(u"^show TfrmQZMessage.*"_s));
    const qsizetype main = log.indexOf(QRegularExpression(u"^show TfrmQZPOffice.*"_s));
    if (main >= 0 && main < box) return {};
    QString text;
    for (const testsupport::TWidgetInfo &w : Driver->Widgets())
      if (w.Window == u"frmQZMessage"_s) text += w.Text + u'\n';
    return text;
  }

  // The refused set-up: told once at the start, then the day's documents
  // load without a box.
  void JudgeTheRefusal(std::map<std::string, bool> &cells) {
    Driver = std::make_unique<TProgramDriver>();
    Seen = 0;
    const QString program = qEnvironmentVariable("MEROWIN_LINK_SETUP_PROGRAM");
    cells["started"] =
        Driver->StartProgramAsUser(program.isEmpty() ? testsupport::MerowinProgram() : program,
                                   User(), {Group}, GetParam().Umask, {}, Extra);
    const QString told = cells["started"] ? BoxBeforeMainWindow() : QString();
    Told.push_back("at the start: " + told.toStdString());
    // What the box must say, in the interface language the locale gives.
    struct TPhrases {
      QString Owner, Why, FolderForLink, RootsLink, NoPrintJobs;
    };
    const QString locale = QString::fromLatin1(GetParam().Locale);
    const TPhrases phrases =
        locale.startsWith(u"de"_s)
            ? TPhrases{u"Besitzer %1, Gruppe users, Rechte 0775"_s,
                       u"von einem anderen Konto stammen"_s, u"Ersetzen Sie den Verweis"_s,
                       u"Administrator (root)"_s,
                       u"Druckaufträge an den Faxdrucker werden nicht empfangen"_s}
        : locale.startsWith(u"es"_s)
            ? TPhrases{u"propietario %1, grupo users, permisos 0775"_s,
                       u"puede haberlo colocado otra cuenta"_s, u"Sustituya el enlace"_s,
                       u"administrador (root)"_s,
                       u"No se reciben los trabajos de impresión para la impresora de fax"_s}
            : TPhrases{u"owner %1, group users, mode 0775"_s,
                       u"may have been placed by another account"_s,
                       u"Replace the link by the folder"_s, u"administrator (root)"_s,
                       u"Print jobs for the fax printer are not received"_s};
    const QString config = Home + u"/.config"_s, share = Home + u"/.local/share"_s;
    const QString owner = phrases.Owner.arg(Account->Name());
    cells["told at the start, before the main window"] = !told.isEmpty();
    cells["names the folders others can write, owner, group, mode"] =
        told.contains(u'"' + config + u"\" ("_s + owner) &&
        told.contains(u'"' + share + u"\" ("_s + owner);
    cells["says why, in the interface language"] = told.contains(phrases.Why);
    cells["remedies: chmod g-w, a folder for the link, a link of root's"] =
        told.contains(u"chmod g-w %1 %2/.local %3"_s.arg(config, Home, share)) &&
        told.contains(phrases.FolderForLink) && told.contains(phrases.RootsLink);
    cells["tells that the fax printer's jobs are not received"] =
        told.contains(phrases.NoPrintJobs);
    Driver->Key(u"Return"_s);
    Seen = Driver->WindowLog().filter(u"show TfrmQZMessage"_s).size();
    cells["main window after it, nothing more told"] =
        Driver->WaitForWindow(u"TfrmQZPOffice"_s, 90000) &&
        !WaitUntil(
            [&] { return Driver->WindowLog().filter(u"show TfrmQZMessage"_s).size() > Seen; },
            5000) &&
        NoMessage();
    if (locale.startsWith(u"de"_s)) {
      // The hand-over's confirmation is judged by its German text.
      const auto [loaded, picture, sent] = FaxJob();
      cells["TIFF picked without a box"] = loaded;
      cells["picture picked without a box"] = picture;
      cells["job sent to the stand-in"] = sent;
    } else {
      const auto [loaded, picture] = DocumentsPicked();
      cells["TIFF picked without a box"] = loaded;
      cells["picture picked without a box"] = picture;
    }
    Driver->End();
  }

  // The job folder closed to the members: the first box of a new fax job
  // tells, in German, the file, the folder's owner, group and mode, and
  // what the administrator changes.
  void JudgeTheClosedJobFolder(std::map<std::string, bool> &cells) {
    cells["start"] = Start() && NoMessage();
    const qsizetype before = Driver->WindowLog().filter(u"show TfrmQZMessage"_s).size();
    const auto boxShown = [&] {
      return Driver->WindowLog().filter(u"show TfrmQZMessage"_s).size() > before;
    };
    if (ClickOn(u"mbFaxVersand"_s) &&
        Driver->WaitForWindow(u"TfrmNewJob"_s, testsupport::kChildWaitMs) && !boxShown() &&
        ChooseFile(u"btnLoadFile"_s, Document) && !WaitUntil(boxShown, 10000))
      ClickOn(u"btnWeiter"_s);
    QString told;
    if (WaitUntil(boxShown, 30000) && Driver->WaitForWindow(u"TfrmQZMessage"_s, 10000))
      for (const testsupport::TWidgetInfo &w : Driver->Widgets())
        if (w.Window == u"frmQZMessage"_s && w.Name == u"lblMsgText"_s) told = w.Text;
    Told.push_back("the closed job folder: " + told.toStdString());
    const QString jobs = platform::MachineDataDir() + u"/Aufträge"_s;
    const QRegularExpression file(
        u"^\"%1/[^\"/]+\" kann nicht verwendet werden: \"%1\" gehört root "
        u"\\(Gruppe [^ ]+, Rechte 2750\\)"_s.arg(QRegularExpression::escape(jobs)));
    cells["told in German with the file and the folder's owner, group, mode"] =
        file.match(told).hasMatch();
    cells["no system text"] =
        !told.contains(u"Permission denied"_s) && !told.contains(u"Cannot write"_s);
    cells["remedy: the group's rights back"] =
        told.contains(u"Ein Administrator gibt der Gruppe"_s) &&
        told.contains(u"sudo chmod g+rwxs"_s);
    Driver->Key(u"Return"_s);
    Driver->End();
  }

  std::unique_ptr<testsupport::TTestAccount> Account, Neighbour;
  gid_t Group = 0, Department = 0;
  QString Home, Document, Picture;
  std::vector<std::string> Told;
  qsizetype Seen = 0;  // message boxes looked at
};

TEST_P(LinkSetupProgram, EverythingOfADayWorksThroughTheSetUpsLinks) {
  std::map<std::string, bool> cells;
  if (GetParam().Kind == TSetUp::Dotfiles002SharedGroup) {
    JudgeTheRefusal(cells);
  } else if (GetParam().Kind == TSetUp::JobFolderClosedToMembers) {
    JudgeTheClosedJobFolder(cells);
  } else {
    cells["start"] = Start();
    ASSERT_TRUE(cells["start"]) << Windows() << Dump() << Driver->Output().toStdString();
    cells["no message at start"] = NoMessage();
    cells["print receiver up"] = ReceiverUp();
    const auto [loaded, picture, sent] = FaxJob();
    cells["TIFF loaded"] = loaded;
    cells["picture loaded"] = picture;
    cells["job sent to the stand-in"] = sent;
    cells["journal read"] = sent && JournalRead();
    cells["SMS text kept"] = SmsTextKept();
    cells["import"] = Imported();
    // At its end the program keeps its main window's place in the user's
    // settings; a new start finds them and keeps them.
    const bool ended = Driver->End();
    if (!ended)
      Told.push_back("the program did not end normally: " + Driver->Output().toStdString());
    if (!UserSettings().contains("Jobcenter="))
      Told.push_back("the user's settings: " + UserSettings().toStdString());
    cells["settings written"] = ended && UserSettings().contains("Jobcenter=");
    cells["settings kept after a restart"] =
        Start() && NoMessage() && Driver->End() && UserSettings().contains("Jobcenter=");
  }
  std::string row = GetParam().Name;
  for (const auto &[name, ok] : cells) {
    row += " | " + name + (ok ? ": yes" : ": NO");
    EXPECT_TRUE(ok) << name;
  }
  std::cout << "[ table    ] " << row << "\n";
  for (const std::string &t : Told) std::cout << "[ told     ] " << t << "\n";
}

INSTANTIATE_TEST_SUITE_P(
    SetUps, LinkSetupProgram,
    ::testing::Values(
        TSetUpCase{"plain home", TSetUp::PlainHome, 022},
        TSetUpCase{"home through a link", TSetUp::HomeThroughALink, 022},
        TSetUpCase{"dotfiles links, umask 022", TSetUp::Dotfiles022, 022},
        TSetUpCase{"dotfiles links, umask 002, private group", TSetUp::Dotfiles002, 002},
        TSetUpCase{"dotfiles links, umask 002, primary group users (refused), German",
                   TSetUp::Dotfiles002SharedGroup, 002, "de_DE.UTF-8"},
        TSetUpCase{"dotfiles links, umask 002, primary group users (refused), English",
                   TSetUp::Dotfiles002SharedGroup, 002, "C.UTF-8"},
        TSetUpCase{"dotfiles links, umask 002, primary group users (refused), Spanish",
                   TSetUp::Dotfiles002SharedGroup, 002, "es_ES.UTF-8"},
        TSetUpCase{"dotfiles links, umask 077", TSetUp::Dotfiles077, 077},
        TSetUpCase{"XDG folders through links", TSetUp::XdgFoldersThroughLinks, 022},
        TSetUpCase{"TMPDIR a link", TSetUp::TmpDirALink, 022},
        TSetUpCase{"machine folder a link of root's", TSetUp::MachineFolderARootLink, 022},
        TSetUpCase{"job folder a link of root's", TSetUp::JobFolderARootLink, 022},
        TSetUpCase{"document through a link in a group share", TSetUp::DocumentThroughAGroupShare,
                   022},
        TSetUpCase{"job folder closed to the members (refused)", TSetUp::JobFolderClosedToMembers,
                   022, "de_DE.UTF-8"}),
    [](const ::testing::TestParamInfo<TSetUpCase> &info) {
      std::string name;
      for (const char c : std::string(info.param.Name))
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
      return name;
    });

}  // namespace linksetupprogram
