// Screenshots of the document viewer on a real X server (Xvfb): every
// panel mode and every button row, with a fax TIFF, a MetaDoc and a PDF.
// The pictures stay in the build folder's artifacts for a look by eye.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include "EmfTestSupport.h"
#include "FaxTestSupport.h"
#include "foundation/Language.h"
#include "foundation/forms/FormStyle.h"
#include "imaging/emf/Metafile.h"
#include "imaging/tiff/TIFFImage.h"
#include "imaging/viewer/DocView.h"
#include "imaging/viewer/PDFCanvas.h"
#include "imaging/viewer/VersandSelect.h"
#include "tests/support/FormJudge.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

// The child routine reads its output folder from this variable and exits with 5 when it is unset,
// so it only draws when the parent test below starts it.
constexpr char kShotDirVariable[] = "MEROWIN_DOCVIEW_SHOTS";
// The index into this array is the kind number of the loop: 0 hands the viewer the TIFF, 1 the
// MetaDoc and 2 the PDF path, and the parent test walks the same array to rebuild each file name.
const char *const kKinds[] = {"tiff", "metadoc", "pdf"};

// Runs in its own process on the Xvfb display; its exit code tells the parent what stopped it: 5
// no folder, 6 the window did not settle, 7 the grab or save failed, 8 the judge found faults, 0
// every shot done.
TEST_CHILD_ROUTINE(DocViewScreenshots) {
  const QString out = qEnvironmentVariable(kShotDirVariable);
  if (out.isEmpty()) return 5;
  CurrentLanguage = kLangGerman;
  // The look the program applies at start.
  ApplyVisualStyle(*qApp);
  QTemporaryDir tmp;
  TNoltTIFFFile tiff;
  // Two fax pages, each with a filled block and sixteen text lines (y from 600 up to 1950 in steps
  // of 90), so the viewer has real ink to show on each page.
  for (int i = 0; i < 2; ++i) {
    QImage page = faxtest::WhitePage(1728, 2292);
    QPainter p(&page);
    // The page is 1-bit, and color1 is its set bit, the ink.
    p.setPen(Qt::color1);
    QFont f(u"Liberation Sans"_s);
    f.setPixelSize(60);
    p.setFont(f);
    for (int y = 600; y < 2000; y += 90) p.drawText(200, y, u"Merowin Fax Seite %1"_s.arg(i + 1));
    p.fillRect(200, 200, 500, 200, Qt::color1);
    p.end();
    auto *g = new TNoltTIFFGraphic;
    g->LoadFromBitmap(page);
    g->SetCompression(TCompression::MMR);
    g->SetXRes(196);
    g->SetYRes(196);
    tiff.Add(g);
  }
  TMetaDoc meta;
  // Two identical metafile pages built from the same fixture bytes.
  meta.AddPage(emf::TEnhMetaFile::FromBytes(emftest::ToBytes(emftest::FixtureShapes())));
  meta.AddPage(emf::TEnhMetaFile::FromBytes(emftest::ToBytes(emftest::FixtureShapes())));
  const QString pdf = tmp.filePath(u"doc.pdf"_s);
  {
    QPdfWriter w(pdf);
    // At 72 dpi the rectangle coordinates below are points on the PDF page.
    w.setResolution(72);
    QPainter p(&w);
    for (int i = 0; i < 2; ++i) {
      // A new page is started before every page but the first.
      if (i) w.newPage();
      p.fillRect(QRect(40, 40, 300, 150), QColor(200, 30, 30));
      p.fillRect(QRect(100, 400, 250, 250), QColor(20, 120, 220));
    }
  }
  for (int kind = 0; kind < 3; ++kind) {
    for (int panel = 0; panel <= pm_SubjectSendDateTimeTypeRecipient; ++panel) {
      // The button mode cycles with the panel number, e.g. panel 6 gets button mode 1; the parent
      // test repeats this formula to find each file.
      const int buttons = panel % 5;
      TfrmDocView form;
      form.SetDocument(kind == 0 ? &tiff : nullptr, kind == 1 ? &meta : nullptr,
                       kind == 2 ? pdf : QString());
      form.SetModes(TPanelMode(panel), TButtonMode(buttons));
      // A document type and a recipient number give the recipient panel something to show.
      form.frameVersandSelect->SetDocType(0);
      form.frameVersandSelect->SetRecipients(u"0301234567"_s);
      form.SetViewMode(1);
      form.resize(700, 760);
      form.show();
      if (!testsupport::SettleOnScreen(form, 300, [&] {
            // Only the PDF kind has a canvas; its renders must all be finished before the grab.
            return !form.FPDFCanvas || form.FPDFCanvas->PendingRenders() == 0;
          }))
        return 6;
      const QPixmap shot = testsupport::GrabFromScreen(form);
      // For example the PDF with panel 3 is saved as docview-pdf-pm3-bm3.png.
      const QString name = u"%1/docview-%2-pm%3-bm%4.png"_s.arg(out, QLatin1String(kKinds[kind]))
                               .arg(panel)
                               .arg(buttons);
      if (shot.isNull() || !shot.save(name, "PNG")) return 7;
      // Judged as its user reads it; the faults go to the output.
      const QStringList faults = testsupport::JudgeWindow(&form);
      for (const QString &fault : faults)
        std::printf("FAULT\t%s\t%s\n", name.toUtf8().constData(), fault.toUtf8().constData());
      if (!faults.isEmpty()) return 8;
      form.hide();
    }
  }
  return 0;
}

TEST(DocViewScreenshot, EveryModeWithEveryKindUnderXvfb) {
  if (!testsupport::HaveProgram(u"Xvfb"_s))
    GTEST_SKIP() << "Xvfb is not installed (package xvfb, tools/bootstrap)";
  // The pictures go into the build folder's artifacts, which must exist before the child writes
  // there.
  const QString artifacts = QStringLiteral(MEROWIN_BUILD_DIR "/artifacts");
  ASSERT_TRUE(QDir().mkpath(artifacts));
  // A 1024x900 screen at 24 bits leaves room for the 700x760 form.
  testsupport::TXvfb xvfb(u"1024x900x24"_s);
  ASSERT_FALSE(xvfb.Display().isEmpty()) << "Xvfb did not start";
  // The child gets the artifacts folder through the variable it reads; 240000 is its time limit.
  const testsupport::TChildRun run =
      testsupport::RunChildOnDisplay(u"DocViewScreenshots"_s, xvfb.Display(),
                                     {{QString::fromLatin1(kShotDirVariable), artifacts}}, 240000);
  ASSERT_TRUE(run.Finished);
  // The child's output, with any FAULT lines, is shown when its exit code is not 0.
  ASSERT_EQ(run.ExitCode, 0) << run.Output.toStdString();
  for (const char *kind : kKinds)
    for (int panel = 0; panel <= pm_SubjectSendDateTimeTypeRecipient; ++panel) {
      const QString name = u"%1/docview-%2-pm%3-bm%4.png"_s.arg(artifacts, QLatin1String(kind))
                               .arg(panel)
                               .arg(panel % 5);
      SCOPED_TRACE(name.toStdString());
      const QImage image(name);
      ASSERT_FALSE(image.isNull());
      QString why;
      // Every picture the child saved must be readable and not blank.
      EXPECT_TRUE(testsupport::NotBlank(image, &why, 8, 1)) << why.toStdString();
    }
}

}  // namespace
