#include "zarr/layers/ome_zarr_bitmap_layer.hpp"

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
  return load_ome_zarr_tile_data(ome_zarr_tile_source(params_, view_, store_, store_name_));
}

async::Task<PrepareResult> OmeZarrBitmapLayer::prepare(const GpuContext* gpu) {
  std::optional<NumericData> data =
      co_await load_within_time_limit(load_tile_data(), view_, "OmeZarrBitmapLayer");
  // Too slow: the layer stays as it was, and the result's last byte asks for another render.
  if (!data) co_return 1;

  const OmeZarrRegion region =
      ome_zarr_region(params_.array_shape, params_.array_dimension_order, params_.slice_x,
                      params_.slice_y, params_.channel_settings.size());
  BitmapLayerParams inner;
  place_inner_image(inner, params_, ome_zarr_inner_image(region, params_.channel_settings.size()),
                    std::move(*data));
  for (const OmeZarrChannelSetting& c : params_.channel_settings)
    inner.channel_settings.push_back(to_bitmap_channel_settings(c));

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
