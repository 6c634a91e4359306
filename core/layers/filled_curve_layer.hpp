#pragma once
// FilledCurveLayer: the interior of one curve, every subpath filled on its own (a subpath inside
// another is filled again, not cut out) from its ear-clipped flattening. The curve is one element
// (index 0). Built only by the curve composite; the GPU draw hands the triangles to a
// triangulated layer, the SVG draw writes one filled path per subpath.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/color_mode.hpp"
#include "core/emphasis_mode.hpp"
#include "core/layers/curve_and_polygon_utils.hpp"
#include "core/layers/triangulated_layer.hpp"
#include "core/numeric_data.hpp"
#include "core/render_traits.hpp"
#include "core/scalar_mode.hpp"
#include "core/units.hpp"

namespace vorla {

struct FilledCurveLayerParams {
  std::string layer_id;
  std::optional<MarginParams> bounds;
  UnitsMode data_unit_mode_x = UnitsMode::Data;
  UnitsMode data_unit_mode_y = UnitsMode::Data;
  std::optional<std::array<float, 16>> model_matrix;  // column by column; absent: identity
  PathCommandList commands;
  std::uint32_t subdivisions = 32;  // samples per cubic segment; 0 counts as 1
  std::optional<ColorMode> fill_color;      // absent: black
  std::optional<OpacityMode> fill_opacity;  // absent: 1.0
  CriteriaList selection_criteria;
  CriteriaList filtering_criteria;
  std::optional<RgbTuple> background_fill_color;  // absent: (200, 200, 200)
  std::optional<float> background_fill_opacity;
  bool enable_background_fill_color = true;
  bool enable_background_fill_opacity = false;
};

// The fill triangles of subpaths: corners as x, y pairs, three corners per triangle. Each
// subpath's flattening is one ring; a closing point that repeats the start is dropped, and rings
// of fewer than 3 points or of no area give no triangles.
std::vector<float> curve_fill_triangles(const std::vector<Subpath>& subpaths,
                                        std::uint32_t subdivisions);

class FilledCurveLayer {
 public:
  // Checks every mode and criterion against one element (the curve), then computes the subpaths
  // and their triangles; the first broken rule ends the call.
  static FilledCurveLayer create(FilledCurveLayerParams params, ViewParams view);

  const FilledCurveLayerParams& params() const { return params_; }
  const ViewParams& view() const { return view_; }
  const std::vector<Subpath>& subpaths() const { return subpaths_; }
  const NumericData& vertices() const { return vertices_; }
  const NumericData& vertex_color_index() const { return vertex_color_index_; }

  async::Task<void> draw_gpu(const GpuContext& gpu, RenderPass& pass);
  async::Task<void> draw_svg(SvgContext& svg);

 private:
  FilledCurveLayer(FilledCurveLayerParams params, ViewParams view)
      : params_(std::move(params)), view_(std::move(view)) {}

  NumericData vertices_;            // Float32
  NumericData vertex_color_index_;  // Uint32 zeros, one per corner
  FilledCurveLayerParams params_;
  ViewParams view_;
  std::vector<Subpath> subpaths_;
};

}  // namespace vorla
