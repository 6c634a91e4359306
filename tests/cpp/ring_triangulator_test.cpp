// The ring triangulator (a fan for convex rings, the sweep for simple rings and for rings that
// touch themselves, a bounded ear clipper for rings that cross themselves): on simple and touching
// rings the triangles must tile the ring exactly, checked by sampling a grid and counting how many
// triangles cover each sample against an even-odd test of the ring itself; on rings that cross
// themselves only that the answer is well formed and not claimed exact.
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
// The triangles' area is the ring's, unless loops of the ring turn opposite ways (`loops_agree`
// false), where the ring's signed area is not what it covers.
void expect_tiles(const Ring& ring, const std::vector<std::uint32_t>& idx, int grid = 97,
                  bool loops_agree = true) {
  expect_well_formed(ring, idx);
  double area = 0;
  for (std::size_t t = 0; t < idx.size(); t += 3) {
    area += twice_area(ring[idx[t]], ring[idx[t + 1]], ring[idx[t + 2]]) / 2;
  }
  if (loops_agree) EXPECT_NEAR(area, ring_area(ring), 1e-9 * ring_area(ring) + 1e-12);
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

// An annulus drawn as one ring, as outlines with holes are written: the outline counter-clockwise
// back to its first point, the hole clockwise back to its first, and the closing edge back along
// the slit between the two.
Ring bridged_annulus(int n) {
  const int k = n / 2 - 1;
  Ring r;
  for (int i = 0; i <= k; ++i) {
    r.push_back({float(std::cos(2 * M_PI * i / k)), float(std::sin(2 * M_PI * i / k))});
  }
  for (int i = 0; i <= k; ++i) {
    const double a = -2 * M_PI * i / k;
    r.push_back({float(0.5 * std::cos(a)), float(0.5 * std::sin(a))});
  }
  return r;
}

// A disc with `holes` round holes in a row, each reached by its own slit from the outline's
// lowest point, out and back.
Ring holes_by_slits(int n, int holes) {
  const int outline = n / 2, per_hole = (n - outline) / holes - 2;
  Ring r;
  for (int i = 0; i < outline; ++i) {
    const double a = -M_PI / 2 + 2 * M_PI * i / outline;
    r.push_back({float(3 * std::cos(a)), float(3 * std::sin(a))});
  }
  const Pt foot = r[0];
  for (int h = 0; h < holes; ++h) {
    const double cx = -2 + 4.0 * (h + 0.5) / holes, rad = 1.6 / holes;
    r.push_back(foot);
    for (int i = 0; i <= per_hole; ++i) {  // clockwise from the hole's lowest point
      const double a = -M_PI / 2 - 2 * M_PI * i / per_hole;
      r.push_back({float(cx + rad * std::cos(a)), float(rad * std::sin(a))});
    }
  }
  return r;
}

// Petals that all start and end at one centre point.
Ring flower(int n) {
  const int petals = std::max(3, n / 3);
  Ring r;
  for (int i = 0; i < petals; ++i) {
    const double a = 2 * M_PI * i / petals, b = 2 * M_PI * (i + 0.8) / petals;
    r.push_back({0, 0});
    r.push_back({float(std::cos(a)), float(std::sin(a))});
    r.push_back({float(std::cos(b)), float(std::sin(b))});
  }
  return r;
}

// Diamonds in a row, each touching the next at a tip: along the lower halves and back along the
// upper ones.
Ring diamond_chain(int n) {
  const int k = std::max(1, n / 2);
  Ring r;
  for (int i = 0; i < k; ++i) r.insert(r.end(), {{float(2 * i), 0}, {float(2 * i + 1), -1}});
  for (int i = k; i > 0; --i) r.insert(r.end(), {{float(2 * i), 0}, {float(2 * i - 1), 1}});
  return r;
}

// Diamonds in a row, the ring crossing itself at every shared tip: out along the lower and upper
// halves in turn (not on one line), back along the others, so that each diamond is a loop of its
// own.
Ring figure_eight_chain(int n) {
  const int k = std::max(2, n / 2);
  Ring r;
  for (int i = 0; i < k; ++i) {
    r.insert(r.end(), {{float(2 * i), 0}, {float(2 * i + 1), i % 2 ? 2.0f : -1.0f}});
  }
  for (int i = k; i > 0; --i) {
    r.insert(r.end(), {{float(2 * i), 0}, {float(2 * i - 1), (i - 1) % 2 ? -1.0f : 2.0f}});
  }
  return r;
}

// A comb whose every tooth reaches over with an arm whose tip lies on the next tooth's side: the
// gaps between teeth are corridors closed off at a point.
Ring touching_comb(int n) {
  const int teeth = std::max(2, (n - 2) / 7);
  Ring r = {{0, -1}, {float(2 * teeth), -1}};
  for (int i = teeth - 1; i >= 0; --i) {
    const float x = float(2 * i);
    r.insert(r.end(), {{x + 1, 0}, {x + 1, 6}});
    if (i + 1 < teeth) r.push_back({x + 2, 7});  // on the next tooth's left side
    r.insert(r.end(), {{x + 1, 8}, {x + 1, 10}, {x, 10}, {x, 0}});
  }
  return r;
}

// A square with a hole that touches the outline at one point of its lower edge: the outline
// runs into the hole there and out again.
Ring hole_touching_outline(int n) {
  const int k = std::max(3, n - 5);
  Ring r = {{0, 0}, {2, 0}};
  for (int i = 1; i < k; ++i) {  // clockwise round a circle through (2, 0)
    const double a = -M_PI / 2 - 2 * M_PI * i / k;
    r.push_back({float(2 + std::cos(a)), float(1 + std::sin(a))});
  }
  r.insert(r.end(), {{2, 0}, {4, 0}, {4, 4}, {0, 4}});
  return r;
}

// The simple spiral with a small triangle hung outside its outermost corner by that one point,
// turned the spiral's way (`same_way`: the ring touches itself there) or the other way (the ring
// crosses itself there, as a figure eight does).
Ring spiral_with_triangle(int n, bool same_way) {
  Ring r = spiral(n - 3);
  const std::size_t corner = r.size() / 2;  // the outer arm's far end
  const Pt v = r[corner];
  const double len = std::hypot(v.x, v.y), ux = v.x / len, uy = v.y / len, d = 0.05 * len;
  const Pt left = {float(v.x + d * (ux - 0.5 * uy)), float(v.y + d * (uy + 0.5 * ux))};
  const Pt right = {float(v.x + d * (ux + 0.5 * uy)), float(v.y + d * (uy - 0.5 * ux))};
  // The spiral runs clockwise: out along its inner arm, back along the outer one.
  if (same_way) {
    r.insert(r.begin() + corner + 1, {left, right, v});
  } else {
    r.insert(r.begin() + corner + 1, {right, left, v});
  }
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_tiles(c.ring, triangulate(c.ring));
  }
}

TEST(RingTriangulator, TilesRingsThatTouchThemselves) {
  struct Case {
    std::string name;
    Ring ring;
    bool loops_agree = true;
  };
  std::vector<Case> cases = {
      {"a part in a notch, by its tip",
       {{0, 0}, {4, 0}, {4, 4}, {2, 2}, {3, 4}, {1, 4}, {2, 2}, {0, 4}}},
      {"square with a hole through a slit",
       {{0, 0}, {6, 0}, {6, 6}, {0, 6}, {0, 0}, {2, 2}, {2, 4}, {4, 4}, {4, 2}, {2, 2}}},
      {"a corner on another edge, from outside", {{0, 0}, {4, 0}, {4, 4}, {2, 0}, {0, 4}}},
      {"a corner on another edge, from a hole",
       {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}, {2, 0}, {1, 2}, {3, 2}, {2, 0}}},
      {"two squares sharing a corner",
       {{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}, {0, 1}}},
      {"a slit with a bend in it",
       {{0, 0}, {6, 0}, {6, 6}, {0, 6}, {0, 0}, {1, 3}, {2, 2}, {2, 4}, {4, 4}, {4, 2}, {2, 2},
        {1, 3}}},
  };
  // Crossing only where it passes through a point twice: each loop is filled once.
  cases.push_back({"figure eight at a shared corner",
                   {{1, 1}, {2, 0}, {2, 2.5f}, {1, 1}, {0, 0}, {0, 2.5f}},
                   false});
  for (const int n : {100, 1000, 5000}) {
    const std::string size = " of " + std::to_string(n);
    cases.push_back({"annulus by a slit" + size, bridged_annulus(n)});
    cases.push_back({"annulus by a slit, clockwise" + size, reversed(bridged_annulus(n))});
    cases.push_back({"holes by slits" + size, holes_by_slits(n, 5)});
    cases.push_back({"flower" + size, flower(n)});
    cases.push_back({"diamonds tip to tip" + size, diamond_chain(n)});
    cases.push_back({"comb of touching teeth" + size, touching_comb(n)});
    cases.push_back({"hole touching the outline" + size, hole_touching_outline(n)});
    cases.push_back({"spiral with a triangle on a corner" + size, spiral_with_triangle(n, true)});
    cases.push_back({"spiral with a triangle crossing at a corner" + size,
                     spiral_with_triangle(n, false), false});
    cases.push_back({"diamonds crossing tip to tip" + size, figure_eight_chain(n), false});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RingTriangulator t;
    std::vector<std::uint32_t> idx;
    EXPECT_TRUE(t.triangulate(std::span<const Pt>(c.ring), idx)) << "not tiled exactly";
    expect_tiles(c.ring, idx, c.ring.size() > 2000 ? 61 : 97, c.loops_agree);
  }
}

TEST(RingTriangulator, SweepTakesExactlyTheStrictlySimpleRings) {
  // `crossing`: the check tells a ring that crosses itself from one that only touches itself.
  struct Case {
    std::string name;
    Ring ring;
    bool simple;
    bool crossing = false;
  };
  const std::vector<Case> cases = {
      {"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, true},
      {"comb", comb(20), true},
      {"sawtooth", sawtooth(20), true},
      {"bow tie", {{0, 0}, {2, 2}, {2, 0}, {0, 2}}, false, true},
      {"touching at one point", {{0, 0}, {4, 0}, {4, 4}, {2, 2}, {3, 4}, {1, 4}, {2, 2}, {0, 4}},
       false},
      {"a corner on another edge", {{0, 0}, {4, 0}, {4, 4}, {2, 0}, {0, 4}}, false},
      {"two edges along each other",
       {{0, 0}, {6, 0}, {6, 6}, {0, 6}, {0, 0}, {2, 2}, {2, 4}, {4, 4}, {4, 2}, {2, 2}}, false},
      {"random points", random_points(50, 3), false, true},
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
      EXPECT_EQ(sweep.found_crossing(), c.crossing);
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
    RingTriangulator t;
    std::vector<std::uint32_t> idx;
    EXPECT_FALSE(t.triangulate(std::span<const Pt>(c.ring), idx)) << "claimed an exact tiling";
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
