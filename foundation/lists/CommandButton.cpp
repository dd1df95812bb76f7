/*
 * A tool button whose caption wraps between words to fit its width, growing taller instead of
 * wider. Overhead measures what the style adds around the caption by subtracting the bare text
 * size from QToolButton's own hint. WrappedText, heightForWidth and minimumSizeHint all build on
 * Overhead. Painting puts the wrapped text only into the style option, so text() keeps the caption
 * as given. A width change calls updateGeometry, so layouts ask for the new height.
 */
#include "foundation/lists/CommandButton.h"

#include <QResizeEvent>
#include <QStyleOptionToolButton>
#include <QStylePainter>

#include <algorithm>

TCommandButton::TCommandButton(QWidget *parent) : QToolButton(parent) {
  setToolButtonStyle(Qt::ToolButtonTextOnly);
  // The button expands to the panel's width. Its height is fixed but follows the width through
  // height-for-width.
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

QSize TCommandButton::Overhead() const {
  const QSize caption = fontMetrics().size(Qt::TextShowMnemonic, text());
  const QSize whole = QToolButton::sizeHint();
  // Clamped at 0 in case the style's hint is smaller than the bare text.
  return {std::max(0, whole.width() - caption.width()),
          std::max(0, whole.height() - caption.height())};
}

QSize TCommandButton::sizeHint() const {
  // As high as the lines at the present width: a layout asks a button of
  // fixed height for its hint, not for its height for a width.
  QSize hint = QToolButton::sizeHint();
  // Never lower than the base hint, so a one-line caption keeps the style's height.
  hint.setHeight(std::max(hint.height(), heightForWidth(width())));
  return hint;
}

QSize TCommandButton::minimumSizeHint() const {
  // The widest single word sets the minimum width, because wrapping splits only between words and
  // never inside one.
  int widest = 0;
  for (const QString &line : text().split(u'\n'))
    for (const QString &word : line.split(u' ', Qt::SkipEmptyParts))
      widest = std::max(widest, fontMetrics().size(Qt::TextShowMnemonic, word).width());
  const QSize overhead = Overhead();
  return {widest + overhead.width(), fontMetrics().height() + overhead.height()};
}

QString TCommandButton::WrappedText(int width) const {
  // Leaves at least 1 pixel for text even when the button is narrower than the overhead.
  const int room = std::max(1, width - Overhead().width());
  const QFontMetrics fm = fontMetrics();
  QStringList lines;
  for (const QString &given : text().split(u'\n')) {
    QString line;
    for (const QString &word : given.split(u' ', Qt::SkipEmptyParts)) {
      const QString longer = line.isEmpty() ? word : line + u' ' + word;
      // A word always goes onto an empty line, so a word wider than room gets a line of its own.
      // Otherwise the word joins the line while the result still fits. With room 60, where "A" is
      // 20 wide and "A B" is 90, "B" starts a second line.
      if (line.isEmpty() || fm.size(Qt::TextShowMnemonic, longer).width() <= room) {
        line = longer;
      } else {
        lines << line;
        line = word;
      }
    }
    // Explicit line breaks in the caption are kept, and an empty given line stays an empty line.
    lines << line;
  }
  return lines.join(u'\n');
}

int TCommandButton::heightForWidth(int width) const {
  const QString wrapped = WrappedText(width);
  return fontMetrics().size(Qt::TextShowMnemonic, wrapped).height() + Overhead().height();
}

void TCommandButton::resizeEvent(QResizeEvent *event) {
  QToolButton::resizeEvent(event);
  // Only a width change alters the wrap, so only that invalidates the layout's cached hints.
  if (event->oldSize().width() != width()) updateGeometry();
}

void TCommandButton::paintEvent(QPaintEvent *) {
  QStylePainter p(this);
  QStyleOptionToolButton option;
  initStyleOption(&option);
  option.text = WrappedText(width());
  p.drawComplexControl(QStyle::CC_ToolButton, option);
}
