#pragma once
// Units, margins, aspect-ratio and font enumerations shared by the request and the layers. Each
// value's index is what the GPU uniforms receive, so the order is fixed.
#include <cstdint>
#include <optional>

#include "platform/read/read.hpp"

namespace vorla {

enum class UnitsMode : std::uint32_t { Pixels = 0, Data = 1, Normalized = 2 };
constexpr auto describe(read::Tag<UnitsMode>) {
  return read::names<UnitsMode>("UnitsMode", "Pixels", "Data", "Normalized");
}

enum class AspectRatioMode : std::uint32_t { Ignore = 0, Contain = 1, Cover = 2 };
constexpr auto describe(read::Tag<AspectRatioMode>) {
  return read::names<AspectRatioMode>("AspectRatioMode", "Ignore", "Contain", "Cover");
}

enum class AspectRatioAlignmentMode : std::uint32_t { Center = 0, Start = 1, End = 2 };
constexpr auto describe(read::Tag<AspectRatioAlignmentMode>) {
  return read::names<AspectRatioAlignmentMode>("AspectRatioAlignmentMode", "Center", "Start",
                                               "End");
}

enum class FontStyle : std::uint32_t { Normal = 0, Italic = 1, Oblique = 2 };
constexpr auto describe(read::Tag<FontStyle>) {
  return read::names<FontStyle>("FontStyle", "Normal", "Italic", "Oblique");
}

enum class FontWeight : std::uint32_t { Normal = 0, Bold = 1 };
constexpr auto describe(read::Tag<FontWeight>) {
  return read::names<FontWeight>("FontWeight", "Normal", "Bold");
}

// How bars, colour bars and legend rows run.
enum class BarOrientation : std::uint32_t { Vertical = 0, Horizontal = 1 };
constexpr auto describe(read::Tag<BarOrientation>) {
  return read::names<BarOrientation>("BarOrientation", "Vertical", "Horizontal");
}

// Four optional margins in pixels; an absent side counts as 0 everywhere in the geometry. A
// layer's `bounds` replaces the view's margins as a whole.
struct MarginParams {
  std::optional<float> margin_left;
  std::optional<float> margin_right;
  std::optional<float> margin_top;
  std::optional<float> margin_bottom;
};
constexpr auto describe(read::Tag<MarginParams>) {
  return read::record<MarginParams>("MarginParams",
                                    read::optional("margin_left", &MarginParams::margin_left),
                                    read::optional("margin_right", &MarginParams::margin_right),
                                    read::optional("margin_top", &MarginParams::margin_top),
                                    read::optional("margin_bottom", &MarginParams::margin_bottom));
}

}  // namespace vorla
