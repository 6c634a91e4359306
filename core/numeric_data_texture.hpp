#pragma once
// Data textures: the GPU form of a NumericData column, a one-channel 2-D texture read with texel
// loads. Kept apart from the column so that CPU users of a column do not see WebGPU.
#include <cstdint>
#include <string_view>

#include "core/numeric_data.hpp"
#include "platform/webgpu/handle.hpp"

namespace vorla {

// Stored element type of a data texture; the order is the value's number.
enum class TexelKind : std::uint8_t { U8, U16, U32, I8, I16, I32, F32 };
// WGSL scalar type of a texture's texels.
enum class ScalarType : std::uint8_t { F32, U32, I32 };

TexelKind texel_kind_of(NumericType t);
ScalarType scalar_type_of(TexelKind k);
std::string_view wgsl_scalar_name(ScalarType s);
WGPUTextureFormat texture_format_of(TexelKind k);
WGPUTextureSampleType sample_type_of(TexelKind k);
std::uint32_t bytes_per_texel(TexelKind k);

struct DataTexture {
  webgpu::TextureView view;  // keeps the texture alive
  TexelKind kind;
};

// The texture a column of `count` texels needs on a device whose largest 2-D side is `max_side`.
struct DataTextureLayout {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint32_t full_rows = 0;  // whole rows of `width` texels
  std::uint32_t rest = 0;       // texels in the last, partial row
};
// Ends the call, with a log line saying so, when the column does not fit a max x max texture (a
// column is never drawn or reduced past its texture).
DataTextureLayout data_texture_layout(std::uint64_t count, std::uint32_t max_side,
                                      std::string_view label);

// Uploads `column` as a one-channel texture: element i at texel (i mod width, i div width).
DataTexture create_data_texture(const NumericData& column, WGPUDevice device, WGPUQueue queue,
                                std::string_view label);

// The device's largest 2-D texture side (its limits: core/gpu/limits.hpp).
std::uint32_t max_texture_side(WGPUDevice device);

}  // namespace vorla
