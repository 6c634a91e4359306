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

#include "core/color_mode.hpp"
#include "core/emphasis_mode.hpp"
#include "core/layers/primitive_layer.hpp"
#include "core/numeric_data.hpp"
#include "core/render_traits.hpp"
#include "core/scalar_mode.hpp"
#include "core/units.hpp"

namespace vorla {

struct RectLayerParams {
  std::string layer_id;
  std::optional<MarginParams> bounds;
  UnitsMode data_unit_mode_x = UnitsMode::Data;
  UnitsMode data_unit_mode_y = UnitsMode::Data;
  std::optional<SizeMode> stroke_width;  // absent: no outline
  // Data only when both axes are in data units: a width needs one data-to-pixel scale.
  UnitsMode stroke_width_unit_mode = UnitsMode::Pixels;
  std::optional<std::array<float, 16>> model_matrix;  // column by column; absent: identity
  std::optional<ColorMode> fill_color;                // absent: black
  std::optional<OpacityMode> fill_opacity;            // absent: 1.0
  std::optional<ColorMode> stroke_color;              // absent: black
  std::optional<OpacityMode> stroke_opacity;          // absent: 1.0
  NumericData position_x0;                            // its length is the element count
  NumericData position_y0;
  NumericData position_x1;
  NumericData position_y1;
  CriteriaList selection_criteria;
  CriteriaList filtering_criteria;
  std::optional<RgbTuple> background_fill_color;    // absent: (200, 200, 200)
  std::optional<RgbTuple> background_stroke_color;  // absent: (200, 200, 200)
  std::optional<float> background_fill_opacity;
  std::optional<float> background_stroke_opacity;
  std::optional<float> background_stroke_width;  // in the stroke unit; outlines even without
                                                 // `stroke_width`
  bool enable_background_fill_color = true;
  bool enable_background_stroke_color = true;
  bool enable_background_fill_opacity = false;
  bool enable_background_stroke_opacity = false;
  bool enable_background_stroke_width = false;
};

constexpr auto describe(read::Tag<RectLayerParams>) {
  using P = RectLayerParams;
  return read::record<P>(
      "RectLayerParams", read::defaulted("layer_id", &P::layer_id),
      read::defaulted("bounds", &P::bounds),
      read::defaulted("data_unit_mode_x", &P::data_unit_mode_x),
      read::defaulted("data_unit_mode_y", &P::data_unit_mode_y),
      read::defaulted("stroke_width", &P::stroke_width),
      read::defaulted("stroke_width_unit_mode", &P::stroke_width_unit_mode),
      read::defaulted("model_matrix", &P::model_matrix),
      read::defaulted("fill_color", &P::fill_color),
      read::defaulted("fill_opacity", &P::fill_opacity),
      read::defaulted("stroke_color", &P::stroke_color),
      read::defaulted("stroke_opacity", &P::stroke_opacity),
      read::defaulted("position_x0", &P::position_x0),
      read::defaulted("position_y0", &P::position_y0),
      read::defaulted("position_x1", &P::position_x1),
      read::defaulted("position_y1", &P::position_y1),
      read::defaulted("selection_criteria", &P::selection_criteria),
      read::defaulted("filtering_criteria", &P::filtering_criteria),
      read::defaulted("background_fill_color", &P::background_fill_color),
      read::defaulted("background_stroke_color", &P::background_stroke_color),
      read::defaulted("background_fill_opacity", &P::background_fill_opacity),
      read::defaulted("background_stroke_opacity", &P::background_stroke_opacity),
      read::defaulted("background_stroke_width", &P::background_stroke_width),
      read::defaulted("enable_background_fill_color", &P::enable_background_fill_color),
      read::defaulted("enable_background_stroke_color", &P::enable_background_stroke_color),
      read::defaulted("enable_background_fill_opacity", &P::enable_background_fill_opacity),
      read::defaulted("enable_background_stroke_opacity", &P::enable_background_stroke_opacity),
      read::defaulted("enable_background_stroke_width", &P::enable_background_stroke_width));
}

class RectLayer final : public PreparedAndDraw {
 public:
  // Checks the stroke unit, every mode's and criterion's length against `position_x0`, then the
  // other three corner columns; the first broken rule ends the call.
  static std::unique_ptr<RectLayer> create(ViewParams view, RectLayerParams params);

  const RectLayerParams& params() const { return params_; }

  async::Task<PrepareResult> prepare(const GpuContext* gpu) override;
  async::Task<void> draw_svg(SvgContext& svg) override;
  async::Task<void> draw_gpu(const GpuContext& gpu, RenderPass& pass) override;
  std::optional<LayerPickingResult> pick(float screen_x, float screen_y,
                                         std::optional<DataCoord> data_coord) override;

 private:
  RectLayer(ViewParams view, RectLayerParams params)
      : view_(std::move(view)), params_(std::move(params)) {}

  ViewParams view_;
  RectLayerParams params_;
};

}  // namespace vorla
