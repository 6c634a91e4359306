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

// What one triangulated draw created; kept by the filled sub-layer until the call's submission
// has taken the recorded commands.
using TriangulatedGpuObjects = PrimitiveGpuObjects;

class TriangulatedLayer {
 public:
  TriangulatedLayer(TriangulatedLayerParams params, ViewParams view)
      : params_(std::move(params)), view_(std::move(view)) {}

  // Records the draw of every complete triangle; an empty vertex list creates nothing.
  void draw_gpu(const GpuContext& gpu, RenderPass& pass, TriangulatedGpuObjects& keep) const;

 private:
  TriangulatedLayerParams params_;
  ViewParams view_;
};

}  // namespace vorla
