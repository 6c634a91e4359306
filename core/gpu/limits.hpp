#pragma once
// What the device can hold: the one place that asks the device for its limits. Every device here
// is created with the WebGPU defaults, so these are the default figures unless the implementation
// says otherwise.
#include <cstdint>

#include "core/gpu/default_limits.hpp"
#include "platform/webgpu/handle.hpp"

namespace vorla::gpu {

struct DeviceLimits {
  std::uint32_t max_texture_side = kDefaultMaxTextureSide;  // largest 2-D texture side
  std::uint64_t max_buffer_size = kDefaultMaxBufferSize;  // bytes of one buffer
  // bytes one storage or uniform binding may span
  std::uint64_t max_storage_binding_size = kDefaultMaxStorageBindingSize;
  std::uint64_t max_uniform_binding_size = kDefaultMaxUniformBindingSize;
  std::uint32_t max_compute_workgroups_per_dimension = kDefaultMaxComputeWorkgroupsPerDimension;
  // texture bindings one stage reads
  std::uint32_t max_sampled_textures_per_shader_stage = kDefaultMaxSampledTexturesPerShaderStage;
};

// The device's limits; a figure the implementation does not report keeps its WebGPU default.
DeviceLimits device_limits(WGPUDevice device);

}  // namespace vorla::gpu
