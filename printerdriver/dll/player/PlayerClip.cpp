#include "printerdriver/dll/player/PlayerClip.h"

#include <QPainterPathStroker>
#include <QPolygon>
#include <cmath>
#include <vector>

namespace player {

namespace {

// Cuts a polygon to a rectangle (Sutherland-Hodgman, one edge at a time).
// Every point inside the rectangle keeps its winding number, so both fill
// rules still hold there, and the coordinates left fit the integers a
// region is built from, whatever size the document gave its shapes.
QPolygonF CutTo(const QPolygonF &polygon, const QRectF &box) {
  QPolygonF in = polygon;
  for (int edge = 0; edge < 4 && !in.isEmpty(); ++edge) {
    auto inside = [&](const QPointF &p) {
      switch (edge) {
        case 0:
          return p.x() >= box.left();
        case 1:
          return p.x() <= box.right();
        case 2:
          return p.y() >= box.top();
        default:
          return p.y() <= box.bottom();
      }
    };
    auto cross = [&](const QPointF &a, const QPointF &b) {
      double t;
      switch (edge) {
        case 0:
          t = (box.left() - a.x()) / (b.x() - a.x());
          break;
        case 1:
          t = (box.right() - a.x()) / (b.x() - a.x());
          break;
        case 2:
          t = (box.top() - a.y()) / (b.y() - a.y());
          break;
        default:
          t = (box.bottom() - a.y()) / (b.y() - a.y());
          break;
      }
      return a + (b - a) * t;
    };
    QPolygonF out;
    out.reserve(in.size() + 4);
    for (qsizetype i = 0; i < in.size(); ++i) {
      const QPointF &cur = in[i], &prev = in[(i + in.size() - 1) % in.size()];
      const bool ci = inside(cur), pi = inside(prev);
      if (ci) {
        if (!pi) out << cross(prev, cur);
        out << cur;
      } else if (pi) {
        out << cross(prev, cur);
      }
    }
    in = out;
  }
  return in;
}

QRegion RegionOf(const QPolygonF &polygon, Qt::FillRule rule, const QRect &page) {
  for (const QPointF &p : polygon)
    if (!std::isfinite(p.x()) || !std::isfinite(p.y())) return {};
  const QPolygonF cut = CutTo(polygon, QRectF(page).adjusted(-16, -16, 16, 16));
  if (cut.size() < 3) return {};
  QPolygon points;
  points.reserve(cut.size());
  for (const QPointF &p : cut) points << QPoint(int(std::lround(p.x())), int(std::lround(p.y())));
  return QRegion(points, rule) & page;
}

}  // namespace

QRegion FillRegion(const QPainterPath &path, const QRect &page) {
  return RegionOf(path.toFillPolygon(), path.fillRule(), page);
}

QRegion StrokeRegion(const QPainterPath &path, double width, const QRect &page) {
  QPainterPathStroker stroker;
  stroker.setWidth(std::max(1.0, width));
  stroker.setCapStyle(Qt::FlatCap);
  stroker.setJoinStyle(Qt::MiterJoin);
  QPainterPath outline = stroker.createStroke(path);
  outline.setFillRule(Qt::WindingFill);
  return FillRegion(outline, page);
}

QRegion PolygonRegion(const QPolygonF &corners, const QRect &page) {
  return RegionOf(corners, Qt::WindingFill, page);
}

std::unique_ptr<ddi::ClipObject> ClipOf(const QRegion &area, const QRect &page) {
  const QRegion cut = area & page;
  if (cut.isEmpty()) return nullptr;
  // A clip a pixel or two short of the page edge (the crop box after
  // rounding) clips nothing that could be drawn.
  if (cut.rectCount() == 1 && cut.boundingRect().adjusted(-2, -2, 2, 2).contains(page))
    return std::make_unique<ddi::ClipObject>(BYTE(DC_TRIVIAL), std::vector<RECTL>{});
  std::vector<RECTL> rects;
  rects.reserve(size_t(cut.rectCount()));
  for (const QRect &r : cut)
    rects.push_back(RECTL{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
  return std::make_unique<ddi::ClipObject>(BYTE(rects.size() == 1 ? DC_RECT : DC_COMPLEX), rects);
}

}  // namespace player
