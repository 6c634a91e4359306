#pragma once
// Rings as the triangulator tests write them, and the two facts about a ring those tests check
// answers against, computed here without any triangulator.
#include <cmath>
#include <cstddef>
#include <vector>

namespace ring_fixtures {

struct Pt {
  float x, y;
};
using Ring = std::vector<Pt>;

// The area the ring encloses (shoelace formula), whatever its orientation.
inline double ring_area(const Ring& r) {
  double a = 0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    const Pt& p = r[i];
    const Pt& q = r[(i + 1) % r.size()];
    a += double(p.x) * q.y - double(q.x) * p.y;
  }
  return std::fabs(a) / 2;
}

// Even-odd test of the point (x, y) against the ring.
inline bool inside(const Ring& r, double x, double y) {
  bool in = false;
  for (std::size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) {
    if ((r[i].y > y) != (r[j].y > y) &&
        x < (double(r[j].x) - r[i].x) * (y - r[i].y) / (double(r[j].y) - r[i].y) + r[i].x) {
      in = !in;
    }
  }
  return in;
}

}  // namespace ring_fixtures
