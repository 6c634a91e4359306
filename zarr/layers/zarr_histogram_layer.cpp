#include "zarr/layers/zarr_histogram_layer.hpp"

#include <cmath>
#include <limits>

#include "core/cache.hpp"
#include "core/composite_layer.hpp"
#include "core/composite_layers/precomputed_histogram_layer.hpp"
#include "core/compute/reduce.hpp"
#include "platform/failure.hpp"
#include "platform/log/log.hpp"
#include "platform/read/error.hpp"
#include "zarr/layers/timed_loads.hpp"
#include "zarr/zarr_numeric_data.hpp"

namespace vorla {

namespace {

using zarr_layers::Loaded;

constexpr const char* kLayerType = "ZarrHistogramLayer";

std::vector<float> as_floats(const std::vector<std::uint32_t>& counts) {
  return std::vector<float>(counts.begin(), counts.end());
}

using zarr_numeric_data::StoreRef;

// What both series are counted from: the value column and the filter.
struct ColumnSource {
  StoreRef store;
  std::string data_key;
  ZarrCriteriaList filtering;
};

// What the range of the filtered values is found from.
struct ExtentRecord {
  static constexpr std::string_view kMemoKind = "histogram_input_extent";
  ColumnSource source;
};

// What the background series is made from: its range, then its counts per bin.
struct BackgroundRecord {
  static constexpr std::string_view kMemoKind = "histogram_background";
  ColumnSource source;
  std::uint32_t num_bins = 0;
};

// What the foreground series is made from: the values that pass both criteria lists, counted over
// the background's range.
struct ForegroundRecord {
  static constexpr std::string_view kMemoKind = "histogram_foreground";
  ColumnSource source;
  ZarrCriteriaList selection;
  std::uint32_t num_bins = 0;
  float lo = 0.0f;
  float hi = 0.0f;
};

// How the loads below read: the column's own memo is used only when both the view and the layer
// ask for it, the criteria's and the series' when the view does.
struct Caching {
  bool cache = true;
  bool cache_column = true;
};

async::Task<std::shared_ptr<const NumericData>> load_column(const ColumnSource& s, Caching c) {
  return zarr_numeric_data::load_arr_as_numeric_data_memoized(zarr_numeric_data::ColumnRead{s.store, s.data_key},
                                                              c.cache_column);
}

async::Task<CriteriaList> resolve(const StoreRef& store, ZarrCriteriaList criteria, Caching c) {
  return zarr_emphasis_criteria::resolve_zarr_emphasis_criteria(store.store, store.name, std::move(criteria),
                                                                c.cache, store.identity);
}

// `column` and `filter`: what the record's source gave, already loaded by the caller.
async::Task<std::vector<float>> input_extent(const ExtentRecord&, std::shared_ptr<const NumericData> column,
                                             CriteriaList filter, const GpuContext* gpu) {
  const reduce::FgBgExtent extent = co_await reduce::reduce_extent(*column, filter, {}, gpu);
  co_return std::vector<float>{extent.background.first, extent.background.second};
}

// The value range of the filtered values, then their counts per bin: [lo, hi, counts...].
async::Task<std::vector<float>> load_background(const BackgroundRecord& r, Caching c, const GpuContext* gpu) {
  const auto column = co_await load_column(r.source, c);
  CriteriaList filter = co_await resolve(r.source.store, r.source.filtering, c);
  ExtentRecord extent{r.source};
  const SharedF32 range = co_await use_memo_for(std::move(extent), c.cache, &input_extent, column, filter, gpu);
  const float lo = (*range)[0];
  const float hi = (*range)[1];
  const reduce::FgBgHistogram counts = co_await reduce::reduce_histogram_with_known_extent(
      *column, r.num_bins, lo, hi, std::move(filter), {}, gpu);
  std::vector<float> out{lo, hi};
  out.insert(out.end(), counts.background.begin(), counts.background.end());
  co_return out;
}

// The counts per bin of the values that pass both criteria lists, over the background's range.
async::Task<std::vector<float>> load_foreground(const ForegroundRecord& r, Caching c, const GpuContext* gpu) {
  const auto column = co_await load_column(r.source, c);
  CriteriaList filter = co_await resolve(r.source.store, r.source.filtering, c);
  CriteriaList select = co_await resolve(r.source.store, r.selection, c);
  const reduce::FgBgHistogram counts = co_await reduce::reduce_histogram_with_known_extent(
      *column, r.num_bins, r.lo, r.hi, std::move(filter), std::move(select), gpu);
  co_return as_floats(counts.foreground);
}

// A stage's outcome (none: its limit passed) as its list, or nothing when the layer gives up on
// it. A slow store is a give-up; any other store error ends the call.
SharedF32 unwrap_or_bail(std::optional<Loaded<SharedF32>> outcome, const std::string& label) {
  if (!outcome) {
    log::system_info("Other error during ZarrHistogramLayer prepare (" + label +
                     "): TimedOut: future timed out");
    return nullptr;
  }
  if (auto* list = std::get_if<SharedF32>(&*outcome)) return *list;
  const zarr::Error& error = std::get<zarr::Error>(*outcome);
  if (zarr_layers::is_store_time_out(error)) return nullptr;
  throw Failure("Zarrs error during ZarrHistogramLayer prepare (" + label + "): " + error.debug());
}

// One stage under its own limit, counted from now.
async::Task<std::optional<Loaded<SharedF32>>> timed_stage(async::Task<SharedF32> stage,
                                                          std::chrono::steady_clock::duration limit) {
  try {
    co_return co_await zarr_layers::timed_load(std::move(stage), limit);
  } catch (const zarr_layers::LimitPassed&) {
    co_return std::nullopt;
  }
}

}  // namespace

ZarrHistogramLayer::ZarrHistogramLayer(ZarrHistogramLayerParams params, const ViewParams& view)
    : view_(view.clone()), params_(std::move(params)) {
  reduce::check_layer_num_bins("ZarrHistogramLayer", params_.layer_id, params_.num_bins);
  store_name_ = resolve_store_name(params_.store_name, view_);
  store_ = view_.get_store(store_name_);
}

LayerPtr construct_zarr_histogram_layer(nlohmann::ordered_json layer_params, const ViewParams& view) {
  return std::make_unique<ZarrHistogramLayer>(
      read::unwrap_json<ZarrHistogramLayerParams>(layer_params), view);
}

async::Task<PrepareResult> ZarrHistogramLayer::prepare(const GpuContext* gpu) {
  const ZarrHistogramLayerParams& p = params_;
  const auto limit = zarr_layers::load_time_limit(view_);
  const Caching caching{view_.cache_enabled, view_.cache_enabled && p.cache_data};
  // Records are named, not built in the calls: g++ 12 destroys a temporary made inside a co_await
  // expression twice.
  ColumnSource source;
  source.store = co_await zarr_numeric_data::store_ref(view_, store_, store_name_);
  source.data_key = p.data_key;
  source.filtering = p.filtering_criteria;

  BackgroundRecord background_record{source, p.num_bins};
  const SharedF32 background = unwrap_or_bail(
      co_await timed_stage(use_memo_for(std::move(background_record), caching.cache, &load_background, caching, gpu),
                           limit),
      "background histogram");
  if (!background) co_return 1;

  const std::vector<float>& b = *background;
  const float lo = b[0];
  const float hi = b[1];
  const SharedF32 counts = shared_f32(std::vector<float>(b.begin() + 2, b.end()));

  // The brush inverts positions over the layer's own plot area: its bounds, when it has them,
  // frame the bars, so they frame the scale too.
  ViewParams area = view_.clone();
  if (p.bounds) {
    const MarginParams& m = *p.bounds;
    area.margins = MarginParams{m.margin_left.value_or(0.0f), m.margin_right.value_or(0.0f),
                                m.margin_top.value_or(0.0f), m.margin_bottom.value_or(0.0f)};
  }
  const MarginParams m = area.margins.value_or(MarginParams{});
  const std::array<float, 4> visible = get_bounds(area);
  ScaleLinear scale;
  if (p.orientation == BarOrientation::Vertical) {
    scale.domain = {visible[0], visible[1]};
    scale.range = {m.margin_left.value_or(0.0f), double(area.width) - m.margin_right.value_or(0.0f)};
  } else {
    scale.domain = {visible[2], visible[3]};
    scale.range = {m.margin_bottom.value_or(0.0f),
                   double(area.height) - m.margin_top.value_or(0.0f)};
  }
  value_scale_ = scale;
  range_ = std::pair{lo, hi};
  float highest = 0.0f;
  for (const float c : *counts) {
    if (c > highest) highest = c;
  }
  highest_count_ = highest;

  // Its limit starts now, after the background stage.
  ForegroundRecord foreground_record{source, p.selection_criteria, p.num_bins, lo, hi};
  SharedF32 foreground = unwrap_or_bail(
      co_await timed_stage(use_memo_for(std::move(foreground_record), caching.cache, &load_foreground, caching, gpu),
                           limit),
      "foreground histogram");
  const PrepareResult answer = foreground ? 0 : 1;
  if (!foreground) foreground = shared_f32();

  PrecomputedHistogramLayerParams bars;
  bars.layer_id = p.layer_id + "_precomputed_histogram_sublayer";
  bars.bounds = p.bounds;
  bars.orientation = p.orientation;
  bars.bin_min = lo;
  bars.bin_max = hi;
  bars.num_bins = p.num_bins;
  bars.quantity_min = 0.0f;
  bars.quantity_max = highest;
  bars.quantity = std::move(foreground);
  bars.background_quantity = counts;
  bars.fill_color = p.fill_color;
  bars.background_fill_color = p.background_fill_color;
  children_.clear();
  children_.push_back(std::make_unique<PrecomputedHistogramLayer>(view_.clone(), std::move(bars)));
  co_await base_prepare_composite_layer(children_, gpu);
  co_return answer;
}

async::Task<void> ZarrHistogramLayer::draw_svg(SvgContext& svg) {
  co_await base_draw_composite_layer_svg(children_, svg);
}

async::Task<void> ZarrHistogramLayer::draw_gpu(const GpuContext& gpu, RenderPass& pass) {
  co_await base_draw_composite_layer(children_, gpu, pass);
}

std::optional<LayerBrushingResult> ZarrHistogramLayer::brush(
    const BrushParams& request, std::optional<std::vector<DataCoord>> /*data_vertices*/) {
  const bool vertical = params_.orientation == BarOrientation::Vertical;
  const BrushMode along = vertical ? BrushMode::RangeX : BrushMode::RangeY;
  if (request.brush_mode != along || !value_scale_) return std::nullopt;

  // NaN vertices never replace the running ends.
  float a = std::numeric_limits<float>::infinity();
  float b = -std::numeric_limits<float>::infinity();
  for (const ScreenCoord& v : request.screen_vertices) {
    const float p = vertical ? v.x : v.y;
    if (p < a) a = p;
    if (p > b) b = p;
  }
  if (!std::isfinite(a) || !std::isfinite(b)) return std::nullopt;
  const double u = value_scale_->invert(a);
  const double w = value_scale_->invert(b);

  LayerBrushingResult result;
  result.layer_id = params_.layer_id;
  result.info["min"] = read::plain_decimal(std::min(u, w));
  result.info["max"] = read::plain_decimal(std::max(u, w));
  return result;
}

std::optional<LayerExtentResult> ZarrHistogramLayer::extent() {
  if (!range_ || !highest_count_) return std::nullopt;
  const std::pair<float, float> counts{0.0f, *highest_count_};
  if (params_.orientation == BarOrientation::Vertical) {
    return LayerExtentResult{params_.layer_id, *range_, counts, std::nullopt};
  }
  return LayerExtentResult{params_.layer_id, counts, *range_, std::nullopt};
}

}  // namespace vorla
