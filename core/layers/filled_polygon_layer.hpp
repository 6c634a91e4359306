#pragma once
// FilledPolygonLayer: the interiors of polygon rings (ring k is element k), each ring filled on
// its own whatever its orientation, a ring inside another filled again rather than cut out. Built
// only by the polygon composite; the GPU draw hands the triangles to a triangulated layer, the SVG
// draw writes one closed filled path per ring of more than 2 points.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/color_mode.hpp"
#include "core/emphasis_mode.hpp"
#include "core/layers/triangulated_layer.hpp"
#include "core/numeric_data.hpp"
#include "core/render_traits.hpp"
#include "core/scalar_mode.hpp"
#include "core/units.hpp"

namespace vorla {

struct FilledPolygonLayerParams {
  std::string layer_id;
  std::optional<MarginParams> bounds;
  UnitsMode data_unit_mode_x = UnitsMode::Data;
  UnitsMode data_unit_mode_y = UnitsMode::Data;
  std::optional<std::array<float, 16>> model_matrix;  // column by column; absent: identity
  NumericData polygons;         // x0, y0, x1, y1, ... of every ring's points
  NumericData polygon_offsets;  // point indices; n offsets give n - 1 rings
  std::optional<ColorMode> fill_color;      // per ring; absent: black
  std::optional<OpacityMode> fill_opacity;  // absent: 1.0
  CriteriaList selection_criteria;
  CriteriaList filtering_criteria;
  std::optional<RgbTuple> background_fill_color;  // absent: (200, 200, 200)
  std::optional<float> background_fill_opacity;
  bool enable_background_fill_color = true;
  bool enable_background_fill_opacity = false;
};

class FilledPolygonLayer {
 public:
  // Checks every mode and criterion against the ring count, then triangulates every ring of more
  // than 2 points; the first broken rule ends the call. The offsets are already known to lie
  // within `polygons`.
  static FilledPolygonLayer create(FilledPolygonLayerParams params, ViewParams view);

  const FilledPolygonLayerParams& params() const { return params_; }
  const ViewParams& view() const { return view_; }
  const NumericData& vertices() const { return vertices_; }
  // The ring index of every corner.
  const NumericData& vertex_color_index() const { return vertex_color_index_; }

  async::Task<void> draw_gpu(const GpuContext& gpu, RenderPass& pass);
  async::Task<void> draw_svg(SvgContext& svg);

 private:
  FilledPolygonLayer(FilledPolygonLayerParams params, ViewParams view)
      : params_(std::move(params)), view_(std::move(view)) {}

  FilledPolygonLayerParams params_;
  NumericData vertices_;            // Float32
  NumericData vertex_color_index_;  // Uint32
  ViewParams view_;
};

}  // namespace vorla
