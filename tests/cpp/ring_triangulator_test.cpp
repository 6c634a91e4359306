// The ring triangulator (sweep for strictly simple rings, bounded ear clipper for the rest): on
// simple rings the triangles must tile the ring exactly, checked by sampling a grid and counting
// how many triangles cover each sample against an even-odd test of the ring itself; on rings that
// cross themselves only that the answer is well formed.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/geometry/ring_triangulator.hpp"
#include "tests/cpp/ring_test_support.hpp"

using vorla::geometry::RingPoint;
using vorla::geometry::RingTriangulator;
using vorla::geometry::SweepTriangulator;

using ring_fixtures::inside;
using ring_fixtures::Pt;
using ring_fixtures::Ring;
using ring_fixtures::ring_area;

namespace {

double twice_area(const Pt& a, const Pt& b, const Pt& c) {
  return (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x);
}

bool in_triangle(const Pt& a, const Pt& b, const Pt& c, double x, double y) {
  const Pt p{float(x), float(y)};
  return twice_area(a, b, p) > 0 && twice_area(b, c, p) > 0 && twice_area(c, a, p) > 0;
}

std::vector<std::uint32_t> triangulate(const Ring& ring) {
  RingTriangulator t;
  std::vector<std::uint32_t> out;
  t.triangulate(std::span<const Pt>(ring), out);
  return out;
}

// Indices in range, three per triangle, every triangle counter-clockwise with an area.
void expect_well_formed(const Ring& ring, const std::vector<std::uint32_t>& idx) {
  ASSERT_EQ(idx.size() % 3, 0u);
  for (const auto i : idx) ASSERT_LT(i, ring.size());
  for (std::size_t t = 0; t < idx.size(); t += 3) {
    ASSERT_GT(twice_area(ring[idx[t]], ring[idx[t + 1]], ring[idx[t + 2]]), 0.0) << t / 3;
  }
}

// Every sample of a grid over the ring's box is covered once if inside the ring, else never. The
// grid is offset by irrational fractions so that no sample falls on an edge of these fixtures.
void expect_tiles(const Ring& ring, const std::vector<std::uint32_t>& idx, int grid = 97) {
  expect_well_formed(ring, idx);
  double area = 0;
  for (std::size_t t = 0; t < idx.size(); t += 3) {
    area += twice_area(ring[idx[t]], ring[idx[t + 1]], ring[idx[t + 2]]) / 2;
  }
  EXPECT_NEAR(area, ring_area(ring), 1e-9 * ring_area(ring) + 1e-12);
  float x0 = ring[0].x, x1 = x0, y0 = ring[0].y, y1 = y0;
  for (const Pt& p : ring) {
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  int wrong = 0;
  for (int i = 0; i < grid; ++i) {
    for (int j = 0; j < grid; ++j) {
      const double x = x0 + (x1 - x0) * (i + 0.5 + 0.1 * std::sqrt(2.0)) / grid;
      const double y = y0 + (y1 - y0) * (j + 0.5 + 0.1 * std::sqrt(3.0)) / grid;
      int covered = 0;
      for (std::size_t t = 0; t < idx.size(); t += 3) {
        covered += in_triangle(ring[idx[t]], ring[idx[t + 1]], ring[idx[t + 2]], x, y);
      }
      if (covered != (inside(ring, x, y) ? 1 : 0)) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0) << "samples covered other than once inside and never outside";
}

// Generated simple rings.
Ring circle(int n) {
  Ring r;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * i / n;
    r.push_back({float(std::cos(a)), float(std::sin(a))});
  }
  return r;
}

Ring comb(int teeth) {
  Ring r = {{0, -1}};
  for (int i = 0; i < teeth; ++i) {
    r.insert(r.end(), {{float(2 * i), 0}, {float(2 * i), 10}, {float(2 * i + 1), 10},
                       {float(2 * i + 1), 0}});
  }
  r.push_back({float(2 * teeth), -1});
  return r;
}

// Two arms one beside the other, the inner one out, the outer one back in.
Ring spiral(int n) {
  Ring r;
  for (int i = 0; i < n / 2; ++i) {
    const double a = std::sqrt(double(i)) * 0.5, rad = 1 + 0.3 * a;
    r.push_back({float(rad * std::cos(a)), float(rad * std::sin(a))});
  }
  for (int i = n / 2; i-- > 0;) {
    const double a = std::sqrt(double(i)) * 0.5, rad = 1.1 + 0.3 * a;
    r.push_back({float(rad * std::cos(a)), float(rad * std::sin(a))});
  }
  return r;
}

Ring random_star(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> radius(0.1, 1.0);
  Ring r;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * i / n, rad = radius(gen);
    r.push_back({float(rad * std::cos(a)), float(rad * std::sin(a))});
  }
  return r;
}

// Many points on a few rows and columns: equal y everywhere, which is where a sweep's ties are.
Ring staircase(int steps) {
  Ring r = {{0, 0}};
  for (int i = 0; i < steps; ++i) {
    r.push_back({float(i + 1), float(i)});
    r.push_back({float(i + 1), float(i + 1)});
  }
  r.push_back({0, float(steps)});
  return r;
}

// Teeth up and down along a band, tips on two rows.
Ring sawtooth(int teeth) {
  Ring r;
  for (int i = 0; i <= 2 * teeth; ++i) r.push_back({float(i), i % 2 ? 2.0f : 1.0f});
  for (int i = 2 * teeth; i >= 0; --i) r.push_back({float(i), i % 2 ? -1.0f : 0.0f});
  return r;
}

Ring random_points(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(0, 1);
  Ring r;
  for (int i = 0; i < n; ++i) r.push_back({u(gen), u(gen)});
  return r;
}

Ring reversed(Ring r) {
  std::reverse(r.begin(), r.end());
  return r;
}

}  // namespace

TEST(RingTriangulator, TilesSimpleRings) {
  struct Case {
    std::string name;
    Ring ring;
  };
  const std::vector<Case> cases = {
      {"triangle", {{0, 0}, {4, 0}, {0, 3}}},
      {"square clockwise", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}},
      {"closing point repeated", {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}},
      {"L shape", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}},
      {"collinear points along an edge", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {0, 1}}},
      {"a point repeated inside the ring", {{0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}}},
      {"a spike back along an edge", {{0, 0}, {2, 0}, {3, 0}, {2, 0}, {2, 2}, {0, 2}}},
      {"five-pointed star",
       {{0, 3}, {0.7f, 1}, {2.9f, 0.9f}, {1.1f, -0.4f}, {1.8f, -2.4f}, {0, -1.2f}, {-1.8f, -2.4f},
        {-1.1f, -0.4f}, {-2.9f, 0.9f}, {-0.7f, 1}}},
      {"circle", circle(500)},
      {"comb", comb(60)},
      {"comb clockwise", reversed(comb(60))},
      {"spiral", spiral(600)},
      {"random star", random_star(400, 7)},
      {"staircase", staircase(40)},
      {"sawtooth", sawtooth(40)},
      {"sawtooth clockwise", reversed(sawtooth(40))},
      // Not strictly simple: left to the ear clipper, which still tiles these.
      {"ring touching itself at one point",
       {{0, 0}, {4, 0}, {4, 4}, {2, 2}, {3, 4}, {1, 4}, {2, 2}, {0, 4}}},
      {"square with a hole through a slit",
       {{0, 0}, {6, 0}, {6, 6}, {0, 6}, {0, 0}, {2, 2}, {2, 4}, {4, 4}, {4, 2}, {2, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_tiles(c.ring, triangulate(c.ring));
  }
}

TEST(RingTriangulator, SweepTakesExactlyTheStrictlySimpleRings) {
  struct Case {
    std::string name;
    Ring ring;
    bool simple;
  };
  const std::vector<Case> cases = {
      {"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, true},
      {"comb", comb(20), true},
      {"sawtooth", sawtooth(20), true},
      {"bow tie", {{0, 0}, {2, 2}, {2, 0}, {0, 2}}, false},
      {"touching at one point", {{0, 0}, {4, 0}, {4, 4}, {2, 2}, {3, 4}, {1, 4}, {2, 2}, {0, 4}},
       false},
      {"a corner on another edge", {{0, 0}, {4, 0}, {4, 4}, {2, 0}, {0, 4}}, false},
      {"two edges along each other",
       {{0, 0}, {6, 0}, {6, 6}, {0, 6}, {0, 0}, {2, 2}, {2, 4}, {4, 4}, {4, 2}, {2, 2}}, false},
      {"random points", random_points(50, 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RingPoint> ring;
    for (std::size_t i = 0; i < c.ring.size(); ++i) {
      ring.push_back({c.ring[i].x, c.ring[i].y, std::uint32_t(i)});
    }
    // The sweep takes rings without repeated or flat points; these fixtures have none, except
    // the slit's repeated corner, which is what makes it not simple.
    SweepTriangulator sweep;
    std::vector<std::uint32_t> out = {7};
    EXPECT_EQ(sweep.triangulate(std::span<const RingPoint>(ring), out), c.simple);
    if (!c.simple) {
      EXPECT_EQ(out, std::vector<std::uint32_t>{7});  // left as it was
    }
  }
}

TEST(RingTriangulator, DegenerateRingsGiveNoTriangles) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::string name;
    Ring ring;
  };
  const std::vector<Case> cases = {
      {"empty", {}},
      {"one point", {{1, 1}}},
      {"two points and the closing repeat", {{0, 0}, {1, 1}, {0, 0}}},
      {"three points on a line", {{0, 0}, {1, 1}, {2, 2}}},
      {"back and forth on a line", {{0, 0}, {3, 0}, {1, 0}, {2, 0}}},
      {"all points equal", {{2, 2}, {2, 2}, {2, 2}, {2, 2}}},
      {"not a number", {{nan, 0}, {nan, 1}, {nan, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(triangulate(c.ring).empty());
  }
}

TEST(RingTriangulator, SelfIntersectingRingsAreWellFormed) {
  struct Case {
    std::string name;
    Ring ring;
  };
  const std::vector<Case> cases = {
      {"bow tie", {{0, 0}, {2, 2}, {2, 0}, {0, 2}}},
      {"random points", random_points(3000, 11)},
      {"a point not a number", {{0, 0}, {1, 0}, {std::numeric_limits<float>::quiet_NaN(), 1}, {0, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto idx = triangulate(c.ring);
    expect_well_formed(c.ring, idx);
    EXPECT_LE(idx.size() / 3, c.ring.size() - 2);
  }
}

TEST(RingTriangulator, OneInstanceServesManyRingsAndAppends) {
  RingTriangulator t;
  std::vector<std::uint32_t> out;
  const Ring square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const Ring bow = {{0, 0}, {2, 2}, {2, 0}, {0, 2}};
  const Ring tri = {{0, 0}, {1, 0}, {0, 1}};
  t.triangulate(std::span<const Pt>(square), out);
  t.triangulate(std::span<const Pt>(bow), out);
  const std::size_t before = out.size();
  t.triangulate(std::span<const Pt>(tri), out);
  ASSERT_EQ(out.size(), before + 3);
  // The square's two triangles come first and index its own four points.
  ASSERT_GE(before, 6u);
  for (std::size_t k = 0; k < 6; ++k) EXPECT_LT(out[k], 4u);
  for (std::size_t k = before; k < out.size(); ++k) EXPECT_LT(out[k], 3u);
}
