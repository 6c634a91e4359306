// BitmaskLayer: the reader and the construction checks, the generated channel shading (bindings,
// colormaps, compilation on the device), raster output on the real device against expectations
// computed here and against the CPU raster of the SVG path, the SVG element tree and its
// supersampling, and picks.
#include <gtest/gtest.h>

#include <cmath>

#include "core/colormaps_categorical.hpp"
#include "core/layers/bitmask_channels.hpp"
#include "core/layers/bitmask_layer.hpp"
#include "core/layers/bitmask_raster.hpp"
#include "tests/cpp/image_test_support.hpp"

using namespace vorla;
using json = nlohmann::ordered_json;
using vorla::test::column;
using vorla::test::decode_data_uri;
using vorla::test::Image;
using vorla::test::run;
using vorla::test::split_hrefs;

namespace {

json rgb(int r, int g, int b) { return vorla::test::rgb(r, g, b); }

// The two-object fixture: a 4 x 4 mask, object 1 on the left two columns of rows 0-2, object 2 on
// the right two, row 3 empty (label 0). Rows from the top.
const std::vector<int> kTwoObjects = {1, 1, 2, 2,  //
                                      1, 1, 2, 2,  //
                                      1, 1, 2, 2,  //
                                      0, 0, 0, 0};

// Nothing is checked here, so the construction tests can pass a shape, data and channel list that
// contradict each other. The shape is given in the order that dimension_order names, and the id mk
// comes back in the expected failure text, the clip path id and the pick results.
json mask(std::vector<std::uint32_t> shape, json data, std::vector<json> channels,
          const char* order = "CYX") {
  return {{"layer_id", "mk"},     {"dimension_order", order}, {"shape", shape},
          {"channel_settings", channels}, {"data", std::move(data)}};
}

// The fixture drawn at one canvas pixel per texel, in plot pixels.
json fixture(std::vector<json> channels, const char* dtype = "Uint32") {
  // C comes first in the default CYX order, so the channel count is the leading dimension. Two
  // channels give the shape [2, 4, 4] and need 32 values.
  json l = mask({static_cast<std::uint32_t>(channels.size()), 4, 4},
                column(dtype, [&] {
                  std::vector<int> all;
                  // The data must fill the whole shape, so the 16 labels are repeated once per
                  // channel, and each channel sees the same two objects.
                  for (std::size_t c = 0; c < channels.size(); ++c)
                    all.insert(all.end(), kTwoObjects.begin(), kTwoObjects.end());
                  return all;
                }()),
                channels);
  // With both axes in pixels no model matrix is needed: a 4 x 4 canvas is covered exactly, and a
  // larger one has the mask in its lower left corner.
  l["data_unit_mode_x"] = "Pixels";
  l["data_unit_mode_y"] = "Pixels";
  return l;
}

RenderParams request(std::vector<json> layers, std::uint32_t width, std::uint32_t height) {
  return vorla::test::request("BitmaskLayer", std::move(layers), width, height);
}

// Returns the text of the failure, or an empty string when construction succeeds, so a caller can
// also use it to assert that parameters are accepted.
std::string construction_failure(const json& params) {
  return vorla::test::construction_failure("BitmaskLayer", params);
}

BitmaskLayerParams read_params(const json& j) { return read::from_json<BitmaskLayerParams>(j); }

using Px = std::array<int, 4>;  // one canvas pixel

// The CPU raster (the SVG's pixels) of a layer drawn at one canvas pixel per texel.
Image cpu_raster(const json& layer) {
  const BitmaskLayerParams p = read_params(layer);
  // The 1.0f here and in the next call is the number of canvas pixels per texel. Both must
  // describe the same scale, since the first turns stroke widths into texels and the second snaps
  // them to screen pixels.
  std::vector<StrokeTexels> texels = stroke_texels(p, 1.0f);
  // Snapping changes the widths in texels in place and returns the supersampling factor, so it has
  // to run before raster_mask, which takes both. shape[2] and shape[1] are the width and height
  // only under the CYX order, so a layer with another order cannot be passed to this helper.
  const std::uint32_t factor = snap_stroke_texels(texels, 1.0f, p.shape[2], p.shape[1]);
  MaskRaster r = raster_mask(p, texels, factor);
  return Image{r.width, r.height, std::move(r.rgba)};
}

}  // namespace

// ---- Reading and construction --------------------------------------------------------------------

TEST(BitmaskLayerConstruction, ChecksInOrderWithExactMessages) {
  // Reading errors are expected with this wrapper around the message, and the text is compared
  // whole. The prefix ends in an opening quote that the suffix below closes.
  const std::string unwrap = "called `Result::unwrap()` on an `Err` value: Error(\"";
  const std::string at = "\", line: 0, column: 0)";
  // An empty object is a valid channel with every field at its default, so cases that need some
  // channel to get past the channel checks use it.
  const json one = json::object();
  // Eight values fit both [2, 2, 2] and [2, 1, 4]. With the data length correct, those cases get
  // as far as the channel checks they are meant to reach.
  const json zeros8 = column("Uint8", std::vector<int>(8, 0));
  // The record is taken by value, so each call changes its own copy and calls can be nested to set
  // several keys.
  auto with = [](json l, const char* key, json value) {
    l[key] = std::move(value);
    return l;
  };
  struct Case {
    const char* name;
    json params;
    std::string message;
  };
  // Each record is built to get past the earlier checks and fail at one. For instance [1, 2, 2]
  // wants 4 values and gets 3, while three times 4294967295 multiplies to about 7.9e28, far above
  // the 64-bit limit of about 1.8e19. In the YXC case C is the last entry, 4, against two
  // channels. The array forms go one element too far: the layer record takes 12 fields and gets
  // 13, a channel takes 19 and gets 20.
  const std::vector<Case> cases = {
      {"the default record", json::object(),
       "shape length (0) must match the number of dimensions in dimension_order CYX (3)"},
      {"an empty shape comes first, even without channels", {{"shape", json::array()}},
       "shape length (0) must match the number of dimensions in dimension_order CYX (3)"},
      {"four entries, named order", {{"shape", {1, 2, 2, 2}}, {"dimension_order", "XYC"}},
       "shape length (4) must match the number of dimensions in dimension_order XYC (3)"},
      {"data length", mask({1, 2, 2}, column("Uint8", {1, 2, 3}), {one}),
       "data length (3) must equal the product of shape dimensions [1, 2, 2] (= 4)"},
      {"an overflowing product names the shape",
       mask({4294967295u, 4294967295u, 4294967295u}, column("Uint8", json::array()), {one}),
       "the product of shape dimensions [4294967295, 4294967295, 4294967295] overflows 64 bits"},
      {"no channels", mask({2, 2, 2}, zeros8, {}),
       "channel_settings must contain at least one channel"},
      {"channels against C first", mask({2, 2, 2}, zeros8, {one}),
       "channel_settings length 1 did not match C dimension size (2)"},
      {"channels against C last", mask({2, 1, 4}, zeros8, {one, one}, "YXC"),
       "channel_settings length 2 did not match C dimension size (4)"},
      {"data widths need y in data units",
       with(with(mask({1, 2, 2}, column("Uint8", {0, 1, 1, 0}), {one}), "stroke_width_unit_mode",
                 "Data"),
            "data_unit_mode_y", "Normalized"),
       "stroke_width_unit_mode cannot be 'data' when data_unit_mode_y is 'pixels' or "
       "'normalized'"},
      {"not a record", json("mask"),
       unwrap + "invalid type: string \\\"mask\\\", expected struct BitmaskLayerParams" + at},
      {"a longer array", json::array({"", nullptr, "Data", "Data", "Pixels", nullptr, nullptr,
                                      "CYX", json::array(), json::array(), 1.0, zeros8, 3}),
       unwrap + "invalid length 13, expected fewer elements in array" + at},
      {"a channel of the wrong kind", {{"channel_settings", {7}}},
       unwrap + "invalid type: integer `7`, expected struct BitmaskChannelSettings" + at},
      {"a longer channel array",
       {{"channel_settings", {json::array({true, true, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, json::array(), json::array(), nullptr,
                                           nullptr, nullptr, nullptr, nullptr, true, true, false,
                                           false, false, "extra"})}}},
       unwrap + "invalid length 20, expected fewer elements in array" + at},
      {"channels not a list", {{"channel_settings", {{"stroked", true}}}},
       unwrap + "invalid type: map, expected a sequence" + at},
      {"a background colour out of range", {{"channel_settings", {{{"background_fill_color",
                                                                    {0, 256, 0}}}}}},
       unwrap + "invalid value: integer `256`, expected u8" + at},
  };
  // The case name is printed with a mismatch, because the messages alone do not say which record
  // produced them.
  for (const auto& c : cases) {
    EXPECT_EQ(construction_failure(c.params), c.message) << c.name;
  }
}

TEST(BitmaskLayerConstruction, ChannelRecordFormsAndDefaults) {
  // One empty channel object: filled black, not stroked, outline 1 unit, opacities 1.
  const json base = mask({1, 2, 2}, column("Uint8", {0, 1, 2, 3}), {json::object()});
  const BitmaskLayerParams p = read_params(base);
  // The base record names neither this field nor the opacity, so both values come from the
  // defaults of the layer record.
  EXPECT_EQ(p.stroke_width_unit_mode, UnitsMode::Pixels);
  EXPECT_EQ(p.opacity, 1.0f);
  // This refers into p, which has to stay alive as long as s is used.
  const BitmaskChannelSettings& s = p.channel_settings.at(0);
  EXPECT_TRUE(s.filled);
  EXPECT_FALSE(s.stroked);
  EXPECT_EQ(std::get<UniformRgb>(s.fill_color->kind).rgb, (Rgb8{0, 0, 0}));
  EXPECT_EQ(std::get<UniformRgb>(s.stroke_color->kind).rgb, (Rgb8{0, 0, 0}));
  EXPECT_EQ(std::get<UniformSize>(s.stroke_width->kind).value, 1.0f);
  EXPECT_EQ(std::get<UniformOpacity>(s.fill_opacity->kind).value, 1.0f);
  EXPECT_EQ(std::get<UniformOpacity>(s.stroke_opacity->kind).value, 1.0f);
  // The switches for the two background colours start on, while those for the opacities and the
  // width start off. A switch that is on does not imply a value: the next check finds no
  // background fill colour set.
  EXPECT_TRUE(s.enable_background_fill_color && s.enable_background_stroke_color);
  EXPECT_FALSE(s.enable_background_fill_opacity || s.enable_background_stroke_opacity ||
               s.enable_background_stroke_width);
  EXPECT_FALSE(s.background_fill_color || s.background_stroke_width);
  // Reading alone does not run the construction checks, so the defaults are also put through
  // create to show that they form a valid layer.
  EXPECT_NO_THROW(BitmaskLayer::create(ViewParams{}, p));

  // The array form by position: [true, false] is stroked and not filled.
  json positional = base;
  // The outer braces are the list of channels and the inner array is one channel, whose first
  // field is stroked and second is filled. This is the reverse of the defaults, so swapped
  // positions would show.
  positional["channel_settings"] = {json::array({true, false})};
  // The record is kept in a named variable because the next line takes a reference into its
  // channel list; taken from a temporary, that reference would dangle after the statement.
  const BitmaskLayerParams positional_params = read_params(positional);
  const auto& a = positional_params.channel_settings.at(0);
  EXPECT_TRUE(a.stroked);
  EXPECT_FALSE(a.filled);
  EXPECT_TRUE(a.fill_color.has_value());

  // An explicit null leaves a mode absent; keys of other layer types are skipped.
  json nulls = base;
  // A null is not the same as a missing key: a missing key gives the default, such as opaque
  // black, while a null removes the mode altogether.
  nulls["channel_settings"] = {{{"stroke_color", nullptr},
                                {"fill_opacity", nullptr},
                                {"stroke_width", nullptr},
                                {"window", {0, 1}},
                                {"background_stroke_width", 2.5}}};
  const BitmaskLayerParams null_params = read_params(nulls);
  const auto& n = null_params.channel_settings.at(0);
  EXPECT_FALSE(n.stroke_color || n.fill_opacity || n.stroke_width);
  // These two keys were not mentioned in the object, so they keep their defaults next to the three
  // that were nulled.
  EXPECT_TRUE(n.fill_color && n.stroke_opacity);
  EXPECT_EQ(n.background_stroke_width, 2.5f);

  // Data widths with x in pixels and y in data units pass: only y is tested.
  json widths = base;
  widths["stroke_width_unit_mode"] = "Data";
  widths["data_unit_mode_x"] = "Pixels";
  // The empty string means that construction succeeded. The matching failure, with y normalized,
  // is among the cases of the test above.
  EXPECT_EQ(construction_failure(widths), "");
  // The record's own array form: three fields, the rest default.
  const auto arr = read_params(json::array({"id", nullptr, "Normalized"}));
  EXPECT_EQ(arr.layer_id, "id");
  EXPECT_EQ(arr.data_unit_mode_x, UnitsMode::Normalized);
  EXPECT_EQ(arr.stroke_width_unit_mode, UnitsMode::Pixels);
}

TEST(BitmaskChannelRecord, ValuesFromTheSettings) {
  // The settings mix values that are given, left out, and switched on without a value, so that
  // each rule for filling the record is met at least once.
  json channel = {
      {"stroked", true},
      {"fill_color", {{"color_mode", "Quantitative"},
                      {"color_params", {{"values", column("Float32", {0.5})},
                                        {"colormap", "Viridis"},
                                        {"reverse", true},
                                        {"domain", {2, 4}}}}}},
      {"stroke_color", rgb(255, 0, 51)},
      {"stroke_width", vorla::test::instanced_size({3})},
      {"fill_opacity", vorla::test::uniform_opacity(0.25f)},
      {"background_stroke_color", {10, 20, 30}},
      {"background_fill_opacity", 0.5},
      {"enable_background_fill_opacity", true},
      {"enable_background_stroke_opacity", true},  // without a value: stays off
  };
  // The settings are read from JSON and then flattened into plain numbers, with modes and switches
  // as unsigned integers and colours as floats from 0 to 1.
  const BitmaskChannelRecord r =
      channel_record(read::from_json<BitmaskChannelSettings>(channel));
  // The number stands for the quantitative mode here, and 0 below for the uniform colour. The
  // generated shading depends on the same numbering.
  EXPECT_EQ(r.fill_color_mode, 5u);
  // A colour that comes from per-object values has no constant of its own, so the static slot
  // holds opaque black: 0 in x and 1 in w.
  EXPECT_EQ(r.fill_color_static.x, 0.0f);
  EXPECT_EQ(r.fill_color_static.w, 1.0f);
  EXPECT_EQ(r.fill_color_reverse, 1u);
  EXPECT_EQ(r.fill_color_domain.x, 2.0f);
  EXPECT_EQ(r.fill_color_domain.y, 4.0f);
  EXPECT_EQ(r.stroke_color_mode, 0u);
  // Components are divided by 255, so 255 becomes 1.0 and 51 becomes 0.2.
  EXPECT_EQ(r.stroke_color_static.x, 1.0f);
  EXPECT_EQ(r.stroke_color_static.z, 0.2f);
  // A uniform colour has no domain, and the field then holds the default upper end of 1.
  EXPECT_EQ(r.stroke_color_domain.y, 1.0f);
  EXPECT_EQ(r.fill_opacity, 0.25f);
  // No stroke opacity was given, so the default of fully opaque applies.
  EXPECT_EQ(r.stroke_opacity, 1.0f);
  EXPECT_EQ(r.stroke_width, 1.0f);  // per object: the record's value is not read
  EXPECT_EQ(r.filled, 1u);
  EXPECT_EQ(r.stroked, 1u);
  // No background fill colour is set in this channel, so the default of 200 out of 255 is
  // expected. The stroke colour on the next line was set and keeps its own 20.
  EXPECT_EQ(r.background_fill_color.x, 200.0f / 255.0f);
  EXPECT_EQ(r.background_stroke_color.y, 20.0f / 255.0f);
  EXPECT_EQ(r.background_fill_opacity, 0.5f);
  // The switch for this opacity was turned on without a value, so the record holds 0 and the
  // switch is cleared below. If the switch stayed on, background outlines would be drawn with
  // opacity 0 and vanish.
  EXPECT_EQ(r.background_stroke_opacity, 0.0f);
  EXPECT_EQ(r.enable_background_fill_opacity, 1u);
  EXPECT_EQ(r.enable_background_stroke_opacity, 0u);
  // Unlike the opacity, a background colour without a value keeps its switch on, since it has a
  // default colour to fall back to.
  EXPECT_EQ(r.enable_background_fill_color, 1u);
}

// ---- Channel shading -----------------------------------------------------------------------------

class BitmaskShading : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so without an adapter no test
  // goes on to use the empty context.
  void SetUp() override {
    ctx_ = test::make_context();
    ASSERT_TRUE(ctx_) << "no GPU adapter";
  }
  // The counter is passed by reference and moves on with each texture, so channels have to be
  // prepared in order with one shared counter. The index c ends up as the suffix of the generated
  // names and must differ between channels.
  PreparedChannel prepare(const json& channel, std::uint32_t c, BindingCounter& counter) {
    return prepare_channel(ctx_->device.get(), ctx_->queue.get(),
                           read::from_json<BitmaskChannelSettings>(channel), c, counter);
  }
  std::optional<GpuContext> ctx_;
};

TEST_F(BitmaskShading, BindingsFollowTheChannelsInOrder) {
  // Channel 0: categorical fill (labels, palette); channel 1: per-object RGB fill, quantitative
  // outline, a filter; channel 2: defaults only.
  const json categorical = {
      {"color_mode", "Categorical"},
      {"color_params", {{"codes", column("Int32", {0, 1})}, {"colormap", "Category10"}}}};
  // The blue column is Float32 while the others are Uint8, to show that each texture takes the
  // sample type of its own column: u32 for red and green, f32 for blue.
  const json instanced = {{"color_mode", "InstancedRgb"},
                          {"color_params", {{"r_values", column("Uint8", {1})},
                                            {"g_values", column("Uint8", {2})},
                                            {"b_values", column("Float32", {3})}}}};
  const json quantitative = {
      {"color_mode", "Quantitative"},
      {"color_params", {{"values", column("Float32", {0.5})}, {"colormap", "Magma"}}}};
  // Numbering starts at 2, which leaves bindings 0 and 1 of the group free. Channel 0 then takes 2
  // and 3, channel 1 takes 4 to 8, and the last channel takes none, so the counter ends at 9.
  BindingCounter counter{2};
  const PreparedChannel c0 = prepare({{"fill_color", categorical}}, 0, counter);
  const PreparedChannel c1 = prepare({{"fill_color", instanced},
                                      {"stroke_color", quantitative},
                                      {"filtering_criteria", {test::codes_criteria({1}, {1})}}},
                                     1, counter);
  const PreparedChannel c2 = prepare(json::object(), 2, counter);
  EXPECT_EQ(counter.next, 9u);
  // A categorical colour needs two textures, one for the codes and one for the palette. Channel 1
  // needs five: three for its fill, one for the outline values and one for the filter.
  EXPECT_EQ(c0.textures.size(), 2u);
  EXPECT_EQ(c1.textures.size(), 5u);
  EXPECT_TRUE(c2.textures.empty());
  // Within a channel the fill sources come before the outline sources and the filter data comes
  // last. The pointers refer to the channels above, which outlive this list.
  const std::vector<std::pair<const PreparedChannel*, std::string>> declared = {
      {&c0, "@group(0) @binding(2) var channel_fill_color_labels_0: texture_2d<i32>;"},
      {&c0, "@group(0) @binding(3) var channel_fill_color_palette_0: texture_2d<f32>;"},
      {&c1, "@group(0) @binding(4) var channel_fill_color_r_1: texture_2d<u32>;"},
      {&c1, "@group(0) @binding(5) var channel_fill_color_g_1: texture_2d<u32>;"},
      {&c1, "@group(0) @binding(6) var channel_fill_color_b_1: texture_2d<f32>;"},
      {&c1, "@group(0) @binding(7) var channel_stroke_color_values_1: texture_2d<f32>;"},
      {&c1, "@group(0) @binding(8) var filter_data_channel_1_0: texture_2d<i32>;"},
  };
  for (const auto& [channel, line] : declared) {
    EXPECT_NE(channel->wgsl.find(line), std::string::npos) << line << "\n" << channel->wgsl;
  }
  // A channel of constants binds nothing: its five getters read the storage buffer.
  for (const char* getter : {"fill_color", "stroke_color", "fill_opacity", "stroke_opacity",
                             "stroke_width"}) {
    EXPECT_NE(c2.wgsl.find(std::string("fn get_channel_") + getter + "_2(label_index: u32)"),
              std::string::npos)
        << getter;
  }
  EXPECT_EQ(c2.wgsl.find("@binding"), std::string::npos);
  // The filter and selection functions are generated even for a channel without criteria, so code
  // calling them by channel index finds one for each channel.
  EXPECT_NE(c2.wgsl.find("fn get_channel_is_filtered_in_2("), std::string::npos);
  EXPECT_NE(c2.wgsl.find("fn get_channel_is_selected_in_2("), std::string::npos);
}

TEST_F(BitmaskShading, EachColormapIsDeclaredOnceInNameOrder) {
  auto quantitative = [](const char* colormap) {
    return json{{"color_mode", "Quantitative"},
                {"color_params", {{"values", column("Float32", {0.5})}, {"colormap", colormap}}}};
  };
  // Channel 0 uses Viridis and then Magma, and channel 1 uses Viridis again. This gives one
  // repeated colormap, and an order of first use that differs from the order of names.
  BindingCounter counter{2};
  std::vector<PreparedChannel> channels;
  channels.push_back(prepare({{"fill_color", quantitative("Viridis")},
                              {"stroke_color", quantitative("Magma")}},
                             0, counter));
  channels.push_back(prepare({{"fill_color", quantitative("Viridis")}}, 1, counter));
  const std::string text = colormap_functions(channels);
  const auto count = [&](const std::string& needle) {
    std::size_t n = 0;
    // The search resumes one character after each hit, so every occurrence is counted. The loop
    // ends when find returns npos.
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  };
  // WGSL rejects a module that declares the same function twice, so a colormap shared by two
  // channels must appear once.
  EXPECT_EQ(count("fn viridis("), 1u);
  EXPECT_EQ(count("fn magma("), 1u);
  // Counting every function shows that the text holds the two colormaps and nothing else.
  EXPECT_EQ(count("fn "), 2u) << text;
  EXPECT_LT(text.find("fn magma("), text.find("fn viridis("));
  // Channel 0 was the one that used Magma. Once it is removed, the function must be gone too,
  // since the text is derived from the channels passed in.
  channels.erase(channels.begin());
  EXPECT_EQ(colormap_functions(channels).find("fn magma("), std::string::npos);
}

TEST(BitmaskDispatch, CasesForEveryChannel) {
  // The property name fills its own placeholder and is also part of each getter's name. Two
  // channels give the cases 0u and 1u, joined by a line break and eight spaces.
  EXPECT_EQ(channel_dispatch("{{stroke_or_fill_property}}: {{switch_cases}}", "fill_opacity", 2),
            "fill_opacity: case 0u: { return get_channel_fill_opacity_0(label_index); }\n"
            "        case 1u: { return get_channel_fill_opacity_1(label_index); }");
}

// ---- Raster --------------------------------------------------------------------------------------

TEST(BitmaskRaster, TwoObjectFixtureFillsOutlinesAndLeavesGaps) {
  // The alpha is the fourth component, and a pixel where nothing is drawn is expected as four
  // zeros.
  const Px red{255, 0, 0, 255}, blue{0, 0, 255, 255}, green{0, 255, 0, 255}, clear{0, 0, 0, 0};
  // Expected pictures, rows from the top of the 4 x 4 canvas (which is the mask at 1 px / texel).
  struct Case {
    const char* name;
    json channel;
    float opacity;
    std::vector<Px> rows;
  };
  const json red_fill = {{"fill_color", rgb(255, 0, 0)}};
  json outlined = red_fill;
  outlined["stroked"] = true;
  outlined["stroke_color"] = rgb(0, 0, 255);
  json outline_only = outlined;
  outline_only["filled"] = false;
  json second_filtered = red_fill;
  // A label n reads entry n - 1 of a per-object column. Object 1 has code 5, which is in the
  // accepted set, and object 2 has code 6, which is not, so object 2 disappears.
  second_filtered["filtering_criteria"] = {test::codes_criteria({5, 6}, {5})};
  json selected_first = red_fill;
  // Object 1 has the accepted code 1 and keeps its red. Object 2 has code 0 and falls into the
  // background, which is drawn rather than dropped.
  selected_first["selection_criteria"] = {test::codes_criteria({1, 0}, {1})};
  selected_first["background_fill_color"] = {0, 255, 0};
  json no_width = outlined;
  no_width["stroke_width"] = test::uniform_size(0);
  // Half of 255 is 127.5, so the alpha is expected as 128. Red stays at 255 because the colour is
  // read back without the alpha multiplied in.
  const Px half_red{255, 0, 0, 128};
  // As an example of the outline, the texel in row 0, column 1 has label 1 with label 2 to its
  // right and turns blue. Column 0 of that row has no differing neighbour and stays red, while in
  // row 2 it lies above label 0 and turns blue.
  const std::vector<Case> cases = {
      {"fill only", red_fill, 1.0f,
       {red, red, red, red, red, red, red, red, red, red, red, red, clear, clear, clear, clear}},
      // Texels with a differing neighbour (another object, or label 0 below) take the outline;
      // the mask's border is no edge.
      {"fill and one-texel outline", outlined, 1.0f,
       {red, blue, blue, red, red, blue, blue, red, blue, blue, blue, blue, clear, clear, clear,
        clear}},
      {"outline only", outline_only, 1.0f,
       {clear, blue, blue, clear, clear, blue, blue, clear, blue, blue, blue, blue, clear, clear,
        clear, clear}},
      {"width 0 draws no outline", no_width, 1.0f,
       {red, red, red, red, red, red, red, red, red, red, red, red, clear, clear, clear, clear}},
      {"a filtered object is transparent", second_filtered, 1.0f,
       {red, red, clear, clear, red, red, clear, clear, red, red, clear, clear, clear, clear,
        clear, clear}},
      {"background objects take the background colour", selected_first, 1.0f,
       {red, red, green, green, red, red, green, green, red, red, green, green, clear, clear,
        clear, clear}},
      {"opacity halves alpha, not colour", red_fill, 0.5f,
       {half_red, half_red, half_red, half_red, half_red, half_red, half_red, half_red, half_red,
        half_red, half_red, half_red, clear, clear, clear, clear}},
  };
  for (const auto& c : cases) {
    json layer = fixture({c.channel});
    layer["opacity"] = c.opacity;
    const Image gpu = test::raster(request({layer}, 4, 4));
    // Both paths are compared with the same handwritten pixels instead of with each other, so an
    // error common to both would still be found.
    const Image cpu = cpu_raster(layer);
    for (std::uint32_t row = 0; row < 4; ++row)
      for (std::uint32_t col = 0; col < 4; ++col) {
        const Px want = c.rows[row * 4 + col];
        const Px got = gpu.rgba(col, row);
        for (int k = 0; k < 4; ++k) {
          // A difference of one step is allowed because halves such as 127.5 may be rounded either
          // way on the device.
          EXPECT_NEAR(got[k], want[k], 1) << c.name << " GPU at " << col << "," << row;
          EXPECT_NEAR(cpu.rgba(col, row)[k], want[k], 1) << c.name << " CPU at " << col << ","
                                                          << row;
        }
      }
  }
}

TEST(BitmaskRaster, ChannelsCompositeWithPremultipliedAlpha) {
  // Two white channels at half opacity over each other stay white (alpha 0.75); one white channel
  // at half opacity over an opaque white layer leaves white. Red at half over opaque blue gives
  // the "over" mix, whatever the order of layers and channels.
  auto white_half = json{{"fill_color", rgb(255, 255, 255)},
                         {"fill_opacity", test::uniform_opacity(0.5f)}};
  const Image two = test::raster(request({fixture({white_half, white_half})}, 4, 4));
  // The second channel adds half of the transparency left by the first: 0.5 + 0.5 * 0.5 = 0.75,
  // and 0.75 * 255 = 191.25. Blending without premultiplied alpha would mix in the black of the
  // empty canvas and leave a grey of about 191 instead of 255.
  EXPECT_EQ(two.rgba(0, 0), (Px{255, 255, 255, 191}));
  const Image over = test::raster(
      request({fixture({{{"fill_color", rgb(255, 255, 255)}}}), fixture({white_half})}, 4, 4));
  // The first layer is already opaque, so a half-transparent white on top changes neither the
  // colour nor the alpha.
  EXPECT_EQ(over.rgba(1, 1), (Px{255, 255, 255, 255}));
  // Red is the second channel and lies on top of the blue; beneath the opaque blue it would not be
  // visible at all. Each of the two contributes 0.5 * 255, which is 127.5.
  const Image mixed = test::raster(request(
      {fixture({{{"fill_color", rgb(0, 0, 255)}},
                {{"fill_color", rgb(255, 0, 0)}, {"fill_opacity", test::uniform_opacity(0.5f)}}})},
      4, 4));
  const Px m = mixed.rgba(2, 0);
  EXPECT_NEAR(m[0], 128, 1);
  EXPECT_EQ(m[1], 0);
  EXPECT_NEAR(m[2], 128, 1);
  EXPECT_EQ(m[3], 255);
  // The CPU raster composites alike.
  const Image cpu = cpu_raster(fixture({white_half, white_half}));
  // The same 191 as on the device, now from the raster that the SVG embeds.
  EXPECT_EQ(cpu.rgba(0, 0), (Px{255, 255, 255, 191}));
}

TEST(BitmaskRaster, PerObjectSourcesAgreeWithTheCpuRaster) {
  // One row of eight objects (labels 1..8) and label 0, one texel each, through every colour
  // source; objects past a column's end read zero on both paths.
  const std::vector<int> labels = {1, 2, 3, 4, 5, 6, 7, 8, 0};
  // The canvas used with this layer is nine pixels by one, so pixel column n shows object n + 1
  // and the last column shows label 0.
  auto row_layer = [&](json channel, const char* dtype = "Int32") {
    json l = mask({1, 1, 9}, column(dtype, labels), {std::move(channel)});
    l["data_unit_mode_x"] = "Pixels";
    l["data_unit_mode_y"] = "Pixels";
    return l;
  };
  struct Case {
    const char* name;
    json channel;
  };
  // Several columns are shorter than the eight objects on purpose. The seven opacities leave
  // object 8 at opacity 0, the six blue values leave objects 7 and 8 without blue, and twelve
  // interleaved values cover four objects. In the last case objects 1 and 2 have code 1 and are
  // filtered, while those past the codes read the accepted 0 and stay; of these, objects 3 and 4
  // are selected with value 5, and from object 5 on the value 0 is below the minimum.
  const std::vector<Case> cases = {
      {"categorical codes wrap, -1 is the last colour, 23 the fourth",
       {{"fill_color",
         {{"color_mode", "Categorical"},
          {"color_params", {{"codes", column("Int32", {-1, 23, 0, 9, 10, -11, 3})},
                            {"colormap", "Category10"}}}}}}},
      {"an empty custom palette is opaque black",
       {{"fill_color",
         {{"color_mode", "CategoricalCustom"},
          {"color_params", {{"values", column("Int32", {0, 1, 2, 3, 4, 5, 6, 7})},
                            {"colormap", json::array()}}}}}}},
      {"custom palette",
       {{"fill_color",
         {{"color_mode", "CategoricalCustom"},
          {"color_params", {{"values", column("Uint8", {0, 1, 2, 3, 4, 5, 6, 7})},
                            {"colormap", {{255, 0, 0}, {0, 128, 0}, {1, 2, 3}}}}}}}}},
      {"quantitative with an empty domain steps at its minimum",
       {{"fill_color",
         {{"color_mode", "Quantitative"},
          {"color_params", {{"values", column("Float32", {0, 1, 2, 3, 2, 1, 0, 2.5})},
                            {"colormap", "Viridis"},
                            {"domain", {2, 2}}}}}}}},
      {"quantitative reversed, a short column",
       {{"fill_color",
         {{"color_mode", "Quantitative"},
          {"color_params", {{"values", column("Float64", {0, 0.25, 0.5, 0.75, 1})},
                            {"colormap", "Jet"},
                            {"reverse", true}}}}}}},
      {"per-object rgb and opacity",
       {{"fill_color",
         {{"color_mode", "InstancedRgb"},
          {"color_params", {{"r_values", column("Uint8", {255, 0, 0, 10, 20, 30, 40, 50})},
                            {"g_values", column("Uint8", {0, 255, 0, 60, 70, 80, 90, 100})},
                            {"b_values", column("Uint16", {0, 0, 255, 110, 120, 130})}}}}},
        {"fill_opacity",
         {{"opacity_mode", "InstancedOpacity"},
          {"opacity_params", {{"values", column("Float32", {1, 0.5, 0.25, 1, 1, 1, 1})}}}}}}},
      {"interleaved rgb",
       {{"fill_color",
         {{"color_mode", "InstancedRgbInterleaved"},
          {"color_params",
           {{"rgb_values", column("Uint8", {9, 8, 7, 255, 255, 255, 1, 2, 3, 4, 5, 6})}}}}}}},
      {"selection by value with background opacity",
       {{"fill_color", rgb(0, 200, 0)},
        {"selection_criteria",
         {{{"criteria_mode", "Quantitative"},
           {"criteria_params",
            {{"values", column("Float32", {1, 2, 3, 4, 5, 6, 7, 8})}, {"min", 3}, {"max", 6}}}}}},
        {"background_fill_opacity", 0.25},
        {"enable_background_fill_opacity", true},
        {"enable_background_fill_color", false}}},
      {"short criteria columns: objects past them read 0",
       {{"fill_color", rgb(0, 0, 200)},
        {"filtering_criteria", {test::codes_criteria({1, 1}, {0})}},
        {"selection_criteria",
         {{{"criteria_mode", "Quantitative"},
           {"criteria_params", {{"values", column("Float32", {5, 5, 5, 5})}, {"min", 1}}}}}}}},
  };
  for (const auto& c : cases) {
    const json layer = row_layer(c.channel);
    const Image gpu = test::raster(request({layer}, 9, 1));
    // The two rasters are compared with each other here, without handwritten pixels, so a mistake
    // made alike by both would pass. The checks after the loop therefore pin some of the results
    // to known colours.
    const Image cpu = cpu_raster(layer);
    for (std::uint32_t col = 0; col < 9; ++col)
      for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(gpu.rgba(col, 0)[k], cpu.rgba(col, 0)[k], 1)
            << c.name << " object " << col << " component " << k;
  }
  // The expectations of the palette case, from the palette itself.
  const Image wrapped = test::raster(request({row_layer(cases[0].channel)}, 9, 1));
  // The palette holds components from 0 to 1, which are scaled by 255 and rounded to compare with
  // the canvas. The index must already lie within the palette, as this helper does not wrap it.
  const auto colour = [](int k) {
    const auto& p = palette(CategoricalColormap::Category10)[static_cast<std::size_t>(k)];
    return Px{static_cast<int>(std::lround(p[0] * 255)), static_cast<int>(std::lround(p[1] * 255)),
                static_cast<int>(std::lround(p[2] * 255)), 255};
  };
  // Codes wrap around the ten colours: -1 becomes 9 and 23 becomes 3, and -11 becomes 9 as well. A
  // plain C++ remainder would give -1 for negative codes, which is not a valid index.
  EXPECT_EQ(wrapped.rgba(0, 0), colour(9));
  EXPECT_EQ(wrapped.rgba(1, 0), colour(3));
  EXPECT_EQ(wrapped.rgba(5, 0), colour(9));  // -11
  EXPECT_EQ(wrapped.rgba(7, 0), colour(0));  // past the codes: code 0
  EXPECT_EQ(wrapped.rgba(8, 0), (Px{0, 0, 0, 0}));
  const Image black = test::raster(request({row_layer(cases[1].channel)}, 9, 1));
  // An empty palette has no colour to look up, yet the object is still drawn, in opaque black
  // rather than transparent.
  EXPECT_EQ(black.rgba(4, 0), (Px{0, 0, 0, 255}));
}

TEST(BitmaskRaster, MixedChannelsCompileAndTooManyTexturesEndTheCall) {
  // Three channels, each with other sources: the generated module compiles and draws.
  const json channels = json::array(
      {{{"fill_color", {{"color_mode", "Categorical"},
                        {"color_params", {{"codes", column("Int8", {1, 2})},
                                          {"colormap", "Set1"}}}}},
        {"stroked", true},
        {"stroke_width", test::instanced_size({1, 0})}},
       {{"filled", false},
        {"stroked", true},
        {"stroke_color", {{"color_mode", "Quantitative"},
                          {"color_params", {{"values", column("Uint16", {3, 9})},
                                            {"colormap", "Plasma"},
                                            {"domain", {0, 10}}}}}},
        {"stroke_opacity", {{"opacity_mode", "InstancedOpacity"},
                            {"opacity_params", {{"values", column("Float32", {1, 0.5})}}}}},
        {"filtering_criteria", {test::codes_criteria({4, 5}, {4, 5})}}},
       {{"fill_color", {{"color_mode", "Quantitative"},
                        {"color_params", {{"values", column("Float32", {0.2, 0.8})},
                                          {"colormap", "Plasma"}}}}},
        {"fill_opacity", test::uniform_opacity(0.5f)},
        {"selection_criteria", {test::codes_criteria({1, 0}, {1})}}}});
  // Every channel gets the same two objects as 16-bit labels, so differences between the channels
  // come from their settings alone.
  json layer = fixture({channels[0], channels[1], channels[2]}, "Uint16");
  const Image gpu = test::raster(request({layer}, 4, 4));
  // Channel 0 fills both objects, so the 12 texels with a label are covered and the 4 texels of
  // the empty row are not.
  EXPECT_EQ(gpu.covered().size(), 12u);
  const Image cpu = cpu_raster(layer);
  for (std::uint32_t row = 0; row < 4; ++row)
    for (std::uint32_t col = 0; col < 4; ++col)
      for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(gpu.rgba(col, row)[k], cpu.rgba(col, row)[k], 1) << col << "," << row;

  // Six channels of per-object RGB need 18 channel textures and the mask: more than the 16 a
  // fragment stage may read on this device.
  const json rgb_channel = {{"fill_color", {{"color_mode", "InstancedRgb"},
                                            {"color_params", {{"r_values", column("Uint8", {1})},
                                                              {"g_values", column("Uint8", {1})},
                                                              {"b_values", column("Uint8", {1})}}}}}};
  // The mask data is repeated for all six channels so that construction succeeds and the call gets
  // as far as counting textures.
  json many = fixture(std::vector<json>(6, rgb_channel));
  // The failure is caught here so that its text can be compared. If nothing is thrown, ADD_FAILURE
  // reports that, since the test would otherwise pass without having checked anything.
  try {
    test::raster(request({many}, 4, 4));
    ADD_FAILURE() << "drew past the texture limit";
  } catch (const Failure& f) {
    // The total is 6 * 3 = 18 channel textures plus the mask. The 16 in the text is the limit the
    // device reports, so the test depends on a device with that limit.
    EXPECT_STREQ(f.what(),
                 "BitmaskLayer 'mk' needs 19 textures in its fragment stage (the mask and 18 for "
                 "its channels' per-object sources) but the device allows 16");
  }
}

TEST(BitmaskRaster, OutlineWidthsInUnitsAndLabelsAboveTwoToThe24) {
  // The fixture scaled to 4 canvas pixels per texel (16 x 16 canvas, data units, Ignore): an
  // outline of one pixel is the outer quarter of each border texel, of four pixels the whole
  // texel; data widths count in model units along y.
  json layer = fixture({{{"stroked", true},
                         {"fill_color", rgb(255, 0, 0)},
                         {"stroke_color", rgb(0, 0, 255)}}});
  layer["data_unit_mode_x"] = "Data";
  layer["data_unit_mode_y"] = "Data";
  // The scale of 0.25 makes the four texels span one data unit, which is the whole 16-pixel
  // canvas, so a texel is 0.25 * 16 = 4 pixels wide.
  layer["model_matrix"] = {0.25, 0, 0, 0, 0, 0.25, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  struct Case {
    const char* name;
    const char* unit;
    float width;
    int band;  // canvas columns of the outline inside texel column 1 (pixels 4..7), from its right
  };
  // Each band is the width turned into canvas pixels: 0.0625 data units times 16 is 1 pixel, and
  // 0.125 of the plot's 16 pixels is 2. The data width does not go through the model matrix;
  // otherwise it would come to a quarter of a pixel.
  const std::vector<Case> cases = {{"one pixel", "Pixels", 1, 1},
                                   {"two pixels", "Pixels", 2, 2},
                                   {"four pixels", "Pixels", 4, 4},
                                   {"a quarter texel in data units", "Data", 0.0625f, 1},
                                   {"normalized: an eighth of 16 pixels", "Normalized", 0.125f, 2}};
  for (const auto& c : cases) {
    layer["stroke_width_unit_mode"] = c.unit;
    // The same layer is changed for each case, so unit and width both have to be set again every
    // time.
    layer["channel_settings"][0]["stroke_width"] = test::uniform_size(c.width);
    const Image img = test::raster(request({layer}, 16, 16));
    // Canvas row 2 lies in the top row of texels, whose neighbours below belong to the same
    // object. The outline found there therefore comes from the right edge alone, where object 2
    // begins.
    for (int col = 4; col < 8; ++col) {
      // A band of 1 covers column 7, a band of 2 covers columns 6 and 7, and a band of 4 covers
      // the whole texel from column 4.
      const bool in_band = col >= 8 - c.band;
      EXPECT_EQ(img.rgba(col, 2), in_band ? (Px{0, 0, 255, 255}) : (Px{255, 0, 0, 255}))
          << c.name << " column " << col;
    }
  }

  // Labels past 2^24 stay distinct objects (as 32-bit floats they would be one).
  json big = mask({1, 1, 2}, column("Uint32", {16777217, 16777216}),
                  {{{"stroked", true}, {"filled", false}, {"stroke_color", rgb(9, 9, 9)}}});
  big["data_unit_mode_x"] = "Pixels";
  big["data_unit_mode_y"] = "Pixels";
  const Image img = test::raster(request({big}, 2, 1));
  // With filling off, a pixel is coloured only if an edge was found between the two labels. Had
  // 16777217 been rounded to 16777216, both texels would be one object and stay transparent.
  EXPECT_EQ(img.rgba(0, 0), (Px{9, 9, 9, 255}));
  EXPECT_EQ(img.rgba(1, 0), (Px{9, 9, 9, 255}));
  EXPECT_EQ(cpu_raster(big).rgba(0, 0), (Px{9, 9, 9, 255}));
}

TEST(BitmaskRaster, LabelsOfZeroOrBelowAreNoObject) {
  // Negative labels must be tested as signed numbers. Read as unsigned, -3 would turn into
  // 4294967293 and count as an object with a very large index.
  json layer = mask({1, 1, 4}, column("Int32", {-3, 0, 1, -2147483647}),
                    {{{"fill_color", rgb(1, 2, 3)}}});
  layer["data_unit_mode_x"] = "Pixels";
  layer["data_unit_mode_y"] = "Pixels";
  const Image gpu = test::raster(request({layer}, 4, 1));
  const Image cpu = cpu_raster(layer);
  for (std::uint32_t col = 0; col < 4; ++col) {
    const Px want = col == 2 ? Px{1, 2, 3, 255} : Px{0, 0, 0, 0};
    EXPECT_EQ(gpu.rgba(col, 0), want) << col;
    EXPECT_EQ(cpu.rgba(col, 0), want) << col;
  }
}

// ---- SVG -----------------------------------------------------------------------------------------

TEST(BitmaskSvg, SupersamplingFactorFromTheSnappedWidths) {
  struct Case {
    const char* name;
    float width_texels;  // before snapping
    float pixels_per_texel;
    std::uint32_t w, h;
    std::uint32_t factor;
    float snapped;  // after snapping and the half-pixel floor
  };
  // The factor gives a thin outline enough raster pixels: a quarter of a texel needs 4. For 2048 x
  // 2048 a factor of 4 would make 2^26 pixels, so it drops to 2, which gives exactly 2^24. At 8192
  // x 4096 the factor is 1, and the floor of half a raster pixel widens 0.25 to 0.5 texels. A
  // width of 0.01 at 4 pixels per texel is raised to one screen pixel, 0.25 texels.
  const std::vector<Case> cases = {
      {"1 px at 4 px/texel: a quarter texel, 512 x 512", 0.25f, 4, 512, 512, 4, 0.25f},
      {"4 px at 4 px/texel: one texel", 1.0f, 4, 512, 512, 1, 1.0f},
      {"1 px at 1 px/texel", 1.0f, 1, 4, 4, 1, 1.0f},
      {"large masks keep the raster within 2^24 pixels", 0.25f, 4, 2048, 2048, 2, 0.25f},
      {"a mask past 2^24 texels stays at one", 0.25f, 4, 8192, 4096, 1, 0.5f},
      {"at most the texel's screen size rounded up", 0.4f, 2.5f, 64, 64, 3, 0.4f},
      {"no outline", 0.0f, 4, 64, 64, 1, 0.0f},
      {"snapped to at least one screen pixel", 0.01f, 4, 64, 64, 4, 0.25f},
      {"infinite widths are none", INFINITY, 4, 64, 64, 1, 0.0f},
  };
  for (const auto& c : cases) {
    std::vector<StrokeTexels> texels(1);
    // One entry stands for one channel, and this field holds a width that applies to the whole
    // channel.
    texels[0].single = c.width_texels;
    // The call also rewrites the width in texels, so it must come before the check of the snapped
    // value below.
    EXPECT_EQ(snap_stroke_texels(texels, c.pixels_per_texel, c.w, c.h), c.factor) << c.name;
    EXPECT_FLOAT_EQ(texels[0].single, c.snapped) << c.name;
  }
}

TEST(BitmaskSvg, ImageElementPlacementAndSupersampledPixels) {
  // At one pixel per texel the image sits directly in the clipped group, its pixels those of the
  // fixture (opacity in the alpha: 0.5 of opaque is 128).
  json layer = fixture({{{"stroked", true}, {"fill_color", rgb(255, 0, 0)},
                         {"stroke_color", rgb(0, 0, 255)}}});
  layer["opacity"] = 0.5;
  // The embedded image is replaced by the word HREF in the text and returned separately, so the
  // markup can be compared exactly while the pixels are decoded and checked on their own.
  const auto [text, hrefs] = split_hrefs(test::vector_text(request({layer}, 10, 8)));
  // The canvas is 8 pixels high and the mask 4, and plot pixels count upward from the bottom. In
  // SVG, where y counts downward, the image therefore starts at y = 8 - 4 = 4.
  EXPECT_EQ(text, test::layer_group_text(
                      "mk", 10, 8,
                      "<image height=\"4\" href=\"HREF\" opacity=\"1\" style=\"image-rendering: "
                      "pixelated\" width=\"4\" x=\"0\" y=\"4\"/>\n"));
  ASSERT_EQ(hrefs.size(), 1u);
  const Image png = decode_data_uri(hrefs[0]);
  ASSERT_EQ(png.width, 4u);
  // The layer's opacity is already in the pixels, which is why the element itself has opacity 1.
  // Applying it in both places would give a quarter instead of a half.
  EXPECT_EQ(png.rgba(0, 0), (Px{255, 0, 0, 128}));
  EXPECT_EQ(png.rgba(1, 0), (Px{0, 0, 255, 128}));
  EXPECT_EQ(png.rgba(0, 3), (Px{0, 0, 0, 0}));

  // At 4 pixels per texel with a one-pixel outline the raster is supersampled 4 times, so one
  // raster pixel is one canvas pixel again; the band is one raster pixel wide.
  layer["opacity"] = 1.0;
  layer["data_unit_mode_x"] = "Data";
  layer["data_unit_mode_y"] = "Data";
  layer["model_matrix"] = {0.25, 0, 0, 0, 0, 0.25, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const auto [scaled, scaled_hrefs] = split_hrefs(test::vector_text(request({layer}, 16, 16)));
  EXPECT_EQ(scaled, test::layer_group_text(
                        "mk", 16, 16,
                        "<image height=\"16\" href=\"HREF\" opacity=\"1\" style=\"image-rendering: "
                        "pixelated\" width=\"16\" x=\"0\" y=\"0\"/>\n"));
  // An outline of one pixel at 4 pixels per texel is a quarter of a texel, so the factor is 4 and
  // the 4 x 4 mask becomes a 16 x 16 image.
  const Image big = decode_data_uri(scaled_hrefs.at(0));
  const Image gpu = test::raster(request({layer}, 16, 16));
  ASSERT_EQ(big.width, 16u);
  for (std::uint32_t row = 0; row < 16; ++row)
    for (std::uint32_t col = 0; col < 16; ++col)
      EXPECT_EQ(big.rgba(col, row), gpu.rgba(col, row)) << col << "," << row;

  // Wholly outside the plot area: nothing at all; without texels: an empty clipped group.
  layer["model_matrix"] = {0.25, 0, 0, 0, 0, 0.25, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1};
  // The translation of 1 along x moves the mask to the range from 1 to 2, past the right end of
  // the visible data range from 0 to 1. Not even a clip path is written then.
  EXPECT_EQ(test::vector_text(request({layer}, 16, 16)), "<g height=\"16\" width=\"16\"/>");
  // A shape with a zero in it has a product of 0, which matches the empty data, so this layer
  // passes the construction checks and has to be handled when drawing.
  json empty = mask({1, 0, 3}, column("Uint8", json::array()), {json::object()});
  EXPECT_EQ(test::vector_text(request({empty}, 5, 5)),
            "<g>\n<defs>\n<clipPath id=\"mk_clip_path\">\n<rect height=\"5\" width=\"5\" x=\"0\" "
            "y=\"0\"/>\n</clipPath>\n</defs>\n<g height=\"5\" width=\"5\">\n<g "
            "clip-path=\"url(#mk_clip_path)\" transform=\"translate(0,0)\"/>\n</g>\n</g>");
}

// ---- Pick ----------------------------------------------------------------------------------------

TEST(BitmaskPick, TexelAndLabelsUnderTheDataCoordinate) {
  // The fixture in channel 0 with object 2 filtered out; channel 1 holds label 7 on the left and
  // a label past 2^24 on the right. Data units with a model scale of 1/4 on a 16 x 16 canvas: one
  // texel is 4 x 4 canvas pixels, row 0 on top (screen y counts upward).
  std::vector<int> both = kTwoObjects;
  // The second channel's labels are appended after the 16 of the first, because C is the leading
  // dimension. Row 3 is set to 0 to match the empty row of the fixture.
  for (int row = 0; row < 4; ++row)
    for (int v : {7, 7, 16777217, 16777217}) both.push_back(row == 3 ? 0 : v);
  // Object 1 has the accepted code 1 and object 2 has code 0, so channel 0 hides object 2. The
  // second channel has no criteria and reports its labels as they are.
  json layer = mask({2, 4, 4}, column("Uint32", both),
                    {{{"filtering_criteria", {test::codes_criteria({1, 0}, {1})}}},
                     json::object()});
  layer["model_matrix"] = {0.25, 0, 0, 0, 0, 0.25, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  struct Case {
    const char* name;
    json layer;
    float sx, sy;
    std::string answer;  // x y channel_0 channel_1, or "none"
  };
  // The label 2.7 is truncated to 2 and reads the second code, 5, which is accepted. The label 1
  // reads the first code, 0, and is filtered. The scale of 0.5 set below makes each of these
  // texels 8 x 8 canvas pixels.
  json float_mask = mask({1, 2, 2}, column("Float32", {2.7, -3, 0, 1}),
                         {{{"filtering_criteria", {test::codes_criteria({0, 5}, {5})}}}});
  float_mask["model_matrix"] = {0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  json pixels = layer;
  // One axis in pixels is enough for the layer to give no answer, even though x is still in data
  // units.
  pixels["data_unit_mode_y"] = "Pixels";
  // Its own bounds (the right half of the canvas) unproject the cursor in its own plot area.
  json bounded = layer;
  // The plot area is now 8 pixels wide and starts at 8. A cursor at 9 is one pixel in, so x is 1/8
  // = 0.125, and divided by the scale of 0.25 it falls in texel column 0; with the full canvas the
  // same cursor falls in column 2.
  bounded["bounds"] = {{"margin_left", 8}};
  json flat = layer;
  // The scale along y is 0, so the matrix has no inverse and a cursor position cannot be traced
  // back to a texel.
  flat["model_matrix"] = {0.25, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // For the cursor (5, 1), x is 5 / 4 = 1.25, which is column 1, and y is 0.25 texels above the
  // bottom, which is row 3 counted from the top. A cursor at 16 would give column 4, one past the
  // end, and is counted as part of column 3. A cursor at 17 is outside the mask.
  const std::vector<Case> cases = {
      {"top-left texel", layer, 1, 15, "0 0 1 7"},
      {"a filtered object answers 0; a label past 2^24 its own text", layer, 9, 15,
       "2 0 0 16777217"},
      {"label 0", layer, 5, 1, "1 3 0 0"},
      {"the right edge belongs to the mask", layer, 16, 10, "3 1 0 16777217"},
      {"the top edge too", layer, 1, 16, "0 0 1 7"},
      {"bottom-left corner", layer, 0, 0, "0 3 0 0"},
      {"outside", layer, 17, 10, "none"},
      {"a float label truncates for the filter, answers its own text", float_mask, 1, 15,
       "0 0 2.7"},
      {"a negative label is no object", float_mask, 12, 15, "1 0 -3"},
      {"a filtered object of a float mask", float_mask, 12, 4, "1 1 0"},
      {"own bounds: the texel under the cursor", bounded, 9, 15, "0 0 1 7"},
      {"own bounds: left of its plot area", bounded, 7, 15, "none"},
      {"plot pixels on an axis answer nothing", pixels, 1, 15, "none"},
      {"a singular model matrix answers nothing", flat, 1, 15, "none"},
  };
  for (const auto& c : cases) {
    const auto picked = run(pick(request({c.layer}, 16, 16), std::nullopt, c.sx, c.sy));
    std::string got = "none";
    // A pick that hits nothing is expected as an empty list of results, not as a result with empty
    // fields, so the answer stays at none.
    if (!picked.layer_results.empty()) {
      const auto& info = picked.layer_results[0].info;
      got = info.at("x") + " " + info.at("y");
      // The float mask has a single channel and so no entry for channel_1. Looking each key up
      // first lets one loop serve both kinds of mask.
      for (const char* key : {"channel_0", "channel_1"})
        if (info.count(key)) got += " " + info.at(key);
      EXPECT_EQ(picked.layer_results[0].layer_id, "mk");
    }
    EXPECT_EQ(got, c.answer) << c.name;
  }
}
