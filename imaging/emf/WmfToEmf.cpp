/*
 * Converts a placeable Windows metafile into the bytes of an enhanced metafile. TConverter checks
 * the placeable header and emits mapping records that put the picture's bounds onto a device of
 * the header's pixels per inch. It then walks the WMF records in order, turning each into enhanced
 * records built with TEmr, while tracking object slots and the window and viewport origins. A
 * record whose parameters do not fit is dropped alone, while one whose size does not fit ends the
 * walk. The EMR_HEADER is built last, once the record and handle counts are known, and is put in
 * front of the body.
 */
#include "imaging/emf/WmfToEmf.h"

#include <QPoint>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "foundation/AnsiText.h"
#include "imaging/emf/EnhMetaFile.h"
#include "imaging/emf/EmfFormat.h"

namespace emf {

namespace {

// WMF record functions (low byte the function, high byte the usual number of
// parameter words).
enum : uint16_t {
  META_EOF = 0x0000,
  META_SAVEDC = 0x001E,
  META_REALIZEPALETTE = 0x0035,
  META_CREATEPALETTE = 0x00F7,
  META_SETBKMODE = 0x0102,
  META_SETMAPMODE = 0x0103,
  META_SETROP2 = 0x0104,
  META_SETPOLYFILLMODE = 0x0106,
  META_SETSTRETCHBLTMODE = 0x0107,
  META_RESTOREDC = 0x0127,
  META_SELECTCLIPREGION = 0x012C,
  META_SELECTOBJECT = 0x012D,
  META_SETTEXTALIGN = 0x012E,
  META_DIBCREATEPATTERNBRUSH = 0x0142,
  META_DELETEOBJECT = 0x01F0,
  META_CREATEPATTERNBRUSH = 0x01F9,
  META_SETBKCOLOR = 0x0201,
  META_SETTEXTCOLOR = 0x0209,
  META_SETWINDOWORG = 0x020B,
  META_SETWINDOWEXT = 0x020C,
  META_SETVIEWPORTORG = 0x020D,
  META_SETVIEWPORTEXT = 0x020E,
  META_OFFSETWINDOWORG = 0x020F,
  META_OFFSETVIEWPORTORG = 0x0211,
  META_LINETO = 0x0213,
  META_MOVETO = 0x0214,
  META_OFFSETCLIPRGN = 0x0220,
  META_SELECTPALETTE = 0x0234,
  META_CREATEPENINDIRECT = 0x02FA,
  META_CREATEFONTINDIRECT = 0x02FB,
  META_CREATEBRUSHINDIRECT = 0x02FC,
  META_POLYGON = 0x0324,
  META_POLYLINE = 0x0325,
  META_SCALEWINDOWEXT = 0x0410,
  META_SCALEVIEWPORTEXT = 0x0412,
  META_EXCLUDECLIPRECT = 0x0415,
  META_INTERSECTCLIPRECT = 0x0416,
  META_ELLIPSE = 0x0418,
  META_RECTANGLE = 0x041B,
  META_SETPIXEL = 0x041F,
  META_TEXTOUT = 0x0521,
  META_POLYPOLYGON = 0x0538,
  META_ROUNDRECT = 0x061C,
  META_PATBLT = 0x061D,
  META_CREATEREGION = 0x06FF,
  META_ARC = 0x0817,
  META_PIE = 0x081A,
  META_CHORD = 0x0830,
  META_DIBBITBLT = 0x0940,
  META_EXTTEXTOUT = 0x0A32,
  META_DIBSTRETCHBLT = 0x0B41,
  META_SETDIBTODEV = 0x0D33,
  META_STRETCHDIB = 0x0F43,
};

// Sizes of the placeable header and the standard WMF header; IsPlaceableWmf needs both present, 40
// bytes in all.
constexpr int kPlaceableSize = 22;
constexpr int kWmfHeaderSize = 18;
constexpr uint32_t kSrcCopy = 0x00CC0020;
// EXTTEXTOUT options; either one means a 4-word rectangle follows the options word.
constexpr uint32_t kEtoOpaque = 0x0002, kEtoClipped = 0x0004;

[[noreturn]] void Invalid(const QString &why) {
  throw EInvalidMetafile(why);
}

// One WMF record: its function and its parameter words, every read checked.
class TWmfRecord {
 public:
  // data points at the record's start: a 32-bit size in words, the 16-bit function, then the
  // parameters. Run only builds records of at least 3 words that lie inside the data, so
  // ParamBytes cannot wrap.
  TWmfRecord(const uchar *data, uint32_t bytes) : data_(data), bytes_(bytes) {}
  uint16_t Function() const { return ReadU16(data_ + 4); }
  // Bytes of parameters behind the 6-byte record head.
  uint32_t ParamBytes() const { return bytes_ - 6; }
  // Checks off + n against the parameter bytes by subtraction, so huge values cannot overflow. A
  // 5-word record has 4 parameter bytes: Has(0, 4) holds and Has(4, 2) does not.
  bool Has(uint64_t off, uint64_t n) const { return off <= ParamBytes() && n <= ParamBytes() - off; }
  // Raises EInvalidMetafile, which Run catches to drop just this record.
  void Need(uint64_t off, uint64_t n) const {
    if (!Has(off, n))
      Invalid(QStringLiteral("record 0x%1 too short").arg(Function(), 4, 16, QLatin1Char('0')));
  }
  // Parameter word i (signed, unsigned) and a 32-bit value at word i.
  int16_t S(uint32_t i) const { return Need(2 * uint64_t(i), 2), ReadI16(P() + 2 * i); }
  // The comma operator runs Need before the read, so no byte outside the record is touched.
  uint16_t U(uint32_t i) const { return Need(2 * uint64_t(i), 2), ReadU16(P() + 2 * i); }
  uint32_t U32(uint32_t i) const { return Need(2 * uint64_t(i), 4), ReadU32(P() + 2 * i); }
  const uchar *At(uint32_t i, uint64_t n) const { return Need(2 * uint64_t(i), n), P() + 2 * i; }
  uint32_t Words() const { return ParamBytes() / 2; }

 private:
  const uchar *P() const { return data_ + 6; }
  const uchar *data_;
  uint32_t bytes_;
};

// One enhanced record being put together: 32-bit fields in order.
class TEmr {
 public:
  // Each record starts with its type and a size placeholder that Take fills in.
  explicit TEmr(uint32_t type) {
    I(int32_t(type));
    I(0);  // size, set when the record is added
  }
  TEmr &I(int32_t v) {
    const uint32_t le = qToLittleEndian(uint32_t(v));
    b_.append(reinterpret_cast<const char *>(&le), 4);
    return *this;
  }
  TEmr &U(uint32_t v) { return I(int32_t(v)); }
  TEmr &S16(int16_t v) {
    const uint16_t le = qToLittleEndian(uint16_t(v));
    b_.append(reinterpret_cast<const char *>(&le), 2);
    return *this;
  }
  // Stores the float's bit pattern as a little-endian 32-bit field.
  TEmr &F(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return U(u);
  }
  TEmr &Bytes(const uchar *p, qsizetype n) {
    b_.append(reinterpret_cast<const char *>(p), n);
    return *this;
  }
  // Enhanced records are sized in multiples of 4; this also aligns bitmap bits behind their
  // header.
  TEmr &Pad() {
    while (b_.size() % 4) b_.append('\0');
    return *this;
  }
  qsizetype Size() const { return b_.size(); }
  // Overwrites the 32-bit field at a byte offset of the record.
  void Set(qsizetype at, uint32_t v) { qToLittleEndian(v, b_.data() + at); }
  // Pads, writes the final size at byte 4 and moves the bytes out, leaving this TEmr empty. A
  // type, a size and two fields give 16.
  QByteArray Take() {
    Pad();
    Set(4, uint32_t(b_.size()));
    return std::move(b_);
  }

 private:
  QByteArray b_;
};

// Bytes of a DIB's bitmap info (header, bit masks, colour table); 0 when the
// header is not one of the known sizes or does not fit.
uint32_t DibInfoSize(const uchar *p, uint64_t n, uint16_t usage) {
  // Too short even for a core header.
  if (n < 12) return 0;
  const uint32_t headerSize = ReadU32(p);
  // A core header has its bit count at byte 10. A colour table exists only up to 8 bits, with
  // 3-byte entries, or 2-byte indices when usage is 1. An 8-bit core header gives 12 + 256 * 3 =
  // 780.
  if (headerSize == 12) {  // core header: 3-byte colour entries
    const uint16_t bits = ReadU16(p + 10);
    const uint32_t colours = bits <= 8 ? 1u << bits : 0;
    const uint64_t size = 12 + uint64_t(colours) * (usage == 1 ? 2 : 3);
    return size <= n ? uint32_t(size) : 0;
  }
  // Other headers must be 40 to 124 bytes, with the bit count at 14, compression at 16 and the
  // used-colour count at 32.
  if (headerSize < 40 || headerSize > 124 || n < 40) return 0;
  const uint16_t bits = ReadU16(p + 14);
  const uint32_t compression = ReadU32(p + 16);
  uint32_t colours = ReadU32(p + 32);
  // A used count of 0 means the full table for 8 bits or fewer, and tables there are capped at 256
  // entries. 4 bits with count 0 gives 40 + 16 * 4 = 104.
  if (colours == 0 && bits <= 8) colours = 1u << bits;
  if (colours > 256 && bits <= 8) colours = 256;
  if (bits > 8 && colours > 65536) return 0;
  uint64_t size = headerSize + uint64_t(colours) * (usage == 1 ? 2 : 4);
  // A 40-byte header with compression 3 or 6 is followed by three or four 32-bit masks, 12 or 16
  // bytes.
  if (headerSize == 40 && (compression == 3 || compression == 6)) size += compression == 3 ? 12 : 16;
  // The size is summed in 64 bits, so an oversized count cannot wrap past this check.
  return size <= n ? uint32_t(size) : 0;
}

class TConverter {
 public:
  // Keeps a reference to wmf, so the bytes must outlive the converter.
  explicit TConverter(const QByteArray &wmf) : wmf_(wmf) {}

  QByteArray Run();

 private:
  // Coordinates of the WMF are 16-bit.
  void Add(TEmr &r) { body_ += r.Take(), ++records_; }
  // Builds a record of the given type followed by each value as a 32-bit field.
  void Simple(uint32_t type, std::initializer_list<int32_t> fields) {
    TEmr r(type);
    for (int32_t v : fields) r.I(v);
    Add(r);
  }
  // Lowest free object slot, as the WMF numbers its objects.
  int NewSlot(int kind) {
    // Reuses the lowest free slot: with slots {1, 0, 2} the next object gets slot 1. Enhanced
    // handles are slot + 1, which keeps index 0 out of use.
    for (size_t i = 0; i < slots_.size(); ++i)
      if (!slots_[i]) {
        slots_[i] = kind;
        return int(i);
      }
    slots_.push_back(kind);
    return int(slots_.size() - 1);
  }
  void Record(const TWmfRecord &r);
  void Poly(uint32_t type, const TWmfRecord &r);
  void PolyPolygon(const TWmfRecord &r);
  void Text(const TWmfRecord &r, bool extended);
  void Font(const TWmfRecord &r);
  void DibPatternBrush(const TWmfRecord &r);
  void Palette(const TWmfRecord &r);
  // A DIB drawn from the word `dibWord` on into the destination rectangle.
  void StretchDib(const TWmfRecord &r, uint32_t dibWord, uint16_t usage, uint32_t rop, int xSrc,
                  int ySrc, int cxSrc, int cySrc, int xDest, int yDest, int cxDest, int cyDest);
  void PatBlt(int x, int y, int cx, int cy, uint32_t rop);
  void WindowOrg() { Simple(EMR_SETWINDOWORGEX, {state_.winOrg.x(), state_.winOrg.y()}); }
  void ViewportOrg() { Simple(EMR_SETVIEWPORTORGEX, {state_.vpOrg.x(), state_.vpOrg.y()}); }

  const QByteArray &wmf_;
  // The enhanced records that follow the header, with their count kept for the header.
  QByteArray body_;
  uint32_t records_ = 0;
  // Object slots: 0 free, else the kind of object (1 drawing object made as
  // an enhanced object, 2 an object without enhanced partner).
  std::vector<int> slots_;
  // Origins are tracked so that relative OFFSET records can be written as absolute SET records;
  // saved_ mirrors SAVEDC and RESTOREDC.
  struct TState {
    QPoint winOrg, vpOrg;
  } state_;
  std::vector<TState> saved_;
};

void TConverter::Poly(uint32_t type, const TWmfRecord &r) {
  // The point count is at word 0, then 16-bit x,y pairs from word 1.
  const int n = r.S(0);
  if (n < 0) Invalid(QStringLiteral("negative point count"));
  const uchar *pts = r.At(1, uint64_t(n) * 4);
  // Bounds start empty (0,0,-1,-1) and stay so for zero points. Points (5,7) and (2,9) give 2, 7,
  // 5, 9.
  int l = 0, t = 0, rr = -1, b = -1;
  for (int i = 0; i < n; ++i) {
    const int x = ReadI16(pts + 4 * i), y = ReadI16(pts + 4 * i + 2);
    if (i == 0 || x < l) l = x;
    if (i == 0 || y < t) t = y;
    if (i == 0 || x > rr) rr = x;
    if (i == 0 || y > b) b = y;
  }
  TEmr e(type);
  // Bounds, the count, then the 16-bit points copied unchanged, as the 16-bit enhanced records
  // take them.
  e.I(l).I(t).I(rr).I(b).I(n).Bytes(pts, qsizetype(n) * 4);
  Add(e);
}

void TConverter::PolyPolygon(const TWmfRecord &r) {
  const uint32_t polys = r.U(0);
  // The polygon count is at word 0, then one 16-bit point count per polygon, then all points
  // together.
  const uchar *counts = r.At(1, uint64_t(polys) * 2);
  // The total is summed in 64 bits, so the size passed to At cannot wrap.
  uint64_t total = 0;
  for (uint32_t i = 0; i < polys; ++i) total += ReadU16(counts + 2 * i);
  const uchar *pts = r.At(1 + polys, total * 4);
  TEmr e(EMR_POLYPOLYGON16);
  int l = 0, t = 0, rr = -1, b = -1;
  for (uint64_t i = 0; i < total; ++i) {
    const int x = ReadI16(pts + 4 * i), y = ReadI16(pts + 4 * i + 2);
    if (i == 0 || x < l) l = x;
    if (i == 0 || y < t) t = y;
    if (i == 0 || x > rr) rr = x;
    if (i == 0 || y > b) b = y;
  }
  // Bounds, polygon count and total points, then each count widened to 32 bits ahead of the
  // points.
  e.I(l).I(t).I(rr).I(b).U(polys).U(uint32_t(total));
  for (uint32_t i = 0; i < polys; ++i) e.U(ReadU16(counts + 2 * i));
  e.Bytes(pts, qsizetype(total * 4));
  Add(e);
}

// TEXTOUT: length, string (padded to words), y, x. EXTTEXTOUT: y, x,
// length, options, the rectangle when the options ask for one, string,
// optional 16-bit advances.
void TConverter::Text(const TWmfRecord &r, bool extended) {
  int x = 0, y = 0, n = 0;
  uint32_t options = 0;
  const uchar *s = nullptr;
  const uchar *dx = nullptr;
  std::array<int, 4> rect{0, 0, 0, 0};
  if (!extended) {
    n = r.S(0);
    if (n < 0) Invalid(QStringLiteral("negative text length"));
    s = r.At(1, uint64_t(n));
    // The string takes (n + 1) / 2 words. For 5 bytes that is words 1 to 3, so y is word 4 and x
    // is word 5.
    const uint32_t after = 1 + uint32_t((n + 1) / 2);
    y = r.S(after);
    x = r.S(after + 1);
  } else {
    y = r.S(0);
    x = r.S(1);
    n = r.S(2);
    if (n < 0) Invalid(QStringLiteral("negative text length"));
    options = r.U(3);
    uint32_t at = 4;
    // The rectangle is read from words 4 to 7 only when the text is clipped or opaque. Otherwise
    // the string starts at word 4 and the enhanced rectangle stays zero.
    if (options & (kEtoOpaque | kEtoClipped)) {
      for (int i = 0; i < 4; ++i) rect[size_t(i)] = r.S(4 + uint32_t(i));
      at = 8;
    }
    s = r.At(at, uint64_t(n));
    const uint32_t dxAt = at + uint32_t((n + 1) / 2);
    // Advances are used only when all n of them fit after the string; otherwise none are written.
    if (n > 0 && r.Has(2 * uint64_t(dxAt), uint64_t(n) * 2)) dx = r.At(dxAt, uint64_t(n) * 2);
  }
  TEmr e(EMR_EXTTEXTOUTA);
  e.I(0).I(0).I(-1).I(-1);  // bounds
  e.I(1);                   // compatible graphics mode
  e.F(0).F(0);
  // EMRTEXT at 36; the string at 76, the advances behind it.
  const int offString = 76;
  // Advances follow the string padded to 4 bytes: 5 characters end at 76 + 8 = 84, where the
  // offset then points. 0 marks no advances.
  const int offDx = n > 0 && dx ? offString + (n + 3) / 4 * 4 : 0;
  e.I(x).I(y).I(n).I(offString).U(options);
  for (int v : rect) e.I(v);
  e.I(offDx);
  e.Bytes(s, n).Pad();
  if (offDx)
    for (int i = 0; i < n; ++i) e.I(ReadI16(dx + 2 * i));
  Add(e);
}

// LOGFONT of 16-bit fields and an 8-bit face name, as LOGFONTW.
void TConverter::Font(const TWmfRecord &r) {
  const int slot = NewSlot(1);
  TEmr e(EMR_EXTCREATEFONTINDIRECTW);
  e.I(slot + 1);
  // Height, width, escapement, orientation and weight are widened to 32 bits; the following 8
  // one-byte fields are copied as they are.
  for (uint32_t i = 0; i < 5; ++i) e.I(r.S(i));
  const uchar *flags = r.At(5, 8);
  e.Bytes(flags, 8);
  // The face name: up to 32 bytes, as far as the record holds them.
  // The face name: up to 32 bytes in Windows-1252, as far as the record
  // holds them, up to its NUL.
  const uint32_t nameBytes = std::min<uint32_t>(32, r.ParamBytes() - 18);
  const uchar *name = r.At(9, nameBytes);
  uint32_t len = 0;
  while (len < nameBytes && name[len]) ++len;
  // The name is cut to 31 characters, so the 32-unit name field keeps a terminating zero.
  const QString face = AnsiToString(reinterpret_cast<const char *>(name), len).left(31);
  for (int i = 0; i < 32; ++i) e.S16(int16_t(i < face.size() ? face.at(i).unicode() : 0));
  Add(e);
}

void TConverter::DibPatternBrush(const TWmfRecord &r) {
  const int slot = NewSlot(1);
  // Style is at word 0, colour usage at word 1, and the DIB runs from word 2 to the record's end.
  // Reading word 1 ensures at least 4 parameter bytes before the subtraction.
  const uint16_t style = r.U(0), usage = r.U(1);
  const uint32_t dibBytes = r.ParamBytes() - 4;
  const uchar *dib = r.At(2, dibBytes);
  // Whatever the style says, the pattern is a DIB (BS_PATTERN takes it with
  // RGB colours).
  const uint16_t use = style == 3 ? 0 : usage;
  const uint32_t info = DibInfoSize(dib, dibBytes, use);
  // The hollow brush keeps the slot taken, so later select and delete indices still match.
  if (!info) {
    // A pattern the enhanced file cannot carry: a hollow brush holds the slot.
    Simple(EMR_CREATEBRUSHINDIRECT, {slot + 1, 1, 0, 0});
    return;
  }
  TEmr e(EMR_CREATEDIBPATTERNBRUSHPT);
  const int32_t offBmi = 32;
  // The bits start behind the info rounded up to 4: info of 102 bytes puts them at 32 + 104 = 136.
  const int32_t offBits = offBmi + int32_t(info + 3) / 4 * 4;
  // Handle, usage, info offset and size, then bits offset and size. The fixed part is 32 bytes,
  // hence offBmi 32.
  e.I(slot + 1).U(use).I(offBmi).U(info).I(offBits).U(dibBytes - info);
  e.Bytes(dib, info).Pad().Bytes(dib + info, dibBytes - info);
  Add(e);
}

void TConverter::Palette(const TWmfRecord &r) {
  const int slot = NewSlot(1);
  // Word 0 is skipped; word 1 holds the entry count, followed by 4-byte entries.
  const uint16_t n = r.U(1);
  const uchar *entries = r.At(2, uint64_t(n) * 4);
  TEmr e(EMR_CREATEPALETTE);
  // Version 0x300 and the count go in as 16-bit fields ahead of the entries.
  e.I(slot + 1).S16(0x300).S16(int16_t(n)).Bytes(entries, qsizetype(n) * 4);
  Add(e);
}

void TConverter::StretchDib(const TWmfRecord &r, uint32_t dibWord, uint16_t usage, uint32_t rop,
                            int xSrc, int ySrc, int cxSrc, int cySrc, int xDest, int yDest,
                            int cxDest, int cyDest) {
  const uint64_t off = 2 * uint64_t(dibWord);
  if (off >= r.ParamBytes()) {
    PatBlt(xDest, yDest, cxDest, cyDest, rop);  // the form without a bitmap
    return;
  }
  const uint32_t dibBytes = r.ParamBytes() - uint32_t(off);
  const uchar *dib = r.At(dibWord, dibBytes);
  const uint32_t info = DibInfoSize(dib, dibBytes, usage);
  // A bitmap whose header does not fit drops the whole record through Run's catch.
  if (!info) Invalid(QStringLiteral("bitmap header does not fit"));
  TEmr e(EMR_STRETCHDIBITS);
  // The fixed part of EMR_STRETCHDIBITS is 80 bytes, so the info starts there.
  const int32_t offBmi = 80;
  const int32_t offBits = offBmi + int32_t(info + 3) / 4 * 4;
  // Bounds are the destination corners: x 10 with cx 20 gives 10 to 30.
  e.I(xDest).I(yDest).I(xDest + cxDest).I(yDest + cyDest);
  e.I(xDest).I(yDest).I(xSrc).I(ySrc).I(cxSrc).I(cySrc);
  // Info offset and size, bits offset and size, usage, raster operation and destination size.
  e.I(offBmi).U(info).I(offBits).U(dibBytes - info).U(usage).U(rop).I(cxDest).I(cyDest);
  e.Bytes(dib, info).Pad().Bytes(dib + info, dibBytes - info);
  Add(e);
}

void TConverter::PatBlt(int x, int y, int cx, int cy, uint32_t rop) {
  // An EMR_BITBLT with every bitmap field 0, so its raster operation works without a source.
  TEmr e(EMR_BITBLT);
  e.I(x).I(y).I(x + cx).I(y + cy);
  e.I(x).I(y).I(cx).I(cy).U(rop).I(0).I(0);
  e.F(1).F(0).F(0).F(1).F(0).F(0);  // source transform
  e.U(0).U(0).I(0).U(0).I(0).U(0);  // no source bitmap
  Add(e);
}

void TConverter::Record(const TWmfRecord &r) {
  switch (r.Function()) {
    case META_SAVEDC:
      // The origins are pushed with each save so that RESTOREDC can bring them back.
      saved_.push_back(state_);
      Simple(EMR_SAVEDC, {});
      return;
    case META_RESTOREDC: {
      const int n = r.S(0);
      // Relative (negative) or an absolute level counted from 1.
      const int64_t keep = n < 0 ? int64_t(saved_.size()) + n : int64_t(n) - 1;
      // Out-of-range levels emit nothing, so no enhanced restore goes beyond the saves made.
      if (keep < 0 || keep >= int64_t(saved_.size())) return;  // nothing to restore: ignored
      state_ = saved_[size_t(keep)];
      saved_.resize(size_t(keep));
      Simple(EMR_RESTOREDC, {n});
      return;
    }
    case META_REALIZEPALETTE:
      Simple(EMR_REALIZEPALETTE, {});
      return;
    case META_SETBKMODE:
      Simple(EMR_SETBKMODE, {r.U(0)});
      return;
    case META_SETMAPMODE:
      Simple(EMR_SETMAPMODE, {r.U(0)});
      return;
    case META_SETROP2:
      Simple(EMR_SETROP2, {r.U(0)});
      return;
    case META_SETPOLYFILLMODE:
      Simple(EMR_SETPOLYFILLMODE, {r.U(0)});
      return;
    case META_SETSTRETCHBLTMODE:
      Simple(EMR_SETSTRETCHBLTMODE, {r.U(0)});
      return;
    case META_SETTEXTALIGN:
      Simple(EMR_SETTEXTALIGN, {r.U(0)});
      return;
    case META_SETBKCOLOR:
      Simple(EMR_SETBKCOLOR, {int32_t(r.U32(0))});
      return;
    case META_SETTEXTCOLOR:
      Simple(EMR_SETTEXTCOLOR, {int32_t(r.U32(0))});
      return;
    case META_SETWINDOWORG:
      // WMF parameters run last argument first, so word 0 is y and word 1 is x.
      state_.winOrg = QPoint(r.S(1), r.S(0));
      WindowOrg();
      return;
    case META_OFFSETWINDOWORG:
      // The offset is applied to the tracked origin, and the result is written out as an absolute
      // origin.
      state_.winOrg += QPoint(r.S(1), r.S(0));
      WindowOrg();
      return;
    case META_SETVIEWPORTORG:
      state_.vpOrg = QPoint(r.S(1), r.S(0));
      ViewportOrg();
      return;
    case META_OFFSETVIEWPORTORG:
      state_.vpOrg += QPoint(r.S(1), r.S(0));
      ViewportOrg();
      return;
    case META_SETWINDOWEXT:
      Simple(EMR_SETWINDOWEXTEX, {r.S(1), r.S(0)});
      return;
    case META_SETVIEWPORTEXT:
      Simple(EMR_SETVIEWPORTEXTEX, {r.S(1), r.S(0)});
      return;
    case META_SCALEWINDOWEXT:
      Simple(EMR_SCALEWINDOWEXTEX, {r.S(3), r.S(2), r.S(1), r.S(0)});
      return;
    case META_SCALEVIEWPORTEXT:
      Simple(EMR_SCALEVIEWPORTEXTEX, {r.S(3), r.S(2), r.S(1), r.S(0)});
      return;
    case META_MOVETO:
      Simple(EMR_MOVETOEX, {r.S(1), r.S(0)});
      return;
    case META_LINETO:
      Simple(EMR_LINETO, {r.S(1), r.S(0)});
      return;
    case META_SETPIXEL:
      // Colour in words 0 and 1, then y and x.
      Simple(EMR_SETPIXELV, {r.S(3), r.S(2), int32_t(r.U32(0))});
      return;
    case META_RECTANGLE:
      Simple(EMR_RECTANGLE, {r.S(3), r.S(2), r.S(1), r.S(0)});
      return;
    case META_ELLIPSE:
      Simple(EMR_ELLIPSE, {r.S(3), r.S(2), r.S(1), r.S(0)});
      return;
    case META_ROUNDRECT:
      Simple(EMR_ROUNDRECT, {r.S(5), r.S(4), r.S(3), r.S(2), r.S(1), r.S(0)});
      return;
    case META_ARC:
    case META_PIE:
    case META_CHORD: {
      const uint32_t type = r.Function() == META_ARC   ? EMR_ARC
                            : r.Function() == META_PIE ? EMR_PIE
                                                       : EMR_CHORD;
      // Eight reversed words give the box's left, top, right and bottom, then the start and end
      // points.
      Simple(type, {r.S(7), r.S(6), r.S(5), r.S(4), r.S(3), r.S(2), r.S(1), r.S(0)});
      return;
    }
    case META_EXCLUDECLIPRECT:
      Simple(EMR_EXCLUDECLIPRECT, {r.S(3), r.S(2), r.S(1), r.S(0)});
      return;
    case META_INTERSECTCLIPRECT:
      Simple(EMR_INTERSECTCLIPRECT, {r.S(3), r.S(2), r.S(1), r.S(0)});
      return;
    case META_OFFSETCLIPRGN:
      Simple(EMR_OFFSETCLIPRGN, {r.S(1), r.S(0)});
      return;
    case META_POLYGON:
      Poly(EMR_POLYGON16, r);
      return;
    case META_POLYLINE:
      Poly(EMR_POLYLINE16, r);
      return;
    case META_POLYPOLYGON:
      PolyPolygon(r);
      return;
    case META_TEXTOUT:
      Text(r, false);
      return;
    case META_EXTTEXTOUT:
      Text(r, true);
      return;
    case META_PATBLT:
      PatBlt(r.S(5), r.S(4), r.S(3), r.S(2), r.U32(0));
      return;
    case META_DIBBITBLT: {
      // Without a bitmap the record has one more (reserved) word before the
      // destination.
      const bool noBitmap = r.Words() == 9;
      if (noBitmap) {
        PatBlt(r.S(8), r.S(7), r.S(6), r.S(5), r.U32(0));
        return;
      }
      // Bitmap form: rop in words 0 and 1, then source y, x, height and width, destination y and
      // x, and the DIB from word 8. Source and destination share one size.
      const int h = r.S(4), w = r.S(5);
      StretchDib(r, 8, 0, r.U32(0), r.S(3), r.S(2), w, h, r.S(7), r.S(6), w, h);
      return;
    }
    case META_DIBSTRETCHBLT: {
      // 11 words is the form without a bitmap. With one, source height, width, y and x sit in
      // words 2 to 5, destination height, width, y and x in words 6 to 9, and the DIB starts at
      // word 10.
      const bool noBitmap = r.Words() == 11;
      if (noBitmap) {
        PatBlt(r.S(10), r.S(9), r.S(8), r.S(7), r.U32(0));
        return;
      }
      StretchDib(r, 10, 0, r.U32(0), r.S(5), r.S(4), r.S(3), r.S(2), r.S(9), r.S(8), r.S(7),
                 r.S(6));
      return;
    }
    case META_STRETCHDIB:
      // Usage is word 2 here, so sizes and positions sit one word higher, and the DIB starts at
      // word 11.
      StretchDib(r, 11, r.U(2), r.U32(0), r.S(6), r.S(5), r.S(4), r.S(3), r.S(10), r.S(9),
                 r.S(8), r.S(7));
      return;
    case META_SETDIBTODEV: {
      // Scan lines onto the device, unscaled.
      const int w = r.S(6), h = r.S(5);
      // Usage is at word 0, the scan-line words 1 and 2 are not used, and the DIB starts at word
      // 9.
      StretchDib(r, 9, r.U(0), kSrcCopy, r.S(4), r.S(3), w, h, r.S(8), r.S(7), w, h);
      return;
    }
    case META_CREATEPENINDIRECT: {
      const int slot = NewSlot(1);
      // Style, pen width x and y, then the colour in words 3 and 4.
      Simple(EMR_CREATEPEN, {slot + 1, r.U(0), r.S(1), r.S(2), int32_t(r.U32(3))});
      return;
    }
    case META_CREATEBRUSHINDIRECT: {
      const int slot = NewSlot(1);
      // Style, the colour in words 1 and 2, and the hatch in word 3.
      Simple(EMR_CREATEBRUSHINDIRECT, {slot + 1, r.U(0), int32_t(r.U32(1)), r.U(3)});
      return;
    }
    case META_CREATEFONTINDIRECT:
      Font(r);
      return;
    case META_DIBCREATEPATTERNBRUSH:
      DibPatternBrush(r);
      return;
    case META_CREATEPALETTE:
      Palette(r);
      return;
    case META_CREATEPATTERNBRUSH:
    case META_CREATEREGION:
      // Kind 2 only keeps the numbering of later objects in step.
      NewSlot(2);  // holds its slot; nothing to draw with
      return;
    case META_SELECTOBJECT:
    case META_SELECTPALETTE:
    case META_DELETEOBJECT: {
      const uint16_t i = r.U(0);
      // Unknown or free slots are skipped. Deleting frees a slot of either kind, but only kind 1
      // has an enhanced object to select or delete.
      if (i >= slots_.size() || !slots_[i]) return;  // no such object: ignored
      const int kind = slots_[i];
      if (r.Function() == META_DELETEOBJECT) slots_[i] = 0;
      if (kind != 1) return;
      Simple(r.Function() == META_DELETEOBJECT  ? EMR_DELETEOBJECT
             : r.Function() == META_SELECTPALETTE ? EMR_SELECTPALETTE
                                                  : EMR_SELECTOBJECT,
             {i + 1});
      return;
    }
    default:
      return;  // no enhanced partner (escapes, regions, palette animation)
  }
}

QByteArray TConverter::Run() {
  // The check guarantees 40 bytes, so the header reads below stay inside the data.
  if (!IsPlaceableWmf(wmf_)) Invalid(QStringLiteral("not a placeable Windows metafile"));
  const auto *d = reinterpret_cast<const uchar *>(wmf_.constData());
  const qsizetype size = wmf_.size();
  // Bounds are read at bytes 6 to 12 as signed words and pixels per inch at 14; swapped corners
  // are put in order. Bounds 0,0 to 1440,720 at 1440 per inch give a 1440 x 720 picture.
  int left = ReadI16(d + 6), top = ReadI16(d + 8), right = ReadI16(d + 10),
      bottom = ReadI16(d + 12);
  const int inch = ReadU16(d + 14);
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  const int w = right - left, h = bottom - top;
  if (w <= 0 || h <= 0 || inch <= 0) Invalid(QStringLiteral("empty picture bounds"));

  const uchar *head = d + kPlaceableSize;
  const uint16_t headerWords = ReadU16(head + 2);
  // The WMF header's first word must be at most 2 and its size 9 words (18 bytes). Its object
  // count at byte 10 sizes the slot table.
  if (ReadU16(head) > 2 || headerWords != 9) Invalid(QStringLiteral("bad metafile header"));
  slots_.assign(ReadU16(head + 10), 0);

  // The picture's bounds onto a device of `inch` pixels per inch.
  Simple(EMR_SETMAPMODE, {8});  // MM_ANISOTROPIC
  Simple(EMR_SETWINDOWORGEX, {left, top});
  Simple(EMR_SETWINDOWEXTEX, {w, h});
  Simple(EMR_SETVIEWPORTORGEX, {0, 0});
  // Window and viewport extents are equal, so after the origin shift one logical unit is one
  // device pixel.
  Simple(EMR_SETVIEWPORTEXTEX, {w, h});
  state_.winOrg = QPoint(left, top);

  qsizetype pos = kPlaceableSize + 2 * headerWords;
  while (pos + 6 <= size) {
    const uint64_t words = ReadU32(d + pos);
    // A record that does not fit ends the picture, as a missing end does.
    if (words < 3 || words * 2 > uint64_t(size - pos)) break;
    const TWmfRecord r(d + pos, uint32_t(words * 2));
    if (r.Function() == META_EOF) break;
    // A record whose parameters do not fit is left out, as the player
    // leaves out an enhanced record it cannot use; the others still draw.
    try {
      Record(r);
    } catch (const EInvalidMetafile &) {
    }
    pos += qsizetype(words * 2);
  }
  // No palette entries, their offset 16, and the record's own size of 20 repeated at its end.
  Simple(EMR_EOF, {0, 16, 20});

  // Header with a reference device of exactly `inch` pixels per inch.
  const int32_t frameW = int32_t(std::lround(double(w) * 2540.0 / inch));
  const int32_t frameH = int32_t(std::lround(double(h) * 2540.0 / inch));
  TEmr e(EMR_HEADER);
  e.I(0).I(0).I(w - 1).I(h - 1);
  e.I(0).I(0).I(frameW).I(frameH);
  // The byte count of 0 is patched below once the body is joined. The record count adds the header
  // to the body's records, which already include EMR_EOF.
  e.U(kEmfSignature).U(0x10000).U(0).U(records_ + 1);
  // The handle count is the slots plus the unused index 0, capped to 16 bits.
  e.S16(int16_t(std::min<size_t>(slots_.size() + 1, 0xFFFF))).S16(0);
  e.U(0).U(0).U(0);                          // description, palette entries
  // The reference device has inch * 10 pixels over 254 mm, exactly inch pixels per inch.
  // TMetafile::Width then maps a frame of 2540 back to 2540 * 14400 / 25400 = 1440 pixels.
  e.I(inch * 10).I(inch * 10).I(254).I(254);  // device pixels, millimetres
  e.U(0).U(0).U(0);                          // pixel format, OpenGL
  e.I(254000).I(254000);                     // micrometres
  QByteArray out = e.Take();
  out += body_;
  // The total size goes at offset 48, where the loader reads it.
  qToLittleEndian(uint32_t(out.size()), out.data() + 48);
  return out;
}

}  // namespace

bool IsPlaceableWmf(const QByteArray &bytes) {
  if (bytes.size() < kPlaceableSize + kWmfHeaderSize) return false;
  const auto *d = reinterpret_cast<const uchar *>(bytes.constData());
  if (ReadU32(d) != kPlaceableWmfKey) return false;
  uint16_t sum = 0;
  // The checksum is the XOR of the first 10 words and must equal the word at byte 20.
  for (int i = 0; i < 10; ++i) sum ^= ReadU16(d + 2 * i);
  return sum == ReadU16(d + 20);
}

QByteArray PlaceableWmfToEmf(const QByteArray &bytes) {
  return TConverter(bytes).Run();
}

}  // namespace emf
