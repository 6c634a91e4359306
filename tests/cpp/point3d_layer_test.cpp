// Point3dLayer end to end: construction checks through the registered constructor, raster output
// on the real device against pixel rectangles computed here with the pinhole formula, the empty
// SVG contribution, and picks at 3-D and 2-D data coordinates.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "core/layers/point3d_layer.hpp"
#include "tests/cpp/layer_test_support.hpp"

using namespace vorla;
using namespace vorla::test;

namespace {

// Builds a typed column in the layer's JSON form. The values stay plain ints, so they are written
// as numbers; the fixed dtype makes the reader see bytes, which suits 0 to 255 colour channels.
json u8(std::vector<int> v) { return {{"dtype", "Uint8"}, {"values", std::move(v)}}; }

// Makes a square-point layer of radius 5 from three columns. Their lengths are deliberately not
// compared here, because the construction cases pass unequal columns to reach the layer's own
// checks. No fill colour is set, so the raster cases expect the default opaque black.
json points(std::vector<float> xs, std::vector<float> ys, std::vector<float> zs) {
  return {{"layer_id", "p3"},
          {"point_shape_mode", "Square"},
          {"point_radius", 5},
          {"position_x", f32(std::move(xs))},
          {"position_y", f32(std::move(ys))},
          {"position_z", f32(std::move(zs))}};
}

using PixelSet = std::set<std::pair<std::uint32_t, std::uint32_t>>;

// Turns the covered pixels into a set of (column, row) pairs, so that comparing with a computed
// expectation does not depend on the order in which either side lists them.
PixelSet covered_set(const Image& image) {
  auto v = image.covered();
  return PixelSet(v.begin(), v.end());
}

// A plot area in canvas pixels, with top measured downward from the canvas's upper edge. It is
// kept in doubles so that the expected edges are computed more precisely than the renderer's
// floats.
struct Area {
  double left, top, width, height;
};

// The pixels a square point of radius `r` covers: the pinhole projection of the camera-space
// point (x, y, z) (camera looking down -z, 45 degree vertical field of view, the plot area's
// aspect), pixel centres inside the square and inside the plot area. Edges are kept away from
// pixel centres so that the expectation does not depend on the rasteriser's tie rule.
PixelSet expected_square(double x, double y, double z, double r, Area a) {
  // Worked example on the 40 x 30 canvas: f is about 2.414, so the point (0.2, 0.1, -1) gets ndc_x
  // = 2.414 / 1.333 * 0.2 = 0.362 and ndc_y = 0.241. Its centre is then (27.24, 11.38), and radius
  // 5 covers columns 22 to 31 and rows 6 to 15.
  const double f = 1.0 / std::tan(0.785398 / 2.0);
  const double ndc_x = f / (a.width / a.height) * x / -z;
  const double ndc_y = f * y / -z;
  const double cx = a.left + (ndc_x + 1.0) / 2.0 * a.width;
  // The y term is subtracted because normalised device y points up while pixel rows count
  // downward.
  const double cy = a.top + (1.0 - ndc_y) / 2.0 * a.height;
  // A failure here means the test's own numbers are badly chosen, not that the layer is wrong:
  // within 0.05 of a pixel centre, rounding could decide whether that row or column is covered.
  // When adding a case, move the point until this holds.
  for (double edge : {cx - r, cx + r, cy - r, cy + r}) {
    const double frac = edge - std::floor(edge);
    EXPECT_GT(std::fabs(frac - 0.5), 0.05) << "an edge lies on a pixel centre: " << edge;
  }
  PixelSet out;
  // The scan limit only has to exceed the canvas. Plot areas reaching past 1000 pixels would need
  // a larger one, or the expectation would silently lose pixels.
  for (int row = 0; row < 1000; ++row) {
    for (int col = 0; col < 1000; ++col) {
      const double px = col + 0.5, py = row + 0.5;
      if (px < cx - r || px > cx + r || py < cy - r || py > cy + r) continue;
      if (px < a.left || px > a.left + a.width || py < a.top || py > a.top + a.height) continue;
      out.emplace(col, row);
    }
  }
  return out;
}

// Goes through the type registry instead of calling the class directly, so the pick tests use the
// same constructor as a plot and see only the general layer interface. The view keeps its
// defaults, since these picks get their coordinate passed in.
LayerPtr make_layer(const json& params) {
  ViewParams view;
  return find_layer_type("Point3dLayer").constructor(params, view);
}

}  // namespace

// ---- Construction ------------------------------------------------------------------------------

TEST(Point3dLayerConstruction, ReadsAndChecksLengthsWithExactMessages) {
  // Two colour values, to be set against three positions below. The mismatch is what lets the
  // colour check be told apart from the position checks.
  const json quantitative = {
      {"color_mode", "Quantitative"},
      {"color_params", {{"values", f32({0.1f, 0.2f})}, {"colormap", "Viridis"}}}};
  struct Case {
    const char* name;
    json params;
    std::string message;
  };
  // An empty message means construction succeeds. Several rows hold more than one fault, so the
  // message also fixes the order of the checks: fill colour, then position_y, then position_z. The
  // eight-entry array fills the whole record, which is why a ninth entry is refused.
  const std::vector<Case> cases = {
      {"only an id builds an empty layer", {{"layer_id", "a"}}, ""},
      {"three equal columns", points({1, 2, 3}, {1, 2, 3}, {1, 2, 3}), ""},
      {"position_y short",
       points({1, 2, 3}, {1, 2}, {1, 2, 3}),
       "assertion `left == right` failed: position_y has length 2 but position_x has length 3\n"
       "  left: 2\n right: 3"},
      {"position_z long",
       points({1, 2, 3}, {1, 2, 3}, {1, 2, 3, 4}),
       "assertion `left == right` failed: position_z has length 4 but position_x has length 3\n"
       "  left: 4\n right: 3"},
      {"position_y before position_z",
       points({1, 2, 3}, {1}, {1}),
       "assertion `left == right` failed: position_y has length 1 but position_x has length 3\n"
       "  left: 1\n right: 3"},
      {"fill colour before the positions",
       [&] {
         // Both later position columns are too short as well, yet the expected message names the
         // colour. Moving the colour check behind the position checks would break this row.
         json p = points({1, 2, 3}, {1}, {1});
         p["fill_color"] = quantitative;
         return p;
       }(),
       "assertion `left == right` failed: ColorMode values has length 2 but layer has 3 "
       "elements\n  left: 2\n right: 3"},
      {"array form by position",
       json::array({"a", nullptr, 2.5, "Circle", nullptr, f32({1}), f32({2}), f32({3})}),
       ""},
      {"array form too long",
       json::array({"a", nullptr, 2.5, "Circle", nullptr, f32({}), f32({}), f32({}), 1}),
       unwrap_message("invalid length 9, expected fewer elements in array")},
      {"not a record", json(3),
       unwrap_message("invalid type: integer `3`, expected struct Point3dLayerParams")},
      {"unknown shape", {{"point_shape_mode", "Triangle"}},
       unwrap_message("unknown variant `Triangle`, expected `Square` or `Circle`")},
      {"keys of other layers are skipped", {{"stroke_width", {1, 2}}, {"model_matrix", 3}}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(construction_failure("Point3dLayer", c.params), c.message) << c.name;
  }
}

TEST(Point3dLayerConstruction, DefaultsAndArrayFormFillTheRecord) {
  ViewParams view;
  // The array stops after the shape, the fourth field. The remaining fields must take their
  // defaults, which is checked below through the absent fill colour and the empty position_z.
  auto layer = Point3dLayer::create(
      view, read::unwrap_json<Point3dLayerParams>(json::array({"a", nullptr, 2.5, "Square"})));
  const Point3dLayerParams& p = layer->params();
  EXPECT_EQ(p.layer_id, "a");
  EXPECT_FLOAT_EQ(p.point_radius, 2.5f);
  EXPECT_EQ(p.point_shape_mode, PointShapeMode::Square);
  EXPECT_FALSE(p.fill_color.has_value());
  EXPECT_EQ(p.position_z.size(), 0u);

  const Point3dLayerParams d = read::unwrap_json<Point3dLayerParams>(json::object());
  EXPECT_FLOAT_EQ(d.point_radius, 1.0f);
  EXPECT_EQ(d.point_shape_mode, PointShapeMode::Circle);
  EXPECT_FALSE(d.bounds.has_value());
}

// ---- GPU draw ----------------------------------------------------------------------------------

TEST(Point3dLayerRaster, SquaresLandWhereThePinholeProjectionPutsThem) {
  const Area canvas{0, 0, 40, 30};
  const Area bounded{10, 4, 30, 26};  // bounds: left 10, top 4, the other sides absent
  using Camera = std::optional<std::array<float, 16>>;
  // The matrix is stored column by column, so entries 12 to 14 are the translation (0.2, 0.1, -1).
  // It takes the origin to the same camera-space point as the off-centre case.
  const Camera shift = std::array<float, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.2f, 0.1f, -1, 1};
  struct Case {
    const char* name;
    std::array<float, 3> point;
    Camera camera;
    bool bounds;
    std::optional<std::array<double, 3>> seen_at;  // camera-space position, none when clipped
  };
  // The depth row shows that the radius is in pixels: (2, 1, -10) projects to the same centre as
  // (0.2, 0.1, -1) and the square does not shrink. In the cut row the centre falls at about x
  // 11.8, so columns 7 to 9 are lost at the area's left edge, 10, and 10 to 16 remain.
  const std::vector<Case> cases = {
      {"centre", {0, 0, -1}, std::nullopt, false, std::array<double, 3>{0, 0, -1}},
      {"off centre", {0.2f, 0.1f, -1}, std::nullopt, false, std::array<double, 3>{0.2, 0.1, -1}},
      {"ten times deeper, same pixels", {2, 1, -10}, std::nullopt, false,
       std::array<double, 3>{0.2, 0.1, -1}},
      {"camera moves the point", {0, 0, 0}, shift, false, std::array<double, 3>{0.2, 0.1, -1}},
      {"plot area from bounds", {0.2f, 0.1f, -1}, std::nullopt, true,
       std::array<double, 3>{0.2, 0.1, -1}},
      {"cut at the plot area's edge", {-0.42f, 0, -1}, std::nullopt, true,
       std::array<double, 3>{-0.42, 0, -1}},
      {"at the eye", {0, 0, 0}, std::nullopt, false, std::nullopt},
      {"behind the camera", {0, 0, 1}, std::nullopt, false, std::nullopt},
      {"nearer than the near range", {0, 0, -0.15f}, std::nullopt, false, std::nullopt},
      {"beyond the far plane", {0, 0, -150}, std::nullopt, false, std::nullopt},
  };
  for (const Case& c : cases) {
    json layer = points({c.point[0]}, {c.point[1]}, {c.point[2]});
    // Only two sides are given. The area becomes 40 - 10 = 30 wide and 30 - 4 = 26 high, and the
    // projection must use that aspect, not the canvas's.
    if (c.bounds) layer["bounds"] = {{"margin_left", 10}, {"margin_top", 4}};
    RenderParams r = request("Point3dLayer", {layer}, 40, 30);
    r.camera_view = c.camera;
    const Image image = raster(r);
    PixelSet expected;
    // For a clipped point the expected set stays empty, so the comparison below demands that not a
    // single pixel is drawn.
    if (c.seen_at) {
      const auto& s = *c.seen_at;
      expected = expected_square(s[0], s[1], s[2], 5.0, c.bounds ? bounded : canvas);
    }
    EXPECT_EQ(covered_set(image), expected) << c.name;
    // The assertion is fatal to avoid one report per pixel, but it also ends the test, so later
    // cases do not run after a wrong colour.
    for (const auto& [col, row] : expected) {
      ASSERT_EQ(image.rgba(col, row), (std::array<int, 4>{0, 0, 0, 255})) << c.name;  // black
    }
  }
}

TEST(Point3dLayerRaster, DiscsAreCutAndLaterPointsCoverEarlierOnes) {
  // Red near, then blue five times farther on the same line of sight: no depth test, blue wins.
  json layer = points({0, 0}, {0, 0}, {-1, -5});
  layer["point_shape_mode"] = "Circle";
  layer["fill_color"] = {{"color_mode", "InstancedRgb"},
                         {"color_params",
                          {{"r_values", u8({255, 0})}, {"g_values", u8({0, 0})},
                           {"b_values", u8({0, 255})}}}};
  const Image image = raster(request("Point3dLayer", {layer}, 40, 30));
  EXPECT_EQ(image.rgba(20, 15), (std::array<int, 4>{0, 0, 255, 255}));
  // The pixel centre (15.5, 10.5) is 4.5 away from (20, 15) on both axes. That is inside the
  // square of half side 5, but about 6.36 from the centre and so outside the disc.
  EXPECT_EQ(image.alpha(15, 10), 0);  // the square's corner lies outside the disc
  EXPECT_EQ(image.alpha(24, 19), 0);

  // One disc alone (two overlapping edges would add up their partial coverage): half coverage
  // falls on the circle, so the pixels at least half covered count about pi r^2.
  json one = points({0}, {0}, {-3});
  one["point_shape_mode"] = "Circle";
  const Image disc = raster(request("Point3dLayer", {one}, 40, 30));
  int solid = 0;
  for (const auto& [col, row] : disc.covered()) solid += disc.alpha(col, row) >= 128 ? 1 : 0;
  // The ideal area is about 78.5 pixels, so counts from 75 to 82 pass.
  EXPECT_NEAR(solid, M_PI * 25.0, 4.0);
  EXPECT_EQ(disc.rgba(20, 15), (std::array<int, 4>{0, 0, 0, 255}));
}

TEST(Point3dLayerRaster, QuantitativeColoursMatchTheFlatScatter) {
  // The same colour mode on a 2-D point layer is the reference: domain and reversal travel
  // through this layer's own uniform block.
  std::set<std::array<int, 4>> seen;
  // In the domain 2 to 10 these values lie at 0, 0.375 and 0.75 of the range. Each layer holds a
  // single value, so a range taken from the data could not tell them apart.
  for (float value : {2.0f, 5.0f, 8.0f}) {
    const json fill = {{"color_mode", "Quantitative"},
                       {"color_params",
                        {{"values", f32({value})},
                         {"colormap", "Viridis"},
                         {"reverse", true},
                         {"domain", {2, 10}}}}};
    json layer = points({0}, {0}, {-1});
    layer["fill_color"] = fill;
    // The flat point sits in the middle of the 40 x 30 canvas with the same size, so both layers
    // cover pixel (20, 15) and can be compared there.
    const json flat = {{"data_unit_mode_x", "Pixels"}, {"data_unit_mode_y", "Pixels"},
                       {"point_shape_mode", "Square"}, {"point_radius", uniform_size(5)},
                       {"position_x", f32({20})}, {"position_y", f32({15})},
                       {"fill_color", fill}};
    const auto got = raster(request("Point3dLayer", {layer}, 40, 30)).rgba(20, 15);
    EXPECT_EQ(got, raster(request("PointLayer", {flat}, 40, 30)).rgba(20, 15)) << value;
    seen.insert(got);
  }
  // Equality alone would also pass if both layers ignored the value and painted one constant
  // colour; three distinct colours rule that out.
  EXPECT_EQ(seen.size(), 3u);
}

TEST(Point3dLayerRaster, AnEmptyLayerDrawsNothing) {
  const Image image = raster(request("Point3dLayer", {json{{"layer_id", "empty"}}}, 16, 16));
  EXPECT_TRUE(image.covered().empty());
}

// ---- SVG draw ----------------------------------------------------------------------------------

TEST(Point3dLayerSvg, AddsNothingToTheDocument) {
  RenderParams with_layer =
      request("Point3dLayer", {points({0, 1}, {0, 1}, {-1, -2})}, 40, 30);
  // The baseline is the same plot with no layers at all, so even an empty group written by the
  // layer would show up as a difference.
  RenderParams without = request("Point3dLayer", {}, 40, 30);
  EXPECT_EQ(vector_text(with_layer), vector_text(without));
}

// ---- Pick --------------------------------------------------------------------------------------

TEST(Point3dLayerPick, NearestPointInDataSpaceAt3dCoordinatesOnly) {
  json layer = {{"layer_id", "p3"},
                {"position_x", f32({0, 2, 2, 0.5f})},
                {"position_y", {{"dtype", "Int32"}, {"values", {0, 0, 0, 7}}}},
                {"position_z", f32({0, 1, -1, 0})}};
  // The points are 0 at (0, 0, 0), 1 at (2, 0, 1), 2 at (2, 0, -1) and 3 at (0.5, 7, 0). From
  // (100, 0, 100) the squared distances are 20000, 19405, 19805 and 19949.25, so point 1 is the
  // nearest there. The integer y column shows that mixed column types are accepted.
  LayerPtr l = make_layer(layer);
  auto answer = [&](std::optional<DataCoord> at) -> std::string {
    auto picked = l->pick(0, 0, at);
    if (!picked) return "none";
    auto& info = picked->info;
    return picked->layer_id + " " + info["index"] + " " + info["x"] + " " + info["y"] + " " +
           info["z"];
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(answer(ThreeD{0.1f, 0, 0}), "p3 0 0 0 0");
  EXPECT_EQ(answer(ThreeD{0.4f, 6, 0}), "p3 3 0.5 7 0");
  // Points 1 and 2 lie at the same distance from (2, 0, 0): the lower index wins.
  EXPECT_EQ(answer(ThreeD{2, 0, 0}), "p3 1 2 0 1");
  // No distance limit; a NaN distance never wins, so the first point is reported.
  EXPECT_EQ(answer(ThreeD{100, 0, 100}), "p3 1 2 0 1");
  EXPECT_EQ(answer(ThreeD{nan, 0, 0}), "p3 0 0 0 0");
  // Point 0 has exactly this x and y, so the missing depth alone is what leaves the pick
  // unanswered.
  EXPECT_EQ(answer(TwoD{0, 0}), "none");
  EXPECT_EQ(answer(std::nullopt), "none");
  EXPECT_FALSE(make_layer(json{{"layer_id", "empty"}})->pick(0, 0, DataCoord(ThreeD{0, 0, 0})));
}

TEST(Point3dLayerPick, ThePlotPickUnprojectsIn2dAndGetsNoAnswer) {
  const RenderParams r = request("Point3dLayer", {points({0}, {0}, {-1})}, 40, 30);
  // The cursor is at the canvas centre, where this point is drawn, so a miss cannot explain the
  // empty answer.
  EXPECT_EQ(pick_text(r, 20, 15, {}), "none");
}
