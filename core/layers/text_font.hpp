#pragma once
// The text layer's faces: the fourteen built-in URW faces behind the PDF base-14 family names,
// other families fetched from the host's font store "__fonts__", the font keys that name a face
// in the caches, and the parsed faces (kept in the memo) with the FreeType calls that lay out
// and rasterise glyphs.
//
// A face that is missing, late or unreadable as a family is never kept as the family's: the
// default face stands in under its own memo entries, so a font that arrives later is parsed the
// first time a call finds it (per worker thread).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/units.hpp"
#include "platform/async/runtime.hpp"

namespace vorla::text {

inline constexpr std::string_view kDefaultFontKey = "_default";
// The family SVG output names for a layer without one; its upright normal face is the default face.
inline constexpr std::string_view kDefaultFontFamily = "Helvetica";
inline constexpr std::string_view kFontStoreName = "__fonts__";

// "Normal", "Italic", "Oblique" and "Normal", "Bold": the texts of font keys and file keys.
std::string_view style_text(FontStyle style);
std::string_view weight_text(FontWeight weight);

// "{family}/{style}/{weight}", the name of a family's face in the caches.
std::string family_font_key(std::string_view family, FontStyle style, FontWeight weight);
// "{family}/{style}/{weight}.ttf", the key of a family's file in the font store.
std::string font_file_key(std::string_view family, FontStyle style, FontWeight weight);

// The bytes of one font file: a built-in face (static, never released) or fetched bytes kept
// alive by `owner`.
struct FontBytes {
  std::span<const std::uint8_t> data;
  std::shared_ptr<const std::vector<std::uint8_t>> owner;
};

// Nimbus Sans Regular: the face of layers without a family and of every fallback.
FontBytes default_face();
// The built-in face of a base-14 family name (exact spelling: "Helvetica", "Courier", "Times",
// "Times-Roman", "Symbol", "ZapfDingbats"); nothing for any other family.
std::optional<FontBytes> builtin_face(std::string_view family, FontStyle style, FontWeight weight);
// The file name of the built-in face chosen for a family ("NimbusRoman-BoldItalic.otf").
std::optional<std::string_view> builtin_face_file(std::string_view family, FontStyle style,
                                                  FontWeight weight);

// What became of a family's face.
enum class FamilyOutcome {
  Found,     // built in or fetched: `bytes` are the family's face
  NotReady,  // the host has not got the file yet, or its fetch outlasted the time limit
  Absent,    // the host knows no such file
};
struct FamilyFont {
  FamilyOutcome outcome = FamilyOutcome::Absent;
  std::optional<FontBytes> bytes;  // set only when Found
};

// A built-in family answers at once; any other is asked from the host: its status first (0 not
// ready, 1 available, 2 absent), then, when available, a fetch bounded by `timeout_ms` (the view's
// time-out; 86,400 seconds when absent). Failures of the host calls end the call.
async::Task<FamilyFont> resolve_family_font(std::string family, FontStyle style,
                                            FontWeight weight,
                                            std::optional<std::uint32_t> timeout_ms);

// One glyph rasterised at the face's current pixel size: 8-bit coverage rows from the top, its
// placement relative to the pen on the baseline (y upwards) and its unhinted advance.
struct GlyphRaster {
  std::uint32_t width = 0, height = 0;
  std::int32_t left = 0;  // x of the bitmap's left column from the pen
  std::int32_t top = 0;   // y of the bitmap's top row above the baseline
  double advance = 0;     // pixels, exact
  std::vector<std::uint8_t> pixels;  // width x height
};

// A parsed face. Used by one thread at a time, between two suspensions.
class ParsedFace {
 public:
  virtual ~ParsedFace() = default;
  // Sets the em size in pixels for the calls below.
  virtual void set_pixel_size(double px) = 0;
  // The face's glyph for a code point (0, the missing-glyph box, when the face has none).
  virtual std::uint32_t glyph_index(char32_t code_point) const = 0;
  virtual GlyphRaster rasterize(std::uint32_t glyph_index) = 0;
};

// The face of `bytes` (first face of a collection). With `cache_enabled` it is the one the
// calling thread's memo keeps for these bytes (found by their digest), counted in the memo's byte
// budget by its file's size; without, it is parsed for this use alone. Bytes that are not a font
// end the call with "load font: {reason}".
std::shared_ptr<ParsedFace> parsed_face(const FontBytes& bytes, bool cache_enabled);

}  // namespace vorla::text
