#pragma once
// Bringing GPU results to the CPU. A buffer the shaders wrote (Storage or CopySrc usage) is copied
// into a mappable staging buffer, submitted, waited for and mapped. A read-back after a WebGPU
// error of the call is never trusted: the error ends the call first.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/cache.hpp"
#include "platform/webgpu/device.hpp"
#include "platform/webgpu/handle.hpp"

namespace vorla::gpu {

// A staging buffer that a copy on the caller's encoder fills; read after the submission.
class ReadbackBuffer {
 public:
  // `failure_message` ends the call when the mapping fails.
  ReadbackBuffer(WGPUDevice device, std::uint64_t size, std::string_view label,
                 const char* failure_message = "Failed to map buffer for reading");

  // Records the copy of `size()` bytes from `source` at `source_offset` (both multiples of 4).
  void record_copy(WGPUCommandEncoder encoder, WGPUBuffer source, std::uint64_t source_offset = 0);
  // Waits for the submitted copy and returns its bytes; ends the call when the device reported an
  // error or the mapping failed.
  std::vector<std::uint8_t> read(const GpuContext& gpu) const;

  std::uint64_t size() const { return size_; }
  WGPUBuffer buffer() const { return staging_.get(); }

 private:
  WGPUDevice device_;
  webgpu::Buffer staging_;
  std::uint64_t size_;
  const char* failure_message_;
};

// A texture's texels copied to a staging buffer (rows padded to the 256 bytes a copy needs) and
// read back tightly packed, top row first.
class TextureReadback {
 public:
  TextureReadback(WGPUDevice device, std::uint32_t width, std::uint32_t height,
                  std::uint32_t bytes_per_texel, std::string_view label);

  // Records the copy of the whole first mip level of `texture`.
  void record_copy(WGPUCommandEncoder encoder, WGPUTexture texture);
  // The rows after the submission; `extra` zero bytes follow them (room for a trailer).
  std::vector<std::uint8_t> read(const GpuContext& gpu, std::size_t extra = 0) const;

  std::uint32_t padded_row_bytes() const { return padded_row_; }

 private:
  std::uint32_t width_, height_, row_, padded_row_;
  ReadbackBuffer staging_;
};

// Bytes per row of a texture-to-buffer copy: `row_bytes` rounded up to 256.
std::uint32_t padded_row_bytes(std::uint32_t row_bytes);

// Copies `size` bytes of `source` from `offset` in a submission of its own and returns them; the
// commands run inside an error scope, so an invalid source ends the call instead of reading.
std::vector<std::uint8_t> read_back(const GpuContext& gpu, WGPUBuffer source, std::uint64_t offset,
                                    std::uint64_t size, std::string_view label);

// Finishes `encoder` and submits its commands. The errors `scope` caught while they were recorded
// (it is popped here) and those the device reported outside any scope end the call before the
// submission: the implementation aborts the whole process when a command buffer it rejected
// reaches the queue, instead of reporting an error.
void submit(const GpuContext& gpu, WGPUCommandEncoder encoder, webgpu::ErrorScope& scope);

}  // namespace vorla::gpu
