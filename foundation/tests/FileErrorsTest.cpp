#include "foundation/FileErrors.h"

#include "foundation/Language.h"
#include "platform/SharedFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <iostream>
#include <memory>

#include "foundation/ini/QZIniFile.h"
#include "platform/PlatformPaths.h"
#include "tests/support/TestSupport.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A refusal names the path in every interface language, in that language's
// own words, never as the system's bare English text.
TEST(FileErrors, EveryReasonNamesThePathInEachLanguageInItsOwnWords) {
  const std::int32_t saved = CurrentLanguage;
  const QString path = u"/var/lib/merowin/K1/Merowin.mdb"_s;
  for (const int err : {ELOOP, EACCES, EPERM, ENOENT, ENOTDIR, EINVAL, EISDIR, ENXIO, EROFS,
                        ENOSPC, EDQUOT, EFBIG, ENAMETOOLONG}) {
    SCOPED_TRACE(std::strerror(err));
    QStringList texts;
    for (const std::int32_t language : {kLangGerman, kLangEnglish, kLangSpanish}) {
      CurrentLanguage = language;
      const QString text = FileErrorText(path, err);
      EXPECT_TRUE(text.contains(path)) << text.toStdString();
      EXPECT_FALSE(text.contains(QString::fromLocal8Bit(std::strerror(err)), Qt::CaseInsensitive))
          << text.toStdString();
      EXPECT_FALSE(texts.contains(text)) << text.toStdString();
      texts << text;
    }
  }
  CurrentLanguage = saved;
}

TEST(FileErrors, AnUnforeseenReasonKeepsTheSystemsNumberAndNameButNotItsText) {
  const std::int32_t saved = CurrentLanguage;
  CurrentLanguage = kLangGerman;
  const QString text = FileErrorText(u"/tmp/x"_s, EIO);
  CurrentLanguage = saved;
  EXPECT_EQ(text, u"\"/tmp/x\" kann nicht verwendet werden (Systemfehler %1, EIO)."_s.arg(EIO));
}

// Each cause told for what it is, in each language, with the path and
// without the system's English text: a name the file system refuses
// (EINVAL where nothing has the name, EILSEQ), what stands where a plain
// file was wanted, and the reasons told before.
TEST(FileErrors, EachCauseIsToldTrulyInEachLanguageWithoutTheSystemsText) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString fifo = dir.filePath(u"pipe"_s), folder = dir.filePath(u"folder"_s);
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  ASSERT_TRUE(QDir().mkdir(folder));
  const QString missing = dir.filePath(u"Bericht: März?.pdf"_s);
  const struct Case {
    const char *Cause;
    QString Path;
    int Err;
    QString German, English, Spanish;
  } cases[] = {
      {"a name the file system refuses", missing, EINVAL, u"nimmt diesen Namen nicht an"_s,
       u"does not take this name"_s, u"no admite este nombre"_s},
      {"characters the file system cannot store", missing, EILSEQ,
       u"Zeichen, die das Dateisystem dort nicht speichern kann"_s,
       u"characters the file system there cannot store"_s,
       u"caracteres que el sistema de archivos de allí no puede guardar"_s},
      {"a pipe where a plain file was wanted", fifo, EINVAL, u"sondern eine Pipe (FIFO)"_s,
       u"but a pipe (FIFO)"_s, u"sino una tubería (FIFO)"_s},
      {"a pipe without a reader", fifo, ENXIO, u"sondern eine Pipe (FIFO)"_s,
       u"but a pipe (FIFO)"_s, u"sino una tubería (FIFO)"_s},
      {"a folder where a plain file was wanted", folder, EINVAL, u"sondern ein Ordner"_s,
       u"but a folder"_s, u"sino una carpeta"_s},
      {"a folder opened as a file", folder, EISDIR, u"sondern ein Ordner"_s, u"but a folder"_s,
       u"sino una carpeta"_s},
      {"a link not followed", missing, ELOOP, u"Verweis"_s, u"link"_s, u"enlace"_s},
      {"no access", u"/x/y"_s, EACCES, u"Zugriffsrechte fehlen"_s, u"access is denied"_s,
       u"acceso denegado"_s},
      {"not there", missing, ENOENT, u"ist nicht vorhanden"_s, u"does not exist"_s, u"no existe"_s},
      {"no folder on the way", missing, ENOTDIR, u"kein Ordner"_s, u"no folder"_s,
       u"no es una carpeta"_s},
      {"a read-only file system", missing, EROFS, u"schreibgeschützt"_s, u"read-only"_s,
       u"solo lectura"_s},
      {"a full disk", missing, ENOSPC, u"Datenträger ist voll"_s, u"disk is full"_s,
       u"disco está lleno"_s},
      {"over the quota", missing, EDQUOT, u"Datenträger ist voll"_s, u"disk is full"_s,
       u"disco está lleno"_s},
      {"too large", missing, EFBIG, u"zu groß"_s, u"too large"_s, u"demasiado grande"_s},
      {"a name too long", missing, ENAMETOOLONG, u"zu lang"_s, u"too long"_s, u"demasiado largo"_s},
      {"a device's failure", missing, EIO, u"(Systemfehler 5, EIO)"_s, u"(system error 5, EIO)"_s,
       u"(error del sistema 5, EIO)"_s},
      {"busy", missing, EBUSY, u"(Systemfehler 16, EBUSY)"_s, u"(system error 16, EBUSY)"_s,
       u"(error del sistema 16, EBUSY)"_s},
  };
  int right = 0, cells = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Cause);
    const QString system = QString::fromLocal8Bit(std::strerror(c.Err));
    const QString wanted[] = {c.German, c.English, c.Spanish};
    for (const std::int32_t language : {kLangGerman, kLangEnglish, kLangSpanish}) {
      SCOPED_TRACE(language);
      const QString text = FileErrorTextIn(language, c.Path, c.Err);
      const bool named = text.contains(u'"' + c.Path + u'"');
      const bool true_ = text.contains(wanted[language - 1]);
      const bool ownWords = !text.contains(system, Qt::CaseInsensitive);
      // A name that is not there is not told as a file of another kind.
      const bool noOtherKind =
          c.Path != missing ||
          !(text.contains(u"Pipe"_s) || text.contains(u"pipe"_s) || text.contains(u"tubería"_s));
      EXPECT_TRUE(named && true_ && ownWords && noOtherKind) << text.toStdString();
      right += named && true_ && ownWords && noOtherKind;
      ++cells;
    }
  }
  std::cout << "[ table    ] causes x languages told truly: " << right << "/" << cells << "\n";
}

// Links that lead round in a circle are told as such, not as a link another
// account may have placed.
TEST(FileErrors, LinksInACircleAreToldAsACircle) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray a = QFile::encodeName(dir.filePath(u"a"_s));
  const QByteArray b = QFile::encodeName(dir.filePath(u"b"_s));
  ASSERT_EQ(::symlink(b.constData(), a.constData()), 0);
  ASSERT_EQ(::symlink(a.constData(), b.constData()), 0);
  const std::int32_t saved = CurrentLanguage;
  CurrentLanguage = kLangEnglish;
  const QString path = dir.filePath(u"a/file"_s);
  const int fd = platform::OpenPlainFileNoFollow(path, O_RDONLY);
  const int err = errno;
  const QString text = FileErrorText(path, err);
  CurrentLanguage = saved;
  ASSERT_EQ(fd, -1);
  EXPECT_EQ(err, ELOOP);
  EXPECT_TRUE(text.contains(u"loop"_s)) << text.toStdString();
  EXPECT_FALSE(text.contains(u"another account"_s)) << text.toStdString();
}

// Refusals seen from a real account (made for the test, with a private group
// of its own) beside the program's group that shares the machine folder.
class FileRefusalsAsUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make an account and act as it";
    Account = std::make_unique<testsupport::TTestAccount>();
    if (!Account->Valid()) GTEST_SKIP() << "no account could be made (useradd)";
    Group = testsupport::ShareMachineFolder();
    ASSERT_NE(Group, 0u);
    static int count = 0;
    Base = testsupport::TestRoot() + u"/refusals-%1"_s.arg(++count);
    MakeFolder(Base, 0, 0, 0755);
  }
  static void MakeFolder(const QString &path, uid_t owner, gid_t group, mode_t mode) {
    ASSERT_TRUE(QDir().mkpath(path));
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), owner, group), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
  }
  // The texts of the three languages for what body leaves in errno, made
  // as the user (in the program's group when member): a bit for each
  // language whose text lacks one of the parts wanted.
  int TextsAsUser(bool member, const std::function<QString()> &fail, const QStringList &wanted) {
    std::vector<gid_t> groups{Account->Gid()};
    if (member) groups.push_back(Group);
    return testsupport::RunAsUser(Account->Uid(), groups, [&] {
      const QString path = fail();
      const int err = errno;
      int wrong = 0;
      QStringList seen;
      for (const std::int32_t language : {kLangGerman, kLangEnglish, kLangSpanish}) {
        CurrentLanguage = language;
        const QString text = FileErrorText(path, err);
        for (const QString &part : wanted)
          if (!text.contains(part)) wrong |= 1 << language;
        if (seen.contains(text) || text.contains(QString::fromLocal8Bit(std::strerror(err))))
          wrong |= 1 << language;
        seen << text;
      }
      return wrong;
    });
  }
  std::unique_ptr<testsupport::TTestAccount> Account;
  gid_t Group = 0;
  QString Base;
};

// A dotfiles link in a folder the user's group may write (a group other
// accounts are in): the walk tells which folder it is, with its owner,
// group and mode, and every language names it and the command that closes
// it.
TEST_F(FileRefusalsAsUser, ARefusedLinkNamesTheFolderOthersCanWriteAndTheCommand) {
  const QString config = Base + u"/config"_s;
  MakeFolder(config, Account->Uid(), Group, 0775);
  MakeFolder(Base + u"/dotfiles/merowin"_s, Account->Uid(), Account->Gid(), 0775);
  const QString link = config + u"/merowin"_s;
  ASSERT_EQ(::symlink("../dotfiles/merowin", QFile::encodeName(link).constData()), 0);
  ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), Account->Uid(), Account->Gid()), 0);
  const QString file = link + u"/Merowin.ini"_s;
  // What the walk exposes.
  EXPECT_EQ(testsupport::RunAsUser(
                Account->Uid(), {Account->Gid()},
                [&] {
                  const platform::UniqueFd fd(platform::OpenPlainFileNoFollow(file, O_RDONLY));
                  const platform::TRefusedFolder folder = platform::RefusedLinkFolder();
                  return (fd.valid() || errno != ELOOP ? 1 : 0) |
                         (platform::RefusedLink() != link ? 2 : 0) |
                         (folder.Path != config ? 4 : 0) |
                         (folder.Owner != Account->Uid() || folder.Group != Group ? 8 : 0) |
                         (folder.Mode != (S_IFDIR | 0775) ? 16 : 0);
                }),
            0);
  EXPECT_EQ(TextsAsUser(false,
                        [&] {
                          (void)platform::OpenPlainFileNoFollow(file, O_RDONLY);
                          return file;
                        },
                        {u'"' + file + u'"', u'"' + link + u'"', u'"' + config + u'"',
                         Account->Name(), u"0775"_s, u"chmod g-w "_s + config, u"(root)"_s}),
            0);
}

// A folder of the shared machine folder that the account may not write
// in: the text names it with its owner, group and mode and what the
// administrator changes: the group's rights for a member, the membership
// for an account outside the group.
TEST_F(FileRefusalsAsUser, AccessRefusedNamesTheFolderAndWhatToChange) {
  const QString jobs = platform::MachineDataDir() + u"/Aufträge"_s;
  MakeFolder(jobs, 0, Group, 02750);
  const QString file = jobs + u"/13122230.tif"_s;
  const auto write = [&] {
    QString error;
    (void)platform::WriteFileInFolder(file, "II*", platform::TPlaceMode::Replace, &error);
    return file;
  };
  const QString group = GroupNameOf(Group);
  EXPECT_EQ(TextsAsUser(true, write,
                        {u'"' + file + u'"', u'"' + jobs + u'"', u"root"_s, u"2750"_s,
                         Account->Name(), u"sudo chmod g+rwxs"_s}),
            0);
  // Outside the group not even the machine folder is passed.
  EXPECT_EQ(TextsAsUser(false, write,
                        {u'"' + file + u'"', u'"' + platform::MachineDataDir() + u'"', u"2770"_s,
                         u"sudo usermod -aG %1 %2"_s.arg(group, Account->Name())}),
            0);
}

// A client folder of the shared machine folder that the program does not
// use, as a member meets it (a sub-folder of the folder is asked for): the
// reason is true to what the folder lets others do, in each language, with
// its owner, group and mode and the administrator's commands.
TEST_F(FileRefusalsAsUser, AClientFolderIsRefusedForWhatOthersCanTrulyDoThere) {
  const QString machine = platform::MachineDataDir();
  const QString group = GroupNameOf(Group);
  const uid_t nobody = 65534;
  const struct Case {
    const char *Name;
    uid_t Owner;
    bool ProgramGroup;
    mode_t Mode;
    QStringList Wanted;    // in every language
    QStringList German;    // the reason, German
    QStringList Unwanted;  // in the German text
  } cases[] = {
      {"others may read",
       0,
       true,
       02775,
       {u"2775"_s, u"sudo chmod 2770 "_s},
       {u"außerhalb der Gruppe \"%1\" dürfen ihn lesen oder betreten"_s.arg(group)},
       {u"anlegen, umbenennen"_s, u"chgrp"_s}},
      {"others may enter",
       0,
       true,
       02771,
       {u"2771"_s, u"sudo chmod 2770 "_s},
       {u"lesen oder betreten"_s},
       {u"anlegen, umbenennen"_s}},
      {"every account may change",
       0,
       false,
       0777,
       {u"0777"_s, u"sudo chgrp %1 "_s.arg(group), u"sudo chmod 2770 "_s},
       {u"Jedes Konto dieses Rechners darf darin Einträge anlegen, umbenennen und entfernen"_s},
       {u"lesen oder betreten"_s}},
      {"another group may change",
       0,
       false,
       02775,
       {u"2775"_s, u"sudo chgrp %1 "_s.arg(group)},
       {u"Die Mitglieder der Gruppe \"root\" dürfen darin Einträge anlegen"_s},
       {}},
      {"another user's",
       nobody,
       false,
       0755,
       {u"0755"_s, u"sudo chgrp %1 "_s.arg(group)},
       {u"gehört einem anderen Benutzer"_s},
       {u"anlegen, umbenennen"_s}},
      {"the group's, without setgid",
       0,
       true,
       0770,
       {u"0770"_s, u"sudo chmod 2770 "_s},
       {u"setgid fehlt"_s},
       {u"anlegen, umbenennen"_s, u"lesen oder betreten"_s}},
  };
  int n = 0, right = 0, cells = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    const QString name = u"K%1"_s.arg(++n), folder = machine + u'/' + name;
    MakeFolder(folder, c.Owner, c.ProgramGroup ? Group : 0, c.Mode);
    const QStringList german = c.German;
    const int wrong = testsupport::RunAsUser(Account->Uid(), {Account->Gid(), Group}, [&] {
      int bits = 0;
      QStringList seen;
      for (const std::int32_t language : {kLangGerman, kLangEnglish, kLangSpanish}) {
        CurrentLanguage = language;
        QString text;
        try {
          TQZSysIniFile::SubFolder(machine, name);
        } catch (const EIniFileException &e) {
          text = e.Message();
        }
        QStringList parts = c.Wanted;
        parts << u'"' + folder + u'"' << (c.Owner ? u"nobody"_s : u"root"_s);
        if (language == kLangGerman) parts += german;
        for (const QString &part : std::as_const(parts))
          if (!text.contains(part)) bits |= 1 << language;
        if (language == kLangGerman)
          for (const QString &part : c.Unwanted)
            if (text.contains(part)) bits |= 16;
        if (text.isEmpty() || seen.contains(text)) bits |= 32;
        seen << text;
      }
      return bits;
    });
    EXPECT_EQ(wrong, 0);
    // A language's cell is right when its text has every part wanted (the
    // German one nothing unwanted either) and the texts differ.
    for (const std::int32_t language : {kLangGerman, kLangEnglish, kLangSpanish})
      right += wrong >= 0 && !(wrong & ((1 << language) | 32)) &&
               !(language == kLangGerman && (wrong & 16));
    cells += 3;
  }
  std::cout << "[ table    ] client folders x languages told truly: " << right << "/" << cells
            << "\n";
}

}  // namespace
