// The start-up steps over a recording system layer, each case on machine
// and user folders of its own.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <memory>

#include "core/SystemLayer.h"
#include "core/dmQZPMain.h"
#include "core/tests/RecordingSystemLayer.h"
#include "foundation/MsgBox.h"
#include "foundation/ini/QZIniFile.h"
#include "foundation/tests/IniTestTools.h"

using namespace Qt::StringLiterals;

namespace {

// Each test runs with the recording layer installed as the system layer, and every message box is
// collected in boxes_ and answered with IDOK, so no dialog waits for a user.
class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    // The caller's MEROWIN_ROOT is kept here so TearDown can restore it after the cases point the
    // variable at fresh folders.
    oldRoot_ = qgetenv("MEROWIN_ROOT");
    SetSystemLayer(&layer_);
    MsgBoxHook = [this](int flags, const QString &text) {
      boxes_.append(text);
      (void)flags;
      return IDOK;
    };
  }
  // layer_ is a member that dies with the fixture, so the global layer pointer and the hooks that
  // capture this fixture are cleared before that happens.
  void TearDown() override {
    OnApplicationMessage = nullptr;
    OnApplicationException = nullptr;
    SetSystemLayer(nullptr);
    MsgBoxHook = nullptr;
    MsgBoxDontShowAgainHook = nullptr;
    qputenv("MEROWIN_ROOT", oldRoot_);
  }
  RecordingSystemLayer layer_;
  QStringList boxes_;
  QByteArray oldRoot_;
};

TEST_F(Startup, StepsByVersionPrinterAndRights) {
  struct Case {
    const char *what;
    int version;  // QZVersion before the start
    bool printer, admin;
    QStringList calls;
  };
  // A version of 0 writes no QZVersion, so the start looks like a first one. The printer step is a
  // silent install for an admin and an elevated install for anyone else. AutoConfigureConnection
  // is expected only for version 0, so the 500 case expects no calls at all.
  const Case cases[] = {
      {"first start", 0, false, true, {u"AutoConfigureConnection"_s}},
      {"first start, printer as admin",
       0,
       true,
       true,
       {u"InstallFaxPrinterSilent"_s, u"AutoConfigureConnection"_s}},
      {"first start, printer as user",
       0,
       true,
       false,
       {u"RunElevatedFaxPrinterInstall"_s, u"AutoConfigureConnection"_s}},
      {"later start", 601, false, false, {}},
      {"later start, printer as user", 601, true, false, {u"RunElevatedFaxPrinterInstall"_s}},
      {"older version mark", 500, false, true, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh root, so the ini and database left by one case cannot make the next
    // case look like a later start.
    qputenv("MEROWIN_ROOT", initest::FreshDir(u"startup"_s).toUtf8());
    layer_.Calls.clear();
    layer_.PrinterNeeded = c.printer;
    layer_.Admin = c.admin;
    auto dm = std::make_unique<TdmQZPMainData>();
    MsgBoxHook = [this](int, const QString &text) {
      boxes_.append(text);
      return IDOK;
    };
    TQZIniFile &ini = *dm->IniFile();
    if (c.version != 0) ini.SetQZVersion(c.version);
    // The update flag is set before the start, so the check below shows that InitApplication
    // clears it unless the version was already 601.
    ini.SetQZUpdateAvailable(true);
    EXPECT_TRUE(dm->InitApplication());
    EXPECT_EQ(layer_.Calls, c.calls);
    EXPECT_EQ(ini.GetQZVersion(), 601);
    EXPECT_EQ(ini.GetQZUpdateAvailable(), c.version == 601);
    EXPECT_TRUE(QFileInfo::exists(ini.GetQZPDatabase()));
    EXPECT_EQ(ini.GetDBVersion(), 600);
    EXPECT_TRUE(dm->DatabaseActive());
    // The first data module is destroyed before the second start, which then reads the same
    // folders the first one wrote.
    dm.reset();

    // A second start asks nothing and changes nothing.
    layer_.Calls.clear();
    // With no printer needed, any call recorded on the second start could only come from the
    // version handling.
    layer_.PrinterNeeded = false;
    boxes_.clear();
    dm = std::make_unique<TdmQZPMainData>();
    MsgBoxHook = [this](int, const QString &text) {
      boxes_.append(text);
      return IDOK;
    };
    EXPECT_TRUE(dm->InitApplication());
    EXPECT_TRUE(layer_.Calls.isEmpty());
    EXPECT_TRUE(boxes_.isEmpty());
  }
}

// A profile ini (ini_Prof_2) with version 500 and a client account K7 already exists before the
// start. The start takes K7 as the user id and does not treat itself as a first start, so no
// AutoConfigureConnection is recorded.
TEST_F(Startup, TakenOverSingleClientIsNoFirstStart) {
  qputenv("MEROWIN_ROOT", initest::FreshDir(u"startup"_s).toUtf8());
  {
    TQZIniFile older(0, ini_Prof_2);
    // The older ini's folder is created first, because the fresh root may not contain it yet.
    QDir().mkpath(QFileInfo(older.FileName()).path());
    older.WriteString(u"MAIN"_s, u"Versions-Nummer"_s, u"500"_s);
    older.MandantIniFile()->WriteString(u"QuazelProf"_s, u"Account"_s, u"K7"_s);
  }
  auto dm = std::make_unique<TdmQZPMainData>();
  MsgBoxHook = [this](int, const QString &text) {
    boxes_.append(text);
    return IDOK;
  };
  EXPECT_TRUE(dm->InitApplication());
  EXPECT_EQ(dm->IniFile()->GetQZUserId(), u"K7"_s);
  EXPECT_EQ(dm->IniFile()->GetQZVersion(), 601);
  EXPECT_FALSE(layer_.Calls.contains(u"AutoConfigureConnection"_s));
}

}  // namespace
