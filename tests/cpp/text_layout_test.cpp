// Glyph layout and atlas: empty and blank texts, one cell per distinct glyph, alignment and
// baseline offsets, rows of the atlas, line breaks, an atlas too large for a texture. Expected
// offsets come from the default face's published advance widths (Helvetica metrics: A, B 667,
// space 278 units per 1000).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/layers/text_layout.hpp"
#include "platform/failure.hpp"
#include "tests/cpp/text_test_support.hpp"

using namespace vorla;
using namespace vorla::test;

namespace {

struct Glyph {
  float x, y, ox, oy, w, h, u0, v0, u1, v1, elem;
};

std::vector<Glyph> glyphs(const CachedInternalTextLayerData& d) {
  std::vector<Glyph> out;
  for (std::size_t k = 0; k + 11 <= d.glyph_instances.size(); k += 11) {
    const float* f = d.glyph_instances.data() + k;
    out.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10]});
  }
  return out;
}

// The default face's layout of `texts`, element i anchored at (i, 10 i).
CachedInternalTextLayerData layout(const std::vector<std::string>& texts, float size = 12.0f,
                                   TextAlignMode align = TextAlignMode::Start,
                                   TextBaselineMode baseline = TextBaselineMode::Alphabetic) {
  std::vector<float> x, y;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    x.push_back(static_cast<float>(i));
    y.push_back(10.0f * i);
  }
  const NumericData px(x), py(y);
  return text::build_internal_text_layer_data(text::default_face(), true,
                                              {texts, px, py, size, align, baseline});
}

// Units of the default face's em at `size` output pixels.
float units(float u, float size) { return u / 1000.0f * size; }

}  // namespace

TEST(TextLayout, NothingToDrawGivesEmptyData) {
  for (const auto& texts : std::vector<std::vector<std::string>>{{}, {""}, {"", ""}, {"\n"}}) {
    const auto d = layout(texts);
    EXPECT_EQ(d.atlas_width, 0u);
    EXPECT_EQ(d.atlas_height, 0u);
    EXPECT_TRUE(d.atlas_pixels.empty());
    EXPECT_TRUE(d.glyph_instances.empty());
  }
}

TEST(TextLayout, BlankTextsPackACellButDrawNothing) {
  const auto d = layout({"   ", " "});
  // One distinct glyph, the space: its cell is at least 3 x 3 and stays empty.
  EXPECT_EQ(d.atlas_width, 3u);
  EXPECT_EQ(d.atlas_height, 3u);
  EXPECT_EQ(d.atlas_pixels, std::vector<std::uint8_t>(9, 0));
  EXPECT_TRUE(d.glyph_instances.empty());
}

TEST(TextLayout, RepeatedGlyphsShareOneCell) {
  const auto d = layout({"AA", "A"});
  const auto g = glyphs(d);
  ASSERT_EQ(g.size(), 3u);
  for (const auto& k : g) {
    EXPECT_EQ(std::tie(k.u0, k.v0, k.u1, k.v1), std::tie(g[0].u0, g[0].v0, g[0].u1, g[0].v1));
  }
  // The atlas is that one cell: the bitmap plus the border of empty texels.
  EXPECT_FLOAT_EQ(d.atlas_width, 2.0f * g[0].w + 2.0f);
  EXPECT_FLOAT_EQ(d.atlas_height, 2.0f * g[0].h + 2.0f);
  // The second A of the first text sits one advance on; the third belongs to the next text.
  EXPECT_NEAR(g[1].ox - g[0].ox, units(667, 12), 1e-3);
  EXPECT_EQ(g[0].elem, 0.0f);
  EXPECT_EQ(g[1].elem, 0.0f);
  EXPECT_EQ(g[2].elem, 1.0f);
  EXPECT_EQ(std::tie(g[2].x, g[2].y), std::make_tuple(1.0f, 10.0f));
  EXPECT_FLOAT_EQ(g[2].ox, g[0].ox);
  // The glyph's coverage was copied into its cell: the texels under its rectangle hold ink.
  int ink = 0;
  const auto x0 = static_cast<std::size_t>(std::lround(g[0].u0 * d.atlas_width));
  const auto y0 = static_cast<std::size_t>(std::lround(g[0].v0 * d.atlas_height));
  for (std::size_t r = 0; r < 2 * g[0].h; ++r) {
    for (std::size_t c = 0; c < 2 * g[0].w; ++c) {
      ink += d.atlas_pixels[(y0 + r) * d.atlas_width + x0 + c] > 128;
    }
  }
  EXPECT_GT(ink, 20);
}

TEST(TextLayout, AlignmentShiftsByTheTextWidth) {
  const float size = 12.0f;
  const float width = units(667 + 667, size);  // "AB"
  struct Case {
    TextAlignMode align;
    float shift;
  };
  const auto start = glyphs(layout({"AB"}, size));
  ASSERT_EQ(start.size(), 2u);
  for (const Case& c : {Case{TextAlignMode::Middle, -width / 2}, Case{TextAlignMode::End, -width}}) {
    const auto g = glyphs(layout({"AB"}, size, c.align));
    ASSERT_EQ(g.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) EXPECT_NEAR(g[k].ox - start[k].ox, c.shift, 1e-3);
  }
  // End: the text runs from -T to about 0 (the B's ink ends within a pixel of its advance).
  const auto end = glyphs(layout({"AB"}, size, TextAlignMode::End));
  EXPECT_GE(end[0].ox, -width - 0.5f);
  EXPECT_NEAR(end[1].ox + end[1].w, 0.0f, 1.5f);
}

TEST(TextLayout, BaselineModesDifferByFixedFractionsOfTheSize) {
  const float size = 20.0f;
  auto oy = [&](TextBaselineMode m) {
    return glyphs(layout({"I"}, size, TextAlignMode::Start, m)).at(0).oy;
  };
  EXPECT_NEAR(oy(TextBaselineMode::Top) - oy(TextBaselineMode::Bottom), -(1.0f - 0.013f) * size,
              1e-4);
  EXPECT_NEAR(oy(TextBaselineMode::Middle) - oy(TextBaselineMode::Alphabetic),
              -(0.785f - 0.525f) * size, 1e-4);
  // Alphabetic: the I stands on the anchor (its bitmap's bottom row is the baseline row).
  EXPECT_NEAR(oy(TextBaselineMode::Alphabetic), 0.0f, 0.5f);
}

TEST(TextLayout, ALineBreakKeepsTheBaseline) {
  const auto one = glyphs(layout({"AA"}));
  const auto broken = glyphs(layout({"A\nA"}));
  ASSERT_EQ(broken.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_FLOAT_EQ(broken[k].ox, one[k].ox);
    EXPECT_FLOAT_EQ(broken[k].oy, one[k].oy);
  }
}

TEST(TextLayout, CellsWrapIntoRowsAtTheRowWidth) {
  // 26 capitals rasterised at 600 pixels: together wider than one row of 8192 texels.
  const auto d = layout({"ABCDEFGHIJKLMNOPQRSTUVWXYZ"}, 300.0f);
  const auto g = glyphs(d);
  ASSERT_EQ(g.size(), 26u);
  EXPECT_LE(d.atlas_width, text::kAtlasRowWidth);
  float tallest = 0, cells_width = 0;
  for (const auto& k : g) {
    tallest = std::max(tallest, 2 * k.h + 2);
    cells_width += 2 * k.w + 2;
    EXPECT_TRUE(k.u0 >= 0 && k.u1 <= 1 && k.v0 >= 0 && k.v1 <= 1);
  }
  ASSERT_GT(cells_width, 8192.0f);
  EXPECT_GT(d.atlas_height, tallest);  // a second row
  EXPECT_EQ(d.atlas_pixels.size(), d.atlas_width * d.atlas_height);
  // Each of the two rows starts at the atlas's left edge.
  const auto row_starts =
      std::count_if(g.begin(), g.end(), [](const Glyph& k) { return k.u0 == 0; });
  EXPECT_EQ(row_starts, 2);
}

TEST(TextLayout, AnAtlasPastTheTextureLimitEndsTheCall) {
  try {
    layout({"AB", "CD"}, 4000.0f);
    FAIL() << "built";
  } catch (const Failure& f) {
    EXPECT_NE(std::string(f.what()).find("more than the largest texture side (8192)"),
              std::string::npos)
        << f.what();
  }
}

TEST(TextLayout, Utf8Decoding) {
  EXPECT_EQ(text::decode_utf8("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), U"a\u00E9\u20AC\U0001F600");
  // Each maximal ill-formed subsequence reads as one replacement character: a sequence cut short
  // as one, overlong and surrogate sequences as one per byte (no prefix of them is well formed).
  EXPECT_EQ(text::decode_utf8("\xC3"), U"\uFFFD");
  EXPECT_EQ(text::decode_utf8("a\xE2\x82"), U"a\uFFFD");
  EXPECT_EQ(text::decode_utf8("\xF0\x9F\x98" "b"), U"\uFFFD" "b");
  EXPECT_EQ(text::decode_utf8("\xC0\xAF" "b"), U"\uFFFD\uFFFD" "b");
  EXPECT_EQ(text::decode_utf8("\xED\xA0\x80"), U"\uFFFD\uFFFD\uFFFD");
}

// The raster shows the string the SVG output shows: characters XML cannot hold (C0 controls other
// than tab, line feed and carriage return; U+FFFE, U+FFFF) draw as U+FFFD, not as nothing.
TEST(TextLayout, CharactersXmlCannotHoldDrawAsTheReplacementCharacter) {
  const auto expected = glyphs(layout({"A\xEF\xBF\xBD" "B"}));
  ASSERT_GT(expected.back().ox, glyphs(layout({"AB"})).back().ox) << "U+FFFD advances the pen";
  const std::vector<std::string> replaced = {"A\x01" "B", "A\x1F" "B", std::string("A\0B", 3),
                                             "A\xEF\xBF\xBE" "B", "A\xEF\xBF\xBF" "B"};
  for (const std::string& text : replaced) {
    const auto g = glyphs(layout({text}));
    ASSERT_EQ(g.size(), expected.size());
    for (std::size_t i = 0; i < g.size(); ++i) EXPECT_EQ(g[i].ox, expected[i].ox) << i;
  }
  // Of the controls XML keeps, a tab sets a space, as SVG shows it; line breaks draw nothing.
  EXPECT_EQ(glyphs(layout({"A\tB"})).back().ox, glyphs(layout({"A B"})).back().ox);
  EXPECT_EQ(glyphs(layout({"A\nB"})).back().ox, glyphs(layout({"AB"})).back().ox);
}
