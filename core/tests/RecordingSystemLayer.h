#pragma once
// A system layer that records what the start-up and the update ask of it.
#include <QString>
#include <QStringList>

#include "core/SystemLayer.h"

class RecordingSystemLayer : public ISystemLayer {
 public:
  void RunElevated(const QString &program, const QStringList &arguments, int timeoutMs) override {
    Calls.append(
        QStringLiteral("RunElevated %1 %2 %3").arg(program, arguments.join(u' ')).arg(timeoutMs));
  }
  bool FaxPrinterUpdateNeeded() override { return PrinterNeeded; }
  void InstallFaxPrinterVerbose(bool force) override {
    Calls.append(QStringLiteral("InstallFaxPrinterVerbose %1").arg(force));
  }
  void InstallFaxPrinterSilent() override {
    Calls.append(QStringLiteral("InstallFaxPrinterSilent"));
  }
  void RunElevatedFaxPrinterUpdate() override {
    Calls.append(QStringLiteral("RunElevatedFaxPrinterUpdate"));
  }
  void RunElevatedFaxPrinterInstall() override {
    Calls.append(QStringLiteral("RunElevatedFaxPrinterInstall"));
  }
  bool IsUserAdmin() override { return Admin; }
  bool HasAdminRights() override { return Admin; }
  void AutoConfigureConnection(TQZIniFile &) override {
    Calls.append(QStringLiteral("AutoConfigureConnection"));
  }
  bool StartProgramAs(const QString &program, uid_t user) override {
    Calls.append(QStringLiteral("StartProgramAs %1 %2").arg(program).arg(user));
    return true;
  }
  QStringList Calls;
  bool PrinterNeeded = false;
  bool Admin = true;
};
