// A fax job in the built program, as a user makes one: merowin on a private
// X server with a private print server for its fax printer, talking to the
// provider stand-in, real clicks and keys. The fax printer is set to colour
// in the settings; a colour picture and a three-page document are loaded
// through the file dialog; in the viewer one page is deleted and another
// turned with the toolbar's buttons; the job is handed over. Set back to
// black and white, the printer makes the next fax's picture a page of one
// bit. The documents are judged by tiffinfo and by their pixels as netpbm
// reads them.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>

#include <cups/cups.h>
#include <unistd.h>

#include "core/PrinterInstall.h"
#include "foundation/tests/IniTestTools.h"
#include "imaging/tiff/TIFFImage.h"
#include "jobs/fmFaxPage.h"
#include "jobs/tests/WizardProgramFixture.h"
#include "tests/support/PrivateCups.h"
#include "tests/support/ProgramDriver.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;
using testsupport::ReadAll;
using testsupport::TProgramDriver;
using testsupport::TWidgetInfo;
using testsupport::WaitUntil;

// Named: the unity build puts neighbouring tests into this file's unit.
namespace faxprogramtest {

// Runs a tool to its end; its standard output, or nothing when it failed.
QByteArray Output(const QString &program, const QStringList &args, bool *ok = nullptr) {
  QProcess p;
  p.start(program, args);
  const bool ended = p.waitForFinished(60000);
  const bool good = ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  if (ok) *ok = good;
  return good ? p.readAllStandardOutput() : QByteArray();
}

// tiffinfo's account of each page, one text per page.
QStringList TiffInfoPages(const QString &tif) {
  const QString info = QString::fromUtf8(Output(u"tiffinfo"_s, {tif}));
  QStringList pages = info.split(u"TIFF Directory"_s);
  pages.removeFirst();
  return pages;
}

// Page index of the file as netpbm reads it (tiffcp picks the page).
QImage NetpbmPage(const QString &tif, int index) {
  const QString one = initest::FreshDir(u"page"_s) + u"/page.tif"_s;
  bool ok = false;
  Output(u"tiffcp"_s, {tif + u',' + QString::number(index), one}, &ok);
  if (!ok) return {};
  return QImage::fromData(Output(u"tifftopnm"_s, {one})).convertToFormat(QImage::Format_RGB32);
}

// Page i (from 0) of the test's document: i + 1 black bars at its top left.
QImage BarsPage(int i) {
  QImage page(faxpage::kPageWidth, faxpage::kPageHeight, QImage::Format_RGB32);
  page.fill(Qt::white);
  QPainter p(&page);
  for (int b = 0; b <= i; ++b) p.fillRect(100 + b * 80, 100, 40, 40, Qt::black);
  return page;
}
// The middle of bar b as it lies on a page, upright or turned.
QPoint Bar(int b, bool turned) {
  const QPoint upright(120 + b * 80, 120);
  return turned
             ? QPoint(faxpage::kPageWidth - 1 - upright.x(), faxpage::kPageHeight - 1 - upright.y())
             : upright;
}
bool Ink(const QImage &page, QPoint at) {
  return qGray(page.pixel(at)) < 128;
}
bool Near(QRgb c, QRgb want) {
  return std::abs(qRed(c) - qRed(want)) < 40 && std::abs(qGreen(c) - qGreen(want)) < 40 &&
         std::abs(qBlue(c) - qBlue(want)) < 40;
}

const QRgb kRed = qRgb(210, 30, 40);
const QRgb kBlue = qRgb(30, 60, 200);

class FaxProgram : public jobstest::WizardProgramFixture {
 protected:
  void SetUp() override {
    WizardProgramFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The program installs its fax printer at start, which takes a root
    // user; the colour setting lives in that printer's queue.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the fax printer's installation";
    if (!testsupport::PrivateCups::Available()) GTEST_SKIP() << "no CUPS server programs";
    for (const char *tool : {"tiffinfo", "tiffcp", "tifftopnm", "unzip"})
      if (!testsupport::HaveProgram(QString::fromLatin1(tool)))
        GTEST_SKIP() << tool << " is missing";
    std::string why;
    ASSERT_TRUE(Cups.Start(root_, &why)) << why;
    cupsSetServer(Cups.Socket().toLocal8Bit().constData());
    qputenv("CUPS_SERVERBIN", Cups.ServerBin().toUtf8());
    Extra.insert(u"CUPS_SERVER"_s, Cups.Socket());
    Extra.insert(u"CUPS_SERVERBIN"_s, Cups.ServerBin());

    // The user's files: a colour picture and a document of three pages.
    Files = initest::FreshDir(u"files"_s);
    QImage picture(600, 400, QImage::Format_RGB32);
    picture.fill(kRed);
    QPainter(&picture).fillRect(300, 0, 300, 400, kBlue);
    ASSERT_TRUE(picture.save(Files + u"/bild.jpg"_s, "JPG", 95));
    TNoltTIFFFile tiff;
    for (int i = 0; i < 3; ++i)
      tiff.Add(faxpage::MakeFaxPage(faxpage::NormalizeFaxPage(BarsPage(i), true)).release());
    tiff.SaveToFile(Files + u"/seiten.tif"_s);
  }
  void TearDown() override {
    WizardProgramFixture::TearDown();
    Cups.Stop();
    cupsSetServer(nullptr);
    qputenv("CUPS_SERVERBIN", SavedServerBin);
  }

  void Shot(const QString &name) { WizardProgramFixture::Shot(u"fax-program-"_s, name); }
  // Settings, fax printer: the radio button chosen, then OK; the settings
  // closed unchanged. Failures fail the calling test.
  void SetFaxPrinter(const QString &radio, const QString &shot) {
    ASSERT_TRUE(ClickOn(u"mbSetup"_s));
    ASSERT_TRUE(Driver->WaitForWindow(u"TfrmSetup"_s, testsupport::kChildWaitMs)) << Windows();
    ASSERT_TRUE(ClickOn(u"mbFaxprinter"_s));
    ASSERT_TRUE(Driver->WaitForWindow(u"TfrmFaxprinterSetup"_s, testsupport::kChildWaitMs))
        << Windows();
    ASSERT_TRUE(WaitUntil([&] {
      const auto button = Driver->Find(radio);
      return button && button->Enabled;
    })) << Dump();
    ASSERT_TRUE(Choose(radio));
    Shot(shot);
    ASSERT_TRUE(ClickOn(u"btnSaveAndExit"_s));
    ASSERT_TRUE(WindowClosed(u"TfrmFaxprinterSetup"_s)) << Windows();
    ASSERT_TRUE(WaitUntil([&] {
      const auto cancel = Driver->Find(u"btnCancel"_s);
      return cancel && cancel->Window == u"frmSetup"_s && cancel->ActiveWindow;
    })) << Dump();
    ASSERT_TRUE(ClickOn(u"btnCancel"_s));
    ASSERT_TRUE(WindowClosed(u"TfrmSetup"_s)) << Windows();
  }
  QString PageLabel() {
    const auto label = Driver->Find(u"lblPage"_s);
    return label ? label->Text : QString();
  }
  bool PageLabelIs(const QString &text) {
    return WaitUntil([&] { return PageLabel() == text; }, 15000);
  }

  testsupport::PrivateCups Cups;
  const QByteArray SavedServerBin = qgetenv("CUPS_SERVERBIN");
  QString Files;
};

TEST_F(FaxProgram, AColourFaxEditedInTheViewerThenBlackAndWhiteAgain) {
  Driver = std::make_unique<TProgramDriver>();
  ASSERT_TRUE(Driver->Start({}, Extra));
  ASSERT_TRUE(Driver->WaitForWindow(u"TfrmQZPOffice"_s)) << Windows();
  // The program set up its fax printer, in black and white.
  bool color = true, fine = true;
  ASSERT_TRUE(core::GetPrinterDocMode(1, &color, &fine)) << Cups.Log();
  EXPECT_FALSE(color);

  // Settings, fax printer: "Farbe", then OK.
  SetFaxPrinter(u"rbPrintColor"_s, u"printer-colour"_s);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(core::GetPrinterDocMode(1, &color, &fine));
  EXPECT_TRUE(color);
  EXPECT_FALSE(fine);

  // A new fax: the colour picture, then the three pages.
  ASSERT_TRUE(ClickOn(u"mbFaxVersand"_s));
  ASSERT_TRUE(Driver->WaitForWindow(u"TfrmNewJob"_s, testsupport::kChildWaitMs)) << Windows();
  ASSERT_TRUE(Await(u"btnLoadFile"_s)) << Dump();
  ASSERT_TRUE(ChooseFile(u"btnLoadFile"_s, Files + u"/bild.jpg"_s)) << Dump();
  ASSERT_TRUE(ChooseFile(u"btnLoadFile"_s, Files + u"/seiten.tif"_s)) << Dump();
  ASSERT_TRUE(WaitUntil([&] {
    const auto show = Driver->Find(u"btnShowPage"_s);
    return show && show->Enabled;
  })) << Dump();
  Shot(u"pages"_s);

  // The viewer from the first page (the picture): on to page 2, the
  // document's first (one bar), deleted; page 2 is now the one of two bars,
  // turned.
  const auto strip = Driver->Find(u"stripPages"_s);
  ASSERT_TRUE(strip);
  ASSERT_TRUE(Driver->Click(At(strip->Rect.left() + 8 + faxpage::kThumbWidth / 2,
                               strip->Rect.top() + 8 + faxpage::kThumbHeight / 2)));
  ASSERT_TRUE(ClickOn(u"btnShowPage"_s));
  ASSERT_TRUE(Driver->WaitForWindow(u"TfrmDocView"_s, testsupport::kChildWaitMs)) << Windows();
  ASSERT_TRUE(Driver->WaitForWidget(u"sbNextPage"_s));
  ASSERT_TRUE(PageLabelIs(u"1/4"_s)) << PageLabel().toStdString();
  ASSERT_TRUE(ClickWhenEnabled(u"sbNextPage"_s));
  ASSERT_TRUE(PageLabelIs(u"2/4"_s)) << PageLabel().toStdString();
  ASSERT_TRUE(ClickWhenEnabled(u"sbDeletePage"_s));
  ASSERT_TRUE(PageLabelIs(u"2/3"_s)) << PageLabel().toStdString();
  ASSERT_TRUE(ClickWhenEnabled(u"sbTurnPage"_s));
  Shot(u"viewer"_s);
  ASSERT_TRUE(ClickOn(u"btnClose"_s));
  ASSERT_TRUE(WindowClosed(u"TfrmDocView"_s)) << Windows();

  // Next writes the document.
  ASSERT_TRUE(ClickOn(u"btnWeiter"_s));
  ASSERT_TRUE(WaitUntil([&] { return !JobFile(u"tif"_s).isEmpty(); }, 30000));
  const QString tif = JobFile(u"tif"_s);
  // Written whole before the next page shows.
  ASSERT_TRUE(Await(u"tsSendeArt"_s)) << Dump();
  Shot(u"send-options"_s);

  const QStringList info = TiffInfoPages(tif);
  ASSERT_EQ(info.size(), 3) << info.join(u'\n').toStdString();
  for (const QString &page : info) {
    SCOPED_TRACE(page.toStdString());
    // Every page upright in fax size.
    EXPECT_TRUE(page.contains(u"Image Width: 1728 Image Length: 2210"_s));
    EXPECT_TRUE(page.contains(u"Resolution: 196, 196 pixels/inch"_s));
    if (page.contains(u"Orientation:"_s)) {
      EXPECT_TRUE(page.contains(u"row 0 top, col 0 lhs"_s));
    }
  }
  // The picture in colour, the others in black and white.
  EXPECT_TRUE(info[0].contains(u"Photometric Interpretation: RGB color"_s) ||
              info[0].contains(u"Photometric Interpretation: YCbCr"_s) ||
              info[0].contains(u"Photometric Interpretation: palette color"_s));
  EXPECT_TRUE(info[0].contains(u"Deflate"_s));
  for (int i : {1, 2}) {
    EXPECT_TRUE(info[i].contains(u"Bits/Sample: 1"_s)) << info[i].toStdString();
    EXPECT_TRUE(info[i].contains(u"CCITT Group 4"_s)) << info[i].toStdString();
  }
  const QImage colour = NetpbmPage(tif, 0);
  ASSERT_FALSE(colour.isNull());
  // The picture lies in the middle of the page: red on the left, blue on
  // the right.
  const QPoint middle(faxpage::kPageWidth / 2, faxpage::kPageHeight / 2);
  EXPECT_TRUE(Near(colour.pixel(middle - QPoint(150, 0)), kRed))
      << std::hex << colour.pixel(middle - QPoint(150, 0));
  EXPECT_TRUE(Near(colour.pixel(middle + QPoint(150, 0)), kBlue))
      << std::hex << colour.pixel(middle + QPoint(150, 0));
  // The document's first page gone; its second turned: two bars at the
  // bottom right; its third as it was.
  const QImage two = NetpbmPage(tif, 1), three = NetpbmPage(tif, 2);
  ASSERT_FALSE(two.isNull());
  ASSERT_FALSE(three.isNull());
  for (int b : {0, 1, 2}) {
    EXPECT_EQ(Ink(two, Bar(b, true)), b < 2) << b;
    EXPECT_FALSE(Ink(two, Bar(b, false))) << b;
    EXPECT_TRUE(Ink(three, Bar(b, false))) << b;
    EXPECT_FALSE(Ink(three, Bar(b, true))) << b;
  }
  EXPECT_FALSE(Ink(three, Bar(3, false)));

  // On to the recipients and the hand-over: the stand-in gets the document
  // as it lies in the job folder.
  const QByteArray written = ReadAll(tif);
  ASSERT_TRUE(ClickOn(u"btnWeiter"_s));
  ASSERT_TRUE(HasFocus(u"vtGruppen"_s)) << Windows();
  HandOver(u"Farbfax"_s, [&] { Shot(u"start"_s); });
  if (HasFatalFailure()) return;
  Shot(u"jobs"_s);
  const QStringList packages = QDir(Standin->DataDir()).entryList({u"job-*.zip"_s}, QDir::Files);
  ASSERT_EQ(packages.size(), 1);
  const QByteArray handedOver =
      Output(u"unzip"_s,
             {u"-p"_s, Standin->DataDir() + u'/' + packages.first(), QFileInfo(tif).fileName()});
  EXPECT_TRUE(handedOver == written)
      << handedOver.size() << " bytes handed over, " << written.size() << " written";

  // Back to black and white: the next fax makes the picture a page of one
  // bit. The wizard is then given up.
  SetFaxPrinter(u"rbPrintBW200x200"_s, u"printer-bw"_s);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(core::GetPrinterDocMode(1, &color, &fine));
  EXPECT_FALSE(color);
  EXPECT_FALSE(fine);
  ASSERT_TRUE(ClickOn(u"mbFaxVersand"_s));
  ASSERT_TRUE(Driver->WaitForWindow(u"TfrmNewJob"_s, testsupport::kChildWaitMs)) << Windows();
  ASSERT_TRUE(ChooseFile(u"btnLoadFile"_s, Files + u"/bild.jpg"_s)) << Dump();
  ASSERT_TRUE(WaitUntil([&] {
    const auto show = Driver->Find(u"btnShowPage"_s);
    return show && show->Enabled;
  })) << Dump();
  ASSERT_TRUE(ClickOn(u"btnWeiter"_s));
  ASSERT_TRUE(Await(u"tsSendeArt"_s)) << Dump();
  QString second;
  for (const QString &name : QDir(Ini->GetAufVerz()).entryList({u"*.tif"_s}, QDir::Files))
    if (Ini->GetAufVerz() + u'/' + name != tif) second = Ini->GetAufVerz() + u'/' + name;
  ASSERT_FALSE(second.isEmpty());
  const QStringList bw = TiffInfoPages(second);
  ASSERT_EQ(bw.size(), 1) << bw.join(u'\n').toStdString();
  EXPECT_TRUE(bw[0].contains(u"Bits/Sample: 1"_s)) << bw[0].toStdString();
  EXPECT_TRUE(bw[0].contains(u"CCITT Group 4"_s)) << bw[0].toStdString();
  Shot(u"bw"_s);
  ASSERT_TRUE(ClickOn(u"btnCancel"_s));
  ASSERT_TRUE(Driver->WaitForWindow(u"TfrmQZMessage"_s)) << Windows();
  ASSERT_TRUE(Driver->Key(u"Return"_s));
  ASSERT_TRUE(WindowClosed(u"TfrmNewJob"_s)) << Windows();
  EXPECT_TRUE(Driver->End()) << Driver->Output().toStdString();
}

}  // namespace faxprogramtest
