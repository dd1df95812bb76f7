#pragma once
// Helpers of the TIFF file tests: outside tools, libtiff as judge, pictures.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>

class TNoltTIFFFile;
typedef struct tiff TIFF;

namespace tifftest {

// The bytes the file writes (SaveToStream into memory).
QByteArray FileBytes(TNoltTIFFFile &file);

struct TToolResult {
  int exitCode = -1;
  QByteArray out, err;
};
// Runs an outside program with arguments (never through a shell).
TToolResult RunTool(const QString &program, const QStringList &args);

// A 24-bit colour picture (Format_BGR888) with flat areas, gradients and edges.
QImage ColourPage(int w, int h);
// An 8-bit grey picture (Format_Grayscale8).
QImage GreyPage(int w, int h);

// libtiff reads the page `dir` of a file as RGBA pixels (top row first),
// laid on white as its colours premultiplied by their alpha are (c + 255 -
// alpha); a null image when it fails.
QImage LibtiffRGBA(const QString &path, int dir = 0);

// The size and sample fields of the page libtiff is at: 0 for a size or a
// photometric interpretation not given, libtiff's defaults for the others.
struct TPageFields {
  uint32_t width = 0, height = 0;
  uint16_t bps = 1, spp = 1, photometric = 0;
};
TPageFields LibtiffPageFields(TIFF *tif);

// Kinds of uncompressed source files that libtiff writes.
enum class TSource { Grey8, Rgb24, Palette8, Bilevel0, Bilevel1 };
// Writes `img` as an uncompressed libtiff file in the byte order asked;
// Grey8 takes the grey of each pixel, Palette8 a palette of 256 colours,
// Bilevel0/1 1-bit pixels with photometric 0 or 1.
bool WriteLibtiffSource(const QString &path, const QImage &img, TSource kind, bool bigEndian);

// Largest channel difference between two images read as RGB, and the mean.
struct TDiff {
  int max = 0;
  double mean = 0;
};
TDiff Compare(const QImage &a, const QImage &b);

// Samples of a page turned by 180 degrees: `planes` planes one after the
// other, each of `height` rows of `width` pixels of `pixelBits` bits, rows
// in whole bytes.
QByteArray TurnedSamples(const QByteArray &samples, int width, int height, int pixelBits,
                         int planes);

// 16- and 32-bit numbers of a little- or big-endian file.
uint16_t Get16(const QByteArray &b, qint64 at, bool big = false);
uint32_t Get32(const QByteArray &b, qint64 at, bool big = false);

}  // namespace tifftest
