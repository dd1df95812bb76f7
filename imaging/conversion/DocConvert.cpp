/*
 * Saves TIFF and EMF documents in the format that the target file name's extension selects, and
 * lays a stationery TIFF over a loaded TIFF. SaveMetaDocAs writes EMF or PDF directly; for any
 * other known extension it renders the pages into a 300-dpi TIFF and passes that to SaveTiffAs.
 * SaveTiffAs writes TIFF or PDF whole, or writes one picture file per page through
 * TiffPageToBitmap, PageFileName and either SaveGifFile or Qt's image writer. Every refusal is
 * thrown as EDocConvertError, with a message built from the language texts below.
 */
#include "imaging/conversion/DocConvert.h"

#include <gif_lib.h>

#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>

#include <cmath>
#include <memory>

#include "foundation/FileErrors.h"
#include "foundation/Language.h"
#include "imaging/bitmap/BitmapRoutines.h"
#include "imaging/conversion/EmfToPdf.h"
#include "imaging/conversion/FaxPageCoder.h"
#include "imaging/conversion/TiffToPdf.h"
#include "imaging/emf/Metafile.h"
#include "imaging/pdf/PdfDoc.h"
#include "imaging/tiff/TIFFImage.h"

using namespace Qt::StringLiterals;

namespace {

const TLangText kUnknownFormat = {u"Das Dateiformat von \"%1\" wird nicht unterstützt."_s,
                                  u"The file format of \"%1\" is not supported."_s,
                                  u"El formato de archivo de \"%1\" no es compatible."_s};
const TLangText kNoPages = {u"Das Dokument hat keine Seiten: \"%1\" wurde nicht geschrieben."_s,
                            u"The document has no pages: \"%1\" was not written."_s,
                            u"El documento no tiene páginas: \"%1\" no se ha escrito."_s};
// %1 takes the file name and %2 the reason the write failed.
const TLangText kCannotWrite = {u"Die Datei \"%1\" kann nicht geschrieben werden: %2"_s,
                                u"The file \"%1\" cannot be written: %2"_s,
                                u"No se puede escribir el archivo \"%1\": %2"_s};

// Being [[noreturn]] lets a switch case end in Fail without a break, as SaveMetaDocAs does for an
// unknown extension.
[[noreturn]] void Fail(const TLangText &text, const QString &fileName) {
  throw EDocConvertError(LangStr(text).arg(fileName));
}

[[noreturn]] void FailWrite(const QString &fileName, const QString &why) {
  throw EDocConvertError(LangStr(kCannotWrite).arg(fileName, why));
}

enum class TTarget { Unknown, Tif, Pdf, Bmp, Gif, Jpg, Emf };

// Only the text after the last dot counts, compared in lower case: "scan.old.TIFF" gives Tif, and
// a name without a dot gives Unknown.
TTarget TargetOf(const QString &fileName) {
  const QString ext = QFileInfo(fileName).suffix().toLower();
  if (ext == u"tif"_s || ext == u"tiff"_s) return TTarget::Tif;
  if (ext == u"pdf"_s) return TTarget::Pdf;
  if (ext == u"bmp"_s) return TTarget::Bmp;
  if (ext == u"gif"_s) return TTarget::Gif;
  if (ext == u"jpg"_s || ext == u"jpeg"_s) return TTarget::Jpg;
  if (ext == u"emf"_s) return TTarget::Emf;
  return TTarget::Unknown;
}

// Round to the nearest integer, halves to the even neighbour.
int RoundEven(double value) {
  // std::nearbyint follows the current rounding mode, which by default rounds halves to even: 2.5
  // gives 2 and 3.5 gives 4.
  return int(std::nearbyint(value));
}

void SaveWithWriter(const QImage &image, const QString &fileName, const QByteArray &format) {
  QImage out = image;
  // JPEG holds grey or colour samples only.
  if (format == "jpeg" && out.depth() == 1) out = out.convertToFormat(QImage::Format_Grayscale8);
  // Only a refusal of the file has a reason worth telling (a full disk as
  // such); the encoder's own texts are the system's English.
  const QString failure = SaveWholeFileWith(
      fileName, [&](QIODevice &file) { return QImageWriter(&file, format).write(out); });
  // SaveWholeFileWith reports failure as a non-empty text, and that text is thrown unchanged.
  if (!failure.isEmpty()) throw EDocConvertError(failure);
}

// This is giflib's output callback. UserData is the QIODevice that SaveGifFile passes to EGifOpen,
// and the callback returns the byte count the device reports.
int GifWrite(GifFileType *gif, const GifByteType *data, int length) {
  auto *file = static_cast<QIODevice *>(gif->UserData);
  return int(file->write(reinterpret_cast<const char *>(data), length));
}

}  // namespace

int32_t MulDivRound(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  const int64_t n = int64_t(a) * b;
  // (2|n| + |c|) / (2|c|) is |n|/|c| plus one half, truncated. For 7*1/2: (14+2)/4 = 4, so 3.5
  // rounds up to 4, and with a = -7 the sign test below gives -4. The 64-bit product keeps a*b
  // from overflowing.
  const int64_t q = (std::llabs(n) * 2 + std::llabs(int64_t(c))) / (2 * std::llabs(int64_t(c)));
  return int32_t(((n < 0) != (c < 0)) ? -q : q);
}

void MetaDocToTiff(TNoltTIFFFile &TiffFile, TMetaDoc &MetaDoc, int XRes, int YRes, bool Mono,
                   bool G4, bool FitWidth) {
  TFaxPageCoder coder(XRes, YRes, Mono, G4, FitWidth, false);
  // Pages go to the coder in document order, and nothing reaches TiffFile until Finish.
  for (int i = 0; i < MetaDoc.PageCount(); ++i) coder.Add(MetaDoc.GetPage(i)->Handle());
  coder.Finish(TiffFile);
}

void TiffPageToBitmap(QImage &Bitmap, TNoltTIFFGraphic &Page) {
  Bitmap = Page.Bitmap();
  const double xres = Page.XDpi(), yres = Page.YDpi();
  // Written as !(x > 0) so that a NaN resolution, like zero or a negative one, leaves the bitmap
  // unscaled.
  if (!(xres > 0) || !(yres > 0)) return;
  // Normal (204 x 98) and fine (196 x 392) pages alike get square pixels.
  if (RoundEven(xres / yres) == 2 || RoundEven(yres / xres) == 2) {
    const int height = int(std::lround(Bitmap.height() * xres / yres));
    // StretchBitmap takes 16-bit sizes, so a height of zero or one above 0xFFFF skips the stretch.
    if (height > 0 && height <= 0xFFFF)
      StretchBitmap(Bitmap, uint16_t(Bitmap.width()), uint16_t(height));
  }
}

QString PageFileName(const QString &FileName, int PageIndex) {
  // Index 0 keeps the name as given. Index 1 of "scan.jpg" gives "scan-02.jpg" (index plus one, at
  // least two digits), and "scan" without a suffix gives "scan-02".
  if (PageIndex <= 0) return FileName;
  const QFileInfo info(FileName);
  const QString suffix = info.suffix();
  const QString stem =
      suffix.isEmpty() ? FileName : FileName.left(FileName.size() - suffix.size() - 1);
  const QString number = QString::number(PageIndex + 1).rightJustified(2, u'0');
  return suffix.isEmpty() ? stem + u'-' + number : stem + u'-' + number + u'.' + suffix;
}

void SaveGifFile(const QImage &Image, const QString &FileName) {
  // GIF stores 8-bit palette indices, so every input is brought to Indexed8. Grey pictures get an
  // explicit 256-level grey table so that their values keep their meaning as indices.
  QImage indexed;
  if (Image.depth() == 1) {
    indexed = Image.convertToFormat(QImage::Format_Indexed8, CreateMonoPalette());
  } else if (Image.format() == QImage::Format_Indexed8) {
    indexed = Image;
  } else if (Image.format() == QImage::Format_Grayscale8) {
    QList<QRgb> greys;
    for (int g = 0; g < 256; ++g) greys.append(qRgb(g, g, g));
    indexed = Image.convertToFormat(QImage::Format_Indexed8, greys);
  } else {
    // Colour pages are reduced to 256 colours.
    indexed = Image.convertToFormat(QImage::Format_RGB32)
                  .convertToFormat(QImage::Format_Indexed8, Qt::DiffuseDither);
  }
  QList<QRgb> table = indexed.colorTable();
  // The colour map is padded to a power of two of at least 2 (5 colours give 8), and the padding
  // entries are black.
  int size = 2;
  while (size < table.size()) size *= 2;
  std::vector<GifColorType> colours(size_t(size), GifColorType{0, 0, 0});
  for (int i = 0; i < table.size(); ++i)
    colours[size_t(i)] = GifColorType{GifByteType(qRed(table[i])), GifByteType(qGreen(table[i])),
                                      GifByteType(qBlue(table[i]))};
  // The deleter frees the map on every exit, including the exceptions thrown below.
  const std::unique_ptr<ColorMapObject, void (*)(ColorMapObject *)> map(
      GifMakeMapObject(size, colours.data()), GifFreeMapObject);
  if (!map) FailWrite(FileName, u"out of memory"_s);

  // The encoder's own failure is told with its text, a refusal of the file
  // with the file's reason (a full disk as such).
  QString encoderFailure;
  const QString failure = SaveWholeFileWith(FileName, [&](QIODevice &file) {
    int error = 0;
    GifFileType *gif = EGifOpen(&file, GifWrite, &error);
    if (!gif) {
      encoderFailure = QString::fromUtf8(GifErrorString(error));
      return false;
    }
    // Colour resolution 8, background index 0 and the global map, followed by one non-interlaced
    // image with no local map. Rows are written top-down and the loop stops at the first failure.
    bool ok =
        EGifPutScreenDesc(gif, indexed.width(), indexed.height(), 8, 0, map.get()) == GIF_OK &&
        EGifPutImageDesc(gif, 0, 0, indexed.width(), indexed.height(), false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < indexed.height(); ++y)
      ok = EGifPutLine(gif, const_cast<GifPixelType *>(indexed.constScanLine(y)),
                       indexed.width()) == GIF_OK;
    // The put error is read before EGifCloseFile, because closing releases gif. If writing failed,
    // its error is reported in preference to the close error.
    const int putError = gif->Error;
    const bool closed = EGifCloseFile(gif, &error) == GIF_OK;
    const int why = ok ? error : putError;
    // A device write failure is left to SaveWholeFileWith's own reason, which is the file's
    // reason.
    if ((!ok || !closed) && why != E_GIF_ERR_WRITE_FAILED)
      encoderFailure = QString::fromUtf8(GifErrorString(why));
    return ok && closed;
  });
  // The encoder's text takes precedence over the file's failure text.
  if (!encoderFailure.isEmpty()) FailWrite(FileName, encoderFailure);
  if (!failure.isEmpty()) throw EDocConvertError(failure);
}

int SaveTiffAs(TNoltTIFFFile &TiffFile, const QString &FileName) {
  const TTarget target = TargetOf(FileName);
  // TIFF and PDF return from inside the switch, the picture formats leave it by break, and every
  // other extension throws. The function returns 0 or throws.
  switch (target) {
    case TTarget::Tif:
      // A TIFF without pages is no document, and readers refuse it.
      if (TiffFile.Count() == 0) Fail(kNoPages, FileName);
      TiffFile.SaveToFile(FileName);
      return 0;
    case TTarget::Pdf:
      if (TiffFile.Count() == 0) Fail(kNoPages, FileName);
      TiffToPdfFile(TiffFile, FileName, false);
      return 0;
    case TTarget::Bmp:
    case TTarget::Gif:
    case TTarget::Jpg:
      break;
    default:
      Fail(kUnknownFormat, FileName);
  }
  // An empty document is refused before any file is written.
  if (TiffFile.Count() == 0) Fail(kNoPages, FileName);
  QImage bitmap;
  // If a page throws, the files already written for earlier pages remain.
  for (int i = 0; i < TiffFile.Count(); ++i) {
    TiffPageToBitmap(bitmap, *TiffFile.GetGraphic(i));
    const QString name = PageFileName(FileName, i);
    if (target == TTarget::Gif)
      SaveGifFile(bitmap, name);
    else
      SaveWithWriter(bitmap, name, target == TTarget::Bmp ? "bmp" : "jpeg");
  }
  return 0;
}

int SaveMetaDocAs(TMetaDoc &MetaDoc, const QString &FileName) {
  // An unknown extension fails before any rendering.
  switch (TargetOf(FileName)) {
    case TTarget::Emf:
      MetaDoc.SaveToFile(FileName);
      return 0;
    case TTarget::Pdf:
      MetaDocToPdf(MetaDoc, FileName);
      return 0;
    case TTarget::Unknown:
      Fail(kUnknownFormat, FileName);
    default:
      break;
  }
  TNoltTIFFFile tiff;
  // A 300 x 300 dpi rendering that is black and white, G4-coded when the document is not coloured,
  // and not fitted to the fax width.
  MetaDocToTiff(tiff, MetaDoc, 300, 300, !MetaDoc.IsColored(), true, false);
  return SaveTiffAs(tiff, FileName);
}

void MetaDocToPdf(TMetaDoc &MetaDoc, const QString &FileName) {
  // The page count is checked before the PDF is created. AddPage comes before each replay, so that
  // every EMF page is drawn onto a fresh page.
  if (MetaDoc.PageCount() == 0) Fail(kNoPages, FileName);
  TPdfDoc doc;
  doc.NewDoc();
  doc.CompressionMethod = cmFlateDecode;
  for (int i = 0; i < MetaDoc.PageCount(); ++i) {
    doc.AddPage();
    EmfToPdfPage(doc, MetaDoc.GetPage(i)->Handle());
  }
  doc.SaveToFile(FileName);
}

bool LoadTiffWithStationery(TNoltTIFFFile &TiffFile, const QString &FileName,
                            const QString &StationeryFileName) {
  TiffFile.SetFileName(FileName);
  // An empty stationery name, or the document's own name, returns after the plain load.
  if (StationeryFileName.isEmpty() || StationeryFileName == FileName) return true;
  TNoltTIFFFile stationery;
  stationery.SetFileName(StationeryFileName);
  // Only pages present in both files are overlaid; extra pages on either side stay unchanged.
  const int count = std::min(TiffFile.Count(), stationery.Count());
  for (int i = 0; i < count; ++i) {
    TNoltTIFFGraphic &page = *TiffFile.GetGraphic(i);
    const QImage over = stationery.GetGraphic(i)->Bitmap().convertToFormat(QImage::Format_RGB32);
    // Compression and resolution are read before the bitmap is replaced and set again afterwards.
    const TCompression compression = page.Compression();
    const TPageResolution resolution = page.Resolution();
    const QImage original = page.Bitmap();
    QImage work = original.convertToFormat(QImage::Format_RGB32);
    // Only the rectangle common to both pictures is combined.
    const int w = std::min(work.width(), over.width());
    const int h = std::min(work.height(), over.height());
    for (int y = 0; y < h; ++y) {
      auto *dst = reinterpret_cast<QRgb *>(work.scanLine(y));
      const auto *src = reinterpret_cast<const QRgb *>(over.constScanLine(y));
      // Destination XOR inverted source: white stationery keeps the page,
      // black stationery inverts it.
      for (int x = 0; x < w; ++x) dst[x] = 0xFF000000u | ((dst[x] ^ ~src[x]) & 0x00FFFFFFu);
    }
    QImage result;
    // Pages that were 1-bit go back to Mono by threshold, so they remain pure black and white.
    // Other pages return to their own format.
    if (original.depth() == 1) {
      result = work.convertToFormat(QImage::Format_Mono, CreateMonoPalette(), Qt::ThresholdDither);
    } else {
      result = work.convertToFormat(original.format());
    }
    page.Bitmap() = result;
    page.SetCompression(compression);
    page.SetResolution(resolution);
  }
  return true;
}
