/*
 * Builds image XObject streams for the PDF writer. Each constructor lets TPdfImage write Type,
 * Subtype, Width and Height first, then adds bit depth, colour space and any filter with its
 * decode parameters, and last fills the stream data. TPdfBitmapImage converts QImage pixels row by
 * row, while the other classes copy already-compressed data unchanged. The free helpers build
 * colour-space arrays and decode-parameter dictionaries as new objects for the caller to place in
 * an image's attributes.
 */
#include "imaging/pdf/PdfImages.h"

#include <memory>

namespace {

// Adds the filter's name to the array that the attributes hold under Filter; each constructor here
// calls it once.
void AddFilter(TPdfStream *stream, const QString &name) {
  stream->Attributes()->PdfArrayByName(QStringLiteral("Filter"))->AddItem(new TPdfName(name));
}

// The parameters go in a one-element array so that DecodeParms pairs item for item with the
// single-entry Filter array.
void AddDecodeParms(TPdfStream *stream, TPdfObject *parms) {
  auto *array = new TPdfArray(nullptr);
  array->AddItem(parms);
  stream->Attributes()->AddItem(QStringLiteral("DecodeParms"), array);
}

}  // namespace

TPdfImage::TPdfImage(int Width, int Height) : TPdfXObject(nullptr) {
  TPdfDictionary *attributes = Attributes();
  attributes->AddNameItem(QStringLiteral("Type"), QStringLiteral("XObject"));
  attributes->AddNameItem(QStringLiteral("Subtype"), QStringLiteral("Image"));
  attributes->AddNumberItem(QStringLiteral("Width"), Width);
  attributes->AddNumberItem(QStringLiteral("Height"), Height);
}

TPdfBitmapImage::TPdfBitmapImage(const QImage &AImage)
    : TPdfImage(AImage.width(), AImage.height()) {
  TPdfDictionary *attributes = Attributes();
  QByteArray &data = Stream();
  const int width = AImage.width(), height = AImage.height();
  switch (AImage.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB: {
      // MonoLSB is converted because PDF packs the leftmost pixel into the high bit of each byte,
      // as Format_Mono does.
      const QImage work = AImage.convertToFormat(QImage::Format_Mono);
      attributes->AddNameItem(QStringLiteral("ColorSpace"), QStringLiteral("DeviceGray"));
      attributes->AddNumberItem(QStringLiteral("BitsPerComponent"), 1);
      // DeviceGray paints 0 bits black: flip the bits when index 0 is the
      // lighter colour.
      const QList<QRgb> table = work.colorTable();
      // With a table of white then black, qGray gives 255 > 0, so every byte is complemented and
      // the white pixels, index 0, become 1 bits; a table of fewer than two colours is left as it
      // is.
      const bool invert = table.size() >= 2 && qGray(table[0]) > qGray(table[1]);
      // Rows are padded to whole bytes, so width 10 takes 2 bytes; rows are copied one by one
      // because QImage pads each scan line to 4 bytes.
      const int rowBytes = (width + 7) / 8;
      data.resize(qsizetype(rowBytes) * height);
      for (int y = 0; y < height; ++y) {
        const uchar *line = work.constScanLine(y);
        char *out = data.data() + qsizetype(rowBytes) * y;
        for (int i = 0; i < rowBytes; ++i) out[i] = char(invert ? ~line[i] : line[i]);
      }
      break;
    }
    case QImage::Format_Indexed8:
    case QImage::Format_Grayscale8: {
      // An 8-bit picture is palette indices; a grey one (or one without a
      // palette) indexes the 256 greys.
      QList<QRgb> palette =
          AImage.format() == QImage::Format_Indexed8 ? AImage.colorTable() : QList<QRgb>();
      if (palette.isEmpty())
        for (int i = 0; i < 256; ++i) palette << qRgb(i, i, i);
      attributes->AddItem(QStringLiteral("ColorSpace"), CreateIndexedColorSpace(palette));
      attributes->AddNumberItem(QStringLiteral("BitsPerComponent"), 8);
      // The rows are packed at one byte per pixel, dropping QImage's scan-line padding: width 5
      // takes 5 bytes per row rather than 8.
      data.resize(qsizetype(width) * height);
      for (int y = 0; y < height; ++y)
        memcpy(data.data() + qsizetype(width) * y, AImage.constScanLine(y), size_t(width));
      break;
    }
    default: {
      // Every other format, including those with alpha, becomes three bytes per pixel; the alpha
      // channel is not kept.
      const QImage work = AImage.convertToFormat(QImage::Format_RGB888);
      attributes->AddNameItem(QStringLiteral("ColorSpace"), QStringLiteral("DeviceRGB"));
      attributes->AddNumberItem(QStringLiteral("BitsPerComponent"), 8);
      // Width 10 gives 30 bytes per row while the QImage line takes 32, hence the copy per row.
      const qsizetype rowBytes = qsizetype(width) * 3;
      data.resize(rowBytes * height);
      for (int y = 0; y < height; ++y)
        memcpy(data.data() + rowBytes * y, work.constScanLine(y), size_t(rowBytes));
      break;
    }
  }
}

TPdfZLibImage::TPdfZLibImage(const TPdfImageSource &AImage)
    : TPdfImage(AImage.Width, AImage.Height) {
  Attributes()->AddNumberItem(QStringLiteral("BitsPerComponent"), 8);
  Attributes()->AddNameItem(QStringLiteral("ColorSpace"), QStringLiteral("DeviceRGB"));
  // No DecodeParms is written, so the data must be plain deflated rows without a predictor.
  AddFilter(this, QStringLiteral("FlateDecode"));
  Stream() = AImage.Data;
}

TPdfJpegImage::TPdfJpegImage(const TPdfImageSource &AImage, TPdfObject *ColorSpace,
                             TPdfObject *DecodeParms)
    : TPdfImage(AImage.Width, AImage.Height) {
  // The parameters are held in unique_ptr until release() hands them to the attributes, so they
  // are freed if an earlier call throws.
  std::unique_ptr<TPdfObject> colorSpace(ColorSpace), decodeParms(DecodeParms);
  Attributes()->AddNumberItem(QStringLiteral("BitsPerComponent"), 8);
  if (colorSpace)
    Attributes()->AddItem(QStringLiteral("ColorSpace"), colorSpace.release());
  else
    Attributes()->AddNameItem(QStringLiteral("ColorSpace"), QStringLiteral("DeviceRGB"));
  AddFilter(this, QStringLiteral("DCTDecode"));
  if (decodeParms) AddDecodeParms(this, decodeParms.release());
  Stream() = AImage.Data;
}

TPdfCCITTFaxImage::TPdfCCITTFaxImage(const TPdfImageSource &AImage, int Compression)
    : TPdfImage(AImage.Width, AImage.Height) {
  Attributes()->AddNumberItem(QStringLiteral("BitsPerComponent"), 1);
  Attributes()->AddNameItem(QStringLiteral("ColorSpace"), QStringLiteral("DeviceGray"));
  AddFilter(this, QStringLiteral("CCITTFaxDecode"));
  // Only Compression -1, 0 or 1 gets DecodeParms, with K equal to Compression and Columns equal to
  // the width; EndOfLine and EncodedByteAlign are passed only for T.4 data, so T.6 data gets
  // neither.
  if (Compression >= -1 && Compression <= 1) {
    const bool t4 = Compression >= 0;
    AddDecodeParms(this, CreateCCITTDecodeParms(Compression, t4 && AImage.EndOfLine,
                                                t4 && AImage.EncodedByteAlign, AImage.Width, true,
                                                AImage.BlackIs1));
  }
  Stream() = AImage.Data;
}

TPdfArray *CreateRealArray(const std::vector<double> &Values) {
  return TPdfArray::CreateRealArray(nullptr, Values);
}

TPdfArray *CreateLabColorSpace() {
  auto *result = new TPdfArray(nullptr);
  result->AddItem(new TPdfName(QStringLiteral("Lab")));
  auto *parms = new TPdfDictionary(nullptr);
  parms->AddItem(QStringLiteral("WhitePoint"), CreateRealArray({0.96, 1.0, 0.82}));
  parms->AddItem(QStringLiteral("Range"), TPdfArray::CreateNumArray(nullptr, {-85, 85, -75, 125}));
  result->AddItem(parms);
  return result;
}

TPdfArray *CreateIndexedColorSpace(const QList<QRgb> &Palette) {
  // Entries past 256 are ignored and the high index is count - 1: a two-colour palette gives 1.
  const int count = int(qMin<qsizetype>(Palette.size(), 256));
  auto *result = new TPdfArray(nullptr);
  result->AddItem(new TPdfName(QStringLiteral("Indexed")));
  result->AddItem(new TPdfName(QStringLiteral("DeviceRGB")));
  result->AddItem(new TPdfNumber(count - 1));
  auto *table = new TPdfBinary;
  QByteArray &text = table->Stream();
  text.append('<');
  for (int i = 0; i < count; ++i) {
    const QRgb c = Palette[i];
    // Each entry is six hex digits and a space, so pure red becomes FF0000.
    text.append(QString::asprintf("%02X%02X%02X ", qRed(c), qGreen(c), qBlue(c)).toLatin1());
  }
  text.append('>');
  result->AddItem(table);
  return result;
}

TPdfDictionary *CreateDCTDecodeParms(int ColorTransform) {
  auto *result = new TPdfDictionary(nullptr);
  result->AddNumberItem(QStringLiteral("ColorTransform"), ColorTransform);
  return result;
}

// Besides K and Columns only non-default entries are written: the booleans that default to false
// appear only when true, and EndOfBlock, which defaults to true, only when false.
TPdfDictionary *CreateCCITTDecodeParms(int K, bool EndOfLine, bool EncodedByteAlign, int Columns,
                                       bool EndOfBlock, bool BlackIs1) {
  auto *result = new TPdfDictionary(nullptr);
  result->AddNumberItem(QStringLiteral("K"), K);
  if (EndOfLine) result->AddItem(QStringLiteral("EndOfLine"), new TPdfBoolean(true));
  if (EncodedByteAlign) result->AddItem(QStringLiteral("EncodedByteAlign"), new TPdfBoolean(true));
  result->AddNumberItem(QStringLiteral("Columns"), Columns);
  if (!EndOfBlock) result->AddItem(QStringLiteral("EndOfBlock"), new TPdfBoolean(false));
  if (BlackIs1) result->AddItem(QStringLiteral("BlackIs1"), new TPdfBoolean(true));
  return result;
}
