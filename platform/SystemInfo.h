#pragma once
// Facts about the machine and the user, in place of the Windows version
// information, the access token and the per-user printer profile.
#include <QString>

namespace platform {

// The kernel's release ("6.1.0-18-amd64"), split into its first three
// numbers. False when uname fails or the release starts with no number.
bool KernelVersion(int &major, int &minor, int &patch);

// The machine's hardware name as uname gives it ("x86_64", "aarch64").
QString MachineHardwareName();

// The login name of the effective user; empty when it cannot be read.
QString EffectiveUserName();

// True when the process runs with root rights (effective user id 0).
bool IsElevated();

// The user's default printer: $LPDEST, else $PRINTER, else the default
// destination CUPS gives for the user (lpoptions, then the server's).
// Empty when there is none.
QString DefaultPrinterName();

}  // namespace platform
