#pragma once
#include <vector>

#include "core/render.hpp"

namespace vorla {

struct BrushingResult {
  std::vector<LayerBrushingResult> layer_results;  // layers that answered, in layer order
};

// Every vertex unprojected in order; one outside the plot area makes the list absent for all.
std::optional<std::vector<DataCoord>> unproject_vertices(const ViewParams& view,
                                                         const std::vector<ScreenCoord>& vertices);

async::Task<BrushingResult> brush(RenderParams request, std::optional<StoreObjects> store_objects,
                                  BrushParams brush_params);

}  // namespace vorla
