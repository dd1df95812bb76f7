/*
 * Stands in for the system layer in tests. Each call that would act on the system appends one line
 * to Calls: the call's name, then its arguments joined by spaces. Each query answers from a public
 * field that the test sets beforehand. A test clears Calls, sets the fields, drives a dialog and
 * compares Calls with the lines it expects. Booleans appear as 1 or 0, so SetPrinterDocMode for
 * row 1, colour and not fine reads "SetPrinterDocMode 1 1 0".
 */
#pragma once
// A system layer that records what the start-up, the update, the printer
// switch and the settings dialogs ask of it.
#include <QString>
#include <QStringList>

#include <optional>

#include "core/SystemLayer.h"

class RecordingSystemLayer : public ISystemLayer {
 public:
  void RunElevated(const QString &program, const QStringList &arguments, int timeoutMs,
                   TElevatedEndHandler onEnd) override {
    Calls.append(
        QStringLiteral("RunElevated %1 %2 %3").arg(program, arguments.join(u' ')).arg(timeoutMs));
    // The end is reported only when the test set ElevatedEnd and the caller passed a handler.
    // Otherwise onEnd is never called.
    if (ElevatedEnd && onEnd) onEnd(*ElevatedEnd);
  }
  // How the elevated copies end, when the caller is to hear of it.
  std::optional<TElevatedEnd> ElevatedEnd;
  bool FaxPrinterUpdateNeeded() override { return PrinterNeeded; }
  void InstallFaxPrinterVerbose(bool force) override {
    Calls.append(QStringLiteral("InstallFaxPrinterVerbose %1").arg(force));
  }
  void InstallFaxPrinterSilent() override {
    Calls.append(QStringLiteral("InstallFaxPrinterSilent"));
  }
  void UninstallFaxPrinter() override { Calls.append(QStringLiteral("UninstallFaxPrinter")); }
  void RunElevatedFaxPrinterUpdate() override {
    Calls.append(QStringLiteral("RunElevatedFaxPrinterUpdate"));
  }
  void RunElevatedFaxPrinterInstall() override {
    Calls.append(QStringLiteral("RunElevatedFaxPrinterInstall"));
  }
  // IsUserAdmin and HasAdminRights both answer from the single Admin field.
  bool IsUserAdmin() override { return Admin; }
  bool HasAdminRights() override { return Admin; }
  void AutoConfigureConnection(TQZIniFile &) override {
    Calls.append(QStringLiteral("AutoConfigureConnection"));
  }
  bool GetPrinterDocMode(int row, bool &color, bool &fine) override {
    Calls.append(QStringLiteral("GetPrinterDocMode %1").arg(row));
    // The outputs are filled from Color and Fine even when DocModeReadable is false.
    color = Color;
    fine = Fine;
    return DocModeReadable;
  }
  bool SetPrinterDocMode(int row, bool color, bool fine) override {
    Calls.append(QStringLiteral("SetPrinterDocMode %1 %2 %3").arg(row).arg(color).arg(fine));
    return DocModeWritable;
  }
  void InstallPrinterWithMessage(int row) override {
    Calls.append(QStringLiteral("InstallPrinterWithMessage %1").arg(row));
  }
  void RunElevatedPrinterInstall(int row) override {
    Calls.append(QStringLiteral("RunElevatedPrinterInstall %1").arg(row));
  }
  void UninstallPrinterWithMessage(int row) override {
    Calls.append(QStringLiteral("UninstallPrinterWithMessage %1").arg(row));
  }
  void RunElevatedPrinterUninstall(int row) override {
    Calls.append(QStringLiteral("RunElevatedPrinterUninstall %1").arg(row));
  }
  bool SetPrinterDebugLevel(int row, qint32 level) override {
    Calls.append(QStringLiteral("SetPrinterDebugLevel %1 %2").arg(row).arg(level));
    return DebugLevelWritable;
  }
  // Every recorded call, oldest first. Tests clear it between steps.
  QStringList Calls;
  // By default reads and writes succeed, no printer update is needed and the user is an
  // administrator.
  bool DebugLevelWritable = true;
  bool Color = false, Fine = false, DocModeReadable = true, DocModeWritable = true;
  bool PrinterNeeded = false;
  bool Admin = true;
};
