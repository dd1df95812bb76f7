#pragma once
// Helpers of the EMF tests: raw records written by hand for what the
// fixture writer lacks, splicing them into a fixture, rendering at 196 dpi
// and comparing with golden images.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include "tests/support/TestSupport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace emftest {

// Records written by hand: little-endian fields, the size filled in by End().
class Raw {
 public:
  Raw &Begin(uint32_t type);
  Raw &U32(uint32_t v);
  Raw &I32(int32_t v) { return U32(uint32_t(v)); }
  Raw &U16(uint16_t v);
  Raw &F32(float v);
  Raw &Bytes(const QByteArray &b);
  Raw &Pad();  // to a multiple of 4
  Raw &End();
  // Offset of the next byte from the start of the open record.
  uint32_t Here() const { return uint32_t(data_.size() - start_); }
  const QByteArray &Data() const { return data_; }
  int Count() const { return count_; }

 private:
  QByteArray data_;
  qsizetype start_ = 0;
  int count_ = 0;
};

// Lines of the debug log while a test runs (level set for the test).
class LogCapture {
 public:
  explicit LogCapture(int level);
  ~LogCapture();
  QStringList lines;

 private:
  int previous_;
};

// A DIB (BITMAPINFOHEADER, colour table, bits) of the given pixels.
// bpp 1 (colours 0 and 1 = palette entries), 24 or 32; topDown stores a
// negative height.
struct Dib {
  QByteArray bmi;
  QByteArray bits;
};
Dib MakeDib(const QImage &image, int bpp, bool topDown);

// Replaces the n-th marker record (SETMITERLIMIT) of emf by the records of
// raw[n] and fixes the header's byte and record counts.
QByteArray Splice(const QByteArray &emf, const std::vector<Raw> &raw);

// The header and EOF around records, for hand-made metafiles: frame in
// 0.01 mm, reference device at dpi.
QByteArray Wrap(const Raw &records, int frameW, int frameH, int dpi = 196);

// Renders the EMF into a white image at dpi (frame mapped onto the image).
QImage Render(const QByteArray &emf, bool grey = false, int dpi = 196);

// Compares with tests/data/golden/<name>.png; with MEROWIN_UPDATE_GOLDEN=1
// writes the image as the new golden. Returns "" when equal within a small
// tolerance, else a description.
QString CompareGolden(const QImage &image, const QString &name);

// With MEROWIN_UPDATE_GOLDEN=1 keeps the EMF as a seed of the fuzz target
// (tests/fuzz/seeds/emf/<name>.emf).
void SaveSeed(const QString &name, const QByteArray &emf);

// Fraction of pixels that differ by more than 48 in a channel.
double DiffFraction(const QImage &a, const QImage &b);

// Fixtures written by libEMF (bytes of complete EMF files).
std::vector<uint8_t> FixtureShapes();
std::vector<uint8_t> FixturePaths();
std::vector<uint8_t> FixtureText(bool glyphIndices, const std::vector<uint16_t> &glyphs);
std::vector<uint8_t> FixtureDibs();
std::vector<uint8_t> FixtureBlt();
std::vector<uint8_t> FixtureColors();
std::vector<uint8_t> FixtureCorrupt();
std::vector<uint8_t> FixtureTextPage(int lines);

QByteArray ToBytes(const std::vector<uint8_t> &v);

// Text of the text fixtures, for glyph lookup.
extern const char16_t kFixtureText[];

}  // namespace emftest
