#include "platform/geometry/ring_triangulator.hpp"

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

void RingTriangulator::run(std::vector<std::uint32_t>& out) {
  if (!drop_flat_points()) {
    clipper_.triangulate(std::span<const RingPoint>(points_), out);
    return;
  }
  if (kept_.size() < 3) return;
  if (sweep_.triangulate(std::span<const RingPoint>(kept_), out)) return;
  // The clipper is given the kept points only (a flattened curve has many on its straight
  // stretches) and answers positions among them.
  const std::size_t mark = out.size();
  clipper_.triangulate(std::span<const RingPoint>(kept_), out);
  for (std::size_t k = mark; k < out.size(); ++k) out[k] = kept_[out[k]].index;
}

}  // namespace vorla::geometry
