// The SVG writer's exact text and the compressed output form.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/two/svg.hpp"
#include "platform/codec/lzstring.hpp"

using namespace vorla::two;

namespace {
// Serialises the content group alone, without the clip path definitions or the svg element that
// assemble_svg puts around it.
std::string content_of(SvgContext& svg) { return write_svg(svg.content); }
// An empty group whose clip rectangle varies in `x` alone, so two calls with the same `x` ask for
// equal rectangles. The id is what the clip path's name is derived from.
TwoGroup clipped(double x, std::optional<std::string> id) {
  TwoGroup g;
  g.clip_rect = ClipRect{x, 0, 10, 10};
  g.id = std::move(id);
  return g;
}
}  // namespace

// Numbers are written in plain decimal notation without an exponent, even for 1e-7 and 1e20, and
// whole values carry no decimal point. The non-finite spellings are pinned as they are, with their
// mixed case.
TEST(SvgWriter, Numbers) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {{100.0, "100"}, {0.5, "0.5"}, {1e-7, "0.0000001"}, {1e20, "100000000000000000000"},
               {0.1, "0.1"},   {-2.25, "-2.25"}, {NAN, "NaN"}, {INFINITY, "inf"}, {-INFINITY, "-inf"}};
  for (const auto& c : cases) EXPECT_EQ(format_number(c.v), c.text);
}

// The flag chooses between a standalone document, with the svg element and its namespace, and the
// bare content group for embedding. Without clip paths there is no defs element and no extra group
// around the content.
TEST(SvgWriter, EmptyDocumentAndContentGroup) {
  SvgContext a(100, 100);
  EXPECT_EQ(assemble_svg(a, true),
            "<svg height=\"100\" width=\"100\" xmlns=\"http://www.w3.org/2000/svg\">\n"
            "<g height=\"100\" width=\"100\"/>\n</svg>");
  SvgContext b(100, 100);
  EXPECT_EQ(assemble_svg(b, false), "<g height=\"100\" width=\"100\"/>");
}

// Byte order makes the output independent of the order in which attributes are set: x1 and x2 come
// before y1, and fill before fill-opacity.
TEST(SvgWriter, ElementAttributesInByteOrder) {
  // A rectangle's rotation is in radians and turns it about its centre: pi/2 becomes 90, and the
  // centre is 10 + 4/2 = 12 and 20 + 6/2 = 23. Alpha 128 is written as 128/255 to four places,
  // 0.5020. The stroke opacity of 1 is left out, while 0.999 for the fill and the overall opacity
  // of 1 are written.
  TwoRect rect{.x = 10, .y = 20, .width = 4, .height = 6, .rotation = std::numbers::pi / 2,
               .fill = TwoColor::rgb(1, 2, 3), .fill_opacity = 0.999,
               .stroke = TwoColor::rgba(0, 0, 255, 128), .stroke_width = 2, .stroke_opacity = 1,
               .opacity = 1};
  // Without a stroke, the stroke width and stroke opacity are dropped too.
  TwoCircle circle{.cx = 1, .cy = 2, .r = 3, .fill = TwoColor::rgb(9, 9, 9), .fill_opacity = 1,
                   .stroke = std::nullopt, .stroke_width = 0, .stroke_opacity = 1, .opacity = 0.5};
  // A path without a fill has to say fill="none", because SVG fills shapes black by default.
  TwoPath bare_path;
  bare_path.d = "M0 0L1 1";
  TwoPath path{.d = "M0 0", .fill = std::nullopt, .stroke = TwoColor::rgb(1, 1, 1),
               .stroke_width = 1.5, .stroke_opacity = 0.25, .stroke_linejoin = "round",
               .stroke_linecap = "butt"};
  TwoLine line{.x1 = 0, .y1 = 1, .x2 = 2, .y2 = 3, .stroke = TwoColor::rgb(4, 5, 6),
               .stroke_width = 1, .opacity = 1};
  // Here the rotation is already in degrees and turns about the text's own x and y, written with
  // spaces instead of the rectangle's commas. In text content `<` and `&` are escaped but double
  // quotes stay.
  TwoText text{.text = "a<b & \"c\"", .x = 5, .y = 6, .rotation = -45, .font_size = 12,
               .font_family = "Nimbus Sans", .font_weight = "bold", .font_style = "italic",
               .fill = TwoColor::rgb(0, 0, 0), .opacity = 1,
               .text_anchor = TwoTextAnchor::Middle,
               .dominant_baseline = TwoTextBaseline::TextBeforeEdge};
  // Inside an attribute value both kinds of quote are escaped, unlike in text content.
  TwoImage image{.href = "data:image/png;base64,AA'\"", .x = 0, .y = 0, .width = 2, .height = 2,
                 .opacity = 1, .pixelated = true};
  struct Case {
    TwoElement element;
    const char* text;
  } cases[] = {
      {rect,
       "<rect fill=\"rgb(1, 2, 3)\" fill-opacity=\"0.999\" height=\"6\" opacity=\"1\" "
       "stroke=\"rgba(0, 0, 255, 0.5020)\" stroke-width=\"2\" transform=\"rotate(90,12,23)\" "
       "width=\"4\" x=\"10\" y=\"20\"/>"},
      {circle, "<circle cx=\"1\" cy=\"2\" fill=\"rgb(9, 9, 9)\" opacity=\"0.5\" r=\"3\"/>"},
      {bare_path, "<path d=\"M0 0L1 1\" fill=\"none\" opacity=\"1\"/>"},
      {path,
       "<path d=\"M0 0\" fill=\"none\" opacity=\"1\" stroke=\"rgb(1, 1, 1)\" "
       "stroke-linecap=\"butt\" stroke-linejoin=\"round\" stroke-opacity=\"0.25\" "
       "stroke-width=\"1.5\"/>"},
      {line,
       "<line opacity=\"1\" stroke=\"rgb(4, 5, 6)\" stroke-width=\"1\" x1=\"0\" x2=\"2\" y1=\"1\" "
       "y2=\"3\"/>"},
      {text,
       "<text dominant-baseline=\"text-before-edge\" fill=\"rgb(0, 0, 0)\" "
       "font-family=\"Nimbus Sans\" font-size=\"12\" font-style=\"italic\" font-weight=\"bold\" "
       "opacity=\"1\" text-anchor=\"middle\" transform=\"rotate(-45 5 6)\" x=\"5\" y=\"6\">"
       "a&lt;b &amp; \"c\"</text>"},
      {image,
       "<image height=\"2\" href=\"data:image/png;base64,AA&apos;&quot;\" opacity=\"1\" "
       "style=\"image-rendering: pixelated\" width=\"2\" x=\"0\" y=\"0\"/>"},
  };
  for (const auto& c : cases) {
    // A fresh context per case, since update_svg adds to the content already there.
    SvgContext svg(10, 10);
    update_svg(svg, {c.element});
    // Children of a group stand on lines of their own, while the text element keeps its string on
    // the tag's line, where a line break would become part of the text.
    EXPECT_EQ(content_of(svg), std::string("<g height=\"10\" width=\"10\">\n") + c.text + "\n</g>");
  }
}

// The translation is written before the scale, so SVG scales first and then moves: the circle's
// centre (1, 1) goes to (1, -1) and ends at (11, 19.5). A group without a transform gets no
// attribute, and one without children is closed in its own tag.
TEST(SvgWriter, GroupsTransformAndNest) {
  TwoGroup inner;
  TwoCircle circle;
  circle.cx = circle.cy = circle.r = 1;
  inner.children.push_back(circle);
  TwoGroup outer;
  outer.translate = std::pair{10.0, 20.5};
  outer.scale = std::pair{1.0, -1.0};
  outer.children.push_back(inner);
  outer.children.push_back(TwoGroup{});
  SvgContext svg(10, 10);
  update_svg(svg, {outer});
  EXPECT_EQ(content_of(svg),
            "<g height=\"10\" width=\"10\">\n<g transform=\"translate(10,20.5) scale(1,-1)\">\n"
            "<g>\n<circle cx=\"1\" cy=\"1\" opacity=\"1\" r=\"1\"/>\n</g>\n<g/>\n</g>\n</g>");
}

// Equal rectangles share one clip path, named after the first group that needed it, so the id "b"
// leaves no trace in the first case. The numbers count the numbered paths and not the position in
// the list: the second path after "a_clip_path" is still clipPath1.
TEST(SvgWriter, ClipPathsAreSharedPerRectangleAndUnique) {
  struct Case {
    const char* name;
    std::vector<TwoGroup> groups;
    std::vector<std::string> refs;      // clip-path id of each group, in order
    std::vector<std::string> clip_ids;  // clip paths made, in order
  } cases[] = {
      {"same rectangle, ids a and b", {clipped(0, "a"), clipped(0, "b")},
       {"a_clip_path", "a_clip_path"}, {"a_clip_path"}},
      {"numbered, then reused", {clipped(0, {}), clipped(5, {}), clipped(0, {})},
       {"clipPath1", "clipPath2", "clipPath1"}, {"clipPath1", "clipPath2"}},
      // One id for two rectangles would name two clip paths alike: the second is numbered.
      {"same id, different rectangles", {clipped(0, "a"), clipped(5, "a")},
       {"a_clip_path", "clipPath1"}, {"a_clip_path", "clipPath1"}},
      {"empty id counts as none", {clipped(0, "")}, {"clipPath1"}, {"clipPath1"}},
  };
  for (const auto& c : cases) {
    SvgContext svg(10, 10);
    for (const auto& g : c.groups) update_svg(svg, {g});  // one call per layer
    std::vector<std::string> refs, ids;
    for (const auto& child : svg.content.children) {
      // Both calls throw if the child is not an element or lacks the attribute, so a group that
      // lost its clip path fails here and not in the comparison.
      refs.push_back(std::get<SvgElement>(child).attributes.at("clip-path"));
    }
    // Reads the definitions in the order they were made, which is also the order they are written
    // in.
    for (const auto& clip : svg.clip_paths) ids.push_back(clip.attributes.at("id"));
    std::vector<std::string> expected_refs;
    for (const auto& r : c.refs) expected_refs.push_back("url(#" + r + ")");
    EXPECT_EQ(refs, expected_refs) << c.name;
    EXPECT_EQ(ids, c.clip_ids) << c.name;
  }
  // With a clip path present, the definitions and the content group become siblings, so the form
  // without the svg element needs an outer group to hold both.
  SvgContext svg(10, 10);
  update_svg(svg, {clipped(1, {})});
  EXPECT_EQ(assemble_svg(svg, false),
            "<g>\n<defs>\n<clipPath id=\"clipPath1\">\n<rect height=\"10\" width=\"10\" x=\"1\" "
            "y=\"0\"/>\n</clipPath>\n</defs>\n<g height=\"10\" width=\"10\">\n"
            "<g clip-path=\"url(#clipPath1)\"/>\n</g>\n</g>");
}

TEST(SvgWriter, ContentSinceAPointIsClippedToSeveralRectangles) {
  // The groups below become content children 0 and 1 and the plain rectangle child 2.
  SvgContext svg(20, 10);
  update_svg(svg, {clipped(0, "kept")});
  // A clip path of the rectangle kind already took the first number: the union gets the next.
  update_svg(svg, {clipped(5, {}), TwoRect{}});
  // Index 1 is the number of children present after the first update, so "kept" stays outside
  // while the later two move into a new group. Two rectangles in one clipPath element clip to
  // their union. The moved group keeps its own clipPath1, so its content shows only where that
  // rectangle and the union overlap.
  clip_content_since(svg, 1, {ClipRect{0, 0, 4, 10}, ClipRect{12, 2, 8, 3}});
  EXPECT_EQ(assemble_svg(svg, false),
            "<g>\n<defs>\n<clipPath id=\"kept_clip_path\">\n<rect height=\"10\" width=\"10\" x=\"0\" "
            "y=\"0\"/>\n</clipPath>\n<clipPath id=\"clipPath1\">\n<rect height=\"10\" width=\"10\" "
            "x=\"5\" y=\"0\"/>\n</clipPath>\n<clipPath id=\"clipPath2\">\n<rect height=\"10\" "
            "width=\"4\" x=\"0\" y=\"0\"/>\n<rect height=\"3\" width=\"8\" x=\"12\" y=\"2\"/>\n"
            "</clipPath>\n</defs>\n<g height=\"10\" width=\"20\">\n<g clip-path=\"url(#kept_clip_path)\"/>\n"
            "<g clip-path=\"url(#clipPath2)\">\n<g clip-path=\"url(#clipPath1)\"/>\n"
            "<rect height=\"0\" opacity=\"1\" width=\"0\" x=\"0\" y=\"0\"/>\n</g>\n</g>\n</g>");
}

// The compressor works on UTF-16 units, so the text is converted before it is compressed. Repeats
// are what make it shrink: the 17 units of the hello line become 6.
TEST(LzString, MatchesReferenceOutputs) {
  // Outputs of an independent implementation of the 16-bit variant.
  struct Case {
    std::string text;
    std::vector<std::uint16_t> units;
  } cases[] = {
      {"a", {8592}},
      {"aaaa", {8590, 16384}},
      {"hello hello hello", {1413, 12342, 24822, 74, 4978, 36864}},
      {"<svg/>", {3846, 28782, 3680, 62471, 50176}},
      {"\xF0\x9F\x98\x80x", {44806, 57347, 55326, 16384}},  // U+1F600 as two surrogates, then "x"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vorla::codec::lzstring_compress16(vorla::codec::utf8_to_utf16(c.text)), c.units)
        << c.text;
  }
  // The high byte of each unit goes first, so 0x1234 gives 0x12, 0x34 whatever the byte order of
  // the machine.
  std::vector<std::uint8_t> bytes;
  vorla::codec::append_units_big_endian({0x1234, 0xABCD}, bytes);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x12, 0x34, 0xAB, 0xCD}));
}

// XML 1.0 has no escape for some characters, and bytes that are not UTF-8 spoil the whole
// document: the writer shows each as U+FFFD, in text and attribute values alike, and leaves every
// character XML allows as it was.
TEST(SvgWriter, CharactersXmlCannotHoldAreReplaced) {
  // Strings and not char pointers, because the first case holds a NUL that would end a C string.
  // To count replacements: ED may not be followed by A0, so those three bytes fail one by one and
  // give three, while E2 82 is a valid start cut short and gives one. The literal before "b" is
  // split so that the b is not read as part of the hex escape.
  const struct {
    std::string raw, written;
  } cases[] = {
      {std::string("a\0b", 3), "a\xEF\xBF\xBD" "b"},
      {"\x01\x08\x0B\x0C\x1F", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xEF\xBF\xBE|\xEF\xBF\xBF", "\xEF\xBF\xBD|\xEF\xBF\xBD"},
      // A surrogate (as Python's surrogatepass writes it), a lone continuation byte, sequences cut
      // short: one U+FFFD per maximal ill-formed subsequence, as Python decodes them and as the
      // raster draws them.
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"x\x98y\xD5", "x\xEF\xBF\xBDy\xEF\xBF\xBD"},
      {"a\xE2\x82", "a\xEF\xBF\xBD"},
      {"\xF0\x9F\x98<", "\xEF\xBF\xBD&lt;"},
      // Allowed: tab, line feed, carriage return, DEL and C1 controls, non-characters other than
      // U+FFFE and U+FFFF, astral characters, the replacement character itself.
      {"\t\n\r\x7F\xC2\x85\xEF\xB7\x90\xF0\x9F\x98\x80\xEF\xBF\xBD",
       "\t\n\r\x7F\xC2\x85\xEF\xB7\x90\xF0\x9F\x98\x80\xEF\xBF\xBD"},
      {"Z\xC3\xBCrich <&>", "Z\xC3\xBCrich &lt;&amp;&gt;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    // One expected string serves both places, so a case must not contain quotes: they are escaped
    // in an attribute but not in text.
    SvgElement e("text");
    e.set("font-family", c.raw);
    e.children.emplace_back(c.raw);
    EXPECT_EQ(write_svg(e), "<text font-family=\"" + c.written + "\">" + c.written + "</text>");
  }
  // A layer id reaches the clip-path ids and references.
  SvgContext svg(10, 10);
  // The control character is replaced within the derived name, and the suffix follows it
  // unchanged.
  update_svg(svg, {TwoElement{clipped(0, std::string("l\x01"))}});
  EXPECT_NE(assemble_svg(svg, true).find("id=\"l\xEF\xBF\xBD_clip_path\""), std::string::npos);
}
