/*
 * Independent, stateless geometry for hit tests: undoing a layer's matrix, measuring distance to a
 * segment and testing a point against a ring.
 */
#include "core/picking_geometry.hpp"

#include <cmath>

#include <glm/matrix.hpp>

namespace vorla {

std::optional<glm::vec2> unapply_model_matrix(const std::optional<glm::mat4>& model, float x,
                                              float y) {
  const glm::dmat4 m = model ? glm::dmat4(*model) : glm::dmat4(1.0);
  // A NaN determinant is not zero: the inverse then carries the NaN into the answer.
  if (glm::determinant(m) == 0.0) return std::nullopt;
  const glm::dmat4 inv = glm::inverse(m);
  const double dx = x;
  const double dy = y;
  // GLM indexes columns first, so inv[3] is the translation. With a scale of 2 and a shift of 10,
  // x = 14 gives 14 * 0.5 - 5 = 2. The result is not divided by w.
  const double ox = inv[0][0] * dx + inv[1][0] * dy + inv[2][0] * 0.0 + inv[3][0];
  const double oy = inv[0][1] * dx + inv[1][1] * dy + inv[2][1] * 0.0 + inv[3][1];
  return glm::vec2(static_cast<float>(ox), static_cast<float>(oy));
}

float dist_sq_to_segment(float px, float py, float ax, float ay, float bx, float by) {
  const float dx = bx - ax;
  const float dy = by - ay;
  const float length_sq = dx * dx + dy * dy;
  float t = 0.0f;
  // A zero-length segment keeps t at 0, avoiding 0/0. For p (3, 4) and a segment from (0, 0) to
  // (2, 0), t = 1.5 is clamped to 1 and the result is 1 + 16 = 17.
  if (length_sq > 0.0f) {
    t = ((px - ax) * dx + (py - ay) * dy) / length_sq;
    // fmax/fmin drop a NaN operand, so a NaN t lands on the segment's start.
    t = std::fmin(std::fmax(t, 0.0f), 1.0f);
  }
  const float cx = ax + dx * t;
  const float cy = ay + dy * t;
  return (px - cx) * (px - cx) + (py - cy) * (py - cy);
}

bool point_in_polygon(std::span<const glm::vec2> ring, float x, float y) {
  if (ring.size() < 3) return false;
  bool inside = false;
  std::size_t j = ring.size() - 1;
  for (std::size_t i = 0; i < ring.size(); j = i++) {
    const glm::vec2 pi = ring[i];
    const glm::vec2 pj = ring[j];
    // The strict comparison on both ends counts a vertex shared by two edges once, and it skips
    // horizontal edges, so the division below never has a zero divisor.
    if ((y < pi.y) != (y < pj.y)) {
      const float xc = (y - pi.y) * (pj.x - pi.x) / (pj.y - pi.y) + pi.x;
      if (xc > x) inside = !inside;
    }
  }
  return inside;
}

}  // namespace vorla
