#pragma once
// Triangulation of one simple polygon ring (no holes) by ear clipping. The ring is given by its
// points in order, without a repeated closing point (a repeated one is tolerated and dropped);
// either orientation is accepted. The answer is indices into the ring, three per triangle, every
// triangle counter-clockwise. Rings whose points all lie on one line, or that have fewer than three
// distinct points, give no triangles. Self-intersecting rings still give triangles whose indices
// lie in the ring, but which parts they cover is not specified.
//
// One instance is meant to be reused for many rings: its work lists keep their capacity.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vorla::geometry {

class EarClipper {
 public:
  // Appends the triangles of `ring` to `out`. P has members `x` and `y`.
  template <class P>
  void triangulate(std::span<const P> ring, std::vector<std::uint32_t>& out) {
    nodes_.clear();
    nodes_.reserve(ring.size());
    for (std::size_t i = 0; i < ring.size(); ++i) {
      nodes_.push_back(Node{static_cast<double>(ring[i].x), static_cast<double>(ring[i].y),
                            static_cast<std::uint32_t>(i), 0, 0});
    }
    run(out);
  }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  struct Node {
    double x, y;
    std::uint32_t index;       // position in the caller's ring
    std::uint32_t prev, next;  // neighbours in the remaining polygon (positions in `nodes_`)
    std::uint32_t z = 0;       // z-order of the point's cell in the ring's bounding box
    std::uint32_t prev_z = kNone, next_z = kNone;  // neighbours in z-order
  };

  void run(std::vector<std::uint32_t>& out);
  // Sorts the points along a z-order curve, so that an ear test visits only the points whose
  // cells fall in the ear's bounding box instead of the whole ring.
  void build_z_order();
  std::uint32_t z_of(double x, double y) const;
  void unlink(std::uint32_t p, std::size_t& count);
  // A point that repeats its successor or lies on the line through its neighbours.
  bool degenerate(std::uint32_t p) const;
  // Unlinks degenerate points around the whole remaining polygon; answers where it stopped.
  std::uint32_t filter(std::uint32_t start, std::size_t& count);
  // The same, only for `p` and its successor (the two points a clip made neighbours).
  std::uint32_t settle(std::uint32_t p, std::size_t& count);
  bool is_ear(std::uint32_t b, bool strict_inside);
  // Fills the remaining polygon as a fan around `start`.
  void fan(std::uint32_t start, std::vector<std::uint32_t>& out, std::size_t& count);
  void clip(std::uint32_t b, std::vector<std::uint32_t>& out, std::size_t& count);

  std::vector<Node> nodes_;
  std::vector<std::uint32_t> order_, scratch_;
  std::vector<Node> sorted_;
  double min_x_ = 0, min_y_ = 0, inv_size_ = 0;
  std::size_t work_ = 0;  // steps and point tests still allowed for this ring
};

}  // namespace vorla::geometry
