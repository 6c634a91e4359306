#pragma once
// The orientation test the triangulators decide by, and the one way they write a triangle: kept
// in one place so that the sweep, the ear clipper and the filter before them agree on which
// corners are flat and on how a triangle is turned.
#include <cstdint>
#include <vector>

namespace vorla::geometry {

// Twice the signed area of the triangle a, b, c: positive when a -> b -> c turns left.
template <class P>
double cross(const P& a, const P& b, const P& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

template <class P>
bool same_place(const P& a, const P& b) {
  return a.x == b.x && a.y == b.y;
}

// Appends the triangle a, b, c (their `index` members) counter-clockwise: a corner that turns
// right (only in self-intersecting rings) is written the other way round, and a flat one covers
// nothing and is dropped.
template <class P>
void put_triangle(const P& a, const P& b, const P& c, std::vector<std::uint32_t>& out) {
  const double turn = cross(a, b, c);
  if (turn > 0.0) {
    out.insert(out.end(), {a.index, b.index, c.index});
  } else if (turn < 0.0) {
    out.insert(out.end(), {a.index, c.index, b.index});
  }
}

}  // namespace vorla::geometry
