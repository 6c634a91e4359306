#pragma once
// The raster half of a render: every layer draws into one premultiplied RGBA8 target in one
// "Layered Render Pass", a full-screen pass un-premultiplies it, and the rows are read back.
#include <cstdint>
#include <vector>

#include "core/cache.hpp"
#include "core/render_traits.hpp"
#include "platform/webgpu/handle.hpp"

namespace vorla {

// `height` rows of `width` x 4 bytes (straight alpha, top row first), then one byte holding
// `timeout_flag`. One submission, one mapping.
async::Task<std::vector<std::uint8_t>> draw_layers_to_rgba(std::uint32_t width, std::uint32_t height,
                                                           const std::vector<LayerPtr>& layers,
                                                           const GpuContext& gpu,
                                                           std::uint8_t timeout_flag);

// Begins a render pass over `view` that clears it to transparent black, into `out`.
void begin_clear_pass(WGPUCommandEncoder encoder, WGPUTextureView view, const char* label,
                      webgpu::RenderPassEncoder& out);

// Bytes per row of a texture-to-buffer copy: 4 x width rounded up to 256.
std::uint32_t padded_row_bytes(std::uint32_t width);

}  // namespace vorla
