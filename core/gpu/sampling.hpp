#pragma once
// Samplers and sampled textures: what a shader reads with textureSample (glyph atlases, images
// drawn with filtering), as opposed to the data textures read texel by texel.
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/webgpu/handle.hpp"

namespace vorla::gpu {

// Clamped to the edge on every axis; `filter` for magnification and minification alike.
webgpu::Sampler create_sampler(WGPUDevice device, WGPUFilterMode filter, std::string_view label);

// A 2-D texture of `width` x `height` texels of `format` (one mip level, texture binding and copy
// destination), filled from `texels` (rows of width x bytes_per_texel bytes, tightly packed).
webgpu::Texture create_texture_2d(WGPUDevice device, WGPUQueue queue, WGPUTextureFormat format,
                                  std::uint32_t width, std::uint32_t height,
                                  std::uint32_t bytes_per_texel,
                                  std::span<const std::uint8_t> texels, std::string_view label);

webgpu::TextureView create_view(const webgpu::Texture& texture);

}  // namespace vorla::gpu
