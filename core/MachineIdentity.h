#pragma once
// The machine's identity towards the provider's server: the client
// identifier "ClientId", a GUID text created once per machine and kept in
// the machine hive of the key store (platform/KeyStore.h).
#include <QString>

// Where the identifier is looked for: first the fax security key, then the
// print key, where the program and the client library create it.
inline constexpr char kFaxSecurityKey[] = "Software\\Microsoft\\Fax\\Security";
inline constexpr char kPrintKey[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Print";
inline constexpr char kClientIdValue[] = "ClientId";

// A new GUID text: 36 upper-case hexadecimal digits in groups of 8, 4, 4, 4
// and 12, joined by "-", without braces.
QString CreateGUIDString();
// The same form from the pseudo-random generator, used when the system
// cannot make a GUID: the first part is the product of two numbers from 0 to
// 65534, the 16-bit parts are from 0 to 65534, each of the eight bytes from 0
// to 254.
QString CreateFallbackGUIDString();

// The machine's client identifier: read under the fax security key, else
// under the print key, where a new one is created when it is missing or
// unreadable. Reading and creating need the right to change the machine
// hive (as opening the registry keys needed administrator rights); without
// it the result is empty and nothing is written. Never raises.
QString GetClientId();
