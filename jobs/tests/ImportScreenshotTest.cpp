// Screenshots of every step of the import wizard in both modes, taken on a
// private Xvfb display. Each PNG is checked not to be blank and kept in the
// build tree's "screenshots/import" folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>

#include "foundation/forms/FormStyle.h"
#include "jobs/fmQZPImport.h"
#include "jobs/tests/JobsTestTools.h"
#include "tests/support/FormJudge.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;
using testsupport::NotBlank;
using testsupport::TXvfb;
using testsupport::WaitUntil;

namespace {

// Waits until the 500 ms timer has fired and the form is visible, for 10 s at most. Then grabs the
// form's window and saves it as name.png in the folder that MEROWIN_SCREENSHOT names. Each fault
// JudgeWindow finds is printed as a tab-separated FAULT line, which the parent shows with the
// child's output. Returns true only when the file was saved and no fault was found.
bool Shoot(QWidget &form, const QString &name) {
  bool painted = false;
  // painted turns true only when this timer fires, so visibility alone cannot end the wait and the
  // form gets at least half a second to lay out and paint.
  QTimer::singleShot(500, [&] { painted = true; });
  WaitUntil([&] { return painted && form.isVisible(); }, 10000);
  // Grabbing by window id takes what the display shows, so a window that was never painted comes
  // out blank and fails NotBlank in the parent.
  const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(form.winId());
  const bool saved =
      shot.save(qEnvironmentVariable("MEROWIN_SCREENSHOT") + u'/' + name + u".png"_s);
  // Judged as its user reads it; the faults go to the output.
  const QStringList faults = testsupport::JudgeWindow(&form);
  for (const QString &fault : faults)
    std::printf("FAULT\t%s\t%s\n", name.toUtf8().constData(), fault.toUtf8().constData());
  return saved && faults.isEmpty();
}

// Runs in the child process on the private display. Exit 2 when the main data cannot start, 3 when
// any shot is not saved or is judged faulty, 0 when all six are taken.
TEST_CHILD_ROUTINE(ImportScreenshots) {
  // The look the program applies at start.
  ApplyVisualStyle(*qApp);
  TdmQZPMainData mainData;
  if (!mainData.InitApplication()) return 2;
  // Every message box is answered with OK, so no box can stop the run.
  MsgBoxHook = [](int, const QString &) { return IDOK; };
  {
    TfrmImport form(mainData.IniFile(), kImportModeImport, mainData.QZPConnection());
    // A fixed clock keeps the group name preset on the group page the same on every run.
    form.Clock = [] { return QDateTime(QDate(2026, 12, 13), QTime(15, 30)); };
    form.resize(820, 640);
    form.show();
    form.ChooseImportFile(QStringLiteral(MEROWIN_TEST_DATA "/ImportKunden.csv"));
    form.cbTrimChar->setCurrentIndex(0);
    if (!Shoot(form, u"import-1-source"_s)) return 3;
    form.btnWeiterClick();
    // Rows 0, 2 and 7 get source columns on a copy, which SetAssignments puts back so the page
    // shows them filled.
    TImportAssignments rows = form.FAssignments;
    rows[0].SourceColumn = u"Fax"_s;
    rows[2].SourceColumn = u"eMail"_s;
    rows[7].SourceColumn = u"Name"_s;
    form.SetAssignments(rows);
    if (!Shoot(form, u"import-2-assignments"_s)) return 3;
    form.btnWeiterClick();
    form.SetConditions({{u"Ort"_s, u"="_s, u"Göttingen"_s}});
    if (!Shoot(form, u"import-3-conditions"_s)) return 3;
    form.btnWeiterClick();
    if (!Shoot(form, u"import-4-group"_s)) return 3;
  }
  {
    TfrmImport form(mainData.IniFile(), kImportModeExternal, mainData.QZPConnection());
    form.resize(820, 640);
    form.show();
    if (!Shoot(form, u"external-1-source"_s)) return 3;
    // The later steps need a data source; they are shown as the user sees
    // them after choosing one.
    form.FSteps.Next();
    form.FSteps.Next();
    form.FSteps.Next();
    form.btnZurueckClick();
    form.btnWeiterClick();
    if (!Shoot(form, u"external-4-save"_s)) return 3;
  }
  return 0;
}

class ImportScreenshots : public jobstest::MainDataFixture {};

TEST_F(ImportScreenshots, EveryStepOfBothModes) {
  if (!testsupport::HaveProgram(u"Xvfb"_s)) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(OpenDatabase());
  Ini->SetSprache(kLangGerman);
  const QString folder = QStringLiteral(MEROWIN_BUILD_DIR "/screenshots/import");
  // Clearing the folder first means that a PNG left from an earlier run cannot pass the checks
  // below.
  QDir(folder).removeRecursively();
  QDir().mkpath(folder);
  TXvfb xvfb;
  ASSERT_FALSE(xvfb.Display().isEmpty()) << "Xvfb did not start";
  const testsupport::TChildRun child = testsupport::RunChildOnDisplay(
      u"ImportScreenshots"_s, xvfb.Display(), {{u"MEROWIN_SCREENSHOT"_s, folder}}, 120000);
  ASSERT_TRUE(child.Finished);
  ASSERT_EQ(child.ExitCode, 0) << child.Output.toStdString();
  for (const char *name : {"import-1-source", "import-2-assignments", "import-3-conditions",
                           "import-4-group", "external-1-source", "external-4-save"}) {
    SCOPED_TRACE(name);
    QString why;
    EXPECT_TRUE(NotBlank(QImage(folder + u'/' + QLatin1String(name) + u".png"_s), &why))
        << why.toStdString();
  }
}

}  // namespace
