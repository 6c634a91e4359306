#pragma once
// StrokedCurveLayer: the outline of one curve (the flattened subpaths of a path command list) as
// one stroked shape with round joins between segments and round caps at both ends of every
// subpath. The curve is one element: its colour, width, opacity and criteria are read at index 0.
// Built only by the curve composite, which checks the modes' lengths first; on the GPU every
// segment is one instance of a 38-vertex strip whose joins and caps the vertex stage generates, in
// SVG every subpath is one path element.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/color_mode.hpp"
#include "core/emphasis_mode.hpp"
#include "core/layers/curve_and_polygon_utils.hpp"
#include "core/layers/primitive_layer.hpp"
#include "core/render_traits.hpp"
#include "core/scalar_mode.hpp"
#include "core/units.hpp"

namespace vorla {

struct StrokedCurveLayerParams {
  std::string layer_id;
  std::optional<MarginParams> bounds;
  UnitsMode data_unit_mode_x = UnitsMode::Data;
  UnitsMode data_unit_mode_y = UnitsMode::Data;
  UnitsMode stroke_width_unit_mode = UnitsMode::Pixels;
  std::optional<std::array<float, 16>> model_matrix;  // column by column; absent: identity
  PathCommandList commands;
  std::uint32_t subdivisions = 32;  // samples per cubic segment; 0 counts as 1
  std::optional<ColorMode> stroke_color;      // absent: black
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

// One segment of the GPU draw: the polyline's first and last point in the point list (inclusive)
// and the segment's index within the polyline, which runs from point poly_start + local_b to the
// next. The vertex stage reads the neighbours on both sides for the joins.
struct CurveSegmentEntry {
  std::uint32_t poly_start = 0;
  std::uint32_t poly_end = 0;
  std::uint32_t local_b = 0;
  bool operator==(const CurveSegmentEntry&) const = default;
};

// What the GPU draw uploads: the points of every polyline of at least 2 points, concatenated as
// x, y pairs, and one entry per segment.
struct CurveStrokeGeometry {
  std::vector<float> points;
  std::vector<CurveSegmentEntry> segments;
};

class StrokedCurveLayer {
 public:
  // Checks every mode and criterion against one element (the curve), then computes the subpaths
  // and their polylines; the first broken rule ends the call.
  static StrokedCurveLayer create(StrokedCurveLayerParams params, ViewParams view);

  const StrokedCurveLayerParams& params() const { return params_; }
  const ViewParams& view() const { return view_; }
  const std::vector<Subpath>& subpaths() const { return subpaths_; }
  // One per subpath, in subpath order.
  const std::vector<Polyline>& polylines() const { return polylines_; }

  CurveStrokeGeometry gpu_geometry() const;

  async::Task<void> draw_gpu(const GpuContext& gpu, RenderPass& pass);
  async::Task<void> draw_svg(SvgContext& svg);

 private:
  StrokedCurveLayer(StrokedCurveLayerParams params, ViewParams view)
      : params_(std::move(params)), view_(std::move(view)) {}

  StrokedCurveLayerParams params_;
  ViewParams view_;
  std::vector<Subpath> subpaths_;
  std::vector<Polyline> polylines_;
};

}  // namespace vorla
