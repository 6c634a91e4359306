#pragma once
// The platform's triangulator of one polygon ring (no holes): what the filled layers call. The
// ring is given by its points in order, a repeated closing point tolerated and dropped, in either
// orientation; the answer is indices into the ring, three per triangle, every triangle
// counter-clockwise. Repeated points and points on the line through their neighbours are left
// out first; rings with nothing left (fewer than three points, all on one line) give no
// triangles.
//
// A ring that is then strictly simple (no two edges meet but at their shared corner) is tiled
// exactly by the sweep; any other ring goes to the ear clipper, whose work is bounded, so that
// the time stays near n log n in the points for every ring. Which parts of a self-intersecting
// ring are covered is the clipper's own.
//
// One instance is meant to be reused for many rings: its work lists keep their capacity.
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/geometry/earcut.hpp"
#include "platform/geometry/sweep_triangulator.hpp"

namespace vorla::geometry {

class RingTriangulator {
 public:
  // Appends the triangles of `ring` to `out`. P has members `x` and `y`.
  template <class P>
  void triangulate(std::span<const P> ring, std::vector<std::uint32_t>& out) {
    points_.clear();
    points_.reserve(ring.size());
    for (std::size_t i = 0; i < ring.size(); ++i) {
      points_.push_back(RingPoint{static_cast<double>(ring[i].x), static_cast<double>(ring[i].y),
                                  static_cast<std::uint32_t>(i)});
    }
    run(out);
  }

 private:
  void run(std::vector<std::uint32_t>& out);
  // The ring without repeated points and without points on the line through their neighbours;
  // false when a coordinate is not finite (the sweep's order needs numbers).
  bool drop_flat_points();

  std::vector<RingPoint> points_, kept_;
  std::vector<std::uint32_t> prev_, next_;
  SweepTriangulator sweep_;
  EarClipper clipper_;
};

}  // namespace vorla::geometry
