/*
 * Declares the pick operation and its result, whose data coordinate is absent when the screen
 * point cannot be unprojected.
 */
#pragma once
#include <optional>
#include <vector>

#include "core/render.hpp"

namespace vorla {

struct PickingResult {
  std::optional<DataCoord> data_coord;
  ScreenCoord screen_coord;
  std::vector<LayerPickingResult> layer_results;  // layers that answered, in layer order
};

async::Task<PickingResult> pick(RenderParams request, std::optional<StoreObjects> store_objects,
                                float screen_x, float screen_y);

}  // namespace vorla
