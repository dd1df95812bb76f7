// The editor windows, offscreen: the HTML text editor on a file, the
// rich-text editor on a stream and the placeholder selection.
#include <gtest/gtest.h>
#include "tests/support/TestSupport.h"

#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QPointer>
#include <QPrinterInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>

#include "core/tests/DialogTestTools.h"
#include "foundation/MsgBox.h"
#include "jobs/fmQZTextEditors.h"
#include "jobs/frameHTMLEdit.h"

using namespace Qt::StringLiterals;

namespace {

using testsupport::ReadAll;
using testsupport::WriteAll;

// Three cases run against the same file: an unchanged OK, a changed OK and a changed cancel. Only
// the changed OK may alter the bytes on disk.
TEST(TextEditorsTest, HTMLEditorWritesBackOnlyAChangedDocumentOnOK) {
  QTemporaryDir dir;
  const QByteArray original = "<html><body><p>Hallo</p></body></html>";
  struct Case {
    const char *Name;
    bool Edit;
    int Result;
    bool Written;
  };
  const Case cases[] = {{"OK unchanged", false, 1, false},
                        {"OK changed", true, 1, true},
                        {"cancel changed", true, 2, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    const QString file = dir.filePath(u"MailBody.htm"_s);
    WriteAll(file, original);
    // The callback runs once the editor's modal window is open. It edits the text and clicks a
    // button, and that click ends the ShowHTMLEditor call below.
    dialogtest::OnModal<TfrmHTMLEdit>([&](TfrmHTMLEdit *form) {
      EXPECT_FALSE(form->mbKeywords->isVisible());
      if (c.Edit) form->frHTMLEdit->WebBrowser->textCursor().insertText(u"Neu "_s);
      if (c.Result == 1)
        form->btnOK->click();
      else
        form->btnCancel->click();
    });
    // The result is 1 after OK and 2 after cancel. With a null keyword procedure, the placeholder
    // button checked above stays hidden.
    EXPECT_EQ(ShowHTMLEditor(nullptr, file, nullptr), c.Result);
    const QByteArray now = ReadAll(file);
    EXPECT_EQ(now != original, c.Written);
    if (c.Written) {
      // Text is inserted at the start of the document's first block, so the saved file holds "Neu
      // Hallo".
      EXPECT_TRUE(now.contains("Neu Hallo"));
    }
  }
  // A missing file opens an empty editor; saving creates it.
  const QString fresh = dir.filePath(u"neu.htm"_s);
  // The file neu.htm is never written beforehand. The editor therefore opens empty, and OK creates
  // the file.
  dialogtest::OnModal<TfrmHTMLEdit>([](TfrmHTMLEdit *form) {
    EXPECT_TRUE(form->frHTMLEdit->IsEmpty());
    form->frHTMLEdit->WebBrowser->textCursor().insertText(u"erstellt"_s);
    form->btnOK->click();
  });
  EXPECT_EQ(ShowHTMLEditor(nullptr, fresh, nullptr), 1);
  EXPECT_TRUE(ReadAll(fresh).contains("erstellt"));
}

TEST(TextEditorsTest, HTMLEditorKeepsWindowAndEditsWhenOKCannotWriteTheFile) {
  QTemporaryDir dir;
  const QString file = dir.filePath(u"MailBody.htm"_s);
  WriteAll(file, "<html><body><p>Hallo</p></body></html>");
  QStringList boxes;
  // The hook records each box as its flags followed by its text, and answers IDOK, so no real box
  // waits for a click.
  MsgBoxHook = [&](int flags, const QString &text) {
    boxes << QString::number(flags) + u' ' + text;
    return IDOK;
  };
  bool stillOpen = false;
  QString shown;
  dialogtest::OnModal<TfrmHTMLEdit>([&](TfrmHTMLEdit *form) {
    form->frHTMLEdit->WebBrowser->textCursor().insertText(u"Neu "_s);
    // The file's place is taken by a folder: OK cannot write it.
    QFile::remove(file);
    QDir().mkpath(file + u"/x"_s);
    form->btnOK->click();
    // The window is read while still inside the callback: after a failed write, OK must leave the
    // window open and keep the typed text.
    stillOpen = form->isVisible();
    shown = form->frHTMLEdit->GetPlainText();
    // Once it can be written, OK closes.
    QDir(file).removeRecursively();
    // The second OK succeeds and closes the window, which is why ShowHTMLEditor still returns 1.
    form->btnOK->click();
  });
  EXPECT_EQ(ShowHTMLEditor(nullptr, file, nullptr), 1);
  // The global hook is cleared, so later tests get real message boxes again.
  MsgBoxHook = nullptr;
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(shown, u"Neu Hallo"_s);
  ASSERT_EQ(boxes.size(), 1);
  // The test does not set a language, so the box text is accepted in either the English or the
  // German wording.
  EXPECT_TRUE(boxes[0].startsWith(u"16 The file "_s + QDir::toNativeSeparators(file) +
                                  u" cannot be written."_s) ||
              boxes[0].startsWith(u"16 Die Datei "_s + QDir::toNativeSeparators(file) +
                                  u" kann nicht geschrieben werden."_s))
      << boxes[0].toStdString();
  EXPECT_TRUE(ReadAll(file).contains("Neu Hallo"));
}

// The path lies below a plain file, so every file operation of the frame throws EHTMLFileError.
// The frame still keeps the text shown and the dirty flag set.
TEST(TextEditorsTest, HTMLEditorFrameRaisesFileErrorsToItsCaller) {
  QTemporaryDir dir;
  WriteAll(dir.filePath(u"blocker"_s), "a file, not a folder");
  // Under a plain file nothing can be read or written.
  const QString unreachable = dir.filePath(u"blocker/MailBody.htm"_s);
  TfHTMLEdit frame;
  frame.SetFilename(unreachable);
  // SetText shows the new text before it tries to write, so the text stays visible although the
  // write threw.
  EXPECT_THROW(frame.SetText(u"<p>Bleibt sichtbar</p>"_s), EHTMLFileError);
  EXPECT_EQ(frame.GetPlainText(), u"Bleibt sichtbar"_s);
  EXPECT_TRUE(frame.IsDirty());
  EXPECT_THROW(frame.Save(), EHTMLFileError);
  EXPECT_TRUE(frame.IsDirty());
  // A failed reload leaves the text already shown in place.
  EXPECT_THROW(frame.ReLoad(), EHTMLFileError);
  EXPECT_EQ(frame.GetPlainText(), u"Bleibt sichtbar"_s);
  EXPECT_THROW(frame.Clear(), EHTMLFileError);
  // A file that can be written takes the text.
  frame.SetFilename(dir.filePath(u"MailBody.htm"_s));
  EXPECT_NO_THROW(frame.SetText(u"<p>Geschrieben</p>"_s));
  EXPECT_TRUE(ReadAll(dir.filePath(u"MailBody.htm"_s)).contains("Geschrieben"));
  EXPECT_FALSE(frame.IsDirty());
}

TEST(TextEditorsTest, HTMLEditorPlaceholdersArePastedAtTheSelection) {
  QTemporaryDir dir;
  const QString file = dir.filePath(u"MailBody.htm"_s);
  WriteAll(file, "<p>Guten Tag</p>");
  QWidget *seenParent = nullptr;
  // The keyword procedure is handed the window as parent and a callback. Calling that callback
  // pastes its string at the editor's cursor.
  TKeywordSelectProc keywords = [&](QWidget *parent, TGetStrProc insert) {
    seenParent = parent;
    insert(u"$Name$"_s);
  };
  dialogtest::OnModal<TfrmHTMLEdit>([&](TfrmHTMLEdit *form) {
    EXPECT_TRUE(form->mbKeywords->isVisible());
    QTextCursor c = form->frHTMLEdit->WebBrowser->textCursor();
    // The cursor is moved to the end and a blank is typed, so the pasted name lands after "Guten
    // Tag ".
    c.movePosition(QTextCursor::End);
    c.insertText(u" "_s);
    form->frHTMLEdit->WebBrowser->setTextCursor(c);
    form->mbKeywords->click();
    EXPECT_EQ(seenParent, form);
    form->btnOK->click();
  });
  EXPECT_EQ(ShowHTMLEditor(nullptr, file, keywords), 1);
  EXPECT_TRUE(ReadAll(file).contains("Guten Tag $Name$"));
}

// Each case opens the editor on a stream that already holds its start text as UTF-8. After OK the
// stream must hold exactly the edited text, and after cancel the start text.
TEST(TextEditorsTest, RichEditorGivesBackExactlyTheEditedText) {
  struct Case {
    const char *Name;
    QString Start;
    std::function<void(TfrmRichEdit *)> Edit;
    bool OK;
    QString Expected;
  };
  const Case cases[] = {
      {"shortened", u"Eine lange Zeile mit Text"_s,
       [](TfrmRichEdit *f) { f->reFax->setPlainText(u"Kurz"_s); }, true, u"Kurz"_s},
      {"cancelled", u"bleibt"_s, [](TfrmRichEdit *f) { f->reFax->setPlainText(u"weg"_s); }, false,
       u"bleibt"_s},
      {"umlauts", u""_s, [](TfrmRichEdit *f) { f->reFax->setPlainText(u"Grüße €"_s); }, true,
       u"Grüße €"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    // The buffer is a fresh ReadWrite QBuffer. The "shortened" case expects just "Kurz", so the
    // text written back must replace the longer start text completely and leave none of its tail.
    QBuffer stream;
    stream.open(QIODevice::ReadWrite);
    stream.write(c.Start.toUtf8());
    dialogtest::OnModal<TfrmRichEdit>([&](TfrmRichEdit *form) {
      EXPECT_FALSE(form->pnlToolbar->isVisible());
      EXPECT_FALSE(form->mbKeywords->isVisible());
      EXPECT_EQ(form->reFax->toPlainText(), c.Start);
      c.Edit(form);
      (c.OK ? form->btnOK : form->btnCancel)->click();
    });
    // The second argument true opens the plain-text mode, in which the formatting toolbar is
    // hidden; OK yields 1 and cancel yields 2.
    EXPECT_EQ(ShowRichEditor(nullptr, true, &stream, nullptr), c.OK ? 1 : 2);
    EXPECT_EQ(QString::fromUtf8(stream.data()), c.Expected);
  }
}

TEST(TextEditorsTest, RichEditorPlaceholderLeavesTheCaretBehindIt) {
  TfrmRichEdit form(nullptr, [](QWidget *, TGetStrProc insert) { insert(u"$Ort$"_s); });
  form.SetPlainText(true);
  form.reFax->setPlainText(u"Hallo aus "_s + u"!"_s);
  QTextCursor c = form.reFax->textCursor();
  // Position 10 is just after "Hallo aus ", which is ten characters long, so the placeholder goes
  // in before the "!".
  c.setPosition(10);
  form.reFax->setTextCursor(c);
  form.show();
  EXPECT_TRUE(form.mbKeywords->isVisible());
  form.mbKeywords->click();
  EXPECT_EQ(form.reFax->toPlainText(), u"Hallo aus $Ort$!"_s);
  // The caret moves past the pasted text: 10 plus the 5 characters of "$Ort$" gives 15. The second
  // click therefore pastes directly after the first one.
  EXPECT_EQ(form.reFax->textCursor().position(), 15);
  form.mbKeywords->click();
  EXPECT_EQ(form.reFax->toPlainText(), u"Hallo aus $Ort$$Ort$!"_s);
}

// The indent buttons move the left margin in steps of 50 and keep it between 0 and 1040. For
// example, 990 rises only to 1040, 1040 stays at 1040 and 0 does not go below 0. The size box
// applies typed point sizes and falls back to 10 for text that is not a number.
TEST(TextEditorsTest, RichEditorIndentStepsAndSizes) {
  TfrmRichEdit form(nullptr, nullptr);
  form.SetPlainText(false);
  form.reFax->setPlainText(u"Absatz"_s);
  form.show();
  EXPECT_TRUE(form.pnlToolbar->isVisible());
  auto left = [&] { return form.reFax->textCursor().blockFormat().leftMargin(); };
  auto setLeft = [&](double v) {
    QTextCursor c = form.reFax->textCursor();
    QTextBlockFormat f = c.blockFormat();
    f.setLeftMargin(v);
    c.setBlockFormat(f);
  };
  struct Case {
    double Start;
    // A pointer to member picks the increase or the decrease button of the form, so one table
    // drives both buttons.
    QToolButton *TfrmRichEdit::*Button;
    double Expected;
  };
  const Case cases[] = {{0, &TfrmRichEdit::sbIndentInc, 50},
                        {990, &TfrmRichEdit::sbIndentInc, 1040},
                        {1040, &TfrmRichEdit::sbIndentInc, 1040},
                        {0, &TfrmRichEdit::sbIndentDec, 0},
                        {100, &TfrmRichEdit::sbIndentDec, 50}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Start);
    // The start margin is set directly on the current block before each click, so the cases do not
    // depend on each other.
    setLeft(c.Start);
    (form.*(c.Button))->click();
    EXPECT_EQ(left(), c.Expected);
  }
  struct SizeCase {
    QString Typed;
    double Points;
  };
  const SizeCase sizes[] = {{u"14"_s, 14}, {u"abc"_s, 10}, {u"22"_s, 22}, {u""_s, 10}};
  for (const SizeCase &s : sizes) {
    SCOPED_TRACE(s.Typed.toStdString());
    QTextCursor c = form.reFax->textCursor();
    // The whole document is selected, so the size typed into the box applies to all of the text
    // that is checked.
    c.select(QTextCursor::Document);
    form.reFax->setTextCursor(c);
    form.cbFontSize->setEditText(s.Typed);
    EXPECT_EQ(form.reFax->textCursor().charFormat().fontPointSize(), s.Points);
  }
}

TEST(TextEditorsTest, RichEditorOpensWithoutAPrinterLayingOutForA4) {
  // The test machines have no default printer; the layout is then A4.
  RichEditMargins = {};
  TfrmRichEdit form(nullptr, nullptr);
  form.SetPlainText(false);
  form.show();
  EXPECT_EQ(form.reFax->lineWrapMode(), QTextEdit::FixedPixelWidth);
  EXPECT_GT(form.reFax->lineWrapColumnOrWidth(), 0);
  if (QPrinterInfo::defaultPrinter().isNull()) {
    EXPECT_EQ(form.PageWidthMM(), 210);
    // With the default margins, the 210 mm A4 width leaves a 170 mm line, which is converted to
    // pixels as millimetres divided by 25.4 times the DPI. For example, at 96 DPI this gives
    // int(642.5) = 642.
    EXPECT_EQ(form.reFax->lineWrapColumnOrWidth(), int(170 / 25.4 * form.reFax->logicalDpiX()));
  }
  // Margins last for the run: a narrower margin gives the next window a wider line.
  const int before = form.reFax->lineWrapColumnOrWidth();
  // A smaller left margin in the shared global widens the line of the next window opened.
  RichEditMargins.Left = 10;
  TfrmRichEdit next(nullptr, nullptr);
  next.SetPlainText(false);
  next.show();
  EXPECT_GT(next.reFax->lineWrapColumnOrWidth(), before);
  // The defaults are restored so that later tests lay out as before.
  RichEditMargins = {};
}

// SelectVariable opens a window that is not modal and belongs to the owner. The window wraps each
// name in dollar signs for the callback and stays open until it is cancelled.
TEST(TextEditorsTest, PlaceholderSelectionHandsOverDollarNames) {
  QWidget owner;
  QStringList inserted;
  struct Case {
    QStringList Names;
    int Clicks;
    QStringList Expected;
  };
  // Two clicks on a two-name list both hand over "$Name$", so the first row is current and stays
  // current. An empty list hands over nothing.
  const Case cases[] = {{{u"Name"_s, u"Ort"_s}, 2, {u"$Name$"_s, u"$Name$"_s}}, {{}, 1, {}}};
  for (const Case &c : cases) {
    inserted.clear();
    auto names = std::make_unique<QStringList>(c.Names);
    QPointer<TfrmQZPVariablenSelect> form =
        SelectVariable(&owner, nullptr, *names, [&](const QString &t) { inserted << t; });
    // The list is freed before any click, so the window's list box must already hold the names on
    // its own.
    names.reset();  // the caller may free its list
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->isModal());
    EXPECT_EQ(form->parentWidget(), &owner);
    EXPECT_EQ(form->lbVariablen->count(), c.Names.size());
    for (int i = 0; i < c.Clicks; ++i) form->btnUseVariable->click();
    EXPECT_EQ(inserted, c.Expected);
    EXPECT_TRUE(form->isVisible());  // stays open for further placeholders
    form->btnCancel->click();
    // Cancel only schedules the deletion of the window. The deferred deletes are run here, so the
    // QPointer can be seen to become null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());  // closing frees it
  }
  // Several at once, freed with their owner.
  auto *holder = new QWidget;
  // Two windows share one parent and are passed no callback.
  QPointer<TfrmQZPVariablenSelect> a = SelectVariable(holder, nullptr, {u"A"_s}, nullptr);
  QPointer<TfrmQZPVariablenSelect> b = SelectVariable(holder, nullptr, {u"B"_s}, nullptr);
  b->lbVariablen->setCurrentRow(0);
  b->btnUseVariable->click();  // no procedure: nothing happens
  // Deleting the parent deletes both child windows, which both QPointers then show.
  delete holder;
  EXPECT_TRUE(a.isNull());
  EXPECT_TRUE(b.isNull());
}

}  // namespace
