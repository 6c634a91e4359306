#include "core/layers/text_font.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "core/cache.hpp"
#include "core/zarr.hpp"
#include "platform/embedded.hpp"
#include "platform/failure.hpp"

namespace vorla::text {

// ---- Names ---------------------------------------------------------------------------------------

std::string_view style_text(FontStyle style) {
  switch (style) {
    case FontStyle::Italic: return "Italic";
    case FontStyle::Oblique: return "Oblique";
    case FontStyle::Normal: break;
  }
  return "Normal";
}

std::string_view weight_text(FontWeight weight) {
  return weight == FontWeight::Bold ? "Bold" : "Normal";
}

std::string family_font_key(std::string_view family, FontStyle style, FontWeight weight) {
  std::string key(family);
  key += '/';
  key += style_text(style);
  key += '/';
  key += weight_text(weight);
  return key;
}

std::string font_file_key(std::string_view family, FontStyle style, FontWeight weight) {
  return family_font_key(family, style, weight) + ".ttf";
}

// ---- Built-in faces ------------------------------------------------------------------------------

namespace {

// The four faces of a family: upright, slanted, bold, bold slanted.
struct BuiltinFamily {
  std::string_view name;
  std::string_view faces[4];
};

constexpr BuiltinFamily kBuiltinFamilies[] = {
    {"Helvetica",
     {"NimbusSans-Regular.otf", "NimbusSans-Italic.otf", "NimbusSans-Bold.otf",
      "NimbusSans-BoldItalic.otf"}},
    {"Courier",
     {"NimbusMonoPS-Regular.otf", "NimbusMonoPS-Italic.otf", "NimbusMonoPS-Bold.otf",
      "NimbusMonoPS-BoldItalic.otf"}},
    {"Times",
     {"NimbusRoman-Regular.otf", "NimbusRoman-Italic.otf", "NimbusRoman-Bold.otf",
      "NimbusRoman-BoldItalic.otf"}},
    {"Times-Roman",
     {"NimbusRoman-Regular.otf", "NimbusRoman-Italic.otf", "NimbusRoman-Bold.otf",
      "NimbusRoman-BoldItalic.otf"}},
    {"Symbol",
     {"StandardSymbolsPS.otf", "StandardSymbolsPS.otf", "StandardSymbolsPS.otf",
      "StandardSymbolsPS.otf"}},
    {"ZapfDingbats", {"D050000L.otf", "D050000L.otf", "D050000L.otf", "D050000L.otf"}},
};

FontBytes embedded_face(std::string_view file) {
  const std::optional<std::string_view> data = embedded::find_vorla_embedded_fonts(file);
  // The build embeds every file of the table; a missing one is a broken build, not input.
  if (!data) throw std::logic_error("built-in font not embedded");
  return FontBytes{{reinterpret_cast<const std::uint8_t*>(data->data()), data->size()}, nullptr};
}

}  // namespace

std::optional<std::string_view> builtin_face_file(std::string_view family, FontStyle style,
                                                  FontWeight weight) {
  for (const auto& f : kBuiltinFamilies) {
    if (f.name != family) continue;
    const int slot = (weight == FontWeight::Bold ? 2 : 0) + (style == FontStyle::Normal ? 0 : 1);
    return f.faces[slot];
  }
  return std::nullopt;
}

std::optional<FontBytes> builtin_face(std::string_view family, FontStyle style, FontWeight weight) {
  const std::optional<std::string_view> file = builtin_face_file(family, style, weight);
  if (!file) return std::nullopt;
  return embedded_face(*file);
}

FontBytes default_face() { return embedded_face("NimbusSans-Regular.otf"); }

// ---- Fetching a family ---------------------------------------------------------------------------

async::Task<FamilyFont> resolve_family_font(std::string family, FontStyle style,
                                            FontWeight weight,
                                            std::optional<std::uint32_t> timeout_ms) {
  if (std::optional<FontBytes> bytes = builtin_face(family, style, weight)) {
    co_return FamilyFont{FamilyOutcome::Found, std::move(bytes)};
  }
  const std::string store(kFontStoreName);
  const std::string key = font_file_key(family, style, weight);
  HostStoreFunctions& host = host_store_functions();
  const ZarrPeekResult status = co_await host.get_status(store, key);
  switch (status) {
    case ZarrPeekResult::NotReady: co_return FamilyFont{FamilyOutcome::NotReady, std::nullopt};
    case ZarrPeekResult::Missing: co_return FamilyFont{FamilyOutcome::Absent, std::nullopt};
    case ZarrPeekResult::Ready: break;
  }
  const std::chrono::steady_clock::duration limit =
      timeout_ms ? std::chrono::steady_clock::duration(std::chrono::milliseconds(*timeout_ms))
                 : std::chrono::steady_clock::duration(std::chrono::seconds(86400));
  std::optional<zarr::MaybeBytes> fetched =
      co_await async::with_timeout(host.get(store, key), limit);
  // A late font is a font not ready yet: the caller draws with the default face and reports the
  // missing data, so that the next call can find the font.
  if (!fetched) co_return FamilyFont{FamilyOutcome::NotReady, std::nullopt};
  // The host may answer a fetch with nothing: the file went away after its status.
  if (!*fetched || !**fetched) co_return FamilyFont{FamilyOutcome::Absent, std::nullopt};
  const zarr::Bytes& bytes = **fetched;
  co_return FamilyFont{FamilyOutcome::Found, FontBytes{{bytes->data(), bytes->size()}, bytes}};
}

// ---- Parsed faces --------------------------------------------------------------------------------

namespace {

// FreeType's own table of error texts (its documented way to list them).
struct FreeTypeErrorText {
  int code;
  const char* message;
};
#undef FTERRORS_H_
#define FT_ERRORDEF(e, v, s) {e, s},
#define FT_ERROR_START_LIST {
#define FT_ERROR_END_LIST {0, nullptr}};
const FreeTypeErrorText kFreeTypeErrors[] =
#include FT_ERRORS_H

std::string freetype_error_text(FT_Error error) {
  for (const auto& e : kFreeTypeErrors) {
    if (e.message != nullptr && e.code == error) return e.message;
  }
  return "FreeType error " + std::to_string(error);
}

// A face with a FreeType library of its own: a library and its faces must not be used from two
// threads at once, and a face kept in the memo may be let go of by whichever thread drops it.
class FreeTypeFace final : public ParsedFace {
 public:
  FreeTypeFace(FT_Library library, FT_Face face, FontBytes bytes)
      : library_(library), face_(face), bytes_(std::move(bytes)) {}
  ~FreeTypeFace() override {
    FT_Done_Face(face_);
    FT_Done_FreeType(library_);
  }
  FreeTypeFace(const FreeTypeFace&) = delete;
  FreeTypeFace& operator=(const FreeTypeFace&) = delete;

  void set_pixel_size(double px) override {
    // 26.6 fixed point at 72 dpi: the em is `px` pixels, fractional sizes kept.
    const auto size = static_cast<FT_F26Dot6>(std::llround(px * 64.0));
    const FT_Error e = FT_Set_Char_Size(face_, 0, size > 0 ? size : 1, 72, 72);
    if (e != 0) throw Failure("load font: " + freetype_error_text(e));
  }

  std::uint32_t glyph_index(char32_t code_point) const override {
    return FT_Get_Char_Index(face_, code_point);
  }

  GlyphRaster rasterize(std::uint32_t glyph_index) override {
    GlyphRaster out;
    // Unhinted outlines: glyph shapes and advances scale exactly with the size, as the vector
    // output's do.
    FT_Error e = FT_Load_Glyph(face_, glyph_index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
    if (e == 0) e = FT_Render_Glyph(face_->glyph, FT_RENDER_MODE_NORMAL);
    // A glyph that does not load or render draws nothing (and advances nothing).
    if (e != 0) return out;
    const FT_GlyphSlot slot = face_->glyph;
    out.advance = static_cast<double>(slot->linearHoriAdvance) / 65536.0;
    out.left = slot->bitmap_left;
    out.top = slot->bitmap_top;
    const FT_Bitmap& bm = slot->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY || bm.buffer == nullptr) return out;
    out.width = bm.width;
    out.height = bm.rows;
    out.pixels.resize(std::size_t{out.width} * out.height);
    for (std::uint32_t row = 0; row < out.height; ++row) {
      // A negative pitch stores the rows bottom-up.
      const std::ptrdiff_t pitch = bm.pitch;
      const unsigned char* src =
          pitch >= 0 ? bm.buffer + row * pitch : bm.buffer + (out.height - 1 - row) * (-pitch);
      std::copy(src, src + out.width, out.pixels.begin() + std::size_t{row} * out.width);
    }
    return out;
  }

  std::size_t file_bytes() const { return bytes_.data.size(); }

 private:
  FT_Library library_;
  FT_Face face_;
  FontBytes bytes_;  // FreeType reads the file's bytes for as long as the face lives
};

std::shared_ptr<FreeTypeFace> parse_face(const FontBytes& bytes) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) throw Failure("load font: FreeType could not be initialised");
  FT_Face face = nullptr;
  const FT_Error e = FT_New_Memory_Face(library, bytes.data.data(),
                                        static_cast<FT_Long>(bytes.data.size()), 0, &face);
  if (e != 0) {
    FT_Done_FreeType(library);
    throw Failure("load font: " + freetype_error_text(e));
  }
  if ((face->face_flags & FT_FACE_FLAG_SCALABLE) == 0) {
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    throw Failure("load font: the face has no scalable outlines");
  }
  return std::make_shared<FreeTypeFace>(library, face, bytes);
}

}  // namespace

// The bytes a face is parsed from, and the memo record of the parsed face.
struct FaceRecord {
  static constexpr std::string_view kMemoKind = "font_face";
  FontBytes bytes;
};

// A parsed face as the memo keeps it. The memo's maps belong to threads, so a face is found only
// by the thread that parsed it; another thread may drop it, which releases it safely (see above).
struct MemoFace {
  std::shared_ptr<FreeTypeFace> face;
};

}  // namespace vorla::text

namespace vorla {

// Bytes by their length and contents; the owner only keeps them alive.
template <>
struct memo::KeyForm<text::FontBytes> {
  static void write(KeyWriter& w, const text::FontBytes& b) {
    w.count(b.data.size());
    w.bytes(b.data.data(), b.data.size());
  }
};

template <>
struct MemoSize<text::MemoFace> {
  // FreeType's records for a face beside the file it reads, roughly.
  static constexpr std::size_t kParsedOverhead = std::size_t{64} << 10;
  static std::size_t of(const text::MemoFace& f) { return kParsedOverhead + f.face->file_bytes(); }
};

}  // namespace vorla

namespace vorla::text {

std::shared_ptr<ParsedFace> parsed_face(const FontBytes& bytes, bool cache_enabled) {
  if (!cache_enabled) return parse_face(bytes);
  auto& faces = MemoMap<MemoFace>::for_this_thread();
  const MemoKey key = memo_key(FaceRecord{bytes});
  if (std::shared_ptr<const MemoFace> hit = faces.find(key)) return hit->face;
  auto parsed = parse_face(bytes);
  faces.store(key, std::make_shared<const MemoFace>(MemoFace{parsed}));
  return parsed;
}

}  // namespace vorla::text
