#include "platform/geometry/ring_triangulator.hpp"

#include <algorithm>
#include <cmath>

#include "platform/geometry/turn.hpp"

namespace vorla::geometry {

bool RingTriangulator::drop_flat_points() {
  kept_.clear();
  for (const RingPoint& p : points_) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  }
  std::size_t n = points_.size();
  if (n >= 2 && points_[n - 1].x == points_[0].x && points_[n - 1].y == points_[0].y) --n;
  if (n < 3) return true;
  prev_.resize(n);
  next_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    prev_[i] = static_cast<std::uint32_t>(i == 0 ? n - 1 : i - 1);
    next_[i] = static_cast<std::uint32_t>(i + 1 == n ? 0 : i + 1);
  }
  // One walk round the ring; after an unlink the point before is looked at again, as it may have
  // become flat in turn. Every step either advances or removes a point, so the walk is linear.
  std::size_t count = n, fine = 0;
  std::uint32_t p = 0;
  while (count >= 3 && fine < count) {
    const RingPoint &a = points_[prev_[p]], &b = points_[p], &c = points_[next_[p]];
    const bool flat = same_place(b, c) || cross(a, b, c) == 0.0;
    if (flat) {
      const std::uint32_t before = prev_[p];
      next_[before] = next_[p];
      prev_[next_[p]] = before;
      --count;
      p = before;
      fine = 0;
    } else {
      p = next_[p];
      ++fine;
    }
  }
  if (count < 3) return true;
  const std::uint32_t start = p;
  do {
    kept_.push_back(points_[p]);
    p = next_[p];
  } while (p != start);
  return true;
}

bool RingTriangulator::fan_if_convex(std::vector<std::uint32_t>& out) {
  // Every corner turns the same way (none is flat: those were dropped), and the direction of
  // travel passes from the upper half-plane to the lower one and back only once: the ring winds
  // once round a convex inside.
  const std::size_t n = kept_.size();
  auto rising = [](const RingPoint& a, const RingPoint& b) {
    return b.y > a.y || (b.y == a.y && b.x > a.x);
  };
  const bool left = cross(kept_[n - 1], kept_[0], kept_[1]) > 0;
  bool was_rising = rising(kept_[n - 1], kept_[0]);
  int changes = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const RingPoint& a = kept_[i];
    const RingPoint& b = kept_[i + 1 < n ? i + 1 : i + 1 - n];
    const RingPoint& c = kept_[i + 2 < n ? i + 2 : i + 2 - n];
    if ((cross(a, b, c) > 0) != left) return false;
    const bool up = rising(a, b);
    changes += up != was_rising;
    was_rising = up;
  }
  if (changes != 2) return false;
  for (std::size_t i = 1; i + 1 < n; ++i) put_triangle(kept_[0], kept_[i], kept_[i + 1], out);
  return true;
}

namespace {

// The direction d lies strictly inside the wedge swept counter-clockwise from `from` to `to`
// (directions as vectors from the corner).
bool in_wedge(double fx, double fy, double tx, double ty, double dx, double dy) {
  // Each direction's counter-clockwise angle from `from`, compared by half-plane, then by turn.
  auto angle_less = [&](double ax, double ay, double bx, double by) {
    const double a_c = fx * ay - fy * ax, a_d = fx * ax + fy * ay;
    const double b_c = fx * by - fy * bx, b_d = fx * bx + fy * by;
    const bool a_low = a_c < 0 || (a_c == 0 && a_d < 0);
    const bool b_low = b_c < 0 || (b_c == 0 && b_d < 0);
    if (a_low != b_low) return b_low;
    return ax * by - ay * bx > 0;
  };
  const bool along_from = fx * dy - fy * dx == 0 && fx * dx + fy * dy > 0;
  return !along_from && angle_less(dx, dy, tx, ty);
}

}  // namespace

void RingTriangulator::find_bisectors() {
  const std::size_t n = kept_.size();
  double area2 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const RingPoint &p = kept_[i], &q = kept_[i + 1 == n ? 0 : i + 1];
    area2 += p.x * q.y - q.x * p.y;
  }
  const double inside = area2 < 0 ? -1.0 : 1.0;  // the inside is on the left of a forward ring
  bisectors_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const RingPoint &p = kept_[i == 0 ? n - 1 : i - 1], &v = kept_[i];
    const RingPoint& q = kept_[i + 1 == n ? 0 : i + 1];
    double ax = v.x - p.x, ay = v.y - p.y, bx = q.x - v.x, by = q.y - v.y;
    const double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
    ax /= la, ay /= la, bx /= lb, by /= lb;
    // The left normal of the mean direction halves the corner; where the ring turns nearly back
    // on itself that mean is too short to trust, and the difference of the two directions,
    // which then points along the bisector, is used instead.
    double ux = -(ay + by) * inside, uy = (ax + bx) * inside;
    if (ux * ux + uy * uy < 0.25) {
      const double side = (ax * by - ay * bx) * inside > 0 ? 1.0 : -1.0;
      ux = (bx - ax) * side, uy = (by - ay) * side;
    }
    const double step = std::min(la, lb) * kShare / std::hypot(ux, uy);
    bisectors_[i] = Bisector{ux * step, uy * step, 0};
  }
  // Where the ring passes through one place more than once, each pass moves away from the
  // others: into its inside when they lie outside its corner (a slit to a hole, two parts that
  // meet at a corner), out of it when they lie in it (a hole that touches its outline, a part
  // that sits in a notch by its tip). Passes that only touch never interleave around the place,
  // so one other pass decides.
  same_place_.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) same_place_[i] = i;
  std::sort(same_place_.begin(), same_place_.end(), [&](std::uint32_t a, std::uint32_t b) {
    return kept_[a].x < kept_[b].x || (kept_[a].x == kept_[b].x && kept_[a].y < kept_[b].y);
  });
  auto prev = [&](std::uint32_t i) { return kept_[i == 0 ? n - 1 : i - 1]; };
  auto next = [&](std::uint32_t i) { return kept_[i + 1 == n ? 0 : i + 1]; };
  loop_end_.assign(n, kNoLoop);
  for (std::size_t lo = 0, hi = 0; lo < n; lo = hi) {
    hi = lo + 1;
    while (hi < n && same_place(kept_[same_place_[lo]], kept_[same_place_[hi]])) ++hi;
    if (hi - lo < 2) continue;
    const RingPoint& v = kept_[same_place_[lo]];
    for (std::size_t a = lo; a < hi; ++a) {
      const std::uint32_t i = same_place_[a];
      // The inside runs counter-clockwise from the way out to the way in on a forward ring.
      double fx = next(i).x - v.x, fy = next(i).y - v.y, tx = prev(i).x - v.x, ty = prev(i).y - v.y;
      if (inside < 0) std::swap(fx, tx), std::swap(fy, ty);
      for (std::size_t b = lo; b < hi && bisectors_[i].away == 0; ++b) {
        if (b == a) continue;
        const std::uint32_t j = same_place_[b];
        int in = 0, out = 0;
        for (const RingPoint& w : {prev(j), next(j)}) {
          const double dx = w.x - v.x, dy = w.y - v.y;
          auto along = [&](double ex, double ey) {
            return ex * dy - ey * dx == 0 && ex * dx + ey * dy > 0;
          };
          if (along(fx, fy) || along(tx, ty)) continue;  // an edge the two passes share
          (in_wedge(fx, fy, tx, ty, dx, dy) ? in : out) += 1;
        }
        if (in + out > 0) bisectors_[i].away = in > 0 ? -1 : 1;
        // One way in and one out: the two passes cross here. With no third pass, the ring is
        // cut into two loops here when nothing else lets it be tiled.
        if (in == 1 && out == 1 && hi - lo == 2) loop_end_[std::min(i, j)] = std::max(i, j);
      }
    }
  }
}

bool RingTriangulator::sweep_touching(double towards, std::vector<std::uint32_t>& out) {
  const std::size_t n = kept_.size();
  moved_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Bisector& b = bisectors_[i];
    const double sign = b.away != 0 ? b.away : towards;
    moved_[i] = RingPoint{kept_[i].x + sign * b.x, kept_[i].y + sign * b.y, kept_[i].index};
  }
  const std::size_t mark = out.size();
  if (!sweep_.triangulate(std::span<const RingPoint>(moved_), out)) return false;
  // The triangles tile the moved ring; on the ring's own points each must be turned
  // counter-clockwise (as the sweep wrote it) or be flat, which covers nothing and is dropped.
  std::size_t kept = mark;
  for (std::size_t k = mark; k < out.size(); k += 3) {
    const double turn = cross(points_[out[k]], points_[out[k + 1]], points_[out[k + 2]]);
    if (turn < 0) {
      out.resize(mark);
      return false;
    }
    if (turn > 0) {
      out[kept] = out[k], out[kept + 1] = out[k + 1], out[kept + 2] = out[k + 2];
      kept += 3;
    }
  }
  out.resize(kept);
  return true;
}

bool RingTriangulator::fill_loops(std::vector<std::uint32_t>& out) {
  const std::uint32_t n = static_cast<std::uint32_t>(kept_.size());
  // The loops nest as the cuts do: a cut that began inside another must end inside it.
  open_loops_.clear();
  bool any = false;
  for (std::uint32_t p = 0; p < n; ++p) {
    while (!open_loops_.empty() && open_loops_.back() == p) open_loops_.pop_back();
    if (loop_end_[p] == kNoLoop) continue;
    if (!open_loops_.empty() && loop_end_[p] > open_loops_.back()) return false;
    open_loops_.push_back(loop_end_[p]);
    any = true;
  }
  if (!any) return false;
  if (!loops_) {
    loops_ = std::make_unique<RingTriangulator>();
    loops_->splits_loops_ = false;
  }
  const std::size_t mark = out.size();
  std::vector<std::uint32_t> part;
  // A loop from `first` to just before `end`: a cut inside it adds its crossing point, and its
  // own loop is filled on its own; the loop outside every cut runs from 0 to the ring's end.
  auto fill = [&](std::uint32_t first, std::uint32_t end) {
    loop_.clear();
    std::uint32_t p = first;
    while (p < end) {
      loop_.push_back(kept_[p]);
      p = p != first && loop_end_[p] != kNoLoop ? loop_end_[p] + 1 : p + 1;
    }
    part.clear();
    if (!loops_->triangulate(std::span<const RingPoint>(loop_), part)) return false;
    for (const std::uint32_t k : part) out.push_back(loop_[k].index);
    return true;
  };
  bool tiled = loop_end_[0] == kNoLoop ? fill(0, n) : true;
  for (std::uint32_t p = 0; p < n && tiled; ++p) {
    if (loop_end_[p] != kNoLoop) tiled = fill(p, loop_end_[p]);
  }
  if (loop_end_[0] != kNoLoop && tiled) {
    // The ring begins at a crossing: the loop outside every cut is the one after the first cut.
    loop_.clear();
    loop_.push_back(kept_[0]);
    for (std::uint32_t p = loop_end_[0] + 1; p < n;) {
      loop_.push_back(kept_[p]);
      p = loop_end_[p] != kNoLoop ? loop_end_[p] + 1 : p + 1;
    }
    part.clear();
    tiled = loops_->triangulate(std::span<const RingPoint>(loop_), part);
    for (const std::uint32_t k : part) out.push_back(loop_[k].index);
  }
  if (!tiled) out.resize(mark);
  return tiled;
}

bool RingTriangulator::run(std::vector<std::uint32_t>& out) {
  if (!drop_flat_points()) {
    clipper_.triangulate(std::span<const RingPoint>(points_), out);
    return false;
  }
  if (kept_.size() < 3) return true;
  if (fan_if_convex(out)) return true;
  if (sweep_.triangulate(std::span<const RingPoint>(kept_), out)) return true;
  if (sweep_.found_crossing()) return clip(out);
  // A ring that touches itself: its points moved into its inside part a slit or corners that
  // meet; moved out of it, a corner that lies on an edge from within.
  find_bisectors();
  if (sweep_touching(1.0, out) || sweep_touching(-1.0, out)) return true;
  if (splits_loops_ && fill_loops(out)) return true;
  return clip(out);
}

bool RingTriangulator::clip(std::vector<std::uint32_t>& out) {
  // The clipper is given the kept points only (a flattened curve has many on its straight
  // stretches) and answers positions among them.
  const std::size_t mark = out.size();
  clipper_.triangulate(std::span<const RingPoint>(kept_), out);
  for (std::size_t k = mark; k < out.size(); ++k) out[k] = kept_[out[k]].index;
  return false;
}

}  // namespace vorla::geometry
