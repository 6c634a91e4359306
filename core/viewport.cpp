/*
 * Finds the model-space range a view shows with plain arithmetic, and the model point under a
 * screen position by inverting the forward matrix. Both start from the view's margins, aspect mode
 * and camera, so a change to how one treats them has to be matched in the other. The two picking
 * functions share one worker, which reports a singular matrix through a flag, and differ in what
 * they do with that flag.
 */
#include "core/viewport.hpp"

#include <algorithm>

#include <glm/matrix.hpp>

#include "platform/failure.hpp"

namespace vorla {

float working_device_pixel_ratio(const ViewGeometry& view) {
  const std::uint32_t side = std::max(view.width, view.height);
  // An empty canvas has no longer side to divide by, so the ratio is passed through.
  if (side == 0) return view.device_pixel_ratio;
  const double largest = static_cast<double>(gpu::kDefaultMaxTextureSide) / static_cast<double>(side);
  // Written as a negated test so that a NaN ratio, which compares false, comes back unchanged
  // instead of turning into the limit.
  if (!(static_cast<double>(view.device_pixel_ratio) > largest)) return view.device_pixel_ratio;
  return static_cast<float>(largest);
}

std::array<float, 4> get_bounds(const ViewGeometry& view) {
  float h = 0.0f;
  float v = 0.0f;
  if (view.margins) {
    const MarginParams& m = *view.margins;
    h = m.margin_right.value_or(0.0f) + m.margin_left.value_or(0.0f);
    v = m.margin_top.value_or(0.0f) + m.margin_bottom.value_or(0.0f);
  }

  // X and Y are the reciprocals of the aspect matrix's scale factors.
  float range_x = 1.0f;
  float range_y = 1.0f;
  if (view.aspect_ratio_mode != AspectRatioMode::Ignore) {
    // Width over height of the plot area left after the margins. At 200 by 100, r is 2: Contain
    // sets range_x to 2 and, centred with no camera, shows x from -0.5 to 1.5; Cover sets range_y
    // to 0.5 and shows y from 0.25 to 0.75.
    const float r = (static_cast<float>(view.width) - h) / (static_cast<float>(view.height) - v);
    if (view.aspect_ratio_mode == AspectRatioMode::Contain) {
      if (r > 1.0f) {
        range_x = r;
      } else if (r < 1.0f) {
        range_y = 1.0f / r;
      }
    } else {
      if (r > 1.0f) {
        range_y = 1.0f / r;
      } else if (r < 1.0f) {
        range_x = r;
      }
    }
  }

  // Shifts the range without resizing it. With range_x 2 and no camera, Start gives mx 1 and x
  // from 0 to 2, while End gives mx -1 and x from -1 to 1.
  float mx = 0.0f;
  float my = 0.0f;
  if (view.aspect_ratio_alignment_mode == AspectRatioAlignmentMode::Start) {
    mx = range_x - 1.0f;
    my = range_y - 1.0f;
  } else if (view.aspect_ratio_alignment_mode == AspectRatioAlignmentMode::End) {
    mx = 1.0f - range_x;
    my = 1.0f - range_y;
  }

  float tx = 0.0f;
  float ty = 0.0f;
  float cx = 1.0f;
  float cy = 1.0f;
  if (view.camera_view) {
    const std::array<float, 16>& c = *view.camera_view;
    tx = c[12];
    ty = c[13];
    cx = c[0];
    cy = c[5];
  }

  // Undoes the forward steps for each clip edge: widen by the aspect range, remove the
  // translation, divide by the scale, then map -1..1 onto 0..1. A camera scale of 2 alone gives
  // 0.25 to 0.75.
  const float x_min = ((-1.0f - tx - (range_x - 1.0f) + mx) / cx + 1.0f) * 0.5f;
  const float x_max = ((1.0f - tx + (range_x - 1.0f) + mx) / cx + 1.0f) * 0.5f;
  const float y_min = ((-1.0f - ty - (range_y - 1.0f) + my) / cy + 1.0f) * 0.5f;
  const float y_max = ((1.0f - ty + (range_y - 1.0f) + my) / cy + 1.0f) * 0.5f;
  return {x_min, x_max, y_min, y_max};
}

namespace {

// The unprojection itself; `singular` tells a singular projection apart from a point outside the
// area, so that the view's pick and a layer's own pick can each treat it their way.
std::optional<DataCoord> unproject_or_singular(const ViewGeometry& view,
                                               const std::optional<MarginParams>& margins, float x,
                                               float y, bool& singular) {
  singular = false;
  const std::optional<MarginParams>& chosen = margins ? margins : view.margins;
  const MarginParams m = chosen.value_or(MarginParams{});
  const float left = m.margin_left.value_or(0.0f);
  const float right = m.margin_right.value_or(0.0f);
  const float top = m.margin_top.value_or(0.0f);
  const float bottom = m.margin_bottom.value_or(0.0f);

  // Edges count as inside; NaN passes every test and yields NaN coordinates.
  const float yy = y - bottom;
  const float plot_height = static_cast<float>(view.height) - top - bottom;
  if (yy > plot_height || yy < 0.0f) return std::nullopt;
  const float xx = x - left;
  if (xx < 0.0f) return std::nullopt;
  const float plot_width = static_cast<float>(view.width) - left - right;
  if (xx > plot_width) return std::nullopt;

  const glm::mat4 camera = matrix_or_identity(view.camera_view);
  const glm::mat4 aspect = get_aspect_ratio_mat(
      view.aspect_ratio_mode, view.aspect_ratio_alignment_mode, plot_width / plot_height);
  // Read right to left: unit space to clip space, camera, aspect, then back to unit space. The
  // inverse therefore takes a position given as a fraction of the plot area.
  const glm::mat4 forward = (clip_to_unit_matrix() * (aspect * camera)) * unit_to_clip_matrix();

  // 32-bit like the forward projection: the answer must invert what was drawn.
  if (glm::determinant(forward) == 0.0f) {
    singular = true;
    return std::nullopt;
  }
  const glm::mat4 inverse = glm::inverse(forward);
  // Pixels become fractions of the plot area first: 50 pixels into a width of 200 is 0.25.
  const glm::vec4 r =
      apply_matrix(inverse, glm::vec4(xx / plot_width, yy / plot_height, 0.0f, 1.0f));
  return DataCoord(TwoD{r.x, r.y});
}

}  // namespace

std::optional<DataCoord> unproject(const ViewGeometry& view,
                                   const std::optional<MarginParams>& margins, float x, float y) {
  bool singular = false;
  std::optional<DataCoord> out = unproject_or_singular(view, margins, x, y, singular);
  if (singular) throw Failure("Forward projection matrix is not invertible");
  return out;
}

std::optional<DataCoord> layer_pick_coord(const ViewGeometry& view,
                                          const std::optional<MarginParams>& bounds, float x,
                                          float y, std::optional<DataCoord> view_coord) {
  if (!bounds) return view_coord;
  bool singular = false;
  // The flag goes unread, so a singular matrix looks the same to the caller as a point outside
  // `bounds`.
  return unproject_or_singular(view, bounds, x, y, singular);
}

}  // namespace vorla
