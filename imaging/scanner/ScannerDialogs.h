#pragma once
// The scanner's own dialogs: choosing one of several scanners, and the
// settings shown before a scan (mode, resolution, source, area), built from
// what the device offers.
#include <QDialog>

#include "imaging/scanner/ScanOptions.h"

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QListWidget;
class QPushButton;

class TfrmScannerSelect : public QDialog {
  Q_OBJECT
 public:
  TfrmScannerSelect(QWidget *parent, const QStringList &scanners, int current);
  int SelectedIndex() const;

  QLabel *lblScanners;
  QListWidget *lbScanners;
  QPushButton *btnOK, *btnCancel;
};

class TfrmScanOptions : public QDialog {
  Q_OBJECT
 public:
  TfrmScanOptions(QWidget *parent, const TScanOptionSet &options);
  // The options as the user set them.
  TScanOptionSet Options() const;
  void accept() override;

  QComboBox *cbMode = nullptr, *cbSource = nullptr, *cbResolution = nullptr;
  QDoubleSpinBox *edResolution = nullptr;
  QDoubleSpinBox *edLeft = nullptr, *edTop = nullptr, *edRight = nullptr, *edBottom = nullptr;
  QPushButton *btnScan, *btnCancel;

 private:
  TScanOptionSet FOptions;
};
