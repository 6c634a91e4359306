#include "core/gpu/readback.hpp"

#include <cstring>
#include <string>

#include "core/gpu/buffers.hpp"
#include "platform/failure.hpp"
#include "platform/webgpu/device.hpp"
#include "platform/webgpu/driver_gate.hpp"

namespace vorla::gpu {

using namespace webgpu;

namespace {
// Copies between buffers move multiples of four bytes.
std::uint64_t copy_size(std::uint64_t size) { return (size + 3) / 4 * 4; }
}  // namespace

ReadbackBuffer::ReadbackBuffer(WGPUDevice device, std::uint64_t size, std::string_view label,
                               const char* failure_message)
    : device_(device),
      staging_(create_buffer(device, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst,
                             copy_size(size), label)),
      size_(size),
      failure_message_(failure_message) {}

void ReadbackBuffer::record_copy(WGPUCommandEncoder encoder, WGPUBuffer source,
                                 std::uint64_t source_offset) {
  const Api& a = api_ref();
  // The implementation checks a copy's range only at submission, where a fault aborts the
  // process instead of reporting an error; a range outside the source ends the call here.
  const std::uint64_t source_size = a.BufferGetSize(source);
  const std::uint64_t n = copy_size(size_);
  if (source_offset % 4 != 0 || source_offset > source_size || n > source_size - source_offset) {
    throw Failure("read-back of " + std::to_string(n) + " bytes at offset " +
                  std::to_string(source_offset) + " is outside a buffer of " +
                  std::to_string(source_size) + " bytes");
  }
  a.CommandEncoderCopyBufferToBuffer(encoder, source, source_offset, staging_.get(), 0, n);
}

std::vector<std::uint8_t> ReadbackBuffer::read(const GpuContext& gpu) const {
  gpu.throw_if_errors();
  std::vector<std::uint8_t> bytes =
      read_buffer(device_, staging_.get(), copy_size(size_), failure_message_);
  gpu.throw_if_errors();
  bytes.resize(static_cast<std::size_t>(size_));
  return bytes;
}

std::uint32_t padded_row_bytes(std::uint32_t row_bytes) { return (row_bytes + 255) / 256 * 256; }

TextureReadback::TextureReadback(WGPUDevice device, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t bytes_per_texel, std::string_view label)
    : width_(width),
      height_(height),
      row_(width * bytes_per_texel),
      padded_row_(gpu::padded_row_bytes(width * bytes_per_texel)),
      staging_(device, std::uint64_t{padded_row_} * height, label,
               "Failed to map texture for reading") {}

void TextureReadback::record_copy(WGPUCommandEncoder encoder, WGPUTexture texture) {
  WGPUTexelCopyTextureInfo src = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  src.texture = texture;
  src.mipLevel = 0;
  src.origin = {0, 0, 0};
  src.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferInfo dst = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
  dst.buffer = staging_.buffer();
  dst.layout.offset = 0;
  dst.layout.bytesPerRow = padded_row_;
  dst.layout.rowsPerImage = WGPU_COPY_STRIDE_UNDEFINED;
  WGPUExtent3D extent{width_, height_, 1};
  api_ref().CommandEncoderCopyTextureToBuffer(encoder, &src, &dst, &extent);
}

std::vector<std::uint8_t> TextureReadback::read(const GpuContext& gpu, std::size_t extra) const {
  const std::vector<std::uint8_t> mapped = staging_.read(gpu);
  std::vector<std::uint8_t> out(std::size_t{row_} * height_ + extra, 0);
  for (std::uint32_t r = 0; r < height_; ++r) {
    std::memcpy(out.data() + std::size_t{r} * row_, mapped.data() + std::size_t{r} * padded_row_,
                row_);
  }
  return out;
}

void submit(const GpuContext& gpu, WGPUCommandEncoder encoder, ErrorScope& scope) {
  const Api& a = api_ref();
  // Finishing reports what invalidated the encoder (an object that failed to be made, a pass the
  // implementation rejected) into the scope, which must still be open.
  CommandBuffer commands(a.CommandEncoderFinish(encoder, nullptr));
  // Errors reported outside any scope mostly come first (the layers prepare before the draw's
  // scope is opened), and the first error is the one that names the cause.
  gpu.throw_if_errors();
  scope.check();
  WGPUCommandBuffer raw = commands.get();
  // The software driver compiles shader variants while it runs the work, on its own thread.
  const DriverEntry entry;
  a.QueueSubmit(gpu.queue.get(), 1, &raw);
}

std::vector<std::uint8_t> read_back(const GpuContext& gpu, WGPUBuffer source, std::uint64_t offset,
                                    std::uint64_t size, std::string_view label) {
  const Api& a = api_ref();
  WGPUDevice device = gpu.device.get();
  ErrorScope scope(device);
  ReadbackBuffer staging(device, size, label);
  WGPUCommandEncoderDescriptor desc = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
  desc.label = to_string_view(label);
  CommandEncoder encoder(a.DeviceCreateCommandEncoder(device, &desc));
  staging.record_copy(encoder.get(), source, offset);
  submit(gpu, encoder.get(), scope);
  return staging.read(gpu);
}

}  // namespace vorla::gpu
