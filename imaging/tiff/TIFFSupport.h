#pragma once
// Small types and containers of the TIFF page and file classes and their
// coders: compression kinds, colour table, IFD entries and lists, value lists,
// strips, row access to a page bitmap, and a stream over a caller's buffer.
#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QObject>
#include <QString>

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

// Page compressions, in this order (the ordinals are stored).
enum class TCompression : uint8_t {
  none,
  MH,
  MR,
  MMR,
  RGB_,
  ZIP,
  AdobeZIP,
  GIF,
  JPEG,
  LZW,
  PackBit
};

struct TRGBEntry {
  uint8_t Red, Green, Blue;
};

// Colour table of a page: `Count` entries of red, green, blue.
struct TTiffColorTable {
  int32_t Count = 0;
  std::vector<TRGBEntry> Table;  // holds at least Count entries
};
using PTiffColorTable = TTiffColorTable *;

// TIFF field types.
enum : uint16_t {
  ftNoType = 0,
  ftByte = 1,
  ftAscii = 2,
  ftShort = 3,
  ftLong = 4,
  ftRational = 5,
  ftSByte = 6,
  ftUndefined = 7,
  ftSShort = 8,
  ftSLong = 9
};

// Bytes per value of a field type; unknown types count 0.
int TIFFTypeSize(uint16_t type);
// Bytes per value of every field type of a TIFF file, the floating-point
// and IFD types too (unknown types count 0), and the size of the numbers
// such a value consists of, whose bytes the file's byte order orders.
uint32_t TIFFFieldBytes(uint16_t type);
uint32_t TIFFSwapUnit(uint16_t type);

// One IFD entry as it stands in the file (12 bytes).
#pragma pack(push, 1)
struct TTIFFIFDHeader {
  uint16_t IFDTag = 0;
  uint16_t IFDType = 0;
  uint32_t IFDCount = 0;
  uint32_t IFDValue = 0;  // the values when they fit into 4 bytes, else their offset
};
#pragma pack(pop)
static_assert(sizeof(TTIFFIFDHeader) == 12);

class TIFD {
 public:
  TIFD() = default;
  const TTIFFIFDHeader &IFD() const { return FIFD; }
  void SetIFD(const TTIFFIFDHeader &h) { FIFD = h; }
  uint16_t Tag() const { return FIFD.IFDTag; }
  void SetTag(uint16_t v) { FIFD.IFDTag = v; }
  uint16_t Typ() const { return FIFD.IFDType; }
  void SetTyp(uint16_t v) { FIFD.IFDType = v; }
  uint32_t Count() const { return FIFD.IFDCount; }
  void SetCount(uint32_t v) { FIFD.IFDCount = v; }
  uint32_t Value() const { return FIFD.IFDValue; }
  void SetValue(uint32_t v) { FIFD.IFDValue = v; }
  // Out-of-line value bytes for writing; not owned.
  const void *Data() const { return FData; }
  void SetData(const void *d) { FData = d; }
  // Copies the header, not Data.
  void Assign(const TIFD &source) { FIFD = source.FIFD; }

 private:
  TTIFFIFDHeader FIFD;
  const void *FData = nullptr;
};

// Thrown where a list is asked for an entry it does not hold.
class EListError : public std::exception {
 public:
  explicit EListError(int index);
  const char *what() const noexcept override { return FText.constData(); }

 private:
  QByteArray FText;
};

class TIFDList {
 public:
  int IFDCount() const { return int(FList.size()); }
  void Clear() { FList.clear(); }
  TIFD *GetIFD(int index) const;
  void SetIFD(int index, std::unique_ptr<TIFD> AIFD);
  int Add(std::unique_ptr<TIFD> AIFD);
  int Add(const TTIFFIFDHeader &header);
  int Add(uint16_t aTag, uint16_t aType, uint32_t aCount, uint32_t aValue);
  int Add(uint16_t aTag, uint16_t aType, uint32_t aCount, const void *aData);
  int IndexOf(const TIFD *AIFD) const;
  void Delete(int index);
  void Delete(const TIFD *AIFD);
  int FindIFD(uint16_t Tag) const;
  // The entry's header; a missing tag raises EListError.
  TTIFFIFDHeader GetIFDHeader(uint16_t Tag) const;
  uint32_t GetValue(uint16_t Tag, uint32_t Default) const;
  uint32_t GetCount(uint16_t Tag, uint32_t Default) const;
  void Sort();
  // Brings every entry read from a big-endian file into host order.
  void SwapIFD();
  void Assign(const TIFDList &source);

 private:
  std::vector<std::unique_ptr<TIFD>> FList;
};

class TOffset {
 public:
  explicit TOffset(uint32_t v = 0) : Value(v) {}
  uint32_t Value;
};

class TValueList {
 public:
  int Count() const { return int(FList.size()); }
  int Add(uint32_t Value);
  int Add(std::unique_ptr<TOffset> AOffSet);
  int IndexOf(const TOffset *item) const;
  TOffset *GetItem(int Index) const;
  void SetItem(int Index, uint32_t Value);
  void Delete(int Index);
  void Delete(const TOffset *item);
  void Clear();

 private:
  std::vector<std::unique_ptr<TOffset>> FList;
};

// Reads the values of the entry `tag` into `list` (StripOffsets,
// StripByteCounts, ColorMap): numbers of bytes, shorts and longs, signed
// ones as their bits; entries of other types give none, as libtiff reads
// none from them. Values that lie out of line are read from
// `stream` in the file's byte order; nothing is read beyond the stream's end.
// At most the first `limit` values are read. False when the stream ends
// before the last value asked for (the list then holds those before it):
// the file was cut or the entry points past it.
bool ReadValueList(QIODevice &stream, const TIFDList &entries, uint16_t tag, bool bigEndian,
                   TValueList &list, uint32_t limit = UINT32_MAX);

// One coded strip of a page.
class TStripItem {
 public:
  TStripItem() = default;
  const uint8_t *Strip() const { return reinterpret_cast<const uint8_t *>(FStrip.constData()); }
  const QByteArray &Bytes() const { return FStrip; }
  void SetStrip(const QByteArray &bytes) { FStrip = bytes; }
  int32_t Lines() const { return FLines; }
  void SetLines(int32_t v) { FLines = v; }
  uint32_t Length() const { return uint32_t(FStrip.size()); }
  void Assign(const TStripItem &source) {
    FStrip = QByteArray(source.FStrip.constData(), source.FStrip.size());
    FLines = source.FLines;
  }

 private:
  int32_t FLines = 0;
  QByteArray FStrip;
};

class TStripList {
 public:
  int Count() const { return int(FList.size()); }
  uint32_t ByteCount() const;
  int Add(std::unique_ptr<TStripItem> AStripItem);
  int IndexOf(const TStripItem *item) const;
  void Delete(const TStripItem *item);
  void Clear();
  TStripItem *GetSItem(int Index) const;
  void SetSItem(int Index, std::unique_ptr<TStripItem> Value);
  void Assign(const TStripList &source);

 private:
  std::vector<std::unique_ptr<TStripItem>> FList;
};

// Row and pixel access to a page bitmap for the coders. Rows are the
// bitmap's own: padded to 32 bits, 24-bit pixels stored blue, green, red,
// 1-bit images with palette entry 0 black and 1 white.
class TBaseScanlineProvider {
 public:
  explicit TBaseScanlineProvider(QImage *Bitmap) : FBitmap(Bitmap) {}
  virtual ~TBaseScanlineProvider() = default;
  virtual QRgb GetPixel(int x, int y) = 0;
  virtual void SetPixel(int x, int y, QRgb AValue) = 0;
  // Address of row Index, nullptr when the bitmap has no such row.
  virtual uint8_t *GetScanline(int Index) = 0;
  // Called by the decoding after the last row was written.
  virtual void ComposeBitmap() {}

  QImage *Bitmap() const { return FBitmap; }
  // Bytes of one bitmap row (with padding); 0 without bitmap.
  int ScanlineBytes() const { return FBitmap ? int(FBitmap->bytesPerLine()) : 0; }

 protected:
  QImage *FBitmap;
};

class TScanlineProvider : public TBaseScanlineProvider {
 public:
  using TBaseScanlineProvider::TBaseScanlineProvider;
  QRgb GetPixel(int x, int y) override;
  void SetPixel(int x, int y, QRgb AValue) override;
  uint8_t *GetScanline(int Index) override;
};

// Base of the TIFF file component.
class TNoltCustomComponent : public QObject {
  Q_OBJECT
 public:
  explicit TNoltCustomComponent(QObject *AOwner = nullptr) : QObject(AOwner) {}
};

// Base of the TIFF codec's exceptions.
class ENoltCustomException : public std::exception {
 public:
  explicit ENoltCustomException(const QString &message)
      : FMessage(message), FText(message.toUtf8()) {}
  const QString &Message() const { return FMessage; }
  const char *what() const noexcept override { return FText.constData(); }

 private:
  QString FMessage;
  QByteArray FText;
};

// A stream over a caller's memory, which it neither grows nor frees.
// Writing never passes the end of the buffer.
class TBufferStream : public QIODevice {
 public:
  TBufferStream(void *MemPtr, qint64 Size);
  TBufferStream(const void *MemPtr, qint64 Size);  // read-only
  bool isSequential() const override { return false; }
  qint64 size() const override { return FSize; }
  bool seek(qint64 pos) override;
  // Writes at most the bytes left in the buffer; 0 at or past its end and
  // for a negative count.
  qint64 Write(const void *src, qint64 count);

 protected:
  qint64 readData(char *data, qint64 maxSize) override;
  qint64 writeData(const char *data, qint64 maxSize) override;

 private:
  char *FMemory;
  qint64 FSize;
};
