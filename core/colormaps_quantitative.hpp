#pragma once
// The 20 continuous colormaps: names and the CPU sampler. The WGSL twin of each sampler lives in
// core/layers/shaders/colormap_<name>.wgsl and uses the same stops.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/read/read.hpp"

namespace vorla {

// Variant order is the variant index.
enum class QuantitativeColormap : std::uint8_t {
  Plasma,
  Viridis,
  Greys,
  Magma,
  Jet,
  Bone,
  Copper,
  Density,
  Inferno,
  Cool,
  Hot,
  Spring,
  Summer,
  Autumn,
  Winter,
  Blues,
  Greens,
  Oranges,
  Purples,
  Reds,
};
inline constexpr std::size_t kQuantitativeColormapCount = 20;

constexpr auto describe(read::Tag<QuantitativeColormap>) {
  return read::names<QuantitativeColormap>(
      "QuantitativeColormap", "Plasma", "Viridis", "Greys", "Magma", "Jet", "Bone", "Copper",
      "Density", "Inferno", "Cool", "Hot", "Spring", "Summer", "Autumn", "Winter", "Blues", "Greens",
      "Oranges", "Purples", "Reds");
}

using Rgba = std::array<float, 4>;

std::string_view quantitative_colormap_name(QuantitativeColormap c);
std::optional<QuantitativeColormap> quantitative_colormap_from_name(std::string_view name);

// One colormap segment's contribution at x: the smoothstep blend of the two stop colours inside
// [pa, pb], transparent black outside.
Rgba segment(const Rgba& a, const Rgba& b, float pa, float pb, float x);

// The colour at x (callers normalise x into 0..1; outside it every segment gives 0).
Rgba sample(QuantitativeColormap c, float x);

}  // namespace vorla
