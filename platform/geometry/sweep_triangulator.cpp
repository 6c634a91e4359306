#include "platform/geometry/sweep_triangulator.hpp"

#include <algorithm>

#include "platform/geometry/turn.hpp"

namespace vorla::geometry {

namespace {

// The sweep runs down, and left to right along a row: a horizontal edge is met at its west end
// first, as if the sweep line were turned by an infinitesimal angle.
bool before(const RingPoint& a, const RingPoint& b) {
  return a.y > b.y || (a.y == b.y && a.x < b.x);
}

// p on the closed segment a-b, given that the three lie on one line.
bool within(const RingPoint& a, const RingPoint& b, const RingPoint& p) {
  return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
         p.y <= std::max(a.y, b.y);
}

// The direction from `from` to a comes before the one to b, counting counter-clockwise from
// east: the half-plane decides first, the cross product within it.
bool turns_less(const RingPoint& from, const RingPoint& a, const RingPoint& b) {
  const double ax = a.x - from.x, ay = a.y - from.y, bx = b.x - from.x, by = b.y - from.y;
  const bool a_low = ay < 0 || (ay == 0 && ax < 0);
  const bool b_low = by < 0 || (by == 0 && bx < 0);
  if (a_low != b_low) return b_low;
  return ax * by - ay * bx > 0;
}

}  // namespace

// ---- Status order --------------------------------------------------------------------------------

bool SweepTriangulator::west_of(std::uint32_t e, std::uint32_t f) const {
  if (e == f) return false;
  const Edge &a = edges_[e], &b = edges_[f];
  // The edge that joined later is placed against the other one, so that the order is decided by
  // one test either way round (and stays antisymmetric under rounding).
  if (a.upper_rank >= b.upper_rank) {
    double s = side(f, a.ux, a.uy);
    if (s == 0) s = side(f, a.lx, a.ly);
    return s < 0;
  }
  double s = side(e, b.ux, b.uy);
  if (s == 0) s = side(e, b.lx, b.ly);
  return s > 0;
}

bool SweepTriangulator::edges_meet(std::uint32_t e, std::uint32_t f, bool& crossing) const {
  // Neighbouring edges share a corner by construction, and no three consecutive points lie on a
  // line, so they meet nowhere else.
  if (next(e) == f || next(f) == e) return false;
  const RingPoint &a = pts_[e], &b = pts_[next(e)], &c = pts_[f], &d = pts_[next(f)];
  const double d1 = cross(a, b, c), d2 = cross(a, b, d), d3 = cross(c, d, a), d4 = cross(c, d, b);
  if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) {
    crossing = true;
    return true;
  }
  return (d1 == 0 && within(a, b, c)) || (d2 == 0 && within(a, b, d)) ||
         (d3 == 0 && within(c, d, a)) || (d4 == 0 && within(c, d, b));
}

// ---- Simplicity ----------------------------------------------------------------------------------

bool SweepTriangulator::strictly_simple() {
  for (std::uint32_t k = 1; k < n_; ++k) {
    const RingPoint &a = pts_[order_[k - 1]], &b = pts_[order_[k]];
    if (a.x == b.x && a.y == b.y) return false;
  }
  // Until the first crossing, edges that cross each other are neighbours in the status at some
  // event; checking every new pair of neighbours finds it.
  Status status(EdgeOrder{this});
  auto check = [&](Status::iterator a, Status::iterator b) {
    return a == status.end() || b == status.end() || !edges_meet(*a, *b, crossing_);
  };
  for (const std::uint32_t v : order_) {
    for (const std::uint32_t e : {prev(v), v}) {
      if (lower(e) != v) continue;
      const auto it = where_[e];
      auto after = std::next(it);
      if (it != status.begin() && !check(std::prev(it), after)) return false;
      status.erase(it);
    }
    for (const std::uint32_t e : {prev(v), v}) {
      if (upper(e) != v) continue;
      const auto [it, fresh] = status.insert(e);
      if (!fresh) return false;  // lies along another edge
      where_[e] = it;
      if (it != status.begin() && !check(std::prev(it), it)) return false;
      if (!check(it, std::next(it))) return false;
    }
  }
  return true;
}

// ---- Monotone pieces -----------------------------------------------------------------------------

bool SweepTriangulator::find_diagonals() {
  // Only edges with the inside to their east (running down the ring's west side) are kept in the
  // status; each one's helper is the lowest point seen so far that can see it across the inside.
  // A split point (both neighbours below, reflex) is joined to the helper of the edge west of it,
  // and a merge point (both above, reflex) to the next point that sees it, so that no piece keeps
  // a reflex corner pointing up or down.
  Status status(EdgeOrder{this});
  diagonals_.clear();
  std::vector<std::uint8_t> merge(n_, 0);
  auto edge_west_of = [&](std::uint32_t v, std::uint32_t& e) {
    auto it = status.lower_bound(pts_[v]);
    if (it == status.begin()) return false;
    e = *std::prev(it);
    return true;
  };
  auto join_if_merge = [&](std::uint32_t v, std::uint32_t e) {
    if (merge[helper_[e]]) diagonals_.insert(diagonals_.end(), {v, helper_[e]});
  };
  auto insert = [&](std::uint32_t e, std::uint32_t v) {
    const auto [it, fresh] = status.insert(e);
    where_[e] = it;
    helper_[e] = v;
    return fresh;
  };
  for (const std::uint32_t v : order_) {
    const std::uint32_t p = prev(v), q = next(v);
    const bool p_below = rank_[p] > rank_[v], q_below = rank_[q] > rank_[v];
    const bool convex = cross(pts_[p], pts_[v], pts_[q]) > 0;
    std::uint32_t west = 0;
    if (p_below && q_below) {
      if (!convex) {  // split
        if (!edge_west_of(v, west)) return false;
        diagonals_.insert(diagonals_.end(), {v, helper_[west]});
        helper_[west] = v;
      }
      if (!insert(v, v)) return false;
    } else if (!p_below && !q_below) {
      join_if_merge(v, p);
      status.erase(where_[p]);
      if (!convex) {  // merge
        merge[v] = 1;
        if (!edge_west_of(v, west)) return false;
        join_if_merge(v, west);
        helper_[west] = v;
      }
    } else if (!p_below) {  // on the west side, going down
      join_if_merge(v, p);
      status.erase(where_[p]);
      if (!insert(v, v)) return false;
    } else {  // on the east side, going up
      if (!edge_west_of(v, west)) return false;
      join_if_merge(v, west);
      helper_[west] = v;
    }
  }
  return true;
}

bool SweepTriangulator::triangulate_pieces(std::vector<std::uint32_t>& out) {
  // Every point's neighbours (ring and diagonals), sorted counter-clockwise around it: walking a
  // piece, the next edge at a point is the first one clockwise from the edge it came in by.
  first_.assign(n_ + 1, 0);
  for (std::uint32_t v = 0; v < n_; ++v) first_[v + 1] = 2;
  for (const std::uint32_t v : diagonals_) ++first_[v + 1];
  for (std::uint32_t v = 0; v < n_; ++v) first_[v + 1] += first_[v];
  around_.resize(first_[n_]);
  std::vector<std::uint32_t> fill(first_.begin(), first_.end() - 1);
  for (std::uint32_t v = 0; v < n_; ++v) {
    around_[fill[v]++] = prev(v);
    around_[fill[v]++] = next(v);
  }
  for (std::size_t k = 0; k < diagonals_.size(); k += 2) {
    const std::uint32_t a = diagonals_[k], b = diagonals_[k + 1];
    around_[fill[a]++] = b;
    around_[fill[b]++] = a;
  }
  for (std::uint32_t v = 0; v < n_; ++v) {
    if (first_[v + 1] - first_[v] == 2) continue;
    std::sort(around_.begin() + first_[v], around_.begin() + first_[v + 1],
              [&](std::uint32_t a, std::uint32_t b) { return turns_less(pts_[v], pts_[a], pts_[b]); });
  }
  walked_.assign(around_.size(), 0);
  auto slot_of = [&](std::uint32_t v, std::uint32_t w) {
    std::uint32_t s = first_[v];
    while (s < first_[v + 1] && around_[s] != w) ++s;
    return s;
  };

  auto walk_from = [&](std::uint32_t a, std::uint32_t b) {
    std::uint32_t s = slot_of(a, b);
    if (walked_[s]) return true;
    piece_.clear();
    const std::uint32_t start = s;
    do {
      if (piece_.size() > n_) return false;  // inconsistent neighbour order
      walked_[s] = 1;
      piece_.push_back(a);
      const std::uint32_t back = slot_of(b, a);
      const std::uint32_t turn = back == first_[b] ? first_[b + 1] - 1 : back - 1;
      a = b;
      b = around_[turn];
      s = turn;
    } while (s != start);
    return triangulate_monotone(piece_, out);
  };
  for (std::uint32_t v = 0; v < n_; ++v) {
    if (!walk_from(v, next(v))) return false;
  }
  for (std::size_t k = 0; k < diagonals_.size(); k += 2) {
    if (!walk_from(diagonals_[k], diagonals_[k + 1])) return false;
    if (!walk_from(diagonals_[k + 1], diagonals_[k])) return false;
  }
  return true;
}

bool SweepTriangulator::triangulate_monotone(std::span<const std::uint32_t> piece,
                                             std::vector<std::uint32_t>& out) {
  const std::size_t k = piece.size();
  if (k < 3) return false;
  auto emit = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    put_triangle(pts_[a], pts_[b], pts_[c], out);
  };
  if (k == 3) {
    emit(piece[0], piece[1], piece[2]);
    return true;
  }
  std::size_t top = 0, bottom = 0;
  for (std::size_t i = 1; i < k; ++i) {
    if (rank_[piece[i]] < rank_[piece[top]]) top = i;
    if (rank_[piece[i]] > rank_[piece[bottom]]) bottom = i;
  }
  // Forward (counter-clockwise) from the top runs down the west chain, backward the east one;
  // the two merge into sweep order.
  sorted_.clear();
  std::size_t w = top, e = top;
  sorted_.push_back(piece[top]);
  on_left_[piece[top]] = 1;
  auto step_w = [&] { return w + 1 == k ? 0 : w + 1; };
  auto step_e = [&] { return e == 0 ? k - 1 : e - 1; };
  while (sorted_.size() + 1 < k) {
    const std::size_t nw = step_w(), ne = step_e();
    const bool west_open = nw != bottom, east_open = ne != bottom;
    if (!west_open && !east_open) return false;
    const bool take_west =
        west_open && (!east_open || rank_[piece[nw]] < rank_[piece[ne]]);
    const std::uint32_t v = take_west ? piece[nw] : piece[ne];
    if (rank_[v] < rank_[sorted_.back()]) return false;  // not monotone
    if (take_west) {
      w = nw;
    } else {
      e = ne;
    }
    on_left_[v] = take_west ? 1 : 0;
    sorted_.push_back(v);
  }
  if (rank_[piece[bottom]] < rank_[sorted_.back()]) return false;
  sorted_.push_back(piece[bottom]);

  stack_.clear();
  stack_.push_back(sorted_[0]);
  stack_.push_back(sorted_[1]);
  for (std::size_t j = 2; j + 1 < k; ++j) {
    const std::uint32_t u = sorted_[j];
    if (on_left_[u] != on_left_[stack_.back()]) {
      while (stack_.size() > 1) {
        const std::uint32_t t = stack_.back();
        stack_.pop_back();
        emit(u, t, stack_.back());
      }
      stack_.clear();
      stack_.push_back(sorted_[j - 1]);
      stack_.push_back(u);
    } else {
      std::uint32_t last = stack_.back();
      stack_.pop_back();
      while (!stack_.empty()) {
        const std::uint32_t t = stack_.back();
        // The diagonal u-t lies inside when `last` is a convex corner of the chain.
        const double turn = on_left_[u] ? cross(pts_[t], pts_[last], pts_[u])
                                        : cross(pts_[u], pts_[last], pts_[t]);
        if (!(turn > 0)) break;
        emit(u, last, t);
        last = t;
        stack_.pop_back();
      }
      stack_.push_back(last);
      stack_.push_back(u);
    }
  }
  const std::uint32_t u = sorted_[k - 1];
  while (stack_.size() > 1) {
    const std::uint32_t t = stack_.back();
    stack_.pop_back();
    emit(u, t, stack_.back());
  }
  return true;
}

// ---- Entry ---------------------------------------------------------------------------------------

bool SweepTriangulator::triangulate(std::span<const RingPoint> ring,
                                    std::vector<std::uint32_t>& out) {
  n_ = static_cast<std::uint32_t>(ring.size());
  crossing_ = false;
  if (n_ < 3) return false;
  double area2 = 0;
  for (std::uint32_t i = 0; i < n_; ++i) {
    const RingPoint& p = ring[i];
    const RingPoint& q = ring[i + 1 == n_ ? 0 : i + 1];
    area2 += p.x * q.y - q.x * p.y;
  }
  pts_.assign(ring.begin(), ring.end());
  if (area2 < 0) std::reverse(pts_.begin(), pts_.end());

  order_.resize(n_);
  for (std::uint32_t i = 0; i < n_; ++i) order_[i] = i;
  std::sort(order_.begin(), order_.end(),
            [&](std::uint32_t a, std::uint32_t b) { return before(pts_[a], pts_[b]); });
  rank_.resize(n_);
  for (std::uint32_t k = 0; k < n_; ++k) rank_[order_[k]] = k;
  edges_.resize(n_);
  for (std::uint32_t e = 0; e < n_; ++e) {
    const RingPoint &u = pts_[upper(e)], &l = pts_[lower(e)];
    edges_[e] = Edge{u.x, u.y, l.x, l.y, rank_[upper(e)]};
  }
  where_.resize(n_);
  helper_.assign(n_, 0);
  on_left_.assign(n_, 0);

  if (!strictly_simple() || !find_diagonals()) return false;
  const std::size_t mark = out.size();
  if (!triangulate_pieces(out)) {
    out.resize(mark);
    return false;
  }
  return true;
}

}  // namespace vorla::geometry
