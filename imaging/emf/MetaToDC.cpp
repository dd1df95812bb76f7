/*
 * Plays the records of an enhanced metafile onto a QPainter. EnhMetaFileToDC checks its handles
 * and runs a Player. The Player's constructor maps the header's frame (or bounds) onto the target
 * rectangle, measures the visible page and makes the stock objects; its Play then feeds each
 * indexed record to Dispatch in file order. DcState s_ holds the context's state (mapping, world
 * transform, selected objects, current position, clip); SAVEDC pushes whole copies of it and
 * RESTOREDC brings one back. Drawing goes through M(), the cached logical-to-device transform, and
 * through limits checked against the page. A record that fails is logged and skipped, and playback
 * goes on with the next.
 */
#include "imaging/emf/MetaToDC.h"

#include <QFont>
#include <QGlyphRun>
#include <QLinearGradient>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRegion>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/AnsiText.h"
#include "foundation/SystemTools.h"
#include "imaging/bitmap/BitmapRoutines.h"
#include "imaging/emf/DebugLog.h"
#include "imaging/emf/Dib.h"
#include "imaging/emf/EmfMapping.h"
#include "imaging/emf/EmfTrace.h"
#include "imaging/emf/GdiObjects.h"
#include "imaging/emf/OpenFigure.h"

using namespace emf;

// The weights 11, 59 and 30 sum to 100, so the grey level stays within 0 to 255. Example: 0x0000FF
// gives v = 255 * 11 / 100 = 28.05, rounded to 28, so the result is 0x1C1C1C.
uint32_t ColorToGray(uint32_t color) {
  const double v =
      ((color & 0xFF) * 11.0 + ((color >> 8) & 0xFF) * 59.0 + ((color >> 16) & 0xFF) * 30.0) /
      100.0;
  const uint32_t g = uint32_t(std::nearbyint(v)) & 0xFF;
  return g | g << 8 | g << 16;
}

namespace {

const QString kFunc = QStringLiteral("EnhMetaFileToDC");

// Modes and flags of the format (map modes: EmfMapping.h).
enum { TRANSPARENT = 1, OPAQUE = 2 };
enum { ALTERNATE = 1, WINDING = 2 };
enum { AD_COUNTERCLOCKWISE = 1, AD_CLOCKWISE = 2 };
enum { HALFTONE = 4 };
enum : uint32_t {
  TA_UPDATECP = 1,
  TA_RIGHT = 2,
  TA_CENTER = 6,
  TA_HMASK = 6,
  TA_BOTTOM = 8,
  TA_BASELINE = 24,
  TA_VMASK = 24
};
enum : uint32_t {
  ETO_OPAQUE = 0x2,
  ETO_CLIPPED = 0x4,
  ETO_GLYPH_INDEX = 0x10,
  ETO_NO_RECT = 0x100,
  ETO_SMALL_CHARS = 0x200,
  ETO_PDY = 0x2000
};
enum : uint32_t {
  PS_SOLID = 0,
  PS_DASH,
  PS_DOT,
  PS_DASHDOT,
  PS_DASHDOTDOT,
  PS_NULL,
  PS_INSIDEFRAME,
  PS_USERSTYLE,
  PS_ALTERNATE,
  PS_STYLE_MASK = 0xF,
  PS_ENDCAP_SQUARE = 0x100,
  PS_ENDCAP_FLAT = 0x200,
  PS_ENDCAP_MASK = 0xF00,
  PS_JOIN_BEVEL = 0x1000,
  PS_JOIN_MITER = 0x2000,
  PS_JOIN_MASK = 0xF000,
  PS_GEOMETRIC = 0x10000
};
enum : uint32_t {
  BS_SOLID = 0,
  BS_NULL = 1,
  BS_HATCHED = 2,
  BS_PATTERN = 3,
  BS_DIBPATTERN = 5,
  BS_DIBPATTERNPT = 6
};
enum { RGN_AND = 1, RGN_OR, RGN_XOR, RGN_DIFF, RGN_COPY };

// The low byte of a COLORREF is the first component: 0x0000FF becomes qRgb(255, 0, 0).
QRgb ToRgb(uint32_t c) {
  return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// Accepts corners in either order: (10, 20, 0, 5) gives the rectangle from (0, 5) to (10, 20).
QRectF NormRect(double l, double t, double r, double b) {
  return QRectF(QPointF(std::min(l, r), std::min(t, b)), QPointF(std::max(l, r), std::max(t, b)));
}

// Limits of what reaches the painter. A metafile is outside input: its
// numbers are checked here, since Qt's glyph loading, fixed-point
// coordinates and region code assume sane values and crash or run away on
// others.
// Device pixels per logical unit (along each axis) of a usable mapping.
constexpr double kMinScale = 1e-7, kMaxScale = 1e6;
// Offset of a usable mapping, in device pixels.
constexpr double kMaxOffset = 1e12;
// Device and text coordinates handed to Qt stay within this; its
// fixed-point glyph positions overflow at 2^25.
constexpr double kCoordLimit = double(1 << 24);
// Logical font size asked of the font engine.
constexpr double kMaxFontEm = 1e5;
// Glyphs below this size in device pixels show nothing.
constexpr double kMinGlyph = 1.0 / 16;
// Elements of the open path (widening multiplies them).
constexpr int kMaxPathElements = 1 << 18;

// Besides finite entries, it requires the perspective entries of an affine matrix: 0, 0 and 1.
bool Finite(const QTransform &t) {
  return std::isfinite(t.m11()) && std::isfinite(t.m12()) && std::isfinite(t.m21()) &&
         std::isfinite(t.m22()) && std::isfinite(t.dx()) && std::isfinite(t.dy()) && t.m13() == 0 &&
         t.m23() == 0 && t.m33() == 1;
}

// Finite, affine, invertible, neither squashed flat nor blown up.
bool SaneMapping(const QTransform &t, double minScale, double maxScale, double maxOffset) {
  if (!Finite(t)) return false;
  // sx and sy are the lengths the transform gives to the unit x and y vectors.
  const double sx = std::hypot(t.m11(), t.m12()), sy = std::hypot(t.m21(), t.m22());
  if (!(sx >= minScale && sx <= maxScale && sy >= minScale && sy <= maxScale)) return false;
  // Rejects transforms that shear or squash the plane nearly flat even though both axes keep a
  // usable length: with sx = sy = 1, the determinant must be at least 1e-6.
  if (!(std::fabs(t.determinant()) >= 1e-6 * sx * sy)) return false;
  return std::fabs(t.dx()) <= maxOffset && std::fabs(t.dy()) <= maxOffset;
}

bool WithinLimit(const QRectF &r, double limit) {
  return std::isfinite(r.left()) && std::isfinite(r.top()) && std::isfinite(r.right()) &&
         std::isfinite(r.bottom()) && std::fabs(r.left()) <= limit && std::fabs(r.top()) <= limit &&
         std::fabs(r.right()) <= limit && std::fabs(r.bottom()) <= limit;
}

// The closed polygon cut to the box, one box edge at a time. Inside the box
// it covers the same pixels under either fill rule (what lies beyond an
// edge is replaced by a run along it), and its points convert to integers
// safely.
QPolygonF ClipPolygon(const QPolygonF &poly, const QRectF &box) {
  // A non-finite point would spoil every crossing computed from it, so the whole polygon is
  // dropped; callers skip any result under three points.
  for (const QPointF &pt : poly)
    if (!std::isfinite(pt.x()) || !std::isfinite(pt.y())) return QPolygonF();
  QPolygonF in = poly, out;
  // Makes one pass per edge, in the order left, right, top, bottom; a pass that leaves nothing
  // ends the loop.
  for (int edge = 0; edge < 4 && !in.isEmpty(); ++edge) {
    const bool vertical = edge < 2;
    const double bound = edge == 0   ? box.left()
                         : edge == 1 ? box.right()
                         : edge == 2 ? box.top()
                                     : box.bottom();
    const bool low = edge == 0 || edge == 2;
    auto inside = [&](const QPointF &pt) {
      const double v = vertical ? pt.x() : pt.y();
      return low ? v >= bound : v <= bound;
    };
    auto cross = [&](const QPointF &a, const QPointF &b) {
      if (vertical) {
        // Called only when a and b lie on opposite sides of bound, so their coordinates along this
        // axis differ and the divisor is never zero.
        const double t = (bound - a.x()) / (b.x() - a.x());
        return QPointF(bound, a.y() + t * (b.y() - a.y()));
      }
      const double t = (bound - a.y()) / (b.y() - a.y());
      return QPointF(a.x() + t * (b.x() - a.x()), bound);
    };
    out.clear();
    // Starting from the last point handles the closing edge from it back to the first.
    QPointF prev = in.last();
    bool prevIn = inside(prev);
    for (const QPointF &cur : in) {
      const bool curIn = inside(cur);
      // Example with left bound 0: prev (-10, 0) is outside and cur (10, 10) inside, which gives
      // the crossing (0, 5) and then cur itself.
      if (curIn != prevIn) out << cross(prev, cur);
      if (curIn) out << cur;
      prev = cur;
      prevIn = curIn;
    }
    in.swap(out);
  }
  return in;
}

// Qt's angle (degrees, counter-clockwise on screen) of p around c.
double AngleOf(const QPointF &c, const QPointF &p, const QRectF &box) {
  // On the ellipse's own scale, so points off the ellipse give the right angle.
  const double rx = box.width() / 2, ry = box.height() / 2;
  // Example: a box 20 by 10 centred on the origin and p = (0, -5) give dx = 0 and dy = -1, so the
  // angle is atan2(1, 0) = 90 degrees, straight up on screen. A zero radius counts that axis as 0.
  const double dx = rx > 0 ? (p.x() - c.x()) / rx : 0, dy = ry > 0 ? (p.y() - c.y()) / ry : 0;
  return std::atan2(-dy, dx) * 180.0 / M_PI;
}

// Holds everything SAVEDC keeps and RESTOREDC brings back, including the TMapping fields. rop2 13
// falls to the default branch of ApplyRop2, which draws plainly. textAlign 0 aligns the left edge
// and the top. stretchMode 1 draws bitmaps without smoothing.
struct DcState : TMapping {
  QTransform world;
  int bkMode = OPAQUE;
  uint32_t bkColor = 0xFFFFFF, textColor = 0;
  int polyFillMode = ALTERNATE;
  int rop2 = 13;
  uint32_t textAlign = 0;
  int stretchMode = 1;
  double miterLimit = 10;
  QPoint brushOrg;
  int arcDirection = AD_COUNTERCLOCKWISE;
  GdiObjectPtr pen, brush, font, palette;
  QPointF curPos;
  bool hasClip = false;
  // The clip is in painter pixels with no transform. hasClip false means the metafile has no clip
  // of its own, only the painter's base clip.
  QRegion clip;  // destination pixels
};

class Player {
 public:
  Player(QPainter &p, const TEnhMetaFile &emf, bool grey, const QRect &rect)
      : p_(p), emf_(emf), grey_(grey) {
    const EmfHeader &h = emf.Header();
    // Sized from the header with at least one slot; Store never fills slot 0 and grows the table
    // on demand.
    handles_.objects.resize(std::max<size_t>(h.handles, 1));
    // Frame (0.01 mm) in reference device pixels, mapped onto rect.
    const double pxPerMmX = h.millimetersCx > 0 ? double(h.deviceCx) / h.millimetersCx : 1;
    const double pxPerMmY = h.millimetersCy > 0 ? double(h.deviceCy) / h.millimetersCy : 1;
    pxPerMmX_ = pxPerMmX;
    pxPerMmY_ = pxPerMmY;
    // Onto rect in the painter's own coordinates (its transform applies).
    auto onto = [&](double fl, double ft, double fr, double fb) {
      // Scales the box's width and height onto rect's and moves its corner onto rect's corner: a
      // frame from 0 to 1000 onto a rect 500 wide gives sx = 0.5. The painter's current transform
      // applies after that.
      const double sx = fr - fl > 0 ? rect.width() / (fr - fl) : 1;
      const double sy = fb - ft > 0 ? rect.height() / (fb - ft) : 1;
      return QTransform(sx, 0, 0, sy, rect.left() - fl * sx, rect.top() - ft * sy) * p.transform();
    };
    // Converts the frame from 0.01 mm to pixels by multiplying by pixels per millimetre and
    // dividing by 100: 2000 at 3.78 px/mm is 75.6 pixels.
    const double fl = h.frameLeft * pxPerMmX / 100.0, ft = h.frameTop * pxPerMmY / 100.0;
    const double fr = h.frameRight * pxPerMmX / 100.0, fb = h.frameBottom * pxPerMmY / 100.0;
    // Bounds are inclusive, so the right and bottom edges each add one pixel.
    const QTransform byBounds =
        onto(h.boundsLeft, h.boundsTop, double(h.boundsRight) + 1, double(h.boundsBottom) + 1);
    playback_ = fr - fl <= 0 || fb - ft <= 0 ? byBounds : onto(fl, ft, fr, fb);
    // A frame (or reference device) that maps to no usable scale is taken
    // as missing; when the bounds fail too, every drawing record is
    // unmappable (each is logged and skipped).
    if (!SaneMapping(playback_, kMinScale, kMaxScale, kMaxOffset)) playback_ = byBounds;
    // False only when both frame and bounds fail; M() then throws for every record that needs the
    // mapping.
    mappable_ = SaneMapping(playback_, kMinScale, kMaxScale, kMaxOffset);
    // The visible page in the coordinates the player hands to the painter
    // (the painter's window and viewport still apply after them).
    const QRectF deviceRect(0, 0, p.device()->width(), p.device()->height());
    page_ = deviceRect;
    if (p.viewTransformEnabled()) {
      bool invertible = false;
      // view is the painter's window and viewport part alone. Its inverse maps the device
      // rectangle into the coordinates drawn in, which are what the page checks compare against.
      const QTransform view = p.transform().inverted() * p.combinedTransform();
      const QTransform back = view.inverted(&invertible);
      if (invertible && Finite(back)) page_ = back.mapRect(deviceRect);
    }
    // A page mapping beyond a quarter of the coordinate limit falls back to the plain device
    // rectangle.
    if (!WithinLimit(page_, kCoordLimit / 4)) page_ = deviceRect;
    // pageClip_ is the page plus two pixels on each side; all off-page tests and polygon cuts use
    // it.
    pageClip_ = page_.adjusted(-2, -2, 2, 2);
    // Fonts and pens larger than twice the page show nothing of themselves.
    pageLimit_ = 2 * std::max({page_.width(), page_.height(), 64.0});
    // pageLimit_ takes at least 64 per side, so a page of 1000 by 800 gives 2000 pixels. The
    // shading budget is four page areas, and at least 4 million pixels, for all gradient triangles
    // together.
    shadingBudget_ = 4 * std::max(page_.width() * page_.height(), 1e6);
    // Records whether raster-op composition modes work on this engine; SetMode falls back when
    // they do not.
    rasterOps_ = p.paintEngine() && p.paintEngine()->hasFeature(QPaintEngine::RasterOpModes);
    stock_.resize(20);
    // Indices with no type, such as 9, stay null, so selecting them fails in SELECTOBJECT.
    for (uint32_t i = 0; i < 20; ++i) stock_[i] = MakeStock(i);
    // The initial selections are stock 7, a solid pen of colour 0; stock 0, a brush of 0xFFFFFF;
    // stock 13, the bold font; and stock 15, the palette.
    s_.pen = stock_[7];
    s_.brush = stock_[0];
    s_.font = stock_[13];
    s_.palette = stock_[15];
  }

  void Play() {
    // Everything set on the painter during playback is undone by the restore at the end.
    p_.save();
    p_.setRenderHint(QPainter::Antialiasing, false);
    p_.setRenderHint(QPainter::TextAntialiasing, false);
    p_.setRenderHint(QPainter::SmoothPixmapTransform, false);
    baseClip_ = p_.hasClipping();
    // Stores the base clip in device pixels. ApplyClip sets an identity transform before clipping,
    // so the painter's clip is mapped through its transform once, here.
    if (baseClip_) baseClipRegion_ = p_.transform().map(p_.clipRegion());
    const int count = emf_.RecordCount();
    // Records play in file order. A failing record is logged by PlayRecord, and the next one
    // continues from whatever state it left.
    for (int i = 0; i < count; ++i) PlayRecord(emf_.Record(i));
    // A walk stopped at a broken record size is reported once, after the playable records.
    if (emf_.Truncated())
      DebugLogFmt(3, kFunc, QStringLiteral("ERROR handling EMF record Typ=%s: %s"),
                  {QStringLiteral("-"), QStringLiteral("record size outside the metafile")});
    p_.restore();
  }

 private:
  void PlayRecord(const EmfRecord &r) {
    const uint32_t type = r.Type();
    // The trace line is built only at log level 6 and above.
    if (GetDebugLogLevel() >= 6) DebugLog(6, kFunc, EmfRecordTrace(r, handles_));
    try {
      Dispatch(r);
    } catch (const EUnknownRecord &) {
      // Unknown types are logged at level 4; other errors at level 3, with the record's name and
      // the message.
      DebugLogFmt(4, kFunc, QStringLiteral("unknown EMF record Typ=%d, Size=%d "),
                  {type, r.Size()});
    } catch (const EMerowinError &e) {
      DebugLogFmt(3, kFunc, QStringLiteral("ERROR handling EMF record Typ=%s: %s"),
                  {EmfRecordName(type), e.Message()});
    }
  }

  // An empty type of its own, thrown only by Dispatch's default branch and caught ahead of
  // EMerowinError.
  struct EUnknownRecord {};

  // ---- Objects --------------------------------------------------------------

  uint32_t Grey(uint32_t c) const { return grey_ ? ColorToGray(c) : c; }

  // Handles count up from 0x00010001 and only label objects in trace lines; the table index is
  // separate.
  GdiObjectPtr NewObject(int type) {
    auto o = std::make_shared<TGdiObject>();
    o->type = type;
    o->handle = nextHandle_++;
    return o;
  }

  GdiObjectPtr MakeStock(uint32_t i) {
    const int type = StockObjectType(i);
    if (!type) return nullptr;
    auto o = NewObject(type);
    // Stock handles carry the top bit along with their index, just as the index that selects them
    // does.
    o->handle = 0x80000000u | i;
    // Stock 0 to 4 are the five greys, from 0xFFFFFF down to 0.
    static const uint32_t greys[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000};
    if (i <= 4) o->color = greys[i];
    if (i == 5) o->brushStyle = BS_NULL;
    if (i == 6) o->color = 0xFFFFFF;
    if (i == 8) o->penStyle = PS_NULL;
    if (i == 18) o->color = 0xFFFFFF;
    if (type == OBJ_FONT) {
      o->font.height = -16;
      o->font.weight = i == 13 ? 700 : 400;
      // Stock 10, 11 and 16 get the monospaced face and the other fonts the proportional one; all
      // are 16 units high and only 13 is bold.
      o->font.faceName = (i == 10 || i == 11 || i == 16) ? QStringLiteral("Liberation Mono")
                                                         : QStringLiteral("Liberation Sans");
    }
    return o;
  }

  void Store(uint32_t index, GdiObjectPtr object) {
    // Index 0 and indices of 65536 or more are refused, which caps the table at 65536 slots.
    if (index == 0 || index >= 65536)
      throw EEmfFormatError(QStringLiteral("object index %1 outside the handle table").arg(index));
    // The table grows on demand: a header of 4 handles and a record storing at 10 give 11 slots.
    // An object already in the slot is replaced.
    if (index >= handles_.objects.size()) handles_.objects.resize(index + 1);
    handles_.objects[index] = std::move(object);
  }

  GdiObjectPtr Lookup(uint32_t index) {
    if (index & 0x80000000u) {
      const uint32_t i = index & 0x7FFFFFFF;
      // Stock indices beyond the 20 that were made give null, as does index 9.
      return i < stock_.size() ? stock_[i] : nullptr;
    }
    // Indices past the end of the table give null through At.
    return handles_.At(index);
  }

  QImage ReadDib(const EmfRecord &r, uint32_t offBmi, uint32_t cbBmi, uint32_t offBits,
                 uint32_t cbBits, uint32_t usage, bool keepAlpha = false) {
    const uchar *bmi = r.Block(offBmi, cbBmi, 1);
    // A cbBits of 0 passes no bits at all, rather than a zero-length block.
    const uchar *bits = cbBits ? r.Block(offBits, cbBits, 1) : nullptr;
    // The selected palette, if there is one, goes to DibToImage together with the usage.
    QImage img = DibToImage(bmi, cbBmi, bits, cbBits, usage, keepAlpha,
                            s_.palette ? s_.palette->palette : QVector<QRgb>());
    if (grey_) GreyBitmap(img);
    return img;
  }

  // The bitmap routines' grey conversion on a 24-bit copy; alpha is kept.
  static void GreyBitmap(QImage &img) {
    // BitmapToGray works on a 24-bit copy. Without alpha, the copy replaces the image; with alpha,
    // only the colours are written back, pixel by pixel.
    QImage grey = DibTo24Bit(img);
    BitmapToGray(grey);
    if (!img.hasAlphaChannel()) {
      img = grey;
      return;
    }
    for (int y = 0; y < img.height(); ++y) {
      auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
      const uchar *g = grey.constScanLine(y);
      for (int x = 0; x < img.width(); ++x)
        line[x] = qRgba(g[3 * x], g[3 * x + 1], g[3 * x + 2], qAlpha(line[x]));
    }
  }

  // ---- Mapping --------------------------------------------------------------

  QTransform PageTransform() const { return s_.PageTransform(pxPerMmX_, pxPerMmY_); }

  // Logical units to device pixels; a mapping that the painter cannot use
  // fails the record.
  // Kept from one record to the next: only the records that change the
  // world transform, the window or viewport, or restore a saved state,
  // make it anew (MappingChanged).
  const QTransform &M() const {
    if (!mappable_) throw EEmfFormatError(QStringLiteral("frame cannot be mapped onto the page"));
    if (!mKnown_) {
      // Qt applies the leftmost factor first: world, then window and viewport, then playback onto
      // the page. scale_ is the square root of the determinant's magnitude, so a uniform scale of
      // 2 gives a determinant of 4 and a scale of 2.
      m_ = s_.world * PageTransform() * playback_;
      mSane_ = SaneMapping(m_, kMinScale, kMaxScale, kMaxOffset);
      scale_ = std::sqrt(std::fabs(m_.determinant()));
      mKnown_ = true;
    }
    // A mapping out of range fails every record that asks for it until the next mapping change
    // rebuilds it.
    if (!mSane_) throw EEmfFormatError(QStringLiteral("mapping to the page out of range"));
    return m_;
  }

  void MappingChanged() { mKnown_ = false; }

  // Device pixels per logical unit (for widths of paths kept in device space).
  double Scale() const {
    M();
    return scale_;
  }

  // ---- Pens, brushes, raster ops ----------------------------------------------

  QBrush MakeBrush(const GdiObjectPtr &b) const {
    // Null and BS_NULL brushes fill nothing.
    if (!b || b->brushStyle == BS_NULL) return Qt::NoBrush;
    const QColor c = QColor::fromRgb(ToRgb(b->color));
    if (b->brushStyle == BS_HATCHED) {
      static const Qt::BrushStyle hs[] = {Qt::HorPattern,   Qt::VerPattern,   Qt::FDiagPattern,
                                          Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
      // Hatch styles 0 to 5 map to Qt's patterns in the record's colour; any other hatch fills
      // solid.
      return QBrush(c, b->hatch < 6 ? hs[b->hatch] : Qt::SolidPattern);
    }
    // Pattern styles without a decoded image fall through to a solid fill in the brush colour.
    if ((b->brushStyle == BS_PATTERN || b->brushStyle == BS_DIBPATTERN ||
         b->brushStyle == BS_DIBPATTERNPT) &&
        !b->pattern.isNull())
      return QBrush(b->pattern);
    return QBrush(c);
  }

  // Pen in logical units (scale 1) or with widths scaled for device space.
  QPen MakePen(double scale) const {
    const GdiObjectPtr &o = s_.pen;
    if (!o || (o->penStyle & PS_STYLE_MASK) == PS_NULL) return Qt::NoPen;
    QPen pen;
    if (o->type == OBJ_EXTPEN && o->brushStyle != BS_SOLID) {
      pen.setBrush(MakeBrush(o));
    } else {
      pen.setColor(QColor::fromRgb(ToRgb(o->color)));
    }
    // Plain pens always scale with the mapping. Extended pens scale only with PS_GEOMETRIC; the
    // others get width 0, one device pixel.
    const bool geometric = o->type != OBJ_EXTPEN || (o->penStyle & PS_GEOMETRIC);
    // A pen wider than the page limit covers no more of the page.
    const double w = geometric ? std::min(o->penWidth, pageLimit_ * scale / Scale()) : 0;
    // Widths of 1/64 or less, or under one unit after scaling, draw as cosmetic one-pixel lines.
    if (w <= 1.0 / 64 || w * scale < 1.0) {
      pen.setWidthF(0);
      pen.setCosmetic(true);
    } else {
      pen.setWidthF(w * scale);
    }
    switch (o->penStyle & PS_STYLE_MASK) {
      case PS_DASH:
        pen.setStyle(Qt::DashLine);
        break;
      case PS_DOT:
      case PS_ALTERNATE:
        pen.setStyle(Qt::DotLine);
        break;
      case PS_DASHDOT:
        pen.setStyle(Qt::DashDotLine);
        break;
      case PS_DASHDOTDOT:
        pen.setStyle(Qt::DashDotDotLine);
        break;
      case PS_USERSTYLE:
        if (!o->dashes.isEmpty()) {
          QVector<qreal> d;
          // Dash lengths are measured in pen widths, as Qt's dash patterns are.
          const double unit = std::max(pen.widthF(), 1.0);
          // Dashes shorter than a pixel only multiply the work.
          const double least = std::max(pen.isCosmetic() ? 1.0 : scale / Scale() / unit, 0.01);
          for (qreal v : o->dashes) d << std::clamp(v * scale / unit, least, pageLimit_);
          // Qt needs dash and gap pairs, so an odd list is repeated: [3] becomes [3, 3] and [1, 2,
          // 3] becomes [1, 2, 3, 1, 2, 3].
          if (d.size() % 2) d << d;
          pen.setDashPattern(d);
        }
        break;
      default:
        pen.setStyle(Qt::SolidLine);
        break;
    }
    // Only geometric extended pens take their caps and joins from the style; all other pens draw
    // round ones.
    if (o->type == OBJ_EXTPEN && geometric) {
      const uint32_t cap = o->penStyle & PS_ENDCAP_MASK, join = o->penStyle & PS_JOIN_MASK;
      pen.setCapStyle(cap == PS_ENDCAP_SQUARE ? Qt::SquareCap
                      : cap == PS_ENDCAP_FLAT ? Qt::FlatCap
                                              : Qt::RoundCap);
      pen.setJoinStyle(join == PS_JOIN_BEVEL   ? Qt::BevelJoin
                       : join == PS_JOIN_MITER ? Qt::SvgMiterJoin
                                               : Qt::RoundJoin);
    } else {
      pen.setCapStyle(Qt::RoundCap);
      pen.setJoinStyle(Qt::RoundJoin);
    }
    pen.setMiterLimit(s_.miterLimit);
    return pen;
  }

  // Sets the composition of the current ROP2; false when nothing is drawn.
  bool ApplyRop2(QPen &pen, QBrush &brush) {
    // Codes 1 and 16 force black or white onto whatever pen and brush draw. Code 11 draws nothing.
    // The other listed codes choose a raster-op mode, and unlisted codes draw normally.
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    auto force = [&](QColor c) {
      if (pen.style() != Qt::NoPen) pen.setColor(c);
      if (brush.style() != Qt::NoBrush) brush = QBrush(c);
    };
    switch (s_.rop2) {
      case 1:
        force(Qt::black);
        break;
      case 16:
        force(Qt::white);
        break;
      case 11:
        return false;
      case 2:
        mode = QPainter::RasterOp_NotSourceAndNotDestination;
        break;
      case 3:
        mode = QPainter::RasterOp_NotSourceAndDestination;
        break;
      case 4:
        mode = QPainter::RasterOp_NotSource;
        break;
      case 5:
        mode = QPainter::RasterOp_SourceAndNotDestination;
        break;
      case 6:
        mode = QPainter::RasterOp_NotDestination;
        break;
      case 7:
        mode = QPainter::RasterOp_SourceXorDestination;
        break;
      case 8:
        mode = QPainter::RasterOp_NotSourceOrNotDestination;
        break;
      case 9:
        mode = QPainter::RasterOp_SourceAndDestination;
        break;
      case 10:
        mode = QPainter::RasterOp_NotSourceXorDestination;
        break;
      case 12:
        mode = QPainter::RasterOp_NotSourceOrDestination;
        break;
      case 14:
        mode = QPainter::RasterOp_SourceOrNotDestination;
        break;
      case 15:
        mode = QPainter::RasterOp_SourceOrDestination;
        break;
      default:
        break;
    }
    SetMode(mode);
    return true;
  }

  void SetMode(QPainter::CompositionMode mode) {
    // The raster-op modes start at RasterOp_SourceOrDestination in Qt's enum; an engine without
    // them draws those modes as plain source-over.
    if (mode >= QPainter::RasterOp_SourceOrDestination && !rasterOps_)
      mode = QPainter::CompositionMode_SourceOver;
    p_.setCompositionMode(mode);
  }

  // The painter makes its fill anew for every change of brush, brush
  // origin or transform, even to the same value: a page of glyphs, each a
  // path of its own in the same colour, changes none of them.
  void PrepareBrushOrigin() {
    // The brush origin is mapped by playback_ alone, not by the world or window mapping.
    const QPointF origin = playback_.map(QPointF(s_.brushOrg));
    // Only set here; a restore of the painter brings back what was set
    // before its save, which was set here too.
    if (!originSet_ || origin.x() != origin_.x() || origin.y() != origin_.y()) {
      p_.setBrushOrigin(origin);
      origin_ = origin;
      originSet_ = true;
    }
    // In opaque mode, the painter fills with bkColor behind hatch patterns, dashes and text.
    p_.setBackgroundMode(s_.bkMode == OPAQUE ? Qt::OpaqueMode : Qt::TransparentMode);
    p_.setBackground(QColor::fromRgb(ToRgb(s_.bkColor)));
  }

  // ---- Shapes ---------------------------------------------------------------

  // Draws (or adds to the open path) a figure given in logical units.
  void Shape(QPainterPath path, bool fill, bool stroke) {
    // The fill rule follows the current poly fill mode: WINDING winds, and any other value
    // alternates.
    path.setFillRule(s_.polyFillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
    if (inPath_) {
      // Inside a path, the figure is stored in device space and ends any open line figure; nothing
      // is drawn yet.
      EndFigure();
      path_.addPath(M().map(path));
      GuardPath();
      return;
    }
    QPen pen = stroke ? MakePen(1) : QPen(Qt::NoPen);
    QBrush brush = fill ? MakeBrush(s_.brush) : QBrush(Qt::NoBrush);
    // When both pen and brush are null, this returns before ApplyRop2 can change the composition.
    if (pen.style() == Qt::NoPen && brush.style() == Qt::NoBrush) return;
    if (!ApplyRop2(pen, brush)) return;
    PrepareBrushOrigin();
    // The shape is drawn in logical units with M() on the painter, so the pen from MakePen(1)
    // keeps its logical width.
    p_.setTransform(M());
    // A cosmetic or zero-width pen is handed over as width 0, which Qt draws as a one-pixel line.
    if (pen.isCosmetic() || pen.widthF() == 0) pen.setWidthF(0);
    p_.setPen(pen);
    p_.setBrush(brush);
    p_.drawPath(path);
    // Resetting here keeps this shape's raster op from leaking into the next drawing.
    p_.setCompositionMode(QPainter::CompositionMode_SourceOver);
  }

  // Path of the open figure in device space (for the *To records).
  void PathMoveTo(const QPointF &pt) {
    StartFigure(M().map(pt));
    GuardPath();
  }

  // A path beyond the element limit is dropped with its record.
  void GuardPath() {
    // Over 2^18 elements, the whole path is emptied and the record fails; later path records start
    // from nothing.
    if (path_.elementCount() <= kMaxPathElements) return;
    path_ = QPainterPath();
    figureStart_ = -1;
    throw EEmfFormatError(QStringLiteral("path has too many elements"));
  }

  // The figure the line records draw from a move on stays open unless a
  // CLOSEFIGURE closes it: where it ends at its start, its stroke gets
  // caps there as GDI draws it, not the join of a closed figure.
  void StartFigure(const QPointF &at) {
    EndFigure();
    path_.moveTo(at);
    // Remembers the element index of the move, so EndFigure can hand this figure over on its own.
    figureStart_ = int(path_.elementCount()) - 1;
  }
  void EndFigure() {
    emf::EndOpenFigureApart(path_, figureStart_);
    // Hands the open figure to EndOpenFigureApart and forgets it. A figure closed by CLOSEFIGURE
    // has already reset figureStart_.
    figureStart_ = -1;
  }
  // Line records going on from what another record drew (or from a
  // closed figure, which starts anew): the figure starts at its move.
  void TrackFigure() {
    // Searches back for the last move only when no figure is tracked; for elements move, line,
    // line it finds index 0.
    for (int i = int(path_.elementCount()) - 1; figureStart_ < 0 && i >= 0; --i)
      if (path_.elementAt(i).isMoveTo()) figureStart_ = i;
  }

  // Line-like drawing starting at the current position (LINETO, POLYLINETO, ...).
  void OpenFigure(const QPainterPath &logical) {
    if (inPath_) {
      // Maps to device space first, because path_ holds device coordinates, like every figure
      // added while inPath_.
      const QPainterPath dev = M().map(logical);
      // Continue the open figure instead of starting a new one.
      for (int i = 0; i < dev.elementCount(); ++i) {
        const auto e = dev.elementAt(i);
        if (e.isMoveTo()) {
          // A move to the point where the path already ends is dropped, so the new lines continue
          // the same figure.
          if (path_.elementCount() == 0 || path_.currentPosition() != QPointF(e.x, e.y)) {
            EndFigure();
            path_.moveTo(e.x, e.y);
          }
        } else if (e.isLineTo()) {
          path_.lineTo(e.x, e.y);
        } else if (e.type == QPainterPath::CurveToElement && i + 2 < dev.elementCount()) {
          // A curve element takes the next two elements as its second control point and end; a
          // curve element without them is skipped.
          const auto c2 = dev.elementAt(i + 1), end = dev.elementAt(i + 2);
          path_.cubicTo(QPointF(e.x, e.y), QPointF(c2.x, c2.y), QPointF(end.x, end.y));
          i += 2;
        }
      }
      GuardPath();
      return;
    }
    Shape(logical, false, true);
  }

  // Takes the path over: its fill rule is set without a copy of it.
  void DrawPathDevice(QPainterPath &path, bool fill, bool stroke) {
    // The path is already in device pixels, so the pen gets device widths from Scale() and the
    // painter an identity transform.
    QPen pen = stroke ? MakePen(Scale()) : QPen(Qt::NoPen);
    QBrush brush = fill ? MakeBrush(s_.brush) : QBrush(Qt::NoBrush);
    if (!ApplyRop2(pen, brush)) return;
    PrepareBrushOrigin();
    path.setFillRule(s_.polyFillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
    // The transform is set only when it differs, which spares the painter rebuilding its fill.
    if (p_.transform() != QTransform()) p_.setTransform(QTransform());
    p_.setPen(pen);
    // The painter keeps a brush it already holds.
    if (!(brush == brushKept_)) brushKept_ = brush;
    p_.setBrush(brushKept_);
    p_.drawPath(path);
    p_.setCompositionMode(QPainter::CompositionMode_SourceOver);
  }

  // Points of a poly record: count at countOff, points at pointsOff.
  QVector<QPointF> Points(const EmfRecord &r, uint32_t count, uint32_t pointsOff, bool small) {
    const uint32_t itemSize = small ? 4 : 8;
    // Block checks that count items of itemSize bytes lie inside the record; 16-bit points take 4
    // bytes and others 8.
    const uchar *data = r.Block(pointsOff, count, itemSize);
    QVector<QPointF> pts;
    pts.reserve(int(count));
    for (uint32_t i = 0; i < count; ++i) {
      const uchar *q = data + size_t(i) * itemSize;
      pts << (small ? QPointF(ReadI16(q), ReadI16(q + 2)) : QPointF(ReadI32(q), ReadI32(q + 4)));
    }
    return pts;
  }

  // Lines and curves from the current position joining the open figure of
  // a path, mapped to device space point by point: a glyph's outline comes
  // as a record for every curve, each of which would otherwise be a path of
  // its own first.
  // Whether the curve from p0 over c1 and c2 to p3 is the straight line
  // from p0 to p3: both control points on it, between its ends (a line in a
  // figure of curves comes so). Exact on the record's whole numbers. A
  // curve back to its start is a line only where it never leaves it.
  static bool Straight(const QPointF &p0, const QPointF &c1, const QPointF &c2, const QPointF &p3) {
    // Example: p0 (0, 0), p3 (10, 0), c1 (3, 0) and c2 (7, 0) make a line. c1 (3, 1) fails because
    // 3 * 0 != 1 * 10, and c1 (12, 0) fails because along = 120 > 100.
    const double dx = p3.x() - p0.x(), dy = p3.y() - p0.y();
    if (dx == 0 && dy == 0) return c1 == p0 && c2 == p0;
    auto on = [&](const QPointF &c) {
      const double cx = c.x() - p0.x(), cy = c.y() - p0.y();
      const double along = cx * dx + cy * dy;
      return cx * dy == cy * dx && along >= 0 && along <= dx * dx + dy * dy;
    };
    return on(c1) && on(c2);
  }

  // The points are read straight from the record (count of them at data,
  // 16-bit when small).
  void ContinueFigure(const uchar *data, uint32_t count, bool small, bool curves) {
    const QTransform &m = M();
    auto at = [&](uint32_t i) {
      const uchar *q = data + size_t(i) * (small ? 4 : 8);
      return small ? QPointF(ReadI16(q), ReadI16(q + 2)) : QPointF(ReadI32(q), ReadI32(q + 4));
    };
    // A figure that does not end at the current position starts anew there, in device space.
    const QPointF from = m.map(s_.curPos);
    if (path_.elementCount() == 0 || path_.currentPosition() != from) StartFigure(from);
    if (curves) {
      // Curves come in threes. One or two leftover points are ignored, and curPos stays at the end
      // of the last whole curve.
      for (uint32_t i = 0; i + 2 < count; i += 3) {
        const QPointF c1 = at(i), c2 = at(i + 1), end = at(i + 2);
        if (Straight(s_.curPos, c1, c2, end))
          path_.lineTo(m.map(end));
        else
          path_.cubicTo(m.map(c1), m.map(c2), m.map(end));
        s_.curPos = end;
      }
    } else {
      for (uint32_t i = 0; i < count; ++i) path_.lineTo(m.map(at(i)));
      // curPos stays in logical units and moves to the last point only when there is one.
      if (count) s_.curPos = at(count - 1);
    }
    // TrackFigure finds the figure's move when the path went on from what an earlier record drew.
    TrackFigure();
    GuardPath();
  }

  void ContinueFigure(const QPointF &to) {
    const QTransform &m = M();
    const QPointF from = m.map(s_.curPos);
    if (path_.elementCount() == 0 || path_.currentPosition() != from) StartFigure(from);
    path_.lineTo(m.map(to));
    s_.curPos = to;
    TrackFigure();
    GuardPath();
  }

  void Poly(const EmfRecord &r, bool small) {
    const uint32_t type = r.Type();
    const uint32_t count = r.U32(24);
    // The 16-bit types follow the same order as their 32-bit twins, so POLYGON16 maps to POLYGON
    // by the offset between the two series.
    const uint32_t base = small ? type - EMR_POLYBEZIER16 + EMR_POLYBEZIER : type;
    if (inPath_ && (base == EMR_POLYBEZIERTO || base == EMR_POLYLINETO)) {
      // Inside a path, the *TO variants read their points straight from the record into the open
      // figure.
      ContinueFigure(r.Block(28, count, small ? 4 : 8), count, small, base == EMR_POLYBEZIERTO);
      return;
    }
    const QVector<QPointF> pts = Points(r, count, 28, small);
    QPainterPath path;
    switch (base) {
      case EMR_POLYGON:
        if (pts.isEmpty()) return;
        path.addPolygon(QPolygonF(pts));
        // A polygon is always closed, so its stroke joins at the first point.
        path.closeSubpath();
        Shape(path, true, true);
        break;
      case EMR_POLYLINE:
        if (pts.isEmpty()) return;
        path.addPolygon(QPolygonF(pts));
        OpenFigure(path);
        break;
      case EMR_POLYBEZIER:
        if (pts.isEmpty()) return;
        path.moveTo(pts[0]);
        // The first point starts the curve and each further three points form one Bezier segment;
        // a shorter tail is dropped.
        for (int i = 1; i + 2 < pts.size(); i += 3) path.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
        OpenFigure(path);
        break;
      case EMR_POLYLINETO:
        path.moveTo(s_.curPos);
        for (const QPointF &pt : pts) path.lineTo(pt);
        OpenFigure(path);
        // curPos moves to the last point only when the record has points.
        if (!pts.isEmpty()) s_.curPos = pts.last();
        break;
      case EMR_POLYBEZIERTO:
        path.moveTo(s_.curPos);
        for (int i = 0; i + 2 < pts.size(); i += 3) {
          path.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
          s_.curPos = pts[i + 2];
        }
        OpenFigure(path);
        break;
    }
  }

  void PolyPoly(const EmfRecord &r, bool small) {
    const uint32_t polys = r.U32(24), count = r.U32(28);
    // The count array comes before the points, which start after its polys 4-byte entries.
    const uchar *counts = r.Block(32, polys, 4);
    const QVector<QPointF> pts = Points(r, count, 32 + polys * 4, small);
    const bool polygon = r.Type() == EMR_POLYPOLYGON || r.Type() == EMR_POLYPOLYGON16;
    QPainterPath path;
    // at is 64-bit, so sums of 32-bit counts cannot wrap. Counts 3 and 5 against 7 points fail at
    // the second; counts 3 and 4 use all 7.
    uint64_t at = 0;
    for (uint32_t i = 0; i < polys; ++i) {
      const uint32_t n = ReadU32(counts + 4 * i);
      if (at + n > count) throw EEmfFormatError(QStringLiteral("polygon counts exceed the points"));
      // Zero-length polygons are skipped; each other one becomes a figure of its own.
      if (n) {
        path.addPolygon(QPolygonF(pts.mid(int(at), int(n))));
        if (polygon) path.closeSubpath();
      }
      at += n;
    }
    if (polygon)
      Shape(path, true, true);
    else
      OpenFigure(path);
  }

  void PolyDraw(const EmfRecord &r, bool small) {
    const uint32_t count = r.U32(24);
    const QVector<QPointF> pts = Points(r, count, 28, small);
    // The type bytes follow the points, one byte per point.
    const uchar *types = r.Block(28 + uint64_t(count) * (small ? 4 : 8), count, 1);
    QPainterPath path;
    path.moveTo(s_.curPos);
    for (uint32_t i = 0; i < count; ++i) {
      // Masked with 6, a type of 6 moves, 2 draws a line and 4 starts a Bezier of three points.
      // Bit 1 of the last point read closes the figure.
      const int t = types[i] & 6;
      if (t == 6) {
        path.moveTo(pts[int(i)]);
      } else if (t == 2) {
        path.lineTo(pts[int(i)]);
      } else if (t == 4 && i + 2 < count) {
        path.cubicTo(pts[int(i)], pts[int(i + 1)], pts[int(i + 2)]);
        // A Bezier consumes three points; a Bezier byte without two more points after it is
        // skipped.
        i += 2;
      }
      if (types[std::min(i, count - 1)] & 1) path.closeSubpath();
      // curPos follows the last point consumed, and the clamp keeps that point inside the list.
      s_.curPos = pts[int(std::min(i, count - 1))];
    }
    OpenFigure(path);
  }

  // Arc of the ellipse in box from start to end in the current direction.
  void ArcGeometry(const EmfRecord &r, QRectF &box, double &start, double &sweep, QPointF &ps,
                   QPointF &pe) {
    int32_t l, t, rr, b;
    r.RectL(8, l, t, rr, b);
    box = NormRect(l, t, rr, b);
    const QPointF c = box.center();
    start = AngleOf(c, r.PointL(24), box);
    double end = AngleOf(c, r.PointL(32), box);
    if (s_.arcDirection == AD_CLOCKWISE) {
      // Sweeps are positive for counterclockwise and negative for clockwise, and equal angles mean
      // a full turn. Counterclockwise example: start 350 and end 10 give (10 - 350 + 720) mod 360
      // = 20 degrees.
      sweep = -std::fmod(start - end + 720.0, 360.0);
      if (sweep == 0) sweep = -360;
    } else {
      sweep = std::fmod(end - start + 720.0, 360.0);
      if (sweep == 0) sweep = 360;
    }
    QPainterPath tmp;
    // arcMoveTo gives the points on the ellipse at both angles, which are the arc's true start and
    // end.
    tmp.arcMoveTo(box, start);
    ps = tmp.currentPosition();
    tmp.arcMoveTo(box, start + sweep);
    pe = tmp.currentPosition();
  }

  // ---- Clipping -------------------------------------------------------------

  QRegion Everything() const { return QRegion(-(1 << 24), -(1 << 24), 1 << 25, 1 << 25); }

  // Region of a device-space path. Each figure is cut to the page first:
  // the region's size and the time to build it then depend on the page,
  // not on the coordinates of the file.
  QRegion PathRegion(const QPainterPath &path) const {
    QRegion region;
    for (const QPolygonF &poly : path.toSubpathPolygons()) {
      // Figures left with fewer than three points after the cut cover nothing and are skipped.
      const QPolygonF cut = ClipPolygon(poly, pageClip_);
      if (cut.size() < 3) continue;
      const QRegion part(cut.toPolygon(), path.fillRule());
      // Odd-even figures are xored together and winding ones united, so each rule holds across
      // figures too.
      region = path.fillRule() == Qt::WindingFill ? region.united(part) : region.xored(part);
    }
    return region;
  }

  void Combine(const QRegion &region, int mode) {
    // With no clip yet, the combination starts from Everything, a square of side 2^25 around the
    // origin, so RGN_AND with a region gives that region back.
    const QRegion current = s_.hasClip ? s_.clip : Everything();
    switch (mode) {
      case RGN_AND:
        s_.clip = current.intersected(region);
        break;
      case RGN_OR:
        s_.clip = current.united(region);
        break;
      case RGN_XOR:
        s_.clip = current.xored(region);
        break;
      case RGN_DIFF:
        s_.clip = current.subtracted(region);
        break;
      case RGN_COPY:
        s_.clip = region;
        break;
      default:
        // An unknown mode throws before any state changes.
        throw EEmfFormatError(QStringLiteral("clip mode %1").arg(mode));
    }
    s_.hasClip = true;
    ApplyClip();
  }

  void ApplyClip() {
    // Regions are in painter pixels, so the transform is cleared before clipping.
    p_.setTransform(QTransform());
    if (s_.hasClip) {
      // The metafile's clip never reaches beyond the clip the painter had when playback began.
      p_.setClipRegion(baseClip_ ? s_.clip.intersected(baseClipRegion_) : s_.clip);
    } else if (baseClip_) {
      p_.setClipRegion(baseClipRegion_);
    } else {
      p_.setClipping(false);
    }
  }

  // RGNDATA at off with cb bytes: its rectangles.
  // Rectangles in floating point: right minus left of 32-bit fields does
  // not fit an int.
  QVector<QRectF> RegionRects(const EmfRecord &r, uint32_t off, uint32_t cb) {
    // The RGNDATA header is 32 bytes with the rectangle count at 8; each rectangle takes 16 bytes.
    if (cb < 32) throw EEmfFormatError(QStringLiteral("region data too short"));
    const uchar *data = r.Block(off, cb, 1);
    const uint32_t count = ReadU32(data + 8);
    // Example: cb = 64 allows at most (64 - 32) / 16 = 2 rectangles.
    if (count > (cb - 32) / 16) throw EEmfFormatError(QStringLiteral("region count too large"));
    QVector<QRectF> rects;
    for (uint32_t i = 0; i < count; ++i) {
      const uchar *q = data + 32 + 16 * i;
      const double l = ReadI32(q), t = ReadI32(q + 4), rr = ReadI32(q + 8), b = ReadI32(q + 12);
      // Empty or inverted rectangles are dropped.
      if (rr > l && b > t) rects << QRectF(l, t, rr - l, b - t);
    }
    return rects;
  }

  QPainterPath RectsPath(const QVector<QRectF> &rects) {
    QPainterPath path;
    // Winding fill makes overlapping rectangles unite instead of cancelling.
    path.setFillRule(Qt::WindingFill);
    for (const QRectF &rc : rects) path.addRect(rc);
    return path;
  }

  // ---- Bitmaps --------------------------------------------------------------

  // Draws src (or, without one, the pattern/destination operation) into the
  // logical destination rectangle with a ternary raster operation.
  void Blt(double x, double y, double cx, double cy, const QImage *src, QRectF srcRect,
           uint32_t rop, double opacity = 1.0) {
    // The ternary operation code is bits 16 to 23 of rop: 0x00CC0020 gives 0xCC, which draws the
    // source.
    const uint32_t code = (rop >> 16) & 0xFF;
    QImage img;
    if (src) {
      img = *src;
      // A negative source width mirrors the image and reflects the rectangle into the mirrored
      // coordinates.
      if (srcRect.width() < 0) {
        img = img.mirrored(true, false);
        srcRect =
            QRectF(img.width() - srcRect.x(), srcRect.y(), -srcRect.width(), srcRect.height());
      }
      if (srcRect.height() < 0) {
        img = img.mirrored(false, true);
        srcRect =
            QRectF(srcRect.x(), img.height() - srcRect.y(), srcRect.width(), -srcRect.height());
      }
    }
    // A negative destination size moves the corner and mirrors the image instead, so dest always
    // has a positive size.
    if (cx < 0) {
      x += cx;
      cx = -cx;
      if (src) img = img.mirrored(true, false), srcRect.moveLeft(img.width() - srcRect.right());
    }
    if (cy < 0) {
      y += cy;
      cy = -cy;
      if (src) img = img.mirrored(false, true), srcRect.moveTop(img.height() - srcRect.bottom());
    }
    const QRectF dest(x, y, cx, cy);
    const QTransform m = M();
    // Nothing of it on the page: nothing to do. Qt turns the destination
    // and source into integers: both must fit.
    const QRectF devDest = m.mapRect(dest);
    // Drawings wholly off the page are skipped before the limit checks, so far-off bitmaps fail
    // nothing.
    if (!devDest.intersects(pageClip_)) return;
    if (!WithinLimit(devDest, kCoordLimit))
      throw EEmfFormatError(QStringLiteral("bitmap destination out of range"));
    if (src && !WithinLimit(srcRect, kCoordLimit))
      throw EEmfFormatError(QStringLiteral("bitmap source out of range"));
    p_.setTransform(m);
    p_.setPen(Qt::NoPen);
    PrepareBrushOrigin();
    // The transparent background keeps the pattern brushes used by fill from painting bkColor
    // behind their hatches.
    p_.setBackgroundMode(Qt::TransparentMode);
    auto fill = [&](const QBrush &brush, QPainter::CompositionMode mode) {
      SetMode(mode);
      p_.setBrush(brush);
      p_.drawRect(dest);
    };
    auto draw = [&](const QImage &image, QPainter::CompositionMode mode) {
      SetMode(mode);
      // Smooth scaling is used only in HALFTONE stretch mode (4).
      p_.setRenderHint(QPainter::SmoothPixmapTransform, s_.stretchMode == HALFTONE);
      p_.setOpacity(opacity);
      p_.drawImage(dest, image, srcRect);
      p_.setOpacity(1.0);
    };
    // Without a decoded image, operations that use the source fall back to the brush.
    const bool hasSrc = src && !img.isNull();
    switch (code) {
      // 0x00 and 0xFF fill black or white, 0xAA leaves the destination as it is, 0x55 inverts it,
      // and 0xF0, 0x0F and 0x5A combine the brush with it.
      case 0x00:
        fill(Qt::black, QPainter::CompositionMode_Source);
        break;
      case 0xFF:
        fill(Qt::white, QPainter::CompositionMode_Source);
        break;
      case 0xAA:
        break;
      case 0x55:
        fill(Qt::white, QPainter::RasterOp_NotDestination);
        break;
      case 0xF0:
        fill(MakeBrush(s_.brush), QPainter::CompositionMode_SourceOver);
        break;
      case 0x0F:
        fill(MakeBrush(s_.brush), QPainter::RasterOp_NotSource);
        break;
      case 0x5A:
        fill(MakeBrush(s_.brush), QPainter::RasterOp_SourceXorDestination);
        break;
      default:
        if (!hasSrc) {
          fill(MakeBrush(s_.brush), QPainter::CompositionMode_SourceOver);
          break;
        }
        switch (code) {
          case 0xCC:
            // A plain copy replaces the destination unless alpha or partial opacity needs
            // blending.
            draw(img, opacity < 1.0 || img.hasAlphaChannel() ? QPainter::CompositionMode_SourceOver
                                                             : QPainter::CompositionMode_Source);
            break;
          case 0xEE:
            draw(img, QPainter::RasterOp_SourceOrDestination);
            break;
          case 0x88:
            draw(img, QPainter::RasterOp_SourceAndDestination);
            break;
          case 0x66:
            draw(img, QPainter::RasterOp_SourceXorDestination);
            break;
          case 0x44:
            draw(img, QPainter::RasterOp_SourceAndNotDestination);
            break;
          case 0x33:
            draw(img, QPainter::RasterOp_NotSource);
            break;
          case 0x11:
            draw(img, QPainter::RasterOp_NotSourceAndNotDestination);
            break;
          case 0xBB:
            draw(img, QPainter::RasterOp_NotSourceOrDestination);
            break;
          case 0xC0: {  // source AND brush colour
            // For 0xC0, each pixel's bits are ANDed with the brush colour and alpha is forced
            // opaque; without a brush, white leaves the source as it is.
            QImage m = img.convertToFormat(QImage::Format_RGB32);
            const QRgb b = s_.brush ? ToRgb(s_.brush->color) : qRgb(255, 255, 255);
            for (int yy = 0; yy < m.height(); ++yy) {
              auto *line = reinterpret_cast<QRgb *>(m.scanLine(yy));
              for (int xx = 0; xx < m.width(); ++xx) line[xx] = (line[xx] & b) | 0xFF000000u;
            }
            draw(m, QPainter::CompositionMode_Source);
            break;
          }
          default:
            draw(img, QPainter::CompositionMode_SourceOver);
            break;
        }
    }
    // Composition and smoothing are reset for whatever draws next.
    p_.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p_.setRenderHint(QPainter::SmoothPixmapTransform, false);
  }

  // BITBLT, STRETCHBLT, ALPHABLEND, TRANSPARENTBLT share one layout.
  void BltRecord(const EmfRecord &r) {
    const uint32_t type = r.Type();
    const int32_t x = r.I32(24), y = r.I32(28), cx = r.I32(32), cy = r.I32(36);
    const uint32_t rop = r.U32(40);
    const int32_t xs = r.I32(44), ys = r.I32(48);
    const uint32_t usage = r.U32(80), offBmi = r.U32(84), cbBmi = r.U32(88);
    const uint32_t offBits = r.U32(92), cbBits = r.U32(96);
    // BITBLT's source has the destination's size; the other three record types read their own
    // source size at 100 and 104.
    int32_t cxs = cx, cys = cy;
    if (type != EMR_BITBLT) {
      cxs = r.I32(100);
      cys = r.I32(104);
    }
    if (cbBmi == 0) {
      // Without a bitmap, ALPHABLEND and TRANSPARENTBLT draw nothing, while BITBLT and STRETCHBLT
      // run the pattern operation alone.
      if (type == EMR_ALPHABLEND || type == EMR_TRANSPARENTBLT) return;
      Blt(x, y, cx, cy, nullptr, QRectF(), rop);
      return;
    }
    if (type == EMR_ALPHABLEND) {
      // ALPHABLEND keeps its blend function in rop: bits 16 to 23 hold the constant alpha (255
      // opaque, 128 about half), and bit 24 keeps the source's per-pixel alpha, whose pixels are
      // then taken as premultiplied.
      const uint32_t sca = (rop >> 16) & 0xFF;
      const bool srcAlpha = (rop >> 24) & 1;
      QImage img = ReadDib(r, offBmi, cbBmi, offBits, cbBits, usage, srcAlpha);
      if (srcAlpha && img.format() == QImage::Format_ARGB32)
        img.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
      Blt(x, y, cx, cy, &img, QRectF(xs, ys, cxs, cys), 0x00CC0020, sca / 255.0);
      return;
    }
    QImage img = ReadDib(r, offBmi, cbBmi, offBits, cbBits, usage);
    if (type == EMR_TRANSPARENTBLT) {
      // TRANSPARENTBLT keeps its transparent colour in the rop field; the key is greyed like the
      // image so the two still match.
      const QRgb key = ToRgb(grey_ ? ColorToGray(rop) : rop) & 0xFFFFFF;
      img = img.convertToFormat(QImage::Format_ARGB32);
      for (int yy = 0; yy < img.height(); ++yy) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(yy));
        // Pixels of the key colour become fully transparent, and the rest draw as a plain copy.
        for (int xx = 0; xx < img.width(); ++xx)
          if ((line[xx] & 0xFFFFFF) == key) line[xx] = 0;
      }
      Blt(x, y, cx, cy, &img, QRectF(xs, ys, cxs, cys), 0x00CC0020);
      return;
    }
    Blt(x, y, cx, cy, &img, QRectF(xs, ys, cxs, cys), rop);
  }

  void StretchDIBits(const EmfRecord &r) {
    const int32_t x = r.I32(24), y = r.I32(28), xs = r.I32(32), ys = r.I32(36);
    const int32_t cxs = r.I32(40), cys = r.I32(44);
    const uint32_t offBmi = r.U32(48), cbBmi = r.U32(52), offBits = r.U32(56), cbBits = r.U32(60);
    const uint32_t usage = r.U32(64), rop = r.U32(68);
    const int32_t cx = r.I32(72), cy = r.I32(76);
    // Without a bitmap, only the raster operation runs, with the brush.
    if (cbBmi == 0) {
      Blt(x, y, cx, cy, nullptr, QRectF(), rop);
      return;
    }
    const QImage img = ReadDib(r, offBmi, cbBmi, offBits, cbBits, usage);
    Blt(x, y, cx, cy, &img, QRectF(xs, ys, cxs, cys), rop);
  }

  void SetDIBitsToDevice(const EmfRecord &r) {
    const int32_t x = r.I32(24), y = r.I32(28), xs = r.I32(32), ys = r.I32(36);
    const int32_t cxs = r.I32(40), cys = r.I32(44);
    const uint32_t offBmi = r.U32(48), cbBmi = r.U32(52), offBits = r.U32(56), cbBits = r.U32(60);
    const uint32_t usage = r.U32(64), startScan = r.U32(68), scans = r.U32(72);
    // Without 40 bytes of header there is nothing to rewrite or decode.
    if (cbBmi < 40) throw EEmfFormatError(QStringLiteral("bitmap info missing"));
    // The bits hold only scans lines from startScan: describe them as a DIB of
    // that height.
    QByteArray bmi(reinterpret_cast<const char *>(r.Block(offBmi, cbBmi, 1)), cbBmi);
    int32_t w = 0, h = 0;
    if (!DibSize(reinterpret_cast<const uchar *>(bmi.constData()), cbBmi, w, h))
      throw EEmfFormatError(QStringLiteral("unknown bitmap header"));
    // Turns the height into a positive row count; the most negative height clamps to INT32_MAX
    // instead of overflowing on negation.
    const int32_t fullHeight = h < 0 ? int32_t(std::min(-int64_t(h), int64_t(INT32_MAX))) : h;
    const int32_t rows = int32_t(std::min<uint32_t>(scans, uint32_t(std::max(fullHeight, 0))));
    if (ReadU32(reinterpret_cast<const uchar *>(bmi.constData())) >= 40) {
      // Sets the height in the copy bmi (offset 8 of a header of 40 bytes or more) to rows,
      // keeping its sign so the row order stays; the record's own bytes are left untouched.
      const int32_t nh = h < 0 ? -rows : rows;
      std::memcpy(bmi.data() + 8, &nh, 4);
    }
    QImage img = DibToImage(reinterpret_cast<const uchar *>(bmi.constData()), cbBmi,
                            cbBits ? r.Block(offBits, cbBits, 1) : nullptr, cbBits, usage);
    if (grey_) GreyBitmap(img);
    // Source rows counted from the bottom of the whole bitmap for bottom-up DIBs.
    // In floating point: the fields are outside input and their sums
    // overflow 32 bits.
    const double top =
        h < 0 ? double(ys) - startScan
              : (double(fullHeight) - ys - cys) - (double(fullHeight) - double(startScan) - rows);
    // The source has the destination's size, since this record never stretches. Bottom-up example:
    // height 100, startScan 20, 30 scans, ys 0, cys 30 give (100 - 0 - 30) - (100 - 20 - 30) = 70
    // - 50 = 20, row 20 of the 30-row image.
    Blt(x, y, cxs, cys, &img, QRectF(xs, top, cxs, cys), 0x00CC0020);
  }

  void GradientFill(const EmfRecord &r) {
    const uint32_t nVer = r.U32(24), nTri = r.U32(28), mode = r.U32(32);
    const uchar *v = r.Block(36, nVer, 16);
    // Triangle items are three 4-byte vertex indices; rectangle items are two.
    const uint32_t itemSize = mode == 2 ? 12 : 8;
    const uchar *items = r.Block(36 + uint64_t(nVer) * 16, nTri, itemSize);
    auto vertex = [&](uint32_t i, QPointF &pt, QColor &c) {
      if (i >= nVer) throw EEmfFormatError(QStringLiteral("gradient vertex %1 missing").arg(i));
      const uchar *q = v + 16 * size_t(i);
      pt = QPointF(ReadI32(q), ReadI32(q + 4));
      uint32_t rgb =
          (ReadU16(q + 8) >> 8) | (ReadU16(q + 10) >> 8) << 8 | (ReadU16(q + 12) >> 8) << 16;
      // Vertex colours are 16 bits per channel and only the high byte of each is used, so 0xFF00
      // gives 0xFF.
      c = QColor::fromRgb(ToRgb(Grey(rgb)));
    };
    p_.setPen(Qt::NoPen);
    for (uint32_t i = 0; i < nTri; ++i) {
      const uchar *q = items + size_t(i) * itemSize;
      // Mode 0 shades along x and mode 1 along y, between the two vertices' colours, over the
      // rectangle the two vertices span.
      if (mode == 0 || mode == 1) {
        QPointF a, b;
        QColor ca, cb;
        vertex(ReadU32(q), a, ca);
        vertex(ReadU32(q + 4), b, cb);
        QLinearGradient g(a, mode == 0 ? QPointF(b.x(), a.y()) : QPointF(a.x(), b.y()));
        g.setColorAt(0, ca);
        g.setColorAt(1, cb);
        p_.setTransform(M());
        p_.setBrush(g);
        p_.drawRect(NormRect(a.x(), a.y(), b.x(), b.y()));
      } else if (mode == 2) {
        QPointF pt[3];
        QColor c[3];
        for (int k = 0; k < 3; ++k) vertex(ReadU32(q + 4 * k), pt[k], c[k]);
        Triangle(pt, c);
      } else {
        throw EEmfFormatError(QStringLiteral("gradient mode %1").arg(mode));
      }
    }
  }

  void Triangle(const QPointF *logical, const QColor *c) {
    const QTransform m = M();
    QPointF d[3];
    for (int k = 0; k < 3; ++k) d[k] = m.map(logical[k]);
    // Cut to the page before the box becomes integers.
    const QRectF box = QPolygonF({d[0], d[1], d[2]}).boundingRect().intersected(pageClip_);
    if (box.isEmpty()) return;
    // The area is also kept within the device, so the image never exceeds the painter's surface.
    const QRect area =
        box.toAlignedRect().intersected(QRect(0, 0, p_.device()->width(), p_.device()->height()));
    if (area.isEmpty()) return;
    // Each triangle is shaded pixel by pixel: their work together stays
    // within a few pages' worth.
    const double pixels = double(area.width()) * area.height();
    // A refused triangle spends no budget; an accepted one spends its whole area, however much of
    // it the triangle covers.
    if (pixels > shadingBudget_)
      throw EEmfFormatError(QStringLiteral("gradient triangles beyond a few pages of shading"));
    shadingBudget_ -= pixels;
    // den is twice the triangle's signed area; zero means the points lie on a line, and nothing is
    // drawn.
    const double den = (d[1].y() - d[2].y()) * (d[0].x() - d[2].x()) +
                       (d[2].x() - d[1].x()) * (d[0].y() - d[2].y());
    if (den == 0) return;
    QImage img(area.size(), QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    for (int y = 0; y < area.height(); ++y) {
      auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
      const double py = area.top() + y + 0.5;
      for (int x = 0; x < area.width(); ++x) {
        const double px = area.left() + x + 0.5;
        // These are the barycentric weights of the pixel centre; a pixel with any negative weight
        // lies outside and stays transparent.
        const double w0 =
            ((d[1].y() - d[2].y()) * (px - d[2].x()) + (d[2].x() - d[1].x()) * (py - d[2].y())) /
            den;
        const double w1 =
            ((d[2].y() - d[0].y()) * (px - d[2].x()) + (d[0].x() - d[2].x()) * (py - d[2].y())) /
            den;
        const double w2 = 1 - w0 - w1;
        if (w0 < 0 || w1 < 0 || w2 < 0) continue;
        // Each colour is the weighted sum of the three vertex colours, rounded by adding 0.5.
        line[x] = qRgb(int(w0 * c[0].red() + w1 * c[1].red() + w2 * c[2].red() + 0.5),
                       int(w0 * c[0].green() + w1 * c[1].green() + w2 * c[2].green() + 0.5),
                       int(w0 * c[0].blue() + w1 * c[1].blue() + w2 * c[2].blue() + 0.5));
      }
    }
    // The image is in device pixels, so it is drawn with no transform.
    p_.setTransform(QTransform());
    p_.drawImage(area.topLeft(), img);
  }

  // ---- Text -----------------------------------------------------------------

  QRawFont &RawFont(TGdiObject &f) {
    if (!f.rawFont) {
      QFont qf(f.font.faceName.isEmpty() ? QStringLiteral("Liberation Sans") : f.font.faceName);
      // Built at 100 pixels to measure the font, then set to its em size below.
      qf.setPixelSize(100);
      // Weight 0 counts as 400, and other weights are clamped to Qt's range of 1 to 1000.
      qf.setWeight(QFont::Weight(std::clamp(f.font.weight ? f.font.weight : 400, 1, 1000)));
      qf.setItalic(f.font.italic);
      qf.setStyleStrategy(QFont::StyleStrategy(QFont::NoAntialias | QFont::PreferMatch));
      QRawFont raw = QRawFont::fromFont(qf);
      // A face that does not load falls back to Liberation Sans.
      if (!raw.isValid()) {
        qf.setFamily(QStringLiteral("Liberation Sans"));
        raw = QRawFont::fromFont(qf);
      }
      double em = 16;
      if (f.font.height < 0) {
        em = -double(f.font.height);
      } else if (f.font.height > 0 && raw.isValid()) {
        const double cell = raw.ascent() + raw.descent();
        // Positive heights are cell heights: height 20 with ascent plus descent of 125 at 100
        // pixels gives em = 20 * 100 / 125 = 16.
        em = cell > 0 ? f.font.height * 100.0 / cell : f.font.height;
      }
      f.emSize = em;
      // Sizes beyond the limit are refused when drawn (Text); the engine
      // never sees them.
      if (raw.isValid()) raw.setPixelSize(std::clamp(em, 0.01, kMaxFontEm));
      const QByteArray maxp = raw.isValid() ? raw.fontTable("maxp") : QByteArray();
      // Takes the glyph count from bytes 4 and 5 of the TrueType maxp table, big-endian; a shorter
      // table leaves 0, meaning unknown.
      if (maxp.size() >= 6) f.glyphCount = uint32_t(uchar(maxp[4])) << 8 | uint32_t(uchar(maxp[5]));
      f.rawFont = std::make_shared<QRawFont>(raw);
    }
    return *f.rawFont;
  }

  // One text run: UTF-16 text or glyph indices, optional advances (and
  // vertical offsets with ETO_PDY), at ref in logical units.
  void Text(QPointF ref, const QString &text, const QVector<double> &dx, const QVector<double> &dy,
            uint32_t options, const QRectF *rcl) {
    // With no font selected, stock font 13 is used.
    GdiObjectPtr font = s_.font ? s_.font : stock_[13];
    QRawFont &raw = RawFont(*font);
    if (!raw.isValid()) throw EEmfFormatError(QStringLiteral("no font for the text"));
    if (!(font->emSize <= kMaxFontEm))
      throw EEmfFormatError(QStringLiteral("font size out of range"));
    const bool updateCp = s_.textAlign & TA_UPDATECP;
    // With TA_UPDATECP the run starts at the current position instead of its own reference point.
    if (updateCp) ref = s_.curPos;

    QVector<quint32> glyphs;
    // Glyph indices at or past the font's glyph count become 0; with an unknown count, all indices
    // pass.
    if (options & ETO_GLYPH_INDEX) {
      // Indices the font does not have draw its missing-glyph box.
      for (QChar ch : text)
        glyphs << (font->glyphCount && ch.unicode() >= font->glyphCount ? 0u : ch.unicode());
    } else {
      glyphs.resize(text.size());
      int n = int(glyphs.size());
      // A failed lookup draws no glyphs at all, though alignment and the background still run.
      if (!raw.glyphIndexesForChars(text.constData(), int(text.size()), glyphs.data(), &n)) n = 0;
      glyphs.resize(n);
    }
    QVector<QPointF> advances = raw.advancesForGlyphIndexes(glyphs);
    double xScale = 1.0;
    // The width scale stretches the run horizontally: lfWidth 10 against an average width of 8
    // gives 1.25.
    if (font->font.width > 0 && raw.averageCharWidth() > 0)
      xScale = font->font.width / raw.averageCharWidth();
    QVector<QPointF> positions;
    positions.reserve(glyphs.size());
    double x = 0, y = 0;
    for (int i = 0; i < glyphs.size(); ++i) {
      // Positions are stored divided by xScale, because textTransform multiplies x by it again.
      positions << QPointF(x / xScale, y);
      // Record advances replace the font's own; with ETO_PDY, their vertical parts move y up in
      // text space.
      if (i < dx.size()) {
        x += dx[i];
        if (i < dy.size()) y -= dy[i];
      } else {
        // Glyphs beyond the record's advance list use the font's advances, scaled.
        x += advances[i].x() * xScale;
      }
    }
    const double width = x;
    double x0 = 0, base = 0;
    switch (s_.textAlign & TA_HMASK) {
      case TA_CENTER:
        // TA_CENTER shifts the run back by half its width, TA_RIGHT by all of it; left alignment
        // (0) leaves it in place.
        x0 = -width / 2;
        break;
      case TA_RIGHT:
        x0 = -width;
        break;
      default:
        break;
    }
    switch (s_.textAlign & TA_VMASK) {
      case TA_BASELINE:
        base = 0;
        break;
      case TA_BOTTOM:
        base = -raw.descent();
        break;
      default:
        // Anything other than baseline or bottom means top, so the glyphs move down by the ascent.
        base = raw.ascent();
        break;
    }
    for (QPointF &pt : positions) pt += QPointF(x0 / xScale, base);

    // Text space: x along the baseline, y downwards, upright on the page.
    const QTransform m = M();
    // Escapement is in tenths of a degree, so 900 turns the baseline by 90 degrees.
    const double a = font->font.escapement / 10.0 * M_PI / 180.0;
    const double ca = std::cos(a), sa = std::sin(a);
    QTransform t;
    // A mirroring mapping flips y in text space as well, so the glyphs stay upright on the page
    // instead of mirrored.
    if (m.determinant() >= 0)
      t = QTransform(ca, -sa, sa, ca, ref.x(), ref.y());  // rotate by -a (y down)
    else
      t = QTransform(ca, sa, sa, -ca, ref.x(), ref.y());  // rotate by a, flip y
    const QTransform textTransform = QTransform::fromScale(xScale, 1) * t * m;
    const bool visible =
        GlyphsVisible(textTransform, font->emSize, positions, x0 / xScale, (x0 + width) / xScale,
                      base - raw.ascent(), base + raw.descent(), !glyphs.isEmpty());
    // The new current position is the run's end, back in logical units.
    if (updateCp) s_.curPos = t.map(QPointF(x0 + width, 0));

    if (inPath_) {
      // Inside a path the glyph outlines become part of it.
      if (!visible) return;
      // An invisible run adds nothing to the path; a visible one adds each glyph's outline in
      // device space.
      EndFigure();
      for (int i = 0; i < glyphs.size(); ++i)
        path_.addPath(textTransform.map(raw.pathForGlyph(glyphs[i]).translated(positions[i])));
      GuardPath();
      return;
    }
    // The rectangle in device pixels, cut to the page when it reaches
    // beyond what Qt turns into integers.
    QPainterPath cutRect;
    bool rectFits = false;
    if (rcl) {
      // rectFits decides how both the opaque fill and the clip below are done.
      rectFits = WithinLimit(m.mapRect(*rcl), kCoordLimit);
      if (!rectFits) cutRect.addPolygon(ClipPolygon(m.map(QPolygonF(*rcl)), pageClip_));
    }
    if ((options & ETO_OPAQUE) && rcl) {
      const QColor bk = QColor::fromRgb(ToRgb(s_.bkColor));
      if (rectFits) {
        p_.setTransform(m);
        p_.fillRect(*rcl, bk);
      } else {
        p_.setTransform(QTransform());
        p_.fillPath(cutRect, bk);
      }
    }
    if (!visible) return;
    // Saved because the clipping and transform below apply to this run only.
    p_.save();
    // The background of a run is filled here (bkMode below); the painter's
    // own opaque mode, left by a path drawn before, must not draw the glyphs.
    p_.setBackgroundMode(Qt::TransparentMode);
    if ((options & ETO_CLIPPED) && rcl) {
      if (rectFits) {
        p_.setTransform(m);
        p_.setClipRect(*rcl, Qt::IntersectClip);
      } else {
        p_.setTransform(QTransform());
        p_.setClipPath(cutRect, Qt::IntersectClip);
      }
    }
    p_.setTransform(textTransform);
    // An opaque background fills the run's line box unless ETO_OPAQUE has already filled the
    // rectangle.
    if (s_.bkMode == OPAQUE && !(options & ETO_OPAQUE))
      p_.fillRect(
          QRectF(x0 / xScale, base - raw.ascent(), width / xScale, raw.ascent() + raw.descent()),
          QColor::fromRgb(ToRgb(s_.bkColor)));
    const QColor color = QColor::fromRgb(ToRgb(s_.textColor));
    if (!glyphs.isEmpty()) {
      QGlyphRun run;
      run.setRawFont(raw);
      run.setGlyphIndexes(glyphs);
      run.setPositions(positions);
      p_.setPen(color);
      p_.drawGlyphRun(QPointF(0, 0), run);
    }
    if (font->font.underline || font->font.strikeOut) {
      // Underline and strike-out are at least half a pixel thick, in text space.
      const double thick = std::max(raw.lineThickness(), 0.5);
      if (font->font.underline)
        p_.fillRect(QRectF(x0 / xScale, base + raw.underlinePosition(), width / xScale, thick),
                    color);
      if (font->font.strikeOut)
        p_.fillRect(QRectF(x0 / xScale, base - raw.xHeight() / 2, width / xScale, thick), color);
    }
    p_.restore();
  }

  // Whether a text run shows on the page; a run the painter cannot draw
  // fails the record. Checked in text space (x along the baseline, before
  // the font's width scale; em the font's size) from the glyph positions,
  // the run's extent [left, right] and the line [top, bottom].
  bool GlyphsVisible(const QTransform &textTransform, double em, const QVector<QPointF> &positions,
                     double left, double right, double top, double bottom, bool glyphs) const {
    if (glyphs) {
      // Glyphs larger than the page (in either direction, the font's width
      // included) or too small for a pixel: Qt's glyph cache fails on both.
      const double ax = em * std::hypot(textTransform.m11(), textTransform.m12());
      const double ay = em * std::hypot(textTransform.m21(), textTransform.m22());
      if (!(ax <= pageLimit_ && ay <= pageLimit_))
        throw EEmfFormatError(QStringLiteral("font too large for the page"));
      if (!(ax >= kMinGlyph && ay >= kMinGlyph))
        throw EEmfFormatError(QStringLiteral("font too small to draw"));
    }
    double x0 = std::min(left, right), x1 = std::max(left, right);
    double y0 = std::min(top, bottom), y1 = std::max(top, bottom);
    for (const QPointF &pt : positions) {
      x0 = std::min(x0, pt.x());
      x1 = std::max(x1, pt.x());
      y0 = std::min(y0, pt.y());
      y1 = std::max(y1, pt.y());
    }
    // The box around the positions and the line is widened by an em on each side, so glyph
    // outlines that reach beyond their origins count.
    const QRectF box = QRectF(QPointF(x0, y0), QPointF(x1, y1)).adjusted(-em, -em, em, em);
    const QRectF dev = textTransform.mapRect(box);
    // Within the limits, visibility comes down to the page test alone.
    if (WithinLimit(box, kCoordLimit) && WithinLimit(dev, kCoordLimit))
      return dev.intersects(pageClip_);
    // A box out of range that touches the page fails the record, as does a non-finite one.
    if (!WithinLimit(dev, std::numeric_limits<double>::max()) || dev.intersects(pageClip_))
      throw EEmfFormatError(QStringLiteral("text run out of range"));
    return false;  // wholly beside the page
  }

  // EMRTEXT at off inside r; wide text or 8-bit text.
  void EmrText(const EmfRecord &r, uint32_t off, bool wide) {
    const QPointF ref = r.PointL(off);
    // The EMRTEXT fields are the reference point, character count, string offset, options, the
    // rectangle at 20 and the advance offset at 36; offsets count from the record's start.
    const uint32_t n = r.U32(off + 8), offString = r.U32(off + 12), options = r.U32(off + 16);
    int32_t l, t, rr, b;
    r.RectL(off + 20, l, t, rr, b);
    const uint32_t offDx = r.U32(off + 36);
    QString text;
    if (wide) {
      const uchar *s = r.Block(offString, n, 2);
      text.resize(n);
      for (uint32_t i = 0; i < n; ++i) text[i] = QChar(ReadU16(s + 2 * i));
    } else {
      const uchar *s = r.Block(offString, n, 1);
      if (options & ETO_GLYPH_INDEX) {
        text.resize(n);
        // 8-bit glyph indices are kept as numbers, while 8-bit text goes through the ANSI
        // conversion.
        for (uint32_t i = 0; i < n; ++i) text[i] = QChar(s[i]);
      } else {
        text = AnsiToString(reinterpret_cast<const char *>(s), n);
      }
    }
    QVector<double> dx, dy;
    if (offDx && n) {
      const bool pdy = options & ETO_PDY;
      // With ETO_PDY each entry holds an x and a y advance, 8 bytes per character instead of 4.
      const uchar *d = r.Block(offDx, uint64_t(n) * (pdy ? 2 : 1), 4);
      for (uint32_t i = 0; i < n; ++i) {
        if (pdy) {
          dx << ReadI32(d + 8 * i);
          dy << ReadI32(d + 8 * i + 4);
        } else {
          dx << ReadI32(d + 4 * i);
        }
      }
    }
    const QRectF rcl = NormRect(l, t, rr, b);
    Text(ref, text, dx, dy, options, &rcl);
  }

  void SmallTextOut(const EmfRecord &r) {
    const QPointF ref = r.PointL(8);
    const uint32_t n = r.U32(16), options = r.U32(20);
    // The rectangle at 36 is present unless ETO_NO_RECT is set; the characters follow it, or start
    // at 36 without it.
    uint32_t off = 36;
    QRectF rcl;
    if (!(options & ETO_NO_RECT)) {
      int32_t l, t, rr, b;
      r.RectL(36, l, t, rr, b);
      rcl = NormRect(l, t, rr, b);
      off += 16;
    }
    QString text;
    // ETO_SMALL_CHARS stores one byte per character; otherwise each takes two.
    if (options & ETO_SMALL_CHARS) {
      const uchar *s = r.Block(off, n, 1);
      if (options & ETO_GLYPH_INDEX) {
        text.resize(n);
        for (uint32_t i = 0; i < n; ++i) text[i] = QChar(s[i]);
      } else {
        text = AnsiToString(reinterpret_cast<const char *>(s), n);
      }
    } else {
      const uchar *s = r.Block(off, n, 2);
      text.resize(n);
      for (uint32_t i = 0; i < n; ++i) text[i] = QChar(ReadU16(s + 2 * i));
    }
    Text(ref, text, {}, {}, options, (options & ETO_NO_RECT) ? nullptr : &rcl);
  }

  // ---- Dispatch -------------------------------------------------------------

  // A world transform: finite and invertible, with scales a page can use.
  static QTransform World(const QTransform &t) {
    // These limits are looser than M()'s, which still check the combined mapping.
    if (!SaneMapping(t, 1e-9, 1e9, 1e15))
      throw EEmfFormatError(QStringLiteral("world transform out of range"));
    return t;
  }

  void Dispatch(const EmfRecord &r) {
    // Mapping records go to TMapping first, and each one invalidates the cached M().
    if (s_.Apply(r, pxPerMmX_, pxPerMmY_)) {
      MappingChanged();
      return;
    }
    const uint32_t type = r.Type();
    switch (type) {
      case EMR_HEADER:
      case EMR_EOF:
      // These records are accepted and ignored, so they are not logged as unknown.
      case EMR_GDICOMMENT:
      case EMR_SETMAPPERFLAGS:
      case EMR_SETCOLORADJUSTMENT:
      case EMR_SETICMMODE:
      case EMR_CREATECOLORSPACE:
      case EMR_SETCOLORSPACE:
      case EMR_DELETECOLORSPACE:
      case EMR_GLSRECORD:
      case EMR_GLSBOUNDEDRECORD:
      case EMR_PIXELFORMAT:
      case EMR_COLORCORRECTPALETTE:
      case EMR_SETICMPROFILEA:
      case EMR_SETICMPROFILEW:
      case EMR_REALIZEPALETTE:
      case EMR_SETPALETTEENTRIES:
      case EMR_RESIZEPALETTE:
      case EMR_FLATTENPATH:
      case EMR_EXTFLOODFILL:
      case EMR_PLGBLT:
      case EMR_SETMETARGN:
        return;
      // State.
      case EMR_SETBRUSHORGEX:
        s_.brushOrg = r.PointL(8);
        return;
      case EMR_SETBKMODE:
        s_.bkMode = r.I32(8);
        return;
      case EMR_SETPOLYFILLMODE:
        s_.polyFillMode = r.I32(8);
        return;
      case EMR_SETROP2:
        s_.rop2 = r.I32(8);
        return;
      case EMR_SETSTRETCHBLTMODE:
        s_.stretchMode = r.I32(8);
        return;
      case EMR_SETTEXTALIGN:
        s_.textAlign = r.U32(8);
        return;
      case EMR_SETTEXTCOLOR:
        s_.textColor = Grey(r.U32(8));
        return;
      case EMR_SETBKCOLOR:
        s_.bkColor = Grey(r.U32(8));
        return;
      case EMR_SETARCDIRECTION:
        s_.arcDirection = r.I32(8);
        return;
      case EMR_SETMITERLIMIT: {
        const uint32_t v = r.U32(8);
        // A value above 0x10000 is read as the bits of a float and a smaller one as a whole
        // number, so 10 gives 10.0.
        const double limit = v > 0x10000 ? double(ReadF32(r.Data() + 8)) : double(v);
        if (!(limit >= 0 && limit <= 1e4))
          throw EEmfFormatError(QStringLiteral("miter limit out of range"));
        s_.miterLimit = limit;
        return;
      }
      case EMR_MOVETOEX:
        s_.curPos = r.PointL(8);
        // Inside a path, a move starts a new figure at the mapped point.
        if (inPath_) PathMoveTo(s_.curPos);
        return;
      case EMR_SAVEDC:
        saved_.push_back(s_);
        return;
      case EMR_RESTOREDC: {
        const int32_t rel = r.I32(8);
        // A negative value counts back from the last save; a positive one is a 1-based position.
        // With 3 saves, -1 gives target 2, the newest; 1 gives 0 and empties the stack; 0 gives -1
        // and fails.
        int64_t target = rel < 0 ? int64_t(saved_.size()) + rel : int64_t(rel) - 1;
        if (target < 0 || target >= int64_t(saved_.size()))
          throw EEmfFormatError(QStringLiteral("no saved state %1").arg(rel));
        s_ = saved_[size_t(target)];
        saved_.resize(size_t(target));
        MappingChanged();
        // The restored clip is set on the painter at once.
        ApplyClip();
        return;
      }
      case EMR_SETWORLDTRANSFORM: {
        const XForm x = r.Transform(8);
        s_.world = World(QTransform(x.eM11, x.eM12, x.eM21, x.eM22, x.eDx, x.eDy));
        MappingChanged();
        return;
      }
      case EMR_MODIFYWORLDTRANSFORM: {
        const XForm x = r.Transform(8);
        const QTransform t(x.eM11, x.eM12, x.eM21, x.eM22, x.eDx, x.eDy);
        // Mode 1 resets to identity, 2 applies t before the world transform, 3 applies it after,
        // and 4 replaces it; each factor and each product must pass World.
        switch (r.U32(32)) {
          case 1:
            s_.world = QTransform();
            break;
          case 2:
            s_.world = World(World(t) * s_.world);
            break;
          case 3:
            s_.world = World(s_.world * World(t));
            break;
          case 4:
            s_.world = World(t);
            break;
          default:
            throw EEmfFormatError(QStringLiteral("transform mode"));
        }
        MappingChanged();
        return;
      }
      // Objects.
      case EMR_CREATEPEN: {
        auto o = NewObject(OBJ_PEN);
        o->penStyle = r.U32(12);
        // Only the x of the pen's width point at 16 is used.
        o->penWidth = r.I32(16);
        o->color = Grey(r.U32(24));
        Store(r.U32(8), o);
        return;
      }
      case EMR_EXTCREATEPEN: {
        auto o = NewObject(OBJ_EXTPEN);
        o->penStyle = r.U32(28);
        o->penWidth = r.U32(32);
        o->brushStyle = r.U32(36);
        o->color = Grey(r.U32(40));
        o->hatch = r.U32(44);
        const uint32_t entries = r.U32(48);
        // User dashes are read only for PS_USERSTYLE pens that have entries.
        if ((o->penStyle & PS_STYLE_MASK) == PS_USERSTYLE && entries) {
          const uchar *e = r.Block(52, entries, 4);
          for (uint32_t i = 0; i < entries; ++i) o->dashes << ReadU32(e + 4 * i);
        }
        const uint32_t cbBmi = r.U32(16);
        // Pattern pens keep an image decoded from the record's bitmap.
        if (cbBmi && (o->brushStyle == BS_DIBPATTERNPT || o->brushStyle == BS_DIBPATTERN ||
                      o->brushStyle == BS_PATTERN))
          o->pattern = ReadDib(r, r.U32(12), cbBmi, r.U32(20), r.U32(24), 0);
        Store(r.U32(8), o);
        return;
      }
      case EMR_CREATEBRUSHINDIRECT: {
        auto o = NewObject(OBJ_BRUSH);
        o->brushStyle = r.U32(12);
        o->color = Grey(r.U32(16));
        o->hatch = r.U32(20);
        Store(r.U32(8), o);
        return;
      }
      case EMR_CREATEDIBPATTERNBRUSHPT:
      case EMR_CREATEMONOBRUSH: {
        auto o = NewObject(OBJ_BRUSH);
        o->brushStyle = BS_DIBPATTERNPT;
        // Monochrome brushes decode with usage 0.
        const uint32_t usage = type == EMR_CREATEMONOBRUSH ? 0 : r.U32(12);
        o->pattern = ReadDib(r, r.U32(16), r.U32(20), r.U32(24), r.U32(28), usage);
        if (type == EMR_CREATEMONOBRUSH) {
          // Monochrome brushes draw their 0 bits in the text colour and
          // their 1 bits in the background colour.
          const QRgb fg = ToRgb(s_.textColor), bg = ToRgb(s_.bkColor);
          // The colours are those in force at creation, so later text or background colour changes
          // do not reach the brush.
          QImage &img = o->pattern;
          for (int y = 0; y < img.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
            // Dark pixels (grey under 128) take the text colour, and light ones the background
            // colour.
            for (int x = 0; x < img.width(); ++x) line[x] = qGray(line[x]) < 128 ? fg : bg;
          }
        }
        Store(r.U32(8), o);
        return;
      }
      case EMR_EXTCREATEFONTINDIRECTW: {
        auto o = NewObject(OBJ_FONT);
        LogFontW &f = o->font;
        f.height = r.I32(12);
        f.width = r.I32(16);
        f.escapement = r.I32(20);
        f.orientation = r.I32(24);
        f.weight = r.I32(28);
        f.italic = r.U8(32);
        f.underline = r.U8(33);
        f.strikeOut = r.U8(34);
        f.charSet = r.U8(35);
        f.outPrecision = r.U8(36);
        f.clipPrecision = r.U8(37);
        f.quality = r.U8(38);
        f.pitchAndFamily = r.U8(39);
        const uchar *name = r.Block(40, 32, 2);
        // The face name is at most 32 UTF-16 units, ending at the first NUL.
        for (int i = 0; i < 32; ++i) {
          const char16_t ch = ReadU16(name + 2 * i);
          if (!ch) break;
          f.faceName += QChar(ch);
        }
        Store(r.U32(8), o);
        return;
      }
      case EMR_CREATEPALETTE: {
        auto o = NewObject(OBJ_PAL);
        // The palette entry count is 16-bit at 14; each entry is 4 bytes, red first.
        const uint32_t n = r.U16(14);
        const uchar *e = r.Block(16, n, 4);
        for (uint32_t i = 0; i < n; ++i) o->palette << qRgb(e[4 * i], e[4 * i + 1], e[4 * i + 2]);
        Store(r.U32(8), o);
        return;
      }
      case EMR_SELECTOBJECT:
      case EMR_SELECTPALETTE: {
        const uint32_t index = r.U32(8);
        GdiObjectPtr o = Lookup(index);
        if (!o) throw EEmfFormatError(QStringLiteral("no object at index %1").arg(index));
        // Objects of other types are accepted without changing the selection.
        switch (o->type) {
          case OBJ_PEN:
          case OBJ_EXTPEN:
            s_.pen = o;
            break;
          case OBJ_BRUSH:
            s_.brush = o;
            break;
          case OBJ_FONT:
            s_.font = o;
            break;
          case OBJ_PAL:
            s_.palette = o;
            break;
          default:
            break;
        }
        return;
      }
      case EMR_DELETEOBJECT: {
        const uint32_t index = r.U32(8);
        // Stock objects are never deleted.
        if (index & 0x80000000u) return;
        if (!handles_.At(index))
          throw EEmfFormatError(QStringLiteral("no object at index %1").arg(index));
        // Only the slot is emptied; an object still selected lives on in s_ through its shared
        // pointer.
        handles_.objects[index].reset();
        return;
      }
      // Lines and shapes.
      case EMR_LINETO: {
        const QPointF to = r.PointL(8);
        if (inPath_) {
          ContinueFigure(to);
          return;
        }
        QPainterPath path;
        path.moveTo(s_.curPos);
        path.lineTo(to);
        OpenFigure(path);
        // Outside a path, the line draws at once and curPos moves to its end.
        s_.curPos = to;
        return;
      }
      case EMR_SETPIXELV: {
        const QPointF pt = r.PointL(8);
        const QPointF dev = M().map(pt);
        // Pixels off the page are skipped; any other pixel fills one device pixel at the rounded
        // point.
        if (!pageClip_.contains(dev)) return;
        p_.setTransform(QTransform());
        p_.fillRect(QRect(dev.toPoint(), QSize(1, 1)), QColor::fromRgb(ToRgb(Grey(r.U32(16)))));
        return;
      }
      case EMR_RECTANGLE:
      case EMR_ELLIPSE:
      case EMR_ROUNDRECT: {
        int32_t l, t, rr, b;
        r.RectL(8, l, t, rr, b);
        const QRectF box = NormRect(l, t, rr, b);
        QPainterPath path;
        // The rounded rectangle's corner ellipse width and height are halved into radii.
        if (type == EMR_RECTANGLE)
          path.addRect(box);
        else if (type == EMR_ELLIPSE)
          path.addEllipse(box);
        else
          path.addRoundedRect(box, std::fabs(double(r.I32(24))) / 2.0,
                              std::fabs(double(r.I32(28))) / 2.0);
        Shape(path, true, true);
        return;
      }
      case EMR_ARC:
      case EMR_ARCTO:
      case EMR_CHORD:
      case EMR_PIE: {
        QRectF box;
        double start, sweep;
        QPointF ps, pe;
        ArcGeometry(r, box, start, sweep, ps, pe);
        QPainterPath path;
        // A pie adds the centre, a chord closes the arc's two ends, an arc only strokes, and an
        // arcto draws a line from the current position to the arc's start and leaves curPos at the
        // arc's end.
        if (type == EMR_PIE) {
          path.moveTo(box.center());
          path.arcTo(box, start, sweep);
          path.closeSubpath();
          Shape(path, true, true);
        } else if (type == EMR_CHORD) {
          path.arcMoveTo(box, start);
          path.arcTo(box, start, sweep);
          path.closeSubpath();
          Shape(path, true, true);
        } else if (type == EMR_ARC) {
          path.arcMoveTo(box, start);
          path.arcTo(box, start, sweep);
          Shape(path, false, true);
        } else {
          path.moveTo(s_.curPos);
          path.lineTo(ps);
          path.arcTo(box, start, sweep);
          OpenFigure(path);
          s_.curPos = pe;
        }
        return;
      }
      case EMR_ANGLEARC: {
        const QPointF c = r.PointL(8);
        const double radius = r.U32(16);
        const double start = r.F32(20), sweep = r.F32(24);
        if (!std::isfinite(start) || !std::isfinite(sweep))
          throw EEmfFormatError(QStringLiteral("arc angles out of range"));
        // The radius field is unsigned, so the box is never inverted.
        const QRectF box(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius);
        QPainterPath path;
        path.moveTo(s_.curPos);
        QPainterPath tmp;
        tmp.arcMoveTo(box, start);
        path.lineTo(tmp.currentPosition());
        path.arcTo(box, start, sweep);
        OpenFigure(path);
        // curPos ends at the arc's end, in logical units.
        s_.curPos = path.currentPosition();
        return;
      }
      case EMR_POLYBEZIER:
      case EMR_POLYGON:
      case EMR_POLYLINE:
      case EMR_POLYBEZIERTO:
      case EMR_POLYLINETO:
        Poly(r, false);
        return;
      case EMR_POLYBEZIER16:
      case EMR_POLYGON16:
      case EMR_POLYLINE16:
      case EMR_POLYBEZIERTO16:
      case EMR_POLYLINETO16:
        Poly(r, true);
        return;
      case EMR_POLYPOLYLINE:
      case EMR_POLYPOLYGON:
        PolyPoly(r, false);
        return;
      case EMR_POLYPOLYLINE16:
      case EMR_POLYPOLYGON16:
        PolyPoly(r, true);
        return;
      case EMR_POLYDRAW:
        PolyDraw(r, false);
        return;
      case EMR_POLYDRAW16:
        PolyDraw(r, true);
        return;
      // Paths.
      case EMR_BEGINPATH:
        inPath_ = true;
        // The storage of the last drawn path is used again: a page of
        // glyphs makes a path for each of them.
        spare_.clear();
        // spare_ is cleared and swapped in, so path_ starts empty on reused storage and the
        // previous path_ is discarded.
        spare_.setFillRule(Qt::OddEvenFill);
        path_.swap(spare_);
        spare_ = QPainterPath();
        figureStart_ = -1;
        return;
      case EMR_ENDPATH:
        // The path is kept for a later fill, stroke, widen or clip record.
        inPath_ = false;
        EndFigure();
        return;
      case EMR_ABORTPATH:
        inPath_ = false;
        // ABORTPATH discards the path, and nothing is drawn.
        path_ = QPainterPath();
        figureStart_ = -1;
        return;
      case EMR_CLOSEFIGURE:
        if (inPath_) {
          // Closing resets figureStart_, so EndFigure leaves the closed figure alone.
          path_.closeSubpath();
          figureStart_ = -1;
        }
        return;
      case EMR_FILLPATH:
      case EMR_STROKEANDFILLPATH:
      case EMR_STROKEPATH: {
        inPath_ = false;
        EndFigure();
        // The path moves into spare_ and is drawn from there, and its storage is kept for the next
        // BEGINPATH.
        spare_.swap(path_);
        path_ = QPainterPath();
        DrawPathDevice(spare_, type != EMR_STROKEPATH, type != EMR_FILLPATH);
        return;
      }
      case EMR_WIDENPATH: {
        const QPen pen = MakePen(Scale());
        QPainterPathStroker stroker(pen);
        // Widening never makes a stroke thinner than one pixel.
        if (stroker.width() < 1) stroker.setWidth(1);
        // Every dash becomes a figure of its own: a pattern that would cut
        // the path into more figures than a path may hold widens solid.
        if (pen.style() != Qt::SolidLine && pen.style() != Qt::NoPen) {
          double pattern = 0;
          for (qreal v : pen.dashPattern()) pattern += v;
          // Example: a path 10000 pixels long with a pattern sum of 4 and width 2 gives 1250
          // dashes, under the limit of 2^18 / 16 = 16384.
          const double dashes = path_.length() / std::max(pattern * stroker.width(), 1e-9);
          if (!(dashes <= kMaxPathElements / 16)) stroker.setDashPattern(Qt::SolidLine);
        }
        EndFigure();
        path_ = stroker.createStroke(path_);
        GuardPath();
        return;
      }
      case EMR_SELECTCLIPPATH: {
        inPath_ = false;
        QPainterPath path = path_;
        // The fill rule is the poly fill mode in force at the time of selection.
        path.setFillRule(s_.polyFillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
        path_ = QPainterPath();
        figureStart_ = -1;
        Combine(PathRegion(path), r.I32(8));
        return;
      }
      // Clipping.
      case EMR_INTERSECTCLIPRECT:
      case EMR_EXCLUDECLIPRECT: {
        int32_t l, t, rr, b;
        r.RectL(8, l, t, rr, b);
        // Cut to the page before the corners become integers.
        const QPolygonF dev = ClipPolygon(M().map(QPolygonF(NormRect(l, t, rr, b))), pageClip_);
        const QRegion region =
            dev.size() < 3 ? QRegion() : QRegion(dev.toPolygon(), Qt::OddEvenFill);
        Combine(region, type == EMR_INTERSECTCLIPRECT ? RGN_AND : RGN_DIFF);
        return;
      }
      case EMR_OFFSETCLIPRGN: {
        if (!s_.hasClip) return;
        const QTransform m = M();
        // The offset is the difference between two mapped points, so the mapping's translation
        // drops out; it is rounded to whole pixels.
        const QPointF o = m.map(QPointF(r.PointL(8))) - m.map(QPointF(0, 0));
        if (!(std::fabs(o.x()) <= kCoordLimit && std::fabs(o.y()) <= kCoordLimit))
          throw EEmfFormatError(QStringLiteral("clip offset out of range"));
        // Offsets add up over records: the region stays inside the bounds
        // of everything.
        s_.clip = s_.clip.translated(o.toPoint()).intersected(Everything());
        ApplyClip();
        return;
      }
      case EMR_EXTSELECTCLIPRGN: {
        const uint32_t cb = r.U32(8);
        const int mode = r.I32(12);
        // An empty region with RGN_COPY removes the metafile's clip; every other mode needs region
        // data.
        if (cb == 0) {
          if (mode != RGN_COPY) throw EEmfFormatError(QStringLiteral("clip region missing"));
          s_.hasClip = false;
          s_.clip = QRegion();
          ApplyClip();
          return;
        }
        // Region rectangles are in reference-device pixels, so only playback_ maps them, not the
        // world or window mapping.
        const QPainterPath dev = playback_.map(RectsPath(RegionRects(r, 16, cb)));
        Combine(PathRegion(dev), mode);
        return;
      }
      case EMR_FILLRGN:
      case EMR_PAINTRGN:
      case EMR_INVERTRGN:
      case EMR_FRAMERGN: {
        const uint32_t cb = r.U32(24);
        // The rectangle data starts at 32 for FILLRGN, 40 for FRAMERGN and 28 for the rest, after
        // their brush and frame fields.
        const uint32_t dataOff = type == EMR_FILLRGN ? 32 : type == EMR_FRAMERGN ? 40 : 28;
        const QPainterPath region = RectsPath(RegionRects(r, dataOff, cb));
        GdiObjectPtr brush = s_.brush;
        // FILLRGN and FRAMERGN name their own brush, while PAINTRGN uses the selected one.
        if (type == EMR_FILLRGN || type == EMR_FRAMERGN) brush = Lookup(r.U32(28));
        p_.setTransform(M());
        p_.setPen(Qt::NoPen);
        if (type == EMR_INVERTRGN) {
          SetMode(QPainter::RasterOp_NotDestination);
          p_.setBrush(Qt::white);
          p_.drawPath(region);
        } else if (type == EMR_FRAMERGN) {
          // The frame width and height are at least one unit; the frame is each rectangle minus
          // itself shrunk by them.
          const double w = std::max(1, r.I32(32)), h = std::max(1, r.I32(36));
          QPainterPath inner = region.translated(0, 0);
          QPainterPath shrunk;
          for (const QRectF &rc : RegionRects(r, dataOff, cb)) {
            const QRectF in = rc.adjusted(w, h, -w, -h);
            if (in.width() > 0 && in.height() > 0) shrunk.addRect(in);
          }
          p_.setBrush(MakeBrush(brush));
          p_.drawPath(inner.subtracted(shrunk));
        } else {
          p_.setBrush(MakeBrush(brush));
          p_.drawPath(region);
        }
        p_.setCompositionMode(QPainter::CompositionMode_SourceOver);
        return;
      }
      // Bitmaps.
      case EMR_BITBLT:
      case EMR_STRETCHBLT:
      case EMR_ALPHABLEND:
      case EMR_TRANSPARENTBLT:
        BltRecord(r);
        return;
      case EMR_MASKBLT: {
        // Drawn without its mask: the source with the foreground operation.
        const uint32_t cbBmi = r.U32(88);
        const int32_t x = r.I32(24), y = r.I32(28), cx = r.I32(32), cy = r.I32(36);
        if (!cbBmi) {
          Blt(x, y, cx, cy, nullptr, QRectF(), r.U32(40));
          return;
        }
        const QImage img = ReadDib(r, r.U32(84), cbBmi, r.U32(92), r.U32(96), r.U32(80));
        // Only the low 24 bits of the rop are used, and the source has the destination's size.
        Blt(x, y, cx, cy, &img, QRectF(r.I32(44), r.I32(48), cx, cy), r.U32(40) & 0x00FFFFFF);
        return;
      }
      case EMR_STRETCHDIBITS:
        StretchDIBits(r);
        return;
      case EMR_SETDIBITSTODEVICE:
        SetDIBitsToDevice(r);
        return;
      case EMR_GRADIENTFILL:
        GradientFill(r);
        return;
      // Text.
      case EMR_EXTTEXTOUTW:
      case EMR_EXTTEXTOUTA:
        EmrText(r, 36, type == EMR_EXTTEXTOUTW);
        return;
      case EMR_POLYTEXTOUTW:
      case EMR_POLYTEXTOUTA: {
        const uint32_t n = r.U32(36);
        // Checks that all n 40-byte entries lie inside the record before any of them is read.
        r.Block(40, n, 40);
        for (uint32_t i = 0; i < n; ++i) EmrText(r, 40 + 40 * i, type == EMR_POLYTEXTOUTW);
        return;
      }
      case EMR_SMALLTEXTOUT:
        SmallTextOut(r);
        return;
      default:
        throw EUnknownRecord();
    }
  }

  // p_ and emf_ are borrowed for one playback, and the remaining fields belong to that playback
  // alone.
  QPainter &p_;
  const TEnhMetaFile &emf_;
  const bool grey_;
  QTransform playback_;
  bool mappable_ = true;
  QRectF page_, pageClip_;
  double pageLimit_ = 256;
  double shadingBudget_ = 0;  // pixels
  double pxPerMmX_ = 1, pxPerMmY_ = 1;
  bool rasterOps_ = false;
  bool baseClip_ = false;
  QRegion baseClipRegion_;
  THandleTable handles_;
  std::vector<GdiObjectPtr> stock_;
  uint32_t nextHandle_ = 0x00010001;
  DcState s_;
  // The mapping of s_ (M) while mKnown_.
  mutable bool mKnown_ = false, mSane_ = false;
  mutable QTransform m_;
  mutable double scale_ = 1;
  std::vector<DcState> saved_;
  bool inPath_ = false;
  QPainterPath path_;
  // The move of the open figure the line records draw in path_, -1 when
  // none is drawn.
  int figureStart_ = -1;
  // The last path drawn, its storage kept for the next one.
  QPainterPath spare_;
  // The painter's brush origin as last set, and the last brush of a path.
  bool originSet_ = false;
  QPointF origin_;
  QBrush brushKept_;
};

}  // namespace

int EnhMetaFileToDC(QPainter *dc, const HENHMETAFILE &emf, const QRect &rect, bool grey) {
  // An inactive painter or a missing metafile throws EOSError with EINVAL before any drawing;
  // otherwise the result is always 1.
  if (!dc || !dc->isActive()) throw EOSError(EINVAL, QStringLiteral("The handle is invalid."));
  if (!emf) throw EOSError(EINVAL, QStringLiteral("The handle is invalid."));
  Player player(*dc, *emf, grey, rect);
  player.Play();
  return 1;
}
