#pragma once
// ZarrHistogramLayer: the histogram of one numeric array of a Zarr store, drawn as two series over
// the same bins: behind, the values that the filtering criteria let through (grey); in front,
// those that the selection criteria let through as well. The criteria columns lie in the store
// too. Prepare reduces both series through timed, memoised loads and builds an inner precomputed
// histogram that draws the bars and both axes. The layer answers range brushes along its value
// axis, with the brushed range of values, and extent queries.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/color_mode.hpp"
#include "core/d3/scale.hpp"
#include "core/render_traits.hpp"
#include "zarr/zarr_emphasis_criteria.hpp"

namespace vorla {

struct ZarrHistogramLayerParams {
  std::string layer_id;
  std::optional<MarginParams> bounds;
  BarOrientation orientation = BarOrientation::Vertical;  // Vertical: values along x
  std::optional<std::string> store_name;
  std::string data_key;  // the values
  std::uint32_t num_bins = 50;
  bool cache_data = true;  // false keeps the value column itself out of the memo
  std::optional<RgbTuple> fill_color;
  ZarrCriteriaList selection_criteria;  // which values form the foreground
  ZarrCriteriaList filtering_criteria;  // which values are counted at all
  std::optional<RgbTuple> background_fill_color;
};

constexpr auto describe(read::Tag<ZarrHistogramLayerParams>) {
  using P = ZarrHistogramLayerParams;
  using read::defaulted;
  return read::record<P>(
      "ZarrHistogramLayerParams", defaulted("layer_id", &P::layer_id),
      defaulted("bounds", &P::bounds), defaulted("orientation", &P::orientation),
      defaulted("store_name", &P::store_name), defaulted("data_key", &P::data_key),
      defaulted("num_bins", &P::num_bins), defaulted("cache_data", &P::cache_data),
      defaulted("fill_color", &P::fill_color),
      defaulted("selection_criteria", &P::selection_criteria),
      defaulted("filtering_criteria", &P::filtering_criteria),
      defaulted("background_fill_color", &P::background_fill_color));
}

class ZarrHistogramLayer final : public PreparedAndDraw {
 public:
  // Ends the call when `num_bins` is 0 or beyond what may be allocated, and when the store name
  // cannot be resolved.
  ZarrHistogramLayer(ZarrHistogramLayerParams params, const ViewParams& view);

  const ZarrHistogramLayerParams& params() const { return params_; }
  // After a prepare that got past the background: the one precomputed histogram.
  const std::vector<LayerPtr>& children() const { return children_; }

  // 1 when either series gave up on the time limit: without the background nothing is built;
  // without the foreground the bars are built with an empty foreground.
  async::Task<PrepareResult> prepare(const GpuContext* gpu) override;
  async::Task<void> draw_svg(SvgContext& svg) override;
  async::Task<void> draw_gpu(const GpuContext& gpu, RenderPass& pass) override;
  // A range brush along the value axis ({"min", "max"} in data values), inverted over the layer's
  // own plot area; nothing for other modes or before the background is known.
  std::optional<LayerBrushingResult> brush(
      const BrushParams& request, std::optional<std::vector<DataCoord>> data_vertices) override;
  // The value range along the value axis and 0 to the highest background count along the other.
  std::optional<LayerExtentResult> extent() override;

 private:
  ViewParams view_;
  ZarrHistogramLayerParams params_;
  std::string store_name_;
  SharedStore store_;
  std::vector<LayerPtr> children_;
  std::optional<std::pair<float, float>> range_;
  std::optional<float> highest_count_;
  std::optional<ScaleLinear> value_scale_;
};

LayerPtr construct_zarr_histogram_layer(nlohmann::ordered_json layer_params, const ViewParams& view);

}  // namespace vorla
