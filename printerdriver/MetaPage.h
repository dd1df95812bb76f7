#pragma once
// One printed page recorded as an enhanced metafile in one contiguous
// buffer, handed over whole when the page is sent. Records are laid
// out as the published format has them: little-endian, 32-bit fields.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "platform/ddi/Ddi.h"

namespace pagetrap {

// Raised inside the driver when a record cannot be written (memory, a full
// object table); the hook's guard turns it into its failure result.
class ERecordError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Object kinds of the handle table (as the format's object types).
enum : uint32_t { kObjFree = 0, kObjPen = 1, kObjBrush = 2, kObjPalette = 5, kObjFont = 6 };
inline constexpr uint32_t kStock = 0x80000000;
inline constexpr uint32_t kStockWhiteBrush = kStock + 0, kStockBlackPen = kStock + 7,
                          kStockDeviceDefaultFont = kStock + 14;
// The buffer grows by at least this much at a time.
inline constexpr uint32_t kGrowthFloor = 64000;

struct MetaPage {
  uint32_t kinds[256];
  uint32_t selection[16];
  uint32_t capacity;
  uint32_t used;
  uint8_t *buffer;
};

// Null when memory is short.
MetaPage *NewMetaPage(SIZEL pixels, SIZEL millimetres);
// Frees the buffer, then the page.
void FreeMetaPage(MetaPage *page);
// Appends a finished record (its size is its second u32); raises
// ERecordError when the buffer cannot grow.
uint32_t AppendRecord(MetaPage *page, const void *record);

// Object records: creations take the lowest free slot 1-255 and return it.
uint32_t CreatePenRecord(MetaPage *page, int32_t width, uint32_t color);
uint32_t ExtCreatePenRecord(MetaPage *page, uint32_t style, uint32_t width, uint32_t color,
                            const uint32_t *entries, uint32_t count);
uint32_t CreateBrushRecord(MetaPage *page, uint32_t color);
uint32_t CreateFontRecord(MetaPage *page, const LOGFONTW &font);
// Returns the index previously selected for the object's kind.
uint32_t SelectObjectRecord(MetaPage *page, uint32_t index);
void DeleteObjectRecord(MetaPage *page, uint32_t index);

// Plain records.
void SimpleRecord(MetaPage *page, uint32_t type);  // SAVEDC, BEGINPATH, ENDPATH, CLOSEFIGURE
void RestoreDcRecord(MetaPage *page);
void PointRecord(MetaPage *page, uint32_t type, int32_t x, int32_t y);  // MOVETOEX, LINETO
void PolyBezierToRecord(MetaPage *page, const POINTL pts[3]);
void BoundsRecord(MetaPage *page, uint32_t type);  // FILLPATH, STROKEPATH, ...
void SelectClipPathRecord(MetaPage *page);
void RectangleRecord(MetaPage *page, const RECTL &r);
void ValueRecord(MetaPage *page, uint32_t type, uint32_t value);  // SETTEXTCOLOR, SETBKMODE, ...
void WorldTransformRecord(MetaPage *page, const float xform[6]);
void StretchDIBitsRecord(MetaPage *page, const RECTL &dest, const RECTL &source,
                         const BITMAPINFOHEADER &header, const uint8_t *bits, uint32_t bitsSize);
void TransparentBltRecord(MetaPage *page, const RECTL &dest, const BITMAPINFOHEADER &header,
                          const uint32_t *colors, uint32_t colorCount, const uint8_t *bits,
                          uint32_t bitsSize);
// EXTTEXTOUTW in the compatible graphics mode: characters with their
// advances, the rectangle and the bounds.
void ExtTextOutWRecord(MetaPage *page, const RECTL &bounds, POINTL reference, uint32_t options,
                       const RECTL &rect, const WCHAR *chars, uint32_t count, const int32_t *dx);
void EofRecord(MetaPage *page);

}  // namespace pagetrap
