#pragma once
// What the device can hold: the one place that asks the device for its limits. Every device here
// is created with the WebGPU defaults, so these are the default figures unless the implementation
// says otherwise.
#include <cstdint>

#include "platform/webgpu/handle.hpp"

namespace vorla::gpu {

struct DeviceLimits {
  std::uint32_t max_texture_side = 8192;                // largest 2-D texture width or height
  std::uint64_t max_storage_binding_size = 134217728;   // bytes one storage binding may span
  std::uint64_t max_uniform_binding_size = 65536;       // bytes one uniform binding may span
  std::uint32_t max_compute_workgroups_per_dimension = 65535;
  std::uint32_t max_sampled_textures_per_shader_stage = 16;  // texture bindings one stage reads
};

// The device's limits; a figure the implementation does not report keeps its WebGPU default.
DeviceLimits device_limits(WGPUDevice device);

}  // namespace vorla::gpu
