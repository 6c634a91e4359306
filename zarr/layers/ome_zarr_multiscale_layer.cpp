#include "zarr/layers/ome_zarr_multiscale_layer.hpp"

#include <utility>

namespace vorla {

async::Task<PrepareResult> OmeZarrMultiscaleLayer::prepare_pyramid(std::string_view metadata_kind,
                                                                   const std::optional<std::string>& group_path,
                                                                   std::optional<std::uint64_t> multiscale_index,
                                                                   const std::string& layer_id, TileBuilder build) {
  auto metadata = co_await use_memo_multiscale_metadata(metadata_kind, view_, store_name_, store_,
                                                        group_path.value_or("/"), multiscale_index.value_or(0));
  // Too slow: nothing changes, and the result's last byte asks for another render.
  if (!metadata) co_return 1;
  co_return co_await tiles_.prepare(std::move(metadata), view_, bounds_, layer_id, std::move(build));
}

async::Task<void> OmeZarrMultiscaleLayer::draw_svg(SvgContext& svg) { co_await tiles_.draw_svg(svg); }

async::Task<void> OmeZarrMultiscaleLayer::draw_gpu(const GpuContext& gpu, RenderPass& pass) {
  co_await tiles_.draw_gpu(gpu, pass);
}

std::optional<LayerPickingResult> OmeZarrMultiscaleLayer::pick(float screen_x, float screen_y,
                                                               std::optional<DataCoord> data_coord) {
  // The tile is chosen where the tiles draw: in the layer's own plot area when it has bounds.
  return tiles_.pick(screen_x, screen_y,
                     layer_pick_coord(view_.geometry(), bounds_, screen_x, screen_y, std::move(data_coord)));
}

}  // namespace vorla
