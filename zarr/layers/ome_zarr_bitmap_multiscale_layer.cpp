/*
 * Builds the multiscale image layer from its JSON parameters and prepares its pyramid, turning
 * each tile the pyramid asks for into an OmeZarrBitmapLayer.
 */
#include "zarr/layers/ome_zarr_bitmap_multiscale_layer.hpp"

#include <utility>

namespace vorla {

LayerPtr OmeZarrBitmapMultiscaleLayer::construct(nlohmann::ordered_json layer_params, const ViewParams& view) {
  auto params = read::unwrap_json<OmeZarrBitmapMultiscaleLayerParams>(layer_params);
  ViewParams own = view.clone();
  // Name and store are both looked up in the layer's own clone of the view, and before that clone
  // is moved into the constructor.
  std::string name = resolve_store_name(params.store_name, own);
  SharedStore store = own.get_store(name);
  return LayerPtr(new OmeZarrBitmapMultiscaleLayer(std::move(params), std::move(own), std::move(name),
                                                   std::move(store)));
}

async::Task<PrepareResult> OmeZarrBitmapMultiscaleLayer::prepare(const GpuContext*) {
  co_return co_await prepare_pyramid(kMetadataKind, params_.group_path, params_.multiscale_index, params_.layer_id,
                                     [this](const TileSpec& spec) -> LayerPtr {
                                       // The tile gets its own clone of the view, but the lambda
                                       // reads `view_` and `params_` through `this`, so the layer
                                       // must outlive its prepare.
                                       return OmeZarrBitmapLayer::create(
                                           view_.clone(), tile_params<OmeZarrBitmapLayerParams>(spec, params_));
                                     });
}

}  // namespace vorla
