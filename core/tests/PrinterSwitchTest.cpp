// The printer switch of the program's elevated copies: its sub-switches
// over a recording system layer, in the language of client 0's
// configuration, and what the handler sets up before them.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "core/MachineIdentity.h"
#include "core/SystemLayer.h"
#include "core/dmQZPMain.h"
#include "core/tests/RecordingSystemLayer.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/ini/QZIniFile.h"
#include "foundation/tests/IniTestTools.h"
#include "platform/KeyStore.h"
#include "platform/PlatformPaths.h"

using namespace Qt::StringLiterals;

namespace {

// Gives each test fresh data roots and creates the machine and root data folders. It also installs
// the recording layer, so every operation PrinterSwitch reaches is logged in Layer.Calls instead
// of being performed.
class PrinterSwitchLine : public initest::FreshRoots {
 protected:
  void SetUp() override {
    FreshRoots::SetUp();
    ASSERT_TRUE(platform::EnsureDir(platform::MachineDataDir()));
    ASSERT_TRUE(platform::EnsureDir(platform::RootDataDir()));
    SetSystemLayer(&Layer);
  }
  void TearDown() override {
    // The layer and both message-box hooks are cleared before the roots go away.
    // HandlePrinterSwitch points MsgBoxHook at ShowMessageBox, so without this a later test would
    // inherit it.
    SetSystemLayer(nullptr);
    MsgBoxHook = nullptr;
    MsgBoxDontShowAgainHook = nullptr;
    FreshRoots::TearDown();
  }
  RecordingSystemLayer Layer;
};

// Each case pairs a command line with the exact calls it must record, and an empty list means the
// line is refused and nothing is called. For example, "/ID03" yields "InstallPrinterWithMessage 3"
// because the leading zero is read as 3, while "/ID0", "/ID10" and "/IDx" record nothing. In "/IDx
// /ID3" only the first ID is looked at, so the later valid one is never reached.
TEST_F(PrinterSwitchLine, SubSwitchesChooseTheOperation) {
  struct Case {
    const char *what;
    QStringList line;
    QStringList calls;
  };
  const Case cases[] = {
      // The lines the program writes for its elevated copies.
      {"start-up install", {u"/PRINTER"_s, u"/I"_s, u"/A"_s}, {u"InstallFaxPrinterSilent"_s}},
      {"update install",
       {u"/PRINTER"_s, u"/I"_s, u"/V"_s, u"/A"_s, u"/F"_s},
       {u"InstallFaxPrinterVerbose 1"_s}},
      {"dialog install",
       {u"/PRINTER"_s, u"/I"_s, u"/V"_s, u"/ID1"_s},
       {u"InstallPrinterWithMessage 1"_s}},
      {"dialog uninstall",
       {u"/PRINTER"_s, u"/U"_s, u"/V"_s, u"/ID1"_s},
       {u"UninstallPrinterWithMessage 1"_s}},
      // The fax printer: U is tested before V, F only forces.
      {"A U V uninstalls silently",
       {u"/PRINTER"_s, u"/A"_s, u"/U"_s, u"/V"_s},
       {u"UninstallFaxPrinter"_s}},
      {"A V F forces a verbose install",
       {u"/PRINTER"_s, u"/A"_s, u"/V"_s, u"/F"_s},
       {u"InstallFaxPrinterVerbose 1"_s}},
      {"A V", {u"/PRINTER"_s, u"/A"_s, u"/V"_s}, {u"InstallFaxPrinterVerbose 0"_s}},
      {"A F alone is silent", {u"/PRINTER"_s, u"/A"_s, u"/F"_s}, {u"InstallFaxPrinterSilent"_s}},
      {"any first character, any case",
       {u"-printer"_s, u"xa"_s, u"-u"_s},
       {u"UninstallFaxPrinter"_s}},
      {"A wins over ID", {u"/PRINTER"_s, u"/ID3"_s, u"/U"_s, u"/A"_s}, {u"UninstallFaxPrinter"_s}},
      // A row of the table.
      {"U and ID 3 removes row 3",
       {u"/PRINTER"_s, u"/U"_s, u"/ID3"_s},
       {u"UninstallPrinterWithMessage 3"_s}},
      {"ID 9", {u"/PRINTER"_s, u"-id9"_s}, {u"InstallPrinterWithMessage 9"_s}},
      {"ID with a leading zero", {u"/PRINTER"_s, u"/ID03"_s}, {u"InstallPrinterWithMessage 3"_s}},
      {"F and V do not matter for a row",
       {u"/PRINTER"_s, u"/F"_s, u"/V"_s, u"/ID2"_s},
       {u"InstallPrinterWithMessage 2"_s}},
      {"ID 0", {u"/PRINTER"_s, u"/U"_s, u"/ID0"_s}, {}},
      {"ID 10", {u"/PRINTER"_s, u"/ID10"_s}, {}},
      {"ID x", {u"/PRINTER"_s, u"/IDx"_s}, {}},
      {"ID negative", {u"/PRINTER"_s, u"/ID-3"_s}, {}},
      {"ID without a value", {u"/PRINTER"_s, u"/ID"_s, u"3"_s}, {}},
      {"ID in a path is none", {u"/PRINTER"_s, u"/ID3/x"_s}, {}},
      {"the first ID counts", {u"/PRINTER"_s, u"/IDx"_s, u"/ID3"_s}, {}},
      {"appended text is no A", {u"/PRINTER"_s, u"/AU"_s}, {}},
      {"a bare A is no switch", {u"/PRINTER"_s, u"A"_s}, {}},
      {"U alone", {u"/PRINTER"_s, u"/U"_s}, {}},
      {"nothing", {u"/PRINTER"_s}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, so the comparison sees only the calls of that one line.
    Layer.Calls.clear();
    PrinterSwitch(c.line);
    EXPECT_EQ(Layer.Calls, c.calls) << Layer.Calls.join(u", "_s).toStdString();
  }
}

// CurrentLanguage is zeroed before each call, so a match proves that PrinterSwitch read it from
// client 0's ini_Prof_3 profile. This holds even for a bare "/PRINTER" line that triggers no
// operation.
TEST_F(PrinterSwitchLine, LanguageOfClientZero) {
  for (const int language : {kLangSpanish, kLangGerman, kLangEnglish}) {
    SCOPED_TRACE(language);
    TQZIniFile(0, ini_Prof_3).SetSprache(language);
    CurrentLanguage = 0;
    PrinterSwitch({u"/PRINTER"_s});
    EXPECT_EQ(CurrentLanguage, language);
  }
}

// Checks the set-up done before the switch runs: a client identifier is stored in the machine key
// store and the program's own box function is hooked. Only after that is the sub-switch carried
// out.
TEST_F(PrinterSwitchLine, HandlerCreatesTheClientIdAndShowsTheProgramsBoxes) {
  const auto stored = [] {
    return platform::KeyStore(platform::KeyStore::Machine)
        .ReadValue(QString::fromLatin1(kPrintKey), kClientIdValue)
        .value_or(QString());
  };
  // Fresh roots start without an identifier, so the value read next must come from the handler.
  ASSERT_TRUE(stored().isEmpty());
  MsgBoxHook = [](int, const QString &) { return IDOK; };
  HandlePrinterSwitch({u"/PRINTER"_s, u"/U"_s, u"/ID3"_s});
  const QString id = stored();
  // The identifier must be upper-case hexadecimal in 8-4-4-4-12 groups.
  EXPECT_TRUE(
      QRegularExpression(u"^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"_s).match(id).hasMatch())
      << id.toStdString();
  using TBox = int (*)(int, const QString &);
  ASSERT_TRUE(MsgBoxHook.target<TBox>());
  EXPECT_EQ(*MsgBoxHook.target<TBox>(), &ShowMessageBox);
  EXPECT_EQ(Layer.Calls, QStringList{u"UninstallPrinterWithMessage 3"_s});
  // A second copy keeps the identifier.
  HandlePrinterSwitch({u"/PRINTER"_s});
  // A second run with no sub-switch finds the stored identifier and leaves it as it is.
  EXPECT_EQ(stored(), id);
}

}  // namespace
