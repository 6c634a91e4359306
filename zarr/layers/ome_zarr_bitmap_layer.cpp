#include "zarr/layers/ome_zarr_bitmap_layer.hpp"

#include "core/zarr.hpp"
#include "platform/failure.hpp"
#include "platform/zarr/error.hpp"
#include "zarr/zarr_numeric_data.hpp"

namespace vorla {

LayerPtr OmeZarrBitmapLayer::construct(nlohmann::ordered_json layer_params, const ViewParams& view) {
  OmeZarrBitmapLayerParams params = read::unwrap_json<OmeZarrBitmapLayerParams>(layer_params);
  return create(view.clone(), std::move(params));
}

std::unique_ptr<OmeZarrBitmapLayer> OmeZarrBitmapLayer::create(ViewParams view,
                                                               OmeZarrBitmapLayerParams params) {
  std::string name = resolve_store_name(params.store_name, view);
  SharedStore store = view.get_store(name);
  return std::unique_ptr<OmeZarrBitmapLayer>(
      new OmeZarrBitmapLayer(std::move(view), std::move(params), std::move(name), std::move(store)));
}

async::Task<NumericData> OmeZarrBitmapLayer::load_tile_data() const {
  OmeZarrTileSource source;
  source.store = store_;
  source.store_name = store_name_;
  source.store_description = zarr_numeric_data::store_description(view_, store_name_);
  source.array_path = params_.array_path;
  source.array_metadata = params_.array_metadata;
  source.array_shape = params_.array_shape;
  source.array_dimension_order = params_.array_dimension_order;
  source.target_z = params_.target_z;
  source.target_t = params_.target_t;
  source.slice_x = params_.slice_x;
  source.slice_y = params_.slice_y;
  for (const OmeZarrChannelSetting& c : params_.channel_settings) source.c_indices.push_back(c.c_index);
  source.cache_enabled = view_.cache_enabled;
  return load_ome_zarr_tile_data(std::move(source));
}

async::Task<PrepareResult> OmeZarrBitmapLayer::prepare(const GpuContext* gpu) {
  std::optional<NumericData> data;
  try {
    data = co_await async::with_timeout(load_tile_data(), view_time_limit(view_));
  } catch (const zarr::Error& e) {
    if (zarr_bridge::is_timed_out_zarrs_error(e)) co_return 1;
    throw Failure("Zarrs error during OmeZarrBitmapLayer prepare: " + e.debug());
  }
  // Too slow: the layer stays as it was, and the result's last byte asks for another render.
  if (!data) co_return 1;

  const OmeZarrRegion region =
      ome_zarr_region(params_.array_shape, params_.array_dimension_order, params_.slice_x,
                      params_.slice_y, params_.channel_settings.size());
  OmeZarrInnerImage image = ome_zarr_inner_image(region, params_.channel_settings.size());
  BitmapLayerParams inner;
  inner.layer_id = params_.layer_id;
  inner.bounds = params_.bounds;
  inner.data_unit_mode_x = UnitsMode::Data;
  inner.data_unit_mode_y = UnitsMode::Data;
  inner.pixel_offset = image.pixel_offset;
  inner.model_matrix = params_.model_matrix;
  inner.dimension_order = image.dimension_order;
  inner.shape = std::move(image.shape);
  for (const OmeZarrChannelSetting& c : params_.channel_settings)
    inner.channel_settings.push_back(to_bitmap_channel_settings(c));
  inner.opacity = params_.opacity;
  inner.data = std::move(*data);

  inner_.reset();
  std::unique_ptr<BitmapLayer> layer = BitmapLayer::create(view_.clone(), std::move(inner));
  const PrepareResult result = co_await layer->prepare(gpu);
  inner_ = std::move(layer);
  co_return result;
}

async::Task<void> OmeZarrBitmapLayer::draw_svg(SvgContext& svg) {
  if (inner_) co_await inner_->draw_svg(svg);
}

async::Task<void> OmeZarrBitmapLayer::draw_gpu(const GpuContext& gpu, RenderPass& pass) {
  if (inner_) co_await inner_->draw_gpu(gpu, pass);
}

std::optional<LayerPickingResult> OmeZarrBitmapLayer::pick(float screen_x, float screen_y,
                                                           std::optional<DataCoord> data_coord) {
  if (!inner_) return std::nullopt;
  std::optional<LayerPickingResult> result = inner_->pick(screen_x, screen_y, data_coord);
  if (!result) return std::nullopt;
  add_whole_array_position(
      *result, ome_zarr_region(params_.array_shape, params_.array_dimension_order, params_.slice_x,
                               params_.slice_y, params_.channel_settings.size()));
  return result;
}

}  // namespace vorla
