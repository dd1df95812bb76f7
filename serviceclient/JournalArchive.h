#pragma once
// Unpacking a job's journal archive into the journal folder.
#include <QString>
#include <QtGlobal>
#include <QStringList>

// Extracts every file entry of the zip archive into destDir under its bare
// name (the part after the last "/", "\" or ":"), so no entry can land
// outside destDir whatever path it stores ("../x", "/etc/x", "a\..\x").
// Entries without a usable name ("", ".", "..") and folder entries are
// skipped. Each file is written whole or not at all and replaces a file of
// the same name. Returns the names written; raises EClientError when the
// archive cannot be read or a file cannot be written.
//
// The files of one archive together may hold at most maxBytes: an archive
// that unpacks to more (what its directory claims or what its entries
// really give) raises EClientError, and then no file of it is written.
// Everything is unpacked into a folder of this process alone (0700) made
// below a descriptor of destDir, through descriptors (new files, never a
// link), and moved into place from descriptor to descriptor only when the
// whole archive has been read: destDir may be shared with other accounts.
// The archive itself is read through a descriptor of its own (a link or
// anything but a plain file at its name is refused).
QStringList ExtractArchiveFlat(const QString &zipFile, const QString &destDir, qint64 maxBytes);

// The most one journal archive may unpack to, from the system setting
// [QuazelProf] "JournalUnpackLimit" (in MB).
qint64 JournalUnpackLimit();

// The bare name of an archive entry as described above; empty when unusable.
QString ArchiveEntryBareName(const QString &entryName);
