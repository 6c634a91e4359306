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


// A float64 array as the nearest 32-bit floats; any other data type is a store error.
async::Task<std::vector<float>> load_positions(zarr::StorePtr store, std::string path) {
  const zarr::Array array = co_await zarr_layers::open_whole_column(std::move(store), std::move(path));
  const std::vector<double> wide = co_await array.retrieve_all<double>();
  co_return std::vector<float>(wide.begin(), wide.end());
}

// Keys name the layer and the array they were read from (and the store's description): a layer
// whose keys change under the same id is not served the old arrays.
MemoKey position_key(const char* kind, const std::string& store_name, const std::string& layer_id,
                     const std::string& path, const std::optional<std::string>& description) {
  return zarr_numeric_data::described({kind, store_name, layer_id, path}, description);
}

}  // namespace

ZarrPoint3dLayer::ZarrPoint3dLayer(ZarrPoint3dLayerParams params, const ViewParams& view)
    : view_(view.clone()), params_(std::move(params)) {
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
  const std::optional<std::string> description = co_await zarr_numeric_data::store_memo_part(view_, store_name_);
  // The codes' tag differs from the 2-D layer's, whose keys are built another way.
  const MemoKey x_key = position_key("x_bytes", store_name_, p.layer_id, p.x_key, description);
  const MemoKey y_key = position_key("y_bytes", store_name_, p.layer_id, p.y_key, description);
  const MemoKey z_key = position_key("z_bytes", store_name_, p.layer_id, p.z_key, description);
  const MemoKey codes_key =
      position_key("point3d_l_bytes", store_name_, p.layer_id, color_key, description);

  std::vector<std::string> paths{p.x_key, p.y_key, p.z_key, color_key};
  if (!co_await zarr_layers::check_arrays_from_metadata(store_, std::move(paths), limit, "ZarrPoint3dLayer"))
    co_return 1;
  auto loaded = co_await zarr_layers::join_timed_loads(
      limit, use_memo_vec_f32(x_key, cache, load_positions(store_, p.x_key)),
      use_memo_vec_f32(y_key, cache, load_positions(store_, p.y_key)),
      use_memo_vec_f32(z_key, cache, load_positions(store_, p.z_key)),
      use_memo_vec_i32(codes_key, cache, zarr_layers::load_color_codes(store_, color_key)));
  // On a give-up, whatever inner layer an earlier prepare built stays.
  if (!loaded || zarr_layers::gives_up_on_store_error(*loaded, "ZarrPoint3dLayer")) co_return 1;
  auto& [x, y, z, codes] = *loaded;

  Point3dLayerParams inner;
  inner.layer_id = p.layer_id;
  inner.bounds = p.bounds;
  inner.point_radius = p.point_radius;
  inner.point_shape_mode = p.point_shape_mode;
  inner.fill_color = ColorMode{CategoricalParams{NumericData(std::get<0>(codes)), CategoricalColormap::Tableau10}};
  inner.position_x = NumericData(std::get<0>(x));
  inner.position_y = NumericData(std::get<0>(y));
  inner.position_z = NumericData(std::get<0>(z));

  auto layer = Point3dLayer::create(view_.clone(), std::move(inner));
  co_await layer->prepare(gpu);
  inner_ = std::move(layer);
  co_return 0;
}

async::Task<void> ZarrPoint3dLayer::draw_gpu(const GpuContext& gpu, RenderPass& pass) {
  if (inner_) co_await inner_->draw_gpu(gpu, pass);
}

std::optional<LayerPickingResult> ZarrPoint3dLayer::pick(float screen_x, float screen_y,
                                                         std::optional<DataCoord> data_coord) {
  if (!inner_ || !data_coord || !std::holds_alternative<ThreeD>(*data_coord)) return std::nullopt;
  return inner_->pick(screen_x, screen_y, data_coord);
}

}  // namespace vorla
