#include "imaging/tiff/TIFFImage.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <numeric>
#include <set>

#include "foundation/AnsiText.h"
#include "foundation/Exceptions.h"
#include "foundation/FileErrors.h"
#include "foundation/Language.h"
#include "foundation/SystemTools.h"
#include "imaging/bitmap/BitmapRoutines.h"
#include "imaging/tiff/FaxCoders.h"
#include "imaging/tiff/TiffCodecDeflate.h"
#include "imaging/tiff/TiffCodecJpeg.h"
#include "imaging/tiff/TiffCodecLzw.h"
#include "imaging/tiff/TiffCodecPackBits.h"
#include "imaging/tiff/TiffCodecUncompressed.h"
#include "platform/LockedFile.h"
#include "platform/SharedFolder.h"

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "IFD entries are read in host order");

namespace {

// TIFF tags written or read.
enum : uint16_t {
  tagNewSubfileType = 254,
  tagImageWidth = 256,
  tagImageLength = 257,
  tagBitsPerSample = 258,
  tagCompression = 259,
  tagPhotometric = 262,
  tagFillOrder = 266,
  tagOrientation = 274,
  tagStripOffsets = 273,
  tagSamplesPerPixel = 277,
  tagRowsPerStrip = 278,
  tagStripByteCounts = 279,
  tagXResolution = 282,
  tagYResolution = 283,
  tagPlanarConfiguration = 284,
  tagT4Options = 292,
  tagT6Options = 293,
  tagGrayResponseUnit = 290,
  tagGrayResponseCurve = 291,
  tagResolutionUnit = 296,
  tagPageNumber = 297,
  tagTransferFunction = 301,
  tagSoftware = 305,
  tagPredictor = 317,
  tagWhitePoint = 318,
  tagPrimaryChromaticities = 319,
  tagColorMap = 320,
  tagTileWidth = 322,
  tagTileLength = 323,
  tagTileOffsets = 324,
  tagTileByteCounts = 325,
  tagInkSet = 332,
  tagInkNames = 333,
  tagNumberOfInks = 334,
  tagDotRange = 336,
  tagExtraSamples = 338,
  tagSampleFormat = 339,
  tagSMinSampleValue = 340,
  tagSMaxSampleValue = 341,
  tagTransferRange = 342,
  tagJPEGTables = 347,
  tagYCbCrCoefficients = 529,
  tagYCbCrSubSampling = 530,
  tagYCbCrPositioning = 531,
  tagReferenceBlackWhite = 532,
  tagICCProfile = 34675,
};

// Fields that tell what the samples of strips mean, beyond those the writer
// writes itself: kept as read and written back with strips written as read.
constexpr uint16_t kMeaningTags[] = {
    tagGrayResponseUnit, tagGrayResponseCurve, tagTransferFunction, tagWhitePoint,
    tagPrimaryChromaticities, tagInkSet, tagInkNames, tagNumberOfInks, tagDotRange,
    tagExtraSamples, tagSampleFormat, tagSMinSampleValue, tagSMaxSampleValue, tagTransferRange,
    tagYCbCrCoefficients, tagYCbCrPositioning, tagReferenceBlackWhite, tagICCProfile};
// Fields of the strips' own structure, kept as read as well: strips written
// as read go with them (the writer's own values stand for coded-anew pages).
constexpr uint16_t kStructureTags[] = {
    tagBitsPerSample, tagPlanarConfiguration, tagPredictor, tagT4Options,
    tagT6Options,     tagYCbCrSubSampling,    tagColorMap};
// Colour description that stays true while the samples keep their colour
// space (a turned page coded anew from its bitmap).
constexpr uint16_t kColourSpaceTags[] = {tagICCProfile, tagWhitePoint, tagPrimaryChromaticities,
                                         tagTransferFunction};
// Largest value of such a field kept (colour profiles run to a few MB).
constexpr uint32_t kMaxKeptTagBytes = 16u << 20;

constexpr char kSoftware[] = "Velmora";  // written with its NUL: 8 bytes
constexpr uint16_t kBigEndianMark = 0x4D4D;
// Largest JPEGTables entry taken over into the strips.
constexpr uint32_t kMaxJpegTables = 65536;

[[noreturn]] void RaiseTiff(int32_t code) {
  throw ENoltTIFFException::CreateError(code);
}

const QString kNoDecoderText = QStringLiteral("decoder not found");

[[noreturn]] void RaiseNoDecoder() {
  throw EMerowinError(kNoDecoderText);
}

using namespace Qt::StringLiterals;
const TLangText kMemoryLimitText = {
    u"Das Bild ist zu groß: zum Anzeigen bräuchte es %1 MB Speicher, erlaubt sind %2 MB."_s,
    u"The picture is too large: showing it would take %1 MB of memory, %2 MB are allowed."_s,
    u"La imagen es demasiado grande: mostrarla necesitaría %1 MB de memoria, se permiten %2 MB."_s};

const TLangText kCannotTurnText = {
    u"Die Seite kann nicht gedreht werden, ohne ihre Farben, ihre Farbtiefe oder ihr Farbprofil zu ändern. Die Datei bleibt unverändert."_s,
    u"The page cannot be turned without changing its colours, colour depth or colour profile. The file stays unchanged."_s,
    u"La página no se puede girar sin cambiar sus colores, su profundidad de color o su perfil de color. El archivo no se modifica."_s};

std::atomic<int64_t> gDecodeLimit{kTiffDefaultDecodeLimit};

// Reasons a file or page cannot be read, as the user is told them.
const TLangText kDamagedText = {u"Das Bild ist unvollständig oder beschädigt."_s,
                                u"The picture is incomplete or damaged."_s,
                                u"La imagen está incompleta o dañada."_s};
const TLangText kTooLargeText = {u"Das Bild ist zu groß oder zu aufwendig für eine Faxseite."_s,
                                 u"The picture is too large or too complex for a fax page."_s,
                                 u"La imagen es demasiado grande o demasiado compleja para una página de fax."_s};
const TLangText kUnsupportedText = {u"Dieses Bildformat wird nicht unterstützt."_s,
                                    u"This picture format is not supported."_s,
                                    u"Este formato de imagen no es compatible."_s};
const TLangText kCannotReadText = {u"Die Datei kann nicht gelesen werden."_s,
                                   u"The file cannot be read."_s,
                                   u"No se puede leer el archivo."_s};
const TLangText kNoMemoryText = {u"Für das Bild reicht der Speicher nicht."_s,
                                 u"There is not enough memory for the picture."_s,
                                 u"No hay memoria suficiente para la imagen."_s};

int64_t Megabytes(int64_t bytes) {
  return (bytes + (int64_t(1) << 20) - 1) >> 20;
}

// Bytes of an image of w x h pixels of `bits` bits, rows padded to 32 bits.
int64_t ImageBytes(int64_t w, int64_t h, int bits) {
  return (w * bits + 31) / 32 * 4 * h;
}

QString TiffMessage(int32_t code) {
  switch (code) {
    case TIFF_ERR_BITMAP_FORMAT:
      return QStringLiteral("unsupported bitmap format");
    case TIFF_ERR_INVALID_FILE:
      return QStringLiteral("Invalid TIFF-File");
    case TIFF_ERR_COMPRESSION:
      return QStringLiteral("unsupported compression");
    case TIFF_ERR_HEIGHT_CHANGE:
      return QStringLiteral("height changes not allowed");
    case TIFF_ERR_WIDTH_CHANGE:
      return QStringLiteral("width changes not allowed");
    case TIFF_ERR_TOO_LARGE:
      return QStringLiteral("page too large");
    default:
      return QString();
  }
}

bool ReadExact(QIODevice &s, void *dst, qint64 n) {
  return s.read(static_cast<char *>(dst), n) == n;
}

uint32_t ToHost32(uint32_t v, bool big) {
  return big ? qbswap(v) : v;
}
uint16_t ToHost16(uint16_t v, bool big) {
  return big ? qbswap(v) : v;
}

// Whether an entry holds one number of an integer type from 0 to `max`, as
// libtiff reads a field of one number: negative values of the signed
// types, and values beyond the field's size, are out of its range.
bool OneNumberIn(const TTIFFIFDHeader &e, uint32_t max) {
  if (e.IFDCount != 1) return false;
  uint32_t v = e.IFDValue;
  switch (e.IFDType) {
    case ftByte:
    case ftSByte:
      v &= 0xFF;
      if (e.IFDType == ftSByte && v >= 0x80) return false;
      break;
    case ftShort:
    case ftSShort:
      v &= 0xFFFF;
      if (e.IFDType == ftSShort && v >= 0x8000) return false;
      break;
    case ftLong:
      break;
    case ftSLong:
      if (v >= 0x80000000u) return false;
      break;
    default:
      return false;
  }
  return v <= max;
}

// Whether the values read from the entry `tag` lie in the range of the
// field's numbers, from 0 to `max`, as libtiff reads them: negative values
// of the signed types lie outside.
bool ValuesInRange(const TIFDList &ifd, uint16_t tag, const TValueList &values, uint32_t max) {
  const int at = ifd.FindIFD(tag);
  if (at < 0) return true;
  const uint16_t type = ifd.GetIFD(at)->Typ();
  const uint32_t sign = type == ftSByte    ? 0x80u
                        : type == ftSShort ? 0x8000u
                        : type == ftSLong  ? 0x80000000u
                                           : 0u;
  for (int i = 0; i < values.Count(); ++i)
    if ((values.GetItem(i)->Value & sign) || values.GetItem(i)->Value > max) return false;
  return true;
}

bool IsFaxCompression(TCompression c) {
  return c == TCompression::MH || c == TCompression::MR || c == TCompression::MMR;
}

// The compression a page falls back to when it has to be coded anew and its
// own compression has no encoder: the default of its pixel format.
TCompression DefaultCompression(uint8_t bitsPerPixel) {
  return bitsPerPixel == 1 ? TCompression::MH : TCompression::ZIP;
}

// Compressions with an encoder of their own (Compress raises for the others).
bool HasEncoder(TCompression c) {
  return c != TCompression::RGB_ && c != TCompression::GIF && c != TCompression::LZW;
}

bool HasEncoderFor(TCompression c, uint8_t bitsPerPixel) {
  switch (c) {
    case TCompression::none:
    case TCompression::ZIP:
    case TCompression::AdobeZIP:
    case TCompression::PackBit:
      return true;
    case TCompression::MH:
    case TCompression::MR:
    case TCompression::MMR:
      return bitsPerPixel == 1;
    case TCompression::JPEG:
      return bitsPerPixel == 24;
    default:
      return false;
  }
}

// Layouts that the coders take as they stand and the writer writes back:
// 1-bit bilevel, 4- and 8-bit grey or palette, the 16-bit palette form of
// this system, 24-bit RGB; JPEG strips are left to the JPEG decoder.
bool NativeLayout(const TSampleLayout &l, uint8_t photometric, TCompression c) {
  if (!l.Uniform || l.SampleFormat != 1) return false;
  if (l.SamplesPerPixel > 1 && l.PlanarConfiguration != 1) return false;
  if (c == TCompression::JPEG) return true;
  const int bps = l.BitsPerSample, spp = l.SamplesPerPixel;
  if (bps == 1 && spp == 1) return photometric <= 1;
  if ((bps == 4 || bps == 8) && spp == 1) return photometric <= 1 || photometric == 3;
  // Two samples of a palette are this system's 16-bit pages, unless the
  // second is declared an extra sample (transparency).
  if (bps == 8 && spp == 2) return photometric == 3 && l.ExtraSampleCount == 0;
  if (bps == 8 && spp == 3) return photometric == 2;
  return false;
}

// The lossless codings whose data are the samples themselves, row by row.
bool LosslessSampleCoding(TCompression c) {
  switch (c) {
    case TCompression::none:
    case TCompression::ZIP:
    case TCompression::AdobeZIP:
    case TCompression::LZW:
    case TCompression::PackBit:
      return true;
    default:
      return false;
  }
}

// Layouts that DeCompressSamples converts: unsigned samples of 1, 2, 4, 8
// or 16 bits, grey, RGB, palette or CMYK, in a whole-strip coding.
bool SamplesDecodable(const TSampleLayout &l, const TImageProperties &p, int tableCount) {
  if (!l.Uniform || l.SampleFormat != 1) return false;
  const int bps = l.BitsPerSample, spp = l.SamplesPerPixel;
  if (bps != 1 && bps != 2 && bps != 4 && bps != 8 && bps != 16) return false;
  if (spp < 1 || spp > 8) return false;
  if (!LosslessSampleCoding(p.Compression)) return false;
  if (p.HorzDiff && bps != 8 && bps != 16) return false;
  switch (p.PhotometricInterpretation) {
    case 0:
    case 1:
      return true;
    case 2:
      return spp >= 3;
    case 3:
      return tableCount > 0;
    case 5:
      return l.InkSet == 1 && spp >= 4;
    default:
      return false;
  }
}

// How the samples of a page lie in its strips: planes (one per sample when
// planar), samples per pixel of a plane, bits per pixel of a plane, bytes of
// one plane's row.
struct TPlanes {
  int count = 1, unit = 1, pixelBits = 1;
  int64_t rowBytes = 0;
};

TPlanes PlanesOf(const TSampleLayout &l, int64_t width) {
  TPlanes g;
  const bool planar = l.SamplesPerPixel > 1 && l.PlanarConfiguration == 2;
  g.count = planar ? l.SamplesPerPixel : 1;
  g.unit = planar ? 1 : l.SamplesPerPixel;
  g.pixelBits = l.BitsPerSample * g.unit;
  g.rowBytes = (std::max<int64_t>(width, 0) * g.pixelBits + 7) / 8;
  return g;
}

std::unique_ptr<TEncoder> CreateEncoder(TCompression c, int w, int h, int bpp, int photometric) {
  switch (c) {
    case TCompression::none:
      return std::make_unique<TUncompressedEncoder>(w, h, bpp);
    case TCompression::MH:
      return std::make_unique<TOneDimensionalEncoder>(w, h, bpp);
    case TCompression::MR:
      return std::make_unique<TTwoDimensionalEncoder>(w, h, bpp);
    case TCompression::MMR:
      return std::make_unique<TT6DimensionalEncoder>(w, h, bpp);
    case TCompression::ZIP:
    case TCompression::AdobeZIP:
      return std::make_unique<TZIPEncoder>(w, h, bpp);
    case TCompression::PackBit:
      return std::make_unique<TPackBitEncoder>(w, h, bpp);
    case TCompression::JPEG:
      return std::make_unique<TJPEGEncoder>(w, h, bpp, photometric);
    default:
      throw EMerowinError(QStringLiteral("encoder not found"));
  }
}

std::unique_ptr<TDecoder> CreateDecoder(const TImageProperties &p, PTiffColorTable table) {
  const int w = p.Width, bpp = p.BitsPerPixel, ph = p.PhotometricInterpretation;
  switch (p.Compression) {
    case TCompression::none:
      return std::make_unique<TUncompressedDecoder>(w, bpp, ph, table);
    case TCompression::MH:
      return std::make_unique<TOneDimensionalDecoder>(w, bpp, ph, table, p.FillOrder);
    case TCompression::MR:
      return std::make_unique<TTwoDimensionalDecoder>(w, bpp, ph, table, p.FillOrder);
    case TCompression::MMR:
      return std::make_unique<TT6Decoder>(w, bpp, ph, table, p.FillOrder);
    case TCompression::ZIP:
    case TCompression::AdobeZIP:
      return std::make_unique<TZipDecoder>(w, bpp, ph, table, p.HorzDiff);
    case TCompression::JPEG:
      return std::make_unique<TJPEGDecoder>(w, bpp, ph, table);
    case TCompression::LZW:
      return std::make_unique<TLZWDecoder>(w, bpp, ph, table, p.HorzDiff);
    case TCompression::PackBit:
      return std::make_unique<TPackBitDecoder>(w, bpp, ph, table);
    default:
      throw EMerowinError(QStringLiteral("decoder not found"));
  }
}

// Turns a decoded image the way the Orientation tag says (1 to 4).
void Orient(QImage &img, uint16_t orientation) {
  switch (orientation) {
    case 2:
      img = img.mirrored(true, false);
      break;
    case 3:
      img = img.mirrored(true, true);
      break;
    case 4:
      img = img.mirrored(false, true);
      break;
    default:
      break;
  }
}

// Bits of each byte in reverse order (fill order 2).
uint8_t ReverseBits(uint8_t b) {
  b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Decodes one strip. The fax decoders read fill order 2 themselves; for the
// other codings the coded bytes are reversed first, as libtiff does (JPEG
// data have no fill order).
void DecodeStrip(TDecoder &decoder, const TImageProperties &p, const TStripItem &strip, int lines,
                 TBaseScanlineProvider &provider, int first) {
  const bool reverse =
      p.FillOrder == 2 && !IsFaxCompression(p.Compression) && p.Compression != TCompression::JPEG;
  if (!reverse) {
    decoder.Decode(strip.Strip(), strip.Length(), lines, provider, first);
    return;
  }
  std::vector<uint8_t> reversed(strip.Strip(),
                                strip.Strip() + std::max<int64_t>(strip.Length(), 0));
  for (uint8_t &b : reversed) b = ReverseBits(b);
  decoder.Decode(reversed.data(), int64_t(reversed.size()), lines, provider, first);
}

// Row access for the encoders, which only read: the bitmap is not detached
// from the images it shares its pixels with, and counts as unchanged.
class TReadingScanlineProvider : public TScanlineProvider {
 public:
  using TScanlineProvider::TScanlineProvider;
  uint8_t *GetScanline(int Index) override {
    if (!FBitmap || Index < 0 || Index >= FBitmap->height()) return nullptr;
    return const_cast<uint8_t *>(FBitmap->constScanLine(Index));
  }
};

// The image coded by the encoder, as one strip of the given rows.
std::unique_ptr<TStripItem> CodedStrip(TEncoder &encoder, QImage *image, int32_t lines) {
  QByteArray data;
  {
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    TReadingScanlineProvider provider(image);
    encoder.Encode(provider, buffer);
  }
  auto strip = std::make_unique<TStripItem>();
  strip->SetStrip(data);
  strip->SetLines(lines);
  return strip;
}

// A zero-filled image (rows the data do not reach stay palette entry 0, black).
QImage ZeroImage(int w, int h, QImage::Format format) {
  QImage img(w, h, format);
  if (img.isNull() && w > 0 && h > 0) throw std::bad_alloc();
  if (!img.isNull()) std::memset(img.bits(), 0, size_t(img.sizeInBytes()));
  return img;
}

// A zero-filled image that takes over `spare`'s memory when it has the same
// size and format (the page given up just before, in files of like pages).
QImage ZeroImage(int w, int h, QImage::Format format, QImage &spare) {
  if (spare.width() == w && spare.height() == h && spare.format() == format && spare.isDetached()) {
    QImage img;
    img.swap(spare);
    std::memset(img.bits(), 0, size_t(img.sizeInBytes()));
    return img;
  }
  spare = QImage();
  return ZeroImage(w, h, format);
}

QList<QRgb> PaletteOf(const TTiffColorTable &t) {
  QList<QRgb> pal;
  for (int i = 0; i < t.Count && i < int(t.Table.size()); ++i)
    pal.append(qRgb(t.Table[size_t(i)].Red, t.Table[size_t(i)].Green, t.Table[size_t(i)].Blue));
  return pal;
}

// Comment lines as a text with line breaks (CR LF after every line) and back.
QByteArray CommentBytes(const QStringList &lines) {
  QString text;
  for (const QString &l : lines) text += l + QStringLiteral("\r\n");
  return StringToAnsi(text);
}

QStringList CommentLines(const QString &text) {
  QStringList lines;
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c != u'\r' && c != u'\n') continue;
    lines.append(text.mid(start, i - start));
    if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.append(text.mid(start));
  return lines;
}

}  // namespace

ENoltTIFFException ENoltTIFFException::CreateError(int32_t AErrorCode) {
  return ENoltTIFFException(AErrorCode, TiffMessage(AErrorCode));
}

int64_t TiffDecodeLimit() {
  return gDecodeLimit.load(std::memory_order_relaxed);
}

void SetTiffDecodeLimit(int64_t Bytes) {
  gDecodeLimit.store(std::max<int64_t>(Bytes, int64_t(1) << 20), std::memory_order_relaxed);
}

QString TiffDamagedText() {
  return LangStr(kDamagedText);
}

QString TiffTooLargeText() {
  return LangStr(kTooLargeText);
}

QString TiffReadFailure(const std::exception &e) {
  if (const auto *tiff = dynamic_cast<const ENoltTIFFException *>(&e)) {
    switch (tiff->ErrorCode()) {
      case TIFF_ERR_INVALID_FILE:
        return LangStr(kDamagedText);
      case TIFF_ERR_TOO_LARGE:
        return LangStr(kTooLargeText);
      case TIFF_ERR_MEMORY_LIMIT:
        return tiff->Message();  // in the user's language already
      default:
        return LangStr(kUnsupportedText);
    }
  }
  if (dynamic_cast<const std::bad_alloc *>(&e)) return LangStr(kNoMemoryText);
  if (dynamic_cast<const EOSError *>(&e)) return LangStr(kCannotReadText);
  if (const auto *m = dynamic_cast<const EMerowinError *>(&e);
      m && m->Message() == kNoDecoderText)
    return LangStr(kUnsupportedText);
  // The coders' own errors: data that JPEG, deflate or LZW cannot decode.
  return LangStr(kDamagedText);
}

// ---------------------------------------------------------------------------
// TNoltTIFFGraphic

TNoltTIFFGraphic::TNoltTIFFGraphic() {
  FColorTable.Table.resize(1);
  RememberBitmap();
}

TNoltTIFFGraphic::~TNoltTIFFGraphic() = default;

void TNoltTIFFGraphic::SyncBitmap() {
  if (FDecompressed && FBitmap.cacheKey() != FBitmapKey) BitmapChanged();
}

void TNoltTIFFGraphic::BitmapChanged() {
  if (!FDecompressed) return;
  FCompressed = false;
  FFromStrips = false;
  UpdateFromBitmap();
  RememberBitmap();
}

void TNoltTIFFGraphic::UpdateFromBitmap() {
  TImageProperties &p = FImageProperties;
  TPixelFormat pf = PixelFormatOf(FBitmap);
  // Images in the painting format or with 32 bits carry no pixels the coders
  // pass on: such pages are kept as 24-bit colour pages.
  if ((pf == TPixelFormat::pfDevice && !FBitmap.isNull()) || pf == TPixelFormat::pf32bit) {
    FBitmap = FBitmap.convertToFormat(QImage::Format_BGR888);
    pf = TPixelFormat::pf24bit;
  }
  switch (pf) {
    case TPixelFormat::pfDevice:
      p.Compression = TCompression::none;
      p.PhotometricInterpretation = 0;
      p.BitsPerPixel = 0;
      break;
    case TPixelFormat::pf1bit: {
      if (FBitmap.format() == QImage::Format_MonoLSB)
        FBitmap = FBitmap.convertToFormat(QImage::Format_Mono);
      // Entry 0 black, 1 white; an image painted the other way round keeps
      // its look.
      const QList<QRgb> pal = FBitmap.colorTable();
      if (pal.size() >= 2 && qGray(pal[0]) > qGray(pal[1])) FBitmap.invertPixels();
      // Setting even the same table copies a picture the caller shares.
      const QList<QRgb> mono = CreateMonoPalette();
      if (FBitmap.colorTable() != mono) FBitmap.setColorTable(mono);
      p.Compression = TCompression::MH;
      p.PhotometricInterpretation = 0;
      p.BitsPerPixel = 1;
      break;
    }
    case TPixelFormat::pf4bit:
    case TPixelFormat::pf8bit:
      p.Compression = TCompression::ZIP;
      // A grey image without palette is written as grey (black is zero).
      p.PhotometricInterpretation = FBitmap.format() == QImage::Format_Grayscale8 ? 1 : 3;
      p.BitsPerPixel = pf == TPixelFormat::pf4bit ? 4 : 8;
      break;
    case TPixelFormat::pf16bit:
      p.Compression = TCompression::ZIP;
      p.PhotometricInterpretation = 3;
      p.BitsPerPixel = 16;
      break;
    case TPixelFormat::pf24bit:
      p.Compression = TCompression::ZIP;
      p.PhotometricInterpretation = 2;
      p.BitsPerPixel = 24;
      break;
    default:
      RaiseTiff(TIFF_ERR_BITMAP_FORMAT);
  }
  p.FillOrder = 1;
  p.Width = FBitmap.width();
  p.Height = FBitmap.height();
  p.HorzDiff = false;
  const QList<QRgb> pal = FBitmap.colorTable();
  if (!pal.isEmpty()) {
    const int n = int(std::min<qsizetype>(pal.size(), 256));
    FColorTable.Count = n;
    FColorTable.Table.assign(size_t(n) + 1, TRGBEntry{0, 0, 0});
    for (int i = 0; i < n; ++i)
      FColorTable.Table[size_t(i)] = {uint8_t(qRed(pal[i])), uint8_t(qGreen(pal[i])),
                                      uint8_t(qBlue(pal[i]))};
  }
}

void TNoltTIFFGraphic::ReleaseBitmap() {
  FBitmap = ZeroImage(1, 1, QImage::Format_Mono);
  FBitmap.setColorTable(CreateMonoPalette());
  RememberBitmap();
}

QImage &TNoltTIFFGraphic::Bitmap() {
  SyncBitmap();
  if (!FDecompressed && FCompressed) DeCompress();
  return FBitmap;
}

void TNoltTIFFGraphic::LoadFromBitmap(const QImage &ABitmap) {
  FBitmap = ABitmap;
  UpdateFromBitmap();
  FImageProperties.XRes = {80300, 394};
  FImageProperties.YRes = {80300, 394};
  FImageProperties.ResolutionUnit = 2;
  FDecompressed = true;
  FCompressed = false;
  FFromStrips = false;
  RememberBitmap();
}

void TNoltTIFFGraphic::Compress() {
  SyncBitmap();
  if (!FDecompressed) DeCompress();
  FStripData.Clear();
  FHasCoded = false;
  FFromStrips = false;
  FStripsAsRead = false;
  FKeptTags.clear();
  TImageProperties &p = FImageProperties;
  if (IsFaxCompression(p.Compression)) {
    BitmapToMonochrome(FBitmap);
    p.PhotometricInterpretation = 0;
    p.BitsPerPixel = 1;
  }
  auto encoder = CreateEncoder(p.Compression, FBitmap.width(), FBitmap.height(), p.BitsPerPixel,
                               p.PhotometricInterpretation);
  FStripData.Add(CodedStrip(*encoder, &FBitmap, FBitmap.height()));
  FCompressed = true;
  p.FillOrder = 1;
  p.HorzDiff = false;
  // The encoders write 1-bit rows with 0 = white.
  if (p.BitsPerPixel == 1) p.PhotometricInterpretation = 0;
  // The strip has the layout the writer writes for the page's pixel size.
  FLayout = TSampleLayout();
  switch (p.BitsPerPixel) {
    case 4:
      FLayout.BitsPerSample = 4;
      break;
    case 16:
      FLayout.BitsPerSample = 8;
      FLayout.SamplesPerPixel = 2;
      break;
    case 24:
    case 32:
      FLayout.BitsPerSample = 8;
      FLayout.SamplesPerPixel = uint16_t(p.BitsPerPixel / 8);
      break;
    default:
      FLayout.BitsPerSample = p.BitsPerPixel == 8 ? 8 : 1;
  }
  RememberCoding();
  FFromStrips = true;
  ListHolding();
  RememberBitmap();
}

void TNoltTIFFGraphic::CompressR() {
  SyncBitmap();
  if (FDecompressed && FFromStrips && FHasCoded) {
    GiveUpBitmap();
    return;
  }
  Compress();
  FDecompressed = false;
  FFromStrips = false;
  ReleaseBitmap();
}

void TNoltTIFFGraphic::DeCompress() {
  // The strips are decoded in their own coding, whatever the page's
  // properties were set to since.
  if (FHasCoded) {
    const TImageProperties before = FImageProperties;
    FImageProperties = FCoded;
    KeepResolution(before);
    FColorTable = FCodedTable;
  }
  TImageProperties &p = FImageProperties;
  const int w = std::max(p.Width, 0), h = std::max(p.Height, 0);
  if (int64_t(w) * h > kTiffMaxPixels) RaiseTiff(TIFF_ERR_INVALID_FILE);
  if (IsFaxCompression(p.Compression) && p.BitsPerPixel != 1) RaiseTiff(TIFF_ERR_BITMAP_FORMAT);
  // The JPEG decoder gives grey and three-component pages (not CMYK).
  if (p.Compression == TCompression::JPEG && p.BitsPerPixel != 8 && p.BitsPerPixel != 24)
    RaiseNoDecoder();
  // Orientations that exchange rows and columns, and tiles in layouts the
  // coders do not take as they stand, would give a wrong picture: such pages
  // are refused like other layouts without decoder.
  const bool native = FLayout.Native;
  if (FLayout.Orientation > 4) RaiseNoDecoder();
  // Tiles are copied into the rows in whole bytes (the format asks for
  // multiples of 16 pixels).
  if (native && FLayout.TileWidth && uint64_t(FLayout.TileWidth) * p.BitsPerPixel % 8 != 0)
    RaiseNoDecoder();
  // Other layouts in tiles or planes are taken apart into their samples.
  const TPlanes planes = PlanesOf(FLayout, w);
  const bool byPlanes = !native && (FLayout.TileWidth || planes.count > 1);
  if (!native && (!SamplesDecodable(FLayout, p, FColorTable.Count) ||
                  (byPlanes && !SamplePlanesDecodable())))
    RaiseNoDecoder();

  // Memory: the bitmap, the rows of one strip as the coder gives them, and
  // the bitmaps other pages of the file still hold. Checked before anything
  // is allocated.
  int64_t stripRows = 0;
  for (int k = 0; k < FStripData.Count(); ++k)
    stripRows = std::max<int64_t>(stripRows, std::min<int64_t>(FStripData.GetSItem(k)->Lines(), h));
  int64_t need = 0;
  if (native) {
    const int bpp = p.BitsPerPixel;
    const int64_t codedBpl = (int64_t(w) * bpp + 7) / 8;
    const int targetBits = bpp == 4 || bpp == 8 ? (bpp == 4 ? 8 : 24) : bpp;
    need = ImageBytes(w, h, targetBits) + stripRows * codedBpl;
    if (bpp == 4) need += ImageBytes(codedBpl, h, 8);
  } else {
    const int64_t rawBpl = (int64_t(w) * FLayout.BitsPerSample * FLayout.SamplesPerPixel + 7) / 8;
    need = ImageBytes(w, h, p.PhotometricInterpretation <= 1 ? 8 : 24) +
           (byPlanes ? planes.count * ImageBytes(planes.rowBytes, h, 8) : 2 * stripRows * rawBpl);
  }
  QImage spare;
  const int64_t held = FOwnerFile ? FOwnerFile->ReleaseDecodedPages(this, spare) : 0;
  const int64_t limit = TiffDecodeLimit();
  if (held + need > limit)
    throw ENoltTIFFException(
        TIFF_ERR_MEMORY_LIMIT,
        LangStr(kMemoryLimitText).arg(Megabytes(held + need)).arg(Megabytes(limit)));

  ReleaseBitmap();
  FFromStrips = false;
  ListHolding();
  if (!native) {
    spare = QImage();
    DeCompressSamples();
    return;
  }
  QImage target;
  switch (p.BitsPerPixel) {
    case 1:
      target = ZeroImage(w, h, QImage::Format_Mono, spare);
      target.setColorTable(CreateMonoPalette());
      break;
    case 4: {
      target = ZeroImage(w, h, QImage::Format_Indexed8, spare);
      QList<QRgb> pal = PaletteOf(FColorTable);
      if (pal.isEmpty())  // grey levels
        for (int i = 0; i < 16; ++i) pal.append(qRgb(i * 17, i * 17, i * 17));
      target.setColorTable(pal);
      break;
    }
    case 8:
    case 24:
      target = ZeroImage(w, h, QImage::Format_BGR888, spare);
      break;
    case 16:
      target = ZeroImage(w, h, QImage::Format_RGB16, spare);
      break;
    case 32:
      target = ZeroImage(w, h, QImage::Format_RGB32, spare);
      break;
    default:
      RaiseTiff(TIFF_ERR_BITMAP_FORMAT);
  }
  auto decoder = CreateDecoder(p, &FColorTable);
  SetJpegSegments(*decoder);
  // 4-bit rows decode into a buffer of whole bytes first; the bitmap holds
  // one palette index per byte.
  const int64_t bpl = (int64_t(w) * p.BitsPerPixel + 7) / 8;
  QImage packed =
      p.BitsPerPixel == 4 ? ZeroImage(int(bpl), h, QImage::Format_Grayscale8) : QImage();
  QImage &rows = p.BitsPerPixel == 4 ? packed : target;
  TScanlineProvider provider(&rows);
  if (FLayout.TileWidth) {
    DecodeTiles(rows);
  } else {
    int64_t first = 0;
    for (int k = 0; k < FStripData.Count() && first < h; ++k) {
      const TStripItem *strip = FStripData.GetSItem(k);
      const int lines = int(std::min<int64_t>(std::max(strip->Lines(), 0), h - first));
      if (lines > 0) DecodeStrip(*decoder, p, *strip, lines, provider, int(first));
      first += std::max(strip->Lines(), 0);
    }
    // Strips or data that end before the page's last row, or data that hold
    // codes which mean nothing, would show a picture other than the one sent.
    if (first < h || decoder->Damaged()) RaiseTiff(TIFF_ERR_INVALID_FILE);
  }
  provider.ComposeBitmap();
  if (p.BitsPerPixel == 4) {
    for (int y = 0; y < h; ++y) {
      const uchar *src = packed.constScanLine(y);
      uchar *dst = target.scanLine(y);
      for (int x = 0; x < w; ++x) dst[x] = (src[x >> 1] >> (x & 1 ? 0 : 4)) & 15;
    }
  }
  if (p.BitsPerPixel == 8) {
    // Samples came out as grey pixels: palette pages take their colours,
    // white-is-zero pages are turned the right way.
    const bool palette = p.PhotometricInterpretation == 3 && FColorTable.Count > 0;
    const bool invert = p.PhotometricInterpretation == 0;
    if (palette || invert) {
      for (int y = 0; y < h; ++y) {
        uchar *row = target.scanLine(y);
        for (int x = 0; x < w; ++x) {
          uchar *px = row + 3 * x;
          const int v = px[0];
          if (palette) {
            const TRGBEntry c =
                v < FColorTable.Count ? FColorTable.Table[size_t(v)] : TRGBEntry{0, 0, 0};
            px[0] = c.Blue;
            px[1] = c.Green;
            px[2] = c.Red;
          } else {
            px[0] = px[1] = px[2] = uchar(255 - v);
          }
        }
      }
    }
  }
  Orient(target, FLayout.Orientation);
  FBitmap = target;
  FDecompressed = true;
  if (p.PhotometricInterpretation == 1) FCompressed = false;
  AdoptDecodedFormat();
  FFromStrips = true;
  RememberBitmap();
}

void TNoltTIFFGraphic::DecodeTiles(QImage &rows) {
  const TImageProperties &p = FImageProperties;
  const int tw = int(FLayout.TileWidth), tl = int(FLayout.TileLength);
  const int w = rows.width(), h = rows.height(), depth = rows.depth();
  // Each tile is a picture of its own, tw pixels wide, decoded into an image
  // of the page rows' layout and copied into its place. Tile widths are
  // whole bytes wide (checked before), so tiles start on bytes.
  TImageProperties tp = p;
  tp.Width = tw;
  auto decoder = CreateDecoder(tp, &FColorTable);
  SetJpegSegments(*decoder);
  const bool packed = p.BitsPerPixel == 4;  // rows hold the coded bytes
  const int tileRowPixels = packed ? tw / 2 : tw;
  QImage tile = ZeroImage(tileRowPixels, tl, rows.format());
  if (rows.format() == QImage::Format_Mono) tile.setColorTable(rows.colorTable());
  const int64_t rowBytes = (int64_t(w) * depth + 7) / 8;
  const int64_t tileBytes = int64_t(tileRowPixels) * depth / 8;
  const int across = int((int64_t(p.Width) + tw - 1) / tw);
  for (int k = 0; k < FStripData.Count(); ++k) {
    const int64_t left = int64_t(k % across) * tileBytes, top = int64_t(k / across) * tl;
    if (top >= h) break;
    std::memset(tile.bits(), 0, size_t(tile.sizeInBytes()));
    {
      TScanlineProvider provider(&tile);
      DecodeStrip(*decoder, p, *FStripData.GetSItem(k), tl, provider, 0);
      provider.ComposeBitmap();
    }
    const int64_t n = std::min(tileBytes, rowBytes - left);
    for (int y = 0; y < tl && top + y < h && n > 0; ++y)
      std::memcpy(rows.scanLine(int(top + y)) + left, tile.constScanLine(y), size_t(n));
  }
  if (decoder->Damaged()) RaiseTiff(TIFF_ERR_INVALID_FILE);
}

namespace {

// The samples of one row, most significant bits first, 16-bit samples in the
// file's byte order.
void UnpackSamples(const uint8_t *row, int bps, bool big, std::vector<uint32_t> &out) {
  const size_t n = out.size();
  switch (bps) {
    case 8:
      for (size_t i = 0; i < n; ++i) out[i] = row[i];
      break;
    case 16:
      for (size_t i = 0; i < n; ++i)
        out[i] = big ? uint32_t(row[2 * i] << 8 | row[2 * i + 1])
                     : uint32_t(row[2 * i] | row[2 * i + 1] << 8);
      break;
    default: {
      const unsigned mask = (1u << bps) - 1;
      for (size_t i = 0; i < n; ++i) {
        const size_t bit = i * size_t(bps);
        out[i] = (row[bit >> 3] >> (8 - bps - int(bit & 7))) & mask;
      }
    }
  }
}

}  // namespace

void TNoltTIFFGraphic::DeCompressSamples() {
  TImageProperties &p = FImageProperties;
  const TSampleLayout &l = FLayout;
  const int w = std::max(p.Width, 0), h = std::max(p.Height, 0);
  const int bps = l.BitsPerSample, spp = l.SamplesPerPixel;
  const int64_t rowBits = int64_t(w) * bps * spp;
  const int rawBpl = int((rowBits + 7) / 8);
  const int photometric = p.PhotometricInterpretation;
  const bool grey = photometric <= 1;
  const bool big = FOrderID == kBigEndianMark;
  QImage target = ZeroImage(w, h, grey ? QImage::Format_Grayscale8 : QImage::Format_BGR888);

  // 8-bit values as libtiff's RGBA reading gives them: grey levels scaled
  // over their range (16 bits: the high byte), colour samples of 16 bits
  // rounded.
  const uint32_t maxValue = bps == 16 ? 65535u : (1u << bps) - 1;
  auto greyLevel = [&](uint32_t v) -> int {
    if (bps == 16)
      v >>= 8;
    else if (bps != 8)
      v = v * 255 / maxValue;
    return int(v);
  };
  auto colourLevel = [&](uint32_t v) -> int {
    if (bps == 16) return int((v + 128) / 257);
    return bps == 8 ? int(v) : int(v * 255 / maxValue);
  };
  // One row of samples (spp per pixel) into page row y.
  std::vector<uint32_t> values(size_t(w) * size_t(spp));
  auto convertRow = [&](int y) {
    uchar *dst = target.scanLine(y);
    for (int x = 0; x < w; ++x) {
      const uint32_t *s = values.data() + size_t(x) * size_t(spp);
      int r = 0, g = 0, b = 0;
      switch (photometric) {
        case 0:
          dst[x] = uchar(255 - greyLevel(s[0]));
          continue;
        case 1:
          dst[x] = uchar(greyLevel(s[0]));
          continue;
        case 2:
          r = colourLevel(s[0]);
          g = colourLevel(s[1]);
          b = colourLevel(s[2]);
          break;
        case 3:
          if (s[0] < uint32_t(FColorTable.Count)) {
            const TRGBEntry &c = FColorTable.Table[s[0]];
            r = c.Red;
            g = c.Green;
            b = c.Blue;
          }
          break;
        default: {  // CMYK
          const int ink = 255 - colourLevel(s[3]);
          r = ink * (255 - colourLevel(s[0])) / 255;
          g = ink * (255 - colourLevel(s[1])) / 255;
          b = ink * (255 - colourLevel(s[2])) / 255;
        }
      }
      uchar *px = dst + 3 * x;
      px[0] = uchar(b);
      px[1] = uchar(g);
      px[2] = uchar(r);
    }
  };
  // Transparency: the first sample beyond the colour ones (beside a palette
  // only where the file declares extra samples) is alpha, premultiplied
  // where the file says so. Transparent parts are laid on white paper, as
  // the page is printed: the row's colours as without alpha, then each laid
  // on white, grey and RGB levels of 16 bits in 16 bits. The strips keep
  // the samples as they are.
  const int colourSamples = photometric == 2 ? 3 : photometric == 5 ? 4 : 1;
  const bool alpha = spp > colourSamples && (photometric != 3 || l.ExtraSampleCount > 0);
  const bool premultiplied = l.ExtraSample == 1;
  const int channels = grey ? 1 : 3;
  auto alphaRow = [&](int y) {
    convertRow(y);
    uchar *dst = target.scanLine(y);
    for (int x = 0; x < w; ++x) {
      const uint32_t *s = values.data() + size_t(x) * size_t(spp);
      uchar *px = dst + channels * x;  // blue, green, red
      if (bps == 16) {
        const uint32_t a = s[colourSamples];
        for (int k = 0; k < channels; ++k) {
          const uint32_t c = photometric == 2   ? s[2 - k]
                             : photometric == 1 ? s[0]
                             : photometric == 0 ? 65535 - s[0]
                                                : uint32_t(px[k]) * 257;
          px[k] = uchar(premultiplied ? PremultipliedLevel16OnWhite(c, a) : Level16OnWhite(c, a));
        }
      } else {
        const uint32_t a = uint32_t(colourLevel(s[colourSamples]));
        for (int k = 0; k < channels; ++k)
          px[k] =
              uchar(premultiplied ? PremultipliedLevelOnWhite(px[k], a) : LevelOnWhite(px[k], a));
      }
    }
  };
  auto rowDone = [&](int y) {
    if (alpha)
      alphaRow(y);
    else
      convertRow(y);
  };

  if (l.TileWidth || (spp > 1 && l.PlanarConfiguration == 2)) {
    // Tiles and planes: all samples of the page first, little-endian and
    // without predictor.
    const std::vector<QImage> planes = DecodeSamplePlanes();
    const TPlanes g = PlanesOf(l, w);
    std::vector<uint32_t> plane(size_t(w) * size_t(g.unit));
    for (int y = 0; y < h; ++y) {
      for (int k = 0; k < g.count; ++k) {
        UnpackSamples(planes[size_t(k)].constScanLine(y), bps, false, plane);
        if (g.count == 1)
          values.swap(plane);
        else
          for (int x = 0; x < w; ++x) values[size_t(x) * size_t(spp) + size_t(k)] = plane[size_t(x)];
      }
      rowDone(y);
    }
  } else {
    // The coders see each row as one run of bits and store it as it stands.
    TImageProperties raw = p;
    raw.Width = int(rowBits);
    raw.BitsPerPixel = 1;
    raw.PhotometricInterpretation = 1;
    raw.HorzDiff = false;
    auto decoder = CreateDecoder(raw, &FColorTable);
    int64_t first = 0;
    for (int k = 0; k < FStripData.Count() && first < h; ++k) {
      const TStripItem *strip = FStripData.GetSItem(k);
      const int lines = int(std::min<int64_t>(std::max(strip->Lines(), 0), h - first));
      if (lines > 0) {
        QImage rows = ZeroImage(std::max(rawBpl, 1), lines, QImage::Format_Grayscale8);
        {
          TScanlineProvider provider(&rows);
          DecodeStrip(*decoder, p, *strip, lines, provider, 0);
          provider.ComposeBitmap();
        }
        for (int y = 0; y < lines; ++y) {
          UnpackSamples(rows.constScanLine(y), bps, big, values);
          if (p.HorzDiff)
            for (size_t i = size_t(spp); i < values.size(); ++i)
              values[i] = (values[i] + values[i - size_t(spp)]) & maxValue;
          rowDone(int(first) + y);
        }
      }
      first += std::max(strip->Lines(), 0);
    }
    // Strips that end before the page's last row, or data that do.
    if (first < h || decoder->Damaged()) RaiseTiff(TIFF_ERR_INVALID_FILE);
  }
  Orient(target, FLayout.Orientation);
  FBitmap = target;
  FDecompressed = true;
  AdoptDecodedFormat();
  FFromStrips = true;
  RememberBitmap();
}

bool TNoltTIFFGraphic::HasKeptTag(uint16_t Tag) const {
  return std::any_of(FKeptTags.begin(), FKeptTags.end(),
                     [&](const TKeptTag &t) { return t.Tag == Tag; });
}

bool TNoltTIFFGraphic::NeedsByteOrder() const {
  const TCompression c = FImageProperties.Compression;
  return FOrderID == kBigEndianMark && FLayout.BitsPerSample > 8 && !IsFaxCompression(c) &&
         c != TCompression::JPEG && Predictor() != 3;
}

void TNoltTIFFGraphic::SetJpegSegments(TDecoder &decoder) const {
  auto *jpeg = dynamic_cast<TJPEGDecoder *>(&decoder);
  if (!jpeg) return;
  // The YCbCr subsampling as libtiff takes it: from its field, else from
  // the first strip's stream; 1 x 1 for other photometric interpretations.
  // ITU Lab, which libtiff does not read from JPEG, keeps the sampling this
  // system's encoder gives it.
  int h = 1, v = 1;
  if (FImageProperties.PhotometricInterpretation == 10) {
    h = v = 0;
  } else if (FImageProperties.PhotometricInterpretation == 6) {
    const auto field = std::find_if(FKeptTags.begin(), FKeptTags.end(),
                                    [](const TKeptTag &t) { return t.Tag == tagYCbCrSubSampling; });
    if (field != FKeptTags.end() && field->Type == 3 && field->Data.size() >= 4) {
      h = uint8_t(field->Data[0]) | uint8_t(field->Data[1]) << 8;
      v = uint8_t(field->Data[2]) | uint8_t(field->Data[3]) << 8;
    } else if (FStripData.Count() == 0 ||
               !JpegFirstSampling(FStripData.GetSItem(0)->Bytes(), h, v)) {
      h = v = 2;
    }
  }
  jpeg->SetSegments(FLayout.TileWidth != 0, h, v);
}

uint16_t TNoltTIFFGraphic::Predictor() const {
  // One number of an integer type (others are left aside on reading),
  // little-endian.
  for (const TKeptTag &t : FKeptTags)
    if (t.Tag == tagPredictor) {
      uint32_t v = 0;
      std::memcpy(&v, t.Data.constData(), size_t(std::min<qsizetype>(t.Data.size(), 4)));
      return uint16_t(v);
    }
  return 1;
}

namespace {

uint32_t GetBits(const uint8_t *row, int64_t bit, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i, ++bit) v = v << 1 | ((row[bit >> 3] >> (7 - (bit & 7))) & 1u);
  return v;
}

void PutBits(uint8_t *row, int64_t bit, int n, uint32_t v) {
  for (int i = n - 1; i >= 0; --i, ++bit)
    if ((v >> i) & 1u) row[bit >> 3] |= uint8_t(0x80 >> (bit & 7));
}

// One row of samples of `bytes` bytes each: predictor undone (differences
// in the file's byte order), then every sample little-endian.
void SamplesToLittleEndian(uint8_t *row, int64_t samples, int bytes, int stride, bool big,
                           bool differenced) {
  auto get = [&](int64_t i) {
    uint64_t v = 0;
    const uint8_t *s = row + i * bytes;
    for (int b = 0; b < bytes; ++b) v |= uint64_t(s[big ? bytes - 1 - b : b]) << (8 * b);
    return v;
  };
  std::vector<uint64_t> values(size_t(std::max<int64_t>(samples, 0)));
  for (int64_t i = 0; i < samples; ++i) values[size_t(i)] = get(i);
  if (differenced) {
    const uint64_t mask = bytes >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * bytes)) - 1;
    for (int64_t i = stride; i < samples; ++i)
      values[size_t(i)] = (values[size_t(i)] + values[size_t(i - stride)]) & mask;
  }
  for (int64_t i = 0; i < samples; ++i)
    for (int b = 0; b < bytes; ++b) row[i * bytes + b] = uint8_t(values[size_t(i)] >> (8 * b));
}

// Undoes the floating-point predictor (TIFF predictor 3) on one row of
// `samples` samples of `bytes` bytes: the bytes were differenced with the
// byte `stride` places before, after the samples had been split into planes
// of their bytes, most significant first. The samples come out
// little-endian, whatever the file's byte order.
void UndoFloatPredictor(uint8_t *row, int64_t samples, int bytes, int stride,
                        std::vector<uint8_t> &work) {
  const int64_t n = samples * bytes;
  for (int64_t i = stride; i < n; ++i) row[i] = uint8_t(row[i] + row[i - stride]);
  work.assign(row, row + n);
  for (int64_t i = 0; i < samples; ++i)
    for (int b = 0; b < bytes; ++b)
      row[i * bytes + b] = work[size_t((bytes - 1 - b) * samples + i)];
}

// Every sample of `bytes` bytes of a row of n bytes in the other byte order.
void SwapSampleBytes(uint8_t *row, int64_t n, int bytes) {
  for (int64_t i = 0; i + bytes <= n; i += bytes) std::reverse(row + i, row + i + bytes);
}

// A row of w pixels of `bits` bits each in reverse order.
void ReversePixels(uint8_t *row, int64_t w, int bits, std::vector<uint8_t> &work) {
  const int64_t bytes = (w * bits + 7) / 8;
  if (bits % 8 == 0) {
    const int pb = bits / 8;
    for (int64_t a = 0, b = w - 1; a < b; ++a, --b)
      std::swap_ranges(row + a * pb, row + a * pb + pb, row + b * pb);
    return;
  }
  work.assign(size_t(bytes), 0);
  for (int64_t x = 0; x < w; ++x)
    PutBits(work.data(), (w - 1 - x) * bits, bits, GetBits(row, x * bits, bits));
  std::memcpy(row, work.data(), size_t(bytes));
}

}  // namespace

bool TNoltTIFFGraphic::SamplePlanesDecodable() const {
  const TImageProperties &p = FImageProperties;
  const TSampleLayout &l = FLayout;
  if (!LosslessSampleCoding(p.Compression)) return false;
  const int bps = l.BitsPerSample, spp = l.SamplesPerPixel;
  if (!l.Uniform || spp < 1 || p.PhotometricInterpretation == 6) return false;
  if (bps != 1 && bps != 2 && bps != 4 && bps != 8 && bps != 16 && bps != 32 && bps != 64)
    return false;
  // Differencing this coder undoes: predictor 2 over whole-byte samples,
  // predictor 3 over floating-point samples.
  const uint16_t predictor = Predictor();
  if (predictor == 3 && (l.SampleFormat != 3 || bps < 16 || bps % 8 != 0)) return false;
  if (predictor > 3) return false;
  if (p.HorzDiff && bps < 8) return false;
  const int pixelBits = PlanesOf(l, p.Width).pixelBits;
  if (pixelBits % 8 != 0 && pixelBits > 32) return false;
  if (p.Width <= 0 || p.Height <= 0) return false;
  return l.TileWidth == 0 || uint64_t(l.TileWidth) * pixelBits % 8 == 0;
}

std::vector<QImage> TNoltTIFFGraphic::DecodeSamplePlanes() {
  const TImageProperties &p = FImageProperties;
  const TSampleLayout &l = FLayout;
  const int bps = l.BitsPerSample;
  const TPlanes g = PlanesOf(l, p.Width);
  const int unit = g.unit, planes = g.count, pixelBits = g.pixelBits;
  const int64_t w = p.Width, h = p.Height, rawBpl = g.rowBytes;
  const bool tiled = l.TileWidth != 0;

  // The coded rows of every plane as the strips or tiles hold them.
  std::vector<QImage> rows;
  for (int i = 0; i < planes; ++i)
    rows.push_back(ZeroImage(int(rawBpl), int(h), QImage::Format_Grayscale8));
  TImageProperties raw = p;
  raw.BitsPerPixel = 1;
  raw.PhotometricInterpretation = 1;
  raw.HorzDiff = false;
  // Samples little-endian and without predictor. The predictor starts anew
  // with every row of a strip or tile: tiles are undone row by row before
  // they are put in their place.
  const bool big = FOrderID == kBigEndianMark;
  const bool floating = Predictor() == 3;
  const bool swap = big && bps > 8 && !floating;
  std::vector<uint8_t> work;
  auto plainRow = [&](uint8_t *row, int64_t pixels) {
    if (floating)
      UndoFloatPredictor(row, pixels * unit, bps / 8, unit, work);
    else if (p.HorzDiff || swap)
      SamplesToLittleEndian(row, pixels * unit, bps / 8, unit, big, p.HorzDiff);
  };
  std::unique_ptr<TDecoder> decoder;
  if (!tiled) {
    raw.Width = int(w * pixelBits);
    decoder = CreateDecoder(raw, &FColorTable);
    const int64_t rps = FLinesPerStrip ? FLinesPerStrip : h;
    const int64_t perPlane = (h + rps - 1) / rps;
    if (FStripData.Count() < perPlane * planes) RaiseTiff(TIFF_ERR_INVALID_FILE);
    for (int k = 0; k < FStripData.Count(); ++k) {
      const int64_t plane = k / perPlane, first = (k % perPlane) * rps;
      if (plane >= planes) break;
      const int lines = int(std::min(rps, h - first));
      TScanlineProvider provider(&rows[size_t(plane)]);
      if (lines > 0)
        DecodeStrip(*decoder, raw, *FStripData.GetSItem(k), lines, provider, int(first));
      provider.ComposeBitmap();
    }
    for (QImage &img : rows)
      for (int64_t y = 0; y < h; ++y) plainRow(img.scanLine(int(y)), w);
  } else {
    const int64_t tw = l.TileWidth, tl = l.TileLength;
    raw.Width = int(tw * pixelBits);
    decoder = CreateDecoder(raw, &FColorTable);
    const int64_t tileBpl = tw * pixelBits / 8;
    const int64_t across = (w + tw - 1) / tw, down = (h + tl - 1) / tl;
    if (FStripData.Count() < across * down * planes) RaiseTiff(TIFF_ERR_INVALID_FILE);
    QImage tile = ZeroImage(int(tileBpl), int(tl), QImage::Format_Grayscale8);
    for (int k = 0; k < FStripData.Count(); ++k) {
      const int64_t plane = k / (across * down), index = k % (across * down);
      if (plane >= planes) break;
      const int64_t left = index % across * tileBpl, top = index / across * tl;
      std::memset(tile.bits(), 0, size_t(tile.sizeInBytes()));
      {
        TScanlineProvider provider(&tile);
        DecodeStrip(*decoder, raw, *FStripData.GetSItem(k), int(tl), provider, 0);
        provider.ComposeBitmap();
      }
      const int64_t n = std::min(tileBpl, rawBpl - left);
      for (int64_t y = 0; y < tl && top + y < h && n > 0; ++y) {
        plainRow(tile.scanLine(int(y)), tw);
        std::memcpy(rows[size_t(plane)].scanLine(int(top + y)) + left, tile.constScanLine(int(y)),
                    size_t(n));
      }
    }
  }
  // Damaged data are not written again as if they were the page.
  if (decoder->Damaged()) RaiseTiff(TIFF_ERR_INVALID_FILE);

  return rows;
}

bool TNoltTIFFGraphic::RecodeSamples(bool Turn) {
  SyncBitmap();
  if (!FCompressed || FStripData.Count() == 0 || !SamplePlanesDecodable()) return false;
  const TImageProperties &p = FImageProperties;
  const TPlanes g = PlanesOf(FLayout, p.Width);
  const int64_t w = p.Width, h = p.Height, rawBpl = g.rowBytes;
  const int pixelBits = g.pixelBits;
  const int64_t need = 2 * g.count * ImageBytes(rawBpl, h, 8);
  if (need > TiffDecodeLimit())
    throw ENoltTIFFException(
        TIFF_ERR_MEMORY_LIMIT,
        LangStr(kMemoryLimitText).arg(Megabytes(need)).arg(Megabytes(TiffDecodeLimit())));
  std::vector<QImage> rows = DecodeSamplePlanes();

  // Turned.
  std::vector<uint8_t> work;
  if (Turn) {
    for (QImage &img : rows) {
      for (int64_t y = 0; y < h; ++y) ReversePixels(img.scanLine(int(y)), w, pixelBits, work);
      img = img.mirrored(false, true);
    }
  }

  // Coded again, in the same coding where it has an encoder.
  const TCompression c = HasEncoder(p.Compression) ? p.Compression : TCompression::AdobeZIP;
  TStripList strips;
  for (QImage &img : rows) {
    auto encoder = CreateEncoder(c, int(rawBpl), int(h), 8, 0);
    strips.Add(CodedStrip(*encoder, &img, int32_t(h)));
  }
  FStripData.Assign(strips);
  FImageProperties.Compression = c;
  FImageProperties.HorzDiff = false;
  FImageProperties.FillOrder = 1;
  FLinesPerStrip = uint32_t(h);
  FOrderID = 0x4949;
  FLayout.TileWidth = FLayout.TileLength = 0;
  FKeptTags.erase(std::remove_if(FKeptTags.begin(), FKeptTags.end(),
                                 [](const TKeptTag &t) { return t.Tag == tagPredictor; }),
                  FKeptTags.end());
  FCompressed = true;
  FDecompressed = false;
  FFromStrips = false;
  ReleaseBitmap();
  RememberCoding();
  return true;
}

bool TNoltTIFFGraphic::RecodeByteOrder() {
  SyncBitmap();
  if (!FCompressed || FStripData.Count() == 0 || !SamplePlanesDecodable()) return false;
  const TImageProperties &p = FImageProperties;
  const TSampleLayout &l = FLayout;
  const int bytes = l.BitsPerSample / 8;
  if (l.BitsPerSample % 8 != 0 || bytes < 2) return false;
  const TPlanes g = PlanesOf(l, p.Width);
  const bool tiled = l.TileWidth != 0;
  // Bytes of one row of a strip or tile, and the rows each one holds.
  const int64_t rowBytes = tiled ? int64_t(l.TileWidth) * g.pixelBits / 8 : g.rowBytes;
  const int64_t h = p.Height;
  const int64_t rps = tiled ? l.TileLength : FLinesPerStrip ? FLinesPerStrip : h;
  const int64_t perPlane = tiled ? 0 : (h + rps - 1) / rps;
  const int64_t needed = tiled ? (int64_t(p.Width) + l.TileWidth - 1) / l.TileWidth *
                                     ((h + l.TileLength - 1) / l.TileLength) * g.count
                               : perPlane * g.count;
  if (FStripData.Count() < needed) RaiseTiff(TIFF_ERR_INVALID_FILE);
  if (2 * ImageBytes(rowBytes, rps, 8) > TiffDecodeLimit())
    throw ENoltTIFFException(TIFF_ERR_MEMORY_LIMIT,
                             LangStr(kMemoryLimitText)
                                 .arg(Megabytes(2 * ImageBytes(rowBytes, rps, 8)))
                                 .arg(Megabytes(TiffDecodeLimit())));

  // The coded rows as they stand: the decoder sees each row as one run of
  // bits and stores it unchanged.
  TImageProperties raw = p;
  raw.Width = int(rowBytes * 8);
  raw.BitsPerPixel = 1;
  raw.PhotometricInterpretation = 1;
  raw.HorzDiff = false;
  auto decoder = CreateDecoder(raw, &FColorTable);
  const TCompression c = HasEncoder(p.Compression) ? p.Compression : TCompression::AdobeZIP;
  TStripList strips;
  for (int64_t k = 0; k < needed; ++k) {
    const int64_t lines = tiled ? rps : std::min(rps, h - (k % perPlane) * rps);
    QImage rows = ZeroImage(int(rowBytes), int(lines), QImage::Format_Grayscale8);
    {
      TScanlineProvider provider(&rows);
      DecodeStrip(*decoder, raw, *FStripData.GetSItem(int(k)), int(lines), provider, 0);
      provider.ComposeBitmap();
    }
    if (decoder->Damaged()) RaiseTiff(TIFF_ERR_INVALID_FILE);
    // Samples, and the differences of predictor 2 alike, are numbers of
    // their size: each changes its byte order on its own.
    for (int64_t y = 0; y < lines; ++y) SwapSampleBytes(rows.scanLine(int(y)), rowBytes, bytes);
    auto encoder = CreateEncoder(c, int(rowBytes), int(lines), 8, 0);
    auto strip = CodedStrip(*encoder, &rows, int32_t(lines));
    strip->SetLines(int32_t(rps));
    strips.Add(std::move(strip));
  }
  FStripData.Assign(strips);
  FImageProperties.Compression = c;
  FImageProperties.FillOrder = 1;
  FOrderID = 0x4949;
  FCompressed = true;
  FDecompressed = false;
  FFromStrips = false;
  ReleaseBitmap();
  RememberCoding();
  return true;
}

bool TNoltTIFFGraphic::BitmapKeepsMeaning() const {
  const TImageProperties &p = FCoded;
  const TSampleLayout &l = FLayout;
  const int ph = p.PhotometricInterpretation;
  const bool bilevel = l.BitsPerSample == 1 && l.SamplesPerPixel == 1 && ph <= 1;
  const bool grey = l.BitsPerSample == 8 && l.SamplesPerPixel == 1 && ph <= 1;
  const bool rgb = l.BitsPerSample == 8 && l.SamplesPerPixel == 3 && (ph == 2 || ph == 6);
  if (!l.Uniform || l.SampleFormat != 1 || !(bilevel || grey || rgb)) return false;
  // Fields of the coding itself, or of a colour space the bitmap keeps.
  for (const TKeptTag &t : FKeptTags) {
    if (std::find(std::begin(kStructureTags), std::end(kStructureTags), t.Tag) !=
            std::end(kStructureTags) ||
        std::find(std::begin(kColourSpaceTags), std::end(kColourSpaceTags), t.Tag) !=
            std::end(kColourSpaceTags))
      continue;
    switch (t.Tag) {
      case tagYCbCrCoefficients:
      case tagYCbCrPositioning:
      case tagReferenceBlackWhite:
      case tagSampleFormat:
        continue;
      default:
        return false;
    }
  }
  return true;
}

void TNoltTIFFGraphic::Turn180() {
  SyncBitmap();
  // A page shown and unchanged turns its strips as read.
  if (FDecompressed && FFromStrips && FHasCoded && !FCompressed && FStripsAsRead) GiveUpBitmap();
  if (FCompressed && FStripsAsRead && RecodeSamples(true)) return;
  // Coded anew from its bitmap: a page read from a file keeps its colour
  // space, depth and profile, or stays as it is.
  const bool asRead = FStripsAsRead && FHasCoded;
  if (asRead && !BitmapKeepsMeaning()) throw EMerowinError(LangStr(kCannotTurnText));
  std::vector<TKeptTag> colourSpace;
  for (const TKeptTag &t : FKeptTags)
    if (std::find(std::begin(kColourSpaceTags), std::end(kColourSpaceTags), t.Tag) !=
        std::end(kColourSpaceTags))
      colourSpace.push_back(t);
  const bool grey = asRead && FLayout.BitsPerSample == 8 && FLayout.SamplesPerPixel == 1;
  const TCompression c = Compression();
  const TPageResolution resolution = Resolution();
  QImage &bitmap = Bitmap();
  RotateBitmap180(bitmap);
  if (grey) bitmap = bitmap.convertToFormat(QImage::Format_Grayscale8);
  SyncBitmap();
  const uint8_t bits = FImageProperties.BitsPerPixel;
  // Coded as before, unless that coding has no encoder (LZW) or none for
  // this depth (JPEG of grey).
  const bool keep = HasEncoder(c) && (c != TCompression::JPEG || bits == 24);
  SetCompression(keep ? c : DefaultCompression(bits));
  SetResolution(resolution);
  Compress();
  // The new strips with the colour description they keep: turned again,
  // or written, like strips as read.
  FKeptTags = colourSpace;
  FStripsAsRead = asRead;
}

void TNoltTIFFGraphic::RememberCoding() {
  FCoded = FImageProperties;
  FCodedTable = FColorTable;
  FHasCoded = true;
}

int64_t TNoltTIFFGraphic::HeldDecodedBytes() {
  return FDecompressed && FFromStrips ? int64_t(FBitmap.sizeInBytes()) : 0;
}

void TNoltTIFFGraphic::KeepResolution(const TImageProperties &from) {
  FImageProperties.XRes = from.XRes;
  FImageProperties.YRes = from.YRes;
  FImageProperties.ResolutionUnit = from.ResolutionUnit;
}

void TNoltTIFFGraphic::ListHolding() {
  if (!FOwnerFile || FHoldingListed) return;
  FOwnerFile->FHolding.push_back(this);
  FHoldingListed = true;
}

void TNoltTIFFGraphic::GiveUpBitmap() {
  const TImageProperties before = FImageProperties;
  FImageProperties = FCoded;
  KeepResolution(before);
  FColorTable = FCodedTable;
  FCompressed = true;
  FDecompressed = false;
  FFromStrips = false;
  ReleaseBitmap();
}

void TNoltTIFFGraphic::AdoptDecodedFormat() {
  TImageProperties &p = FImageProperties;
  if (FLayout.Native && p.BitsPerPixel != 4 && p.BitsPerPixel != 8) return;
  // 4-bit pages decode into one index per byte, 8-bit pages into colour,
  // other layouts into grey or colour: from now on the page is what its
  // bitmap is, and is coded anew.
  const TCompression kept = p.Compression;
  const TImageProperties before = p;
  UpdateFromBitmap();
  if (HasEncoderFor(kept, p.BitsPerPixel)) p.Compression = kept;
  KeepResolution(before);
  FCompressed = false;
}

namespace {

double RationalValue(const TRational &r) {
  return r.Denominator ? double(r.Numerator) / r.Denominator : 0.0;
}

// Dots per inch of one axis (`other` is the second axis, for pages without
// absolute unit).
double AxisDpi(const TRational &axis, const TRational &x, const TRational &y, uint16_t unit,
               bool vertical) {
  switch (unit) {
    case 1: {
      const double vx = RationalValue(x), vy = RationalValue(y);
      if (vx <= 0 || vy <= 0) return 0;
      return vertical ? 72.0 * vy / vx : 72.0;
    }
    case 3:
      return RationalValue(axis) * 2.54;
    default:
      return RationalValue(axis);
  }
}

// Whole dots per inch, decimals dropped.
uint16_t WholeDpi(double dpi) {
  return dpi >= 65535.0 ? 65535 : dpi > 0 ? uint16_t(dpi) : 0;
}

// num / den as a rational of 32-bit numbers: reduced, and where it still does
// not fit, the nearest fraction that does.
TRational FitRational(uint64_t num, uint64_t den) {
  if (den == 0) return {0, 0};
  const uint64_t g = std::gcd(num, den);
  num /= g;
  den /= g;
  if (num <= UINT32_MAX && den <= UINT32_MAX) return {uint32_t(num), uint32_t(den)};
  // Best approximation by continued fractions within 32 bits.
  uint64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0, n = num, d = den;
  while (d) {
    const uint64_t a = n / d;
    const unsigned __int128 p2 = (unsigned __int128)a * p1 + p0,
                            q2 = (unsigned __int128)a * q1 + q0;
    if (p2 > UINT32_MAX || q2 > UINT32_MAX) break;
    p0 = p1;
    q0 = q1;
    p1 = uint64_t(p2);
    q1 = uint64_t(q2);
    const uint64_t r = n % d;
    n = d;
    d = r;
  }
  if (q1 == 0) return {UINT32_MAX, 1};  // beyond 32 bits as a whole
  return {uint32_t(p1), uint32_t(q1)};
}

// A resolution of the page in dots per inch, exactly converted from the unit
// it is stored in: centimetre values times 2.54; a page without absolute
// unit as the program treats it (72 dots per inch across, rows in the ratio
// of its values).
TRational InchResolution(const TImageProperties &p, bool vertical) {
  const TRational &axis = vertical ? p.YRes : p.XRes;
  switch (p.ResolutionUnit) {
    case 3:
      if (!axis.Denominator) return axis;
      return FitRational(uint64_t(axis.Numerator) * 254, uint64_t(axis.Denominator) * 100);
    case 1: {
      const TRational &x = p.XRes, &y = p.YRes;
      if (!x.Numerator || !x.Denominator || !y.Numerator || !y.Denominator) return {0, 1};
      if (!vertical) return {72, 1};
      // 72 * (yn / yd) / (xn / xd)
      const unsigned __int128 num = (unsigned __int128)72 * y.Numerator * x.Denominator;
      const unsigned __int128 den = (unsigned __int128)y.Denominator * x.Numerator;
      if (num <= UINT64_MAX && den <= UINT64_MAX) return FitRational(uint64_t(num), uint64_t(den));
      return FitRational(uint64_t(num >> 32), uint64_t(den >> 32));
    }
    default:
      return axis;
  }
}

}  // namespace

double TNoltTIFFGraphic::XDpi() const {
  const TImageProperties &p = FImageProperties;
  return AxisDpi(p.XRes, p.XRes, p.YRes, p.ResolutionUnit, false);
}

double TNoltTIFFGraphic::YDpi() const {
  const TImageProperties &p = FImageProperties;
  return AxisDpi(p.YRes, p.XRes, p.YRes, p.ResolutionUnit, true);
}

uint16_t TNoltTIFFGraphic::XRes() const {
  const TImageProperties &p = FImageProperties;
  if (p.ResolutionUnit == 2)
    return p.XRes.Denominator ? uint16_t(p.XRes.Numerator / p.XRes.Denominator) : 0;
  return WholeDpi(XDpi());
}

uint16_t TNoltTIFFGraphic::YRes() const {
  const TImageProperties &p = FImageProperties;
  if (p.ResolutionUnit == 2)
    return p.YRes.Denominator ? uint16_t(p.YRes.Numerator / p.YRes.Denominator) : 0;
  return WholeDpi(YDpi());
}

void TNoltTIFFGraphic::SetXRes(uint16_t Value) {
  TImageProperties &p = FImageProperties;
  if (p.ResolutionUnit != 2) {
    p.YRes = InchResolution(p, true);
    p.ResolutionUnit = 2;
  }
  p.XRes = {Value, 1};
}

void TNoltTIFFGraphic::SetYRes(uint16_t Value) {
  TImageProperties &p = FImageProperties;
  if (p.ResolutionUnit != 2) {
    p.XRes = InchResolution(p, false);
    p.ResolutionUnit = 2;
  }
  p.YRes = {Value, 1};
}

TPageResolution TNoltTIFFGraphic::Resolution() const {
  const TImageProperties &p = FImageProperties;
  return {p.XRes, p.YRes, p.ResolutionUnit};
}

void TNoltTIFFGraphic::SetResolution(const TPageResolution &Value) {
  TImageProperties &p = FImageProperties;
  p.XRes = Value.X;
  p.YRes = Value.Y;
  p.ResolutionUnit = Value.Unit >= 1 && Value.Unit <= 3 ? Value.Unit : 2;
}

TCompression TNoltTIFFGraphic::Compression() {
  SyncBitmap();
  return FImageProperties.Compression;
}

template <class T>
void TNoltTIFFGraphic::ChangeCoding(T TImageProperties::*Field, T Value) {
  SyncBitmap();
  if (Value == FImageProperties.*Field) return;
  if (!FDecompressed) DeCompress();
  FImageProperties.*Field = Value;
  FCompressed = false;
  FFromStrips = false;
}

void TNoltTIFFGraphic::SetCompression(TCompression Value) {
  ChangeCoding(&TImageProperties::Compression, Value);
}

uint8_t TNoltTIFFGraphic::PhotometricInterpretation() {
  SyncBitmap();
  return FImageProperties.PhotometricInterpretation;
}

void TNoltTIFFGraphic::SetPhotometricInterpretation(uint8_t Value) {
  ChangeCoding(&TImageProperties::PhotometricInterpretation, Value);
}

uint8_t TNoltTIFFGraphic::BitsPerPixel() {
  SyncBitmap();
  return FImageProperties.BitsPerPixel;
}

bool TNoltTIFFGraphic::IsWhite() {
  const QImage &img = Bitmap();
  const int64_t bits = int64_t(img.width()) * img.depth();
  const int64_t whole = bits / 8;
  const int rest = int(bits % 8);
  for (int y = 0; y < img.height(); ++y) {
    const uchar *row = img.constScanLine(y);
    for (int64_t i = 0; i < whole; ++i)
      if (row[i] != 0xFF) return false;
    if (rest) {
      const uchar mask = uchar(0xFF << (8 - rest));
      if ((row[whole] & mask) != mask) return false;
    }
  }
  return true;
}

void TNoltTIFFGraphic::SaveToStream(QIODevice &Stream) {
  SyncBitmap();
  if (!FCompressed) Compress();
  for (int i = 0; i < FStripData.Count(); ++i) {
    const TStripItem *s = FStripData.GetSItem(i);
    if (Stream.write(reinterpret_cast<const char *>(s->Strip()), s->Length()) != s->Length())
      throw EOSError(0, Stream.errorString());
  }
}

void TNoltTIFFGraphic::LoadFromStream(QIODevice &Stream) {
  ReadIFD(Stream);
}

void TNoltTIFFGraphic::ReadIFD(QIODevice &Stream) {
  const bool big = FOrderID == kBigEndianMark;
  const qint64 size = Stream.size();
  TImageProperties &p = FImageProperties;
  const qint64 ifdStart = Stream.pos();

  // 1. The entries, with the place of each one's value field in the stream
  // (values of 4 bytes or less stand there). An entry of a tag that came
  // before libtiff ignores, and so does this reader.
  uint16_t count = 0;
  if (!ReadExact(Stream, &count, 2)) RaiseTiff(TIFF_ERR_INVALID_FILE);
  count = ToHost16(count, big);
  if (Stream.pos() + qint64(count) * 12 > size) RaiseTiff(TIFF_ERR_INVALID_FILE);
  TIFDList ifd;
  std::vector<qint64> valueAt;
  {
    const QByteArray raw = Stream.read(qint64(count) * 12);
    if (raw.size() != qsizetype(count) * 12) RaiseTiff(TIFF_ERR_INVALID_FILE);
    std::vector<bool> seen(0x10000);
    for (int i = 0; i < count; ++i) {
      TTIFFIFDHeader h;
      std::memcpy(&h, raw.constData() + 12 * i, 12);
      const uint16_t tag = ToHost16(h.IFDTag, big);
      if (seen[tag]) continue;
      seen[tag] = true;
      ifd.Add(h);
      valueAt.push_back(ifdStart + 2 + 12 * qint64(i) + 8);
    }
  }
  if (big) ifd.SwapIFD();
  const qint64 behindEntries = Stream.pos();
  // A field libtiff leaves aside is read as if the directory did not hold it.
  auto leaveAside = [&](int at) {
    ifd.Delete(at);
    valueAt.erase(valueAt.begin() + at);
  };

  // Fields of one number must hold one number of an integer type in the
  // range of the field, and the sample planes one of their two
  // arrangements: libtiff refuses the page otherwise. The fields it reads
  // after the page's shape (photometric interpretation, fill order, the
  // coders' options, predictor, orientation, inks, resolution unit) it
  // leaves aside when they hold anything else, as if absent.
  auto integerType = [](uint16_t type) {
    return type == 1 || type == 3 || type == 4 || type == 6 || type == 8 || type == 9;
  };
  struct TOneNumber {
    uint16_t tag;
    uint32_t max;
    bool leftAside;
  };
  for (const TOneNumber f : {TOneNumber{tagImageWidth, UINT32_MAX, false},
                             {tagImageLength, UINT32_MAX, false},
                             {tagSamplesPerPixel, 0xFFFF, false},
                             {tagRowsPerStrip, UINT32_MAX, false},
                             {tagPlanarConfiguration, 0xFFFF, false},
                             {tagTileWidth, UINT32_MAX, false},
                             {tagTileLength, UINT32_MAX, false},
                             {tagPhotometric, 0xFFFF, true},
                             {tagFillOrder, 0xFFFF, true},
                             {tagT4Options, UINT32_MAX, true},
                             {tagT6Options, UINT32_MAX, true},
                             {tagPredictor, 0xFFFF, true},
                             {tagOrientation, 0xFFFF, true},
                             {tagInkSet, 0xFFFF, true},
                             {tagResolutionUnit, 0xFFFF, true}}) {
    const int at = ifd.FindIFD(f.tag);
    if (at < 0 || OneNumberIn(ifd.GetIFD(at)->IFD(), f.max)) continue;
    if (!f.leftAside) RaiseTiff(TIFF_ERR_INVALID_FILE);
    leaveAside(at);
  }
  // A page has samples; the fields of each sample hold one number for
  // every sample (or one for all), of an integer type.
  const uint32_t samples = ifd.GetValue(tagSamplesPerPixel, 1);
  if (samples == 0) RaiseTiff(TIFF_ERR_INVALID_FILE);
  for (const uint16_t tag : {tagBitsPerSample, tagSampleFormat}) {
    const int at = ifd.FindIFD(tag);
    if (at < 0) continue;
    const TTIFFIFDHeader e = ifd.GetIFD(at)->IFD();
    if (!integerType(e.IFDType) || (e.IFDCount != 1 && e.IFDCount < samples))
      RaiseTiff(TIFF_ERR_INVALID_FILE);
  }
  if (const int at = ifd.FindIFD(tagExtraSamples);
      at >= 0 && !integerType(ifd.GetIFD(at)->IFD().IFDType))
    RaiseTiff(TIFF_ERR_INVALID_FILE);
  if (const uint32_t planar = ifd.GetValue(tagPlanarConfiguration, 1); planar != 1 && planar != 2)
    RaiseTiff(TIFF_ERR_INVALID_FILE);
  // Strips of no rows: libtiff refuses the value.
  if (ifd.GetValue(tagRowsPerStrip, 1) == 0) RaiseTiff(TIFF_ERR_INVALID_FILE);
  // The compression: one number, or one per sample, all alike; values of
  // no known coding found so tell damage rather than a coding not
  // supported.
  uint32_t compression = 0;
  bool perSample = false;
  if (const int at = ifd.FindIFD(tagCompression); at >= 0) {
    const TTIFFIFDHeader e = ifd.GetIFD(at)->IFD();
    if (!integerType(e.IFDType)) RaiseTiff(TIFF_ERR_INVALID_FILE);
    if (e.IFDCount == 1) {
      if (!OneNumberIn(e, 0xFFFF)) RaiseTiff(TIFF_ERR_INVALID_FILE);
      compression = ifd.GetValue(tagCompression, 0);
    } else {
      TValueList values;
      if (e.IFDCount < samples || e.IFDCount > 0xFFFF ||
          !ReadValueList(Stream, ifd, tagCompression, big, values) ||
          uint32_t(values.Count()) != e.IFDCount ||
          !ValuesInRange(ifd, tagCompression, values, 0xFFFF))
        RaiseTiff(TIFF_ERR_INVALID_FILE);
      compression = values.GetItem(0)->Value;
      for (uint32_t i = 1; i < samples; ++i)
        if (values.GetItem(int(i))->Value != compression) RaiseTiff(TIFF_ERR_INVALID_FILE);
      perSample = true;
      leaveAside(at);
    }
  }

  // 2. Size and pixel layout; the page must fit the limits of a page bitmap.
  const uint32_t width = ifd.GetValue(tagImageWidth, 0);
  const uint32_t height = ifd.GetValue(tagImageLength, 0);
  // A page without width or height has no picture to show or send.
  if (width == 0 || height == 0) RaiseTiff(TIFF_ERR_INVALID_FILE);
  if (width > uint32_t(kTiffMaxSide) || height > uint32_t(kTiffMaxSide) ||
      int64_t(width) * height > kTiffMaxPixels)
    RaiseTiff(TIFF_ERR_TOO_LARGE);
  p.Width = int32_t(width);
  p.Height = int32_t(height);
  // Least significant bit first, or most as by default (libtiff leaves
  // other values aside).
  p.FillOrder = ifd.GetValue(tagFillOrder, 1) == 2 ? 2 : 1;
  // The sample layout: sizes and formats of all samples, planes, inks.
  TSampleLayout &l = FLayout;
  l = TSampleLayout();
  l.SamplesPerPixel = uint16_t(samples);
  // A list of values the file was cut inside of, or of numbers beyond the
  // field's range, leaves the page without what it needs to be read.
  auto readList = [&](uint16_t tag, TValueList &values, uint32_t max,
                      uint32_t limit = UINT32_MAX) {
    if (!ReadValueList(Stream, ifd, tag, big, values, limit) ||
        !ValuesInRange(ifd, tag, values, max))
      RaiseTiff(TIFF_ERR_INVALID_FILE);
  };
  auto uniformList = [&](uint16_t tag, uint32_t def, uint16_t &value) {
    TValueList values;
    readList(tag, values, 0xFFFF);
    value = uint16_t(values.Count() ? values.GetItem(0)->Value : def);
    for (int i = 1; i < values.Count() && i < int(samples); ++i)
      if (values.GetItem(i)->Value != values.GetItem(0)->Value) l.Uniform = false;
  };
  uniformList(tagBitsPerSample, 1, l.BitsPerSample);
  uniformList(tagSampleFormat, 1, l.SampleFormat);
  if (l.SampleFormat == 0) l.SampleFormat = 1;
  l.PlanarConfiguration = uint16_t(ifd.GetValue(tagPlanarConfiguration, 1));
  l.InkSet = uint16_t(ifd.GetValue(tagInkSet, 1));
  {
    TValueList extra;
    readList(tagExtraSamples, extra, 0xFFFF);
    // No more extra samples than samples, each of a meaning TIFF knows (999
    // is one writer's unassociated alpha): libtiff refuses the page else.
    if (uint32_t(extra.Count()) > samples) RaiseTiff(TIFF_ERR_INVALID_FILE);
    for (int i = 0; i < extra.Count(); ++i)
      if (extra.GetItem(i)->Value > 2 && extra.GetItem(i)->Value != 999)
        RaiseTiff(TIFF_ERR_INVALID_FILE);
    l.ExtraSampleCount = uint16_t(extra.Count());
    l.ExtraSample = extra.Count() ? uint16_t(extra.GetItem(0)->Value) : 0;
  }
  // Values outside 1 to 8 mean nothing: the page is read top left first.
  const uint32_t orientation = ifd.GetValue(tagOrientation, 1);
  l.Orientation = orientation >= 1 && orientation <= 8 ? uint16_t(orientation) : 1;
  // Tiles: no larger than a page may be.
  if (ifd.FindIFD(tagTileWidth) >= 0 || ifd.FindIFD(tagTileOffsets) >= 0) {
    l.TileWidth = ifd.GetValue(tagTileWidth, 0);
    l.TileLength = ifd.GetValue(tagTileLength, 0);
    if (l.TileWidth == 0 || l.TileLength == 0) RaiseTiff(TIFF_ERR_INVALID_FILE);
    if (l.TileWidth > uint32_t(kTiffMaxSide) || l.TileLength > uint32_t(kTiffMaxSide) ||
        int64_t(l.TileWidth) * l.TileLength > kTiffMaxPixels)
      RaiseTiff(TIFF_ERR_TOO_LARGE);
  }
  p.BitsPerPixel = uint8_t(std::min<uint32_t>(uint32_t(l.BitsPerSample) * samples, 255));
  p.HorzDiff = ifd.GetValue(tagPredictor, 0) == 2;
  // Without the field (or with one left aside) libtiff shows the first
  // sample as grey, the others as extra samples: white is zero in fax
  // codings, black in every other.
  const bool faxCoding = compression == 2 || compression == 3 || compression == 4;
  p.PhotometricInterpretation = uint8_t(ifd.GetValue(tagPhotometric, faxCoding ? 0 : 1));
  uint32_t rowsPerStrip = ifd.GetValue(tagRowsPerStrip, 0);
  if (rowsPerStrip == 0 || rowsPerStrip == 0xFFFFFFFFu || rowsPerStrip > height)
    rowsPerStrip = height;
  FLinesPerStrip = rowsPerStrip;

  // 5. Compression (checked before the strips are read: nothing is read for
  // a page that cannot be decoded anyway).
  switch (compression) {
    case 1:
      p.Compression = TCompression::none;
      break;
    case 3:
      switch (ifd.GetValue(tagT4Options, 0)) {
        case 0:
          p.Compression = TCompression::MH;
          break;
        case 1:
        case 5:
          p.Compression = TCompression::MR;
          break;
        default:
          break;
      }
      break;
    case 4:
      p.Compression = TCompression::MMR;
      break;
    case 5:
      p.Compression = TCompression::LZW;
      break;
    case 6:
    case 7:
      p.Compression = TCompression::JPEG;
      break;
    case 8:
      p.Compression = TCompression::AdobeZIP;
      break;
    case 32773:
      p.Compression = TCompression::PackBit;
      break;
    case 32945:
      p.Compression = TCompression::GIF;
      break;
    case 32946:
      p.Compression = TCompression::ZIP;
      break;
    default:
      RaiseTiff(perSample ? TIFF_ERR_INVALID_FILE : TIFF_ERR_COMPRESSION);
  }
  // The predictors of LZW and deflate data, as libtiff undoes them:
  // horizontal differencing of 8, 16, 32 or 64-bit samples, the
  // floating-point predictor of floating-point samples of 16, 24, 32 or 64
  // bits. Any other value libtiff cannot decode.
  if (p.Compression == TCompression::LZW || p.Compression == TCompression::ZIP ||
      p.Compression == TCompression::AdobeZIP) {
    const uint32_t predictor = ifd.GetValue(tagPredictor, 1);
    const uint16_t bps = l.BitsPerSample;
    const bool differencing = bps == 8 || bps == 16 || bps == 32 || bps == 64;
    const bool floating = l.SampleFormat == 3 && (bps == 16 || bps == 24 || bps == 32 || bps == 64);
    if (!(predictor == 1 || (predictor == 2 && differencing) || (predictor == 3 && floating)))
      RaiseTiff(TIFF_ERR_INVALID_FILE);
  }

  // 3. The strips: every strip or tile the page needs, with its bytes (one
  // set per sample in planes). A page that lacks one, or whose strip runs
  // past the end of the stream, is incomplete; strips beyond those needed
  // are not read. The strips together hold no more than a few times the
  // stream (strips may share data, but not without bound).
  TValueList offsets, counts;
  const int64_t planes = l.PlanarConfiguration == 2 ? std::max<int64_t>(samples, 1) : 1;
  int64_t needed = 0;
  if (l.TileWidth)
    needed = (int64_t(width) + l.TileWidth - 1) / l.TileWidth *
             ((int64_t(height) + l.TileLength - 1) / l.TileLength) * planes;
  else
    needed = (int64_t(height) + rowsPerStrip - 1) / rowsPerStrip * planes;
  if (needed > UINT32_MAX) RaiseTiff(TIFF_ERR_INVALID_FILE);
  readList(l.TileWidth ? tagTileOffsets : tagStripOffsets, offsets, UINT32_MAX, uint32_t(needed));
  readList(l.TileWidth ? tagTileByteCounts : tagStripByteCounts, counts, UINT32_MAX,
           uint32_t(needed));
  if (offsets.Count() < needed || counts.Count() < needed) RaiseTiff(TIFF_ERR_INVALID_FILE);
  // Byte counts of uncompressed strips or tiles that cannot be right
  // libtiff replaces by the size of the rows or of a tile, and so does this
  // reader: a single strip whose count is 0, runs past the file or falls
  // short of the page; more than two strips or tiles of one plane whose
  // first two counts differ.
  if (p.Compression == TCompression::none) {
    const uint64_t pixelBits = uint64_t(l.BitsPerSample) * (planes == 1 ? samples : 1);
    const uint64_t rowBytes = (uint64_t(width) * pixelBits + 7) / 8;
    const uint32_t first = counts.GetItem(0)->Value;
    bool estimate = false;
    if (needed == 1 && !l.TileWidth) {
      const uint32_t offset = offsets.GetItem(0)->Value;
      estimate = (first == 0 && offset != 0) || (offset <= size && first > size - offset) ||
                 first < rowBytes * height;
    } else if (needed > 2 && planes == 1) {
      const uint32_t second = counts.GetItem(1)->Value;
      estimate = first != second && first != 0 && second != 0;
    }
    if (estimate) {
      const uint64_t each = l.TileWidth ? (uint64_t(l.TileWidth) * pixelBits + 7) / 8 * l.TileLength
                                        : rowBytes * (height / uint64_t(needed / planes));
      if (each > UINT32_MAX) RaiseTiff(TIFF_ERR_INVALID_FILE);
      for (int i = 0; i < needed; ++i) counts.SetItem(i, uint32_t(each));
    }
  }
  QByteArray jpegTables;
  if (const int at = ifd.FindIFD(tagJPEGTables); at >= 0 && p.Compression == TCompression::JPEG) {
    const TTIFFIFDHeader t = ifd.GetIFD(at)->IFD();
    const qint64 from = t.IFDCount <= 4 ? valueAt[size_t(at)] : qint64(t.IFDValue);
    if (TIFFTypeSize(t.IFDType) == 1 && t.IFDCount > 0 && t.IFDCount <= kMaxJpegTables &&
        from + t.IFDCount <= size && Stream.seek(from))
      jpegTables = Stream.read(t.IFDCount);
    // Signed bytes libtiff takes only when none is negative, which tables
    // (markers first) never are.
    if (t.IFDType == ftSByte &&
        std::any_of(jpegTables.begin(), jpegTables.end(), [](char b) { return b < 0; }))
      jpegTables.clear();
    // Tables that end before their EOI libjpeg reads with a warning of data
    // cut short.
    if (!jpegTables.isEmpty() && !jpegTables.endsWith(QByteArray("\xFF\xD9", 2)))
      RaiseTiff(TIFF_ERR_INVALID_FILE);
  }
  // The budget holds for the whole file: pages whose strips share the same
  // bytes must not multiply a small file in memory either.
  const int64_t byteBudget = 4 * int64_t(size) + (int64_t(16) << 20);
  int64_t pageRead = 0;
  int64_t &bytesRead = FOwnerFile ? FOwnerFile->FStripBytesRead : pageRead;
  FStripData.Clear();
  for (int i = 0; i < needed; ++i) {
    const uint32_t offset = offsets.GetItem(i)->Value;
    const uint32_t want = counts.GetItem(i)->Value;
    QByteArray bytes;
    if (want > 0) {
      if (qint64(offset) + want > size) RaiseTiff(TIFF_ERR_INVALID_FILE);
      const qint64 n = want;
      bytesRead += n;
      if (bytesRead > byteBudget) RaiseTiff(TIFF_ERR_INVALID_FILE);
      if (!Stream.seek(offset)) RaiseTiff(TIFF_ERR_INVALID_FILE);
      bytes = Stream.read(n);
      if (bytes.size() != n) RaiseTiff(TIFF_ERR_INVALID_FILE);
    }
    if (!jpegTables.isEmpty()) {
      // The tables go into every strip: they count as read again.
      bytesRead += jpegTables.size();
      if (bytesRead > byteBudget) RaiseTiff(TIFF_ERR_INVALID_FILE);
      bytes = JpegMergeTables(jpegTables, bytes);
    }
    auto strip = std::make_unique<TStripItem>();
    strip->SetStrip(bytes);
    strip->SetLines(int32_t(l.TileWidth ? l.TileLength : rowsPerStrip));
    FStripData.Add(std::move(strip));
  }

  // 4. Colour map: the high bytes of the 16-bit values. A map libtiff
  // cannot read (cut off, not of 3 x 2^bits values, or of other numbers
  // than 16-bit ones) it leaves aside, and
  // so does this reader: a palette page of 8 bits or more then counts as
  // grey (RGB with three samples), one of fewer bits is refused.
  TValueList map;
  const int mapAt = ifd.FindIFD(tagColorMap);
  const uint64_t mapCount = l.BitsPerSample <= 16 ? uint64_t(3) << l.BitsPerSample : 0;
  if (!ReadValueList(Stream, ifd, tagColorMap, big, map) || mapAt < 0 ||
      ifd.GetIFD(mapAt)->IFD().IFDCount != mapCount || uint64_t(map.Count()) != mapCount ||
      !ValuesInRange(ifd, tagColorMap, map, 0xFFFF))
    map.Clear();
  if (map.Count() == 0 && p.PhotometricInterpretation == 3) {
    if (l.BitsPerSample < 8) RaiseTiff(TIFF_ERR_INVALID_FILE);
    p.PhotometricInterpretation = samples == 3 ? 2 : 1;
  }
  if (map.Count() >= 3) {
    const int n = std::min(map.Count() / 3, 65536);
    FColorTable.Count = n;
    FColorTable.Table.assign(size_t(n) + 1, TRGBEntry{0, 0, 0});
    for (int i = 0; i < n; ++i)
      FColorTable.Table[size_t(i)] = {uint8_t(map.GetItem(i)->Value >> 8),
                                      uint8_t(map.GetItem(n + i)->Value >> 8),
                                      uint8_t(map.GetItem(2 * n + i)->Value >> 8)};
  }

  // 6. Resolutions: 72 dpi when absent; a value the file does not hold
  // would give the page another size.
  auto readResolution = [&](uint16_t tag) {
    TRational r{1440, 20};
    if (ifd.FindIFD(tag) < 0) return r;
    const uint32_t at = ifd.GetIFDHeader(tag).IFDValue;
    uint32_t v[2];
    // A value the file does not hold libtiff leaves aside.
    if (qint64(at) + 8 > size || !Stream.seek(at) || !ReadExact(Stream, v, 8)) return r;
    return TRational{ToHost32(v[0], big), ToHost32(v[1], big)};
  };
  p.XRes = readResolution(tagXResolution);
  p.YRes = readResolution(tagYResolution);
  // Inch unless the file says centimetre or no absolute unit.
  const uint32_t unit = ifd.GetValue(tagResolutionUnit, 2);
  p.ResolutionUnit = unit == 1 || unit == 3 ? uint16_t(unit) : 2;

  // 8. The fields that give the samples their meaning, as they stand.
  FKeptTags.clear();
  for (int i = 0; i < ifd.IFDCount(); ++i) {
    const TTIFFIFDHeader h = ifd.GetIFD(i)->IFD();
    if (std::find(std::begin(kMeaningTags), std::end(kMeaningTags), h.IFDTag) ==
            std::end(kMeaningTags) &&
        std::find(std::begin(kStructureTags), std::end(kStructureTags), h.IFDTag) ==
            std::end(kStructureTags))
      continue;
    const uint64_t bytes = uint64_t(h.IFDCount) * TIFFFieldBytes(h.IFDType);
    if (bytes == 0 || bytes > kMaxKeptTagBytes) continue;
    const qint64 at = bytes <= 4 ? valueAt[size_t(i)] : qint64(h.IFDValue);
    if (at + qint64(bytes) > size || !Stream.seek(at)) {
      if (h.IFDTag == tagColorMap && p.PhotometricInterpretation != 3) continue;  // left aside
      RaiseTiff(TIFF_ERR_INVALID_FILE);
    }
    TKeptTag kept;
    kept.Data = Stream.read(qint64(bytes));
    if (kept.Data.size() != qsizetype(bytes)) RaiseTiff(TIFF_ERR_INVALID_FILE);
    const uint32_t unitBytes = TIFFSwapUnit(h.IFDType);
    if (big && unitBytes > 1)
      for (qsizetype k = 0; k + unitBytes <= kept.Data.size(); k += unitBytes)
        std::reverse(kept.Data.begin() + k, kept.Data.begin() + k + unitBytes);
    kept.Tag = h.IFDTag;
    kept.Type = h.IFDType;
    kept.Count = h.IFDCount;
    FKeptTags.push_back(std::move(kept));
  }

  // 7. Strips current, bitmap not; the stream stands at the next-IFD offset.
  l.Native = NativeLayout(l, p.PhotometricInterpretation, p.Compression);
  FCompressed = true;
  FDecompressed = false;
  FStripsAsRead = true;
  ReleaseBitmap();
  RememberCoding();
  if (!Stream.seek(behindEntries)) RaiseTiff(TIFF_ERR_INVALID_FILE);
}

void TNoltTIFFGraphic::Assign(TNoltTIFFGraphic &Source) {
  if (&Source == this) return;
  Source.SyncBitmap();
  if (Source.FDecompressed)
    FBitmap = Source.FBitmap;
  else
    ReleaseBitmap();
  if (Source.FCompressed)
    FStripData.Assign(Source.FStripData);
  else
    FStripData.Clear();
  FDecompressed = Source.FDecompressed;
  FCompressed = Source.FCompressed;
  FOrderID = Source.FOrderID;
  FLinesPerStrip = Source.FLinesPerStrip;
  FColorTable = Source.FColorTable;
  FImageProperties = Source.FImageProperties;
  FLayout = Source.FLayout;
  FCoded = Source.FCoded;
  FCodedTable = Source.FCodedTable;
  FHasCoded = Source.FHasCoded && Source.FCompressed;
  FFromStrips = Source.FFromStrips && FHasCoded && FDecompressed;
  FStripsAsRead = Source.FStripsAsRead && Source.FCompressed;
  FKeptTags = Source.FKeptTags;
  if (FFromStrips) ListHolding();
  RememberBitmap();
}

void TNoltTIFFGraphic::AssignTo(QImage &Dest) {
  Dest = Bitmap();
}

void TNoltTIFFGraphic::Changed() {
  SyncBitmap();
  // The bitmap is given up only when the strips hold the image.
  if (FCompressed) FDecompressed = false;
  if (OnChange) OnChange(this);
}

void TNoltTIFFGraphic::Draw(QPainter &Canvas, const QRectF &Rect) {
  Canvas.drawImage(Rect, Bitmap());
}

bool TNoltTIFFGraphic::Empty() {
  const QImage &img = Bitmap();
  return img.isNull() || img.width() == 0 || img.height() == 0;
}

int TNoltTIFFGraphic::Width() {
  SyncBitmap();
  return FImageProperties.Width ? FImageProperties.Width : FBitmap.width();
}

int TNoltTIFFGraphic::Height() {
  SyncBitmap();
  return FImageProperties.Height ? FImageProperties.Height : FBitmap.height();
}

void TNoltTIFFGraphic::SetWidth(int) {
  RaiseTiff(TIFF_ERR_WIDTH_CHANGE);
}

void TNoltTIFFGraphic::SetHeight(int) {
  RaiseTiff(TIFF_ERR_HEIGHT_CHANGE);
}

QList<QRgb> TNoltTIFFGraphic::Palette() {
  return Bitmap().colorTable();
}

void TNoltTIFFGraphic::SetPalette(const QList<QRgb> &Value) {
  Bitmap().setColorTable(Value);
}

// ---------------------------------------------------------------------------
// TNoltTIFFFile

TNoltTIFFFile::TNoltTIFFFile(QObject *AOwner) : TNoltCustomComponent(AOwner) {}

TNoltTIFFFile::~TNoltTIFFFile() = default;

TNoltTIFFGraphic *TNoltTIFFFile::GetGraphic(int Aindex) const {
  return Aindex >= 0 && Aindex < Count() ? FList[size_t(Aindex)].get() : nullptr;
}

int TNoltTIFFFile::Add(TNoltTIFFGraphic *ATIFFGraphic) {
  if (!ATIFFGraphic) return -1;
  FList.emplace_back(ATIFFGraphic);
  ATIFFGraphic->FOwnerFile = this;
  ATIFFGraphic->FHoldingListed = false;
  if (ATIFFGraphic->FFromStrips) ATIFFGraphic->ListHolding();
  return Count() - 1;
}

int TNoltTIFFFile::IndexOf(const TNoltTIFFGraphic *ATIFFGraphic) const {
  for (int i = 0; i < Count(); ++i)
    if (FList[size_t(i)].get() == ATIFFGraphic) return i;
  return -1;
}

void TNoltTIFFFile::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  std::erase(FHolding, FList[size_t(index)].get());
  FList.erase(FList.begin() + index);
}

void TNoltTIFFFile::Delete(TNoltTIFFGraphic *ATIFFGraphic) {
  Delete(IndexOf(ATIFFGraphic));
}

void TNoltTIFFFile::Clear() {
  FHolding.clear();
  FList.clear();
}

void TNoltTIFFFile::Assign(TNoltTIFFFile &Source) {
  if (&Source == this) return;
  Clear();
  for (int i = 0; i < Source.Count(); ++i) {
    auto page = std::make_unique<TNoltTIFFGraphic>();
    page->Assign(*Source.GetGraphic(i));
    Add(page.release());
  }
}

int64_t TNoltTIFFFile::ReleaseDecodedPages(TNoltTIFFGraphic *decoding, QImage &spare) {
  // Only the pages listed can hold such a bitmap: one decoded page at a time
  // as a file is read through, so that reading every page stays linear in
  // their number. A page that holds none any more leaves the list.
  int64_t held = 0;
  size_t kept = 0;
  for (TNoltTIFFGraphic *page : FHolding) {
    bool holds = true;
    if (page != decoding) {
      try {
        page->SyncBitmap();
      } catch (const std::exception &) {
        FHolding[kept++] = page;  // a page changed into a form it cannot take is its caller's
        continue;
      }
      holds = page->FDecompressed && page->FFromStrips;
      // A caller holding a copy of the image keeps it alive: the page keeps it.
      if (holds && page->FHasCoded && page->FBitmap.isDetached()) {
        spare.swap(page->FBitmap);
        page->GiveUpBitmap();
        holds = false;
      } else if (holds)
        held += page->HeldDecodedBytes();
    }
    if (holds)
      FHolding[kept++] = page;
    else
      page->FHoldingListed = false;
  }
  FHolding.resize(kept);
  return held;
}

void TNoltTIFFFile::WirePage(TNoltTIFFGraphic *page) {
  page->OnChange = [this](QObject *sender) { PageChanged(sender); };
}

void TNoltTIFFFile::PageChanged(QObject *Sender) {
  if (dynamic_cast<TNoltTIFFGraphic *>(Sender) && OnChange) OnChange(Sender);
}

void TNoltTIFFFile::LoadFromStream(QIODevice &Stream) {
  Clear();
  FStripBytesRead = 0;
  // Offsets count from the header: a stream that does not start there is
  // read from a copy that does.
  if (Stream.pos() != 0 || Stream.isSequential()) {
    QByteArray rest = Stream.readAll();
    QBuffer copy(&rest);
    copy.open(QIODevice::ReadOnly);
    LoadFromStream(copy);
    return;
  }
  const qint64 size = Stream.size();
  TTIFFFileHeader h;
  if (!ReadExact(Stream, &h, 8)) RaiseTiff(TIFF_ERR_INVALID_FILE);
  // "II" or "MM", nothing else.
  if (h.order_id != 0x4949 && h.order_id != kBigEndianMark) RaiseTiff(TIFF_ERR_INVALID_FILE);
  const bool big = h.order_id == kBigEndianMark;
  h.tiff_id = ToHost16(h.tiff_id, big);
  h.first_ifd = ToHost32(h.first_ifd, big);
  FFileHeader = h;
  // BigTIFF (43) is a format of its own, not read here.
  if (h.tiff_id == 43 && (h.order_id == 0x4949 || h.order_id == kBigEndianMark))
    RaiseTiff(TIFF_ERR_BITMAP_FORMAT);
  if (h.tiff_id != 42) RaiseTiff(TIFF_ERR_INVALID_FILE);

  // The comment block: ANSI text up to its first zero byte.
  FComments.clear();
  if (h.first_ifd > 8) {
    const QByteArray raw = Stream.read(std::min<qint64>(h.first_ifd - 8, size - 8));
    const qsizetype end = raw.indexOf('\0');
    FComments = CommentLines(AnsiToString(end < 0 ? raw : raw.left(end)));
  }

  if (h.first_ifd < 8 || qint64(h.first_ifd) >= size) RaiseTiff(TIFF_ERR_INVALID_FILE);
  std::set<uint32_t> visited;
  uint32_t next = h.first_ifd;
  while (true) {
    visited.insert(next);
    if (!Stream.seek(next)) RaiseTiff(TIFF_ERR_INVALID_FILE);
    auto owned = std::make_unique<TNoltTIFFGraphic>();
    TNoltTIFFGraphic *page = owned.get();
    Add(owned.release());
    page->FOrderID = h.order_id;
    try {
      page->ReadIFD(Stream);
    } catch (...) {
      Delete(page);
      throw;
    }
    WirePage(page);
    if (OnChange) OnChange(this);
    // The chain ends at 0 or where it would loop. A file whose next page
    // lies beyond its end was cut short: the pages read so far stay.
    uint32_t offset = 0;
    if (!ReadExact(Stream, &offset, 4)) RaiseTiff(TIFF_ERR_INVALID_FILE);
    next = ToHost32(offset, big);
    if (next == 0 || visited.count(next)) break;
    if (qint64(next) >= size) RaiseTiff(TIFF_ERR_INVALID_FILE);
  }
}

namespace {

// How one page is written: its pixel layout entries.
struct TPageOut {
  uint16_t photometric = 0, bits = 0, samples = 0;
  bool colorMap = false;
};

}  // namespace

void TNoltTIFFFile::SaveToStream(QIODevice &Stream) {
  if (FList.empty()) return;

  // First every page is brought into the form it is written in: a page
  // that cannot be written raises before anything is written.
  std::vector<TPageOut> outs;
  outs.reserve(FList.size());
  for (int index = 0; index < Count(); ++index) {
    TNoltTIFFGraphic &page = *FList[size_t(index)];
    page.SyncBitmap();
    // A page shown and not changed since is written from its strips, as it
    // was read: its bitmap (grey pages decode to colour, turned pages stand
    // upright) would be coded anew, JPEG pages losing quality.
    if (page.FDecompressed && page.FFromStrips && page.FHasCoded && !page.FCompressed &&
        page.FStripData.Count() > 0)
      page.GiveUpBitmap();
    if (page.FCompressed && page.FStripsAsRead) {
      // Strips as read, whatever their number, layout and coding. Samples
      // of more than 8 bits from a big-endian file are put into this
      // file's byte order.
      if (page.NeedsByteOrder() && !page.RecodeByteOrder()) RaiseTiff(TIFF_ERR_BITMAP_FORMAT);
    } else if (!page.FCompressed || page.FStripData.Count() != 1 || !page.FLayout.Native ||
               page.FLayout.TileWidth) {
      // A page without encoder for its compression (read as LZW) is coded
      // anew with the default of its pixel format.
      if (page.FImageProperties.Compression == TCompression::LZW) {
        if (!page.FDecompressed) page.DeCompress();
        page.SetCompression(DefaultCompression(page.FImageProperties.BitsPerPixel));
      }
      page.Compress();
    }
    const TImageProperties &p = page.FImageProperties;
    TPageOut o;
    if (page.FStripsAsRead && page.FCompressed) {
      // Strips written as read keep the layout, photometric interpretation
      // and the fields that tell what their samples mean.
      const TSampleLayout &l = page.FLayout;
      o.photometric = p.PhotometricInterpretation;
      o.bits = l.BitsPerSample;
      o.samples = l.SamplesPerPixel;
      // The colour map as read goes with them (all 16 bits of its values).
      const bool keptMap = page.HasKeptTag(tagColorMap);
      o.colorMap = !keptMap && o.photometric == 3 && page.FColorTable.Count > 0 && o.bits <= 8;
      if (o.bits == 0 || o.samples == 0 || (o.photometric == 3 && !o.colorMap && !keptMap))
        RaiseTiff(TIFF_ERR_BITMAP_FORMAT);
    } else {
      switch (p.BitsPerPixel) {
        case 1:
          o.photometric = p.PhotometricInterpretation == 1 ? 1 : 0;
          o.bits = 1;
          o.samples = 1;
          break;
        case 4:
        case 8:
        case 16:
          o.colorMap = p.PhotometricInterpretation == 3 && page.FColorTable.Count > 0;
          o.photometric = o.colorMap ? 3 : p.PhotometricInterpretation == 0 ? 0 : 1;
          o.bits = p.BitsPerPixel == 4 ? 4 : 8;
          o.samples = p.BitsPerPixel == 16 ? 2 : 1;
          break;
        case 24:
          o.photometric = p.Compression == TCompression::JPEG ? p.PhotometricInterpretation : 2;
          o.bits = 8;
          o.samples = 3;
          break;
        default:
          // Four samples coded by this system mean nothing a reader knows.
          RaiseTiff(TIFF_ERR_BITMAP_FORMAT);
      }
    }
    // ImageLength and RowsPerStrip are SHORT entries.
    if (p.Height > 0xFFFF || p.Width < 0 || p.Height < 0) RaiseTiff(TIFF_ERR_BITMAP_FORMAT);
    outs.push_back(o);
  }

  qint64 pos = 0;
  auto put = [&](const void *data, qint64 n) {
    if (n <= 0) return;
    if (Stream.write(static_cast<const char *>(data), n) != n)
      throw EOSError(0, Stream.errorString());
    pos += n;
  };
  auto put16 = [&](uint16_t v) {
    const uint16_t le = qToLittleEndian(v);
    put(&le, 2);
  };
  auto put32 = [&](uint32_t v) {
    const uint32_t le = qToLittleEndian(v);
    put(&le, 4);
  };
  const char zero = 0;

  // Header and comment block.
  const QByteArray comment = CommentBytes(FComments);
  const uint32_t firstIFD = uint32_t((8 + comment.size() + 1) & ~qsizetype(1));
  put16(0x4949);
  put16(42);
  put32(firstIFD);
  put(comment.constData(), comment.size());

  for (int index = 0; index < Count(); ++index) {
    TNoltTIFFGraphic &page = *FList[size_t(index)];
    const TImageProperties &p = page.FImageProperties;
    const TPageOut &o = outs[size_t(index)];
    const uint16_t photometric = o.photometric, bits = o.bits, samples = o.samples;
    const bool colorMap = o.colorMap;

    // Out-of-line values, owned here for the time of writing.
    // Resolutions in dots per inch, converted exactly from the unit read.
    const TRational xInch = InchResolution(p, false), yInch = InchResolution(p, true);
    uint32_t xres[2] = {qToLittleEndian(xInch.Numerator), qToLittleEndian(xInch.Denominator)};
    uint32_t yres[2] = {qToLittleEndian(yInch.Numerator), qToLittleEndian(yInch.Denominator)};
    std::vector<uint16_t> map;
    if (colorMap) {
      // libtiff and the format want 2^BitsPerSample entries.
      const int n = 1 << bits;
      map.assign(size_t(3 * n), 0);
      for (int i = 0; i < n && i < page.FColorTable.Count; ++i) {
        const TRGBEntry &c = page.FColorTable.Table[size_t(i)];
        map[size_t(i)] = qToLittleEndian(uint16_t(c.Red * 257));
        map[size_t(n + i)] = qToLittleEndian(uint16_t(c.Green * 257));
        map[size_t(2 * n + i)] = qToLittleEndian(uint16_t(c.Blue * 257));
      }
    }

    // Several strips or tiles (kept as read): their offsets and byte counts
    // out of line, the offsets filled in once the strips' place is known.
    const bool tiledOut = page.FLayout.TileWidth != 0;
    const uint16_t offsetsTag = tiledOut ? tagTileOffsets : tagStripOffsets;
    const uint16_t countsTag = tiledOut ? tagTileByteCounts : tagStripByteCounts;
    const int stripCount = page.FStripData.Count();
    std::vector<uint32_t> stripOffsets(size_t(std::max(stripCount, 1)), 0);
    std::vector<uint32_t> stripCounts(size_t(std::max(stripCount, 1)), 0);
    for (int i = 0; i < stripCount; ++i)
      stripCounts[size_t(i)] = qToLittleEndian(uint32_t(page.FStripData.GetSItem(i)->Length()));
    const uint32_t rowsPerStrip =
        stripCount > 1 ? std::min<uint32_t>(page.FLinesPerStrip, uint32_t(p.Height))
                       : uint32_t(p.Height);

    // BuildIFD
    TIFDList ifd;
    ifd.Add(tagNewSubfileType, ftLong, 1, uint32_t(2));
    ifd.Add(tagImageWidth, ftLong, 1, uint32_t(p.Width));
    ifd.Add(tagImageLength, ftShort, 1, uint32_t(p.Height));
    ifd.Add(tagBitsPerSample, ftShort, 1, uint32_t(bits));
    uint32_t compression = 0;
    switch (p.Compression) {
      case TCompression::none:
        compression = 1;
        break;
      case TCompression::MH:
      case TCompression::MR:
        compression = 3;
        break;
      case TCompression::MMR:
        compression = 4;
        break;
      case TCompression::ZIP:
        compression = 32946;
        break;
      case TCompression::AdobeZIP:
        compression = 8;
        break;
      case TCompression::GIF:
        compression = 32945;
        break;
      case TCompression::JPEG:
        compression = 7;
        break;
      case TCompression::PackBit:
        compression = 32773;
        break;
      case TCompression::LZW:
        compression = 5;  // strips kept as read must stay readable
        break;
      case TCompression::RGB_:
        break;
    }
    if (compression) ifd.Add(tagCompression, ftShort, 1, compression);
    ifd.Add(tagPhotometric, ftShort, 1, uint32_t(photometric));
    ifd.Add(tagFillOrder, ftShort, 1, uint32_t(p.FillOrder));
    if (stripCount > 1) {
      ifd.Add(offsetsTag, ftLong, uint32_t(stripCount),
              static_cast<const void *>(stripOffsets.data()));
      ifd.Add(countsTag, ftLong, uint32_t(stripCount),
              static_cast<const void *>(stripCounts.data()));
    } else {
      ifd.Add(offsetsTag, ftLong, 1, uint32_t(0));
      ifd.Add(countsTag, ftLong, 1, page.FStripData.ByteCount());
    }
    if (tiledOut) {
      ifd.Add(tagTileWidth, ftLong, 1, page.FLayout.TileWidth);
      ifd.Add(tagTileLength, ftLong, 1, page.FLayout.TileLength);
    }
    // Strips kept as read stand the way they were read.
    if (page.FLayout.Orientation != 1)
      ifd.Add(tagOrientation, ftShort, 1, uint32_t(page.FLayout.Orientation));
    ifd.Add(tagSamplesPerPixel, ftShort, 1, uint32_t(samples));
    if (!tiledOut) ifd.Add(tagRowsPerStrip, ftShort, 1, rowsPerStrip);
    ifd.Add(tagXResolution, ftRational, 1, static_cast<const void *>(xres));
    ifd.Add(tagYResolution, ftRational, 1, static_cast<const void *>(yres));
    if (p.Compression == TCompression::JPEG) ifd.Add(tagPlanarConfiguration, ftShort, 1, 1u);
    if (p.Compression == TCompression::MH) ifd.Add(tagT4Options, ftLong, 1, 0u);
    if (p.Compression == TCompression::MR) ifd.Add(tagT4Options, ftLong, 1, 1u);
    if (p.Compression == TCompression::MMR) ifd.Add(tagT6Options, ftLong, 1, 0u);
    ifd.Add(tagResolutionUnit, ftShort, 1, 2u);
    ifd.Add(tagPageNumber, ftShort, 2, uint32_t(index & 0xFFFF));
    ifd.Add(tagSoftware, ftAscii, sizeof kSoftware, static_cast<const void *>(kSoftware));
    if (p.HorzDiff && (p.Compression == TCompression::AdobeZIP ||
                       p.Compression == TCompression::ZIP || p.Compression == TCompression::LZW))
      ifd.Add(tagPredictor, ftShort, 1, 2u);
    if (colorMap)
      ifd.Add(tagColorMap, ftShort, uint32_t(map.size()), static_cast<const void *>(map.data()));
    if (p.BitsPerPixel == 24 && p.Compression == TCompression::JPEG) {
      // The sampling the strip really has (the first component's factors).
      int hs = 1, vs = 1;
      const TStripItem *strip = page.FStripData.GetSItem(0);
      if (strip && !JpegFirstSampling(strip->Bytes(), hs, vs)) hs = vs = 1;
      ifd.Add(tagYCbCrSubSampling, ftShort, 2, uint32_t(hs | (vs << 16)));
    }
    {
      // Fields kept as read stand for the writer's own.
      for (const TKeptTag &t : page.FKeptTags) {
        const int own = ifd.FindIFD(t.Tag);
        if (own >= 0) ifd.Delete(own);
        if (t.Data.size() <= 4) {
          uint32_t v = 0;
          std::memcpy(&v, t.Data.constData(), size_t(t.Data.size()));
          ifd.Add(t.Tag, t.Type, t.Count, v);
        } else {
          ifd.Add(t.Tag, t.Type, t.Count, static_cast<const void *>(t.Data.constData()));
        }
      }
    }
    ifd.Sort();

    // Layout: even position, entries, next offset, values, strip.
    if (pos & 1) put(&zero, 1);
    const int n = ifd.IFDCount();
    uint32_t valuePos = uint32_t(pos + 2 + 12 * n + 4);
    for (int i = 0; i < n; ++i) {
      TIFD *e = ifd.GetIFD(i);
      const uint64_t bytes = uint64_t(e->Count()) * TIFFFieldBytes(e->Typ());
      if (bytes > 4) {
        e->SetValue(valuePos);
        valuePos += uint32_t(bytes);
      }
    }
    const uint32_t stripPos = valuePos;
    if (stripCount > 1) {
      uint32_t at = stripPos;
      for (int i = 0; i < stripCount; ++i) {
        stripOffsets[size_t(i)] = qToLittleEndian(at);
        at += uint32_t(page.FStripData.GetSItem(i)->Length());
      }
    } else {
      ifd.GetIFD(ifd.FindIFD(offsetsTag))->SetValue(stripPos);
    }
    const uint32_t stripBytes = page.FStripData.ByteCount();
    const bool last = index == Count() - 1;
    const uint32_t nextIFD = last ? 0 : uint32_t((uint64_t(stripPos) + stripBytes + 1) & ~1ull);

    put16(uint16_t(n));
    for (int i = 0; i < n; ++i) {
      const TIFD *e = ifd.GetIFD(i);
      put16(e->Tag());
      put16(e->Typ());
      put32(e->Count());
      const uint64_t bytes = uint64_t(e->Count()) * TIFFFieldBytes(e->Typ());
      if (bytes > 4) {
        put32(e->Value());
      } else {
        // Short values stand left-aligned in the field.
        uint32_t v = e->Value();
        if (e->Typ() == ftShort && e->Count() == 1) v &= 0xFFFF;
        put(&v, 4);
      }
    }
    put32(nextIFD);
    for (int i = 0; i < n; ++i) {
      const TIFD *e = ifd.GetIFD(i);
      const uint64_t bytes = uint64_t(e->Count()) * TIFFFieldBytes(e->Typ());
      if (bytes > 4) put(e->Data(), qint64(bytes));
    }
    const qint64 before = pos;
    page.SaveToStream(Stream);
    pos = before + stripBytes;
  }
}

void TNoltTIFFFile::LoadFromFile(const QString &AFileName) {
  FFileName = AFileName;
  // Job documents lie in folders other accounts may write in: read through
  // the descriptor opened here by the rule for links (no link another
  // account could have put there is followed); a document the user picked
  // elsewhere opens as in any program. A plain file only, no FIFO waited on.
  QFile f;
  if (!platform::OpenDocumentForReading(f, AFileName)) {
    // The reason in the user's language, with what to change; no system
    // text to be added beside it.
    const int err = errno;
    throw EOSError(0, FileErrorText(AFileName, err));
  }
  LoadFromStream(f);
  NumberFilePages();
}

void TNoltTIFFFile::SaveToFile(const QString &AFileName) {
  // Through a descriptor of the folder (job folders are shared): a new
  // temporary file renamed over the name, a link there replaced, never
  // followed.
  QString error;
  if (!platform::WriteFileInFolderWith(
          AFileName, platform::TPlaceMode::Replace,
          [this](QIODevice &out) {
            SaveToStream(out);
            return true;
          },
          &error)) {
    // The reason in the user's language, with what to change; no system
    // number to be told again beside it.
    const int err = errno;
    throw EOSError(0, FileErrorText(AFileName, err));
  }
  // The document's own file now holds exactly its pages.
  if (!FFileName.isEmpty() &&
      QFileInfo(AFileName).absoluteFilePath() == QFileInfo(FFileName).absoluteFilePath())
    NumberFilePages();
}

void TNoltTIFFFile::NumberFilePages() {
  for (size_t i = 0; i < FList.size(); ++i) FList[i]->FFilePage = int(i);
}

void TNoltTIFFFile::SetFileName(const QString &Value) {
  if (Value == FFileName) return;
  Clear();
  if (!Value.isEmpty() && QFileInfo(Value).isFile())
    LoadFromFile(Value);
  else
    FFileName = Value;
}

void TNoltTIFFFile::CompressAll() {
  for (auto &page : FList) page->Compress();
}

void TNoltTIFFFile::DeCompressAll() {
  for (auto &page : FList)
    if (!page->BitmapCurrent()) page->DeCompress();
}
