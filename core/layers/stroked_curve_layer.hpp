#pragma once
// StrokedCurveLayer: the outline of one curve (the flattened subpaths of a path command list) as
// one stroked shape with round joins between segments and round caps at both ends of every
// subpath. The curve is one element: its colour, width, opacity and criteria are read at index 0.
// Built only by the curve composite, which checks the modes' lengths first; on the GPU every
// segment is one instance of a 38-vertex strip whose joins and caps the vertex stage generates, in
// SVG every subpath is one path element.
#include <cstdint>
#include <vector>

#include "core/layers/curve_and_polygon_utils.hpp"
#include "core/layers/shape_params.hpp"
#include "core/render_traits.hpp"

namespace vorla {

using StrokedCurveLayerParams = StrokedShapeParams<CurveGeometry>;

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

class StrokedCurveLayer : public ShapeSubLayer<StrokedCurveLayerParams> {
 public:
  // Checks every mode and criterion against one element (the curve), then computes the subpaths
  // and their polylines; the first broken rule ends the call.
  static StrokedCurveLayer create(StrokedCurveLayerParams params, ViewParams view);

  const std::vector<Subpath>& subpaths() const { return subpaths_; }
  // One per subpath, in subpath order.
  const std::vector<Polyline>& polylines() const { return polylines_; }

  CurveStrokeGeometry gpu_geometry() const;

  async::Task<void> draw_gpu(const GpuContext& gpu, RenderPass& pass);
  async::Task<void> draw_svg(SvgContext& svg);

 private:
  using ShapeSubLayer::ShapeSubLayer;

  std::vector<Subpath> subpaths_;
  std::vector<Polyline> polylines_;
};

}  // namespace vorla
