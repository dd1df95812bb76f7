#pragma once
// Helpers of the server operation tests: fresh roots and configuration per
// test, and a record of the message boxes shown.
#include <gtest/gtest.h>

#include <QList>
#include <QString>

#include <memory>

#include "core/QZClientAPI.h"
#include "foundation/MsgBox.h"
#include "foundation/ini/QZIniFile.h"
#include "foundation/tests/IniTestTools.h"

namespace servertest {

struct TShownBox {
  int Flags;
  QString Text;
};

using initest::FreshDir;

// The folder of one of the binding test libraries ("whole", "partial").
inline QString FakeLibraryDir(const char *variant) {
  return QStringLiteral(MEROWIN_BUILD_DIR "/tests/fakeclient/") + QLatin1String(variant);
}

// Every test with roots, configuration and language of its own; message
// boxes are recorded and answered with the button given in Answer.
class ServerFixture : public initest::FreshRoots {
 protected:
  void SetUp() override {
    FreshRoots::SetUp();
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
    FreshRoots::TearDown();
  }

  std::unique_ptr<TQZIniFile> Ini;
  QList<TShownBox> Boxes;
  int Answer = IDOK;
};

}  // namespace servertest
