#pragma once
// ZarrBarPlotLayer: a bar chart whose category names and bar heights are two arrays of a Zarr
// store (variable-length strings and int64). Prepare loads both together under the view's time
// limit, memoised per worker thread, and builds an inner bar plot over them, which then draws and
// picks.
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/color_mode.hpp"
#include "core/composite_layers/bar_plot_layer.hpp"
#include "core/render_traits.hpp"

namespace vorla {

struct ZarrBarPlotLayerParams {
  std::string layer_id;
  std::optional<MarginParams> bounds;
  BarOrientation orientation = BarOrientation::Vertical;
  std::optional<std::string> store_name;
  std::string identifier_key;  // the category names
  std::string quantity_key;    // the bar heights
  std::optional<ColorMode> fill_color;
};

constexpr auto describe(read::Tag<ZarrBarPlotLayerParams>) {
  using P = ZarrBarPlotLayerParams;
  using read::defaulted;
  return read::record<P>("ZarrBarPlotLayerParams", defaulted("layer_id", &P::layer_id),
                         defaulted("bounds", &P::bounds), defaulted("orientation", &P::orientation),
                         defaulted("store_name", &P::store_name),
                         defaulted("identifier_key", &P::identifier_key),
                         defaulted("quantity_key", &P::quantity_key),
                         defaulted("fill_color", &P::fill_color));
}

class ZarrBarPlotLayer final : public PreparedAndDraw {
 public:
  // Ends the call when the store name cannot be resolved.
  ZarrBarPlotLayer(ZarrBarPlotLayerParams params, const ViewParams& view);

  const ZarrBarPlotLayerParams& params() const { return params_; }
  // The bar plot of the last prepare that loaded both arrays; none before.
  const BarPlotLayer* inner() const { return inner_.get(); }

  // 1 when a load gave up on the time limit (the layer keeps what it had), else 0.
  async::Task<PrepareResult> prepare(const GpuContext* gpu) override;
  async::Task<void> draw_svg(SvgContext& svg) override;
  async::Task<void> draw_gpu(const GpuContext& gpu, RenderPass& pass) override;
  std::optional<LayerPickingResult> pick(float screen_x, float screen_y,
                                         std::optional<DataCoord> data_coord) override;

 private:
  std::unique_ptr<BarPlotLayer> inner_;
  ViewParams view_;
  ZarrBarPlotLayerParams params_;
  std::string store_name_;
  SharedStore store_;
};

LayerPtr construct_zarr_bar_plot_layer(nlohmann::ordered_json layer_params, const ViewParams& view);

}  // namespace vorla
