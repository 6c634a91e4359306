#pragma once
// Uniform records: a layer's WGSL struct written as a C++ struct of the member types below, which
// have the size and alignment WGSL gives them, so that the compiler lays the record out as the
// shader reads it. Each record asserts its offsets next to its definition:
//
//   struct PointUniforms {            // struct PointLayerUniforms in point_layer.wgsl
//     gpu::vec2f layer_size;
//     gpu::mat4x4f camera_view;
//     gpu::u32 data_unit_mode_x;
//     ...
//   };
//   static_assert(offsetof(PointUniforms, camera_view) == 16);
//
// A record is value-initialised (`PointUniforms u{};`), so every byte the layer does not set is
// zero, and goes to the GPU with `uniform_buffer` (core/gpu/buffers.hpp).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

#include <glm/mat4x4.hpp>

namespace vorla::gpu {

using f32 = float;
using u32 = std::uint32_t;
using i32 = std::int32_t;

// vec2<f32>: size 8, align 8.
struct alignas(8) vec2f {
  float x = 0, y = 0;
  vec2f() = default;
  vec2f(float x_, float y_) : x(x_), y(y_) {}
  vec2f(const std::array<float, 2>& v) : x(v[0]), y(v[1]) {}  // NOLINT: a plain conversion
};
static_assert(sizeof(vec2f) == 8 && alignof(vec2f) == 8);

// vec4<f32>: size 16, align 16.
struct alignas(16) vec4f {
  float x = 0, y = 0, z = 0, w = 0;
  vec4f() = default;
  vec4f(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
  vec4f(const std::array<float, 4>& v) : x(v[0]), y(v[1]), z(v[2]), w(v[3]) {}  // NOLINT
};
static_assert(sizeof(vec4f) == 16 && alignof(vec4f) == 16);

// vec3<f32> has size 12 and align 16 in WGSL: a C++ type cannot, so this one is the 16 bytes it
// takes as the last member before a 16-aligned one (a struct member or an array element). Never
// follow it by a scalar that WGSL would put in its fourth slot.
struct alignas(16) vec3f_padded {
  float x = 0, y = 0, z = 0;
  float unused_ = 0;
  vec3f_padded() = default;
  vec3f_padded(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
  vec3f_padded(const std::array<float, 3>& v) : x(v[0]), y(v[1]), z(v[2]) {}  // NOLINT
};
static_assert(sizeof(vec3f_padded) == 16 && alignof(vec3f_padded) == 16);

// mat4x4<f32>: four columns of vec4, size 64, align 16.
struct alignas(16) mat4x4f {
  float m[16] = {};
  mat4x4f() = default;
  mat4x4f(const glm::mat4& g) {  // NOLINT: column by column, as both sides store it
    for (int c = 0; c < 4; ++c) {
      for (int r = 0; r < 4; ++r) m[4 * c + r] = g[c][r];
    }
  }
};
static_assert(sizeof(mat4x4f) == 64 && alignof(mat4x4f) == 16);

// What may go to the GPU as a record: plain bytes, nothing to run on a copy.
template <class T>
concept UniformRecord = std::is_trivially_copyable_v<T> && std::is_standard_layout_v<T>;

// The bytes of a record, for a buffer write.
template <UniformRecord T>
std::span<const std::uint8_t> record_bytes(const T& record) {
  return {reinterpret_cast<const std::uint8_t*>(&record), sizeof(T)};
}

// A record followed by a runtime-sized array of `Element` (a storage buffer's trailing
// `array<E>`): the head's bytes, zero padding up to the array's alignment, then the elements.
template <UniformRecord Head, UniformRecord Element>
std::vector<std::uint8_t> record_with_array_bytes(const Head& head,
                                                  std::span<const Element> elements) {
  const std::size_t align = alignof(Element);
  const std::size_t start = (sizeof(Head) + align - 1) / align * align;
  std::vector<std::uint8_t> out(start + sizeof(Element) * elements.size(), 0);
  std::memcpy(out.data(), &head, sizeof(Head));
  if (!elements.empty()) {
    std::memcpy(out.data() + start, elements.data(), sizeof(Element) * elements.size());
  }
  return out;
}

}  // namespace vorla::gpu
