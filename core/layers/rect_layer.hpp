#pragma once
// RectLayer: axis-aligned rectangles, one per element, each spanned by two opposite corners from
// four numeric columns (in either order on each axis), with a fill and an outline coloured and
// made transparent per element or uniformly, filtered and emphasised by criteria. Drawn on the
// GPU as one quad per rectangle widened by half the outline, written to SVG as one rect per
// visible element, picked by containment (the topmost rectangle wins).
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "core/layers/element_style.hpp"
#include "core/layers/primitive_layer.hpp"
#include "core/numeric_data.hpp"
#include "core/render_traits.hpp"
#include "core/units.hpp"

namespace vorla {

inline constexpr StyleParts kRectStyle{.fill = true, .point_size = false,
                                       .outline = Outline::Optional};

// The style (element_style.hpp) holds the fill, the outline, their backgrounds and the criteria;
// the outline width is data only when both axes are in data units, since it needs one
// data-to-pixel scale.
struct RectLayerParams : ElementStyle<kRectStyle> {
  std::string layer_id;
  std::optional<MarginParams> bounds;
  UnitsMode data_unit_mode_x = UnitsMode::Data;
  UnitsMode data_unit_mode_y = UnitsMode::Data;
  std::optional<std::array<float, 16>> model_matrix;  // column by column; absent: identity
  NumericData position_x0;                            // its length is the element count
  NumericData position_y0;
  NumericData position_x1;
  NumericData position_y1;
};

constexpr auto describe(read::Tag<RectLayerParams>) {
  using P = RectLayerParams;
  using read::defaulted;
  return element_style_record<P>(
      "RectLayerParams", defaulted("layer_id", &P::layer_id), defaulted("bounds", &P::bounds),
      defaulted("data_unit_mode_x", &P::data_unit_mode_x),
      defaulted("data_unit_mode_y", &P::data_unit_mode_y),
      defaulted("stroke_width", &P::stroke_width),
      defaulted("stroke_width_unit_mode", &P::stroke_width_unit_mode),
      defaulted("model_matrix", &P::model_matrix), defaulted("fill_color", &P::fill_color),
      defaulted("fill_opacity", &P::fill_opacity), defaulted("stroke_color", &P::stroke_color),
      defaulted("stroke_opacity", &P::stroke_opacity),
      defaulted("position_x0", &P::position_x0), defaulted("position_y0", &P::position_y0),
      defaulted("position_x1", &P::position_x1), defaulted("position_y1", &P::position_y1));
}

class RectLayer final : public PrimitiveLayer<RectLayerParams> {
 public:
  // Checks the stroke unit, every mode's and criterion's length against `position_x0`, then the
  // other three corner columns; the first broken rule ends the call.
  static std::unique_ptr<RectLayer> create(ViewParams view, RectLayerParams params);

  async::Task<void> draw_svg(SvgContext& svg) override;
  async::Task<void> draw_gpu(const GpuContext& gpu, RenderPass& pass) override;
  std::optional<LayerPickingResult> pick(float screen_x, float screen_y,
                                         std::optional<DataCoord> data_coord) override;

 private:
  using PrimitiveLayer::PrimitiveLayer;
};

}  // namespace vorla
