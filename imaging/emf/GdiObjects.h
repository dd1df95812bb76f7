#pragma once
// The drawing objects that metafile records create (pens, brushes, fonts,
// palettes) as the player keeps them in its handle table.
#include <QBrush>
#include <QImage>
#include <QPen>
#include <QRawFont>
#include <QString>
#include <QVector>

#include <cstdint>
#include <memory>
#include <vector>

namespace emf {

// Object types as the platform numbers them.
enum GdiObjectType : int {
  OBJ_PEN = 1,
  OBJ_BRUSH = 2,
  OBJ_DC = 3,
  OBJ_METADC = 4,
  OBJ_PAL = 5,
  OBJ_FONT = 6,
  OBJ_BITMAP = 7,
  OBJ_REGION = 8,
  OBJ_METAFILE = 9,
  OBJ_MEMDC = 10,
  OBJ_EXTPEN = 11,
  OBJ_ENHMETADC = 12,
  OBJ_ENHMETAFILE = 13,
};

struct LogFontW {
  int32_t height = 0, width = 0, escapement = 0, orientation = 0, weight = 400;
  uint8_t italic = 0, underline = 0, strikeOut = 0, charSet = 0;
  uint8_t outPrecision = 0, clipPrecision = 0, quality = 0, pitchAndFamily = 0;
  QString faceName;
};

struct TGdiObject {
  int type = 0;         // GdiObjectType
  uint32_t handle = 0;  // identifies the object in trace lines

  // Pens (OBJ_PEN, OBJ_EXTPEN).
  uint32_t penStyle = 0;  // PS_* style, end cap, join and type bits
  double penWidth = 0;    // logical units; 0 = one device pixel
  QVector<qreal> dashes;  // user style entries, logical units
  // Pens and brushes.
  uint32_t color = 0;       // COLORREF
  uint32_t brushStyle = 0;  // BS_*
  uint32_t hatch = 0;       // HS_*
  QImage pattern;           // DIB pattern brushes
  // Fonts.
  LogFontW font;
  std::shared_ptr<QRawFont> rawFont;  // built on first use
  double emSize = 0;                  // logical units
  uint32_t glyphCount = 0;            // of the raw font; 0 when unknown
  // Palettes.
  QVector<QRgb> palette;
};

using GdiObjectPtr = std::shared_ptr<TGdiObject>;

// The table in which records create, select and delete objects by index.
struct THandleTable {
  std::vector<GdiObjectPtr> objects;
  GdiObjectPtr At(uint32_t index) const {
    return index < objects.size() ? objects[index] : nullptr;
  }
};

// Type name of an object type number ("Pen", "Brush", ...); "" for others.
QString GdiObjectTypeName(int objectType);
// Type of a stock object index (without its top bit); 0 when none.
int StockObjectType(uint32_t index);

}  // namespace emf
