#pragma once
// Composite layers prepare and draw their children one after another, in list order.
#include <vector>

#include "core/render_traits.hpp"

namespace vorla {

// Prepares every child in turn (the next starts when the previous has finished) and answers 1
// when any child did.
async::Task<PrepareResult> base_prepare_composite_layer(const std::vector<LayerPtr>& children,
                                                        const GpuContext* gpu);
async::Task<void> base_draw_composite_layer(const std::vector<LayerPtr>& children,
                                            const GpuContext& gpu, RenderPass& pass);
async::Task<void> base_draw_composite_layer_svg(const std::vector<LayerPtr>& children,
                                                SvgContext& svg);

}  // namespace vorla
