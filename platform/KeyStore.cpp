/*
 * Keeps registry-style text values in a hive file, one "<key>\<name>=<value>" line each. ReadValue
 * reads the whole file under a shared lock, and WriteValue rewrites it whole under the exclusive
 * lock through UpdateFileLocked. Both split the bytes with SplitLines and find the entry with
 * FindLine on the string FullName builds, so reading and writing match lines the same way.
 */
#include "platform/KeyStore.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <unistd.h>

#include "platform/LockedFile.h"
#include "platform/PlatformPaths.h"

namespace platform {
namespace {

// Trailing backslashes of the key are dropped, so "A\B\" and "A\B" both give "A\B\name"; an empty
// key gives "\name".
QString FullName(const QString &key, const QString &name) {
  QString path = key;
  while (path.endsWith(QLatin1Char('\\'))) path.chop(1);
  return path + QLatin1Char('\\') + name;
}

bool Writable(const QString &path) {
  return ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

// A CR, LF or NUL would split a line or cut it short, and so break the one-value-a-line format.
bool HasBreak(const QString &text) {
  for (QChar c : text)
    if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0)) return true;
  return false;
}

// Index of the line that holds the value, or -1.
qsizetype FindLine(const QStringList &lines, const QString &full) {
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const qsizetype eq = lines.at(i).indexOf(QLatin1Char('='));
    // A line with no "=" or with "=" first is skipped. The text before the first "=" is trimmed
    // and compared without case, so " a\b =x" matches "A\B". The first match wins.
    if (eq > 0 && lines.at(i).left(eq).trimmed().compare(full, Qt::CaseInsensitive) == 0) return i;
  }
  return -1;
}

QStringList SplitLines(const QByteArray &bytes) {
  // Carriage returns are chopped so that files with CRLF line ends match too.
  QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
  for (QString &l : lines)
    if (l.endsWith(QLatin1Char('\r'))) l.chop(1);
  // The empty piece after the final newline is dropped, so a rewrite adds no blank line.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

}  // namespace

KeyStore::KeyStore(Hive hive) : fileName_(HiveFile(hive)) {}

KeyStore::KeyStore(const QString &fileName) : fileName_(fileName) {}

QString KeyStore::HiveFile(Hive hive) {
  if (hive == Machine) return RootDataDir() + QStringLiteral("/machine.keys");
  return UserConfigDir() + QStringLiteral("/user.keys");
}

bool KeyStore::CanWrite() const {
  const QFileInfo info(fileName_);
  if (!Writable(info.absolutePath())) return false;
  return !info.exists() || Writable(fileName_);
}

std::optional<QString> KeyStore::ReadValue(const QString &key, const QString &name) const {
  QByteArray bytes;
  bool exists = false;
  QString error;
  if (!ReadFileShared(fileName_, &bytes, &exists, &error) || !exists) return std::nullopt;
  const QStringList lines = SplitLines(bytes);
  const qsizetype i = FindLine(lines, FullName(key, name));
  if (i < 0) return std::nullopt;
  // The value is everything after the first "=", so a value may itself hold "=".
  return lines.at(i).mid(lines.at(i).indexOf(QLatin1Char('=')) + 1);
}

bool KeyStore::WriteValue(const QString &key, const QString &name, const QString &value) {
  // Neither the key nor the name may hold "=", or the key would end early on reading.
  if (HasBreak(key) || HasBreak(name) || HasBreak(value) || name.isEmpty() ||
      name.contains(QLatin1Char('=')) || name.contains(QLatin1Char('\\')) ||
      key.contains(QLatin1Char('=')))
    return false;
  // A hive that cannot be written is refused before any lock is taken. UpdateFileLocked would
  // otherwise create a missing file.
  if (!CanWrite()) return false;
  const QString full = FullName(key, name);
  QString error;
  return UpdateFileLocked(
      fileName_,
      [&](const QByteArray &old, bool) -> std::optional<QByteArray> {
        QStringList lines = SplitLines(old);
        const qsizetype i = FindLine(lines, full);
        const QString line = full + QLatin1Char('=') + value;
        if (i >= 0)
          lines[i] = line;
        else
          lines.append(line);
        // Every line is written back with LF alone and a final newline, so CRLF lines come out as
        // LF.
        return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
      },
      &error);
}

}  // namespace platform
