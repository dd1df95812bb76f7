// The scanner layer on SANE's test backend, configured through the test
// process's private SANE folder: pictures as scanimage gets them, the feeder,
// status codes, a busy device, abort, no SANE and no device, the dialogs.
#include <cstring>

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "foundation/Language.h"
#include "foundation/Status.h"
#include "foundation/forms/QZStatus.h"
#include "imaging/scanner/SaneApi.h"
#include "imaging/scanner/SaneFrames.h"
#include "imaging/scanner/ScannerDialogs.h"
#include "imaging/scanner/TwainScanner.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

// A PNM file as scanimage writes it (P4, P5, P6; 16-bit samples keep their
// upper byte, as our pictures do) as 24-bit RGB.
QImage ReadPnm(const QByteArray &data) {
  int pos = 0;
  // Returns the next header field: skips blanks and '#' comments up to the end of their line, then
  // takes the run of non-blank bytes that follows, so "P5 # c\n10 5\n255" yields P5, 10, 5, 255.
  auto token = [&]() {
    while (pos < data.size()) {
      if (data[pos] == '#') {
        while (pos < data.size() && data[pos] != '\n') ++pos;
      } else if (QChar(data[pos]).isSpace()) {
        ++pos;
      } else {
        break;
      }
    }
    const int start = pos;
    while (pos < data.size() && !QChar(data[pos]).isSpace()) ++pos;
    return data.mid(start, pos - start);
  };
  const QByteArray magic = token();
  const int w = token().toInt(), h = token().toInt();
  // P4 has no maxval field, so 1 stands in for it; that keeps `bytes` at one for line art.
  const int maxval = magic == "P4" ? 1 : token().toInt();
  // The token reader stops on the blank that ends the header, and only that single byte is
  // skipped: raster bytes that happen to equal whitespace values must stay part of the picture.
  ++pos;  // the one blank after the header
  // toInt() gives 0 for a missing or unreadable field, so a broken header ends here with a null
  // image.
  if (w <= 0 || h <= 0) return {};
  QImage out(w, h, QImage::Format_RGB888);
  const uchar *p = reinterpret_cast<const uchar *>(data.constData()) + pos;
  // A maxval above 255 means two bytes per sample, for example 65535 from a 16-bit scan.
  const int bytes = maxval > 255 ? 2 : 1;
  const int channels = magic == "P6" ? 3 : 1;
  // P4 rows are padded to whole bytes: w = 10 needs 2 bytes per row. Other formats need
  // w·h·channels·bytes, for example 10×5 P6 at 16 bits needs 300 bytes.
  const qint64 need = magic == "P4" ? qint64((w + 7) / 8) * h : qint64(w) * h * channels * bytes;
  // Short data gives a null image rather than a read past the buffer.
  if (data.size() - pos < need) return {};
  for (int y = 0; y < h; ++y) {
    uchar *dst = out.scanLine(y);
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        uchar v;
        if (magic == "P4") {
          const uchar byte = p[qint64(y) * ((w + 7) / 8) + x / 8];
          // The leftmost pixel is the top bit, and a set bit is black: x = 9 reads byte 1 shifted
          // by 6.
          v = (byte >> (7 - x % 8)) & 1 ? 0 : 255;
        } else {
          // For grey `channels` is 1, so all three channels read the same sample.
          const qint64 i = (qint64(y) * w + x) * channels + (channels == 3 ? c : 0);
          v = p[i * bytes];  // big-endian: the first byte is the upper one
        }
        dst[x * 3 + c] = v;
      }
  }
  return out;
}

// Runs scanimage on the first test device and decodes its PNM output. It waits up to 120 s. A
// timeout, a failed start or a nonzero exit gives a null image, which the callers assert against.
QImage Scanimage(const QStringList &options) {
  QProcess p;
  p.start(u"scanimage"_s, QStringList{u"-d"_s, u"test:0"_s, u"--format=pnm"_s} + options);
  if (!p.waitForFinished(120000) || p.exitCode() != 0) return {};
  return ReadPnm(p.readAllStandardOutput());
}

class Scanner : public ::testing::Test {
 protected:
  void SetUp() override {
    // Error texts are compared in English below, so the language is fixed before any scanner
    // object exists.
    CurrentLanguage = kLangEnglish;
    SaneLibraryFile = u"libsane.so.1"_s;
  }
  void TearDown() override {
    // A test may already have ended the scanner itself, so it is only shut down when still
    // present.
    if (TwainScanner) DoneTwainScanner();
    EndSane();
    // An empty configuration leaves no test.conf lines behind for the next test.
    testsupport::WriteSaneConfig(QString(), {});
  }
  // Starts the scanner on the test backend with these test.conf lines and
  // selects the first device.
  void Start(const QStringList &conf) {
    // The configuration is written before EndSane, so the next initialisation reads these lines.
    testsupport::WriteSaneConfig(u"test"_s, conf);
    // SANE reads its configuration as it starts: once per program run.
    EndSane();
    // 0 means SANE loaded; WithoutSaneTheResultIsOne shows 1 for a missing library.
    ASSERT_EQ(InitTwainScanner(nullptr, u"Merowin"_s), 0);
    ASSERT_NE(TwainScanner, nullptr);
    ASSERT_GE(TwainScanner->Count(), 1);
    ASSERT_EQ(TwainScanner->SelectScanner(0), 0);
  }
  // One scan without the settings dialog; the pictures it delivered.
  int Scan(QList<QImage> *images, bool showUI = false) {
    // Runs a scan and returns the scanner's result code. The handler keeps each delivered picture
    // and answers kScanDone; the context pointer is passed as nullptr and never read. With showUI
    // set, EditOptions or the settings dialog runs first.
    return TwainScanner->ScanNative(
        showUI,
        [images](const QImage &image, void *) {
          images->append(image);
          return kScanDone;
        },
        nullptr);
  }
};

TEST_F(Scanner, PicturesEqualWhatScanimageGets) {
  if (!testsupport::HaveProgram(u"scanimage"_s)) GTEST_SKIP() << "scanimage (sane-utils) missing";
  // One backend configuration and the QImage format our picture must have; 16-bit depths still
  // arrive as 8-bit formats.
  struct Case {
    const char *Name;
    QStringList Conf;
    QImage::Format Format;
  };
  const Case cases[] = {
      {"line art, solid black", {u"depth 1"_s}, QImage::Format_Mono},
      {"grey grid", {u"test-picture \"Grid\""_s}, QImage::Format_Grayscale8},
      {"grey 16 bits",
       {u"depth 16"_s, u"test-picture \"Color pattern\""_s},
       QImage::Format_Grayscale8},
      {"colour", {u"mode Color"_s, u"test-picture \"Color pattern\""_s}, QImage::Format_RGB888},
      {"colour 16 bits",
       {u"mode Color"_s, u"depth 16"_s, u"test-picture \"Color pattern\""_s},
       QImage::Format_RGB888},
      {"three-pass",
       {u"mode Color"_s, u"three-pass true"_s, u"three-pass-order GBR"_s,
        u"test-picture \"Color pattern\""_s},
       QImage::Format_RGB888},
      {"hand scanner",
       {u"hand-scanner true"_s, u"test-picture \"Grid\""_s},
       QImage::Format_Grayscale8},
      {"small reads",
       {u"read-limit true"_s, u"read-limit-size 333"_s, u"test-picture \"Grid\""_s},
       QImage::Format_Grayscale8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    Start(c.Conf);
    QList<QImage> images;
    ASSERT_EQ(Scan(&images), kScanDone);
    ASSERT_EQ(images.size(), 1);
    const QImage ours = images[0];
    EXPECT_EQ(ours.format(), c.Format);
    // The fax page's resolution is chosen by default.
    EXPECT_EQ(qRound(ours.dotsPerMeterX() * 0.0254), 196);
    // Our device is closed before scanimage runs on the same device.
    DoneTwainScanner();
    // scanimage on the same configuration, at the same resolution.
    const QImage theirs = Scanimage({u"--resolution"_s, u"196"_s});
    ASSERT_FALSE(theirs.isNull());
    ASSERT_EQ(ours.size(), theirs.size());
    // Our picture is converted to the RGB888 that ReadPnm returns, because QImage equality also
    // needs the same format.
    EXPECT_TRUE(ours.convertToFormat(QImage::Format_RGB888) == theirs);
    // Line art is also checked on its own: it must hold a single colour, and every pixel must be
    // counted under key 0.
    if (QByteArray(c.Name).startsWith("line art")) {
      const QImage rgb = ours.convertToFormat(QImage::Format_RGB888);
      const testsupport::TColourCounts counts = testsupport::CountColours(rgb);
      EXPECT_EQ(counts.Counts.size(), 1);
      EXPECT_EQ(counts.Counts.value(0), counts.Total);  // black
    }
  }
}

TEST_F(Scanner, PaddedLinesStayIntact) {
  if (!testsupport::HaveProgram(u"scanimage"_s)) GTEST_SKIP() << "scanimage (sane-utils) missing";
  // ppl-loss leaves unused pixels at the end of every line: the picture is
  // the unpadded one, narrower by that many pixels, not sheared.
  const QStringList conf = {u"mode Color"_s, u"test-picture \"Color pattern\""_s};
  testsupport::WriteSaneConfig(u"test"_s, conf);
  // The reference picture is taken once, without ppl-loss, and each loss is compared against it.
  const QImage whole = Scanimage({u"--resolution"_s, u"196"_s});
  ASSERT_FALSE(whole.isNull());
  for (int loss : {1, 7, 128}) {
    SCOPED_TRACE(loss);
    Start(conf + QStringList{u"ppl-loss %1"_s.arg(loss)});
    QList<QImage> images;
    ASSERT_EQ(Scan(&images), kScanDone);
    ASSERT_EQ(images.size(), 1);
    // For example, a loss of 7 makes the picture 7 pixels narrower than scanimage's.
    EXPECT_EQ(images[0].width(), whole.width() - loss);
    // The left part of each row must match exactly. A row cut in the wrong place would shift later
    // rows and fail here.
    EXPECT_TRUE(images[0] == whole.copy(0, 0, whole.width() - loss, whole.height()));
    DoneTwainScanner();
  }
}

TEST_F(Scanner, TheFeederGivesTenScansThenTheFeederText) {
  Start({});
  // With showUI set, this hook replaces the settings dialog and switches the source to the feeder
  // before each scan.
  TwainScanner->EditOptions = [](TScanOptionSet &options) {
    EXPECT_TRUE(options.Source.Present);
    options.Source.Value = u"Automatic Document Feeder"_s;
    return true;
  };
  QList<QImage> images;
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(Scan(&images, true), kScanDone);
  }
  EXPECT_EQ(images.size(), 10);
  // The eleventh scan must throw. Its message joins the step name, "\r" and the text of condition
  // 20 or 21, which share one text.
  try {
    Scan(&images, true);
    ADD_FAILURE() << "no error";
  } catch (const ETwainError &e) {
    EXPECT_EQ(e.Message(), u"DS Error at Start Scan:\rTransfer failed because of a feeder error"_s);
  }
  // A failed feeder scan delivers no picture.
  EXPECT_EQ(images.size(), 10);
}

TEST_F(Scanner, StatusCodesOfATransferGiveTheirResults) {
  // The helper returns a reason when the backend cannot fail transfers on request, and null
  // otherwise.
  if (const char *why = testsupport::SaneFailingTransfersSkipped()) GTEST_SKIP() << why;
  struct Case {
    const char *Status;
    int Result;
    int Condition;
  };
  // A cancel maps to kScanCancelled with condition 0; the other statuses map to kScanFailed with
  // the condition codes that TwainConditionText translates.
  const Case cases[] = {
      {"SANE_STATUS_CANCELLED", kScanCancelled, 0}, {"SANE_STATUS_JAMMED", kScanFailed, 20},
      {"SANE_STATUS_NO_DOCS", kScanFailed, 21},     {"SANE_STATUS_NO_MEM", kScanFailed, 2},
      {"SANE_STATUS_DEVICE_BUSY", kScanFailed, 4},  {"SANE_STATUS_IO_ERROR", kScanFailed, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Status);
    Start({u"read-status-code \"%1\""_s.arg(QLatin1String(c.Status))});
    QList<QImage> images;
    EXPECT_EQ(Scan(&images), c.Result);
    EXPECT_TRUE(images.isEmpty());
    EXPECT_EQ(TwainScanner->LastCondition(), c.Condition);
    DoneTwainScanner();
  }
}

TEST_F(Scanner, ABusyDeviceIsReportedAndStaysUsable) {
  Start({});
  // A second handle is opened straight through the SANE API, so the device is held while our layer
  // tries to open it.
  const TSaneApi *api = LoadSaneApi();
  ASSERT_NE(api, nullptr);
  SANE_Handle other = nullptr;
  ASSERT_EQ(api->open("test:0", &other), SANE_STATUS_GOOD);
  QList<QImage> images;
  try {
    Scan(&images);
    ADD_FAILURE() << "no error";
  } catch (const ETwainError &e) {
    // The busy device surfaces at the open step as condition 4, with the same text as in
    // ConditionTexts.
    EXPECT_EQ(
        e.Message(),
        u"DS Error at TWOpenDS:\rSource is connected to maximum supported number of applications."_s);
  }
  api->close(other);
  // Our own device handle was closed on the error path too.
  EXPECT_EQ(Scan(&images), kScanDone);
  EXPECT_EQ(images.size(), 1);
}

TEST_F(Scanner, AbortEndsASlowScan) {
  // Many seconds of reading, were it not cut short.
  Start({u"read-delay true"_s, u"br_x 200"_s, u"br_y 200"_s, u"read-delay-duration 200000"_s,
         u"read-limit true"_s, u"read-limit-size 64"_s});
  QTimer poll;
  bool aborted = false;
  // The timer can only fire while ScanNative keeps processing Qt events during its reads;
  // `aborted` makes sure Abort is called just once.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // Once the first bytes came: the transfer is under way.
    if (TwainScanner->Scanning() && TwainScanner->BytesRead() > 0 && !aborted) {
      aborted = true;
      TwainScanner->Abort();
    }
  });
  poll.start(20);
  QList<QImage> images;
  EXPECT_EQ(Scan(&images), kScanCancelled);
  EXPECT_TRUE(aborted);
  EXPECT_TRUE(images.isEmpty());
  // After an abort, Scanning() is false again once ScanNative has returned.
  EXPECT_FALSE(TwainScanner->Scanning());
}

TEST_F(Scanner, TheStatusWindowShowsProgressAndItsCancelAborts) {
  Start({u"read-delay true"_s, u"br_x 200"_s, u"br_y 200"_s, u"read-delay-duration 200000"_s,
         u"read-limit true"_s, u"read-limit-size 64"_s});
  // A status window is installed for this scan; the factory is cleared after it so later tests run
  // without one.
  InstallStatusWindowFactory();
  QTimer poll;
  bool cancelled = false;
  int shownPosition = -1;
  // The poll looks for a visible status window. It cancels through the window's own button handler
  // once the bar has moved, and records the position it saw.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget *w : QApplication::topLevelWidgets()) {
      auto *status = qobject_cast<TfrmQZStatus *>(w);
      if (!status || !status->isVisible() || cancelled) continue;
      // Cancelled once the bar has moved.
      if (status->pbStatus->value() > 0) {
        shownPosition = status->pbStatus->value();
        cancelled = true;
        status->CancelClick();
      }
    }
  });
  poll.start(20);
  QList<QImage> images;
  const int result = Scan(&images);
  StatusFactory = nullptr;
  EXPECT_EQ(result, kScanCancelled);
  EXPECT_TRUE(cancelled);
  EXPECT_GT(shownPosition, 0);
  // A position strictly between 0 and 100 shows that progress was reported while the scan was
  // still under way.
  EXPECT_LT(shownPosition, 100);
  EXPECT_TRUE(images.isEmpty());
  // No status window stays behind.
  for (QWidget *w : QApplication::topLevelWidgets())
    EXPECT_FALSE(qobject_cast<TfrmQZStatus *>(w) && w->isVisible());
  // The device is still usable.
  poll.stop();
  // The scanner is restarted with a plain configuration, so the slow settings do not apply to the
  // final scan.
  DoneTwainScanner();
  Start({});
  EXPECT_EQ(Scan(&images), kScanDone);
}

TEST_F(Scanner, DoneDuringAScanEndsItWithoutCallingTheHandler) {
  Start({u"read-delay true"_s, u"br_x 200"_s, u"br_y 200"_s, u"read-delay-duration 100000"_s,
         u"read-limit true"_s, u"read-limit-size 64"_s});
  QTimer poll;
  bool done = false;
  // The scanner is destroyed from inside the scan's own event processing; the null check keeps the
  // poll from touching it afterwards.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!done && TwainScanner && TwainScanner->BytesRead() > 0) {
      done = true;
      DoneTwainScanner();
    }
  });
  poll.start(20);
  QList<QImage> images;
  EXPECT_EQ(Scan(&images), kScanCancelled);
  EXPECT_TRUE(done);
  // The global pointer is already null when ScanNative returns, and the handler was never called.
  EXPECT_EQ(TwainScanner, nullptr);
  EXPECT_TRUE(images.isEmpty());
  // SANE starts again for the next user.
  Start({});
  EXPECT_EQ(Scan(&images), kScanDone);
}

TEST_F(Scanner, WithoutSaneTheResultIsOne) {
  // A library path that cannot load makes InitTwainScanner return 1 and create no scanner.
  SaneLibraryFile = u"/nonexistent/libsane.so.1"_s;
  EXPECT_EQ(InitTwainScanner(nullptr, u"Merowin"_s), 1);
  EXPECT_EQ(TwainScanner, nullptr);
}

TEST_F(Scanner, WithoutDevicesNothingIsSelectedOrScanned) {
  // The test backend is loaded once; then SANE is restarted with an empty configuration, so it
  // finds no device.
  Start({u"number_of_devices 1"_s});
  DoneTwainScanner();
  EndSane();
  testsupport::WriteSaneConfig(QString(), {});
  ASSERT_EQ(InitTwainScanner(nullptr, u"Merowin"_s), 0);
  EXPECT_EQ(TwainScanner->Count(), 0);
  // -1 is accepted with no devices and leaves nothing selected; -2, which asks the user, returns
  // 1.
  EXPECT_EQ(TwainScanner->SelectScanner(-1), 0);
  EXPECT_EQ(TwainScanner->SelectedScanner(), -1);
  EXPECT_EQ(TwainScanner->SelectScanner(-2), 1);
  QList<QImage> images;
  // Scanning with nothing selected throws instead of returning a code.
  EXPECT_THROW(Scan(&images), ETwainError);
}

TEST_F(Scanner, SelectionFollowsTheRules) {
  Start({u"number_of_devices 3"_s});
  ASSERT_EQ(TwainScanner->Count(), 3);
  EXPECT_EQ(TwainScanner->GetScanner(1), u"Noname frontend-tester (test:1)"_s);
  // An index past the end gives an empty name, and SelectScanner answers 2 and keeps the current
  // device.
  EXPECT_EQ(TwainScanner->GetScanner(3), QString());
  EXPECT_EQ(TwainScanner->SelectScanner(3), 2);
  EXPECT_EQ(TwainScanner->SelectedScanner(), 0);
  QStringList offered;
  // -2 hands all device names to this hook; the index it returns becomes the selection.
  TwainScanner->ChooseScanner = [&](const QStringList &names, int) {
    offered = names;
    return 2;
  };
  EXPECT_EQ(TwainScanner->SelectScanner(-2), 0);
  EXPECT_EQ(offered.size(), 3);
  EXPECT_EQ(TwainScanner->SelectedScanner(), 2);
  // Cancelled: 1, and the first device (SANE's default) stays current.
  TwainScanner->ChooseScanner = [](const QStringList &, int) { return -1; };
  EXPECT_EQ(TwainScanner->SelectScanner(-2), 1);
  EXPECT_EQ(TwainScanner->SelectedScanner(), 0);
  // -1 selects the first device.
  EXPECT_EQ(TwainScanner->SelectScanner(-1), 0);
  EXPECT_EQ(TwainScanner->SelectedScanner(), 0);
}

TEST_F(Scanner, TheSettingsDialogScansWithTheUsersChoiceOrCancels) {
  Start({u"test-picture \"Color pattern\""_s});
  // Cancel in the settings: 1, nothing scanned.
  QList<QImage> images;
  // EditOptions answering false counts as a cancel in the settings: no transfer takes place.
  TwainScanner->EditOptions = [](TScanOptionSet &) { return false; };
  EXPECT_EQ(Scan(&images, true), kScanCancelled);
  EXPECT_TRUE(images.isEmpty());

  // The real dialog: colour at 100 dpi, then Scan. The wizard has disabled
  // itself for the scan; the dialog must still take input.
  QWidget wizard;
  wizard.show();
  // The parent window is disabled, as it is during a scan, while the settings dialog still has to
  // take input.
  wizard.setEnabled(false);
  DoneTwainScanner();
  // A new scanner object is created, so the EditOptions hook set above no longer applies and the
  // real TfrmScanOptions dialog opens.
  ASSERT_EQ(InitTwainScanner(&wizard, u"Merowin"_s), 0);
  ASSERT_EQ(TwainScanner->SelectScanner(0), 0);
  bool seen = false;
  QTimer poll;
  // The dialog is modal inside Scan, so it is driven from a timer: it is checked once, switched to
  // colour at 100 dpi, and Scan is clicked.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget *w : QApplication::topLevelWidgets()) {
      auto *dialog = qobject_cast<TfrmScanOptions *>(w);
      if (!dialog || !dialog->isVisible() || seen) continue;
      seen = true;
      EXPECT_TRUE(dialog->isEnabled());
      EXPECT_NE(dialog->edResolution, nullptr);
      // The dialog offers 196 dpi by default, the same as a scan without it.
      EXPECT_EQ(dialog->edResolution->value(), 196);
      dialog->cbMode->setCurrentText(u"Color"_s);
      dialog->edResolution->setValue(100);
      dialog->btnScan->click();
    }
  });
  poll.start(20);
  EXPECT_EQ(Scan(&images, true), kScanDone);
  poll.stop();
  EXPECT_TRUE(seen);
  ASSERT_EQ(images.size(), 1);
  EXPECT_EQ(images[0].format(), QImage::Format_RGB888);
  // The width then follows from the resolution: 80 / 25.4 × 100 = 314.96, which the backend
  // truncates to 314.
  EXPECT_EQ(qRound(images[0].dotsPerMeterX() * 0.0254), 100);
  // 80 mm at 100 dpi, as the backend counts.
  EXPECT_EQ(images[0].width(), 314);
  // The choice is kept for the next scan.
  TwainScanner->EditOptions = [](TScanOptionSet &options) {
    EXPECT_EQ(options.Mode.Value, u"Color"_s);
    EXPECT_EQ(options.Resolution.Value, 100);
    return true;
  };
  EXPECT_EQ(Scan(&images, true), kScanDone);
}

TEST(ScannerTexts, ConditionTexts) {
  struct Case {
    int Code;
    QString Text;
  };
  // Unknown codes are written in upper-case hex padded to four digits: 7 gives 0007 and 0x2a gives
  // 002A, while 0x1ABCD keeps all five digits.
  const Case cases[] = {
      {0, u"Operation worked."_s},
      {4, u"Source is connected to maximum supported number of applications."_s},
      {15,
       u"Capability has dependencies on other capabilities and \rcannot be operated upon at this time."_s},
      {20, u"Transfer failed because of a feeder error"_s},
      {21, u"Transfer failed because of a feeder error"_s},
      {7, u"Unknown Condition 0007"_s},
      {0x2a, u"Unknown Condition 002A"_s},
      {0x1ABCD, u"Unknown Condition 1ABCD"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Code);
    EXPECT_EQ(TwainConditionText(c.Code), c.Text);
  }
}

TEST(ScannerFrames, ParametersAreCheckedBeforeAnythingIsAllocated) {
  struct Case {
    const char *Name;
    SANE_Parameters Params;
    bool Taken;
  };
  // Builds parameters for one final frame, with every field not named here left zero.
  auto params = [](int format, int bpl, int ppl, int lines, int depth) {
    SANE_Parameters p{};
    // Raw, as a backend may send a value outside the enumeration.
    std::memcpy(&p.format, &format, sizeof format);
    p.last_frame = SANE_TRUE;
    p.bytes_per_line = bpl;
    p.pixels_per_line = ppl;
    p.lines = lines;
    p.depth = depth;
    return p;
  };
  // Lines padded beyond the pixels, and an unknown height (-1), are taken. Refused: an RGB line
  // one byte short of 3 × 10, depth 4, zero sizes, negative sizes, an unknown format, and widths
  // or totals too large.
  const Case cases[] = {
      {"grey", params(SANE_FRAME_GRAY, 10, 10, 5, 8), true},
      {"padded line", params(SANE_FRAME_GRAY, 16, 10, 5, 8), true},
      {"unknown height", params(SANE_FRAME_GRAY, 10, 10, -1, 8), true},
      {"short line", params(SANE_FRAME_RGB, 29, 10, 5, 8), false},
      {"depth 4", params(SANE_FRAME_GRAY, 10, 20, 5, 4), false},
      {"no width", params(SANE_FRAME_GRAY, 0, 0, 5, 8), false},
      {"no lines", params(SANE_FRAME_GRAY, 10, 10, 0, 8), false},
      {"huge", params(SANE_FRAME_RGB, 6 * 60000, 60000, 60000, 16), false},
      {"too wide", params(SANE_FRAME_GRAY, 70000, 70000, 5, 8), false},
      {"negative", params(SANE_FRAME_GRAY, -10, 10, 5, 8), false},
      {"unknown format", params(9, 10, 10, 5, 8), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    TSaneImageBuilder b;
    QString why;
    // BeginFrame returns whether the frame is taken, and fills `why` only when it refuses.
    EXPECT_EQ(b.BeginFrame(c.Params, &why), c.Taken) << why.toStdString();
    EXPECT_EQ(why.isEmpty(), c.Taken);
  }
}

TEST(ScannerFrames, LinesArePutTogether) {
  // Line art with a padded line: a set bit is black.
  TSaneImageBuilder art;
  // The fields in order: format, last frame, 3 bytes per line, 10 pixels per line, 2 lines, depth
  // 1. The third byte of each line is padding.
  SANE_Parameters p{SANE_FRAME_GRAY, SANE_TRUE, 3, 10, 2, 1};
  ASSERT_TRUE(art.BeginFrame(p, nullptr));
  // Row 0 has bit 7 of byte 0 set, so pixel 0 is black. Bit 6 of byte 0 is clear, so pixel 1 is
  // white. Bit 6 of byte 1 is set, so pixel 9 is black. Row 1 starts with zero bits.
  const SANE_Byte bits[] = {0x80, 0x40, 0xEE, 0x00, 0x00, 0xEE};
  ASSERT_TRUE(art.AddBytes(bits, 6, nullptr));
  art.EndFrame();
  const QImage a = art.Image();
  ASSERT_EQ(a.size(), QSize(10, 2));
  EXPECT_EQ(a.pixel(0, 0), qRgb(0, 0, 0));
  EXPECT_EQ(a.pixel(1, 0), qRgb(255, 255, 255));
  EXPECT_EQ(a.pixel(9, 0), qRgb(0, 0, 0));
  EXPECT_EQ(a.pixel(0, 1), qRgb(255, 255, 255));

  // A hand scanner: lines until the end, a partial last line dropped.
  TSaneImageBuilder hand;
  // 4 bytes per line carry 3 pixels, and -1 lines means the height is unknown.
  SANE_Parameters g{SANE_FRAME_GRAY, SANE_TRUE, 4, 3, -1, 8};
  ASSERT_TRUE(hand.BeginFrame(g, nullptr));
  const SANE_Byte grey[] = {1, 2, 3, 99, 4, 5, 6, 99, 7};
  ASSERT_TRUE(hand.AddBytes(grey, 9, nullptr));
  hand.EndFrame();
  const QImage h = hand.Image();
  ASSERT_EQ(h.size(), QSize(3, 2));
  EXPECT_EQ(qGray(h.pixel(2, 1)), 6);

  // Three passes in any order make one colour picture.
  TSaneImageBuilder passes;
  // Only the green pass is marked last. Each pass carries values f·10 and f·10+1 for its two
  // pixels. With SANE's numbering red 2, green 3 and blue 4, pixel 1 becomes (21, 31, 41).
  for (SANE_Frame f : {SANE_FRAME_BLUE, SANE_FRAME_RED, SANE_FRAME_GREEN}) {
    SANE_Parameters c{f, f == SANE_FRAME_GREEN, 2, 2, 1, 8};
    ASSERT_TRUE(passes.BeginFrame(c, nullptr));
    const SANE_Byte v[] = {SANE_Byte(f * 10), SANE_Byte(f * 10 + 1)};
    ASSERT_TRUE(passes.AddBytes(v, 2, nullptr));
    passes.EndFrame();
  }
  const QImage c = passes.Image();
  ASSERT_EQ(c.size(), QSize(2, 1));
  EXPECT_EQ(c.pixel(1, 0),
            qRgb(SANE_FRAME_RED * 10 + 1, SANE_FRAME_GREEN * 10 + 1, SANE_FRAME_BLUE * 10 + 1));
  // A second red pass does not fit.
  SANE_Parameters again{SANE_FRAME_RED, SANE_FALSE, 2, 2, 1, 8};
  QString why;
  // All three colour planes are already filled, so another red pass is refused with a reason.
  EXPECT_FALSE(passes.BeginFrame(again, &why));

  // Lines announced but not sent stay white.
  TSaneImageBuilder shortScan;
  // Three lines are announced and one is sent: row 0 holds the zero bytes and shows black, and
  // rows 1 and 2 keep the white fill.
  SANE_Parameters s{SANE_FRAME_GRAY, SANE_TRUE, 2, 2, 3, 8};
  ASSERT_TRUE(shortScan.BeginFrame(s, nullptr));
  const SANE_Byte one[] = {0, 0};
  ASSERT_TRUE(shortScan.AddBytes(one, 2, nullptr));
  shortScan.EndFrame();
  EXPECT_EQ(shortScan.Image().pixel(0, 2), qRgb(255, 255, 255));
  EXPECT_EQ(shortScan.Image().pixel(0, 0), qRgb(0, 0, 0));
}

// Names the folder the child process writes its screenshots to; the parent sets it for the child.
constexpr char kShotDirVariable[] = "MEROWIN_SCANNER_SHOTS";

// Runs as a child process on the virtual display. Each failing step returns its own exit code, so
// the parent's assertion shows where it stopped; 0 means both pictures were saved.
TEST_CHILD_ROUTINE(ScannerDialogShots) {
  const QString out = qEnvironmentVariable(kShotDirVariable);
  if (out.isEmpty()) return 5;
  CurrentLanguage = kLangGerman;
  testsupport::WriteSaneConfig(u"test"_s, {});
  // With an empty test.conf the test backend must offer exactly two devices, and both are listed
  // in the selection dialog.
  if (InitTwainScanner(nullptr, u"Merowin"_s) != 0 || TwainScanner->Count() != 2) return 6;
  const TSaneApi *api = LoadSaneApi();
  SANE_Handle h = nullptr;
  if (api->open("test:0", &h) != SANE_STATUS_GOOD) return 7;
  // The option set is read through a separate SANE handle, which is closed before the dialogs
  // open.
  TScanOptionSet options = ReadScanOptions(*api, h);
  api->close(h);
  {
    TfrmScannerSelect select(nullptr, {TwainScanner->GetScanner(0), TwainScanner->GetScanner(1)},
                             1);
    select.show();
    if (!testsupport::SettleOnScreen(select, 300)) return 8;
    if (!testsupport::GrabFromScreen(select).save(out + u"/scanner-select.png"_s, "PNG")) return 9;
  }
  {
    TfrmScanOptions dialog(nullptr, options);
    dialog.show();
    if (!testsupport::SettleOnScreen(dialog, 300)) return 10;
    if (!testsupport::GrabFromScreen(dialog).save(out + u"/scanner-options.png"_s, "PNG"))
      return 11;
  }
  DoneTwainScanner();
  return 0;
}

TEST(ScannerScreenshot, BothDialogsUnderXvfb) {
  if (!testsupport::HaveProgram(u"Xvfb"_s)) GTEST_SKIP() << "Xvfb is not installed";
  const QString artifacts = QStringLiteral(MEROWIN_BUILD_DIR "/artifacts");
  ASSERT_TRUE(QDir().mkpath(artifacts));
  // Old pictures are deleted first, so files left from an earlier run cannot pass the checks
  // below.
  QFile::remove(artifacts + u"/scanner-select.png"_s);
  QFile::remove(artifacts + u"/scanner-options.png"_s);
  testsupport::TXvfb xvfb(u"1024x768x24"_s);
  ASSERT_FALSE(xvfb.Display().isEmpty()) << "Xvfb did not start";
  // The child runs on the Xvfb display with the shot folder in its environment, and is given up to
  // 120 s.
  const testsupport::TChildRun run =
      testsupport::RunChildOnDisplay(u"ScannerDialogShots"_s, xvfb.Display(),
                                     {{QString::fromLatin1(kShotDirVariable), artifacts}}, 120000);
  ASSERT_TRUE(run.Finished);
  ASSERT_EQ(run.ExitCode, 0) << run.Output.toStdString();
  for (const char *name : {"scanner-select.png", "scanner-options.png"}) {
    SCOPED_TRACE(name);
    const QImage image(artifacts + u'/' + QLatin1String(name));
    ASSERT_FALSE(image.isNull());
    QString why;
    // Each saved picture must not be blank, which shows the dialog was drawn before it was
    // grabbed.
    EXPECT_TRUE(testsupport::NotBlank(image, &why, 8, 1)) << why.toStdString();
  }
}

}  // namespace
