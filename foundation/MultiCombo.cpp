/*
 * A combo box whose items are ';'-separated rows, drawn as columns in the open list and as one
 * chosen column in the closed field. A spec string such as "80;40,R" sets the column widths and
 * alignments, and their sum sets the popup's minimum width; the value column ties an item to the
 * value read and written by Value and SetValue. The delegate sends each list row to OnDrawItem or
 * DrawItem, and paintEvent does the same for the closed box. The database variant mirrors a field
 * through a TComboFieldLink: DataChange pulls the field text in, keys put the field into edit mode
 * before they change anything, and losing focus writes the text back and posts the record.
 */
#include "foundation/MultiCombo.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QStyledItemDelegate>
#include <QToolTip>

#include <algorithm>
#include <cmath>

#include "foundation/Exceptions.h"
#include "foundation/MsgBox.h"
#include "foundation/StringTools.h"

namespace {

// Pixels kept free left of the text in the closed field and in the first list column.
constexpr int kTextIndent = 2;

// Multiply, then divide, to the nearest whole number.
int MulDivRound(int value, int multiplier, int divisor) {
  if (divisor == 0) return -1;
  // Example: width 75 scaled by 144/96 gives 112.5, which lround rounds away from zero to 113.
  return int(std::lround(double(value) * multiplier / divisor));
}

// The items of the open list, drawn by the box.
class TMultiComboDelegate : public QStyledItemDelegate {
 public:
  explicit TMultiComboDelegate(TCustomMultiComboBox *combo)
      : QStyledItemDelegate(combo), FCombo(combo) {}

  void paint(QPainter *painter, const QStyleOptionViewItem &option,
             const QModelIndex &index) const override {
    const bool selected = option.state & QStyle::State_Selected;
    painter->save();
    painter->setFont(FCombo->font());
    const QPalette &pal = option.palette;
    // Background and pen are set here, so OnDrawItem and DrawItem only have to draw the text.
    painter->fillRect(option.rect, selected ? pal.highlight() : pal.base());
    painter->setPen(selected ? pal.highlightedText().color() : pal.text().color());
    // Without OnDrawItem, rows go to DrawItem with closedBox false, which lays out every column
    // rather than only the display column.
    if (index.row() >= 0) {
      if (FCombo->OnDrawItem)
        FCombo->OnDrawItem(FCombo, *painter, index.row(), option.rect, selected);
      else
        FCombo->DrawItem(*painter, index.row(), option.rect, false, selected);
    }
    if (option.state & QStyle::State_HasFocus) {
      QStyleOptionFocusRect focus;
      focus.QStyleOption::operator=(option);
      focus.backgroundColor = selected ? pal.highlight().color() : pal.base().color();
      FCombo->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, FCombo);
    }
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Every row gets ItemHeight whatever the text's height; SetItemHeight and ChangeScale relayout
    // the view so this is asked again.
    size.setHeight(FCombo->ItemHeight());
    return size;
  }

 private:
  TCustomMultiComboBox *FCombo;
};

}  // namespace

// ---- TCustomMultiComboBox ---------------------------------------------------------

TCustomMultiComboBox::TCustomMultiComboBox(QWidget *parent) : QComboBox(parent) {
  // Item height is the font height plus 2; the popup width starts as the widget's until columns
  // give a sum.
  FItemHeight = fontMetrics().height() + 2;
  FDroppedDownWidth = width();
  setItemDelegate(new TMultiComboDelegate(this));
}

TCustomMultiComboBox::~TCustomMultiComboBox() = default;

// The inverse of SetColumnSizes: widths 80 left and 40 right give "80;40,R"; left alignment adds
// no letter.
QString TCustomMultiComboBox::ColumnSizes() const {
  QStringList parts;
  for (const TComboColumn &c : FColumns) {
    QString part = QString::number(c.Width);
    if (c.Alignment == caRight) part += QLatin1String(",R");
    if (c.Alignment == caCenter) part += QLatin1String(",C");
    parts << part;
  }
  return parts.join(u';');
}

void TCustomMultiComboBox::SetColumnSizes(const QString &sizes) {
  std::vector<TComboColumn> columns;
  QString rest = sizes;
  while (!rest.isEmpty()) {
    const QString spec = StrNextToken(rest, u';');
    const qsizetype comma = spec.indexOf(u',');
    // Each spec is "width[,letter]"; both parts are trimmed, so " 40 , r " gives width 40 aligned
    // right.
    const QString widthText = (comma < 0 ? spec : spec.left(comma)).trimmed();
    bool ok = false;
    const int width = widthText.toInt(&ok);
    // A width that is not a number or lies outside 0..65535 throws before FColumns is touched, so
    // the old columns stay.
    if (!ok || width < 0 || width > 0xFFFF)
      throw EConvertError(QStringLiteral("'%1' is not a valid column width").arg(widthText));
    TComboColumn column;
    column.Width = quint16(width);
    if (comma >= 0) {
      // Only the first letter counts: ",Right" is R and ",Centre" is C; any other letter leaves
      // Alignment as TComboColumn initialises it.
      const QString letter = spec.mid(comma + 1).trimmed().left(1).toUpper();
      if (letter == QLatin1String("R")) column.Alignment = caRight;
      if (letter == QLatin1String("C")) column.Alignment = caCenter;
    }
    columns.push_back(column);
  }
  FColumns = std::move(columns);
  UpdateDroppedDownWidth();
  update();
}

void TCustomMultiComboBox::SetDisplayColumn(int column) {
  FDisplayColumn = column;
  update();
}

void TCustomMultiComboBox::UpdateDroppedDownWidth() {
  int sum = 0;
  for (const TComboColumn &c : FColumns) sum += c.Width;
  // With no columns, or only zero widths, the popup is as wide as the box itself.
  FDroppedDownWidth = sum > 0 ? sum : width();
  view()->setMinimumWidth(FDroppedDownWidth);
}

void TCustomMultiComboBox::resizeEvent(QResizeEvent *e) {
  QComboBox::resizeEvent(e);
  int sum = 0;
  for (const TComboColumn &c : FColumns) sum += c.Width;
  // Only a box whose column widths sum to zero follows its own width, so only then does resizing
  // refresh the popup width.
  if (sum <= 0) UpdateDroppedDownWidth();
}

void TCustomMultiComboBox::SetItemHeight(int height) {
  if (height <= 0) return;
  FItemHeight = height;
  view()->doItemsLayout();
}

QString TCustomMultiComboBox::ColumnText(int index, int column) const {
  // Columns are numbered from 1 and passed to StrTokenAt as column - 1; column 0, a negative
  // column or a bad index gives "".
  if (index < 0 || index >= count() || column < 1) return {};
  return StrTokenAt(itemText(index), u';', column - 1);
}

QVariant TCustomMultiComboBox::Value() const {
  if (currentIndex() < 0) return QString();
  return ColumnText(currentIndex(), FValueColumn);
}

namespace {

// Equality of an item's column text with a value, as variants compare: a
// number with the text read as a number, anything else as text.
bool ColumnEquals(const QString &text, const QVariant &value) {
  // Example: the int 7 matches " 7" and "7.0", while the text "7" matches only "7" exactly.
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float: {
      bool ok = false;
      const double number = text.trimmed().toDouble(&ok);
      return ok && number == value.toDouble();
    }
    default:
      return text == value.toString();
  }
}

}  // namespace

void TCustomMultiComboBox::SetValue(const QVariant &value) {
  int found = -1;
  for (int i = 0; i < count(); ++i) {
    if (ColumnEquals(ColumnText(i, FValueColumn), value)) {
      found = i;
      break;
    }
  }
  // No match gives -1, which clears the selection.
  setCurrentIndex(found);
}

QString TCustomMultiComboBox::Item() const {
  return currentIndex() < 0 ? QString() : itemText(currentIndex());
}

void TCustomMultiComboBox::SetItemArray(const QStringList &items) {
  // Appending selects nothing (the platform's box would select the first
  // item of a list that had none).
  const int index = currentIndex();
  {
    // Signals are blocked, so neither the append nor the restored index reports a change of the
    // current item.
    const QSignalBlocker blocker(this);
    addItems(items);
    setCurrentIndex(index);
  }
}

QString TCustomMultiComboBox::HintText() const {
  if (!FShortHint || currentIndex() < 0) return toolTip();
  QString hint;
  for (size_t c = 0; c < FColumns.size(); ++c)
    if (FColumns[c].Width != 0) hint += ColumnText(currentIndex(), int(c) + 1) + u' ';
  return hint;
}

void TCustomMultiComboBox::ChangeScale(int multiplier, int divisor) {
  if (divisor == 0 || multiplier == divisor) return;
  for (TComboColumn &c : FColumns)
    c.Width = quint16(qBound(0, MulDivRound(c.Width, multiplier, divisor), 0xFFFF));
  FItemHeight = qMax(1, MulDivRound(FItemHeight, multiplier, divisor));
  UpdateDroppedDownWidth();
  view()->doItemsLayout();
  update();
}

void TCustomMultiComboBox::DrawItem(QPainter &painter, int index, const QRect &rect, bool closedBox,
                                    bool selected) const {
  Q_UNUSED(selected);
  const QFontMetrics fm(font());
  // Vertically centred: a row 20 high with a font 14 high puts the text 3 below the rect's top.
  const int top = rect.top() + (rect.height() - fm.height()) / 2;
  if (closedBox) {
    // The closed field shows only the display column, greyed when the box is disabled.
    if (!isEnabled()) painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    painter.drawText(QRect(rect.left() + kTextIndent, top, rect.width() - kTextIndent, fm.height()),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     ColumnText(index, FDisplayColumn));
    return;
  }
  if (FColumns.empty()) {
    painter.drawText(QRect(rect.left() + kTextIndent, top, rect.width() - kTextIndent, fm.height()),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, itemText(index));
    return;
  }
  int left = rect.left();
  for (size_t c = 0; c < FColumns.size(); ++c) {
    const TComboColumn &column = FColumns[c];
    if (column.Width == 0) continue;
    QRect cell(left, rect.top(), column.Width, rect.height());
    if (c == 0) cell.setLeft(cell.left() + kTextIndent);
    const QString text = ColumnText(index, int(c) + 1);
    int x = cell.left();
    // The text's end meets the cell's right edge (right() is inclusive, hence + 1); a wider text
    // starts left of the cell and is cut by the clip.
    if (column.Alignment == caRight) x = cell.right() + 1 - fm.horizontalAdvance(text);
    if (column.Alignment == caCenter)
      x = cell.left() + (cell.width() - fm.horizontalAdvance(text)) / 2;
    painter.save();
    painter.setClipRect(cell);
    painter.drawText(x, top + fm.ascent(), text);
    painter.restore();
    left += column.Width;
  }
}

void TCustomMultiComboBox::showPopup() {
  // The minimum width is applied again each time, just before QComboBox opens and sizes the list.
  view()->setMinimumWidth(FDroppedDownWidth);
  QComboBox::showPopup();
}

bool TCustomMultiComboBox::event(QEvent *e) {
  // With ShortHint and a selection, the tooltip lists the current item's shown columns instead of
  // toolTip().
  if (e->type() == QEvent::ToolTip && FShortHint && currentIndex() >= 0) {
    auto *help = static_cast<QHelpEvent *>(e);
    QToolTip::showText(help->globalPos(), HintText(), this);
    return true;
  }
  return QComboBox::event(e);
}

void TCustomMultiComboBox::paintEvent(QPaintEvent *e) {
  if (isEditable()) {
    QComboBox::paintEvent(e);
    return;
  }
  QStylePainter painter(this);
  QStyleOptionComboBox opt;
  initStyleOption(&opt);
  // Text and icon are cleared so that the style draws only the frame and the button; the item is
  // then drawn into the edit field's rect.
  opt.currentText.clear();
  opt.currentIcon = QIcon();
  painter.drawComplexControl(QStyle::CC_ComboBox, opt);
  if (currentIndex() < 0) return;
  const QRect field =
      style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
  painter.setPen(palette().color(QPalette::Text));
  if (OnDrawItem)
    OnDrawItem(this, painter, currentIndex(), field, false);
  else
    DrawItem(painter, currentIndex(), field, true, false);
}

// ---- TCustomDBMultiComboBox -------------------------------------------------------

TCustomDBMultiComboBox::TCustomDBMultiComboBox(QWidget *parent) : TCustomMultiComboBox(parent) {}

TCustomDBMultiComboBox::~TCustomDBMultiComboBox() = default;

void TCustomDBMultiComboBox::SetFieldLink(std::unique_ptr<TComboFieldLink> link) {
  FFieldLink = std::move(link);
  // The filter sends the line edit's key presses through HandleKey before the line edit handles
  // them.
  if (lineEdit()) lineEdit()->installEventFilter(this);
  DataChange();
}

QString TCustomDBMultiComboBox::Text() const {
  if (isEditable()) return currentText();
  return Value().toString();
}

void TCustomDBMultiComboBox::SetText(const QString &text) {
  // Text() reads the value column, so an equal text changes nothing.
  if (text == Text()) return;
  if (!isEditable()) {
    setUpdatesEnabled(false);
    for (int i = 0; i < count(); ++i) {
      // Matching uses the exact text of the value column; with no match, the current item stays.
      if (ColumnText(i, ValueColumn()) == text) {
        setCurrentIndex(i);
        break;
      }
    }
    setUpdatesEnabled(true);
    update();
    return;
  }
  // An editable box shows the text as it is, without choosing an item.
  setEditText(text);
}

QString TCustomDBMultiComboBox::DBText() const {
  return FFieldLink && FFieldLink->HasField() ? FFieldLink->FieldText() : QString();
}

void TCustomDBMultiComboBox::SetDBText(const QString &text) {
  if (FFieldLink && FFieldLink->HasField()) FFieldLink->SetFieldText(text);
}

void TCustomDBMultiComboBox::DataChange() {
  UpdateReadOnly();
  // While the list is open, the user's pick is not overwritten; only the read-only state follows
  // the field.
  if (view()->isVisible()) return;
  SetText(DBText());
}

void TCustomDBMultiComboBox::UpdateData() {
  SetDBText(Text());
}

void TCustomDBMultiComboBox::UpdateReadOnly() {
  // The line edit stays read-only while a linked field is not in edit mode; HandleKey updates this
  // after Edit succeeds.
  if (lineEdit()) lineEdit()->setReadOnly(FFieldLink && !FFieldLink->Editing());
}

bool TCustomDBMultiComboBox::eventFilter(QObject *watched, QEvent *e) {
  if (watched == lineEdit() && e->type() == QEvent::KeyPress)
    return HandleKey(static_cast<QKeyEvent *>(e));
  return TCustomMultiComboBox::eventFilter(watched, e);
}

void TCustomDBMultiComboBox::keyPressEvent(QKeyEvent *e) {
  if (!HandleKey(e)) TCustomMultiComboBox::keyPressEvent(e);
}

// True when the key is used up here.
bool TCustomDBMultiComboBox::HandleKey(QKeyEvent *e) {
  if (!FFieldLink) return false;
  const int key = e->key();
  const bool open = view()->isVisible();
  // Left and Right are always swallowed in a linked box, and an open list is closed by Tab, which
  // still moves the focus.
  if (key == Qt::Key_Left || key == Qt::Key_Right) return true;
  if (key == Qt::Key_Tab && open) {
    hidePopup();
    return false;
  }
  static const int kPopupKeys[] = {Qt::Key_Space, Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_End,
                                   Qt::Key_Home,  Qt::Key_Up,     Qt::Key_Down};
  const bool popupKey =
      std::find(std::begin(kPopupKeys), std::end(kPopupKeys), key) != std::end(kPopupKeys);
  const QString text = e->text();
  const bool typed = !text.isEmpty() && key != Qt::Key_Tab && key != Qt::Key_Return &&
                     key != Qt::Key_Enter && key != Qt::Key_Escape;
  // With AutoPopup, a navigation key or a typed key first opens a closed list; Down only opens it
  // and is swallowed, so it does not also move the selection.
  if (FAutoPopup && !open && (popupKey || typed)) {
    showPopup();
    if (key == Qt::Key_Down) return true;
  }
  if (key == Qt::Key_Escape) {
    // Escape drops the edit through Reset, reloads and selects the field text, then passes the key
    // on.
    FFieldLink->Reset();
    DataChange();
    if (lineEdit()) lineEdit()->selectAll();
    return false;
  }
  // Backspace, printable text, paste and cut change the text; Up and Down change the item only
  // when the list is open or AutoPopup is off.
  const bool changes = key == Qt::Key_Backspace || (!text.isEmpty() && text.at(0) >= u' ') ||
                       e->matches(QKeySequence::Paste) || e->matches(QKeySequence::Cut);
  if (changes || ((key == Qt::Key_Up || key == Qt::Key_Down) && (open || !FAutoPopup))) {
    if (!text.isEmpty() && text.at(0) >= u' ' && !FFieldLink->IsValidChar(text.at(0))) {
      QApplication::beep();
      return true;
    }
    // A refused character beeps; a read-only field, or one that cannot enter edit mode, swallows
    // the change.
    if (FFieldLink->ReadOnly() || !FFieldLink->Edit()) return true;
    UpdateReadOnly();
  }
  return false;
}

void TCustomDBMultiComboBox::focusOutEvent(QFocusEvent *e) {
  if (FFieldLink && FFieldLink->Editing()) {
    try {
      UpdateData();
      FFieldLink->UpdateRecord();
    } catch (const std::exception &error) {
      // The record stays in edit mode and the focus here; the user sees why.
      if (lineEdit()) lineEdit()->selectAll();
      setFocus();
      // Own errors show their Message(); other exceptions show what() read as UTF-8.
      const auto *own = dynamic_cast<const EMerowinError *>(&error);
      MsgBox(MB_ICONERROR, own ? own->Message() : QString::fromUtf8(error.what()));
    }
  } else if (FFieldLink) {
    // Leaving without an edit resets the link and shows the field's text again.
    FFieldLink->Reset();
    DataChange();
  }
  TCustomMultiComboBox::focusOutEvent(e);
}
