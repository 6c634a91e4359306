#include "core/colormaps_quantitative.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <span>

namespace vorla {

namespace {

struct Stop {
  float position;
  std::array<std::uint8_t, 3> rgb;
};

// The same stops as the WGSL functions; colours are 8-bit components over 255.
const std::array<std::initializer_list<Stop>, kQuantitativeColormapCount> kStops = {{
    {{0.0f, {13, 8, 135}}, {0.13f, {75, 3, 161}}, {0.25f, {125, 3, 168}}, {0.38f, {168, 34, 150}}, {0.5f, {203, 70, 121}}, {0.63f, {229, 107, 93}}, {0.75f, {248, 148, 65}}, {0.88f, {253, 195, 40}}, {1.0f, {240, 249, 33}}},  // Plasma
    {{0.0f, {68, 1, 84}}, {0.13f, {71, 44, 122}}, {0.25f, {59, 81, 139}}, {0.38f, {44, 113, 142}}, {0.5f, {33, 144, 141}}, {0.63f, {39, 173, 129}}, {0.75f, {92, 200, 99}}, {0.88f, {170, 220, 50}}, {1.0f, {253, 231, 37}}},  // Viridis
    {{0.0f, {0, 0, 0}}, {1.0f, {255, 255, 255}}},  // Greys
    {{0.0f, {0, 0, 4}}, {0.13f, {28, 16, 68}}, {0.25f, {79, 18, 123}}, {0.38f, {129, 37, 129}}, {0.5f, {181, 54, 122}}, {0.63f, {229, 80, 100}}, {0.75f, {251, 135, 97}}, {0.88f, {254, 194, 135}}, {1.0f, {252, 253, 191}}},  // Magma
    {{0.0f, {0, 0, 131}}, {0.125f, {0, 60, 170}}, {0.375f, {5, 255, 255}}, {0.625f, {255, 255, 0}}, {0.875f, {250, 0, 0}}, {1.0f, {128, 0, 0}}},  // Jet
    {{0.0f, {0, 0, 0}}, {0.376f, {84, 84, 116}}, {0.753f, {169, 200, 200}}, {1.0f, {255, 255, 255}}},  // Bone
    {{0.0f, {0, 0, 0}}, {0.804f, {255, 160, 102}}, {1.0f, {255, 199, 127}}},  // Copper
    {{0.0f, {54, 14, 36}}, {0.13f, {89, 23, 80}}, {0.25f, {110, 45, 132}}, {0.38f, {120, 77, 178}}, {0.5f, {120, 113, 213}}, {0.63f, {115, 151, 228}}, {0.75f, {134, 185, 227}}, {0.88f, {177, 214, 227}}, {1.0f, {230, 241, 241}}},  // Density
    {{0.0f, {0, 0, 4}}, {0.13f, {31, 12, 72}}, {0.25f, {85, 15, 109}}, {0.38f, {136, 34, 106}}, {0.5f, {186, 54, 85}}, {0.63f, {227, 89, 51}}, {0.75f, {249, 140, 10}}, {0.88f, {249, 201, 50}}, {1.0f, {252, 255, 164}}},  // Inferno
    {{0.0f, {125, 0, 179}}, {0.13f, {116, 0, 218}}, {0.25f, {98, 74, 237}}, {0.38f, {68, 146, 231}}, {0.5f, {0, 204, 197}}, {0.63f, {0, 247, 146}}, {0.75f, {0, 255, 88}}, {0.88f, {40, 255, 8}}, {1.0f, {147, 255, 0}}},  // Cool
    {{0.0f, {0, 0, 0}}, {0.3f, {230, 0, 0}}, {0.6f, {255, 210, 0}}, {1.0f, {255, 255, 255}}},  // Hot
    {{0.0f, {255, 0, 255}}, {1.0f, {255, 255, 0}}},  // Spring
    {{0.0f, {0, 128, 102}}, {1.0f, {255, 255, 102}}},  // Summer
    {{0.0f, {255, 0, 0}}, {1.0f, {255, 255, 0}}},  // Autumn
    {{0.0f, {0, 0, 255}}, {1.0f, {0, 255, 128}}},  // Winter
    {{0.0f, {247, 251, 255}}, {0.13f, {222, 235, 247}}, {0.25f, {198, 219, 239}}, {0.38f, {158, 202, 225}}, {0.5f, {107, 174, 214}}, {0.63f, {66, 146, 198}}, {0.75f, {33, 113, 181}}, {0.88f, {8, 81, 156}}, {1.0f, {8, 48, 107}}},  // Blues
    {{0.0f, {247, 252, 245}}, {0.13f, {229, 245, 224}}, {0.25f, {199, 233, 192}}, {0.38f, {161, 217, 155}}, {0.5f, {116, 196, 118}}, {0.63f, {65, 171, 93}}, {0.75f, {35, 139, 69}}, {0.88f, {0, 109, 44}}, {1.0f, {0, 68, 27}}},  // Greens
    {{0.0f, {255, 245, 235}}, {0.13f, {254, 230, 206}}, {0.25f, {253, 208, 162}}, {0.38f, {253, 174, 107}}, {0.5f, {253, 141, 60}}, {0.63f, {241, 105, 19}}, {0.75f, {217, 72, 1}}, {0.88f, {166, 54, 3}}, {1.0f, {127, 39, 4}}},  // Oranges
    {{0.0f, {252, 251, 253}}, {0.13f, {239, 237, 245}}, {0.25f, {218, 218, 235}}, {0.38f, {188, 189, 220}}, {0.5f, {158, 154, 200}}, {0.63f, {128, 125, 186}}, {0.75f, {106, 81, 163}}, {0.88f, {84, 39, 143}}, {1.0f, {63, 0, 125}}},  // Purples
    {{0.0f, {255, 245, 240}}, {0.13f, {254, 224, 210}}, {0.25f, {252, 187, 161}}, {0.38f, {252, 146, 114}}, {0.5f, {251, 106, 74}}, {0.63f, {239, 59, 44}}, {0.75f, {203, 24, 29}}, {0.88f, {165, 15, 21}}, {1.0f, {103, 0, 13}}},  // Reds
}};

constexpr std::array<std::string_view, kQuantitativeColormapCount> kNames = {
    "Plasma",
    "Viridis",
    "Greys",
    "Magma",
    "Jet",
    "Bone",
    "Copper",
    "Density",
    "Inferno",
    "Cool",
    "Hot",
    "Spring",
    "Summer",
    "Autumn",
    "Winter",
    "Blues",
    "Greens",
    "Oranges",
    "Purples",
    "Reds",};

Rgba colour_of(const Stop& s) {
  return {s.rgb[0] / 255.0f, s.rgb[1] / 255.0f, s.rgb[2] / 255.0f, 1.0f};
}

}  // namespace

std::string_view quantitative_colormap_name(QuantitativeColormap c) {
  return kNames[static_cast<std::size_t>(c)];
}

std::optional<QuantitativeColormap> quantitative_colormap_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<QuantitativeColormap>(i);
  return std::nullopt;
}

Rgba segment(const Rgba& a, const Rgba& b, float pa, float pb, float x) {
  if (x > pb || x < pa) return {0.0f, 0.0f, 0.0f, 0.0f};
  float t = std::clamp((x - pa) / (pb - pa), 0.0f, 1.0f);
  float s = t * t * (3.0f - 2.0f * t);
  Rgba out;
  for (int k = 0; k < 4; ++k) out[k] = a[k] + (b[k] - a[k]) * s;
  return out;
}

Rgba sample(QuantitativeColormap c, float x) {
  const auto& stops = kStops[static_cast<std::size_t>(c)];
  const Stop* s = stops.begin();
  Rgba out = segment(colour_of(s[0]), colour_of(s[1]), s[0].position, s[1].position, x);
  for (std::size_t k = 1; k + 1 < stops.size(); ++k) {
    Rgba part = segment(colour_of(s[k]), colour_of(s[k + 1]), s[k].position, s[k + 1].position, x);
    // fmax: the maximum of a NaN and a number is the number.
    for (int i = 0; i < 4; ++i) out[i] = std::fmax(out[i], part[i]);
  }
  return out;
}

}  // namespace vorla
