#pragma once
// LineLayer: independent straight segments, each from a source to a target point given by four
// numeric columns, stroked with a colour, width and opacity per segment or for all, filtered and
// emphasised by criteria. Drawn on the GPU as one quad per segment extruded sideways on screen
// (butt ends, hard edges), written to SVG as one line per visible segment, picked by the nearest
// segment.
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

inline constexpr StyleParts kLineStyle{.fill = false, .point_size = false,
                                       .outline = Outline::Always};

// The style (element_style.hpp) holds the stroke, its background and the criteria; the stroke
// width is data only when both axes are in data units, since it needs one data-to-pixel scale.
struct LineLayerParams : ElementStyle<kLineStyle> {
  std::string layer_id;
  std::optional<MarginParams> bounds;
  UnitsMode data_unit_mode_x = UnitsMode::Data;
  UnitsMode data_unit_mode_y = UnitsMode::Data;
  std::optional<std::array<float, 16>> model_matrix;  // column by column; absent: identity
  NumericData source_position_x;                      // its length is the element count
  NumericData source_position_y;
  NumericData target_position_x;
  NumericData target_position_y;
};

constexpr auto describe(read::Tag<LineLayerParams>) {
  using P = LineLayerParams;
  using read::defaulted;
  return element_style_record<P>(
      "LineLayerParams", defaulted("layer_id", &P::layer_id), defaulted("bounds", &P::bounds),
      defaulted("data_unit_mode_x", &P::data_unit_mode_x),
      defaulted("data_unit_mode_y", &P::data_unit_mode_y),
      defaulted("stroke_width_unit_mode", &P::stroke_width_unit_mode),
      defaulted("model_matrix", &P::model_matrix), defaulted("stroke_color", &P::stroke_color),
      defaulted("stroke_width", &P::stroke_width),
      defaulted("stroke_opacity", &P::stroke_opacity),
      defaulted("source_position_x", &P::source_position_x),
      defaulted("source_position_y", &P::source_position_y),
      defaulted("target_position_x", &P::target_position_x),
      defaulted("target_position_y", &P::target_position_y));
}

class LineLayer final : public PrimitiveLayer<LineLayerParams> {
 public:
  // Checks the stroke unit, every mode's and criterion's length against `source_position_x`, then
  // the other three coordinate columns; the first broken rule ends the call.
  static std::unique_ptr<LineLayer> create(ViewParams view, LineLayerParams params);

  async::Task<void> draw_svg(SvgContext& svg) override;
  async::Task<void> draw_gpu(const GpuContext& gpu, RenderPass& pass) override;
  std::optional<LayerPickingResult> pick(float screen_x, float screen_y,
                                         std::optional<DataCoord> data_coord) override;

 private:
  using PrimitiveLayer::PrimitiveLayer;
};

}  // namespace vorla
