#pragma once
// The platform's triangulator of one polygon ring (no holes): what the filled layers call. The
// ring is given by its points in order, a repeated closing point tolerated and dropped, in either
// orientation; the answer is indices into the ring, three per triangle, every triangle
// counter-clockwise. Repeated points and points on the line through their neighbours are left
// out first; rings with nothing left (fewer than three points, all on one line) give no
// triangles.
//
// A convex ring is tiled by a fan from its first point, a strictly simple one (no two edges meet
// but at their shared corner) by the sweep. A ring that only touches itself (at a corner, a
// corner on an edge, or edges along each other, as a hole joined to its outline by a slit is
// drawn) is tiled by the sweep too: its points are moved a tiny step along the bisectors of
// their corners, which parts the places where the ring touches itself, and the triangles the
// sweep makes of the moved ring are kept when each one, on the ring's own points, is turned the
// ring's way or flat; they then cover every place as often as the ring winds round it. A ring that
// crosses itself only at points it passes through twice (a figure eight) is cut there into loops,
// each filled on its own. Any other ring that crosses itself goes to the ear clipper, whose work
// is bounded, so that the time stays near n log n in the points for every ring; which parts of it
// are covered is the clipper's own.
//
// One instance is meant to be reused for many rings: its work lists keep their capacity.
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/geometry/earcut.hpp"
#include "platform/geometry/sweep_triangulator.hpp"

namespace vorla::geometry {

class RingTriangulator {
 public:
  // Appends the triangles of `ring` to `out`. P has members `x` and `y`. Answers false when the
  // triangles are the ear clipper's (a ring that crosses itself, or has a point that is not a
  // number): they may overlap one another, and cover more than the ring does.
  template <class P>
  bool triangulate(std::span<const P> ring, std::vector<std::uint32_t>& out) {
    points_.clear();
    points_.reserve(ring.size());
    for (std::size_t i = 0; i < ring.size(); ++i) {
      points_.push_back(RingPoint{static_cast<double>(ring[i].x), static_cast<double>(ring[i].y),
                                  static_cast<std::uint32_t>(i)});
    }
    return run(out);
  }

 private:
  bool run(std::vector<std::uint32_t>& out);
  // The ring without repeated points and without points on the line through their neighbours;
  // false when a coordinate is not finite (the sweep's order needs numbers).
  bool drop_flat_points();
  // A fan from the first kept point, when the kept ring is convex.
  bool fan_if_convex(std::vector<std::uint32_t>& out);
  // Each kept point's step into the ring's inside along the bisector of its corner, a small
  // share of its shorter edge, and where the ring passes through its place again, which way the
  // point moves away from the other passes.
  void find_bisectors();
  // The sweep of the kept ring with every point moved along its step: the way found for it, else
  // `towards` (1 into the inside, -1 out of it).
  bool sweep_touching(double towards, std::vector<std::uint32_t>& out);
  // Where the ring crosses itself only at places it passes through twice (a figure eight), the
  // loops between them, each filled on its own by a triangulator that does not split again.
  bool fill_loops(std::vector<std::uint32_t>& out);
  // The ear clipper's triangles of the kept ring; answers false.
  bool clip(std::vector<std::uint32_t>& out);

  // The share of a point's shorter edge that it moves: far above the rounding of the moved
  // coordinates (single-precision numbers held as doubles) and far below the gaps between parts
  // of a ring that do not touch.
  static constexpr double kShare = 1.0 / (1 << 18);
  struct Bisector {
    double x, y;
    int away;  // 1 into the inside, -1 out of it, 0 not decided by other passes
  };

  std::vector<RingPoint> points_, kept_, moved_;
  std::vector<std::uint32_t> prev_, next_, same_place_;
  std::vector<Bisector> bisectors_;
  // For a kept point where the ring comes back to cross itself, the position of that return
  // (later in the ring); kNoLoop elsewhere.
  static constexpr std::uint32_t kNoLoop = 0xFFFFFFFFu;
  std::vector<std::uint32_t> loop_end_, open_loops_;
  std::vector<RingPoint> loop_;
  bool splits_loops_ = true;
  std::unique_ptr<RingTriangulator> loops_;  // made at the first figure eight
  SweepTriangulator sweep_;
  EarClipper clipper_;
};

}  // namespace vorla::geometry
