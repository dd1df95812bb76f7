/*
 * Renders one metafile record as a line of text for the debug log. EmfRecordTrace joins the
 * record's name with EmfRecordParams, which asks Params for the fields of the known record types.
 * When Params raises EEmfFormatError, it falls back to DefaultParams: the size and a plain list of
 * the record's 32-bit words. Selected and deleted objects are looked up in the player's handle
 * table, so a line shows the handle and type of whatever object an index holds at that moment.
 */
#include "imaging/emf/EmfTrace.h"

#include <QStringList>

#include "imaging/emf/DebugLog.h"

namespace emf {

QString GdiObjectTypeName(int objectType) {
  // Indexed directly by the object type number; slot 0 has no name.
  static const char *const names[] = {nullptr,
                                      "Pen",
                                      "Brush",
                                      "Device context",
                                      "Metafile device context",
                                      "Palette",
                                      "Font",
                                      "Bitmap",
                                      "Region",
                                      "Metafile",
                                      "Memory device context",
                                      "Extended pen",
                                      "Enhanced metafile device context",
                                      "Enhanced metafile"};
  // Numbers outside 1 to 13, 0 included, give an empty string and never reach the null slot.
  if (objectType >= 1 && objectType <= 13) return QString::fromLatin1(names[objectType]);
  return QString();
}

int StockObjectType(uint32_t index) {
  // Stock indices 0 to 5 and 18 are brushes; 6 to 8 and 19 are pens; 10 to 14, 16 and 17 are
  // fonts; 15 is the palette. Index 9 and anything above 19 have no type.
  if (index <= 5 || index == 18) return OBJ_BRUSH;
  if ((index >= 6 && index <= 8) || index == 19) return OBJ_PEN;
  if ((index >= 10 && index <= 14) || index == 16 || index == 17) return OBJ_FONT;
  if (index == 15) return OBJ_PAL;
  return 0;
}

namespace {

// Reads count items of itemSize bytes from offset from. An item size of 1 reads bytes and any
// other size reads 32-bit words. Example: from 8, count 2, size 4 lists the words at 8 and 12.
QString Words(const EmfRecord &r, uint32_t from, uint32_t count, uint32_t itemSize) {
  QStringList parts;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t off = from + i * itemSize;
    parts << QString::number(itemSize == 1 ? r.U8(off) : r.U32(off));
  }
  return parts.join(QStringLiteral(", "));
}

QString DefaultParams(const EmfRecord &r) {
  // Takes the record size in words, less the two words of type and size. Example: a 20-byte record
  // lists the 3 words at 8, 12 and 16. A record under 8 bytes lists none instead of wrapping
  // around.
  const uint32_t words = r.Size() / 4 >= 2 ? r.Size() / 4 - 2 : 0;
  return FormatText(QStringLiteral("Size=%d, %s"), {r.Size(), Words(r, 8, words, 4)});
}

QString Rect(const EmfRecord &r, uint32_t off) {
  int32_t l, t, rr, b;
  r.RectL(off, l, t, rr, b);
  return FormatText(QStringLiteral("%d,%d,%d,%d"), {l, t, rr, b});
}

QString Params(const EmfRecord &r, const THandleTable &handles) {
  auto F = [](const char *fmt, std::initializer_list<QVariant> args) {
    return FormatText(QString::fromLatin1(fmt), args);
  };
  auto handleAt = [&](uint32_t ih) {
    const GdiObjectPtr o = handles.At(ih);
    return o ? o->handle : 0u;
  };
  switch (r.Type()) {
    case EMR_HEADER: {
      // The extended header fields at 88 to 99 are printed only when the record holds them;
      // otherwise they show as 0.
      const bool ext = r.Has(88, 12);
      return F(
          "Bounds=(%s), Frame=(%s), szDevice=(%d,%d), szMM=(%d,%d), PalEntries=%d, "
          "cbPixelFormat=%d, OpenGL=%d",
          {Rect(r, 8), Rect(r, 24), r.I32(72), r.I32(76), r.I32(80), r.I32(84), r.U32(68),
           ext ? r.U32(88) : 0u, ext ? r.U32(96) : 0u});
    }
    case EMR_SETWINDOWEXTEX:
    case EMR_SETVIEWPORTEXTEX:
      return F("Extent=(%d,%d)", {r.I32(8), r.I32(12)});
    case EMR_SETWINDOWORGEX:
    case EMR_SETVIEWPORTORGEX:
      return F("Origin=(%d,%d)", {r.I32(8), r.I32(12)});
    case EMR_SETMAPMODE:
    case EMR_SETBKMODE:
    case EMR_SETROP2:
      return F("iMode=%0.8x", {r.U32(8)});
    case EMR_SETTEXTCOLOR:
    case EMR_SETBKCOLOR:
      return F("crColor=%0.8x", {r.U32(8)});
    case EMR_MOVETOEX:
    case EMR_LINETO:
      return F("ptl=(%d,%d)", {r.I32(8), r.I32(12)});
    case EMR_SETWORLDTRANSFORM:
    case EMR_MODIFYWORLDTRANSFORM: {
      const XForm x = r.Transform(8);
      QString text = F("eM11=%0.2f, eM12=%0.2f, eM21=%0.2f, eM22=%0.2f, eDx=%0.2f, eDy=%0.2f",
                       {x.eM11, x.eM12, x.eM21, x.eM22, x.eDx, x.eDy});
      if (r.Type() == EMR_MODIFYWORLDTRANSFORM) text += F(", iMode=%d", {r.U32(32)});
      return text;
    }
    case EMR_SELECTOBJECT: {
      const uint32_t ih = r.U32(8);
      // The top bit marks a stock object. The other 31 bits are its index, whose type comes from
      // StockObjectType and not from the handle table.
      if (ih & 0x80000000u) {
        const uint32_t stock = ih & 0x7FFFFFFF;
        return F("StockObject=%d, Typ=%s", {stock, GdiObjectTypeName(StockObjectType(stock))});
      }
      const GdiObjectPtr o = handles.At(ih);
      return F("ihObject=%d, Handle=%0.8x, Typ=%s",
               {ih, o ? o->handle : 0u, GdiObjectTypeName(o ? o->type : 0)});
    }
    case EMR_CREATEPEN:
      return F("ihPen=%0.8x, Style=%d, Width=(%d,%d), Color=%0.8x",
               {r.U32(8), r.U32(12), r.I32(16), r.I32(20), r.U32(24)});
    case EMR_CREATEBRUSHINDIRECT:
      return F("ihBrush=%0.8x, Style=%d, Color=%0.8x, Hatch=%d",
               {r.U32(8), r.U32(12), r.U32(16), r.U32(20)});
    case EMR_DELETEOBJECT:
      return F("ihObject=%d, Handle=%0.8x", {r.U32(8), handleAt(r.U32(8))});
    case EMR_RECTANGLE:
      return F("rclBox=(%s)", {Rect(r, 8)});
    case EMR_BEGINPATH:
    case EMR_ENDPATH:
    case EMR_CLOSEFIGURE:
      return QStringLiteral("-");
    case EMR_FILLPATH:
    case EMR_STROKEANDFILLPATH:
    case EMR_STROKEPATH:
    case EMR_BITBLT:
    case EMR_STRETCHBLT:
    case EMR_TRANSPARENTBLT:
      return F("rclBounds=(%s)", {Rect(r, 8)});
    case EMR_GDICOMMENT: {
      const uint32_t cb = r.U32(8);
      // Called only for its range check: the cb bytes must lie inside the record before Words
      // reads them, or the error sends the line to the default text.
      r.Block(12, cb, 1);
      return Words(r, 12, cb, 1);
    }
    case EMR_FILLRGN: {
      const uint32_t cb = r.U32(24);
      // The region's own size field sits 12 bytes into its data at 32. A region claiming more
      // bytes than the record's cbRgnData is refused.
      const uint32_t rgnSize = r.U32(32 + 12);
      r.Block(32 + 32, rgnSize, 1);
      if (rgnSize > cb) throw EEmfFormatError(QStringLiteral("region larger than its data"));
      return F("rclBounds=(%s), cbRgnData=%d, Data=(%s)",
               {Rect(r, 8), cb, Words(r, 64, rgnSize, 1)});
    }
    case EMR_STRETCHDIBITS: {
      int32_t l, t, rr, b;
      r.RectL(8, l, t, rr, b);
      return F(
          "rop=%x, rclBounds=(l:%d,t:%d,r:%d,b:%d), Dest=(x:%d,y:%d,cx:%d,cy:%d), "
          "Src=(x:%d,y:%d,cx:%d,cy:%d), BmiSrc=(%d,%d), BmpSrc=(%d,%d)",
          {r.U32(68), l, t, rr, b, r.I32(24), r.I32(28), r.I32(72), r.I32(76), r.I32(32), r.I32(36),
           r.I32(40), r.I32(44), r.U32(48), r.U32(52), r.U32(56), r.U32(60)});
    }
    case EMR_EXTTEXTOUTW: {
      // The string and advance offsets count from the record's start. Each character is shown both
      // as text and as its two bytes in hex, in the order they are stored.
      const uint32_t n = r.U32(44), offString = r.U32(48), offDx = r.U32(72);
      const uchar *s = r.Block(offString, n, 2);
      QString str, hex;
      for (uint32_t i = 0; i < n; ++i) {
        str += QChar(ReadU16(s + 2 * i));
        hex += QStringLiteral("%1%2")
                   .arg(s[2 * i], 2, 16, QLatin1Char('0'))
                   .arg(s[2 * i + 1], 2, 16, QLatin1Char('0'))
                   .toUpper();
      }
      str.replace(QLatin1Char('%'), QStringLiteral("%%"));
      QString dx;
      // An advance offset of zero means the record has no advances, and the Dx part stays empty.
      if (offDx) {
        r.Block(offDx, n, 4);
        dx = Words(r, offDx, n, 4);
      }
      return F(
          "rclBounds=(%s), iGraphicMode=%d, xScale=%0.2f, yScale=%0.2f, "
          "emrtext=(ptlRef=(%d,%d), Options=%d, str=%s, hex=%s, Dx=(%s))",
          {Rect(r, 8), r.U32(24), r.F32(28), r.F32(32), r.I32(36), r.I32(40), r.U32(52), str, hex,
           dx});
    }
    case EMR_POLYGON16:
    case EMR_POLYBEZIERTO16: {
      // 16-bit points take four bytes each, with x at 28 + 4i and y two bytes after it.
      const uint32_t n = r.U32(24);
      r.Block(28, n, 4);
      QStringList pts;
      for (uint32_t i = 0; i < n; ++i) pts << F("(%d,%d)", {r.I16(28 + 4 * i), r.I16(30 + 4 * i)});
      return F("Bounds=(%s), Cnt=%d, Points=(%s)", {Rect(r, 8), n, pts.join(QStringLiteral(", "))});
    }
    case EMR_EXTCREATEPEN: {
      const uint32_t n = r.U32(48);
      r.Block(52, n, 4);
      return F("ihPen=%0.8x, Style=%d, Width=%d, Color=%0.8x, Style=(%s)",
               {r.U32(8), r.U32(28), r.U32(32), r.U32(40), Words(r, 52, n, 4)});
    }
    default:
      return DefaultParams(r);
  }
}

}  // namespace

// Any EEmfFormatError raised while reading a field stops here, so even a damaged record still gets
// a trace line.
QString EmfRecordParams(const EmfRecord &record, const THandleTable &handles) {
  try {
    return Params(record, handles);
  } catch (const EEmfFormatError &) {
    return DefaultParams(record);
  }
}

QString EmfRecordTrace(const EmfRecord &record, const THandleTable &handles) {
  return FormatText(QStringLiteral("Typ: %s Par: %s"),
                    {EmfRecordName(record.Type()), EmfRecordParams(record, handles)});
}

}  // namespace emf
