/*
 * Answers a brush by running the request's preamble for its view and layers, unprojecting the
 * screen vertices once through that view, and offering both forms to each layer in turn.
 */
#include "core/brushing.hpp"

namespace vorla {

std::optional<std::vector<DataCoord>> unproject_vertices(const ViewParams& view,
                                                         const std::vector<ScreenCoord>& vertices) {
  std::vector<DataCoord> out;
  out.reserve(vertices.size());
  const ViewGeometry geometry = view.geometry();
  for (const auto& v : vertices) {
    auto c = unproject(geometry, std::nullopt, v.x, v.y);
    if (!c) return std::nullopt;  // the remaining vertices are not unprojected
    out.push_back(*c);
  }
  // With no vertices this is a present but empty list, distinct from the absent one.
  return out;
}

// Parameters are taken by value, so the task still owns them after suspending in the preamble.
async::Task<BrushingResult> brush(RenderParams request, std::optional<StoreObjects> store_objects,
                                  BrushParams brush_params) {
  Preamble p = co_await run_preamble(request, std::move(store_objects), false);
  BrushingResult result;
  auto data_vertices = unproject_vertices(p.view, brush_params.screen_vertices);
  for (auto& layer : p.layers) {
    // Layers are asked even when `data_vertices` is absent. Those without an answer leave no gap,
    // so a result's index need not be its layer's index.
    if (auto answer = layer->brush(brush_params, data_vertices)) {
      result.layer_results.push_back(std::move(*answer));
    }
  }
  co_return result;
}

}  // namespace vorla
