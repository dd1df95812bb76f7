#pragma once
// The multi-page TIFF file of every fax document (TNoltTIFFFile) and its page
// (TNoltTIFFGraphic), with the codec's exception.
//
// A page holds its image as a bitmap (QImage), as coded strips, or both, and
// keeps the two in step. Files are written little-endian: header, comment
// block, then per page an even-aligned IFD with sorted entries, its values and
// its strips: one strip for a page coded here, the strips or tiles as read
// for a page nobody changed. Resolutions are written per inch. Files of both
// byte orders and of other writers are read.
#include <QIODevice>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/tiff/TIFFSupport.h"

class TDecoder;

// Error codes of the TIFF codec.
enum : int32_t {
  TIFF_ERR_BITMAP_FORMAT = 15004,
  TIFF_ERR_INVALID_FILE = 15008,
  TIFF_ERR_COMPRESSION = 15012,
  TIFF_ERR_HEIGHT_CHANGE = 15016,
  TIFF_ERR_WIDTH_CHANGE = 15020,
  TIFF_ERR_MEMORY_LIMIT = 15024,
  TIFF_ERR_TOO_LARGE = 15028,  // a page beyond kTiffMaxSide or kTiffMaxPixels
};

class ENoltTIFFException : public ENoltCustomException {
 public:
  ENoltTIFFException(int32_t AErrorCode, const QString &AMessage)
      : ENoltCustomException(AMessage), FErrorCode(AErrorCode) {}
  // The exception of a code with its message.
  static ENoltTIFFException CreateError(int32_t AErrorCode);
  int32_t ErrorCode() const { return FErrorCode; }

 private:
  int32_t FErrorCode;
};

struct TRational {
  uint32_t Numerator = 0;
  uint32_t Denominator = 0;
};

struct TImageProperties {
  TCompression Compression = TCompression::MH;
  uint8_t FillOrder = 0;  // 2: least significant bit first
  uint8_t PhotometricInterpretation = 0;
  uint8_t BitsPerPixel = 0;
  bool HorzDiff = false;  // predictor 2
  int32_t Width = 0;
  int32_t Height = 0;
  TRational XRes, YRes;  // dots per ResolutionUnit
  uint16_t ResolutionUnit = 2;  // 1 no absolute unit, 2 inch, 3 centimetre
};

// A page's resolutions as stored, with their unit.
struct TPageResolution {
  TRational X, Y;
  uint16_t Unit = 2;
};

// A field of the page's directory kept as read, written back with strips
// written as read: the tags that tell what the samples mean (inks, extra
// samples, colour space, profile). Values in little-endian order.
struct TKeptTag {
  uint16_t Tag = 0;
  uint16_t Type = 0;
  uint32_t Count = 0;
  QByteArray Data;
};

#pragma pack(push, 1)
struct TTIFFFileHeader {
  uint16_t order_id = 0;  // 0x4949 "II" or 0x4D4D "MM"
  uint16_t tiff_id = 0;   // 42
  uint32_t first_ifd = 0;
};
#pragma pack(pop)
static_assert(sizeof(TTIFFFileHeader) == 8);

// Largest page the reader accepts: each side and the pixel area.
constexpr int32_t kTiffMaxSide = 65535;
constexpr int64_t kTiffMaxPixels = int64_t(1) << 27;

// Memory that the decoded pages of one file may take (bitmaps the file's
// pages hold from their strips, plus the buffers of the page being decoded).
// A decode beyond it raises TIFF_ERR_MEMORY_LIMIT before anything is
// allocated. Process-wide; the default suits a desktop machine.
constexpr int64_t kTiffDefaultDecodeLimit = int64_t(512) << 20;
int64_t TiffDecodeLimit();
// Values of 1 MB or less are raised to 1 MB.
void SetTiffDecodeLimit(int64_t Bytes);

// "The picture is incomplete or damaged." in the user's language.
QString TiffDamagedText();
// "The picture is too large or too complex for a fax page." in the user's
// language: a legal picture beyond the bounds of a page.
QString TiffTooLargeText();
// Why a TIFF file or one of its pages could not be read (an exception of
// TNoltTIFFFile or TNoltTIFFGraphic), as the user is told it, in the user's
// language: damaged or cut data, a format without decoder, memory.
QString TiffReadFailure(const std::exception &e);

class TNoltTIFFFile;

// How the strips of a page hold their samples.
struct TSampleLayout {
  uint16_t BitsPerSample = 1;
  uint16_t SamplesPerPixel = 1;
  uint16_t PlanarConfiguration = 1;
  uint16_t SampleFormat = 1;  // 1 unsigned integer
  uint16_t InkSet = 1;        // 1 CMYK
  // The ExtraSamples field: how many values it has, and the meaning of the
  // first sample beyond the colour (1 premultiplied alpha, 2 alpha).
  uint16_t ExtraSampleCount = 0;
  uint16_t ExtraSample = 0;
  // Where row 0 and column 0 stand on the page (TIFF Orientation): 1 top
  // left; 2, 3 and 4 mirror the rows, turn the page over, mirror the columns.
  // Pages with 5 to 8 (rows and columns exchanged) are not decoded.
  uint16_t Orientation = 1;
  // Pages coded in tiles: their size (0 for pages in strips). The strips
  // of such a page are its tiles, row by row; only layouts the coders take
  // as they stand are decoded. Saving a page nobody changed keeps its tiles.
  uint32_t TileWidth = 0, TileLength = 0;
  bool Uniform = true;        // all samples have the same size and format
  // The coders take the strips as they stand; other layouts are converted
  // to 8 or 24 bits on decoding (the writer writes every layout as read).
  bool Native = true;
};

// One page. Its bitmap is current (FDecompressed) or its strips are current
// in the coding `Compression` (FCompressed), or both. Every change of a
// current bitmap makes the strips stale and takes the page properties
// (compression, photometric interpretation, size) from the bitmap: callers set
// compression and resolutions after the last change of the bitmap.
//
// Changes are noticed without notification: any non-const access to the
// QImage returned by Bitmap() (scanLine(), bits(), a QPainter, assignment)
// counts as a change, found at the page's next operation.
//
// Pages of a file that were decoded from their strips and not changed give
// their bitmap up when another page of the file is decoded, so that reading
// many pages takes the memory of one. A caller that keeps a page image while
// other pages decode keeps a copy of the QImage (which shares the pixels and
// keeps the page from giving them up), not the reference Bitmap() returns.
class TNoltTIFFGraphic : public QObject {
 public:
  TNoltTIFFGraphic();
  ~TNoltTIFFGraphic() override;

  // The page image; decodes the strips first when the bitmap is not current.
  QImage &Bitmap();
  // Copies the bitmap into the page; resolutions 80300/394; strips stale.
  void LoadFromBitmap(const QImage &ABitmap);

  // Codes the page into one strip with the coder of `Compression`.
  void Compress();
  // Decodes the strips into the bitmap.
  void DeCompress();
  // Compress, then the bitmap's memory is given up. A bitmap decoded from
  // the strips and unchanged since is given up without coding.
  void CompressR();
  // Turns the page by 180 degrees. Strips as read in a lossless coding turn
  // their samples, so that every field keeps its meaning; other pages turn
  // their bitmap and are coded again as before (in deflate where their
  // coding has no encoder). Raises before anything changes when the page's
  // colours, depth or profile could not be kept.
  void Turn180();

  // Whole dots per inch (decimals dropped), whatever unit the file used;
  // 0 when unknown. Setting stores dots per inch (the other axis is
  // converted to inch when the unit was another).
  uint16_t XRes() const;
  void SetXRes(uint16_t Value);
  uint16_t YRes() const;
  void SetYRes(uint16_t Value);
  // Exact dots per inch, for sizing the page. A page without absolute unit
  // (ResolutionUnit 1) counts as 72 dots per inch across, its rows scaled
  // by the ratio of its values so that the picture keeps its shape.
  double XDpi() const;
  double YDpi() const;
  // Both resolutions and their unit as stored; taken over as they stand.
  TPageResolution Resolution() const;
  void SetResolution(const TPageResolution &Value);
  TCompression Compression();
  void SetCompression(TCompression Value);
  uint8_t PhotometricInterpretation();
  void SetPhotometricInterpretation(uint8_t Value);
  uint8_t BitsPerPixel();
  bool Monochrome() { return BitsPerPixel() == 1; }
  // True when every pixel of the page is white.
  bool IsWhite();

  // The bytes of all strips (coded first when stale), nothing else.
  void SaveToStream(QIODevice &Stream);
  // One IFD and its strips at the stream's position; the stream must begin
  // with the TIFF header. Leaves the stream at the next-IFD offset field.
  void LoadFromStream(QIODevice &Stream);

  // From another page: whichever forms are current there, with all
  // properties and the colour table.
  void Assign(TNoltTIFFGraphic &Source);
  void AssignTo(QImage &Dest);

  // Marks the bitmap not current and calls OnChange.
  void Changed();
  void Draw(QPainter &Canvas, const QRectF &Rect);
  bool Empty();
  int Width();
  int Height();
  // Sizes follow the image: both raise (15020, 15016) and change nothing.
  [[noreturn]] void SetWidth(int Value);
  [[noreturn]] void SetHeight(int Value);
  QList<QRgb> Palette();
  void SetPalette(const QList<QRgb> &Value);

  // Read access for the file writer, the PDF conversion and tests.
  const TImageProperties &ImageProperties() const { return FImageProperties; }
  const TStripList &StripData() const { return FStripData; }
  const TTiffColorTable &ColorTable() const { return FColorTable; }
  uint16_t OrderID() const { return FOrderID; }
  uint32_t LinesPerStrip() const { return FLinesPerStrip; }
  const TSampleLayout &SampleLayout() const { return FLayout; }
  bool BitmapCurrent() {
    SyncBitmap();
    return FDecompressed;
  }
  bool StripsCurrent() {
    SyncBitmap();
    return FCompressed;
  }

  // The page's place (from 0) in the file of its document (FileName()) as
  // the document last read or wrote that file; -1 for a page added since.
  // Deleting pages in memory leaves the other pages' places as they are.
  int FilePage() const { return FFilePage; }

  std::function<void(QObject *Sender)> OnChange;

 private:
  friend class TNoltTIFFFile;

  int FFilePage = -1;

  void ReadIFD(QIODevice &Stream);
  void UpdateFromBitmap();
  void BitmapChanged();
  void ReleaseBitmap();
  // Notices changes made to the bitmap since the page last looked.
  void SyncBitmap();
  void RememberBitmap() { FBitmapKey = FBitmap.cacheKey(); }
  // Pages whose bitmap format differs from their coded form take their
  // properties from the decoded bitmap.
  void AdoptDecodedFormat();
  // Sets a property of the coding: decodes first when needed, strips stale.
  template <class T>
  void ChangeCoding(T TImageProperties::*Field, T Value);
  // The strips now hold the image in the page's present coding.
  void RememberCoding();
  // Decodes strips of a layout the coders do not take as they stand.
  void DeCompressSamples();
  // Whether DecodeSamplePlanes takes the page's coding and layout.
  bool SamplePlanesDecodable() const;
  // The samples of the strips or tiles as read: the rows of each plane (one
  // plane unless planar), little-endian and without predictor. Raises when
  // a strip or tile is missing or its data are damaged.
  std::vector<QImage> DecodeSamplePlanes();
  // Decodes the tiles of a tiled page into the page rows.
  void DecodeTiles(QImage &rows);
  // Tells a JPEG decoder what each strip or tile's stream is checked
  // against (strips or tiles, the YCbCr subsampling).
  void SetJpegSegments(TDecoder &decoder) const;
  // Bytes of the bitmap while it is one the strips can give again.
  int64_t HeldDecodedBytes();
  // Back to the state as read: strips current, bitmap given up.
  void GiveUpBitmap();
  // The page may now hold a bitmap its strips can give again: its file
  // lists it for ReleaseDecodedPages.
  void ListHolding();
  TStripList FStripData;
  QImage FBitmap;
  TImageProperties FImageProperties;
  bool FDecompressed = true;
  bool FCompressed = false;
  uint16_t FOrderID = 0x4949;
  uint32_t FLinesPerStrip = 0;
  TTiffColorTable FColorTable;
  qint64 FBitmapKey = 0;
  // What the strips hold: their coding, colour table and sample layout.
  TSampleLayout FLayout;
  TImageProperties FCoded;
  TTiffColorTable FCodedTable;
  bool FHasCoded = false;
  // The bitmap is what decoding the strips gives, unchanged since.
  bool FFromStrips = false;
  // The strips are those read from the file (or those a turn made of them),
  // with the fields that give their samples their meaning.
  bool FStripsAsRead = false;
  std::vector<TKeptTag> FKeptTags;
  bool HasKeptTag(uint16_t Tag) const;
  // Samples of more than 8 bits in strips of a big-endian file (the
  // floating-point predictor's data have no byte order of their own).
  bool NeedsByteOrder() const;
  // The Predictor field of the strips as read (1 when absent).
  uint16_t Predictor() const;
  // Decodes every strip or tile and codes it again with its samples in
  // this file's byte order, in the same coding (deflate where that has no
  // encoder); strips or tiles, planes and predictor stay. False, with
  // nothing changed, for codings and layouts it does not take.
  bool RecodeByteOrder();
  // Decodes the strips as read into their samples and codes them again in
  // one strip per plane, little-endian and without predictor, turned by 180
  // degrees when asked; the layout and kept fields stay. False, with
  // nothing changed, for codings and layouts it does not take.
  bool RecodeSamples(bool Turn);
  // Whether coding the page anew from its bitmap keeps what the samples as
  // read mean (colour space, depth, alpha, inks).
  bool BitmapKeepsMeaning() const;
  // Brings the resolutions of `from` back after properties were replaced.
  void KeepResolution(const TImageProperties &from);
  TNoltTIFFFile *FOwnerFile = nullptr;
  bool FHoldingListed = false;
};

class TNoltTIFFFile : public TNoltCustomComponent {
 public:
  explicit TNoltTIFFFile(QObject *AOwner = nullptr);
  ~TNoltTIFFFile() override;

  int Count() const { return int(FList.size()); }
  // nullptr when out of range.
  TNoltTIFFGraphic *GetGraphic(int Aindex) const;
  // The file owns the page from then on; nullptr gives -1.
  int Add(TNoltTIFFGraphic *ATIFFGraphic);
  int IndexOf(const TNoltTIFFGraphic *ATIFFGraphic) const;
  void Delete(int index);
  void Delete(TNoltTIFFGraphic *ATIFFGraphic);
  void Clear();
  // New pages assigned from the source's pages; comments and name stay.
  void Assign(TNoltTIFFFile &Source);

  void LoadFromStream(QIODevice &Stream);
  void SaveToStream(QIODevice &Stream);
  void LoadFromFile(const QString &AFileName);
  // Written whole or not at all: a temporary file in the same folder is
  // renamed over the old one.
  void SaveToFile(const QString &AFileName);
  const QString &FileName() const { return FFileName; }
  void SetFileName(const QString &Value);

  void CompressAll();
  void DeCompressAll();

  QStringList &Comments() { return FComments; }
  const TTIFFFileHeader &FileHeader() const { return FFileHeader; }

  std::function<void(QObject *Sender)> OnChange;

 private:
  friend class TNoltTIFFGraphic;
  void PageChanged(QObject *Sender);
  void WirePage(TNoltTIFFGraphic *page);
  // The pages are the file's pages in order (FilePage).
  void NumberFilePages();
  // Before `decoding` decodes: the other pages give up the bitmaps they can
  // take again from their strips; returns the bytes those still held take.
  // The last image given up is left in `spare` for the decoding to reuse.
  int64_t ReleaseDecodedPages(TNoltTIFFGraphic *decoding, QImage &spare);

  QString FFileName;
  std::vector<std::unique_ptr<TNoltTIFFGraphic>> FList;
  // The pages that may hold a bitmap their strips can give again (a page
  // not listed holds none).
  std::vector<TNoltTIFFGraphic *> FHolding;
  // Strip bytes the pages of the file being read hold so far.
  int64_t FStripBytesRead = 0;
  TTIFFFileHeader FFileHeader;
  QStringList FComments;
};
