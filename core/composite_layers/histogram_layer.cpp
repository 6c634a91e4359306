/*
 * Reduces a list of numbers to counts per bin and leaves the drawing to a single child layer. A
 * prepare settles the range first, because the counts depend on it, then counts, then builds and
 * prepares the child from both results. The two reductions run through the memo as free functions
 * that take everything they need from their record. Drawing only forwards to the children left by
 * the last prepare, so a prepare must come first.
 */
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

// The values, hashed once for both keys of a prepare.
using HashedValues = memo::Hashed<SharedF32>;

// What the range of the values is found from.
struct RangeRecord {
  static constexpr std::string_view kMemoKind = "extent";
  HashedValues data;
};

// What the counts per bin are made from.
struct CountsRecord {
  // The counts change with the bin number and either end of the range as well as with the data, so
  // a record must carry all four.
  static constexpr std::string_view kMemoKind = "histogram";
  HashedValues data;
  std::uint32_t num_bins = 0;
  float lo = 0.0f;
  float hi = 0.0f;
};

// [minimum, maximum] of the values other than NaN: (+inf, -inf) for none, on both paths.
async::Task<std::vector<float>> data_range(const RangeRecord& r, const GpuContext* gpu) {
  const reduce::FgBgExtent extent = co_await reduce::reduce_extent(*r.data, {}, {}, gpu);
  co_return std::vector<float>{extent.background.first, extent.background.second};
}

async::Task<std::vector<float>> bin_counts(const CountsRecord& r, const GpuContext* gpu) {
  const reduce::FgBgHistogram counts =
      co_await reduce::reduce_histogram_with_known_extent(*r.data, r.num_bins, r.lo, r.hi, {}, {}, gpu);
  // The counts become floats here; a float holds every whole number exactly only up to 16,777,216.
  co_return std::vector<float>(counts.background.begin(), counts.background.end());
}

}  // namespace

std::unique_ptr<HistogramLayer> HistogramLayer::create(ViewParams view, HistogramLayerParams params) {
  reduce::check_layer_num_bins("HistogramLayer", params.layer_id, params.num_bins);
  // The charge reads `view.work`, so it has to come before the view is moved into the layer.
  charge_work(view.work.get(), shading_text::cat("its ", params.num_bins, " bins"),
              Work{.marks = params.num_bins});
  return std::unique_ptr<HistogramLayer>(new HistogramLayer(std::move(view), std::move(params)));
}

async::Task<PrepareResult> HistogramLayer::prepare(const GpuContext* gpu) {
  const HistogramLayerParams& p = params_;
  const bool cache = view_.cache_enabled;
  const HashedValues data(p.data);

  float lo = 0.0f, hi = 0.0f;
  if (p.data_min && p.data_max) {
    lo = *p.data_min;
    hi = *p.data_max;
  } else {
    RangeRecord record{data};
    const SharedF32 range = co_await use_memo_for(std::move(record), cache, &data_range, gpu);
    // The order is that of `data_range`: minimum, then maximum. Without any number in the data,
    // +inf and -inf go on unchanged to the counting and the child.
    lo = (*range)[0];
    hi = (*range)[1];
  }

  // Records are named, not built in the call: g++ 12 destroys a temporary made inside a co_await
  // expression twice.
  CountsRecord record{data, p.num_bins, lo, hi};
  const SharedF32 counts = co_await use_memo_for(std::move(record), cache, &bin_counts, gpu);
  // Starting from zero, counts of 2, 5 and 3 give 5, while no counts or only empty bins give 0.
  float highest = 0.0f;
  for (const float c : *counts) {
    if (c > highest) highest = c;
  }

  PrecomputedHistogramLayerParams bars;
  bars.layer_id = p.layer_id + "_precomputed_histogram_sublayer";
  bars.bounds = p.bounds;
  bars.orientation = p.orientation;
  bars.fill_color = p.fill_color;
  // The child gets the same ends and bin number that the counts were made with, so its bars match
  // the bins.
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
