#pragma once
// The WebGPU default limits, which every device of ours is created with. CPU code that must size
// something to fit a texture before any device exists (a glyph atlas) takes them from here
// without pulling in WebGPU.
#include <cstdint>

#include "platform/bounds.hpp"

namespace vorla::gpu {

inline constexpr std::uint32_t kDefaultMaxTextureSide = bounds::kLargestCanvasSide;
inline constexpr std::uint64_t kDefaultMaxBufferSize = 268435456;
inline constexpr std::uint64_t kDefaultMaxStorageBindingSize = 134217728;
inline constexpr std::uint64_t kDefaultMaxUniformBindingSize = 65536;
inline constexpr std::uint32_t kDefaultMaxComputeWorkgroupsPerDimension = 65535;
inline constexpr std::uint32_t kDefaultMaxSampledTexturesPerShaderStage = 16;

}  // namespace vorla::gpu
