#include "tests/support/FormJudge.h"

#include <QAbstractButton>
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

QStringList JudgeWindow(QWidget *window) {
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
  // (a list scrolled sideways still shows a column whole when scrolled to).
  for (QHeaderView *header : window->findChildren<QHeaderView *>()) {
    if (!header->isVisibleTo(window) || header->orientation() != Qt::Horizontal) continue;
    const QAbstractItemModel *model = header->model();
    if (!model) continue;
    for (int section = 0; section < header->count(); ++section) {
      if (header->isSectionHidden(section)) continue;
      const QString caption =
          model->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString().trimmed();
      if (caption.isEmpty()) continue;
      const int needed = TextWidth(header, caption);
      if (header->sectionSize(section) < needed)
        faults << Describe(header, caption) +
                      QStringLiteral(": cut, column %1 pixels wide for a caption of %2")
                          .arg(header->sectionSize(section))
                          .arg(needed);
    }
  }
  faults.removeDuplicates();
  return faults;
}

}  // namespace testsupport
