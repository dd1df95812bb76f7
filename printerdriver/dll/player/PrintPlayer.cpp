// The print player: plays one stored print job (the PDF the CUPS filters
// made) through our spooler layer into the fax printer's driver, in the
// order a print job has: start of the document, per page its drawing, the
// end. It runs under the print host's name, so the driver relays the job
// to the control server and no control library is loaded here; this is
// the only program that links poppler's (GPL) output device.
//
//   merowin-printplayer <job file>   (the receiver's "<name>.job")
//
// Exit 0 once the job went through; 2 when the driver refused it or could
// not take a page whole (the job then ends cancelled), 3 when the document
// cannot be read at all. A damaged page is drawn as far as it can be and
// the user is told.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BBOX_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H
#include <poppler/Error.h>
#include <poppler/GfxFont.h>
#include <poppler/GfxState.h>
#include <poppler/GlobalParams.h>
#include <poppler/OutputDev.h>
#include <poppler/PDFDoc.h>
#include <poppler/Stream.h>
#include <poppler/fofi/FoFiTrueType.h>
#include <poppler/goo/GooString.h>
#include <poppler/goo/gmem.h>
#include <splash/SplashBitmap.h>
#include <sys/prctl.h>

#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPolygonF>
#include <QRegion>
#include <QTransform>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/emf/OpenFigure.h"
#include "platform/ddi/SpoolHost.h"
#include "platform/spooler/PrintMessages.h"
#include "printerdriver/CtrlProtocol.h"
#include "printerdriver/DocCtrl.h"
#include "printerdriver/dll/player/DashWalk.h"
#include "printerdriver/dll/player/PageRaster.h"
#include "printerdriver/dll/player/PlayerClip.h"
#include "printerdriver/dll/player/ThinParts.h"

namespace {

const char16_t *kQueue = u"Merowin_Fax";
int g_pageErrors = 0;

// Errors of the document itself count; missing system fonts and the like
// are the machine's, not the page's.
void CountError(ErrorCategory category, Goffset, const char *) {
  if (category == errSyntaxError || category == errSyntaxWarning) ++g_pageErrors;
}

// The message goes to the session's log and, as its code, beside the job,
// where merowin shows it in the user's language.
void Tell(const std::string &folder, const char *code, std::initializer_list<std::string> args) {
  const std::string line = spool::MessageLine(code, args);
  std::fprintf(stderr, "merowin-printplayer: %s", line.c_str());
  spool::AppendMessage(folder, line);
}

std::map<std::string, std::string> ReadJob(const std::string &path) {
  std::map<std::string, std::string> fields;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

// A CUPS option's value from the job's option text, else the queue default.
std::string Option(const std::map<std::string, std::string> &job, const std::string &name) {
  auto it = job.find("options");
  if (it != job.end()) {
    std::istringstream words(it->second);
    std::string w;
    while (words >> w)
      if (w.rfind(name + "=", 0) == 0) return w.substr(name.size() + 1);
  }
  auto d = job.find("default-" + name);
  return d == job.end() ? std::string() : d->second;
}

// A name without its subset prefix ("ABCDEF+Arial" gives "Arial").
std::string WithoutSubsetTag(std::string name) {
  if (name.size() > 7 && name[6] == '+') {
    bool tag = true;
    for (int i = 0; i < 6; ++i) tag = tag && name[i] >= 'A' && name[i] <= 'Z';
    if (tag) name = name.substr(7);
  }
  return name;
}

// The family of a Windows core font named by its PostScript or TrueType
// name ("TimesNewRomanPSMT", "TimesNewRomanPS-BoldMT", "ArialMT",
// "CourierNew,Italic", "Times New Roman"), as Windows names it; empty for
// other fonts. Fontconfig's metric aliases give these families the faces
// with the same widths (Liberation), as pdftoppm and Ghostscript draw
// them with Times-, Helvetica- and Courier-like faces; under their
// PostScript names fontconfig knows none of them.
std::string CoreFontFamily(const std::string &fontName) {
  std::string base = WithoutSubsetTag(fontName);
  base = base.substr(0, base.find_first_of("-,"));
  std::string plain;
  for (char c : base)
    if (c != ' ') plain += char(std::tolower(static_cast<unsigned char>(c)));
  for (const char *suffix : {"mt", "ps"})
    if (plain.size() > 2 && plain.compare(plain.size() - 2, 2, suffix) == 0)
      plain.resize(plain.size() - 2);
  if (plain == "timesnewroman") return "Times New Roman";
  if (plain == "arial") return "Arial";
  if (plain == "couriernew") return "Courier New";
  return {};
}

// The family name without a subset prefix ("ABCDEF+Arial" gives "Arial").
std::u16string FamilyOf(const GfxFont &font) {
  std::string name;
  if (font.getFamily())
    name = font.getFamily()->toStr();
  else if (font.getName())
    name = *font.getName();
  name = WithoutSubsetTag(name);
  if (!font.getFamily()) {
    const std::string core = CoreFontFamily(name);
    if (!core.empty()) return ddi::FromUtf8(core);
  }
  // The style follows a dash or, in TrueType names, a comma ("Arial,Bold").
  const size_t dash = name.find_first_of("-,");
  if (!font.getFamily() && dash != std::string::npos) name = name.substr(0, dash);
  if (name.empty()) name = "Arial";
  return ddi::FromUtf8(name);
}

// Whether the style part of the font's name ("ABCDEF+LiberationSans-Bold",
// "Arial,BoldItalic") holds one of the words.
bool NameSays(const GfxFont &font, std::initializer_list<const char *> words) {
  if (!font.getName()) return false;
  const std::string &name = *font.getName();
  const size_t cut = name.find_first_of("-,");
  if (cut == std::string::npos) return false;
  std::string style = name.substr(cut + 1);
  for (char &c : style) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const char *word : words)
    if (style.find(word) != std::string::npos) return true;
  return false;
}

// One subpath as one figure of the path object: a figure is either lines
// or curves, so a subpath that has curves takes its lines as straight
// curves (control points on the line), which keeps it one closed shape.
class Subpath {
 public:
  void Start(double x, double y) {
    points_.assign(1, {x, y});
    curves_.clear();
  }
  void Line(double x, double y) {
    const auto [x0, y0] = points_.back();
    Curve(x0 + (x - x0) / 3, y0 + (y - y0) / 3, x0 + 2 * (x - x0) / 3, y0 + 2 * (y - y0) / 3, x, y);
    curves_.back() = false;
  }
  void Curve(double x1, double y1, double x2, double y2, double x, double y) {
    points_.push_back({x1, y1});
    points_.push_back({x2, y2});
    points_.push_back({x, y});
    curves_.push_back(true);
  }
  bool Empty() const { return curves_.empty(); }
  void Finish(bool closed, std::vector<ddi::PathObject::Figure> &figures) const {
    if (curves_.empty()) return;
    ddi::PathObject::Figure f;
    f.closed = closed;
    f.beziers = std::find(curves_.begin(), curves_.end(), true) != curves_.end();
    f.points.push_back(ddi::PathObject::Pt(points_[0].first, points_[0].second));
    for (size_t k = 0; k < curves_.size(); ++k) {
      if (f.beziers) {
        for (size_t m = 1; m <= 3; ++m)
          f.points.push_back(
              ddi::PathObject::Pt(points_[3 * k + m].first, points_[3 * k + m].second));
      } else {
        f.points.push_back(
            ddi::PathObject::Pt(points_[3 * k + 3].first, points_[3 * k + 3].second));
      }
    }
    figures.push_back(f);
  }

 private:
  std::vector<std::pair<double, double>> points_;
  std::vector<bool> curves_;
};

// The current path's subpaths of at least minPoints points, in device
// pixels: start(x, y), then line(x, y) and curve(x1, y1, x2, y2, x, y) for
// the segments, then finish(closed).
template <class Start, class Line, class Curve, class Finish>
void WalkPath(GfxState *state, int minPoints, Start &&start, Line &&line, Curve &&curve,
              Finish &&finish) {
  const GfxPath *path = state->getPath();
  for (int i = 0; i < path->getNumSubpaths(); ++i) {
    const GfxSubpath *sub = path->getSubpath(i);
    const int n = sub->getNumPoints();
    if (n < minPoints) continue;
    double x, y;
    state->transform(sub->getX(0), sub->getY(0), &x, &y);
    start(x, y);
    for (int j = 1; j < n; ++j) {
      if (sub->getCurve(j) && j + 2 < n) {
        double x1, y1, x2, y2;
        state->transform(sub->getX(j), sub->getY(j), &x1, &y1);
        state->transform(sub->getX(j + 1), sub->getY(j + 1), &x2, &y2);
        state->transform(sub->getX(j + 2), sub->getY(j + 2), &x, &y);
        curve(x1, y1, x2, y2, x, y);
        j += 2;
      } else {
        state->transform(sub->getX(j), sub->getY(j), &x, &y);
        line(x, y);
      }
    }
    finish(sub->isClosed());
  }
}

class DdiOutputDev : public OutputDev {
 public:
  DdiOutputDev(ddi::SpoolHost &host, XRef *xref, player::PageRaster &raster)
      : host_(host), xref_(xref), raster_(raster) {
    FT_Init_FreeType(&ft_);
  }
  ~DdiOutputDev() override {
    for (auto &[id, face] : faces_) {
      if (face.face) FT_Done_Face(face.face);
      if (face.installed) FT_Done_Face(face.installed);
    }
    FT_Done_FreeType(ft_);
  }

  bool upsideDown() override { return true; }
  bool useDrawChar() override { return true; }
  bool interpretType3Chars() override { return true; }
  // Shadings and tiling patterns come to us whole: drawn as poppler's
  // renderer paints them, not as the thousands of slivers it would
  // otherwise split them into.
  bool useTilingPatternFill() override { return true; }
  bool useShadedFills(int type) override { return type >= 1 && type <= 7; }

  // Whether the driver refused a picture of the page: the page would go
  // on without it.
  bool Lost() const { return lost_; }

  void startPage(int pageNum, GfxState *, XRef *) override {
    lost_ = false;
    pictureBytes_ = 0;
    const SURFOBJ *so = host_.surface();
    page_ = QRect(0, 0, so->sizlBitmap.cx, so->sizlBitmap.cy);
    pageNum_ = pageNum;
    clip_ = QRegion(page_);
    saved_.clear();
    hidden_.clear();
    groups_.clear();
    lastGroup_ = QRegion();
    softMask_ = false;
    textClip_ = QPainterPath();
    textClipping_ = false;
  }
  // The clip and the soft mask belong to the graphics state.
  void saveState(GfxState *) override { saved_.push_back({clip_, softMask_}); }
  void restoreState(GfxState *) override {
    if (saved_.empty()) return;
    clip_ = saved_.back().clip;
    softMask_ = saved_.back().softMask;
    saved_.pop_back();
  }
  void clip(GfxState *state) override {
    clip_ &= player::FillRegion(PathOf(state, Qt::WindingFill), page_);
  }
  void eoClip(GfxState *state) override {
    clip_ &= player::FillRegion(PathOf(state, Qt::OddEvenFill), page_);
  }
  void clipToStrokePath(GfxState *state) override { clip_ &= StrokeArea(state); }

  void stroke(GfxState *state) override { Path(state, false, false); }
  void fill(GfxState *state) override { Path(state, true, false); }
  void eoFill(GfxState *state) override { Path(state, true, true); }

  bool tilingPatternFill(GfxState *, Gfx *, Catalog *, GfxTilingPattern *, const double *, int, int,
                         int, int, double, double) override {
    return Painted(clip_);
  }
  bool functionShadedFill(GfxState *, GfxFunctionShading *) override { return Painted(clip_); }
  bool axialShadedFill(GfxState *, GfxAxialShading *, double, double) override {
    return Painted(clip_);
  }
  bool axialShadedSupportExtend(GfxState *, GfxAxialShading *) override { return true; }
  bool radialShadedFill(GfxState *, GfxRadialShading *, double, double) override {
    return Painted(clip_);
  }
  bool radialShadedSupportExtend(GfxState *, GfxRadialShading *) override { return true; }
  bool gouraudTriangleShadedFill(GfxState *, GfxGouraudTriangleShading *) override {
    return Painted(clip_);
  }
  bool patchMeshShadedFill(GfxState *, GfxPatchMeshShading *) override { return Painted(clip_); }

  // A soft mask's own drawing makes the mask and never reaches the page;
  // what is drawn under the mask is painted as poppler composes it.
  void beginTransparencyGroup(GfxState *state, const double *bbox, GfxColorSpace *, bool, bool,
                              bool forSoftMask) override {
    hidden_.push_back(forSoftMask);
    // The group's box on the page, while its matrix is still in force.
    QPolygonF corners;
    if (bbox) {
      const double box[4][2] = {
          {bbox[0], bbox[1]}, {bbox[2], bbox[1]}, {bbox[2], bbox[3]}, {bbox[0], bbox[3]}};
      for (const auto &p : box) {
        double x, y;
        state->transform(p[0], p[1], &x, &y);
        corners << QPointF(x, y);
      }
    }
    groups_.push_back(bbox ? player::PolygonRegion(corners, page_) : QRegion(page_));
  }
  void endTransparencyGroup(GfxState *) override {
    if (!hidden_.empty()) hidden_.pop_back();
    if (!groups_.empty()) {
      lastGroup_ = groups_.back();
      groups_.pop_back();
    }
  }
  // A group's content was drawn as it is; a group that is itself see-through
  // or blended is then painted over as poppler composes it.
  void paintTransparencyGroup(GfxState *state, const double *) override {
    if (Transparent(state, true)) Painted(lastGroup_);
  }
  void setSoftMask(GfxState *, const double *, bool, Function *, GfxColor *) override {
    softMask_ = true;
  }
  void clearSoftMask(GfxState *) override { softMask_ = false; }

  // One shown string is one text-showing operator: the elements of a TJ
  // array (split by kerning) stay together.
  void beginStringOp(GfxState *) override { glyphs_.clear(); }
  void drawChar(GfxState *state, double x, double y, double dx, double dy, double originX,
                double originY, CharCode code, int, const Unicode *u, int uLen) override {
    Glyph g;
    state->transform(x - originX, y - originY, &g.x, &g.y);
    state->transform(x - originX + dx, y - originY + dy, &g.endX, &g.endY);
    g.code = code;
    for (int i = 0; u && i < uLen; ++i) g.text += Utf16(u[i]);
    glyphs_.push_back(g);
  }
  void endStringOp(GfxState *state) override {
    // Render modes 4 to 7 add the glyphs to the clip the text object
    // leaves behind.
    if (!glyphs_.empty() && state->getFont() && (state->getRender() & 4)) TextClip(state);
    // Invisible text (render mode 3) is neither offered nor drawn.
    if (!glyphs_.empty() && (state->getRender() & 3) != 3 && state->getFont() && !Hidden())
      Text(state);
    glyphs_.clear();
  }
  void endTextObject(GfxState *state) override {
    // Text filled with a pattern ends its own text object while its string
    // is still being shown, clipping to it before the pattern is painted;
    // the string is then done with, not drawn once more in plain colour.
    if (!glyphs_.empty() && state->getFont() && (state->getRender() & 4)) {
      TextClip(state);
      glyphs_.clear();
    }
    if (!textClipping_) return;
    textClip_.setFillRule(Qt::WindingFill);
    clip_ &= player::FillRegion(textClip_, page_);
    textClip_ = QPainterPath();
    textClipping_ = false;
  }

  void drawImage(GfxState *state, Object *, Stream *str, int width, int height,
                 GfxImageColorMap *colorMap, bool, const int *maskColors, bool inlineImg) override {
    if (width <= 0 || height <= 0 || width > 20000 || height > 20000 || !colorMap || Hidden()) {
      if (colorMap)
        Skip(str, inlineImg, width, height, colorMap->getNumPixelComps() * colorMap->getBits());
      return;
    }
    const Placement at = PlacementOf(state);
    // A colour key leaves the keyed pixels see-through: painted as poppler
    // composes them.
    if (at.area.isEmpty() || Transparent(state, true) || maskColors) {
      Skip(str, inlineImg, width, height, colorMap->getNumPixelComps() * colorMap->getBits());
      Painted(at.area);
      return;
    }
    std::vector<ULONG> pixels(size_t(width) * size_t(height), 0xFFFFFF);
    ImageStream image(str, width, colorMap->getNumPixelComps(), colorMap->getBits());
    image.reset();
    std::vector<unsigned int> rgb(static_cast<size_t>(width));
    for (int row = 0; row < height; ++row) {
      unsigned char *line = image.getLine();
      if (!line) break;
      colorMap->getRGBLine(line, rgb.data(), width);
      for (int col = 0; col < width; ++col) {
        const unsigned int c = rgb[size_t(col)];  // 0x00RRGGBB
        pixels[size_t(row) * size_t(width) + size_t(col)] =
            (c >> 16 & 0xFF) | (c & 0xFF00) | (c & 0xFF) << 16;
      }
    }
    image.close();
    Picture(at, width, height, pixels);
  }

  // A stencil: the fill colour where the mask lets it through, the rest
  // left as it is (the driver's transparent blit, white being the
  // transparent colour of its two-colour pictures).
  void drawImageMask(GfxState *state, Object *, Stream *str, int width, int height, bool invert,
                     bool, bool inlineImg) override {
    if (width <= 0 || height <= 0 || width > 20000 || height > 20000 || Hidden()) {
      Skip(str, inlineImg, width, height, 1);
      return;
    }
    const Placement at = PlacementOf(state);
    GfxRGB rgb;
    state->getFillRGB(&rgb);
    const ULONG color = Color(rgb);
    if (at.area.isEmpty() || Transparent(state, true) || color == 0xFFFFFF) {
      // White cannot pass a blit that takes white for transparent.
      Skip(str, inlineImg, width, height, 1);
      Painted(at.area);
      return;
    }
    std::vector<bool> paint(size_t(width) * size_t(height), false);
    ImageStream image(str, width, 1, 1);
    image.reset();
    for (int row = 0; row < height; ++row) {
      unsigned char *line = image.getLine();
      if (!line) break;
      for (int col = 0; col < width; ++col)
        paint[size_t(row) * size_t(width) + size_t(col)] = (line[col] != 0) == invert;
    }
    image.close();
    Stencil(at, width, height, paint, color);
  }

  // Pictures with a mask of their own: painted as poppler composes them.
  void drawMaskedImage(GfxState *state, Object *, Stream *, int width, int height,
                       GfxImageColorMap *, bool, Stream *, int, int, bool, bool) override {
    if (width <= 0 || height <= 0 || Hidden()) return;
    Painted(PlacementOf(state).area);
  }
  void drawSoftMaskedImage(GfxState *state, Object *, Stream *, int width, int height,
                           GfxImageColorMap *, bool, Stream *, int, int, GfxImageColorMap *,
                           bool) override {
    if (width <= 0 || height <= 0 || Hidden()) return;
    Painted(PlacementOf(state).area);
  }

 private:
  struct Glyph {
    double x = 0, y = 0, endX = 0, endY = 0;
    CharCode code = 0;
    std::u16string text;
  };
  struct Op {
    int kind;  // 0 move, 1 line, 2 cubic
    double points[6];
  };
  struct Face {
    FT_Face face = nullptr;
    std::vector<unsigned char> bytes;
    // The system's file for a font the document does not carry.
    std::string path;
    int index = 0;
    std::map<FT_UInt, std::vector<Op>> shapes;
    // Glyph and text transform -> the glyph's outline on the page.
    std::map<std::tuple<FT_UInt, double, double, double, double>,
             std::vector<ddi::PathObject::Figure>>
        outlines;
    // Glyph -> the lowest character the font's Unicode cmap gives it.
    std::map<FT_UInt, char32_t> characters;
    bool charactersRead = false;
    // Character code -> glyph, as the font program defines it.
    std::vector<int> codeToGid;
    bool codesMapped = false;
    bool cidIsGid = false;  // a CID font whose CIDs are its glyphs
    // The face the control side draws a text record of this font with:
    // the installed face of the font's family, when there is one.
    FT_Face installed = nullptr;
    bool installedLooked = false;
    // Embedded glyph -> whether the installed face draws its character
    // with the same advance.
    std::map<FT_UInt, bool> sameGlyph;
  };

  static std::u16string Utf16(Unicode u) {
    if (u >= 0x10000 && u <= 0x10FFFF) {
      u -= 0x10000;
      return {char16_t(0xD800 + (u >> 10)), char16_t(0xDC00 + (u & 0x3FF))};
    }
    return std::u16string(1, char16_t(u > 0xFFFF ? 0xFFFD : u));
  }

  static ULONG Color(const GfxRGB &rgb) {
    return ULONG(colToByte(rgb.r)) | ULONG(colToByte(rgb.g)) << 8 | ULONG(colToByte(rgb.b)) << 16;
  }

  // Inline picture data lies in the content stream: what is not drawn is
  // still read past.
  static void Skip(Stream *str, bool inlineImg, int width, int height, int bitsPerPixel) {
    if (!inlineImg || width <= 0 || height <= 0 || bitsPerPixel <= 0) return;
    str->reset();
    // Each row starts on a byte of its own.
    const long long bytes = (long long)height * (((long long)width * bitsPerPixel + 7) / 8);
    for (long long i = 0; i < bytes && str->getChar() != EOF; ++i) {
    }
    str->close();
  }

  // A row of an engine bitmap (SURFOBJ's scan start and row offset).
  static unsigned char *Row(SURFOBJ *so, int y) {
    return static_cast<unsigned char *>(so->pvScan0) + ptrdiff_t(y) * so->lDelta;
  }

  bool Hidden() const { return std::find(hidden_.begin(), hidden_.end(), true) != hidden_.end(); }
  // Drawing the driver cannot blend: under a soft mask, see-through or in
  // a blend mode other than plain painting.
  bool Transparent(GfxState *state, bool fill) const {
    const double opacity = fill ? state->getFillOpacity() : state->getStrokeOpacity();
    return softMask_ || opacity < 0.999 || state->getBlendMode() != gfxBlendNormal;
  }

  // The clip object of the current clip, cut to an area (null: nothing of
  // the drawing can show).
  std::unique_ptr<ddi::ClipObject> Clip(const QRegion *area = nullptr) {
    return player::ClipOf(area ? (clip_ & *area) : clip_, page_);
  }

  // An area painted as poppler's renderer composes the page there: the
  // page's raster cut to the area's box, drawn as a picture clipped to the
  // area. True: the area is done with.
  bool Painted(const QRegion &area) {
    if (Hidden()) return true;
    const QRegion shown = area & clip_ & page_;
    if (shown.isEmpty()) return true;
    const SplashBitmap *raster = raster_.Page(pageNum_);
    if (!raster) return true;
    const double kx = raster_.xdpi() / host_.gdiInfo().ulLogPixelsX,
                 ky = raster_.ydpi() / host_.gdiInfo().ulLogPixelsY;
    const QRect box = shown.boundingRect();
    const int w = raster->getWidth(), h = raster->getHeight();
    const int x0 = std::clamp(int(std::floor(box.left() * kx)), 0, w),
              y0 = std::clamp(int(std::floor(box.top() * ky)), 0, h),
              x1 = std::clamp(int(std::ceil((box.right() + 1) * kx)), 0, w),
              y1 = std::clamp(int(std::ceil((box.bottom() + 1) * ky)), 0, h);
    if (x1 <= x0 || y1 <= y0) return true;
    ddi::Bitmap bitmap(BMF_24BPP, x1 - x0, y1 - y0, PAL_RGB);
    const unsigned char *data = const_cast<SplashBitmap *>(raster)->getDataPtr();
    const int rowSize = raster->getRowSize();
    // Splash's RGB rows are the engine bitmap's rows for a palette in
    // red, green, blue order: copied a row at a time.
    for (int y = y0; y < y1; ++y)
      std::memcpy(Row(bitmap.get(), y - y0), data + size_t(y) * size_t(rowSize) + size_t(x0) * 3,
                  size_t(x1 - x0) * 3);
    const RECTL dest{LONG(std::lround(x0 / kx)), LONG(std::lround(y0 / ky)),
                     LONG(std::lround(x1 / kx)), LONG(std::lround(y1 / ky))};
    auto clip = Clip(&shown);
    if (clip) StretchInBands(bitmap.get(), clip->get(), dest);
    return true;
  }

  // The driver records a stretched picture at the size it covers on the
  // device (720 dots an inch, 1440 down the page in fine mode), whatever
  // the source's size: a scanned page would be one record of a hundred
  // million pixels in fine mode, more than the page's reader takes. So a
  // picture goes in bands of its rows, each covering at most kBandPixels of
  // the device; the bands' edges lie where the whole picture's rows would
  // end, so they meet without a gap. A band the driver could not take, or
  // that would make the page's pictures more than the control server takes
  // of a page (the rest of a page is small beside them), loses the page
  // (see Lost).
  static constexpr int64_t kBandPixels = int64_t(1) << 22;
  static constexpr uint64_t kPagePictureBytes = uint64_t(pagetrap::kMaxPageBytes) / 8 * 7;
  // Whether the page can hold a picture of so many bytes more; if not, it
  // is lost.
  bool Holds(uint64_t bytes) {
    if (lost_ || pictureBytes_ + bytes > kPagePictureBytes) {
      lost_ = true;
      return false;
    }
    pictureBytes_ += bytes;
    return true;
  }
  void StretchInBands(SURFOBJ *source, CLIPOBJ *clip, const RECTL &dest) {
    const LONG width = source->sizlBitmap.cx, height = source->sizlBitmap.cy;
    const int64_t across = std::abs(int64_t(dest.right) - dest.left),
                  down = int64_t(dest.bottom) - dest.top;
    if (height <= 0 || down == 0) return;
    const int64_t bands =
        std::clamp<int64_t>((across * std::abs(down) + kBandPixels - 1) / kBandPixels, 1,
                            std::min<int64_t>(height, std::abs(down)));
    for (int64_t i = 0; i < bands; ++i) {
      const LONG from = LONG(i * height / bands), to = LONG((i + 1) * height / bands);
      const LONG top = dest.top + LONG(std::llround(double(from) * double(down) / height)),
                 bottom = dest.top + LONG(std::llround(double(to) * double(down) / height));
      if (to <= from || top == bottom) continue;
      // The driver's picture of the band: 24-bit rows of whole words.
      if (!Holds(uint64_t(std::abs(int64_t(bottom) - top)) * ((uint64_t(across) * 3 + 3) / 4 * 4)))
        return;
      if (!host_.StretchBlt(source, clip, nullptr, RECTL{dest.left, top, dest.right, bottom},
                            RECTL{0, from, width, to}))
        lost_ = true;
    }
  }

  // Where a picture lands: image space (the unit square, its first row at
  // y = 1) to device pixels, the box around it and the area it covers.
  struct Placement {
    double m[6];  // x' = m0 x + m2 y + m4, y' = m1 x + m3 y + m5
    RECTL dest{};
    RECTL box{};  // dest cut to the page: what a turned picture is resampled into
    QRegion area;
    bool upright = false;
  };
  Placement PlacementOf(GfxState *state) {
    Placement at;
    const double *ctm = state->getCTM();
    std::copy(ctm, ctm + 6, at.m);
    double xs[4], ys[4];
    const double unit[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    QPolygonF corners;
    for (int i = 0; i < 4; ++i) {
      state->transform(unit[i][0], unit[i][1], &xs[i], &ys[i]);
      corners << QPointF(xs[i], ys[i]);
    }
    const double left = *std::min_element(xs, xs + 4), right = *std::max_element(xs, xs + 4),
                 top = *std::min_element(ys, ys + 4), bottom = *std::max_element(ys, ys + 4);
    if (!(std::isfinite(left) && std::isfinite(right) && std::isfinite(top) &&
          std::isfinite(bottom)) ||
        std::max({std::abs(left), std::abs(right), std::abs(top), std::abs(bottom)}) > 1 << 24)
      return at;
    at.dest = RECTL{LONG(std::floor(left)), LONG(std::floor(top)), LONG(std::ceil(right)),
                    LONG(std::ceil(bottom))};
    at.box =
        RECTL{std::max(at.dest.left, LONG(page_.left())), std::max(at.dest.top, LONG(page_.top())),
              std::min(at.dest.right, LONG(page_.left() + page_.width())),
              std::min(at.dest.bottom, LONG(page_.top() + page_.height()))};
    // Upright and not mirrored: the first row on top, columns to the right.
    const double scale = std::abs(at.m[0]) + std::abs(at.m[3]);
    // A picture reaching beyond the page takes the resampling road too,
    // which draws only what lies on the page, whatever the picture's size.
    at.upright = std::abs(at.m[1]) < 1e-6 * scale && std::abs(at.m[2]) < 1e-6 * scale &&
                 at.m[0] > 0 && at.m[3] < 0 && at.box.left == at.dest.left &&
                 at.box.top == at.dest.top && at.box.right == at.dest.right &&
                 at.box.bottom == at.dest.bottom;
    at.area = at.upright ? QRegion(QRect(QPoint(at.dest.left, at.dest.top),
                                         QPoint(at.dest.right - 1, at.dest.bottom - 1))) &
                               page_
                         : player::PolygonRegion(corners, page_);
    return at;
  }

  // A turned, sheared or mirrored picture goes as a picture of the box
  // around it, each pixel taken from the source pixel under it, clipped to
  // the picture's own corners so the rest of the box stays as it was. The
  // box's picture is as fine as the source needs (twice its pixels at
  // most), the device's stretch brings it to size.
  struct Resampled {
    int width = 0, height = 0;
  };
  template <typename T>
  Resampled Resample(const Placement &at, int width, int height, const std::vector<T> &source,
                     T outside, std::vector<T> &out) {
    Resampled r;
    const double boxW = at.box.right - at.box.left, boxH = at.box.bottom - at.box.top;
    const double det = at.m[0] * at.m[3] - at.m[1] * at.m[2];
    const double covered = std::max(1.0, std::abs(det));
    // At least as fine as a fax, or the edges inside the picture stair.
    // At most 16 million pixels, whatever the page size.
    const double s =
        std::min({1.0, std::max(1.0 / 3, 2.0 * std::sqrt(double(width) * height / covered)),
                  4096.0 / std::sqrt(std::max(1.0, boxW * boxH))});
    r.width = std::max(1, int(std::ceil(boxW * s)));
    r.height = std::max(1, int(std::ceil(boxH * s)));
    out.assign(size_t(r.width) * size_t(r.height), outside);
    if (det == 0 || !std::isfinite(det)) return r;
    for (int j = 0; j < r.height; ++j) {
      const double Y = at.box.top + (j + 0.5) * boxH / r.height - at.m[5];
      for (int i = 0; i < r.width; ++i) {
        const double X = at.box.left + (i + 0.5) * boxW / r.width - at.m[4];
        const double u = (at.m[3] * X - at.m[2] * Y) / det, v = (at.m[0] * Y - at.m[1] * X) / det;
        const double fx = std::floor(u * width), fy = std::floor((1 - v) * height);
        if (fx >= 0 && fx < width && fy >= 0 && fy < height)
          out[size_t(j) * size_t(r.width) + size_t(i)] =
              source[size_t(fy) * size_t(width) + size_t(fx)];
      }
    }
    return r;
  }

  void Picture(const Placement &at, int width, int height, const std::vector<ULONG> &pixels) {
    std::vector<ULONG> turned;
    const std::vector<ULONG> *source = &pixels;
    int w = width, h = height;
    if (!at.upright) {
      const Resampled r = Resample<ULONG>(at, width, height, pixels, 0xFFFFFF, turned);
      source = &turned, w = r.width, h = r.height;
    }
    ddi::Bitmap bitmap(BMF_24BPP, w, h, PAL_RGB);
    for (int y = 0; y < h; ++y) {
      unsigned char *row = Row(bitmap.get(), y);
      const ULONG *from = source->data() + size_t(y) * size_t(w);
      for (int x = 0; x < w; ++x, row += 3) {
        row[0] = (unsigned char)(from[x]);
        row[1] = (unsigned char)(from[x] >> 8);
        row[2] = (unsigned char)(from[x] >> 16);
      }
    }
    auto clip = Clip(at.upright ? nullptr : &at.area);
    if (clip) StretchInBands(bitmap.get(), clip->get(), at.upright ? at.dest : at.box);
  }

  void Stencil(const Placement &at, int width, int height, const std::vector<bool> &paint,
               ULONG color) {
    std::vector<char> mask(paint.begin(), paint.end()), turned;
    const std::vector<char> *source = &mask;
    int w = width, h = height;
    if (!at.upright) {
      const Resampled r = Resample<char>(at, width, height, mask, 0, turned);
      source = &turned, w = r.width, h = r.height;
    }
    // Index 0 takes the brush's colour, index 1 (white) stays transparent.
    ddi::Bitmap bitmap(BMF_1BPP, w, h, PAL_INDEXED, {0x000000, 0xFFFFFF});
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        bitmap.Set(x, y, (*source)[size_t(y) * size_t(w) + size_t(x)] ? 0 : 1);
    ddi::BrushObject brush(color);
    auto clip = Clip();
    // The driver records the two-colour picture as it is.
    if (clip && !Holds(uint64_t(h) * ((uint64_t(w) + 31) / 32 * 4))) return;
    if (clip &&
        !host_.BitBlt(bitmap.get(), nullptr, clip->get(), nullptr, at.upright ? at.dest : at.box,
                      POINTL{0, 0}, POINTL{0, 0}, &brush, POINTL{0, 0}, 0xB8B8))
      lost_ = true;
  }

  // The current path in device pixels, for clips and areas; a subpath the
  // document leaves open stays open.
  QPainterPath PathOf(GfxState *state, Qt::FillRule rule) {
    QPainterPath out;
    out.setFillRule(rule);
    WalkPath(
        state, 1, [&](double x, double y) { out.moveTo(x, y); },
        [&](double x, double y) { out.lineTo(x, y); },
        [&](double x1, double y1, double x2, double y2, double x, double y) {
          out.cubicTo(x1, y1, x2, y2, x, y);
        },
        [&](bool closed) {
          if (closed) out.closeSubpath();
        });
    return out;
  }

  // The line of a stroke in device pixels. A subpath of no length is a
  // dot where round caps give it one (as PDF asks; the orientation of
  // other caps would be unknown): a device pixel long across the page,
  // which the driver's whole pixels keep. A subpath left open that ends
  // where it began is capped there, not joined.
  static QPainterPath StrokeLine(GfxState *state, Qt::PenCapStyle cap) {
    QPainterPath out;
    out.setFillRule(Qt::WindingFill);
    int first = 0;
    QPointF start;
    bool moved = false, still = true;  // a point after the start; all on it
    WalkPath(
        state, 1,
        [&](double x, double y) {
          start = QPointF(x, y);
          moved = false;
          still = true;
          out.moveTo(start);
          first = int(out.elementCount()) - 1;
        },
        [&](double x, double y) {
          moved = true;
          still = still && QPointF(x, y) == start;
          out.lineTo(x, y);
        },
        [&](double x1, double y1, double x2, double y2, double x, double y) {
          moved = true;
          still = still && QPointF(x1, y1) == start && QPointF(x2, y2) == start &&
                  QPointF(x, y) == start;
          out.cubicTo(x1, y1, x2, y2, x, y);
        },
        [&](bool closed) {
          if (still && cap == Qt::RoundCap && (closed || moved)) {
            out.moveTo(start);
            out.lineTo(start + QPointF(1, 0));
          } else if (closed) {
            out.closeSubpath();
          } else {
            emf::EndOpenFigureApart(out, first);
          }
        });
    return out;
  }

  // The miter limit of the driver's pen on the played-back page (the
  // driver records none, so the page keeps its default).
  static constexpr double kPenMiterLimit = 10;

  // How wide a stroke lies on the page. The page's transform gives each
  // direction its own width where it stretches one more than the other (in
  // fine mode the device has twice the pixels down the page): the widths
  // across a line run from the line width times the transform's least
  // stretch to its greatest.
  struct Stroke {
    QTransform ctm;  // user space to device pixels
    double narrowest = 0, widest = 0;
    bool even = true;  // every direction gets the same width
    Qt::PenCapStyle cap = Qt::FlatCap;
    Qt::PenJoinStyle join = Qt::SvgMiterJoin;  // beyond the limit a bevel
    double miterLimit = kPenMiterLimit;
    // The line in device pixels, each subpath open (its dashes are cut as
    // it is drawn: EachLine).
    QPainterPath line;
    // The driver's pen cannot draw the line alone (its width or its miter
    // limit differ): the line goes as its outline, filled, and the pen
    // draws inside it with penJoin, which keeps it inside.
    bool outline = false;
    Qt::PenJoinStyle penJoin = Qt::SvgMiterJoin;
  };
  Stroke StrokeOf(GfxState *state) {
    Stroke s;
    const double *m = state->getCTM();
    s.ctm = QTransform(m[0], m[1], m[2], m[3], m[4], m[5]);
    // The singular values of the transform's linear part.
    const double sum = m[0] * m[0] + m[1] * m[1] + m[2] * m[2] + m[3] * m[3];
    const double det = std::abs(m[0] * m[3] - m[1] * m[2]);
    const double root = std::sqrt(std::max(0.0, sum * sum - 4 * det * det));
    const double most = std::sqrt((sum + root) / 2),
                 least = std::sqrt(std::max(0.0, sum - root) / 2);
    const double w = state->getLineWidth();
    s.narrowest = w * least;
    s.widest = w * most;
    s.even = !(std::isfinite(most) && std::isfinite(least)) || most <= least * 1.01;
    s.cap = state->getLineCap() == 1   ? Qt::RoundCap
            : state->getLineCap() == 2 ? Qt::SquareCap
                                       : Qt::FlatCap;
    s.join = state->getLineJoin() == 1   ? Qt::RoundJoin
             : state->getLineJoin() == 2 ? Qt::BevelJoin
                                         : Qt::SvgMiterJoin;
    s.miterLimit = std::max(1.0, state->getMiterLimit());
    if (!std::isfinite(s.miterLimit)) s.miterLimit = kPenMiterLimit;
    s.line = StrokeLine(state, s.cap);
    const bool miter = s.join == Qt::SvgMiterJoin;
    s.outline = !s.even || (miter && s.miterLimit != kPenMiterLimit);
    // Inside the outline the pen bevels whatever the outline mitres: the
    // device's corners are not the page's where the device stretches one
    // direction more, so its miters would reach out of the outline.
    s.penJoin = miter && s.outline ? Qt::BevelJoin : s.join;
    return s;
  }

  // Hands the line of a stroke to draw: whole, or its dashes a batch at a
  // time as they are cut (player::CutDashes: pattern and phase in user
  // space, what the fax cannot show as pdftoppm draws it).
  void EachLine(GfxState *state, const Stroke &s,
                const std::function<void(const QPainterPath &)> &draw) {
    bool invertible = false;
    const QTransform back = s.ctm.inverted(&invertible);
    if (invertible) {
      player::DashStyle style;
      style.pattern = state->getLineDash(&style.phase);
      style.dot = host_.gdiInfo().ulLogPixelsX / 196.0;
      style.cap = s.cap;
      style.narrowest = s.narrowest;
      // A line's ink reaches half its width (the pen's a pixel at least)
      // from its middle, a miter up to its limit times that.
      const double reach = (s.widest + 1) / 2 * std::max({2.0, s.miterLimit, kPenMiterLimit}) + 2;
      style.shown = QRectF(page_).adjusted(-reach, -reach, reach, reach);
      if (player::CutDashes(s.line, back, style, draw)) return;
    }
    draw(s.line);
  }

  // The outline of a stroke in device pixels: its line stroked in user
  // space with the page's line width, caps, joins and miter limit, then
  // carried to the page by its transform. Empty for a transform that
  // flattens.
  QPainterPath StrokeOutline(GfxState *state, const Stroke &s, const QPainterPath &line) {
    bool invertible = false;
    const QTransform back = s.ctm.inverted(&invertible);
    if (!invertible || s.narrowest <= 0) return {};
    QPainterPathStroker stroker;
    stroker.setWidth(state->getLineWidth());
    stroker.setCapStyle(s.cap);
    stroker.setJoinStyle(s.join);
    stroker.setMiterLimit(s.miterLimit);
    // Curves flattened to a quarter of a device pixel.
    stroker.setCurveThreshold(0.25 * state->getLineWidth() / s.widest);
    QPainterPath outline = s.ctm.map(stroker.createStroke(back.map(line)));
    outline.setFillRule(Qt::WindingFill);
    return outline;
  }

  // The driver's pen for a stroke: one width in device pixels, a pixel at
  // least, and the line's caps and joins (ENDCAP_ROUND 0, SQUARE 1, BUTT 2;
  // JOIN_ROUND 0, BEVEL 1, MITER 2).
  static LINEATTRS PenOf(GfxState *state, const Stroke &s) {
    LINEATTRS line{};
    line.fl = 1;  // LA_GEOMETRIC
    line.elWidth.e = float(std::max(1.0, s.even ? state->getTransformedLineWidth() : s.narrowest));
    line.iEndCap = s.cap == Qt::RoundCap ? 0 : s.cap == Qt::SquareCap ? 1 : 2;
    line.iJoin = s.penJoin == Qt::RoundJoin ? 0 : s.penJoin == Qt::BevelJoin ? 1 : 2;
    return line;
  }

  // The pixels the current path's stroke covers: its outline, and what
  // the pen draws (a line of the narrowest width, a pixel at least).
  QRegion StrokeArea(GfxState *state) {
    const Stroke s = StrokeOf(state);
    const LINEATTRS pen = PenOf(state, s);
    QPainterPathStroker stroker;
    stroker.setWidth(pen.elWidth.e);
    stroker.setCapStyle(s.cap);
    stroker.setJoinStyle(s.penJoin);
    stroker.setMiterLimit(kPenMiterLimit);
    QRegion area;
    EachLine(state, s, [&](const QPainterPath &line) {
      QPainterPath drawn = stroker.createStroke(line);
      drawn.setFillRule(Qt::WindingFill);
      area |= player::FillRegion(drawn, page_);
      if (s.outline) area |= player::FillRegion(StrokeOutline(state, s, line), page_);
    });
    return area;
  }

  // Figures of a path in device pixels: each subpath closed, or (for the
  // line of a stroke, whose open subpaths never end at their start) those
  // closed that end at their start.
  static std::vector<ddi::PathObject::Figure> FiguresOf(const QPainterPath &path,
                                                        bool allClosed = true) {
    std::vector<ddi::PathObject::Figure> figures;
    Subpath sub;
    QPointF start, end;
    auto finish = [&] { sub.Finish(allClosed || end == start, figures); };
    for (int i = 0; i < path.elementCount(); ++i) {
      const QPainterPath::Element e = path.elementAt(i);
      if (e.isMoveTo()) {
        finish();
        sub.Start(e.x, e.y);
        start = end = e;
      } else if (e.isLineTo()) {
        sub.Line(e.x, e.y);
        end = e;
      } else if (e.isCurveTo() && i + 2 < path.elementCount()) {
        const QPainterPath::Element c2 = path.elementAt(i + 1), to = path.elementAt(i + 2);
        sub.Curve(e.x, e.y, c2.x, c2.y, to.x, to.y);
        end = to;
        i += 2;
      }
    }
    finish();
    return figures;
  }

  void Path(GfxState *state, bool fill, bool evenOdd) {
    if (Hidden()) return;
    if (Transparent(state, fill)) {
      Painted(fill ? player::FillRegion(PathOf(state, evenOdd ? Qt::OddEvenFill : Qt::WindingFill),
                                        page_)
                   : StrokeArea(state));
      return;
    }
    GfxRGB rgb;
    if (fill) {
      std::vector<ddi::PathObject::Figure> figures;
      Subpath figure;
      WalkPath(
          state, 2, [&](double x, double y) { figure.Start(x, y); },
          [&](double x, double y) { figure.Line(x, y); },
          [&](double x1, double y1, double x2, double y2, double x, double y) {
            figure.Curve(x1, y1, x2, y2, x, y);
          },
          [&](bool closed) { figure.Finish(closed, figures); });
      if (figures.empty()) return;
      ddi::PathObject po(figures);
      auto clip = Clip();
      if (!clip) return;
      state->getFillRGB(&rgb);
      ddi::BrushObject brush(Color(rgb));
      host_.FillPath(po.get(), clip->get(), &brush, 0x0D0D, evenOdd ? 0 : FP_WINDINGMODE);
    } else {
      state->getStrokeRGB(&rgb);
      ddi::BrushObject brush(Color(rgb));
      // The driver's pen has one width in device pixels for every
      // direction and the page's default miter limit. Where the page's
      // transform gives the directions widths of their own, or the line
      // has a miter limit of its own, the stroke goes as its outline,
      // filled; the pen then draws the line inside it (at its narrowest
      // width), which keeps a line thinner than a pixel of the fax on the
      // page. Dashes go as lines of their own.
      const Stroke s = StrokeOf(state);
      std::unique_ptr<ddi::ClipObject> clip;
      bool hidden = false;
      ddi::XformObject xform(XFORML{1, 0, 0, 1, 0, 0});
      EachLine(state, s, [&](const QPainterPath &part) {
        const std::vector<ddi::PathObject::Figure> figures = FiguresOf(part, false);
        if (figures.empty() || hidden) return;
        ddi::PathObject po(figures);
        if (!clip) clip = Clip();
        if (!clip) {
          hidden = true;
          return;
        }
        if (s.outline) {
          const std::vector<ddi::PathObject::Figure> outline =
              FiguresOf(StrokeOutline(state, s, part));
          if (!outline.empty()) {
            ddi::PathObject shape(outline);
            host_.FillPath(shape.get(), clip->get(), &brush, 0x0D0D, FP_WINDINGMODE);
          }
        }
        LINEATTRS line = PenOf(state, s);
        host_.StrokePath(po.get(), clip->get(), xform.get(), &brush, &line);
      });
    }
  }

  Face *FaceOf(GfxFont &font) {
    const Ref id = *font.getID();
    const std::string key = std::to_string(id.num) + "/" + std::to_string(id.gen);
    auto it = faces_.find(key);
    if (it != faces_.end()) return it->second.face ? &it->second : nullptr;
    Face &f = faces_[key];
    Ref embedded;
    if (font.getEmbeddedFontID(&embedded)) {
      if (auto bytes = font.readEmbFontFile(xref_)) {
        f.bytes = std::move(*bytes);
        if (FT_New_Memory_Face(ft_, f.bytes.data(), FT_Long(f.bytes.size()), 0, &f.face) != 0)
          f.face = nullptr;
      }
    } else if (const std::string core = font.getName() ? CoreFontFamily(*font.getName()) : "";
               !core.empty()) {
      // A Windows core font the document does not carry: the face of its
      // family and style that the control side takes for its text records.
      const bool bold = font.isBold() || font.getWeight() >= GfxFont::W600 ||
                        NameSays(font, {"bold", "black", "heavy"});
      const bool italic = font.isItalic() || NameSays(font, {"italic", "oblique"});
      const Match match = MatchFace(core, bold, italic);
      if (!match.file.empty() && FT_New_Face(ft_, match.file.c_str(), match.index, &f.face) == 0) {
        f.path = match.file;
        f.index = match.index;
      } else {
        f.face = nullptr;
      }
    } else {
      // A font the document does not carry: the face the system offers for
      // it (fontconfig), as poppler's own rendering takes it.
      SysFontType type;
      int index = 0;
      std::unique_ptr<GooString> path(globalParams->findSystemFontFile(&font, &type, &index));
      if (path && FT_New_Face(ft_, path->c_str(), index, &f.face) != 0) f.face = nullptr;
      if (path && f.face) {
        f.path = path->toStr();
        f.index = index;
      }
    }
    return f.face ? &f : nullptr;
  }

  // The font program as poppler's TrueType reader sees it; null for other
  // formats and for OpenType fonts with CFF outlines.
  static std::unique_ptr<FoFiTrueType> TrueTypeOf(const Face &face) {
    std::unique_ptr<FoFiTrueType> ff;
    if (!face.bytes.empty())
      ff = FoFiTrueType::make(face.bytes.data(), int(face.bytes.size()), 0);
    else if (!face.path.empty())
      ff = FoFiTrueType::load(face.path.c_str(), face.index);
    if (ff && ff->isOpenTypeCFF()) ff.reset();
    return ff;
  }

  // Character codes to glyphs by the map poppler's own renderer draws
  // with: a simple TrueType font through its cmap tables as the font's
  // flags ask (symbolic: (3,0) with the code and its 0xF000, 0xF100, 0xF200
  // forms, else (1,0); otherwise (3,1) by glyph name, else (1,0)), a
  // Type 1 or CFF font through its encoding's glyph names, a CID font
  // through its CIDToGIDMap. FreeType's active charmap is no guide: it
  // stays unset for a subset whose only cmap is a Macintosh (1,0) table.
  void MapCodes(GfxFont &font, Face &face) {
    face.codesMapped = true;
    if (font.isCIDFont()) {
      auto &cid = static_cast<GfxCIDFont &>(font);
      if (cid.getCIDToGID()) {
        face.codeToGid.assign(cid.getCIDToGID(), cid.getCIDToGID() + cid.getCIDToGIDLen());
        return;
      }
      int n = 0;
      int *map = nullptr;
      if (auto ff = TrueTypeOf(face)) map = cid.getCodeToGIDMap(ff.get(), &n);
      if (map) {
        face.codeToGid.assign(map, map + n);
        gfree(map);
      } else {
        face.cidIsGid = true;
      }
      return;
    }
    auto &simple = static_cast<Gfx8BitFont &>(font);
    if (auto ff = TrueTypeOf(face)) {
      if (int *map = simple.getCodeToGIDMap(ff.get())) {
        face.codeToGid.assign(map, map + 256);
        gfree(map);
      }
      return;
    }
    char **names = simple.getEncoding();
    if (!names || !FT_HAS_GLYPH_NAMES(face.face)) return;
    face.codeToGid.assign(256, 0);
    for (int code = 0; code < 256; ++code) {
      const char *name = names[code];
      if (!name) continue;
      FT_UInt gid = FT_Get_Name_Index(face.face, name);
      if (!gid) {
        if (const char *other = GfxFont::getAlternateName(name))
          gid = FT_Get_Name_Index(face.face, other);
      }
      face.codeToGid[size_t(code)] = int(gid);
    }
  }

  FT_UInt GlyphIndex(GfxFont &font, Face &face, const Glyph &g) {
    if (!face.codesMapped) MapCodes(font, face);
    if (face.cidIsGid) return FT_UInt(g.code);
    if (g.code < face.codeToGid.size()) return FT_UInt(std::max(0, face.codeToGid[g.code]));
    if (font.isCIDFont() || !face.codeToGid.empty()) return 0;
    // A font with neither cmap nor glyph names: its characters, if its
    // face has a charmap at all.
    if (!face.face->charmap && face.face->num_charmaps > 0)
      FT_Set_Charmap(face.face, face.face->charmaps[0]);
    FT_UInt gid = 0;
    if (!g.text.empty()) gid = FT_Get_Char_Index(face.face, g.text[0]);
    if (!gid) gid = FT_Get_Char_Index(face.face, g.code);
    if (!gid) gid = FT_Get_Char_Index(face.face, 0xF000 + g.code);
    return gid;
  }

  // The text of a glyph of a CID font without ToUnicode map (texttopdf
  // writes such fonts, Identity-H over an embedded TrueType): its character
  // from the embedded font's own cmap; empty when the font has none.
  std::u16string CmapText(GfxFont &font, Face &face, const Glyph &g) {
    if (!face.charactersRead) {
      face.charactersRead = true;
      if (FT_Select_Charmap(face.face, FT_ENCODING_UNICODE) == 0) {
        FT_UInt gid = 0;
        for (FT_ULong c = FT_Get_First_Char(face.face, &gid); gid;
             c = FT_Get_Next_Char(face.face, c, &gid))
          face.characters.emplace(gid, char32_t(c));
      }
    }
    const auto it = face.characters.find(GlyphIndex(font, face, g));
    return it == face.characters.end() ? std::u16string() : Utf16(Unicode(it->second));
  }

  // A character that can stand in a text record: not a control character
  // (poppler hands glyph names it does not know on as U+0001 and up), not
  // a lone surrogate, not the replacement character.
  static bool Printable(char16_t c) {
    return c >= 0x20 && !(c >= 0x7F && c < 0xA0) && !(c >= 0xD800 && c < 0xE000) && c != 0xFFFD;
  }

  // The face fontconfig gives for a family and style, as the control side
  // finds it for a text record: its file and index, and the families it
  // carries.
  struct Match {
    std::string file;
    int index = 0;
    std::vector<std::string> families;
  };
  static Match MatchFace(const std::string &family, bool bold, bool italic) {
    Match m;
    FcPattern *pattern = FcPatternCreate();
    if (!pattern) return m;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern *match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return m;
    FcChar8 *found = nullptr;
    for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &found) == FcResultMatch; ++i)
      m.families.push_back(reinterpret_cast<const char *>(found));
    if (FcPatternGetString(match, FC_FILE, 0, &found) == FcResultMatch) {
      m.file = reinterpret_cast<const char *>(found);
      FcPatternGetInteger(match, FC_INDEX, 0, &m.index);
    }
    FcPatternDestroy(match);
    return m;
  }

  // The face fontconfig gives for the family, as the control side finds it
  // for a text record; null when it gives a face of another family.
  FT_Face InstalledFace(Face &face, const std::u16string &family, bool bold, bool italic) {
    if (face.installedLooked) return face.installed;
    face.installedLooked = true;
    std::string name;
    for (char16_t c : family) name += c < 0x80 ? char(c) : '?';
    const Match match = MatchFace(name, bold, italic);
    // Family names compare as fontconfig compares them: without blanks and
    // case ("LiberationSerif" is "Liberation Serif").
    auto plain = [](const std::string &s) {
      std::string out;
      for (char c : s)
        if (c != ' ') out += char(std::tolower(static_cast<unsigned char>(c)));
      return out;
    };
    bool named = false;
    for (const std::string &found : match.families) named = named || plain(found) == plain(name);
    if (named && !match.file.empty() &&
        FT_New_Face(ft_, match.file.c_str(), match.index, &face.installed) != 0)
      face.installed = nullptr;
    // Only the family's face of the font's own style: fontconfig gives the
    // regular face where the family is installed without its italic, and
    // the control side would slant it.
    if (face.installed &&
        (bool(face.installed->style_flags & FT_STYLE_FLAG_BOLD) != bold ||
         bool(face.installed->style_flags & FT_STYLE_FLAG_ITALIC) != italic)) {
      FT_Done_Face(face.installed);
      face.installed = nullptr;
    }
    return face.installed;
  }

  // A glyph's box in ems, unscaled and unhinted; false for a glyph
  // without an outline.
  static bool GlyphBox(FT_Face f, FT_UInt gid, double box[4]) {
    if (!f->units_per_EM || FT_Load_Glyph(f, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0 ||
        f->glyph->format != FT_GLYPH_FORMAT_OUTLINE || f->glyph->outline.n_points == 0)
      return false;
    FT_BBox b;
    FT_Outline_Get_BBox(&f->glyph->outline, &b);
    const double em = f->units_per_EM;
    box[0] = b.xMin / em, box[1] = b.yMin / em, box[2] = b.xMax / em, box[3] = b.yMax / em;
    return true;
  }

  // A face's cell above and below the baseline in ems, as a text record's
  // font has it: the OS/2 table's Windows ascent and descent, or its
  // typographic ones where the face asks for them (USE_TYPO_METRICS), else
  // the horizontal header's. They differ in the URW faces of the standard
  // fonts (Nimbus Sans: 1.075 against 0.729). Unchanged without a face or
  // figures.
  static void Cell(FT_Face f, double &ascent, double &descent) {
    if (!f || f->units_per_EM == 0) return;
    double up = f->ascender, down = -f->descender;
    const auto *os2 = static_cast<const TT_OS2 *>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
    if (os2 && os2->version != 0xFFFF) {
      const bool typo = os2->fsSelection & 0x80;
      if (typo && (os2->sTypoAscender || os2->sTypoDescender)) {
        up = os2->sTypoAscender;
        down = -os2->sTypoDescender;
      } else if (!typo && (os2->usWinAscent || os2->usWinDescent)) {
        up = os2->usWinAscent;
        down = os2->usWinDescent;
      }
    }
    if (up <= 0) return;
    ascent = up / f->units_per_EM;
    if (down > 0) descent = down / f->units_per_EM;
  }

  // Whether the installed face of the font's family draws the character
  // as the document's glyph: the same advance, to half a percent of the em,
  // and an outline of the same box, to a percent (the face of another style
  // or design has other shapes on the same advances).
  bool Alike(Face &face, const std::u16string &family, bool bold, bool italic, FT_UInt gid,
             char16_t c) {
    FT_Face installed = InstalledFace(face, family, bold, italic);
    if (!installed || !gid) return false;
    auto it = face.sameGlyph.find(gid);
    if (it != face.sameGlyph.end()) return it->second;
    bool same = false;
    const FT_UInt other = FT_Get_Char_Index(installed, c);
    FT_Fixed ours = 0, theirs = 0;
    if (other && face.face->units_per_EM && installed->units_per_EM &&
        FT_Get_Advance(face.face, gid, FT_LOAD_NO_SCALE, &ours) == 0 &&
        FT_Get_Advance(installed, other, FT_LOAD_NO_SCALE, &theirs) == 0)
      same = std::abs(double(ours) / face.face->units_per_EM -
                      double(theirs) / installed->units_per_EM) < 0.005;
    if (same) {
      double ourBox[4], theirBox[4];
      const bool drawn = GlyphBox(face.face, gid, ourBox);
      same = drawn == GlyphBox(installed, other, theirBox);
      for (int i = 0; same && drawn && i < 4; ++i) same = std::abs(ourBox[i] - theirBox[i]) < 0.01;
    }
    face.sameGlyph[gid] = same;
    return same;
  }

  // A glyph's outline in font units, decomposed once per face and glyph.
  const std::vector<Op> &Shape(Face &face, FT_UInt gid) {
    auto it = face.shapes.find(gid);
    if (it != face.shapes.end()) return it->second;
    std::vector<Op> &ops = face.shapes[gid];
    if (!gid || FT_Load_Glyph(face.face, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0 ||
        face.face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
      return ops;
    struct Ctx {
      std::vector<Op> *ops;
      FT_Vector last{};
    } ctx{&ops, {}};
    FT_Outline_Funcs funcs{};
    funcs.move_to = [](const FT_Vector *to, void *user) {
      auto *c = static_cast<Ctx *>(user);
      c->ops->push_back({0, {double(to->x), double(to->y)}});
      c->last = *to;
      return 0;
    };
    funcs.line_to = [](const FT_Vector *to, void *user) {
      auto *c = static_cast<Ctx *>(user);
      c->ops->push_back({1, {double(to->x), double(to->y)}});
      c->last = *to;
      return 0;
    };
    funcs.conic_to = [](const FT_Vector *control, const FT_Vector *to, void *user) {
      auto *c = static_cast<Ctx *>(user);
      const double x0 = double(c->last.x), y0 = double(c->last.y);
      const double cx = double(control->x), cy = double(control->y);
      c->ops->push_back(
          {2,
           {x0 + 2 * (cx - x0) / 3, y0 + 2 * (cy - y0) / 3,
            double(to->x) + 2 * (cx - double(to->x)) / 3,
            double(to->y) + 2 * (cy - double(to->y)) / 3, double(to->x), double(to->y)}});
      c->last = *to;
      return 0;
    };
    funcs.cubic_to = [](const FT_Vector *c1, const FT_Vector *c2, const FT_Vector *to, void *user) {
      auto *c = static_cast<Ctx *>(user);
      c->ops->push_back({2,
                         {double(c1->x), double(c1->y), double(c2->x), double(c2->y), double(to->x),
                          double(to->y)}});
      c->last = *to;
      return 0;
    };
    FT_Outline_Decompose(&face.face->glyph->outline, &funcs, &ctx);
    return ops;
  }

  // The glyph's outline in device pixels around its origin. The same glyph
  // at the same size and turn has the same outline every time: each is
  // made once per job.
  const std::vector<ddi::PathObject::Figure> &Outline(Face &face, FT_UInt gid, const double m[4]) {
    const auto key = std::make_tuple(gid, m[0], m[1], m[2], m[3]);
    auto it = face.outlines.find(key);
    if (it == face.outlines.end()) it = face.outlines.emplace(key, MakeOutline(face, gid, m)).first;
    return it->second;
  }
  std::vector<ddi::PathObject::Figure> MakeOutline(Face &face, FT_UInt gid, const double m[4]) {
    std::vector<ddi::PathObject::Figure> figures;
    const std::vector<Op> &ops = Shape(face, gid);
    if (ops.empty()) return figures;
    const double em = face.face->units_per_EM ? face.face->units_per_EM : 1000;
    auto X = [&](double x, double y) { return (m[0] * x + m[2] * y) / em; };
    auto Y = [&](double x, double y) { return (m[1] * x + m[3] * y) / em; };
    Subpath sub;
    for (const Op &op : ops) {
      const double *p = op.points;
      if (op.kind == 0) {
        sub.Finish(true, figures);
        sub.Start(X(p[0], p[1]), Y(p[0], p[1]));
      } else if (op.kind == 1) {
        sub.Line(X(p[0], p[1]), Y(p[0], p[1]));
      } else {
        sub.Curve(X(p[0], p[1]), Y(p[0], p[1]), X(p[2], p[3]), Y(p[2], p[3]), X(p[4], p[5]),
                  Y(p[4], p[5]));
      }
    }
    sub.Finish(true, figures);
    // The fax has 196 dots an inch across, and as many per device pixel
    // down the page as across.
    player::KeepThinParts(figures, host_.gdiInfo().ulLogPixelsX / 196.0);
    return figures;
  }

  // One shown string: one string object, offered and drawn by the driver.
  // Text space to device, linear part: (x, y) -> (m0 x + m2 y, m1 x + m3 y).
  static void TextMatrix(GfxState *state, double m[4]) {
    const double *t = state->getTextMat(), *ctm = state->getCTM();
    const double fs = state->getFontSize(), hs = state->getHorizScaling();
    const double tx[4] = {fs * hs * t[0], fs * hs * t[1], fs * t[2], fs * t[3]};
    m[0] = tx[0] * ctm[0] + tx[1] * ctm[2];
    m[1] = tx[0] * ctm[1] + tx[1] * ctm[3];
    m[2] = tx[2] * ctm[0] + tx[3] * ctm[2];
    m[3] = tx[2] * ctm[1] + tx[3] * ctm[3];
  }

  // The shown string's glyph outlines join the text object's clip.
  void TextClip(GfxState *state) {
    textClipping_ = true;
    GfxFont &font = *state->getFont();
    Face *face = FaceOf(font);
    if (!face) return;
    double m[4];
    TextMatrix(state, m);
    for (const Glyph &g : glyphs_) {
      for (const ddi::PathObject::Figure &f : Outline(*face, GlyphIndex(font, *face, g), m)) {
        if (f.points.empty()) continue;
        auto at = [&](size_t i) {
          return QPointF(g.x + f.points[i].x / 16.0, g.y + f.points[i].y / 16.0);
        };
        textClip_.moveTo(at(0));
        if (f.beziers) {
          for (size_t i = 1; i + 2 < f.points.size(); i += 3)
            textClip_.cubicTo(at(i), at(i + 1), at(i + 2));
        } else {
          for (size_t i = 1; i < f.points.size(); ++i) textClip_.lineTo(at(i));
        }
        textClip_.closeSubpath();
      }
    }
  }

  void Text(GfxState *state) {
    GfxFont &font = *state->getFont();
    double m[4];
    TextMatrix(state, m);
    ddi::FontObject::Desc desc;
    desc.family = FamilyOf(font);
    desc.unitsPerEm = 2048;  // a power of two keeps the em height exact
    // The glyph space has y upwards; the font transform maps it onto the page.
    desc.xform = XFORML{
        float(m[0] / 2048), float(-m[1] / 2048), float(-m[2] / 2048), float(-m[3] / 2048), 0, 0};
    Face *face = FaceOf(font);
    // The descriptor's flags and weight, else the face's own style, else the
    // font's name: LibreOffice's subsets carry neither flag nor weight.
    const long faceStyle = face ? face->face->style_flags : 0;
    const bool bold = font.isBold() || font.getWeight() >= GfxFont::W600 ||
                      (faceStyle & FT_STYLE_FLAG_BOLD) ||
                      NameSays(font, {"bold", "black", "heavy"});
    const bool italic = font.isItalic() || (faceStyle & FT_STYLE_FLAG_ITALIC) ||
                        NameSays(font, {"italic", "oblique"});
    desc.fsSelection = bold ? FM_SEL_BOLD : FM_SEL_REGULAR;
    if (italic) desc.fsSelection |= FM_SEL_ITALIC;
    desc.weight = bold ? 700 : 400;
    const double dpi = host_.gdiInfo().ulLogPixelsY;
    desc.resolution = SIZEL{LONG(host_.gdiInfo().ulLogPixelsX), LONG(dpi)};

    std::vector<ddi::StringObject::Glyph> glyphs;
    std::u16string text;
    // Every glyph has one real character: the run can be a text record.
    bool haveText = true;
    // Some glyph has one, none stands for several (a ligature).
    bool someText = false, ligature = false;
    // The face the control side finds under the font's name draws each
    // glyph as the document's own font does (a font the document does not
    // carry is the system's anyway).
    bool alike = true;
    // Without a ToUnicode map poppler reads a CID as its character, which
    // for an Identity-ordered font is the glyph number, not the text.
    const bool fromCmap = face && font.isCIDFont() && !font.hasToUnicodeCMap();
    // A handle, with its outline, for each glyph of the string with its
    // character: the same letter again takes the same handle, so the font
    // object carries each outline once.
    std::map<std::pair<FT_UInt, char16_t>, HGLYPH> handleOf;
    std::u16string handles;
    for (size_t i = 0; i < glyphs_.size(); ++i) {
      Glyph &g = glyphs_[i];
      if (fromCmap) g.text = CmapText(font, *face, g);
      const FT_UInt gid = face ? GlyphIndex(font, *face, g) : 0;
      const auto [at, fresh] = handleOf.try_emplace(
          {gid, g.text.size() == 1 ? g.text[0] : u'\0'}, HGLYPH(handleOf.size() + 1));
      const HGLYPH hg = at->second;
      glyphs.push_back({hg, LONG(std::lround(g.x)), LONG(std::lround(g.y))});
      handles += char16_t(hg);
      if (g.text.size() == 1 && Printable(g.text[0])) {
        text += g.text;
        someText = true;
        // The glyph set names the handle's character (for a run that goes
        // by glyph handles).
        if (fresh) desc.runs.push_back({WCHAR(g.text[0]), {hg}});
        if (alike && face && !face->bytes.empty())
          alike = Alike(*face, desc.family, bold, italic, gid, g.text[0]);
      } else {
        // Unmapped glyphs, and names poppler does not know, which it hands
        // on as control characters: no text that could be drawn or scanned.
        haveText = false;
        ligature = ligature || g.text.size() > 1;
      }
      if (face && fresh) desc.outlines[hg] = Outline(*face, gid, m);
    }
    const bool byHandles =
        face && someText && !ligature && glyphs_.size() < 0xFFFF && !(haveText && alike);
    if (!byHandles) desc.runs.clear();
    // The run's box: its glyphs' cells from the font's descent to its
    // ascent, turned as the text is.
    double ascent = font.getAscent() > 0 ? font.getAscent() : 0.9;
    double descent = font.getDescent() < 0 ? -font.getDescent() : 0.25;
    // A text record's glyphs hang from the box's top by the cell of the
    // face that draws them, so the box takes that face's cell: the
    // document's figure for a font it does not carry (Helvetica's 0.718)
    // would set the text lower by the difference.
    const bool record = !byHandles && haveText && alike;
    if (face) Cell(record && !face->bytes.empty() ? face->installed : face->face, ascent, descent);
    // Glyph space's upward unit on the page.
    const double upX = m[2], upY = m[3];
    double left = HUGE_VAL, top = HUGE_VAL, right = -HUGE_VAL, bottom = -HUGE_VAL;
    for (const Glyph &g : glyphs_)
      for (const auto &[x, y] : {std::pair{g.x, g.y}, std::pair{g.endX, g.endY}})
        for (const double k : {ascent, -descent}) {
          left = std::min(left, x + k * upX);
          right = std::max(right, x + k * upX);
          top = std::min(top, y + k * upY);
          bottom = std::max(bottom, y + k * upY);
        }
    if (!(std::isfinite(left) && std::isfinite(top) && std::isfinite(right) &&
          std::isfinite(bottom)) ||
        std::max({std::abs(left), std::abs(right), std::abs(top), std::abs(bottom)}) > 1 << 24)
      return;
    const RECTL bk{LONG(std::lround(left)), LONG(std::lround(top)), LONG(std::lround(right)),
                   LONG(std::lround(bottom))};
    if (Transparent(state, true)) {
      Painted(QRegion(QRect(QPoint(bk.left, bk.top), QPoint(bk.right, bk.bottom))));
      return;
    }
    // A run drawn from the document's own glyphs goes by glyph handles: the
    // driver offers its real characters and draws the outlines. One that
    // has no real characters goes without text.
    ddi::StringObject string(glyphs, byHandles ? &handles : (haveText && alike ? &text : nullptr),
                             bk, byHandles ? SO_GLYPHINDEX_TEXTOUT : 0);
    ddi::FontObject fontObject(desc);
    GfxRGB rgb;
    state->getFillRGB(&rgb);
    ddi::BrushObject brush(Color(rgb));
    auto clip = Clip();
    if (!clip) return;
    host_.TextOut(string.get(), fontObject.get(), clip->get(), &brush);
  }

  struct Saved {
    QRegion clip;
    bool softMask;
  };

  ddi::SpoolHost &host_;
  XRef *xref_;
  player::PageRaster &raster_;
  QRect page_;
  int pageNum_ = 0;
  QRegion clip_;
  std::vector<Saved> saved_;
  // Open transparency groups; true for one that makes a soft mask.
  std::vector<bool> hidden_;
  // Their areas on the page, and that of the group ended last.
  std::vector<QRegion> groups_;
  QRegion lastGroup_;
  bool softMask_ = false;
  // The page lost a picture; the bytes of those the driver recorded.
  bool lost_ = false;
  uint64_t pictureBytes_ = 0;
  // Glyphs of the text object that clip (render modes 4 to 7).
  QPainterPath textClip_;
  bool textClipping_ = false;
  FT_Library ft_ = nullptr;
  std::map<std::string, Face> faces_;
  std::vector<Glyph> glyphs_;
};

// The sheet of a page (its crop box, turned as the page is shown) in tenths
// of a millimetre; a sheet beyond what the DEVMODE holds goes as A4 (the
// driver's own fallback).
std::pair<SHORT, SHORT> SheetOf(PDFDoc &doc, int page) {
  double width = doc.getPageCropWidth(page) * 254 / 72,
         length = doc.getPageCropHeight(page) * 254 / 72;
  if (doc.getPageRotate(page) % 180) std::swap(width, length);
  const bool fits = width >= 100 && length >= 100 && width <= 32767 && length <= 32767;
  return {fits ? SHORT(std::lround(width)) : SHORT(2100),
          fits ? SHORT(std::lround(length)) : SHORT(2970)};
}

using StartDocFn = BOOL (*)(SURFOBJ *, LPWSTR, DWORD);
constexpr FLONG kAbortDoc = 1;  // DrvEndDoc's ED_ABORTDOC
using EndDocFn = BOOL (*)(SURFOBJ *, FLONG);
using PageFn = BOOL (*)(SURFOBJ *);

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: %s <job file>\n", argv[0]);
    return 2;
  }
  // The print host's name: the driver relays the job to its control server.
  prctl(PR_SET_NAME, pagetrap::kSplWow64);
  const std::string jobFile = argv[1];
  const std::string folder = jobFile.substr(0, jobFile.rfind('/'));
  const std::string base = jobFile.substr(0, jobFile.size() - (jobFile.size() > 4 ? 4 : 0));
  const auto job = ReadJob(jobFile);
  const std::string title = job.count("title") ? job.at("title") : "Print job";

  globalParams = std::make_unique<GlobalParams>();
  globalParams->setErrQuiet(true);
  setErrorCallback(&CountError);
  auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(base + ".pdf"));
  if (!doc->isOk() || doc->getNumPages() < 1) {
    Tell(folder, spool::kMsgNoDocument, {title});
    return 3;
  }

  DEVMODEW dm{};
  const std::u16string device = u"Merowin Fax";
  std::copy(device.begin(), device.end(), dm.dmDeviceName);
  dm.dmSize = sizeof dm;
  dm.dmSpecVersion = 0x401;
  dm.dmFields =
      DM_ORIENTATION | DM_PAPERLENGTH | DM_PAPERWIDTH | DM_COLOR | DM_YRESOLUTION | DM_PRINTQUALITY;
  dm.dmOrientation = SHORT(DMORIENT_PORTRAIT);
  std::tie(dm.dmPaperWidth, dm.dmPaperLength) = SheetOf(*doc, 1);
  dm.dmPrintQuality = 720;
  dm.dmYResolution = Option(job, "FaxResolution") == "Fine" ? 1440 : 720;
  dm.dmColor =
      Option(job, "ColorModel") == "RGB" ? SHORT(DMCOLOR_COLOR) : SHORT(DMCOLOR_MONOCHROME);

  ddi::SpoolHost host;
  std::string error;
  if (!host.LoadDriver("pagetrap", &error) || !host.Enable(kQueue, &dm)) {
    Tell(folder, spool::kMsgDriverFailed, {title, error});
    return 2;
  }
  std::u16string name = ddi::FromUtf8(title);
  if (!reinterpret_cast<StartDocFn>(host.Function(INDEX_DrvStartDoc))(host.surface(), name.data(),
                                                                      0)) {
    Tell(folder, spool::kMsgDriverRefused, {title});
    return 2;
  }
  const double hdpi = dm.dmPrintQuality, vdpi = dm.dmYResolution;
  // What the driver cannot draw is cut from the page as poppler renders it,
  // at a third of the device's resolution, still finer than a fax.
  player::PageRaster raster(base + ".pdf", hdpi / 3, vdpi / 3);
  DdiOutputDev out(host, doc->getXRef(), raster);
  for (int page = 1; page <= doc->getNumPages(); ++page) {
    // A page on another sheet: a new DEVMODE between the pages, as an
    // application's ResetDC makes it; the driver moves the job over.
    const auto [width, length] = SheetOf(*doc, page);
    if (width != dm.dmPaperWidth || length != dm.dmPaperLength) {
      DEVMODEW next = dm;
      next.dmPaperWidth = width;
      next.dmPaperLength = length;
      if (host.Reset(&next))
        dm = next;
      else
        Tell(folder, spool::kMsgSheetRefused, {title, std::to_string(page)});
    }
    reinterpret_cast<PageFn>(host.Function(INDEX_DrvStartPage))(host.surface());
    g_pageErrors = 0;
    // Horizontal and vertical resolution differ in fine mode: the page is
    // drawn at the horizontal one and stretched by the CTM. The crop box,
    // as the sheet above, lies on the device's surface.
    doc->displayPage(&out, page, hdpi, vdpi, 0, false, true, false);
    if (g_pageErrors) {
      Tell(folder, spool::kMsgPageDamaged, {title, std::to_string(page)});
    }
    const bool sent = reinterpret_cast<PageFn>(host.Function(INDEX_DrvSendPage))(host.surface());
    // A page the driver could not take whole is never faxed without what
    // it lost: the job ends as cancelled, and the receiver tells the user
    // where the document is kept.
    if (out.Lost() || !sent) {
      std::fprintf(stderr, "merowin-printplayer: page %d could not be drawn whole\n", page);
      reinterpret_cast<EndDocFn>(host.Function(INDEX_DrvEndDoc))(host.surface(), kAbortDoc);
      host.Disable();
      host.Unload();
      return 2;
    }
  }
  reinterpret_cast<EndDocFn>(host.Function(INDEX_DrvEndDoc))(host.surface(), 0);
  host.Disable();
  host.Unload();
  // A damaged page was told above; the pages went through all the same.
  return 0;
}
