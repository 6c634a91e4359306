// LineLayer end to end: construction checks through the registered constructor, raster output on
// the real device (expected pixels computed here from the segment geometry), exact SVG text, and
// picks.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "core/layers/line_layer.hpp"
#include "tests/cpp/layer_test_support.hpp"

using namespace vorla;
using namespace vorla::test;

namespace {

// Wraps layer records in a request that names the registered "LineLayer". Callers may still edit
// the result before rendering it: tests below set margins and the camera on it, and one passes an
// empty list and pushes its layer later.
RenderParams lines(std::vector<json> layers, std::uint32_t width, std::uint32_t height) {
  return request("LineLayer", std::move(layers), width, height);
}

// Segments placed in plot pixels (x right, y up from the plot area's lower-left corner).
json pixel_segments(std::vector<float> sx, std::vector<float> sy, std::vector<float> tx,
                    std::vector<float> ty) {
  // The stroke width unit is left out, so it keeps its own default of Pixels, and a Data stroke
  // unit cannot be combined with these axes. The four columns must have equal lengths, or
  // construction fails before anything is drawn.
  return {{"data_unit_mode_x", "Pixels"},   {"data_unit_mode_y", "Pixels"},
          {"source_position_x", f32(sx)}, {"source_position_y", f32(sy)},
          {"target_position_x", f32(tx)}, {"target_position_y", f32(ty)},
          {"stroke_color", rgb(255, 255, 255)}};
}

// The smallest rectangle holding every covered pixel: first column, first row, columns, rows.
std::array<std::uint32_t, 4> covered_box(const Image& img) {
  auto covered = img.covered();
  // Without this return an empty image would leave c0 at the width and c1 at 0, and the unsigned
  // c1 - c0 + 1 would wrap around to a huge count.
  if (covered.empty()) return {0, 0, 0, 0};
  // The minimums start one past the last index and the maximums at 0, so the first covered pixel
  // replaces both minimums and no special case is needed for it.
  std::uint32_t c0 = img.width, r0 = img.height, c1 = 0, r1 = 0;
  for (auto [c, r] : covered) {
    c0 = std::min(c0, c);
    c1 = std::max(c1, c);
    r0 = std::min(r0, r);
    r1 = std::max(r1, r);
  }
  // Both ends are inclusive, hence the + 1: columns 10 to 109 make 100. The box says nothing about
  // holes inside it, which is why the tests also compare the number of covered pixels.
  return {c0, r0, c1 - c0 + 1, r1 - r0 + 1};
}

}  // namespace

// ---- Construction ------------------------------------------------------------------------------

TEST(LineLayerConstruction, ChecksInOrderWithExactMessages) {
  // The two lengths differ so that the numbers in a message show which column was measured against
  // which.
  const json four = f32({1, 2, 3, 4});
  const json three = f32({1, 2, 3});
  struct Case {
    const char* name;
    json params;
    // An empty message means that construction has to succeed, as in the first case.
    std::string message;
  };
  // Several records break two rules at once, and the message expected shows which check runs
  // first. In "width column before coordinate columns" both stroke_width (2) and source_position_y
  // (3) disagree with the 4 elements set by source_position_x, and only the width is reported. The
  // over-long array holds 22 entries: 21 fields and a final 1 that has no field to go to.
  const std::vector<Case> cases = {
      {"data stroke unit with data axes passes", {{"stroke_width_unit_mode", "Data"}}, ""},
      {"data stroke unit before lengths",
       {{"stroke_width_unit_mode", "Data"}, {"data_unit_mode_y", "Normalized"},
        {"source_position_x", four}, {"target_position_x", three}},
       "stroke_width_unit_mode cannot be 'data' when data_unit_mode is 'pixels' or 'normalized'"},
      {"target_position_x length",
       {{"source_position_x", four}, {"source_position_y", four}, {"target_position_x", three},
        {"target_position_y", four}},
       "assertion `left == right` failed: target_position_x has length 3 but source_position_x "
       "has length 4\n  left: 3\n right: 4"},
      {"source_position_y is reported first",
       {{"source_position_x", four}, {"source_position_y", three}, {"target_position_x", three},
        {"target_position_y", four}},
       "assertion `left == right` failed: source_position_y has length 3 but source_position_x "
       "has length 4\n  left: 3\n right: 4"},
      {"target_position_y length",
       {{"source_position_x", four}, {"source_position_y", four}, {"target_position_x", four},
        {"target_position_y", f32({})}},
       "assertion `left == right` failed: target_position_y has length 0 but source_position_x "
       "has length 4\n  left: 0\n right: 4"},
      {"width column before coordinate columns",
       {{"source_position_x", four}, {"source_position_y", three},
        {"stroke_width", instanced_size({1, 2})}},
       "assertion `left == right` failed: SizeMode values has length 2 but layer has 4 "
       "elements\n  left: 2\n right: 4"},
      {"opacity column",
       {{"source_position_x", three}, {"source_position_y", three}, {"target_position_x", three},
        {"target_position_y", three},
        {"stroke_opacity",
         {{"opacity_mode", "InstancedOpacity"}, {"opacity_params", {{"values", four}}}}}},
       "assertion `left == right` failed: OpacityMode values has length 4 but layer has 3 "
       "elements\n  left: 4\n right: 3"},
      {"not a record", json(3),
       unwrap_message("invalid type: integer `3`, expected struct LineLayerParams")},
      {"array longer than the record", json::array({"a", nullptr, "Data", "Data", "Pixels",
                                                    nullptr, nullptr, nullptr, nullptr, three,
                                                    three, three, three, json::array(),
                                                    json::array(), nullptr, nullptr, nullptr,
                                                    true, false, false, 1}),
       unwrap_message("invalid length 22, expected fewer elements in array")},
      {"stroke unit name", {{"stroke_width_unit_mode", "pixels"}},
       unwrap_message("unknown variant `pixels`, expected one of `Pixels`, `Data`, `Normalized`")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(construction_failure("LineLayer", c.params), c.message) << c.name;
  }

  // Criteria are compared before the coordinate columns.
  const std::string criteria = construction_failure(
      "LineLayer", {{"source_position_x", four},
                    {"filtering_criteria", {codes_criteria({1, 2}, {1})}}});
  // Only this part of the message is compared. The 2 is the number of codes and the 4 comes from
  // source_position_x, the column that sets the element count.
  EXPECT_NE(criteria.find("has length 2 but layer has 4 elements"), std::string::npos) << criteria;
}

TEST(LineLayerConstruction, DefaultsAndArrayForm) {
  ViewParams view;
  // An empty object gives no field at all, so every value checked on p below is a default that
  // survived both the reader and the layer's construction.
  auto layer = LineLayer::create(view, read::from_json<LineLayerParams>(json::object()));
  const LineLayerParams& p = layer->params();
  EXPECT_EQ(p.data_unit_mode_x, UnitsMode::Data);
  EXPECT_EQ(p.data_unit_mode_y, UnitsMode::Data);
  EXPECT_EQ(p.stroke_width_unit_mode, UnitsMode::Pixels);
  // This has to be an ASSERT, since the next two lines dereference both values. Their std::get
  // also checks the kind, because it throws if the default is not a uniform one.
  ASSERT_TRUE(p.stroke_width && p.stroke_opacity);
  EXPECT_EQ(std::get<UniformSize>(p.stroke_width->kind).value, 1.0f);
  EXPECT_EQ(std::get<UniformOpacity>(p.stroke_opacity->kind).value, 1.0f);
  EXPECT_TRUE(p.enable_background_stroke_color);
  EXPECT_FALSE(p.enable_background_stroke_opacity || p.enable_background_stroke_width);
  EXPECT_EQ(p.target_position_y.type(), NumericType::Float32);

  // Fields in declaration order; null optionals are absent, even where the default is present.
  auto arr = read::from_json<LineLayerParams>(
      json::array({"id", nullptr, "Pixels", "Normalized", "Normalized", nullptr, nullptr, nullptr}));
  EXPECT_EQ(arr.layer_id, "id");
  EXPECT_EQ(arr.data_unit_mode_x, UnitsMode::Pixels);
  EXPECT_EQ(arr.stroke_width_unit_mode, UnitsMode::Normalized);
  // The two results differ because the array stops after eight entries. stroke_width was met by an
  // explicit null and is therefore absent, while stroke_opacity was not reached and takes its
  // default.
  EXPECT_FALSE(arr.stroke_width);
  EXPECT_TRUE(arr.stroke_opacity);
}

// ---- Raster ------------------------------------------------------------------------------------

TEST(LineLayerRaster, HorizontalSegmentCoversItsBandWithButtEnds) {
  // 100 px long, 4 px wide at plot y 20: columns 10..109, rows whose centres lie within 18..22.
  struct Case {
    const char* name;
    // Edits the request and the layer's record before the two are joined, so one case can move the
    // plot area from both sides.
    std::function<void(RenderParams&, json&)> set;
    std::uint32_t col0;
  };
  const std::vector<Case> cases = {
      {"no margins", [](RenderParams&, json&) {}, 10},
      {"bounds move the plot area", [](RenderParams& r, json& l) {
         // The layer's own margin replaces the request's and is not added to it: the segment
         // starts at 7 + 10 = 17, not at 3 + 7 + 10 = 20. The top margin leaves the rows alone,
         // since plot y is measured from the lower edge.
         r.margin_left = 3;
         l["bounds"] = {{"margin_left", 7}, {"margin_top", 2}};
       }, 17},
  };
  for (const auto& c : cases) {
    json layer = pixel_segments({10}, {20}, {110}, {20});
    layer["stroke_width"] = uniform_size(4.0f);
    layer["stroke_color"] = rgb(10, 200, 30);
    // The request starts without layers because c.set may still change the layer's record, which
    // is pushed only afterwards.
    RenderParams r = lines({}, 120, 40);
    c.set(r, layer);
    std::get<0>(r.plot.kind).layers.push_back(LayerParams{"LineLayer", layer});
    Image img = raster(r);
    // Plot y runs up while image rows run down, so the band's upper edge at y 22 becomes row 40 -
    // 22 = 18, and its four rows are 18 to 21.
    EXPECT_EQ(covered_box(img), (std::array<std::uint32_t, 4>{c.col0, 40 - 22, 100, 4})) << c.name;
    // 100 x 4 pixels fill the box completely, so together the two checks allow neither gaps nor
    // caps beyond the segment's ends.
    EXPECT_EQ(img.covered().size(), 400u) << c.name;
    EXPECT_EQ(img.rgba(c.col0 + 50, 19), (std::array<int, 4>{10, 200, 30, 255})) << c.name;
  }
}

TEST(LineLayerRaster, DiagonalBandKeepsItsPixelWidthOnAWidePlot) {
  // On a 100 x 40 plot a clip-space extrusion that ignored the aspect ratio would squash the band.
  const float ax = 10.3f, ay = 5.2f, bx = 90.7f, by = 33.9f, width = 5.0f;
  json layer = pixel_segments({ax}, {ay}, {bx}, {by});
  layer["stroke_width"] = uniform_size(width);
  Image img = raster(lines({layer}, 100, 40));
  const float dx = bx - ax, dy = by - ay;
  const float len = std::sqrt(dx * dx + dy * dy);
  // inside counts the pixels the geometry expects, mismatched those where the image disagrees in
  // either direction, whether missing or surplus.
  int inside = 0, mismatched = 0;
  for (std::uint32_t row = 0; row < 40; ++row) {
    for (std::uint32_t col = 0; col < 100; ++col) {
      // Moves the pixel's centre into plot coordinates relative to the source point. The row is
      // flipped here: row 39, the lowest, has its centre at y 40 - 39.5 = 0.5.
      const float px = col + 0.5f - ax, py = (40 - (row + 0.5f)) - ay;
      const float across = std::fabs(px * dy - py * dx) / len;  // distance from the segment's line
      const float along = (px * dx + py * dy) / len;            // position along it
      // Pixel centres within a hair of the band's edges may fall either way.
      if (std::fabs(across - width / 2) < 0.02f || std::fabs(along) < 0.02f ||
          std::fabs(along - len) < 0.02f) {
        continue;
      }
      // The limits on along cut the band square at both endpoints, so a round or extended cap
      // would show up as mismatches.
      const bool expected = across < width / 2 && along > 0 && along < len;
      inside += expected;
      mismatched += expected != (img.alpha(col, row) > 0);
    }
  }
  // Guards against an empty comparison, in which a blank image would match too. The segment is
  // about 85.4 px long, so a 5 px band covers about 427 pixels, and 350 leaves room for those
  // skipped at the edges.
  EXPECT_GT(inside, 350);
  EXPECT_EQ(mismatched, 0);
}

TEST(LineLayerRaster, WidthUnits) {
  // A vertical segment at plot x 20.25 from y 5 to 35 on a 40 x 50 canvas: the band's columns are
  // those whose centres lie within half the width of 20.25.
  struct Case {
    const char* name;
    // Null means that the key is not set at all, so the default width is what gets drawn.
    json width;
    const char* unit;
    std::uint32_t columns;
  };
  const std::vector<Case> cases = {
      {"absent width is 1 px", nullptr, "Pixels", 1},
      {"3 px", uniform_size(3.0f), "Pixels", 3},
      {"normalized 0.1 of a 50 px plot is 5 px", uniform_size(0.1f), "Normalized", 5},
  };
  for (const auto& c : cases) {
    json layer = pixel_segments({20.25f}, {5}, {20.25f}, {35});
    if (!c.width.is_null()) layer["stroke_width"] = c.width;
    layer["stroke_width_unit_mode"] = c.unit;
    Image img = raster(lines({layer}, 40, 50));
    // Integer division puts the extra column in the middle. For 5 columns the first is 20 - 2 =
    // 18, and the centres 18.5 to 22.5 lie inside the band from 17.75 to 22.75.
    const std::uint32_t first = 20 - c.columns / 2;
    EXPECT_EQ(covered_box(img), (std::array<std::uint32_t, 4>{first, 15, c.columns, 30})) << c.name;
    EXPECT_EQ(img.covered().size(), c.columns * 30u) << c.name;
  }
}

TEST(LineLayerRaster, DataWidthIsTheOnScreenHeightOfTheWidth) {
  // 0.04 data units on a 100 px plot are 4 px; a camera that doubles y doubles every segment's
  // width whatever its direction, one that doubles only x leaves the widths alone.
  const std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::array<float, 16> double_x = identity, double_y = identity;
  // The matrix is stored by columns, so element 0 scales x and element 5 scales y. With no
  // translation the scaling is about the middle of the plot: x 0.3 to 0.7 moves from columns 30 to
  // 70 out to 10 to 90.
  double_x[0] = 2;
  double_y[5] = 2;
  const json horizontal = {{"source_position_x", f32({0.3f})}, {"source_position_y", f32({0.5f})},
                           {"target_position_x", f32({0.7f})}, {"target_position_y", f32({0.5f})}};
  const json vertical = {{"source_position_x", f32({0.5f})}, {"source_position_y", f32({0.4f})},
                         {"target_position_x", f32({0.5f})}, {"target_position_y", f32({0.6f})}};
  struct Case {
    const char* name;
    json segment;
    std::array<float, 16> camera;
    std::array<std::uint32_t, 4> box;
  };
  // Each box is first column, first row, columns, rows. With y doubled, the horizontal segment
  // keeps its 40 columns and grows from 4 rows to 8, while the vertical one doubles in both length
  // and width: 20 rows become 40 and 4 columns become 8.
  const std::vector<Case> cases = {
      {"horizontal", horizontal, identity, {30, 48, 40, 4}},
      {"horizontal, y doubled", horizontal, double_y, {30, 46, 40, 8}},
      {"horizontal, x doubled", horizontal, double_x, {10, 48, 80, 4}},
      {"vertical", vertical, identity, {48, 40, 4, 20}},
      {"vertical, y doubled", vertical, double_y, {46, 30, 8, 40}},
      {"vertical, x doubled", vertical, double_x, {48, 40, 4, 20}},
  };
  for (const auto& c : cases) {
    json layer = c.segment;
    // A Data stroke unit is accepted only because both position axes are left at their default,
    // Data.
    layer["stroke_width_unit_mode"] = "Data";
    layer["stroke_width"] = uniform_size(0.04f);
    layer["stroke_color"] = rgb(255, 255, 255);
    RenderParams r = lines({layer}, 100, 100);
    r.camera_view = c.camera;
    Image img = raster(r);
    EXPECT_EQ(covered_box(img), c.box) << c.name;
    // The product of the box's sides must equal the covered count, so the band is a full rectangle
    // in both directions.
    EXPECT_EQ(img.covered().size(), std::size_t{c.box[2]} * c.box[3]) << c.name;
  }
}

TEST(LineLayerRaster, FilterAndSelection) {
  // Segment 0 selected, 1 a background segment (grey, half opacity, 6 px), 2 filtered out.
  json layer = pixel_segments({5, 5, 5}, {8, 20, 32}, {35, 35, 35}, {8, 20, 32});
  layer["stroke_color"] = rgb(10, 20, 30);
  layer["stroke_width"] = uniform_size(2.0f);
  // The first list holds one code per segment and the second the codes that match, so segment 1
  // with code 2 is the only one not selected. The filter below works the same way and drops
  // segment 2, whose code 6 is not listed.
  layer["selection_criteria"] = {codes_criteria({1, 2, 1}, {1})};
  layer["filtering_criteria"] = {codes_criteria({5, 5, 6}, {5})};
  layer["enable_background_stroke_opacity"] = true;
  layer["background_stroke_opacity"] = 0.5f;
  layer["enable_background_stroke_width"] = true;
  layer["background_stroke_width"] = 6.0f;
  Image img = raster(lines({layer}, 40, 40));
  EXPECT_EQ(img.rgba(20, 40 - 8), (std::array<int, 4>{10, 20, 30, 255}));
  const auto bg = img.rgba(20, 40 - 20);
  // No background colour is given, so the 200 comes from the default grey, which is enabled by
  // default. It reads back as 200 and not as 100, so the colour is not dimmed by the opacity.
  EXPECT_NEAR(bg[0], 200, 1);
  EXPECT_NEAR(bg[2], 200, 1);
  // Half of 255 is 127.5, which can round either way, hence the tolerance.
  EXPECT_NEAR(bg[3], 128, 1);
  EXPECT_EQ(img.alpha(20, 40 - 32), 0);
  // 30 columns by 2 rows for the selected segment and by 6 for the background one. The filtered
  // segment adds nothing, although its code 1 would count as selected.
  EXPECT_EQ(img.covered().size(), 30u * 2 + 30u * 6);

  // The flag alone, without a width, keeps the segment's own width.
  layer.erase("background_stroke_width");
  EXPECT_EQ(raster(lines({layer}, 40, 40)).covered().size(), 30u * 2 + 30u * 2);
}

TEST(LineLayerRaster, PerElementModesAndCriteriaTextures) {
  // Every mode reads its own texture: palette colours, per-segment widths and opacities, a
  // quantitative filter that passes everything, and a selection read by the vertex stage for the
  // background width of segment 2 (2 px instead of its own 6).
  json layer = pixel_segments({5, 5, 5}, {8, 20, 32}, {55, 55, 55}, {8, 20, 32});
  layer["stroke_color"] = {{"color_mode", "Categorical"},
                           {"color_params", {{"codes", f32({0, 1, 2})}, {"colormap", "Category10"}}}};
  layer["stroke_width"] = instanced_size({2, 4, 6});
  layer["stroke_opacity"] = {{"opacity_mode", "InstancedOpacity"},
                             {"opacity_params", {{"values", f32({1, 0.5f, 1})}}}};
  // The values 0 and 2 lie exactly on min and max, so this also shows that both ends of the range
  // are included.
  layer["filtering_criteria"] = {{{"criteria_mode", "Quantitative"},
                                  {"criteria_params", {{"values", f32({0, 1, 2})}, {"min", 0},
                                                       {"max", 2}}}}};
  layer["selection_criteria"] = {codes_criteria({1, 1, 0}, {1})};
  // Turned off so that segment 2, though unselected, keeps its palette colour. With the default
  // left on it would turn grey and the last check would fail.
  layer["enable_background_stroke_color"] = false;
  layer["enable_background_stroke_width"] = true;
  layer["background_stroke_width"] = 2.0f;
  Image img = raster(lines({layer}, 60, 40));
  // The widths drawn are 2, 4 and 2, which makes 400 pixels. If the vertex stage missed the
  // selection, segment 2 would keep its 6 px and the count would be 600.
  EXPECT_EQ(img.covered().size(), 50u * (2 + 4 + 2));
  EXPECT_EQ(img.rgba(30, 40 - 8), (std::array<int, 4>{0x1f, 0x77, 0xb4, 255}));
  const auto half = img.rgba(30, 40 - 20);
  EXPECT_NEAR(half[0], 0xff, 1);
  EXPECT_NEAR(half[1], 0x7f, 1);
  EXPECT_NEAR(half[2], 0x0e, 1);
  EXPECT_NEAR(half[3], 128, 1);
  EXPECT_EQ(img.rgba(30, 40 - 32), (std::array<int, 4>{0x2c, 0xa0, 0x2c, 255}));
}

TEST(LineLayerRaster, NothingToDraw) {
  EXPECT_TRUE(raster(lines({json::object()}, 20, 20)).covered().empty());
  // Margins that eat the plot area record no draw at all.
  RenderParams r = lines({pixel_segments({0}, {5}, {20}, {5})}, 20, 20);
  // 12 + 8 uses up all 20 columns, so the plot area has no width left even though the segment
  // itself is valid.
  r.margin_left = 12;
  r.margin_right = 8;
  EXPECT_TRUE(raster(r).covered().empty());
}

// ---- SVG ---------------------------------------------------------------------------------------

TEST(LineLayerSvg, ExactText) {
  json layer = pixel_segments({10, 50}, {20, 50}, {30, 50}, {40, 50});
  layer["layer_id"] = "ln";
  // The text is compared exactly, with y flipped against the plot height of 100: y 20 is written
  // as 80 and y 40 as 60.
  layer["stroke_color"] = rgb(1, 2, 3);
  layer["stroke_width"] = uniform_size(2.0f);
  layer["stroke_opacity"] = uniform_opacity(0.5f);
  // The second segment has no length and is still written.
  EXPECT_EQ(vector_text(lines({layer}, 100, 100)),
            layer_group_text("ln", 100, 100,
                             "<line opacity=\"0.5\" stroke=\"rgb(1, 2, 3)\" stroke-width=\"2\" "
                             "x1=\"10\" x2=\"30\" y1=\"80\" y2=\"60\"/>\n"
                             "<line opacity=\"0.5\" stroke=\"rgb(1, 2, 3)\" stroke-width=\"2\" "
                             "x1=\"50\" x2=\"50\" y1=\"50\" y2=\"50\"/>\n"));

  // Absent colour, width and opacity: black, 1 px, opaque; the stroke is always written.
  json plain = pixel_segments({10}, {20}, {30}, {40});
  plain["layer_id"] = "ln";
  // The keys are set to null and not just left out, because leaving out the width or opacity would
  // bring in its default value. Null makes it truly absent, so this reaches the writer's own
  // fallbacks.
  for (const char* key : {"stroke_color", "stroke_width", "stroke_opacity"}) plain[key] = nullptr;
  EXPECT_EQ(vector_text(lines({plain}, 100, 100)),
            layer_group_text("ln", 100, 100,
                             "<line opacity=\"1\" stroke=\"rgb(0, 0, 0)\" stroke-width=\"1\" "
                             "x1=\"10\" x2=\"30\" y1=\"80\" y2=\"60\"/>\n"));
}

TEST(LineLayerSvg, BackgroundFilteringNormalizedWidthsAndBounds) {
  // Plot area 45 x 32 at (5, 6). Widths are fractions of the plot height: 0.125 is 4 px.
  json layer = pixel_segments({0, 5, 9}, {0, 16, 9}, {10, 5, 9}, {0, 30, 9});
  layer["layer_id"] = "bg";
  // The bounds leave 50 - 5 = 45 by 40 - 6 - 2 = 32. Coordinates are written relative to this
  // area, so y 30 becomes 32 - 30 = 2 and the offset 5,6 does not enter them.
  layer["bounds"] = {{"margin_left", 5}, {"margin_top", 6}, {"margin_bottom", 2}};
  layer.erase("stroke_color");
  layer["stroke_width_unit_mode"] = "Normalized";
  layer["stroke_width"] = instanced_size({0.125f, 0.25f, 0.5f});
  layer["selection_criteria"] = {codes_criteria({1, 0, 0}, {1})};
  layer["filtering_criteria"] = {codes_criteria({1, 1, 0}, {1})};
  layer["enable_background_stroke_width"] = true;
  // The background width uses the same unit as the segment's own: 0.0625 of 32 is 2 px, in place
  // of the 0.25 x 32 = 8 px that segment 1 would have.
  layer["background_stroke_width"] = 0.0625f;
  layer["background_stroke_color"] = {7, 8, 9};
  layer["enable_background_stroke_opacity"] = true;  // no opacity given: the own one stays
  EXPECT_EQ(vector_text(lines({layer}, 50, 40)),
            layer_group_text("bg", 50, 40,
                             "<line opacity=\"1\" stroke=\"rgb(0, 0, 0)\" stroke-width=\"4\" "
                             "x1=\"0\" x2=\"10\" y1=\"32\" y2=\"32\"/>\n"
                             "<line opacity=\"1\" stroke=\"rgb(7, 8, 9)\" stroke-width=\"2\" "
                             "x1=\"5\" x2=\"5\" y1=\"16\" y2=\"2\"/>\n",
                             45, 32, "5,6"));
}

TEST(LineLayerSvg, DataWidthIsTheVerticalExtent) {
  std::array<float, 16> camera{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // All these numbers are sums of powers of two, so they are exact in float and the text has no
  // rounding digits: 0.0625 x 100 is 6.25.
  json layer = {{"source_position_x", f32({0.25f})}, {"source_position_y", f32({0.5f})},
                {"target_position_x", f32({0.75f})}, {"target_position_y", f32({0.5f})},
                {"stroke_width_unit_mode", "Data"}, {"stroke_width", uniform_size(0.0625f)}};
  RenderParams r = lines({layer}, 100, 100);
  // Doubling x stretches the segment from 25..75 to 0..100 and leaves the width at 6.25. Doubling
  // y keeps the ends and gives 12.5.
  const std::vector<std::pair<std::array<float, 16>, std::string>> cases = {
      {camera, "stroke-width=\"6.25\" x1=\"25\" x2=\"75\""},
      {[&] { auto c = camera; c[0] = 2; return c; }(), "stroke-width=\"6.25\" x1=\"0\" x2=\"100\""},
      {[&] { auto c = camera; c[5] = 2; return c; }(), "stroke-width=\"12.5\" x1=\"25\" x2=\"75\""},
  };
  for (const auto& [cam, expected] : cases) {
    r.camera_view = cam;
    const std::string text = vector_text(r);
    EXPECT_NE(text.find(expected), std::string::npos) << text;
  }
}

// ---- Pick --------------------------------------------------------------------------------------

TEST(LineLayerPick, NearestFilterIncludedSegment) {
  // Data units, Ignore aspect on 100 x 100: screen (x, y) is data (x / 100, y / 100).
  json layer = {{"layer_id", "l"},
                {"source_position_x", f32({0.125f, 0.125f, 0.3f, 0.5f})},
                {"source_position_y", f32({0.125f, 0.875f, 0.1f, 0.8f})},
                {"target_position_x", f32({0.875f, 0.875f, 0.3f, 0.6f})},
                {"target_position_y", f32({0.875f, 0.125f, 0.1f, 0.8f})},
                {"filtering_criteria", {codes_criteria({1, 1, 1, 0}, {1})}},
                {"stroke_width", uniform_size(50.0f)}};  // plays no part
  RenderParams r = lines({layer}, 100, 100);
  // The order of the keys is the order in which the values follow the segment's index in the
  // expected text.
  const std::vector<std::string> keys = {"source_x", "source_y", "target_x", "target_y"};
  struct Case {
    float x, y;
    const char* expected;
  };
  // Distance is to the segment, not to its endless line. From (31, 8) the point at (30, 10) is
  // about 2.2 away and diagonal 0 about 16.3. From (100, 0) the nearest place is the end of
  // segment 1 at (87.5, 12.5), about 17.7 away.
  const std::vector<Case> cases = {
      {50, 50, "0 0.125 0.125 0.875 0.875"},  // on both crossing diagonals: the lower index
      {31, 8, "2 0.3 0.1 0.3 0.1"},   // a zero-length segment, by distance to its point
      {55, 81, "0 0.125 0.125 0.875 0.875"},  // segment 3 is nearer but filtered out
      {100, 0, "1 0.125 0.875 0.875 0.125"},  // no maximum distance
      {101, 50, "none"},              // off the plot area
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pick_text(r, c.x, c.y, keys), c.expected) << c.x << "," << c.y;
  }
  EXPECT_EQ(run(pick(r, std::nullopt, 50, 50)).layer_results.at(0).layer_id, "l");

  // Segments in pixel units are never picked, even under the cursor.
  json pixels = pixel_segments({0}, {50}, {100}, {50});
  // Only x stays in Pixels, so one such axis is enough to leave the layer out. As picks have no
  // maximum distance, "none" cannot mean that the segment was too far away.
  pixels["data_unit_mode_y"] = "Data";
  EXPECT_EQ(pick_text(lines({pixels}, 100, 100), 50, 50, {}), "none");
}

