#pragma once
// Unpacking a job's journal archive into the journal folder.
#include <QString>
#include <QStringList>

// Extracts every file entry of the zip archive into destDir under its bare
// name (the part after the last "/", "\" or ":"), so no entry can land
// outside destDir whatever path it stores ("../x", "/etc/x", "a\..\x").
// Entries without a usable name ("", ".", "..") and folder entries are
// skipped. Each file is written whole or not at all and replaces a file of
// the same name. Returns the names written; raises EClientError when the
// archive cannot be read or a file cannot be written.
QStringList ExtractArchiveFlat(const QString &zipFile, const QString &destDir);

// The bare name of an archive entry as described above; empty when unusable.
QString ArchiveEntryBareName(const QString &entryName);
