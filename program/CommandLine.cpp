#include "program/CommandLine.h"

#include <QLocale>

#include "core/dmQZPMain.h"
#include "foundation/Notification.h"

using namespace Qt::StringLiterals;

bool SwitchMatches(const QString &parameter, const QString &name) {
  if (parameter.size() < 2) return false;
  const QLocale locale = QLocale::system();
  return locale.toUpper(parameter.mid(1)) == locale.toUpper(name);
}

bool FindCmdLineSwitch(const QStringList &parameters, const QString &name) {
  for (const QString &p : parameters)
    if (SwitchMatches(p, name)) return true;
  return false;
}

TSwitchHandlers ProgramSwitchHandlers() {
  return {.Printer = HandlePrinterSwitch, .InstallUpdate = HandleInstallUpdateSwitch, .Kill = [] {
            PostToAllTopLevelWindows(TerminateMessage, 0, 0);
          }};
}

TSwitch HandleCommandLineSwitches(const QStringList &parameters, const TSwitchHandlers &handlers) {
  if (FindCmdLineSwitch(parameters, u"PRINTER"_s)) {
    if (handlers.Printer) handlers.Printer(parameters);
    return TSwitch::Printer;
  }
  if (FindCmdLineSwitch(parameters, u"IU"_s)) {
    if (handlers.InstallUpdate) handlers.InstallUpdate(parameters);
    return TSwitch::InstallUpdate;
  }
  if (FindCmdLineSwitch(parameters, u"KILL"_s)) {
    if (handlers.Kill) handlers.Kill();
    return TSwitch::Kill;
  }
  return TSwitch::None;
}
