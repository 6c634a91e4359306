/*
 * Collects buffers, textures and samplers with their binding numbers, then makes a bind group
 * layout and a bind group from the one list, so the two agree on every binding. The typed calls
 * all funnel into a single append that assigns the number. Building leaves the set unchanged, and
 * shares the layout with earlier equal ones when the device has an object store to look in.
 */
#include "core/gpu/bind_set.hpp"

#include <algorithm>
#include <string>

#include "core/gpu/device_objects.hpp"

namespace vorla::gpu {

using namespace webgpu;

BindSet& BindSet::add(std::optional<std::uint32_t> at, WGPUShaderStage visibility,
                      decltype(Entry::resource) resource) {
  const std::uint32_t binding = at.value_or(next_);
  entries_.push_back(Entry{binding, visibility, std::move(resource)});
  // Automatic numbering continues after the highest binding so far and does not go back to fill
  // gaps: after a resource at 5 the next gets 6, even if one at 2 is added in between. A caller
  // that names a number must pick an unused one, since WebGPU wants the bindings of a layout to be
  // distinct.
  next_ = std::max(next_, binding + 1);
  return *this;
}

BindSet& BindSet::uniform_buffer(Buffer buffer, WGPUShaderStage visibility, std::uint64_t size,
                                 std::uint64_t offset, std::optional<std::uint32_t> at) {
  return add(at, visibility,
             BufferEntry{std::move(buffer), WGPUBufferBindingType_Uniform, offset, size});
}

BindSet& BindSet::storage_buffer(Buffer buffer, WGPUShaderStage visibility, bool read_only,
                                 std::uint64_t size, std::uint64_t offset,
                                 std::optional<std::uint32_t> at) {
  const WGPUBufferBindingType type =
      read_only ? WGPUBufferBindingType_ReadOnlyStorage : WGPUBufferBindingType_Storage;
  return add(at, visibility, BufferEntry{std::move(buffer), type, offset, size});
}

BindSet& BindSet::texture(TextureView view, WGPUTextureSampleType sample_type,
                          WGPUShaderStage visibility, std::optional<std::uint32_t> at) {
  return add(at, visibility, TextureEntry{std::move(view), sample_type});
}

BindSet& BindSet::sampler(Sampler sampler, WGPUSamplerBindingType type, WGPUShaderStage visibility,
                          std::optional<std::uint32_t> at) {
  return add(at, visibility, SamplerEntry{std::move(sampler), type});
}

BindSet::Built BindSet::build(WGPUDevice device, std::string_view layout_label,
                            std::string_view group_label) const {
  const Api& a = api_ref();
  std::vector<WGPUBindGroupLayoutEntry> layout_entries;
  std::vector<WGPUBindGroupEntry> group_entries;
  layout_entries.reserve(entries_.size());
  group_entries.reserve(entries_.size());
  for (const Entry& e : entries_) {
    // The initialiser marks the buffer, texture and sampler parts as unused. Exactly one of them
    // is filled in below, as WebGPU requires of a layout entry.
    WGPUBindGroupLayoutEntry le = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
    le.binding = e.binding;
    le.visibility = e.visibility;
    WGPUBindGroupEntry ge = WGPU_BIND_GROUP_ENTRY_INIT;
    ge.binding = e.binding;
    if (const auto* b = std::get_if<BufferEntry>(&e.resource)) {
      le.buffer.type = b->type;
      le.buffer.hasDynamicOffset = false;
      le.buffer.minBindingSize = 0;
      ge.buffer = b->buffer.get();
      // The offset also shortens a whole-buffer binding: a 256-byte buffer bound from offset 64
      // gets size 192.
      ge.offset = b->offset;
      // A whole-buffer binding names its size: the size the buffer was made with.
      ge.size = b->size == WGPU_WHOLE_SIZE ? a.BufferGetSize(b->buffer.get()) - b->offset : b->size;
    } else if (const auto* t = std::get_if<TextureEntry>(&e.resource)) {
      le.texture.sampleType = t->sample_type;
      le.texture.viewDimension = WGPUTextureViewDimension_2D;
      le.texture.multisampled = false;
      ge.textureView = t->view.get();
    } else if (const auto* s = std::get_if<SamplerEntry>(&e.resource)) {
      le.sampler.type = s->type;
      ge.sampler = s->sampler.get();
    }
    layout_entries.push_back(le);
    group_entries.push_back(ge);
  }

  Built out;
  // A copy, so the built group holds its own handles while this set can be extended or built
  // again.
  out.resources = *this;
  auto make_layout = [&] {
    WGPUBindGroupLayoutDescriptor ldesc = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
    ldesc.label = to_string_view(layout_label);
    ldesc.entryCount = layout_entries.size();
    ldesc.entries = layout_entries.data();
    return BindGroupLayout(a.DeviceCreateBindGroupLayout(device, &ldesc));
  };
  // Equal layouts are one object, so that a pipeline made for one group serves the other.
  if (const auto objects = device_objects(device)) {
    // The key must cover whatever can vary in a layout. Dynamic offsets, minimum size, view
    // dimension and multisampling are fixed above and so left out; if one becomes a parameter, it
    // has to be added here. A buffer's offset and size belong to the group, not the layout.
    std::string key;
    append_key_text(key, layout_label);
    for (const Entry& e : entries_) {
      append_key(key, e.binding);
      append_key(key, e.visibility);
      // Tells the resource kinds apart, because the type values appended next come from separate
      // enums whose numbers may coincide.
      append_key(key, e.resource.index());
      if (const auto* b = std::get_if<BufferEntry>(&e.resource)) append_key(key, b->type);
      if (const auto* t = std::get_if<TextureEntry>(&e.resource)) append_key(key, t->sample_type);
      if (const auto* s = std::get_if<SamplerEntry>(&e.resource)) append_key(key, s->type);
    }
    out.layout = objects->bind_group_layout(key, make_layout);
  } else {
    out.layout = make_layout();
  }

  WGPUBindGroupDescriptor gdesc = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
  gdesc.label = to_string_view(group_label);
  gdesc.layout = out.layout.get();
  gdesc.entryCount = group_entries.size();
  gdesc.entries = group_entries.data();
  out.group = BindGroup(a.DeviceCreateBindGroup(device, &gdesc));
  return out;
}

}  // namespace vorla::gpu
