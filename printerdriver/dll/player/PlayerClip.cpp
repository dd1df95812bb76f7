#include "printerdriver/dll/player/PlayerClip.h"

#include <QPolygon>
#include <algorithm>
#include <cmath>
#include <map>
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

// Rectangles a clip may bring to the driver, which records each of them
// with every drawing under the clip: a page-high circle has a band for
// every device row.
constexpr int kMaxClipRects = 2048;

int FloorDiv(int a, int k) {
  return a >= 0 ? a / k : -((-a + k - 1) / k);
}

// The area grown outward to a grid of k pixels: far fewer bands, each
// edge at most k pixels further out.
QRegion Coarsened(const QRegion &area, int k) {
  std::map<int, std::vector<std::pair<int, int>>> rows;  // grid row -> spans
  for (const QRect &r : area) {
    const int x0 = FloorDiv(r.left(), k), x1 = FloorDiv(r.right(), k) + 1;
    for (int y = FloorDiv(r.top(), k); y <= FloorDiv(r.bottom(), k); ++y)
      rows[y].push_back({x0, x1});
  }
  std::vector<QRect> rects;
  std::vector<std::pair<int, int>> previous;
  int previousRow = 0;
  size_t previousFirst = 0;
  for (auto &[y, spans] : rows) {
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<int, int>> merged;
    for (const auto &span : spans) {
      if (!merged.empty() && span.first <= merged.back().second)
        merged.back().second = std::max(merged.back().second, span.second);
      else
        merged.push_back(span);
    }
    if (!rects.empty() && y == previousRow + 1 && merged == previous) {
      // The same spans as the row above: its band grows.
      for (size_t i = previousFirst; i < rects.size(); ++i)
        rects[i].setBottom(rects[i].bottom() + k);
    } else {
      previousFirst = rects.size();
      for (const auto &[x0, x1] : merged) rects.push_back(QRect(x0 * k, y * k, (x1 - x0) * k, k));
      previous = merged;
    }
    previousRow = y;
  }
  QRegion out;
  out.setRects(rects.data(), int(rects.size()));
  return out;
}

}  // namespace

QRegion FillRegion(const QPainterPath &path, const QRect &page) {
  return RegionOf(path.toFillPolygon(), path.fillRule(), page);
}

QRegion PolygonRegion(const QPolygonF &corners, const QRect &page) {
  return RegionOf(corners, Qt::WindingFill, page);
}

std::unique_ptr<ddi::ClipObject> ClipOf(const QRegion &area, const QRect &page) {
  QRegion cut = area & page;
  if (cut.isEmpty()) return nullptr;
  for (int k = 2; cut.rectCount() > kMaxClipRects && k <= 256; k *= 2)
    cut = Coarsened(area & page, k) & page;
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
