#pragma once
// The bounds that keep a small request or store from asking for unbounded work, in one place: what
// the output can show, how deep a value may nest, how much of a request is converted, how much one
// call may make, how much of a store it decodes at once, and how much of a value a message quotes.
// Each is checked where the work starts, before anything is allocated for it; those in bytes are
// shares of the one memory figure (memory.hpp).
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/memory.hpp"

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

// Counts and byte figures that a bound compares: past 2^64 - 1 they stay at 2^64 - 1, which every
// bound refuses, instead of wrapping round to a small number that would pass.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}
inline std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}
// The product of a shape's sides (1 for no sides), saturating as saturating_mul does.
template <class Sizes>
std::uint64_t saturating_product(const Sizes& sizes) {
  std::uint64_t r = 1;
  for (auto s : sizes) r = saturating_mul(r, static_cast<std::uint64_t>(s));
  return r;
}

// Bytes converted from the request's Python values, all fields together, a value reached through
// several references counting each time: what the converted values take (a packed number its
// width, a text its bytes, every value its node and every list or map its container), an eighth of
// the machine up to 1 GiB. Tens of millions of inline numbers fit; a small list shared millions of
// times does not.
inline std::uint64_t max_request_bytes() { return memory::share(8, std::uint64_t{1} << 30); }

// The work one call may make, in units where a glyph counts one and a mark (a bar, a legend step, a
// histogram bin, a dot of a dot plot, a text) `kUnitsPerMark`. One text at the glyph bound fits
// (about a gigabyte to lay out), two do not.
inline constexpr std::uint64_t kWorkBudget = std::uint64_t{1} << 23;
inline constexpr std::uint64_t kUnitsPerMark = 4;
// Pixels that the overlapping triangles of a fill cover, per unit: the software rasteriser blends
// some 10^8 of them a second, so that the whole budget in such pixels is drawn within seconds.
inline constexpr std::uint64_t kOverlapPixelsPerUnit = 128;

// The bytes the SVG of one call holds while it is written, an eighth of the machine up to 1 GiB,
// counted only by calls that write SVG: estimated from what each layer will write before anything
// is drawn, and held to as the elements are made and their text written. What one element (a
// mark, a point, a tick, a label) holds is mostly its node and its attributes' nodes; a vertex of a
// polygon or curve (two numbers and their separators, about 20 bytes on a canvas of hundreds of
// pixels, counted 24), a character of a text
// and an attribute text of its own length (a font family, an id) are text, held as the shape's
// text, the element's attribute, the document's text and the caller's copy of it.
inline std::uint64_t max_svg_bytes() { return memory::share(8, std::uint64_t{1} << 30); }
inline constexpr std::uint64_t kSvgBytesPerElement = 900;
inline constexpr std::uint64_t kSvgCopiesOfText = 4;
inline constexpr std::uint64_t kSvgBytesPerVertex = 24 * kSvgCopiesOfText;
inline constexpr std::uint64_t kSvgBytesPerCharacter = 16;

// The bytes a script export holds as it is written (its parameter map's values and every piece
// of text it makes, each copy into an enclosing literal counting again), an eighth of the machine
// up to 1 GiB.
inline std::uint64_t max_script_bytes() { return memory::share(8, std::uint64_t{1} << 30); }

// Decoded chunk bytes the store reads of the whole process hold at a time (each decode's stored
// input and the buffers its codecs make), an eighth of the machine up to 1 GiB: a chunk that
// decodes to more is refused from its metadata, whatever its array's size (an appendable column is
// written in a chunk far larger than its values), a decode whose buffers grow past it stops there,
// and chunks that together would pass it are decoded one after another.
inline std::uint64_t max_decoded_chunk_bytes() { return memory::share(8, std::uint64_t{1} << 30); }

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

// A text that may itself quote values (a Python error's message, which vorla's own host functions
// write with their values quoted) as a message quotes it: whole up to kQuotedValueChars bytes,
// else cut as `cut` cuts a value, except that the cut never falls inside a value the text quotes:
// it moves past that value's closing quote and its length ("abc..." (2000000 bytes)) when they
// follow within a quoted value's reach, so each value stays quoted once, with its closing quote.
inline std::string cut_text(std::string_view text) {
  std::size_t end = quoted_end(text);
  if (end == text.size()) return std::string(text);
  // The quotes before the cut pair up unless the cut falls inside a value; the last one opens it.
  std::size_t quotes = 0;
  std::size_t open = 0;
  for (std::size_t i = 0; i < end; ++i)
    if (text[i] == '"') ++quotes, open = i;
  // A value that `quoted` wrote closes within its kQuotedValueChars bytes and "..." of its opening.
  constexpr std::size_t kReach = kQuotedValueChars + 4;
  const std::size_t close = quotes % 2 == 1 ? text.find('"', end) : std::string_view::npos;
  if (close != std::string_view::npos && close - open <= kReach) {
    end = close + 1;
    // Its length, when it was cut: " (n bytes)".
    const std::string_view rest = text.substr(end);
    if (rest.starts_with(" (")) {
      std::size_t digits = 0;
      while (2 + digits < rest.size() && rest[2 + digits] >= '0' && rest[2 + digits] <= '9') ++digits;
      if (digits > 0 && rest.substr(2 + digits).starts_with(" bytes)")) end += 2 + digits + 7;
    }
    if (end == text.size()) return std::string(text);
  }
  return std::string(text.substr(0, end)) + "... (" + std::to_string(text.size()) + " bytes)";
}

// `value` in double quotes, as every message quotes a name, key, path or store: its start within
// the quotes and its length after them when it is cut ("abc..." (2000000 bytes)).
inline std::string quoted(std::string_view value) {
  const std::size_t end = quoted_end(value);
  if (end == value.size()) return "\"" + std::string(value) + "\"";
  return "\"" + std::string(value.substr(0, end)) + "...\" (" + std::to_string(value.size()) + " bytes)";
}

}  // namespace vorla::bounds
