#include "printerdriver/dll/player/DashWalk.h"

#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "imaging/emf/OpenFigure.h"

namespace player {

namespace {

// Dashes handed to the caller at once, and points: enough that a batch
// costs the driver little more than one path, few enough that a page of
// dashes is never held whole.
constexpr size_t kDashesAtOnce = 4096;
constexpr int kPointsAtOnce = 65536;

constexpr size_t kNone = std::numeric_limits<size_t>::max();
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

// A list of values that finds the first at or after a place reaching a
// bound, in steps of the logarithm of its length (a tree of the largest
// value of each range).
class FirstReaching {
 public:
  explicit FirstReaching(const std::vector<double> &values) {
    while (size_ < values.size()) size_ *= 2;
    most_.assign(2 * size_, -HUGE_VAL);
    std::copy(values.begin(), values.end(), most_.begin() + qsizetype(size_));
    for (size_t i = size_ - 1; i > 0; --i) most_[i] = std::max(most_[2 * i], most_[2 * i + 1]);
  }
  // The first index at or after from whose value is at least bound; kNone
  // when there is none.
  size_t From(size_t from, double bound) const { return Find(1, 0, size_, from, bound); }

 private:
  size_t Find(size_t node, size_t low, size_t high, size_t from, double bound) const {
    if (high <= from || !(most_[node] >= bound)) return kNone;
    if (high - low == 1) return low;
    const size_t middle = (low + high) / 2;
    const size_t at = Find(2 * node, low, middle, from, bound);
    return at != kNone ? at : Find(2 * node + 1, middle, high, from, bound);
  }

  size_t size_ = 1;
  std::vector<double> most_;
};

// The pattern as the walk reads it: the dashes of one period as [start,
// end] from the period's start (in user space), and the dash q of a
// subpath (q / count periods on, dash q % count of the period) lying at
// Start(q) to End(q) from the subpath's start.
class Pattern {
 public:
  Pattern(const std::vector<double> &entries, double period, double phase, double least, bool flat)
      : period_(period), origin_(phase) {
    double at = 0;
    for (size_t i = 0; i + 1 < entries.size(); i += 2) {
      // A dash of no length under butt caps draws nothing.
      if (!(flat && entries[i] == 0)) {
        starts_.push_back(at);
        ends_.push_back(at + entries[i]);
      }
      at += entries[i] + entries[i + 1];
    }
    // How close the next dash may follow each one (from this one's end,
    // and from its start) and still surely join it: less than a pixel
    // apart, or starting within the length a dash covers at least and a
    // pixel; in user space per device pixel.
    std::vector<double> apart(starts_.size());
    for (size_t j = 0; j < starts_.size(); ++j) {
      const double next = j + 1 < starts_.size() ? starts_[j + 1] : period_ + starts_[0];
      apart[j] = std::min(next - ends_[j], (next - starts_[j]) / (least + 1));
    }
    apart_ = FirstReaching(apart);
    // The first dash of a subpath: the first not over before the phase (a
    // dash of no length right at the phase counts).
    first_ = 0;
    while (size_t(first_) < starts_.size() && !(ends_[size_t(first_)] > origin_) &&
           !(starts_[size_t(first_)] >= origin_))
      ++first_;
  }

  bool Empty() const { return starts_.empty(); }
  int64_t First() const { return first_; }
  double Start(int64_t q) const { return Periods(q) * period_ + starts_[Index(q)] - origin_; }
  double End(int64_t q) const { return Periods(q) * period_ + ends_[Index(q)] - origin_; }

  // The first dash from q on that the next dash may stand apart from, where
  // a device pixel is perPixel in user space; kNever when none may.
  int64_t FirstApart(int64_t q, double perPixel) const {
    const int64_t count = int64_t(starts_.size());
    const size_t k = apart_.From(Index(q), perPixel);
    if (k != kNone) return q - int64_t(Index(q)) + int64_t(k);
    const size_t again = apart_.From(0, perPixel);
    if (again != kNone) return q - int64_t(Index(q)) + count + int64_t(again);
    return kNever;
  }

  // The last dash starting before limit (or at it, when not strict).
  int64_t LastBefore(double limit, bool strict) const {
    const int64_t count = int64_t(starts_.size());
    const double at = limit + origin_;
    const double periods = std::floor(at / period_);
    const double rest = at - periods * period_;
    const auto found = strict ? std::lower_bound(starts_.begin(), starts_.end(), rest)
                              : std::upper_bound(starts_.begin(), starts_.end(), rest);
    int64_t q = int64_t(periods) * count + (found - starts_.begin()) - 1;
    // Where rounding put the reckoning a dash off.
    auto before = [&](int64_t d) { return strict ? Start(d) < limit : Start(d) <= limit; };
    while (before(q + 1)) ++q;
    while (q >= 0 && !before(q)) --q;
    return q;
  }

 private:
  double Periods(int64_t q) const { return double(q / int64_t(starts_.size())); }
  size_t Index(int64_t q) const { return size_t(q % int64_t(starts_.size())); }

  double period_, origin_;
  std::vector<double> starts_, ends_;
  FirstReaching apart_{{}};
  int64_t first_ = 0;
};

// One subpath's dashes: its points with their distances from its start in
// user space and in device pixels.
class SubpathDashes {
 public:
  SubpathDashes(const QPolygonF &points, const std::vector<double> &user,
                const std::vector<double> &device, const Pattern &pattern, double least, bool flat,
                const QRectF &shown)
      : points_(points),
        user_(user),
        device_(device),
        pattern_(pattern),
        least_(least),
        flat_(flat),
        shown_(shown),
        length_(device.back()),
        userLength_(user.back()) {}

  // Hands each dash to add as device distances [begin, end] along the
  // subpath, in order.
  template <class Add>
  void Walk(Add &&add) {
    bool have = false;
    double begin = 0, end = 0;  // the dash being made
    // Adds dash q, to the dash being made when it joins it (or surely
    // does: joined); false when it draws nothing.
    auto take = [&](int64_t q, bool joined) {
      const double from = std::max(0.0, pattern_.Start(q)),
                   to = std::min(pattern_.End(q), userLength_);
      double b = DeviceAt(from), e = DeviceAt(to);
      if (e - b < least_ && !(e == b && flat_)) {
        e = std::min(length_, b + least_);
        b = std::max(0.0, e - least_);
      }
      if (!(e > b)) return false;
      if (have && (joined || b - end < 1)) {
        end = std::max(end, e);
      } else {
        if (have) add(begin, end);
        begin = b;
        end = e;
        have = true;
      }
      return true;
    };
    for (int64_t q = pattern_.First(); pattern_.Start(q) < userLength_;) {
      const int64_t last = take(q, false) ? Joined(q) : q;
      // The dashes from q to the last join one after the other, so the
      // dash being made ends where the last ends (or further).
      if (last > q) take(last, true);
      q = last + 1;
    }
    if (have) add(begin, end);
  }

  // The point at device distance d, walking on from the one asked before.
  QPointF PointAt(double d) {
    while (j_ + 1 < device_.size() && device_[j_] < d) ++j_;
    if (j_ >= device_.size()) return points_.last();
    const double span = device_[j_] - device_[j_ - 1];
    const double t = span > 0 ? std::clamp((d - device_[j_ - 1]) / span, 0.0, 1.0) : 1.0;
    return points_[qsizetype(j_ - 1)] + (points_[qsizetype(j_)] - points_[qsizetype(j_ - 1)]) * t;
  }
  // The points after the one asked before, up to device distance d.
  template <class Point>
  void PointsTo(double d, Point &&point) {
    while (j_ < device_.size() && device_[j_] < d) point(points_[qsizetype(j_++)]);
  }

 private:
  // The device distance of user distance u, walking on from the one asked
  // before.
  double DeviceAt(double u) {
    while (i_ + 1 < user_.size() && user_[i_] < u) ++i_;
    if (i_ >= user_.size()) return length_;
    const double span = user_[i_] - user_[i_ - 1];
    const double t = span > 0 ? std::clamp((u - user_[i_ - 1]) / span, 0.0, 1.0) : 1.0;
    return device_[i_ - 1] + t * (device_[i_] - device_[i_ - 1]);
  }

  // The last dash from q on that surely joins q's: those starting on the
  // straight piece where q starts, up to the first that the next may stand
  // apart from. On a straight piece a user distance has one device length,
  // so the gaps and starts of the pattern tell it; beyond the page every
  // dash of the piece may join (what the line draws there never shows).
  int64_t Joined(int64_t q) {
    const double at = std::max(0.0, pattern_.Start(q));
    while (g_ + 1 < user_.size() && user_[g_] <= at) ++g_;
    if (!(user_[g_ - 1] <= at && at < user_[g_])) return q;
    const double span = user_[g_] - user_[g_ - 1], across = device_[g_] - device_[g_ - 1];
    if (!(span > 0 && across > 0)) return q;
    const bool toTheEnd = !(user_[g_] < userLength_);
    int64_t last = pattern_.LastBefore(std::min(user_[g_], userLength_), toTheEnd);
    const QPointF a = points_[qsizetype(g_ - 1)], b = points_[qsizetype(g_)];
    const bool away = !shown_.isEmpty() && ((a.x() < shown_.left() && b.x() < shown_.left()) ||
                                            (a.x() > shown_.right() && b.x() > shown_.right()) ||
                                            (a.y() < shown_.top() && b.y() < shown_.top()) ||
                                            (a.y() > shown_.bottom() && b.y() > shown_.bottom()));
    // A little less than a pixel, so that what rounding leaves at the
    // bound is decided dash by dash.
    if (!away) last = std::min(last, pattern_.FirstApart(q, (1 - 1e-9) * span / across));
    return std::max(q, last);
  }

  const QPolygonF &points_;
  const std::vector<double> &user_, &device_;
  const Pattern &pattern_;
  const double least_;
  const bool flat_;
  const QRectF shown_;
  const double length_, userLength_;
  size_t i_ = 1, g_ = 1, j_ = 1;
};

}  // namespace

bool CutDashes(const QPainterPath &line, const QTransform &back, const DashStyle &style,
               const std::function<void(const QPainterPath &)> &draw) {
  std::vector<double> dash = style.pattern;
  double phase = style.phase, period = 0;
  for (double d : dash) {
    if (!(d >= 0 && std::isfinite(d))) return false;
    period += d;
  }
  if (dash.size() % 2) {
    dash.insert(dash.end(), dash.begin(), dash.end());
    period *= 2;
  }
  if (!(period > 0 && std::isfinite(period) && std::isfinite(phase))) return false;
  phase = std::fmod(phase, period);
  if (phase < 0) phase += period;
  const QList<QPolygonF> subpaths = line.toSubpathPolygons();
  // The subpaths' points with their distances from its start in user space
  // and in device pixels.
  auto measure = [&](const QPolygonF &p, std::vector<double> &user, std::vector<double> &device) {
    user.assign(1, 0);
    device.assign(1, 0);
    for (qsizetype i = 1; i < p.size(); ++i) {
      const QPointF d = back.map(p[i]) - back.map(p[i - 1]), e = p[i] - p[i - 1];
      user.push_back(user.back() + std::hypot(d.x(), d.y()));
      device.push_back(device.back() + std::hypot(e.x(), e.y()));
    }
  };
  double user = 0, device = 0;
  std::vector<double> along, across;
  for (const QPolygonF &p : subpaths) {
    if (p.isEmpty()) continue;
    measure(p, along, across);
    user += along.back();
    device += across.back();
  }
  if (user > 0 && period * device / user < style.dot) return false;
  // More periods than a dash's place can be told in.
  if (!(user / period < 0x1p50)) return false;
  // A dash at least a dot and a pixel long, less its caps, keeps a pixel
  // of the fax whole wherever the driver's whole pixels put its ends; a
  // dash of no length is a dot where the caps give it one.
  const bool flat = style.cap == Qt::FlatCap;
  const double least = flat ? style.dot + 1 : std::max(1.0, style.dot + 1 - style.narrowest);
  const Pattern pattern(dash, period, phase, least, flat);
  if (pattern.Empty()) return true;
  QPainterPath batch;
  size_t dashes = 0;
  for (const QPolygonF &p : subpaths) {
    if (p.size() < 2) continue;
    measure(p, along, across);
    if (!(along.back() > 0)) continue;
    SubpathDashes walk(p, along, across, pattern, least, flat, style.shown);
    walk.Walk([&](double begin, double end) {
      // Each dash from its first point over the subpath's points between
      // to its last.
      batch.moveTo(walk.PointAt(begin));
      const int start = int(batch.elementCount()) - 1;
      walk.PointsTo(end, [&](const QPointF &point) { batch.lineTo(point); });
      batch.lineTo(walk.PointAt(end));
      emf::EndOpenFigureApart(batch, start);
      if (++dashes >= kDashesAtOnce || batch.elementCount() >= kPointsAtOnce) {
        draw(batch);
        batch.clear();
        dashes = 0;
      }
    });
  }
  if (!batch.isEmpty()) draw(batch);
  return true;
}

}  // namespace player
