#pragma once
// Areas of a played page in device pixels: the shapes a PDF clips to,
// filled under their own rule and intersected as the page nests them, and
// what the driver takes for them, the rectangles of a clip object (the
// driver records a clip as the rectangles it enumerates, so a round or
// diagonal clip travels as the bands of its pixels).
#include <QPainterPath>
#include <QPolygonF>
#include <QRegion>
#include <memory>

#include "platform/ddi/SpoolHost.h"

namespace player {

// The pixels a closed area covers under the fill rule, cut to the page.
QRegion FillRegion(const QPainterPath &path, const QRect &page);
// The pixels inside a quadrilateral (a picture's corners).
QRegion PolygonRegion(const QPolygonF &corners, const QRect &page);

// The clip object of an area: trivial when the area holds the page, one
// rectangle, or the area's rectangles; null when nothing of it is left.
std::unique_ptr<ddi::ClipObject> ClipOf(const QRegion &area, const QRect &page);

}  // namespace player
