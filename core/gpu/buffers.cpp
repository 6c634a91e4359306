/*
 * Creates GPU buffers and fills them through the queue. Uploads, index data included, pass through
 * one function that pads to four bytes, and that in turn relies on the creation step, where the
 * size is checked against the device limit before WebGPU is asked for anything.
 */
#include "core/gpu/buffers.hpp"

#include <string>

#include "core/gpu/limits.hpp"
#include "platform/failure.hpp"

namespace vorla::gpu {

using namespace webgpu;

Buffer create_buffer(WGPUDevice device, WGPUBufferUsage usage, std::uint64_t size,
                     std::string_view label) {
  // Asked for more than it can give, the implementation fails on its own terms (or not at all
  // until memory runs out): the call ends here instead, naming the buffer.
  if (const std::uint64_t largest = device_limits(device).max_buffer_size; size > largest) {
    throw Failure("'" + std::string(label) + "' buffer of " + std::to_string(size) +
                  " bytes is more than the device's largest buffer (" + std::to_string(largest) +
                  " bytes)");
  }
  WGPUBufferDescriptor desc = WGPU_BUFFER_DESCRIPTOR_INIT;
  desc.label = to_string_view(label);
  desc.usage = usage;
  desc.size = size;
  desc.mappedAtCreation = false;
  return Buffer(api_ref().DeviceCreateBuffer(device, &desc));
}

Buffer upload_buffer(WGPUDevice device, WGPUQueue queue, WGPUBufferUsage usage,
                     std::span<const std::uint8_t> bytes, std::string_view label) {
  // Ten bytes give whole = 8 and size = 12: eight are written straight from the input, the last
  // two through the tail. Empty input gives a buffer of size 0 and no write.
  const std::uint64_t whole = bytes.size() / 4 * 4;
  const std::uint64_t size = (bytes.size() + 3) / 4 * 4;
  Buffer buffer = create_buffer(device, usage | WGPUBufferUsage_CopyDst, size, label);
  const Api& a = api_ref();
  if (whole > 0) a.QueueWriteBuffer(queue, buffer.get(), 0, bytes.data(), whole);
  if (size > whole) {
    // The tail is a zeroed copy because writing a full four bytes from the input itself would read
    // past its end.
    std::uint8_t tail[4] = {0, 0, 0, 0};
    for (std::uint64_t k = whole; k < bytes.size(); ++k) tail[k - whole] = bytes[k];
    a.QueueWriteBuffer(queue, buffer.get(), whole, tail, 4);
  }
  return buffer;
}

namespace {

template <class Index>
IndexBuffer make_index_buffer(WGPUDevice device, WGPUQueue queue, std::span<const Index> indices,
                              WGPUIndexFormat format, std::string_view label) {
  IndexBuffer out;
  out.buffer = upload_buffer(
      device, queue, WGPUBufferUsage_Index,
      {reinterpret_cast<const std::uint8_t*>(indices.data()), indices.size_bytes()}, label);
  out.format = format;
  // Counts indices, not padded bytes: three 16-bit indices fill 6 bytes of an 8-byte buffer, and
  // the count stays 3, so a draw using it does not reach the padding.
  out.count = static_cast<std::uint32_t>(indices.size());
  return out;
}

}  // namespace

IndexBuffer index_buffer(WGPUDevice device, WGPUQueue queue, std::span<const std::uint16_t> indices,
                         std::string_view label) {
  return make_index_buffer(device, queue, indices, WGPUIndexFormat_Uint16, label);
}

IndexBuffer index_buffer(WGPUDevice device, WGPUQueue queue, std::span<const std::uint32_t> indices,
                         std::string_view label) {
  return make_index_buffer(device, queue, indices, WGPUIndexFormat_Uint32, label);
}

}  // namespace vorla::gpu
