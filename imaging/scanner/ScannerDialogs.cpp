/*
 * Builds the two scanner dialogs from plain lists and a TScanOptionSet. The selection dialog shows
 * device titles and reports the chosen row. The options dialog creates a widget only for each
 * option marked Present, so an absent option leaves its member pointer null. Options() starts from
 * the set the dialog was built with and overwrites only values whose widget exists, so Choices,
 * ranges and Present pass through unchanged. accept() checks the area before closing, so a caller
 * reading Options() after an accepted exec() gets right above left and bottom above top wherever
 * both edges are shown.
 */
#include "imaging/scanner/ScannerDialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

#include "foundation/Language.h"
#include "foundation/MsgBox.h"

using namespace Qt::StringLiterals;

namespace {

const TLangText kSelectTitle = {u"Scanner auswählen"_s, u"Select scanner"_s,
                                u"Seleccionar escáner"_s};
const TLangText kScanners = {u"Verfügbare Scanner:"_s, u"Available scanners:"_s,
                             u"Escáneres disponibles:"_s};
const TLangText kOptionsTitle = {u"Scannen"_s, u"Scan"_s, u"Escanear"_s};
const TLangText kMode = {u"Modus:"_s, u"Mode:"_s, u"Modo:"_s};
const TLangText kResolution = {u"Auflösung (dpi):"_s, u"Resolution (dpi):"_s,
                               u"Resolución (ppp):"_s};
const TLangText kSource = {u"Quelle:"_s, u"Source:"_s, u"Origen:"_s};
const TLangText kArea = {u"Bereich"_s, u"Area"_s, u"Área"_s};
const TLangText kLeft = {u"Links:"_s, u"Left:"_s, u"Izquierda:"_s};
const TLangText kTop = {u"Oben:"_s, u"Top:"_s, u"Arriba:"_s};
const TLangText kRight = {u"Rechts:"_s, u"Right:"_s, u"Derecha:"_s};
const TLangText kBottom = {u"Unten:"_s, u"Bottom:"_s, u"Abajo:"_s};
const TLangText kScan = {u"Scannen"_s, u"Scan"_s, u"Escanear"_s};
const TLangText kOk = {u"OK"_s};
const TLangText kCancel = {u"Abbrechen"_s, u"Cancel"_s, u"Cancelar"_s};
const TLangText kEmptyArea = {
    u"Der Scanbereich ist leer: rechts muss größer als links und unten größer als oben sein."_s,
    u"The scan area is empty: right must be greater than left and bottom greater than top."_s,
    u"El área de escaneo está vacía: derecha debe ser mayor que izquierda y abajo mayor que arriba."_s};

// A spin box for a numeric option. Decimals follow the step: Step 2 gives 0 decimals, while Step
// 0.5 or 1.5 gives 1 (floor(1.5) is not 1.5). The upper bound is never below Min, even when the
// backend reports Max below Min. A step of zero keeps the spin box's default single step. setValue
// clamps a Value outside the range.
QDoubleSpinBox *RangeBox(QWidget *parent, const char *name, const TScanRange &r) {
  auto *box = new QDoubleSpinBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  // Whole steps (most resolutions, millimetres) need no decimals.
  const bool whole = r.Integer || (r.Step >= 1 && std::floor(r.Step) == r.Step);
  box->setDecimals(whole ? 0 : 1);
  box->setRange(r.Min, std::max(r.Min, r.Max));
  if (r.Step > 0) box->setSingleStep(r.Step);
  box->setValue(r.Value);
  return box;
}

// indexOf gives -1 when Value is not among Choices. std::max turns that into index 0, so the box
// starts on its first entry instead of on no selection.
QComboBox *ChoiceBox(QWidget *parent, const char *name, const TScanChoice &c) {
  auto *box = new QComboBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  box->addItems(c.Choices);
  box->setCurrentIndex(std::max<int>(0, c.Choices.indexOf(c.Value)));
  return box;
}

}  // namespace

// A current outside the scanner list falls back to row 0. Double-clicking a row accepts like OK,
// and that row is then what SelectedIndex returns.
TfrmScannerSelect::TfrmScannerSelect(QWidget *parent, const QStringList &scanners, int current)
    : QDialog(parent) {
  setObjectName(u"frmScannerSelect"_s);
  setWindowTitle(LangStr(kSelectTitle));
  lblScanners = new QLabel(LangStr(kScanners), this);
  lbScanners = new QListWidget(this);
  lbScanners->setObjectName(u"lbScanners"_s);
  lbScanners->addItems(scanners);
  lbScanners->setCurrentRow(current >= 0 && current < scanners.size() ? current : 0);
  btnOK = new QPushButton(LangStr(kOk), this);
  btnOK->setObjectName(u"btnOK"_s);
  btnOK->setDefault(true);
  btnCancel = new QPushButton(LangStr(kCancel), this);
  btnCancel->setObjectName(u"btnCancel"_s);
  auto *buttons = new QDialogButtonBox(this);
  buttons->addButton(btnOK, QDialogButtonBox::AcceptRole);
  buttons->addButton(btnCancel, QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(lbScanners, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(lblScanners);
  layout->addWidget(lbScanners);
  layout->addWidget(buttons);
  resize(420, 280);
}

// -1 when the list is empty, since setCurrentRow(0) then finds no row to make current.
int TfrmScannerSelect::SelectedIndex() const {
  return lbScanners->currentRow();
}

// FOptions keeps the whole set, so Options() can hand it back with only the edited values changed.
TfrmScanOptions::TfrmScanOptions(QWidget *parent, const TScanOptionSet &options)
    : QDialog(parent), FOptions(options) {
  setObjectName(u"frmScanOptions"_s);
  setWindowTitle(LangStr(kOptionsTitle));
  auto *form = new QFormLayout;
  if (options.Mode.Present) {
    cbMode = ChoiceBox(this, "cbMode", options.Mode);
    form->addRow(LangStr(kMode), cbMode);
  }
  if (options.Resolution.Present) {
    // A listed set of resolutions becomes a combo whose item data holds each number; otherwise a
    // spin box spans Min..Max. Only one of cbResolution and edResolution is ever created. With
    // List {100, 200, 300} and Value 200 the combo starts on index 1. A Value not in the list
    // starts on the first item.
    if (!options.Resolution.List.isEmpty()) {
      cbResolution = new QComboBox(this);
      cbResolution->setObjectName(u"cbResolution"_s);
      for (double v : options.Resolution.List) cbResolution->addItem(QString::number(v), v);
      cbResolution->setCurrentIndex(
          std::max<int>(0, options.Resolution.List.indexOf(options.Resolution.Value)));
      form->addRow(LangStr(kResolution), cbResolution);
    } else {
      edResolution = RangeBox(this, "edResolution", options.Resolution);
      form->addRow(LangStr(kResolution), edResolution);
    }
  }
  if (options.Source.Present) {
    cbSource = ChoiceBox(this, "cbSource", options.Source);
    form->addRow(LangStr(kSource), cbSource);
  }
  auto *layout = new QVBoxLayout(this);
  layout->addLayout(form);
  // The area group appears when any edge is present. Each spin box pointer is assigned inside its
  // addRow, so an absent edge keeps its null pointer and Options() leaves that value untouched.
  if (options.Left.Present || options.Top.Present || options.Right.Present ||
      options.Bottom.Present) {
    auto *area = new QGroupBox(LangStr(kArea), this);
    auto *grid = new QFormLayout(area);
    if (options.Left.Present)
      grid->addRow(LangStr(kLeft), edLeft = RangeBox(area, "edLeft", options.Left));
    if (options.Top.Present)
      grid->addRow(LangStr(kTop), edTop = RangeBox(area, "edTop", options.Top));
    if (options.Right.Present)
      grid->addRow(LangStr(kRight), edRight = RangeBox(area, "edRight", options.Right));
    if (options.Bottom.Present)
      grid->addRow(LangStr(kBottom), edBottom = RangeBox(area, "edBottom", options.Bottom));
    layout->addWidget(area);
  }
  btnScan = new QPushButton(LangStr(kScan), this);
  btnScan->setObjectName(u"btnScan"_s);
  btnScan->setDefault(true);
  btnCancel = new QPushButton(LangStr(kCancel), this);
  btnCancel->setObjectName(u"btnCancel"_s);
  auto *buttons = new QDialogButtonBox(this);
  buttons->addButton(btnScan, QDialogButtonBox::AcceptRole);
  buttons->addButton(btnCancel, QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

TScanOptionSet TfrmScanOptions::Options() const {
  TScanOptionSet s = FOptions;
  if (cbMode) s.Mode.Value = cbMode->currentText();
  if (cbSource) s.Source.Value = cbSource->currentText();
  // The combo's item data, not its text, gives the resolution, so the value is exactly the listed
  // double.
  if (cbResolution) s.Resolution.Value = cbResolution->currentData().toDouble();
  if (edResolution) s.Resolution.Value = edResolution->value();
  if (edLeft) s.Left.Value = edLeft->value();
  if (edTop) s.Top.Value = edTop->value();
  if (edRight) s.Right.Value = edRight->value();
  if (edBottom) s.Bottom.Value = edBottom->value();
  return s;
}

// Edges are compared only where both spin boxes exist. For example, Left 10 and Right 10 fails
// Right > Left, so the message is shown and the dialog stays open instead of accepting.
void TfrmScanOptions::accept() {
  const TScanOptionSet s = Options();
  if ((edLeft && edRight && s.Right.Value <= s.Left.Value) ||
      (edTop && edBottom && s.Bottom.Value <= s.Top.Value)) {
    MsgBox(MB_ICONERROR, LangStr(kEmptyArea));
    return;
  }
  QDialog::accept();
}
