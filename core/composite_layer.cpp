/*
 * Runs a composite layer's prepare and draw steps by awaiting the same step on each child in list
 * order.
 */
#include "core/composite_layer.hpp"

namespace vorla {

async::Task<PrepareResult> base_prepare_composite_layer(const std::vector<LayerPtr>& children,
                                                        const GpuContext* gpu) {
  PrepareResult flag = 0;
  for (const auto& child : children) {
    // Keeps going after a 1, so later children are still prepared; an empty list answers 0.
    if (co_await child->prepare(gpu) == 1) flag = 1;
  }
  co_return flag;
}

async::Task<void> base_draw_composite_layer(const std::vector<LayerPtr>& children,
                                            const GpuContext& gpu, RenderPass& pass) {
  for (const auto& child : children) co_await child->draw_gpu(gpu, pass);
}

async::Task<void> base_draw_composite_layer_svg(const std::vector<LayerPtr>& children,
                                                SvgContext& svg) {
  for (const auto& child : children) co_await child->draw_svg(svg);
}

}  // namespace vorla
