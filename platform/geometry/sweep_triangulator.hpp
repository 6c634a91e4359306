#pragma once
// Triangulation of strictly simple rings in O(n log n): a sweep from top to bottom cuts the ring
// into pieces monotone in y, and each piece is triangulated in one pass down its two chains. The
// same kind of sweep first checks that no two edges meet anywhere but at their shared corner, as
// the decomposition is only valid for such rings; a ring that fails the check is left to the
// caller.
//
// One instance is meant to be reused for many rings: its work lists keep their capacity.
#include <cstdint>
#include <set>
#include <span>
#include <vector>

namespace vorla::geometry {

// A ring point and its position in the caller's ring.
struct RingPoint {
  double x, y;
  std::uint32_t index;
};

class SweepTriangulator {
 public:
  // `ring` holds at least 3 finite points, no point equal to the next and no three consecutive
  // ones on a line (closing edge included), in either orientation. When the ring is strictly
  // simple, appends counter-clockwise triangles (three `RingPoint::index` values each) that tile
  // it exactly and answers true; otherwise answers false and leaves `out` as it was.
  bool triangulate(std::span<const RingPoint> ring, std::vector<std::uint32_t>& out);
  // After a ring was left to the caller: whether the check found two edges that cross, each
  // passing from one side of the other to the other side (not merely touching). Such a ring
  // crosses itself however it is moved a little.
  bool found_crossing() const { return crossing_; }

 private:
  // Edge e runs from point e to point e + 1 (cyclically) of the counter-clockwise copy.
  struct EdgeOrder {
    using is_transparent = void;
    const SweepTriangulator* sweep;
    bool operator()(std::uint32_t e, std::uint32_t f) const { return sweep->west_of(e, f); }
    bool operator()(std::uint32_t e, const RingPoint& p) const { return sweep->side(e, p) > 0; }
    bool operator()(const RingPoint& p, std::uint32_t e) const { return sweep->side(e, p) < 0; }
  };
  using Status = std::set<std::uint32_t, EdgeOrder>;

  std::uint32_t next(std::uint32_t v) const { return v + 1 == n_ ? 0 : v + 1; }
  std::uint32_t prev(std::uint32_t v) const { return v == 0 ? n_ - 1 : v - 1; }
  std::uint32_t upper(std::uint32_t e) const { return rank_[e] < rank_[next(e)] ? e : next(e); }
  std::uint32_t lower(std::uint32_t e) const { return rank_[e] < rank_[next(e)] ? next(e) : e; }
  // Positive when (x, y) lies east of edge e (seen from above), zero on its line.
  double side(std::uint32_t e, double x, double y) const {
    const Edge& s = edges_[e];
    return (s.lx - s.ux) * (y - s.uy) - (s.ly - s.uy) * (x - s.ux);
  }
  double side(std::uint32_t e, const RingPoint& p) const { return side(e, p.x, p.y); }
  // Edge e lies west of edge f where both cross the sweep line.
  bool west_of(std::uint32_t e, std::uint32_t f) const;
  // Edges e and f share a point other than a corner they share; `crossing` tells whether they
  // cross there.
  bool edges_meet(std::uint32_t e, std::uint32_t f, bool& crossing) const;

  bool strictly_simple();
  bool find_diagonals();
  bool triangulate_pieces(std::vector<std::uint32_t>& out);
  bool triangulate_monotone(std::span<const std::uint32_t> piece, std::vector<std::uint32_t>& out);

  // An edge's ends, upper first, copied out of the ring: the status order compares edges far
  // apart in the ring, and one record per edge keeps that to one cache line each.
  struct Edge {
    double ux, uy, lx, ly;
    std::uint32_t upper_rank;
  };

  std::uint32_t n_ = 0;
  bool crossing_ = false;
  std::vector<Edge> edges_;
  std::vector<RingPoint> pts_;               // the ring, counter-clockwise
  std::vector<std::uint32_t> order_, rank_;  // sweep order and each point's place in it
  std::vector<Status::iterator> where_;      // each edge's place in the status, while it is there
  std::vector<std::uint32_t> helper_;
  std::vector<std::uint32_t> diagonals_;     // pairs of points
  std::vector<std::uint32_t> first_, around_;  // every point's neighbours, counter-clockwise
  std::vector<std::uint8_t> walked_;
  std::vector<std::uint32_t> piece_, sorted_, stack_;
  std::vector<std::uint8_t> on_left_;
};

}  // namespace vorla::geometry
