#pragma once
// BarPlotLayer: a bar chart over named categories. Bar i is named by entry i of `identifier` and
// is as long as entry i of `quantity`, in data units. Each prepare lays the bars across the bands
// of a band scale over the names (in pixels of the plot area, inset 2 px from both band edges) and
// rebuilds its children: one rect layer holding every bar, then a linear quantity axis and a band
// category axis, each unless switched off. Picks answer the bar under the cursor's column.
// Store-backed bar plots fill the record themselves and build the layer through `create`.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/color_mode.hpp"
#include "core/layers/text_layer.hpp"
#include "core/render_traits.hpp"
#include "core/shared_list.hpp"
#include "core/units.hpp"
#include "platform/read/read.hpp"

namespace vorla {

struct BarPlotLayerParams {
  std::string layer_id;                // also the rect child's id
  std::optional<MarginParams> bounds;  // the rect child's; the layout uses the view's margins
  // Picks are answered only for Pixels.
  UnitsMode data_unit_mode_for_identifier_dim = UnitsMode::Pixels;
  // Kept for the request's sake: bar lengths are always in data units.
  UnitsMode data_unit_mode_for_quantity_dim = UnitsMode::Data;
  BarOrientation orientation = BarOrientation::Vertical;  // Vertical: categories along x
  SharedTexts identifier = std::make_shared<const std::vector<std::string>>();
  SharedF32 quantity = shared_f32();  // at least one value per name; the rest are ignored
  std::optional<ColorMode> fill_color;  // absent: the rect layer's own fill
  std::optional<bool> render_categorical_axis;   // absent counts as true
  std::optional<bool> render_quantitative_axis;  // absent counts as true
};

constexpr auto describe(read::Tag<BarPlotLayerParams>) {
  using P = BarPlotLayerParams;
  return read::record<P>(
      "BarPlotLayerParams", read::required("layer_id", &P::layer_id),
      read::optional("bounds", &P::bounds),
      read::required("data_unit_mode_for_identifier_dim", &P::data_unit_mode_for_identifier_dim),
      read::required("data_unit_mode_for_quantity_dim", &P::data_unit_mode_for_quantity_dim),
      read::required("orientation", &P::orientation),
      read::required("identifier", &P::identifier), read::required("quantity", &P::quantity),
      read::optional("fill_color", &P::fill_color),
      read::optional("render_categorical_axis", &P::render_categorical_axis),
      read::optional("render_quantitative_axis", &P::render_quantitative_axis));
}

class BarPlotLayer final : public PreparedAndDraw {
 public:
  // Ends the call when `quantity` holds fewer values than `identifier` has names: a bar without a
  // length could be neither drawn nor picked.
  static std::unique_ptr<BarPlotLayer> create(ViewParams view, BarPlotLayerParams params);

  const BarPlotLayerParams& params() const { return params_; }
  // The children of the last prepare: the rect child, then the quantity axis and the category
  // axis when they are drawn.
  const std::vector<LayerPtr>& children() const { return children_; }

  // Always answers 0, whatever the children answer.
  async::Task<PrepareResult> prepare(const GpuContext* gpu) override;
  async::Task<void> draw_svg(SvgContext& svg) override;
  async::Task<void> draw_gpu(const GpuContext& gpu, RenderPass& pass) override;
  // Vertical bars with the identifier axis in pixels only: the bar whose column (an equal share of
  // the plot area's width per name) holds the screen x, whatever the screen y. A cursor left of
  // the plot area or at a NaN x answers bar 0; nothing answers past the last bar, for horizontal
  // bars, or for other unit modes.
  std::optional<LayerPickingResult> pick(float screen_x, float screen_y,
                                         std::optional<DataCoord> data_coord) override;

 private:
  BarPlotLayer(ViewParams view, BarPlotLayerParams params)
      : view_(std::move(view)), params_(std::move(params)) {}

  ViewParams view_;
  BarPlotLayerParams params_;
  std::vector<LayerPtr> children_;
};

}  // namespace vorla
