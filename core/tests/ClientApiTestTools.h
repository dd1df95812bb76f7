#pragma once
// Helpers of the server operation tests: fresh roots and configuration per
// test, and a record of the message boxes shown.
#include <gtest/gtest.h>

#include <QDir>
#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>

#include "core/QZClientAPI.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/ini/QZIniFile.h"
#include "tests/support/TestSupport.h"

namespace servertest {

struct TShownBox {
  int Flags;
  QString Text;
};

// A new empty folder below the test root.
inline QString FreshDir(const QString &name) {
  const QString dir = testsupport::TestRoot() + QStringLiteral("/s/") + name + QLatin1Char('-') +
                      QUuid::createUuid().toString(QUuid::WithoutBraces);
  QDir().mkpath(dir);
  return dir;
}

// The folder of one of the binding test libraries ("whole", "partial").
inline QString FakeLibraryDir(const char *variant) {
  return QStringLiteral(MEROWIN_BUILD_DIR "/tests/fakeclient/") + QLatin1String(variant);
}

// Every test with roots, configuration and language of its own; message
// boxes are recorded and answered with the button given in Answer.
class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    oldRoot_ = qgetenv("MEROWIN_ROOT");
    oldLanguage_ = CurrentLanguage;
    qputenv("MEROWIN_ROOT", FreshDir(QStringLiteral("root")).toUtf8());
    Ini = std::make_unique<TQZIniFile>(0, ini_Prof_3);
    Ini->SetQZUseSOAP(true);
    MsgBoxHook = [this](int flags, const QString &text) {
      Boxes.append({flags, text});
      return Answer;
    };
  }
  void TearDown() override {
    MsgBoxHook = nullptr;
    ClientLibraryFolder.clear();
    Ini.reset();
    qputenv("MEROWIN_ROOT", oldRoot_);
    CurrentLanguage = oldLanguage_;
  }

  std::unique_ptr<TQZIniFile> Ini;
  QList<TShownBox> Boxes;
  int Answer = IDOK;

 private:
  QByteArray oldRoot_;
  std::int32_t oldLanguage_ = 0;
};

}  // namespace servertest
