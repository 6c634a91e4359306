#pragma once
// The 15 categorical palettes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/colormaps_quantitative.hpp"

namespace vorla {

// Variant order is the variant index.
enum class CategoricalColormap : std::uint8_t {
  Accent,
  Category10,
  Category20,
  Category20b,
  Category20c,
  Observable10,
  Dark2,
  Paired,
  Pastel1,
  Pastel2,
  Set1,
  Set2,
  Set3,
  Tableau10,
  Tableau20,
};
inline constexpr std::size_t kCategoricalColormapCount = 15;

constexpr auto describe(read::Tag<CategoricalColormap>) {
  return read::names<CategoricalColormap>(
      "CategoricalColormap", "Accent", "Category10", "Category20", "Category20b", "Category20c",
      "Observable10", "Dark2", "Paired", "Pastel1", "Pastel2", "Set1", "Set2", "Set3", "Tableau10",
      "Tableau20");
}

std::string_view categorical_colormap_name(CategoricalColormap c);
std::optional<CategoricalColormap> categorical_colormap_from_name(std::string_view name);

// The palette's colours (8-bit components over 255, alpha 1): a constant, never copied.
std::span<const Rgba> palette(CategoricalColormap c);

}  // namespace vorla
