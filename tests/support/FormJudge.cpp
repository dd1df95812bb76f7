#include "tests/support/FormJudge.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QHash>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace testsupport {

namespace {

// Least contrast between a text and its background: enabled text must be
// plainly readable, disabled text only be there.
constexpr double kEnabledContrast = 2.0;
constexpr double kDisabledContrast = 1.2;

double Luminance(QRgb rgb) {
  auto channel = [](int c) {
    const double v = c / 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

// The text as the widget shows it: a button's accelerator marks are not
// drawn.
QString Shown(const QString &text) {
  QString out;
  for (int i = 0; i < text.size(); ++i) {
    if (text[i] == u'&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

int TextWidth(const QWidget *w, const QString &text) {
  int width = 0;
  for (const QString &line : text.split(u'\n'))
    width = std::max(width, w->fontMetrics().horizontalAdvance(line));
  return width;
}

bool IsControl(const QWidget *w) {
  return qobject_cast<const QLabel *>(w) || qobject_cast<const QAbstractButton *>(w) ||
         qobject_cast<const QLineEdit *>(w) || qobject_cast<const QComboBox *>(w) ||
         qobject_cast<const QAbstractSpinBox *>(w);
}

// The text a label or button shows, empty for none (or a picture).
QString TextOf(const QWidget *w) {
  if (auto *label = qobject_cast<const QLabel *>(w))
    return label->pixmap().isNull() ? label->text() : QString();
  if (auto *button = qobject_cast<const QAbstractButton *>(w)) {
    if (auto *tool = qobject_cast<const QToolButton *>(w))
      if (tool->toolButtonStyle() == Qt::ToolButtonIconOnly) return {};
    return button->text();
  }
  return {};
}

// Where the widget draws its text or itself, in its parent's coordinates.
QRect InkRect(const QWidget *w) {
  if (auto *label = qobject_cast<const QLabel *>(w)) {
    if (label->wordWrap() || label->text().isEmpty() || !label->pixmap().isNull())
      return w->geometry();
    const QRect contents = label->contentsRect();
    const QSize hint = label->sizeHint();
    const QSize ink(std::min(hint.width(), contents.width()),
                    std::min(hint.height(), contents.height()));
    return QStyle::alignedRect(label->layoutDirection(), label->alignment(), ink, contents)
        .translated(w->pos());
  }
  return w->geometry();
}

// The space the text needs beside what the widget has, or an empty string.
QString TooNarrow(const QWidget *w, const QString &text) {
  const QString shown = Shown(text);
  if (auto *label = qobject_cast<const QLabel *>(w)) {
    if (label->wordWrap()) {
      const int need = label->heightForWidth(label->width());
      if (need > label->height() + 1)
        return QStringLiteral("needs %1 pixels of height, has %2").arg(need).arg(label->height());
      return {};
    }
    const QSize hint = label->sizeHint();
    if (hint.width() > label->width() + 1)
      return QStringLiteral("needs %1 pixels, has %2").arg(hint.width()).arg(label->width());
    if (hint.height() > label->height() + 1)
      return QStringLiteral("needs %1 pixels of height, has %2")
          .arg(hint.height())
          .arg(label->height());
    return {};
  }
  if (qobject_cast<const QCheckBox *>(w) || qobject_cast<const QRadioButton *>(w)) {
    const QSize hint = w->sizeHint();
    if (hint.width() > w->width() + 1)
      return QStringLiteral("needs %1 pixels, has %2").arg(hint.width()).arg(w->width());
    return {};
  }
  if (qobject_cast<const QAbstractButton *>(w) && w->hasHeightForWidth()) {
    // A caption that breaks onto further lines: its widest word across,
    // its lines down.
    const int wide = w->minimumSizeHint().width(), high = w->heightForWidth(w->width());
    if (wide > w->width())
      return QStringLiteral("needs %1 pixels, has %2").arg(wide).arg(w->width());
    if (high > w->height() + 1)
      return QStringLiteral("needs %1 pixels of height, has %2").arg(high).arg(w->height());
    return {};
  }
  if (auto *button = qobject_cast<const QAbstractButton *>(w)) {
    int need = TextWidth(w, shown) + 4;
    const auto *tool = qobject_cast<const QToolButton *>(w);
    const bool iconBeside = !button->icon().isNull() &&
                            (!tool || tool->toolButtonStyle() == Qt::ToolButtonTextBesideIcon);
    if (iconBeside) need += button->iconSize().width() + 4;
    if (need > w->width())
      return QStringLiteral("needs %1 pixels, has %2").arg(need).arg(w->width());
    if (w->fontMetrics().height() > w->height())
      return QStringLiteral("needs %1 pixels of height, has %2")
          .arg(w->fontMetrics().height())
          .arg(w->height());
  }
  return {};
}

// The colour covering most of the area, and how many pixels differ plainly
// from it.
struct TArea {
  QRgb Background = 0;
  int Ink = 0;
};

TArea Area(const QImage &picture, const QRect &rect) {
  TArea area;
  const QRect r = rect.intersected(picture.rect());
  QHash<QRgb, int> counts;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) ++counts[picture.pixel(x, y) & 0xFFFFFF];
  int most = 0;
  for (auto it = counts.begin(); it != counts.end(); ++it)
    if (it.value() > most) {
      most = it.value();
      area.Background = it.key();
    }
  for (auto it = counts.begin(); it != counts.end(); ++it) {
    const QRgb c = it.key();
    const int d = std::abs(qRed(c) - qRed(area.Background)) +
                  std::abs(qGreen(c) - qGreen(area.Background)) +
                  std::abs(qBlue(c) - qBlue(area.Background));
    if (d >= 96) area.Ink += it.value();
  }
  return area;
}

// The widest text among the rows a view shows in the column, empty when
// it shows none.
QString WidestShown(const QAbstractItemView *view, int column) {
  QString widest;
  int most = -1;
  const QFontMetrics metrics(view->font());
  const int bottom = view->viewport()->height();
  for (QModelIndex row = view->indexAt(QPoint(1, 1)); row.isValid();) {
    const QModelIndex cell = row.siblingAtColumn(column);
    if (view->visualRect(row).top() >= bottom) break;
    const QString text = cell.data(Qt::DisplayRole).toString();
    if (metrics.horizontalAdvance(text) > most) {
      most = metrics.horizontalAdvance(text);
      widest = text;
    }
    const QModelIndex next = view->indexAt(QPoint(1, view->visualRect(row).bottom() + 2));
    if (!next.isValid() || (next.row() == row.row() && next.parent() == row.parent())) break;
    row = next;
  }
  return widest;
}

QString Describe(const QWidget *w, const QString &text) {
  return QStringLiteral("%1 (%2) \"%3\"")
      .arg(w->objectName(), QString::fromLatin1(w->metaObject()->className()),
           QString(text).replace(u'\n', QStringLiteral("\\n")));
}

}  // namespace

double ContrastRatio(unsigned rgbA, unsigned rgbB) {
  const double a = Luminance(rgbA), b = Luminance(rgbB);
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QStringList JudgeWindow(QWidget *window, bool listEdges) {
  QStringList faults;
  if (!window) return {QStringLiteral("no window")};
  const QImage picture = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const qreal scale = picture.width() / qreal(std::max(1, window->width()));

  const QList<QWidget *> widgets = window->findChildren<QWidget *>();
  for (QWidget *w : widgets) {
    if (w->isWindow() || !w->isVisibleTo(window) || w->width() <= 0 || w->height() <= 0) continue;
    const QString text = TextOf(w);
    if (Shown(text).trimmed().isEmpty()) continue;

    // Readable: the text's colour against what its panel paints under it.
    const QPoint topLeft = w->mapTo(window, QPoint(0, 0));
    const QRect onPicture(QPointF(topLeft * scale).toPoint(), QSizeF(w->size() * scale).toSize());
    const TArea area = Area(picture, onPicture);
    const QPalette::ColorGroup group = w->isEnabled() ? QPalette::Active : QPalette::Disabled;
    const QRgb textColour = w->palette().color(group, w->foregroundRole()).rgb() & 0xFFFFFF;
    const double contrast = ContrastRatio(textColour, area.Background);
    if (contrast < (w->isEnabled() ? kEnabledContrast : kDisabledContrast))
      faults << Describe(w, text) +
                    QStringLiteral(": text colour %1 on background %2 (contrast %3)")
                        .arg(QColor(textColour).name(), QColor(area.Background).name())
                        .arg(contrast, 0, 'f', 2);
    else if (area.Ink == 0)
      faults << Describe(w, text) + QStringLiteral(": nothing of the text is drawn");

    // Whole: the widget is wide and high enough for its text.
    const QString narrow = TooNarrow(w, text);
    if (!narrow.isEmpty()) faults << Describe(w, text) + QStringLiteral(": cut, ") + narrow;

    // Inside its panel.
    if (QWidget *parent = w->parentWidget()) {
      const QRect ink = InkRect(w);
      if (!parent->rect().contains(ink))
        faults << Describe(w, text) + QStringLiteral(": reaches beyond its panel");
      // Not drawn over another control of the panel.
      for (QObject *o : parent->children()) {
        auto *other = qobject_cast<QWidget *>(o);
        if (!other || other == w || other->isWindow() || !other->isVisibleTo(window) ||
            !IsControl(other))
          continue;
        const QRect both = ink.intersected(InkRect(other));
        if (both.width() > 1 && both.height() > 1)
          faults << Describe(w, text) + QStringLiteral(": drawn over ") +
                        Describe(other, TextOf(other));
      }
    }
  }
  // The column captions of the lists: each section as wide as its caption
  // (a list scrolled sideways still shows a column whole when scrolled to),
  // a column that begins inside the list shows its caption before the
  // list's right edge, and the widest value shown in a column fits it.
  for (QHeaderView *header : window->findChildren<QHeaderView *>()) {
    if (!header->isVisibleTo(window) || header->orientation() != Qt::Horizontal) continue;
    const QAbstractItemModel *model = header->model();
    if (!model) continue;
    auto *view = qobject_cast<QAbstractItemView *>(header->parentWidget());
    // The last column shown with a caption: columns cut before it at the
    // right edge are reached by scrolling sideways, the last one is not cut
    // by the edge.
    int last = -1;
    for (int visual = header->count() - 1; visual >= 0 && last < 0; --visual) {
      const int logical = header->logicalIndex(visual);
      if (!header->isSectionHidden(logical) &&
          !model->headerData(logical, Qt::Horizontal, Qt::DisplayRole)
               .toString()
               .trimmed()
               .isEmpty())
        last = logical;
    }
    for (int section = 0; section < header->count(); ++section) {
      if (header->isSectionHidden(section)) continue;
      const QString caption =
          model->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString().trimmed();
      if (!caption.isEmpty()) {
        const int needed = TextWidth(header, caption);
        if (header->sectionSize(section) < needed)
          faults << Describe(header, caption) +
                        QStringLiteral(": cut, column %1 pixels wide for a caption of %2")
                            .arg(header->sectionSize(section))
                            .arg(needed);
        const int left = header->sectionViewportPosition(section);
        const int edge = header->viewport()->width();
        if (listEdges && section == last && left >= 0 && left < edge &&
            left + std::min(needed, header->sectionSize(section)) > edge)
          faults << Describe(header, caption) +
                        QStringLiteral(": cut by the list's right edge, %1 of %2 pixels shown")
                            .arg(edge - left)
                            .arg(needed);
      }
      if (view) {
        const QString widest = WidestShown(view, section);
        const int needed = view->sizeHintForColumn(section);
        if (!widest.isEmpty() && needed > header->sectionSize(section))
          faults << Describe(header, caption) +
                        QStringLiteral(": value \"%1\" cut, column %2 pixels wide, needs %3")
                            .arg(widest)
                            .arg(header->sectionSize(section))
                            .arg(needed);
      }
    }
  }
  // The current text of a combo box, whole in its field.
  for (QComboBox *combo : window->findChildren<QComboBox *>()) {
    if (!combo->isVisibleTo(window) || combo->currentText().isEmpty()) continue;
    const QString text = combo->currentText();
    const QFontMetrics metrics = combo->fontMetrics();
    int has = 0, needed = metrics.horizontalAdvance(text);
    if (QLineEdit *edit = combo->lineEdit()) {
      // What QLineEdit keeps free beside its text before it scrolls it.
      const QMargins margins = edit->textMargins();
      has = edit->contentsRect().width() - margins.left() - margins.right() - 4;
      needed +=
          1 + std::max(0, -metrics.minLeftBearing()) + std::max(0, -metrics.minRightBearing());
    } else {
      QStyleOptionComboBox option;
      option.initFrom(combo);
      option.editable = false;
      option.frame = combo->hasFrame();
      option.currentText = text;
      option.subControls = QStyle::SC_All;
      has = combo->style()
                ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo)
                .width() -
            2;
      if (!combo->itemIcon(combo->currentIndex()).isNull()) needed += combo->iconSize().width() + 4;
    }
    if (needed > has)
      faults << Describe(combo, text) +
                    QStringLiteral(": cut, needs %1 pixels, has %2").arg(needed).arg(has);
  }
  faults.removeDuplicates();
  return faults;
}

}  // namespace testsupport
