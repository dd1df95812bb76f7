#pragma once
// Qt's strokers take a figure whose last point is its first as closed and
// join it there. An open figure that ends where it began gets its caps
// there instead when its end lies a hair before its start. Header only: the
// print player uses it too.
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace emf {

// Ends the open figure of path that starts at element first (a move) and
// runs to the path's last element a thousandth of a unit before its start,
// back along its last piece, when it ends exactly there.
inline void EndOpenFigureApart(QPainterPath &path, int first) {
  const int last = path.elementCount() - 1;
  if (first < 0 || last <= first) return;
  const QPainterPath::Element start = path.elementAt(first), end = path.elementAt(last);
  if (end.x != start.x || end.y != start.y) return;
  // The last piece comes from the nearest point before the end that lies
  // elsewhere (a curve's control points give its direction there).
  for (int i = last - 1; i >= first; --i) {
    const QPainterPath::Element from = path.elementAt(i);
    const double dx = end.x - from.x, dy = end.y - from.y, length = std::hypot(dx, dy);
    if (length > 0) {
      const double hair = std::min(1e-3, length / 2) / length;
      path.setElementPositionAt(last, end.x - dx * hair, end.y - dy * hair);
      return;
    }
  }
}

}  // namespace emf
