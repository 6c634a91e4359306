#pragma once
// Device creation and error capture. Every error the implementation reports for a device (the
// uncaptured-error callback or a popped error scope) becomes a Failure with the implementation's
// own message; a read-back after such an error is never trusted.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/webgpu/handle.hpp"

namespace vorla::webgpu {

// Errors the device reported outside any error scope. Shared with the callback, so it outlives
// the device handle.
class DeviceErrors {
 public:
  // Called from the implementation's callback: never throws (a message that cannot be copied for
  // want of memory is recorded as "out of memory").
  void record(std::string_view message) noexcept;
  int count() const;
  // Throws Failure with the first message when any error was recorded.
  void throw_if_any() const;

 private:
  mutable std::mutex mutex_;
  int count_ = 0;
  std::string first_;
};

struct AdapterDescription {
  WGPUBackendType backend = WGPUBackendType_Undefined;
  WGPUAdapterType adapter_type = WGPUAdapterType_Unknown;
  std::string name;  // vendor, device and driver, as the implementation names them
};

struct CreatedDevice {
  std::shared_ptr<DeviceErrors> errors;  // declared first: outlives the device
  Device device;
  Queue queue;
  AdapterDescription adapter;
};

// New instances of all back ends (Vulkan's and OpenGL ES's, made side by side), the first
// adapter (no power preference: Vulkan's before OpenGL ES's), and a device with no features and
// the default limits. Nothing on any failure; a Null back end counts as no adapter.
std::optional<CreatedDevice> create_device();

// The steps of `create_device`, for measuring them one by one. An instance of `backends` with no
// instance flags; null when the implementation makes none.
Instance create_instance(const Api& a, WGPUInstanceBackend backends);
// The instance's first adapter; null when there is none (or no instance).
Adapter request_adapter(const Api& a, const Instance& instance);

const char* backend_name(WGPUBackendType t);

// Ends for good the helper thread that makes OpenGL ES instances beside a caller's Vulkan one (no
// helper starts afterwards: instances are made on their callers' threads); whether it has ended by
// `deadline` (or was never started), joined.
bool end_instance_helper(std::chrono::steady_clock::time_point deadline);

// Validation errors of the commands issued between push and pop end the call.
class ErrorScope {
 public:
  explicit ErrorScope(WGPUDevice device);
  ErrorScope(const ErrorScope&) = delete;
  ErrorScope& operator=(const ErrorScope&) = delete;
  ~ErrorScope();
  // Pops the scopes; throws Failure with the implementation's message when an error was caught.
  void check();

 private:
  WGPUDevice device_;
  bool popped_ = false;
};

// Blocks until the device's queue has finished all submitted work.
void wait_idle(WGPUDevice device);

// Maps `buffer` (MapRead usage) and copies `size` bytes out; waits without a time limit.
std::vector<std::uint8_t> read_buffer(WGPUDevice device, WGPUBuffer buffer, std::uint64_t size,
                                      const char* failure_message);

}  // namespace vorla::webgpu
