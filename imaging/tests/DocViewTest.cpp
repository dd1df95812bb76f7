// The document viewer window and its entry routines, driven headless: the
// record written back, loading by extension, paging, the button rows, the
// OK rules, the pixels of the page and its overlays, and a fax file edited
// as a user would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include "FaxTestSupport.h"
#include "foundation/Exceptions.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "imaging/emf/Metafile.h"
#include "imaging/tiff/TIFFImage.h"
#include "imaging/viewer/DocView.h"
#include "imaging/viewer/VersandSelect.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

// A 1-bit page with a black mark in its upper left corner.
QImage MarkedPage(int w, int h) {
  // The mark covers pixels 10 to 59 on both axes, so (30,30) lies in it; pixel value 0 is ink.
  QImage img = faxtest::WhitePage(w, h);
  for (int y = 10; y < 60; ++y)
    for (int x = 10; x < 60; ++x) img.setPixel(x, y, 0);
  return img;
}

// Returns a compressed MMR page at the given resolution; the caller passes it to a TIFF file with
// Add.
TNoltTIFFGraphic *FaxPage(const QImage &img, int xRes, int yRes) {
  auto *g = new TNoltTIFFGraphic;
  g->LoadFromBitmap(img);
  g->SetCompression(TCompression::MMR);
  g->SetXRes(uint16_t(xRes));
  g->SetYRes(uint16_t(yRes));
  g->Compress();
  return g;
}

// By default each page is a 1728x2292 fax page at 196 dpi with the mark in its corner.
void FillFax(TNoltTIFFFile &file, int pages, int w = 1728, int h = 2292, int xRes = 196,
             int yRes = 196) {
  for (int i = 0; i < pages; ++i) file.Add(FaxPage(MarkedPage(w, h), xRes, yRes));
}

bool IsInk(const QImage &img, int x, int y) {
  // Dark grey or black counts as ink, so scaled or smoothed mark pixels still pass.
  return qGray(img.pixel(x, y)) < 64;
}
bool IsRed(QRgb c) {
  return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60;
}
bool IsBlue(QRgb c) {
  return qBlue(c) > 200 && qRed(c) < 60 && qGreen(c) < 60;
}

// Each test runs in English; every message box is recorded with its flags and answered with OK,
// and TearDown clears the hooks and restores the language.
class DocViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    savedLanguage = CurrentLanguage;
    CurrentLanguage = kLangEnglish;
    MsgBoxHook = [this](int flags, const QString &text) {
      boxes << text;
      boxFlags << flags;
      return IDOK;
    };
  }
  void TearDown() override {
    MsgBoxHook = nullptr;
    DocViewShownHook = nullptr;
    CurrentLanguage = savedLanguage;
  }
  // Runs ShowDoc; act runs inside the modal loop and closes the window.
  bool Run(TNoltTIFFFile *tiff, TMetaDoc *meta, const QString &pdf, TShowDocParams &p,
           std::function<void(TfrmDocView *)> act) {
    // The shown hook fires before the modal loop runs; the zero timer defers act into that loop,
    // and act must close the window or ShowDoc never returns.
    DocViewShownHook = [act](TfrmDocView *f) { QTimer::singleShot(0, f, [f, act] { act(f); }); };
    return ShowDoc(tiff, meta, pdf, p);
  }
  QTemporaryDir dir;
  QStringList boxes;
  QList<int> boxFlags;
  int savedLanguage = 0;
};

TEST_F(DocViewTest, WindowParamsComeBackWithTheLastRectangleAndViewMode) {
  TNoltTIFFFile tiff;
  FillFax(tiff, 1);
  struct Case {
    const char *name;
    QString in;
    bool maximise;
    int expectMode;
    QString expectOut;  // empty: compare with the rectangle read
  };
  // Four numbers give view mode 0, which the write-back appends; after a maximised window the
  // parameters keep the rectangle read in, not the maximised one.
  const Case cases[] = {
      {"five numbers", u"100,50,700,800,3"_s, false, 3, u"100,50,700,800,3"_s},
      {"four numbers", u"100,50,700,800"_s, false, 0, u"100,50,700,800,0"_s},
      {"maximised", u"100,50,700,800,2"_s, true, 2, u"100,50,700,800,2"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TShowDocParams p;
    InitShowDocParams(p);
    p.WindowParams = c.in;
    int mode = -1;
    QRect rect;
    Run(&tiff, nullptr, QString(), p, [&](TfrmDocView *f) {
      mode = f->ViewMode();
      rect = f->GetFormRect();
      if (c.maximise) {
        f->showMaximized();
        f->move(0, 0);
      }
      f->btnClose->click();
    });
    EXPECT_EQ(mode, c.expectMode);
    // In every case the form took exactly the rectangle given.
    EXPECT_EQ(rect, QRect(100, 50, 700, 800));
    if (c.maximise) {
      EXPECT_EQ(p.WindowParams, c.in);
    } else {
      EXPECT_EQ(p.WindowParams, c.expectOut);
    }
  }
}

// Cancel returns false but still writes the fields back into the record.
TEST_F(DocViewTest, CancelWritesTheFieldsBack) {
  TNoltTIFFFile tiff;
  FillFax(tiff, 1);
  TShowDocParams p;
  InitShowDocParams(p);
  p.PanelMode = pm_SubjectSendDateTimeTypeRecipient;
  p.ButtonMode = bm_OKCancel;
  const bool ok = Run(&tiff, nullptr, QString(), p, [](TfrmDocView *f) {
    f->edBetreff->setText(u"Angebot"_s);
    f->frameVersandSelect->edNummer->setText(u"0301234"_s);
    f->btnCancel->click();
  });
  EXPECT_FALSE(ok);
  EXPECT_EQ(p.ColorMode, 0);  // -1 came in
  EXPECT_EQ(p.Betreff, u"Angebot"_s);
  EXPECT_EQ(p.Recipient, u"0301234"_s);
  // The number typed is added to the history after a bar separator.
  EXPECT_EQ(p.FaxNrHistory, u"|0301234"_s);
  EXPECT_FALSE(p.SendDateTime.isValid());
  EXPECT_EQ(p.JobType, 0);
}

TEST_F(DocViewTest, AddressHintShowsOnceTheWindowIsShown) {
  TNoltTIFFFile tiff;
  FillFax(tiff, 1);
  const QString warning =
      u"There is none or an insufficient address showing in the envelope's window area."_s;
  const QString advice =
      u"Please verify that the address is located in the envelope's window area."_s;
  struct Case {
    const char *name;
    bool showAdvice;
    bool adrWarning;
    int jobType;  // 1 letter: the address window is drawn
    bool tick;
    QString text;  // start of the hint; empty: none shown
    int icon;
    bool adviceAfter;
  };
  // With a tick the hint sets ShowAddressAdvice to false, but only when a hint was shown: the fax
  // without advice shows none, so its tick changes nothing.
  const Case cases[] = {
      {"not asked for", false, true, 1, true, QString(), 0, false},
      {"warning on a letter", true, true, 1, false, warning, MB_ICONWARNING, true},
      {"warning on a fax too", true, true, 0, false, warning, MB_ICONWARNING, true},
      {"advice on a letter", true, false, 1, false, advice, MB_ICONINFORMATION, true},
      {"no advice for a fax", true, false, 0, true, QString(), 0, true},
      {"ticked: never again", true, false, 1, true, advice, MB_ICONINFORMATION, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QStringList hints;
    QList<int> icons;
    bool shownFirst = false;
    // Records each hint with its icon and ticks the box as the case says.
    MsgBoxDontShowAgainHook = [&](int flags, const QString &text, bool &dontShow) {
      hints << text;
      icons << flags;
      dontShow = c.tick;
      return IDOK;
    };
    TShowDocParams p;
    InitShowDocParams(p);
    p.ShowAddressAdvice = c.showAdvice;
    p.AdrWarning = c.adrWarning;
    p.JobType = c.jobType;
    DocViewShownHook = [&](TfrmDocView *f) {
      // Closes once the window is up; the hint comes right after this.
      f->OnAfterShow = [&, f](QObject *) {
        // True only if the window was visible before any hint came.
        shownFirst = f->isVisible() && hints.isEmpty();
        QTimer::singleShot(0, f, [f] { f->btnClose->click(); });
      };
    };
    ShowDoc(&tiff, nullptr, QString(), p);
    MsgBoxDontShowAgainHook = nullptr;
    EXPECT_TRUE(shownFirst);
    if (c.text.isEmpty()) {
      EXPECT_TRUE(hints.isEmpty());
    } else {
      ASSERT_EQ(hints.size(), 1);
      EXPECT_TRUE(hints[0].startsWith(c.text)) << hints[0].toStdString();
      EXPECT_EQ(icons[0] & MB_ICONMASK, c.icon);
    }
    EXPECT_EQ(p.ShowAddressAdvice, c.adviceAfter);
  }
  // Hints go only through the don't-show-again box, never through the plain message box.
  EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(DocViewTest, OkRulesKeepTheWindowOpen) {
  struct Case {
    const char *name;
    int jobType;
    int pages;
    const char *recipient;
    bool closesWithOk;
    QString box;
  };
  // A letter may have at most 6 pages; a fax needs at least one recipient.
  const Case cases[] = {
      {"letter of 7", 1, 7, "", false, u"The document has more than 6 pages."_s},
      {"letter of 6", 1, 6, "", true, QString()},
      {"fax without recipients", 0, 1, "", false, u"No recipients selected."_s},
      {"fax with one", 0, 1, "0301", true, QString()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    TNoltTIFFFile tiff;
    FillFax(tiff, c.pages, 200, 280);
    TShowDocParams p;
    InitShowDocParams(p);
    p.PanelMode = pm_SendDateTime;
    p.ButtonMode = bm_OKCancel;
    p.JobType = c.jobType;
    p.Recipient = QString::fromLatin1(c.recipient);
    bool stayedOpen = false;
    const bool ok = Run(&tiff, nullptr, QString(), p, [&](TfrmDocView *f) {
      f->btnOK->click();
      // A refused OK shows its message and leaves the window open, so Cancel closes it.
      stayedOpen = f->isVisible();
      if (stayedOpen) f->btnCancel->click();
    });
    EXPECT_EQ(ok, c.closesWithOk);
    EXPECT_EQ(stayedOpen, !c.closesWithOk);
    EXPECT_EQ(boxes.value(0), c.box);
  }
}

TEST_F(DocViewTest, LoadingByExtension) {
  TNoltTIFFFile tiff;
  FillFax(tiff, 2, 100, 100);
  const QString upper = dir.filePath(u"fax.TIF"_s), four = dir.filePath(u"fax.tiff"_s),
                corrupt = dir.filePath(u"bad.tif"_s);
  tiff.SaveToFile(upper);
  QFile::copy(upper, four);
  {
    QFile f(corrupt);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The length is given so the NUL after the TIFF header is written; the 34 bytes are those 4
    // header bytes and the 30 letters of text.
    f.write("II*\0garbage that is no TIFF at all", 34);
  }
  struct Case {
    const char *name;
    QString file;
    bool loaded;
    bool box;
  };
  // Only the extension .tif in any case loads; .tiff is refused without a message, while a missing
  // or corrupt file gives one.
  const Case cases[] = {
      {"upper-case tif", upper, true, false},
      {"four-letter extension", four, false, false},
      {"missing", dir.filePath(u"none.tif"_s), false, true},
      {"corrupt", corrupt, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    std::unique_ptr<TNoltTIFFFile> t;
    std::unique_ptr<TMetaDoc> m;
    QString pdf;
    EXPECT_EQ(LoadDocFile(c.file, t, m, pdf), c.loaded);
    EXPECT_EQ(!boxes.isEmpty(), c.box);
    if (c.box) {
      EXPECT_TRUE(boxes.first().startsWith(u"Cannot show document.\r"_s));
    }
    if (c.loaded) {
      EXPECT_EQ(t->Count(), 2);
    }
  }
  boxes.clear();
  TShowDocParams p;
  InitShowDocParams(p);
  // A missing PDF stops ShowDoc before any window opens.
  EXPECT_FALSE(ShowDoc(nullptr, nullptr, dir.filePath(u"none.pdf"_s), p));
  EXPECT_EQ(boxes.value(0), u"Cannot show document.\rDocument not found"_s);
}

// A fax file cut short (ImageMagick writes each page's directory behind its
// strip) is not shown: the viewer says it is damaged, in the user's language.
TEST_F(DocViewTest, ACutFaxFileIsNotShownAndToldDamaged) {
  if (!testsupport::HaveProgram(u"convert"_s)) GTEST_SKIP() << "ImageMagick missing";
  const QString whole = dir.filePath(u"whole.tif"_s), cut = dir.filePath(u"cut.tif"_s);
  QProcess convert;
  convert.start(u"convert"_s, {u"-size"_s, u"1728x2200"_s, u"pattern:bricks"_s,
                               u"pattern:hexagons"_s, u"-compress"_s, u"Group4"_s, whole});
  ASSERT_TRUE(convert.waitForFinished(120000));
  ASSERT_EQ(convert.exitCode(), 0);
  {
    QFile in(whole), out(cut);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    const QByteArray bytes = in.readAll();
    // Keeping the first half of the bytes cuts the file inside its pages.
    out.write(bytes.left(bytes.size() / 2));
  }
  const QString damaged[] = {u"Das Bild ist unvollständig oder beschädigt."_s,
                             u"The picture is incomplete or damaged."_s,
                             u"La imagen está incompleta o dañada."_s};
  for (const int language : {kLangGerman, kLangEnglish, kLangSpanish}) {
    SCOPED_TRACE(language);
    CurrentLanguage = language;
    boxes.clear();
    std::unique_ptr<TNoltTIFFFile> t;
    std::unique_ptr<TMetaDoc> m;
    QString pdf;
    EXPECT_FALSE(LoadDocFile(cut, t, m, pdf));
    ASSERT_EQ(boxes.size(), 1);
    // The index counts on German, English and Spanish following each other from kLangGerman.
    EXPECT_TRUE(boxes[0].endsWith(u"\r"_s + damaged[language - kLangGerman]))
        << boxes[0].toStdString();
  }
}

TEST_F(DocViewTest, PagingAndCtrlDel) {
  TNoltTIFFFile tiff;
  // Three pages, shown from the last.
  FillFax(tiff, 3, 200, 280);
  TShowDocParams p;
  InitShowDocParams(p);
  p.StartPage = 3;
  QStringList labels;
  bool prev = false, next = true, del = false;
  Run(&tiff, nullptr, QString(), p, [&](TfrmDocView *f) {
    labels << f->lblPage->text();
    QKeyEvent ctrlDel(QEvent::KeyPress, Qt::Key_Delete, Qt::ControlModifier);
    QApplication::sendEvent(f, &ctrlDel);
    labels << f->lblPage->text();
    f->sbPrevPage->click();
    labels << f->lblPage->text();
    QApplication::sendEvent(f, &ctrlDel);
    labels << f->lblPage->text();
    prev = f->sbPrevPage->isEnabled();
    next = f->sbNextPage->isEnabled();
    del = f->sbDeletePage->isEnabled();
    QApplication::sendEvent(f, &ctrlDel);  // one page left: nothing
    labels << f->lblPage->text();
    f->btnClose->click();
  });
  // Ctrl+Del on 3/3 shows the new last page, 2/2; on 1/2 it leaves the old page 2 as 1/1; with one
  // page left nothing changes.
  EXPECT_EQ(labels, (QStringList{u"3/3"_s, u"2/2"_s, u"1/2"_s, u"1/1"_s, u"1/1"_s}));
  EXPECT_FALSE(prev);
  EXPECT_FALSE(next);
  EXPECT_FALSE(del);
  EXPECT_EQ(tiff.Count(), 1);
}

// The delete button on the toolbar deletes the page shown, as Ctrl+Del
// does; the buttons answer to their names, as tests driving the program
// find them.
TEST_F(DocViewTest, TheDeleteButtonDeletesThePageShown) {
  TNoltTIFFFile tiff;
  FillFax(tiff, 3, 200, 280);
  TNoltTIFFGraphic *first = tiff.GetGraphic(0);
  TShowDocParams p;
  InitShowDocParams(p);
  p.StartPage = 2;
  QStringList labels;
  bool named = false;
  Run(&tiff, nullptr, QString(), p, [&](TfrmDocView *f) {
    // The buttons must be found by object name and be the same objects as the form's members.
    named = f->findChild<QToolButton *>(u"sbDeletePage"_s) == f->sbDeletePage &&
            f->findChild<QToolButton *>(u"sbTurnPage"_s) == f->sbTurnPage &&
            f->findChild<QPushButton *>(u"btnClose"_s) == f->btnClose;
    f->sbDeletePage->click();
    labels << f->lblPage->text();
    f->sbDeletePage->click();
    labels << f->lblPage->text() << (f->sbDeletePage->isEnabled() ? u"on"_s : u"off"_s);
    f->btnClose->click();
  });
  EXPECT_TRUE(named);
  // Deleting page 2 of 3 shows the old page 3 as 2/2; deleting again leaves only the first page
  // and turns the button off.
  EXPECT_EQ(labels, (QStringList{u"2/2"_s, u"1/1"_s, u"off"_s}));
  ASSERT_EQ(tiff.Count(), 1);
  EXPECT_EQ(tiff.GetGraphic(0), first);
}

TEST_F(DocViewTest, StartPageBeyondTheDocumentIsRefused) {
  TNoltTIFFFile tiff;
  FillFax(tiff, 1, 100, 100);
  {
    TfrmDocView f;
    f.SetDocument(&tiff, nullptr, QString());
    // A page number beyond the count throws at once.
    EXPECT_THROW(f.SetCurrentPage(2), EMerowinError);
  }
  // Shown with that start page: the message, then page 1.
  TShowDocParams p;
  InitShowDocParams(p);
  p.StartPage = 5;
  QString label;
  Run(&tiff, nullptr, QString(), p, [&](TfrmDocView *f) {
    label = f->lblPage->text();
    f->btnClose->click();
  });
  // ShowDoc turns the bad start page into a message and shows page 1 instead.
  EXPECT_EQ(boxes, QStringList{u"Page not found"_s});
  EXPECT_EQ(label, u"1/1"_s);
}

TEST_F(DocViewTest, PrintAndSaveWaitForTheirConversions) {
  TNoltTIFFFile tiff;
  FillFax(tiff, 1, 100, 100);
  TfrmDocView f;
  f.SetDocument(&tiff, nullptr, QString());
  // Right after SetDocument, print and save are still off, until their conversions are done.
  EXPECT_FALSE(f.sbPrint->isEnabled());
  EXPECT_FALSE(f.sbSaveAs->isEnabled());
}

TEST_F(DocViewTest, AltShowsOnlyTheWaitForMoreButton) {
  struct Case {
    bool allow;
    bool duringAlt;  // btnWaitForMore visible while Alt is held
  };
  // With AllowWaitForMore, holding Alt swaps the colour OK button for the wait button; without it
  // Alt changes nothing.
  for (const Case &c : {Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(c.allow);
    TNoltTIFFFile tiff;
    FillFax(tiff, 1, 100, 100);
    TShowDocParams p;
    InitShowDocParams(p);
    p.ButtonMode = bm_ColorBWCancel;
    p.AllowWaitForMore = c.allow;
    bool wait = false, color = false, colorAfter = false, waitAfterFocusLoss = true;
    const bool ok = Run(&tiff, nullptr, QString(), p, [&](TfrmDocView *f) {
      QKeyEvent down(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
      QKeyEvent up(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
      QApplication::sendEvent(f, &down);
      wait = f->btnWaitForMore->isVisible();
      color = f->btnOKColor->isVisible();
      QApplication::sendEvent(f, &up);
      colorAfter = f->btnOKColor->isVisible();
      QApplication::sendEvent(f, &down);
      QEvent deactivate(QEvent::ActivationChange);
      // Losing activation must hide the wait button again even while Alt is held.
      QApplication::sendEvent(f, &deactivate);
      waitAfterFocusLoss = f->btnWaitForMore->isVisible() && !f->isActiveWindow();
      if (c.allow) {
        // Pressing Alt again brings the wait button back, whose click closes with true and sets
        // WaitForMore.
        QApplication::sendEvent(f, &down);
        if (f->btnWaitForMore->isVisible())
          f->btnWaitForMore->click();
        else
          f->btnCancel->click();
      } else {
        f->btnCancel->click();
      }
    });
    EXPECT_EQ(wait, c.duringAlt);
    EXPECT_EQ(color, !c.duringAlt);
    EXPECT_TRUE(colorAfter);
    EXPECT_FALSE(waitAfterFocusLoss);
    EXPECT_EQ(ok, c.allow);
    EXPECT_EQ(p.WaitForMore, c.allow);
  }
}

TEST_F(DocViewTest, PanelAndButtonModes) {
  TNoltTIFFFile tiff;
  FillFax(tiff, 1, 100, 100);
  struct Case {
    TPanelMode panel;
    bool form, recipients, subject, sendTime;
  };
  // The panels shown for each panel mode; the SaveMail button row is the same for every case.
  const Case cases[] = {
      {pm_none, false, false, false, false},
      {pm_Stationery, true, false, false, false},
      {pm_Subject, false, false, true, false},
      {pm_SendDateTime, false, true, false, true},
      {pm_SubjectSendDateTime, false, false, true, true},
      {pm_SubjectSendDateTimeTypeRecipient, false, true, true, true},
  };
  TfrmDocView f;
  f.SetDocument(&tiff, nullptr, QString());
  f.show();
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.panel));
    f.SetModes(c.panel, bm_SaveMailCancel);
    EXPECT_EQ(f.pnlFormularname->isVisible(), c.form);
    EXPECT_EQ(f.pnlJobtypeRecipient->isVisible(), c.recipients);
    EXPECT_EQ(f.pnlBetreff->isVisible(), c.subject);
    EXPECT_EQ(f.pnlSendDateTime->isVisible(), c.sendTime);
    // The stationery mode shows its button, disabled.
    if (c.panel == pm_Stationery) {
      EXPECT_TRUE(f.sbstationery->isVisible());
      EXPECT_FALSE(f.sbstationery->isEnabled());
    } else {
      EXPECT_TRUE(f.sbstationery->isEnabled());
    }
    EXPECT_TRUE(f.btnOKSavePDF->isVisible() && f.btnOKMailPDF->isVisible() &&
                f.btnCancel->isVisible() && !f.btnClose->isVisible());
  }
  // The stationery button switches to its own panels and back.
  f.SetModes(pm_Subject, bm_Close);
  f.sbstationery->setVisible(true);
  f.sbstationery->setChecked(true);
  EXPECT_TRUE(f.pnlFormularname->isVisible() && f.btnOK->isVisible() && f.btnCancel->isVisible());
  f.sbstationery->setChecked(false);
  EXPECT_TRUE(f.pnlBetreff->isVisible() && f.btnClose->isVisible() && !f.btnOK->isVisible());
}

TEST_F(DocViewTest, JorvSecurityDisablesEveryPrint) {
  TNoltTIFFFile tiff;
  FillFax(tiff, 1, 100, 100);
  int printed = 0;
  // Counts print requests instead of printing.
  DocViewActions().PrintTiffFile = [&](TNoltTIFFFile *, int) { ++printed; };
  for (bool security : {false, true}) {
    SCOPED_TRACE(security);
    printed = 0;
    TfrmDocView f;
    f.SetDocument(&tiff, nullptr, QString());
    f.SetJorvSecurity(security);
    f.show();
    f.sbPrint->click();
    QMouseEvent click(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
    // A left click released on the page is the second way to print, so an allowed print counts 2.
    QApplication::sendEvent(f.lblRaender, &click);
    EXPECT_EQ(printed, security ? 0 : 2);
    EXPECT_EQ(f.actPrint->isEnabled(), !security);
  }
  DocViewActions().PrintTiffFile = nullptr;
}

TEST_F(DocViewTest, DateCalendarShowsTwoMonthsSideBySide) {
  TNoltTIFFFile tiff;
  FillFax(tiff, 1, 100, 100);
  TfrmDocView f;
  f.SetDocument(&tiff, nullptr, QString());
  f.SetModes(pm_SendDateTime, bm_OKCancel);
  f.frameVersandSelect->SetDocType(0);
  f.SetSendDateTime(QDateTime(QDate::currentDate().addDays(3), QTime(14, 30)));
  f.show();
  f.sbDateDrop->click();
  ASSERT_TRUE(f.pnlCalendar && f.pnlCalendar->isVisible());
  // Two month calendars side by side, with 6 pixels added to their widths.
  EXPECT_EQ(f.pnlCalendar->width(), 2 * f.calLeft->sizeHint().width() + 6);
  const QDate shown = f.dtpDate->date();
  EXPECT_EQ(f.calLeft->monthShown(), shown.month());
  EXPECT_EQ(f.calRight->monthShown(), shown.addMonths(1).month());
  const QDate pick = shown.addMonths(1);
  // A day picked in the right month sets the date, closes the panel and keeps the time 14:30.
  emit f.calRight->clicked(pick);
  EXPECT_EQ(f.dtpDate->date(), pick);
  EXPECT_FALSE(f.pnlCalendar->isVisible());
  EXPECT_EQ(f.SendDateTime(), QDateTime(pick, QTime(14, 30)));
}

// ---- pixels ------------------------------------------------------------------

class DocViewPixelTest : public DocViewTest {
 protected:
  // The page widget grabbed after the window showed the page.
  QImage Grab(TfrmDocView &f) {
    // Pending layout and paint events are processed first so the grab shows the page.
    QApplication::processEvents();
    return f.imFax->grab().toImage();
  }
};

TEST_F(DocViewPixelTest, ViewModesShowThePageAtItsSize) {
  struct Case {
    const char *name;
    int xRes, yRes, h, mode;
    QSize shown;
  };
  // Mode 3 shows full size, mode 2 half; a 204x98 dpi page 1146 high is stretched to 1146*204/98 =
  // 2385 rows so pixels are square.
  const Case cases[] = {
      {"full size", 196, 196, 2292, 3, {1728, 2292}},
      {"half size", 196, 196, 2292, 2, {864, 1146}},
      {"normal resolution", 204, 98, 1146, 3, {1728, 2385}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TNoltTIFFFile tiff;
    FillFax(tiff, 1, 1728, c.h, c.xRes, c.yRes);
    TfrmDocView f;
    f.SetDocument(&tiff, nullptr, QString());
    f.SetViewMode(c.mode);
    f.show();
    const QImage shot = Grab(f);
    EXPECT_EQ(shot.size(), c.shown);
    // Square pixels: the 50-pixel mark keeps its proportions.
    const double sx = double(c.shown.width()) / 1728, sy = double(c.shown.height()) / c.h;
    EXPECT_TRUE(IsInk(shot, int(30 * sx), int(30 * sy)));
    if (c.yRes != c.xRes) {
      // For 204x98 the vertical scale is 2385/1146 = 2.081 against 1 horizontally, matching
      // 204/98.
      EXPECT_NEAR(sy / sx, double(c.xRes) / c.yRes, 0.01);
    }
  }
}

TEST_F(DocViewPixelTest, MarginsAddressWindowAndTurn) {
  TNoltTIFFFile tiff;
  FillFax(tiff, 2);
  TfrmDocView f;
  f.SetDocument(&tiff, nullptr, QString());
  f.SetModes(pm_Stationery, bm_OKCancel);
  // At 196 dpi 20 mm is 154 pixels, 57 mm 440 and 25 mm 193, which gives the red corners checked
  // below: left and top, then right and bottom.
  f.SetMargins(TMarginsMM{20, 57, 20, 25});
  f.SetViewMode(3);
  f.show();
  f.sbMargins->setChecked(true);
  QImage shot = Grab(f);
  ASSERT_EQ(shot.size(), QSize(1728, 2292));
  EXPECT_TRUE(IsRed(shot.pixel(154, 440)));
  EXPECT_TRUE(IsRed(shot.pixel(1728 - 154, 2292 - 193)));
  EXPECT_TRUE(IsRed(shot.pixel(800, 440)));
  // One pixel outside the margin corner is not red.
  EXPECT_FALSE(IsRed(shot.pixel(153, 439)));

  // The address window of a letter, on page 1 only.
  f.sbMargins->setChecked(false);
  f.FShowAdrFrame = true;
  f.update();
  const QRect adr = AddressWindowRect(196, 196, true);
  shot = Grab(f);
  // The top edge of the address window is blue on page 1 and absent on page 2.
  EXPECT_TRUE(IsBlue(shot.pixel(adr.center().x(), adr.top())));
  f.sbNextPage->click();
  shot = Grab(f);
  EXPECT_FALSE(IsBlue(shot.pixel(adr.center().x(), adr.top())));

  // A turned page has its mark in the opposite corner.
  f.sbPrevPage->click();
  f.FShowAdrFrame = false;
  f.sbTurnPage->click();
  shot = Grab(f);
  EXPECT_FALSE(IsInk(shot, 30, 30));
  // The turn moves the mark from pixels 10 to 59 to 1668 to 1717 across and 2232 to 2281 down.
  EXPECT_TRUE(IsInk(shot, 1728 - 31, 2292 - 31));
}

TEST_F(DocViewPixelTest, LetterShowsTheAddressWindowAndHidesTheTime) {
  TNoltTIFFFile tiff;
  FillFax(tiff, 1);
  TShowDocParams p;
  InitShowDocParams(p);
  p.PanelMode = pm_SendDateTime;
  p.ButtonMode = bm_OKCancel;
  p.JobType = 1;
  // View mode 3 shows full size, so the address window rectangle maps straight onto the grab.
  p.WindowParams = u"0,0,900,700,3"_s;
  bool letterFrame = false, letterTime = true, faxFrame = true, faxTime = false;
  QImage letterShot, faxShot;
  Run(&tiff, nullptr, QString(), p, [&](TfrmDocView *f) {
    letterFrame = f->FShowAdrFrame;
    letterTime = !f->dtpTime->isHidden();
    letterShot = f->imFax->grab().toImage();
    // Switching to fax hides the address window and shows the time again.
    f->frameVersandSelect->rbFax->click();
    faxFrame = f->FShowAdrFrame;
    faxTime = !f->dtpTime->isHidden();
    faxShot = f->imFax->grab().toImage();
    f->btnCancel->click();
  });
  const QRect adr = AddressWindowRect(196, 196, true);
  EXPECT_TRUE(letterFrame);
  EXPECT_FALSE(letterTime);
  EXPECT_TRUE(IsBlue(letterShot.pixel(adr.center().x(), adr.top())))
      << letterShot.width() << "x" << letterShot.height() << " " << std::hex
      << letterShot.pixel(adr.center().x(), adr.top());
  EXPECT_FALSE(faxFrame);
  EXPECT_TRUE(faxTime);
  EXPECT_FALSE(IsBlue(faxShot.pixel(adr.center().x(), adr.top())));
}

// ---- as a user would ------------------------------------------------------------

TEST_F(DocViewTest, NewUserDeletesAndTurnsAFaxFromAJob) {
  if (!testsupport::HaveProgram(u"tiffinfo"_s)) GTEST_SKIP() << "tiffinfo missing";
  const QString path = dir.filePath(u"job0001.tif"_s);
  {
    TNoltTIFFFile tiff;
    for (int i = 0; i < 3; ++i) {
      QImage page = MarkedPage(1728, 1146);
      // Each page carries its number as that many bars, to tell them apart.
      for (int b = 0; b <= i; ++b)
        for (int y = 500; y < 520; ++y)
          for (int x = 300 + b * 40; x < 320 + b * 40; ++x) page.setPixel(x, y, 0);
      // Each page is 1728x1146 at 204x98 dpi.
      tiff.Add(FaxPage(page, 204, 98));
    }
    tiff.SaveToFile(path);
  }
  QString windowParams;
  // Next page, Ctrl+Del on page 2, back to page 1, turn it and close; all within the modal loop.
  DocViewShownHook = [](TfrmDocView *f) {
    QTimer::singleShot(0, f, [f] {
      f->sbNextPage->click();
      QKeyEvent ctrlDel(QEvent::KeyPress, Qt::Key_Delete, Qt::ControlModifier);
      QApplication::sendEvent(f, &ctrlDel);
      f->sbPrevPage->click();
      f->sbTurnPage->click();
      f->btnClose->click();
    });
  };
  ShowDocumentFile(windowParams, false, path, 1);
  EXPECT_FALSE(windowParams.isEmpty());

  QProcess info;
  info.start(u"tiffinfo"_s, {u"-D"_s, path});
  ASSERT_TRUE(info.waitForFinished(30000));
  EXPECT_EQ(info.exitCode(), 0) << info.readAllStandardError().toStdString();
  // All three page directories are still there: the Ctrl+Del left page 2 in the file.
  EXPECT_EQ(QString::fromLatin1(info.readAllStandardOutput()).count(u"Image Width: 1728"_s), 3);

  TNoltTIFFFile back;
  back.LoadFromFile(path);
  ASSERT_EQ(back.Count(), 3);
  const QImage p1 = back.GetGraphic(0)->Bitmap();
  EXPECT_FALSE(IsInk(p1, 30, 30));
  // Page 1 was saved turned, its mark now in the opposite corner.
  EXPECT_TRUE(IsInk(p1, 1728 - 31, 1146 - 31));
  const QImage p2 = back.GetGraphic(1)->Bitmap();
  EXPECT_TRUE(IsInk(p2, 30, 30));
  EXPECT_TRUE(IsInk(p2, 350, 510));  // two bars: page 2 is still there
  // The third bar, at x 380 to 399, belongs to page 3 only.
  EXPECT_FALSE(IsInk(p2, 390, 510));
}

}  // namespace
