/*
 * Builds the multiscale mask layer from its JSON parameters and prepares its pyramid, turning each
 * tile the pyramid asks for into an OmeZarrBitmaskLayer that shares the layer's outline-width
 * unit.
 */
#include "zarr/layers/ome_zarr_bitmask_multiscale_layer.hpp"

#include <utility>

namespace vorla {

LayerPtr OmeZarrBitmaskMultiscaleLayer::construct(nlohmann::ordered_json layer_params, const ViewParams& view) {
  auto params = read::unwrap_json<OmeZarrBitmaskMultiscaleLayerParams>(layer_params);
  ViewParams own = view.clone();
  std::string name = resolve_store_name(params.store_name, own);
  // This must come before the return, which moves both `own` and `name` away.
  SharedStore store = own.get_store(name);
  return LayerPtr(new OmeZarrBitmaskMultiscaleLayer(std::move(params), std::move(own), std::move(name),
                                                    std::move(store)));
}

async::Task<PrepareResult> OmeZarrBitmaskMultiscaleLayer::prepare(const GpuContext*) {
  co_return co_await prepare_pyramid(kMetadataKind, params_.group_path, params_.multiscale_index, params_.layer_id,
                                     [this](const TileSpec& spec) -> LayerPtr {
                                       auto p = tile_params<OmeZarrBitmaskLayerParams>(spec, params_);
                                       // The unit belongs to the mask layers alone, and a tile's
                                       // own default is pixels. Setting it on each tile keeps
                                       // outlines measured alike across tiles and levels.
                                       p.stroke_width_unit_mode = params_.stroke_width_unit_mode;
                                       return OmeZarrBitmaskLayer::create(view_.clone(), std::move(p));
                                     });
}

}  // namespace vorla
