// libFuzzer target for pictures loaded onto the fax page: whatever the
// bytes, a JPEG (with the turn its EXIF data asks for), PNG, GIF or BMP file
// read, checked, fitted to the page and turned as the page loads it ends in
// one picture within the page or in an error in the user's language, never
// in a fault of memory or a hang.
//
// The first byte chooses the file's name (bits 0-1: .jpg, .png, .gif,
// .bmp) and, with bit 2, sets every PNG chunk's checksum right, so that
// changed PNG data gets past the checksums to the decoding; the rest is the
// file.
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QtEndian>

#include <zlib.h>

#include <cstdint>
#include <cstdlib>

#include "foundation/Exceptions.h"
#include "jobs/fmFaxPage.h"

namespace {

// The PNG with each chunk's checksum made right, as far as its chunks go.
void MendPngChecksums(QByteArray &png) {
  if (!png.startsWith("\x89PNG\r\n\x1A\n")) return;
  for (qsizetype at = 8; at + 12 <= png.size();) {
    const quint32 length = qFromBigEndian<quint32>(png.constData() + at);
    if (length > quint32(png.size() - at - 12)) return;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(png.constData() + at + 4),
                            uInt(length + 4));
    qToBigEndian<quint32>(quint32(crc), png.data() + at + 8 + length);
    at += 12 + qsizetype(length);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QGuiApplication app(*argc, *argv);
  // The picture reader's warnings on every damaged input only slow the run.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  static QTemporaryDir dir;
  static const char *const kNames[] = {"picture.jpg", "picture.png", "picture.gif",
                                       "picture.bmp"};
  const QString path = dir.filePath(QLatin1String(kNames[data[0] & 3]));
  QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
  if (data[0] & 4) MendPngChecksums(bytes);
  {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
      abort();
  }
  int pictures = 0;
  try {
    faxpage::LoadPictureFile(path, dir.path(), [&pictures](const QImage &picture) {
      ++pictures;
      if (picture.isNull() || picture.width() > faxpage::kPageWidth ||
          picture.height() > faxpage::kPageHeight)
        abort();
    });
    if (pictures != 1) abort();
  } catch (const EMerowinError &) {
  }
  QFile::remove(path);
  return 0;
}
