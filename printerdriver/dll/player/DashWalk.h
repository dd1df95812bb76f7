#pragma once
// The dashes of a stroke, cut by the player: the pattern and its phase are
// lengths in user space and start anew on each subpath. What the fax
// cannot show goes as pdftoppm and ghostscript draw it: a pattern that
// repeats within a dot of the fax is a solid line, a dash shorter than a
// dot (its caps included) reaches over its gap until it covers one, and
// dashes whose gap is less than a device pixel are one.
//
// Every dash that shows is drawn, however many a page has; the cost goes
// with what is drawn, not with the pattern: where a run of the pattern's
// dashes is bound to join into one (their gaps less than a pixel, or too
// close to stand apart once lengthened), the walk steps over the run, whole
// periods at a time, in one reckoning; beyond the page it steps over
// everything. The dashes are handed to the caller a batch at a time as
// they are cut, so what the walk keeps does not grow with their number.
#include <QPainterPath>
#include <QRectF>
#include <QTransform>
#include <functional>
#include <vector>

namespace player {

struct DashStyle {
  std::vector<double> pattern;  // dash, gap, dash, ... in user space
  double phase = 0;             // in user space
  double dot = 1;               // a dot of the fax in device pixels
  Qt::PenCapStyle cap = Qt::FlatCap;
  double narrowest = 0;  // the line's narrowest width in device pixels
  // Where a line's ink can reach the page: the page grown by what the
  // line's width, caps and joins reach beyond its middle.
  QRectF shown;
};

// Cuts line (device pixels, each subpath open; back carries device pixels
// to user space) into its dashes and hands them to draw as open subpaths,
// a batch at a time. False, having drawn nothing, when the line goes solid:
// the pattern leaves it so, or repeats within a dot of the fax.
bool CutDashes(const QPainterPath &line, const QTransform &back, const DashStyle &style,
               const std::function<void(const QPainterPath &)> &draw);

}  // namespace player
