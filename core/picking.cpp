/*
 * Answers a pick at one screen position: after the shared preamble, the point is unprojected once
 * and offered to each layer in order.
 */
#include "core/picking.hpp"

namespace vorla {

async::Task<PickingResult> pick(RenderParams request, std::optional<StoreObjects> store_objects,
                                float screen_x, float screen_y) {
  Preamble p = co_await run_preamble(request, std::move(store_objects), false);
  PickingResult result;
  result.screen_coord = {screen_x, screen_y};
  result.data_coord = unproject(p.view.geometry(), std::nullopt, screen_x, screen_y);
  for (auto& layer : p.layers) {
    // Layers without an answer add nothing, so an index into layer_results is not a layer index.
    if (auto answer = layer->pick(screen_x, screen_y, result.data_coord)) {
      result.layer_results.push_back(std::move(*answer));
    }
  }
  co_return result;
}

}  // namespace vorla
