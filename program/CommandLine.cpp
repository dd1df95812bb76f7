/*
 * Gives the program its switch handlers and runs the first switch found. The order is fixed:
 * PRINTER, then IU, then KILL. A handler that is left empty is skipped, but its switch is still
 * named.
 */
#include "program/CommandLine.h"

#include "core/dmQZPMain.h"
#include "foundation/Notification.h"

using namespace Qt::StringLiterals;

TSwitchHandlers ProgramSwitchHandlers() {
  // KILL sends TerminateMessage, with both arguments zero, to every top-level window.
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
