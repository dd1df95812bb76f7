#pragma once
// Judges a shown window as its user reads it: every label and button whose
// text cannot be seen or read whole is a fault.
//
// - Text in its background's colour: the colour the widget's palette gives
//   its text, against the colour that covers most of the widget's area in
//   the window's own rendering (what its parent panel paints there).
// - Text wider (or higher) than its widget: the widget's size hint, or its
//   font's width of the text, against its geometry.
// - Text drawn over another control of the same panel.
// - A list's column caption wider than its column, a value shown in a
//   column wider than it, and (when asked) the caption of its last column
//   cut by its right edge.
// - A combo box's current text wider than its field.
#include <QString>
#include <QStringList>

class QWidget;

namespace testsupport {

// The faults found in the window and its visible children, one line each
// ("<objectName> (<class>) \"<text>\": <what>"), empty when there is none.
// listEdges: also the caption of a list's last column cut by the list's
// right edge (judged where the window has the room it is meant to show its
// lists in, e.g. maximised; a window at its least size scrolls them).
QStringList JudgeWindow(QWidget *window, bool listEdges = false);

// The contrast ratio of two colours (1 for the same colour, 21 for black
// on white), as the WCAG defines it.
double ContrastRatio(unsigned rgbA, unsigned rgbB);

}  // namespace testsupport
