/*
 * Gives the program's buttons their look through one application style sheet whose selectors match
 * a dynamic role property (kVelmoraRoleProperty), and sizes combo boxes to their items.
 * ApplyVisualStyle installs the font and the sheet on the application and records that it did. The
 * Style* functions walk a panel's child widgets with ForButtons and tag push or tool buttons with
 * a role. A tag has a visible effect only once the sheet is installed.
 */
#include "foundation/forms/FormStyle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QToolButton>

#include <algorithm>

namespace {

// Set by ApplyVisualStyle and never cleared in this file.
bool gStyleActive = false;

// A null button is ignored. Qt does not re-evaluate property selectors when a property changes, so
// the button must be unpolished and polished again.
void SetRole(QAbstractButton *button, const char *role) {
  if (!button) return;
  button->setProperty(kVelmoraRoleProperty, QString::fromLatin1(role));
  // Let the style sheet see the new property.
  button->style()->unpolish(button);
  button->style()->polish(button);
  // Padding and font may have changed the size the button needs.
  button->updateGeometry();
  button->update();
}

// Only a plain QWidget counts, not its subclasses. QStackedWidget derives from QFrame, so it is
// descended into here even when pages are not asked for.
bool IsPanel(const QWidget *w) {
  return qobject_cast<const QFrame *>(w) || qobject_cast<const QGroupBox *>(w) ||
         w->metaObject() == &QWidget::staticMetaObject;
}

bool IsPageControl(const QWidget *w) {
  return qobject_cast<const QTabWidget *>(w) || qobject_cast<const QStackedWidget *>(w);
}

// Walks the direct children of a panel, descending into panels (and, when
// asked, page controls and their pages).
template <typename Fn>
void ForButtons(QWidget *panel, bool throughPages, Fn fn) {
  // Buttons are not descended into, and child windows such as owned dialogs are skipped.
  if (!panel) return;
  for (QObject *child : panel->children()) {
    auto *w = qobject_cast<QWidget *>(child);
    if (!w || w->isWindow()) continue;
    if (auto *button = qobject_cast<QAbstractButton *>(w)) {
      fn(button);
    } else if (IsPanel(w) || (throughPages && IsPageControl(w))) {
      ForButtons(w, throughPages, fn);
    } else if (throughPages && w->parentWidget() && IsPageControl(w->parentWidget())) {
      ForButtons(w, throughPages, fn);
    }
  }
}

// Gives "#rrggbb"; any alpha of the colour is dropped.
QString Css(const QColor &c) {
  return c.name(QColor::HexRgb);
}

}  // namespace

const TVelmoraColors &VelmoraColors() {
  static const TVelmoraColors colors;
  return colors;
}

QString VelmoraStyleSheet() {
  const TVelmoraColors &c = VelmoraColors();
  QString sheet = QStringLiteral(
      "QPushButton[velmoraRole=\"button\"] {"
      " background-color: %1; color: %2; border: 1px solid %3;"
      " border-bottom-color: black; border-right-color: black; padding: 3px 12px; }"
      "QPushButton[velmoraRole=\"button\"]:hover, QPushButton[velmoraRole=\"button\"]:focus {"
      " background-color: %4; color: %5; }"
      "QPushButton[velmoraRole=\"button\"]:disabled { background-color: %6; color: %7; }"
      "QToolButton[velmoraRole=\"navigation\"] {"
      " background-color: %1; color: %2; border: none; padding: 3px; }"
      "QToolButton[velmoraRole=\"navigation\"]:hover, "
      "QToolButton[velmoraRole=\"navigation\"]:pressed,"
      " QToolButton[velmoraRole=\"navigation\"]:checked { background-color: %4; color: %5; }"
      "QToolButton[velmoraRole=\"navigation\"]:disabled { color: %6; }"
      "QToolButton[velmoraRole=\"command\"] {"
      " background-color: transparent; color: %9; border: none; padding: 3px; }"
      "QToolButton[velmoraRole=\"command\"]:hover, QToolButton[velmoraRole=\"command\"]:pressed {"
      " background-color: %4; color: %5; }"
      "QToolButton[velmoraRole=\"command\"]:disabled { color: %8; }");
  // Fills the nine placeholders in order. For example, %1 is the Panel background of both normal
  // and navigation buttons, %8 is the disabled text of command buttons, and %9 is their normal
  // text.
  return sheet.arg(Css(c.Panel), Css(c.NormalButtonText), Css(c.NormalButton), Css(c.HotButton),
                   Css(c.HotButtonText), Css(c.DisabledButton), Css(c.DisabledButtonText),
                   Css(c.InactiveCaptionText), Css(c.CommandButtonText));
}

// The font is set before the sheet, so widgets re-polished by the sheet already get it.
void ApplyVisualStyle(QApplication &app) {
  // The forms' design font, also for what the style sheet re-polishes.
  QFont font(QStringLiteral("Verdana"), 8);
  font.setBold(true);
  app.setFont(font);
  app.setStyleSheet(VelmoraStyleSheet());
  gStyleActive = true;
}

bool VisualStyleActive() {
  return gStyleActive;
}

// Push buttons styled this way match the "button" selectors.
void StyleButton(QAbstractButton *button) {
  SetRole(button, "button");
}

void StyleBottomButtons(QWidget *panel) {
  ForButtons(panel, false, [](QAbstractButton *b) {
    if (qobject_cast<QPushButton *>(b)) StyleButton(b);
  });
}

void StyleDialogButtons(QWidget *panel) {
  // Also reaches buttons inside tab and stacked widgets and their pages.
  ForButtons(panel, true, [](QAbstractButton *b) {
    if (qobject_cast<QPushButton *>(b)) StyleButton(b);
  });
}

void StyleNavigationButtons(QWidget *panel) {
  ForButtons(panel, false, [](QAbstractButton *b) {
    if (auto *tool = qobject_cast<QToolButton *>(b)) {
      // Auto-raise drops the tool button's own frame so that the sheet's background shows.
      tool->setAutoRaise(true);
      SetRole(tool, "navigation");
    }
  });
}

void StyleCommandButtons(QWidget *panel) {
  ForButtons(panel, false, [](QAbstractButton *b) {
    if (auto *tool = qobject_cast<QToolButton *>(b)) {
      tool->setAutoRaise(true);
      SetRole(tool, "command");
    }
  });
}

// Sets only a minimum width from the widest item text, so the box can still grow. A null box is
// ignored.
void FitComboBoxToItems(QComboBox *box) {
  if (!box) return;
  const QFontMetrics metrics = box->fontMetrics();
  int text = 0;
  for (int i = 0; i < box->count(); ++i)
    text = std::max(text, metrics.horizontalAdvance(box->itemText(i)));
  if (box->isEditable())
    // QLineEdit's margins and the room it keeps for the cursor and the
    // overhang of the font's glyphs.
    text +=
        4 + 1 + std::max(0, -metrics.minLeftBearing()) + std::max(0, -metrics.minRightBearing());
  else
    text += 2;  // the label is drawn one pixel in from either side
  QStyleOptionComboBox option;
  option.initFrom(box);
  option.editable = box->isEditable();
  option.frame = box->hasFrame();
  option.subControls = QStyle::SC_All;
  // The current style adds the frame, the drop-down arrow and the margins to the text size.
  const QSize need = box->style()->sizeFromContents(QStyle::CT_ComboBox, &option,
                                                    QSize(text, metrics.height()), box);
  box->setMinimumWidth(need.width());
}
