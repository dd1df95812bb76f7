#pragma once
// Helpers of the jobs tests: fresh roots, the main data module with the
// client's database, and a record of the message boxes shown (answered
// with Answer).
#include <gtest/gtest.h>

#include <QList>
#include <QString>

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

}  // namespace jobstest
