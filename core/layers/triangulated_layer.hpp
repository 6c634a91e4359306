#pragma once
// TriangulatedLayer: a ready-made triangle list drawn on the GPU, every corner carrying the index
// of the element whose colour, opacity and criteria apply to it. The filled curve and polygon
// sub-layers make one for each GPU draw; it has no SVG form of its own.
#include <array>
#include <optional>
#include <string>

#include "core/color_mode.hpp"
#include "core/emphasis_mode.hpp"
#include "core/layers/primitive_layer.hpp"
#include "core/numeric_data.hpp"
#include "core/render_traits.hpp"
#include "core/scalar_mode.hpp"
#include "core/units.hpp"

namespace vorla {

struct TriangulatedLayerParams {
  std::string layer_id;
  std::optional<MarginParams> bounds;
  UnitsMode data_unit_mode_x = UnitsMode::Data;
  UnitsMode data_unit_mode_y = UnitsMode::Data;
  std::optional<std::array<float, 16>> model_matrix;  // column by column; absent: identity
  NumericData vertices;            // x, y of every corner, three corners per triangle
  NumericData vertex_color_index;  // one element index per corner
  std::optional<ColorMode> fill_color;      // absent: black
  std::optional<OpacityMode> fill_opacity;  // absent: 1.0
  CriteriaList selection_criteria;
  CriteriaList filtering_criteria;
  std::optional<RgbTuple> background_fill_color;  // absent: (200, 200, 200)
  std::optional<float> background_fill_opacity;
  bool enable_background_fill_color = true;
  bool enable_background_fill_opacity = false;
};

// The record of a filled sub-layer's draw: its fill settings and the triangles it computed,
// shared rather than copied. P is the filled curve or filled polygon record.
template <class P>
TriangulatedLayerParams triangulated_params(const P& p, const NumericData& vertices,
                                            const NumericData& vertex_color_index) {
  return TriangulatedLayerParams{
      .layer_id = p.layer_id,
      .bounds = p.bounds,
      .data_unit_mode_x = p.data_unit_mode_x,
      .data_unit_mode_y = p.data_unit_mode_y,
      .model_matrix = p.model_matrix,
      .vertices = vertices,
      .vertex_color_index = vertex_color_index,
      .fill_color = p.fill_color,
      .fill_opacity = p.fill_opacity,
      .selection_criteria = p.selection_criteria,
      .filtering_criteria = p.filtering_criteria,
      .background_fill_color = p.background_fill_color,
      .background_fill_opacity = p.background_fill_opacity,
      .enable_background_fill_color = p.enable_background_fill_color,
      .enable_background_fill_opacity = p.enable_background_fill_opacity,
  };
}

class TriangulatedLayer {
 public:
  TriangulatedLayer(TriangulatedLayerParams params, ViewParams view)
      : params_(std::move(params)), view_(std::move(view)) {}

  // Records the draw of every complete triangle (a trailing incomplete one is left out by the
  // triangle list); an empty vertex list creates nothing. The pass keeps what the draw made.
  void draw_gpu(const GpuContext& gpu, RenderPass& pass) const;

 private:
  TriangulatedLayerParams params_;
  ViewParams view_;
};

}  // namespace vorla
