/*
 * Builds the matrices that link unit space, clip space and the plot's aspect ratio, and uses them
 * to place points and sizes in the plot. Both public placement functions share one projection and
 * differ only in the w they pass. Each axis has its own units: data axes go through the camera and
 * aspect correction, the others through the model matrix alone.
 */
#include "core/positioning.hpp"

#include <glm/gtc/type_ptr.hpp>

namespace vorla {

// The numbers are read column by column, so the translation sits at indices 12 to 14.
glm::mat4 matrix_from_numbers(const std::array<float, 16>& numbers) {
  return glm::make_mat4(numbers.data());
}

glm::mat4 matrix_or_identity(const std::optional<std::array<float, 16>>& numbers) {
  return numbers ? matrix_from_numbers(*numbers) : glm::mat4(1.0f);
}

// Maps x and y from 0..1 to -1..1 and leaves z alone: 0.25 becomes 2 * 0.25 - 1 = -0.5.
glm::mat4 unit_to_clip_matrix() {
  glm::mat4 m(0.0f);
  m[0][0] = 2.0f;
  m[1][1] = 2.0f;
  m[2][2] = 1.0f;
  m[3][3] = 1.0f;
  m[3][0] = -1.0f;
  m[3][1] = -1.0f;
  return m;
}

// The inverse of unit_to_clip_matrix: -0.5 becomes 0.5 * -0.5 + 0.5 = 0.25.
glm::mat4 clip_to_unit_matrix() {
  glm::mat4 m(0.0f);
  m[0][0] = 0.5f;
  m[1][1] = 0.5f;
  m[2][2] = 1.0f;
  m[3][3] = 1.0f;
  m[3][0] = 0.5f;
  m[3][1] = 0.5f;
  return m;
}

// The ratio is width over height. At ratio 2, Contain shrinks x to 0.5 and Cover stretches y to 2;
// a mode that is neither keeps both scales at 1.
glm::mat4 get_aspect_ratio_mat(AspectRatioMode mode, AspectRatioAlignmentMode alignment,
                               float ratio) {
  float sx = 1.0f;
  float sy = 1.0f;
  // A NaN ratio fails both comparisons and so keeps the unit scale.
  if (mode == AspectRatioMode::Contain) {
    if (ratio > 1.0f) {
      sx = 1.0f / ratio;
    } else if (ratio < 1.0f) {
      sy = ratio;
    }
  } else if (mode == AspectRatioMode::Cover) {
    if (ratio > 1.0f) {
      sy = ratio;
    } else if (ratio < 1.0f) {
      sx = 1.0f / ratio;
    }
  }
  float tx = 0.0f;
  float ty = 0.0f;
  // Start lines up the low edges at -1 and End the high edges at 1; otherwise the content stays
  // centred. With sx = 0.5, Start gives tx = -0.5, so -1..1 lands on -1..0.
  if (alignment == AspectRatioAlignmentMode::Start) {
    tx = sx - 1.0f;
    ty = sy - 1.0f;
  } else if (alignment == AspectRatioAlignmentMode::End) {
    tx = 1.0f - sx;
    ty = 1.0f - sy;
  }
  glm::mat4 m(0.0f);
  m[0][0] = sx;
  m[1][1] = sy;
  m[2][2] = 1.0f;
  m[3][3] = 1.0f;
  m[3][0] = tx;
  m[3][1] = ty;
  return m;
}

namespace {

// Positions use w = 1, sizes w = 0 (so every translation drops out of a size).
glm::vec2 project(const glm::mat4& camera, UnitsMode units_x, UnitsMode units_y,
                  AspectRatioMode mode, AspectRatioAlignmentMode alignment,
                  const std::optional<glm::mat4>& model, float x, float y, float w,
                  float plot_width, float plot_height) {
  const glm::mat4 m = model ? *model : glm::mat4(1.0f);
  const glm::vec4 v(x, y, 0.0f, w);
  const bool data_x = units_x == UnitsMode::Data;
  const bool data_y = units_y == UnitsMode::Data;

  glm::vec2 out(0.0f);
  // Computes both components even when one axis is in data units; that one is overwritten at the
  // end. A normalized 0.5 on a 400-wide plot gives 200, and other non-data units pass through
  // unscaled.
  if (!data_x || !data_y) {
    const glm::vec4 q = apply_matrix(m, v);
    out.x = units_x == UnitsMode::Normalized ? q.x * plot_width : q.x;
    out.y = units_y == UnitsMode::Normalized ? q.y * plot_height : q.y;
    if (!data_x && !data_y) return out;
  }

  // The product applies right to left: model, unit to clip, camera, aspect, then clip back to
  // unit. The aspect fit must follow the camera so that it acts on the final view, not on the
  // data.
  const glm::mat4 aspect = get_aspect_ratio_mat(mode, alignment, plot_width / plot_height);
  const glm::mat4 q1 = aspect * camera;
  const glm::mat4 q2 = clip_to_unit_matrix() * q1;
  const glm::mat4 q3 = q2 * unit_to_clip_matrix();
  const glm::mat4 forward = q3 * m;
  // No perspective division: the fourth component is dropped.
  const glm::vec4 r = apply_matrix(forward, v);
  if (data_x) out.x = plot_width * r.x;
  if (data_y) out.y = plot_height * r.y;
  return out;
}

}  // namespace

glm::vec2 get_point_position(const glm::mat4& camera, UnitsMode units_x, UnitsMode units_y,
                             AspectRatioMode mode, AspectRatioAlignmentMode alignment,
                             const std::optional<glm::mat4>& model, float x, float y,
                             float plot_width, float plot_height) {
  return project(camera, units_x, units_y, mode, alignment, model, x, y, 1.0f, plot_width,
                 plot_height);
}

// With w = 0 only scale and rotation act. Under an identity camera and model on a square 500-wide
// plot, a data width of 0.1 is doubled, halved and multiplied to 50. No absolute value is taken,
// so a mirroring matrix gives a negative size.
glm::vec2 get_point_size(const glm::mat4& camera, UnitsMode units_x, UnitsMode units_y,
                         AspectRatioMode mode, AspectRatioAlignmentMode alignment,
                         const std::optional<glm::mat4>& model, float x, float y,
                         float plot_width, float plot_height) {
  return project(camera, units_x, units_y, mode, alignment, model, x, y, 0.0f, plot_width,
                 plot_height);
}

}  // namespace vorla
