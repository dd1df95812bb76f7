#pragma once
// The program's look ("Velmora 3.0"): one application style sheet and the
// routines that give buttons and panels their part in it.
//
// The buttons of the dialogs are QPushButton, the speed buttons of the
// navigation and command panels QToolButton. The routines mark each button
// with the dynamic property "velmoraRole"; the style sheet colours the roles.
#include <QColor>
#include <QString>

class QAbstractButton;
class QComboBox;
class QApplication;
class QWidget;

// Colours of the visual style.
struct TVelmoraColors {
  QColor Panel{0x3c, 0x46, 0x50};
  QColor HotButton{0x4f, 0x86, 0xc6};
  QColor NormalButton{0x55, 0x60, 0x6b};
  QColor NormalButtonText{0xff, 0xff, 0xff};
  QColor HotButtonText{0xff, 0xff, 0xff};
  QColor DisabledButton{0x6e, 0x73, 0x78};
  QColor DisabledButtonText{0xa8, 0xad, 0xb2};
  QColor InactiveCaptionText{0xc8, 0xcd, 0xd2};
  // Text of the command buttons, which lie on the white command panels of
  // the lists rather than on the style's dark panel colour.
  QColor CommandButtonText{0x1e, 0x28, 0x32};
  QColor FormGrey{0x80, 0x80, 0x80};
  QColor TitleBar{0x2b, 0x33, 0x3b};
};

const TVelmoraColors &VelmoraColors();

// The style sheet of the visual style.
QString VelmoraStyleSheet();

// Applies the visual style to the application; the program body calls it
// before the first form is created.
void ApplyVisualStyle(QApplication &app);
// True once ApplyVisualStyle ran.
bool VisualStyleActive();

// Roles given by the routines below.
inline constexpr char kVelmoraRoleProperty[] = "velmoraRole";

// One push button in the colours of the style.
void StyleButton(QAbstractButton *button);
// StyleButton on every push button below the panel (through child panels).
void StyleBottomButtons(QWidget *panel);
// The same, also through page controls and their tab sheets.
void StyleDialogButtons(QWidget *panel);
// Flat speed buttons of a navigation panel.
void StyleNavigationButtons(QWidget *panel);
// Flat speed buttons in their parent's colour (command panels of lists).
void StyleCommandButtons(QWidget *panel);
// Makes the box at least as wide as the widest of its entries needs to be
// shown whole (an editable box's line edit keeps room beside its text, or
// it scrolls the text). Call again after the entries change.
void FitComboBoxToItems(QComboBox *box);
