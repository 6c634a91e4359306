/*
 * Creates WebGPU sampling objects: a sampler, a single-level 2-D texture filled from CPU bytes,
 * and a view over such a texture for binding. Each goes through the function table from api_ref()
 * and comes back wrapped in its handle type.
 */
#include "core/gpu/sampling.hpp"

#include <stdexcept>

namespace vorla::gpu {

using namespace webgpu;

Sampler create_sampler(WGPUDevice device, WGPUFilterMode filter, std::string_view label) {
  WGPUSamplerDescriptor desc = WGPU_SAMPLER_DESCRIPTOR_INIT;
  desc.label = to_string_view(label);
  desc.addressModeU = WGPUAddressMode_ClampToEdge;
  desc.addressModeV = WGPUAddressMode_ClampToEdge;
  desc.addressModeW = WGPUAddressMode_ClampToEdge;
  desc.magFilter = filter;
  desc.minFilter = filter;
  desc.mipmapFilter = WGPUMipmapFilterMode_Nearest;
  desc.lodMinClamp = 0.0f;
  desc.lodMaxClamp = 32.0f;
  // WebGPU accepts anisotropy above 1 only when all three filters are linear; mipmapFilter is
  // nearest here, so this has to stay 1.
  desc.maxAnisotropy = 1;
  return Sampler(api_ref().DeviceCreateSampler(device, &desc));
}

Texture create_texture_2d(WGPUDevice device, WGPUQueue queue, WGPUTextureFormat format,
                          std::uint32_t width, std::uint32_t height, std::uint32_t bytes_per_texel,
                          std::span<const std::uint8_t> texels, std::string_view label) {
  // Widened before multiplying, so the size check runs in 64 bits. For 3 x 2 texels of 4 bytes,
  // row is 12 and the check wants 24 bytes.
  const std::uint64_t row = std::uint64_t{width} * bytes_per_texel;
  // The caller's own sizes; a mismatch is a programming error, never input.
  if (texels.size() != row * height) throw std::logic_error("texel bytes do not match the size");
  const Api& a = api_ref();
  WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  desc.label = to_string_view(label);
  desc.usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding;
  desc.dimension = WGPUTextureDimension_2D;
  desc.size = {width, height, 1};
  desc.format = format;
  desc.mipLevelCount = 1;
  desc.sampleCount = 1;
  Texture texture(a.DeviceCreateTexture(device, &desc));
  // Empty texels pass the check only when the computed size is zero, which leaves nothing to copy.
  if (!texels.empty()) {
    WGPUTexelCopyTextureInfo dst = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    dst.texture = texture.get();
    WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
    // Queue writes, unlike buffer-to-texture copies, need no 256-byte row alignment, so packed
    // rows go up unchanged.
    layout.bytesPerRow = static_cast<std::uint32_t>(row);
    layout.rowsPerImage = height;
    WGPUExtent3D size = {width, height, 1};
    a.QueueWriteTexture(queue, &dst, texels.data(), texels.size(), &layout, &size);
  }
  return texture;
}

TextureView create_view(const Texture& texture) {
  return TextureView(api_ref().TextureCreateView(texture.get(), nullptr));
}

}  // namespace vorla::gpu
