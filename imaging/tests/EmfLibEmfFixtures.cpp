// Fixtures written by libEMF, a GDI-like EMF writer used by the tests only.
// This file sees only libEMF's declarations (no Qt, none of ours).
#include "imaging/tests/EmfTestSupport.h"

#ifdef MEROWIN_HAVE_LIBEMF
#include <libEMF/emf.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace emftest {

const char16_t kFixtureText[] = u"Merowin Fax 0123 WAVE";

namespace {

// An EMF of frameW x frameH (0.01 mm), logical units 1/1000 of the frame
// (window 1000 x 1000 onto the frame).
class Writer {
 public:
  Writer(int frameW = 5000, int frameH = 5000, bool anisotropic = true) {
    fp_ = std::tmpfile();
    if (!fp_) throw std::runtime_error("tmpfile");
    RECT frame{0, 0, frameW, frameH};
    dc_ = CreateEnhMetaFileWithFILEA(0, fp_, &frame, "Merowin\0fixture\0");
    if (anisotropic) {
      SetMapMode(dc_, MM_ANISOTROPIC);
      SetWindowExtEx(dc_, 1000, 1000, nullptr);
      // Reference device of libEMF: 1024 x 768 pixels on 320 x 240 mm.
      SetViewportExtEx(dc_, frameW * 1024 / 32000, frameH * 768 / 24000, nullptr);
    }
  }
  ~Writer() {
    if (fp_) std::fclose(fp_);
  }
  HDC dc() const { return dc_; }
  // A record that the tests replace by hand-written records.
  void Marker() { SetMiterLimit(dc_, 77.0f, nullptr); }

  std::vector<uint8_t> Finish() {
    HENHMETAFILE emf = CloseEnhMetaFileWithFILE(dc_);
    DeleteEnhMetaFile(emf);
    std::fflush(fp_);
    std::fseek(fp_, 0, SEEK_END);
    const long size = std::ftell(fp_);
    std::vector<uint8_t> bytes(size_t(size > 0 ? size : 0));
    std::fseek(fp_, 0, SEEK_SET);
    if (!bytes.empty() && std::fread(bytes.data(), 1, bytes.size(), fp_) != bytes.size())
      throw std::runtime_error("read back");
    return bytes;
  }

 private:
  FILE *fp_ = nullptr;
  HDC dc_ = 0;
};

HGDIOBJ Select(HDC dc, HGDIOBJ o) {
  return SelectObject(dc, o);
}

const WCHAR *W(const char16_t *s) {
  return reinterpret_cast<const WCHAR *>(s);
}

HFONT Font(int height, int escapement = 0, int weight = FW_NORMAL, bool italic = false,
           bool underline = false) {
  static const char16_t face[] = u"Arial";
  return CreateFontW(height, 0, escapement, escapement, weight, italic, underline, FALSE,
                     ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_SWISS, W(face));
}

}  // namespace

std::vector<uint8_t> FixtureShapes() {
  Writer w;
  HDC dc = w.dc();
  HPEN thick = CreatePen(PS_SOLID, 12, RGB(0, 0, 0));
  LOGBRUSH hatch{BS_HATCHED, RGB(0, 0, 160), HS_DIAGCROSS};
  HBRUSH hatched = CreateBrushIndirect(&hatch);
  Select(dc, thick);
  Select(dc, hatched);
  SetBkMode(dc, TRANSPARENT);
  Rectangle(dc, 40, 40, 300, 240);

  HPEN dashed = CreatePen(PS_DASH, 0, RGB(255, 0, 0));
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  Select(dc, dashed);
  Select(dc, blue);
  Ellipse(dc, 340, 40, 640, 240);

  HPEN green = CreatePen(PS_SOLID, 6, RGB(0, 160, 0));
  Select(dc, green);
  Select(dc, GetStockObject(LTGRAY_BRUSH));
  POINT tri[3] = {{700, 240}, {830, 40}, {960, 240}};
  Polygon(dc, tri, 3);

  Select(dc, thick);
  POINT zig[5] = {{40, 300}, {140, 400}, {240, 300}, {340, 400}, {440, 300}};
  Polyline(dc, zig, 5);
  POINT bez[4] = {{500, 400}, {600, 260}, {800, 540}, {950, 300}};
  PolyBezier(dc, bez, 4);
  Arc(dc, 40, 450, 300, 650, 300, 550, 40, 550);

  // Rounded rectangle, chord and pie: written by hand.
  w.Marker();

  // World transform: a square turned by 30 degrees about (800, 800).
  const float a = 30.0f * 3.14159265f / 180.0f;
  XFORM xf{std::cos(a), std::sin(a), -std::sin(a), std::cos(a), 800.0f, 800.0f};
  SetWorldTransform(dc, &xf);
  Select(dc, GetStockObject(BLACK_PEN));
  Select(dc, GetStockObject(GRAY_BRUSH));
  Rectangle(dc, -100, -100, 100, 100);
  XFORM id{1, 0, 0, 1, 0, 0};
  SetWorldTransform(dc, &id);

  // Viewport origin moved: the same small square twice.
  SaveDC(dc);
  Select(dc, GetStockObject(BLACK_BRUSH));
  Rectangle(dc, 40, 900, 90, 950);
  SetWindowOrgEx(dc, -100, 0, nullptr);
  Rectangle(dc, 40, 900, 90, 950);
  RestoreDC(dc, -1);
  Rectangle(dc, 40, 820, 90, 870);
  DeleteObject(thick);
  DeleteObject(dashed);
  DeleteObject(green);
  DeleteObject(hatched);
  DeleteObject(blue);
  return w.Finish();
}

std::vector<uint8_t> FixturePaths() {
  Writer w;
  HDC dc = w.dc();
  HPEN pen = CreatePen(PS_SOLID, 8, RGB(0, 0, 0));
  HBRUSH red = CreateSolidBrush(RGB(220, 0, 0));
  Select(dc, pen);
  Select(dc, red);

  // A five-pointed star, filled with both fill modes.
  POINT star[5];
  for (int i = 0; i < 5; ++i) {
    const double ang = -M_PI / 2 + i * 4 * M_PI / 5;
    star[i] = {LONG(220 + 170 * std::cos(ang)), LONG(220 + 170 * std::sin(ang))};
  }
  SetPolyFillMode(dc, ALTERNATE);
  BeginPath(dc);
  MoveToEx(dc, star[0].x, star[0].y, nullptr);
  PolylineTo(dc, star + 1, 4);
  CloseFigure(dc);
  EndPath(dc);
  StrokeAndFillPath(dc);

  SetPolyFillMode(dc, WINDING);
  for (auto &p : star) p.x += 480;
  BeginPath(dc);
  MoveToEx(dc, star[0].x, star[0].y, nullptr);
  PolylineTo(dc, star + 1, 4);
  CloseFigure(dc);
  EndPath(dc);
  FillPath(dc);

  BeginPath(dc);
  MoveToEx(dc, 60, 440, nullptr);
  LineTo(dc, 400, 440);
  ArcTo(dc, 300, 440, 500, 640, 400, 440, 400, 640);
  LineTo(dc, 60, 640);
  EndPath(dc);
  StrokePath(dc);

  // Clip to an ellipse (written by hand), then fill a large rectangle.
  w.Marker();
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 200));
  Select(dc, blue);
  Select(dc, GetStockObject(NULL_PEN));
  Rectangle(dc, 500, 420, 980, 980);
  // Clip rectangle and an excluded square (written by hand), then fill.
  w.Marker();
  Select(dc, red);
  Rectangle(dc, 0, 700, 1000, 1000);
  DeleteObject(pen);
  DeleteObject(red);
  DeleteObject(blue);
  return w.Finish();
}

std::vector<uint8_t> FixtureText(bool glyphIndices, const std::vector<uint16_t> &glyphs) {
  Writer w(10000, 5000);
  HDC dc = w.dc();
  const char16_t *text = kFixtureText;
  const UINT n = UINT(std::char_traits<char16_t>::length(text));
  const UINT gi = glyphIndices ? ETO_GLYPH_INDEX : 0;
  const WCHAR *str = glyphIndices ? reinterpret_cast<const WCHAR *>(glyphs.data()) : W(text);
  HFONT f = Font(-70);
  Select(dc, f);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 0));

  // Default advances, top-left alignment.
  ExtTextOutW(dc, 20, 20, gi, nullptr, str, n, nullptr);
  // Fixed advances of 42 units.
  std::vector<INT> dx(n, 42);
  ExtTextOutW(dc, 20, 120, gi, nullptr, str, n, dx.data());
  // Centred on the baseline, in red.
  SetTextAlign(dc, TA_CENTER | TA_BASELINE);
  SetTextColor(dc, RGB(200, 0, 0));
  ExtTextOutW(dc, 500, 300, gi, nullptr, str, n, nullptr);
  // Right-aligned at the bottom, opaque background.
  SetTextAlign(dc, TA_RIGHT | TA_BOTTOM);
  SetBkMode(dc, OPAQUE);
  SetBkColor(dc, RGB(255, 255, 0));
  SetTextColor(dc, RGB(0, 0, 0));
  ExtTextOutW(dc, 980, 420, gi, nullptr, str, n, nullptr);
  // Opaque rectangle and clipping to it.
  SetTextAlign(dc, TA_LEFT | TA_TOP);
  SetBkMode(dc, TRANSPARENT);
  SetBkColor(dc, RGB(200, 200, 255));
  // Opaque and clipped to a rectangle: written by hand (libEMF keeps the
  // rectangle only in the bounds).
  w.Marker();
  // Bold, italic, underlined.
  HFONT bold = Font(-60, 0, FW_BOLD, true, true);
  Select(dc, bold);
  ExtTextOutW(dc, 20, 620, gi, nullptr, str, n, nullptr);
  // Escapement 90 degrees: upwards.
  HFONT up = Font(-50, 900);
  Select(dc, up);
  ExtTextOutW(dc, 940, 980, gi, nullptr, str, n, nullptr);
  Select(dc, f);
  DeleteObject(bold);
  DeleteObject(up);
  DeleteObject(f);
  return w.Finish();
}

std::vector<uint8_t> FixtureDibs() {
  Writer w;
  HDC dc = w.dc();
  // libEMF records no bitmaps: the DIB records are written by hand.
  Select(dc, GetStockObject(BLACK_PEN));
  Select(dc, GetStockObject(NULL_BRUSH));
  Rectangle(dc, 20, 20, 980, 980);
  w.Marker();
  return w.Finish();
}

std::vector<uint8_t> FixtureBlt() {
  Writer w;
  HDC dc = w.dc();
  HBRUSH green = CreateSolidBrush(RGB(0, 170, 0));
  Select(dc, green);
  Select(dc, GetStockObject(BLACK_PEN));
  Rectangle(dc, 600, 600, 950, 950);
  // BitBlt records, a gradient and a small text: written by hand.
  w.Marker();
  DeleteObject(green);
  return w.Finish();
}

std::vector<uint8_t> FixtureColors() {
  Writer w;
  HDC dc = w.dc();
  const COLORREF colors[] = {RGB(255, 0, 0),     RGB(0, 255, 0), RGB(0, 0, 255),
                             RGB(255, 255, 255), RGB(0, 0, 0),   0x020000FF};
  Select(dc, GetStockObject(NULL_PEN));
  for (int i = 0; i < 6; ++i) {
    HBRUSH b = CreateSolidBrush(colors[i]);
    Select(dc, b);
    Rectangle(dc, 20 + i * 160, 20, 160 + i * 160, 300);
    Select(dc, GetStockObject(WHITE_BRUSH));
    DeleteObject(b);
  }
  return w.Finish();
}

std::vector<uint8_t> FixtureCorrupt() {
  Writer w;
  HDC dc = w.dc();
  HBRUSH b = CreateSolidBrush(RGB(0, 0, 0));
  Select(dc, b);
  Rectangle(dc, 100, 100, 400, 400);
  // A bitmap record whose bits lie outside it: written by hand.
  w.Marker();
  Ellipse(dc, 500, 500, 900, 900);
  DeleteObject(b);
  return w.Finish();
}

std::vector<uint8_t> FixtureTextPage(int lines) {
  Writer w(21000, 29700, false);
  HDC dc = w.dc();
  // MM_TEXT on libEMF's reference device (3.2 pixels per mm): 10 pt text.
  HFONT f = Font(-11);
  Select(dc, f);
  SetBkMode(dc, TRANSPARENT);
  static const char16_t line[] =
      u"Sehr geehrte Damen und Herren, anbei erhalten Sie die Unterlagen zu Auftrag 4711.";
  const UINT n = UINT(std::char_traits<char16_t>::length(line));
  std::vector<INT> dx(n);
  for (UINT i = 0; i < n; ++i) dx[i] = (line[i] == u' ') ? 3 : 6 + int(i % 3 == 0);
  for (int i = 0; i < lines; ++i)
    ExtTextOutW(dc, 60, 60 + i * 14, 0, nullptr, W(line), n, dx.data());
  DeleteObject(f);
  return w.Finish();
}

}  // namespace emftest

#else  // without libEMF the fixtures are not available

#include <stdexcept>

namespace emftest {
const char16_t kFixtureText[] = u"Merowin Fax 0123 WAVE";
static std::vector<uint8_t> Missing() {
  throw std::runtime_error("libEMF is not installed");
}
std::vector<uint8_t> FixtureShapes() {
  return Missing();
}
std::vector<uint8_t> FixturePaths() {
  return Missing();
}
std::vector<uint8_t> FixtureText(bool, const std::vector<uint16_t> &) {
  return Missing();
}
std::vector<uint8_t> FixtureDibs() {
  return Missing();
}
std::vector<uint8_t> FixtureBlt() {
  return Missing();
}
std::vector<uint8_t> FixtureColors() {
  return Missing();
}
std::vector<uint8_t> FixtureCorrupt() {
  return Missing();
}
std::vector<uint8_t> FixtureTextPage(int) {
  return Missing();
}
}  // namespace emftest

#endif
