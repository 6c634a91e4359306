// Fill triangulation time, in seconds per million ring points, for rings of each kind the
// triangulator takes a different path for: a comb and a spiral (simple: the sweep), a random star
// (simple, with the sweep's status at its fullest), an annulus drawn through a slit (touching
// itself: the sweep of the moved ring), hexagons one ring each (convex: the fan, with the cost of
// a call per ring) and random points (crossing themselves everywhere: the bounded ear clipper and
// its fan).
//
//   vorla_fill_bench [points]     (default 1000000)
//
// One line per ring: the best of three runs.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "platform/geometry/ring_triangulator.hpp"

namespace {

struct Pt {
  float x, y;
};

std::vector<Pt> comb(std::size_t n) {
  std::vector<Pt> r = {{0, -1}};
  for (std::size_t i = 0; i + 2 < n / 4 * 4; i += 4) {
    const float x = static_cast<float>(i / 2);
    r.insert(r.end(), {{x, 0}, {x, 10}, {x + 1, 10}, {x + 1, 0}});
  }
  r.push_back({static_cast<float>(n / 2), -1});
  return r;
}

std::vector<Pt> spiral(std::size_t n) {
  std::vector<Pt> r;
  auto arm = [&](std::size_t i, double offset) {
    const double a = std::sqrt(static_cast<double>(i)) * 0.5, rad = offset + 0.3 * a;
    r.push_back({static_cast<float>(rad * std::cos(a)), static_cast<float>(rad * std::sin(a))});
  };
  for (std::size_t i = 0; i < n / 2; ++i) arm(i, 1.0);
  for (std::size_t i = n / 2; i-- > 0;) arm(i, 1.1);
  return r;
}

std::vector<Pt> random_star(std::size_t n) {
  std::mt19937 gen(1);
  std::uniform_real_distribution<double> radius(0.1, 1.0);
  std::vector<Pt> r;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = 2 * M_PI * static_cast<double>(i) / static_cast<double>(n), rad = radius(gen);
    r.push_back({static_cast<float>(rad * std::cos(a)), static_cast<float>(rad * std::sin(a))});
  }
  return r;
}

std::vector<Pt> bridged_annulus(std::size_t n) {
  std::vector<Pt> r;
  const std::size_t k = n / 2 - 1;
  for (const double rad : {1.0, -0.5}) {  // the hole runs the other way
    for (std::size_t i = 0; i <= k; ++i) {
      const double a = 2 * M_PI * static_cast<double>(i) / static_cast<double>(k);
      r.push_back({static_cast<float>(std::fabs(rad) * std::cos(a)),
                   static_cast<float>(rad * std::sin(a))});
    }
  }
  return r;
}

std::vector<Pt> hexagon() {
  std::vector<Pt> r;
  for (int i = 0; i < 6; ++i) {
    const double a = M_PI * i / 3;
    r.push_back({static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))});
  }
  return r;
}

std::vector<Pt> random_points(std::size_t n) {
  std::mt19937 gen(2);
  std::uniform_real_distribution<float> u(0, 1);
  std::vector<Pt> r;
  for (std::size_t i = 0; i < n; ++i) r.push_back({u(gen), u(gen)});
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  struct Case {
    const char* name;
    std::vector<Pt> ring;
  };
  const Case cases[] = {{"comb (simple)", comb(n)},
                        {"spiral (simple)", spiral(n)},
                        {"random star (simple)", random_star(n)},
                        {"annulus through a slit (touching)", bridged_annulus(n)},
                        {"hexagons, one ring each (convex)", hexagon()},
                        {"random points (self-intersecting)", random_points(n)}};
  vorla::geometry::RingTriangulator triangulator;
  std::vector<std::uint32_t> out;
  for (const Case& c : cases) {
    // A small ring is triangulated as many times as make up the points, as a layer of many
    // rings does.
    const std::size_t repeats = std::max<std::size_t>(1, n / c.ring.size());
    double best = INFINITY;
    for (int run = 0; run < 3; ++run) {
      out.clear();
      const auto start = std::chrono::steady_clock::now();
      for (std::size_t k = 0; k < repeats; ++k) {
        triangulator.triangulate(std::span<const Pt>(c.ring), out);
      }
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                                .count());
    }
    const std::size_t points = c.ring.size() * repeats;
    std::printf("fill %-34s %9zu points  %6.2f s per million points  (%zu triangles)\n", c.name,
                points, best * 1e6 / static_cast<double>(points), out.size() / 3);
  }
  return 0;
}
