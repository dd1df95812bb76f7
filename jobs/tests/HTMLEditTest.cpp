// The HTML editor frame, offscreen: the command table with the document's
// format and the toolbar after each command, tables and their row and column
// operations, emptiness and the modified flag, saving, import and export.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QProcess>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFragment>
#include <QTextList>
#include <QTextTable>
#include <QToolButton>

#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "imaging/mail/MsgEdit.h"
#include "jobs/frameHTMLEdit.h"
#include "platform/OfficeConvert.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

// Each test gets a fresh editor frame loaded from a file path inside its own temporary folder.
// Pictures written there can then be referred to by bare name, as later tests do.
class HTMLEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    Frame = std::make_unique<TfHTMLEdit>();
    Frame->resize(800, 500);
    // Load gets a path in the empty folder; the tests write pictures beside it and save the frame
    // to it.
    Frame->Load(Dir.filePath(u"MailBody.htm"_s));
  }
  QString Path(const QString &name) const { return Dir.filePath(name); }
  QTextCursor Cursor() const { return Frame->WebBrowser->textCursor(); }
  void SetCursor(const QTextCursor &c) { Frame->WebBrowser->setTextCursor(c); }
  void SelectAll() {
    QTextCursor c = Cursor();
    c.select(QTextCursor::Document);
    SetCursor(c);
  }
  // Returns null when the root frame has no child frames or when the first one is not a table.
  QTextTable *FirstTable() const {
    const auto frames = Frame->WebBrowser->document()->rootFrame()->childFrames();
    return frames.isEmpty() ? nullptr : qobject_cast<QTextTable *>(frames.first());
  }
  // A 16×12 PNG of one colour. The ASSERT only leaves this helper, so callers go on after a failed
  // save.
  void WritePicture(const QString &path, QColor color = Qt::red) {
    QImage img(16, 12, QImage::Format_RGB32);
    img.fill(color);
    ASSERT_TRUE(img.save(path, "PNG"));
  }
  // An empty array stands for an unreadable file, which fails any comparison with real content.
  static QByteArray ReadAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  QTemporaryDir Dir;
  std::unique_ptr<TfHTMLEdit> Frame;
};

// Each command is applied to the whole text, then the format is read from the single character
// between positions 3 and 4. The toolbar is refreshed from that selection. Formats pile up because
// the cases share one text.
TEST_F(HTMLEditTest, CommandsChangeTheFormatAndTheToolbarFollows) {
  Frame->WebBrowser->setPlainText(u"Hallo Welt"_s);
  struct Case {
    const char *Name;
    QString Command;
    QVariant Value;
    std::function<bool(const QTextCursor &)> Format;
    // A pointer to member, so each case can name which of the frame's buttons to check.
    QToolButton *TfHTMLEdit::*Pressed;  // the button that shows the state, or null
  };
  const Case cases[] = {
      {"bold",
       u"Bold"_s,
       {},
       [](const QTextCursor &c) { return c.charFormat().fontWeight() >= QFont::Bold; },
       &TfHTMLEdit::sbBold},
      {"italic",
       u"Italic"_s,
       {},
       [](const QTextCursor &c) { return c.charFormat().fontItalic(); },
       &TfHTMLEdit::sbItalic},
      {"underline",
       u"Underline"_s,
       {},
       [](const QTextCursor &c) { return c.charFormat().fontUnderline(); },
       &TfHTMLEdit::sbUnderline},
      {"center",
       u"JustifyCenter"_s,
       {},
       [](const QTextCursor &c) { return c.blockFormat().alignment() == Qt::AlignHCenter; },
       &TfHTMLEdit::sbCenterAlign},
      {"right",
       u"JustifyRight"_s,
       {},
       [](const QTextCursor &c) { return c.blockFormat().alignment() == Qt::AlignRight; },
       &TfHTMLEdit::sbRightAlign},
      {"left",
       u"JustifyLeft"_s,
       {},
       [](const QTextCursor &c) { return c.blockFormat().alignment() == Qt::AlignLeft; },
       &TfHTMLEdit::sbLeftAlign},
      {"bullets",
       u"InsertUnorderedList"_s,
       {},
       [](const QTextCursor &c) {
         return c.currentList() && c.currentList()->format().style() == QTextListFormat::ListDisc;
       },
       &TfHTMLEdit::sbBullet},
      {"size 7 is 36 pt", u"FontSize"_s, u"7"_s,
       [](const QTextCursor &c) { return c.charFormat().fontPointSize() == 36; }, nullptr},
      {"size 1 is 8 pt", u"FontSize"_s, u"1"_s,
       [](const QTextCursor &c) { return c.charFormat().fontPointSize() == 8; }, nullptr},
      {"colour", u"ForeColor"_s, u"#12AB34"_s,
       [](const QTextCursor &c) {
         return c.charFormat().foreground().color() == QColor(0x12, 0xAB, 0x34);
       },
       nullptr},
      {"font", u"FontName"_s, u"DejaVu Sans"_s,
       [](const QTextCursor &c) {
         return c.charFormat().fontFamilies().toStringList().value(0) == u"DejaVu Sans";
       },
       nullptr},
      {"link", u"CreateLink"_s, u"https://example.org/"_s,
       [](const QTextCursor &c) { return c.charFormat().anchorHref() == u"https://example.org/"; },
       nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    SelectAll();
    ASSERT_TRUE(Frame->Commands()->Exec(c.Command, c.Value));
    QTextCursor probe = Cursor();
    probe.setPosition(3);
    probe.setPosition(4, QTextCursor::KeepAnchor);
    EXPECT_TRUE(c.Format(probe));
    SetCursor(probe);
    Frame->UpdateToolbar();
    if (c.Pressed) {
      // Dereferences the member pointer on the frame to reach that case's button.
      EXPECT_TRUE((Frame.get()->*(c.Pressed))->isChecked());
    }
  }
  // The size box shows the last size, the font box the chosen font.
  EXPECT_EQ(Frame->cbFontSize->currentText(), u"8"_s);
  EXPECT_EQ(Frame->cbFontname->currentText(), u"DejaVu Sans"_s);
  // A toggle runs back.
  SelectAll();
  // Bold is still set from the first case, so one click on the button turns it off and unchecks
  // the button.
  Frame->sbBold->click();
  EXPECT_FALSE(Cursor().charFormat().fontWeight() >= QFont::Bold);
  EXPECT_FALSE(Frame->sbBold->isChecked());
}

// These buttons act once and are not toggles. Numbering turns the paragraph into a decimal list
// without checking either list button, and a second click takes the paragraph out of the list.
TEST_F(HTMLEditTest, ButtonsWithoutGroupNeverShowPressed) {
  for (QToolButton *b :
       {Frame->sbNumbering, Frame->sbIndentDec, Frame->sbIndentInc, Frame->sbPicture,
        Frame->sbTabelle, Frame->sbHLine, Frame->sbWeblink, Frame->sbFontColor}) {
    SCOPED_TRACE(b->objectName().toStdString());
    EXPECT_FALSE(b->isCheckable());
  }
  Frame->WebBrowser->setPlainText(u"x"_s);
  Frame->sbNumbering->click();
  ASSERT_NE(Cursor().currentList(), nullptr);
  EXPECT_EQ(Cursor().currentList()->format().style(), QTextListFormat::ListDecimal);
  EXPECT_FALSE(Frame->sbNumbering->isChecked());
  EXPECT_FALSE(Frame->sbBullet->isChecked());
  Frame->sbNumbering->click();  // and back out of the list
  EXPECT_EQ(Cursor().currentList(), nullptr);
}

TEST_F(HTMLEditTest, IndentButtonsMoveAsTheirHintsSay) {
  Frame->WebBrowser->setPlainText(u"Absatz"_s);
  EXPECT_EQ(Frame->sbIndentInc->toolTip().isEmpty(), false);
  struct Case {
    QToolButton *TfHTMLEdit::*Button;
    int Indent;
  };
  // Runs in order on one paragraph: up to 2, back to 0, and a further decrease stays at 0, so the
  // indent does not go negative.
  const Case cases[] = {{&TfHTMLEdit::sbIndentInc, 1},
                        {&TfHTMLEdit::sbIndentInc, 2},
                        {&TfHTMLEdit::sbIndentDec, 1},
                        {&TfHTMLEdit::sbIndentDec, 0},
                        {&TfHTMLEdit::sbIndentDec, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Indent);
    (Frame.get()->*(c.Button))->click();
    EXPECT_EQ(Cursor().blockFormat().indent(), c.Indent);
  }
  // In a list the list's depth moves.
  Frame->sbBullet->click();
  // Inside a list the indent buttons change the list format's indent, read here before and after.
  const int depth = Cursor().currentList()->format().indent();
  Frame->sbIndentInc->click();
  EXPECT_EQ(Cursor().currentList()->format().indent(), depth + 1);
  Frame->sbIndentDec->click();
  EXPECT_EQ(Cursor().currentList()->format().indent(), depth);
}

// Before read-only the eight controls are enabled. After it, the fonts, bold, table, rule and link
// controls are disabled, and the Bold command refuses to run.
TEST_F(HTMLEditTest, ReadOnlyDisablesTheEditingControls) {
  Frame->WebBrowser->setPlainText(u"x"_s);
  Frame->UpdateToolbar();
  for (QWidget *w : std::initializer_list<QWidget *>{
           Frame->cbFontname, Frame->cbFontSize, (QWidget *)Frame->sbBold, Frame->sbTabelle,
           Frame->sbHLine, Frame->sbWeblink, Frame->sbIndentDec, Frame->sbIndentInc})
    EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
  Frame->WebBrowser->setReadOnly(true);
  Frame->UpdateToolbar();
  for (QWidget *w : std::initializer_list<QWidget *>{Frame->cbFontname, Frame->cbFontSize,
                                                     (QWidget *)Frame->sbBold, Frame->sbTabelle,
                                                     Frame->sbHLine, Frame->sbWeblink})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  EXPECT_FALSE(Frame->Commands()->Exec(u"Bold"_s));
}

TEST_F(HTMLEditTest, InsertTableTakesTheDialogsStartValues) {
  THTMLTableProps seen{0, 0, 0, 0};
  // AskTable replaces the dialog: it records the values offered and confirms them unchanged.
  Frame->AskTable = [&](QWidget *, THTMLTableProps &p) {
    seen = p;
    return true;
  };
  Frame->sbTabelle->click();
  // The start values are 5 rows, 5 columns, 100 percent width and border 1, and the table is built
  // from exactly these.
  EXPECT_EQ(seen.Rows, 5);
  EXPECT_EQ(seen.Cols, 5);
  EXPECT_EQ(seen.Width, 100);
  EXPECT_EQ(seen.Border, 1);
  QTextTable *t = FirstTable();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->rows(), 5);
  EXPECT_EQ(t->columns(), 5);
  EXPECT_EQ(t->format().width(), QTextLength(QTextLength::PercentageLength, 100));
  EXPECT_EQ(t->format().border(), 1);
  // The dialog itself shows the same values.
  TfrmHTMLTable dlg;
  // SetProps with default-constructed props must show the same four start values.
  dlg.SetProps(THTMLTableProps{});
  EXPECT_EQ(dlg.edRows->value(), 5);
  EXPECT_EQ(dlg.edCols->value(), 5);
  EXPECT_EQ(dlg.edWidth->value(), 100);
  EXPECT_EQ(dlg.edBorder->value(), 1);
  // Cancel inserts nothing.
  Frame->WebBrowser->clear();
  // A false answer from AskTable means cancel, and no table frame appears.
  Frame->AskTable = [](QWidget *, THTMLTableProps &) { return false; };
  Frame->sbTabelle->click();
  EXPECT_EQ(FirstTable(), nullptr);
}

// A 3×3 table whose cells hold "a" plus row and column. Each operation runs on the cell (1,1)
// under the menu, and the case gives the table size and where "a11" and an empty cell end up. For
// example, insert row gives 4 rows, pushes "a11" to (2,1) and leaves the new row 1 empty.
TEST_F(HTMLEditTest, RowAndColumnOperationsOnTheCellUnderTheMenu) {
  struct Case {
    const char *Name;
    bool (THTMLCommands::*Op)(const QTextCursor &);
    int Rows, Cols;
    QString CellAfter;       // text of cell (1,1) afterwards
    int MovedRow, MovedCol;  // where the menu's cell "a11" stands afterwards (-1: gone)
    int EmptyRow, EmptyCol;  // a new, empty cell
  };
  const Case cases[] = {
      {"insert row", &THTMLCommands::TableInsertRow, 4, 3, u""_s, 2, 1, 1, 0},
      {"append row", &THTMLCommands::TableAppendRow, 4, 3, u"a11"_s, 1, 1, 3, 1},
      {"delete row", &THTMLCommands::TableDeleteRow, 2, 3, u"a21"_s, -1, -1, -1, -1},
      {"insert column", &THTMLCommands::TableInsertColumn, 3, 4, u""_s, 1, 2, 0, 1},
      {"append column", &THTMLCommands::TableAppendColumn, 3, 4, u"a11"_s, 1, 1, 2, 3},
      {"delete column", &THTMLCommands::TableDeleteColumn, 3, 2, u"a12"_s, -1, -1, -1, -1},
  };
  // Reads a cell's first block, from the cell start to the block end.
  auto cellText = [](QTextTable *t, int r, int col) {
    QTextCursor cell = t->cellAt(r, col).firstCursorPosition();
    cell.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    return cell.selectedText();
  };
  // Each case runs twice: with the cursor at the cell's start, and one character into bold text
  // inside the cell.
  for (bool insideText : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (insideText ? " (text in cell)" : " (cell)"));
      Frame->WebBrowser->clear();
      // The braced values are rows, columns, width and border, in the order the dialog offers
      // them.
      Frame->Commands()->InsertTable({3, 3, 100, 1});
      QTextTable *t = FirstTable();
      ASSERT_NE(t, nullptr);
      for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col) {
          QTextCursor cc = t->cellAt(r, col).firstCursorPosition();
          QTextCharFormat f;
          if (insideText) f.setFontWeight(QFont::Bold);
          cc.insertText(u"a%1%2"_s.arg(r).arg(col), f);
        }
      QTextCursor at = t->cellAt(1, 1).firstCursorPosition();
      if (insideText) at.movePosition(QTextCursor::NextCharacter);
      // Opening the menu at the cursor must show the table item before the operation runs.
      Frame->PrepareContextMenu(at);
      EXPECT_TRUE(Frame->mnuTable->isVisible());
      ASSERT_TRUE((Frame->Commands()->*(c.Op))(at));
      EXPECT_EQ(t->rows(), c.Rows);
      EXPECT_EQ(t->columns(), c.Cols);
      EXPECT_EQ(cellText(t, 1, 1), c.CellAfter);
      if (c.MovedRow >= 0) {
        EXPECT_EQ(cellText(t, c.MovedRow, c.MovedCol), u"a11"_s);
      }
      if (c.EmptyRow >= 0) {
        EXPECT_EQ(cellText(t, c.EmptyRow, c.EmptyCol), QString());
      }
    }
  }
  // Outside a table nothing happens and the table menu is hidden.
  Frame->WebBrowser->setPlainText(u"kein Tisch"_s);
  Frame->PrepareContextMenu(Cursor());
  EXPECT_FALSE(Frame->mnuTable->isVisible());
  // Outside a table the row and column operations return false.
  EXPECT_FALSE(Frame->Commands()->TableAppendRow(Cursor()));
  EXPECT_FALSE(Frame->Commands()->TableDeleteColumn(Cursor()));
}

// Text made only of spaces, tabs and &nbsp; counts as empty, while a picture, a table or a rule
// alone does not. SetText leaves the frame clean, an edit makes it dirty and non-empty, and Save
// makes it clean again.
TEST_F(HTMLEditTest, EmptyAndDirty) {
  WritePicture(Path(u"bild.png"_s));
  struct Case {
    const char *Name;
    QString Html;
    bool Empty;
  };
  const Case cases[] = {
      {"empty", u""_s, true},
      {"blanks only", u"<p>   &nbsp; </p><p>\t</p>"_s, true},
      {"picture only", u"<p><img src=\"bild.png\"></p>"_s, false},
      {"table only", u"<table border=1><tr><td></td></tr></table>"_s, false},
      {"rule only", u"<hr>"_s, false},
      {"text", u"<p>x</p>"_s, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    Frame->SetText(c.Html);
    EXPECT_EQ(Frame->IsEmpty(), c.Empty);
    EXPECT_FALSE(Frame->IsDirty());
    // The cursor taken here is the editor's own, so the insertion changes its document.
    Frame->WebBrowser->textCursor().insertText(u"y"_s);
    EXPECT_TRUE(Frame->IsDirty());
    EXPECT_FALSE(Frame->IsEmpty());
    Frame->Save();
    EXPECT_FALSE(Frame->IsDirty());
  }
  // An inserted rule and an inserted picture count.
  Frame->Clear();
  // Inserted through the command table rather than SetText, so content added by commands also
  // counts.
  Frame->Commands()->InsertHorizontalLine();
  EXPECT_FALSE(Frame->IsEmpty());
  Frame->Clear();
  EXPECT_TRUE(Frame->IsEmpty());
  Frame->Commands()->Exec(u"InsertImage"_s, u"bild.png"_s);
  EXPECT_FALSE(Frame->IsEmpty());
}

// Saves a page with umlauts, a euro sign, a table, a picture and a rule, then checks the raw
// bytes. The check holds only if the file is in UTF-8, declares that charset in a meta tag and
// names the picture by its relative path.
TEST_F(HTMLEditTest, SaveWritesUtf8WithCharsetAndPassesXmllint) {
  WritePicture(Path(u"bild.png"_s));
  Frame->WebBrowser->setPlainText(u"Grüße für 5 €"_s);
  Frame->Commands()->InsertTable({2, 2, 100, 1});
  Frame->Commands()->Exec(u"InsertImage"_s, u"bild.png"_s);
  Frame->Commands()->InsertHorizontalLine();
  Frame->Save();
  const QByteArray bytes = ReadAll(Frame->Filename());
  EXPECT_TRUE(
      bytes.contains("Gr\xC3\xBC\xC3\x9F"
                     "e f\xC3\xBCr 5 \xE2\x82\xAC"));
  EXPECT_TRUE(
      bytes.contains(R"(<meta http-equiv="Content-Type" content="text/html; charset=UTF-8">)"));
  EXPECT_TRUE(bytes.contains("src=\"bild.png\""));
  // Text() must return exactly what was written to the file.
  EXPECT_EQ(Frame->Text(), QString::fromUtf8(bytes));
  QProcess lint;
  // xmllint must be on PATH. Success needs exit code 0 and no warnings on stderr.
  lint.start(u"xmllint"_s, {u"--html"_s, u"--noout"_s, Frame->Filename()});
  ASSERT_TRUE(lint.waitForFinished(60000));
  EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().toStdString();
  EXPECT_TRUE(lint.readAllStandardError().isEmpty());
  // The message routines take the part as UTF-8.
  TMsgMessage *msg = MsgCreate();
  MsgSetHTMLFromFile(msg, Frame->Filename());
  EXPECT_TRUE(MsgGetHTMLText(msg).contains(u"Grüße für 5 €"_s));
  MsgFree(msg);
  // Reloading gives the text again.
  Frame->ReLoad();
  EXPECT_TRUE(Frame->GetPlainText().contains(u"Grüße für 5 €"_s));
  EXPECT_NE(FirstTable(), nullptr);
}

TEST_F(HTMLEditTest, RemotePicturesAreNeverFetched) {
  // A remote address gives no image, even on loopback. A picture beside the frame file, named
  // relatively, still loads.
  EXPECT_FALSE(Frame->WebBrowser
                   ->loadResource(QTextDocument::ImageResource, QUrl(u"http://127.0.0.1:9/x.png"_s))
                   .isValid());
  WritePicture(Path(u"bild.png"_s));
  Frame->SetText(u"<p><img src=\"bild.png\"></p>"_s);
  EXPECT_TRUE(
      Frame->WebBrowser->loadResource(QTextDocument::ImageResource, QUrl(u"bild.png"_s)).isValid());
}

// Exports while the frame is dirty. Python's email package then checks that the HTML part holds
// the unsaved text and that exactly one image part was attached.
TEST_F(HTMLEditTest, ExportedMessageHoldsTheUnsavedEditAndThePictures) {
  WritePicture(Path(u"bild.png"_s));
  Frame->SetText(u"<p>gespeichert</p><p><img src=\"bild.png\"></p>"_s);
  QTextCursor c = Cursor();
  c.movePosition(QTextCursor::End);
  c.insertText(u"ungespeichert ä"_s);
  ASSERT_TRUE(Frame->IsDirty());
  const QString eml = Path(u"out.eml"_s);
  ASSERT_TRUE(Frame->ExportToFile(eml));
  const QString script =
      uR"(
import email, sys
from email import policy
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)
html = None; pics = 0
for p in m.walk():
    if p.get_content_type() == 'text/html': html = p.get_content()
    if p.get_content_maintype() == 'image': pics += 1
print('EDIT' if 'ungespeichert ä' in html else 'NOEDIT')
print('PICS', pics)
)"_s;
  QProcess py;
  py.start(u"python3"_s, {u"-c"_s, script, eml});
  ASSERT_TRUE(py.waitForFinished(60000));
  const QString out = QString::fromUtf8(py.readAllStandardOutput());
  EXPECT_TRUE(out.contains(u"EDIT\n"_s) && !out.contains(u"NOEDIT"_s))
      << out.toStdString() << py.readAllStandardError().toStdString();
  EXPECT_TRUE(out.contains(u"PICS 1"_s)) << out.toStdString();
  // Other extensions write nothing.
  EXPECT_FALSE(Frame->ExportToFile(Path(u"out.txt"_s)));
  EXPECT_FALSE(QFileInfo::exists(Path(u"out.txt"_s)));
}

// The mode of the file at the path, links followed.
mode_t ExportedMode(const QString &path) {
  struct stat st {};
  // stat follows links, so for a link this is the target's mode. Only the permission bits 07777
  // are kept, and 0 means stat failed.
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Whether the exported file holds the page: an HTML file its text, a message
// (read by python3's email package) an HTML part with it.
bool HoldsExportedPage(const QString &path, const QString &ext) {
  // An .htm export is searched as raw bytes. Anything else is parsed as a message, and it counts
  // only if python3 finishes within 60 s and prints True.
  if (ext == u"htm"_s) return testsupport::ReadAll(path).contains("Exportseite");
  QProcess py;
  py.start(u"python3"_s,
           {u"-c"_s,
            u"import email, sys\nfrom email import policy\n"
            u"m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)\n"
            u"print(any('Exportseite' in p.get_content() for p in m.walk()\n"
            u"          if p.get_content_type() == 'text/html'))\n"_s,
            path});
  return py.waitForFinished(60000) && py.readAllStandardOutput() == "True\n";
}

// The user's exports, as HTML and as a message, to a name where a file of a
// mode of its own, a link, a file the user may not write or a folder
// stands: as with every document the user saves, the link is followed and
// stays, the file keeps its mode, a new one gets what the umask leaves, and
// what may not be written is refused and told, left as it was.
TEST_F(HTMLEditTest, TheUsersExportIsWrittenAsEveryDocumentTheUserSaves) {
  // What stands at the export name before the export.
  enum TAtName { FileOfItsMode, LinkToAFile, LinkToNoFileYet, FileNotToWrite, Folder };
  struct Case {
    const char *Name;
    TAtName At;
  };
  const Case cases[] = {
      {"a file of mode 0604", FileOfItsMode},
      {"a link to a file of mode 0604 elsewhere", LinkToAFile},
      {"a link to a file not there yet", LinkToNoFileYet},
      {"a file the user may not write", FileNotToWrite},
      {"a folder", Folder},
  };
  const std::int32_t language = CurrentLanguage;
  // The refusal text is compared in German; the caller's language is put back at the end.
  CurrentLanguage = kLangGerman;
  QStringList boxes;
  // Collects each message box text and answers OK, so no dialog blocks the test.
  MsgBoxHook = [&](int, const QString &text) {
    boxes << text;
    return IDOK;
  };
  // With umask 027 a newly created file ends up 0640, which is 0666 with the 027 bits cleared. The
  // old mask is kept and restored after the loop.
  const mode_t umask = ::umask(027);
  Frame->SetText(u"<p>Exportseite</p>"_s);
  int n = 0, right = 0;
  // Three extensions times five cases gives 15 exports. n gives each one its own folders, so no
  // case sees another's files.
  for (const QString &ext : {u"htm"_s, u"eml"_s, u"mht"_s}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.Name << ", ." << ext.toStdString());
      // folder holds the export name; elsewhere holds the link target for the two link cases.
      const QString folder = Path(u"ziel%1"_s.arg(n)), elsewhere = Path(u"anderswo%1"_s.arg(n));
      ++n;
      ASSERT_TRUE(QDir().mkpath(folder));
      ASSERT_TRUE(QDir().mkpath(elsewhere));
      const QString name = folder + u"/seite."_s + ext, real = elsewhere + u"/echt."_s + ext;
      const QByteArray old = "die Datei, die da war";
      switch (c.At) {
        case FileOfItsMode:
        case FileNotToWrite:
          testsupport::WriteAll(name, old);
          ASSERT_EQ(
              ::chmod(QFile::encodeName(name).constData(), c.At == FileOfItsMode ? 0604 : 0444), 0);
          break;
        case LinkToAFile:
          testsupport::WriteAll(real, old);
          ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0604), 0);
          // The target is created with mode 0604, then the same link is made as in the next case.
          [[fallthrough]];
        case LinkToNoFileYet:
          ASSERT_EQ(
              ::symlink(QFile::encodeName(real).constData(), QFile::encodeName(name).constData()),
              0);
          break;
        case Folder:
          // A directory now stands under the export name.
          ASSERT_TRUE(QDir().mkdir(name));
          break;
      }
      // The save dialog is replaced so the button exports straight to the prepared name.
      Frame->AskSaveFile = [&](QWidget *, const QString &) { return name; };
      boxes.clear();
      {
        // modes lives only for this block, so it is in force only while the export runs.
        testsupport::TFileModesForRoot modes;
        Frame->sbSaveHTML->click();
      }
      const QString refused =
          u"Die Datei "_s + QDir::toNativeSeparators(name) + u" kann nicht geschrieben werden.\n"_s;
      // The refusal counts as told only if exactly one box was shown and it starts with the
      // expected text.
      const bool told = boxes.size() == 1 && boxes[0].startsWith(refused);
      // The link must still be a link and still point at the same target after the export.
      const bool linkStays = QFileInfo(name).isSymLink() && QFileInfo(name).symLinkTarget() == real;
      bool ok = false;
      switch (c.At) {
        case FileOfItsMode:
          // The verdict for each case combines no box, the page written where expected, and the
          // mode kept or set by the umask. For refusals it needs a box and the old content or
          // directory left in place.
          ok = boxes.isEmpty() && HoldsExportedPage(name, ext) && ExportedMode(name) == 0604;
          break;
        case LinkToAFile:
          ok = boxes.isEmpty() && linkStays && HoldsExportedPage(real, ext) &&
               ExportedMode(real) == 0604;
          break;
        case LinkToNoFileYet:
          ok = boxes.isEmpty() && linkStays && HoldsExportedPage(real, ext) &&
               ExportedMode(real) == 0640;
          break;
        case FileNotToWrite:
          ok = told && ReadAll(name) == old && ExportedMode(name) == 0444;
          break;
        case Folder:
          ok = told && QFileInfo(name).isDir();
          break;
      }
      // Nothing is left beside the file, wherever it was written.
      const auto entries = [](const QString &dir) {
        return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                   QDir::NoDotAndDotDot);
      };
      EXPECT_EQ(entries(folder), QStringList{QFileInfo(name).fileName()});
      EXPECT_EQ(entries(elsewhere), c.At == LinkToAFile || c.At == LinkToNoFileYet
                                        ? QStringList{u"echt."_s + ext}
                                        : QStringList());
      EXPECT_TRUE(ok) << "shown: " << boxes.join(u" | "_s).toStdString();
      // Failures are counted and listed per case; the summary line gives how many of the 15
      // behaved as a saved document.
      right += ok;
      std::cout << "." << ext.toStdString() << " | " << c.Name << " | "
                << (ok ? "as a document" : "NOT as a document") << "\n";
    }
  }
  std::cout << "exports at " << n << " names: as a document the user saves " << right << "\n";
  ::umask(umask);
  MsgBoxHook = nullptr;
  CurrentLanguage = language;
}

// A page exported as a mail while one of its pictures is gone: the mail is
// written with the picture there and the user is told which one is missing
// and why.
TEST_F(HTMLEditTest, AnExportedMessageTellsThePicturesItLacks) {
  WritePicture(Path(u"bild.png"_s));
  WritePicture(Path(u"weg.png"_s), Qt::blue);
  Frame->SetText(u"<p>Seite</p><p><img src=\"bild.png\"></p><p><img src=\"weg.png\"></p>"_s);
  QFile::remove(Path(u"weg.png"_s));
  const std::int32_t language = CurrentLanguage;
  QStringList boxes;
  MsgBoxHook = [&](int flags, const QString &text) {
    boxes << QString::number(flags) + u' ' + text;
    return IDOK;
  };
  const QString eml = Path(u"seite.eml"_s);
  Frame->AskSaveFile = [&](QWidget *, const QString &) { return eml; };
  for (const std::int32_t lang : {kLangGerman, kLangEnglish}) {
    SCOPED_TRACE(lang);
    CurrentLanguage = lang;
    boxes.clear();
    Frame->sbSaveHTML->click();
    const QString missing = QDir::toNativeSeparators(Path(u"weg.png"_s));
    EXPECT_EQ(boxes, QStringList{lang == kLangGerman
                                     ? u"48 Die Seite wurde gespeichert, aber diese Bilder fehlen "
                                       u"darin:\n\""_s +
                                           missing + u"\" ist nicht vorhanden."_s
                                     : u"48 The page was saved, but these pictures are missing "
                                       u"from it:\n\""_s +
                                           missing + u"\" does not exist."_s});
  }
  MsgBoxHook = nullptr;
  CurrentLanguage = language;
  QProcess py;
  py.start(u"python3"_s,
           {u"-c"_s,
            u"import email, sys\nfrom email import policy\n"
            u"m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)\n"
            u"print(sum(p.get_content_maintype() == 'image' for p in m.walk()))\n"_s,
            eml});
  ASSERT_TRUE(py.waitForFinished(60000));
  EXPECT_EQ(py.readAllStandardOutput(), "1\n") << py.readAllStandardError().toStdString();
}

// The imported page refers to logo.png next to its own file. The import copies it beside the frame
// file under a name read back from the folder, and the HTML refers to that name.
TEST_F(HTMLEditTest, HtmImportBringsItsPicturesBesideTheFrameFile) {
  QDir(Dir.path()).mkdir(u"quelle"_s);
  WritePicture(Path(u"quelle/logo.png"_s), Qt::blue);
  {
    QFile f(Path(u"quelle/brief.htm"_s));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<html><body><p>Brief</p><img src=\"logo.png\"></body></html>");
  }
  QDir(Dir.path()).mkdir(u"frame"_s);
  Frame->Load(Path(u"frame/MailBody.htm"_s));
  Frame->ImportFromFile(Path(u"quelle/brief.htm"_s));
  EXPECT_TRUE(Frame->GetPlainText().contains(u"Brief"_s));
  const QStringList pics = QDir(Path(u"frame"_s)).entryList({u"*.png"_s}, QDir::Files);
  // The frame folder had no PNG before, so exactly one file there means one copy.
  ASSERT_EQ(pics.size(), 1);
  EXPECT_EQ(ReadAll(Path(u"frame/"_s + pics.first())), ReadAll(Path(u"quelle/logo.png"_s)));
  EXPECT_TRUE(Frame->Text().contains(pics.first()));
}

// Python builds a multipart/related archive whose picture is found only by its Content-Location
// address. The import must save the picture as logo.png beside the frame file and rewrite the img
// address to it.
TEST_F(HTMLEditTest, WebArchiveImportResolvesPicturesByContentLocation) {
  WritePicture(Path(u"logo.png"_s), Qt::green);
  const QString mht = Path(u"seite.mht"_s);
  const QString script =
      uR"(
import sys
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.mime.image import MIMEImage
m = MIMEMultipart('related', type='text/html')
m['Subject'] = 'Archiv'
m.attach(MIMEText('<html><body><p>Archiv</p><img src="http://example.org/img/logo.png"></body></html>', 'html', 'utf-8'))
img = MIMEImage(open(sys.argv[1], 'rb').read(), 'png')
img['Content-Location'] = 'http://example.org/img/logo.png'
m.attach(img)
open(sys.argv[2], 'wb').write(m.as_bytes())
)"_s;
  QProcess py;
  py.start(u"python3"_s, {u"-c"_s, script, Path(u"logo.png"_s), mht});
  ASSERT_TRUE(py.waitForFinished(60000));
  ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
  QDir(Dir.path()).mkdir(u"frame"_s);
  Frame->Load(Path(u"frame/MailBody.htm"_s));
  Frame->ImportFromFile(mht);
  EXPECT_TRUE(Frame->GetPlainText().contains(u"Archiv"_s));
  EXPECT_EQ(ReadAll(Path(u"frame/logo.png"_s)), ReadAll(Path(u"logo.png"_s)));
  EXPECT_TRUE(Frame->Text().contains(u"src=\"logo.png\""_s)) << Frame->Text().toStdString();
  EXPECT_FALSE(Frame->Text().contains(u"example.org"_s));
  EXPECT_FALSE(Frame->IsEmpty());
}

// Web archives whose writers put a picture's address in encoded words, as
// the rules for web archives in mail ask when it holds other than ASCII
// (quoted-printable, base64, split over folded lines, UTF-8 and Latin-1),
// or folded a long plain address: every picture is imported beside the
// frame file, the HTML refers to it there and no longer to the web.
TEST_F(HTMLEditTest, WebArchivePicturesNamedInEncodedWordsAreImported) {
  const QString mht = Path(u"seite.mht"_s);
  // 3 addresses times 4 encodings, plus one long plain address folded after 25 characters, gives
  // 13 pictures. q keeps ASCII letters, digits and "./:" and writes every other byte as =XX. split
  // base64-encodes 9 bytes at a time into encoded words joined by folded lines. Each
  // Content-Location placeholder X is replaced in the raw bytes by one encoded form, in attachment
  // order. The script prints the expected file names, the last path segment of each address, as
  // JSON.
  const QString script =
      uR"(
import sys, base64, json
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.mime.image import MIMEImage
from email.policy import compat32
urls = ['http://example.org/img/bild%d.png', 'http://example.org/Bilder/Grüße %d ü.png', 'http://example.org/Bilder/Köln %d.png']
def q(data):
    return ''.join(chr(b) if chr(b).isalnum() and b < 128 or chr(b) in './:' else '=%02X' % b for b in data)
def split(data):
    return '\r\n '.join('=?utf-8?b?%s?=' % base64.b64encode(data[i:i + 9]).decode() for i in range(0, len(data), 9))
rows = []
for u in urls:
    rows.append((u, lambda v: '=?utf-8?q?%s?=' % q(v.encode())))
    rows.append((u, lambda v: '=?UTF-8?B?%s?=' % base64.b64encode(v.encode()).decode()))
    rows.append((u, lambda v: split(v.encode())))
    rows.append((u, lambda v: '=?iso-8859-1?q?%s?=' % q(v.encode('latin-1'))))
rows.append(('http://example.org/ein/sehr/langer/pfad/zum/bild%d.png', lambda v: v[:25] + '\r\n ' + v[25:]))
m = MIMEMultipart('related', type='text/html')
m['Subject'] = 'Archiv'
html = '<html><body><p>Archiv</p>'
names = []
pictures = []
for i, (u, form) in enumerate(rows):
    url = u % i
    html += '<img src="%s">' % url
    img = MIMEImage(open(sys.argv[1], 'rb').read(), 'png')
    img['Content-Location'] = 'X'
    pictures.append((img, form(url)))
    names.append(url.rsplit('/', 1)[1])
m.attach(MIMEText(html + '</body></html>', 'html', 'utf-8'))
for img, _ in pictures:
    m.attach(img)
data = m.as_bytes(policy=compat32.clone(linesep='\r\n'))
for _, location in pictures:
    data = data.replace(b'Content-Location: X\r\n', b'Content-Location: ' + location.encode('ascii') + b'\r\n', 1)
open(sys.argv[2], 'wb').write(data)
print(json.dumps(names))
)"_s;
  WritePicture(Path(u"logo.png"_s), Qt::green);
  QProcess py;
  py.start(u"python3"_s, {u"-c"_s, script, Path(u"logo.png"_s), mht});
  ASSERT_TRUE(py.waitForFinished(60000));
  ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
  const QStringList names =
      QJsonDocument::fromJson(py.readAllStandardOutput()).toVariant().toStringList();
  ASSERT_EQ(names.size(), 13);
  QDir(Dir.path()).mkdir(u"frame"_s);
  Frame->Load(Path(u"frame/MailBody.htm"_s));
  // Each of the 13 names must exist beside the frame file with logo.png's bytes, and no web
  // address may remain in the HTML.
  Frame->ImportFromFile(mht);
  EXPECT_TRUE(Frame->GetPlainText().contains(u"Archiv"_s));
  for (const QString &name : names) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_EQ(ReadAll(Path(u"frame/"_s + name)), ReadAll(Path(u"logo.png"_s)));
  }
  EXPECT_FALSE(Frame->Text().contains(u"example.org"_s)) << Frame->Text().toStdString();
}

TEST_F(HTMLEditTest, SavedHtmlRendersInLibreOfficeWithTableAndPicture) {
  // Skipped when soffice is not installed. Otherwise the saved page is converted to PDF with a 180
  // s limit and turned into text by pdftotext.
  if (!testsupport::HaveProgram(u"soffice"_s)) GTEST_SKIP() << "LibreOffice is not installed";
  WritePicture(Path(u"bild.png"_s), QColor(200, 40, 40));
  Frame->SetText(
      u"<p>Oben Grüße</p><table border=\"1\"><tr><td>Eins A</td><td>Eins B</td></tr>"
      u"<tr><td>Zwei A</td><td>Zwei B</td></tr></table><p><img src=\"bild.png\"></p>"
      u"<p>Unten Ende</p>"_s);
  Frame->Save();
  ASSERT_TRUE(Frame->Text().contains(u"Oben Grüße"_s)) << Frame->Text().toStdString();
  QTemporaryDir work;
  QString pdf;
  ASSERT_EQ(platform::ConvertWithOffice(
                Frame->Filename(), u"pdf"_s, work.path(), 180000, [] {}, pdf),
            platform::OfficeOutcome::Converted);
  QProcess text;
  text.start(u"pdftotext"_s, {u"-layout"_s, pdf, u"-"_s});
  ASSERT_TRUE(text.waitForFinished(60000));
  const QString out = QString::fromUtf8(text.readAllStandardOutput());
  // The headless HTML import of LibreOffice 7.4 drops a document's first
  // paragraph (a bare hand-written page does the same), so the check starts
  // at the table.
  const QStringList order = {u"Eins A"_s, u"Eins B"_s, u"Zwei A"_s, u"Zwei B"_s, u"Unten Ende"_s};
  qsizetype at = 0;
  // Each piece is searched from where the previous one was found, so the check also covers the
  // order.
  for (const QString &piece : order) {
    SCOPED_TRACE(piece.toStdString());
    const qsizetype found = out.indexOf(piece, at);
    EXPECT_GE(found, at) << out.toStdString();
    // A missing piece leaves the start where it was, so the later pieces are still checked.
    if (found >= 0) at = found;
  }
  QProcess images;
  // pdfimages -list prints a header and a rule line before one line per image, so at least 3 lines
  // means at least one image.
  images.start(u"pdfimages"_s, {u"-list"_s, pdf});
  ASSERT_TRUE(images.waitForFinished(60000));
  const QStringList lines =
      QString::fromUtf8(images.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
  EXPECT_GE(lines.size(), 3) << lines.join(u'\n').toStdString();  // header, rule, a picture
}

TEST_F(HTMLEditTest, PropertiesItemShowsOnlyWithCtrlAndNamesTheElement) {
  Frame->SetText(
      u"<p>Vorher</p><table border=\"1\"><tr><td bgcolor=\"#ffcc00\">Zelle</td></tr></table>"_s);
  QTextTable *table = FirstTable();
  ASSERT_NE(table, nullptr);
  const QTextCursor inCell = table->cellAt(0, 0).firstCursorPosition();
  QStringList shown;
  MsgBoxHook = [&](int, const QString &text) {
    shown << text;
    return IDOK;
  };
  struct Case {
    const char *name;
    bool ctrl;
  };
  for (const Case &c : {Case{"without Ctrl", false}, Case{"with Ctrl", true}}) {
    SCOPED_TRACE(c.name);
    // CtrlHeld stands in for the keyboard state; the properties item is shown only when it returns
    // true.
    Frame->CtrlHeld = [&] { return c.ctrl; };
    Frame->PrepareContextMenu(inCell);
    EXPECT_EQ(Frame->mnuProperties->isVisible(), c.ctrl);
  }
  // The item's label follows the frame's language.
  Frame->SetLanguage(kLangGerman);
  EXPECT_EQ(Frame->mnuProperties->text(), u"Eigenschaften"_s);
  Frame->SetLanguage(kLangSpanish);
  EXPECT_EQ(Frame->mnuProperties->text(), u"Propiedades"_s);
  // Triggered after the menu was last prepared in the cell, so the box describes that cell. It
  // shows the cell's text and ends with its background colour, without the paragraph before it.
  Frame->mnuProperties->trigger();
  MsgBoxHook = nullptr;
  ASSERT_EQ(shown.size(), 1);
  EXPECT_TRUE(shown[0].contains(u"Zelle"_s)) << shown[0].toStdString();
  EXPECT_FALSE(shown[0].contains(u"Vorher"_s));
  EXPECT_TRUE(shown[0].endsWith(u"#ffcc00"_s)) << shown[0].toStdString();
  // A paragraph without a background: its HTML alone.
  QTextCursor para(Frame->WebBrowser->document());
  // A cursor at the document start is in the first paragraph. With no background set, no colour is
  // appended and no '#' appears.
  const QString p = Frame->ElementProperties(para);
  EXPECT_TRUE(p.contains(u"Vorher"_s));
  EXPECT_FALSE(p.contains(u"Zelle"_s));
  EXPECT_FALSE(p.contains(u'#'));
}

// The picture and link items of the context menu change what was
// right-clicked, wherever the caret stands.
TEST_F(HTMLEditTest, PictureAndLinkItemsWorkOnTheRightClickedElement) {
  for (const char *name : {"a.png", "b.png", "c.png"})
    WritePicture(Path(QString::fromLatin1(name)));
  Frame->SetText(
      u"<p>Vorne <img src=\"a.png\" width=\"16\" height=\"12\"> Mitte "
      u"<a href=\"http://eins.example/\">eins</a> und "
      u"<img src=\"b.png\" width=\"16\" height=\"12\"> "
      u"<a href=\"http://zwei.example/\">zw<b>ei</b></a> Ende</p>"_s);
  Frame->show();
  QTextDocument *doc = Frame->WebBrowser->document();
  // Where a text or picture starts in the document.
  auto positionOf = [doc](const std::function<bool(const QTextFragment &)> &match) {
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
      for (auto it = b.begin(); !it.atEnd(); ++it)
        if (match(it.fragment())) return it.fragment().position();
    return -1;
  };
  // Sends a mouse context menu event 3 px right of the caret rectangle at the position. Viewport
  // coordinates are used because the editor's context menu is handled there.
  auto rightClick = [this, doc](int position) {
    QTextCursor c(doc);
    c.setPosition(position);
    const QRect caret = Frame->WebBrowser->cursorRect(c);
    const QPoint at(caret.left() + 3, caret.center().y());
    QWidget *viewport = Frame->WebBrowser->viewport();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &event);
  };
  auto pictures = [doc] {
    QStringList names;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
      for (auto it = b.begin(); !it.atEnd(); ++it)
        if (it.fragment().charFormat().isImageFormat())
          names << it.fragment().charFormat().toImageFormat().name();
    return names;
  };
  auto links = [doc] {
    QStringList out;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
      for (auto it = b.begin(); !it.atEnd(); ++it)
        if (it.fragment().charFormat().isAnchor())
          out << it.fragment().text() + u'=' + it.fragment().charFormat().anchorHref();
    return out;
  };
  // The caret stays at the start, so the items must act on the clicked element and not on the
  // caret.
  SetCursor(QTextCursor(doc));  // the caret at the very start

  rightClick(positionOf([](const QTextFragment &f) {
    return f.charFormat().isImageFormat() && f.charFormat().toImageFormat().name() == u"b.png"_s;
  }));
  ASSERT_TRUE(Frame->pmHTML->isVisible());
  EXPECT_TRUE(Frame->mnuPictureProps->isVisible());
  QString offered;
  Frame->AskPicture = [&](QWidget *, const QString &current) {
    offered = current;
    return Path(u"c.png"_s);
  };
  // The picture dialog is offered b.png's path. Only b is replaced by c, and a stays as it was.
  Frame->mnuPictureProps->trigger();
  Frame->pmHTML->close();
  EXPECT_EQ(QFileInfo(offered), QFileInfo(Path(u"b.png"_s)));
  EXPECT_EQ(pictures(), (QStringList{u"a.png"_s, u"c.png"_s}));

  // One past the start of the bold part "ei", inside the second link but not at its edge.
  rightClick(positionOf([](const QTextFragment &f) { return f.text() == u"ei"_s; }) + 1);
  ASSERT_TRUE(Frame->pmHTML->isVisible());
  EXPECT_FALSE(Frame->mnuPictureProps->isVisible());
  Frame->AskLink = [&](QWidget *, const QString &current) {
    offered = current;
    return u"http://drei.example/"_s;
  };
  // The link dialog is offered the second link's address. The new address reaches both fragments
  // of that link, while the first link is left unchanged.
  Frame->mnuLink->trigger();
  Frame->pmHTML->close();
  EXPECT_EQ(offered, u"http://zwei.example/"_s);
  EXPECT_EQ(links(), (QStringList{u"eins=http://eins.example/"_s, u"zw=http://drei.example/"_s,
                                  u"ei=http://drei.example/"_s}));
  // The editing did not insert anything at the caret at the start.
  EXPECT_TRUE(Frame->WebBrowser->toPlainText().startsWith(u"Vorne "_s));
}

TEST_F(HTMLEditTest, FontListOpensTwiceAsWide) {
  Frame->show();
  const int w = Frame->cbFontname->width();
  // The frame must be shown so the combo box has its real width. When the list opens, its view
  // gets at least twice that width.
  Frame->cbFontname->showPopup();
  EXPECT_GE(Frame->cbFontname->view()->minimumWidth(), 2 * w);
  Frame->cbFontname->hidePopup();
}

TEST_F(HTMLEditTest, LoadAndSaveDialogsOfferTheirKinds) {
  struct Case {
    const char *name;
    int language;
    QString load;
    QString save;
  };
  // The German dialogs offer only HTML and all files. The English ones also offer web archives and
  // mail for loading and mail for saving.
  const Case cases[] = {
      {"German", kLangGerman, u"HTML (*.htm *.html);;Alle (*)"_s, u"HTML (*.htm);;Alle (*)"_s},
      {"English", kLangEnglish, u"HTML (*.htm *.html);;Webarchiv (*.mht);;Mail (*.eml);;Alle (*)"_s,
       u"HTML (*.htm);;Alle (*);;Mail (*.eml)"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Frame->SetLanguage(c.language);
    QString asked;
    // An empty name from the load dialog means cancel, so nothing is loaded.
    Frame->AskLoadFile = [&](QWidget *, const QString &filter) {
      asked = filter;
      return QString();
    };
    Frame->sbLoadHTML->click();
    EXPECT_EQ(asked, c.load);
    Frame->AskSaveFile = [&](QWidget *, const QString &filter) {
      asked = filter;
      return Path(u"ohne"_s);
    };
    Frame->SetText(u"<p>gesichert</p>"_s);
    Frame->sbSaveHTML->click();
    EXPECT_EQ(asked, c.save);
    // A name without extension gets the dialog's default one.
    EXPECT_TRUE(ReadAll(Path(u"ohne.htm"_s)).contains("gesichert"));
    QFile::remove(Path(u"ohne.htm"_s));
  }
}

}  // namespace
