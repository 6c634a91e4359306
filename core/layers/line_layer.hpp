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

#include "core/color_mode.hpp"
#include "core/emphasis_mode.hpp"
#include "core/layers/primitive_layer.hpp"
#include "core/numeric_data.hpp"
#include "core/render_traits.hpp"
#include "core/scalar_mode.hpp"
#include "core/units.hpp"

namespace vorla {

struct LineLayerParams {
  std::string layer_id;
  std::optional<MarginParams> bounds;
  UnitsMode data_unit_mode_x = UnitsMode::Data;
  UnitsMode data_unit_mode_y = UnitsMode::Data;
  // Data only when both axes are in data units: a width needs one data-to-pixel scale.
  UnitsMode stroke_width_unit_mode = UnitsMode::Pixels;
  std::optional<std::array<float, 16>> model_matrix;  // column by column; absent: identity
  std::optional<ColorMode> stroke_color;              // absent: black
  std::optional<SizeMode> stroke_width = SizeMode{UniformSize{1.0f}};        // absent also 1.0
  std::optional<OpacityMode> stroke_opacity = OpacityMode{UniformOpacity{1.0f}};  // absent 1.0
  NumericData source_position_x;  // its length is the element count
  NumericData source_position_y;
  NumericData target_position_x;
  NumericData target_position_y;
  CriteriaList selection_criteria;
  CriteriaList filtering_criteria;
  std::optional<RgbTuple> background_stroke_color;  // absent: (200, 200, 200)
  std::optional<float> background_stroke_opacity;
  std::optional<float> background_stroke_width;  // in the stroke unit
  bool enable_background_stroke_color = true;
  bool enable_background_stroke_opacity = false;
  bool enable_background_stroke_width = false;
};

constexpr auto describe(read::Tag<LineLayerParams>) {
  using P = LineLayerParams;
  return read::record<P>(
      "LineLayerParams", read::defaulted("layer_id", &P::layer_id),
      read::defaulted("bounds", &P::bounds),
      read::defaulted("data_unit_mode_x", &P::data_unit_mode_x),
      read::defaulted("data_unit_mode_y", &P::data_unit_mode_y),
      read::defaulted("stroke_width_unit_mode", &P::stroke_width_unit_mode),
      read::defaulted("model_matrix", &P::model_matrix),
      read::defaulted("stroke_color", &P::stroke_color),
      read::defaulted("stroke_width", &P::stroke_width),
      read::defaulted("stroke_opacity", &P::stroke_opacity),
      read::defaulted("source_position_x", &P::source_position_x),
      read::defaulted("source_position_y", &P::source_position_y),
      read::defaulted("target_position_x", &P::target_position_x),
      read::defaulted("target_position_y", &P::target_position_y),
      read::defaulted("selection_criteria", &P::selection_criteria),
      read::defaulted("filtering_criteria", &P::filtering_criteria),
      read::defaulted("background_stroke_color", &P::background_stroke_color),
      read::defaulted("background_stroke_opacity", &P::background_stroke_opacity),
      read::defaulted("background_stroke_width", &P::background_stroke_width),
      read::defaulted("enable_background_stroke_color", &P::enable_background_stroke_color),
      read::defaulted("enable_background_stroke_opacity", &P::enable_background_stroke_opacity),
      read::defaulted("enable_background_stroke_width", &P::enable_background_stroke_width));
}

class LineLayer final : public PreparedAndDraw {
 public:
  // Checks the stroke unit, every mode's and criterion's length against `source_position_x`, then
  // the other three coordinate columns; the first broken rule ends the call.
  static std::unique_ptr<LineLayer> create(ViewParams view, LineLayerParams params);

  const LineLayerParams& params() const { return params_; }

  async::Task<PrepareResult> prepare(const GpuContext* gpu) override;
  async::Task<void> draw_svg(SvgContext& svg) override;
  async::Task<void> draw_gpu(const GpuContext& gpu, RenderPass& pass) override;
  std::optional<LayerPickingResult> pick(float screen_x, float screen_y,
                                         std::optional<DataCoord> data_coord) override;

 private:
  LineLayer(ViewParams view, LineLayerParams params)
      : view_(std::move(view)), params_(std::move(params)) {}

  ViewParams view_;
  LineLayerParams params_;
};

}  // namespace vorla
