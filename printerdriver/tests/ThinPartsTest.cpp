// The thin parts of a glyph widened to a dot of the fax: judged by filling
// the glyph's figures as the driver does (winding rule) at the device's
// pixels.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "printerdriver/dll/player/ThinParts.h"

namespace {

// A circle of the radius around the origin, clockwise as the screen shows
// it or the other way.
ddi::PathObject::Figure Circle(double radius, bool clockwise) {
  ddi::PathObject::Figure f;
  f.closed = true;
  for (int i = 0; i < 180; ++i) {
    const double a = (clockwise ? 1 : -1) * 2 * M_PI * i / 180;
    f.points.push_back(ddi::PathObject::Pt(radius * std::cos(a), radius * std::sin(a)));
  }
  return f;
}

// The figures filled by winding, the origin in the middle of the image.
QImage Filled(const std::vector<ddi::PathObject::Figure> &figures, int half) {
  QPainterPath path;
  path.setFillRule(Qt::WindingFill);
  for (const ddi::PathObject::Figure &f : figures) {
    path.moveTo(f.points[0].x / 16.0, f.points[0].y / 16.0);
    for (size_t i = 1; i < f.points.size(); ++i)
      path.lineTo(f.points[i].x / 16.0, f.points[i].y / 16.0);
    path.closeSubpath();
  }
  QImage image(2 * half, 2 * half, QImage::Format_Grayscale8);
  image.fill(255);
  QPainter p(&image);
  p.translate(half, half);
  p.fillPath(path, Qt::black);
  return image;
}

}  // namespace

// A ring two pixels thin (a small "o" at the fax's resolution) is widened
// to a dot around its middle all round, whichever way the glyph's figures
// turn, and its counter stays open: the widening goes as an outline around
// the ring and one around its counter, not as a figure per scanline.
TEST(ThinParts, AThinRingIsWidenedAllRoundAndKeepsItsCounter) {
  for (const bool clockwise : {true, false}) {
    SCOPED_TRACE(clockwise ? "clockwise" : "counter-clockwise");
    std::vector<ddi::PathObject::Figure> figures = {Circle(30, clockwise),
                                                    Circle(28, !clockwise)};
    player::KeepThinParts(figures, 720 / 196.0);
    EXPECT_LE(figures.size(), 2u + 4u);
    const QImage image = Filled(figures, 40);
    auto inked = [&](double radius, double angle) {
      const int x = int(std::floor(40 + radius * std::cos(angle)));
      const int y = int(std::floor(40 + radius * std::sin(angle)));
      return qGray(image.pixel(x, y)) < 128;
    };
    for (int k = 0; k < 72; ++k) {
      const double a = 2 * M_PI * k / 72;
      SCOPED_TRACE("angle " + std::to_string(k * 5));
      // The ink across the ring along the row or column nearest to the
      // ray, as the fax's scanlines cross it: widened to about a dot (3.7
      // pixels; the widening keeps it to half a pixel, the figures take
      // whole pixels).
      const bool row = std::abs(std::cos(a)) >= std::abs(std::sin(a));
      const double cx = 40 + 29 * std::cos(a), cy = 40 + 29 * std::sin(a);
      double ink = 0;
      for (double d = -6; d <= 6; d += 0.25) {
        const int x = int(std::floor(row ? cx + d : cx)), y = int(std::floor(row ? cy : cy + d));
        ink += qGray(image.pixel(x, y)) < 128 ? 0.25 : 0;
      }
      EXPECT_GE(ink, 3.0);
      EXPECT_LE(ink, 6.0);
      EXPECT_TRUE(inked(29, a));
      EXPECT_FALSE(inked(24, a));
      EXPECT_FALSE(inked(34, a));
    }
    EXPECT_FALSE(inked(0, 0));
  }
}
