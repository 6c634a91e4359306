/*
 * Turns a position between 0 and 1 into a colour by blending between fixed colour stops, and maps
 * the colormaps to names and back. sample picks a row of kStops by enum value, has segment
 * evaluate each pair of neighbouring stops, and merges the results by a per-component maximum.
 * That merge relies on segment giving zero outside its own interval. The rows of kStops and kNames
 * must both follow the enum's order.
 */
#include "core/colormaps_quantitative.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <span>

namespace vorla {

namespace {

// Within a row, positions must rise strictly from 0 to 1: a gap at either end would come out
// transparent, and two equal positions would make segment divide by zero.
struct Stop {
  float position;
  std::uint32_t rgb;  // 0xRRGGBB
};

// The same stops as the WGSL functions; colours are 8-bit components over 255.
const std::array<std::initializer_list<Stop>, kQuantitativeColormapCount> kStops = {{
    // Plasma
    {{0.0f, 0x0d0887}, {0.13f, 0x4b03a1}, {0.25f, 0x7d03a8}, {0.38f, 0xa82296}, {0.5f, 0xcb4679},
     {0.63f, 0xe56b5d}, {0.75f, 0xf89441}, {0.88f, 0xfdc328}, {1.0f, 0xf0f921}},
    // Viridis
    {{0.0f, 0x440154}, {0.13f, 0x472c7a}, {0.25f, 0x3b518b}, {0.38f, 0x2c718e}, {0.5f, 0x21908d},
     {0.63f, 0x27ad81}, {0.75f, 0x5cc863}, {0.88f, 0xaadc32}, {1.0f, 0xfde725}},
    // Greys
    {{0.0f, 0x000000}, {1.0f, 0xffffff}},
    // Magma
    {{0.0f, 0x000004}, {0.13f, 0x1c1044}, {0.25f, 0x4f127b}, {0.38f, 0x812581}, {0.5f, 0xb5367a},
     {0.63f, 0xe55064}, {0.75f, 0xfb8761}, {0.88f, 0xfec287}, {1.0f, 0xfcfdbf}},
    // Jet
    {{0.0f, 0x000083}, {0.125f, 0x003caa}, {0.375f, 0x05ffff}, {0.625f, 0xffff00},
     {0.875f, 0xfa0000}, {1.0f, 0x800000}},
    // Bone
    {{0.0f, 0x000000}, {0.376f, 0x545474}, {0.753f, 0xa9c8c8}, {1.0f, 0xffffff}},
    // Copper
    {{0.0f, 0x000000}, {0.804f, 0xffa066}, {1.0f, 0xffc77f}},
    // Density
    {{0.0f, 0x360e24}, {0.13f, 0x591750}, {0.25f, 0x6e2d84}, {0.38f, 0x784db2}, {0.5f, 0x7871d5},
     {0.63f, 0x7397e4}, {0.75f, 0x86b9e3}, {0.88f, 0xb1d6e3}, {1.0f, 0xe6f1f1}},
    // Inferno
    {{0.0f, 0x000004}, {0.13f, 0x1f0c48}, {0.25f, 0x550f6d}, {0.38f, 0x88226a}, {0.5f, 0xba3655},
     {0.63f, 0xe35933}, {0.75f, 0xf98c0a}, {0.88f, 0xf9c932}, {1.0f, 0xfcffa4}},
    // Cool
    {{0.0f, 0x7d00b3}, {0.13f, 0x7400da}, {0.25f, 0x624aed}, {0.38f, 0x4492e7}, {0.5f, 0x00ccc5},
     {0.63f, 0x00f792}, {0.75f, 0x00ff58}, {0.88f, 0x28ff08}, {1.0f, 0x93ff00}},
    // Hot
    {{0.0f, 0x000000}, {0.3f, 0xe60000}, {0.6f, 0xffd200}, {1.0f, 0xffffff}},
    // Spring
    {{0.0f, 0xff00ff}, {1.0f, 0xffff00}},
    // Summer
    {{0.0f, 0x008066}, {1.0f, 0xffff66}},
    // Autumn
    {{0.0f, 0xff0000}, {1.0f, 0xffff00}},
    // Winter
    {{0.0f, 0x0000ff}, {1.0f, 0x00ff80}},
    // Blues
    {{0.0f, 0xf7fbff}, {0.13f, 0xdeebf7}, {0.25f, 0xc6dbef}, {0.38f, 0x9ecae1}, {0.5f, 0x6baed6},
     {0.63f, 0x4292c6}, {0.75f, 0x2171b5}, {0.88f, 0x08519c}, {1.0f, 0x08306b}},
    // Greens
    {{0.0f, 0xf7fcf5}, {0.13f, 0xe5f5e0}, {0.25f, 0xc7e9c0}, {0.38f, 0xa1d99b}, {0.5f, 0x74c476},
     {0.63f, 0x41ab5d}, {0.75f, 0x238b45}, {0.88f, 0x006d2c}, {1.0f, 0x00441b}},
    // Oranges
    {{0.0f, 0xfff5eb}, {0.13f, 0xfee6ce}, {0.25f, 0xfdd0a2}, {0.38f, 0xfdae6b}, {0.5f, 0xfd8d3c},
     {0.63f, 0xf16913}, {0.75f, 0xd94801}, {0.88f, 0xa63603}, {1.0f, 0x7f2704}},
    // Purples
    {{0.0f, 0xfcfbfd}, {0.13f, 0xefedf5}, {0.25f, 0xdadaeb}, {0.38f, 0xbcbddc}, {0.5f, 0x9e9ac8},
     {0.63f, 0x807dba}, {0.75f, 0x6a51a3}, {0.88f, 0x54278f}, {1.0f, 0x3f007d}},
    // Reds
    {{0.0f, 0xfff5f0}, {0.13f, 0xfee0d2}, {0.25f, 0xfcbba1}, {0.38f, 0xfc9272}, {0.5f, 0xfb6a4a},
     {0.63f, 0xef3b2c}, {0.75f, 0xcb181d}, {0.88f, 0xa50f15}, {1.0f, 0x67000d}},
}};

// Must stay in step with the enum and with the names in the header's describe().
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
  return {static_cast<float>((s.rgb >> 16) & 255u) / 255.0f,
          static_cast<float>((s.rgb >> 8) & 255u) / 255.0f, static_cast<float>(s.rgb & 255u) / 255.0f,
          1.0f};
}

}  // namespace

std::string_view quantitative_colormap_name(QuantitativeColormap c) {
  return kNames[static_cast<std::size_t>(c)];
}

// Matching is exact, so "viridis" in lower case finds nothing.
std::optional<QuantitativeColormap> quantitative_colormap_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<QuantitativeColormap>(i);
  return std::nullopt;
}

Rgba segment(const Rgba& a, const Rgba& b, float pa, float pb, float x) {
  // Both ends count as inside, so no position between two stops is left uncovered. The zero alpha
  // marks "no contribution", since stop colours have alpha 1.
  if (x > pb || x < pa) return {0.0f, 0.0f, 0.0f, 0.0f};
  float t = std::clamp((x - pa) / (pb - pa), 0.0f, 1.0f);
  // Smoothstep flattens the blend near both stops: t = 0.25 gives 0.0625 * 2.5 = 0.15625, while t
  // = 0.5 stays 0.5.
  float s = t * t * (3.0f - 2.0f * t);
  Rgba out;
  for (int k = 0; k < 4; ++k) out[k] = a[k] + (b[k] - a[k]) * s;
  return out;
}

// For Jet at x = 0.5 only the segment from 0.375 to 0.625 contributes: t and s are 0.5, so red is
// halfway between 5/255 and 1, about 0.51, green is 1 and blue is 0.5.
Rgba sample(QuantitativeColormap c, float x) {
  const auto& stops = kStops[static_cast<std::size_t>(c)];
  const Stop* s = stops.begin();
  // Reads two stops unconditionally, so each row needs at least two.
  Rgba out = segment(colour_of(s[0]), colour_of(s[1]), s[0].position, s[1].position, x);
  // A row with just two stops, such as Greys, skips this loop.
  for (std::size_t k = 1; k + 1 < stops.size(); ++k) {
    // At a stop shared by two segments both yield that stop's colour, so the maximum neither
    // brightens nor doubles it.
    Rgba part = segment(colour_of(s[k]), colour_of(s[k + 1]), s[k].position, s[k + 1].position, x);
    // fmax: the maximum of a NaN and a number is the number.
    for (int i = 0; i < 4; ++i) out[i] = std::fmax(out[i], part[i]);
  }
  return out;
}

}  // namespace vorla
