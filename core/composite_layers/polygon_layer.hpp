#pragma once
// PolygonLayer: a set of polygon rings given as a flat coordinate column and an offsets column,
// drawn as outlines (miter joins), interiors, or both, through a stroked and a filled sub-layer
// built once by the constructor. Ring k is element k; rings are independent shapes, never holes.
// Pick answers the filled sub-layer's last ring holding the point, else the ring with the nearest
// outline at any distance.
#include <memory>

#include "core/composite_layers/stroked_and_filled_layer.hpp"
#include "core/layers/filled_polygon_layer.hpp"
#include "core/layers/stroked_polygon_layer.hpp"

namespace vorla {

struct PolygonLayerParams : StrokedAndFilledParams<PolygonGeometry> {};

constexpr auto describe(read::Tag<PolygonLayerParams>) {
  using P = PolygonLayerParams;
  using read::defaulted;
  return stroked_and_filled_record<P>(
      "PolygonLayerParams", defaulted("polygons", &P::polygons),
      defaulted("polygon_offsets", &P::polygon_offsets), defaulted("stroked", &P::stroked),
      defaulted("filled", &P::filled), defaulted("stroke_color", &P::stroke_color),
      defaulted("stroke_width", &P::stroke_width),
      defaulted("stroke_opacity", &P::stroke_opacity), defaulted("fill_color", &P::fill_color),
      defaulted("fill_opacity", &P::fill_opacity));
}

class PolygonLayer final
    : public StrokedAndFilledLayer<PolygonLayerParams, StrokedPolygonLayer, FilledPolygonLayer> {
 public:
  // Checks the offsets against the coordinate column, then builds the stroked child (`stroked`)
  // and the filled child (`filled`), each checking its modes against the ring count and computing
  // its geometry; the first broken rule ends the call.
  static std::unique_ptr<PolygonLayer> create(const ViewParams& view, PolygonLayerParams params);

 private:
  using StrokedAndFilledLayer::StrokedAndFilledLayer;

  std::optional<LayerPickingResult> pick_inside(const FilledPolygonLayer& filled,
                                                glm::vec2 m) const override;
  std::optional<LayerPickingResult> pick_nearest(const StrokedPolygonLayer& stroked,
                                                 glm::vec2 m) const override;
};

}  // namespace vorla
