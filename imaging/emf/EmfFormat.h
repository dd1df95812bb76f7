#pragma once
// Enhanced metafile (EMF) records as the published format lays them out:
// little-endian 32-bit fields, every record starting with its type and its
// size in bytes. Fields are read through EmfRecord, which checks every offset
// against the record's own size, never past it.
#include <QByteArray>
#include <QPoint>
#include <QRect>
#include <QString>

#include <cstdint>
#include <cstring>

#include "foundation/Exceptions.h"

namespace emf {

// Record types.
enum : uint32_t {
  EMR_HEADER = 1,
  EMR_POLYBEZIER = 2,
  EMR_POLYGON = 3,
  EMR_POLYLINE = 4,
  EMR_POLYBEZIERTO = 5,
  EMR_POLYLINETO = 6,
  EMR_POLYPOLYLINE = 7,
  EMR_POLYPOLYGON = 8,
  EMR_SETWINDOWEXTEX = 9,
  EMR_SETWINDOWORGEX = 10,
  EMR_SETVIEWPORTEXTEX = 11,
  EMR_SETVIEWPORTORGEX = 12,
  EMR_SETBRUSHORGEX = 13,
  EMR_EOF = 14,
  EMR_SETPIXELV = 15,
  EMR_SETMAPPERFLAGS = 16,
  EMR_SETMAPMODE = 17,
  EMR_SETBKMODE = 18,
  EMR_SETPOLYFILLMODE = 19,
  EMR_SETROP2 = 20,
  EMR_SETSTRETCHBLTMODE = 21,
  EMR_SETTEXTALIGN = 22,
  EMR_SETCOLORADJUSTMENT = 23,
  EMR_SETTEXTCOLOR = 24,
  EMR_SETBKCOLOR = 25,
  EMR_OFFSETCLIPRGN = 26,
  EMR_MOVETOEX = 27,
  EMR_SETMETARGN = 28,
  EMR_EXCLUDECLIPRECT = 29,
  EMR_INTERSECTCLIPRECT = 30,
  EMR_SCALEVIEWPORTEXTEX = 31,
  EMR_SCALEWINDOWEXTEX = 32,
  EMR_SAVEDC = 33,
  EMR_RESTOREDC = 34,
  EMR_SETWORLDTRANSFORM = 35,
  EMR_MODIFYWORLDTRANSFORM = 36,
  EMR_SELECTOBJECT = 37,
  EMR_CREATEPEN = 38,
  EMR_CREATEBRUSHINDIRECT = 39,
  EMR_DELETEOBJECT = 40,
  EMR_ANGLEARC = 41,
  EMR_ELLIPSE = 42,
  EMR_RECTANGLE = 43,
  EMR_ROUNDRECT = 44,
  EMR_ARC = 45,
  EMR_CHORD = 46,
  EMR_PIE = 47,
  EMR_SELECTPALETTE = 48,
  EMR_CREATEPALETTE = 49,
  EMR_SETPALETTEENTRIES = 50,
  EMR_RESIZEPALETTE = 51,
  EMR_REALIZEPALETTE = 52,
  EMR_EXTFLOODFILL = 53,
  EMR_LINETO = 54,
  EMR_ARCTO = 55,
  EMR_POLYDRAW = 56,
  EMR_SETARCDIRECTION = 57,
  EMR_SETMITERLIMIT = 58,
  EMR_BEGINPATH = 59,
  EMR_ENDPATH = 60,
  EMR_CLOSEFIGURE = 61,
  EMR_FILLPATH = 62,
  EMR_STROKEANDFILLPATH = 63,
  EMR_STROKEPATH = 64,
  EMR_FLATTENPATH = 65,
  EMR_WIDENPATH = 66,
  EMR_SELECTCLIPPATH = 67,
  EMR_ABORTPATH = 68,
  EMR_GDICOMMENT = 70,
  EMR_FILLRGN = 71,
  EMR_FRAMERGN = 72,
  EMR_INVERTRGN = 73,
  EMR_PAINTRGN = 74,
  EMR_EXTSELECTCLIPRGN = 75,
  EMR_BITBLT = 76,
  EMR_STRETCHBLT = 77,
  EMR_MASKBLT = 78,
  EMR_PLGBLT = 79,
  EMR_SETDIBITSTODEVICE = 80,
  EMR_STRETCHDIBITS = 81,
  EMR_EXTCREATEFONTINDIRECTW = 82,
  EMR_EXTTEXTOUTA = 83,
  EMR_EXTTEXTOUTW = 84,
  EMR_POLYBEZIER16 = 85,
  EMR_POLYGON16 = 86,
  EMR_POLYLINE16 = 87,
  EMR_POLYBEZIERTO16 = 88,
  EMR_POLYLINETO16 = 89,
  EMR_POLYPOLYLINE16 = 90,
  EMR_POLYPOLYGON16 = 91,
  EMR_POLYDRAW16 = 92,
  EMR_CREATEMONOBRUSH = 93,
  EMR_CREATEDIBPATTERNBRUSHPT = 94,
  EMR_EXTCREATEPEN = 95,
  EMR_POLYTEXTOUTA = 96,
  EMR_POLYTEXTOUTW = 97,
  EMR_SETICMMODE = 98,
  EMR_CREATECOLORSPACE = 99,
  EMR_SETCOLORSPACE = 100,
  EMR_DELETECOLORSPACE = 101,
  EMR_GLSRECORD = 102,
  EMR_GLSBOUNDEDRECORD = 103,
  EMR_PIXELFORMAT = 104,
  EMR_SMALLTEXTOUT = 108,
  EMR_COLORCORRECTPALETTE = 111,
  EMR_SETICMPROFILEA = 112,
  EMR_SETICMPROFILEW = 113,
  EMR_ALPHABLEND = 114,
  EMR_SETLAYOUT = 115,
  EMR_TRANSPARENTBLT = 116,
  EMR_GRADIENTFILL = 118,
};

// Header field offsets and the signature " EMF".
constexpr uint32_t kEmfSignature = 0x464D4520;
constexpr int kHeaderMinSize = 88;
// Placeable Windows metafile key (a WMF, not an EMF).
constexpr uint32_t kPlaceableWmfKey = 0x9AC6CDD7;

// Raised for a record or file whose sizes, offsets or counts do not fit.
class EEmfFormatError : public EMerowinError {
 public:
  using EMerowinError::EMerowinError;
};

// Little-endian readers over raw bytes (no alignment needed).
inline uint32_t ReadU32(const uchar *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline int32_t ReadI32(const uchar *p) {
  return int32_t(ReadU32(p));
}
inline uint16_t ReadU16(const uchar *p) {
  return uint16_t(p[0] | p[1] << 8);
}
inline int16_t ReadI16(const uchar *p) {
  return int16_t(ReadU16(p));
}
inline float ReadF32(const uchar *p) {
  const uint32_t v = ReadU32(p);
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

// Plane transform of the format (eM11, eM12, eM21, eM22, eDx, eDy).
struct XForm {
  float eM11 = 1, eM12 = 0, eM21 = 0, eM22 = 1, eDx = 0, eDy = 0;
};

// One record: a view into bytes that the owner keeps alive. Every accessor
// checks that the field lies inside the record and raises EEmfFormatError
// otherwise.
class EmfRecord {
 public:
  EmfRecord() = default;
  EmfRecord(const uchar *data, uint32_t size) : data_(data), size_(size) {}

  uint32_t Type() const { return size_ >= 4 ? ReadU32(data_) : 0; }
  uint32_t Size() const { return size_; }
  const uchar *Data() const { return data_; }

  bool Has(uint64_t offset, uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }
  void Need(uint64_t offset, uint64_t length) const {
    if (!Has(offset, length))
      throw EEmfFormatError(QStringLiteral("field at %1 (%2 bytes) outside the record of %3 bytes")
                                .arg(offset)
                                .arg(length)
                                .arg(size_));
  }
  uint32_t U32(uint32_t off) const { return Need(off, 4), ReadU32(data_ + off); }
  int32_t I32(uint32_t off) const { return Need(off, 4), ReadI32(data_ + off); }
  uint16_t U16(uint32_t off) const { return Need(off, 2), ReadU16(data_ + off); }
  int16_t I16(uint32_t off) const { return Need(off, 2), ReadI16(data_ + off); }
  uchar U8(uint32_t off) const { return Need(off, 1), data_[off]; }
  float F32(uint32_t off) const { return Need(off, 4), ReadF32(data_ + off); }
  QPoint PointL(uint32_t off) const { return QPoint(I32(off), I32(off + 4)); }
  QPoint PointS(uint32_t off) const { return QPoint(I16(off), I16(off + 2)); }
  // RECTL as left, top, right, bottom (kept as given; not normalised).
  void RectL(uint32_t off, int32_t &l, int32_t &t, int32_t &r, int32_t &b) const {
    Need(off, 16);
    l = ReadI32(data_ + off);
    t = ReadI32(data_ + off + 4);
    r = ReadI32(data_ + off + 8);
    b = ReadI32(data_ + off + 12);
  }
  XForm Transform(uint32_t off) const {
    Need(off, 24);
    return XForm{ReadF32(data_ + off),      ReadF32(data_ + off + 4),  ReadF32(data_ + off + 8),
                 ReadF32(data_ + off + 12), ReadF32(data_ + off + 16), ReadF32(data_ + off + 20)};
  }
  // A block of count items of itemSize bytes at off, checked; returns its start.
  const uchar *Block(uint64_t off, uint64_t count, uint64_t itemSize) const {
    if (itemSize && count > (uint64_t(size_) / itemSize) + 1)
      throw EEmfFormatError(QStringLiteral("count %1 too large for the record").arg(count));
    Need(off, count * itemSize);
    return data_ + off;
  }

 private:
  const uchar *data_ = nullptr;
  uint32_t size_ = 0;
};

// The constant name of a record type ("EMR_HEADER"), or the number in decimal.
QString EmfRecordName(uint32_t type);

}  // namespace emf
