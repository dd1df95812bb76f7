/*
 * Supplies the TIFF support types: byte sizes of field types, lists that own IFD entries, values
 * and strips, reading an entry's values from a stream, byte-swapping entries of big-endian files,
 * pixel and row access to a QImage, and a QIODevice over a caller's memory. The three lists share
 * small index helpers, and removing or replacing an item destroys it. Tag lookups go through
 * FindIFD, which GetValue, GetCount, GetIFDHeader and ReadValueList all use. On entries read from
 * a big-endian file, SwapIFD must run before those lookups can give host-order numbers.
 */
#include "imaging/tiff/TIFFSupport.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

int TIFFTypeSize(uint16_t type) {
  // Indexed by type code 0 to 9. A rational (5) counts 8 bytes, and type 0 or any code of 10 or
  // more gives 0.
  static const int sizes[10] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4};
  return type < 10 ? sizes[type] : 0;
}

uint32_t TIFFFieldBytes(uint16_t type) {
  // Covers type codes up to 13. TIFFSwapUnit and SwapIFD rely on this table, so an unknown type
  // counts 0 bytes.
  static const uint32_t sizes[14] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  return type < 14 ? sizes[type] : 0;
}

uint32_t TIFFSwapUnit(uint16_t type) {
  // Rationals are swapped as two 4-byte halves, not as one 8-byte number. Unknown types give a
  // unit of 1, so SwapIFD's loop still advances and leaves their bytes as they are.
  switch (type) {
    case 5:
    case 10:
      return 4;  // two numbers of 4 bytes
    default:
      return TIFFFieldBytes(type) ? TIFFFieldBytes(type) : 1;
  }
}

namespace {

// Lookups shared by the lists of owned items.
template <class T>
int IndexOfItem(const std::vector<std::unique_ptr<T>> &list, const T *item) {
  // Matches by pointer identity and returns -1 when the item is not held; EraseAt ignores -1, so
  // deleting a foreign pointer does nothing.
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].get() == item) return int(i);
  return -1;
}

template <class T>
T *ItemAt(const std::vector<std::unique_ptr<T>> &list, int index) {
  // Any out-of-range index, negative ones included, gives nullptr rather than throwing.
  return index >= 0 && size_t(index) < list.size() ? list[size_t(index)].get() : nullptr;
}

template <class T>
void EraseAt(std::vector<std::unique_ptr<T>> &list, int index) {
  if (index >= 0 && size_t(index) < list.size()) list.erase(list.begin() + index);
}

}  // namespace

EListError::EListError(int index)
    : FText(QByteArray("List index out of bounds (") + QByteArray::number(index) + ")") {}

// ---- TIFDList

TIFD *TIFDList::GetIFD(int index) const {
  return ItemAt(FList, index);
}

void TIFDList::SetIFD(int index, std::unique_ptr<TIFD> AIFD) {
  // An out-of-range index or a null entry leaves the list unchanged. Otherwise the replaced entry
  // is destroyed.
  if (index >= 0 && index < IFDCount() && AIFD) FList[size_t(index)] = std::move(AIFD);
}

int TIFDList::Add(std::unique_ptr<TIFD> AIFD) {
  // A null entry is not stored and gives -1.
  if (!AIFD) return -1;
  FList.push_back(std::move(AIFD));
  return IFDCount() - 1;
}

int TIFDList::Add(const TTIFFIFDHeader &header) {
  auto entry = std::make_unique<TIFD>();
  entry->SetIFD(header);
  return Add(std::move(entry));
}

int TIFDList::Add(uint16_t aTag, uint16_t aType, uint32_t aCount, uint32_t aValue) {
  return Add(TTIFFIFDHeader{aTag, aType, aCount, aValue});
}

int TIFDList::Add(uint16_t aTag, uint16_t aType, uint32_t aCount, const void *aData) {
  auto entry = std::make_unique<TIFD>();
  entry->SetIFD(TTIFFIFDHeader{aTag, aType, aCount, 0});
  // The entry's value stays 0 and the data pointer is only kept, not copied or owned.
  entry->SetData(aData);
  return Add(std::move(entry));
}

int TIFDList::IndexOf(const TIFD *AIFD) const {
  return IndexOfItem(FList, AIFD);
}

void TIFDList::Delete(int index) {
  EraseAt(FList, index);
}

void TIFDList::Delete(const TIFD *AIFD) {
  if (AIFD) Delete(IndexOf(AIFD));
}

int TIFDList::FindIFD(uint16_t Tag) const {
  // Returns the first entry with the tag, so later duplicates are never seen.
  for (int i = 0; i < IFDCount(); ++i)
    if (FList[size_t(i)]->Tag() == Tag) return i;
  return -1;
}

TTIFFIFDHeader TIFDList::GetIFDHeader(uint16_t Tag) const {
  const int i = FindIFD(Tag);
  // FindIFD returned -1 here, so the error text names index -1.
  if (i < 0) throw EListError(i);
  return FList[size_t(i)]->IFD();
}

uint32_t TIFDList::GetValue(uint16_t Tag, uint32_t Default) const {
  const int i = FindIFD(Tag);
  if (i < 0) return Default;
  const TTIFFIFDHeader &h = FList[size_t(i)]->IFD();
  // For a count other than 1 the raw field is returned, which may be an offset or packed values.
  if (h.IFDCount != 1) return h.IFDValue;
  switch (h.IFDType) {
    case ftByte:
    case ftSByte:
      // Only the low bits are kept and nothing is sign-extended. For example, an SShort of -1
      // gives 0xFFFF, and a single short stored as 0x00050258 gives 0x0258.
      return h.IFDValue & 0xFF;
    case ftShort:
    case ftSShort:
      return h.IFDValue & 0xFFFF;
    default:
      return h.IFDValue;
  }
}

uint32_t TIFDList::GetCount(uint16_t Tag, uint32_t Default) const {
  const int i = FindIFD(Tag);
  return i < 0 ? Default : FList[size_t(i)]->Count();
}

void TIFDList::Sort() {
  // std::sort is not stable, so entries that share a tag may end up in any order.
  std::sort(FList.begin(), FList.end(),
            [](const std::unique_ptr<TIFD> &a, const std::unique_ptr<TIFD> &b) {
              return a->Tag() < b->Tag();
            });
}

void TIFDList::SwapIFD() {
  for (auto &entry : FList) {
    TTIFFIFDHeader h = entry->IFD();
    h.IFDTag = qbswap(h.IFDTag);
    h.IFDType = qbswap(h.IFDType);
    h.IFDCount = qbswap(h.IFDCount);
    // The product is taken in 64 bits so a huge count cannot wrap. For example, 0x20000000
    // rationals times 8 is 2^32, which is 0 in 32 bits and would be swapped as inline values.
    const uint64_t bytes = uint64_t(h.IFDCount) * TIFFFieldBytes(h.IFDType);
    if (bytes > 4) {
      h.IFDValue = qbswap(h.IFDValue);  // the values' offset
    } else {
      // Values in the entry itself, each number swapped where it stands.
      const uint32_t unit = TIFFSwapUnit(h.IFDType);
      uint8_t b[4];
      std::memcpy(b, &h.IFDValue, 4);
      // Each unit is reversed within the first `bytes` bytes only. For example, two shorts b0 b1
      // b2 b3 become b1 b0 b3 b2, a single byte is left as it is, and padding bytes are never
      // touched.
      for (uint32_t k = 0; k + unit <= bytes; k += unit) std::reverse(b + k, b + k + unit);
      std::memcpy(&h.IFDValue, b, 4);
    }
    entry->SetIFD(h);
  }
}

void TIFDList::Assign(const TIFDList &source) {
  if (&source == this) return;
  // The self-check is needed because Clear would otherwise destroy the source entries before they
  // are copied.
  Clear();
  // Only the headers are copied; Data pointers are not carried over.
  for (const auto &entry : source.FList) Add(entry->IFD());
}

// ---- TValueList

int TValueList::Add(uint32_t Value) {
  return Add(std::make_unique<TOffset>(Value));
}

int TValueList::Add(std::unique_ptr<TOffset> AOffSet) {
  FList.push_back(std::move(AOffSet));
  return Count() - 1;
}

int TValueList::IndexOf(const TOffset *item) const {
  return IndexOfItem(FList, item);
}

TOffset *TValueList::GetItem(int Index) const {
  return ItemAt(FList, Index);
}

void TValueList::SetItem(int Index, uint32_t Value) {
  // The old item is destroyed, so any pointer to it from GetItem must not be used afterwards.
  if (Index >= 0 && Index < Count()) FList[size_t(Index)] = std::make_unique<TOffset>(Value);
}

void TValueList::Delete(int Index) {
  EraseAt(FList, Index);
}

void TValueList::Delete(const TOffset *item) {
  if (item) Delete(IndexOf(item));
}

void TValueList::Clear() {
  while (!FList.empty()) FList.pop_back();
}

bool ReadValueList(QIODevice &stream, const TIFDList &entries, uint16_t tag, bool bigEndian,
                   TValueList &list, uint32_t limit) {
  // The list is cleared first, so every return leaves only this entry's values. A missing tag
  // returns true with an empty list.
  list.Clear();
  const int index = entries.FindIFD(tag);
  if (index < 0) return true;
  const TTIFFIFDHeader h = entries.GetIFD(index)->IFD();
  switch (h.IFDType) {
    case ftByte:
    case ftSByte:
    case ftShort:
    case ftSShort:
    case ftLong:
    case ftSLong:
      break;
    default:
      return true;  // no numbers libtiff reads
  }
  if (h.IFDCount == 0) return true;
  const int size = TIFFTypeSize(h.IFDType);
  const uint64_t bytes = uint64_t(h.IFDCount) * uint64_t(size);
  if (bytes > 4) {
    // Only the values that the stream really holds are read.
    const qint64 available = stream.size() - qint64(h.IFDValue);
    if (available <= 0 || !stream.seek(qint64(h.IFDValue))) return false;
    const uint64_t wanted = std::min(h.IFDCount, limit);
    // Only whole values that fit in the stream are read. For example, 100 shorts at offset 1000 in
    // a 1150-byte stream give available 150 and count 75, and the function returns false holding
    // 75 values.
    const uint64_t count = std::min<uint64_t>(wanted, uint64_t(available) / uint64_t(size));
    const QByteArray raw = stream.read(qint64(count) * size);
    const auto *p = reinterpret_cast<const uint8_t *>(raw.constData());
    // n comes from the bytes actually read, since read may return fewer than asked.
    const qsizetype n = raw.size() / size;
    for (qsizetype i = 0; i < n; ++i, p += size) {
      uint32_t v;
      if (size == 1)
        v = p[0];
      else if (size == 2)
        v = bigEndian ? qFromBigEndian<uint16_t>(p) : qFromLittleEndian<uint16_t>(p);
      else
        v = bigEndian ? qFromBigEndian<uint32_t>(p) : qFromLittleEndian<uint32_t>(p);
      list.Add(v);
    }
    // Returns true only when every wanted value was read.
    return uint64_t(n) == wanted;
  }
  switch (size) {
    case 1:
      // At most 4 values fit inline, taken from the low bits upward. For example, three bytes
      // stored as 0x00302010 give 0x10, 0x20 and 0x30.
      for (uint32_t i = 0; i < h.IFDCount; ++i) list.Add((h.IFDValue >> (8 * i)) & 0xFF);
      break;
    case 2:
      for (uint32_t i = 0; i < h.IFDCount; ++i) list.Add((h.IFDValue >> (16 * i)) & 0xFFFF);
      break;
    default:
      // Here the size is 4 and the count is 1, since the total fits in 4 bytes.
      list.Add(h.IFDValue);
  }
  return true;
}

// ---- TStripList

uint32_t TStripList::ByteCount() const {
  uint32_t sum = 0;
  // Sums the stored lengths of all strips.
  for (const auto &s : FList) sum += s->Length();
  return sum;
}

int TStripList::Add(std::unique_ptr<TStripItem> AStripItem) {
  if (!AStripItem) return -1;
  FList.push_back(std::move(AStripItem));
  return Count() - 1;
}

int TStripList::IndexOf(const TStripItem *item) const {
  return IndexOfItem(FList, item);
}

void TStripList::Delete(const TStripItem *item) {
  // An item the list does not hold is ignored.
  if (item) EraseAt(FList, IndexOf(item));
}

void TStripList::Clear() {
  while (!FList.empty()) FList.pop_back();
}

TStripItem *TStripList::GetSItem(int Index) const {
  return ItemAt(FList, Index);
}

void TStripList::SetSItem(int Index, std::unique_ptr<TStripItem> Value) {
  if (Index >= 0 && Index < Count() && Value) FList[size_t(Index)] = std::move(Value);
}

void TStripList::Assign(const TStripList &source) {
  if (&source == this) return;
  Clear();
  for (const auto &s : source.FList) {
    auto copy = std::make_unique<TStripItem>();
    // TStripItem::Assign copies the strip's bytes and its line count into the new item.
    copy->Assign(*s);
    Add(std::move(copy));
  }
}

// ---- TScanlineProvider

QRgb TScanlineProvider::GetPixel(int x, int y) {
  // A missing bitmap or a point outside it gives 0.
  if (!FBitmap || !FBitmap->valid(x, y)) return 0;
  return FBitmap->pixel(x, y);
}

void TScanlineProvider::SetPixel(int x, int y, QRgb AValue) {
  if (!FBitmap || !FBitmap->valid(x, y)) return;
  // The nearest entry is found by squared RGB distance; alpha is ignored and ties keep the lower
  // index. An empty colour table writes index 0.
  if (FBitmap->format() == QImage::Format_Mono || FBitmap->format() == QImage::Format_MonoLSB ||
      FBitmap->format() == QImage::Format_Indexed8) {
    // Indexed images take the nearest entry of their palette.
    const QList<QRgb> table = FBitmap->colorTable();
    int best = 0;
    // The largest possible distance is 3 * 255^2 = 195075, so the first entry always sets best.
    int bestDistance = INT32_MAX;
    for (int i = 0; i < table.size(); ++i) {
      const int dr = qRed(table[i]) - qRed(AValue), dg = qGreen(table[i]) - qGreen(AValue),
                db = qBlue(table[i]) - qBlue(AValue);
      const int d = dr * dr + dg * dg + db * db;
      if (d < bestDistance) bestDistance = d, best = i;
    }
    FBitmap->setPixel(x, y, uint(best));
  } else {
    FBitmap->setPixel(x, y, AValue);
  }
}

uint8_t *TScanlineProvider::GetScanline(int Index) {
  // Gives nullptr for a missing bitmap or a row outside 0 to height - 1.
  if (!FBitmap || Index < 0 || Index >= FBitmap->height()) return nullptr;
  return FBitmap->scanLine(Index);
}

// ---- TBufferStream

TBufferStream::TBufferStream(void *MemPtr, qint64 Size)
    : FMemory(static_cast<char *>(MemPtr)), FSize(MemPtr ? std::max<qint64>(Size, 0) : 0) {
  // A null pointer gives size 0 and a negative size becomes 0. The device opens unbuffered at
  // construction, so reads and writes go straight to readData and writeData.
  open(QIODevice::ReadWrite | QIODevice::Unbuffered);
}

TBufferStream::TBufferStream(const void *MemPtr, qint64 Size)
    : FMemory(const_cast<char *>(static_cast<const char *>(MemPtr))),
      FSize(MemPtr ? std::max<qint64>(Size, 0) : 0) {
  // Opened read-only, so Write returns 0 on this stream.
  open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool TBufferStream::seek(qint64 pos) {
  // Negative positions are refused before QIODevice::seek is asked.
  return pos >= 0 && QIODevice::seek(pos);
}

qint64 TBufferStream::Write(const void *src, qint64 count) {
  // A non-positive count or a read-only stream gives 0, and a write error is also reported as 0.
  if (count <= 0 || !isWritable()) return 0;
  const qint64 written = write(static_cast<const char *>(src), count);
  return written < 0 ? 0 : written;
}

qint64 TBufferStream::readData(char *data, qint64 maxSize) {
  const qint64 p = pos();
  if (p >= FSize || maxSize <= 0) return 0;
  // Copies only up to the end of the buffer. For example, with FSize 10, position 8 and maxSize 5,
  // two bytes are copied.
  const qint64 n = std::min(maxSize, FSize - p);
  std::memcpy(data, FMemory + p, size_t(n));
  return n;
}

qint64 TBufferStream::writeData(const char *data, qint64 maxSize) {
  const qint64 p = pos();
  if (p >= FSize || maxSize <= 0) return 0;
  // Writing stops at the buffer's end in the same way, so the caller's memory is never grown or
  // overrun.
  const qint64 n = std::min(maxSize, FSize - p);
  std::memcpy(FMemory + p, data, size_t(n));
  return n;
}
