#pragma once
// One bind group and its layout, built from the resources in binding order. The set keeps a
// reference to every resource it binds, so a built group never outlives what it points at.
//
//   gpu::BindSet set;
//   set.uniform_buffer(uniforms, kVertex | kFragment);          // binding 0
//   set.texture(view, WGPUTextureSampleType_UnfilterableFloat, kVertex);  // binding 1
//   set.sampler(sampler, WGPUSamplerBindingType_Filtering, kFragment);    // binding 2
//   gpu::BuiltBindSet built = set.build(device, "Layer BGL", "Layer BG");
//
// Bindings are numbered from 0 in the order added unless a call names one (`at`).
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/webgpu/handle.hpp"

namespace vorla::gpu {

class BindSet {
 public:
  // The binding the next resource gets when it names none.
  std::uint32_t next_binding() const { return next_; }
  std::size_t size() const { return entries_.size(); }

  // The whole buffer (or `size` bytes of it from `offset`) as a uniform buffer.
  BindSet& uniform_buffer(webgpu::Buffer buffer, WGPUShaderStage visibility,
                          std::uint64_t size = WGPU_WHOLE_SIZE, std::uint64_t offset = 0,
                          std::optional<std::uint32_t> at = std::nullopt);
  // A storage buffer; `read_only` for `var<storage, read>`.
  BindSet& storage_buffer(webgpu::Buffer buffer, WGPUShaderStage visibility, bool read_only,
                          std::uint64_t size = WGPU_WHOLE_SIZE, std::uint64_t offset = 0,
                          std::optional<std::uint32_t> at = std::nullopt);
  // A 2-D sampled texture (`texture_2d<T>`), T given by its sample type.
  BindSet& texture(webgpu::TextureView view, WGPUTextureSampleType sample_type,
                   WGPUShaderStage visibility, std::optional<std::uint32_t> at = std::nullopt);
  BindSet& sampler(webgpu::Sampler sampler, WGPUSamplerBindingType type,
                   WGPUShaderStage visibility, std::optional<std::uint32_t> at = std::nullopt);

  // Creates the layout and the group; a resource error surfaces through the call's error scope.
  struct Built;
  Built build(WGPUDevice device, std::string_view layout_label,
              std::string_view group_label) const;

 private:
  struct BufferEntry {
    webgpu::Buffer buffer;
    WGPUBufferBindingType type;
    std::uint64_t offset, size;
  };
  struct TextureEntry {
    webgpu::TextureView view;
    WGPUTextureSampleType sample_type;
  };
  struct SamplerEntry {
    webgpu::Sampler sampler;
    WGPUSamplerBindingType type;
  };
  struct Entry {
    std::uint32_t binding;
    WGPUShaderStage visibility;
    std::variant<BufferEntry, TextureEntry, SamplerEntry> resource;
  };
  BindSet& add(std::optional<std::uint32_t> at, WGPUShaderStage visibility,
               decltype(Entry::resource) resource);

  std::vector<Entry> entries_;
  std::uint32_t next_ = 0;
};

// A built set: the layout, the group, and the resources the group points at.
struct BindSet::Built {
  webgpu::BindGroupLayout layout;
  webgpu::BindGroup group;
  BindSet resources;
};
using BuiltBindSet = BindSet::Built;

}  // namespace vorla::gpu
