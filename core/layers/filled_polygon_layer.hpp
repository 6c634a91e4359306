#pragma once
// FilledPolygonLayer: the interiors of polygon rings (ring k is element k), each ring filled on
// its own whatever its orientation, a ring inside another filled again rather than cut out. Built
// only by the polygon composite; the GPU draw hands the triangles to a triangulated layer, the SVG
// draw writes one closed filled path per ring of more than 2 points.
#include "core/layers/triangulated_layer.hpp"

namespace vorla {

using FilledPolygonLayerParams = FilledShapeParams<PolygonGeometry>;

class FilledPolygonLayer : public FilledShapeLayer<PolygonGeometry> {
 public:
  // Checks every mode and criterion against the ring count; the first broken rule ends the call.
  // The offsets are already known to lie within `polygons`. Every ring of more than 2 points is
  // triangulated at the first use of the triangles.
  static FilledPolygonLayer create(FilledPolygonLayerParams params, ViewParams view);

  async::Task<void> draw_svg(SvgContext& svg);

 private:
  using FilledShapeLayer::FilledShapeLayer;

  void make_triangles(NumericData& vertices, NumericData& vertex_color_index) const override;
};

}  // namespace vorla
