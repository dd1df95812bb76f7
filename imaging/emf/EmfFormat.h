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
#include "imaging/emf/EmfRecordTypes.h"

namespace emf {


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
