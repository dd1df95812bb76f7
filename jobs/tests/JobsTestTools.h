#pragma once
// Helpers of the jobs tests: fresh roots, the main data module with the
// client's database, and a record of the message boxes shown (answered
// with Answer).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/dmQZPMain.h"
#include "foundation/MsgBox.h"
#include "foundation/ini/QZIniFile.h"
#include "foundation/tests/IniTestTools.h"

namespace jobstest {

struct TShownBox {
  int Flags;
  QString Text;
};

class MainDataFixture : public initest::FreshRoots {
 protected:
  void SetUp() override {
    FreshRoots::SetUp();
    MainData = std::make_unique<TdmQZPMainData>();
    Ini = MainData->IniFile();
    MsgBoxHook = [this](int flags, const QString &text) {
      Boxes.append({flags, text});
      return Answer;
    };
  }
  void TearDown() override {
    MsgBoxHook = nullptr;
    MsgBoxDontShowAgainHook = nullptr;
    OnApplicationMessage = nullptr;
    MainData.reset();
    FreshRoots::TearDown();
  }
  bool OpenDatabase() { return MainData->TestUpdateOpenDatabase(); }

  std::unique_ptr<TdmQZPMainData> MainData;
  TQZIniFile *Ini = nullptr;
  QList<TShownBox> Boxes;
  int Answer = IDYES;
};

// Keys as a user's keys arrive: through the window system to the active
// window, whose form sees each key before its focused control does.
inline bool MakeActive(QWidget *window) {
  window->show();
  window->activateWindow();
  return QTest::qWaitForWindowActive(window);
}
inline void UserKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::keyClick(QGuiApplication::focusWindow(), key, modifiers);
}
inline void UserType(const QString &text) {
  for (QChar c : text) QTest::keyClick(QGuiApplication::focusWindow(), c.toLatin1());
}

// A recipient row of the address book with the fixed values of the tests'
// golden files (Feld2..Feld10 are "p2".."p10").
void AddRecipient(QSqlDatabase &db, int group, const QString &nr, const QString &fax,
                  const QString &name, const QString &vorname = {}, const QString &feld1 = {},
                  const QString &sms = {}, const QString &mail = {});
void AddBlacklist(QSqlDatabase &db, const QString &entry);

// The address book of the recipient file's golden files in three groups: a
// member of the first two, numbers too short, premium and blocked, a line
// break in a value, a name with a double quote and umlauts, and blacklist
// entries that normalise to nothing.
void FillRecipientFixture(QSqlDatabase &db, int g1, int g2, int g3);

// The address book the screenshots show: the groups "Kunden" and "Presse",
// three recipients of Kunden with accents and an apostrophe, and one
// blacklist entry. Failures fail the calling test.
void FillScreenshotAddressBook(const QSqlDatabase &db);

// The stand-in's account K1 over plain HTTP; MEROWIN_PROVIDER_LOOPBACK,
// set by the caller, leads the connection to the stand-in.
inline void UseStandinAccount(TQZIniFile &ini) {
  ini.SetQZUseSOAP(true);
  ini.SetQZHost(QStringLiteral("provider.test"));
  ini.SetQZPort(80);
  ini.SetQZTimeOut(20000);
  ini.SetQZUserId(QStringLiteral("K1"));
  ini.SetQZPassword(QStringLiteral("pw1234ab"));
}

// A small file system of its own (128 KiB) on the folder while the object
// lives.
class TFullFolder {
 public:
  explicit TFullFolder(const QString &folder) : FFolder(folder) {
    QDir().mkpath(folder);
    FMounted = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs",
                       MS_NOSUID | MS_NODEV, "size=128k,mode=0755") == 0;
  }
  ~TFullFolder() {
    if (FMounted) ::umount2(QFile::encodeName(FFolder).constData(), MNT_DETACH);
  }
  TFullFolder(const TFullFolder &) = delete;
  TFullFolder &operator=(const TFullFolder &) = delete;
  bool Mounted() const { return FMounted; }
  // Takes every block left; true when the file system said it was full.
  bool Fill() const {
    const int fd = ::open(QFile::encodeName(FFolder + QStringLiteral("/filler")).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const QByteArray block(4096, 'f');
    while (::write(fd, block.constData(), size_t(block.size())) > 0) {
    }
    while (::write(fd, "f", 1) > 0) {
    }
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
  }

 private:
  QString FFolder;
  bool FMounted = false;
};

}  // namespace jobstest
