/*
 * Implements an HTML editing frame: a toolbar over a QTextEdit, a command layer that turns named
 * editing commands into text-cursor operations, a table dialog, a right-click menu for tables,
 * links and pictures, and file handling for a frame file. Text goes from the frame file through
 * ReadTextFile into FHTMLText, and SetDocumentFromText builds the shown document from it. Edits go
 * back out through DocumentHtml, to Save, ExportToFile or a message. The toolbar follows the
 * caret: UpdateToolbar reads each command's enabled state and value, guarded by FUpdating. Dialogs
 * are reached through std::function members that the constructor fills and others may replace.
 */
#include "jobs/frameHTMLEdit.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QInputDialog>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSpinBox>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTextList>
#include <QTextTable>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "foundation/AnsiText.h"
#include "foundation/FileErrors.h"
#include "foundation/HTMLText.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "imaging/mail/MsgEdit.h"
#include "jobs/DialogFilter.h"

using namespace Qt::StringLiterals;

namespace {

// Points for the HTML font sizes 1 to 7, in order; the size combo shows these values and stores
// the size index plus one as its data.
constexpr std::array<int, 7> kHTMLSizePoints = {8, 10, 12, 14, 18, 24, 36};

const TLangText kRows = {u"Zeilen"_s, u"Lines"_s, u"Filas"_s};
const TLangText kCols = {u"Spalten"_s, u"Columns"_s, u"Columnas"_s};
const TLangText kWidth = {u"Breite"_s, u"Width"_s, u"Ancho"_s};
const TLangText kBorder = {u"Rahmen"_s, u"Frame"_s, u"Bordes"_s};
const TLangText kCancel = {u"Abbrechen"_s, u"Cancel"_s, u"Cancelar"_s};
const TLangText kLinkPrompt = {u"Adresse:"_s, u"Address:"_s, u"Dirección:"_s};

// One toolbar button: a pointer to the frame's member that receives the created button, plus its
// caption and tooltip per language.
struct TButtonText {
  QToolButton *TfHTMLEdit::*Button;
  TLangText Caption;
  TLangText Hint;
  bool Checkable;  // a button without group never shows as pressed
};

// The constructor creates the buttons in this order, and SetLanguage relabels them in this order.
// The stretch goes in before sbLoadHTML, so the load and save buttons sit at the right edge.
const std::array<TButtonText, 17> kButtons = {{
    {&TfHTMLEdit::sbFontColor, {u"A"_s}, {u"Schriftfarbe"_s, u"Color"_s}, false},
    {&TfHTMLEdit::sbBold, {u"F"_s, u"B"_s, u"N"_s}, {u"Fett"_s, u"Bold"_s, u"Negrita"_s}, true},
    {&TfHTMLEdit::sbItalic,
     {u"K"_s, u"I"_s, u"K"_s},
     {u"Kursiv"_s, u"Italic"_s, u"Cursiva"_s},
     true},
    {&TfHTMLEdit::sbUnderline,
     {u"U"_s, u"U"_s, u"S"_s},
     {u"Unterstreichen"_s, u"Underline"_s, u"Subrayado"_s},
     true},
    {&TfHTMLEdit::sbLeftAlign,
     {u"≡"_s},
     {u"Linksbündig"_s, u"Left align"_s, u"Alinear a la izquierda"_s},
     true},
    {&TfHTMLEdit::sbCenterAlign, {u"≡"_s}, {u"Zentriert"_s, u"Centered"_s, u"Centrar"_s}, true},
    {&TfHTMLEdit::sbRightAlign,
     {u"≡"_s},
     {u"Rechtsbündig"_s, u"Right align"_s, u"Alinear a la derecha"_s},
     true},
    {&TfHTMLEdit::sbNumbering,
     {u"1."_s},
     {u"Numerierung"_s, u"Numbering"_s, u"Numeración"_s},
     false},
    {&TfHTMLEdit::sbBullet, {u"•"_s}, {u"Aufzählung"_s, u"List"_s, u"Lista"_s}, true},
    {&TfHTMLEdit::sbIndentDec,
     {u"⇤"_s},
     {u"Einzug verkleinern"_s, u"Decrease left margin"_s, u"Disminuir el margen izquierdo"_s},
     false},
    {&TfHTMLEdit::sbIndentInc,
     {u"⇥"_s},
     {u"Einzug vergrößern"_s, u"Increase left margin"_s, u"Aumentar el margen izquierdo"_s},
     false},
    {&TfHTMLEdit::sbPicture,
     {u"▣"_s},
     {u"Bild einfügen"_s, u"Insert picture"_s, u"Insertar imagen"_s},
     false},
    {&TfHTMLEdit::sbTabelle,
     {u"▦"_s},
     {u"Tabelle einfügen"_s, u"Insert table"_s, u"Insertar tabla"_s},
     false},
    {&TfHTMLEdit::sbHLine,
     {u"―"_s},
     {u"Horizontale Linie einfügen"_s, u"Insert horiz. line"_s, u"Insertar línea horizontal"_s},
     false},
    {&TfHTMLEdit::sbWeblink,
     {u"www"_s},
     {u"Link einfügen"_s, u"Insert link"_s, u"Insertar enlace"_s},
     false},
    {&TfHTMLEdit::sbLoadHTML, {u"↑"_s}, {u"HTML Laden"_s, u"Load HTML"_s}, false},
    {&TfHTMLEdit::sbSaveHTML, {u"↓"_s}, {u"HTML Speichern"_s, u"Save HTML"_s}, false},
}};

// The toolbar's state table: each control follows one command.
struct TStateRow {
  // A pointer to the button's member in the frame. UpdateToolbar reads the button through it,
  // enables it by the command's Enabled state and, if the button is checkable, sets its pressed
  // state from the command's Value.
  QToolButton *TfHTMLEdit::*Button;
  // A UTF-16 literal, turned into a QString for each row when UpdateToolbar runs.
  const char16_t *Command;
};

// The indent buttons follow the command their hint names: decrease
// outdents, increase indents.
const std::array<TStateRow, 14> kStateRows = {{
    {&TfHTMLEdit::sbBold, u"Bold"},
    {&TfHTMLEdit::sbItalic, u"Italic"},
    {&TfHTMLEdit::sbUnderline, u"Underline"},
    {&TfHTMLEdit::sbLeftAlign, u"JustifyLeft"},
    {&TfHTMLEdit::sbCenterAlign, u"JustifyCenter"},
    {&TfHTMLEdit::sbRightAlign, u"JustifyRight"},
    {&TfHTMLEdit::sbNumbering, u"InsertOrderedList"},
    {&TfHTMLEdit::sbBullet, u"InsertUnorderedList"},
    {&TfHTMLEdit::sbIndentDec, u"Outdent"},
    {&TfHTMLEdit::sbIndentInc, u"Indent"},
    {&TfHTMLEdit::sbPicture, u"InsertImage"},
    {&TfHTMLEdit::sbTabelle, u"FontSize"},
    {&TfHTMLEdit::sbHLine, u"FontSize"},
    {&TfHTMLEdit::sbWeblink, u"CreateLink"},
}};

// One context-menu action and its caption per language. SetLanguage sets the texts from
// kMenuTexts.
struct TMenuText {
  QAction *TfHTMLEdit::*Action;
  TLangText Caption;
};

// The fields named here must all be created before SetLanguage runs, because SetLanguage
// dereferences each one.
const std::array<TMenuText, 14> kMenuTexts = {{
    {&TfHTMLEdit::mnuCut, {u"Ausschneiden"_s, u"Cut"_s, u"Cortar"_s}},
    {&TfHTMLEdit::mnuCopy, {u"Kopieren"_s, u"Copy"_s, u"Copiar"_s}},
    {&TfHTMLEdit::mnuPaste, {u"Einfügen"_s, u"Paste"_s, u"Pegar"_s}},
    {&TfHTMLEdit::mnuDelete, {u"Löschen"_s, u"Delete"_s, u"Eliminar"_s}},
    {&TfHTMLEdit::mnuTable, {u"Tabelle"_s, u"Table"_s, u"Tabla"_s}},
    {&TfHTMLEdit::mnuTableInsertRow, {u"Zeile einfügen"_s, u"Insert row"_s, u"Insertar fila"_s}},
    {&TfHTMLEdit::mnuTableAppendRow,
     {u"Zeile anhängen"_s, u"Append row"_s, u"Adjuntar/Agregar fila"_s}},
    {&TfHTMLEdit::mnuTableDeleteRow, {u"Zeile löschen"_s, u"Delete row"_s, u"Eliminar fila"_s}},
    {&TfHTMLEdit::mnuTableInsertColumn,
     {u"Spalte einfügen"_s, u"Insert column"_s, u"Insertar columna"_s}},
    {&TfHTMLEdit::mnuTableAppendColumn,
     {u"Spalte anhängen"_s, u"Appand column"_s, u"Adjuntar/ Agregar columna"_s}},
    {&TfHTMLEdit::mnuTableDeleteColumn,
     {u"Spalte löschen"_s, u"Delete column"_s, u"Eliminar columna"_s}},
    {&TfHTMLEdit::mnuLink, {u"Link bearbeiten"_s, u"Edit link"_s, u"Editar enlace"_s}},
    {&TfHTMLEdit::mnuPictureProps,
     {u"Bildeigenschaften"_s, u"Picture properties"_s, u"Propiedades de imagen"_s}},
    {&TfHTMLEdit::mnuProperties, {u"Eigenschaften"_s, u"Properties"_s, u"Propiedades"_s}},
}};

// DocumentHtml inserts this declaration right after the document's head tag.
const QString kCharsetMeta =
    u"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">"_s;

// The file's text: by byte-order mark, else UTF-8 when well-formed, else
// Windows-1252.
QString DecodeFile(const QByteArray &bytes) {
  // A three-byte mark means UTF-8, read after the mark. A two-byte mark means UTF-16, read in
  // whole code units after the mark, so an odd last byte is dropped by the division.
  if (bytes.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(bytes.mid(3));
  if (bytes.startsWith("\xFF\xFE"))
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2),
                              (bytes.size() - 2) / 2);
  // With no mark, the bytes are read as UTF-8 if IsUTF8Text accepts them, and through AnsiToString
  // otherwise.
  if (IsUTF8Text(bytes)) return QString::fromUtf8(bytes);
  return AnsiToString(bytes);
}

// SaveWholeFile reports success with an empty text. The failure text goes to error when one is
// given, so callers can raise it with the path.
bool WriteWhole(const QString &path, const QByteArray &bytes, QString *error = nullptr) {
  const QString failure = SaveWholeFile(path, bytes);
  if (error) *error = failure;
  return failure.isEmpty();
}

// Each of the file messages takes the native path as %1. RaiseFileError adds the reason on a line
// of its own.
const TLangText kCannotRead = {u"Die Datei %1 kann nicht gelesen werden."_s,
                               u"The file %1 cannot be read."_s,
                               u"No se puede leer el archivo %1."_s};
const TLangText kCannotWrite = {u"Die Datei %1 kann nicht geschrieben werden."_s,
                                u"The file %1 cannot be written."_s,
                                u"No se puede escribir el archivo %1."_s};

// Used after an import; ExportToFile passes kPicturesNotExported instead, so the heading says
// which operation lost the pictures.
const TLangText kPicturesLeftOut = {
    u"Die Seite wurde übernommen, aber diese Bilder fehlen darin:"_s,
    u"The page was imported, but these pictures are missing from it:"_s,
    u"La página se importó, pero le faltan estas imágenes:"_s};
const TLangText kPicturesNotExported = {
    u"Die Seite wurde gespeichert, aber diese Bilder fehlen darin:"_s,
    u"The page was saved, but these pictures are missing from it:"_s,
    u"La página se guardó, pero le faltan estas imágenes:"_s};
const TLangText kNotAPicture = {u"\"%1\" ist kein Bild."_s, u"\"%1\" is not a picture."_s,
                                u"\"%1\" no es una imagen."_s};
const TLangText kNotInMessage = {u"\"%1\" ist in der übernommenen Datei nicht enthalten."_s,
                                 u"\"%1\" is not contained in the imported file."_s,
                                 u"\"%1\" no está contenido en el archivo importado."_s};
const TLangText kWhenWriting = {u"Beim Schreiben: %1"_s, u"When writing: %1"_s,
                                u"Al escribir: %1"_s};

// The pictures left out of a page, each with why, after the heading; empty
// when none was.
QString LeftOutText(const std::vector<TMsgPictureLeftOut> &leftOut,
                    const TLangText &heading = kPicturesLeftOut) {
  // With nothing left out the result is empty, and callers show no warning box.
  if (leftOut.empty()) return QString();
  return (QStringList{LangStr(heading)} + PicturesLeftOutLines(leftOut)).join(u'\n');
}

// Every file failure of the frame ends here. RunButton catches the resulting EHTMLFileError and
// shows its message as an error box.
[[noreturn]] void RaiseFileError(const TLangText &text, const QString &path,
                                 const QString &reason) {
  QString message = LangStr(text).arg(QDir::toNativeSeparators(path));
  if (!reason.isEmpty()) message += u'\n' + reason;
  throw EHTMLFileError(message);
}

}  // namespace

// Gives one line per left-out picture, in input order. Each line holds the picture's native name
// and the reason for that picture.
QStringList PicturesLeftOutLines(const std::vector<TMsgPictureLeftOut> &leftOut) {
  QStringList lines;
  for (const TMsgPictureLeftOut &picture : leftOut) {
    const QString name = QDir::toNativeSeparators(picture.Name);
    switch (picture.Reason) {
      case TMsgPictureLeftOut::NotAPicture:
        lines << LangStr(kNotAPicture).arg(name);
        break;
      case TMsgPictureLeftOut::NotInMessage:
        // This reason prints the name as it was stored, without turning separators into native
        // ones, because the name refers to the imported file's content.
        lines << LangStr(kNotInMessage).arg(picture.Name);
        break;
      case TMsgPictureLeftOut::Unreadable:
        // An error code of zero becomes EIO, so the line always carries an error text.
        lines << FileErrorText(name, picture.Error ? picture.Error : EIO);
        break;
      case TMsgPictureLeftOut::NotWritten:
        lines
            << LangStr(kWhenWriting).arg(FileErrorText(name, picture.Error ? picture.Error : EIO));
        break;
    }
  }
  return lines;
}

// Sizes outside 1 to 7 are clamped before the lookup. For example, 0 gives 8 points, 3 gives 12
// points and 9 gives 36 points.
int HTMLFontSizeToPoints(int htmlSize) {
  return kHTMLSizePoints[std::clamp(htmlSize, 1, 7) - 1];
}

// Only exact matches with the table count. For example, 12.0 points gives 3, while 11 points gives
// 0, which callers treat as no HTML size.
int PointsToHTMLFontSize(double points) {
  for (int i = 0; i < 7; ++i)
    if (qFuzzyCompare(points, double(kHTMLSizePoints[i]))) return i + 1;
  return 0;
}

// --- insert-table dialog

TfrmHTMLTable::TfrmHTMLTable(QWidget *parent) : QDialog(parent) {
  // Builds a form with four spin boxes and OK/Cancel. Row, column and width counts range from 0 to
  // 100, and the border from 0 to 10.
  setObjectName(u"frmHTMLTable"_s);
  setWindowTitle(u"Tabelle"_s);
  auto *form = new QFormLayout(this);
  auto spin = [this, form](const TLangText &label, int lo, int hi, const QString &name) {
    auto *s = new QSpinBox(this);
    s->setRange(lo, hi);
    s->setObjectName(name);
    form->addRow(LangStr(label), s);
    return s;
  };
  // The spin range lets 0 rows or columns through; InsertTable then inserts nothing.
  edRows = spin(kRows, 0, 100, u"edRows"_s);
  edCols = spin(kCols, 0, 100, u"edColumns"_s);
  edWidth = spin(kWidth, 0, 100, u"edWidth"_s);
  edBorder = spin(kBorder, 0, 10, u"edBorder"_s);
  auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Cancel)->setText(LangStr(kCancel));
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  form->addRow(buttons);
  // Starts from the default values of FHTMLTableProps. ShowHTMLTableDialog then replaces them with
  // the caller's values.
  SetProps(FHTMLTableProps);
}

// Keeps a copy of the props and writes each field into its spin box.
void TfrmHTMLTable::SetProps(const THTMLTableProps &props) {
  FHTMLTableProps = props;
  edRows->setValue(props.Rows);
  edCols->setValue(props.Cols);
  edWidth->setValue(props.Width);
  edBorder->setValue(props.Border);
}

// Reads the four spin boxes back, in THTMLTableProps field order.
THTMLTableProps TfrmHTMLTable::Props() const {
  return {edRows->value(), edCols->value(), edWidth->value(), edBorder->value()};
}

// Changes props only when the dialog is accepted. On cancel it returns false and the caller's
// values stay as they were.
bool ShowHTMLTableDialog(THTMLTableProps &props, QWidget *parent) {
  TfrmHTMLTable dlg(parent);
  dlg.SetProps(props);
  if (dlg.exec() != QDialog::Accepted) return false;
  props = dlg.Props();
  return true;
}

// --- text edit

QVariant THTMLTextEdit::loadResource(int type, const QUrl &name) {
  // Only local pictures, relative ones from the file's folder: a mail body
  // must not call home when it is opened.
  const QUrl url = document()->baseUrl().resolved(name);
  // name is resolved against the base URL that SetDocumentFromText sets to the frame file's
  // folder. A relative picture name therefore loads from that folder.
  if (!url.isLocalFile()) return QVariant();
  QFile f(url.toLocalFile());
  if (!f.open(QIODevice::ReadOnly)) return QVariant();
  // A picture that cannot be decoded yields an empty QVariant, so the document shows nothing for
  // it. Other resource kinds get the raw file bytes.
  if (type == QTextDocument::ImageResource) {
    QImage img;
    img.loadFromData(f.readAll());
    return img.isNull() ? QVariant() : QVariant(img);
  }
  return f.readAll();
}

// With a handler set, the handler gets the global position and a cursor at the click point rather
// than the caret. The context actions later work on the element that was clicked.
void THTMLTextEdit::contextMenuEvent(QContextMenuEvent *event) {
  if (OnContextMenu) {
    OnContextMenu(event->globalPos(), cursorForPosition(event->pos()));
    event->accept();
    return;
  }
  QTextEdit::contextMenuEvent(event);
}

// --- command layer

bool THTMLCommands::Editable() const {
  return !FEdit->isReadOnly();
}

// Copy needs only a selection, so it also works in a read-only editor. Cut and Delete also need
// the editor to be editable. Any command not named here is disabled.
bool THTMLCommands::Enabled(const QString &command) const {
  const bool hasSel = FEdit->textCursor().hasSelection();
  if (command == u"Copy") return hasSel;
  if (command == u"Cut" || command == u"Delete") return hasSel && Editable();
  if (command == u"Paste") return Editable() && FEdit->canPaste();
  static const QStringList editing = {
      u"FontName"_s,     u"FontSize"_s,          u"ForeColor"_s,           u"Bold"_s,
      u"Italic"_s,       u"Underline"_s,         u"JustifyLeft"_s,         u"JustifyCenter"_s,
      u"JustifyRight"_s, u"InsertOrderedList"_s, u"InsertUnorderedList"_s, u"Indent"_s,
      u"Outdent"_s,      u"CreateLink"_s,        u"InsertImage"_s};
  return editing.contains(command) && Editable();
}

// Gives the state the toolbar shows at the caret: the format of the character before it and the
// alignment of its paragraph.
QVariant THTMLCommands::Value(const QString &command) const {
  const QTextCursor c = FEdit->textCursor();
  const QTextCharFormat cf = c.charFormat();
  const Qt::Alignment align = c.blockFormat().alignment() & Qt::AlignHorizontal_Mask;
  // With no family set on the text, the document's default family is shown.
  if (command == u"FontName") {
    const QStringList families = cf.fontFamilies().toStringList();
    return families.isEmpty() ? FEdit->document()->defaultFont().family() : families.first();
  }
  // A point size of 0 means unset, so the default font's size is used. Sizes that are not in the
  // table give an empty QVariant, and UpdateToolbar then shows size 3.
  if (command == u"FontSize") {
    const double pt =
        cf.fontPointSize() > 0 ? cf.fontPointSize() : FEdit->document()->defaultFont().pointSizeF();
    const int size = PointsToHTMLFontSize(pt);
    return size ? QVariant(QString::number(size)) : QVariant();
  }
  // Counts as bold at QFont::Bold weight or heavier.
  if (command == u"Bold") return cf.fontWeight() >= QFont::Bold;
  if (command == u"Italic") return cf.fontItalic();
  if (command == u"Underline") return cf.fontUnderline();
  // A paragraph with no horizontal alignment set counts as left-aligned.
  if (command == u"JustifyLeft")
    return align == Qt::AlignLeft || align == Qt::AlignLeading || align == 0;
  if (command == u"JustifyCenter") return align == Qt::AlignHCenter;
  if (command == u"JustifyRight") return align == Qt::AlignRight || align == Qt::AlignTrailing;
  // A decimal list counts as ordered, and every other list style counts as unordered. Each list
  // button is on only for its own kind.
  if (command == u"InsertOrderedList" || command == u"InsertUnorderedList") {
    const QTextList *list = c.currentList();
    if (!list) return false;
    const bool ordered = list->format().style() == QTextListFormat::ListDecimal;
    return ordered == (command == u"InsertOrderedList");
  }
  if (command == u"CreateLink") return cf.isAnchor() ? QVariant(cf.anchorHref()) : QVariant();
  // Commands without a state, and unknown ones, report false.
  return false;
}

// Returns false when the command is disabled or unknown, or when a link or picture value is empty.
// Otherwise the command is applied at the caret and it returns true.
bool THTMLCommands::Exec(const QString &command, const QVariant &value) {
  if (!Enabled(command)) return false;
  QTextCursor c = FEdit->textCursor();
  // With no selection, the word under the caret is formatted. The format is also merged into the
  // editor's current format, so text typed next takes it too.
  auto mergeChar = [&](const QTextCharFormat &f) {
    if (!c.hasSelection()) c.select(QTextCursor::WordUnderCursor);
    c.mergeCharFormat(f);
    FEdit->mergeCurrentCharFormat(f);
  };
  auto setAlign = [&](Qt::Alignment a) {
    QTextBlockFormat f;
    f.setAlignment(a);
    c.mergeBlockFormat(f);
  };
  QTextCharFormat f;
  if (command == u"FontName") {
    f.setFontFamilies(QStringList{value.toString()});
    mergeChar(f);
  } else if (command == u"FontSize") {
    bool ok = false;
    // A value that is not a number falls back to size 3, which is 12 points.
    int size = value.toString().toInt(&ok);
    if (!ok) size = 3;
    f.setFontPointSize(HTMLFontSizeToPoints(size));
    mergeChar(f);
  } else if (command == u"ForeColor") {
    f.setForeground(QColor(value.toString()));
    mergeChar(f);
  } else if (command == u"Bold") {
    // Bold, Italic and Underline toggle: each sets the opposite of the state Value reports at the
    // caret.
    f.setFontWeight(Value(command).toBool() ? QFont::Normal : QFont::Bold);
    mergeChar(f);
  } else if (command == u"Italic") {
    f.setFontItalic(!Value(command).toBool());
    mergeChar(f);
  } else if (command == u"Underline") {
    f.setFontUnderline(!Value(command).toBool());
    mergeChar(f);
  } else if (command == u"JustifyLeft") {
    setAlign(Qt::AlignLeft);
  } else if (command == u"JustifyCenter") {
    setAlign(Qt::AlignHCenter);
  } else if (command == u"JustifyRight") {
    setAlign(Qt::AlignRight);
  } else if (command == u"InsertOrderedList" || command == u"InsertUnorderedList") {
    // on holds only inside a list of the same kind as the command, so pressing the button again
    // takes the paragraph out of the list.
    const bool on = Value(command).toBool();
    if (QTextList *list = c.currentList(); list && on) {
      // Leaving the list keeps the paragraph at the list's depth of zero.
      list->remove(c.block());
      QTextBlockFormat bf = c.blockFormat();
      bf.setIndent(0);
      c.setBlockFormat(bf);
    } else {
      QTextListFormat lf;
      lf.setStyle(command == u"InsertOrderedList" ? QTextListFormat::ListDecimal
                                                  : QTextListFormat::ListDisc);
      // Inside a list of the other kind, the whole list is restyled and keeps its indent. Outside
      // any list, a new list is created at indent 1.
      if (QTextList *other = c.currentList()) {
        lf.setIndent(other->format().indent());
        other->setFormat(lf);
      } else {
        lf.setIndent(1);
        c.createList(lf);
      }
    }
  } else if (command == u"Indent" || command == u"Outdent") {
    // Inside a list, the whole list moves, never below indent 1. Outside a list, the paragraph
    // moves, never below 0. For example, Outdent at paragraph indent 0 stays at 0.
    const int step = command == u"Indent" ? 1 : -1;
    if (QTextList *list = c.currentList()) {
      QTextListFormat lf = list->format();
      lf.setIndent(std::max(1, lf.indent() + step));
      list->setFormat(lf);
    } else {
      QTextBlockFormat bf = c.blockFormat();
      bf.setIndent(std::max(0, bf.indent() + step));
      c.setBlockFormat(bf);
    }
  } else if (command == u"CreateLink") {
    const QString href = value.toString().trimmed();
    if (href.isEmpty()) return false;
    QTextCharFormat link;
    link.setAnchor(true);
    link.setAnchorHref(href);
    link.setForeground(QColor(0, 0, 238));
    link.setFontUnderline(true);
    // A selection becomes the link. Without a selection, the address itself is inserted as the
    // link text.
    if (c.hasSelection()) {
      c.mergeCharFormat(link);
    } else {
      c.insertText(href, link);
    }
  } else if (command == u"InsertImage") {
    const QString src = value.toString();
    if (src.isEmpty()) return false;
    QTextImageFormat img;
    img.setName(src);
    c.insertImage(img);
  } else if (command == u"Cut") {
    FEdit->cut();
  } else if (command == u"Copy") {
    FEdit->copy();
  } else if (command == u"Paste") {
    FEdit->paste();
  } else if (command == u"Delete") {
    c.removeSelectedText();
  } else {
    return false;
  }
  return true;
}

// The border, padding, spacing and percentage width come from props and fixed values; the row and
// column counts decide whether anything is inserted.
void THTMLCommands::InsertTable(const THTMLTableProps &props) {
  QTextTableFormat tf;
  tf.setBorder(props.Border);
  tf.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
  tf.setCellPadding(2);
  tf.setCellSpacing(2);
  tf.setWidth(QTextLength(QTextLength::PercentageLength, props.Width));
  // A table without rows or columns is no table: nothing is inserted.
  if (props.Rows < 1 || props.Cols < 1) return;
  FEdit->textCursor().insertTable(props.Rows, props.Cols, tf);
}

// The rule block and a following block carrying the caret paragraph's previous format are inserted
// as one undo step. Typing then continues below the line, not inside the rule's block.
void THTMLCommands::InsertHorizontalLine() {
  QTextCursor c = FEdit->textCursor();
  c.beginEditBlock();
  const QTextBlockFormat plain = c.blockFormat();
  QTextBlockFormat rule;
  rule.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth,
                   QTextLength(QTextLength::PercentageLength, 100));
  c.insertBlock(rule);
  c.insertBlock(plain);
  c.endEditBlock();
  // Hands the moved cursor back to the editor, so the caret ends up after the rule.
  FEdit->setTextCursor(c);
}

namespace {
// Returns the table at the cursor, or null. When cell is given and there is a table, the cell
// under the cursor is written to it.
QTextTable *TableAt(const QTextCursor &at, QTextTableCell *cell = nullptr) {
  QTextTable *table = at.currentTable();
  if (table && cell) *cell = table->cellAt(at);
  return table;
}

// The element under a right-click: the run of fragments of one picture or of
// one link at the position (the character after it, else the one before),
// selected; a null cursor when there is none.
QTextCursor ElementAt(const QTextCursor &at, bool picture) {
  const auto matches = [picture](const QTextCharFormat &f) {
    return picture ? f.isImageFormat() : f.isAnchor() && !f.anchorHref().isEmpty();
  };
  QList<QTextFragment> fragments;
  for (auto it = at.block().begin(); !it.atEnd(); ++it) fragments << it.fragment();
  const int pos = at.position();
  qsizetype hit = -1;
  for (qsizetype i = 0; i < fragments.size() && hit < 0; ++i)
    if (matches(fragments[i].charFormat()) && pos >= fragments[i].position() &&
        pos < fragments[i].position() + fragments[i].length())
      hit = i;
  for (qsizetype i = 0; i < fragments.size() && hit < 0; ++i)
    if (matches(fragments[i].charFormat()) &&
        pos == fragments[i].position() + fragments[i].length())
      hit = i;
  if (hit < 0) return {};
  int first = fragments[hit].position(), last = first + fragments[hit].length();
  // One fragment can hold several pictures that share the same format, so only the one character
  // at the position, or the last one before it, is selected.
  if (picture) {
    // One picture is one character.
    const int inFragment = std::clamp(pos, first, last - 1);
    first = pos < last ? inFragment : last - 1;
    last = first + 1;
  } else {
    // Neighbouring fragments with the same address belong to the same link, for example where part
    // of the link text is bold. first and last widen over them in both directions.
    const QString href = fragments[hit].charFormat().anchorHref();
    const auto sameLink = [&](qsizetype i) {
      return matches(fragments[i].charFormat()) && fragments[i].charFormat().anchorHref() == href;
    };
    for (qsizetype i = hit - 1; i >= 0 && sameLink(i); --i) first = fragments[i].position();
    for (qsizetype i = hit + 1; i < fragments.size() && sameLink(i); ++i)
      last = fragments[i].position() + fragments[i].length();
  }
  QTextCursor c(at.document());
  c.setPosition(first);
  c.setPosition(last, QTextCursor::KeepAnchor);
  return c;
}

// A picture beside the frame file is referred to by its name, so the message
// routines find it in the picture folder.
QString PictureSource(const QString &htmlFile, const QString &file) {
  const QString folder = QFileInfo(htmlFile).absolutePath();
  return !htmlFile.isEmpty() && QFileInfo(file).absolutePath() == folder
             ? QFileInfo(file).fileName()
             : QFileInfo(file).absoluteFilePath();
}
}  // namespace

// Inserting and deleting need a valid cell under the clicked position. Insert puts the new row
// before the cell's row, and Delete removes that row. Either returns false outside a table.
bool THTMLCommands::TableInsertRow(const QTextCursor &at) {
  QTextTableCell cell;
  QTextTable *t = TableAt(at, &cell);
  if (!t || !cell.isValid()) return false;
  t->insertRows(cell.row(), 1);
  return true;
}

// Appending needs only a table at the position. The new row goes after the last row.
bool THTMLCommands::TableAppendRow(const QTextCursor &at) {
  QTextTable *t = TableAt(at);
  if (!t) return false;
  t->appendRows(1);
  return true;
}

bool THTMLCommands::TableDeleteRow(const QTextCursor &at) {
  QTextTableCell cell;
  QTextTable *t = TableAt(at, &cell);
  if (!t || !cell.isValid()) return false;
  t->removeRows(cell.row(), 1);
  return true;
}

// Works like the row operations, on the column of the cell under the position.
bool THTMLCommands::TableInsertColumn(const QTextCursor &at) {
  QTextTableCell cell;
  QTextTable *t = TableAt(at, &cell);
  if (!t || !cell.isValid()) return false;
  t->insertColumns(cell.column(), 1);
  return true;
}

// Adds a column after the last one, wherever in the table the position is.
bool THTMLCommands::TableAppendColumn(const QTextCursor &at) {
  QTextTable *t = TableAt(at);
  if (!t) return false;
  t->appendColumns(1);
  return true;
}

bool THTMLCommands::TableDeleteColumn(const QTextCursor &at) {
  QTextTableCell cell;
  QTextTable *t = TableAt(at, &cell);
  if (!t || !cell.isValid()) return false;
  t->removeColumns(cell.column(), 1);
  return true;
}

// --- frame

TfHTMLEdit::TfHTMLEdit(QWidget *parent) : QFrame(parent), FCommands(nullptr) {
  setObjectName(u"fHTMLEdit"_s);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto *pnlToolbar = new QWidget(this);
  pnlToolbar->setObjectName(u"pnlToolbar"_s);
  pnlToolbar->setFixedHeight(36);
  auto *bar = new QHBoxLayout(pnlToolbar);
  bar->setContentsMargins(2, 2, 2, 2);
  bar->setSpacing(2);

  // The font combos and the bold, italic and underline buttons use bold Verdana. The italic and
  // underline buttons also show their own style.
  QFont verdana(u"Verdana"_s);
  verdana.setBold(true);
  cbFontname = new TWideDropDownCombo(pnlToolbar);
  cbFontname->setObjectName(u"cbFontname"_s);
  cbFontname->setFont(verdana);
  QStringList families = QFontDatabase::families();
  families.sort(Qt::CaseInsensitive);
  cbFontname->addItems(families);
  // Stays blank until UpdateToolbar selects the family found at the caret.
  cbFontname->setCurrentIndex(-1);
  cbFontSize = new QComboBox(pnlToolbar);
  cbFontSize->setObjectName(u"cbFontSize"_s);
  cbFontSize->setFont(verdana);
  // Shows points and stores the HTML size as item data. findData in UpdateToolbar and the
  // activated handler both use that data.
  for (int i = 0; i < 7; ++i) cbFontSize->addItem(QString::number(kHTMLSizePoints[i]), i + 1);
  bar->addWidget(cbFontname);
  bar->addWidget(cbFontSize);
  for (const TButtonText &b : kButtons) {
    auto *btn = new QToolButton(pnlToolbar);
    btn->setAutoRaise(true);
    btn->setCheckable(b.Checkable);
    // Writes the new button into the frame member the table row names. Later code reaches the
    // buttons only through these members.
    this->*(b.Button) = btn;
    if (b.Button == &TfHTMLEdit::sbLoadHTML) bar->addStretch(1);
    bar->addWidget(btn);
    // Every button goes through RunButton, which tells the buttons apart by pointer.
    connect(btn, &QToolButton::clicked, this, [this, btn] { RunButton(btn); });
  }
  sbFontColor->setObjectName(u"sbFontColor"_s);
  sbBold->setObjectName(u"sbBold"_s);
  sbItalic->setObjectName(u"sbItalic"_s);
  sbUnderline->setObjectName(u"sbUnderline"_s);
  sbLeftAlign->setObjectName(u"sbLeftAlign"_s);
  sbCenterAlign->setObjectName(u"sbCenterAlign"_s);
  sbRightAlign->setObjectName(u"sbRightAlign"_s);
  sbNumbering->setObjectName(u"sbNumbering"_s);
  sbBullet->setObjectName(u"sbBullet"_s);
  sbIndentDec->setObjectName(u"sbIndentDec"_s);
  sbIndentInc->setObjectName(u"sbIndentInc"_s);
  sbPicture->setObjectName(u"sbPicture"_s);
  sbTabelle->setObjectName(u"sbTabelle"_s);
  sbHLine->setObjectName(u"sbHLine"_s);
  sbWeblink->setObjectName(u"sbWeblink"_s);
  sbLoadHTML->setObjectName(u"sbLoadHTML"_s);
  sbSaveHTML->setObjectName(u"sbSaveHTML"_s);
  for (QToolButton *b : {sbBold, sbItalic, sbUnderline}) b->setFont(verdana);
  QFont italic = verdana;
  italic.setItalic(true);
  sbItalic->setFont(italic);
  QFont underline = verdana;
  underline.setUnderline(true);
  sbUnderline->setFont(underline);

  auto *pnlBrowser = new QFrame(this);
  pnlBrowser->setObjectName(u"pnlBrowser"_s);
  pnlBrowser->setFrameShape(QFrame::Box);
  pnlBrowser->setLineWidth(1);
  auto *bl = new QVBoxLayout(pnlBrowser);
  bl->setContentsMargins(1, 1, 1, 1);
  WebBrowser = new THTMLTextEdit(pnlBrowser);
  WebBrowser->setObjectName(u"WebBrowser"_s);
  WebBrowser->setAcceptRichText(true);
  // The body's own face, not whatever the form around the frame uses.
  WebBrowser->setFont(QFont(u"Arial"_s, 10, QFont::Normal, false));
  bl->addWidget(WebBrowser);
  layout->addWidget(pnlToolbar);
  layout->addWidget(pnlBrowser, 1);
  // Replaces the empty command layer from the initializer list. This assignment must come before
  // any handler or UpdateToolbar call that uses FCommands.
  FCommands = THTMLCommands(WebBrowser);

  pmHTML = new QMenu(this);
  pmHTML->setObjectName(u"pmHTML"_s);
  auto add = [this](QMenu *menu, const QString &name) {
    QAction *a = menu->addAction(QString());
    a->setObjectName(name);
    return a;
  };
  mnuCut = add(pmHTML, u"mnuCut"_s);
  mnuCopy = add(pmHTML, u"mnuCopy"_s);
  mnuPaste = add(pmHTML, u"mnuPaste"_s);
  mnuDelete = add(pmHTML, u"mnuDelete"_s);
  pmHTML->addSeparator();
  auto *tableMenu = new QMenu(pmHTML);
  // The table items sit in a submenu whose visibility PrepareContextMenu controls through
  // mnuTable.
  mnuTable = pmHTML->addMenu(tableMenu);
  mnuTable->setObjectName(u"mnuTable"_s);
  mnuTableInsertRow = add(tableMenu, u"mnuTableInsertRow"_s);
  mnuTableAppendRow = add(tableMenu, u"mnuTableAppendRow"_s);
  mnuTableDeleteRow = add(tableMenu, u"mnuTableDeleteRow"_s);
  tableMenu->addSeparator();
  mnuTableInsertColumn = add(tableMenu, u"mnuTableInsertColumn"_s);
  mnuTableAppendColumn = add(tableMenu, u"mnuTableAppendColumn"_s);
  mnuTableDeleteColumn = add(tableMenu, u"mnuTableDeleteColumn"_s);
  pmHTML->addSeparator();
  mnuLink = add(pmHTML, u"mnuLink"_s);
  mnuPictureProps = add(pmHTML, u"mnuPictureProps"_s);
  mnuProperties = add(pmHTML, u"mnuProperties"_s);

  connect(mnuCut, &QAction::triggered, this, [this] { FCommands.Exec(u"Cut"_s); });
  connect(mnuCopy, &QAction::triggered, this, [this] { FCommands.Exec(u"Copy"_s); });
  connect(mnuPaste, &QAction::triggered, this, [this] { FCommands.Exec(u"Paste"_s); });
  connect(mnuDelete, &QAction::triggered, this, [this] { FCommands.Exec(u"Delete"_s); });
  // The table items use FContextCursor, the right-clicked position saved by PrepareContextMenu,
  // not the caret.
  connect(mnuTableInsertRow, &QAction::triggered, this,
          [this] { FCommands.TableInsertRow(FContextCursor); });
  connect(mnuTableAppendRow, &QAction::triggered, this,
          [this] { FCommands.TableAppendRow(FContextCursor); });
  connect(mnuTableDeleteRow, &QAction::triggered, this,
          [this] { FCommands.TableDeleteRow(FContextCursor); });
  connect(mnuTableInsertColumn, &QAction::triggered, this,
          [this] { FCommands.TableInsertColumn(FContextCursor); });
  connect(mnuTableAppendColumn, &QAction::triggered, this,
          [this] { FCommands.TableAppendColumn(FContextCursor); });
  connect(mnuTableDeleteColumn, &QAction::triggered, this,
          [this] { FCommands.TableDeleteColumn(FContextCursor); });
  // The link and picture items work on what was right-clicked.
  connect(mnuLink, &QAction::triggered, this, [this] {
    QTextCursor link = ElementAt(FContextCursor, false);
    // With no link at the clicked position, this item inserts a new link like the toolbar button.
    if (link.isNull()) {
      RunButton(sbWeblink);
      return;
    }
    if (!FCommands.Enabled(u"CreateLink"_s)) return;
    const QString href = AskLink(this, link.charFormat().anchorHref()).trimmed();
    if (href.isEmpty()) return;
    QTextCharFormat f;
    f.setAnchor(true);
    f.setAnchorHref(href);
    // Only the address changes. The link text and its other formatting stay as they are.
    link.mergeCharFormat(f);
  });
  connect(mnuPictureProps, &QAction::triggered, this, [this] {
    QTextCursor picture = ElementAt(FContextCursor, true);
    // With no picture at the clicked position, this item inserts a picture like the toolbar
    // button.
    if (picture.isNull()) {
      RunButton(sbPicture);
      return;
    }
    if (!FCommands.Enabled(u"InsertImage"_s)) return;
    QTextImageFormat image = picture.charFormat().toImageFormat();
    // The dialog starts at the picture's current file, resolved against the frame file's folder.
    const QString current = QDir(QFileInfo(FHTMLFile).absolutePath()).filePath(image.name());
    const QString file = AskPicture(this, current);
    if (file.isEmpty()) return;
    image.setName(PictureSource(FHTMLFile, file));
    // The picture's format is kept and only its name is replaced, so size properties carry over.
    picture.setCharFormat(image);
  });
  connect(mnuProperties, &QAction::triggered, this,
          [this] { MsgBox(MB_OK, ElementProperties(FContextCursor)); });
  // Each right-click first adjusts the menu to the clicked position and then pops it up.
  WebBrowser->OnContextMenu = [this](const QPoint &pos, const QTextCursor &at) {
    PrepareContextMenu(at);
    pmHTML->popup(pos);
  };

  connect(cbFontname, &QComboBox::activated, this, [this](int) {
    // FUpdating skips the handler while UpdateToolbar is setting the combo. Focus returns to the
    // editor afterwards, so typing continues at the caret.
    if (FUpdating) return;
    FCommands.Exec(u"FontName"_s, cbFontname->currentText());
    WebBrowser->setFocus();
  });
  connect(cbFontSize, &QComboBox::activated, this, [this](int) {
    if (FUpdating) return;
    FCommands.Exec(u"FontSize"_s, QString::number(cbFontSize->currentData().toInt()));
    WebBrowser->setFocus();
  });
  // Moving the caret, changing the format or changing the selection each updates the toolbar.
  connect(WebBrowser, &QTextEdit::cursorPositionChanged, this, &TfHTMLEdit::UpdateToolbar);
  connect(WebBrowser, &QTextEdit::currentCharFormatChanged, this, &TfHTMLEdit::UpdateToolbar);
  connect(WebBrowser, &QTextEdit::selectionChanged, this, &TfHTMLEdit::UpdateToolbar);

  // Default dialogs. They can be replaced, because callers reach them only through these members.
  AskPicture = [](QWidget *parent, const QString &current) {
    return QFileDialog::getOpenFileName(parent, QString(), current,
                                        u"*.png *.jpg *.jpeg *.gif *.bmp"_s);
  };
  AskLink = [](QWidget *parent, const QString &current) {
    // An empty current address pre-fills the prompt with a scheme prefix.
    return QInputDialog::getText(parent, u"Link"_s, LangStr(kLinkPrompt), QLineEdit::Normal,
                                 current.isEmpty() ? u"https://"_s : current);
  };
  AskTable = [](QWidget *parent, THTMLTableProps &props) {
    return ShowHTMLTableDialog(props, parent);
  };
  AskLoadFile = [](QWidget *parent, const QString &filter) {
    return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
  };
  AskSaveFile = [](QWidget *parent, const QString &filter) {
    return QFileDialog::getSaveFileName(parent, u"Speichern unter"_s, QString(), filter);
  };
  // PrepareContextMenu shows the Properties item only when this reports Ctrl held at the time of
  // the right-click.
  CtrlHeld = [] { return bool(QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier); };
  // The widgets, menus and hooks must all exist before these two calls, which touch every one of
  // them.
  SetLanguage(CurrentLanguage);
  UpdateToolbar();
}

TfHTMLEdit::~TfHTMLEdit() = default;

// The language is kept in FLanguage for the file filters. Then captions, tooltips and menu texts
// are set from the three tables.
void TfHTMLEdit::SetLanguage(int language) {
  FLanguage = language;
  cbFontname->setToolTip(LangStrIdx({u"Schriftart"_s, u"Font"_s, u"Fuente"_s}, language));
  cbFontSize->setToolTip(LangStrIdx({u"Schriftgrad"_s, u"Size"_s, u"Tamaño"_s}, language));
  for (const TButtonText &b : kButtons) {
    (this->*(b.Button))->setText(LangStrIdx(b.Caption, language));
    (this->*(b.Button))->setToolTip(LangStrIdx(b.Hint, language));
  }
  for (const TMenuText &m : kMenuTexts)
    (this->*(m.Action))->setText(LangStrIdx(m.Caption, language));
}

void TfHTMLEdit::UpdateToolbar() {
  // FUpdating stops nested runs and tells the combo handlers that the change is not the user's.
  if (FUpdating) return;
  FUpdating = true;
  auto follow = [this](QWidget *w, const QString &command) {
    const bool on = FCommands.Enabled(command);
    w->setEnabled(on);
    return on;
  };
  if (follow(cbFontname, u"FontName"_s))
    cbFontname->setCurrentIndex(cbFontname->findText(FCommands.Value(u"FontName"_s).toString()));
  if (follow(cbFontSize, u"FontSize"_s)) {
    bool ok = false;
    int size = FCommands.Value(u"FontSize"_s).toString().toInt(&ok);
    // An empty size value from Value fails to parse and falls back to 3, so an unlisted size shows
    // as 12.
    if (!ok) size = 3;
    cbFontSize->setCurrentIndex(cbFontSize->findData(size));
  }
  for (const TStateRow &row : kStateRows) {
    QToolButton *b = this->*(row.Button);
    const QString command = QString::fromUtf16(row.Command);
    // Only checkable buttons show a pressed state. The other state rows only enable or disable
    // their button.
    if (follow(b, command) && b->isCheckable()) b->setChecked(FCommands.Value(command).toBool());
  }
  FUpdating = false;
}

// Saves the clicked position for the menu actions. It counts as a picture when the character
// before or after it is one.
void TfHTMLEdit::PrepareContextMenu(const QTextCursor &at) {
  FContextCursor = at;
  const bool image = at.charFormat().isImageFormat() || [&] {
    QTextCursor next(at);
    next.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    return next.charFormat().isImageFormat();
  }();
  mnuPictureProps->setVisible(image);
  mnuTable->setVisible(at.currentTable() != nullptr);
  mnuCut->setEnabled(FCommands.Enabled(u"Cut"_s));
  mnuCopy->setEnabled(FCommands.Enabled(u"Copy"_s));
  mnuPaste->setEnabled(FCommands.Enabled(u"Paste"_s));
  mnuDelete->setEnabled(FCommands.Enabled(u"Cut"_s));
  mnuLink->setEnabled(FCommands.Enabled(u"CreateLink"_s));
  // The Properties item appears only if a Ctrl check is set and reports the key held.
  mnuProperties->setVisible(CtrlHeld && CtrlHeld());
}

// Selects a picture right after the position, else the whole table cell, else the whole paragraph.
// The result is that selection's HTML, followed by the background colour name if a brush is set.
QString TfHTMLEdit::ElementProperties(const QTextCursor &at) const {
  QTextCursor c(at);
  c.clearSelection();
  QColor background;
  QTextCursor next(at);
  next.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
  if (next.charFormat().isImageFormat()) {
    c = next;  // the picture after the caret
  } else if (QTextTable *table = at.currentTable()) {
    const QTextTableCell cell = table->cellAt(at);
    c.setPosition(cell.firstPosition());
    c.setPosition(cell.lastPosition(), QTextCursor::KeepAnchor);
    background = cell.format().background().color();
    if (cell.format().background().style() == Qt::NoBrush) background = QColor();
  } else {
    c.movePosition(QTextCursor::StartOfBlock);
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    if (at.blockFormat().background().style() != Qt::NoBrush)
      background = at.blockFormat().background().color();
  }
  QString html = QTextDocumentFragment(c).toHtml();
  const qsizetype start = html.indexOf(u"<!--StartFragment-->"_s);
  const qsizetype end = html.indexOf(u"<!--EndFragment-->"_s);
  // Keeps only the text between the two markers. The start marker is 20 characters long, so the
  // cut begins after it.
  if (start >= 0 && end > start) html = html.mid(start + 20, end - start - 20);
  return html + (background.isValid() ? background.name() : QString());
}

QString TfHTMLEdit::LoadFilter() const {
  // The German text table names fewer kinds than the designed dialog.
  return DialogFilter(FLanguage == kLangGerman
                          ? u"HTML (*.htm)|*.htm;*.html|Alle (*.*)|*.*"_s
                          : u"HTML (*.htm)|*.htm;*.html|Webarchiv (*.mht)|*.mht|Mail (*.eml)|"
                            u"*.eml|Alle (*.*)|*.*"_s);
}

QString TfHTMLEdit::SaveFilter() const {
  return DialogFilter(FLanguage == kLangGerman ? u"HTML (*.htm)|*.htm|Alle (*.*)|*.*"_s
                                               : u"HTML (*.htm)|*.htm|Alle (*.*)|*.*|Mail|*.eml"_s);
}

// Makes the list twice as wide as the combo, so long family names show in full.
void TWideDropDownCombo::showPopup() {
  view()->setMinimumWidth(2 * width());
  QComboBox::showPopup();
}

// Runs the action of the clicked button, then refreshes the toolbar. Toggling a checkable button
// on its own does not decide whether it shows as pressed.
void TfHTMLEdit::RunButton(QToolButton *button) {
  // A pressed state belongs to the document, not to the click.
  auto run = [this](const QString &command, const QVariant &value = QVariant()) {
    FCommands.Exec(command, value);
  };
  if (button == sbFontColor) {
    const QColor color = QColorDialog::getColor(Qt::black, this);
    if (color.isValid())
      run(u"ForeColor"_s, u"#%1%2%3"_s.arg(color.red(), 2, 16, QChar(u'0'))
                              .arg(color.green(), 2, 16, QChar(u'0'))
                              .arg(color.blue(), 2, 16, QChar(u'0'))
                              .toUpper());
  } else if (button == sbBold) {
    run(u"Bold"_s);
  } else if (button == sbItalic) {
    run(u"Italic"_s);
  } else if (button == sbUnderline) {
    run(u"Underline"_s);
  } else if (button == sbLeftAlign) {
    run(u"JustifyLeft"_s);
  } else if (button == sbCenterAlign) {
    run(u"JustifyCenter"_s);
  } else if (button == sbRightAlign) {
    run(u"JustifyRight"_s);
  } else if (button == sbNumbering) {
    run(u"InsertOrderedList"_s);
  } else if (button == sbBullet) {
    run(u"InsertUnorderedList"_s);
  } else if (button == sbIndentDec) {
    run(u"Outdent"_s);
  } else if (button == sbIndentInc) {
    run(u"Indent"_s);
  } else if (button == sbPicture) {
    const QString file = AskPicture(this, QFileInfo(FHTMLFile).absolutePath());
    if (!file.isEmpty()) run(u"InsertImage"_s, PictureSource(FHTMLFile, file));
  } else if (button == sbWeblink) {
    const QString href = AskLink(this, FCommands.Value(u"CreateLink"_s).toString());
    if (!href.isEmpty()) run(u"CreateLink"_s, href);
  } else if (button == sbTabelle) {
    // The dialog opens at the default values every time; a table's settings are not kept.
    THTMLTableProps props;  // the same start values each time
    if (AskTable(this, props)) FCommands.InsertTable(props);
  } else if (button == sbHLine) {
    FCommands.InsertHorizontalLine();
  } else if (button == sbLoadHTML) {
    const QString file = AskLoadFile(this, LoadFilter());
    try {
      // A cancelled dialog imports nothing. A successful import may return the left-out pictures,
      // which are shown as a warning.
      const QString unwritten = file.isEmpty() ? QString() : ImportFromFile(file);
      if (!unwritten.isEmpty()) MsgBox(MB_ICONWARNING, unwritten);
    } catch (const EHTMLFileError &e) {
      MsgBox(MB_ICONERROR, e.Message());
    }
  } else if (button == sbSaveHTML) {
    QString file = AskSaveFile(this, SaveFilter());
    // The dialog's default extension.
    if (!file.isEmpty() && QFileInfo(file).suffix().isEmpty()) file += u".htm"_s;
    try {
      QString leftOut;
      // Extensions other than htm, html, mht and eml make ExportToFile return false without a
      // message.
      if (!file.isEmpty()) ExportToFile(file, &leftOut);
      if (!leftOut.isEmpty()) MsgBox(MB_ICONWARNING, leftOut);
    } catch (const EHTMLFileError &e) {
      MsgBox(MB_ICONERROR, e.Message());
    }
  }
  UpdateToolbar();
}

// Every change to FHTMLText goes through here, so OnChange fires on each one.
void TfHTMLEdit::ChangeText(const QString &text) {
  FHTMLText = text;
  if (OnChange) OnChange();
}

void TfHTMLEdit::ReadTextFile() {
  QFile f(FHTMLFile);
  // errno is cleared before each step, so the reason given belongs to the step that failed.
  errno = 0;
  if (!f.open(QIODevice::ReadOnly))
    RaiseFileError(kCannotRead, FHTMLFile, FileNotUsableText(FHTMLFile, errno, false));
  errno = 0;
  const QByteArray bytes = f.readAll();
  if (f.error() != QFileDevice::NoError)
    RaiseFileError(kCannotRead, FHTMLFile, FileNotUsableText(FHTMLFile, errno, false));
  // The decoded text replaces FHTMLText; the shown document changes only in SetDocumentFromText.
  ChangeText(DecodeFile(bytes));
}

void TfHTMLEdit::SetDocumentFromText() {
  QTextDocument *doc = WebBrowser->document();
  const QString folder = QFileInfo(FHTMLFile).absolutePath();
  // The slash makes the folder the base for resolving. Without it, the folder's last name would be
  // treated as a file and dropped.
  doc->setBaseUrl(QUrl::fromLocalFile(folder + u'/'));
  doc->clear();
  // Blank text gives an empty plain document rather than parsed HTML.
  if (FHTMLText.trimmed().isEmpty())
    WebBrowser->setPlainText(QString());
  else
    WebBrowser->setHtml(FHTMLText);
  // A freshly loaded document does not count as changed for IsDirty.
  doc->setModified(false);
  UpdateToolbar();
}

void TfHTMLEdit::Load(const QString &htmlFile) {
  FHTMLFile = htmlFile;
  // If the file does not exist, only its path is kept, and the document and FHTMLText stay as they
  // were.
  if (QFileInfo::exists(htmlFile)) ReLoad();
}

void TfHTMLEdit::ReLoad() {
  ReadTextFile();
  SetDocumentFromText();
}

QString TfHTMLEdit::DocumentHtml() const {
  QString html = WebBrowser->document()->toHtml();
  // The message routines take the charset from this declaration; Qt writes
  // only the short form.
  const qsizetype head = html.indexOf(u"<head>"_s, 0, Qt::CaseInsensitive);
  if (head >= 0)
    html.insert(head + 6, kCharsetMeta);
  else
    html.prepend(u"<head>"_s + kCharsetMeta + u"</head>"_s);
  html.remove(u"<meta charset=\"utf-8\" />"_s);
  return html;
}

void TfHTMLEdit::Save() {
  const QString html = DocumentHtml();
  QString error;
  // The document stays changed until its file holds it.
  if (!WriteWhole(FHTMLFile, html.toUtf8(), &error)) RaiseFileError(kCannotWrite, FHTMLFile, error);
  WebBrowser->document()->setModified(false);
  ReadTextFile();
}

void TfHTMLEdit::Clear() {
  // Writes an empty text to the frame file and reloads, as SetText does.
  SetText(QString());
}

// The text is stored and written to the frame file, then ReLoad reads it back and builds the
// document from the file.
void TfHTMLEdit::SetText(const QString &text) {
  ChangeText(text);
  QString error;
  if (!WriteWhole(FHTMLFile, text.toUtf8(), &error)) {
    // The text is shown all the same and counts as changed, so a later
    // Save writes it.
    SetDocumentFromText();
    WebBrowser->document()->setModified(true);
    RaiseFileError(kCannotWrite, FHTMLFile, error);
  }
  ReLoad();
}

bool TfHTMLEdit::IsDirty() const {
  return WebBrowser->document()->isModified();
}

bool TfHTMLEdit::IsEmpty() const {
  // Pictures, tables and rules are content too: a flyer mail is one picture.
  QTextDocument *doc = WebBrowser->document();
  // Child frames of the root frame are tables, so any table makes the document non-empty.
  if (!doc->rootFrame()->childFrames().isEmpty()) return false;
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
    if (b.blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth)) return false;
    for (auto it = b.begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().isImageFormat()) return false;
    for (QChar ch : b.text())
      if (ch.unicode() > 32 && !ch.isSpace() && ch.category() != QChar::Other_Control) return false;
  }
  return true;
}

QString TfHTMLEdit::ImportFromFile(const QString &importFile) {
  // Only htm, html, mht and eml are imported. Any other extension returns an empty text without
  // touching the document.
  const QString ext = QFileInfo(importFile).suffix().toLower();
  const bool page = ext == u"htm" || ext == u"html";
  if (!page && ext != u"mht" && ext != u"eml") return QString();
  // MsgFree runs on every way out, including when ImportMessage throws.
  const std::unique_ptr<TMsgMessage, void (*)(TMsgMessage *)> msg(MsgCreate(), MsgFree);
  std::vector<TMsgPictureLeftOut> leftOut;
  // A page is read with its pictures, collecting those left out. Web archives and mails are loaded
  // whole.
  if (page)
    MsgSetHTMLFromFile(msg.get(), importFile, &leftOut);
  else
    MsgLoadFromFile(msg.get(), importFile);
  return ImportMessage(msg.get(), std::move(leftOut));
}

QString TfHTMLEdit::ImportMessage(TMsgMessage *msg, std::vector<TMsgPictureLeftOut> leftOut) {
  // The pictures go beside the frame's file, web archives' too.
  if (MsgSaveHTMLToFile(msg, FHTMLFile, &leftOut) == kMsgFileError) {
    // An unset errno becomes EIO, so the message always has a reason.
    const int error = errno ? errno : EIO;
    RaiseFileError(kCannotWrite, FHTMLFile, FileErrorText(FHTMLFile, error));
  }
  // The new frame file is read back and shown.
  ReLoad();
  return LeftOutText(leftOut);
}

bool TfHTMLEdit::ExportToFile(const QString &file, QString *leftOut) {
  // Returns false for any extension other than htm, html, mht or eml, and writes nothing then. For
  // a page, *leftOut is left untouched.
  const QString ext = QFileInfo(file).suffix().toLower();
  QString error;
  if (ext == u"htm" || ext == u"html") {
    if (!WriteWhole(file, DocumentHtml().toUtf8(), &error))
      RaiseFileError(kCannotWrite, file, error);
    return true;
  }
  if (ext != u"mht" && ext != u"eml") return false;
  // The live document with the frame file's folder: the last edits and the
  // pictures placed beside the file go into the message.
  TMsgMessage *msg = MsgCreate();
  std::vector<TMsgPictureLeftOut> pictures;
  MsgSetHTMLText(msg, DocumentHtml(), QFileInfo(FHTMLFile).absolutePath(), &pictures);
  const bool failed = MsgSaveToFile(msg, file, platform::ReplacingFile::Document);
  // errno is saved before MsgFree, which could change it. The message is freed before any
  // exception is raised.
  const int why = errno;
  MsgFree(msg);
  if (failed) RaiseFileError(kCannotWrite, file, FileNotUsableText(file, why, true));
  // Set only for a message export, using the heading for saved files.
  if (leftOut) *leftOut = LeftOutText(pictures, kPicturesNotExported);
  return true;
}

// The text is read as HTML and inserted at the caret, replacing any selection.
void TfHTMLEdit::InsertText(const QString &text) {
  WebBrowser->textCursor().insertHtml(text);
}

// Returns the shown document's text without markup. It can differ from FHTMLText while there are
// unsaved edits.
QString TfHTMLEdit::GetPlainText() const {
  return WebBrowser->document()->toPlainText();
}
