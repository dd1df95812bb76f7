// The document viewer's rules without a window, the PDF page view's own
// rules, and the send-channel frame.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QWindow>

#include "foundation/Language.h"
#include "imaging/viewer/DocViewParams.h"
#include "imaging/viewer/PDFCanvas.h"
#include "imaging/viewer/VersandSelect.h"

using namespace Qt::StringLiterals;

namespace {

// Window params read as "left,top,width,height,mode". A missing or non-numeric mode reads as 0,
// and so does 9. Bad rectangle numbers give an empty rectangle, yet the mode is still read.
TEST(DocViewRules, WindowParamsAreReadAndWritten) {
  struct Case {
    const char *text;
    QRect rect;
    int viewMode;
  };
  const Case cases[] = {
      {"100,50,700,800,3", QRect(100, 50, 700, 800), 3},
      {"100,50,700,800", QRect(100, 50, 700, 800), 0},
      {"100,50,700,800,x", QRect(100, 50, 700, 800), 0},
      {"a,b,c,d,2", QRect(0, 0, 0, 0), 2},
      {"", QRect(0, 0, 0, 0), 0},
      {"1,2,3,4,9", QRect(1, 2, 3, 4), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const TWindowPlacement p = ReadWindowParams(QString::fromLatin1(c.text));
    EXPECT_EQ(p.Rect, c.rect);
    EXPECT_EQ(p.ViewMode, c.viewMode);
  }
  // Writing produces the same five-field form that reading accepts.
  EXPECT_EQ(WriteWindowParams(QRect(100, 50, 700, 800), 3), u"100,50,700,800,3"_s);
}

TEST(DocViewRules, DefaultsOfTheRecord) {
  TShowDocParams p;
  p.ColorMode = 1;
  p.StartPage = 7;
  // Resets fields set beforehand, ColorMode and StartPage included, to the record's defaults.
  InitShowDocParams(p);
  EXPECT_EQ(p.ColorMode, -1);
  EXPECT_EQ(p.StartPage, 1);
  // Margins in millimetres; MarginRect below turns them into page pixels.
  EXPECT_EQ(p.StationeryMargins, (TMarginsMM{20, 57, 20, 25}));
  EXPECT_EQ(p.PanelMode, pm_none);
  EXPECT_EQ(p.ButtonMode, bm_Close);
}

TEST(DocViewRules, PageGeometryPerViewMode) {
  struct Case {
    const char *name;
    int mode;
    bool meta;
    QSize picture;
    int xRes, yRes;
    QSize expected;
    double scale;
  };
  // Viewing box 600×400: mode 0 fits the page's height to it, mode 1 its width, mode 3 shows full
  // size and mode 2 half.
  const QSize box(600, 400);
  // Case full normal: 204×98 dpi pixels are stretched in height by 204/98, so 1146 becomes about
  // 2385. Case height: 2292 shrinks to 400, so the width is 1728 × 400/2292 ≈ 301. A meta page in
  // full mode gets a scale above 1.
  const Case cases[] = {
      {"full fine", 3, false, {1728, 2292}, 196, 196, {1728, 2292}, 1},
      {"half fine", 2, false, {1728, 2292}, 196, 196, {864, 1146}, 0.5},
      {"full normal", 3, false, {1728, 1146}, 204, 98, {1728, 2385}, 1},
      {"height", 0, false, {1728, 2292}, 196, 196, {301, 400}, 301.0 / 1728},
      {"width", 1, false, {1728, 2292}, 196, 196, {584, 774}, 774.0 / 2292},
      {"meta full", 3, true, {1620, 2292}, 196, 196, {2380, 3368}, 3368.0 / 2292},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const TPageGeometry g = PageGeometry(c.mode, c.meta, c.picture, c.xRes, c.yRes, box);
    EXPECT_EQ(g.ImageSize, c.expected);
    EXPECT_NEAR(g.Scale, c.scale, 1e-9);
  }
}

TEST(DocViewRules, OverlaysInPagePixels) {
  // Millimetres converted at 196 dpi and rounded: 20 mm is 154.3 → 154, 57 mm is 439.8 → 440 and
  // 25 mm is 192.9 → 193. Right and bottom are measured in from the page's far edges.
  const QRect m = MarginRect({1728, 2292}, 196, 196, TMarginsMM{20, 57, 20, 25});
  EXPECT_EQ(m.topLeft(), QPoint(154, 440));
  EXPECT_EQ(m.bottomRight(), QPoint(1728 - 154, 2292 - 193));
  // At 196 dpi the flag moves the address window's corner 38 pixels up and 38 pixels left.
  EXPECT_EQ(AddressWindowRect(196, 196, false).topLeft(), QPoint(154, 347));
  EXPECT_EQ(AddressWindowRect(196, 196, true).topLeft(), QPoint(116, 309));
}

TEST(DocViewRules, PagingAndDeleting) {
  struct Case {
    int page, count, after;
  };
  // Deleting the last page moves to the page before it; otherwise the page number stays, e.g. page
  // 2 of 3 remains 2.
  const Case cases[] = {{3, 3, 2}, {1, 3, 1}, {2, 3, 2}, {2, 2, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.page << "/" << c.count);
    EXPECT_EQ(PageAfterDelete(c.page, c.count), c.after);
  }
  // The label is the current page over the count; a single page allows no deleting or paging.
  EXPECT_EQ((TPagingState{2, 2}).Label(), u"2/2"_s);
  EXPECT_FALSE((TPagingState{1, 1}).CanDelete());
  EXPECT_FALSE((TPagingState{1, 1}).CanPrev());
  EXPECT_FALSE((TPagingState{1, 1}).CanNext());
}

TEST(DocViewRules, OkRules) {
  struct Case {
    const char *name;
    int jobType;
    const char *recipients;
    int pages;
    TOkCheck expected;
  };
  // Job type 1, a letter, allows at most 6 pages. Type 0, a fax, needs a recipient and takes 9
  // pages with one.
  const Case cases[] = {
      {"letter of 7", 1, "", 7, TOkCheck::TooManyPages},
      {"letter of 6", 1, "", 6, TOkCheck::Ok},
      {"fax without recipients", 0, "", 1, TOkCheck::NoRecipients},
      {"fax of 9 with one", 0, "0301234", 9, TOkCheck::Ok},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckOk(c.jobType, QString::fromLatin1(c.recipients), c.pages), c.expected);
  }
}

TEST(DocViewRules, SendTimeComesBackNullForNow) {
  // True as the first argument yields a null time. Otherwise date and time are combined, or the
  // date's midnight is used when the last argument is false.
  EXPECT_FALSE(SendTimeOnExit(true, QDate(2027, 1, 2), QTime(10, 30), true).isValid());
  EXPECT_EQ(SendTimeOnExit(false, QDate(2027, 1, 2), QTime(10, 30), true),
            QDateTime(QDate(2027, 1, 2), QTime(10, 30)));
  EXPECT_EQ(SendTimeOnExit(false, QDate(2027, 1, 2), QTime(10, 30), false),
            QDateTime(QDate(2027, 1, 2), QTime(0, 0)));
}

TEST(PdfCanvasRules, EngineVersion) {
  struct Case {
    const char *found;
    bool accepted;
  };
  // 3.0.9 is the lowest accepted version; an empty string is refused like an old version.
  const Case cases[] = {
      {"3.0.8", false}, {"3.0.9", true}, {"3.1.0", true}, {"4.0.0", true}, {"", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.found);
    const QString error = CheckPdfEngineVersion(QString::fromLatin1(c.found));
    EXPECT_EQ(error.isEmpty(), c.accepted);
    if (!c.accepted) {
      // The refusal text carries the version that was found.
      EXPECT_EQ(error, u"Wrong dynapdf.dll version!\nFound %1\nRequire 3.0.9.xxx or higher"_s.arg(
                           QString::fromLatin1(c.found)));
    }
  }
}

TEST(PdfCanvasRules, ErrorLogKeepsItsLimit) {
  QStringList log;
  for (int i = 0; i < 99; ++i) log << u"line"_s;
  QList<TPDFErrorEntry> entries;
  for (int i = 0; i < 5; ++i) entries << TPDFErrorEntry{i + 1, u"bad"_s, 7, 12};
  // The log has room for one more line under the limit of 100, so only one of the five entries is
  // added and 1 is returned.
  EXPECT_EQ(AppendErrorEntries(log, 100, entries), 1);
  ASSERT_EQ(log.size(), 100);
  // The page number is padded to five digits; for page 0, below, the page part is left out.
  EXPECT_EQ(log.last(), u"Page 00001: bad, ObjNum: 7, Offset: 12"_s);
  QStringList other;
  AppendErrorEntries(other, 100, {TPDFErrorEntry{0, u"x"_s, 1, 2}});
  EXPECT_EQ(other.first(), u"x, ObjNum: 1, Offset: 2"_s);
}

TEST(PdfCanvasRules, EngineBelowTheVersionLeavesAnInitError) {
  // The static version hook is replaced for this object's Loaded and restored right after, so
  // later tests see the real engine.
  auto saved = TPDFCanvas::EngineVersion;
  TPDFCanvas::EngineVersion = [] { return u"3.0.8"_s; };
  TPDFCanvas c;
  c.Loaded();
  TPDFCanvas::EngineVersion = saved;
  EXPECT_TRUE(c.InitError().startsWith(u"Wrong dynapdf.dll version!"_s));
  // After a version refusal the canvas keeps the message and refuses to build its objects.
  EXPECT_FALSE(c.InitBaseObjects(3));
}

// ---- the send-channel frame --------------------------------------------------

class VersandSelectTest : public ::testing::Test {
 protected:
  // The frame's texts depend on the global language, which is fixed to English here and restored
  // after each test.
  void SetUp() override {
    saved = CurrentLanguage;
    CurrentLanguage = kLangEnglish;
  }
  void TearDown() override { CurrentLanguage = saved; }
  int saved = 0;
};

TEST_F(VersandSelectTest, ColorModeMinusOneHidesTheChoice) {
  struct Case {
    int written, read;
    bool choiceVisible;
  };
  // -1 hides the colour choice and reads back as 0; any value above 1 reads as 1. show() is needed
  // because isVisible is false for a widget that was never shown.
  const Case cases[] = {{-1, 0, false}, {0, 0, true}, {1, 1, true}, {5, 1, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.written);
    TframeVersandSelect f;
    f.show();
    f.SetColorMode(c.written);
    EXPECT_EQ(f.ColorMode(), c.read);
    EXPECT_EQ(f.pnlColormode->isVisible(), c.choiceVisible);
  }
}

TEST_F(VersandSelectTest, RecipientsRoundTripAndPendingEntry) {
  TframeVersandSelect f;
  // One row per ;-separated number, each with an empty name.
  f.SetRecipients(u"111;222;333"_s);
  ASSERT_EQ(f.VTSelected->topLevelItemCount(), 3);
  EXPECT_EQ(f.VTSelected->topLevelItem(1)->text(1), QString());
  EXPECT_EQ(f.Recipients(), u"111;222;333"_s);
  // A number still in the entry fields counts as a recipient: Recipients appends it, clears the
  // field and records "name|number" in the history.
  f.edNummer->setText(u"444"_s);
  f.edName->setText(u"Meier"_s);
  EXPECT_EQ(f.Recipients(), u"111;222;333;444"_s);
  EXPECT_EQ(f.History(), u"Meier|444"_s);
  EXPECT_TRUE(f.edNummer->text().isEmpty());
}

TEST_F(VersandSelectTest, AddressBookAnswerIsCutIntoRows) {
  struct Case {
    const char *answer;
    QStringList numbers;
  };
  // An empty field between separators stays a row; a trailing separator adds none.
  const Case cases[] = {{"1;;2", {u"1"_s, QString(), u"2"_s}}, {"1;2;", {u"1"_s, u"2"_s}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.answer);
    TframeVersandSelect f;
    f.SetSelectRecipientsFunc([&] { return QString::fromLatin1(c.answer); });
    f.sbAdressbuchSucheClick();
    QStringList numbers;
    for (int i = 0; i < f.VTSelected->topLevelItemCount(); ++i)
      numbers << f.VTSelected->topLevelItem(i)->text(0);
    EXPECT_EQ(numbers, c.numbers);
  }
  // With no address-book function set, the address-book button is hidden.
  TframeVersandSelect none;
  none.show();
  EXPECT_FALSE(none.sbAdressbuchSuche->isVisible());
}

TEST_F(VersandSelectTest, HistoryItemsFillTheirOwnNumberAfterAdditions) {
  TframeVersandSelect f;
  // History lines are "name|number", separated by CRLF, and are shown as "name, number", or as the
  // bare number when the name is empty.
  f.SetHistory(u"Bauer|300\r\n|200\r\nZander|900"_s);
  ASSERT_EQ(f.cbRecipientHistory->count(), 3);
  EXPECT_EQ(f.cbRecipientHistory->itemText(0), u"Bauer, 300"_s);
  EXPECT_EQ(f.cbRecipientHistory->itemText(2), u"200"_s);
  // Additions sort into the history before existing entries.
  for (const char *n : {"100", "150"}) {
    f.edNummer->setText(QString::fromLatin1(n));
    f.edName->setText(u"Aaron"_s);
    f.AddToListClick();
  }
  ASSERT_EQ(f.cbRecipientHistory->count(), 5);
  // Each entry, old or added, must put its own number into the number field when chosen.
  for (int i = 0; i < f.cbRecipientHistory->count(); ++i) {
    SCOPED_TRACE(f.cbRecipientHistory->itemText(i).toStdString());
    f.cbRecipientHistory->setCurrentIndex(i);
    f.cbRecipientHistoryClick();
    EXPECT_TRUE(f.cbRecipientHistory->itemText(i).endsWith(f.edNummer->text()));
  }
}

// The frame is 27 pixels for the type row plus 108 for the recipient panel; a letter hides the
// panel, and the parent shrinks with the frame.
TEST_F(VersandSelectTest, LetterHidesRecipientsAndShrinksTheParent) {
  QFrame parent;
  auto *f = new TframeVersandSelect(&parent);
  parent.show();
  int fired = 0;
  f->OnDocTypeChanged = [&](QObject *) { ++fired; };
  f->rbFax->click();
  EXPECT_EQ(f->DocType(), 0);
  EXPECT_TRUE(f->pnlRecipients->isVisible());
  EXPECT_EQ(f->height(), 27 + 108);
  f->rbLetter->click();
  EXPECT_EQ(f->DocType(), 1);
  EXPECT_FALSE(f->pnlRecipients->isVisible());
  EXPECT_EQ(f->height(), 27);
  EXPECT_EQ(parent.height(), 27);
  // The callback runs once per click, for fax and for letter.
  EXPECT_EQ(fired, 2);
}

TEST_F(VersandSelectTest, DeleteKeyInTheListRemovesTheClickedRow) {
  QWidget window;
  auto *f = new TframeVersandSelect(&window);
  window.resize(400, 200);
  f->SetDocType(0);
  f->SetRecipients(u"111;222;333"_s);
  window.show();
  window.activateWindow();
  // Real mouse and key events need an active window; the test stops here if none becomes active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  // A click on the second row, then Delete, as a user's keys arrive.
  QTreeWidgetItem *second = f->VTSelected->topLevelItem(1);
  // The centre of the second row in window coordinates, so the click passes through the window as
  // a user's would.
  const QPoint at = f->VTSelected->viewport()->mapTo(
      &window, f->VTSelected->visualItemRect(second).center());
  QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
  ASSERT_TRUE(second->isSelected());
  EXPECT_EQ(QApplication::focusWidget(), f->VTSelected);
  QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Delete);
  EXPECT_EQ(f->Recipients(), u"111;333"_s);
  // Still no tab stop: Tab passes it by.
  EXPECT_FALSE(f->VTSelected->focusPolicy() & Qt::TabFocus);
}

TEST_F(VersandSelectTest, DeleteColumnRemovesTheRow) {
  TframeVersandSelect f;
  f.SetRecipients(u"1;2"_s);
  // A click in column 2 removes that row without any key press.
  emit f.VTSelected->itemClicked(f.VTSelected->topLevelItem(0), 2);
  ASSERT_EQ(f.VTSelected->topLevelItemCount(), 1);
  EXPECT_EQ(f.Recipients(), u"2"_s);
}

}  // namespace
