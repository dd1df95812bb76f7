#pragma once
// The pages of the provider's web portal: profile (1), sign-up (2) and
// account (3).
//
// The profile and account pages carry the account's access key. The key is
// never logged and never put on a command line (which every user of the
// machine can read): the browser is handed a private page (mode 0600, in a
// folder only the user may enter) that forwards to the address.
#include <QString>

class TQZIniFile;

// The address of the page for a base address, a kind and an access key
// (the key is percent-encoded); for kinds 1 and 3 without a key, the base
// address alone. Empty for an unknown kind.
QString BuildPortalUrl(const QString &baseUrl, int Kind, const QString &AccessKey);
// The same with the key fetched from the server (kinds 1 and 3).
QString BuildPortalUrl(TQZIniFile &Ini, int Kind);

// Writes the forwarding page for the address and returns its path; empty
// when it cannot be written.
QString WritePortalForwardingPage(TQZIniFile &Ini, const QString &url);

// Opens the page of the kind in the user's browser (the result of the
// opener is not looked at).
void OpenPortalPage(TQZIniFile &Ini, int Kind);
