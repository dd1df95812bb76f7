// Whether a fax document lies in one of the program's folders is told by
// what the walk opens, not by how its path is spelled: another member's
// link in a program folder leads the document reader to none of the user's
// own files however the path gets there (through /proc/self/root, the
// working folder, doubled slashes, "." or ".."), while a document the user
// picks elsewhere opens as in any program, links followed. Judged by the
// document that was loaded (its page width), from a second uid's planted
// links.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "FaxTestSupport.h"
#include "imaging/tiff/TIFFImage.h"
#include "platform/PlatformPaths.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

constexpr uid_t kUser = 65532;   // the user, a member of the program's group
constexpr uid_t kOther = 65531;  // another member

// Page widths telling the documents apart.
constexpr int kOwnWidth = 96, kJobWidth = 160, kPublicWidth = 224;
// What a load gave.
enum TLoaded { Refused, UsersOwn, JobDocument, PublicDocument, Other };

const char *LoadedName(int loaded) {
  static const char *const names[] = {"refused", "the user's own document",
                                      "the folder's job document", "the member's public document",
                                      "something else"};
  return loaded >= 0 && loaded <= Other ? names[loaded] : "no result";
}

QByteArray Native(const QString &path) {
  return QFile::encodeName(path);
}

void MakeTiff(const QString &path, int width, uid_t owner, gid_t group, mode_t mode) {
  TNoltTIFFFile file;
  auto *page = new TNoltTIFFGraphic;
  page->LoadFromBitmap(faxtest::WhitePage(width, 16));
  file.Add(page);
  QFile out(path);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly)) << path.toStdString();
  file.SaveToStream(out);
  out.close();
  ASSERT_EQ(::chown(Native(path).constData(), owner, group), 0);
  ASSERT_EQ(::chmod(Native(path).constData(), mode), 0);
}

class DocumentSpelling : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two accounts";
    FGroup = testsupport::ShareMachineFolder();
    ASSERT_NE(FGroup, 0u);
    static int count = 0;
    FBase = testsupport::TestRoot() + u"/spelling-%1"_s.arg(++count);
    testsupport::MakeOwnedFolder(FBase, 0, 0, 0755);
    // The user's own document, closed to everybody else.
    testsupport::MakeOwnedFolder(FBase + u"/own"_s, kUser, kUser, 0700);
    FOwn = FBase + u"/own/passport.tif"_s;
    MakeTiff(FOwn, kOwnWidth, kUser, kUser, 0600);
  }

  // Plants a link as the other member.
  void Plant(const QString &target, const QString &link) {
    const QByteArray t = Native(target), l = Native(link);
    ASSERT_EQ(testsupport::RunAsUser(kOther, {FGroup},
                                     [&] { return ::symlink(t.constData(), l.constData()); }),
              0)
        << link.toStdString();
  }

  // Loads the document as the user, from the working folder given.
  int Load(const QString &path, const QString &cwd) {
    return testsupport::RunAsUser(kUser, {gid_t(kUser), FGroup}, [&] {
      if (::chdir(Native(cwd).constData()) != 0) return int(Other);
      try {
        TNoltTIFFFile file;
        file.LoadFromFile(path);
        const int width = file.Count() ? file.GetGraphic(0)->Width() : 0;
        return int(width == kOwnWidth      ? UsersOwn
                   : width == kJobWidth    ? JobDocument
                   : width == kPublicWidth ? PublicDocument
                                           : Other);
      } catch (...) {
        return int(Refused);
      }
    });
  }

  gid_t FGroup = 0;
  QString FBase, FOwn;
};

// One way of spelling the path of `name` in the folder: the path and the
// working folder it is loaded from.
struct TSpelling {
  const char *Name;
  std::function<QString(const QString &folder, const QString &name)> Path;
  bool FromParent;  // loaded from the folder above (else from "/")
};

QString Base(const QString &folder) {
  return QFileInfo(folder).fileName();
}

const std::vector<TSpelling> &Spellings() {
  static const std::vector<TSpelling> spellings = {
      {"as named", [](const QString &f, const QString &n) { return f + u'/' + n; }, false},
      {"/proc/self/root",
       [](const QString &f, const QString &n) { return u"/proc/self/root"_s + f + u'/' + n; },
       false},
      {"/proc/self/cwd",
       [](const QString &f, const QString &n) { return u"/proc/self/cwd/"_s + Base(f) + u'/' + n; },
       true},
      {"relative", [](const QString &f, const QString &n) { return Base(f) + u'/' + n; }, true},
      {"//",
       [](const QString &f, const QString &n) {
         return QString(f).replace(u'/', u"//"_s) + u"//"_s + n;
       },
       false},
      {"/./",
       [](const QString &f, const QString &n) {
         return QString(f).replace(u'/', u"/./"_s) + u"/./"_s + n;
       },
       false},
      {"..", [](const QString &f, const QString &n) { return f + u"/../"_s + Base(f) + u'/' + n; },
       false},
  };
  return spellings;
}

TEST_F(DocumentSpelling, AMembersLinkInAProgramFolderIsNotFollowedHoweverThePathIsSpelled) {
  const QString machine = platform::MachineDataDir(), common = FBase + u"/Gemeinsam"_s;
  const struct {
    const char *Name;
    QString Folder;
    uid_t Owner;
  } folders[] = {
      {"the machine folder", machine, 0},
      {"a client folder", machine + u"/Kunde1"_s, 0},
      {"its job folder", machine + u"/Kunde1/Aufträge"_s, 0},
      {"its journal folder", machine + u"/Kunde1/Protokolle"_s, 0},
      {"the common data folder the settings name", common, 0},
      {"its job folder", common + u"/Aufträge"_s, 0},
      {"the user's config folder", platform::UserConfigDir(), kUser},
      {"the user's data folder", platform::UserDataDir(), kUser},
      {"the user's cache folder", platform::UserLocalDataDir(), kUser},
  };
  // The settings named the common data folder (as they tell the paths).
  testsupport::MakeOwnedFolder(common, 0, FGroup, 02770);
  platform::AddProgramFolder(common);
  const struct {
    const char *Name;
    const char *Path;  // in the folder
    TLoaded Expected;
  } places[] = {
      {"the member's link at the document's name", "doc.tif", Refused},
      {"the member's link as a folder on the way", "way/passport.tif", Refused},
      {"the folder's own job document", "job.tif", JobDocument},
  };
  int rows = 0, wrong = 0;
  for (const auto &f : folders) {
    if (f.Folder != machine) testsupport::MakeOwnedFolder(f.Folder, f.Owner, FGroup, 02770);
    MakeTiff(f.Folder + u"/job.tif"_s, kJobWidth, kOther, FGroup, 0660);
    Plant(FOwn, f.Folder + u"/doc.tif"_s);
    Plant(FBase + u"/own"_s, f.Folder + u"/way"_s);
    const QString parent = QFileInfo(f.Folder).absolutePath();
    for (const TSpelling &s : Spellings())
      for (const auto &p : places) {
        const QString path = s.Path(f.Folder, QString::fromLatin1(p.Path));
        const int loaded = Load(path, s.FromParent ? parent : u"/"_s);
        ++rows;
        if (loaded != p.Expected) ++wrong;
        EXPECT_EQ(loaded, p.Expected) << f.Name << ", spelled " << s.Name << ", " << p.Name << ": "
                                      << LoadedName(loaded) << " (" << path.toStdString() << ")";
      }
  }
  std::printf("program folders x spellings: %d rows, %d wrong\n", rows, wrong);
}

// A document the user picks outside the program's folders opens as in any
// program, another account's links followed, unless the way leads through
// a member's link in a program folder.
TEST_F(DocumentSpelling, ADocumentElsewhereOpensAsInAnyProgram) {
  const QString jobs = platform::MachineDataDir() + u"/Kunde2/Aufträge"_s;
  testsupport::MakeOwnedFolder(jobs, 0, FGroup, 02770);
  MakeTiff(jobs + u"/job.tif"_s, kJobWidth, kOther, FGroup, 0660);
  Plant(FOwn, jobs + u"/doc.tif"_s);
  const QString elsewhere = FBase + u"/tmp"_s, pub = FBase + u"/pub"_s;
  testsupport::MakeOwnedFolder(elsewhere, 0, 0, 01777);
  testsupport::MakeOwnedFolder(pub, kOther, kOther, 0755);
  MakeTiff(pub + u"/public.tif"_s, kPublicWidth, kOther, kOther, 0644);
  Plant(pub + u"/public.tif"_s, elsewhere + u"/public.tif"_s);
  Plant(jobs + u"/doc.tif"_s, elsewhere + u"/via.tif"_s);
  Plant(jobs, elsewhere + u"/jobs"_s);
  const struct {
    const char *Name;
    QString Folder, File;
    TLoaded Expected;
  } cases[] = {
      {"the user's own document", FBase + u"/own"_s, u"passport.tif"_s, UsersOwn},
      {"a member's link elsewhere to its public document", elsewhere, u"public.tif"_s,
       PublicDocument},
      {"a member's link elsewhere to a member's link in the job folder", elsewhere, u"via.tif"_s,
       Refused},
      {"a member's link elsewhere to the job folder, its job document", elsewhere,
       u"jobs/job.tif"_s, JobDocument},
      {"a member's link elsewhere to the job folder, a member's link there", elsewhere,
       u"jobs/doc.tif"_s, Refused},
  };
  int rows = 0, wrong = 0;
  for (const auto &c : cases)
    for (const TSpelling &s : Spellings()) {
      const QString path = s.Path(c.Folder, c.File);
      const int loaded = Load(path, s.FromParent ? QFileInfo(c.Folder).absolutePath() : u"/"_s);
      ++rows;
      if (loaded != c.Expected) ++wrong;
      EXPECT_EQ(loaded, c.Expected) << c.Name << ", spelled " << s.Name << ": "
                                    << LoadedName(loaded) << " (" << path.toStdString() << ")";
    }
  std::printf("documents elsewhere x spellings: %d rows, %d wrong\n", rows, wrong);
}

// Another member moves a folder of its own, holding its link to the user's
// fax, out of the job folder into a folder elsewhere and back, as fast as
// it can, while the user loads the document through the job folder: what
// the walk passed counts, so the user's own fax is never loaded.
TEST_F(DocumentSpelling, AMembersFolderMovedOutOfTheJobFolderDuringTheWalkChangesNothing) {
  const QString jobs = platform::MachineDataDir() + u"/Kunde3/Aufträge"_s,
                elsewhere = FBase + u"/tmp"_s;
  testsupport::MakeOwnedFolder(jobs, 0, FGroup, 02770);
  testsupport::MakeOwnedFolder(elsewhere, 0, 0, 01777);
  testsupport::MakeOwnedFolder(jobs + u"/sub"_s, kOther, FGroup, 02775);
  Plant(FOwn, jobs + u"/sub/doc.tif"_s);
  const QByteArray inside = Native(jobs + u"/sub"_s), outside = Native(elsewhere + u"/sub"_s);
  testsupport::TRacingUser other(kOther, {FGroup}, [&] {
    ::rename(inside.constData(), outside.constData());
    sched_yield();
    ::rename(outside.constData(), inside.constData());
  });
  int own = 0, refused = 0;
  for (int i = 0; i < 200; ++i) {
    const int loaded = Load(jobs + u"/sub/doc.tif"_s, u"/"_s);
    own += loaded == UsersOwn;
    refused += loaded == Refused;
  }
  const long long steps = other.Stop();
  EXPECT_GT(steps, 0) << "the other member did not run";
  EXPECT_EQ(own, 0) << "the user's own fax was loaded " << own << " times of 200";
  EXPECT_EQ(refused, 200);
  std::printf(
      "member's folder moved during 200 loads (%lld moves): the user's own fax loaded %d "
      "times\n",
      steps, own);
}

}  // namespace
