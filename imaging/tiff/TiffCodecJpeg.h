#pragma once
// JPEG coding of TIFF pages (compression 7) through libjpeg, with the ITU Lab
// encoding for photometric interpretation 10.
#include <QByteArray>

#include <cstdint>
#include <functional>

// Fetches row `row` of the image into `buf`, red, green, blue per pixel.
using TJpegRowSource = std::function<void(int row, uint8_t *buf)>;
// Takes output row `row` (`bytes` bytes: 3 per pixel, or 1 for grey).
using TJpegRowSink = std::function<void(int row, const uint8_t *buf, int bytes)>;

// Codes a width x height RGB image as one JPEG stream without JFIF marker:
// photometric 6 as YCbCr converted by the library, 10 as ITU Lab, anything
// else as RGB without colour transform (Adobe marker). YCbCr and Lab sample
// the first component 2 x 2, the other two 1 x 1; RGB samples all 1 x 1.
// Raises EMerowinError "JPEG Error <code>\r<text>" on a library failure.
QByteArray JpegEncode(int width, int height, int photometric, int quality,
                      const TJpegRowSource &source);

// Horizontal and vertical sampling factor of the first component that
// JpegEncode uses for the photometric interpretation.
int JpegLumaSampling(int photometric);

// Decodes one JPEG stream row by row, at most `maxRows` rows. With
// photometric 6 the library converts YCbCr to RGB, with 10 the ITU Lab
// components are converted to RGB, otherwise the components come out as
// stored. The stream must have `components` components (3, or 1 for grey).
// Empty input does nothing. Raises EMerowinError "JPEG Error ..." on a
// library failure, and for a stream with another number of components.
// False when the library warned of corrupt data or of data that ended early
// (JpegWarningMeansDamage): the rows given then are not the whole picture.
// With `segment`, the stream is checked against the strip or tile it codes
// as libtiff checks it, and raises as a library failure does when it does
// not fit.
struct TJpegSegment;
bool JpegDecode(const uint8_t *src, int64_t size, int photometric, int components, int maxRows,
                const TJpegRowSink &sink, const TJpegSegment *segment = nullptr);

// A strip or tile of a TIFF page, as libtiff checks the JPEG stream that
// codes it: the stream may be no wider or taller than the strip or tile (a
// last strip as wide as the page may hold more rows), its first component
// sampled SubH x SubV (the page's YCbCr subsampling; 1 x 1 for other
// photometric interpretations), every other component 1 x 1. Sampling
// factors of 0 are not checked.
struct TJpegSegment {
  int Width = 0, Height = 0;
  bool LastStrip = false;
  int SubH = 1, SubV = 1;
};

// Whether a libjpeg warning (its message code) means missing or wrong pixels.
bool JpegWarningMeansDamage(int msgCode);

// A self-contained JPEG stream from a JPEGTables stream and an abbreviated
// strip that relies on it; returns `strip` unchanged when either is no JPEG
// stream.
QByteArray JpegMergeTables(const QByteArray &tables, const QByteArray &strip);

// Sampling factors of the first component of a JPEG stream (from its frame
// header); false when the stream has none.
bool JpegFirstSampling(const QByteArray &jpeg, int &h, int &v);

#include "imaging/tiff/TiffCodecUncompressed.h"

// Codes 24-bit pages at quality 50; other depths raise EMerowinError.
class TJPEGEncoder : public TEncoder {
 public:
  TJPEGEncoder(int Width, int Height, int BitsPerPixel, int PhotometricInterpretation)
      : TEncoder(Width, Height, BitsPerPixel),
        FPhotometricInterpretation(PhotometricInterpretation) {}
  void Encode(TBaseScanlineProvider &ScanlineProvider, QIODevice &Dest) override;

 protected:
  int32_t FPhotometricInterpretation;
};

// Decodes 24-bit pages (three components) and 8-bit grey pages (one); all
// rows of the JPEG data, bounded by the page bitmap.
class TJPEGDecoder : public TDecoder {
 public:
  using TDecoder::TDecoder;
  void Decode(const uint8_t *Src, int64_t SrcSize, int LineCount,
              TBaseScanlineProvider &ScanlineProvider, int FirstLine) override;
  // Tiles or strips, and the page's YCbCr subsampling (1 x 1 for other
  // photometric interpretations), that each stream is checked against.
  void SetSegments(bool Tiled, int SubH, int SubV) {
    FTiled = Tiled;
    FSubH = SubH;
    FSubV = SubV;
  }

 private:
  bool FTiled = false;
  int FSubH = 1, FSubV = 1;
};
