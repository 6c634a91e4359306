#pragma once
// The GPU shading of a label mask's channels. WGSL has no per-channel function dispatch, so every
// (channel, property) pair gets its own generated getter with its own texture bindings, and one
// dispatcher per property picks the channel's getter with a `switch`:
//
//   get_channel_fill_color_2(label_index)          channel 2's fill colour of object label_index
//   get_channel_fill_color(channel_index, label_index)   the dispatcher over all channels
//
// The properties are "fill_color" and "stroke_color" (vec3<f32>), "fill_opacity",
// "stroke_opacity" and "stroke_width" (f32), and the predicates "is_filtered_in" and
// "is_selected_in" (bool). Constant sources cost no binding: their getters read the channel's
// record in the layer's storage buffer `u.channels[c]`; per-object sources read data textures at
// the object index, and an object past a column's end reads zero.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/color_mode.hpp"
#include "core/gpu/uniform_record.hpp"
#include "core/layers/bitmask_layer.hpp"
#include "core/shader_modules.hpp"
#include "platform/webgpu/handle.hpp"

namespace vorla {

// `Channel` of bitmask_layer.wgsl: element c of the storage buffer's trailing array.
struct BitmaskChannelRecord {
  gpu::u32 fill_color_mode;  // the colour-mode number, 0 also for an absent mode
  gpu::vec4f fill_color_static;
  gpu::u32 fill_color_reverse;
  gpu::vec2f fill_color_domain;
  gpu::u32 stroke_color_mode;
  gpu::vec4f stroke_color_static;
  gpu::u32 stroke_color_reverse;
  gpu::vec2f stroke_color_domain;
  gpu::f32 fill_opacity;
  gpu::f32 stroke_opacity;
  gpu::f32 stroke_width;  // in the layer's stroke_width_unit_mode
  gpu::u32 filled;
  gpu::u32 stroked;
  gpu::vec4f background_fill_color;
  gpu::vec4f background_stroke_color;
  gpu::f32 background_fill_opacity;
  gpu::f32 background_stroke_opacity;
  gpu::f32 background_stroke_width;
  gpu::u32 enable_background_fill_color;
  gpu::u32 enable_background_stroke_color;
  // Set only when the flag is set and the value is given, so an object keeps its own otherwise.
  gpu::u32 enable_background_fill_opacity;
  gpu::u32 enable_background_stroke_opacity;
  gpu::u32 enable_background_stroke_width;
};
static_assert(offsetof(BitmaskChannelRecord, fill_color_static) == 16);
static_assert(offsetof(BitmaskChannelRecord, fill_color_reverse) == 32);
static_assert(offsetof(BitmaskChannelRecord, fill_color_domain) == 40);
static_assert(offsetof(BitmaskChannelRecord, stroke_color_mode) == 48);
static_assert(offsetof(BitmaskChannelRecord, stroke_color_static) == 64);
static_assert(offsetof(BitmaskChannelRecord, stroke_color_reverse) == 80);
static_assert(offsetof(BitmaskChannelRecord, stroke_color_domain) == 88);
static_assert(offsetof(BitmaskChannelRecord, fill_opacity) == 96);
static_assert(offsetof(BitmaskChannelRecord, stroke_width) == 104);
static_assert(offsetof(BitmaskChannelRecord, stroked) == 112);
static_assert(offsetof(BitmaskChannelRecord, background_fill_color) == 128);
static_assert(offsetof(BitmaskChannelRecord, background_stroke_color) == 144);
static_assert(offsetof(BitmaskChannelRecord, background_fill_opacity) == 160);
static_assert(offsetof(BitmaskChannelRecord, enable_background_fill_color) == 172);
static_assert(offsetof(BitmaskChannelRecord, enable_background_stroke_width) == 188);
static_assert(sizeof(BitmaskChannelRecord) == 192);

// The record of one channel's settings (no GPU needed).
BitmaskChannelRecord channel_record(const BitmaskChannelSettings& settings);

// Hands out binding indices: each texture takes the next one.
struct BindingCounter {
  std::uint32_t next = 0;
  std::uint32_t take() { return next++; }
};

// One channel's colour property ("fill_color" or "stroke_color").
struct PreparedChannelColor {
  std::vector<PreparedColorTexture> textures;  // bound from the counter's value on entry
  std::string wgsl;
  std::optional<ColormapWgsl> colormap;  // the quantitative mode's colormap
};
PreparedChannelColor prepare_channel_color(WGPUDevice device, WGPUQueue queue,
                                           const std::optional<ColorMode>& mode,
                                           std::string_view property, std::uint32_t channel,
                                           BindingCounter& binding);

// One channel's number property: a uniform value (none) or a per-object column.
struct PreparedChannelScalar {
  std::optional<PreparedColorTexture> texture;
  std::string wgsl;
};
PreparedChannelScalar prepare_channel_scalar(WGPUDevice device, WGPUQueue queue,
                                             const NumericData* per_object,
                                             std::string_view property, std::uint32_t channel,
                                             BindingCounter& binding);

struct PreparedChannel {
  BitmaskChannelRecord record;
  std::vector<PreparedColorTexture> textures;  // consecutive bindings, in this order
  std::string wgsl;                            // the five getters and the two predicates
  std::vector<ColormapWgsl> colormaps;         // of its quantitative colour modes
};
// Fill colour, stroke colour, fill opacity, stroke opacity, stroke width, then the filter and the
// selection predicates: that order fixes the channel's bindings.
PreparedChannel prepare_channel(WGPUDevice device, WGPUQueue queue,
                                const BitmaskChannelSettings& settings, std::uint32_t channel,
                                BindingCounter& binding);

// A one-row Rgba32Float palette labelled `label`; an empty list uploads one opaque black texel.
webgpu::TextureView create_channel_palette_texture(WGPUDevice device, WGPUQueue queue,
                                                   std::span<const Rgba> colours,
                                                   std::string_view label);

// One dispatcher over `channels` channels from a dispatch template; an index past the last channel
// answers the template's default (black, 0.0, or true: included, as empty criteria are).
std::string channel_dispatch(std::string_view dispatch_template, std::string_view property,
                             std::size_t channels);
// The seven dispatchers of a layer, joined.
std::string channel_dispatchers(std::size_t channels);
// The channels' WGSL blocks, joined in channel order.
std::string channel_functions(std::span<const PreparedChannel> channels);
// Every colormap the channels use, declared once, ordered by name.
std::string colormap_functions(std::span<const PreparedChannel> channels);

}  // namespace vorla
