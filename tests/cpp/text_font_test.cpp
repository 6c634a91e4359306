// The text layer's faces: which built-in face each base-14 family name takes, which families are
// asked from the host and under which key, the host's three status answers, a fetch that outlasts
// its time limit, a fetch answered with nothing, bytes that are not a font, and which parsed faces
// the memo keeps.
#include <gtest/gtest.h>

#include "core/cache.hpp"
#include "core/layers/text_font.hpp"
#include "platform/failure.hpp"
#include "tests/cpp/text_test_support.hpp"

using namespace vorla;
using namespace vorla::test;
using text::FamilyOutcome;

TEST(TextFont, BuiltinFaceTable) {
  using enum FontStyle;
  struct Case {
    const char* family;
    FontStyle style;
    FontWeight weight;
    const char* file;  // nullptr: not built in
  };
  const Case cases[] = {
      {"Helvetica", Normal, FontWeight::Normal, "NimbusSans-Regular.otf"},
      {"Helvetica", Oblique, FontWeight::Normal, "NimbusSans-Italic.otf"},
      {"Helvetica", Normal, FontWeight::Bold, "NimbusSans-Bold.otf"},
      {"Helvetica", Italic, FontWeight::Bold, "NimbusSans-BoldItalic.otf"},
      {"Courier", Normal, FontWeight::Normal, "NimbusMonoPS-Regular.otf"},
      {"Courier", Italic, FontWeight::Normal, "NimbusMonoPS-Italic.otf"},
      {"Courier", Normal, FontWeight::Bold, "NimbusMonoPS-Bold.otf"},
      {"Courier", Oblique, FontWeight::Bold, "NimbusMonoPS-BoldItalic.otf"},
      {"Times", Normal, FontWeight::Normal, "NimbusRoman-Regular.otf"},
      {"Times", Italic, FontWeight::Bold, "NimbusRoman-BoldItalic.otf"},
      {"Times-Roman", Oblique, FontWeight::Normal, "NimbusRoman-Italic.otf"},
      {"Times-Roman", Normal, FontWeight::Bold, "NimbusRoman-Bold.otf"},
      {"Symbol", Normal, FontWeight::Normal, "StandardSymbolsPS.otf"},
      {"Symbol", Italic, FontWeight::Bold, "StandardSymbolsPS.otf"},
      {"ZapfDingbats", Oblique, FontWeight::Bold, "D050000L.otf"},
      // Exact spelling only: no case folding, no trimming.
      {"helvetica", Normal, FontWeight::Normal, nullptr},
      {"Helvetica ", Normal, FontWeight::Normal, nullptr},
      {"Times Roman", Normal, FontWeight::Normal, nullptr},
      {"", Normal, FontWeight::Normal, nullptr},
  };
  for (const auto& c : cases) {
    const auto file = text::builtin_face_file(c.family, c.style, c.weight);
    if (c.file == nullptr) {
      EXPECT_FALSE(file) << c.family;
    } else {
      EXPECT_EQ(file.value_or("none"), c.file) << c.family;
      // Every face of the table is embedded and parses.
      const auto bytes = text::builtin_face(c.family, c.style, c.weight);
      ASSERT_TRUE(bytes) << c.family;
      EXPECT_NO_THROW(text::parsed_face(*bytes, true)) << c.family;
    }
  }
}

TEST(TextFont, KeysNameFamilyStyleAndWeight) {
  EXPECT_EQ(text::family_font_key("Helvetica", FontStyle::Italic, FontWeight::Bold),
            "Helvetica/Italic/Bold");
  EXPECT_EQ(text::font_file_key("Example", FontStyle::Normal, FontWeight::Bold),
            "Example/Normal/Bold.ttf");
  EXPECT_EQ(text::font_file_key("Example", FontStyle::Oblique, FontWeight::Normal),
            "Example/Oblique/Normal.ttf");
}

TEST(TextFont, HostProtocol) {
  const zarr::Bytes courier = builtin_bytes("Courier");
  struct Case {
    const char* name;
    std::string family;
    ZarrPeekResult status;
    std::optional<zarr::Bytes> answer;  // what the fetch answers (nothing: the key is absent)
    std::chrono::milliseconds delay;    // how long the fetch takes
    std::optional<std::uint32_t> timeout_ms;
    FamilyOutcome outcome;
    std::vector<std::string> calls;
  };
  using namespace std::chrono_literals;
  const std::vector<Case> cases = {
      {"built in: no host call", "Times-Roman", ZarrPeekResult::Ready, courier, 0ms, {},
       FamilyOutcome::Found, {}},
      {"lower case is asked for", "helvetica", ZarrPeekResult::Ready, courier, 0ms, {},
       FamilyOutcome::Found,
       {"status __fonts__ helvetica/Normal/Normal.ttf",
        "get __fonts__ helvetica/Normal/Normal.ttf"}},
      {"a trailing blank is kept", "Helvetica ", ZarrPeekResult::Missing, courier, 0ms, {},
       FamilyOutcome::Absent, {"status __fonts__ Helvetica /Normal/Normal.ttf"}},
      {"not ready: nothing fetched", "Example", ZarrPeekResult::NotReady, courier, 0ms, {},
       FamilyOutcome::NotReady, {"status __fonts__ Example/Normal/Normal.ttf"}},
      {"a fetch past the time-out is not ready", "Example", ZarrPeekResult::Ready, courier, 5000ms,
       1u, FamilyOutcome::NotReady,
       {"status __fonts__ Example/Normal/Normal.ttf", "get __fonts__ Example/Normal/Normal.ttf"}},
      {"a fetch within the time-out", "Example", ZarrPeekResult::Ready, courier, 20ms, 10000u,
       FamilyOutcome::Found,
       {"status __fonts__ Example/Normal/Normal.ttf", "get __fonts__ Example/Normal/Normal.ttf"}},
      {"a fetch answered with nothing", "Example", ZarrPeekResult::Ready, std::nullopt, 0ms, {},
       FamilyOutcome::Absent,
       {"status __fonts__ Example/Normal/Normal.ttf", "get __fonts__ Example/Normal/Normal.ttf"}},
  };
  for (const auto& c : cases) {
    auto host = install_font_host();
    host->status = c.status;
    host->answer = c.answer;
    host->delay = c.delay;
    const auto start = std::chrono::steady_clock::now();
    text::FamilyFont font = run(text::resolve_family_font(c.family, FontStyle::Normal,
                                                          FontWeight::Normal, c.timeout_ms));
    EXPECT_EQ(font.outcome, c.outcome) << c.name;
    EXPECT_EQ(font.bytes.has_value(), c.outcome == FamilyOutcome::Found) << c.name;
    EXPECT_EQ(host->calls, c.calls) << c.name;
    if (c.delay > 1000ms) {
      // The late fetch was dropped, not waited for.
      EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms) << c.name;
    }
  }
}

TEST(TextFont, BytesThatAreNotAFontEndTheCall) {
  auto junk = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>(64, 7));
  const text::FontBytes bytes{{junk->data(), junk->size()}, junk};
  try {
    text::parsed_face(bytes, true);
    FAIL() << "parsed";
  } catch (const Failure& f) {
    EXPECT_EQ(std::string(f.what()).rfind("load font: ", 0), 0u) << f.what();
  }
  // Nothing was kept for them: the same bytes fail again, and good bytes parse afterwards.
  EXPECT_THROW(text::parsed_face(bytes, true), Failure);
  EXPECT_NO_THROW(text::parsed_face(text::default_face(), true));
}

TEST(TextFont, ParsedFacesFollowTheMemo) {
  const text::FontBytes mono = *text::builtin_face("Courier", FontStyle::Normal, FontWeight::Normal);
  const text::FontBytes roman = *text::builtin_face("Times", FontStyle::Normal, FontWeight::Normal);
  const std::size_t held = memo_budget::held();
  // Kept: the face of these bytes serves later uses of the same bytes, wherever they are held, and
  // counts its file.
  const auto kept = text::parsed_face(mono, true);
  EXPECT_GE(memo_budget::held() - held, mono.data.size());
  EXPECT_EQ(text::parsed_face(mono, true), kept);
  auto copy = std::make_shared<const std::vector<std::uint8_t>>(mono.data.begin(), mono.data.end());
  EXPECT_EQ(text::parsed_face(text::FontBytes{{copy->data(), copy->size()}, copy}, true), kept);
  // Other bytes are never served that face.
  const auto other = text::parsed_face(roman, true);
  EXPECT_NE(other, kept);
  // Not kept: each use parses the bytes it brings, and the memo neither serves nor keeps it.
  const auto fresh = text::parsed_face(roman, false);
  EXPECT_NE(fresh, other);
  EXPECT_NE(text::parsed_face(roman, false), fresh);
  fresh->set_pixel_size(40);
  other->set_pixel_size(40);
  kept->set_pixel_size(40);
  const std::uint32_t w = fresh->glyph_index(U'W');
  EXPECT_EQ(fresh->rasterize(w).advance, other->rasterize(other->glyph_index(U'W')).advance);
  EXPECT_NE(fresh->rasterize(w).advance, kept->rasterize(kept->glyph_index(U'W')).advance);
}
