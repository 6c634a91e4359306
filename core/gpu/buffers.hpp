#pragma once
// GPU buffers filled from the CPU: uniform records, storage data, vertices and indices. Each one is
// created with the usage its binding or draw needs plus CopyDst, and written through the queue.
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "core/gpu/uniform_record.hpp"
#include "platform/webgpu/handle.hpp"

namespace vorla::gpu {

// An empty buffer of `size` bytes.
webgpu::Buffer create_buffer(WGPUDevice device, WGPUBufferUsage usage, std::uint64_t size,
                             std::string_view label);

// A buffer holding `bytes` (usage gets CopyDst added). WebGPU writes come in multiples of four
// bytes: the buffer is rounded up and the rest stays zero.
webgpu::Buffer upload_buffer(WGPUDevice device, WGPUQueue queue, WGPUBufferUsage usage,
                             std::span<const std::uint8_t> bytes, std::string_view label);

// A uniform buffer (or a read-only storage buffer, for a record ending in a runtime-sized array)
// holding a record's bytes.
template <UniformRecord T>
webgpu::Buffer uniform_buffer(WGPUDevice device, WGPUQueue queue, const T& record,
                              std::string_view label) {
  return upload_buffer(device, queue, WGPUBufferUsage_Uniform, record_bytes(record), label);
}

// Vertex data: plain structs (or scalars) laid out as the pipeline's vertex layout says.
template <class Vertex>
  requires std::is_trivially_copyable_v<Vertex>
webgpu::Buffer vertex_buffer(WGPUDevice device, WGPUQueue queue, std::span<const Vertex> vertices,
                             std::string_view label) {
  return upload_buffer(device, queue, WGPUBufferUsage_Vertex,
                       {reinterpret_cast<const std::uint8_t*>(vertices.data()),
                        vertices.size_bytes()},
                       label);
}

// Index data: 16- or 32-bit indices, with the format a draw passes to SetIndexBuffer.
struct IndexBuffer {
  webgpu::Buffer buffer;
  WGPUIndexFormat format = WGPUIndexFormat_Uint32;
  std::uint32_t count = 0;
};
IndexBuffer index_buffer(WGPUDevice device, WGPUQueue queue, std::span<const std::uint16_t> indices,
                         std::string_view label);
IndexBuffer index_buffer(WGPUDevice device, WGPUQueue queue, std::span<const std::uint32_t> indices,
                         std::string_view label);

}  // namespace vorla::gpu
