#pragma once
// StrokedPolygonLayer: the outlines of polygon rings given as one flat coordinate column and an
// offsets column (ring k holds the points offsets[k] .. offsets[k + 1] - 1 and is element k). On
// the GPU every ring edge is one instance of a 4-vertex strip meeting its neighbours in miter
// joins; in SVG every ring of more than 2 points is one closed path. Built only by the polygon
// composite, which checks the offsets and the modes' lengths first.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/color_mode.hpp"
#include "core/emphasis_mode.hpp"
#include "core/layers/primitive_layer.hpp"
#include "core/numeric_data.hpp"
#include "core/render_traits.hpp"
#include "core/scalar_mode.hpp"
#include "core/units.hpp"

namespace vorla {

struct StrokedPolygonLayerParams {
  std::string layer_id;
  std::optional<MarginParams> bounds;
  UnitsMode data_unit_mode_x = UnitsMode::Data;
  UnitsMode data_unit_mode_y = UnitsMode::Data;
  UnitsMode stroke_width_unit_mode = UnitsMode::Pixels;
  std::optional<std::array<float, 16>> model_matrix;  // column by column; absent: identity
  NumericData polygons;         // x0, y0, x1, y1, ... of every ring's points
  NumericData polygon_offsets;  // point indices; n offsets give n - 1 rings
  std::optional<ColorMode> stroke_color;      // per ring; absent: black
  std::optional<SizeMode> stroke_width;       // absent: 1.0
  std::optional<OpacityMode> stroke_opacity;  // absent: 1.0
  CriteriaList selection_criteria;
  CriteriaList filtering_criteria;
  std::optional<RgbTuple> background_stroke_color;  // absent: (200, 200, 200)
  std::optional<float> background_stroke_opacity;
  std::optional<float> background_stroke_width;
  bool enable_background_stroke_color = true;
  bool enable_background_stroke_opacity = false;
  bool enable_background_stroke_width = false;
};

// One ring edge of the GPU draw: the ring's first and last point (absolute, inclusive), the
// edge's source point within the ring and the ring's element index. The vertex stage wraps around
// the ring for the neighbouring edges.
struct PolygonSegmentEntry {
  std::uint32_t ring_start = 0;
  std::uint32_t ring_end = 0;
  std::uint32_t local_idx = 0;
  std::uint32_t poly_index = 0;
  bool operator==(const PolygonSegmentEntry&) const = default;
};

// The number of elements (rings) an offsets column describes.
std::size_t polygon_element_count(const NumericData& offsets);

// One entry per edge of every ring of at least 2 points (the last edge closes the ring; a ring of
// 2 points gives both directions of its side); decreasing pairs give no ring. Ends the call when
// the offsets describe more edges than one draw may hold.
std::vector<PolygonSegmentEntry> polygon_segment_entries(const NumericData& offsets);

class StrokedPolygonLayer {
 public:
  // Checks every mode and criterion against the ring count, then builds the edge list; the first
  // broken rule ends the call. The offsets are already known to lie within `polygons`.
  static StrokedPolygonLayer create(StrokedPolygonLayerParams params, ViewParams view);

  const StrokedPolygonLayerParams& params() const { return params_; }
  const ViewParams& view() const { return view_; }
  const std::vector<PolygonSegmentEntry>& segments() const { return segments_; }

  async::Task<void> draw_gpu(const GpuContext& gpu, RenderPass& pass);
  async::Task<void> draw_svg(SvgContext& svg);

 private:
  StrokedPolygonLayer(StrokedPolygonLayerParams params, ViewParams view)
      : params_(std::move(params)), view_(std::move(view)) {}

  StrokedPolygonLayerParams params_;
  ViewParams view_;
  std::vector<PolygonSegmentEntry> segments_;
};

}  // namespace vorla
