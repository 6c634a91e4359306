// The ear-clipping triangulator: every answer is checked against the ring itself (indices in
// range, counter-clockwise triangles of positive area, each inside the ring, together covering
// exactly the ring's area), on convex, concave, collinear and degenerate rings.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/geometry/earcut.hpp"
#include "tests/cpp/ring_test_support.hpp"

using vorla::geometry::EarClipper;

using ring_fixtures::inside;
using ring_fixtures::Pt;
using ring_fixtures::Ring;
using ring_fixtures::ring_area;

namespace {

// Half the cross product of the edges a→b and a→c, so the sign gives the winding: positive for
// counter-clockwise, zero for points on one line. For (0,0), (4,0), (0,3) it is (4*3 - 0*0) / 2 =
// 6. The casts make the subtractions run in double, not in the points' own type.
double tri_area(const Pt& a, const Pt& b, const Pt& c) {
  return ((double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x)) / 2;
}

// A new clipper and an empty output vector per call, so the indices returned refer to this one
// ring, counted from 0.
std::vector<std::uint32_t> triangulate(const std::vector<Pt>& ring) {
  EarClipper clipper;
  std::vector<std::uint32_t> out;
  clipper.triangulate(std::span<const Pt>(ring), out);
  return out;
}

}  // namespace

TEST(EarClipper, CoversSimpleRingsExactly) {
  struct Case {
    std::string name;
    std::vector<Pt> ring;
    int triangles;  // expected count; -1 where it is the triangulator's own choice
  };
  // Where a count is given it is the number of real corners minus 2. Repeated points and points
  // along a straight edge add nothing: the collinear ring has 6 points but 4 corners, hence 2
  // triangles.
  const std::vector<Case> cases = {
      {"triangle", {{0, 0}, {4, 0}, {0, 3}}, 1},
      {"square counter-clockwise", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 2},
      {"square clockwise", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, 2},
      {"closing point repeated", {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}, 2},
      {"regular hexagon",
       {{2, 0}, {1, 1.7320508f}, {-1, 1.7320508f}, {-2, 0}, {-1, -1.7320508f}, {1, -1.7320508f}},
       4},
      {"L shape", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, 4},
      {"comb with two deep notches",
       {{0, 0}, {5, 0}, {5, 3}, {4, 3}, {4, 1}, {3, 1}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3},
        {0, 3}},
       -1},
      {"five-pointed star",
       {{0, 3}, {0.7f, 1}, {2.9f, 0.9f}, {1.1f, -0.4f}, {1.8f, -2.4f}, {0, -1.2f}, {-1.8f, -2.4f},
        {-1.1f, -0.4f}, {-2.9f, 0.9f}, {-0.7f, 1}},
       8},
      {"collinear points along an edge", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {0, 1}}, 2},
      {"a point repeated inside the ring", {{0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}}, 2},
      {"ring touching itself at one point",
       {{0, 0}, {4, 0}, {4, 4}, {2, 2}, {3, 4}, {1, 4}, {2, 2}, {0, 4}}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto idx = triangulate(c.ring);
    ASSERT_EQ(idx.size() % 3, 0u);
    if (c.triangles >= 0) {
      EXPECT_EQ(idx.size() / 3, std::size_t(c.triangles));
    }
    double covered = 0;
    for (std::size_t t = 0; t + 2 < idx.size(); t += 3) {
      // This has to come before the lookups below, and has to be an ASSERT: an EXPECT would carry
      // on and read past the ring.
      for (std::size_t k = 0; k < 3; ++k) ASSERT_LT(idx[t + k], c.ring.size());
      const Pt& a = c.ring[idx[t]];
      const Pt& b = c.ring[idx[t + 1]];
      const Pt& d = c.ring[idx[t + 2]];
      const double area = tri_area(a, b, d);
      EXPECT_GT(area, 0.0) << "triangle " << t / 3;
      covered += area;
      // The point tested is the centroid, which lies strictly inside a triangle of positive area.
      // In the L shape, a triangle (2,1), (1,2), (1,1) across the notch has positive area, but its
      // centroid (1.33, 1.33) is outside the ring.
      EXPECT_TRUE(inside(c.ring, (double(a.x) + b.x + d.x) / 3, (double(a.y) + b.y + d.y) / 3))
          << "triangle " << t / 3 << " lies outside the ring";
    }
    // An overlap counts twice and a gap not at all, so either one shifts the sum. The tolerance
    // scales with the ring: about 1e-4 for the hexagon, whose area is about 10.39.
    EXPECT_NEAR(covered, ring_area(c.ring), 1e-5 * ring_area(c.ring));
  }
}

TEST(EarClipper, DegenerateRingsGiveNoTriangles) {
  struct Case {
    std::string name;
    std::vector<Pt> ring;
  };
  const std::vector<Case> cases = {
      {"empty", {}},
      {"one point", {{1, 1}}},
      {"two points", {{0, 0}, {1, 1}}},
      {"two points and the closing repeat", {{0, 0}, {1, 1}, {0, 0}}},
      {"three points on a line", {{0, 0}, {1, 1}, {2, 2}}},
      {"back and forth on a line", {{0, 0}, {3, 0}, {1, 0}, {2, 0}}},
      {"all points equal", {{2, 2}, {2, 2}, {2, 2}, {2, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(triangulate(c.ring).empty());
  }
}

TEST(EarClipper, OneInstanceServesManyRingsAndAppends) {
  EarClipper clipper;
  std::vector<std::uint32_t> out;
  const std::vector<Pt> square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const std::vector<Pt> line = {{0, 0}, {1, 0}, {2, 0}};
  const std::vector<Pt> tri = {{0, 0}, {1, 0}, {0, 1}};
  clipper.triangulate(std::span<const Pt>(square), out);
  clipper.triangulate(std::span<const Pt>(line), out);
  clipper.triangulate(std::span<const Pt>(tri), out);
  // The square gives 6 indices, the line none and the triangle 3. A call that cleared the output
  // would leave 3 here.
  ASSERT_EQ(out.size(), 9u);
  // The last triangle indexes its own ring.
  for (std::size_t k = 6; k < 9; ++k) EXPECT_LT(out[k], 3u);
}

TEST(EarClipper, SelfIntersectingRingsStayWithinTheirIndices) {
  // A bow tie: which parts are covered is not specified, only that nothing is read or written
  // past the ring and the loop ends.
  const std::vector<Pt> bow = {{0, 0}, {2, 2}, {2, 0}, {0, 2}};
  // The edges (0,0)-(2,2) and (2,0)-(0,2) cross at (1,1). Getting back from this call is itself
  // the check that clipping ends.
  const auto idx = triangulate(bow);
  EXPECT_EQ(idx.size() % 3, 0u);
  for (auto i : idx) EXPECT_LT(i, bow.size());
}
