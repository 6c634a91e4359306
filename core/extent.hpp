#pragma once
#include <vector>

#include "core/render.hpp"

namespace vorla {

struct ExtentResult {
  std::vector<LayerExtentResult> layer_results;  // layers that answered, in layer order
};

async::Task<ExtentResult> extent(RenderParams request, std::optional<StoreObjects> store_objects);

}  // namespace vorla
