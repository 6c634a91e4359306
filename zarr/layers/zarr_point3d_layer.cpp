/*
 * Turns four named arrays of a store into one prepared Point3dLayer and forwards GPU draws and 3-D
 * picks to it. The constructor settles which store is read; prepare runs a metadata check on the
 * paths, then loads the three coordinates and the colour codes together and hands them to a fresh
 * inner layer. Drawing and picking look only at inner_, which is replaced as the last step of a
 * successful prepare, so before the first one they do nothing.
 */
#include "zarr/layers/zarr_point3d_layer.hpp"

#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "core/cache.hpp"
#include "core/color_mode.hpp"
#include "platform/failure.hpp"
#include "zarr/layers/timed_loads.hpp"
#include "zarr/zarr_numeric_data.hpp"

namespace vorla {

namespace {


// What one coordinate of the points is read from.
struct PositionsRead {
  static constexpr std::string_view kMemoKind = "positions_f32";
  zarr_numeric_data::StoreRef store;
  std::string path;
};

// A float64 array as the nearest 32-bit floats; any other data type is a store error.
async::Task<std::vector<float>> load_positions(const PositionsRead& read) {
  const zarr::Array array = co_await zarr_layers::open_whole_column(read.store.store, read.path);
  // The narrowing below rounds what a float cannot hold: 16777217.0 becomes 16777216.0f, so points
  // that close together can coincide.
  const std::vector<double> wide = co_await array.retrieve_all<double>();
  co_return std::vector<float>(wide.begin(), wide.end());
}

}  // namespace

ZarrPoint3dLayer::ZarrPoint3dLayer(ZarrPoint3dLayerParams params, const ViewParams& view)
    : view_(view.clone()), params_(std::move(params)) {
  // The argument has been moved from by now, so the name is read from params_.
  store_name_ = resolve_store_name(params_.store_name, view_);
  store_ = view_.get_store(store_name_);
}

LayerPtr construct_zarr_point3d_layer(nlohmann::ordered_json layer_params, const ViewParams& view) {
  return std::make_unique<ZarrPoint3dLayer>(read::unwrap_json<ZarrPoint3dLayerParams>(layer_params), view);
}

async::Task<PrepareResult> ZarrPoint3dLayer::prepare(const GpuContext* gpu) {
  const ZarrPoint3dLayerParams& p = params_;
  const auto limit = zarr_layers::load_time_limit(view_);
  const bool cache = view_.cache_enabled;
  const std::string color_key = zarr_layers::required_color_key(p.color_key);
  const zarr_numeric_data::StoreRef store = co_await zarr_numeric_data::store_ref(view_, store_, store_name_);

  std::vector<std::string> paths{p.x_key, p.y_key, p.z_key, color_key};
  // The four paths go through this check before the loads start; a false answer leaves inner_ as
  // it was.
  if (!co_await zarr_layers::check_arrays_from_metadata(store, std::move(paths), limit, "ZarrPoint3dLayer", cache))
    co_return 1;
  // Records are named, not built in the call: g++ 12 destroys a temporary made inside a co_await
  // expression twice.
  PositionsRead x{store, p.x_key}, y{store, p.y_key}, z{store, p.z_key};
  zarr_layers::ColorCodesRead codes{store, color_key};
  // The order x, y, z, codes must match the structured binding below. The coordinates share one
  // type, so swapping two of them would still compile and would silently exchange axes.
  auto loaded = co_await zarr_layers::join_timed_loads(
      limit, use_memo_for(std::move(x), cache, &load_positions), use_memo_for(std::move(y), cache, &load_positions),
      use_memo_for(std::move(z), cache, &load_positions),
      use_memo_for(std::move(codes), cache, &zarr_layers::read_color_codes));
  // On a give-up, whatever inner layer an earlier prepare built stays.
  if (!loaded || zarr_layers::gives_up_on_store_error(*loaded, "ZarrPoint3dLayer")) co_return 1;
  // Past the check above each element is read as its first alternative, the loaded value;
  // std::get<0> throws on an element that holds the other one.
  auto& [x_values, y_values, z_values, code_values] = *loaded;

  Point3dLayerParams inner;
  inner.layer_id = p.layer_id;
  inner.bounds = p.bounds;
  inner.point_radius = p.point_radius;
  inner.point_shape_mode = p.point_shape_mode;
  inner.fill_color = ColorMode{CategoricalParams{NumericData(std::get<0>(code_values)), CategoricalColormap::Tableau10}};
  inner.position_x = NumericData(std::get<0>(x_values));
  inner.position_y = NumericData(std::get<0>(y_values));
  inner.position_z = NumericData(std::get<0>(z_values));

  auto layer = Point3dLayer::create(view_.clone(), std::move(inner));
  co_await layer->prepare(gpu);
  // Stored only once prepared: if creation or preparation throws, inner_ still holds the earlier
  // layer, or none.
  inner_ = std::move(layer);
  co_return 0;
}

async::Task<void> ZarrPoint3dLayer::draw_gpu(const GpuContext& gpu, RenderPass& pass) {
  if (inner_) co_await inner_->draw_gpu(gpu, pass);
}

std::optional<LayerPickingResult> ZarrPoint3dLayer::pick(float screen_x, float screen_y,
                                                         std::optional<DataCoord> data_coord) {
  // A pick without a data coordinate, or with one that is not 3-D, finds nothing.
  if (!inner_ || !data_coord || !std::holds_alternative<ThreeD>(*data_coord)) return std::nullopt;
  return inner_->pick(screen_x, screen_y, data_coord);
}

}  // namespace vorla
