/*
 * Turns a numeric column into a one-channel 2-D texture by choosing a texel kind, wrapping the
 * elements row by row into a rectangle within the device limit, and uploading them. The texel kind
 * is the pivot: the format, sample type, shader scalar and byte size are derived from it, so a
 * shader and its texture agree when both start from the same kind. The upload narrows 64-bit data
 * first, sizes the texture from the narrowed bytes, then writes the whole rows and the partial
 * last row separately.
 */
#include "core/numeric_data_texture.hpp"

#include <algorithm>

#include "core/gpu/limits.hpp"
#include "core/shading_text.hpp"
#include "platform/failure.hpp"
#include "platform/log/log.hpp"

namespace vorla {

// Uint64, Int64 and Float64 map to 4-byte kinds, so their raw bytes cannot be uploaded as they
// are; create_data_texture narrows exactly these three.
TexelKind texel_kind_of(NumericType t) {
  switch (t) {
    case NumericType::Uint8: return TexelKind::U8;
    case NumericType::Uint16: return TexelKind::U16;
    case NumericType::Uint32:
    case NumericType::Uint64: return TexelKind::U32;
    case NumericType::Int8: return TexelKind::I8;
    case NumericType::Int16: return TexelKind::I16;
    case NumericType::Int32:
    case NumericType::Int64: return TexelKind::I32;
    case NumericType::Float32:
    case NumericType::Float64: return TexelKind::F32;
  }
  return TexelKind::F32;
}

// The channel width disappears here because a WGSL texture load gives a 32-bit scalar whatever the
// format stores: a U8 texel holding 200 is read as the u32 200.
ScalarType scalar_type_of(TexelKind k) {
  switch (k) {
    case TexelKind::U8:
    case TexelKind::U16:
    case TexelKind::U32: return ScalarType::U32;
    case TexelKind::I8:
    case TexelKind::I16:
    case TexelKind::I32: return ScalarType::I32;
    case TexelKind::F32: return ScalarType::F32;
  }
  return ScalarType::F32;
}

std::string_view wgsl_scalar_name(ScalarType s) {
  switch (s) {
    case ScalarType::F32: return "f32";
    case ScalarType::U32: return "u32";
    case ScalarType::I32: return "i32";
  }
  return "f32";
}

WGPUTextureFormat texture_format_of(TexelKind k) {
  switch (k) {
    case TexelKind::U8: return WGPUTextureFormat_R8Uint;
    case TexelKind::U16: return WGPUTextureFormat_R16Uint;
    case TexelKind::U32: return WGPUTextureFormat_R32Uint;
    case TexelKind::I8: return WGPUTextureFormat_R8Sint;
    case TexelKind::I16: return WGPUTextureFormat_R16Sint;
    case TexelKind::I32: return WGPUTextureFormat_R32Sint;
    case TexelKind::F32: return WGPUTextureFormat_R32Float;
  }
  return WGPUTextureFormat_R32Float;
}

// Going through scalar_type_of keeps the binding's sample type in step with the shader's scalar.
// Floats are declared unfilterable because filtering R32Float needs an optional WebGPU feature,
// and texel loads do not filter.
WGPUTextureSampleType sample_type_of(TexelKind k) {
  switch (scalar_type_of(k)) {
    case ScalarType::U32: return WGPUTextureSampleType_Uint;
    case ScalarType::I32: return WGPUTextureSampleType_Sint;
    case ScalarType::F32: return WGPUTextureSampleType_UnfilterableFloat;
  }
  return WGPUTextureSampleType_UnfilterableFloat;
}

// The default covers the three 32-bit kinds. The result is never 0, which create_data_texture
// relies on when it divides by it.
std::uint32_t bytes_per_texel(TexelKind k) {
  switch (k) {
    case TexelKind::U8:
    case TexelKind::I8: return 1;
    case TexelKind::U16:
    case TexelKind::I16: return 2;
    default: return 4;
  }
}

std::uint32_t max_texture_side(WGPUDevice device) {
  return gpu::device_limits(device).max_texture_side;
}

// Rows are filled to the limit before a new one starts. With max_side 4, 10 elements give width 4,
// full_rows 2, rest 2 and height 3, while 3 elements give width 3, full_rows 1, rest 0 and height
// 1.
DataTextureLayout data_texture_layout(std::uint64_t count, std::uint32_t max_side,
                                      std::string_view label) {
  // A limit of 0 counts as 1, so one element still fits, while two need 2 rows and are refused.
  const std::uint64_t max = max_side == 0 ? 1 : max_side;
  std::uint64_t width = std::min(count, max);
  // An empty column would otherwise divide by zero below; it gets a 1x1 texture with full_rows and
  // rest both 0.
  if (width == 0) width = 1;
  std::uint64_t full = count / width;
  std::uint64_t rest = count % width;
  std::uint64_t rows = full + (rest != 0 ? 1 : 0);
  if (rows == 0) rows = 1;
  if (rows > max) {
    // Drawing or reducing only the first max x max elements would silently show a different
    // column, so the call ends instead.
    log::system_info(shading_text::cat(
        label, ": data (", count, " texels) exceeds the maximum texture size (", max, "x", max,
        "); the call ends rather than draw it truncated. Consider tiling or downsampling."));
    throw Failure(shading_text::cat(label, ": data (", count,
                                    " texels) does not fit the largest data texture (", max, "x",
                                    max, " = ", max * max, " texels)"));
  }
  // The casts lose nothing: width and rows are at most max, which came from 32 bits, full is at
  // most rows, and rest is below width.
  DataTextureLayout out;
  out.width = static_cast<std::uint32_t>(width);
  out.height = static_cast<std::uint32_t>(rows);
  out.full_rows = static_cast<std::uint32_t>(full);
  out.rest = static_cast<std::uint32_t>(rest);
  return out;
}

namespace {

// 64-bit columns are stored as 32-bit texels: integers keep their low 32 bits (two's complement
// for signed), floats round to the nearest 32-bit float (infinity beyond its range).
template <class Out, class In>
std::vector<Out> narrow(std::span<const In> in) {
  std::vector<Out> out(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) out[i] = static_cast<Out>(in[i]);
  return out;
}

// The span borrows the vector's memory, so the vector must outlive it and must not be resized
// meanwhile.
template <class T>
std::span<const std::uint8_t> as_byte_span(const std::vector<T>& v) {
  return {reinterpret_cast<const std::uint8_t*>(v.data()), v.size() * sizeof(T)};
}

}  // namespace

DataTexture create_data_texture(const NumericData& column, WGPUDevice device, WGPUQueue queue,
                                std::string_view label) {
  const auto& api = webgpu::api_ref();
  const TexelKind kind = texel_kind_of(column.type());
  const std::uint32_t bpt = bytes_per_texel(kind);

  // At most one of these is filled. They live at function scope because data may point into them
  // until the last queue write.
  std::vector<std::uint32_t> narrowed_u;
  std::vector<std::int32_t> narrowed_i;
  std::vector<float> narrowed_f;
  std::span<const std::uint8_t> data = column.bytes();
  if (const auto* a = std::get_if<NumericData::Array<std::uint64_t>>(&column.storage())) {
    narrowed_u = narrow<std::uint32_t>(std::span<const std::uint64_t>(**a));
    data = as_byte_span(narrowed_u);
  } else if (const auto* b = std::get_if<NumericData::Array<std::int64_t>>(&column.storage())) {
    narrowed_i = narrow<std::int32_t>(std::span<const std::int64_t>(**b));
    data = as_byte_span(narrowed_i);
  } else if (const auto* c = std::get_if<NumericData::Array<double>>(&column.storage())) {
    narrowed_f = narrow<float>(std::span<const double>(**c));
    data = as_byte_span(narrowed_f);
  }

  // Counted after narrowing: 5 doubles become 20 bytes and so 5 texels, where their original 40
  // bytes would have given 10.
  const std::uint64_t count = data.size() / bpt;
  const std::uint32_t max = max_texture_side(device);
  // Throws for a column that is too large, before any texture is created.
  const DataTextureLayout layout = data_texture_layout(count, max, label);

  WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  desc.label = webgpu::to_string_view(label);
  // CopyDst is required by the queue writes below, TextureBinding by the shaders that read the
  // texture.
  desc.usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding;
  desc.dimension = WGPUTextureDimension_2D;
  desc.size = {layout.width, layout.height, 1};
  desc.format = texture_format_of(kind);
  desc.mipLevelCount = 1;
  desc.sampleCount = 1;
  webgpu::Texture texture(api.DeviceCreateTexture(device, &desc));

  // With no elements nothing is written, and the single texel keeps the zero that WebGPU gives new
  // textures.
  if (count != 0) {
    const std::size_t row_bytes = static_cast<std::size_t>(layout.width) * bpt;
    WGPUTexelCopyTextureInfo dst = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    dst.texture = texture.get();
    WGPUTexelCopyBufferLayout src = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
    // Rows are packed without padding; queue writes do not have the 256-byte row alignment that
    // buffer-to-texture copies demand.
    src.bytesPerRow = static_cast<std::uint32_t>(row_bytes);
    const std::uint32_t whole = std::min(layout.full_rows, layout.height);
    if (whole > 0) {
      src.rowsPerImage = whole;
      WGPUExtent3D size = {layout.width, whole, 1};
      api.QueueWriteTexture(queue, &dst, data.data(), row_bytes * whole, &src, &size);
    }
    // A full-width write of the last row would need bytes beyond the end of the data, so only rest
    // texels are sent. For 10 four-byte elements at width 4, the first write takes 32 bytes and
    // this one takes 8 bytes from offset 32 into row 2; the row's other two texels stay zero.
    if (layout.rest != 0 && layout.full_rows < layout.height) {
      dst.origin = {0, layout.full_rows, 0};
      src.rowsPerImage = 1;
      WGPUExtent3D size = {layout.rest, 1, 1};
      api.QueueWriteTexture(queue, &dst, data.data() + row_bytes * layout.full_rows,
                            static_cast<std::size_t>(layout.rest) * bpt, &src, &size);
    }
  }
  webgpu::TextureView view(api.TextureCreateView(texture.get(), nullptr));
  return DataTexture{std::move(view), kind};
}

}  // namespace vorla
