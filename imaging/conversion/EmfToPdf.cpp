#include "imaging/conversion/EmfToPdf.h"

#include "foundation/AnsiText.h"
#include "imaging/emf/DebugLog.h"
#include "imaging/emf/Dib.h"
#include "imaging/emf/EmfMapping.h"
#include "imaging/emf/EmfTrace.h"
#include "imaging/pdf/PdfCanvas.h"
#include "imaging/pdf/PdfDoc.h"
#include "imaging/pdf/PdfImages.h"

#include <QFont>
#include <QHash>
#include <QPainterPath>
#include <QRawFont>
#include <QTransform>

#include <cmath>
#include <map>
#include <set>
#include <vector>

using namespace emf;

// ------------------------------------------------------------------ lookup3

namespace {

inline uint32_t Rot(uint32_t x, int k) {
  return (x << k) | (x >> (32 - k));
}

inline void Mix(uint32_t &a, uint32_t &b, uint32_t &c) {
  a -= c;
  a ^= Rot(c, 4);
  c += b;
  b -= a;
  b ^= Rot(a, 6);
  a += c;
  c -= b;
  c ^= Rot(b, 8);
  b += a;
  a -= c;
  a ^= Rot(c, 16);
  c += b;
  b -= a;
  b ^= Rot(a, 19);
  a += c;
  c -= b;
  c ^= Rot(b, 4);
  b += a;
}

inline void Final(uint32_t &a, uint32_t &b, uint32_t &c) {
  c ^= b;
  c -= Rot(b, 14);
  a ^= c;
  a -= Rot(c, 11);
  b ^= a;
  b -= Rot(a, 25);
  c ^= b;
  c -= Rot(b, 16);
  a ^= c;
  a -= Rot(c, 4);
  b ^= a;
  b -= Rot(a, 14);
  c ^= b;
  c -= Rot(b, 24);
}

}  // namespace

uint32_t HashLittle(const uchar *k, size_t length, uint32_t initval) {
  uint32_t a, b, c;
  a = b = c = 0xdeadbeef + uint32_t(length) + initval;
  auto word = [](const uchar *p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint32_t(p[i]) << (8 * i);
    return v;
  };
  while (length > 12) {
    a += word(k, 4);
    b += word(k + 4, 4);
    c += word(k + 8, 4);
    Mix(a, b, c);
    length -= 12;
    k += 12;
  }
  if (length == 0) return c;
  // The last block: the bytes left, zero-padded (byte-wise as the reference
  // code's portable path reads them).
  a += word(k, int(std::min<size_t>(length, 4)));
  if (length > 4) b += word(k + 4, int(std::min<size_t>(length - 4, 4)));
  if (length > 8) c += word(k + 8, int(length - 8));
  Final(a, b, c);
  return c;
}

// ------------------------------------------------------------------ replay

namespace {

const QString kProc = QStringLiteral("EnhMetaFileToPDFProc");

// Alignment bits of the text alignment.
enum : uint32_t { TA_UPDATECP = 1, TA_RIGHT = 2, TA_CENTER = 6, TA_BOTTOM = 8, TA_BASELINE = 24 };

struct TObj {
  int type = 0;  // OBJ_PEN, OBJ_BRUSH, OBJ_FONT
  uint32_t color = 0;
  bool null = false;  // null pen or hollow brush
  float width = 0;    // pen width, device units
  uint32_t style = 0;
  std::vector<quint8> dash;
  TPdfLogFont font;
};

// What SAVEDC keeps and RESTOREDC gives back.
struct TDcState : TMapping {
  TObj pen, brush, font;
  uint32_t textColor = 0;
  uint32_t textAlign = 0;
  int bkMode = 2;  // OPAQUE, as a new device context has it
  uint32_t bkColor = 0xFFFFFF;
  QTransform world;
  QPointF current;
  // The window onto the viewport (the base) takes logical units after the
  // world transform to the reference device's pixels.
};

class TReplay {
 public:
  TReplay(TPdfDoc &doc) : doc_(doc), canvas_(*doc.Canvas()) {
    dc_.pen.type = OBJ_PEN;
    dc_.brush.type = OBJ_BRUSH;
    dc_.brush.color = 0xFFFFFF;
    dc_.font.type = OBJ_FONT;
    dc_.font.font.lfFaceName = QStringLiteral("Arial");
    dc_.font.font.lfHeight = -12;
  }
  void Record(const EmfRecord &r);

 private:
  // Window and viewport (and the map mode's fixed scales) as one transform.
  QTransform PageTransform() const;
  // Logical units to reference device pixels: the world transform, then the
  // page transform. One that is not finite and invertible fails the record,
  // so that no number a PDF cannot hold reaches the page.
  QTransform M() const;
  // Device pixels per logical unit, for pen widths.
  double Scale() const { return std::sqrt(std::fabs(M().determinant())); }
  // Logical units to points.
  QPointF Pt(QPointF logical) const {
    const QPointF d = M().map(logical);
    return QPointF(d.x() * 72.0 / canvas_.XDPI(),
                   canvas_.PageHeight() - d.y() * 72.0 / canvas_.YDPI());
  }
  float W(double dev) const { return float(dev * 72.0 / canvas_.XDPI()); }
  void MoveTo(QPointF p) {
    const QPointF q = Pt(p);
    canvas_.MoveTo(float(q.x()), float(q.y()));
  }
  void LineTo(QPointF p) {
    const QPointF q = Pt(p);
    canvas_.LineTo(float(q.x()), float(q.y()));
  }
  // The world transform in point space, for what is drawn through the
  // canvas's own conversions (text, images): empty when there is none.
  bool ConcatWorld(const QTransform &before = QTransform());
  void ApplyPen();
  void ApplyBrush(uint32_t color);
  // Paints the path just built with the pen and brush selected.
  void Paint(bool fill, bool stroke);
  void Points(const EmfRecord &r, bool small, uint32_t countOff, uint32_t pointsOff,
              std::vector<QPointF> &out);
  void Poly(const EmfRecord &r);
  void PolyPoly(const EmfRecord &r);
  void CreateFont(const EmfRecord &r);
  void SelectObject(uint32_t index);
  void SelectFontNow();
  // The selected font's em, ascent and descent in logical units: a negative
  // height is the em itself, a positive one the cell (ascent plus descent).
  struct TFontMetrics {
    double em = 16, ascent = 0, descent = 0;
    double underline = 0, thickness = 0, xHeight = 0;  // below the baseline, thick, high
  };
  struct TFaceMetrics {  // per em
    double ascent = 0.905, descent = 0.212, underline = 0.106, thickness = 0.073,
           xHeight = 0.519;  // Arial's, when the face cannot be had
  };
  TFontMetrics FontMetrics(const TPdfLogFont &lf);
  void Text(const EmfRecord &r);
  // Fills a rectangle of text space (x along the baseline, y downwards from
  // the reference point) placed by the text's transform.
  void FillTextRect(const QTransform &place, const QRectF &rect, uint32_t color);
  void TextOutlines(const QString &text, QPointF origin, const std::vector<qint32> &dx,
                    double baselineDown);
  void Bitmap(const EmfRecord &r, uint32_t offs[4], uint32_t usage, int x, int y, int cx, int cy,
              bool maskable);
  QString ImageName(const QByteArray &bytes);

  TPdfDoc &doc_;
  TPdfCanvas &canvas_;
  bool inPath_ = false;
  bool fontSelected_ = false;
  TDcState dc_;
  std::vector<TDcState> saved_;
  std::map<uint32_t, TObj> objects_;
  QHash<QString, QByteArray> images_;  // name -> the bytes it was made of
  // Line metrics per em of a face, bold, italic.
  QHash<QString, TFaceMetrics> faceMetrics_;
  // The reference device's pixels per millimetre (from the header), for the
  // metric and English map modes.
  double pxPerMmX_ = 1, pxPerMmY_ = 1;
  double correctX_ = 1, correctY_ = 1;
};

QTransform TReplay::PageTransform() const {
  return dc_.PageTransform(pxPerMmX_, pxPerMmY_);
}

QTransform TReplay::M() const {
  const QTransform m = dc_.world * PageTransform() * QTransform::fromScale(correctX_, correctY_);
  const bool finite = std::isfinite(m.m11()) && std::isfinite(m.m12()) && std::isfinite(m.m21()) &&
                      std::isfinite(m.m22()) && std::isfinite(m.dx()) && std::isfinite(m.dy());
  const double det = finite ? std::fabs(m.determinant()) : 0;
  if (!(det > 1e-18 && det < 1e18 && std::fabs(m.dx()) < 1e12 && std::fabs(m.dy()) < 1e12))
    throw EEmfFormatError(QStringLiteral("mapping to the page out of range"));
  return m;
}

bool TReplay::ConcatWorld(const QTransform &before) {
  const QTransform world = before * M();
  if (world.isIdentity()) return false;
  const double sx = 72.0 / canvas_.XDPI(), sy = 72.0 / canvas_.YDPI();
  const QTransform s(sx, 0, 0, -sy, 0, canvas_.PageHeight());
  const QTransform m = s.inverted() * world * s;
  canvas_.GSave();
  // The writer keeps two decimals: the linear part goes out a hundred times
  // too large and is scaled down by a second operator, so that a scale such
  // as 0.9966 or a cosine keeps four digits.
  canvas_.Concat(float(100 * m.m11()), float(100 * m.m12()), float(100 * m.m21()),
                 float(100 * m.m22()), float(m.dx()), float(m.dy()));
  canvas_.Concat(0.01f, 0, 0, 0.01f, 0, 0);
  return true;
}

void TReplay::ApplyPen() {
  const TObj &p = dc_.pen;
  canvas_.SetRGBStrokeColor(TPdfColor(p.color & 0xFFFFFF));
  // Width 0 is one device pixel; any other is in logical units.
  canvas_.SetLineWidth(W(p.width > 0 ? std::max(1.0, p.width * Scale()) : 1.0));
  canvas_.SetDash(p.dash, 0);
}

void TReplay::ApplyBrush(uint32_t color) {
  canvas_.SetRGBFillColor(TPdfColor(color & 0xFFFFFF));
}

void TReplay::Paint(bool fill, bool stroke) {
  fill = fill && !dc_.brush.null;
  stroke = stroke && !dc_.pen.null;
  if (fill) ApplyBrush(dc_.brush.color);
  if (stroke) ApplyPen();
  if (fill && stroke)
    canvas_.FillStroke();
  else if (fill)
    canvas_.Fill();
  else if (stroke)
    canvas_.Stroke();
  else
    canvas_.NewPath();
}

void TReplay::Points(const EmfRecord &r, bool small, uint32_t countOff, uint32_t pointsOff,
                     std::vector<QPointF> &out) {
  const uint32_t n = r.U32(countOff);
  const uchar *p = r.Block(pointsOff, n, small ? 4 : 8);
  out.clear();
  out.reserve(n);
  for (uint32_t i = 0; i < n; ++i)
    out.emplace_back(small ? QPointF(ReadI16(p + 4 * i), ReadI16(p + 4 * i + 2))
                           : QPointF(ReadI32(p + 8 * i), ReadI32(p + 8 * i + 4)));
}

void TReplay::Poly(const EmfRecord &r) {
  const uint32_t t = r.Type();
  const bool small = t >= EMR_POLYBEZIER16;
  const uint32_t base = small ? t - EMR_POLYBEZIER16 + EMR_POLYBEZIER : t;
  std::vector<QPointF> pts;
  Points(r, small, 24, 28, pts);
  if (pts.empty()) return;
  const bool bezier = base == EMR_POLYBEZIER || base == EMR_POLYBEZIERTO;
  const bool to = base == EMR_POLYLINETO || base == EMR_POLYBEZIERTO;
  size_t i = 0;
  if (to) {
    if (!inPath_) MoveTo(dc_.current);
  } else {
    MoveTo(pts[0]);
    i = 1;
  }
  if (bezier) {
    for (; i + 2 < pts.size(); i += 3) {
      const QPointF a = Pt(pts[i]), b = Pt(pts[i + 1]), c = Pt(pts[i + 2]);
      canvas_.CurveToC(float(a.x()), float(a.y()), float(b.x()), float(b.y()), float(c.x()),
                       float(c.y()));
    }
  } else {
    for (; i < pts.size(); ++i) LineTo(pts[i]);
  }
  dc_.current = pts.back();
  if (base == EMR_POLYGON) canvas_.Closepath();
  if (!inPath_) Paint(base == EMR_POLYGON, true);
}

void TReplay::PolyPoly(const EmfRecord &r) {
  const uint32_t t = r.Type();
  const bool small = t == EMR_POLYPOLYLINE16 || t == EMR_POLYPOLYGON16;
  const bool polygon = t == EMR_POLYPOLYGON || t == EMR_POLYPOLYGON16;
  const uint32_t polys = r.U32(24), total = r.U32(28);
  const uchar *counts = r.Block(32, polys, 4);
  const uint64_t pointsOff = 32 + uint64_t(polys) * 4;
  const uchar *p = r.Block(pointsOff, total, small ? 4 : 8);
  uint64_t used = 0;
  for (uint32_t k = 0; k < polys; ++k) {
    const uint32_t n = ReadU32(counts + 4 * k);
    if (n > total - used) throw EEmfFormatError(QStringLiteral("polygon counts exceed the points"));
    for (uint32_t i = 0; i < n; ++i) {
      const uint64_t j = used + i;
      const QPointF q = small ? QPointF(ReadI16(p + 4 * j), ReadI16(p + 4 * j + 2))
                              : QPointF(ReadI32(p + 8 * j), ReadI32(p + 8 * j + 4));
      if (i == 0)
        MoveTo(q);
      else
        LineTo(q);
    }
    if (polygon && n) canvas_.Closepath();
    used += n;
  }
  if (!inPath_) Paint(polygon, true);
}

void TReplay::CreateFont(const EmfRecord &r) {
  const uint32_t index = r.U32(8);
  TObj o;
  o.type = OBJ_FONT;
  TPdfLogFont &lf = o.font;
  lf.lfHeight = r.I32(12);
  lf.lfWidth = r.I32(16);
  lf.lfEscapement = r.I32(20);
  lf.lfOrientation = r.I32(24);
  lf.lfWeight = r.I32(28);
  lf.lfItalic = r.U8(32);
  lf.lfUnderline = r.U8(33);
  lf.lfStrikeOut = r.U8(34);
  lf.lfCharSet = r.U8(35);
  const uchar *face = r.Block(40, 32, 2);
  QString name;
  for (int i = 0; i < 32; ++i) {
    const char16_t c = char16_t(ReadU16(face + 2 * i));
    if (!c) break;
    name += QChar(c);
  }
  lf.lfFaceName = name.isEmpty() ? QStringLiteral("Arial") : name;
  objects_[index] = o;
}

TReplay::TFontMetrics TReplay::FontMetrics(const TPdfLogFont &lf) {
  const bool bold = lf.lfWeight > 400, italic = lf.lfItalic == 1;
  const QString key = lf.lfFaceName + QLatin1Char('/') + QLatin1Char(bold ? 'b' : '-') +
                      QLatin1Char(italic ? 'i' : '-');
  auto it = faceMetrics_.constFind(key);
  if (it == faceMetrics_.constEnd()) {
    // The faces the player draws with (metric-compatible with the PDF's).
    QFont f(lf.lfFaceName);
    f.setPixelSize(1000);
    f.setBold(bold);
    f.setItalic(italic);
    const QRawFont raw = QRawFont::fromFont(f);
    TFaceMetrics perEm;
    if (raw.isValid() && raw.ascent() > 0) {
      perEm.ascent = raw.ascent() / 1000.0;
      perEm.descent = raw.descent() / 1000.0;
      perEm.underline = raw.underlinePosition() / 1000.0;
      perEm.thickness = raw.lineThickness() / 1000.0;
      perEm.xHeight = raw.xHeight() / 1000.0;
    }
    it = faceMetrics_.insert(key, perEm);
  }
  TFontMetrics m;
  const double cell = it->ascent + it->descent;
  if (lf.lfHeight < 0)
    m.em = -double(lf.lfHeight);
  else if (lf.lfHeight > 0)
    m.em = cell > 0 ? lf.lfHeight / cell : lf.lfHeight;
  m.ascent = it->ascent * m.em;
  m.descent = it->descent * m.em;
  m.underline = it->underline * m.em;
  m.thickness = it->thickness * m.em;
  m.xHeight = it->xHeight * m.em;
  return m;
}

void TReplay::SelectFontNow() {
  const TPdfLogFont &lf = dc_.font.font;
  TPdfLogFont added = lf;  // the writer may change what it is given
  doc_.AddFont(added);
  fontSelected_ = true;
  canvas_.SelectFont(lf.lfFaceName, canvas_.TransHW(FontMetrics(lf).em), lf.lfWeight > 400,
                     lf.lfItalic == 1);
}

// Stock objects by index (the top bit cleared).
TObj StockObject(uint32_t i) {
  TObj o;
  if (i <= 5) {
    static const uint32_t greys[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000, 0};
    o.type = OBJ_BRUSH;
    o.color = greys[i];
    o.null = i == 5;
  } else if (i <= 8) {
    o.type = OBJ_PEN;
    o.color = i == 6 ? 0xFFFFFF : 0;
    o.null = i == 8;
  } else if (i >= 10 && i <= 17 && i != 15) {
    o.type = OBJ_FONT;
    o.font.lfFaceName =
        (i == 11 || i == 16) ? QStringLiteral("Courier New") : QStringLiteral("Arial");
    o.font.lfHeight = -16;
  }
  return o;
}

void TReplay::SelectObject(uint32_t index) {
  TObj o;
  if (index & 0x80000000u) {
    o = StockObject(index & 0x7FFFFFFFu);
  } else {
    const auto it = objects_.find(index);
    if (it == objects_.end()) return;
    o = it->second;
  }
  switch (o.type) {
    case OBJ_PEN:
      dc_.pen = o;
      break;
    case OBJ_BRUSH:
      dc_.brush = o;
      break;
    case OBJ_FONT:
      dc_.font = o;
      SelectFontNow();
      break;
    default:
      break;
  }
}

bool FitsAnsi(const QString &s) {
  return AnsiToString(StringToAnsi(s)) == s;
}

void TReplay::Text(const EmfRecord &r) {
  // EMRTEXT at 36: reference point, chars, string offset, options, rectangle,
  // advances offset.
  const QPoint ref = r.PointL(36);
  const uint32_t n = r.U32(44), offString = r.U32(48), offDx = r.U32(72);
  const uchar *chars = r.Block(offString, n, 2);
  QString text;
  text.reserve(int(n));
  for (uint32_t i = 0; i < n; ++i) text += QChar(char16_t(ReadU16(chars + 2 * i)));
  if (text.isEmpty()) return;
  // The mapping applies to the glyphs as to every other figure: an
  // anisotropic one stretches them as it stretches the spacing.
  std::vector<qint32> dx;
  if (offDx && r.Has(offDx, uint64_t(n) * 4)) {
    const uchar *d = r.Block(offDx, n, 4);
    for (uint32_t i = 0; i < n; ++i) dx.push_back(ReadI32(d + 4 * i));
  }
  if (!fontSelected_) SelectFontNow();
  const TPdfLogFont &lf = dc_.font.font;
  const TFontMetrics metrics = FontMetrics(lf);
  const uint32_t align = dc_.textAlign;
  QPointF origin = (align & TA_UPDATECP) ? dc_.current : QPointF(ref);
  double width = 0;
  if (!dx.empty())
    for (qint32 d : dx) width += d;
  else
    width = canvas_.TextWidth(text) * canvas_.XDPI() / 72.0;
  // Baseline below the reference point by the face's own ascent (top) or
  // above it by its descent (bottom).
  double down = metrics.ascent;
  if ((align & TA_BASELINE) == TA_BASELINE)
    down = 0;
  else if (align & TA_BOTTOM)
    down = -metrics.descent;
  double left = 0;
  if ((align & TA_CENTER) == TA_CENTER)
    left = -width / 2;
  else if (align & TA_RIGHT)
    left = -width;
  if (align & TA_UPDATECP) dc_.current = origin + QPointF(width, 0);
  // Rotation of the font's baseline, counter-clockwise in tenths of degrees.
  const double angle = (lf.lfEscapement ? lf.lfEscapement : lf.lfOrientation) / 10.0;
  canvas_.SetRGBFillColor(TPdfColor(dc_.textColor & 0xFFFFFF));
  const bool opaqueRect = r.U32(52) & 2;  // ETO_OPAQUE
  if (opaqueRect) {
    int32_t l, t, rr, b;
    r.RectL(56, l, t, rr, b);
    MoveTo(QPointF(l, t));
    LineTo(QPointF(rr, t));
    LineTo(QPointF(rr, b));
    LineTo(QPointF(l, b));
    canvas_.Closepath();
    ApplyBrush(dc_.bkColor);
    canvas_.Fill();
  }
  // Glyphs stand upright on the page whichever way the mapping turns the y
  // axis: under a mirroring mapping the text's own y axis is flipped about
  // its origin first.
  QTransform upright;
  if (M().determinant() < 0)
    upright = QTransform::fromTranslate(-origin.x(), -origin.y()) * QTransform::fromScale(1, -1) *
              QTransform::fromTranslate(origin.x(), origin.y());
  const bool world = ConcatWorld(upright);
  QTransform rot;
  rot.translate(origin.x(), origin.y());
  rot.rotate(-angle);
  const QPointF base = rot.map(QPointF(left, down));
  // The opaquing rectangle of the record, else the text's cell when the
  // background mode is opaque, in the background colour under the text.
  if (opaqueRect) {
    // Drawn before the text's own transform (below).
  } else if (dc_.bkMode == 2) {
    FillTextRect(rot, QRectF(left, down - metrics.ascent, width, metrics.ascent + metrics.descent),
                 dc_.bkColor);
  }
  canvas_.SetRGBFillColor(TPdfColor(dc_.textColor & 0xFFFFFF));
  if (!FitsAnsi(text)) {
    TextOutlines(text, base, dx, angle);
  } else if (std::fmod(std::abs(angle), 360.0) < 0.01) {
    const float x = float(base.x() * 72.0 / canvas_.XDPI());
    const float y = float(canvas_.PageHeight() - base.y() * 72.0 / canvas_.YDPI());
    canvas_.TextOutDx(x, y, text, dx.empty() ? nullptr : dx.data());
  } else {
    // Turned text: one text matrix per run, each placed by its advances
    // along the turned baseline.
    const double rad = angle * M_PI / 180.0;
    double along = 0;
    for (int i = 0; i < text.size(); ++i) {
      const bool last = i + 1 == text.size() || dx.empty();
      const QString run = dx.empty() ? text : text.mid(i, 1);
      const QPointF at = rot.map(QPointF(left + along, down));
      canvas_.BeginText();
      canvas_.SetTextMatrix(float(std::cos(rad)), float(std::sin(rad)), float(-std::sin(rad)),
                            float(std::cos(rad)), float(at.x() * 72.0 / canvas_.XDPI()),
                            float(canvas_.PageHeight() - at.y() * 72.0 / canvas_.YDPI()));
      canvas_.ShowText(run);
      canvas_.EndText();
      if (last) break;
      along += dx[size_t(i)];
    }
  }
  const double thick = std::max(metrics.thickness, 0.5);
  if (lf.lfUnderline)
    FillTextRect(rot, QRectF(left, down + metrics.underline, width, thick), dc_.textColor);
  if (lf.lfStrikeOut)
    FillTextRect(rot, QRectF(left, down - metrics.xHeight / 2, width, thick), dc_.textColor);
  if (world) canvas_.GRestore();
}

void TReplay::FillTextRect(const QTransform &place, const QRectF &rect, uint32_t color) {
  const QPolygonF corners = place.map(QPolygonF(rect));
  const double sx = 72.0 / canvas_.XDPI(), sy = 72.0 / canvas_.YDPI();
  const double h = canvas_.PageHeight();
  for (int i = 0; i < 4; ++i) {
    const float x = float(corners[i].x() * sx), y = float(h - corners[i].y() * sy);
    if (i == 0)
      canvas_.MoveTo(x, y);
    else
      canvas_.LineTo(x, y);
  }
  canvas_.Closepath();
  canvas_.SetRGBFillColor(TPdfColor(color & 0xFFFFFF));
  canvas_.Fill();
}

// Text that Windows-1252 cannot hold is drawn as the outlines of the same
// face's glyphs, filled in the text colour.
void TReplay::TextOutlines(const QString &text, QPointF base, const std::vector<qint32> &dx,
                           double angle) {
  const TPdfLogFont &lf = dc_.font.font;
  QFont f(lf.lfFaceName);
  f.setPixelSize(std::max(1, int(std::lrint(FontMetrics(lf).em))));
  f.setBold(lf.lfWeight > 400);
  f.setItalic(lf.lfItalic == 1);
  const QRawFont raw = QRawFont::fromFont(f);
  if (!raw.isValid()) return;
  const QList<quint32> glyphs = raw.glyphIndexesForString(text);
  const QList<QPointF> advances = raw.advancesForGlyphIndexes(glyphs);
  QTransform place;
  place.translate(base.x(), base.y());
  place.rotate(-angle);
  double x = 0;
  const double sx = 72.0 / canvas_.XDPI(), sy = 72.0 / canvas_.YDPI();
  const double h = canvas_.PageHeight();
  for (int i = 0; i < glyphs.size(); ++i) {
    const QPainterPath path = place.map(raw.pathForGlyph(glyphs[i]).translated(x, 0));
    for (int e = 0; e < path.elementCount(); ++e) {
      const QPainterPath::Element el = path.elementAt(e);
      const float px = float(el.x * sx), py = float(h - el.y * sy);
      if (el.type == QPainterPath::MoveToElement) {
        canvas_.MoveTo(px, py);
      } else if (el.type == QPainterPath::LineToElement) {
        canvas_.LineTo(px, py);
      } else if (el.type == QPainterPath::CurveToElement && e + 2 < path.elementCount()) {
        const QPainterPath::Element c2 = path.elementAt(e + 1), c3 = path.elementAt(e + 2);
        canvas_.CurveToC(px, py, float(c2.x * sx), float(h - c2.y * sy), float(c3.x * sx),
                         float(h - c3.y * sy));
        e += 2;
      }
    }
    x += size_t(i) < dx.size() ? dx[size_t(i)] : advances.value(i).x();
  }
  canvas_.Fill();
}

QString TReplay::ImageName(const QByteArray &bytes) {
  // A name already taken by other bytes moves on to the next hash seed.
  for (uint32_t seed = 0;; ++seed) {
    const uint32_t h =
        HashLittle(reinterpret_cast<const uchar *>(bytes.constData()), size_t(bytes.size()), seed);
    const QString name = QStringLiteral("Img_%1")
                             .arg(h, 8, 16, QLatin1Char('0'))
                             .toUpper()
                             .replace(QStringLiteral("IMG_"), QStringLiteral("Img_"));
    const auto it = images_.constFind(name);
    if (it == images_.constEnd() || *it == bytes) return name;
  }
}

// A 1-bit image whose 0 pixels paint the fill colour and whose 1 pixels leave
// the page as it is.
class TPdfImageMask : public TPdfImage {
 public:
  explicit TPdfImageMask(const QImage &mono) : TPdfImage(mono.width(), mono.height()) {
    TPdfDictionary *a = Attributes();
    a->AddItem(QStringLiteral("ImageMask"), new TPdfBoolean(true));
    a->AddItem(QStringLiteral("Decode"), TPdfArray::CreateNumArray(nullptr, {0, 1}));
    const QImage work = mono.convertToFormat(QImage::Format_Mono);
    // Index 0 is the bitmap's first colour, taken as black: bit 0 paints.
    const int rowBytes = (work.width() + 7) / 8;
    QByteArray &data = Stream();
    data.resize(qsizetype(rowBytes) * work.height());
    for (int y = 0; y < work.height(); ++y)
      memcpy(data.data() + qsizetype(rowBytes) * y, work.constScanLine(y), size_t(rowBytes));
  }
};

void TReplay::Bitmap(const EmfRecord &r, uint32_t offs[4], uint32_t usage, int x, int y, int cx,
                     int cy, bool maskable) {
  const uint32_t offBmi = offs[0], cbBmi = offs[1], offBits = offs[2], cbBits = offs[3];
  if (!cbBmi) return;
  const uchar *bmi = r.Block(offBmi, cbBmi, 1);
  const uchar *bits = r.Block(offBits, cbBits, 1);
  QByteArray key(reinterpret_cast<const char *>(bmi), qsizetype(cbBmi));
  key.append(reinterpret_cast<const char *>(bits), qsizetype(cbBits));
  // The header's own size says where its bit count and its colour table
  // stand: a core header (12 bytes) has 16-bit fields and 3-byte colours,
  // every other header (40, 108, 124 bytes) 4-byte colours after itself.
  const uint32_t headerSize = cbBmi >= 4 ? ReadU32(bmi) : 0;
  const bool core = headerSize == 12;
  const uint32_t bitCountAt = core ? 10 : 14;
  const bool mono =
      maskable && headerSize >= 12 && cbBmi >= bitCountAt + 2 && ReadU16(bmi + bitCountAt) == 1;
  if (mono) key.prepend("mask");
  const QString name = ImageName(key);
  if (!doc_.GetXObject(name)) {
    const QImage image = DibToImage(bmi, cbBmi, bits, cbBits, usage);
    if (image.isNull()) return;
    TPdfImage *object;
    if (mono) {
      QImage m = image.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
      const QRgb first = cbBmi >= uint64_t(headerSize) + (core ? 3 : 4)
                             ? qRgb(bmi[headerSize + 2], bmi[headerSize + 1], bmi[headerSize])
                             : qRgb(0, 0, 0);
      // The first palette colour (index 0) is black in the mask.
      QImage out(image.width(), image.height(), QImage::Format_Mono);
      out.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
      for (int yy = 0; yy < image.height(); ++yy)
        for (int xx = 0; xx < image.width(); ++xx)
          out.setPixel(xx, yy, (image.pixel(xx, yy) & 0xFFFFFF) == (first & 0xFFFFFF) ? 0 : 1);
      object = new TPdfImageMask(out);
      Q_UNUSED(m);
    } else {
      object = new TPdfBitmapImage(image.convertToFormat(QImage::Format_RGB888));
    }
    doc_.AddXObject(name, object);
    images_.insert(name, key);
  }
  const bool world = ConcatWorld();
  canvas_.DrawXObject(canvas_.TransX(x), canvas_.TransY(y + cy), canvas_.TransW(cx),
                      canvas_.TransH(cy), name);
  if (world) canvas_.GRestore();
}

// A record this conversion does not draw: the record types of the format it
// knows by name are logged with that name, those it leaves out quietly
// without a line, and any other type with its number.
void LogSkipped(const EmfRecord &r) {
  static const std::set<uint32_t> quiet = {9, 10, 11, 12, 17, 18, 25, 36, 37, 40, 61};
  static const std::set<uint32_t> named = {
      2,  3,  4,  6,  7,  8,  13, 15, 16,  19,  20,  21,  22,  23,  26,  28,  29, 30,
      31, 32, 41, 42, 44, 45, 46, 47, 48,  49,  50,  51,  52,  53,  55,  56,  57, 58,
      65, 66, 68, 70, 71, 72, 73, 74, 75,  78,  79,  80,  83,  85,  86,  87,  89, 90,
      91, 92, 93, 94, 96, 97, 98, 99, 100, 101, 102, 103, 104, 111, 112, 113, 114};
  if (quiet.count(r.Type())) return;
  if (named.count(r.Type()))
    DebugLogFmt(4, kProc, QStringLiteral("unhandled EMF record Typ=%s, Size=%d "),
                {EmfRecordName(r.Type()), int(r.Size())});
  else
    DebugLogFmt(4, kProc, QStringLiteral("unknown EMF record Typ=%d, Size=%d "),
                {int(r.Type()), int(r.Size())});
}

void TReplay::Record(const EmfRecord &r) {
  if (dc_.Apply(r, pxPerMmX_, pxPerMmY_)) return;
  switch (r.Type()) {
    case EMR_HEADER: {
      inPath_ = false;
      const EmfRecord &h = r;
      const int32_t mmCx = h.I32(80), mmCy = h.I32(84);
      if (mmCx > 0 && mmCy > 0) {
        pxPerMmX_ = double(h.I32(72)) / mmCx;
        pxPerMmY_ = double(h.I32(76)) / mmCy;
        canvas_.SetPageSizeMM(h.I32(32) / 1000.0, h.I32(36) / 1000.0);
        const int32_t devCx = h.I32(72), devCy = h.I32(76);
        const double dpiX = devCx * 25.4 / mmCx, dpiY = devCy * 25.4 / mmCy;
        const long resX = std::max(1L, std::lrint(dpiX)), resY = std::max(1L, std::lrint(dpiY));
        canvas_.SetResolution(quint32(resX), quint32(resY));
        // The canvas takes whole dots per inch; the rest of the device's own
        // resolution goes into the mapping, or a page drifts by a few pixels
        // towards its far edge (81.28 dpi taken as 81).
        // A correction below a tenth of a pixel over a page is left out.
        correctX_ = std::fabs(resX / dpiX - 1) > 1e-4 ? resX / dpiX : 1;
        correctY_ = std::fabs(resY / dpiY - 1) > 1e-4 ? resY / dpiY : 1;
      }
      break;
    }
    case EMR_EOF:
      canvas_.SetResolution(72, 72);
      correctX_ = correctY_ = 1;
      break;
    case EMR_SAVEDC:
      saved_.push_back(dc_);
      canvas_.GSave();
      break;
    case EMR_RESTOREDC: {
      // Negative: that many levels back; positive: the absolute level.
      const int32_t rel = r.I32(8);
      const int depth = int(saved_.size());
      const int target = rel < 0 ? depth + rel : rel - 1;
      if (target < 0 || target >= depth) break;
      while (int(saved_.size()) > target) {
        dc_ = saved_.back();
        saved_.pop_back();
        canvas_.GRestore();
      }
      if (dc_.font.type == OBJ_FONT && !dc_.font.font.lfFaceName.isEmpty()) SelectFontNow();
      break;
    }
    case EMR_SETWORLDTRANSFORM: {
      const XForm x = r.Transform(8);
      dc_.world = QTransform(x.eM11, x.eM12, x.eM21, x.eM22, x.eDx, x.eDy);
      break;
    }
    case EMR_MODIFYWORLDTRANSFORM: {
      const XForm x = r.Transform(8);
      const QTransform t(x.eM11, x.eM12, x.eM21, x.eM22, x.eDx, x.eDy);
      switch (r.U32(32)) {
        case 1:  // identity
          dc_.world = QTransform();
          break;
        case 2:  // left multiply
          dc_.world = t * dc_.world;
          break;
        case 3:  // right multiply
          dc_.world = dc_.world * t;
          break;
        case 4:  // set
          dc_.world = t;
          break;
        default:
          break;
      }
      break;
    }
    case EMR_SETTEXTCOLOR:
      dc_.textColor = r.U32(8);
      break;
    case EMR_SETTEXTALIGN:
      dc_.textAlign = r.U32(8);
      break;
    case EMR_CREATEBRUSHINDIRECT: {
      TObj o;
      o.type = OBJ_BRUSH;
      o.null = r.U32(12) == 1;  // BS_NULL
      o.color = r.U32(16);
      objects_[r.U32(8)] = o;
      break;
    }
    case EMR_CREATEPEN: {
      TObj o;
      o.type = OBJ_PEN;
      o.style = r.U32(12);
      o.null = (o.style & 0xF) == 5;  // PS_NULL
      o.width = float(r.I32(16));
      o.color = r.U32(24);
      objects_[r.U32(8)] = o;
      break;
    }
    case EMR_EXTCREATEPEN: {
      // ihPen, offBmi, cbBmi, offBits, cbBits, then LOGPEN_EX at 28.
      TObj o;
      o.type = OBJ_PEN;
      o.style = r.U32(28);
      o.null = (o.style & 0xF) == 5;
      o.width = float(r.U32(32));
      o.color = r.U32(40);
      const uint32_t entries = r.U32(48);
      if (entries) {
        const uchar *style = r.Block(52, entries, 4);
        o.dash.push_back(quint8(std::clamp<long>(std::lrint(W(ReadU32(style))), 1, 255)));
        o.dash.push_back(o.dash.back());
      }
      objects_[r.U32(8)] = o;
      break;
    }
    case EMR_EXTCREATEFONTINDIRECTW:
      CreateFont(r);
      break;
    case EMR_SELECTOBJECT:
      SelectObject(r.U32(8));
      break;
    case EMR_DELETEOBJECT:
      objects_.erase(r.U32(8));
      break;
    case EMR_BEGINPATH:
      inPath_ = true;
      break;
    case EMR_ENDPATH:
      inPath_ = false;
      break;
    case EMR_CLOSEFIGURE:
      canvas_.Closepath();
      break;
    case EMR_MOVETOEX:
      dc_.current = r.PointL(8);
      if (inPath_) MoveTo(dc_.current);
      break;
    case EMR_LINETO:
      // A line outside a path leaves no trace here; inside it joins the path.
      if (inPath_) LineTo(r.PointL(8));
      dc_.current = r.PointL(8);
      break;
    case EMR_POLYBEZIER:
    case EMR_POLYGON:
    case EMR_POLYLINE:
    case EMR_POLYBEZIERTO:
    case EMR_POLYLINETO:
    case EMR_POLYBEZIER16:
    case EMR_POLYGON16:
    case EMR_POLYLINE16:
    case EMR_POLYBEZIERTO16:
    case EMR_POLYLINETO16:
      Poly(r);
      break;
    case EMR_POLYPOLYLINE:
    case EMR_POLYPOLYGON:
    case EMR_POLYPOLYLINE16:
    case EMR_POLYPOLYGON16:
      PolyPoly(r);
      break;
    case EMR_FILLPATH:
      Paint(true, false);
      break;
    case EMR_STROKEANDFILLPATH:
      Paint(true, true);
      break;
    case EMR_STROKEPATH:
      Paint(false, true);
      break;
    case EMR_SELECTCLIPPATH:
      canvas_.Clip();
      canvas_.NewPath();
      break;
    case EMR_RECTANGLE:
    case EMR_ELLIPSE: {
      int32_t l, t, rr, b;
      r.RectL(8, l, t, rr, b);
      if (r.Type() == EMR_RECTANGLE) {
        MoveTo(QPointF(l, t));
        LineTo(QPointF(rr, t));
        LineTo(QPointF(rr, b));
        LineTo(QPointF(l, b));
        canvas_.Closepath();
      } else {
        // Four cubic quarters through the transform.
        const double cx = (l + rr) / 2.0, cy = (t + b) / 2.0, rx = (rr - l) / 2.0,
                     ry = (b - t) / 2.0, k = 0.5522847498;
        auto P = [&](double x, double y) { return Pt(QPointF(cx + x * rx, cy + y * ry)); };
        const QPointF s = P(1, 0);
        canvas_.MoveTo(float(s.x()), float(s.y()));
        const double q[4][6] = {{1, k, k, 1, 0, 1},
                                {-k, 1, -1, k, -1, 0},
                                {-1, -k, -k, -1, 0, -1},
                                {k, -1, 1, -k, 1, 0}};
        for (const auto &c : q) {
          const QPointF a = P(c[0], c[1]), bb = P(c[2], c[3]), e = P(c[4], c[5]);
          canvas_.CurveToC(float(a.x()), float(a.y()), float(bb.x()), float(bb.y()), float(e.x()),
                           float(e.y()));
        }
        canvas_.Closepath();
      }
      if (!inPath_) Paint(true, true);
      break;
    }
    case EMR_BITBLT: {
      const int x = r.I32(24), y = r.I32(28), cx = r.I32(32), cy = r.I32(36);
      uint32_t offs[4] = {r.Size() >= 100 ? r.U32(84) : 0, r.Size() >= 100 ? r.U32(88) : 0,
                          r.Size() >= 100 ? r.U32(92) : 0, r.Size() >= 100 ? r.U32(96) : 0};
      if (offs[1]) {
        Bitmap(r, offs, r.U32(80), x, y, cx, cy, false);
      } else {
        // No source: a pattern fill with the brush.
        MoveTo(QPointF(x, y));
        LineTo(QPointF(x + cx, y));
        LineTo(QPointF(x + cx, y + cy));
        LineTo(QPointF(x, y + cy));
        canvas_.Closepath();
        ApplyBrush(dc_.brush.color);
        canvas_.Fill();
      }
      break;
    }
    case EMR_STRETCHBLT:
    case EMR_TRANSPARENTBLT: {
      uint32_t offs[4] = {r.U32(84), r.U32(88), r.U32(92), r.U32(96)};
      Bitmap(r, offs, r.U32(80), r.I32(24), r.I32(28), r.I32(32), r.I32(36),
             r.Type() == EMR_TRANSPARENTBLT);
      break;
    }
    case EMR_STRETCHDIBITS: {
      uint32_t offs[4] = {r.U32(48), r.U32(52), r.U32(56), r.U32(60)};
      Bitmap(r, offs, r.U32(64), r.I32(8 + 16), r.I32(28), r.I32(72), r.I32(76), false);
      break;
    }
    case EMR_EXTTEXTOUTW:
      Text(r);
      break;
    case EMR_SETBKMODE:
      dc_.bkMode = r.I32(8);
      break;
    case EMR_SETBKCOLOR:
      dc_.bkColor = r.U32(8);
      break;
    default:
      LogSkipped(r);
      break;
  }
}

}  // namespace

void EmfToPdfPage(TPdfDoc &PdfDoc, const HENHMETAFILE &EmfHandle) {
  if (!EmfHandle) throw EEmfFormatError(QStringLiteral("no metafile"));
  TReplay replay(PdfDoc);
  THandleTable none;
  for (int i = 0; i < EmfHandle->RecordCount(); ++i) {
    const EmfRecord r = EmfHandle->Record(i);
    if (DebugLogLevel() >= 6) DebugLog(6, kProc, EmfRecordToText(r, none));
    try {
      replay.Record(r);
    } catch (const std::exception &e) {
      DebugLogFmt(3, kProc, QStringLiteral("ERROR handling EMF record Typ=%s: %s"),
                  {EmfRecordName(r.Type()), QString::fromUtf8(e.what())});
    }
  }
}
