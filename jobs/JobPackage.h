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
// The folder may be shared with other accounts: it is listed through its
// descriptor, only plain files are packed, each read through the
// descriptor opened for it (a name swapped for a link or FIFO after the
// listing is left out), and the package is made in a folder of this
// process alone, then moved into place.
QStringList PackJobFiles(const QString &folder, const QString &identifier,
                         const QString &packagePath);
