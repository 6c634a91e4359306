#pragma once
// PointLayer: a scatter plot. One disc or square per element, placed by two numeric columns,
// sized, coloured and made transparent per element or uniformly, optionally outlined (inward),
// filtered and emphasised by criteria. Drawn on the GPU as one instanced quad per point, written
// to SVG as one circle or rectangle per visible point, picked by the nearest point.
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

enum class PointShapeMode : std::uint32_t { Square = 0, Circle = 1 };
constexpr auto describe(read::Tag<PointShapeMode>) {
  return read::names<PointShapeMode>("PointShapeMode", "Square", "Circle");
}

inline constexpr StyleParts kPointStyle{.fill = true, .point_size = true,
                                        .outline = Outline::Optional};

// The style (element_style.hpp) holds the fill, the radius, the outline, their backgrounds and
// the criteria; the radius is in `point_radius_unit_mode_x`, the outline in
// `stroke_width_unit_mode`.
struct PointLayerParams : ElementStyle<kPointStyle> {
  std::string layer_id;
  std::optional<MarginParams> bounds;
  UnitsMode data_unit_mode_x = UnitsMode::Data;
  UnitsMode data_unit_mode_y = UnitsMode::Data;
  // Must equal the y mode: points are round or square, never elliptic.
  UnitsMode point_radius_unit_mode_x = UnitsMode::Pixels;
  UnitsMode point_radius_unit_mode_y = UnitsMode::Pixels;
  PointShapeMode point_shape_mode = PointShapeMode::Circle;
  std::optional<std::array<float, 16>> model_matrix;  // column by column; absent: identity
  NumericData position_x;                             // its length is the element count
  NumericData position_y;
};

constexpr auto describe(read::Tag<PointLayerParams>) {
  using P = PointLayerParams;
  using read::defaulted;
  return element_style_record<P>(
      "PointLayerParams", defaulted("layer_id", &P::layer_id), defaulted("bounds", &P::bounds),
      defaulted("data_unit_mode_x", &P::data_unit_mode_x),
      defaulted("data_unit_mode_y", &P::data_unit_mode_y),
      defaulted("point_radius_unit_mode_x", &P::point_radius_unit_mode_x),
      defaulted("point_radius_unit_mode_y", &P::point_radius_unit_mode_y),
      defaulted("point_shape_mode", &P::point_shape_mode),
      defaulted("model_matrix", &P::model_matrix), defaulted("point_radius", &P::point_radius),
      defaulted("fill_color", &P::fill_color), defaulted("fill_opacity", &P::fill_opacity),
      defaulted("stroke_width_unit_mode", &P::stroke_width_unit_mode),
      defaulted("stroke_color", &P::stroke_color),
      defaulted("stroke_opacity", &P::stroke_opacity),
      defaulted("stroke_width", &P::stroke_width), defaulted("position_x", &P::position_x),
      defaulted("position_y", &P::position_y));
}

class PointLayer final : public PrimitiveLayer<PointLayerParams> {
 public:
  // Checks the radius units, every column's length against `position_x`, then `position_y`'s;
  // the first broken rule ends the call.
  static std::unique_ptr<PointLayer> create(ViewParams view, PointLayerParams params);

  async::Task<void> draw_svg(SvgContext& svg) override;
  async::Task<void> draw_gpu(const GpuContext& gpu, RenderPass& pass) override;
  std::optional<LayerPickingResult> pick(float screen_x, float screen_y,
                                         std::optional<DataCoord> data_coord) override;

 private:
  using PrimitiveLayer::PrimitiveLayer;
};

}  // namespace vorla
