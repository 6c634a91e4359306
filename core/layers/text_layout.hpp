#pragma once
// Glyph layout and the glyph atlas of the text layer: every text is laid out on one line at twice
// the text size, each distinct glyph is rasterised once into a cell of one 8-bit atlas, and every
// drawn glyph becomes one instance record placed relative to its text's anchor in output pixels
// (half the raster size, y upwards). Colours, criteria, rotation, units and the view are applied
// by the draws, so the result depends only on the texts, positions, size, alignment, baseline and
// face.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/cache.hpp"
#include "core/gpu/default_limits.hpp"
#include "core/layers/text_font.hpp"
#include "core/numeric_data.hpp"
#include "platform/read/read.hpp"

namespace vorla {

// Horizontal anchor of each text at its position.
enum class TextAlignMode : std::uint32_t { Start = 0, Middle = 1, End = 2 };
constexpr auto describe(read::Tag<TextAlignMode>) {
  return read::names<TextAlignMode>("TextAlignMode", "Start", "Middle", "End");
}

// Vertical anchor of each text at its position.
enum class TextBaselineMode : std::uint32_t { Top = 0, Middle = 1, Bottom = 2, Alphabetic = 3 };
constexpr auto describe(read::Tag<TextBaselineMode>) {
  return read::names<TextBaselineMode>("TextBaselineMode", "Top", "Middle", "Bottom",
                                       "Alphabetic");
}

namespace text {

// Floats per glyph instance record.
inline constexpr std::size_t kInstanceFloats = 11;
// Cells are packed into rows no wider than this (a single wider cell gets a row of its own).
inline constexpr std::size_t kAtlasRowWidth = gpu::kDefaultMaxTextureSide;
// The largest atlas side: the WebGPU default texture limit, which is what a call's device has.
inline constexpr std::size_t kMaxAtlasSide = gpu::kDefaultMaxTextureSide;

// The height of the alphabetic baseline above the anchor, in output pixels, for a text of em
// size `text_size`: 0 for `Alphabetic`, about the ascent below for `Top`, the descent above for
// `Bottom`, half-way for `Middle`.
float baseline_offset(TextBaselineMode mode, float text_size);

struct TextLayoutInputs {
  const std::vector<std::string>& texts;
  const NumericData& position_x;  // one value per text
  const NumericData& position_y;
  float text_size;  // finite and positive
  TextAlignMode align;
  TextBaselineMode baseline;
};

// Lays out and rasterises the texts with the face of `bytes` (`parsed_face`: kept in the memo
// when `cache_enabled`). Nothing drawable gives an empty result (no atlas, no instances). An atlas
// past the largest texture side ends the call before it is allocated.
CachedInternalTextLayerData build_internal_text_layer_data(const FontBytes& bytes,
                                                           bool cache_enabled,
                                                           const TextLayoutInputs& inputs);

// The code points of UTF-8 text; each maximal ill-formed subsequence reads as one U+FFFD
// (`codec::decode_utf8`, the rule of every output).
std::u32string decode_utf8(std::string_view text);

}  // namespace text
}  // namespace vorla
