// The player's dashes: the walk that steps over runs of dashes bound to
// join gives the dashes a walk through every entry of the pattern gives.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "imaging/emf/OpenFigure.h"
#include "printerdriver/dll/player/DashWalk.h"

namespace {

using Dashes = std::vector<QPolygonF>;

// The dashes of the line by a walk through every entry of the pattern, in
// turn, on every subpath (as the player cut them before it stepped over
// runs): the pieces each dash covers on the device, lengthened, joined,
// then taken along the subpath's points. Null when the line goes solid.
bool EveryEntry(const QPainterPath &line, const QTransform &back, const player::DashStyle &style,
                Dashes &out) {
  std::vector<double> dash = style.pattern;
  double phase = style.phase, period = 0;
  for (double d : dash) period += d;
  if (dash.size() % 2) {
    dash.insert(dash.end(), dash.begin(), dash.end());
    period *= 2;
  }
  if (!(period > 0)) return false;
  phase = std::fmod(phase, period);
  if (phase < 0) phase += period;
  size_t first = 0;
  for (size_t i = 0; i < dash.size() && phase > 0 && phase >= dash[first]; ++i) {
    phase -= dash[first];
    first = (first + 1) % dash.size();
  }
  struct Along {
    QPolygonF points;
    std::vector<double> user, device;
  };
  std::vector<Along> subpaths;
  double user = 0, device = 0;
  for (const QPolygonF &p : line.toSubpathPolygons()) {
    if (p.isEmpty()) continue;
    Along a{p, {0}, {0}};
    for (qsizetype i = 1; i < p.size(); ++i) {
      const QPointF d = back.map(p[i]) - back.map(p[i - 1]), e = p[i] - p[i - 1];
      a.user.push_back(a.user.back() + std::hypot(d.x(), d.y()));
      a.device.push_back(a.device.back() + std::hypot(e.x(), e.y()));
    }
    user += a.user.back();
    device += a.device.back();
    subpaths.push_back(std::move(a));
  }
  if (user > 0 && period * device / user < style.dot) return false;
  const bool flat = style.cap == Qt::FlatCap;
  const double least = flat ? style.dot + 1 : std::max(1.0, style.dot + 1 - style.narrowest);
  for (const Along &a : subpaths) {
    std::vector<std::pair<double, double>> pieces;
    const double length = a.device.back();
    size_t k = first, i = 1;
    double at = 0, left = std::max(0.0, dash[k] - phase);
    auto deviceAt = [&](double u) {
      while (i + 1 < a.user.size() && a.user[i] < u) ++i;
      if (i >= a.user.size()) return length;
      const double span = a.user[i] - a.user[i - 1];
      const double t = span > 0 ? std::clamp((u - a.user[i - 1]) / span, 0.0, 1.0) : 1.0;
      return a.device[i - 1] + t * (a.device[i] - a.device[i - 1]);
    };
    while (true) {
      const double from = at, to = std::min(at + left, a.user.back());
      if (k % 2 == 0) {
        double begin = deviceAt(from), end = deviceAt(to);
        if (end - begin < least && !(end == begin && flat)) {
          end = std::min(length, begin + least);
          begin = std::max(0.0, end - least);
        }
        if (end > begin) {
          if (!pieces.empty() && begin - pieces.back().second < 1)
            pieces.back().second = std::max(pieces.back().second, end);
          else
            pieces.push_back({begin, end});
        }
      }
      if (!(at + left < a.user.back())) break;
      at += left;
      k = (k + 1) % dash.size();
      left = dash[k];
    }
    size_t j = 1;
    auto pointAt = [&](double d) {
      while (j + 1 < a.device.size() && a.device[j] < d) ++j;
      if (j >= a.device.size()) return a.points.last();
      const double span = a.device[j] - a.device[j - 1];
      const double t = span > 0 ? std::clamp((d - a.device[j - 1]) / span, 0.0, 1.0) : 1.0;
      return a.points[qsizetype(j - 1)] + (a.points[qsizetype(j)] - a.points[qsizetype(j - 1)]) * t;
    };
    for (const auto &[begin, end] : pieces) {
      QPainterPath piece;
      piece.moveTo(pointAt(begin));
      while (j < a.device.size() && a.device[j] < end) piece.lineTo(a.points[qsizetype(j++)]);
      piece.lineTo(pointAt(end));
      emf::EndOpenFigureApart(piece, 0);
      out.push_back(piece.toSubpathPolygons().value(0));
    }
  }
  return true;
}

// The dashes the player cuts, taken out of its batches.
bool Cut(const QPainterPath &line, const QTransform &back, const player::DashStyle &style,
         Dashes &out, size_t *batches = nullptr) {
  return player::CutDashes(line, back, style, [&](const QPainterPath &batch) {
    if (batches) ++*batches;
    for (const QPolygonF &p : batch.toSubpathPolygons()) out.push_back(p);
  });
}

// A random length: none, tiny, below a pixel, of pixels or long.
double Entry(QRandomGenerator &random) {
  switch (random.bounded(6)) {
    case 0:
      return 0;
    case 1:
      return 1e-4 * (1 + random.bounded(100));
    case 2:
      return 0.01 * (1 + random.bounded(20));
    case 3:
      return 0.1 * (1 + random.bounded(30));
    case 4:
      return 0.5 * (1 + random.bounded(40));
    default:
      return 0.01 * (1 + random.bounded(3));
  }
}

// The dashes stroked as the driver's pen draws them (width, caps).
QImage Drawn(const Dashes &dashes, const QSize &size, double width, Qt::PenCapStyle cap) {
  QImage image(size, QImage::Format_Grayscale8);
  image.fill(255);
  QPainter p(&image);
  p.setPen(QPen(Qt::black, width, Qt::SolidLine, cap, Qt::MiterJoin));
  for (const QPolygonF &d : dashes) p.drawPolyline(d);
  return image;
}

}  // namespace

// Patterns of none to forty entries of every scale (none, tiny, below a
// pixel, pixels, long), phases, caps and widths, on lines of one to eight
// subpaths of one to twelve straight pieces, through transforms that
// stretch alike, twice as much down the page (fine mode), or fifty times
// one way, turned: the dashes are those of a walk through every entry, to
// a millionth of a pixel, and come in batches.
TEST(DashWalk, StepsOverRunsOfDashesAsAWalkThroughEveryEntryWouldCutThem) {
  QRandomGenerator random(20261214);
  // Scales a little off round numbers, so that no gap of the table falls
  // on a pixel exactly, where rounding alone would decide.
  const QTransform transforms[] = {QTransform::fromScale(10.0371, 10.0371),
                                   QTransform::fromScale(10.0371, 20.0742),
                                   QTransform().rotate(30).scale(10.0371, 20.0742),
                                   QTransform().rotate(-70).scale(1.0371, 50.17)};
  const Qt::PenCapStyle caps[] = {Qt::FlatCap, Qt::RoundCap, Qt::SquareCap};
  int dashed = 0, solid = 0;
  for (int run = 0; run < 3000; ++run) {
    SCOPED_TRACE("case " + std::to_string(run));
    player::DashStyle style;
    const int entries = 1 + int(random.bounded(random.bounded(4) == 0 ? 40 : 6));
    for (int i = 0; i < entries; ++i) style.pattern.push_back(Entry(random));
    style.phase = random.bounded(3) == 0 ? 0 : random.bounded(50.0) - 10;
    style.dot = 720 / 196.0;
    style.cap = caps[random.bounded(3)];
    style.narrowest = random.bounded(8.0);
    const QTransform &ctm = transforms[random.bounded(4)];
    // The line, in user space (points), then on the device.
    QPainterPath user;
    const int subpaths = 1 + int(random.bounded(8));
    for (int s = 0; s < subpaths; ++s) {
      QPointF at(random.bounded(200.0), random.bounded(200.0));
      user.moveTo(at);
      const int pieces = 1 + int(random.bounded(12));
      const double reach = random.bounded(3) == 0 ? 2 : 60;
      for (int k = 0; k < pieces; ++k) {
        at += QPointF(random.bounded(reach) - reach / 3, random.bounded(reach) - reach / 3);
        user.lineTo(at);
      }
    }
    const QPainterPath line = ctm.map(user);
    const QTransform back = ctm.inverted();
    Dashes theirs, ours;
    const bool cut = EveryEntry(line, back, style, theirs);
    ASSERT_EQ(Cut(line, back, style, ours), cut);
    if (!cut) {
      ++solid;
      continue;
    }
    ++dashed;
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
      ASSERT_EQ(ours[i].size(), theirs[i].size()) << "dash " << i;
      for (qsizetype k = 0; k < ours[i].size(); ++k) {
        ASSERT_NEAR(ours[i][k].x(), theirs[i][k].x(), 1e-6) << "dash " << i << " point " << k;
        ASSERT_NEAR(ours[i][k].y(), theirs[i][k].y(), 1e-6) << "dash " << i << " point " << k;
      }
    }
  }
  // The table reaches both ways of drawing a line.
  EXPECT_GT(dashed, 1000);
  EXPECT_GT(solid, 100);
}

// Many dashes come in batches as they are cut, none lost: 300 rules of 500
// points dashed [1 1] (250 dashes each) give 75,000 dashes in more than
// one batch.
TEST(DashWalk, AllOfAPagesDashesComeInBatches) {
  QPainterPath line;
  for (int i = 0; i < 300; ++i) {
    line.moveTo(500, 200 + 26.5 * i);
    line.lineTo(5500, 200 + 26.5 * i);
  }
  player::DashStyle style;
  style.pattern = {1, 1};
  style.dot = 720 / 196.0;
  style.narrowest = 10;
  Dashes dashes;
  size_t batches = 0;
  ASSERT_TRUE(Cut(line, QTransform::fromScale(0.1, 0.1), style, dashes, &batches));
  EXPECT_EQ(dashes.size(), 75000u);
  EXPECT_GT(batches, 1u);
}

// Beyond the page nothing shows, so the walk may join dashes there: a line
// dashed [1 1] that goes round far beyond a small page and back draws on
// the page what every dash drawn one by one draws there.
TEST(DashWalk, BeyondThePageWhatShowsIsThatOfEveryDash) {
  const QSize page(400, 300);
  for (const Qt::PenCapStyle cap : {Qt::FlatCap, Qt::RoundCap}) {
    // Out across the right edge, far round beyond the page and back, four
    // times.
    QPainterPath line;
    line.moveTo(37, 30);
    for (int i = 0; i < 4; ++i) {
      const double y = 30 + 60 * i;
      line.lineTo(3000, y);
      line.lineTo(3000, 2000 + y);
      line.lineTo(9000, 2000 + y);
      line.lineTo(3000, y + 30);
      line.lineTo(37, y + 30);
      line.lineTo(37, y + 60);
    }
    player::DashStyle style;
    style.pattern = {1, 1};
    style.dot = 720 / 196.0;
    style.cap = cap;
    style.narrowest = 6;
    const double reach = 10;
    style.shown = QRectF(0, 0, page.width(), page.height()).adjusted(-reach, -reach, reach, reach);
    const QTransform back = QTransform::fromScale(0.1, 0.1);
    Dashes ours, theirs;
    ASSERT_TRUE(Cut(line, back, style, ours));
    ASSERT_TRUE(EveryEntry(line, back, style, theirs));
    EXPECT_LT(ours.size(), theirs.size());
    EXPECT_TRUE(Drawn(ours, page, 6, cap) == Drawn(theirs, page, 6, cap));
  }
}
