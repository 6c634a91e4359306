// BitmapLayer end to end: construction checks through the registered constructor, the dimension
// helpers, the channel/window/colour mapping (expected bytes computed here), raster output on the
// real device, exact SVG text with the embedded PNG decoded again, and picks.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "core/layers/bitmap_layer.hpp"
#include "tests/cpp/image_test_support.hpp"

using namespace vorla;
using json = nlohmann::ordered_json;
using vorla::test::column;
using vorla::test::decode_data_uri;
using vorla::test::run;
using vorla::test::split_hrefs;
using vorla::test::vector_text;

namespace {

json channel(float lo, float hi, float r, float g, float b) {
  return {{"window", {lo, hi}}, {"color", {r, g, b}}};
}
const json kRed = channel(0, 255, 1, 0, 0);
const json kGreen = channel(0, 255, 0, 1, 0);

json bitmap(std::vector<std::uint32_t> shape, json data, std::vector<json> channels,
            const char* order = "CYX") {
  return {{"layer_id", "bm"},     {"dimension_order", order}, {"shape", shape},
          {"channel_settings", channels}, {"data", std::move(data)}};
}

// The value of channel c at pixel (x, y) of the test images: distinct for every (c, x, y), and
// within 0..255 so that a (0, 255) window maps it onto itself.
int sample(int c, int x, int y) { return 100 * c + 30 * y + 7 * x + 1; }

// The flat data of a `w` x `h` image with `channels` channels in the axis order `order`, placed
// axis by axis from the order's letters (slowest first).
json image_data(const std::string& order, int channels, int w, int h) {
  std::map<char, int> size = {{'C', channels}, {'X', w}, {'Y', h}};
  std::vector<int> flat(static_cast<std::size_t>(channels * w * h));
  for (int c = 0; c < channels; ++c)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        std::map<char, int> at = {{'C', c}, {'X', x}, {'Y', y}};
        const int index = (at[order[0]] * size[order[1]] + at[order[1]]) * size[order[2]] +
                          at[order[2]];
        flat[static_cast<std::size_t>(index)] = sample(c, x, y);
      }
  return column("Uint8", flat);
}

std::vector<std::uint32_t> shape_of(const std::string& order, std::uint32_t channels,
                                    std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint32_t> out;
  for (char letter : order) out.push_back(letter == 'C' ? channels : letter == 'X' ? w : h);
  return out;
}

RenderParams request(std::vector<json> layers, std::uint32_t width, std::uint32_t height) {
  return vorla::test::request("BitmapLayer", std::move(layers), width, height);
}

struct Image {
  std::uint32_t width, height;
  std::vector<std::uint8_t> bytes;
  std::array<int, 4> at(std::uint32_t col, std::uint32_t row) const {
    const std::uint8_t* p = bytes.data() + (std::size_t{row} * width + col) * 4;
    return {p[0], p[1], p[2], p[3]};
  }
  std::size_t covered() const {
    std::size_t n = 0;
    for (std::size_t i = 3; i < bytes.size(); i += 4) n += bytes[i] > 0;
    return n;
  }
};

Image raster(const RenderParams& r) {
  auto bytes = run(render(r, std::nullopt));
  EXPECT_EQ(bytes.size(), std::size_t{r.width} * r.height * 4 + 1);
  bytes.pop_back();
  return Image{r.width, r.height, std::move(bytes)};
}

LayerPtr make_layer(const json& params, const ViewParams& view = ViewParams{}) {
  return find_layer_type("BitmapLayer").constructor(params, view);
}

std::string construction_failure(const json& params) {
  return vorla::test::construction_failure("BitmapLayer", params);
}

const BitmapLayer& as_bitmap(const LayerPtr& layer) { return dynamic_cast<BitmapLayer&>(*layer); }

}  // namespace

// ---- Construction --------------------------------------------------------------------------------

TEST(BitmapLayerConstruction, ChecksInOrderWithExactMessages) {
  const std::string unwrap = "called `Result::unwrap()` on an `Err` value: Error(\"";
  const std::string at = "\", line: 0, column: 0)";
  const json values24 = column("Uint8", std::vector<int>(24, 0));
  const json red_green_blue = json::array({kRed, kGreen, channel(0, 1, 0, 0, 1)});
  struct Case {
    const char* name;
    json params;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"the default record", json::object(),
       "shape length (0) must match the number of dimensions in dimension_order CYX (3)"},
      {"two entries, named order", {{"shape", {2, 3}}, {"dimension_order", "YXC"}},
       "shape length (2) must match the number of dimensions in dimension_order YXC (3)"},
      {"data length", bitmap({2, 3, 4}, column("Uint8", std::vector<int>(23, 0)), {kRed}),
       "data length (23) must equal the product of shape dimensions [2, 3, 4] (= 24)"},
      {"data length before the channels", bitmap({2, 3, 4}, column("Uint8", json::array()), {}),
       "data length (0) must equal the product of shape dimensions [2, 3, 4] (= 24)"},
      {"an overflowing product names the shape",
       bitmap({4294967295u, 4294967295u, 2}, column("Uint8", json::array()), {kRed}),
       "the product of shape dimensions [4294967295, 4294967295, 2] overflows 64 bits"},
      {"no channels", bitmap({2, 3, 4}, values24, {}),
       "channel_settings must contain at least one channel"},
      {"channels against C first", bitmap({2, 3, 4}, values24, red_green_blue),
       "channel_settings length 3 did not match C dimension size (2)"},
      {"channels against C last", bitmap({2, 3, 4}, values24, red_green_blue, "YXC"),
       "channel_settings length 3 did not match C dimension size (4)"},
      {"colour above 1 in the second channel",
       bitmap({2, 3, 4}, values24, {kRed, channel(500, 100, 0, 1.5f, 0)}),
       "Channel 1 color (0, 1.5, 0) has components outside the range [0.0, 1.0]."},
      {"colour just above 1", bitmap({1, 1, 1}, column("Uint8", {0}), {channel(0, 1, 1.0000001f, 0, 0)}),
       "Channel 0 color (1.0000001, 0, 0) has components outside the range [0.0, 1.0]."},
      {"negative colour", bitmap({1, 1, 1}, column("Uint8", {0}), {channel(0, 1, 0, 0, -0.25f)}),
       "Channel 0 color (0, 0, -0.25) has components outside the range [0.0, 1.0]."},
      {"negative offset", {{"pixel_offset", {-1, 0}}},
       unwrap + "invalid value: integer `-1`, expected u32" + at},
      {"fractional offset", {{"pixel_offset", {0.5, 0}}},
       unwrap + "invalid type: floating point `0.5`, expected u32" + at},
      {"order names are case-sensitive", {{"dimension_order", "yxc"}},
       unwrap +
           "unknown variant `yxc`, expected one of `CXY`, `CYX`, `XCY`, `XYC`, `YCX`, `YXC`" + at},
      {"channel without colour", json::parse(R"({"channel_settings": [{"window": [0, 1]}]})"),
       unwrap + "missing field `color`" + at},
      {"channel as a short array", json::parse(R"({"channel_settings": [[[0, 1]]]})"),
       unwrap + "invalid length 1, expected struct ChannelSettings with 2 elements" + at},
      {"not a record", json(3),
       unwrap + "invalid type: integer `3`, expected struct BitmapLayerParams" + at},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(construction_failure(c.params), c.message) << c.name;
  }

  // A NaN component fails too (only a directly built record can carry one).
  BitmapLayerParams p;
  p.shape = {1, 1, 1};
  p.data = NumericData(std::vector<float>{0.0f});
  p.channel_settings = {ChannelSettings{{0.0f, 1.0f}, {0.0f, std::nanf(""), 1.0f}}};
  try {
    BitmapLayer::create(ViewParams{}, p);
    ADD_FAILURE() << "NaN colour accepted";
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(),
                 "Channel 0 color (0, NaN, 1) has components outside the range [0.0, 1.0].");
  }
}

TEST(BitmapLayerConstruction, DefaultsFormsAndWhatIsNotChecked) {
  const BitmapLayerParams d = read::from_json<BitmapLayerParams>(json::object());
  EXPECT_EQ(d.data.type(), NumericType::Uint8);
  EXPECT_TRUE(d.data.empty());
  EXPECT_EQ(d.dimension_order, DimensionOrder::CYX);
  EXPECT_EQ(d.data_unit_mode_x, UnitsMode::Data);
  EXPECT_EQ(d.data_unit_mode_y, UnitsMode::Data);
  EXPECT_EQ(d.opacity, 1.0f);
  EXPECT_FALSE(d.pixel_offset || d.model_matrix || d.bounds);

  // The object form of a name, the array form of the record (three fields, the rest default) and
  // of a channel; unknown keys are passed over.
  EXPECT_EQ(read::from_json<BitmapLayerParams>({{"dimension_order", {{"YXC", nullptr}}}})
                .dimension_order,
            DimensionOrder::YXC);
  const auto arr = read::from_json<BitmapLayerParams>(json::array({"id", nullptr, "Pixels"}));
  EXPECT_EQ(arr.layer_id, "id");
  EXPECT_EQ(arr.data_unit_mode_x, UnitsMode::Pixels);
  EXPECT_EQ(arr.data_unit_mode_y, UnitsMode::Data);

  // Windows, opacity, offset and matrix are taken as they come; colours of exactly 0 and 1 pass.
  json layer = bitmap({2, 4, 4}, column("Float64", std::vector<double>(32, 0.0)),
                      {json::array({{500, 100}, {0, 0, 1}}), channel(7, 7, 1, 1, 1)});
  layer["stroke_width"] = "ignored";
  layer["opacity"] = -3;
  layer["pixel_offset"] = {4294967295u, 0};
  layer["model_matrix"] = std::vector<float>(16, 0.0f);
  auto built = make_layer(layer);
  EXPECT_EQ(as_bitmap(built).params().channel_settings[0].window[0], 500.0f);
  EXPECT_EQ(as_bitmap(built).params().opacity, -3.0f);

  // The same shape in YXC order holds four channels.
  layer["dimension_order"] = "YXC";
  layer["channel_settings"] = {kRed, kRed, kRed, kRed};
  EXPECT_NO_THROW(make_layer(layer));
}

TEST(BitmapDimensions, OrdersStridesAndParsing) {
  const std::vector<std::pair<const char*, std::size_t>> channel_positions = {
      {"CXY", 0}, {"CYX", 0}, {"XCY", 1}, {"XYC", 2}, {"YCX", 1}, {"YXC", 2}};
  for (const auto& [name, position] : channel_positions) {
    const auto order = read::from_json<DimensionOrder>(json(name));
    EXPECT_EQ(dimension_order_name(order), name);
    EXPECT_EQ(channel_dim_index(order), position) << name;
  }

  EXPECT_EQ(compute_strides(std::vector<std::uint32_t>{2, 3, 4}),
            (std::vector<std::uint64_t>{12, 4, 1}));
  EXPECT_EQ(compute_strides(std::vector<std::uint32_t>{5}), (std::vector<std::uint64_t>{1}));
  EXPECT_TRUE(compute_strides(std::vector<std::uint32_t>{}).empty());
  // Two of the largest sizes still fit the 64-bit stride.
  EXPECT_EQ(compute_strides(std::vector<std::uint32_t>{1, 4294967295u, 4294967295u})[0],
            18446744065119617025ull);

  const ImageDimensions d =
      parse_dimensions(DimensionOrder::XYC, std::vector<std::uint32_t>{640, 480, 3});
  EXPECT_EQ(d.x, (AxisDim{0, 640}));
  EXPECT_EQ(d.y, (AxisDim{1, 480}));
  EXPECT_EQ(d.c, (AxisDim{2, 3}));
  try {
    parse_dimensions(DimensionOrder::CYX, std::vector<std::uint32_t>{1, 2});
    ADD_FAILURE() << "two entries parsed";
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(),
                 "assertion `left == right` failed: dimension_order CYX length (3) must match "
                 "shape length (2)\n  left: 3\n right: 2");
  }
}

// ---- Channel mapping (the SVG pixels) ------------------------------------------------------------

TEST(BitmapMapping, WindowsColoursAndSums) {
  struct Case {
    const char* name;
    json data;
    std::vector<json> channels;
    std::vector<std::array<int, 3>> pixels;  // one per value of a 1-channel row, or one pixel
  };
  const std::vector<Case> cases = {
      {"(0, 255) onto red", column("Uint8", {255, 128, 0}), {kRed},
       {{255, 0, 0}, {128, 0, 0}, {0, 0, 0}}},
      // 150 is half way down the inverted ramp: 0.5 x 255 = 127.5 rounds away from zero.
      {"inverted window is an inverted ramp", column("Float32", {50, 100, 150, 200, 250}),
       {channel(200, 100, 0, 0, 1)},
       {{0, 0, 255}, {0, 0, 255}, {0, 0, 128}, {0, 0, 0}, {0, 0, 0}}},
      {"colour scales the weight", column("Int16", {-10, 0, 5, 10, 20}),
       {channel(0, 10, 0.5f, 1, 0.2f)},
       {{0, 0, 0}, {0, 0, 0}, {64, 128, 26}, {128, 255, 51}, {128, 255, 51}}},
      {"not a number is black", column("Float32", {std::nanf("")}), {kRed}, {{0, 0, 0}}},
  };
  for (const auto& c : cases) {
    const auto n = static_cast<std::uint32_t>(c.pixels.size());
    auto layer = make_layer(bitmap({1, 1, n}, c.data, c.channels));
    const auto got = as_bitmap(layer).svg_pixels();
    ASSERT_EQ(got.size(), std::size_t{n} * 4) << c.name;
    for (std::uint32_t i = 0; i < n; ++i) {
      EXPECT_EQ((std::array<int, 4>{got[4 * i], got[4 * i + 1], got[4 * i + 2], got[4 * i + 3]}),
                (std::array<int, 4>{c.pixels[i][0], c.pixels[i][1], c.pixels[i][2], 255}))
          << c.name << " pixel " << i;
    }
  }

  // Channels add up and saturate: red plus green is yellow; two reds stay 255.
  auto two = make_layer(bitmap({2, 1, 2}, column("Uint8", {255, 255, 255, 128}), {kRed, kGreen}));
  EXPECT_EQ(as_bitmap(two).svg_pixels(), (std::vector<std::uint8_t>{255, 255, 0, 255, 255, 128, 0, 255}));
  auto reds = make_layer(bitmap({2, 1, 1}, column("Uint8", {200, 200}), {kRed, kRed}));
  EXPECT_EQ(as_bitmap(reds).svg_pixels(), (std::vector<std::uint8_t>{255, 0, 0, 255}));
}

TEST(BitmapMapping, EveryAxisOrderAddressesTheSamePixels) {
  // Three columns, two rows, two channels (red and green): pixel (x, y) must read
  // (sample(0, x, y), sample(1, x, y)), row 0 first, whatever the order.
  for (const std::string order : {"CXY", "CYX", "XCY", "XYC", "YCX", "YXC"}) {
    auto layer = make_layer(bitmap(shape_of(order, 2, 3, 2), image_data(order, 2, 3, 2),
                                   {kRed, kGreen}, order.c_str()));
    const auto got = as_bitmap(layer).svg_pixels();
    ASSERT_EQ(got.size(), 3u * 2u * 4u) << order;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        const std::size_t i = static_cast<std::size_t>(y * 3 + x) * 4;
        EXPECT_EQ(got[i], sample(0, x, y)) << order << " " << x << "," << y;
        EXPECT_EQ(got[i + 1], sample(1, x, y)) << order << " " << x << "," << y;
        EXPECT_EQ(got[i + 2], 0);
      }
  }
}

// ---- Raster --------------------------------------------------------------------------------------

TEST(BitmapRaster, PixelUnitsCoverTheBottomLeftWithTheMappedColours) {
  // A 3 x 2 image in plot pixels: row 0 of the image is canvas row H - 2. Each axis order gives
  // the same picture.
  const std::uint32_t w = 10, h = 8;
  for (const std::string order : {"CXY", "CYX", "XCY", "XYC", "YCX", "YXC"}) {
    json layer = bitmap(shape_of(order, 2, 3, 2), image_data(order, 2, 3, 2), {kRed, kGreen},
                        order.c_str());
    layer["data_unit_mode_x"] = "Pixels";
    layer["data_unit_mode_y"] = "Pixels";
    Image img = raster(request({layer}, w, h));
    EXPECT_EQ(img.covered(), 6u) << order;
    for (std::uint32_t y = 0; y < 2; ++y)
      for (std::uint32_t x = 0; x < 3; ++x) {
        EXPECT_EQ(img.at(x, h - 2 + y),
                  (std::array<int, 4>{sample(0, x, y), sample(1, x, y), 0, 255}))
            << order << " " << x << "," << y;
      }
  }
}

TEST(BitmapRaster, WindowsOnTheDeviceStepWhereTheyAreEmptyOrInverted) {
  // One row of Float32 values, one pixel each, through three windows.
  struct Case {
    const char* name;
    json channel;
    std::vector<float> values;
    std::vector<int> red;
  };
  const std::vector<Case> cases = {
      {"ramp", channel(0, 255, 1, 0, 0), {0, 51, 255, 300}, {0, 51, 255, 255}},
      {"empty window: divisor 0.0005", channel(100, 100, 1, 0, 0), {99, 100, 100.001f, 101},
       {0, 0, 255, 255}},
      {"inverted window: a step at its minimum", channel(200, 100, 1, 0, 0), {100, 150, 200, 201},
       {0, 0, 0, 255}},
  };
  for (const auto& c : cases) {
    const auto n = static_cast<std::uint32_t>(c.values.size());
    json layer = bitmap({1, 1, n}, column("Float32", c.values), {c.channel});
    layer["data_unit_mode_x"] = "Pixels";
    layer["data_unit_mode_y"] = "Pixels";
    Image img = raster(request({layer}, 8, 4));
    for (std::uint32_t i = 0; i < n; ++i) {
      const auto px = img.at(i, 3);
      EXPECT_EQ(px[0], c.red[i]) << c.name << " value " << c.values[i];
      EXPECT_EQ(px[3], 255) << c.name;
    }
  }
}

TEST(BitmapRaster, OpacityOverlapAndIntegerKinds) {
  // Two channels, both red and fully on, saturate at 255; opacity 0.5 is the alpha of every
  // fragment (straight alpha comes back after the un-premultiply pass). Signed data works.
  json layer = bitmap({2, 1, 2}, column("Int32", {-5, 300, 300, 300}),
                      {channel(0, 255, 1, 0, 0), channel(0, 255, 1, 0, 0)});
  layer["data_unit_mode_x"] = "Pixels";
  layer["data_unit_mode_y"] = "Pixels";
  layer["opacity"] = 0.5;
  Image img = raster(request({layer}, 4, 4));
  for (std::uint32_t x = 0; x < 2; ++x) {
    const auto px = img.at(x, 3);
    EXPECT_NEAR(px[3], 128, 1);
    EXPECT_EQ(px[0], 255) << x;  // pixel 0: 0 + 1; pixel 1: 1 + 1, clamped by the target
  }
  EXPECT_EQ(img.covered(), 2u);
}

TEST(BitmapRaster, DataUnitsOffsetModelMatrixAndPlotArea) {
  // A 2 x 2 image (top row red, bottom row green) scaled by 0.25 into data space: on a 40 x 40
  // canvas with Ignore each image pixel is 10 x 10 canvas pixels.
  auto layer_at = [](std::optional<std::array<std::uint32_t, 2>> offset) {
    json l = bitmap({2, 2, 2}, column("Uint8", {255, 255, 0, 0, 0, 0, 255, 255}), {kRed, kGreen});
    l["model_matrix"] = {0.25, 0, 0, 0, 0, 0.25, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    if (offset) l["pixel_offset"] = *offset;
    return l;
  };
  struct Case {
    const char* name;
    std::optional<std::array<std::uint32_t, 2>> offset;
    std::function<void(RenderParams&, json&)> set;
    std::uint32_t col0, row0;  // the image's top-left canvas pixel
    std::size_t covered;
  };
  const std::vector<Case> cases = {
      {"at the origin", std::nullopt, [](RenderParams&, json&) {}, 0, 20, 400},
      {"offset by one pixel right and one up", std::array<std::uint32_t, 2>{1, 1},
       [](RenderParams&, json&) {}, 10, 10, 400},
      // A 30 x 30 plot area: image pixels become 7.5 canvas pixels.
      {"view margins", std::nullopt,
       [](RenderParams& r, json&) {
         r.margin_left = 10;
         r.margin_top = 10;
       },
       10, 25, 225},
      {"bounds replace the view's margins", std::nullopt,
       [](RenderParams& r, json& l) {
         r.margin_left = 10;
         l["bounds"] = {{"margin_bottom", 20}, {"margin_right", 20}};
       },
       0, 10, 100},
      {"margins as wide as the canvas draw nothing", std::nullopt,
       [](RenderParams& r, json&) {
         r.margin_left = 30;
         r.margin_right = 10;
       },
       0, 0, 0},
  };
  for (const auto& c : cases) {
    json layer = layer_at(c.offset);
    RenderParams r = request({}, 40, 40);
    c.set(r, layer);
    std::get<0>(r.plot.kind).layers.push_back(LayerParams{"BitmapLayer", layer});
    Image img = raster(r);
    ASSERT_EQ(img.covered(), c.covered) << c.name;
    if (c.covered == 0) continue;
    const auto side = static_cast<std::uint32_t>(std::sqrt(static_cast<double>(c.covered)));
    EXPECT_EQ(img.at(c.col0, c.row0), (std::array<int, 4>{255, 0, 0, 255})) << c.name;
    EXPECT_EQ(img.at(c.col0 + side - 1, c.row0 + side - 1), (std::array<int, 4>{0, 255, 0, 255}))
        << c.name;
    EXPECT_EQ(img.at(c.col0 + side - 1, c.row0 + side / 2 - 1)[0], 255) << c.name;
  }
}

TEST(BitmapRaster, ZeroSizeImageDrawsNothing) {
  json layer = bitmap({1, 0, 4}, column("Uint8", json::array()), {kRed});
  Image img = raster(request({layer}, 8, 8));
  EXPECT_EQ(img.covered(), 0u);
}

// ---- SVG -----------------------------------------------------------------------------------------

TEST(BitmapSvg, PixelSizedImageIsOneImageElement) {
  // 4 x 3 image in Pixels units on a 100 x 100 canvas: x 0, y 100 - 3, no scaling group.
  json layer = bitmap({1, 3, 4}, column("Uint8", {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 255}),
                      {channel(0, 255, 0, 1, 0)});
  layer["data_unit_mode_x"] = "Pixels";
  layer["data_unit_mode_y"] = "Pixels";
  layer["opacity"] = 0.5;
  const auto [text, hrefs] = split_hrefs(vector_text(request({layer}, 100, 100)));
  EXPECT_EQ(text,
            "<g>\n<defs>\n<clipPath id=\"bm_clip_path\">\n<rect height=\"100\" width=\"100\" "
            "x=\"0\" y=\"0\"/>\n</clipPath>\n</defs>\n<g height=\"100\" width=\"100\">\n"
            "<g clip-path=\"url(#bm_clip_path)\" transform=\"translate(0,0)\">\n"
            "<image height=\"3\" href=\"HREF\" opacity=\"0.5\" "
            "style=\"image-rendering: pixelated\" width=\"4\" x=\"0\" y=\"97\"/>\n"
            "</g>\n</g>\n</g>");
  ASSERT_EQ(hrefs.size(), 1u);
  const test::Image png = decode_data_uri(hrefs[0]);
  EXPECT_EQ(png.width, 4u);
  EXPECT_EQ(png.height, 3u);
  std::vector<std::uint8_t> expected;
  for (int v : {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 255}) {
    expected.insert(expected.end(), {0, static_cast<std::uint8_t>(v), 0, 255});
  }
  EXPECT_EQ(png.bytes, expected);  // opacity stays on the element, never in the pixels
}

TEST(BitmapSvg, ScaledOrMirroredImageIsWrappedInAScalingGroup) {
  struct Case {
    const char* name;
    json model;
    bool pixels;
    std::vector<float> margins;  // left, top of the view
    std::string group;
  };
  // Data units on 100 x 100 with Ignore: data 1 is 100 pixels. A model scale of 0.125 makes the
  // 4 x 3 image 50 x 37.5 pixels, its top edge at 100 - 37.5.
  const std::vector<Case> cases = {
      {"data units", {0.125, 0, 0, 0, 0, 0.125, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, false, {0, 0},
       "<g transform=\"translate(0,62.5) scale(12.5,12.5)\">"},
      // Mirrored in pixel units: the size is (-4, 3), so the group flips x about px = 0 and the
      // image lands left of the origin, as the mapping says.
      {"mirrored pixels", {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, true, {0, 0},
       "<g transform=\"translate(0,97) scale(-1,1)\">"},
      {"translated pixels with margins", {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 5, 6, 0, 1}, true,
       {10, 20}, "<g transform=\"translate(5,68) scale(1,2)\">"},
  };
  for (const auto& c : cases) {
    json layer = bitmap({1, 3, 4}, column("Uint8", std::vector<int>(12, 7)), {kRed});
    layer["model_matrix"] = c.model;
    if (c.pixels) {
      layer["data_unit_mode_x"] = "Pixels";
      layer["data_unit_mode_y"] = "Pixels";
    }
    RenderParams r = request({layer}, 100, 100);
    r.margin_left = c.margins[0];
    r.margin_top = c.margins[1];
    const auto [text, hrefs] = split_hrefs(vector_text(r));
    const std::string inner =
        c.group + "\n<image height=\"3\" href=\"HREF\" opacity=\"1\" "
                  "style=\"image-rendering: pixelated\" width=\"4\" x=\"0\" y=\"0\"/>\n</g>";
    EXPECT_NE(text.find(inner), std::string::npos) << c.name << "\n" << text;
    ASSERT_EQ(hrefs.size(), 1u);
    EXPECT_EQ(decode_data_uri(hrefs[0]).bytes[0], 7);
  }
}

TEST(BitmapSvg, ZeroSizeImageWritesAnEmptyClippedGroup) {
  for (const std::vector<std::uint32_t>& shape : {std::vector<std::uint32_t>{1, 0, 4},
                                                  std::vector<std::uint32_t>{1, 4, 0}}) {
    json layer = bitmap(shape, column("Uint8", json::array()), {kRed});
    layer["bounds"] = {{"margin_left", 5}};
    EXPECT_EQ(vector_text(request({layer}, 50, 40)),
              "<g>\n<defs>\n<clipPath id=\"bm_clip_path\">\n<rect height=\"40\" width=\"45\" "
              "x=\"0\" y=\"0\"/>\n</clipPath>\n</defs>\n<g height=\"40\" width=\"50\">\n"
              "<g clip-path=\"url(#bm_clip_path)\" transform=\"translate(5,0)\"/>\n</g>\n</g>");
  }
}

// ---- Pick ----------------------------------------------------------------------------------------

TEST(BitmapPick, PixelUnderTheDataCoordinate) {
  // 4 x 3 image in data units, two channels: channel 0 holds row * 10 + column, channel 1 a
  // Float32 value per pixel.
  std::vector<float> values;
  for (int c = 0; c < 2; ++c)
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) values.push_back(c == 0 ? float(y * 10 + x) : 0.1f * float(x));
  values[12] = std::nanf("");  // channel 1 of pixel (0, 0)
  const json layer = bitmap({2, 3, 4}, column("Float32", values), {kRed, kGreen});
  auto l = make_layer(layer);
  auto answer = [&](LayerPtr& target, DataCoord at) -> std::string {
    auto picked = target->pick(0, 0, at);
    if (!picked) return "none";
    EXPECT_EQ(picked->layer_id, "bm");
    std::string out;
    for (const auto& [k, v] : picked->info) out += k + "=" + v + " ";
    return out;
  };
  EXPECT_EQ(answer(l, TwoD{0.0f, 3.0f}), "channel_0=0 channel_1=NaN x=0 y=0 ");
  EXPECT_EQ(answer(l, TwoD{4.0f, 0.0f}), "channel_0=23 channel_1=0.3 x=3 y=2 ");  // far edges in
  EXPECT_EQ(answer(l, TwoD{1.5f, 1.5f}), "channel_0=11 channel_1=0.1 x=1 y=1 ");
  EXPECT_EQ(answer(l, TwoD{4.01f, 1.0f}), "none");
  EXPECT_EQ(answer(l, TwoD{1.0f, -0.01f}), "none");
  EXPECT_EQ(answer(l, ThreeD{1.0f, 1.0f, 0.0f}), "none");
  EXPECT_FALSE(l->pick(0, 0, std::nullopt));

  // A local coordinate that is not a number passes the range tests and becomes column and row 0
  // (undoing the model matrix spreads a NaN of either axis to both); an infinite one is outside.
  const float nan = std::nanf("");
  const float inf = std::numeric_limits<float>::infinity();
  for (const TwoD at : {TwoD{nan, 1.5f}, TwoD{2.5f, nan}, TwoD{nan, nan}})
    EXPECT_EQ(answer(l, at), "channel_0=0 channel_1=NaN x=0 y=0 ");
  EXPECT_EQ(answer(l, TwoD{inf, 1.0f}), "none");
  EXPECT_EQ(answer(l, TwoD{1.0f, -inf}), "none");
  json nan_matrix = layer;
  nan_matrix["model_matrix"] = {nan, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  auto m = make_layer(nan_matrix);
  EXPECT_EQ(answer(m, TwoD{1.5f, 1.5f}), "channel_0=0 channel_1=NaN x=0 y=0 ");

  // A tile placed by its offset: (300, 700) is column 44 of row 256 - 188 = 68.
  json tile = bitmap({1, 256, 256}, column("Uint16", std::vector<int>(65536, 9)), {kRed});
  tile["pixel_offset"] = {256, 512};
  auto t = make_layer(tile);
  EXPECT_EQ(answer(t, TwoD{300.0f, 700.0f}), "channel_0=9 x=44 y=68 ");
  EXPECT_EQ(answer(t, TwoD{255.0f, 700.0f}), "none");

  // The model matrix is undone first (scale 2, shift 10); a singular one answers nothing.
  json scaled = layer;
  scaled["model_matrix"] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};
  auto s = make_layer(scaled);
  EXPECT_EQ(answer(s, TwoD{17.0f, 1.0f}), "channel_0=23 channel_1=0.3 x=3 y=2 ");
  scaled["model_matrix"] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  auto flat = make_layer(scaled);
  EXPECT_EQ(answer(flat, TwoD{1.0f, 1.0f}), "none");

  // Only data units are picked, and an image without pixels answers nothing.
  json pixels = layer;
  pixels["data_unit_mode_y"] = "Pixels";
  auto p = make_layer(pixels);
  EXPECT_EQ(answer(p, TwoD{1.0f, 1.0f}), "none");
  auto empty = make_layer(bitmap({1, 0, 4}, column("Uint8", json::array()), {kRed}));
  EXPECT_EQ(answer(empty, TwoD{0.0f, 0.0f}), "none");
}

TEST(BitmapPick, ThroughThePickOperationWithBounds) {
  // A 2 x 2 image scaled to the unit square. With its own bounds (the right half of a 100 x 100
  // canvas) the layer unprojects in its own area: screen (60, 80) is data (0.2, 0.8), the
  // top-left pixel, though the view would put it in the image's right half.
  json layer = bitmap({1, 2, 2}, column("Uint8", {1, 2, 3, 4}), {kRed});
  layer["model_matrix"] = {0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  layer["bounds"] = {{"margin_left", 50}};
  RenderParams r = request({layer}, 100, 100);
  auto picked = run(pick(r, std::nullopt, 60, 80));
  ASSERT_EQ(picked.layer_results.size(), 1u);
  EXPECT_EQ(picked.layer_results[0].info["channel_0"], "1");
  picked = run(pick(r, std::nullopt, 99, 1));
  ASSERT_EQ(picked.layer_results.size(), 1u);
  EXPECT_EQ(picked.layer_results[0].info["channel_0"], "4");
  EXPECT_TRUE(run(pick(r, std::nullopt, 40, 50)).layer_results.empty());
}
