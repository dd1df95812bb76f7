#pragma once
// Image XObjects of the PDF writer: one stream object per picture, made from
// its pixels (1-bit grey, 8-bit indexed, 24-bit RGB) or from data that PDF
// readers decode themselves (deflate, JPEG, CCITT fax coding). Register them
// with TPdfDoc::AddXObject, which takes ownership, and draw them with
// TPdfCanvas::DrawXObject.
#include "imaging/pdf/PdfTypes.h"

#include <QImage>
#include <QList>
#include <QRgb>

// Already-compressed image data, as a TIFF page saves its strip data.
struct TPdfImageSource {
  QByteArray Data;
  int Width = 0;   // pixels
  int Height = 0;  // pixels
  // CCITT data only: rows coded T.4 (compression 0 or 1) start with EOL
  // codes, rows begin on byte boundaries, and 1 bits mean black (a TIFF page
  // whose photometric interpretation is BlackIsZero).
  bool EndOfLine = true;
  bool EncodedByteAlign = false;
  bool BlackIs1 = false;
};

class TPdfImage : public TPdfXObject {
 public:
  // /Type /XObject, /Subtype /Image, /Width, /Height after Length and Filter.
  TPdfImage(int Width, int Height);
};

// From pixels: 1-bit images as DeviceGray (black on white whatever the order
// of the two palette colours), indexed images over DeviceRGB, everything
// else as 24-bit DeviceRGB.
class TPdfBitmapImage : public TPdfImage {
 public:
  explicit TPdfBitmapImage(const QImage &AImage);
};

// Deflated 8-bit RGB rows, copied unchanged under /FlateDecode.
class TPdfZLibImage : public TPdfImage {
 public:
  explicit TPdfZLibImage(const TPdfImageSource &AImage);
};

// JPEG data under /DCTDecode; takes ownership of ColorSpace and DecodeParms
// (either may be none: DeviceRGB, no decode parameters).
class TPdfJpegImage : public TPdfImage {
 public:
  TPdfJpegImage(const TPdfImageSource &AImage, TPdfObject *ColorSpace, TPdfObject *DecodeParms);
};

// CCITT fax data; Compression 0 (T.4 one-dimensional), 1 (T.4
// two-dimensional) or -1 (T.6).
class TPdfCCITTFaxImage : public TPdfImage {
 public:
  TPdfCCITTFaxImage(const TPdfImageSource &AImage, int Compression);
};

TPdfArray *CreateRealArray(const std::vector<double> &Values);
// [/Lab << /WhitePoint [0.96 1.0 0.82] /Range [-85 85 -75 125] >>]
TPdfArray *CreateLabColorSpace();
// [/Indexed /DeviceRGB n-1 <RRGGBB RRGGBB ... >] over at most 256 entries.
TPdfArray *CreateIndexedColorSpace(const QList<QRgb> &Palette);
TPdfDictionary *CreateDCTDecodeParms(int ColorTransform);
TPdfDictionary *CreateCCITTDecodeParms(int K, bool EndOfLine, bool EncodedByteAlign, int Columns,
                                       bool EndOfBlock, bool BlackIs1);
