#pragma once
// The render operation and the preamble it shares with pick, brush and extent: view, layers,
// the backend rule for the GPU, and the concurrent prepare of every top-level layer.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/cache.hpp"
#include "core/params.hpp"
#include "core/render_traits.hpp"
#include "core/two/svg.hpp"

namespace vorla {

// One new store object per entry of the request's `stores`, all with the request's
// `wait_for_store_gets`; nothing without `stores`.
std::optional<StoreObjects> stores_from_params(const RenderParams& request);

struct Preamble {
  ViewParams view;
  std::vector<LayerPtr> layers;
  std::optional<GpuContext> gpu;
  std::uint8_t timeout_flag = 0;  // 1 when any layer gave up waiting for store data
};

// Takes the request's layer list over: the layers own their parameters from then on. The work
// budget counts SVG only when `writes_svg` (a render in vector format).
async::Task<Preamble> run_preamble(RenderParams& request,
                                   std::optional<StoreObjects> store_objects, bool writes_svg);

// Raster: RGBA rows (straight alpha, top row first); vector: the SVG text, plain or compressed.
// Either way followed by the time-out byte.
async::Task<std::vector<std::uint8_t>> render(RenderParams request,
                                              std::optional<StoreObjects> store_objects);

async::Task<std::vector<std::uint8_t>> draw_layers_to_raster(const ViewParams& view,
                                                             const std::vector<LayerPtr>& layers,
                                                             const std::optional<GpuContext>& gpu,
                                                             std::uint8_t timeout_flag);

async::Task<two::SvgContext> draw_layers_to_vector(const ViewParams& view,
                                                   const std::vector<LayerPtr>& layers,
                                                   const std::optional<GpuContext>& gpu);

// The vector result bytes from a filled context.
std::vector<std::uint8_t> assemble_vector_result(two::SvgContext& svg, bool include_document,
                                                 bool compress, std::uint8_t timeout_flag);

}  // namespace vorla
