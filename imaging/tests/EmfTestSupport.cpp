/*
 * Builds and checks metafiles for the EMF player tests: Raw assembles little-endian records field
 * by field and patches each record's size when it ends, and Splice and Wrap turn such records into
 * whole metafiles, either by replacing marker records in a fixture or by adding a header and end
 * record. Render plays a metafile onto a white image sized from its frame, and DiffFraction and
 * CompareGolden measure that image against another or a stored PNG. LogCapture redirects the debug
 * log into a list while it lives. With MEROWIN_UPDATE_GOLDEN set to 1, CompareGolden and SaveSeed
 * write files instead of checking.
 */
#include "imaging/tests/EmfTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>

#include <cstring>

#include "imaging/emf/DebugLog.h"
#include "imaging/emf/EnhMetaFile.h"
#include "imaging/emf/MetaToDC.h"
#include "tests/support/TestSupport.h"

namespace emftest {

// Saves the current level for the destructor and appends each log line to lines; a later capture
// replaces this output, and either destructor clears it.
LogCapture::LogCapture(int level) : previous_(GlobalDebugLog()->Level()) {
  GlobalDebugLog()->SetLevel(level);
  SetDebugLogOutput([this](const QString &line) { lines << line; });
}

LogCapture::~LogCapture() {
  SetDebugLogOutput(nullptr);
  GlobalDebugLog()->SetLevel(previous_);
}

// Writes the type and a zero size word that End overwrites; start_ marks where End measures from.
Raw &Raw::Begin(uint32_t type) {
  start_ = data_.size();
  U32(type);
  U32(0);
  return *this;
}

// Least significant byte first, as EMF requires, whatever the host's byte order.
Raw &Raw::U32(uint32_t v) {
  const char b[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
  data_.append(b, 4);
  return *this;
}

Raw &Raw::U16(uint16_t v) {
  const char b[2] = {char(v & 0xFF), char(v >> 8)};
  data_.append(b, 2);
  return *this;
}

// Copies the float's bits unchanged into a 32-bit word.
Raw &Raw::F32(float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  return U32(u);
}

Raw &Raw::Bytes(const QByteArray &b) {
  data_.append(b);
  return *this;
}

// Pads with zeros until the record length counted from start_ is a multiple of 4; the 78-byte
// one-character text record grows to 80.
Raw &Raw::Pad() {
  while ((data_.size() - start_) % 4) data_.append('\0');
  return *this;
}

// Writes the padded length into bytes 4 to 7 of the record and counts one record.
Raw &Raw::End() {
  Pad();
  const uint32_t size = uint32_t(data_.size() - start_);
  for (int i = 0; i < 4; ++i) data_[start_ + 4 + i] = char((size >> (8 * i)) & 0xFF);
  ++count_;
  return *this;
}

// Builds a 40-byte info header with a negative height for top-down rows, plus pixel rows each
// padded to 4 bytes; only 1-bit images get a palette.
Dib MakeDib(const QImage &source, int bpp, bool topDown) {
  const QImage image = source.convertToFormat(QImage::Format_RGB32);
  const int w = image.width(), h = image.height();
  Raw head;
  head.U32(40).I32(w).I32(topDown ? -h : h).U16(1).U16(uint16_t(bpp)).U32(0).U32(0).U32(0).U32(0);
  QVector<QRgb> colors;
  // The palette holds the first two distinct colours in row order, padded with white; pixels equal
  // to the second entry get a 1 bit, all others 0.
  if (bpp == 1) {
    for (int y = 0; y < h && colors.size() < 2; ++y)
      for (int x = 0; x < w && colors.size() < 2; ++x)
        if (!colors.contains(image.pixel(x, y))) colors << image.pixel(x, y);
    while (colors.size() < 2) colors << qRgb(255, 255, 255);
    head.U32(2).U32(0);
    // A QRgb masked to 24 bits lands in memory as blue, green, red and zero, the order of a
    // palette entry.
    for (QRgb c : colors) head.U32(c & 0xFFFFFF);
  } else {
    head.U32(0).U32(0);
  }
  // Rows round up to 32 bits: 8 pixels at 1 bit take 4 bytes, and 50 pixels at 24 bits take 152
  // rather than 150.
  const int stride = ((w * bpp + 31) / 32) * 4;
  QByteArray bits(stride * h, '\0');
  for (int row = 0; row < h; ++row) {
    // Bottom-up DIBs store the image's last row first.
    const int y = topDown ? row : h - 1 - row;
    char *dst = bits.data() + row * stride;
    for (int x = 0; x < w; ++x) {
      const QRgb c = image.pixel(x, y);
      if (bpp == 1) {
        // Bit 7 of each byte is the leftmost of its eight pixels.
        if (c == colors[1]) dst[x / 8] = char(dst[x / 8] | (0x80 >> (x % 8)));
      } else if (bpp == 24) {
        dst[3 * x] = char(qBlue(c));
        dst[3 * x + 1] = char(qGreen(c));
        dst[3 * x + 2] = char(qRed(c));
      } else {
        dst[4 * x] = char(qBlue(c));
        dst[4 * x + 1] = char(qGreen(c));
        dst[4 * x + 2] = char(qRed(c));
        dst[4 * x + 3] = char(qAlpha(c));
      }
    }
  }
  return {head.Data(), bits};
}

namespace {

uint32_t Get32(const QByteArray &b, qsizetype off) {
  uint32_t v;
  std::memcpy(&v, b.constData() + off, 4);
  return v;
}

void Put32(QByteArray &b, qsizetype off, uint32_t v) {
  std::memcpy(b.data() + off, &v, 4);
}

}  // namespace

// Stops at the end of the data or at a size below 8 or past it; each type-58 record is replaced in
// turn by the next Raw, an empty Raw just drops it, and markers beyond the list are kept; the
// header's total size at offset 48 and record count at 52 are then rewritten.
QByteArray Splice(const QByteArray &emf, const std::vector<Raw> &raw) {
  QByteArray out;
  size_t marker = 0;
  int records = 0;
  qsizetype pos = 0;
  while (pos + 8 <= emf.size()) {
    const uint32_t type = Get32(emf, pos), size = Get32(emf, pos + 4);
    if (size < 8 || pos + size > emf.size()) break;
    if (type == 58 && marker < raw.size()) {
      out.append(raw[marker].Data());
      records += raw[marker].Count();
      ++marker;
    } else {
      out.append(emf.mid(pos, size));
      ++records;
    }
    pos += size;
  }
  Put32(out, 48, uint32_t(out.size()));
  Put32(out, 52, uint32_t(records));
  return out;
}

QByteArray Wrap(const Raw &records, int frameW, int frameH, int dpi) {
  // Device bounds are the frame in pixels at dpi, rounded: a 2540 frame at 1000 dpi gives 1000.
  const int devW = int(frameW / 2540.0 * dpi + 0.5), devH = int(frameH / 2540.0 * dpi + 0.5);
  Raw h;
  h.Begin(1).I32(0).I32(0).I32(devW - 1).I32(devH - 1);
  h.I32(0).I32(0).I32(frameW).I32(frameH);
  h.U32(0x464D4520).U32(0x10000).U32(0).U32(0).U16(64).U16(0).U32(0).U32(0).U32(0);
  // Reference device: 1000 mm at dpi.
  h.I32(int(1000 / 25.4 * dpi + 0.5)).I32(int(1000 / 25.4 * dpi + 0.5)).I32(1000).I32(1000);
  h.U32(0).U32(0).U32(0).End();
  Raw eof;
  // A 20-byte end record with no palette entries.
  eof.Begin(14).U32(0).U32(16).U32(20).End();
  QByteArray out = h.Data() + records.Data() + eof.Data();
  Put32(out, 48, uint32_t(out.size()));
  // The record count includes the header and end records.
  Put32(out, 52, uint32_t(records.Count() + 2));
  return out;
}

// The frame is in hundredths of a millimetre, so its width over 2540 times dpi gives pixels;
// painter.end() finishes all drawing before the image is returned.
QImage Render(const QByteArray &bytes, bool grey, int dpi) {
  const HENHMETAFILE emf = emf::TEnhMetaFile::FromBytes(bytes);
  const auto &h = emf->Header();
  const int w = int((h.frameRight - h.frameLeft) / 2540.0 * dpi + 0.5);
  const int ht = int((h.frameBottom - h.frameTop) / 2540.0 * dpi + 0.5);
  QImage image(w, ht, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  EnhMetaFileToDC(&painter, emf, QRect(0, 0, w, ht), grey);
  painter.end();
  return image;
}

// Counts pixels where any channel differs by more than 48; images of different sizes count as
// wholly different, 1.0.
double DiffFraction(const QImage &a0, const QImage &b0) {
  if (a0.size() != b0.size()) return 1.0;
  const QImage a = a0.convertToFormat(QImage::Format_RGB32);
  const QImage b = b0.convertToFormat(QImage::Format_RGB32);
  qint64 differing = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto *la = reinterpret_cast<const QRgb *>(a.constScanLine(y));
    const auto *lb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      if (std::abs(qRed(la[x]) - qRed(lb[x])) > 48 ||
          std::abs(qGreen(la[x]) - qGreen(lb[x])) > 48 ||
          std::abs(qBlue(la[x]) - qBlue(lb[x])) > 48)
        ++differing;
    }
  }
  return double(differing) / (double(a.width()) * a.height());
}

// Returns an empty string on a match, otherwise a message; more than 0.2% differing pixels fails
// and saves the actual image in the temp directory.
QString CompareGolden(const QImage &image, const QString &name) {
  const QString path = TEST_DATA(QStringLiteral("golden/") + name + QStringLiteral(".png"));
  if (qEnvironmentVariableIntValue("MEROWIN_UPDATE_GOLDEN") == 1) {
    QDir().mkpath(QFileInfo(path).path());
    // In update mode the image is stored as the new golden and reported as matching without a
    // comparison.
    image.convertToFormat(QImage::Format_RGB888).save(path);
    return QString();
  }
  const QImage golden(path);
  if (golden.isNull()) return QStringLiteral("golden image %1 missing").arg(path);
  if (golden.size() != image.size())
    return QStringLiteral("size %1x%2, golden %3x%4")
        .arg(image.width())
        .arg(image.height())
        .arg(golden.width())
        .arg(golden.height());
  const double diff = DiffFraction(image, golden);
  if (diff > 0.002) {
    image.save(QDir::temp().filePath(name + QStringLiteral("-actual.png")));
    return QStringLiteral("%1% of the pixels differ from %2").arg(diff * 100, 0, 'f', 3).arg(path);
  }
  return QString();
}

// Writes a fuzzing seed only in update mode; a file that cannot be opened is skipped without an
// error.
void SaveSeed(const QString &name, const QByteArray &emf) {
  if (qEnvironmentVariableIntValue("MEROWIN_UPDATE_GOLDEN") != 1) return;
  const QString path =
      TEST_DATA(QStringLiteral("../fuzz/seeds/emf/") + name + QStringLiteral(".emf"));
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  if (file.open(QIODevice::WriteOnly)) file.write(emf);
}

QByteArray ToBytes(const std::vector<uint8_t> &v) {
  return QByteArray(reinterpret_cast<const char *>(v.data()), qsizetype(v.size()));
}

}  // namespace emftest
