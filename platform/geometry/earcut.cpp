#include "platform/geometry/earcut.hpp"

#include <algorithm>
#include <cmath>

#include "platform/geometry/turn.hpp"

namespace vorla::geometry {

namespace {

// p inside the counter-clockwise triangle a, b, c; `strict` leaves out its boundary.
template <class N>
bool in_triangle(const N& a, const N& b, const N& c, const N& p, bool strict) {
  const double u = cross(a, b, p), v = cross(b, c, p), w = cross(c, a, p);
  return strict ? (u > 0 && v > 0 && w > 0) : (u >= 0 && v >= 0 && w >= 0);
}

// Spreads the low 16 bits of v over the even bits.
std::uint32_t spread_bits(std::uint32_t v) {
  v &= 0xFFFFu;
  v = (v | (v << 8)) & 0x00FF00FFu;
  v = (v | (v << 4)) & 0x0F0F0F0Fu;
  v = (v | (v << 2)) & 0x33333333u;
  v = (v | (v << 1)) & 0x55555555u;
  return v;
}

}  // namespace

std::uint32_t EarClipper::z_of(double x, double y) const {
  // A cell index per axis in 0 .. 65535; NaN and infinities land at the edges, which keeps the
  // order monotonic in each coordinate for every finite point.
  auto cell = [&](double v, double lo) {
    const double c = (v - lo) * inv_size_;
    if (!(c > 0.0)) return 0u;
    return static_cast<std::uint32_t>(std::min(c, 65535.0));
  };
  return spread_bits(cell(x, min_x_)) | (spread_bits(cell(y, min_y_)) << 1);
}

void EarClipper::run(std::vector<std::uint32_t>& out) {
  std::size_t n = nodes_.size();
  if (n >= 2 && same_place(nodes_[n - 1], nodes_[0])) {
    nodes_.pop_back();
    --n;
  }
  if (n < 3) return;

  // Link the points counter-clockwise, whatever the ring's own direction.
  double area2 = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const Node& p = nodes_[i];
    const Node& q = nodes_[(i + 1) % n];
    area2 += p.x * q.y - q.x * p.y;
  }
  const bool ccw = !(area2 < 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const auto before = static_cast<std::uint32_t>((i + n - 1) % n);
    const auto after = static_cast<std::uint32_t>((i + 1) % n);
    nodes_[i].prev = ccw ? before : after;
    nodes_[i].next = ccw ? after : before;
  }
  build_z_order();
  // A few steps per point and per halving of the ring: rings that merely touch themselves finish
  // well within it, and one that crosses itself everywhere falls back to the fan at a cost near
  // n log n.
  std::size_t log2n = 1;
  while ((std::size_t{1} << log2n) < n) ++log2n;
  work_ = 4 * n * log2n;

  std::size_t count = n;
  std::uint32_t cur = filter(0, count);
  // Stages, each tried only after a whole round of the previous one found nothing to clip:
  // 0 a proper ear (no other point in or on its triangle); 1 an ear whose triangle may touch
  // other points on its boundary (rings that touch themselves); 2 any convex corner; 3 any corner
  // (self-intersecting rings). Every clip goes back to stage 0, and every stage-3 step removes a
  // point, so the loop ends.
  int stage = 0;
  std::size_t misses = 0;
  while (count > 3) {
    if (work_ == 0) {
      fan(cur, out, count);
      return;
    }
    --work_;
    bool take = false;
    switch (stage) {
      case 0: take = is_ear(cur, false); break;
      case 1: take = is_ear(cur, true); break;
      case 2:
        take = cross(nodes_[nodes_[cur].prev], nodes_[cur], nodes_[nodes_[cur].next]) > 0;
        break;
      default: take = true; break;
    }
    if (take) {
      const std::uint32_t before = nodes_[cur].prev;
      clip(cur, out, count);
      // A clip can leave a spike or two coinciding points behind (rings that touch themselves);
      // they must go before the next ear test trusts its neighbours.
      cur = settle(before, count);
      misses = 0;
      stage = 0;
      continue;
    }
    cur = nodes_[cur].next;
    if (++misses >= count) {
      misses = 0;
      ++stage;
      cur = filter(cur, count);
    }
  }
  if (count == 3) clip(cur, out, count);
}

void EarClipper::build_z_order() {
  min_x_ = min_y_ = INFINITY;
  double max_x = -INFINITY, max_y = -INFINITY;
  for (const Node& p : nodes_) {
    min_x_ = std::min(min_x_, p.x);
    min_y_ = std::min(min_y_, p.y);
    max_x = std::max(max_x, p.x);
    max_y = std::max(max_y, p.y);
  }
  const double size = std::max(max_x - min_x_, max_y - min_y_);
  inv_size_ = size > 0.0 && std::isfinite(size) ? 65535.0 / size : 0.0;
  if (!std::isfinite(min_x_)) min_x_ = 0.0;
  if (!std::isfinite(min_y_)) min_y_ = 0.0;

  order_.resize(nodes_.size());
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    nodes_[i].z = z_of(nodes_[i].x, nodes_[i].y);
    order_[i] = static_cast<std::uint32_t>(i);
  }
  std::sort(order_.begin(), order_.end(),
            [&](std::uint32_t a, std::uint32_t b) { return nodes_[a].z < nodes_[b].z; });
  // The points are stored in z-order too, so that the scans of the ear tests read memory in
  // sequence: on large rings that, not the tests themselves, is what the time is spent on.
  std::vector<std::uint32_t>& place = scratch_;
  place.resize(nodes_.size());
  for (std::size_t i = 0; i < order_.size(); ++i) place[order_[i]] = static_cast<std::uint32_t>(i);
  sorted_.resize(nodes_.size());
  for (std::size_t i = 0; i < order_.size(); ++i) {
    Node node = nodes_[order_[i]];
    node.prev = place[node.prev];
    node.next = place[node.next];
    node.prev_z = i > 0 ? static_cast<std::uint32_t>(i - 1) : kNone;
    node.next_z = i + 1 < order_.size() ? static_cast<std::uint32_t>(i + 1) : kNone;
    sorted_[i] = node;
  }
  nodes_.swap(sorted_);
}

void EarClipper::unlink(std::uint32_t p, std::size_t& count) {
  Node& node = nodes_[p];
  nodes_[node.prev].next = node.next;
  nodes_[node.next].prev = node.prev;
  if (node.prev_z != kNone) nodes_[node.prev_z].next_z = node.next_z;
  if (node.next_z != kNone) nodes_[node.next_z].prev_z = node.prev_z;
  --count;
}

bool EarClipper::degenerate(std::uint32_t p) const {
  const Node& node = nodes_[p];
  return same_place(node, nodes_[node.next]) ||
         cross(nodes_[node.prev], node, nodes_[node.next]) == 0.0;
}

std::uint32_t EarClipper::filter(std::uint32_t start, std::size_t& count) {
  std::uint32_t p = start;
  std::size_t fine = 0;
  while (count >= 3 && fine < count) {
    if (work_ > 0) --work_;
    if (degenerate(p)) {
      const std::uint32_t before = nodes_[p].prev;
      unlink(p, count);
      // The neighbour before may have become collinear in turn.
      p = before;
      fine = 0;
    } else {
      p = nodes_[p].next;
      ++fine;
    }
  }
  return p;
}

std::uint32_t EarClipper::settle(std::uint32_t p, std::size_t& count) {
  // Only `p` and the point after it got new neighbours.
  std::size_t fine = 0;
  while (count >= 3 && fine < 2) {
    if (degenerate(p)) {
      const std::uint32_t before = nodes_[p].prev;
      unlink(p, count);
      p = before;
      fine = 0;
    } else {
      p = nodes_[p].next;
      ++fine;
    }
  }
  return p;
}

bool EarClipper::is_ear(std::uint32_t b, bool strict_inside) {
  const Node& nb = nodes_[b];
  const Node& na = nodes_[nb.prev];
  const Node& nc = nodes_[nb.next];
  if (cross(na, nb, nc) <= 0.0) return false;

  // Only points whose z-order lies between the triangle box's corners can be inside it.
  const std::uint32_t min_z = z_of(std::min({na.x, nb.x, nc.x}), std::min({na.y, nb.y, nc.y}));
  const std::uint32_t max_z = z_of(std::max({na.x, nb.x, nc.x}), std::max({na.y, nb.y, nc.y}));
  auto blocks = [&](std::uint32_t p) {
    // A spent allowance ends the test as a block; the caller's loop then turns to the fan.
    if (work_ == 0) return true;
    --work_;
    if (p == nb.prev || p == b || p == nb.next) return false;
    const Node& np = nodes_[p];
    if (same_place(np, na) || same_place(np, nb) || same_place(np, nc)) return false;
    return in_triangle(na, nb, nc, np, strict_inside);
  };
  for (std::uint32_t p = nb.next_z; p != kNone && nodes_[p].z <= max_z; p = nodes_[p].next_z) {
    if (blocks(p)) return false;
  }
  for (std::uint32_t p = nb.prev_z; p != kNone && nodes_[p].z >= min_z; p = nodes_[p].prev_z) {
    if (blocks(p)) return false;
  }
  return true;
}

void EarClipper::fan(std::uint32_t start, std::vector<std::uint32_t>& out, std::size_t& count) {
  const Node& hub = nodes_[start];
  for (std::uint32_t b = hub.next; nodes_[b].next != start; b = nodes_[b].next)
    put_triangle(hub, nodes_[b], nodes_[nodes_[b].next], out);
  count = 0;
}

void EarClipper::clip(std::uint32_t b, std::vector<std::uint32_t>& out, std::size_t& count) {
  const Node& nb = nodes_[b];
  put_triangle(nodes_[nb.prev], nb, nodes_[nb.next], out);
  unlink(b, count);
}

}  // namespace vorla::geometry
