/*
 * Turns an optional ColorMode into a WGSL getter with the textures and uniform values it reads,
 * and computes the colour of a single element on the CPU. The fill and stroke entry points share
 * prepare, where the variant's kind picks the template, the uploads and the bindings. validate_len
 * belongs before either path, because prepare and cpu_fill_color do not compare column lengths
 * themselves. The two paths are twins: a change to code wrapping, clamping, reversal or the black
 * fallback on one side needs the same change on the other.
 */
#include "core/color_mode.hpp"

#include <cmath>
#include <limits>

#include "core/shader_modules.hpp"
#include "core/shading_text.hpp"
#include "core/validate_len.hpp"

namespace vorla {

namespace {

void check_column(const NumericData& column, std::string_view key, std::size_t n) {
  assert_len_eq(column.size(), n,
                shading_text::cat("ColorMode ", key, " has length ", column.size(),
                                  " but layer has ", n, " elements"));
}

// Getter templates name the fill colour; a stroke getter is the same text with every
// `fill_color` renamed.
std::string for_role(std::string_view text, bool stroke) {
  // Each search resumes after the inserted text, so a replacement is not scanned again.
  // `fill_color_domain` becomes `stroke_color_domain`, with the search going on from offset 12,
  // the length of `stroke_color`.
  std::string out(text);
  if (!stroke) return out;
  constexpr std::string_view from = "fill_color";
  constexpr std::string_view to = "stroke_color";
  for (std::size_t pos = out.find(from); pos != std::string::npos;
       pos = out.find(from, pos + to.size()))
    out.replace(pos, from.size(), to);
  return out;
}

std::string_view role_name(bool stroke) { return stroke ? "stroke_color" : "fill_color"; }

// Uploads one column and pairs its view with the sample type that its texel kind requires. The
// kind also goes back through kind_out, which may be null, because the getter must declare the
// matching scalar type.
PreparedColorTexture data_texture(WGPUDevice device, WGPUQueue queue, const NumericData& column,
                                  std::string_view label, TexelKind* kind_out) {
  DataTexture t = create_data_texture(column, device, queue, label);
  if (kind_out) *kind_out = t.kind;
  return PreparedColorTexture{std::move(t.view), sample_type_of(t.kind)};
}

std::uint8_t to_byte(float unit) {
  float scaled = unit * 255.0f;
  // NaN has to be caught first: it fails both range checks below, and converting it to an integer
  // is undefined. Infinities need no such case, as they end at 0 or 255. A unit value of 0.5
  // scales to 127.5 and rounds to 128.
  if (std::isnan(scaled)) return 0;
  float r = std::round(scaled);  // half away from zero
  if (r < 0.0f) return 0;
  if (r > 255.0f) return 255;
  return static_cast<std::uint8_t>(r);
}

// Builds the text alone, without touching the device, so prepare and the two public categorical
// functions share it. With first_binding 4 the labels sit at 4 and the palette at 5, the order in
// which prepare pushes the two textures.
std::string categorical_getter(std::uint32_t first_binding, TexelKind kind, bool stroke) {
  const std::string role(role_name(stroke));
  ShaderBuilder b(for_role(embedded_wgsl("color_categorical.wgsl"), stroke));
  b.define_bidx(role + "_labels", first_binding)
      .define_bidx(role + "_palette", first_binding + 1)
      .inject_dtype(role + "_labels", scalar_type_of(kind));
  return b.finish();
}

// Scales bytes to the unit range the palette texture holds, so 51 becomes 0.2, and makes each
// entry opaque. An empty list stays empty here; create_palette_texture supplies the fallback.
std::vector<Rgba> custom_palette(const std::vector<RgbTuple>& colours) {
  std::vector<Rgba> out;
  out.reserve(colours.size());
  for (const auto& c : colours) out.push_back({c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 1.0f});
  return out;
}

PreparedColorMode prepare(WGPUDevice device, WGPUQueue queue, const std::optional<ColorMode>& mode,
                          std::uint32_t b, bool stroke) {
  PreparedColorMode out;
  const std::string role(role_name(stroke));
  out.shader_mode = shader_mode_of(mode);
  // No mode behaves like UniformRgb in black: the same getter, mode number 0 and the default
  // opaque black already in out.color.
  if (!mode) {
    out.wgsl = for_role(embedded_wgsl("color_uniform.wgsl"), stroke);
    return out;
  }
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, UniformRgb>) {
          out.wgsl = for_role(embedded_wgsl("color_uniform.wgsl"), stroke);
          out.color = {m.rgb[0] / 255.0f, m.rgb[1] / 255.0f, m.rgb[2] / 255.0f, 1.0f};
        } else if constexpr (std::is_same_v<M, InstancedRgbParams>) {
          TexelKind kr, kg, kb;
          // The push order must follow the binding order below, since entry k of textures is bound
          // at b + k. Each channel keeps its own texel kind, so the three columns may differ in
          // type.
          out.textures.push_back(data_texture(device, queue, m.r_values, role + " r Texture", &kr));
          out.textures.push_back(data_texture(device, queue, m.g_values, role + " g Texture", &kg));
          out.textures.push_back(data_texture(device, queue, m.b_values, role + " b Texture", &kb));
          ShaderBuilder sb(for_role(embedded_wgsl("color_instanced_rgb.wgsl"), stroke));
          sb.define_bidx(role + "_r", b)
              .define_bidx(role + "_g", b + 1)
              .define_bidx(role + "_b", b + 2)
              .inject_dtype(role + "_r", scalar_type_of(kr))
              .inject_dtype(role + "_g", scalar_type_of(kg))
              .inject_dtype(role + "_b", scalar_type_of(kb));
          out.wgsl = sb.finish();
        } else if constexpr (std::is_same_v<M, InstancedRgbInterleavedParams>) {
          TexelKind k;
          out.textures.push_back(
              data_texture(device, queue, m.rgb_values, role + " rgb Texture", &k));
          ShaderBuilder sb(for_role(embedded_wgsl("color_instanced_rgb_interleaved.wgsl"), stroke));
          sb.define_bidx(role + "_rgb", b).inject_dtype(role + "_rgb", scalar_type_of(k));
          out.wgsl = sb.finish();
        } else if constexpr (std::is_same_v<M, CategoricalParams> ||
                             std::is_same_v<M, CategoricalCustomParams>) {
          const NumericData* labels;
          // Declared outside the branch because colours may point into it and is still read by the
          // palette upload further down.
          std::vector<Rgba> custom;
          std::span<const Rgba> colours;
          if constexpr (std::is_same_v<M, CategoricalParams>) {
            labels = &m.codes;
            colours = palette(m.colormap);
          } else {
            labels = &m.values;
            custom = custom_palette(m.colormap);
            colours = custom;
          }
          TexelKind k;
          out.textures.push_back(
              data_texture(device, queue, *labels, role + " labels Texture", &k));
          // The palette keeps its fill label for both roles.
          out.textures.push_back(PreparedColorTexture{
              create_palette_texture(device, queue, colours),
              WGPUTextureSampleType_UnfilterableFloat});
          out.wgsl = categorical_getter(b, k, stroke);
        } else if constexpr (std::is_same_v<M, QuantitativeParams>) {
          TexelKind k;
          out.textures.push_back(
              data_texture(device, queue, m.values, role + " values Texture", &k));
          // The colormap enters the getter in two parts: its function name for the call, and a
          // placeholder standing in for the function's source until the module is finished.
          const ColormapWgsl cmap = wgsl_source_and_name(m.colormap);
          ShaderBuilder sb(for_role(embedded_wgsl("color_quantitative.wgsl"), stroke));
          sb.define_bidx(role + "_values", b)
              .inject_dtype(role + "_values", scalar_type_of(k))
              // Declared once per module when the module is finished (see shader_modules.hpp).
              .define("colormap_fn_source", colormap_declaration_placeholder(m.colormap))
              .define("colormap_fn_name", cmap.name);
          out.wgsl = sb.finish();
          // Without a domain of its own the mode keeps the default (0, 1), the same answer
          // color_domain gives.
          if (m.domain) out.domain = *m.domain;
          out.reverse = m.reverse ? 1 : 0;
        }
      },
      mode->kind);
  return out;
}

}  // namespace

// UniformRgb has no column and so passes for every n. The interleaved column needs three values
// per element: 4 elements require a length of 12.
void ColorMode::validate_len(std::size_t n) const {
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, InstancedRgbParams>) {
          check_column(m.r_values, "r_values", n);
          check_column(m.g_values, "g_values", n);
          check_column(m.b_values, "b_values", n);
        } else if constexpr (std::is_same_v<M, InstancedRgbInterleavedParams>) {
          assert_len_eq(m.rgb_values.size(), 3 * n,
                        shading_text::cat("ColorMode rgb_values has length ", m.rgb_values.size(),
                                          " but layer has ", n, " elements (expected ", 3 * n,
                                          ")"));
        } else if constexpr (std::is_same_v<M, CategoricalParams>) {
          check_column(m.codes, "codes", n);
        } else if constexpr (std::is_same_v<M, CategoricalCustomParams> ||
                             std::is_same_v<M, QuantitativeParams>) {
          check_column(m.values, "values", n);
        }
      },
      kind);
}

// The number is the variant index, so reordering the alternatives of Kind changes what the shader
// receives. An absent mode shares 0 with UniformRgb.
std::uint32_t shader_mode_of(const std::optional<ColorMode>& mode) {
  return mode ? mode->shader_mode() : 0;
}

PreparedColorMode prepare_color_mode(WGPUDevice device, WGPUQueue queue,
                                     const std::optional<ColorMode>& mode,
                                     std::uint32_t first_binding) {
  return prepare(device, queue, mode, first_binding, false);
}

// When fill and stroke are bound together their ranges must not overlap; a stroke can start at the
// fill's first binding plus the size of its textures list.
PreparedColorMode prepare_stroke_color(WGPUDevice device, WGPUQueue queue,
                                       const std::optional<ColorMode>& mode,
                                       std::uint32_t first_binding) {
  return prepare(device, queue, mode, first_binding, true);
}

std::string categorical_wgsl(std::uint32_t first_binding, TexelKind kind) {
  return categorical_getter(first_binding, kind, false);
}

std::string categorical_stroke_wgsl(std::uint32_t first_binding, TexelKind kind) {
  return categorical_getter(first_binding, kind, true);
}

webgpu::TextureView create_palette_texture(WGPUDevice device, WGPUQueue queue,
                                           std::span<const Rgba> colours, std::string_view label) {
  static constexpr Rgba kBlack = {0.0f, 0.0f, 0.0f, 1.0f};
  // The fallback is static so that the span stays valid, and one texel keeps the texture width
  // above zero, which WebGPU requires.
  if (colours.empty()) colours = std::span<const Rgba>(&kBlack, 1);
  const auto& api = webgpu::api_ref();
  const auto n = static_cast<std::uint32_t>(colours.size());
  WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  desc.label = webgpu::to_string_view(label);
  desc.usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding;
  desc.dimension = WGPUTextureDimension_2D;
  desc.size = {n, 1, 1};
  // WebGPU does not filter 32-bit float textures by default, which is why prepare lists the
  // palette as UnfilterableFloat.
  desc.format = WGPUTextureFormat_RGBA32Float;
  webgpu::Texture texture(api.DeviceCreateTexture(device, &desc));
  WGPUTexelCopyTextureInfo dst = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  dst.texture = texture.get();
  WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
  // A texel is four 4-byte floats, so 3 colours make a row of 48 bytes. Queue writes do not need
  // the 256-byte row alignment that buffer-to-texture copies do.
  layout.bytesPerRow = 16 * n;
  layout.rowsPerImage = 1;
  WGPUExtent3D size = {n, 1, 1};
  api.QueueWriteTexture(queue, &dst, colours.data(), 16 * static_cast<std::size_t>(n), &layout,
                        &size);
  return webgpu::TextureView(api.TextureCreateView(texture.get(), nullptr));
}

std::array<float, 2> color_domain(const std::optional<ColorMode>& mode) {
  if (mode) {
    if (const auto* q = std::get_if<QuantitativeParams>(&mode->kind); q && q->domain)
      return *q->domain;
  }
  return {0.0f, 1.0f};
}

float normalize_to_domain(float v, float low, float high) {
  float span = high - low;
  // With an empty span the tiny divisor avoids 0/0: v equal to low gives 0, while a value clearly
  // above low grows huge and clamps to 1. A reversed domain works by sign: v 2.5 in (10, 0) gives
  // -7.5 / -10 = 0.75.
  if (std::fabs(span) <= 1e-20f) span = 1e-20f;
  float t = (v - low) / span;
  // fmax would return 0 for a NaN argument, so NaN leaves before the clamp and stays visible to
  // the caller.
  if (std::isnan(t)) return t;
  return std::fmin(std::fmax(t, 0.0f), 1.0f);
}

std::int64_t cpu_code(const NumericData& column, std::size_t index) {
  // Integer columns take this path: 4294967295 becomes -1 and 4294967296 becomes 0.
  if (auto exact = column.get_i64(index)) {
    // The texel holds the low 32 bits and the shader reads them as i32.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(*exact));
  }
  const float v = column.get_f32(index);
  if (std::isnan(v)) return 0;
  // Both bounds are tested before the cast, because converting a float outside the integer range
  // is undefined. The bound is 2^63, itself one past the largest value, hence >=.
  if (v >= 9.2233720368547758e18f) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18f) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);  // truncation toward zero
}

// Only the quantitative branch reads domain, and it does not consult the mode's own, so pass
// color_domain(mode) to match the shading. index must be below the element count the columns were
// validated against.
Rgb8 cpu_fill_color(const std::optional<ColorMode>& mode, std::size_t index,
                    std::array<float, 2> domain) {
  if (!mode) return {0, 0, 0};
  return std::visit(
      [&](const auto& m) -> Rgb8 {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, UniformRgb>) {
          return m.rgb;
        } else if constexpr (std::is_same_v<M, InstancedRgbParams>) {
          // Column values are on the 0-255 scale; dividing first lets to_byte round and clamp
          // them, so 300 gives 255 and -4 gives 0.
          return {to_byte(m.r_values.get_f32(index) / 255.0f),
                  to_byte(m.g_values.get_f32(index) / 255.0f),
                  to_byte(m.b_values.get_f32(index) / 255.0f)};
        } else if constexpr (std::is_same_v<M, InstancedRgbInterleavedParams>) {
          // Element 2 reads values 6, 7 and 8.
          return {to_byte(m.rgb_values.get_f32(3 * index) / 255.0f),
                  to_byte(m.rgb_values.get_f32(3 * index + 1) / 255.0f),
                  to_byte(m.rgb_values.get_f32(3 * index + 2) / 255.0f)};
        } else if constexpr (std::is_same_v<M, CategoricalParams>) {
          auto colours = palette(m.colormap);
          const auto n = static_cast<std::int64_t>(colours.size());
          // C++ remainders keep the sign of the dividend, so n is added and the remainder taken
          // again. With 8 colours, code -1 goes to -1, then 7, and picks the last colour; code 9
          // wraps to 1.
          const std::int64_t k = ((cpu_code(m.codes, index) % n) + n) % n;
          const Rgba& c = colours[static_cast<std::size_t>(k)];
          return {to_byte(c[0]), to_byte(c[1]), to_byte(c[2])};
        } else if constexpr (std::is_same_v<M, CategoricalCustomParams>) {
          // Must come before the remainder, which would divide by zero. Black matches the single
          // texel uploaded for an empty palette.
          if (m.colormap.empty()) return Rgb8{0, 0, 0};
          const auto n = static_cast<std::int64_t>(m.colormap.size());
          const std::int64_t k = ((cpu_code(m.values, index) % n) + n) % n;
          return m.colormap[static_cast<std::size_t>(k)];
        } else {
          float t = normalize_to_domain(m.values.get_f32(index), domain[0], domain[1]);
          // Reversal follows the clamp, so t stays within 0..1: value 25 in (0, 100) gives 0.25,
          // then 0.75.
          if (m.reverse) t = 1.0f - t;
          Rgba c = sample(m.colormap, t);
          return {to_byte(c[0]), to_byte(c[1]), to_byte(c[2])};
        }
      },
      mode->kind);
}

}  // namespace vorla
