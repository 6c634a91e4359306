// TextLayer: construction checks through the registered constructor, prepare with built-in and
// fetched faces (status answers across calls, late fetches, the memo), the exact SVG text
// elements, and picks.
#include <gtest/gtest.h>

#include "core/layers/text_layer.hpp"
#include "tests/cpp/layer_test_support.hpp"
#include "tests/cpp/text_test_support.hpp"

using namespace vorla;
using namespace vorla::test;

namespace {

// Drives TextLayer from JSON records through its stages: construction, prepare, SVG output and
// picking. The helpers below turn a record into a layer and run prepare to its end inside a task,
// answering one result per layer: 0 once the face is settled, 1 while a font fetch is still
// outstanding. Prepared data is shared, so tests compare pointers to see whether layout was redone
// and compare glyph records to see which face was used. Tests that involve fetched faces install a
// font host first, set its status, delay and bytes, and read back the calls it recorded. SVG and
// pick tests go through a whole render request, and some picks call the layer directly.
json texts(std::vector<std::string> t) { return json(std::move(t)); }

// Keys absent from the record take the defaults of TextLayerParams. The layer comes back
// unprepared, so prepared() is empty until one of the prepare helpers has run, and a parameter
// check that fails throws Failure out of here.
std::unique_ptr<TextLayer> make_text_layer(const json& params, ViewParams view = {}) {
  return TextLayer::create(std::move(view), read::from_json<TextLayerParams>(params));
}

// Prepares each layer in turn within one task (so on one worker thread, one memo map) and
// answers their results.
std::vector<PrepareResult> prepare_all(const std::vector<TextLayer*>& layers) {
  // The pointers go in as a parameter rather than a capture: a coroutine copies its parameters
  // into its own frame, while captures stay in the closure object. The layers themselves are
  // borrowed, so the caller must keep them alive until this returns.
  return run([](std::vector<TextLayer*> ls) -> async::Task<std::vector<PrepareResult>> {
    std::vector<PrepareResult> out;
    // Each prepare is awaited before the next one starts, so a later layer can find what an
    // earlier one left in the memo. Starting them together would break the memo test.
    for (TextLayer* l : ls) out.push_back(co_await l->prepare(nullptr));
    co_return out;
  }(layers));
}

// A Failure thrown during prepare passes through to the caller; the test with bytes that are not a
// font relies on that.
PrepareResult prepare_one(TextLayer& layer) { return prepare_all({&layer}).at(0); }

// Three labels in data units; `family` absent means the default face.
json labels(const std::string& id, std::optional<std::string> family = std::nullopt) {
  // Three texts need exactly three x and three y values, since construction compares the lengths.
  // A test that swaps the texts must keep the count at three.
  json p = {{"layer_id", id},
            {"text_vec", texts({"iiii", "Wide", "MM"})},
            {"position_x", f32({0.1f, 0.5f, 0.9f})},
            {"position_y", f32({0.2f, 0.5f, 0.8f})}};
  // With no family the key is left out altogether, so the layer sees its own default, which is an
  // absent font_family.
  if (family) p["font_family"] = *family;
  return p;
}

// The glyph records the face gives these labels, from a layer that resolves no family.
std::vector<float> reference_glyphs(std::optional<std::string> builtin_family) {
  // The texts, anchors and size are the same as in any other use of labels(), so two results
  // differ just when the faces give different glyphs.
  auto layer = make_text_layer(labels("reference", builtin_family));
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and so does not
  // compile in a function that returns one.
  EXPECT_EQ(prepare_one(*layer), 0);
  // Returned by value: the layer, and with it this hold on the prepared data, ends with the
  // function.
  return layer->prepared()->glyph_instances;
}

}  // namespace

// ---- Construction --------------------------------------------------------------------------------

TEST(TextLayerConstruction, ChecksInOrderWithExactMessages) {
  // For the length checks just the counts matter: three texts against arrays of two or three
  // values.
  const json three = f32({1, 2, 3});
  const json two = f32({1, 2});
  const json abc = texts({"a", "b", "c"});
  // An empty message means that the record must be accepted; otherwise the whole text must match,
  // line breaks and indentation included.
  struct Case {
    const char* name;
    json params;
    std::string message;
  };
  // Records with two defects pin the order of the checks. Three texts with two colour values and
  // no positions must report the colour, and a position_x of 2 with a position_y of 0 must report
  // position_x. Swapping those checks in the constructor fails here even though the record is
  // refused either way.
  const std::vector<Case> cases = {
      {"empty record", json::object(), ""},
      {"data size unit with data axes", {{"text_size_unit_mode", "Data"}}, ""},
      {"data size unit with a pixel axis",
       {{"text_size_unit_mode", "Data"}, {"data_unit_mode_x", "Pixels"}},
       "text_size_unit_mode cannot be 'data' when data_unit_mode is 'pixels' or 'normalized'"},
      {"data size unit with a normalized axis, before lengths",
       {{"text_size_unit_mode", "Data"}, {"data_unit_mode_y", "Normalized"}, {"text_vec", abc}},
       "text_size_unit_mode cannot be 'data' when data_unit_mode is 'pixels' or 'normalized'"},
      {"position_y short",
       {{"text_vec", abc}, {"position_x", three}, {"position_y", two}},
       "assertion `left == right` failed: position_y has length 2 but text_vec has length 3\n"
       "  left: 2\n right: 3"},
      {"both positions wrong: position_x reported",
       {{"text_vec", abc}, {"position_x", two}, {"position_y", f32({})}},
       "assertion `left == right` failed: position_x has length 2 but text_vec has length 3\n"
       "  left: 2\n right: 3"},
      {"colour before positions",
       {{"text_vec", abc},
        {"fill_color",
         {{"color_mode", "InstancedRgb"},
          {"color_params", {{"r_values", two}, {"g_values", two}, {"b_values", two}}}}}},
       "assertion `left == right` failed: ColorMode r_values has length 2 but layer has 3 "
       "elements\n  left: 2\n right: 3"},
      {"unknown keys are ignored; Float64 and integer positions read",
       {{"color", 1},
        {"text_vec", abc},
        {"position_x", {{"dtype", "Float64"}, {"values", {1.5, 2.5, 3.5}}}},
        {"position_y", {{"dtype", "Int16"}, {"values", {1, 2, 3}}}}},
       ""},
      {"align names are exact", {{"text_align_mode", "center"}},
       unwrap_message("unknown variant `center`, expected one of `Start`, `Middle`, `End`")},
      {"align as a one-key object", {{"text_align_mode", {{"Middle", nullptr}}}}, ""},
      {"baseline name", {{"text_baseline_mode", "Hanging"}},
       unwrap_message(
           "unknown variant `Hanging`, expected one of `Top`, `Middle`, `Bottom`, `Alphabetic`")},
      {"texts are strings", {{"text_vec", {1, 2}}},
       unwrap_message("invalid type: integer `1`, expected a string")},
      {"not a record", json(true),
       unwrap_message("invalid type: boolean `true`, expected struct TextLayerParams")},
      {"zero size", {{"text_size", 0}},
       "text_size must be a finite number above 0 and at most 4096, got 0"},
      {"negative size", {{"text_size", -3.5}},
       "text_size must be a finite number above 0 and at most 4096, got -3.5"},
      {"size past the texture limit", {{"text_size", 5000}},
       "text_size must be a finite number above 0 and at most 4096, got 5000"},
      {"largest size", {{"text_size", 4096}}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(construction_failure("TextLayer", c.params), c.message) << c.name;
  }

  // Criteria are compared before the positions.
  const std::string criteria = construction_failure(
      "TextLayer", {{"text_vec", abc}, {"position_x", two},
                    {"selection_criteria", {codes_criteria({1, 2}, {1})}}});
  // position_x is also one short in this record, but its message ends in "text_vec has length 3".
  // The phrase "layer has 3 elements" therefore shows that the criteria check answered first.
  EXPECT_NE(criteria.find("has length 2 but layer has 3 elements"), std::string::npos) << criteria;

  // Sizes a request cannot write in JSON.
  for (float bad : {std::nanf(""), INFINITY}) {
    // The parameters are filled in directly, so these values skip the JSON reader and reach the
    // check in create itself.
    TextLayerParams p;
    p.text_size = bad;
    try {
      TextLayer::create(ViewParams{}, p);
      // Reached when create did not throw. ADD_FAILURE does not leave the test, so the second
      // value is still tried.
      ADD_FAILURE() << "accepted " << bad;
    } catch (const Failure& f) {
      // rfind with position 0 can match just at the start, which makes this a prefix test. It
      // leaves out how the message prints NaN or infinity.
      EXPECT_EQ(std::string(f.what()).rfind("text_size must be a finite number above 0", 0), 0u);
    }
  }

  // Bytes the layout repairs are glyph records like any other: a lone continuation byte is one
  // U+FFFD, so a text of them past the bound is refused, not laid out.
  for (const std::uint64_t n : {kMaxGlyphRecords, kMaxGlyphRecords + 1}) {
    // One text with one position keeps the length checks satisfied, so the number of characters is
    // what decides. The bound is inclusive: kMaxGlyphRecords bytes are accepted and one more is
    // refused.
    const std::string message = construction_failure(
        "TextLayer", {{"text_vec", texts({std::string(n, '\x80')})},
                      {"position_x", f32({0.5f})},
                      {"position_y", f32({0.5f})}});
    // The trailing comma ends the number, so a larger count that merely begins with the same
    // digits does not match.
    const std::string count = "the characters of text_vec is " + std::to_string(n) + ",";
    if (n > kMaxGlyphRecords)
      EXPECT_NE(message.find(count), std::string::npos) << message;
    else
      EXPECT_EQ(message, "");
  }
}

TEST(TextLayerConstruction, DefaultsAndArrayForm) {
  auto layer = make_text_layer(json::object());
  const TextLayerParams& p = layer->params();
  EXPECT_EQ(p.layer_id, "");
  EXPECT_FALSE(p.bounds);
  EXPECT_EQ(p.data_unit_mode_x, UnitsMode::Data);
  EXPECT_EQ(p.data_unit_mode_y, UnitsMode::Data);
  EXPECT_EQ(p.text_size, 12.0f);
  EXPECT_EQ(p.text_size_unit_mode, UnitsMode::Pixels);
  EXPECT_EQ(p.text_align_mode, TextAlignMode::Start);
  EXPECT_EQ(p.text_baseline_mode, TextBaselineMode::Alphabetic);
  EXPECT_FALSE(p.text_rotation || p.model_matrix || p.font_family || p.fill_color);
  EXPECT_EQ(p.font_weight, FontWeight::Normal);
  EXPECT_EQ(p.font_style, FontStyle::Normal);
  // text_vec is reached through a pointer, and it must point at an empty list, not be null, when
  // the record gives no texts.
  EXPECT_TRUE(p.text_vec->empty());
  EXPECT_EQ(p.position_x.type(), NumericType::Float32);
  EXPECT_TRUE(p.position_x.empty() && p.position_y.empty());
  EXPECT_TRUE(p.enable_background_fill_color);
  EXPECT_FALSE(p.background_fill_color);
  EXPECT_FALSE(layer->prepared());

  // In array form the values are taken by position: id, bounds, the two axis units, size, size
  // unit, align, baseline, rotation. Nine values are enough, so trailing fields may be left out.
  // Reordering the fields of the struct changes what such an array means.
  auto arr = read::from_json<TextLayerParams>(
      json::array({"id", nullptr, "Pixels", "Normalized", 30, "Pixels", "End", "Top", 45}));
  EXPECT_EQ(arr.layer_id, "id");
  EXPECT_EQ(arr.data_unit_mode_y, UnitsMode::Normalized);
  EXPECT_EQ(arr.text_size, 30.0f);
  EXPECT_EQ(arr.text_align_mode, TextAlignMode::End);
  EXPECT_EQ(arr.text_baseline_mode, TextBaselineMode::Top);
  EXPECT_EQ(arr.text_rotation, 45.0f);
  // The first 21 values each suit their field and the final 1 is the twenty-second, so the length
  // is what gets reported. A field added to TextLayerParams needs another value here and a new
  // count in the message.
  EXPECT_EQ(construction_failure("TextLayer", json::array({"", nullptr, "Data", "Data", 12,
                                                           "Pixels", "Start", "Alphabetic",
                                                           nullptr, nullptr, nullptr, "Normal",
                                                           "Normal", nullptr, f32({}), f32({}),
                                                           json::array(), json::array(),
                                                           json::array(), nullptr, true, 1})),
            unwrap_message("invalid length 22, expected fewer elements in array"));
}

// ---- Prepare -------------------------------------------------------------------------------------

TEST(TextLayerPrepare, NoFamilyAndBuiltinFamiliesAskNoHost) {
  // Installed before any layer is prepared, so that a request for a font would show up in
  // host->calls, which must still be empty after the loop.
  auto host = install_font_host();
  for (std::optional<std::string> family :
       {std::optional<std::string>(), std::optional<std::string>("Times"),
        std::optional<std::string>("ZapfDingbats")}) {
    auto layer = make_text_layer(labels("builtin", family));
    EXPECT_EQ(prepare_one(*layer), 0);
    EXPECT_FALSE(layer->prepared()->glyph_instances.empty());
  }
  EXPECT_TRUE(host->calls.empty());
  // Another face gives other glyphs; a second name of a family the same ones.
  EXPECT_NE(reference_glyphs("Times"), reference_glyphs(std::nullopt));
  EXPECT_EQ(reference_glyphs("Times-Roman"), reference_glyphs("Times"));
}

// Each family gets a sequence of prepares under changing host answers, with the glyph records
// showing which face was used at each one.
TEST(TextLayerPrepare, FetchedFaceAcrossCalls) {
  // The host serves Courier's file under other family names; the default face is Nimbus Sans.
  const std::vector<float> default_glyphs = reference_glyphs(std::nullopt);
  const std::vector<float> courier_glyphs = reference_glyphs("Courier");
  // If the two faces gave equal records, the comparisons below would pass whichever face was used,
  // so the test stops here.
  ASSERT_NE(default_glyphs, courier_glyphs);
  using namespace std::chrono_literals;

  // What the host does during one prepare, and what that prepare must answer and draw with.
  struct Step {
    ZarrPeekResult status;
    std::chrono::milliseconds delay;
    PrepareResult result;
    bool fetched_face;
  };
  struct Case {
    const char* family;
    std::vector<Step> steps;  // one call each
  };
  // A missing file is a settled answer: the result is 0 with the default face, whereas a file that
  // is not ready gives 1. Neither outcome sticks to the family. For "Absent" the first call draws
  // with the default face, and the second, now Ready, must give Courier's glyphs.
  const std::vector<Case> cases = {
      {"Pending",
       {{ZarrPeekResult::NotReady, 0ms, 1, false}, {ZarrPeekResult::Ready, 0ms, 0, true}}},
      // A fetch that outlasts the 1 ms time-out counts as not ready, and the default face does
      // not take the family's place: the next call's fetch is used.
      {"Late", {{ZarrPeekResult::Ready, 3000ms, 1, false}, {ZarrPeekResult::Ready, 0ms, 0, true}}},
      {"Absent", {{ZarrPeekResult::Missing, 0ms, 0, false}, {ZarrPeekResult::Ready, 0ms, 0, true}}},
  };
  for (const auto& c : cases) {
    // One host serves all steps of a case, and a new one is installed for the next case.
    auto host = install_font_host();
    host->answer = builtin_bytes("Courier");
    for (std::size_t s = 0; s < c.steps.size(); ++s) {
      const Step& step = c.steps[s];
      host->status = step.status;
      host->delay = step.delay;
      ViewParams view;
      view.timeout = 1;
      // A new layer for every step, so whatever carries over from one call to the next lies
      // outside the layer object.
      auto layer = make_text_layer(labels("fetched", c.family), view);
      EXPECT_EQ(prepare_one(*layer), step.result) << c.family << " call " << s;
      // Glyphs are checked even when the result is 1: the layer already holds records of the
      // default face while its own is outstanding.
      EXPECT_EQ(layer->prepared()->glyph_instances,
                step.fetched_face ? courier_glyphs : default_glyphs)
          << c.family << " call " << s;
    }
  }
}

// Unlike a missing file, which falls back to the default face, a file that arrives but cannot be
// read as a font raises a Failure.
TEST(TextLayerPrepare, BytesThatAreNotAFontEndTheCall) {
  auto host = install_font_host();
  host->answer = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2});
  auto layer = make_text_layer(labels("junk", "Junk"));
  try {
    prepare_one(*layer);
    FAIL() << "prepared";
  } catch (const Failure& f) {
    // Just the prefix is compared, so the wording of the reason after it may change freely.
    EXPECT_EQ(std::string(f.what()).rfind("load font: ", 0), 0u) << f.what();
  }
}

// Layers whose layout inputs agree must share one prepared object, and each change to a layout
// input must build another.
TEST(TextLayerPrepare, MemoHitDoesNoLayoutAndNoHostCall) {
  auto host = install_font_host();
  host->answer = builtin_bytes("Courier", FontWeight::Bold);
  json base = labels("memo", "Memo");
  base["font_weight"] = "Bold";
  auto first = make_text_layer(base);
  // The same layout inputs with another colour, rotation, criteria and units.
  json restyled = base;
  restyled["fill_color"] = rgb(200, 0, 0);
  restyled["text_rotation"] = 30;
  restyled["data_unit_mode_x"] = "Pixels";
  // This filters out the middle label, yet the data must still be shared. So the glyph records
  // cover all three elements, and filtering cannot be done while laying out.
  restyled["filtering_criteria"] = {codes_criteria({1, 0, 1}, {1})};
  auto second = make_text_layer(restyled);
  // A change of the texts, the size or the face misses.
  json other_text = base;
  // The count and the text lengths stay the same and one letter differs, so a key made of sizes
  // alone would wrongly hit.
  other_text["text_vec"] = texts({"iiii", "Wide", "MN"});
  json other_size = base;
  other_size["text_size"] = 13;
  json other_weight = base;
  other_weight["font_weight"] = "Normal";
  auto third = make_text_layer(other_text);
  auto fourth = make_text_layer(other_size);
  auto fifth = make_text_layer(other_weight);

  // All five go through one call because the memo belongs to a worker thread; separate calls might
  // run on different workers and miss. The first must come before the second, which is expected to
  // find its entry.
  EXPECT_EQ(prepare_all({first.get(), second.get(), third.get(), fourth.get(), fifth.get()}),
            (std::vector<PrepareResult>{0, 0, 0, 0, 0}));
  EXPECT_EQ(second->prepared(), first->prepared());  // the same shared data: nothing laid out
  EXPECT_NE(third->prepared(), first->prepared());
  EXPECT_NE(fourth->prepared(), first->prepared());
  EXPECT_NE(fifth->prepared(), first->prepared());
  EXPECT_EQ(std::count(host->calls.begin(), host->calls.end(),
                       "status __fonts__ Memo/Normal/Bold.ttf"),
            3);  // the first, third and fourth layers; the second hit the memo
  // The fifth layer's request. The file name carries the weight, so Bold and Normal are asked for
  // separately.
  EXPECT_EQ(std::count(host->calls.begin(), host->calls.end(),
                       "status __fonts__ Memo/Normal/Normal.ttf"),
            1);

  // Without caching every prepare builds anew and asks the host again.
  host->calls.clear();
  ViewParams uncached;
  uncached.cache_enabled = false;
  auto a = make_text_layer(base, uncached);
  auto b = make_text_layer(base, uncached);
  prepare_all({a.get(), b.get()});
  // Different objects with equal contents: switching the cache off changes the sharing, not the
  // layout.
  EXPECT_NE(a->prepared(), b->prepared());
  EXPECT_EQ(a->prepared()->glyph_instances, first->prepared()->glyph_instances);
  // Two layers at two host calls apiece, the status query being one of them.
  EXPECT_EQ(host->calls.size(), 4u);
}

// ---- SVG -----------------------------------------------------------------------------------------

TEST(TextLayerSvg, OneTextElementPerDrawnElement) {
  // 100 x 50 canvas, margins left 10 and top 5: the plot area is 90 x 45 at (10, 5).
  json layer = {{"layer_id", "t"},
                {"data_unit_mode_x", "Pixels"},
                {"data_unit_mode_y", "Pixels"},
                {"text_vec", texts({"a<b", "kept", "filtered", "grey"})},
                {"position_x", f32({10, 20.5f, 30, 40})},
                {"position_y", f32({5, 15, 25, 35})},
                {"fill_color",
                 {{"color_mode", "InstancedRgb"},
                  {"color_params",
                   {{"r_values", f32({255, 0, 0, 0})},
                    {"g_values", f32({0, 128, 0, 0})},
                    {"b_values", f32({0, 0, 255, 9})}}}}},
                {"filtering_criteria", {codes_criteria({1, 1, 0, 1}, {1})}},
                {"selection_criteria", {codes_criteria({1, 1, 1, 0}, {1})}}};
  RenderParams r = request("TextLayer", {layer}, 100, 50);
  r.margin_left = 10;
  r.margin_top = 5;
  // Attributes stand in alphabetical order, and the text is compared exactly. x and y appear twice
  // because the rotation turns about the anchor itself, not about the canvas origin.
  auto element = [](const std::string& fill, const std::string& x, const std::string& y,
                    const std::string& content, const std::string& extra = "",
                    const std::string& rotation = "0") {
    return "<text dominant-baseline=\"alphabetic\" fill=\"" + fill +
           "\" font-family=\"Helvetica\" font-size=\"12\" font-style=\"normal\" "
           "font-weight=\"normal\" opacity=\"1\" text-anchor=\"start\" transform=\"rotate(" +
           rotation + " " + x + " " + y + ")\" x=\"" + x + "\" y=\"" + y + "\"" + extra + ">" +
           content + "</text>\n";
  };
  // Pixel y counts upwards from the bottom of the plot area while SVG counts downwards: 45 - 5 =
  // 40, 45 - 15 = 30, 45 - 35 = 10. The margins appear just in the group's offset, so x stays as
  // given. "filtered" leaves no element at all, and "grey" is kept but unselected, so its own
  // rgb(0, 0, 9) gives way to the default background colour.
  EXPECT_EQ(vector_text(r),
            layer_group_text("t", 100, 50,
                             element("rgb(255, 0, 0)", "10", "40", "a&lt;b") +
                                 element("rgb(0, 128, 0)", "20.5", "30", "kept") +
                                 element("rgb(200, 200, 200)", "40", "10", "grey"),
                             90, 45, "10,5"));

  // Face, anchor, baseline, rotation and the background rule, element by element.
  struct Case {
    const char* name;
    json set;
    std::string expected;
  };
  auto one = [](const std::string& attrs) { return attrs; };
  // The single anchor (10, 10) on a canvas 50 high lands at y = 50 - 10 = 40 in each case. Where
  // no family is set the output names Helvetica. The last two cases show that the background
  // colour applies to unselected elements just while its rule is enabled.
  const std::vector<Case> cases = {
      {"Times bold, middle, top, rotated",
       {{"font_family", "Times"}, {"font_weight", "Bold"}, {"text_align_mode", "Middle"},
        {"text_baseline_mode", "Top"}, {"text_rotation", -37.5}, {"text_size", 9.5}},
       one("<text dominant-baseline=\"text-before-edge\" fill=\"rgb(0, 0, 0)\" "
           "font-family=\"Times\" font-size=\"9.5\" font-style=\"normal\" font-weight=\"bold\" "
           "opacity=\"1\" text-anchor=\"middle\" transform=\"rotate(-37.5 10 40)\" x=\"10\" "
           "y=\"40\">q</text>\n")},
      {"italic, end, bottom",
       {{"font_style", "Italic"}, {"text_align_mode", "End"}, {"text_baseline_mode", "Bottom"}},
       one("<text dominant-baseline=\"text-after-edge\" fill=\"rgb(0, 0, 0)\" "
           "font-family=\"Helvetica\" font-size=\"12\" font-style=\"italic\" "
           "font-weight=\"normal\" opacity=\"1\" text-anchor=\"end\" transform=\"rotate(0 10 40)\" "
           "x=\"10\" y=\"40\">q</text>\n")},
      {"oblique, middle baseline, unselected with a background colour",
       {{"font_style", "Oblique"}, {"text_baseline_mode", "Middle"},
        {"selection_criteria", {codes_criteria({0}, {1})}}, {"background_fill_color", {1, 2, 3}}},
       one("<text dominant-baseline=\"middle\" fill=\"rgb(1, 2, 3)\" font-family=\"Helvetica\" "
           "font-size=\"12\" font-style=\"oblique\" font-weight=\"normal\" opacity=\"1\" "
           "text-anchor=\"start\" transform=\"rotate(0 10 40)\" x=\"10\" y=\"40\">q</text>\n")},
      {"unselected with the background rule off keeps its colour",
       {{"selection_criteria", {codes_criteria({0}, {1})}},
        {"enable_background_fill_color", false}, {"fill_color", rgb(7, 8, 9)}},
       one("<text dominant-baseline=\"alphabetic\" fill=\"rgb(7, 8, 9)\" "
           "font-family=\"Helvetica\" font-size=\"12\" font-style=\"normal\" "
           "font-weight=\"normal\" opacity=\"1\" text-anchor=\"start\" "
           "transform=\"rotate(0 10 40)\" x=\"10\" y=\"40\">q</text>\n")},
  };
  for (const auto& c : cases) {
    json l = {{"layer_id", "s"}, {"data_unit_mode_x", "Pixels"}, {"data_unit_mode_y", "Pixels"},
              {"text_vec", texts({"q"})}, {"position_x", f32({10})}, {"position_y", f32({10})}};
    // update replaces whole top-level keys and adds new ones, so a case states just what differs
    // from the plain "q" label.
    l.update(c.set);
    RenderParams rr = request("TextLayer", {l}, 100, 50);
    EXPECT_EQ(vector_text(rr), layer_group_text("s", 100, 50, c.expected)) << c.name;
  }
}

TEST(TextLayerSvg, DataUnitsGoThroughTheModelMatrix) {
  // Ignore aspect on 200 x 100: data (0.25, 0.5), doubled in x by the model matrix, is the plot's
  // centre, (100, 50) from its top-left corner.
  json l = {{"layer_id", "d"},
            {"text_vec", texts({"d"})},
            {"position_x", f32({0.25f})},
            {"position_y", f32({0.5f})},
            {"model_matrix", {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};
  RenderParams r = request("TextLayer", {l}, 200, 100);
  const std::string text = vector_text(r);
  // x is 0.25 * 2 * 200 = 100; without the matrix it would be 50. y sits at mid-height, so
  // flipping the axis leaves it at 50, and this check says nothing about the flip.
  EXPECT_NE(text.find("x=\"100\" y=\"50\""), std::string::npos) << text;
}

// ---- Pick ----------------------------------------------------------------------------------------

TEST(TextLayerPick, NearestAdmittedAnchor) {
  // Data units, Ignore aspect on 100 x 100: screen (x, y) is data (x / 100, y / 100).
  json layer = {{"layer_id", "p"},
                {"text_vec", texts({"left", "right", "hidden", "twin", "far"})},
                {"position_x", f32({0.25f, 0.75f, 0.5f, 0.25f, 0.9f})},
                {"position_y", f32({0.5f, 0.5f, 0.5f, 0.5f, 0.9f})},
                {"filtering_criteria", {codes_criteria({1, 1, 0, 1, 1}, {1})}}};
  RenderParams r = request("TextLayer", {layer}, 100, 100);
  struct Case {
    float x, y;
    // The picked element's index followed by its text.
    const char* expected;
  };
  // At (49, 50) "hidden" is 0.01 away, "left" 0.24 and "right" 0.26. At (50, 50) both neighbours
  // are exactly 0.25 away, as 0.25, 0.5 and 0.75 have exact float values, so the tie is a real one
  // and not a rounding accident.
  const Case cases[] = {
      {49, 50, "0 left"},     // "hidden" is nearer but filtered out
      {50, 50, "0 left"},     // a tie: the lower index
      {25, 50, "0 left"},     // "twin" shares the anchor: the lower index
      {74, 40, "1 right"},
      {99, 99, "4 far"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pick_text(r, c.x, c.y, {"text"}), c.expected) << c.x << " " << c.y;
  }

  // Only layers placed in data units on both axes answer.
  for (const char* axis : {"data_unit_mode_x", "data_unit_mode_y"}) {
    for (const char* unit : {"Pixels", "Normalized"}) {
      json l = layer;
      l[axis] = unit;
      // The same point answers "0 left" when both axes are in data units, so "none" here is due to
      // the changed axis.
      EXPECT_EQ(pick_text(request("TextLayer", {l}, 100, 100), 25, 50, {}), "none") << axis;
    }
  }
  ViewParams view;
  // This layer is not prepared before it is picked: picking works from the parameters and needs no
  // glyph layout.
  auto l = make_text_layer(layer, view);
  // The point lies right on the anchor of "left", so it is the three-dimensional coordinate that
  // is turned down, not the distance.
  EXPECT_FALSE(l->pick(0, 0, DataCoord(ThreeD{0.25f, 0.5f, 0})));
  EXPECT_FALSE(l->pick(0, 0, std::nullopt));
  EXPECT_FALSE(make_text_layer(json::object())->pick(0, 0, DataCoord(TwoD{0, 0})));
  // No distance limit: a point far off the plot still finds the nearest anchor.
  EXPECT_EQ(l->pick(0, 0, DataCoord(TwoD{-5, -20}))->info["index"], "0");
  // A singular model matrix cannot be undone: nothing is answered.
  json flat = layer;
  // The zero is the z scale. x and y would still map one to one, but the matrix as a whole has no
  // inverse.
  flat["model_matrix"] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_FALSE(make_text_layer(flat)->pick(0, 0, DataCoord(TwoD{0.25f, 0.5f})));
  // Anchors at NaN are never picked.
  json nan_anchor = {{"text_vec", texts({"nan", "ok"})},
                     {"position_x", f32({std::nanf(""), 5.0f})},
                     {"position_y", f32({0.0f, 5.0f})}};
  // The NaN anchor comes first on purpose. A search that starts with element 0 as its best would
  // keep it, since no distance compares as less than NaN.
  EXPECT_EQ(make_text_layer(nan_anchor)->pick(0, 0, DataCoord(TwoD{0, 0}))->info["index"], "1");
}
