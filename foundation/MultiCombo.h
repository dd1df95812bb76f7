#pragma once
// TMultiComboBox: a combo box whose items are records of several columns.
//
// Every item is one text with its columns separated by ";" (a ";" between
// double quotes does not separate). The open list shows the columns side by
// side with fixed widths and per-column alignment (ColumnSizes); the closed
// box shows DisplayColumn; ValueColumn is the item's value, so a form can
// select and read items by a key the user never sees (a column of width 0
// is hidden). Columns are 1-based.
//
// TCustomDBMultiComboBox adds the binding to one field of a data set through
// a TComboFieldLink; TMultiComboBox is the class the forms use.
#include <QComboBox>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

class QPainter;

// Alignment of a column's text in the open list.
enum TComboColumnAlignment : quint8 { caLeft = 0, caRight = 1, caCenter = 2 };

struct TComboColumn {
  quint16 Width = 0;  // pixels; 0 hides the column
  TComboColumnAlignment Alignment = caLeft;
};

class TCustomMultiComboBox : public QComboBox {
  Q_OBJECT
 public:
  explicit TCustomMultiComboBox(QWidget *parent = nullptr);
  ~TCustomMultiComboBox() override;

  // "w[,a];w[,a];...": w a width in pixels, a "R" (right) or "C" (centre) in
  // any case; any other letter, or none, is left. Writing replaces all
  // columns; a width that is no whole number from 0 to 65535 raises
  // EConvertError and leaves the columns as they were. Read back: each width
  // with ",R" or ",C" for right and centre, joined by ";".
  QString ColumnSizes() const;
  void SetColumnSizes(const QString &sizes);
  const std::vector<TComboColumn> &Columns() const { return FColumns; }

  int DisplayColumn() const { return FDisplayColumn; }
  void SetDisplayColumn(int column);
  int ValueColumn() const { return FValueColumn; }
  void SetValueColumn(int column) { FValueColumn = column; }

  // With ShortHint the tool tip of the box is the visible columns of the
  // selected item (HintText).
  bool ShortHint() const { return FShortHint; }
  void SetShortHint(bool on) { FShortHint = on; }
  QString HintText() const;

  // Width of the open list: the sum of the column widths, or the control's
  // width when that sum is not positive.
  int DroppedDownWidth() const { return FDroppedDownWidth; }

  // Height of one item of the open list.
  int ItemHeight() const { return FItemHeight; }
  void SetItemHeight(int height);

  // The value column of the selected item; an empty string when nothing is
  // selected.
  QVariant Value() const;
  // Selects the first item whose value column equals the value (a number
  // compares with the column read as a number, anything else as text), or
  // clears the selection when none does.
  void SetValue(const QVariant &value);
  // The whole text of the selected item; empty when nothing is selected.
  QString Item() const;
  // Appends every text as an item, in order; the selection stays.
  void SetItemArray(const QStringList &items);

  // The text of a column (1-based) of an item; a missing column is empty.
  QString ColumnText(int index, int column) const;

  // Scales the column widths and the item height by multiplier / divisor
  // (to the nearest pixel) and lets the list measure its items again.
  void ChangeScale(int multiplier, int divisor);

  // A form's own drawing of an item, called instead of DrawItem.
  using TDrawItemEvent = std::function<void(TCustomMultiComboBox *sender, QPainter &painter,
                                            int index, const QRect &rect, bool selected)>;
  TDrawItemEvent OnDrawItem;

  // Draws one item: the closed box shows the display column 2 pixels from
  // the left (grey when the control is disabled); the open list without
  // columns the whole text, with columns each visible column clipped to its
  // width and aligned.
  void DrawItem(QPainter &painter, int index, const QRect &rect, bool closedBox,
                bool selected) const;

  void showPopup() override;

 protected:
  bool event(QEvent *e) override;
  void paintEvent(QPaintEvent *e) override;
  void resizeEvent(QResizeEvent *e) override;

 private:
  void UpdateDroppedDownWidth();

  std::vector<TComboColumn> FColumns;
  int FDisplayColumn = 1;
  int FValueColumn = 1;
  bool FShortHint = false;
  int FDroppedDownWidth = 0;
  int FItemHeight = 0;
};

// What the data-aware box needs of its field and data set.
class TComboFieldLink {
 public:
  virtual ~TComboFieldLink() = default;
  virtual bool HasField() const = 0;
  // The field's text, and writing it (only while editing).
  virtual QString FieldText() const = 0;
  virtual void SetFieldText(const QString &text) = 0;
  // The data set is in edit or insert mode.
  virtual bool Editing() const = 0;
  // Puts the data set into edit mode; false when that is refused.
  virtual bool Edit() = 0;
  // The field's value as stored (after the user changed the text).
  virtual void Reset() = 0;
  // Writes the record; raises what the data set raises.
  virtual void UpdateRecord() = 0;
  virtual bool ReadOnly() const = 0;
  virtual bool IsValidChar(QChar c) const = 0;
};

class TCustomDBMultiComboBox : public TCustomMultiComboBox {
  Q_OBJECT
 public:
  explicit TCustomDBMultiComboBox(QWidget *parent = nullptr);
  ~TCustomDBMultiComboBox() override;

  // The box owns the link.
  void SetFieldLink(std::unique_ptr<TComboFieldLink> link);
  TComboFieldLink *FieldLink() const { return FFieldLink.get(); }

  bool AutoPopup() const { return FAutoPopup; }
  void SetAutoPopup(bool on) { FAutoPopup = on; }

  // Editable boxes: the edit text; list boxes: Value as text. Writing a text
  // equal to the current one does nothing; otherwise a list box selects the
  // item whose value equals the text, and an editable box shows the text
  // (after selecting a matching item, unless it is a drop-down box) and
  // fires editTextChanged.
  QString Text() const;
  void SetText(const QString &text);

  // The field's text (empty without a field); written into the field when
  // there is one.
  QString DBText() const;
  void SetDBText(const QString &text);

  // The data set's record changed: the field's text is shown (not while the
  // list is open).
  void DataChange();
  // The record is being written: the text goes into the field.
  void UpdateData();

 protected:
  void keyPressEvent(QKeyEvent *e) override;
  void focusOutEvent(QFocusEvent *e) override;
  bool eventFilter(QObject *watched, QEvent *e) override;

 private:
  bool HandleKey(QKeyEvent *e);
  void UpdateReadOnly();

  std::unique_ptr<TComboFieldLink> FFieldLink;
  bool FAutoPopup = true;
};

class TMultiComboBox : public TCustomDBMultiComboBox {
  Q_OBJECT
 public:
  using TCustomDBMultiComboBox::TCustomDBMultiComboBox;
};
