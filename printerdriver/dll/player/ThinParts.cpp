#include "printerdriver/dll/player/ThinParts.h"

#include <QRect>
#include <algorithm>
#include <cmath>
#include <utility>

namespace player {

namespace {

struct Edge {
  double x0, y0, x1, y1;
};

// A point as the driver records it: its 28.4 value cut to the whole pixel
// below (an arithmetic shift).
std::pair<double, double> Whole(const POINTFIX &p) {
  return {double(p.x >> 4), double(p.y >> 4)};
}

// The figures as straight edges, curves cut into pieces shorter than two
// pixels.
std::vector<Edge> EdgesOf(const std::vector<ddi::PathObject::Figure> &figures, double &area) {
  std::vector<Edge> edges;
  area = 0;
  for (const ddi::PathObject::Figure &f : figures) {
    if (f.points.size() < 2) continue;
    std::vector<std::pair<double, double>> points{Whole(f.points[0])};
    if (f.beziers) {
      for (size_t i = 1; i + 2 < f.points.size(); i += 3) {
        const auto p0 = points.back(), p1 = Whole(f.points[i]), p2 = Whole(f.points[i + 1]),
                   p3 = Whole(f.points[i + 2]);
        const double length = std::hypot(p1.first - p0.first, p1.second - p0.second) +
                              std::hypot(p2.first - p1.first, p2.second - p1.second) +
                              std::hypot(p3.first - p2.first, p3.second - p2.second);
        const int pieces = std::clamp(int(std::ceil(length / 2)), 1, 64);
        for (int k = 1; k <= pieces; ++k) {
          const double t = double(k) / pieces, u = 1 - t;
          const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
          points.push_back({a * p0.first + b * p1.first + c * p2.first + d * p3.first,
                            a * p0.second + b * p1.second + c * p2.second + d * p3.second});
        }
      }
    } else {
      for (size_t i = 1; i < f.points.size(); ++i) points.push_back(Whole(f.points[i]));
    }
    // Filled figures are closed.
    for (size_t i = 0; i < points.size(); ++i) {
      const auto &a = points[i], &b = points[(i + 1) % points.size()];
      edges.push_back({a.first, a.second, b.first, b.second});
      area += a.first * b.second - b.first * a.second;
    }
  }
  return edges;
}

// The parts of the lines x = at (across: y = at) inside the figures under
// the winding rule, as [from, to] along them, line by line from the
// lowest: the edges a line crosses are kept in a list of their own as the
// lines go on, so each line costs the edges it crosses, not all of them.
class Scan {
 public:
  Scan(const std::vector<Edge> &edges, bool across) : edges_(edges), across_(across) {
    order_.resize(edges.size());
    for (size_t i = 0; i < edges.size(); ++i) order_[i] = i;
    std::sort(order_.begin(), order_.end(),
              [&](size_t a, size_t b) { return Low(edges_[a]) < Low(edges_[b]); });
  }

  // The runs of the line at, which lies above the one asked before.
  const std::vector<std::pair<double, double>> &Runs(double at) {
    while (next_ < order_.size() && Low(edges_[order_[next_]]) <= at)
      active_.push_back(order_[next_++]);
    // An edge crosses the line when one of its ends lies on or below it
    // and the other above.
    active_.erase(std::remove_if(active_.begin(), active_.end(),
                                 [&](size_t i) { return High(edges_[i]) <= at; }),
                  active_.end());
    crossings_.clear();
    for (size_t i : active_) {
      const Edge &e = edges_[i];
      const double a0 = across_ ? e.y0 : e.x0, a1 = across_ ? e.y1 : e.x1;
      const double b0 = across_ ? e.x0 : e.y0, b1 = across_ ? e.x1 : e.y1;
      crossings_.push_back({b0 + (at - a0) * (b1 - b0) / (a1 - a0), a1 > a0 ? 1 : -1});
    }
    std::sort(crossings_.begin(), crossings_.end());
    runs_.clear();
    int winding = 0;
    for (const auto &[where, turn] : crossings_) {
      const int before = winding;
      winding += turn;
      if (before == 0 && winding != 0) runs_.push_back({where, where});
      if (before != 0 && winding == 0) runs_.back().second = where;
    }
    return runs_;
  }

 private:
  double Low(const Edge &e) const { return across_ ? std::min(e.y0, e.y1) : std::min(e.x0, e.x1); }
  double High(const Edge &e) const { return across_ ? std::max(e.y0, e.y1) : std::max(e.x0, e.x1); }

  const std::vector<Edge> &edges_;
  const bool across_;
  std::vector<size_t> order_, active_;
  size_t next_ = 0;
  std::vector<std::pair<double, int>> crossings_;
  std::vector<std::pair<double, double>> runs_;
};

// Pixels of the device, those inside set, over a box.
struct Pixels {
  QRect box;
  std::vector<unsigned char> in;
};

// Drops the points of a closed loop that lie within half a pixel of the
// straight line between the points kept around them (Douglas-Peucker), so
// that a staircase of pixels becomes the slope it follows.
void Straighten(const std::vector<QPoint> &loop, size_t from, size_t to, std::vector<bool> &keep) {
  if (to <= from + 1) return;
  const QPoint a = loop[from], b = loop[to % loop.size()];
  const double dx = b.x() - a.x(), dy = b.y() - a.y(), length = std::hypot(dx, dy);
  double farthest = 0;
  size_t at = from;
  for (size_t i = from + 1; i < to; ++i) {
    const double d =
        length > 0 ? std::abs(dx * (loop[i].y() - a.y()) - dy * (loop[i].x() - a.x())) / length
                   : std::hypot(loop[i].x() - a.x(), loop[i].y() - a.y());
    if (d > farthest) farthest = d, at = i;
  }
  if (farthest <= 0.5) return;
  keep[at] = true;
  Straighten(loop, from, at, keep);
  Straighten(loop, at, to, keep);
}

// The outlines of the pixels set: closed loops along their edges, each
// pixel on their right as the screen shows them (outer loops clockwise,
// holes the other way), straightened. One figure per loop instead of one
// per scanline keeps a glyph's record small.
std::vector<std::vector<QPoint>> Loops(const Pixels &pixels) {
  const QRect &box = pixels.box;
  const int w = box.width(), h = box.height();
  const std::vector<unsigned char> &in = pixels.in;
  auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h && in[y * w + x]; };
  // The edges between a pixel inside and one outside, as the ways out of
  // the pixels' corners, corners column by column. A corner has two ways
  // out only where two pixels touch at it across; its loops take first
  // the edge of the pixel in the row above (left before right, up before
  // down).
  enum : unsigned char { kLeft = 1, kUp = 2, kRight = 4, kDown = 8 };
  const size_t column = size_t(h) + 1;
  std::vector<unsigned char> ways(size_t(w + 1) * column, 0);
  auto corner = [&](int x, int y) -> unsigned char & {
    return ways[size_t(x) * column + size_t(y)];
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (!inside(x, y)) continue;
      if (!inside(x, y - 1)) corner(x, y) |= kRight;
      if (!inside(x + 1, y)) corner(x + 1, y) |= kDown;
      if (!inside(x, y + 1)) corner(x + 1, y + 1) |= kLeft;
      if (!inside(x - 1, y)) corner(x, y + 1) |= kUp;
    }
  std::vector<std::vector<QPoint>> loops;
  // Each loop starts at the first corner left with a way out.
  for (size_t first = 0;;) {
    while (first < ways.size() && !ways[first]) ++first;
    if (first == ways.size()) break;
    const QPoint start(int(first / column), int(first % column));
    QPoint at = start;
    std::vector<QPoint> loop;
    for (;;) {
      unsigned char &out = corner(at.x(), at.y());
      const unsigned char way = out & kLeft    ? kLeft
                                : out & kUp    ? kUp
                                : out & kRight ? kRight
                                               : kDown;
      out &= ~way;
      loop.push_back(at + box.topLeft());
      at += way == kLeft    ? QPoint(-1, 0)
            : way == kUp    ? QPoint(0, -1)
            : way == kRight ? QPoint(1, 0)
                            : QPoint(0, 1);
      if (at == start || !corner(at.x(), at.y())) break;
    }
    if (loop.size() < 3) continue;
    std::vector<bool> keep(loop.size(), false);
    keep[0] = true;
    Straighten(loop, 0, loop.size(), keep);
    std::vector<QPoint> kept;
    for (size_t i = 0; i < loop.size(); ++i)
      if (keep[i]) kept.push_back(loop[i]);
    loops.push_back(kept.size() >= 3 ? kept : loop);
  }
  return loops;
}

}  // namespace

void KeepThinParts(std::vector<ddi::PathObject::Figure> &figures, double dot) {
  if (!(dot > 0) || dot > 64) return;
  double area = 0;
  const std::vector<Edge> edges = EdgesOf(figures, area);
  if (edges.empty() || area == 0) return;
  double left = HUGE_VAL, top = HUGE_VAL, right = -HUGE_VAL, bottom = -HUGE_VAL;
  for (const Edge &e : edges) {
    left = std::min({left, e.x0, e.x1});
    right = std::max({right, e.x0, e.x1});
    top = std::min({top, e.y0, e.y1});
    bottom = std::max({bottom, e.y0, e.y1});
  }
  // A glyph larger than this has no part thinner than a dot worth the
  // scanlines.
  if (!(right - left < 4096 && bottom - top < 4096)) return;
  // The widened part: a dot of whole pixels (the driver's points are
  // whole pixels), around the part's middle; a column or row of pixels
  // for each scanline crossing a thin part, set in one picture of them
  // all.
  const int span = int(std::ceil(dot));
  std::vector<QRect> pieces;
  for (int pass = 0; pass < 2; ++pass) {
    const bool across = pass == 1;  // rows: parts thin from left to right
    const int from = int(std::floor(across ? top : left)),
              to = int(std::ceil(across ? bottom : right));
    Scan scan(edges, across);
    for (int line = from; line < to; ++line)
      for (const auto &[a, b] : scan.Runs(line + 0.5)) {
        if (b - a >= dot) continue;
        const int start = int(std::lround((a + b) / 2 - span / 2.0));
        pieces.push_back(across ? QRect(start, line, span, 1) : QRect(line, start, 1, span));
      }
  }
  if (pieces.empty()) return;
  Pixels wide;
  for (const QRect &r : pieces) wide.box |= r;
  const int w = wide.box.width();
  wide.in.assign(size_t(w) * size_t(wide.box.height()), 0);
  for (const QRect &r : pieces)
    for (int y = r.top(); y <= r.bottom(); ++y)
      std::fill_n(
          wide.in.begin() + qsizetype(y - wide.box.top()) * w + (r.left() - wide.box.left()),
          r.width(), 1);
  // Turned as the glyph's outer figures, whose area outweighs its holes'
  // (positive: clockwise as the screen shows them).
  const bool turn = area > 0;
  for (std::vector<QPoint> &loop : Loops(wide)) {
    if (!turn) std::reverse(loop.begin() + 1, loop.end());
    ddi::PathObject::Figure f;
    f.closed = true;
    for (const QPoint &p : loop) f.points.push_back(ddi::PathObject::Pt(p.x(), p.y()));
    figures.push_back(std::move(f));
  }
}

}  // namespace player
