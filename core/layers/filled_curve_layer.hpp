#pragma once
// FilledCurveLayer: the interior of one curve, every subpath filled on its own (a subpath inside
// another is filled again, not cut out) from the triangulation of its flattening. The curve is one element
// (index 0). Built only by the curve composite; the GPU draw hands the triangles to a
// triangulated layer, the SVG draw writes one filled path per subpath.
#include <cstdint>
#include <vector>

#include "core/layers/curve_and_polygon_utils.hpp"
#include "core/layers/triangulated_layer.hpp"

namespace vorla {

using FilledCurveLayerParams = FilledShapeParams<CurveGeometry>;

// The fill triangles of subpaths: corners as x, y pairs, three corners per triangle. Each
// subpath's flattening is one ring; a closing point that repeats the start is dropped, and rings
// of fewer than 3 points or of no area give no triangles. The triangles of subpaths that cross
// themselves are added to `overlap`.
std::vector<float> curve_fill_triangles(const std::vector<Subpath>& subpaths,
                                        std::uint32_t subdivisions, OverlapPixels& overlap);

class FilledCurveLayer : public FilledShapeLayer<CurveGeometry> {
 public:
  // Checks every mode and criterion against one element (the curve), then computes the subpaths;
  // the first broken rule ends the call. The triangles are made at their first use.
  static FilledCurveLayer create(FilledCurveLayerParams params, ViewParams view);

  const std::vector<Subpath>& subpaths() const { return subpaths_; }

  async::Task<void> draw_svg(SvgContext& svg);

 private:
  using FilledShapeLayer::FilledShapeLayer;

  void make_triangles(NumericData& vertices, NumericData& vertex_color_index) const override;

  std::vector<Subpath> subpaths_;
};

}  // namespace vorla
