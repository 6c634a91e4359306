/*
 * Turns each mask channel's settings into a storage-buffer record, data textures and generated
 * WGSL getters, then joins the WGSL of all channels. prepare_channel drives the work for one
 * channel and passes one BindingCounter through its colour, scalar and criteria steps, so a
 * texture's place in the list and its binding index advance together. The layer-wide functions
 * then add a switch per property, the getters and the colormaps they call. Getter names are the
 * link between the two halves: the property strings and channel numbers used when preparing must
 * equal those written by the dispatchers.
 */
#include "core/layers/bitmask_channels.hpp"

#include <map>

#include "core/emphasis_mode.hpp"
#include "core/layers/element_style.hpp"
#include "core/numeric_data_texture.hpp"
#include "core/shading_text.hpp"

namespace vorla {

namespace {

using shading_text::cat;

// Scales 0 to 255 components to 0 to 1: (255, 128, 0) becomes about (1, 0.502, 0). An absent mode,
// or one that is not a uniform colour, yields opaque black.
gpu::vec4f static_color(const std::optional<ColorMode>& mode) {
  if (mode) {
    if (const auto* u = std::get_if<UniformRgb>(&mode->kind)) {
      return gpu::vec4f(u->rgb[0] / 255.0f, u->rgb[1] / 255.0f, u->rgb[2] / 255.0f, 1.0f);
    }
  }
  return gpu::vec4f(0.0f, 0.0f, 0.0f, 1.0f);
}

// Only a quantitative mode can be reversed; an absent mode and the other modes give 0.
gpu::u32 reverse_flag(const std::optional<ColorMode>& mode) {
  if (mode) {
    if (const auto* q = std::get_if<QuantitativeParams>(&mode->kind)) return q->reverse ? 1u : 0u;
  }
  return 0u;
}

// The uniform value of a size or opacity mode: a per-object mode leaves 1.0, which it never reads.
template <class Mode, class Uniform>
float uniform_value(const std::optional<Mode>& mode) {
  // An absent mode ends at 1.0 as well, and that value is read, since a property without a column
  // gets the uniform getter.
  if (mode) {
    if (const auto* u = std::get_if<Uniform>(&mode->kind)) return u->value;
  }
  return 1.0f;
}

// Null stands for both an absent mode and a uniform one, and makes prepare_channel_scalar choose
// the uniform getter. Otherwise the pointer borrows from the settings, which must outlive its use.
template <class Mode, class Instanced>
const NumericData* per_object_column(const std::optional<Mode>& mode) {
  if (mode) {
    if (const auto* i = std::get_if<Instanced>(&mode->kind)) return &i->values;
  }
  return nullptr;
}

// A getter template with the channel's property and index filled in.
ShaderBuilder channel_template(std::string_view file, std::string_view property,
                               std::uint32_t channel) {
  // Despite its name, the `stroke_or_fill_property` placeholder also receives scalar properties
  // such as "fill_opacity". The builder is returned unfinished, so that callers can still add
  // binding indices and texel types.
  ShaderBuilder b(embedded_wgsl(file));
  b.define("stroke_or_fill_property", property).define_u32("c_idx", channel);
  return b;
}

// An empty list stays empty here; the palette upload supplies the single black texel.
std::vector<Rgba> custom_palette(const std::vector<RgbTuple>& colours) {
  std::vector<Rgba> out;
  out.reserve(colours.size());
  for (const auto& c : colours) out.push_back({c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 1.0f});
  return out;
}

}  // namespace

BitmaskChannelRecord channel_record(const BitmaskChannelSettings& s) {
  // Value-initialised so that the alignment gaps, such as bytes 4 to 15 before fill_color_static,
  // reach the GPU as zeros.
  BitmaskChannelRecord r{};
  r.fill_color_mode = shader_mode_of(s.fill_color);
  r.fill_color_static = static_color(s.fill_color);
  r.fill_color_reverse = reverse_flag(s.fill_color);
  r.fill_color_domain = color_domain(s.fill_color);
  r.stroke_color_mode = shader_mode_of(s.stroke_color);
  r.stroke_color_static = static_color(s.stroke_color);
  r.stroke_color_reverse = reverse_flag(s.stroke_color);
  r.stroke_color_domain = color_domain(s.stroke_color);
  r.fill_opacity = uniform_value<OpacityMode, UniformOpacity>(s.fill_opacity);
  r.stroke_opacity = uniform_value<OpacityMode, UniformOpacity>(s.stroke_opacity);
  r.stroke_width = uniform_value<SizeMode, UniformSize>(s.stroke_width);
  r.filled = s.filled ? 1u : 0u;
  r.stroked = s.stroked ? 1u : 0u;
  r.background_fill_color = background_color_uniform(s.background_fill_color);
  r.background_stroke_color = background_color_uniform(s.background_stroke_color);
  // An absent number is stored as 0.0, which the shader must not mistake for a given one. The
  // number flags below therefore look at the optional as well as the switch, while the two colour
  // flags copy their switch alone.
  r.background_fill_opacity = s.background_fill_opacity.value_or(0.0f);
  r.background_stroke_opacity = s.background_stroke_opacity.value_or(0.0f);
  r.background_stroke_width = s.background_stroke_width.value_or(0.0f);
  r.enable_background_fill_color = s.enable_background_fill_color ? 1u : 0u;
  r.enable_background_stroke_color = s.enable_background_stroke_color ? 1u : 0u;
  r.enable_background_fill_opacity =
      background_number_flag(s.enable_background_fill_opacity, s.background_fill_opacity);
  r.enable_background_stroke_opacity =
      background_number_flag(s.enable_background_stroke_opacity, s.background_stroke_opacity);
  r.enable_background_stroke_width =
      background_number_flag(s.enable_background_stroke_width, s.background_stroke_width);
  return r;
}

// Chooses a getter template by the kind of colour mode, uploads the columns that mode needs and
// fills their bindings into the template. Textures are appended in the order their indices are
// taken; with the counter at 4, separate r, g and b columns get 4, 5 and 6 and leave it at 7.
PreparedChannelColor prepare_channel_color(WGPUDevice device, WGPUQueue queue,
                                           const std::optional<ColorMode>& mode,
                                           std::string_view property, std::uint32_t channel,
                                           BindingCounter& binding) {
  PreparedChannelColor out;
  // A data texture for `part`, bound at the next binding, with its binding index and texel type
  // filled into the getter template.
  auto upload = [&](ShaderBuilder& b, const NumericData& column, std::string_view part) {
    DataTexture t = create_data_texture(column, device, queue,
                                        cat("channel ", channel, " ", property, " ", part,
                                            " Texture"));
    // The WGSL texel type and the layout's sample type both derive from the created texture's
    // kind. They have to agree, or pipeline creation fails validation.
    b.define_bidx(part, binding.take()).inject_dtype(part, scalar_type_of(t.kind));
    out.textures.push_back(PreparedColorTexture{std::move(t.view), sample_type_of(t.kind)});
  };
  auto palette_texture = [&](ShaderBuilder& b, std::span<const Rgba> colours) {
    b.define_bidx("palette", binding.take());
    // Rgba32Float cannot be filtered without an optional device feature, so the layout declares
    // the palette unfilterable.
    out.textures.push_back(PreparedColorTexture{
        create_channel_palette_texture(device, queue, colours,
                                       cat("channel ", channel, " ", property, " palette Texture")),
        WGPUTextureSampleType_UnfilterableFloat});
  };

  // Constant colours return here without touching the counter; their getter reads the channel's
  // record instead.
  if (!mode || std::holds_alternative<UniformRgb>(mode->kind)) {
    out.wgsl = channel_template("bitmask_channel_color_uniform.wgsl", property, channel).finish();
    return out;
  }
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        // The chain has no final else: a mode type without its own branch still compiles but
        // leaves the WGSL empty, so a new ColorMode alternative needs a branch here.
        if constexpr (std::is_same_v<M, InstancedRgbParams>) {
          ShaderBuilder b =
              channel_template("bitmask_channel_color_instanced_rgb.wgsl", property, channel);
          upload(b, m.r_values, "r");
          upload(b, m.g_values, "g");
          upload(b, m.b_values, "b");
          out.wgsl = b.finish();
        } else if constexpr (std::is_same_v<M, InstancedRgbInterleavedParams>) {
          ShaderBuilder b = channel_template("bitmask_channel_color_instanced_rgb_interleaved.wgsl",
                                             property, channel);
          upload(b, m.rgb_values, "rgb");
          out.wgsl = b.finish();
        } else if constexpr (std::is_same_v<M, CategoricalParams>) {
          ShaderBuilder b =
              channel_template("bitmask_channel_color_categorical.wgsl", property, channel);
          // Codes take their binding before the palette. The custom variant below shares this
          // template and differs only in where its colours come from.
          upload(b, m.codes, "labels");
          palette_texture(b, palette(m.colormap));
          out.wgsl = b.finish();
        } else if constexpr (std::is_same_v<M, CategoricalCustomParams>) {
          ShaderBuilder b =
              channel_template("bitmask_channel_color_categorical.wgsl", property, channel);
          upload(b, m.values, "labels");
          // The temporary vector lives until the end of this statement, which is long enough for
          // the span taken by the lambda.
          palette_texture(b, custom_palette(m.colormap));
          out.wgsl = b.finish();
        } else if constexpr (std::is_same_v<M, QuantitativeParams>) {
          ShaderBuilder b =
              channel_template("bitmask_channel_color_quantitative.wgsl", property, channel);
          upload(b, m.values, "values");
          const ColormapWgsl colormap = wgsl_source_and_name(m.colormap);
          b.define("colormap_fn_name", colormap.name);
          out.wgsl = b.finish();
          // The getter only calls the colormap by name. Its source travels separately, because two
          // getters using the same colormap would otherwise declare the function twice.
          out.colormap = colormap;
        }
      },
      mode->kind);
  return out;
}

// Consumes one binding for a per-object column and none for a null pointer, in which case the
// getter reads the uniform value from the record.
PreparedChannelScalar prepare_channel_scalar(WGPUDevice device, WGPUQueue queue,
                                             const NumericData* per_object,
                                             std::string_view property, std::uint32_t channel,
                                             BindingCounter& binding) {
  PreparedChannelScalar out;
  if (!per_object) {
    out.wgsl = channel_template("bitmask_channel_scalar_uniform.wgsl", property, channel).finish();
    return out;
  }
  ShaderBuilder b = channel_template("bitmask_channel_scalar_instanced.wgsl", property, channel);
  DataTexture t = create_data_texture(*per_object, device, queue,
                                      cat("channel ", channel, " ", property, " values Texture"));
  b.define_bidx("values", binding.take()).inject_dtype("values", scalar_type_of(t.kind));
  out.texture = PreparedColorTexture{std::move(t.view), sample_type_of(t.kind)};
  out.wgsl = b.finish();
  return out;
}

// Runs the seven getters' steps in a fixed order on one counter. Starting at 1, with interleaved
// fill colours, a uniform stroke, per-object fill opacity only and a filter using two textures,
// the bindings are 1 for the colours, 2 for the opacity, 3 and 4 for the filter, and the next
// channel starts at 5.
PreparedChannel prepare_channel(WGPUDevice device, WGPUQueue queue,
                                const BitmaskChannelSettings& s, std::uint32_t channel,
                                BindingCounter& binding) {
  PreparedChannel out;
  out.record = channel_record(s);
  std::vector<std::string> blocks;
  // Iterating over pointers lets the address tell which property is being prepared, so the name
  // cannot drift from its setting.
  for (auto* color : {&s.fill_color, &s.stroke_color}) {
    PreparedChannelColor c =
        prepare_channel_color(device, queue, *color, color == &s.fill_color ? "fill_color"
                                                                           : "stroke_color",
                              channel, binding);
    for (auto& t : c.textures) out.textures.push_back(std::move(t));
    if (c.colormap) out.colormaps.push_back(*c.colormap);
    blocks.push_back(std::move(c.wgsl));
  }
  const std::pair<const NumericData*, std::string_view> scalars[] = {
      {per_object_column<OpacityMode, InstancedOpacityParams>(s.fill_opacity), "fill_opacity"},
      {per_object_column<OpacityMode, InstancedOpacityParams>(s.stroke_opacity), "stroke_opacity"},
      {per_object_column<SizeMode, InstancedSizeParams>(s.stroke_width), "stroke_width"},
  };
  for (const auto& [column, property] : scalars) {
    PreparedChannelScalar sc = prepare_channel_scalar(device, queue, column, property, channel,
                                                      binding);
    if (sc.texture) out.textures.push_back(std::move(*sc.texture));
    blocks.push_back(std::move(sc.wgsl));
  }
  // The first string is the getter's name prefix and must match what channel_dispatch writes for
  // "is_filtered_in" and "is_selected_in". The channel number appended to both strings keeps the
  // names of different channels apart.
  const std::tuple<const CriteriaList*, const char*, const char*> predicates[] = {
      {&s.filtering_criteria, "get_channel_is_filtered_in_", "filter_data_channel_"},
      {&s.selection_criteria, "get_channel_is_selected_in_", "select_data_channel_"},
  };
  for (const auto& [criteria, name, data] : predicates) {
    PreparedEmphasisCriteria e = prepare_emphasis_criteria(
        device, queue, *criteria, cat(name, channel), cat(data, channel), binding.next);
    // The criteria step receives a starting index rather than the counter, so the indices it used
    // are added here. Without this the next predicate or channel would reuse them.
    binding.next += static_cast<std::uint32_t>(e.textures.size());
    for (auto& t : e.textures) out.textures.push_back(std::move(t));
    blocks.push_back(std::move(e.wgsl));
  }
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    if (k) out.wgsl += "\n";
    out.wgsl += blocks[k];
  }
  return out;
}

webgpu::TextureView create_channel_palette_texture(WGPUDevice device, WGPUQueue queue,
                                                   std::span<const Rgba> colours,
                                                   std::string_view label) {
  return create_palette_texture(device, queue, colours, label);
}

// Writes one case per channel. For "fill_color" and two channels, the cases return
// get_channel_fill_color_0(label_index) and get_channel_fill_color_1(label_index), so the template
// has to name its parameter label_index. Zero channels give no cases, leaving just the template's
// default.
std::string channel_dispatch(std::string_view dispatch_template, std::string_view property,
                             std::size_t channels) {
  std::string cases;
  for (std::size_t i = 0; i < channels; ++i) {
    if (i) cases += "\n        ";
    cases += cat("case ", i, "u: { return get_channel_", property, "_", i, "(label_index); }");
  }
  ShaderBuilder b(dispatch_template);
  b.define("stroke_or_fill_property", property).define("switch_cases", cases);
  return b.finish();
}

std::string channel_dispatchers(std::size_t channels) {
  // Each property here needs a getter from prepare_channel for every channel, since a case calling
  // an undeclared function stops the shader from compiling.
  const std::pair<const char*, const char*> dispatchers[] = {
      {"bitmask_channel_dispatch_color.wgsl", "fill_color"},
      {"bitmask_channel_dispatch_color.wgsl", "stroke_color"},
      {"bitmask_channel_dispatch_scalar.wgsl", "fill_opacity"},
      {"bitmask_channel_dispatch_scalar.wgsl", "stroke_opacity"},
      {"bitmask_channel_dispatch_scalar.wgsl", "stroke_width"},
      {"bitmask_channel_dispatch_bool.wgsl", "is_filtered_in"},
      {"bitmask_channel_dispatch_bool.wgsl", "is_selected_in"},
  };
  std::string out;
  for (const auto& [file, property] : dispatchers) {
    if (!out.empty()) out += "\n";
    out += channel_dispatch(embedded_wgsl(file), property, channels);
  }
  return out;
}

// Expects element i to have been prepared as channel i, because the dispatchers number their cases
// from 0 without looking at this list.
std::string channel_functions(std::span<const PreparedChannel> channels) {
  std::string out;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    if (i) out += "\n";
    out += channels[i].wgsl;
  }
  return out;
}

std::string colormap_functions(std::span<const PreparedChannel> channels) {
  // Keyed by name: a colormap used by several channels or properties is declared once, which
  // WGSL requires.
  std::map<std::string_view, std::string_view> by_name;
  // emplace keeps the first entry for a name and ignores later ones, so equal names must mean
  // equal source. The map's ordering makes the text independent of which channel uses a colormap
  // first.
  for (const auto& channel : channels) {
    for (const auto& c : channel.colormaps) by_name.emplace(c.name, c.source);
  }
  std::string out;
  for (const auto& [name, source] : by_name) {
    if (!out.empty()) out += "\n";
    out += source;
  }
  return out;
}

}  // namespace vorla
