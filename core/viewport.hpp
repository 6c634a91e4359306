#pragma once
// The inverse questions of positioning: which part of model space a view shows, and which model
// point lies under a screen position.
#include <array>
#include <cstdint>
#include <optional>

#include "core/gpu/default_limits.hpp"
#include "core/positioning.hpp"
#include "core/render_types.hpp"

namespace vorla {

// The parts of a call's view that the geometry reads.
struct ViewGeometry {
  std::uint32_t width = 100;
  std::uint32_t height = 100;
  std::optional<MarginParams> margins;
  std::optional<std::array<float, 16>> camera_view;
  float device_pixel_ratio = 1.0f;
  AspectRatioMode aspect_ratio_mode = AspectRatioMode::Contain;
  AspectRatioAlignmentMode aspect_ratio_alignment_mode = AspectRatioAlignmentMode::Center;
};

// The device pixel ratio that work is sized by: the view's own, except that the canvas in device
// pixels never counts as more than the largest canvas along its longer side, so a large ratio asks
// for no more detail (finer pyramid levels, more tiles) than the largest canvas would.
float working_device_pixel_ratio(const ViewGeometry& view);

// Model-space range mapped onto the plot area's edges: x min, x max, y min, y max. Only the
// camera's scale (numbers 0, 5) and translation (12, 13) are read: cameras do not rotate.
std::array<float, 4> get_bounds(const ViewGeometry& view);

// The model-space point (no model matrix) under screen position (x, y), canvas pixels from the
// lower-left corner; none outside the plot area (its edges are inside). `margins`, when given,
// replaces the view's margins as a whole: a layer with its own `bounds` unprojects in its own
// plot area, so the element under the cursor is the one it answers.
// Ends the call with "Forward projection matrix is not invertible" for a singular projection.
// The answer is always the TwoD form.
std::optional<DataCoord> unproject(const ViewGeometry& view,
                                   const std::optional<MarginParams>& margins, float x, float y);

// The point a layer picks at: with its own `bounds`, (x, y) unprojected in its own plot area, so
// that the element under the cursor is the one answered even where the view's area does not reach;
// else `view_coord`, the pick's own unprojection. A singular projection answers none here instead of
// ending the call: one layer's pick never fails the whole pick.
std::optional<DataCoord> layer_pick_coord(const ViewGeometry& view,
                                          const std::optional<MarginParams>& bounds, float x,
                                          float y, std::optional<DataCoord> view_coord);

}  // namespace vorla
