// Paths, clipping, pens and fills: path objects become path records of the
// page, each drawing framed by the clip path it is drawn under.
#include <cmath>

#include "imaging/emf/EmfRecordTypes.h"
#include "printerdriver/Pagetrap.h"

namespace pagetrap {

using namespace emf;

namespace {

constexpr uint32_t kAlternate = 1, kWinding = 2;  // EMR_SETPOLYFILLMODE

// Closes a path bracket whatever happens inside it, so that the page's path
// state stays balanced when an enumeration breaks off.
class PathBracket {
 public:
  // Records BEGINPATH on construction. The destructor records ENDPATH and, when asked, selects the
  // path as the clip. Its errors are dropped so the destructor cannot throw.
  explicit PathBracket(MetaPage *page) : page_(page) { SimpleRecord(page_, EMR_BEGINPATH); }
  ~PathBracket() {
    try {
      SimpleRecord(page_, EMR_ENDPATH);
      if (selectClip_) SelectClipPathRecord(page_);
    } catch (...) {
    }
  }
  // Used by GDI_ClipPath so that the rectangles written into the bracket become the clip.
  void SelectClipAfter() { selectClip_ = true; }

 private:
  MetaPage *page_;
  bool selectClip_ = false;
};

// Deletes the page objects a drawing created, also after an exception.
class OwnObjects {
 public:
  explicit OwnObjects(MetaPage *page) : page_(page) {}
  // Deletes in reverse order of creation.
  ~OwnObjects() {
    for (int i = count_ - 1; i >= 0; --i) {
      try {
        DeleteObjectRecord(page_, objects_[i]);
      } catch (...) {
        // A failed delete still marks slots below 256 as free in the page's object kinds.
        if (objects_[i] < 256) page_->kinds[objects_[i]] = kObjFree;
      }
    }
  }
  // Holds at most two indices; every caller keeps one or two. Returning the index lets creation
  // and keeping go in one expression.
  uint32_t Keep(uint32_t index) { return objects_[count_++] = index; }

 private:
  MetaPage *page_;
  uint32_t objects_[2] = {};
  int count_ = 0;
};

inline int32_t FixToPixel(FIX v, LONG offset) {
  // FIX carries 4 fraction bits. For example, 40 (2.5) gives 2 and -8 (-0.5) gives -1, and the
  // offset is added after.
  return (v >> 4) + offset;  // arithmetic shift: towards minus infinity
}

// Rectangles of a clip one at a time; a count the buffer cannot hold is a
// broken enumeration.
template <typename F>
void EnumClipRects(CLIPOBJ *clip, F &&each) {
  // The buffer holds one rectangle, so the enumeration is started with a limit of 1.
  CLIPOBJ_cEnumStart(clip, FALSE, CT_RECTANGLES, CD_ANY, 1);
  ENUMRECTS rects;
  BOOL more;
  do {
    more = CLIPOBJ_bEnum(clip, sizeof rects, reinterpret_cast<ULONG *>(&rects));
    if (rects.c > 1) throw ERecordError("clip enumeration broke");
    for (ULONG i = 0; i < rects.c; ++i) each(rects.arcl[i]);
  } while (more);
}

}  // namespace

uint32_t BrushColor(BRUSHOBJ *brush) {
  // A null brush gives 0x0000FF. A brush with no solid colour gives the colour of its realized
  // brush, or 0 when none is realized.
  if (!brush) return 0x0000FF;
  if (brush->iSolidColor != 0xFFFFFFFF) return brush->iSolidColor;
  auto *realized = static_cast<const SavedBrush *>(BRUSHOBJ_pvGetRbrush(brush));
  return realized ? realized->iSolidColor : 0;
}

void GDI_ClipPath(MetaPage *page, CLIPOBJ *clip) {
  // A trivial clip records nothing. A rectangular one records its bounds, and a complex one
  // records each rectangle. All of them go into one path, selected as the clip when the bracket
  // closes on return.
  if (!clip || clip->iDComplexity == DC_TRIVIAL) return;
  PathBracket bracket(page);
  bracket.SelectClipAfter();
  if (clip->iDComplexity == DC_RECT) {
    RectangleRecord(page, clip->rclBounds);
    return;
  }
  EnumClipRects(clip, [&](const RECTL &r) { RectangleRecord(page, r); });
}

void GDI_WritePath(MetaPage *page, POINTL offset, PATHOBJ *path) {
  if (!path) throw ERecordError("no path");
  PathBracket bracket(page);
  PATHOBJ_vEnumStart(path);
  PATHDATA pd;
  bool first = true;
  POINTL start{0, 0};
  BOOL more;
  do {
    more = PATHOBJ_bEnum(path, &pd);
    // The throw still ends the path through the bracket's destructor.
    if (pd.count && !pd.pptfx) throw ERecordError("path batch without points");
    ULONG i = 0;
    // The first point of the first non-empty batch, and of any batch that begins a subpath,
    // becomes a move and the subpath's start.
    if (pd.count && (first || (pd.flags & PD_BEGINSUBPATH))) {
      start = POINTL{FixToPixel(pd.pptfx[0].x, offset.x), FixToPixel(pd.pptfx[0].y, offset.y)};
      PointRecord(page, EMR_MOVETOEX, start.x, start.y);
      i = 1;
    }
    // An empty leading batch does not use up the initial move.
    if (pd.count) first = false;
    if (pd.flags & PD_BEZIERS) {
      // Whole curves only: a stray point or two cannot make one.
      for (; i + 3 <= pd.count; i += 3) {
        POINTL pts[3];
        for (int k = 0; k < 3; ++k)
          pts[k] = POINTL{FixToPixel(pd.pptfx[i + k].x, offset.x),
                          FixToPixel(pd.pptfx[i + k].y, offset.y)};
        PolyBezierToRecord(page, pts);
      }
    } else {
      for (; i < pd.count; ++i)
        PointRecord(page, EMR_LINETO, FixToPixel(pd.pptfx[i].x, offset.x),
                    FixToPixel(pd.pptfx[i].y, offset.y));
    }
    if (pd.flags & PD_ENDSUBPATH) {
      if (pd.flags & PD_CLOSEFIGURE)
        SimpleRecord(page, EMR_CLOSEFIGURE);
      else
        PointRecord(page, EMR_MOVETOEX, start.x, start.y);
    }
  } while (more);
}

uint32_t GDI_CreatePen(MetaPage *page, BRUSHOBJ *brush, XFORMOBJ *xform, LINEATTRS *line,
                       const PaletteRecord *palette, bool monochrome) {
  // A missing line or brush gives a pen of width 1 in 0xFF0000.
  if (!line || !brush) return CreatePenRecord(page, 1, 0xFF0000);
  uint32_t style = 0;
  if (line->fl & LA_ALTERNATE) style |= 8;
  if (line->fl & LA_GEOMETRIC) style |= 0x10000;
  if (line->fl & LA_STYLED) style |= 7;
  if (line->iJoin & 1) style |= 0x1000;
  if (line->iJoin & 2) style |= 0x2000;
  if (line->iEndCap & 2) style |= 0x200;
  if (line->iEndCap & 1) style |= 0x100;
  uint32_t width;
  if (line->fl & LA_GEOMETRIC) {
    double w = line->elWidth.e;
    XFORML m;
    // A geometric width is scaled by the length of the transform's (eM21, eM22) column. For
    // example, 1.5 with eM22 = 2 and eM21 = 0 gives 3. If the transform query gives its error
    // value, the width stays unscaled.
    if (xform && XFORMOBJ_iGetXform(xform, &m) != 0xFFFFFFFF)
      w *= std::sqrt(double(m.eM21) * m.eM21 + double(m.eM22) * m.eM22);
    // Truncated; a width that does not fit a pen is no width.
    width = std::isfinite(w) && w >= 0 && w < 1e9 ? uint32_t(w) : 0;
  } else {
    width = uint32_t(line->elWidth.l);
  }
  // The pen takes iSolidColor directly, not the realized colour that BrushColor would give.
  const uint32_t color = GetColorValue(palette, brush->iSolidColor, monochrome);
  uint32_t entries[16];
  uint32_t count = 0;
  if (line->cstyle && line->pstyle) {
    // At most 16 style entries are copied; entries that are not finite, are negative or are too
    // large become 0.
    count = line->cstyle > 16 ? 16 : line->cstyle;
    for (uint32_t i = 0; i < count; ++i) {
      const float e = line->pstyle[i].e;
      entries[i] = std::isfinite(e) && e >= 0 && e < 1e9f ? uint32_t(e) : 0;
    }
  }
  return ExtCreatePenRecord(page, style, width, color, entries, count);
}

uint32_t GDI_CreateBrush(MetaPage *page, BRUSHOBJ *brush, const PaletteRecord *palette,
                         bool monochrome) {
  // A null brush gives a brush of 0x0000FF.
  if (!brush) return CreateBrushRecord(page, 0x0000FF);
  return CreateBrushRecord(page, GetColorValue(palette, BrushColor(brush), monochrome));
}

void GDI_DrawPath(MetaPage *page, POINTL offset, PATHOBJ *path, CLIPOBJ *clip,
                  BRUSHOBJ *strokeBrush, BRUSHOBJ *fillBrush, XFORMOBJ *xform, LINEATTRS *line,
                  uint32_t mode, const PaletteRecord *palette, bool monochrome, FLONG fillOptions) {
  if (!page) throw ERecordError("no page");
  // A missing or empty path records nothing and opens no frame.
  if (!path || path->cCurves == 0) return;
  // Restores the saved state on any exit once the clip frame is open; errors from that restore are
  // dropped.
  struct Frame {
    MetaPage *page;
    bool on;
    ~Frame() {
      if (on) try {
          RestoreDcRecord(page);
        } catch (...) {
        }
    }
  } frame{page, false};
  if (clip) {
    SimpleRecord(page, EMR_SAVEDC);
    frame.on = true;
    GDI_ClipPath(page, clip);
  }
  // The fill mode goes with the fill: without it winding shapes get holes.
  const uint32_t fillMode = (fillOptions & FP_WINDINGMODE) ? kWinding : kAlternate;
  switch (mode) {
    case kFill: {
      // The previous objects are selected back before OwnObjects deletes the new ones at the end
      // of the case, so no object is deleted while selected.
      OwnObjects own(page);
      const uint32_t brush = own.Keep(GDI_CreateBrush(page, fillBrush, palette, monochrome));
      const uint32_t previous = SelectObjectRecord(page, brush);
      GDI_WritePath(page, offset, path);
      // The fill mode is set after the path is written and before the fill record.
      ValueRecord(page, EMR_SETPOLYFILLMODE, fillMode);
      BoundsRecord(page, EMR_FILLPATH);
      SelectObjectRecord(page, previous);
      break;
    }
    case kStroke: {
      OwnObjects own(page);
      const uint32_t pen =
          own.Keep(GDI_CreatePen(page, strokeBrush, xform, line, palette, monochrome));
      const uint32_t previous = SelectObjectRecord(page, pen);
      GDI_WritePath(page, offset, path);
      BoundsRecord(page, EMR_STROKEPATH);
      SelectObjectRecord(page, previous);
      break;
    }
    case kStrokeAndFill: {
      OwnObjects own(page);
      const uint32_t pen =
          own.Keep(GDI_CreatePen(page, strokeBrush, xform, line, palette, monochrome));
      const uint32_t brush = own.Keep(GDI_CreateBrush(page, fillBrush, palette, monochrome));
      const uint32_t previousPen = SelectObjectRecord(page, pen);
      const uint32_t previousBrush = SelectObjectRecord(page, brush);
      GDI_WritePath(page, offset, path);
      ValueRecord(page, EMR_SETPOLYFILLMODE, fillMode);
      BoundsRecord(page, EMR_STROKEANDFILLPATH);
      SelectObjectRecord(page, previousPen);
      // Pen and brush are restored in the order they were selected; each restore is independent.
      SelectObjectRecord(page, previousBrush);
      break;
    }
    case kClip:
      // With a clip, the frame's RestoreDC would drop this clip again; DrvFillPath passes no clip
      // in this mode.
      GDI_WritePath(page, offset, path);
      ValueRecord(page, EMR_SETPOLYFILLMODE, fillMode);
      SelectClipPathRecord(page);
      break;
    default:
      break;
  }
}

void GDI_FillRect(MetaPage *page, CLIPOBJ *clip, const RECTL &rect, BRUSHOBJ *brush,
                  const PaletteRecord *palette, bool monochrome) {
  if (!page) throw ERecordError("no page");
  OwnObjects own(page);
  const uint32_t color = GetColorValue(palette, BrushColor(brush), monochrome);
  const uint32_t b = own.Keep(CreateBrushRecord(page, color));
  // A pen of width 0 in the fill colour keeps the rectangle's edge the same colour as its inside.
  const uint32_t pen = own.Keep(CreatePenRecord(page, 0, color));
  auto fill = [&](const RECTL &r) {
    const uint32_t previousBrush = SelectObjectRecord(page, b);
    const uint32_t previousPen = SelectObjectRecord(page, pen);
    RectangleRecord(page, r);
    SelectObjectRecord(page, previousPen);
    SelectObjectRecord(page, previousBrush);
  };
  // A trivial clip fills the clip bounds rather than the rectangle; other clips fill each
  // enumerated rectangle.
  if (!clip)
    fill(rect);
  else if (clip->iDComplexity == DC_TRIVIAL)
    fill(clip->rclBounds);
  else
    EnumClipRects(clip, fill);
}

// --- path hooks -------------------------------------------------------------------

BOOL DrvStrokePath(SURFOBJ *pso, PATHOBJ *ppo, CLIPOBJ *pco, XFORMOBJ *pxo, BRUSHOBJ *pbo, POINTL *,
                   LINEATTRS *plineattrs, ULONG) {
  BOOL result = FALSE;
  try {
    DbgTrace("DrvStrokePath", "Enter");
    if (Tracing()) {
      DumpSurfObj("pso", pso);
      DumpClipObj("pco", pco);
      DumpBrushObj("pbo", pbo);
      DumpLineAttrs("plineattrs", plineattrs);
    }
    devobj *dev = DevObjOf(pso);
    // A brush whose colour query gives 0xFFFFFFFF is not stroked, and the hook returns FALSE. A
    // device object without a page throws in GDI_DrawPath, which also makes the hook return FALSE.
    if (dev && BRUSHOBJ_ulGetBrushColor(pbo) != 0xFFFFFFFF) {
      GDI_DrawPath(dev->page, POINTL{0, 0}, ppo, pco, pbo, pbo, pxo, plineattrs, kStroke,
                   dev->palette, IsMonochrome(dev));
      result = TRUE;
    }
    DbgTrace("DrvStrokePath", "Exit Result=%d", result);
  } catch (...) {
    DbgError("DrvStrokePath ERROR:", "%s", "");
  }
  return result;
}

BOOL DrvFillPath(SURFOBJ *pso, PATHOBJ *ppo, CLIPOBJ *pco, BRUSHOBJ *pbo, POINTL *, ULONG mix,
                 FLONG flOptions) {
  BOOL result = FALSE;
  try {
    DbgTrace("DrvFillPath", "Enter mix=%x flOptions=%x", mix, flOptions);
    if (Tracing()) {
      DumpSurfObj("pso", pso);
      DumpClipObj("pco", pco);
      DumpBrushObj("pbo", pbo);
    }
    devobj *dev = DevObjOf(pso);
    if (dev && BRUSHOBJ_ulGetBrushColor(pbo) != 0xFFFFFFFF) {
      // Mix 0x0909 makes the path the clip, recorded without a frame, instead of filling it.
      if (mix == 0x0909)
        GDI_DrawPath(dev->page, POINTL{0, 0}, ppo, nullptr, pbo, pbo, nullptr, nullptr, kClip,
                     dev->palette, IsMonochrome(dev), flOptions);
      else
        GDI_DrawPath(dev->page, POINTL{0, 0}, ppo, pco, pbo, pbo, nullptr, nullptr, kFill,
                     dev->palette, IsMonochrome(dev), flOptions);
      result = TRUE;
    }
    DbgTrace("DrvFillPath", "Exit Result=%d", result);
  } catch (...) {
    DbgError("DrvFillPath ERROR:", "%s", "");
  }
  return result;
}

BOOL DrvStrokeAndFillPath(SURFOBJ *pso, PATHOBJ *ppo, CLIPOBJ *pco, XFORMOBJ *pxo,
                          BRUSHOBJ *pboStroke, LINEATTRS *plineattrs, BRUSHOBJ *pboFill, POINTL *,
                          ULONG, FLONG flOptions) {
  BOOL result = FALSE;
  try {
    DbgTrace("DrvStrokeAndFillPath", "Enter flOptions=%x", flOptions);
    if (Tracing()) {
      DumpSurfObj("pso", pso);
      DumpClipObj("pco", pco);
      DumpBrushObj("pboStroke", pboStroke);
      DumpBrushObj("pboFill", pboFill);
      DumpLineAttrs("plineattrs", plineattrs);
    }
    devobj *dev = DevObjOf(pso);
    // Both brushes must give a colour, otherwise nothing is drawn and the hook returns FALSE.
    if (dev && BRUSHOBJ_ulGetBrushColor(pboStroke) != 0xFFFFFFFF &&
        BRUSHOBJ_ulGetBrushColor(pboFill) != 0xFFFFFFFF) {
      GDI_DrawPath(dev->page, POINTL{0, 0}, ppo, pco, pboStroke, pboFill, pxo, plineattrs,
                   kStrokeAndFill, dev->palette, IsMonochrome(dev), flOptions);
      result = TRUE;
    }
    DbgTrace("DrvStrokeAndFillPath", "Exit Result=%d", result);
  } catch (...) {
    DbgError("DrvStrokeAndFillPath ERROR:", "%s", "");
  }
  return result;
}

}  // namespace pagetrap
