#pragma once
// Small geometric tests shared by the layers' pick operations.
#include <optional>
#include <span>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>

namespace vorla {

// The point in the layer's own coordinates whose image under `model` (absent: identity) is
// (x, y, 0, 1). The whole 4x4 matrix is inverted in 64-bit floats, so a flat z scale makes it
// singular: none then.
std::optional<glm::vec2> unapply_model_matrix(const std::optional<glm::mat4>& model, float x,
                                              float y);

// Squared distance from p to the segment a-b (a point when a == b).
float dist_sq_to_segment(float px, float py, float ax, float ay, float bx, float by);

// Even-odd test; the ring closes itself (last point joins the first). Half-open: points on a
// left or bottom edge are inside, on a right or top edge outside. Fewer than 3 points: outside.
bool point_in_polygon(std::span<const glm::vec2> ring, float x, float y);

}  // namespace vorla
