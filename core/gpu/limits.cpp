/*
 * Asks the device for its limits and copies over the defaults only the figures that were really
 * reported. If the query itself fails, the defaults are returned untouched.
 */
#include "core/gpu/limits.hpp"

namespace vorla::gpu {

namespace {

template <class T>
bool reported(T v) {
  // Zero and the WebGPU "undefined" marker both count as not reported. The marker differs by
  // width, so an 8-byte field must be compared with the 64-bit one.
  if constexpr (sizeof(T) == 8) return v != 0 && v != WGPU_LIMIT_U64_UNDEFINED;
  return v != 0 && v != WGPU_LIMIT_U32_UNDEFINED;
}

}  // namespace

DeviceLimits device_limits(WGPUDevice device) {
  DeviceLimits out;
  WGPULimits limits = WGPU_LIMITS_INIT;
  if (webgpu::api_ref().DeviceGetLimits(device, &limits) != WGPUStatus_Success) return out;
  if (reported(limits.maxTextureDimension2D)) out.max_texture_side = limits.maxTextureDimension2D;
  if (reported(limits.maxBufferSize)) out.max_buffer_size = limits.maxBufferSize;
  if (reported(limits.maxStorageBufferBindingSize)) {
    out.max_storage_binding_size = limits.maxStorageBufferBindingSize;
  }
  if (reported(limits.maxUniformBufferBindingSize)) {
    out.max_uniform_binding_size = limits.maxUniformBufferBindingSize;
  }
  if (reported(limits.maxComputeWorkgroupsPerDimension)) {
    out.max_compute_workgroups_per_dimension = limits.maxComputeWorkgroupsPerDimension;
  }
  if (reported(limits.maxSampledTexturesPerShaderStage)) {
    out.max_sampled_textures_per_shader_stage = limits.maxSampledTexturesPerShaderStage;
  }
  return out;
}

}  // namespace vorla::gpu
