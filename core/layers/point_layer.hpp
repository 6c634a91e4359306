#pragma once
// PointLayer: a scatter plot. One disc or square per element, placed by two numeric columns,
// sized, coloured and made transparent per element or uniformly, optionally outlined (inward),
// filtered and emphasised by criteria. Drawn on the GPU as one instanced quad per point, written
// to SVG as one circle or rectangle per visible point, picked by the nearest point.
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "core/color_mode.hpp"
#include "core/emphasis_mode.hpp"
#include "core/layers/primitive_layer.hpp"
#include "core/numeric_data.hpp"
#include "core/render_traits.hpp"
#include "core/scalar_mode.hpp"
#include "core/units.hpp"

namespace vorla {

enum class PointShapeMode : std::uint32_t { Square = 0, Circle = 1 };
constexpr auto describe(read::Tag<PointShapeMode>) {
  return read::names<PointShapeMode>("PointShapeMode", "Square", "Circle");
}

struct PointLayerParams {
  std::string layer_id;
  std::optional<MarginParams> bounds;
  UnitsMode data_unit_mode_x = UnitsMode::Data;
  UnitsMode data_unit_mode_y = UnitsMode::Data;
  // Must equal the y mode: points are round or square, never elliptic.
  UnitsMode point_radius_unit_mode_x = UnitsMode::Pixels;
  UnitsMode point_radius_unit_mode_y = UnitsMode::Pixels;
  PointShapeMode point_shape_mode = PointShapeMode::Circle;
  std::optional<std::array<float, 16>> model_matrix;  // column by column; absent: identity
  std::optional<SizeMode> point_radius = SizeMode{UniformSize{1.0f}};  // absent also means 1.0
  std::optional<ColorMode> fill_color;                                 // absent: black
  std::optional<OpacityMode> fill_opacity;                             // absent: 1.0
  UnitsMode stroke_width_unit_mode = UnitsMode::Pixels;
  std::optional<ColorMode> stroke_color;      // absent: black
  std::optional<OpacityMode> stroke_opacity;  // absent: 1.0
  std::optional<SizeMode> stroke_width;       // absent: no outline
  NumericData position_x;                     // its length is the element count
  NumericData position_y;
  CriteriaList selection_criteria;
  CriteriaList filtering_criteria;
  std::optional<RgbTuple> background_fill_color;    // absent: (200, 200, 200)
  std::optional<RgbTuple> background_stroke_color;  // absent: (200, 200, 200)
  std::optional<float> background_fill_opacity;
  std::optional<float> background_stroke_opacity;
  std::optional<float> background_point_radius;  // in the radius unit
  std::optional<float> background_stroke_width;  // in the stroke unit; outlines even without
                                                 // `stroke_width`
  bool enable_background_fill_color = true;
  bool enable_background_stroke_color = true;
  bool enable_background_fill_opacity = false;
  bool enable_background_stroke_opacity = false;
  bool enable_background_point_radius = false;
  bool enable_background_stroke_width = false;
};

constexpr auto describe(read::Tag<PointLayerParams>) {
  using P = PointLayerParams;
  return read::record<P>(
      "PointLayerParams", read::defaulted("layer_id", &P::layer_id),
      read::defaulted("bounds", &P::bounds),
      read::defaulted("data_unit_mode_x", &P::data_unit_mode_x),
      read::defaulted("data_unit_mode_y", &P::data_unit_mode_y),
      read::defaulted("point_radius_unit_mode_x", &P::point_radius_unit_mode_x),
      read::defaulted("point_radius_unit_mode_y", &P::point_radius_unit_mode_y),
      read::defaulted("point_shape_mode", &P::point_shape_mode),
      read::defaulted("model_matrix", &P::model_matrix),
      read::defaulted("point_radius", &P::point_radius),
      read::defaulted("fill_color", &P::fill_color),
      read::defaulted("fill_opacity", &P::fill_opacity),
      read::defaulted("stroke_width_unit_mode", &P::stroke_width_unit_mode),
      read::defaulted("stroke_color", &P::stroke_color),
      read::defaulted("stroke_opacity", &P::stroke_opacity),
      read::defaulted("stroke_width", &P::stroke_width),
      read::defaulted("position_x", &P::position_x),
      read::defaulted("position_y", &P::position_y),
      read::defaulted("selection_criteria", &P::selection_criteria),
      read::defaulted("filtering_criteria", &P::filtering_criteria),
      read::defaulted("background_fill_color", &P::background_fill_color),
      read::defaulted("background_stroke_color", &P::background_stroke_color),
      read::defaulted("background_fill_opacity", &P::background_fill_opacity),
      read::defaulted("background_stroke_opacity", &P::background_stroke_opacity),
      read::defaulted("background_point_radius", &P::background_point_radius),
      read::defaulted("background_stroke_width", &P::background_stroke_width),
      read::defaulted("enable_background_fill_color", &P::enable_background_fill_color),
      read::defaulted("enable_background_stroke_color", &P::enable_background_stroke_color),
      read::defaulted("enable_background_fill_opacity", &P::enable_background_fill_opacity),
      read::defaulted("enable_background_stroke_opacity", &P::enable_background_stroke_opacity),
      read::defaulted("enable_background_point_radius", &P::enable_background_point_radius),
      read::defaulted("enable_background_stroke_width", &P::enable_background_stroke_width));
}

class PointLayer final : public PreparedAndDraw {
 public:
  // Checks the radius units, every column's length against `position_x`, then `position_y`'s;
  // the first broken rule ends the call.
  static std::unique_ptr<PointLayer> create(ViewParams view, PointLayerParams params);

  const PointLayerParams& params() const { return params_; }

  async::Task<PrepareResult> prepare(const GpuContext* gpu) override;
  async::Task<void> draw_svg(SvgContext& svg) override;
  async::Task<void> draw_gpu(const GpuContext& gpu, RenderPass& pass) override;
  std::optional<LayerPickingResult> pick(float screen_x, float screen_y,
                                         std::optional<DataCoord> data_coord) override;

 private:
  PointLayer(ViewParams view, PointLayerParams params)
      : view_(std::move(view)), params_(std::move(params)) {}

  ViewParams view_;
  PointLayerParams params_;
};

}  // namespace vorla
