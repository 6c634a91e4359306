#pragma once
// Where a layer's numbers land on the plot area.
//
// Matrices are glm's column-major 4x4 (numbers[4*c + r] is row r of column c, the request's own
// layout). Positioning is done in 32-bit floats so that SVG output and picks agree with the GPU,
// which computes the same products in f32.
#include <array>
#include <cstdint>
#include <optional>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "core/units.hpp"

namespace vorla {

// ---- Matrix helpers ----------------------------------------------------------------------------

// The request's 16 numbers, column by column.
glm::mat4 matrix_from_numbers(const std::array<float, 16>& numbers);
// An absent matrix is the identity.
glm::mat4 matrix_or_identity(const std::optional<std::array<float, 16>>& numbers);

// m * v with each row summed over the columns in order 0..3. glm's own operator sums pairwise,
// which can differ in the last bit; every projection goes through this one order.
template <class M, class V>
V apply_matrix(const M& m, const V& v) {
  V out;
  for (int r = 0; r < 4; ++r) {
    out[r] = m[0][r] * v[0] + m[1][r] * v[1] + m[2][r] * v[2] + m[3][r] * v[3];
  }
  return out;
}

// Unit square to clip space: (2x - 1, 2y - 1).
glm::mat4 unit_to_clip_matrix();
// Clip space to unit square: (0.5x + 0.5, 0.5y + 0.5).
glm::mat4 clip_to_unit_matrix();

// ---- Positions and sizes -----------------------------------------------------------------------

// The clip-space fit of a square data space into a plot area of `ratio` = width / height.
glm::mat4 get_aspect_ratio_mat(AspectRatioMode mode, AspectRatioAlignmentMode alignment,
                               float ratio);

// (x, y) in plot pixels from the lower-left corner of the plot area, y upward. `model` absent
// means the identity. Axes not in Data units ignore the camera and the aspect fit.
glm::vec2 get_point_position(const glm::mat4& camera, UnitsMode units_x, UnitsMode units_y,
                             AspectRatioMode mode, AspectRatioAlignmentMode alignment,
                             const std::optional<glm::mat4>& model, float x, float y,
                             float plot_width, float plot_height);

// The same map applied to an extent: translations drop out and mirroring gives negative sizes.
glm::vec2 get_point_size(const glm::mat4& camera, UnitsMode units_x, UnitsMode units_y,
                         AspectRatioMode mode, AspectRatioAlignmentMode alignment,
                         const std::optional<glm::mat4>& model, float x, float y,
                         float plot_width, float plot_height);

}  // namespace vorla
