/*
 * Runs the shared preamble for the request, then asks each layer in order for its extent, keeping
 * only the answers given.
 */
#include "core/extent.hpp"

namespace vorla {

async::Task<ExtentResult> extent(RenderParams request, std::optional<StoreObjects> store_objects) {
  Preamble p = co_await run_preamble(request, std::move(store_objects), false);
  ExtentResult result;
  for (auto& layer : p.layers) {
    if (auto answer = layer->extent()) result.layer_results.push_back(std::move(*answer));
  }
  co_return result;
}

}  // namespace vorla
