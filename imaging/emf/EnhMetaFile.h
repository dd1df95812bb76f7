#pragma once
// One enhanced metafile held in memory: its bytes, checked once when it is
// made, and the index of its records. Immutable and shared: a handle
// (HENHMETAFILE) is a shared pointer to it.
#include <QByteArray>
#include <QIODevice>
#include <QRect>
#include <QSize>

#include <memory>
#include <vector>

#include "imaging/emf/EmfFormat.h"

namespace emf {

// The metafile's data is not a valid enhanced metafile.
class EInvalidMetafile : public EMerowinError {
 public:
  EInvalidMetafile() : EMerowinError(QStringLiteral("Metafile is not valid")) {}
  explicit EInvalidMetafile(const QString &detail)
      : EMerowinError(QStringLiteral("Metafile is not valid: ") + detail) {}
};

struct EmfHeader {
  // Bounds in device units (inclusive), frame in 0.01 mm.
  int32_t boundsLeft = 0, boundsTop = 0, boundsRight = 0, boundsBottom = 0;
  int32_t frameLeft = 0, frameTop = 0, frameRight = 0, frameBottom = 0;
  uint32_t version = 0;
  uint32_t bytes = 0;
  uint32_t records = 0;
  uint16_t handles = 0;
  uint32_t descriptionChars = 0, descriptionOffset = 0;
  uint32_t palEntries = 0;
  int32_t deviceCx = 0, deviceCy = 0;            // reference device, pixels
  int32_t millimetersCx = 0, millimetersCy = 0;  // reference device, mm
  uint32_t cbPixelFormat = 0, offPixelFormat = 0, openGL = 0;
};

class TEnhMetaFile {
 public:
  // Checks the bytes (header record first with the signature, nBytes inside
  // the data, every record inside nBytes) and indexes the records up to the
  // end-of-file record. Raises EInvalidMetafile. Extra bytes after nBytes are
  // dropped.
  static std::shared_ptr<const TEnhMetaFile> FromBytes(const QByteArray &bytes);

  // True when data starts like an enhanced metafile (header type, signature).
  static bool LooksLikeEmf(const uchar *data, qint64 size);

  const QByteArray &Bytes() const { return bytes_; }
  const EmfHeader &Header() const { return header_; }
  int RecordCount() const { return int(offsets_.size()); }
  EmfRecord Record(int index) const;
  // Records indexed, and whether the walk stopped on a broken size.
  bool Truncated() const { return truncated_; }

 private:
  QByteArray bytes_;
  EmfHeader header_;
  std::vector<uint32_t> offsets_;
  bool truncated_ = false;
};

}  // namespace emf

using HENHMETAFILE = std::shared_ptr<const emf::TEnhMetaFile>;
