#pragma once
// The job package: the zip archive of a job's files that goes to the
// server with its parameters.
#include <QString>
#include <QStringList>

// Packs every file of the folder named identifier.<any extension> into
// packagePath (an old package is replaced; the new one is written under a
// temporary name and renamed). The package itself and the kept parameters
// (".job") are never packed, though the mask matches them. Returns the
// names packed; raises EMerowinError when the package cannot be written.
QStringList PackJobFiles(const QString &folder, const QString &identifier,
                         const QString &packagePath);
