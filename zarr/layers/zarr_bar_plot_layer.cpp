#include "zarr/layers/zarr_bar_plot_layer.hpp"

#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "core/cache.hpp"
#include "core/work_bounds.hpp"
#include "platform/failure.hpp"
#include "zarr/layers/timed_loads.hpp"
#include "zarr/zarr_numeric_data.hpp"

namespace vorla {

namespace {

// What the bars' names are read from.
struct NamesRead {
  static constexpr std::string_view kMemoKind = "cat_bytes";
  zarr_numeric_data::StoreRef store;
  std::string path;
};

// What the bars' heights are read from.
struct HeightsRead {
  static constexpr std::string_view kMemoKind = "quant_bytes";
  zarr_numeric_data::StoreRef store;
  std::string path;
};

// Every element of a variable-length string array; another data type is a store error. The layer
// id only names the layer in a refusal.
async::Task<std::vector<std::string>> load_names(const NamesRead& read, std::string layer_id) {
  const std::string& path = read.path;
  const zarr::Array array = co_await zarr_layers::open_whole_column(read.store.store, path);
  // One bar per name: refused from the metadata, before the names are read.
  check_work_count("ZarrBarPlotLayer", layer_id, "the length of " + path,
                   zarr::ArraySubset::whole(array.shape()).num_elements(), kMaxMarksAlongCanvas,
                   "the bars the largest canvas can show");
  co_return co_await array.retrieve_array_subset_strings(zarr::ArraySubset::whole(array.shape()));
}

// Every element of an int64 array, each rounded to the nearest 32-bit float; another data type is
// a store error.
async::Task<std::vector<float>> load_heights(const HeightsRead& read) {
  const zarr::Array array = co_await zarr_layers::open_whole_column(read.store.store, read.path);
  const std::vector<std::int64_t> wide = co_await array.retrieve_all<std::int64_t>();
  std::vector<float> heights(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) heights[i] = static_cast<float>(wide[i]);
  co_return heights;
}

}  // namespace

ZarrBarPlotLayer::ZarrBarPlotLayer(ZarrBarPlotLayerParams params, const ViewParams& view)
    : view_(view.clone()), params_(std::move(params)) {
  store_name_ = resolve_store_name(params_.store_name, view_);
  store_ = view_.get_store(store_name_);
}

LayerPtr construct_zarr_bar_plot_layer(nlohmann::ordered_json layer_params, const ViewParams& view) {
  return std::make_unique<ZarrBarPlotLayer>(read::unwrap_json<ZarrBarPlotLayerParams>(layer_params),
                                            view);
}

async::Task<PrepareResult> ZarrBarPlotLayer::prepare(const GpuContext* gpu) {
  const ZarrBarPlotLayerParams& p = params_;
  const auto limit = zarr_layers::load_time_limit(view_);
  const bool cache = view_.cache_enabled;
  const zarr_numeric_data::StoreRef store = co_await zarr_numeric_data::store_ref(view_, store_, store_name_);

  std::vector<std::string> paths{p.identifier_key, p.quantity_key};
  if (!co_await zarr_layers::check_arrays_from_metadata(store, std::move(paths), limit, "ZarrBarLayer", cache)) co_return 1;
  // Records are named, not built in the call: g++ 12 destroys a temporary made inside a co_await
  // expression twice.
  NamesRead names_read{store, p.identifier_key};
  HeightsRead heights_read{store, p.quantity_key};
  auto loaded = co_await zarr_layers::join_timed_loads(
      limit, use_memo_for(std::move(names_read), cache, &load_names, p.layer_id),
      use_memo_for(std::move(heights_read), cache, &load_heights));
  // On a give-up, whatever inner layer an earlier prepare built stays. The names come first, so
  // when both failed only their error counts.
  if (!loaded || zarr_layers::gives_up_on_store_error(*loaded, "ZarrBarLayer")) co_return 1;
  auto& [names, heights] = *loaded;

  BarPlotLayerParams bars;
  bars.layer_id = p.layer_id + "_bar_plot_sublayer";
  bars.bounds = p.bounds;
  bars.data_unit_mode_for_identifier_dim = UnitsMode::Pixels;
  bars.data_unit_mode_for_quantity_dim = UnitsMode::Data;
  bars.orientation = p.orientation;
  bars.identifier = std::get<0>(names);
  bars.quantity = std::get<0>(heights);
  bars.fill_color = p.fill_color;
  auto layer = BarPlotLayer::create(view_.clone(), std::move(bars));
  co_await layer->prepare(gpu);
  inner_ = std::move(layer);
  co_return 0;
}

async::Task<void> ZarrBarPlotLayer::draw_svg(SvgContext& svg) {
  if (inner_) co_await inner_->draw_svg(svg);
}

async::Task<void> ZarrBarPlotLayer::draw_gpu(const GpuContext& gpu, RenderPass& pass) {
  if (inner_) co_await inner_->draw_gpu(gpu, pass);
}

std::optional<LayerPickingResult> ZarrBarPlotLayer::pick(float screen_x, float screen_y,
                                                         std::optional<DataCoord> data_coord) {
  // Without a view coordinate the inner layer's own bounds may still reach the point.
  if (!inner_ || (data_coord && !std::holds_alternative<TwoD>(*data_coord))) return std::nullopt;
  return inner_->pick(screen_x, screen_y, data_coord);
}

}  // namespace vorla
