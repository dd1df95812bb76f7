// The multi-column combo box: columns, value, drawing and the data binding.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>

#include "foundation/Exceptions.h"
#include "foundation/MultiCombo.h"

namespace {

// In the sizes text, ";" separates columns and "," adds an alignment. On reading back, "r" becomes
// "R", an unknown letter such as "x" and a trailing comma are dropped, spaces are trimmed, and
// "right" and "centre" read as "R" and "C". The drop-down width is the sum of the widths
// (10+20+30+40 = 100). When that sum is 0, or there are no columns, the control's own width of 123
// is used instead.
TEST(ComboMulti, ColumnSizesReadBack) {
  struct Case {
    const char *written, *read;
    int droppedWidth;
  };
  const Case cases[] = {
      {"300", "300", 300},
      {"0;220", "0;220", 220},
      {"10,r;20,C;30,x;40", "10,R;20,C;30;40", 100},
      {" 5 , R;6,", "5,R;6", 11},
      {"7,right;8,centre", "7,R;8,C", 15},
      {"0", "0", -1},  // the control's width
      {"", "", -1},
  };
  for (const Case &c : cases) {
    TMultiComboBox box;
    box.resize(123, 24);
    box.SetColumnSizes(QString::fromUtf8(c.written));
    EXPECT_EQ(box.ColumnSizes(), QString::fromUtf8(c.read)) << c.written;
    EXPECT_EQ(box.DroppedDownWidth(), c.droppedWidth < 0 ? 123 : c.droppedWidth) << c.written;
  }
  TMultiComboBox box;
  box.SetColumnSizes(QStringLiteral("10,r;20"));
  // A column with no alignment letter is left-aligned.
  EXPECT_EQ(box.Columns()[0].Alignment, caRight);
  EXPECT_EQ(box.Columns()[1].Alignment, caLeft);
}

// Each bad text must throw EConvertError and leave the earlier "10;20" in place, so the text is
// fully read before any column is replaced. The cases are: not a number, an empty column between
// ";;", a negative width, 70000, a fraction, and letters after the digits.
TEST(ComboMulti, BadWidthRaisesAndKeepsColumns) {
  for (const char *bad : {"a", "10;;20", "-1", "70000", "1.5", "12x,R"}) {
    TMultiComboBox box;
    box.SetColumnSizes(QStringLiteral("10;20"));
    EXPECT_THROW(box.SetColumnSizes(QString::fromUtf8(bad)), EConvertError) << bad;
    EXPECT_EQ(box.ColumnSizes(), QStringLiteral("10;20")) << bad;
  }
}

// The hidden first column (width 0) holds each row's value. The display column is 2, the visible
// second column. Item() returns the whole row text.
TEST(ComboMulti, HiddenKeyColumnIsTheValue) {
  TMultiComboBox box;
  box.SetColumnSizes(QStringLiteral("0;220"));
  box.SetDisplayColumn(2);
  box.SetItemArray({QStringLiteral("DE;Germany"), QStringLiteral("FR;France"),
                    QStringLiteral("\"X;Y\";Quoted")});
  EXPECT_EQ(box.count(), 3);
  // No row is current after SetItemArray, so the value is empty.
  EXPECT_EQ(box.Value().toString(), QString());
  box.SetValue(QStringLiteral("FR"));
  EXPECT_EQ(box.currentIndex(), 1);
  EXPECT_EQ(box.Value().toString(), QStringLiteral("FR"));
  EXPECT_EQ(box.Item(), QStringLiteral("FR;France"));
  // A quoted ";" does not split; the quotes stay in the column.
  box.SetValue(QStringLiteral("\"X;Y\""));
  EXPECT_EQ(box.currentIndex(), 2);
  // An unknown value clears the current row. Value() is then a QVariant holding an empty QString.
  box.SetValue(QStringLiteral("NL"));
  EXPECT_EQ(box.currentIndex(), -1);
  EXPECT_EQ(box.Value(), QVariant(QString()));
  EXPECT_EQ(box.Item(), QString());
}

// The integer 5 is compared as a number: "abc" is skipped and "05" matches. The string "5" matches
// only the row whose text is exactly "5".
TEST(ComboMulti, NumericValueComparesAsNumber) {
  TMultiComboBox box;
  box.SetItemArray({QStringLiteral("abc;x"), QStringLiteral("05;five"), QStringLiteral("5;V")});
  box.SetValue(5);
  EXPECT_EQ(box.currentIndex(), 1);
  box.SetValue(QStringLiteral("5"));
  EXPECT_EQ(box.currentIndex(), 2);
}

// The signal fires for 2 (row 1) and for "none" (row -1). Setting the same value a second time
// emits nothing, which gives the count of 2.
TEST(ComboMulti, ChangeFiresWhenCodeChangesTheIndex) {
  TMultiComboBox box;
  box.SetItemArray({QStringLiteral("1;a"), QStringLiteral("2;b")});
  QSignalSpy spy(&box, &QComboBox::currentIndexChanged);
  box.SetValue(QStringLiteral("2"));
  box.SetValue(QStringLiteral("2"));
  box.SetValue(QStringLiteral("none"));
  EXPECT_EQ(spy.count(), 2);
}

// The hint is the tooltip unless short hints are on. Then each visible column's text is followed
// by one space, and the hidden middle column is skipped. The row "d" lacks the other columns, so
// it gives "d" plus two spaces. With no current row, the tooltip is used again.
TEST(ComboMulti, ShortHintListsVisibleColumns) {
  TMultiComboBox box;
  box.setToolTip(QStringLiteral("plain"));
  box.SetColumnSizes(QStringLiteral("10;0;10"));
  box.SetItemArray({QStringLiteral("a;b;c"), QStringLiteral("d")});
  box.setCurrentIndex(0);
  EXPECT_EQ(box.HintText(), QStringLiteral("plain"));
  box.SetShortHint(true);
  EXPECT_EQ(box.HintText(), QStringLiteral("a c "));
  box.setCurrentIndex(1);
  EXPECT_EQ(box.HintText(), QStringLiteral("d  "));
  box.setCurrentIndex(-1);
  EXPECT_EQ(box.HintText(), QStringLiteral("plain"));
}

// ChangeScale(3, 2) multiplies by 3/2 and rounds halves up: 17 gives 25.5 and then 26. The
// drop-down width is 0 + 23 + 152 = 175.
TEST(ComboMulti, ScalingScalesWidthsAndItemHeight) {
  TMultiComboBox box;
  box.SetColumnSizes(QStringLiteral("0;15,R;101"));
  box.SetItemHeight(17);
  box.ChangeScale(3, 2);
  EXPECT_EQ(box.ColumnSizes(), QStringLiteral("0;23,R;152"));  // 22.5 and 151.5 round up
  EXPECT_EQ(box.ItemHeight(), 26);
  EXPECT_EQ(box.DroppedDownWidth(), 175);
}

// Drawing: an item drawn by the box against the texts drawn by hand where
// the columns put them.
QImage Blank() {
  // Drawn and hand-drawn images share this 400 by 20 white canvas, so they can be compared pixel
  // for pixel.
  QImage image(400, 20, QImage::Format_RGB32);
  image.fill(Qt::white);
  return image;
}

QImage Drawn(const TMultiComboBox &box, int index, bool closed) {
  QImage image = Blank();
  QPainter p(&image);
  p.setFont(box.font());
  p.setPen(Qt::black);
  // The image rectangle is the item's rectangle. The bool after closed is false in every call
  // here.
  box.DrawItem(p, index, image.rect(), closed, false);
  return image;
}

QImage ByHand(const TMultiComboBox &box, const QList<std::pair<int, QString>> &texts) {
  QImage image = Blank();
  QPainter p(&image);
  p.setFont(box.font());
  p.setPen(Qt::black);
  const QFontMetrics fm(box.font());
  // The text is centred vertically in the 20-pixel row. The box must use the same baseline for the
  // images to match.
  const int baseline = (20 - fm.height()) / 2 + fm.ascent();
  for (const auto &[x, text] : texts) p.drawText(x, baseline, text);
  return image;
}

TEST(ComboMulti, DrawsVisibleColumnsOnly) {
  TMultiComboBox box;
  box.SetColumnSizes(QStringLiteral("0;220"));
  box.SetDisplayColumn(2);
  box.SetItemArray({QStringLiteral("DE;Germany")});
  // The hidden first column is skipped; the second begins at the left edge.
  EXPECT_EQ(Drawn(box, 0, false), ByHand(box, {{0, QStringLiteral("Germany")}}));
  // Drawn closed, the same text starts 2 pixels in.
  EXPECT_EQ(Drawn(box, 0, true), ByHand(box, {{2, QStringLiteral("Germany")}}));
}

TEST(ComboMulti, DrawsAlignedColumnsAndMissingOnesEmpty) {
  TMultiComboBox box;
  box.SetColumnSizes(QStringLiteral("100;100,r;100,C"));
  box.SetItemArray({QStringLiteral("ab;cd;ef"), QStringLiteral("only")});
  const QFontMetrics fm(box.font());
  // The right-aligned column ends at x = 200, so its text starts at 200 minus the width of "cd".
  // The centred column is centred within 200 to 300.
  const int right = 200 - fm.horizontalAdvance(QStringLiteral("cd"));
  const int centre = 200 + (100 - fm.horizontalAdvance(QStringLiteral("ef"))) / 2;
  EXPECT_EQ(Drawn(box, 0, false), ByHand(box, {{2, QStringLiteral("ab")},
                                               {right, QStringLiteral("cd")},
                                               {centre, QStringLiteral("ef")}}));
  // The row "only" has just one column, so the other two columns draw nothing.
  EXPECT_EQ(Drawn(box, 1, false), ByHand(box, {{2, QStringLiteral("only")}}));
}

TEST(ComboMulti, TextClippedToItsColumn) {
  TMultiComboBox box;
  box.SetColumnSizes(QStringLiteral("20;100"));
  // Sixteen W's are wider than the 20-pixel first column, and the second column is empty.
  box.SetItemArray({QStringLiteral("WWWWWWWWWWWWWWWW;")});
  const QImage image = Drawn(box, 0, false);
  // Every pixel from x = 20 rightwards must stay white, so the text is clipped at its column's
  // right edge.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 20; x < image.width(); ++x)
      ASSERT_EQ(image.pixel(x, y), qRgb(255, 255, 255)) << x << "," << y;
}

// A field of a data set in memory.
struct FakeField : TComboFieldLink {
  // stored plays the posted record and value plays the field's current text: Reset copies stored
  // into value, and UpdateRecord copies value into stored.
  QString stored, value;
  bool editing = false, refuseEdit = false, readOnly = false;
  // Counts the UpdateRecord calls, that is, how often the record was written.
  int posted = 0;
  bool HasField() const override { return true; }
  QString FieldText() const override { return value; }
  void SetFieldText(const QString &text) override { value = text; }
  bool Editing() const override { return editing; }
  bool Edit() override {
    // With refuseEdit set, editing stays as it was, and that state is what the box is told.
    if (!refuseEdit) editing = true;
    return editing;
  }
  void Reset() override { value = stored; }
  void UpdateRecord() override {
    stored = value;
    editing = false;
    ++posted;
  }
  bool ReadOnly() const override { return readOnly; }
  bool IsValidChar(QChar c) const override { return c != u'!'; }
};

// Not editable, so the text is the value column. Linking the field reads "2" and selects row 1.
// SetText with an unknown value keeps the current row. UpdateData writes the current row's value
// into the field.
TEST(ComboMulti, ListStyleTextIsTheValue) {
  TMultiComboBox box;
  box.SetColumnSizes(QStringLiteral("0;100"));
  box.SetItemArray({QStringLiteral("1;one"), QStringLiteral("2;two")});
  auto link = std::make_unique<FakeField>();
  link->stored = link->value = QStringLiteral("2");
  FakeField *field = link.get();
  box.SetFieldLink(std::move(link));
  EXPECT_EQ(box.currentIndex(), 1);
  EXPECT_EQ(box.Text(), QStringLiteral("2"));
  box.SetText(QStringLiteral("1"));
  EXPECT_EQ(box.currentIndex(), 0);
  box.SetText(QStringLiteral("9"));  // no such value: the selection stays
  EXPECT_EQ(box.currentIndex(), 0);
  box.UpdateData();
  EXPECT_EQ(field->value, QStringLiteral("1"));
}

TEST(ComboMulti, EditStyleKeysAndEditMode) {
  TMultiComboBox box;
  box.setEditable(true);
  box.SetAutoPopup(false);
  auto link = std::make_unique<FakeField>();
  link->stored = link->value = QStringLiteral("abc");
  FakeField *field = link.get();
  box.SetFieldLink(std::move(link));
  EXPECT_EQ(box.Text(), QStringLiteral("abc"));
  // The line edit stays read-only until the field is in edit mode.
  EXPECT_TRUE(box.lineEdit()->isReadOnly());  // not editing yet
  QSignalSpy changes(&box, &QComboBox::editTextChanged);
  // SetText emits editTextChanged only when the text really changes.
  box.SetText(QStringLiteral("abc"));
  EXPECT_EQ(changes.count(), 0);
  box.SetText(QStringLiteral("xyz"));
  EXPECT_EQ(changes.count(), 1);

  // Sends a key press straight to the line edit, with the text a real key would carry.
  auto press = [&](int key, const QString &text) {
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(box.lineEdit(), &e);
  };
  box.lineEdit()->setCursorPosition(1);
  press(Qt::Key_Right, QString());  // ignored
  EXPECT_EQ(box.lineEdit()->cursorPosition(), 1);
  // '!' is refused by IsValidChar, so edit mode is not entered and the text is unchanged.
  press(Qt::Key_Exclam, QStringLiteral("!"));  // not accepted by the field
  EXPECT_FALSE(field->editing);
  EXPECT_EQ(box.Text(), QStringLiteral("xyz"));
  press(Qt::Key_Q, QStringLiteral("q"));
  EXPECT_TRUE(field->editing);
  EXPECT_FALSE(box.lineEdit()->isReadOnly());
  // 'q' enters edit mode and is inserted at cursor position 1.
  EXPECT_EQ(box.Text(), QStringLiteral("xqyz"));
  // Escape resets the field to its stored "abc", shows it and selects all of it.
  press(Qt::Key_Escape, QStringLiteral("\x1b"));
  EXPECT_EQ(box.Text(), QStringLiteral("abc"));
  EXPECT_EQ(box.lineEdit()->selectedText(), QStringLiteral("abc"));

  // Leaving edit mode makes the next key ask Edit again, and Edit now refuses, so 'z' is not
  // inserted.
  field->editing = false;
  field->refuseEdit = true;
  press(Qt::Key_Z, QStringLiteral("z"));
  EXPECT_EQ(box.Text(), QStringLiteral("abc"));
}

// Losing focus while the field is editing writes the record once. Losing focus while not editing
// puts the field's value back into the text instead.
TEST(ComboMulti, LeavingWritesTheRecordWhileEditing) {
  QWidget form;
  auto *box = new TMultiComboBox(&form);
  box->setEditable(true);
  auto *other = new QLineEdit(&form);
  other->move(0, 40);
  auto link = std::make_unique<FakeField>();
  FakeField *field = link.get();
  box->SetFieldLink(std::move(link));
  field->editing = true;
  box->setEditText(QStringLiteral("new"));
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(box, &out);
  EXPECT_EQ(field->posted, 1);
  EXPECT_EQ(field->stored, QStringLiteral("new"));
  // Not editing: the field's value comes back.
  box->setEditText(QStringLiteral("typed"));
  QApplication::sendEvent(box, &out);
  EXPECT_EQ(field->posted, 1);
  EXPECT_EQ(box->Text(), QStringLiteral("new"));
}

}  // namespace
