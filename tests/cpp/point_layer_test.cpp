// PointLayer end to end: construction checks through the registered constructor, raster output on
// the real device (expectations computed here from the geometry), exact SVG text, and picks.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "core/layers/point_layer.hpp"
#include "tests/cpp/layer_test_support.hpp"

using namespace vorla;
using namespace vorla::test;

namespace {

// Points placed in plot pixels (x right, y up from the plot area's lower-left corner).
json pixel_points(std::vector<float> xs, std::vector<float> ys) {
  // The fill is white so that partial coverage shows up in alpha alone: a covered pixel should
  // keep its colour channels at 255.
  return {{"data_unit_mode_x", "Pixels"}, {"data_unit_mode_y", "Pixels"},
          {"position_x", f32(std::move(xs))}, {"position_y", f32(std::move(ys))},
          {"fill_color", rgb(255, 255, 255)}};
}

// Fixes the layer type for this file. The call inside must stay qualified with the namespace,
// since it is meant to reach the shared helper of the same name.
RenderParams request(std::vector<json> layers, std::uint32_t width, std::uint32_t height) {
  return test::request("PointLayer", std::move(layers), width, height);
}

std::string construction_failure(const json& params) {
  return test::construction_failure("PointLayer", params);
}

}  // namespace

// ---- Construction ------------------------------------------------------------------------------

TEST(PointLayerConstruction, ChecksInOrderWithExactMessages) {
  // The fixed text around a parameter reading error. It is spelled out here so that these cases
  // compare the complete message, while length errors below come without this wrapping.
  const std::string unwrap = "called `Result::unwrap()` on an `Err` value: Error(\"";
  const std::string at = "\", line: 0, column: 0)";
  // Only r_values is short. With three positions, the expected message must therefore name that
  // channel and its length of 1.
  json bad_fill = {{"color_mode", "InstancedRgb"},
                   {"color_params", {{"r_values", f32({1})}, {"g_values", f32({1, 2, 3})},
                                     {"b_values", f32({1, 2, 3})}}}};
  struct Case {
    const char* name;
    json params;
    std::string message;
  };
  // Most rows about order carry several faults, and the message tells which check comes first. The
  // radius unit check precedes the length checks; fill colour, stroke opacity, selection and
  // filtering all precede position_y. In the selection row the first criterion fits and the second
  // does not, so the whole list has to be checked. Reordering the checks changes which message a
  // caller sees.
  const std::vector<Case> cases = {
      {"ellipse before lengths",
       {{"point_radius_unit_mode_x", "Data"}, {"point_radius_unit_mode_y", "Pixels"},
        {"position_x", f32({1, 2, 3})}, {"position_y", f32({1})}},
       "point_radius_unit_mode must be the same for X and Y axes. Please reach out if you need "
       "ellipse support"},
      {"position_y length",
       {{"position_x", f32({1, 2, 3})}, {"position_y", f32({1, 2})}},
       "assertion `left == right` failed: position_y has length 2 but position_x has length 3\n"
       "  left: 2\n right: 3"},
      {"fill colour before position_y",
       {{"position_x", f32({1, 2, 3})}, {"position_y", f32({1, 2})}, {"fill_color", bad_fill}},
       "assertion `left == right` failed: ColorMode r_values has length 1 but layer has 3 "
       "elements\n  left: 1\n right: 3"},
      {"radius column",
       {{"position_x", f32({1, 2})}, {"position_y", f32({1, 2})},
        {"point_radius", {{"size_mode", "InstancedSize"}, {"size_params", {{"values", f32({1})}}}}}},
       "assertion `left == right` failed: SizeMode values has length 1 but layer has 2 elements\n"
       "  left: 1\n right: 2"},
      {"selection before filtering, both before position_y",
       {{"position_x", f32({1, 2})}, {"position_y", f32({1})},
        {"filtering_criteria", {codes_criteria({1}, {1})}},
        {"selection_criteria", {codes_criteria({1, 2}, {1}), codes_criteria({1, 2, 3}, {1})}}},
       "assertion `left == right` failed: EmphasisCriteria codes has length 3 but layer has 2 "
       "elements\n  left: 3\n right: 2"},
      {"stroke opacity last among the modes",
       {{"position_x", f32({1, 2})}, {"position_y", f32({1})},
        {"stroke_opacity",
         {{"opacity_mode", "InstancedOpacity"}, {"opacity_params", {{"values", f32({1})}}}}},
        {"filtering_criteria", {codes_criteria({1}, {1})}}},
       "assertion `left == right` failed: OpacityMode values has length 1 but layer has 2 "
       "elements\n  left: 1\n right: 2"},
      {"shape name is case-sensitive",
       {{"point_shape_mode", "circle"}},
       unwrap + "unknown variant `circle`, expected `Square` or `Circle`" + at},
      {"model matrix too short",
       {{"model_matrix", std::vector<float>(15, 1.0f)}},
       unwrap + "invalid length 15, expected an array of length 16" + at},
      {"model matrix too long",
       {{"model_matrix", std::vector<float>(17, 1.0f)}},
       unwrap + "invalid length 17, expected fewer elements in array" + at},
      {"not a record", json(3), unwrap + "invalid type: integer `3`, expected struct PointLayerParams" + at},
      {"null flag", {{"enable_background_fill_color", nullptr}},
       unwrap + "invalid type: unit value, expected a boolean" + at},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(construction_failure(c.params), c.message) << c.name;
  }
}

TEST(PointLayerConstruction, DefaultsAndNulls) {
  ViewParams view;
  auto empty = PointLayer::create(view, read::from_json<PointLayerParams>(json::object()));
  const PointLayerParams& p = empty->params();
  EXPECT_EQ(p.point_shape_mode, PointShapeMode::Circle);
  EXPECT_EQ(p.data_unit_mode_x, UnitsMode::Data);
  EXPECT_EQ(p.point_radius_unit_mode_x, UnitsMode::Pixels);
  // This has to be fatal, because the next line dereferences the optional.
  ASSERT_TRUE(p.point_radius);
  EXPECT_EQ(std::get<UniformSize>(p.point_radius->kind).value, 1.0f);
  EXPECT_TRUE(p.enable_background_fill_color && p.enable_background_stroke_color);
  EXPECT_FALSE(p.enable_background_point_radius);
  EXPECT_EQ(p.position_x.type(), NumericType::Float32);

  // The array form fills fields in declaration order; null optionals read as absent.
  auto arr = read::from_json<PointLayerParams>(json::array({"id", nullptr, "Pixels", "Data",
                                                            "Data", "Data", "Square", nullptr,
                                                            nullptr}));
  EXPECT_EQ(arr.layer_id, "id");
  EXPECT_EQ(arr.data_unit_mode_x, UnitsMode::Pixels);
  EXPECT_EQ(arr.point_shape_mode, PointShapeMode::Square);
  // An explicit null is not the same as a missing field: the null radius reads as absent, while
  // the empty object above got a uniform radius of 1.
  EXPECT_FALSE(arr.point_radius);
  // The array ended before this field, so its default of true still applies.
  EXPECT_TRUE(arr.enable_background_fill_color);
}

// ---- Raster ------------------------------------------------------------------------------------

namespace {
// A point in plot pixels at (20.25, 20.25): no pixel centre lies on the quad's edges.
constexpr float kC = 20.25f;
// Distance from a pixel's centre to the test point, in plot pixels. On a 40 pixel high canvas,
// column 20 and row 19 give x = 0.25 and y = (40 - 19.5) - 20.25 = 0.25, a distance of about 0.35.
// The canvas height is needed because rows count downward; the formula assumes no left or bottom
// margin.
float dist_from_centre(std::uint32_t col, std::uint32_t row, float canvas_h) {
  const float x = col + 0.5f - kC;
  const float y = (canvas_h - (row + 0.5f)) - kC;  // plot y is upward
  return std::sqrt(x * x + y * y);
}
}  // namespace

TEST(PointLayerRaster, DiscEdgeFollowsTheCoverageRule) {
  json layer = pixel_points({kC}, {kC});
  layer["point_radius"] = uniform_size(8.0f);
  Image img = raster(request({layer}, 40, 40));
  // Counts the partly covered pixels, so that the final check can prove the soft edge was really
  // exercised.
  int checked_edge = 0;
  for (std::uint32_t row = 0; row < 40; ++row) {
    for (std::uint32_t col = 0; col < 40; ++col) {
      const float dx = col + 0.5f - kC;
      const float dy = (40 - (row + 0.5f)) - kC;
      const float d = dist_from_centre(col, row, 40);
      // With radius 8 the disc is solid up to a distance of 7.475 and fades to nothing at 8.475.
      // At exactly 8 the coverage is 0.475, an alpha of about 121.
      float coverage = std::clamp(8.0f - d + 0.475f, 0.0f, 1.0f);
      // The disc is drawn inside a square of half side 8, which cuts off the fading rim. Column 28
      // has dx = 8.25: the formula alone would still give about 0.22 near the middle row, but
      // nothing is drawn there.
      if (std::fabs(dx) > 8.0f || std::fabs(dy) > 8.0f || coverage < 0.001f) coverage = 0.0f;
      // The tolerance of 1.5 levels leaves room for rounding to 8 bits and for small float
      // differences in the shader.
      EXPECT_NEAR(img.alpha(col, row), coverage * 255.0f, 1.5) << col << "," << row << " d=" << d;
      if (coverage > 0.0f && coverage < 1.0f) ++checked_edge;
      if (coverage > 0.0f) {
        // Colour must not be multiplied by coverage in the output: a rim pixel keeps full red and
        // only its alpha drops.
        EXPECT_EQ(img.at(col, row)[0], 255) << col << "," << row;
      }
    }
  }
  EXPECT_GT(checked_edge, 20);
}

TEST(PointLayerRaster, SquaresHaveHardEdgesAndNormalizedRadiusFollowsPlotHeight) {
  // A normalized radius is a fraction of the plot height: 0.1 of 50 is 5 px, a 10 x 10 square.
  for (float canvas_h : {60.0f, 110.0f}) {
    json layer = pixel_points({kC}, {kC});
    layer["point_shape_mode"] = "Square";
    layer["point_radius_unit_mode_x"] = "Normalized";
    layer["point_radius_unit_mode_y"] = "Normalized";
    layer["point_radius"] = uniform_size(0.1f);
    RenderParams r = request({layer}, 40, static_cast<std::uint32_t>(canvas_h));
    // A top margin changes the plot height but leaves the plot's lower edge on the canvas's bottom
    // edge, so the distances below can still be measured from the canvas height.
    r.margin_top = 10;  // plot height = canvas - 10
    Image img = raster(r);
    const float half = 0.1f * (canvas_h - 10);
    std::size_t expected = 0;
    for (std::uint32_t row = 0; row < img.height; ++row) {
      for (std::uint32_t col = 0; col < img.width; ++col) {
        const float dx = col + 0.5f - kC;
        const float dy = (canvas_h - (row + 0.5f)) - kC;
        // Offsets from 20.25 to pixel centres end in .25 or .75, so none equals a half side of 5
        // or 10 and the strict comparison is never a close call.
        const bool inside = std::fabs(dx) < half && std::fabs(dy) < half;
        expected += inside;
        EXPECT_EQ(img.alpha(col, row), inside ? 255 : 0) << col << "," << row;
      }
    }
    EXPECT_EQ(img.covered().size(), expected);
    // Checks the expectation itself: 100 pixels for the first canvas and 400 for the second.
    // Without it, a square cut by the canvas edge could go unnoticed.
    EXPECT_EQ(expected, static_cast<std::size_t>(4 * half * half));
  }
}

TEST(PointLayerRaster, StrokeIsDrawnInward) {
  json plain = pixel_points({kC}, {kC});
  plain["point_radius"] = uniform_size(9.0f);
  plain["fill_color"] = rgb(0, 0, 255);
  // Copied from the plain layer so that the outline is the only difference between the two images.
  json stroked = plain;
  stroked["stroke_width"] = uniform_size(3.0f);
  stroked["stroke_color"] = rgb(255, 0, 0);
  Image a = raster(request({plain}, 40, 40));
  Image b = raster(request({stroked}, 40, 40));
  EXPECT_EQ(a.covered(), b.covered());  // the outline never enlarges the point
  int red = 0, blue = 0;
  for (auto [col, row] : b.covered()) {
    const float d = dist_from_centre(col, row, 40);
    const std::uint8_t* px = b.at(col, row);
    // Radius 9 with a 3 pixel outline puts the border between fill and outline at distance 6.
    // Pixels from 5.5 to 6.5 may blend the two colours and are skipped, as are those beyond 8.4,
    // where the outer rim starts to fade.
    if (d < 5.5f) {
      EXPECT_TRUE(px[2] == 255 && px[0] == 0) << col << "," << row;
      ++blue;
    } else if (d > 6.5f && d < 8.4f) {
      EXPECT_TRUE(px[0] == 255 && px[2] == 0 && px[3] == 255) << col << "," << row;
      ++red;
    }
  }
  // These minimum counts keep the colour checks from passing on an empty image or on bands that
  // contain no pixels.
  EXPECT_GT(blue, 50);
  EXPECT_GT(red, 50);

  // An outline at least as wide as the radius paints the whole disc.
  stroked["stroke_width"] = uniform_size(9.0f);
  Image c = raster(request({stroked}, 40, 40));
  // The fill is pure blue and the outline has none, so a zero blue channel throughout means that
  // no fill shows, not even at the centre.
  for (auto [col, row] : c.covered()) EXPECT_EQ(c.at(col, row)[2], 0) << col << "," << row;
}

TEST(PointLayerRaster, FilterAndSelection) {
  // Three squares side by side: 0 selected, 1 not selected (background style), 2 filtered out.
  json layer = pixel_points({8.25f, 20.25f, 32.25f}, {kC, kC, kC});
  layer["point_shape_mode"] = "Square";
  layer["point_radius"] = uniform_size(4.0f);
  layer["fill_color"] = rgb(10, 20, 30);
  layer["stroke_color"] = rgb(0, 0, 0);
  // The first list gives each point's code and the second the codes that are accepted, so points 0
  // and 2 are selected.
  layer["selection_criteria"] = {codes_criteria({1, 2, 1}, {1})};
  // Point 2 has code 6 and is dropped although it is selected: filtering wins over selection.
  layer["filtering_criteria"] = {codes_criteria({5, 5, 6}, {5})};
  // The background opacity takes effect only with its enable flag. The grey itself needs no flag
  // here, because the background fill colour is enabled by default.
  layer["enable_background_fill_opacity"] = true;
  layer["background_fill_opacity"] = 0.5f;
  Image img = raster(request({layer}, 40, 40));
  // Row 19 has its centre at plot y 20.5, just above the squares' centre line, so the samples lie
  // well inside them.
  const std::uint32_t row = 40 - 21;
  auto px = [&](std::uint32_t col) {
    const std::uint8_t* p = img.at(col, row);
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(px(8), (std::array<int, 4>{10, 20, 30, 255}));
  auto bg = px(20);  // grey at half opacity
  EXPECT_NEAR(bg[0], 200, 1);
  EXPECT_NEAR(bg[1], 200, 1);
  EXPECT_NEAR(bg[3], 128, 1);
  EXPECT_EQ(px(32)[3], 0);
  // A square of radius 4 around 8.25 spans 4.25 to 12.25, which holds the centres of 8 columns.
  // Two visible squares of 8 x 8 pixels remain, and the filtered one adds none.
  EXPECT_EQ(img.covered().size(), 2u * 64u);
}

TEST(PointLayerRaster, MarginsAndBoundsMoveAndClipThePlotArea) {
  struct Case {
    const char* name;
    // Receives both the request and the layer, because margins can be set on the view or as the
    // layer's own bounds.
    std::function<void(RenderParams&, json&)> set;
    std::uint32_t col0, row0, cols, rows;  // the covered rectangle on the canvas
  };
  // A square of radius 5 at plot pixel (0.25, 0.25): three quarters of it lie outside the plot.
  const std::vector<Case> cases = {
      {"no margins", [](RenderParams&, json&) {}, 0, 35, 5, 5},
      {"view margins",
       [](RenderParams& r, json&) {
         r.margin_left = 10;
         r.margin_bottom = 10;
       },
       10, 25, 5, 5},
      {"bounds replace the view's margins",
       [](RenderParams& r, json& l) {
         r.margin_left = 10;
         r.margin_bottom = 10;
         // Only the left side is given, and the missing bottom side counts as 0 instead of falling
         // back to the view's 10. That is why the expected first row is 35 and not 25.
         l["bounds"] = {{"margin_left", 20}};
       },
       20, 35, 5, 5},
      {"a negative margin widens the area past the canvas",
       [](RenderParams& r, json& l) {
         r.margin_left = -20;
         // The plot starts at canvas x -20, so plot x 30.25 lands at 10.25. The square then covers
         // columns 5 to 14 in full width.
         l["position_x"] = f32({30.25f});
       },
       5, 35, 10, 5},
      {"margins as wide as the canvas draw nothing",
       [](RenderParams& r, json&) {
         // 25 + 15 uses up all 40 pixels and leaves a plot of zero width.
         r.margin_left = 25;
         r.margin_right = 15;
       },
       0, 0, 0, 0},
      {"margins past the canvas draw nothing",
       [](RenderParams& r, json&) { r.margin_top = 50; }, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    json layer = pixel_points({0.25f}, {0.25f});
    layer["point_shape_mode"] = "Square";
    layer["point_radius"] = uniform_size(5.0f);
    RenderParams r = request({}, 40, 40);
    // Runs before the layer is added below, so that a case's changes to the layer are part of what
    // gets rendered.
    c.set(r, layer);
    std::get<0>(r.plot.kind).layers.push_back(LayerParams{"PointLayer", layer});
    Image img = raster(r);
    auto covered = img.covered();
    // The size check is fatal so that the corner checks below are not made on a list of the wrong
    // length.
    ASSERT_EQ(covered.size(), std::size_t{c.cols} * c.rows) << c.name;
    if (covered.empty()) continue;
    // The covered pixels come with the top left one first and the bottom right one last, so these
    // two corners together with the count describe the rectangle.
    EXPECT_EQ(covered.front(), std::make_pair(c.col0, c.row0)) << c.name;
    EXPECT_EQ(covered.back(), std::make_pair(c.col0 + c.cols - 1, c.row0 + c.rows - 1)) << c.name;
  }
}

TEST(PointLayerRaster, DataUnitsFollowCameraAndAspect) {
  // Data (0.5, 0.5) is the plot's centre; under Contain on a 60 x 40 plot the unit square is
  // 40 px wide and centred, so data x 0 sits at plot x 10.
  json layer = {{"position_x", f32({0.0f})}, {"position_y", f32({0.5f})},
                {"point_shape_mode", "Square"}, {"point_radius", uniform_size(2.0f)},
                {"fill_color", rgb(255, 255, 255)}};
  RenderParams r = request({layer}, 60, 40);
  r.aspect_ratio_mode = AspectRatioMode::Contain;
  Image img = raster(r);
  auto covered = img.covered();
  ASSERT_EQ(covered.size(), 16u);
  // The point sits at plot (10, 20), and radius 2 spans 8 to 12 by 18 to 22: 4 x 4 pixels starting
  // at column 8, row 18.
  EXPECT_EQ(covered.front(), std::make_pair(8u, 18u));
  // A camera that halves x about the centre moves data x 0 half way to the plot's centre.
  r.camera_view = std::array<float, 16>{0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  covered = raster(r).covered();
  // Still 16 pixels: the radius is in pixels, so the camera moves the point to plot x 20 without
  // narrowing it.
  ASSERT_EQ(covered.size(), 16u);
  EXPECT_EQ(covered.front(), std::make_pair(18u, 18u));  // halved towards the centre (30)
}

TEST(PointLayerRaster, EmptyLayerDrawsNothing) {
  Image img = raster(request({json::object()}, 20, 20));
  EXPECT_TRUE(img.covered().empty());
}

// ---- SVG ---------------------------------------------------------------------------------------

TEST(PointLayerSvg, ExactTextForBothShapes) {
  // Radius 5 px with a 2 px outline at plot pixel (50, 30) of a 100 px high plot: the circle is
  // written with r 4 and stroke width 2, the square as an 8 x 8 rect at (46, 66).
  json layer = pixel_points({50.0f, 10.0f}, {30.0f, 90.0f});
  // The layer id becomes part of the clip path's name, both where it is defined and where it is
  // referenced.
  layer["layer_id"] = "pts";
  layer["point_radius"] = uniform_size(5.0f);
  layer["stroke_width"] = uniform_size(2.0f);
  layer["stroke_color"] = rgb(1, 2, 3);
  layer["fill_opacity"] = {{"opacity_mode", "UniformOpacity"}, {"opacity_params", 0.5}};
  RenderParams r = request({layer}, 100, 100);
  // SVG y points down, so plot y 30 becomes cy 70. SVG centres a stroke on the shape's edge, so
  // the radius is written as 5 - 2 / 2 = 4 and the outer edge stays at 5. The whole text is
  // compared, so a change in attribute order, number format or line breaks also fails.
  EXPECT_EQ(vector_text(r),
            "<g>\n<defs>\n<clipPath id=\"pts_clip_path\">\n<rect height=\"100\" width=\"100\" "
            "x=\"0\" y=\"0\"/>\n</clipPath>\n</defs>\n<g height=\"100\" width=\"100\">\n"
            "<g clip-path=\"url(#pts_clip_path)\" transform=\"translate(0,0)\">\n"
            "<circle cx=\"50\" cy=\"70\" fill=\"rgb(255, 255, 255)\" fill-opacity=\"0.5\" "
            "opacity=\"1\" r=\"4\" stroke=\"rgb(1, 2, 3)\" stroke-width=\"2\"/>\n"
            "<circle cx=\"10\" cy=\"10\" fill=\"rgb(255, 255, 255)\" fill-opacity=\"0.5\" "
            "opacity=\"1\" r=\"4\" stroke=\"rgb(1, 2, 3)\" stroke-width=\"2\"/>\n"
            "</g>\n</g>\n</g>");
  layer["point_shape_mode"] = "Square";
  // The request holds its own JSON for the layer, so changing the local value has no effect until
  // it is stored back.
  std::get<0>(r.plot.kind).layers[0].layer_params = layer;
  EXPECT_EQ(vector_text(r),
            "<g>\n<defs>\n<clipPath id=\"pts_clip_path\">\n<rect height=\"100\" width=\"100\" "
            "x=\"0\" y=\"0\"/>\n</clipPath>\n</defs>\n<g height=\"100\" width=\"100\">\n"
            "<g clip-path=\"url(#pts_clip_path)\" transform=\"translate(0,0)\">\n"
            "<rect fill=\"rgb(255, 255, 255)\" fill-opacity=\"0.5\" height=\"8\" opacity=\"1\" "
            "stroke=\"rgb(1, 2, 3)\" stroke-width=\"2\" width=\"8\" x=\"46\" y=\"66\"/>\n"
            "<rect fill=\"rgb(255, 255, 255)\" fill-opacity=\"0.5\" height=\"8\" opacity=\"1\" "
            "stroke=\"rgb(1, 2, 3)\" stroke-width=\"2\" width=\"8\" x=\"6\" y=\"6\"/>\n"
            "</g>\n</g>\n</g>");
}

TEST(PointLayerSvg, BackgroundFilteringAndWideStrokes) {
  json layer = pixel_points({10.0f, 20.0f, 30.0f}, {10.0f, 10.0f, 10.0f});
  layer["point_radius"] = uniform_size(4.0f);
  // Only point 0 is selected. Point 1 stays visible with the background style, and the criterion
  // below removes point 2.
  layer["selection_criteria"] = {codes_criteria({1, 0, 0}, {1})};
  layer["filtering_criteria"] = {codes_criteria({1, 1, 0}, {1})};
  // The selected point has no outline of its own, so an outline in the text can come only from
  // this background setting.
  layer["enable_background_stroke_width"] = true;
  layer["background_stroke_width"] = 8.0f;  // the whole diameter
  layer["background_stroke_color"] = {7, 8, 9};
  // The plot area becomes 50 - 5 = 45 wide and 40 - 6 = 34 high, so plot y 10 is written as cy 24.
  layer["bounds"] = {{"margin_left", 5}, {"margin_top", 6}};
  const std::string text = vector_text(request({layer}, 50, 40));
  // Point 0 is selected: no outline (no stroke_width). Point 1 is a background point whose
  // outline covers it: a full disc in the outline colour, as the GPU paints it. Point 2 is
  // filtered out.
  EXPECT_NE(text.find("transform=\"translate(5,6)\""), std::string::npos) << text;
  // The clip rectangle starts at 0, 0 because it applies inside the group that is already moved by
  // the margins.
  EXPECT_NE(text.find("<rect height=\"34\" width=\"45\" x=\"0\" y=\"0\"/>"), std::string::npos)
      << text;
  EXPECT_NE(text.find("<circle cx=\"10\" cy=\"24\" fill=\"rgb(255, 255, 255)\" opacity=\"1\" "
                      "r=\"4\"/>"),
            std::string::npos)
      << text;
  // The outline colour is written as the fill with the full radius 4 and no stroke attributes.
  // Shrinking the radius by half of the 8 pixel stroke would leave a circle of radius 0.
  EXPECT_NE(text.find("<circle cx=\"20\" cy=\"24\" fill=\"rgb(7, 8, 9)\" opacity=\"1\" r=\"4\"/>"),
            std::string::npos)
      << text;
  // Its x value occurs nowhere else in this document, so searching for it is enough to show that
  // the filtered point is absent.
  EXPECT_EQ(text.find("cx=\"30\""), std::string::npos) << text;
}

// ---- Pick --------------------------------------------------------------------------------------

TEST(PointLayerPick, NearestFilterIncludedPointWithTiesToTheLowerIndex) {
  // Data units, Ignore aspect on 100 x 100: screen (x, y) is data (x / 100, y / 100).
  json layer = {{"layer_id", "p"},
                {"position_x", f32({0.25f, 0.75f, 0.875f, 0.3f})},
                {"position_y", f32({0.5f, 0.5f, 0.5f, 0.5f})},
                {"filtering_criteria", {codes_criteria({1, 1, 1, 0}, {1})}}};
  RenderParams r = request({layer}, 100, 100);
  // Gives the answer as index, x and y, or "none" when no layer responds, so one string comparison
  // covers both the chosen point and its reported data.
  auto answer = [&](float sx, float sy) -> std::string {
    auto picked = run(pick(r, std::nullopt, sx, sy));
    if (picked.layer_results.empty()) return "none";
    EXPECT_EQ(picked.layer_results[0].layer_id, "p");
    auto& info = picked.layer_results[0].info;
    return info["index"] + " " + info["x"] + " " + info["y"];
  };
  // The cursor is at data x 0.32: point 3 is 0.02 away and point 0 is 0.07 away.
  EXPECT_EQ(answer(32, 50), "0 0.25 0.5");  // point 3 is nearer but filtered out
  // 0.25, 0.5 and 0.75 are exact in binary, so both distances come out identical and the tie is
  // real, not a matter of rounding.
  EXPECT_EQ(answer(50, 90), "0 0.25 0.5");  // an exact tie between 0 and 1
  // There is no distance limit: the cursor is 0.4 below the points and still gets the nearest one.
  EXPECT_EQ(answer(88, 10), "2 0.875 0.5");
  EXPECT_EQ(answer(100, 0), "2 0.875 0.5");  // the plot's corner is inside
  EXPECT_EQ(answer(101, 50), "none");
}

TEST(PointLayerPick, PixelUnitsUseThePlotAreaAndItsMargins) {
  json layer = pixel_points({10, 40}, {10, 10});
  layer["layer_id"] = "px";
  RenderParams r = request({layer}, 100, 100);
  // With these margins the plot's lower left corner is at screen (5, 20), with screen y measured
  // upward from the canvas's bottom edge. The sums in the calls below are margin plus plot
  // position.
  r.margin_bottom = 20;
  r.margin_left = 5;
  auto index = [&](float sx, float sy) -> std::string {
    auto picked = run(pick(r, std::nullopt, sx, sy));
    return picked.layer_results.empty() ? "none" : picked.layer_results[0].info["index"];
  };
  EXPECT_EQ(index(5 + 12, 20 + 10), "0");
  // Plot x 30 is 20 away from point 0 and 10 away from point 1.
  EXPECT_EQ(index(5 + 30, 20 + 10), "1");
  EXPECT_EQ(index(40, 10), "none");  // in the bottom margin, right beside a point
  // This is plot (35, 0): the lower edge belongs to the plot, whereas ten pixels further down
  // there is no answer.
  EXPECT_EQ(index(40, 20), "1");     // on the plot area's edge
  EXPECT_EQ(index(4, 50), "none");
}

// ---- Frame ---------------------------------------------------------------------------------------

TEST(PrimitiveFrame, ScissorKeepsTheAreaPixelsOnTheTarget) {
  struct Case {
    PlotArea area;
    ScissorRect expected;
  };
  const float nan = std::nanf("");
  // The numbers used are the first, third, fifth and sixth: left, top, width and height. Position
  // and size are truncated separately, so 10.7 and 50.9 give 10 and 50. A start of -20.5 becomes
  // -20, and of its 60 pixels 40 remain. Converting NaN or 5e9 to a 32-bit integer is undefined in
  // C++, so the clamping must deal with such values before the conversion.
  const std::vector<Case> cases = {
      {{10.7f, 0, 5.2f, 0, 50.9f, 20.5f}, {10, 5, 50, 20}},      // truncated, inside
      {{80, 0, 90, 0, 50, 50}, {80, 90, 20, 10}},                // cut at the far edges
      {{-20.5f, 0, -5, 0, 60, 30}, {0, 0, 40, 25}},              // started left of the target
      {{120, 0, 0, 0, 10, 10}, {100, 0, 0, 10}},                 // wholly right of it
      {{-100, 0, 0, 0, 50, 10}, {0, 0, 0, 10}},                  // wholly left of it
      {{0, 0, 0, 0, nan, 10}, {0, 0, 0, 10}},                    // no width at all
      {{0, 0, 0, 0, 5e9f, 10}, {0, 0, 100, 10}},                 // beyond 32 bits
  };
  for (const auto& c : cases) {
    // The target is 100 x 100, so an area starting beyond it is moved to x 100 with width 0 and
    // still forms a valid rectangle.
    const ScissorRect got = clamped_scissor(c.area, 100, 100);
    EXPECT_EQ(got, c.expected) << c.area.left << " " << c.area.top << " " << c.area.width << " "
                               << c.area.height << " -> " << got.x << " " << got.y << " "
                               << got.width << " " << got.height;
  }
}

TEST(PrimitiveFrame, PlotAreaTakesBoundsAsAWhole) {
  ViewParams view;
  view.width = 200;
  view.height = 100;
  // The order is left, right, top, bottom. The plot is thus 200 - 10 - 20 = 170 wide and 100 - 5 -
  // 15 = 80 high.
  view.margins = MarginParams{10.0f, 20.0f, 5.0f, 15.0f};
  PlotArea a = plot_area(view, std::nullopt);
  EXPECT_EQ(std::make_tuple(a.left, a.top, a.width, a.height), std::make_tuple(10.f, 5.f, 170.f, 80.f));
  // Only the right side is set. Left and top become 0 and the height is the full 100, which shows
  // that the view's margins are not merged in side by side.
  a = plot_area(view, MarginParams{std::nullopt, 30.0f, std::nullopt, std::nullopt});
  EXPECT_EQ(std::make_tuple(a.left, a.top, a.width, a.height), std::make_tuple(0.f, 0.f, 170.f, 100.f));
  view.margins.reset();
  a = plot_area(view, std::nullopt);
  EXPECT_EQ(std::make_tuple(a.width, a.height), std::make_tuple(200.f, 100.f));
  EXPECT_TRUE(a.drawable());
  // 150 + 50 takes the whole width of 200, and an area of zero width must not count as drawable.
  view.margins = MarginParams{150.0f, 50.0f, std::nullopt, std::nullopt};
  EXPECT_FALSE(plot_area(view, std::nullopt).drawable());
}
