#pragma once
// CurveLayer: one curve given as path commands, drawn as its outline (round joins and caps), its
// interior, or both, through a stroked and a filled sub-layer built once by the constructor. The
// curve is one element. Pick answers the filled sub-layer when the point lies inside a subpath,
// else the nearest segment of the outline at any distance.
#include <memory>

#include "core/composite_layers/stroked_and_filled_layer.hpp"
#include "core/layers/filled_curve_layer.hpp"
#include "core/layers/stroked_curve_layer.hpp"

namespace vorla {

struct CurveLayerParams : StrokedAndFilledParams<CurveGeometry> {};

constexpr auto describe(read::Tag<CurveLayerParams>) {
  using P = CurveLayerParams;
  using read::defaulted;
  return stroked_and_filled_record<P>(
      "CurveLayerParams", defaulted("commands", &P::commands),
      defaulted("subdivisions", &P::subdivisions), defaulted("stroked", &P::stroked),
      defaulted("filled", &P::filled), defaulted("stroke_color", &P::stroke_color),
      defaulted("stroke_width", &P::stroke_width), defaulted("fill_color", &P::fill_color),
      defaulted("stroke_opacity", &P::stroke_opacity),
      defaulted("fill_opacity", &P::fill_opacity));
}

class CurveLayer final
    : public StrokedAndFilledLayer<CurveLayerParams, StrokedCurveLayer, FilledCurveLayer> {
 public:
  // The unit rule (a width in data units needs one data-to-pixel scale, so both axes in data
  // units; whichever children are asked for), then the stroked child (`stroked`) and the
  // filled child (`filled`), each checking its modes against the one element and computing its
  // geometry; the first broken rule ends the call.
  static std::unique_ptr<CurveLayer> create(const ViewParams& view, CurveLayerParams params);

 private:
  using StrokedAndFilledLayer::StrokedAndFilledLayer;

  std::optional<LayerPickingResult> pick_inside(const FilledCurveLayer& filled,
                                                glm::vec2 m) const override;
  std::optional<LayerPickingResult> pick_nearest(const StrokedCurveLayer& stroked,
                                                 glm::vec2 m) const override;
};

}  // namespace vorla
