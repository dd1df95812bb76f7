#pragma once
// The command line of the program: the maintenance switches, each of which
// does its work and ends the program without a window. (The job command
// "AUFTRAG" is the main window's: JobCommandIdentifier in jobs/fmQZPOffice.h.)
//
// A switch is recognised in any parameter whose text from its second
// character on equals the switch name, case ignored: /PRINTER, -printer and
// xPrinter all match (SwitchMatches, foundation/SystemTools.h). The first
// character is never looked at, so a bare "IU" is "U" and matches nothing;
// anything appended ("/IUX") does not match either.
#include <QString>
#include <QStringList>

#include <functional>

#include "foundation/SystemTools.h"

enum class TSwitch { None, Printer, InstallUpdate, Kill };

// The work of each switch; the program's are the core's handlers and the
// posting of "QZPTerminate" to every running copy.
struct TSwitchHandlers {
  std::function<void(const QStringList &parameters)> Printer;
  std::function<void(const QStringList &parameters)> InstallUpdate;
  std::function<void()> Kill;
};
TSwitchHandlers ProgramSwitchHandlers();

// Runs the first switch of the line in the order PRINTER, IU, KILL (only
// that one, whatever else the line holds) and names it; None when the line
// holds no switch. parameters: the command line without the program path.
TSwitch HandleCommandLineSwitches(const QStringList &parameters, const TSwitchHandlers &handlers);
