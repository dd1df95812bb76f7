#pragma once
// Why a file or folder the program works with cannot be used, told to the
// user: the path, the reason and what to change, in the interface language,
// never the bare text of the system's error number.
#include <QString>

// The text for err, the errno a failing call on the path left. ELOOP is
// what the program's folder walk gives for a link it does not follow
// (platform/SharedFolder.h): one another account may have placed.
QString FileErrorText(const QString &path, int err);
