// The page recorder: buffer growth, the object table and the records.
#include "printerdriver/MetaPage.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/emf/EmfRecordTypes.h"

namespace pagetrap {

using namespace emf;

namespace {

// Declared ahead because the Rec class below reserves and counts its record through them before
// their definitions.
uint8_t *Reserve(MetaPage *page, uint32_t n);
void Count(MetaPage *page, uint32_t n);

// Rounds up to a multiple of four, as every record size must be one: 5 becomes 8, 8 stays 8.
inline uint32_t A4(uint32_t v) {
  return (v + 3) & ~3u;
}

// A record being composed: fields appended in order, little-endian.
class Rec {
 public:
  // Written straight into the page: a bitmap is copied once.
  Rec(MetaPage *page, uint32_t type, uint32_t size) : data_(Reserve(page, size)) {
    // Fixed fields and the padding after the data are zero unless set.
    std::memset(data_, 0, size <= 4096 ? size : 160);
    // The padding after the last data byte lies within the record's last four bytes, so zeroing
    // them leaves it zero once the data is copied over the front part.
    std::memset(data_ + size - 4, 0, 4);
    // Counts the record in the header now, before its fields are filled, so a Rec that was
    // constructed has always been counted.
    Count(page, size);
    Put(0, type);
    Put(4, size);
  }
  void Put(uint32_t off, uint32_t v) { std::memcpy(data_ + off, &v, 4); }
  void PutI(uint32_t off, int32_t v) { std::memcpy(data_ + off, &v, 4); }
  void PutF(uint32_t off, float v) { std::memcpy(data_ + off, &v, 4); }
  void PutRect(uint32_t off, int32_t l, int32_t t, int32_t r, int32_t b) {
    PutI(off, l), PutI(off + 4, t), PutI(off + 8, r), PutI(off + 12, b);
  }
  // A zero length skips the copy, so a null source is accepted when there is nothing to copy.
  void Copy(uint32_t off, const void *p, size_t n) {
    if (n) std::memcpy(data_ + off, p, n);
  }

 private:
  // Points into the page buffer, which Reserve may move: every field must be written before
  // anything else is appended to the page.
  uint8_t *data_;
};

// Small fixed records are built on the stack: the vector costs too much for
// the many path records of a vector page.
template <size_t N>
struct Small {
  // N bytes as N/4 words; callers initialise with braces, so unnamed fields are zero.
  uint32_t f[N / 4];
};

// Stock indices carry kStock and map to a kind by their number; other indices are looked up in the
// page's table.
uint32_t KindOf(const MetaPage *page, uint32_t index) {
  if (index & kStock) {
    const uint32_t n = index & ~kStock;
    if (n <= 5) return kObjBrush;
    if (n <= 8) return kObjPen;
    if ((n >= 10 && n <= 14) || n == 16) return kObjFont;
    if (n == 15) return kObjPalette;
    return kObjFree;
  }
  // A non-stock index of 256 or more has no table entry and reads as free, so selecting it fails.
  return index < 256 ? page->kinds[index] : kObjFree;
}

// Slot 0 is never handed out, so it stays free and cannot be selected; the scan returns the lowest
// free slot.
uint32_t TakeSlot(MetaPage *page, uint32_t kind) {
  if (!page) throw ERecordError("no page");
  for (uint32_t i = 1; i < 256; ++i) {
    if (page->kinds[i] == kObjFree) {
      page->kinds[i] = kind;
      return i;
    }
  }
  throw ERecordError("all object slots taken");
}

}  // namespace

// calloc leaves every kind free, the buffer null and capacity zero, so the first Reserve allocates
// through realloc of null.
MetaPage *NewMetaPage(SIZEL pixels, SIZEL millimetres) {
  auto *page = static_cast<MetaPage *>(std::calloc(1, sizeof(MetaPage)));
  if (!page) return nullptr;
  // The selection starts at the stock objects, so the first SelectObjectRecord of each kind
  // returns these.
  page->selection[kObjPen] = kStockBlackPen;
  page->selection[kObjBrush] = kStockWhiteBrush;
  page->selection[kObjFont] = kStockDeviceDefaultFont;
  // Word i of the header is byte offset 4*i; words 12 and 13, the byte and record counts, start at
  // zero and are raised by Count.
  Small<108> h{};
  h.f[0] = EMR_HEADER;
  h.f[1] = 108;
  h.f[4] = uint32_t(pixels.cx), h.f[5] = uint32_t(pixels.cy);                        // rclBounds
  h.f[8] = uint32_t(millimetres.cx * 100), h.f[9] = uint32_t(millimetres.cy * 100);  // rclFrame
  h.f[10] = 0x464D4520;                                                              // " EMF"
  h.f[11] = 0x10000;
  h.f[14] = 256;  // nHandles (u16) and sReserved
  // Device size in pixels, then millimetres, then at words 25 and 26 micrometres (millimetres
  // times 1000).
  h.f[18] = uint32_t(pixels.cx), h.f[19] = uint32_t(pixels.cy);
  h.f[20] = uint32_t(millimetres.cx), h.f[21] = uint32_t(millimetres.cy);
  h.f[25] = uint32_t(millimetres.cx * 1000), h.f[26] = uint32_t(millimetres.cy * 1000);
  try {
    // The header must be the first record: Count reads its counts at bytes 48 and 52 of the buffer
    // on every later append.
    AppendRecord(page, &h);
  } catch (const ERecordError &) {
    std::free(page);
    return nullptr;
  }
  return page;
}

void FreeMetaPage(MetaPage *page) {
  if (!page) return;
  std::free(page->buffer);
  std::free(page);
}

namespace {

// Room for a record of n bytes at the end of the page, counted in the
// header; the caller fills it (it is zero).
uint8_t *Reserve(MetaPage *page, uint32_t n) {
  if (!page) throw ERecordError("no page");
  // Sizes below 8 or not divisible by four are refused, so every record holds at least its type
  // and size and keeps the next record aligned.
  if (n < 8 || n % 4) throw ERecordError("bad record size");
  // used never exceeds capacity, so the subtraction cannot wrap.
  if (page->capacity - page->used < n) {
    // Geometric growth: fixed steps would copy a big page over and over.
    uint64_t grow = n > kGrowthFloor ? n : kGrowthFloor;
    // Growth is at least the current capacity, so capacity doubles: 0 grows to 64000, then 128000,
    // 256000, as records need room.
    if (grow < page->capacity) grow = page->capacity;
    const uint64_t cap = uint64_t(page->capacity) + grow;
    // The 64-bit sum is checked before it narrows to the 32-bit capacity.
    if (cap > 0xFFFFFFF0u) throw ERecordError("page too large");
    // realloc moves a large buffer by remapping it rather than copying;
    // only the bytes of finished records are read, so the new room stays
    // as it comes.
    auto *buf = static_cast<uint8_t *>(std::realloc(page->buffer, size_t(cap)));
    if (!buf) throw ERecordError("cannot grow the page");
    page->buffer = buf;
    page->capacity = uint32_t(cap);
  }
  // The record's room starts at the old end; used moves past it before the caller writes.
  uint8_t *at = page->buffer + page->used;
  page->used += n;
  return at;
}

// The header's byte and record counts follow every append.
void Count(MetaPage *page, uint32_t n) {
  // Bytes 48 and 52 of the header are its total byte and record counts; memcpy reads them because
  // the buffer carries no alignment guarantee.
  uint32_t bytes, records;
  std::memcpy(&bytes, page->buffer + 48, 4);
  std::memcpy(&records, page->buffer + 52, 4);
  bytes += n, records += 1;
  std::memcpy(page->buffer + 48, &bytes, 4);
  std::memcpy(page->buffer + 52, &records, 4);
}

}  // namespace

// Returns the size it appended; a record whose size fails Reserve's checks raises before anything
// is copied or counted.
uint32_t AppendRecord(MetaPage *page, const void *record) {
  if (!record) throw ERecordError("no record");
  uint32_t n;
  // The size is read from the record itself, so only that many bytes are copied, even from a
  // larger stack buffer.
  std::memcpy(&n, static_cast<const uint8_t *>(record) + 4, 4);
  std::memcpy(Reserve(page, n), record, n);
  Count(page, n);
  return n;
}

uint32_t CreatePenRecord(MetaPage *page, int32_t width, uint32_t color) {
  const uint32_t index = TakeSlot(page, kObjPen);
  // Fields after the index: style 0, the width twice as a point, then the colour.
  Small<28> r{{EMR_CREATEPEN, 28, index, 0, uint32_t(width), uint32_t(width), color}};
  try {
    AppendRecord(page, &r);
  } catch (...) {
    // The slot is freed again before rethrowing, so a failed append leaves the object table
    // unchanged.
    page->kinds[index] = kObjFree;
    throw;
  }
  return index;
}

uint32_t ExtCreatePenRecord(MetaPage *page, uint32_t style, uint32_t width, uint32_t color,
                            const uint32_t *entries, uint32_t count) {
  // At most 16 style entries fit the stack buffer; a nonzero count needs an array.
  if (count > 16 || (count && !entries)) throw ERecordError("bad style entries");
  const uint32_t index = TakeSlot(page, kObjPen);
  // Two entries give 56 + 8 = 64 bytes; only these are appended, not the whole buffer.
  const uint32_t size = 56 + 4 * count;
  // On the stack: a pen for every path of a vector page.
  Small<56 + 4 * 16> r{};
  r.f[0] = EMR_EXTCREATEPEN;
  r.f[1] = size;
  r.f[2] = index;
  // offBmi, cbBmi, offBits, cbBits stay 0
  r.f[7] = style;
  r.f[8] = width;
  r.f[9] = 0;  // BS_SOLID
  r.f[10] = color;
  r.f[11] = 0;
  r.f[12] = count;
  for (uint32_t i = 0; i < count; ++i) r.f[13 + i] = entries[i];
  try {
    AppendRecord(page, &r);
  } catch (...) {
    page->kinds[index] = kObjFree;
    throw;
  }
  return index;
}

uint32_t CreateBrushRecord(MetaPage *page, uint32_t color) {
  const uint32_t index = TakeSlot(page, kObjBrush);
  // Brush style 0 with the colour and a zero hatch.
  Small<24> r{{EMR_CREATEBRUSHINDIRECT, 24, index, 0, color, 0}};
  try {
    AppendRecord(page, &r);
  } catch (...) {
    page->kinds[index] = kObjFree;
    throw;
  }
  return index;
}

uint32_t CreateFontRecord(MetaPage *page, const LOGFONTW &font) {
  const uint32_t index = TakeSlot(page, kObjFont);
  // Rec's constructor can raise, so the slot is released by a destructor rather than a catch
  // block.
  struct Undo {
    MetaPage *page;
    uint32_t index;
    bool done = false;
    ~Undo() {
      if (!done) page->kinds[index] = kObjFree;
    }
  } undo{page, index};
  // 332 is under 4096, so Rec zeroes the whole record and everything after the copied LOGFONTW
  // stays zero.
  Rec r(page, EMR_EXTCREATEFONTINDIRECTW, 332);
  r.Put(8, index);
  r.Copy(12, &font, sizeof font);
  // Set only after the record is written and counted, so the slot is kept from here on.
  undo.done = true;
  return index;
}

uint32_t SelectObjectRecord(MetaPage *page, uint32_t index) {
  if (!page) throw ERecordError("no page");
  const uint32_t kind = KindOf(page, index);
  // Free or unknown indices are refused, and kinds of 16 or more would fall outside the selection
  // table.
  if (kind == kObjFree || kind >= 16) throw ERecordError("select of a free object");
  Small<12> r{{EMR_SELECTOBJECT, 12, index}};
  // The record goes first: if it fails, the remembered selection is unchanged.
  AppendRecord(page, &r);
  const uint32_t previous = page->selection[kind];
  page->selection[kind] = index;
  return previous;
}

void DeleteObjectRecord(MetaPage *page, uint32_t index) {
  if (!page) throw ERecordError("no page");
  Small<12> r{{EMR_DELETEOBJECT, 12, index}};
  AppendRecord(page, &r);
  // Stock objects and indices outside the table leave it alone; a table slot becomes free for the
  // next creation.
  if (!(index & kStock) && index < 256) page->kinds[index] = kObjFree;
}

void SimpleRecord(MetaPage *page, uint32_t type) {
  Small<8> r{{type, 8}};
  AppendRecord(page, &r);
}

void RestoreDcRecord(MetaPage *page) {
  // A relative level of -1 restores the state saved most recently.
  Small<12> r{{EMR_RESTOREDC, 12, uint32_t(-1)}};
  AppendRecord(page, &r);
}

void PointRecord(MetaPage *page, uint32_t type, int32_t x, int32_t y) {
  Small<16> r{{type, 16, uint32_t(x), uint32_t(y)}};
  AppendRecord(page, &r);
}

void PolyBezierToRecord(MetaPage *page, const POINTL pts[3]) {
  // An empty bounds rectangle (0,0,-1,-1), then the count 3 and the three points; 52 = 8 + 16 + 4
  // + 24.
  Small<52> r{{EMR_POLYBEZIERTO, 52, 0, 0, uint32_t(-1), uint32_t(-1), 3, uint32_t(pts[0].x),
               uint32_t(pts[0].y), uint32_t(pts[1].x), uint32_t(pts[1].y), uint32_t(pts[2].x),
               uint32_t(pts[2].y)}};
  AppendRecord(page, &r);
}

void BoundsRecord(MetaPage *page, uint32_t type) {
  // Type, size and the empty bounds rectangle (0,0,-1,-1), for records that carry only bounds.
  Small<24> r{{type, 24, 0, 0, uint32_t(-1), uint32_t(-1)}};
  AppendRecord(page, &r);
}

void SelectClipPathRecord(MetaPage *page) {
  Small<12> r{{EMR_SELECTCLIPPATH, 12, 5}};  // RGN_COPY
  AppendRecord(page, &r);
}

void RectangleRecord(MetaPage *page, const RECTL &rc) {
  Small<24> r{{EMR_RECTANGLE, 24, uint32_t(rc.left), uint32_t(rc.top), uint32_t(rc.right),
               uint32_t(rc.bottom)}};
  AppendRecord(page, &r);
}

void ValueRecord(MetaPage *page, uint32_t type, uint32_t value) {
  Small<12> r{{type, 12, value}};
  AppendRecord(page, &r);
}

void WorldTransformRecord(MetaPage *page, const float xform[6]) {
  // 8 bytes of type and size, then the six floats (24 bytes).
  Small<32> r{{EMR_SETWORLDTRANSFORM, 32}};
  std::memcpy(&r.f[2], xform, 24);
  AppendRecord(page, &r);
}

void StretchDIBitsRecord(MetaPage *page, const RECTL &d, const RECTL &s,
                         const BITMAPINFOHEADER &header, const uint8_t *bits, uint32_t bitsSize) {
  const uint32_t h = sizeof header;
  // With a 40-byte header and 30 bytes of bits: 80 + 40 + 32 = 152 bytes.
  const uint64_t size64 = 80ull + A4(h) + A4(bitsSize);
  if (size64 > 0x7FFFFFFF) throw ERecordError("bitmap too large");
  const int32_t cx = d.right - d.left, cy = d.bottom - d.top;
  Rec r(page, EMR_STRETCHDIBITS, uint32_t(size64));
  // Bounds are inclusive: a destination 100 wide from left 10 records a right edge of 109.
  r.PutRect(8, d.left, d.top, d.left + cx - 1, d.top + cy - 1);
  r.PutI(24, d.left);
  r.PutI(28, d.top);
  r.PutI(32, s.left);
  r.PutI(36, s.top);
  r.PutI(40, s.right);   // width
  r.PutI(44, s.bottom);  // height
  r.Put(48, 80);
  r.Put(52, h);
  // The bits start after the header, rounded up to four bytes.
  r.Put(56, 80 + A4(h));
  r.Put(60, bitsSize);
  r.Put(64, 1);  // iUsageSrc; the recorded bitmaps are 24-bit, without a colour table
  r.Put(68, 0x00CC0020);
  r.PutI(72, cx);
  r.PutI(76, cy);
  r.Copy(80, &header, h);
  r.Copy(80 + A4(h), bits, bitsSize);
}

void ExtTextOutWRecord(MetaPage *page, const RECTL &bounds, POINTL reference, uint32_t options,
                       const RECTL &rect, const WCHAR *chars, uint32_t count, const int32_t *dx) {
  // The cap keeps count * 2 within 32 bits for the offset below.
  if (count > 0x1000000) throw ERecordError("text too long");
  // Three characters take 6 bytes, rounded to 8, so the advances start at 84 and the record is 84
  // + 12 = 96 bytes.
  const uint32_t offDx = 76 + A4(count * 2);
  const uint64_t size64 = uint64_t(offDx) + 4ull * count;
  Rec r(page, EMR_EXTTEXTOUTW, uint32_t(size64));
  r.PutRect(8, bounds.left, bounds.top, bounds.right, bounds.bottom);
  r.Put(24, 1);  // GM_COMPATIBLE
  r.PutF(28, 0.0f);
  r.PutF(32, 0.0f);
  r.PutI(36, reference.x);
  r.PutI(40, reference.y);
  r.Put(44, count);
  r.Put(48, 76);
  r.Put(52, options);
  r.PutRect(56, rect.left, rect.top, rect.right, rect.bottom);
  r.Put(72, offDx);
  if (count) {
    r.Copy(76, chars, size_t(count) * 2);
    // With an odd count the last character is rewritten as a 32-bit value, so the two bytes after
    // it become zero: for three characters bytes 82 and 83.
    if (count % 2) r.Put(76 + count * 2 - 2, uint32_t(chars[count - 1]));  // zero padding
    r.Copy(offDx, dx, size_t(count) * 4);
  }
}

void TransparentBltRecord(MetaPage *page, const RECTL &d, const BITMAPINFOHEADER &header,
                          const uint32_t *colors, uint32_t colorCount, const uint8_t *bits,
                          uint32_t bitsSize) {
  // The 40-byte header and colour table follow the 108 fixed bytes; no colours and 30 bytes of
  // bits give 108 + 40 + 32 = 180.
  const uint64_t size64 = 108ull + 40 + 4ull * colorCount + A4(bitsSize);
  if (size64 > 0x7FFFFFFF || colorCount > 256) throw ERecordError("bitmap too large");
  const int32_t cx = d.right - d.left, cy = d.bottom - d.top;
  Rec r(page, EMR_TRANSPARENTBLT, uint32_t(size64));
  r.PutRect(8, d.left, d.top, d.left + cx - 1, d.top + cy - 1);
  r.PutI(24, d.left);
  r.PutI(28, d.top);
  r.PutI(32, cx);
  r.PutI(36, cy);
  r.Put(40, 0xFFFFFF);  // transparent colour
  r.PutI(44, 0);        // xSrc
  r.PutI(48, 0);        // ySrc
  r.PutF(52, 1.0f);
  r.PutF(56, 0.0f);
  r.PutF(60, 0.0f);
  r.PutF(64, 1.0f);
  r.PutF(68, 0.0f);
  r.PutF(72, 0.0f);
  r.Put(76, 0xFFFFFF);  // background colour
  r.Put(80, 0);         // DIB_RGB_COLORS
  r.Put(84, 108);
  r.Put(88, 40 + 4 * colorCount);
  r.Put(92, 108 + 40 + 4 * colorCount);
  r.Put(96, bitsSize);
  r.PutI(100, header.biWidth);
  // The recorded source height is positive even for a top-down bitmap, whose header height is
  // negative.
  r.PutI(104, header.biHeight < 0 ? -header.biHeight : header.biHeight);
  r.Copy(108, &header, 40);
  // The bits follow directly after the colours, at 148 + 4 * colorCount, matching the offset
  // written at 92.
  r.Copy(148, colors, 4ull * colorCount);
  r.Copy(148 + 4 * colorCount, bits, bitsSize);
}

void EofRecord(MetaPage *page) {
  // No palette entries, then the record's own size repeated as its last field.
  Small<20> r{{EMR_EOF, 20, 0, 0, 20}};
  AppendRecord(page, &r);
}

}  // namespace pagetrap
