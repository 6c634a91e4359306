#include "core/composite_layers/histogram_layer.hpp"

#include "core/cache.hpp"
#include "core/composite_layers/precomputed_histogram_layer.hpp"
#include "core/composite_layer.hpp"
#include "core/compute/reduce.hpp"
#include "core/shading_text.hpp"
#include "core/registry.hpp"

namespace vorla {

namespace {

LayerPtr construct_histogram_layer(nlohmann::ordered_json layer_params, const ViewParams& view) {
  return HistogramLayer::create(view.clone(), read::unwrap_json<HistogramLayerParams>(layer_params));
}

LayerRegistration registration("HistogramLayer", &construct_histogram_layer);

// [minimum, maximum] of the values other than NaN: (+inf, -inf) for none, on both paths.
async::Task<std::vector<float>> data_range(SharedF32 data, const GpuContext* gpu) {
  const reduce::FgBgExtent extent = co_await reduce::reduce_extent(std::move(data), {}, {}, gpu);
  co_return std::vector<float>{extent.background.first, extent.background.second};
}

async::Task<std::vector<float>> bin_counts(SharedF32 data, std::uint32_t num_bins, float lo,
                                           float hi, const GpuContext* gpu) {
  const reduce::FgBgHistogram counts = co_await reduce::reduce_histogram_with_known_extent(
      std::move(data), num_bins, lo, hi, {}, {}, gpu);
  co_return std::vector<float>(counts.background.begin(), counts.background.end());
}

}  // namespace

std::unique_ptr<HistogramLayer> HistogramLayer::create(ViewParams view, HistogramLayerParams params) {
  reduce::check_layer_num_bins("HistogramLayer", params.layer_id, params.num_bins);
  charge_work(view.work.get(), shading_text::cat("its ", params.num_bins, " bins"),
              Work{.marks = params.num_bins});
  return std::unique_ptr<HistogramLayer>(new HistogramLayer(std::move(view), std::move(params)));
}

async::Task<PrepareResult> HistogramLayer::prepare(const GpuContext* gpu) {
  const HistogramLayerParams& p = params_;
  const bool cache = view_.cache_enabled;
  // The keys carry the data's length and SHA-256 digest, so another call under the same layer id
  // with other values never bins with this data's range or counts.
  const std::vector<float>& values = *p.data;
  const std::string data_key =
      content_key(values.data(), values.size() * sizeof(float), values.size());

  float lo = 0.0f, hi = 0.0f;
  if (p.data_min && p.data_max) {
    lo = *p.data_min;
    hi = *p.data_max;
  } else {
    const MemoKey range_key{std::string("extent"), p.layer_id, data_key};
    const SharedF32 range = co_await use_memo_vec_f32(range_key, cache, data_range(p.data, gpu));
    lo = (*range)[0];
    hi = (*range)[1];
  }

  // Named, not braced in the call: g++ 12 cannot keep a braced list of literals across co_await.
  const MemoKey counts_key{std::string("histogram"), p.layer_id, std::to_string(p.num_bins),
                           read::plain_decimal(lo), read::plain_decimal(hi), data_key};
  const SharedF32 counts =
      co_await use_memo_vec_f32(counts_key, cache, bin_counts(p.data, p.num_bins, lo, hi, gpu));
  float highest = 0.0f;
  for (const float c : *counts) {
    if (c > highest) highest = c;
  }

  PrecomputedHistogramLayerParams bars;
  bars.layer_id = p.layer_id + "_precomputed_histogram_sublayer";
  bars.bounds = p.bounds;
  bars.orientation = p.orientation;
  bars.fill_color = p.fill_color;
  bars.bin_min = lo;
  bars.bin_max = hi;
  bars.num_bins = p.num_bins;
  bars.quantity_min = 0.0f;
  bars.quantity_max = highest;
  bars.quantity = counts;
  children_.clear();
  children_.push_back(std::make_unique<PrecomputedHistogramLayer>(view_.clone(), std::move(bars)));
  co_await children_.front()->prepare(gpu);
  co_return 0;
}

async::Task<void> HistogramLayer::draw_svg(SvgContext& svg) {
  co_await base_draw_composite_layer_svg(children_, svg);
}

async::Task<void> HistogramLayer::draw_gpu(const GpuContext& gpu, RenderPass& pass) {
  co_await base_draw_composite_layer(children_, gpu, pass);
}

}  // namespace vorla
