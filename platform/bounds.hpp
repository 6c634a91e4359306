#pragma once
// The bounds that keep a small request or store from asking for unbounded work, in one place: what
// the output can show, how deep a value may nest, how much of a request is converted, how much one
// call may make, and how much of a value a message quotes. Each is checked where the work starts,
// before anything is allocated for it.
#include <cstdint>
#include <string>
#include <string_view>

namespace vorla::bounds {

// The largest canvas side in pixels, the WebGPU default texture side every device here is made
// with: more marks than this along one side can never all be seen.
inline constexpr std::uint64_t kLargestCanvasSide = 8192;

// Layers of one request: each costs its own GPU objects and memo entries, and composite layers
// build several children.
inline constexpr std::uint64_t kMaxLayers = 256;

// Levels of nesting of a JSON document or a request value (the depth common JSON readers refuse
// beyond): a reader or copy that walks a value recursively never goes deeper than this.
inline constexpr std::uint64_t kMaxNesting = 128;

// Elements converted from the request's Python values, all fields together, a value reached
// through several references counting each time: the most numbers a column can hold (the largest
// data texture). A value held on its own (not a number of a packed list) counts
// `kElementsPerValue`, for its node takes about as much memory as that many packed numbers; a text
// counts one element per `kTextBytesPerElement` bytes.
inline constexpr std::uint64_t kMaxRequestElements = kLargestCanvasSide * kLargestCanvasSide;
inline constexpr std::uint64_t kElementsPerValue = 16;
inline constexpr std::uint64_t kTextBytesPerElement = 4;

// The work one call may make, in units where a glyph counts one, a mark (a bar, a legend step, a
// histogram bin, a dot of a dot plot, a text) `kUnitsPerMark`, and an SVG element (a mark, a tick, a
// label, a point) `kUnitsPerSvgElement` more: its attributes and text take far more memory than a
// glyph record. One text at the glyph bound fits (about a gigabyte to lay out), two do not.
inline constexpr std::uint64_t kWorkBudget = std::uint64_t{1} << 23;
inline constexpr std::uint64_t kUnitsPerMark = 4;
inline constexpr std::uint64_t kUnitsPerSvgElement = 16;

// A chunk may decode to more bytes than its whole array (edge chunks of a regular grid do) by at
// most this much; a grid far beyond what was written is refused from the metadata.
inline constexpr std::uint64_t kChunkSlackBytes = std::uint64_t{64} << 20;

// Bytes of a value that a message quotes; a longer value is cut there and its length given.
inline constexpr std::uint64_t kQuotedValueChars = 200;

// Where a quoted value is cut: at kQuotedValueChars bytes, never splitting a UTF-8 sequence.
inline std::size_t quoted_end(std::string_view value) {
  if (value.size() <= kQuotedValueChars) return value.size();
  std::size_t end = kQuotedValueChars;
  while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
  return end;
}

// `value` as every message quotes it without quotes: whole up to kQuotedValueChars bytes, else
// its start followed by "... ({n} bytes)". A 2 MB path named in a message is 2 MB of text, and
// messages are logged, wrapped and printed more than once.
inline std::string cut(std::string_view value) {
  const std::size_t end = quoted_end(value);
  if (end == value.size()) return std::string(value);
  return std::string(value.substr(0, end)) + "... (" + std::to_string(value.size()) + " bytes)";
}

// `value` in double quotes, as every message quotes a name, key, path or store: its start within
// the quotes and its length after them when it is cut ("abc..." (2000000 bytes)).
inline std::string quoted(std::string_view value) {
  const std::size_t end = quoted_end(value);
  if (end == value.size()) return "\"" + std::string(value) + "\"";
  return "\"" + std::string(value.substr(0, end)) + "...\" (" + std::to_string(value.size()) + " bytes)";
}

}  // namespace vorla::bounds
