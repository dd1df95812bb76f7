/*
 * Parses an enhanced metafile from bytes into an immutable TEnhMetaFile, and names record types.
 * FromBytes checks the header record, copies the header fields, keeps only the announced nBytes
 * and walks the records once, storing each record's offset. Record later builds an EmfRecord view
 * from a stored offset without checking again. A walk that meets a bad record size stops there and
 * sets the truncated flag instead of failing, so the records before it stay playable.
 */
#include "imaging/emf/EnhMetaFile.h"

#include <algorithm>

#include "foundation/SystemTools.h"

namespace emf {

namespace {

// Indexed by record type. Null slots are type numbers without a name here, and EmfRecordName
// prints those as numbers.
const char *const kRecordNames[] = {
    nullptr,
    "EMR_HEADER",
    "EMR_POLYBEZIER",
    "EMR_POLYGON",
    "EMR_POLYLINE",
    "EMR_POLYBEZIERTO",
    "EMR_POLYLINETO",
    "EMR_POLYPOLYLINE",
    "EMR_POLYPOLYGON",
    "EMR_SETWINDOWEXTEX",
    "EMR_SETWINDOWORGEX",
    "EMR_SETVIEWPORTEXTEX",
    "EMR_SETVIEWPORTORGEX",
    "EMR_SETBRUSHORGEX",
    "EMR_EOF",
    "EMR_SETPIXELV",
    "EMR_SETMAPPERFLAGS",
    "EMR_SETMAPMODE",
    "EMR_SETBKMODE",
    "EMR_SETPOLYFILLMODE",
    "EMR_SETROP2",
    "EMR_SETSTRETCHBLTMODE",
    "EMR_SETTEXTALIGN",
    "EMR_SETCOLORADJUSTMENT",
    "EMR_SETTEXTCOLOR",
    "EMR_SETBKCOLOR",
    "EMR_OFFSETCLIPRGN",
    "EMR_MOVETOEX",
    "EMR_SETMETARGN",
    "EMR_EXCLUDECLIPRECT",
    "EMR_INTERSECTCLIPRECT",
    "EMR_SCALEVIEWPORTEXTEX",
    "EMR_SCALEWINDOWEXTEX",
    "EMR_SAVEDC",
    "EMR_RESTOREDC",
    "EMR_SETWORLDTRANSFORM",
    "EMR_MODIFYWORLDTRANSFORM",
    "EMR_SELECTOBJECT",
    "EMR_CREATEPEN",
    "EMR_CREATEBRUSHINDIRECT",
    "EMR_DELETEOBJECT",
    "EMR_ANGLEARC",
    "EMR_ELLIPSE",
    "EMR_RECTANGLE",
    "EMR_ROUNDRECT",
    "EMR_ARC",
    "EMR_CHORD",
    "EMR_PIE",
    "EMR_SELECTPALETTE",
    "EMR_CREATEPALETTE",
    "EMR_SETPALETTEENTRIES",
    "EMR_RESIZEPALETTE",
    "EMR_REALIZEPALETTE",
    "EMR_EXTFLOODFILL",
    "EMR_LINETO",
    "EMR_ARCTO",
    "EMR_POLYDRAW",
    "EMR_SETARCDIRECTION",
    "EMR_SETMITERLIMIT",
    "EMR_BEGINPATH",
    "EMR_ENDPATH",
    "EMR_CLOSEFIGURE",
    "EMR_FILLPATH",
    "EMR_STROKEANDFILLPATH",
    "EMR_STROKEPATH",
    "EMR_FLATTENPATH",
    "EMR_WIDENPATH",
    "EMR_SELECTCLIPPATH",
    "EMR_ABORTPATH",
    nullptr,
    "EMR_GDICOMMENT",
    "EMR_FILLRGN",
    "EMR_FRAMERGN",
    "EMR_INVERTRGN",
    "EMR_PAINTRGN",
    "EMR_EXTSELECTCLIPRGN",
    "EMR_BITBLT",
    "EMR_STRETCHBLT",
    "EMR_MASKBLT",
    "EMR_PLGBLT",
    "EMR_SETDIBITSTODEVICE",
    "EMR_STRETCHDIBITS",
    "EMR_EXTCREATEFONTINDIRECTW",
    "EMR_EXTTEXTOUTA",
    "EMR_EXTTEXTOUTW",
    "EMR_POLYBEZIER16",
    "EMR_POLYGON16",
    "EMR_POLYLINE16",
    "EMR_POLYBEZIERTO16",
    "EMR_POLYLINETO16",
    "EMR_POLYPOLYLINE16",
    "EMR_POLYPOLYGON16",
    "EMR_POLYDRAW16",
    "EMR_CREATEMONOBRUSH",
    "EMR_CREATEDIBPATTERNBRUSHPT",
    "EMR_EXTCREATEPEN",
    "EMR_POLYTEXTOUTA",
    "EMR_POLYTEXTOUTW",
    "EMR_SETICMMODE",
    "EMR_CREATECOLORSPACE",
    "EMR_SETCOLORSPACE",
    "EMR_DELETECOLORSPACE",
    "EMR_GLSRECORD",
    "EMR_GLSBOUNDEDRECORD",
    "EMR_PIXELFORMAT",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "EMR_COLORCORRECTPALETTE",
    "EMR_SETICMPROFILEA",
    "EMR_SETICMPROFILEW",
    "EMR_ALPHABLEND",
    nullptr,
    "EMR_TRANSPARENTBLT",
};

}  // namespace

QString EmfRecordName(uint32_t type) {
  if (type < std::size(kRecordNames) && kRecordNames[type])
    return QString::fromLatin1(kRecordNames[type]);
  return QString::number(type);
}

bool TEnhMetaFile::LooksLikeEmf(const uchar *data, qint64 size) {
  // The size test comes before the reads, so header fields are only read from data of at least
  // kHeaderMinSize bytes.
  return size >= kHeaderMinSize && ReadU32(data) == EMR_HEADER &&
         ReadU32(data + 40) == kEmfSignature;
}

std::shared_ptr<const TEnhMetaFile> TEnhMetaFile::FromBytes(const QByteArray &bytes) {
  const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
  const qint64 available = bytes.size();
  if (!LooksLikeEmf(data, available)) throw EInvalidMetafile();
  EmfHeader h;
  const uint32_t headerSize = ReadU32(data + 4);
  h.bytes = ReadU32(data + 48);
  // The header record must be whole words, at least the minimal header, and inside nBytes; a
  // header size of 90 fails as not a multiple of 4.
  if (headerSize < uint32_t(kHeaderMinSize) || headerSize % 4 != 0 || headerSize > h.bytes)
    throw EInvalidMetafile(QStringLiteral("header size %1").arg(headerSize));
  // An nBytes larger than the data given is an error; data beyond nBytes is allowed and is dropped
  // by left.
  if (h.bytes > available)
    throw EInvalidMetafile(
        QStringLiteral("%1 bytes announced, %2 present").arg(h.bytes).arg(available));
  h.boundsLeft = ReadI32(data + 8);
  h.boundsTop = ReadI32(data + 12);
  h.boundsRight = ReadI32(data + 16);
  h.boundsBottom = ReadI32(data + 20);
  h.frameLeft = ReadI32(data + 24);
  h.frameTop = ReadI32(data + 28);
  h.frameRight = ReadI32(data + 32);
  h.frameBottom = ReadI32(data + 36);
  h.version = ReadU32(data + 44);
  h.records = ReadU32(data + 52);
  h.handles = ReadU16(data + 56);
  h.descriptionChars = ReadU32(data + 60);
  h.descriptionOffset = ReadU32(data + 64);
  h.palEntries = ReadU32(data + 68);
  h.deviceCx = ReadI32(data + 72);
  h.deviceCy = ReadI32(data + 76);
  h.millimetersCx = ReadI32(data + 80);
  h.millimetersCy = ReadI32(data + 84);
  // Headers of 100 bytes or more carry the pixel format and OpenGL fields; shorter ones leave
  // those fields at 0.
  if (headerSize >= 100) {
    h.cbPixelFormat = ReadU32(data + 88);
    h.offPixelFormat = ReadU32(data + 92);
    h.openGL = ReadU32(data + 96);
  }

  auto emf = std::make_shared<TEnhMetaFile>();
  emf->bytes_ = bytes.left(h.bytes);
  emf->header_ = h;
  // Offsets index this copy, which the object owns, so records stay valid for as long as the
  // shared pointer lives.
  const auto *own = reinterpret_cast<const uchar *>(emf->bytes_.constData());
  // The header counts the records; a record has at least 8 bytes.
  emf->offsets_.reserve(std::min<size_t>(h.records, h.bytes / 8));
  // A printout keeps every page with its index to its end.
  MapAtOnce(emf->offsets_.data(), emf->offsets_.capacity() * sizeof(uint32_t));
  // The reserve above is capped at nBytes / 8, so 1000 announced records in 800 bytes reserve only
  // 100 entries. The walk starts with the header record at offset 0.
  uint32_t pos = 0;
  // pos + 8 <= nBytes keeps the type and size readable; a tail shorter than 8 bytes ends the walk
  // without marking truncation.
  while (pos + 8 <= h.bytes) {
    const uint32_t type = ReadU32(own + pos);
    const uint32_t size = ReadU32(own + pos + 4);
    // Written as size > nBytes - pos, which cannot overflow the way pos + size could. Sizes under
    // 8, or not a multiple of 4, also mark the file truncated.
    if (size < 8 || size % 4 != 0 || size > h.bytes - pos) {
      emf->truncated_ = true;
      break;
    }
    emf->offsets_.push_back(pos);
    pos += size;
    // Records after EMR_EOF are never indexed.
    if (type == EMR_EOF) break;
  }
  return emf;
}

EmfRecord TEnhMetaFile::Record(int index) const {
  // at throws std::out_of_range for an index outside 0 to RecordCount() - 1. The size read again
  // here was already checked during indexing.
  const uint32_t off = offsets_.at(size_t(index));
  const auto *data = reinterpret_cast<const uchar *>(bytes_.constData()) + off;
  return EmfRecord(data, ReadU32(data + 4));
}

}  // namespace emf
