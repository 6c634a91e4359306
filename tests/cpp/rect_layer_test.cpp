// RectLayer end to end: construction checks through the registered constructor, raster output on
// the real device (expected pixels computed here from the rectangle geometry), exact SVG text, and
// containment picks.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "core/layers/rect_layer.hpp"
#include "tests/cpp/layer_test_support.hpp"

using namespace vorla;
using namespace vorla::test;

namespace {

RenderParams rects(std::vector<json> layers, std::uint32_t width, std::uint32_t height) {
  return request("RectLayer", std::move(layers), width, height);
}

// Rectangles placed in plot pixels (x right, y up from the plot area's lower-left corner).
json pixel_rects(std::vector<float> x0, std::vector<float> y0, std::vector<float> x1,
                 std::vector<float> y1) {
  return {{"data_unit_mode_x", "Pixels"}, {"data_unit_mode_y", "Pixels"},
          {"position_x0", f32(x0)},     {"position_y0", f32(y0)},
          {"position_x1", f32(x1)},     {"position_y1", f32(y1)}};
}

// Covered pixels of one exact colour (alpha 255).
std::size_t count_colour(const Image& img, std::array<int, 3> c) {
  std::size_t n = 0;
  for (auto [col, row] : img.covered()) {
    n += img.rgba(col, row) == std::array<int, 4>{c[0], c[1], c[2], 255};
  }
  return n;
}

// Whether exactly the canvas pixels of the rectangle [c0, c0 + cols) x [r0, r0 + rows) are covered.
bool covers_exactly(const Image& img, std::uint32_t c0, std::uint32_t r0, std::uint32_t cols,
                    std::uint32_t rows) {
  for (std::uint32_t r = 0; r < img.height; ++r) {
    for (std::uint32_t c = 0; c < img.width; ++c) {
      const bool inside = c >= c0 && c < c0 + cols && r >= r0 && r < r0 + rows;
      if (inside != (img.alpha(c, r) > 0)) return false;
    }
  }
  return true;
}

}  // namespace

// ---- Construction ------------------------------------------------------------------------------

TEST(RectLayerConstruction, ChecksInOrderWithExactMessages) {
  const json three = f32({1, 2, 3});
  const json two = f32({1, 2});
  json record_as_array = json::array({"", nullptr, "Data", "Data", nullptr, "Pixels", nullptr,
                                      nullptr, nullptr, nullptr, nullptr, two, two, two, two,
                                      json::array(), json::array(), nullptr, nullptr, nullptr,
                                      nullptr, nullptr, true, true, false, false, false});
  json too_long = record_as_array;
  too_long.push_back(0);
  struct Case {
    const char* name;
    json params;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"the whole record as an array", record_as_array, ""},
      {"data stroke unit with data axes passes", {{"stroke_width_unit_mode", "Data"}}, ""},
      {"data stroke unit before lengths",
       {{"stroke_width_unit_mode", "Data"}, {"data_unit_mode_y", "Normalized"},
        {"position_x0", three}, {"position_x1", two}},
       "line_width_unit_mode cannot be 'data' when data_unit_mode is 'pixels' or 'normalized'"},
      {"position_x1 length",
       {{"position_x0", three}, {"position_y0", three}, {"position_x1", two},
        {"position_y1", three}},
       "assertion `left == right` failed: position_x1 has length 2 but position_x0 has length 3\n"
       "  left: 2\n right: 3"},
      {"position_y0 is reported first",
       {{"position_x0", three}, {"position_y0", two}, {"position_x1", two}},
       "assertion `left == right` failed: position_y0 has length 2 but position_x0 has length 3\n"
       "  left: 2\n right: 3"},
      {"position_y1 length",
       {{"position_x0", two}, {"position_y0", two}, {"position_x1", two}},
       "assertion `left == right` failed: position_y1 has length 0 but position_x0 has length 2\n"
       "  left: 0\n right: 2"},
      {"fill opacity before stroke width",
       {{"position_x0", three},
        {"stroke_width", instanced_size({1})},
        {"fill_opacity",
         {{"opacity_mode", "InstancedOpacity"}, {"opacity_params", {{"values", two}}}}}},
       "assertion `left == right` failed: OpacityMode values has length 2 but layer has 3 "
       "elements\n  left: 2\n right: 3"},
      {"stroke width before the corner columns",
       {{"position_x0", three}, {"stroke_width", instanced_size({1})}},
       "assertion `left == right` failed: SizeMode values has length 1 but layer has 3 "
       "elements\n  left: 1\n right: 3"},
      {"not a record", json("rects"),
       unwrap_message("invalid type: string \\\"rects\\\", expected struct RectLayerParams")},
      {"array longer than the record", too_long,
       unwrap_message("invalid length 28, expected fewer elements in array")},
      {"background colour out of range", {{"background_fill_color", {0, 256, 0}}},
       unwrap_message("invalid value: integer `256`, expected u8")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(construction_failure("RectLayer", c.params), c.message) << c.name;
  }
}

TEST(RectLayerConstruction, Defaults) {
  ViewParams view;
  auto layer = RectLayer::create(view, read::from_json<RectLayerParams>(json::object()));
  const RectLayerParams& p = layer->params();
  EXPECT_EQ(p.data_unit_mode_x, UnitsMode::Data);
  EXPECT_EQ(p.stroke_width_unit_mode, UnitsMode::Pixels);
  EXPECT_FALSE(p.stroke_width || p.fill_color || p.fill_opacity || p.stroke_color ||
               p.stroke_opacity || p.model_matrix || p.bounds);
  EXPECT_TRUE(p.enable_background_fill_color && p.enable_background_stroke_color);
  EXPECT_FALSE(p.enable_background_fill_opacity || p.enable_background_stroke_opacity ||
               p.enable_background_stroke_width);
  EXPECT_EQ(p.position_y1.type(), NumericType::Float32);
  EXPECT_FALSE(layer->pick(0, 0, DataCoord(TwoD{0, 0})));
}

// ---- Raster ------------------------------------------------------------------------------------

TEST(RectLayerRaster, OutlineIsCentredOnTheEdgeWhicheverWayTheCornersGo) {
  // A 100 x 50 rectangle at plot (15, 15) with a 10 px outline: the quad covers 110 x 60 pixels
  // from (10, 10), the interior 90 x 40 from (20, 20).
  for (bool swapped : {false, true}) {
    json layer =
        swapped ? pixel_rects({115}, {65}, {15}, {15}) : pixel_rects({15}, {15}, {115}, {65});
    layer["fill_color"] = rgb(0, 0, 255);
    layer["stroke_color"] = rgb(255, 0, 0);
    layer["stroke_width"] = uniform_size(10.0f);
    Image img = raster(rects({layer}, 130, 80));
    EXPECT_TRUE(covers_exactly(img, 10, 80 - 70, 110, 60)) << swapped;
    EXPECT_EQ(count_colour(img, {0, 0, 255}), 90u * 40u) << swapped;
    EXPECT_EQ(count_colour(img, {255, 0, 0}), 110u * 60u - 90u * 40u) << swapped;
    EXPECT_EQ(img.rgba(20, 80 - 21), (std::array<int, 4>{0, 0, 255, 255})) << swapped;
    EXPECT_EQ(img.rgba(19, 80 - 21), (std::array<int, 4>{255, 0, 0, 255})) << swapped;
  }
}

TEST(RectLayerRaster, BackgroundOutlineWithoutStrokeWidth) {
  // No stroke_width: the selected rectangle is its own 20 x 20 pixels of fill. The background one
  // gets the 4 px background outline (quad 24 x 24) around a grey 16 x 16 interior.
  json layer = pixel_rects({5, 40}, {5, 5}, {25, 60}, {25, 25});
  layer["fill_color"] = rgb(0, 0, 255);
  layer["selection_criteria"] = {codes_criteria({1, 0}, {1})};
  layer["enable_background_stroke_width"] = true;
  layer["background_stroke_width"] = 4.0f;
  layer["background_stroke_color"] = {1, 2, 3};
  Image img = raster(rects({layer}, 70, 30));
  EXPECT_EQ(img.covered().size(), 400u + 576u);
  EXPECT_EQ(count_colour(img, {0, 0, 255}), 400u);
  EXPECT_EQ(count_colour(img, {200, 200, 200}), 256u);
  EXPECT_EQ(count_colour(img, {1, 2, 3}), 576u - 256u);
  EXPECT_EQ(img.rgba(38, 30 - 4), (std::array<int, 4>{1, 2, 3, 255}));
}

TEST(RectLayerRaster, WithoutAnOutlineHalfPixelEdgesTakeTheFill) {
  // Edges at half pixels: the rasteriser takes the pixels whose centres lie on the left and bottom
  // edges; they are fill like the rest, not an outline of no width.
  json layer = pixel_rects({2.5f, 12}, {2.5f, 2}, {7.5f, 17.5f}, {7.5f, 8});
  layer["fill_color"] = rgb(0, 0, 255);
  Image img = raster(rects({layer}, 20, 10));
  EXPECT_EQ(img.covered().size(), 25u + 30u);
  EXPECT_EQ(count_colour(img, {0, 0, 255}), img.covered().size());
}

TEST(RectLayerRaster, FilteringAndDegenerateRectangles) {
  // Rectangle 1 lies on top of 0 but is filtered out: neither its fill nor its outline is drawn.
  // Rectangle 2 has no width: its outline does not widen it, so it draws nothing.
  json layer = pixel_rects({5, 15, 30}, {5, 15, 5}, {25, 35, 30}, {25, 35, 25});
  layer["fill_color"] = {{"color_mode", "InstancedRgb"},
                         {"color_params", {{"r_values", f32({255, 0, 0})},
                                           {"g_values", f32({0, 255, 0})},
                                           {"b_values", f32({0, 0, 255})}}}};
  layer["stroke_width"] = uniform_size(4.0f);
  layer["stroke_color"] = rgb(255, 0, 0);
  layer["filtering_criteria"] = {codes_criteria({1, 0, 1}, {1})};
  Image img = raster(rects({layer}, 40, 40));
  EXPECT_TRUE(covers_exactly(img, 3, 40 - 27, 24, 24));
  EXPECT_EQ(count_colour(img, {255, 0, 0}), 24u * 24u);
  EXPECT_TRUE(raster(rects({json::object()}, 10, 10)).covered().empty());
  // Margins that eat the plot area record no draw at all.
  RenderParams eaten = rects({layer}, 40, 40);
  eaten.margin_top = 30;
  eaten.margin_bottom = 15;
  EXPECT_TRUE(raster(eaten).covered().empty());
}

TEST(RectLayerRaster, PerElementModesAgreeWithTheSvgColours) {
  // Every mode reads its own texture: colormapped fills, palette outlines, per-rectangle outline
  // widths and fill opacities, a quantitative filter and a selection that pass everything.
  json layer = pixel_rects({5, 35}, {5, 5}, {25, 55}, {25, 25});
  layer["fill_color"] = {{"color_mode", "Quantitative"},
                         {"color_params", {{"values", f32({0, 1})}, {"colormap", "Viridis"}}}};
  layer["stroke_color"] = {{"color_mode", "Categorical"},
                           {"color_params", {{"codes", f32({2, 3})}, {"colormap", "Category10"}}}};
  layer["stroke_width"] = instanced_size({2, 6});
  layer["fill_opacity"] = {{"opacity_mode", "InstancedOpacity"},
                           {"opacity_params", {{"values", f32({1, 0.5f})}}}};
  layer["stroke_opacity"] = {{"opacity_mode", "InstancedOpacity"},
                             {"opacity_params", {{"values", f32({1, 1})}}}};
  layer["filtering_criteria"] = {{{"criteria_mode", "Quantitative"},
                                  {"criteria_params", {{"values", f32({1, 2})}, {"min", 0},
                                                       {"max", nullptr}}}}};
  layer["selection_criteria"] = {codes_criteria({1, 1}, {1})};
  RenderParams r = rects({layer}, 60, 30);
  Image img = raster(r);

  // The fills the CPU twin writes, rectangle by rectangle.
  const std::string svg = vector_text(r);
  std::vector<std::array<int, 3>> fills;
  const std::regex fill_re("fill=\"rgb\\((\\d+), (\\d+), (\\d+)\\)\"");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), fill_re); it != std::sregex_iterator();
       ++it) {
    fills.push_back({std::stoi((*it)[1]), std::stoi((*it)[2]), std::stoi((*it)[3])});
  }
  ASSERT_EQ(fills.size(), 2u) << svg;
  EXPECT_NE(fills[0], fills[1]);

  // Quads 22 x 22 from (4, 4) and 26 x 26 from (32, 2); interiors 18 x 18 and 14 x 14.
  EXPECT_EQ(img.covered().size(), 22u * 22u + 26u * 26u);
  const auto a = img.rgba(15, 15);
  EXPECT_EQ(a, (std::array<int, 4>{fills[0][0], fills[0][1], fills[0][2], 255}));
  const auto b = img.rgba(45, 15);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(b[k], fills[1][k], 1) << k;
  EXPECT_NEAR(b[3], 128, 1);
  EXPECT_EQ(img.rgba(4, 15), (std::array<int, 4>{0x2c, 0xa0, 0x2c, 255}));
  EXPECT_EQ(img.rgba(37, 15), (std::array<int, 4>{0xd6, 0x27, 0x28, 255}));
  EXPECT_NEAR(img.rgba(38, 15)[3], 128, 1);  // the interior begins 3 px inside the edge
}

TEST(RectLayerRaster, UnitsPlaceTheRectangle) {
  struct Case {
    const char* name;
    json layer;
    std::uint32_t width, height;
    AspectRatioMode aspect;
    std::array<std::uint32_t, 4> outer;     // covered: first column, first row, columns, rows
    std::array<std::uint32_t, 4> interior;  // filled in the fill colour
  };
  json normalized = {{"data_unit_mode_x", "Normalized"}, {"data_unit_mode_y", "Normalized"},
                     {"position_x0", f32({0.25f})}, {"position_y0", f32({0.25f})},
                     {"position_x1", f32({0.75f})}, {"position_y1", f32({0.75f})}};
  json mixed = normalized;  // x in plot pixels, y a fraction of the plot height
  mixed["data_unit_mode_x"] = "Pixels";
  mixed["position_x0"] = f32({2});
  mixed["position_x1"] = f32({12});
  // The unit square under Contain on 60 x 40 is the centred 40 x 40 square; a 0.1 data outline
  // is 4 px there, so the quad reaches 2 px past every edge (clipped by the canvas in y).
  json data = {{"position_x0", f32({0})}, {"position_y0", f32({0})}, {"position_x1", f32({1})},
               {"position_y1", f32({1})}, {"stroke_width_unit_mode", "Data"},
               {"stroke_width", uniform_size(0.1f)}};
  json normalized_stroke = normalized;  // 0.1 of a 20 px plot height: 2 px
  normalized_stroke["stroke_width_unit_mode"] = "Normalized";
  normalized_stroke["stroke_width"] = uniform_size(0.1f);
  const std::vector<Case> cases = {
      {"normalized", normalized, 40, 20, AspectRatioMode::Ignore, {10, 5, 20, 10}, {10, 5, 20, 10}},
      {"pixels and normalized", mixed, 40, 20, AspectRatioMode::Contain, {2, 5, 10, 10},
       {2, 5, 10, 10}},
      {"data under contain", data, 60, 40, AspectRatioMode::Contain, {8, 0, 44, 40},
       {12, 2, 36, 36}},
      {"normalized outline", normalized_stroke, 40, 20, AspectRatioMode::Ignore, {9, 4, 22, 12},
       {11, 6, 18, 8}},
  };
  for (const auto& c : cases) {
    json layer = c.layer;
    layer["fill_color"] = rgb(0, 255, 0);
    layer["stroke_color"] = rgb(255, 0, 0);
    RenderParams r = rects({layer}, c.width, c.height);
    r.aspect_ratio_mode = c.aspect;
    Image img = raster(r);
    EXPECT_TRUE(covers_exactly(img, c.outer[0], c.outer[1], c.outer[2], c.outer[3])) << c.name;
    EXPECT_EQ(count_colour(img, {0, 255, 0}), std::size_t{c.interior[2]} * c.interior[3]) << c.name;
    EXPECT_EQ(img.rgba(c.interior[0], c.interior[1])[1], 255) << c.name;
  }
}

// ---- SVG ---------------------------------------------------------------------------------------

TEST(RectLayerSvg, ExactText) {
  struct Case {
    const char* name;
    json layer;
    std::string elements;
  };
  json swapped = pixel_rects({10}, {20}, {0}, {5});
  json outlined = pixel_rects({15}, {15}, {115}, {65});
  outlined["stroke_width"] = uniform_size(10.0f);
  outlined["stroke_color"] = rgb(1, 2, 3);
  outlined["fill_color"] = rgb(4, 5, 6);
  outlined["fill_opacity"] = uniform_opacity(0.5f);
  outlined["stroke_opacity"] = uniform_opacity(0.25f);
  // Data units on a 100 x 50 plot: a 0.125 outline is 12.5 px wide and 6.25 px high; SVG writes
  // the mean.
  json data = {{"position_x0", f32({0.25f})}, {"position_y0", f32({0.25f})},
               {"position_x1", f32({0.75f})}, {"position_y1", f32({0.5f})},
               {"stroke_width_unit_mode", "Data"}, {"stroke_width", uniform_size(0.125f)}};
  const std::vector<Case> cases = {
      {"corners in either order, no outline", swapped,
       "<rect fill=\"rgb(0, 0, 0)\" height=\"15\" opacity=\"1\" width=\"10\" x=\"0\" y=\"30\"/>\n"},
      {"outline", outlined,
       "<rect fill=\"rgb(4, 5, 6)\" fill-opacity=\"0.5\" height=\"50\" opacity=\"1\" "
       "stroke=\"rgb(1, 2, 3)\" stroke-opacity=\"0.25\" stroke-width=\"10\" width=\"100\" "
       "x=\"15\" y=\"-15\"/>\n"},
      {"data outline", data,
       "<rect fill=\"rgb(0, 0, 0)\" height=\"12.5\" opacity=\"1\" stroke=\"rgb(0, 0, 0)\" "
       "stroke-width=\"9.375\" width=\"50\" x=\"25\" y=\"25\"/>\n"},
  };
  for (const auto& c : cases) {
    json layer = c.layer;
    layer["layer_id"] = "r";
    EXPECT_EQ(vector_text(rects({layer}, 100, 50)), layer_group_text("r", 100, 50, c.elements))
        << c.name;
  }
}

TEST(RectLayerSvg, BackgroundAndFiltering) {
  // Plot area 40 x 30 at (10, 5). Rectangle 0 is selected and has no outline; 1 is a background
  // rectangle with grey fill at the background opacity and a background outline of 0.1 of the
  // plot height (3 px); 2 is filtered out.
  json layer = pixel_rects({0, 10, 20}, {0, 10, 20}, {5, 15, 25}, {5, 20, 25});
  layer["layer_id"] = "bg";
  layer["bounds"] = {{"margin_left", 10}, {"margin_top", 5}, {"margin_bottom", 5}};
  layer["fill_color"] = rgb(9, 9, 9);
  layer["selection_criteria"] = {codes_criteria({1, 0, 0}, {1})};
  layer["filtering_criteria"] = {codes_criteria({1, 1, 0}, {1})};
  layer["stroke_width_unit_mode"] = "Normalized";
  layer["enable_background_stroke_width"] = true;
  layer["background_stroke_width"] = 0.1f;
  layer["enable_background_fill_opacity"] = true;
  layer["background_fill_opacity"] = 0.5f;
  layer["background_stroke_color"] = {7, 8, 9};
  EXPECT_EQ(vector_text(rects({layer}, 50, 40)),
            layer_group_text("bg", 50, 40,
                             "<rect fill=\"rgb(9, 9, 9)\" height=\"5\" opacity=\"1\" width=\"5\" "
                             "x=\"0\" y=\"25\"/>\n"
                             "<rect fill=\"rgb(200, 200, 200)\" fill-opacity=\"0.5\" height=\"10\" "
                             "opacity=\"1\" stroke=\"rgb(7, 8, 9)\" stroke-width=\"3\" width=\"5\" "
                             "x=\"10\" y=\"10\"/>\n",
                             40, 30, "10,5"));
}

// ---- Pick --------------------------------------------------------------------------------------

TEST(RectLayerPick, TopmostContainingRectangle) {
  // Data units, Ignore aspect on 100 x 100: screen (x, y) is data (x / 100, y / 100).
  json layer = {{"layer_id", "r"},
                {"position_x0", f32({0.125f, 0.75f, 0.375f, 0.875f})},
                {"position_y0", f32({0.125f, 0.75f, 0.375f, 0.125f})},
                {"position_x1", f32({0.5f, 0.25f, 0.875f, 1.0f})},
                {"position_y1", f32({0.5f, 0.25f, 0.625f, 0.25f})},
                {"filtering_criteria", {codes_criteria({1, 1, 0, 1}, {1})}}};
  RenderParams r = rects({layer}, 100, 100);
  const std::vector<std::string> keys = {"x0", "y0", "x1", "y1"};
  struct Case {
    float x, y;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {30, 30, "1 0.75 0.75 0.25 0.25"},      // in 0 and 1: the later one, drawn on top
      {20, 20, "0 0.125 0.125 0.5 0.5"},      // only in 0
      {12.5f, 12.5f, "0 0.125 0.125 0.5 0.5"},  // on 0's corner: edges are inside
      {60, 60, "1 0.75 0.75 0.25 0.25"},      // 2 lies on top but is filtered out
      {80, 50, "none"},                       // only in the filtered-out rectangle
      {90, 20, "3 0.875 0.125 1 0.25"},
      {90, 90, "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pick_text(r, c.x, c.y, keys), c.expected) << c.x << "," << c.y;
  }
  EXPECT_EQ(run(pick(r, std::nullopt, 30, 30)).layer_results.at(0).layer_id, "r");

  // Rectangles in pixel units are never picked, even under the cursor.
  json pixels = pixel_rects({0}, {0}, {100}, {100});
  pixels["data_unit_mode_y"] = "Data";
  EXPECT_EQ(pick_text(rects({pixels}, 100, 100), 50, 50, {}), "none");
}

TEST(RectLayerPick, ANanCornerGivesWayToTheOtherCorner) {
  ViewParams view;
  view.width = 100;
  view.height = 100;
  view.aspect_ratio_mode = AspectRatioMode::Ignore;
  // A corner that is not a number gives way to the other one on its axis; two such corners
  // contain nothing.
  const float nan = std::nanf("");
  RectLayerParams p;
  p.position_x0 = NumericData(std::vector<float>{nan, nan});
  p.position_x1 = NumericData(std::vector<float>{0.5f, nan});
  p.position_y0 = NumericData(std::vector<float>{0, 0});
  p.position_y1 = NumericData(std::vector<float>{1, 1});
  auto with_nan = RectLayer::create(view, std::move(p));
  EXPECT_EQ(with_nan->pick(0, 0, DataCoord(TwoD{0.5f, 0.5f}))->info["index"], "0");
  EXPECT_FALSE(with_nan->pick(0, 0, DataCoord(TwoD{0.25f, 0.5f})));
}
