#include "MailTestSupport.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QProcess>

namespace mailtest {

bool WriteFile(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray ReadFile(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray PngBytes(const QColor &color, int size) {
  QImage image(size, size, QImage::Format_RGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

QByteArray RunPython(const char *script, const QStringList &args, QString *error, int timeoutMs) {
  QProcess py;
  py.start(QStringLiteral("python3"),
           QStringList{QStringLiteral("-c"), QString::fromUtf8(script)} + args);
  if (!py.waitForFinished(timeoutMs) || py.exitStatus() != QProcess::NormalExit ||
      py.exitCode() != 0) {
    if (error) *error = QString::fromUtf8(py.readAllStandardError());
    return QByteArray();
  }
  QByteArray out = py.readAllStandardOutput();
  if (out.isNull()) out = QByteArray("");
  return out;
}

QByteArray Sha256(const QByteArray &bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

}  // namespace mailtest
