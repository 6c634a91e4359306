#pragma once
// Per-call GPU context (created anew for every call: nothing GPU-side is cached).
#include <memory>
#include <optional>

#include "platform/async/runtime.hpp"
#include "platform/webgpu/device.hpp"

namespace vorla {

struct GpuContext {
  std::shared_ptr<webgpu::DeviceErrors> errors;  // outlives the device: its callback writes here
  webgpu::Device device;
  webgpu::Queue queue;
  webgpu::AdapterDescription adapter;

  // Ends the call with the implementation's message when the device reported an error.
  void throw_if_errors() const { errors->throw_if_any(); }
};

// A new instance, adapter, device and queue for this call; nothing when no usable adapter exists
// or the device request failed (silently: the caller's backend rule decides what that means).
async::Task<std::optional<GpuContext>> init_gpu_context();
async::Task<std::optional<GpuContext>> get_or_init_gpu_context();

}  // namespace vorla
