#pragma once
// Helpers of the e-mail tests: small files, python3 and outside readers.
#include <QByteArray>
#include <QColor>
#include <QString>
#include <QStringList>

namespace mailtest {

bool WriteFile(const QString &path, const QByteArray &bytes);
QByteArray ReadFile(const QString &path);
// A small PNG picture of one colour.
QByteArray PngBytes(const QColor &color, int size = 8);
// Runs python3 with the script and arguments, for at most timeoutMs;
// stdout, or a null array on failure (with the reason in error).
QByteArray RunPython(const char *script, const QStringList &args, QString *error = nullptr,
                     int timeoutMs = 120000);
QByteArray Sha256(const QByteArray &bytes);

}  // namespace mailtest
