#pragma once
// ColorMode: where a layer takes each element's fill or stroke colour from, its GPU form (a WGSL
// getter with the textures it reads and the uniform values it expects) and its CPU twin.
//
// Uniform contract of the getters: the layer's template declares a uniform variable `u` with
// `fill_color: vec4<f32>`, `fill_color_domain: vec2<f32>` and `fill_color_reverse: u32` (the same
// with `stroke_color` for a stroke getter), and holds `flat_texel_coord` in the same module.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/colormaps_categorical.hpp"
#include "core/colormaps_quantitative.hpp"
#include "core/numeric_data.hpp"
#include "core/numeric_data_texture.hpp"
#include "platform/read/read.hpp"
#include "platform/webgpu/handle.hpp"

namespace vorla {

using Rgb8 = std::array<std::uint8_t, 3>;
// A colour as written in a request: three integers 0-255, read as "a tuple of size 3".
using RgbTuple = read::Tuple<std::uint8_t, 3>;

struct UniformRgb {
  Rgb8 rgb{0, 0, 0};
};
struct InstancedRgbParams {
  NumericData r_values;
  NumericData g_values;
  NumericData b_values;
};
struct InstancedRgbInterleavedParams {
  NumericData rgb_values;  // 3 per element
};
struct CategoricalParams {
  NumericData codes;
  CategoricalColormap colormap = CategoricalColormap::Accent;
};
struct CategoricalCustomParams {
  NumericData values;
  std::vector<RgbTuple> colormap;  // may be empty
};
struct QuantitativeParams {
  NumericData values;
  QuantitativeColormap colormap = QuantitativeColormap::Plasma;
  bool reverse = false;
  std::optional<read::Tuple<float, 2>> domain;  // (low, high)
};

// The six kinds, in variant-index order.
struct ColorMode {
  using Kind = std::variant<UniformRgb, InstancedRgbParams, InstancedRgbInterleavedParams,
                            CategoricalParams, CategoricalCustomParams, QuantitativeParams>;
  Kind kind;

  // Mode number for the uniform field `fill_color_mode` / `stroke_color_mode`.
  std::uint32_t shader_mode() const { return static_cast<std::uint32_t>(kind.index()); }
  // Ends the call with the length assertion when a column does not fit `n` elements.
  void validate_len(std::size_t n) const;
};

inline constexpr std::array<std::string_view, 6> kColorModeKindNames = {
    "UniformRgb",  "InstancedRgb",      "InstancedRgbInterleaved",
    "Categorical", "CategoricalCustom", "Quantitative"};

// ---- Reading from a request ----------------------------------------------------------------------

constexpr auto describe(read::Tag<InstancedRgbParams>) {
  return read::record<InstancedRgbParams>(
      "InstancedRgbParams", read::required("r_values", &InstancedRgbParams::r_values),
      read::required("g_values", &InstancedRgbParams::g_values),
      read::required("b_values", &InstancedRgbParams::b_values));
}
constexpr auto describe(read::Tag<InstancedRgbInterleavedParams>) {
  return read::record<InstancedRgbInterleavedParams>(
      "InstancedRgbInterleavedParams",
      read::required("rgb_values", &InstancedRgbInterleavedParams::rgb_values));
}
constexpr auto describe(read::Tag<CategoricalParams>) {
  return read::record<CategoricalParams>("CategoricalParams",
                                         read::required("codes", &CategoricalParams::codes),
                                         read::required("colormap", &CategoricalParams::colormap));
}
constexpr auto describe(read::Tag<CategoricalCustomParams>) {
  return read::record<CategoricalCustomParams>(
      "CategoricalCustomParams", read::required("values", &CategoricalCustomParams::values),
      read::required("colormap", &CategoricalCustomParams::colormap));
}
constexpr auto describe(read::Tag<QuantitativeParams>) {
  return read::record<QuantitativeParams>(
      "QuantitativeParams", read::required("values", &QuantitativeParams::values),
      read::required("colormap", &QuantitativeParams::colormap),
      read::defaulted("reverse", &QuantitativeParams::reverse),
      read::defaulted("domain", &QuantitativeParams::domain));
}
constexpr auto describe(read::Tag<ColorMode>) {
  return read::tagged("ColorMode", "color_mode", "color_params", &ColorMode::kind, "UniformRgb",
                      "InstancedRgb", "InstancedRgbInterleaved", "Categorical",
                      "CategoricalCustom", "Quantitative");
}

std::uint32_t shader_mode_of(const std::optional<ColorMode>& mode);

// One texture of a prepared module.
struct PreparedColorTexture {
  webgpu::TextureView view;
  WGPUTextureSampleType sample_type = WGPUTextureSampleType_UnfilterableFloat;
};

struct PreparedColorMode {
  // Entry k is bound in group 0 at the first binding index given to the preparation plus k.
  std::vector<PreparedColorTexture> textures;
  std::string wgsl;  // for the layer's colour module placeholder
  std::array<float, 4> color{0.0f, 0.0f, 0.0f, 1.0f};
  std::array<float, 2> domain{0.0f, 1.0f};
  std::uint32_t shader_mode = 0;
  std::uint32_t reverse = 0;
};

PreparedColorMode prepare_color_mode(WGPUDevice device, WGPUQueue queue,
                                     const std::optional<ColorMode>& mode,
                                     std::uint32_t first_binding);
PreparedColorMode prepare_stroke_color(WGPUDevice device, WGPUQueue queue,
                                       const std::optional<ColorMode>& mode,
                                       std::uint32_t first_binding);

// Categorical getter texts: labels at `first_binding`, palette at the next.
std::string categorical_wgsl(std::uint32_t first_binding, TexelKind kind);
std::string categorical_stroke_wgsl(std::uint32_t first_binding, TexelKind kind);

// A one-row Rgba32Float palette; an empty list uploads one opaque black texel.
webgpu::TextureView create_palette_texture(WGPUDevice device, WGPUQueue queue,
                                           std::span<const Rgba> colours,
                                           std::string_view label = "fill_color palette Texture");

// The domain the shading uses: the mode's own when it is quantitative and has one, else (0, 1).
std::array<float, 2> color_domain(const std::optional<ColorMode>& mode);

// The colour of element `index` on the CPU (SVG output, legends), agreeing with the GPU getter.
Rgb8 cpu_fill_color(const std::optional<ColorMode>& mode, std::size_t index,
                    std::array<float, 2> domain);

// Shared by the colour and emphasis twins: t = (v - low) / span clamped to 0..1, where a reversed
// domain (low above high) keeps its sign and only an empty span (|span| <= 1e-20) uses 1e-20.
float normalize_to_domain(float v, float low, float high);
// A code as the shader sees it: integer columns exactly as their texel (low 32 bits, read as a
// signed 32-bit integer), float columns truncated toward zero (NaN gives 0, beyond the range the
// nearest end).
std::int64_t cpu_code(const NumericData& column, std::size_t index);

}  // namespace vorla

template <>
struct vorla::read::Reader<vorla::UniformRgb> {
  template <class N>
  static UniformRgb read(const N& node) {
    return UniformRgb{read_node<RgbTuple>(node)};
  }
};
