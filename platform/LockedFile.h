#pragma once
// Small files that several processes read and change at the same time
// (settings files, the key store).
//
// A reader takes a shared lock (flock) for the time of the read. A change
// takes the exclusive lock of the file, reads it again, computes the new
// content and writes it whole: to a temporary file in the same folder, then
// renamed over the old one. So every reader sees the old or the new content,
// never a part, and two writers never lose each other's changes.
//
// When the rename is refused (a folder with the sticky bit and a file that
// belongs to another user), the content is written in place while the
// exclusive lock is held; readers wait for it through their shared lock.
//
// A new file takes the write bits for group and others from its folder, so
// that a folder shared by the users of the program keeps its files writable
// for all of them. A replaced file keeps its mode.
#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace platform {

// Reads the whole file. A missing file is no error: *exists becomes false and
// data empty. False with *error set when the file exists but cannot be read.
bool ReadFileShared(const QString &path, QByteArray *data, bool *exists, QString *error);

// Computes the new content from the current one (empty and exists=false for a
// missing file) under the exclusive lock. std::nullopt means "no change" and
// leaves the file as it is (a missing file is not created). False with *error
// set when the file cannot be written; the file is then unchanged.
using FileChange = std::function<std::optional<QByteArray>(const QByteArray &old, bool exists)>;
bool UpdateFileLocked(const QString &path, const FileChange &change, QString *error);

}  // namespace platform
