// PolygonLayer and its stroked and filled sub-layers: construction checks through the registered
// constructor (the offsets against the coordinate column, every column against the ring count),
// the edge list and fill triangles the GPU draws are given, exact SVG text, the pick rules, and
// raster output on the real device (expected pixels computed here from the ring geometry).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/composite_layers/polygon_layer.hpp"
#include "core/picking_geometry.hpp"
#include "tests/cpp/layer_test_support.hpp"

using namespace vorla;
using namespace vorla::test;

namespace {

// The dtype tag travels with the values, so offsets written this way are read as Uint32. A case
// that needs another type spells out the record itself.
json u32(std::vector<std::uint32_t> v) { return {{"dtype", "Uint32"}, {"values", std::move(v)}}; }
// One list feeds all three channels, so element i gets the grey (v[i], v[i], v[i]). That is why
// the SVG test below finds rgb(10, 10, 10) for element 0, and why a wrong length is reported
// against r_values, the first channel named.
json instanced_rgb(std::vector<float> v) {
  return {{"color_mode", "InstancedRgb"},
          {"color_params", {{"r_values", f32(v)}, {"g_values", f32(v)}, {"b_values", f32(v)}}}};
}
json instanced_opacity(std::vector<float> v) {
  return {{"opacity_mode", "InstancedOpacity"}, {"opacity_params", {{"values", f32(v)}}}};
}

// Goes through the same JSON reading as a full request but with default view parameters, and hands
// back the concrete layer so that a test can inspect its children directly.
std::unique_ptr<PolygonLayer> make(const json& params) {
  return PolygonLayer::create(ViewParams{}, read::from_json<PolygonLayerParams>(params));
}

// Eight points: a square 0..1 (points 0-3) and a square 2..3 (points 4-7).
const std::vector<float> kTwoSquares = {0, 0, 1, 0, 1, 1, 0, 1, 2, 0, 3, 0, 3, 1, 2, 1};

}  // namespace

// ---- Construction --------------------------------------------------------------------------------

TEST(PolygonLayerConstruction, ChecksWithExactMessages) {
  const json squares = f32(kTwoSquares);
  // An empty message stands for a construction that must succeed; any other text must match in
  // full, including the line breaks inside the assertion messages.
  struct Case {
    const char* name;
    json params;
    std::string message;
  };
  // Offsets count points while the bounds messages count floats: offset 3 makes point 2 the last
  // one, whose x sits at 2 * 2 = 4, just past a column of 4. With 5 floats that x exists and the y
  // at 5 is the first miss. A column's expected length is the number of offsets minus one, so {0,
  // 4, 4, 8} wants 3 values although one ring is empty, and a single offset wants 0. The oversized
  // array has 28 entries, one more than the record takes.
  const std::vector<Case> cases = {
      {"defaults", json::object(), ""},
      {"an offset past the coordinate column, stroked alone",
       {{"polygons", f32({0, 0, 1, 1})}, {"polygon_offsets", u32({0, 3})}},
       "index out of bounds: the len is 4 but the index is 4"},
      {"an offset past the coordinate column without any child",
       {{"polygons", f32({0, 0, 1, 1})}, {"polygon_offsets", u32({0, 1, 3})}, {"stroked", false}},
       "index out of bounds: the len is 4 but the index is 4"},
      {"an odd column whose last point lacks its y",
       {{"polygons", f32({0, 0, 1, 1, 2})}, {"polygon_offsets", u32({0, 3})}, {"filled", true}},
       "index out of bounds: the len is 5 but the index is 5"},
      {"a stroke colour of 3 values for 2 rings",
       {{"polygons", squares}, {"polygon_offsets", u32({0, 4, 8})},
        {"stroke_color", instanced_rgb({1, 2, 3})}},
       "assertion `left == right` failed: ColorMode r_values has length 3 but layer has 2 "
       "elements\n  left: 3\n right: 2"},
      {"stroke columns are not read without the stroked child",
       {{"polygons", squares}, {"polygon_offsets", u32({0, 4, 8})}, {"stroked", false},
        {"stroke_color", instanced_rgb({1, 2, 3})}},
       ""},
      {"a fill colour of 3 values for 2 rings",
       {{"polygons", squares}, {"polygon_offsets", u32({0, 4, 8})}, {"stroked", false},
        {"filled", true}, {"fill_color", instanced_rgb({1, 2, 3})}},
       "assertion `left == right` failed: ColorMode r_values has length 3 but layer has 2 "
       "elements\n  left: 3\n right: 2"},
      {"a fill opacity of 1 value for 2 rings",
       {{"polygons", squares}, {"polygon_offsets", u32({0, 4, 8})}, {"stroked", false},
        {"filled", true}, {"fill_opacity", instanced_opacity({1})}},
       "assertion `left == right` failed: OpacityMode values has length 1 but layer has 2 "
       "elements\n  left: 1\n right: 2"},
      {"criteria of the filled child",
       {{"polygons", squares}, {"polygon_offsets", u32({0, 4, 8})}, {"stroked", false},
        {"filled", true}, {"selection_criteria", {codes_criteria({1}, {1})}}},
       "assertion `left == right` failed: EmphasisCriteria codes has length 1 but layer has 2 "
       "elements\n  left: 1\n right: 2"},
      {"fill columns are not read without the filled child",
       {{"polygons", squares}, {"polygon_offsets", u32({0, 4, 8})},
        {"fill_color", instanced_rgb({1})}},
       ""},
      {"an empty ring keeps its element",
       {{"polygons", squares}, {"polygon_offsets", u32({0, 4, 4, 8})}, {"filled", true},
        {"fill_color", instanced_rgb({1, 2, 3})}, {"stroke_width", instanced_size({1, 2, 3})}},
       ""},
      {"one offset is no ring",
       {{"polygon_offsets", u32({0})}, {"stroke_width", instanced_size({1})}},
       "assertion `left == right` failed: SizeMode values has length 1 but layer has 0 "
       "elements\n  left: 1\n right: 0"},
      {"no offsets, empty columns", {{"stroke_width", instanced_size({})}}, ""},
      {"a data stroke width with pixel coordinates", {{"stroke_width_unit_mode", "Data"},
                                                      {"data_unit_mode_x", "Pixels"}}, ""},
      {"not a record", json(true),
       unwrap_message("invalid type: boolean `true`, expected struct PolygonLayerParams")},
      {"array longer than the record",
       json::array({"", nullptr, "Data", "Data", "Pixels", nullptr, f32({}), u32({}), true, false,
                    nullptr, nullptr, nullptr, nullptr, nullptr, json::array(), json::array(),
                    nullptr, nullptr, nullptr, nullptr, nullptr, true, true, false, false, false,
                    1}),
       unwrap_message("invalid length 28, expected fewer elements in array")},
  };
  // The case name is attached to the failure output, because several cases expect the same message
  // and the text alone would not tell them apart.
  for (const auto& c : cases) {
    EXPECT_EQ(construction_failure("PolygonLayer", c.params), c.message) << c.name;
  }
}

TEST(PolygonLayerConstruction, ChildrenFollowStrokedAndFilled) {
  const json base = {{"layer_id", "p"}, {"polygons", f32(kTwoSquares)},
                     {"polygon_offsets", u32({0, 4, 8})}};
  struct Case {
    bool stroked, filled;
  };
  // All four combinations are built, since each flag has to control its own child without touching
  // the other.
  for (const Case c : {Case{true, false}, Case{true, true}, Case{false, true}, Case{false, false}}) {
    json params = base;
    params["stroked"] = c.stroked;
    params["filled"] = c.filled;
    auto layer = make(params);
    // These two are ASSERTs so that the test stops before a missing child is dereferenced below.
    ASSERT_EQ(layer->stroked_layer().has_value(), c.stroked);
    ASSERT_EQ(layer->filled_layer().has_value(), c.filled);
    if (c.stroked) {
      // Each child derives its id from the parent's, which is what lets a pick answer or an SVG
      // group show which of the two produced it.
      EXPECT_EQ(layer->stroked_layer()->params().layer_id, "p_stroked");
    }
    if (c.filled) {
      EXPECT_EQ(layer->filled_layer()->params().layer_id, "p_filled");
    }
  }
  // Both children hold the one coordinate column.
  json both = base;
  // Stroked is left unset here and its child is still expected, so this also relies on stroking
  // being on by default.
  both["filled"] = true;
  auto layer = make(both);
  // Comparing the data pointers, not the contents, proves the column is shared: two equal copies
  // would fail here.
  EXPECT_EQ(layer->stroked_layer()->params().polygons.bytes().data(),
            layer->filled_layer()->params().polygons.bytes().data());
  // With no offsets given the column still has a definite type, so code that reads it need not
  // treat the default layer specially.
  EXPECT_EQ(make(json::object())->stroked_layer()->params().polygon_offsets.type(),
            NumericType::Uint32);
}

// ---- Geometry ------------------------------------------------------------------------------------

TEST(PolygonLayerGeometry, EdgeEntriesKeepRingIndices) {
  using E = PolygonSegmentEntry;
  // Seven points, all at the origin: the entries depend on the offsets alone, so the coordinates
  // only have to be numerous enough to pass the bounds check. Offset 7 is the largest that fits.
  const std::vector<float> seven(14, 0.0f);
  struct Case {
    const char* name;
    json offsets;
    std::vector<E> expected;
  };
  // Each entry reads as first point, last point, edge number within the ring, ring index. A ring
  // of n points yields n edges because the closing one counts, so offsets 3 to 7 give edges 0 to 3
  // over points 3 to 6. Skipped rings still use up their index, which is why the ring after an
  // empty one carries 2 and not 1. In the Float64 case -2.0 ends up as 0, 2.9 as 2 and 4.5 as 4,
  // giving rings over points 0 to 1 and 2 to 3.
  const std::vector<Case> cases = {
      {"an empty ring in the middle", u32({0, 3, 3, 7}),
       {{0, 2, 0, 0}, {0, 2, 1, 0}, {0, 2, 2, 0}, {3, 6, 0, 2}, {3, 6, 1, 2}, {3, 6, 2, 2},
        {3, 6, 3, 2}}},
      {"a decreasing pair", u32({0, 5, 2}),
       {{0, 4, 0, 0}, {0, 4, 1, 0}, {0, 4, 2, 0}, {0, 4, 3, 0}, {0, 4, 4, 0}}},
      {"two points give both directions", u32({5, 7}), {{5, 6, 0, 0}, {5, 6, 1, 0}}},
      {"one point gives nothing", u32({0, 1, 3}), {{1, 2, 0, 1}, {1, 2, 1, 1}}},
      {"offsets of any type, cut toward zero",
       {{"dtype", "Float64"}, {"values", {-2.0, 2.9, 4.5}}},
       {{0, 1, 0, 0}, {0, 1, 1, 0}, {2, 3, 0, 1}, {2, 3, 1, 1}}},
  };
  for (const auto& c : cases) {
    // Filled is not set, so the edge list is checked on the stroked child, which is the one that
    // draws from it.
    auto layer = make({{"polygons", f32(seven)}, {"polygon_offsets", c.offsets}});
    EXPECT_EQ(layer->stroked_layer()->segments(), c.expected) << c.name;
  }
}

TEST(PolygonLayerGeometry, FillTrianglesCarryTheirRing) {
  // A triangle (points 0-2), an empty ring, a square (points 3-6), a ring of 2 points (7-8).
  const json polygons = f32({0, 0, 4, 0, 0, 4, 10, 10, 12, 10, 12, 12, 10, 12, 5, 5, 6, 6});
  // Ring sizes are 3, 0, 4 and 2. A ring of n points needs n - 2 triangles, and those with fewer
  // than 3 points need none, so 1 + 2 = 3 triangles are expected: 9 corners, or 18 floats.
  auto layer = make({{"polygons", polygons},
                     {"polygon_offsets", u32({0, 3, 3, 7, 9})},
                     {"stroked", false},
                     {"filled", true}});
  const FilledPolygonLayer& f = *layer->filled_layer();
  const auto v = f.vertices().as_f32();
  ASSERT_EQ(v.size(), 18u);  // one triangle, then two
  // Both sizes are asserted before any indexing, as the loops below read fixed ranges.
  ASSERT_EQ(f.vertex_color_index().size(), 9u);
  std::vector<double> ring;
  for (std::size_t i = 0; i < 9; ++i) ring.push_back(f.vertex_color_index().get_f64(i));
  // The square is the second ring to produce triangles but must carry index 2, its place in the
  // offsets. A running count of filled rings would give 1 and read another ring's colour.
  EXPECT_EQ(ring, (std::vector<double>{0, 0, 0, 2, 2, 2, 2, 2, 2}));
  // The triangle's corners are its three points; the square's lie within it.
  double square_area = 0;
  // Starts at 6 to skip the first triangle's six floats, then takes one triangle per step. The
  // absolute value of the cross product makes the check independent of winding and of the diagonal
  // chosen; the halves must add up to the square's 2 x 2.
  for (std::size_t t = 6; t < 18; t += 6) {
    square_area += std::fabs((v[t + 2] - v[t]) * (v[t + 5] - v[t + 1]) -
                             (v[t + 4] - v[t]) * (v[t + 3] - v[t + 1])) / 2;
  }
  // Exact equality is fine because small whole numbers and their products have exact float values.
  EXPECT_EQ(square_area, 4.0);
  // Corner order is left open on purpose, so a different but equally valid triangulation order
  // does not break the test.
  for (std::size_t i = 0; i < 6; i += 2) {
    EXPECT_TRUE((v[i] == 0 || v[i] == 4) && (v[i + 1] == 0 || v[i + 1] == 4)) << i;
  }
  for (std::size_t i = 6; i < 18; ++i) EXPECT_TRUE(v[i] == 10 || v[i] == 12) << i;
}

// ---- SVG -----------------------------------------------------------------------------------------

TEST(PolygonLayerSvg, ClosedPathsPerRing) {
  // Canvas 40 x 20 in pixels. Ring 1 has 2 points (no path), ring 2 is filtered out.
  json layer = {{"layer_id", "p"},
                {"data_unit_mode_x", "Pixels"},
                {"data_unit_mode_y", "Pixels"},
                {"polygons", f32({1, 1, 5, 1, 5, 4, 7, 7, 8, 8, 20, 0, 30, 0, 30, 10})},
                {"polygon_offsets", u32({0, 3, 5, 8})},
                {"stroke_color", instanced_rgb({10, 20, 30})},
                {"stroke_width", instanced_size({2, 3, 4})},
                {"filtering_criteria", {codes_criteria({1, 1, 0}, {1})}}};
  // SVG y runs downward, so a plot y of 1 on the 20 px canvas becomes 19 and 4 becomes 16. The
  // stroke width of 2 and the grey 10 are both element 0's values.
  EXPECT_EQ(vector_text(request("PolygonLayer", {layer}, 40, 20)),
            layer_group_text("p_stroked", 40, 20,
                             "<path d=\"M 1 19 L 5 19 L 5 16 Z\" fill=\"none\" opacity=\"1\" "
                             "stroke=\"rgb(10, 10, 10)\" stroke-width=\"2\"/>\n"));

  // Filled alone, selection with a background colour for ring 0 and ring 2 kept.
  layer["stroked"] = false;
  // Filtering is emptied so that ring 2 comes back, and selection takes its place: an unselected
  // ring is still drawn, in the background colour, whereas a filtered one disappears.
  layer["filled"] = true;
  layer["filtering_criteria"] = json::array();
  layer["selection_criteria"] = {codes_criteria({0, 1, 1}, {1})};
  layer["fill_color"] = instanced_rgb({10, 20, 30});
  layer["fill_opacity"] = instanced_opacity({1, 1, 0.5f});
  layer["background_fill_color"] = {1, 2, 3};
  // Ring 0 has code 0 and so loses its own grey 10 to the background colour. Ring 2 keeps grey 30
  // and its opacity of 0.5 appears as fill-opacity, an attribute ring 0 lacks because its value is
  // 1. Ring 1 is selected, yet two points still make no path.
  EXPECT_EQ(vector_text(request("PolygonLayer", {layer}, 40, 20)),
            layer_group_text("p_filled", 40, 20,
                             "<path d=\"M 1 19 L 5 19 L 5 16 Z\" fill=\"rgb(1, 2, 3)\" "
                             "opacity=\"1\"/>\n"
                             "<path d=\"M 20 20 L 30 20 L 30 10 Z\" fill=\"rgb(30, 30, 30)\" "
                             "fill-opacity=\"0.5\" opacity=\"1\"/>\n"));
}

// ---- Pick ----------------------------------------------------------------------------------------

namespace {

// Flattens a pick result into one comparable string such as "p_filled index=2", or "none" when the
// layer gives no answer. The first two arguments are fixed at 0, so differences between the cases
// come from the data point and the layer.
std::string pick_answer(PreparedAndDraw& layer, std::optional<DataCoord> at) {
  auto r = layer.pick(0, 0, at);
  if (!r) return "none";
  std::string out = r->layer_id;
  for (const auto& [k, v] : r->info) out += " " + k + "=" + v;
  return out;
}

}  // namespace

TEST(PolygonLayerPick, InsideAnswersTheFillElseTheNearestOutline) {
  // Ring 0: a square 0.125..0.875; ring 1 empty; ring 2: a square 0.375..0.625 inside ring 0;
  // ring 3: two points far right.
  const json polygons = f32({0.125f, 0.125f, 0.875f, 0.125f, 0.875f, 0.875f, 0.125f, 0.875f,
                             0.375f, 0.375f, 0.625f, 0.375f, 0.625f, 0.625f, 0.375f, 0.625f,
                             3, 0, 3, 1});
  json both = {{"layer_id", "p"},
               {"polygons", polygons},
               {"polygon_offsets", u32({0, 4, 4, 8, 10})},
               {"filled", true}};
  auto layer = make(both);
  struct Case {
    TwoD at;
    const char* expected;
  };
  // The tie is exact: from x = 1.9375 it is 1.0625 back to ring 0's edge at 0.875 and 1.0625 on to
  // ring 3 at 3, and all these values are exact binary fractions. Changing them to decimals such
  // as 0.9 could let rounding decide the winner.
  const std::vector<Case> cases = {
      {{0.5f, 0.5f}, "p_filled index=2"},    // inside both: the later ring
      {{0.15f, 0.5f}, "p_filled index=0"},   // an outline is nearer, the fill answers
      {{0.95f, 0.5f}, "p_stroked index=0"},  // outside every ring
      {{2.5f, 0.5f}, "p_stroked index=3"},   // a ring of 2 points still has an outline
      {{-50.0f, 0.5f}, "p_stroked index=0"},  // any distance
      {{1.9375f, 0.5f}, "p_stroked index=0"},  // as near to ring 0 as to ring 3: the lower index
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pick_answer(*layer, DataCoord(c.at)), c.expected) << c.at.x << "," << c.at.y;
  }

  // Rings excluded by the filter are neither filled nor outlined for pick.
  both["filtering_criteria"] = {codes_criteria({0, 1, 1, 1}, {1})};
  // Code 0 removes ring 0, so the point at 0.15 is no longer inside a fill and falls through to
  // the nearest remaining outline, ring 2's edge at 0.375. The answer keeps the original index 2.
  auto filtered = make(both);
  EXPECT_EQ(pick_answer(*filtered, DataCoord(TwoD{0.15f, 0.5f})), "p_stroked index=2");
  EXPECT_EQ(pick_answer(*filtered, DataCoord(TwoD{0.5f, 0.5f})), "p_filled index=2");

  // The fill alone answers only inside.
  both["stroked"] = false;
  // The filter must go as well, or ring 0 would stay excluded and the last pick, inside ring 0 but
  // outside ring 2, would find nothing.
  both.erase("filtering_criteria");
  auto filled = make(both);
  EXPECT_EQ(pick_answer(*filled, DataCoord(TwoD{0.95f, 0.5f})), "none");
  EXPECT_EQ(pick_answer(*filled, DataCoord(TwoD{0.2f, 0.2f})), "p_filled index=0");
}

TEST(PolygonLayerPick, NoAnswerWithoutAPlanarDataPoint) {
  // The points used lie at the middle of this filled square, where an unmodified layer with a 2-D
  // point would answer; each "none" below is therefore due to the one thing its case changes.
  const json base = {{"polygons", f32({0, 0, 1, 0, 1, 1, 0, 1})},
                     {"polygon_offsets", u32({0, 4})},
                     {"filled", true}};
  // Keeps x and y as they are and flattens z to 0. The determinant is 0, so the matrix has no
  // inverse to carry a point back through, even though the planar part looks harmless.
  const json singular = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  struct Case {
    const char* name;
    // Every case overrides one key. The two that vary only the point set layer_id, which has no
    // bearing on the geometry.
    std::pair<const char*, json> set;
    std::optional<DataCoord> at;
  };
  const std::vector<Case> cases = {
      {"a 3-D point", {"layer_id", ""}, DataCoord(ThreeD{0.5f, 0.5f, 0})},
      {"no point", {"layer_id", ""}, std::nullopt},
      {"pixel units", {"data_unit_mode_x", "Pixels"}, DataCoord(TwoD{0.5f, 0.5f})},
      {"normalized units", {"data_unit_mode_y", "Normalized"}, DataCoord(TwoD{0.5f, 0.5f})},
      {"a singular model matrix", {"model_matrix", singular}, DataCoord(TwoD{0.5f, 0.5f})},
      {"every ring filtered out",
       {"filtering_criteria", json::array({codes_criteria({0}, {1})})},
       DataCoord(TwoD{0.5f, 0.5f})},
  };
  for (const auto& c : cases) {
    json params = base;
    params[c.set.first] = c.set.second;
    auto layer = make(params);
    EXPECT_EQ(pick_answer(*layer, c.at), "none") << c.name;
  }
  // A default layer has a stroked child but no rings, so there is no nearest outline to return.
  EXPECT_EQ(pick_answer(*make(json::object()), DataCoord(TwoD{0, 0})), "none");
  // With both children off the rings are still present in the parameters, yet nothing remains to
  // answer for them.
  json neither = base;
  neither["filled"] = false;
  neither["stroked"] = false;
  EXPECT_EQ(pick_answer(*make(neither), DataCoord(TwoD{0.5f, 0.5f})), "none");
}

// ---- Raster --------------------------------------------------------------------------------------

namespace {

// Coordinates are plot pixels with y pointing up, so tests that read the image convert rows
// themselves. Stroking stays at its default, and a test of fills alone has to turn it off.
json pixel_polygons(std::vector<float> points, std::vector<std::uint32_t> offsets) {
  return {{"data_unit_mode_x", "Pixels"}, {"data_unit_mode_y", "Pixels"},
          {"polygons", f32(std::move(points))}, {"polygon_offsets", u32(std::move(offsets))},
          {"stroke_color", rgb(255, 255, 255)}};
}

// A reference computed on the CPU from the ring's points, independent of how the outline is drawn.
// A ring without points gives infinity, as the loop never lowers it.
float distance_to_ring(const std::vector<glm::vec2>& ring, float x, float y) {
  float best = std::numeric_limits<float>::infinity();
  for (std::size_t j = 0; j < ring.size(); ++j) {
    // The modulo brings in the closing edge: for 3 points, j = 2 joins point 2 back to point 0.
    const glm::vec2 a = ring[j], b = ring[(j + 1) % ring.size()];
    // The helper returns a squared distance, so the root is taken before comparing with pixel
    // lengths.
    best = std::min(best, std::sqrt(dist_sq_to_segment(x, y, a.x, a.y, b.x, b.y)));
  }
  return best;
}

}  // namespace

TEST(PolygonLayerRaster, MiterCornersOfASquareRing) {
  // A square ring 20..80 stroked 10 px wide: the outline is the band between the squares 15..85
  // and 25..75, its outer corners square (a right angle's miter), nothing rounded or cut. The
  // same ring in data units with a data width of 0.1 on the 100 px plot draws the same band.
  json pixels = pixel_polygons({20, 20, 80, 20, 80, 80, 20, 80}, {0, 4});
  pixels["stroke_width"] = uniform_size(10);
  // On the 100 px plot 0.2 maps to 20 px and the width 0.1 to 10 px, so one expected band serves
  // both layers.
  json data = {{"polygons", f32({0.2f, 0.2f, 0.8f, 0.2f, 0.8f, 0.8f, 0.2f, 0.8f})},
               {"polygon_offsets", u32({0, 4})},
               {"stroke_width_unit_mode", "Data"},
               {"stroke_width", uniform_size(0.1f)}};
  for (const json& layer : {pixels, data}) {
    SCOPED_TRACE(layer.dump());
    const Image img = raster(request("PolygonLayer", {layer}, 100, 100));
    int mismatched = 0;
    for (std::uint32_t row = 0; row < 100; ++row) {
      for (std::uint32_t col = 0; col < 100; ++col) {
        // Pixel centre relative to the square's centre at (50, 50), with the row flipped: row 0
        // gives y = 49.5.
        const float x = col + 0.5f - 50, y = 100 - (row + 0.5f) - 50;
        // The larger of the two offsets is constant along a square's outline, so this test
        // describes square corners; a Euclidean distance would describe round ones. The limits are
        // whole numbers and centres end in .5, so no centre falls on an edge.
        const float d = std::max(std::fabs(x), std::fabs(y));
        // Counting the disagreements gives a single failure with a total instead of up to 10,000
        // separate ones.
        mismatched += (d > 25 && d < 35) != (img.alpha(col, row) > 0);
      }
    }
    EXPECT_EQ(mismatched, 0);
    // The total confirms the band's area, 4900 - 2500 = 2400 pixels.
    EXPECT_EQ(img.covered().size(), 70u * 70u - 50u * 50u);
  }
}

TEST(PolygonLayerRaster, SharpMitersStayWithinFourHalfWidths) {
  // A sharp tip at (20, 50), its sides 9.7 degrees off the axis: the full miter would reach
  // half / sin(9.7 deg) = 5.9 half-widths past the tip, to x = 8.2; it is cut at 4, x = 12. Every
  // covered pixel lies within 4 half-widths of the outline, and the tip still reaches well past
  // one half-width (a miter, not a round or bevelled corner).
  const std::vector<glm::vec2> ring = {{20, 50}, {90, 38}, {90, 62}};
  json layer = pixel_polygons({20, 50, 90, 38, 90, 62}, {0, 3});
  // Widths are given in full but the miter limit is measured in half-widths, so the stroke is 4 px
  // wide and the limit is 8 px.
  const float half = 2;
  layer["stroke_width"] = uniform_size(2 * half);
  const Image img = raster(request("PolygonLayer", {layer}, 100, 100));
  float farthest = 0, leftmost = 100;
  for (auto [col, row] : img.covered()) {
    const float x = col + 0.5f, y = 100 - (row + 0.5f);
    farthest = std::max(farthest, distance_to_ring(ring, x, y));
    leftmost = std::min(leftmost, x);
  }
  // The slack of 0.75 covers a pixel that is touched only at a corner: its centre can lie half a
  // diagonal, about 0.71, outside the shape.
  EXPECT_LE(farthest, 4 * half + 0.75f);
  // The tip must pass x = 16, which is two half-widths out; a round corner would stop at 18.
  EXPECT_LT(leftmost, 20 - 2 * half);
  // The cut lies at x = 12, and the pixel column touching it from the left has its centre at 11.5.
  EXPECT_GE(leftmost, 20 - 4 * half - 0.5f);
  // The perimeter is about 166 px, so a 4 px stroke covers somewhat over 600 pixels; the floor
  // catches an outline with a side missing.
  EXPECT_GT(img.covered().size(), 400u);
}

TEST(PolygonLayerRaster, RingsFilledAndOutlinedByTheirOwnElement) {
  // Ring 0: square 10..30; ring 1: empty; ring 2: square 50..70; ring 3: square 80..95 filtered
  // out. Fill and stroke colours are read at the ring's own index.
  json layer = pixel_polygons({10, 10, 30, 10, 30, 30, 10, 30, 50, 10, 70, 10, 70, 30, 50, 30,
                               80, 10, 95, 10, 95, 30, 80, 30},
                              {0, 4, 4, 8, 12});
  layer["filled"] = true;
  // Ring 2 must come out blue. If the empty ring were dropped from the numbering, it would read
  // element 1 and turn green.
  layer["fill_color"] = {{"color_mode", "InstancedRgb"},
                         {"color_params", {{"r_values", f32({255, 0, 0, 9})},
                                           {"g_values", f32({0, 255, 0, 9})},
                                           {"b_values", f32({0, 0, 255, 9})}}}};
  // Nearly black shades keep outlines distinct from the saturated fills and from one another, so a
  // pixel names both the child and the element that painted it.
  layer["stroke_color"] = {{"color_mode", "CategoricalCustom"},
                           {"color_params", {{"values", u32({0, 1, 2, 3})},
                                             {"colormap", {{1, 1, 1}, {2, 2, 2}, {3, 3, 3},
                                                           {4, 4, 4}}}}}};
  // A width of 2 covers 1 px on either side of an edge, so ring 0's left side spans x 9 to 11 and
  // pixel column 10, centred at 10.5, shows the outline over the fill.
  layer["stroke_width"] = uniform_size(2);
  layer["filtering_criteria"] = {codes_criteria({1, 1, 1, 0}, {1})};
  const Image img = raster(request("PolygonLayer", {layer}, 100, 40));
  // Canvas row r is plot y 40 - (r + 0.5).
  EXPECT_EQ(img.rgba(20, 20), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(img.rgba(60, 20), (std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_EQ(img.rgba(10, 20), (std::array<int, 4>{1, 1, 1, 255}));  // ring 0's outline, on top
  EXPECT_EQ(img.rgba(70, 20), (std::array<int, 4>{3, 3, 3, 255}));  // ring 2's outline
  EXPECT_EQ(img.alpha(88, 20), 0);                                    // filtered out
  // Column 79 is just outside ring 3 but inside the strip its outline would cover, so this checks
  // that the filter removes the stroke as well as the fill.
  EXPECT_EQ(img.alpha(79, 20), 0);
  // The gap between rings 0 and 2 must stay empty: no edge or triangle may join points of
  // different rings.
  EXPECT_EQ(img.alpha(40, 20), 0);

  // Nested rings are both filled: at half opacity the inner one is covered twice.
  json nested = pixel_polygons({10, 5, 90, 5, 90, 35, 10, 35, 30, 10, 70, 10, 70, 30, 30, 30},
                               {0, 4, 8});
  // Without the outline, alpha comes from the fills alone and the covered area ends exactly at the
  // outer ring.
  nested["stroked"] = false;
  nested["filled"] = true;
  nested["fill_opacity"] = uniform_opacity(0.5f);
  const Image twice = raster(request("PolygonLayer", {nested}, 100, 40));
  // One layer at 0.5 gives 255 * 0.5 = 127.5. Two give 1 - 0.5 * 0.5 = 0.75, or 191.25, so the
  // tolerance of 1 absorbs the rounding.
  EXPECT_NEAR(twice.alpha(20, 20), 128, 1);
  EXPECT_NEAR(twice.alpha(50, 20), 191, 1);
  EXPECT_EQ(twice.covered().size(), 80u * 30u);
}

TEST(PolygonLayerRaster, NoPlotAreaDrawsNothing) {
  // Margins that leave no plot area: neither layer type records a draw, and the call succeeds.
  const json outline = pixel_polygons({1, 1, 8, 1, 8, 8}, {0, 3});
  // On the 20 px canvas these leave a width of 0, a height of 0, and a width of 20 - 30 + 5 = -5.
  // The negative one matters separately, since a check for zero alone would let it through.
  const std::vector<json> margins = {
      {{"margin_left", 20}},
      {{"margin_top", 10}, {"margin_bottom", 10}},
      {{"margin_left", 30}, {"margin_right", -5}},
  };
  for (const json& bounds : margins) {
    SCOPED_TRACE(bounds.dump());
    json polygon = outline;
    // Filling is added to the default stroke so that both children meet the empty plot area.
    polygon["filled"] = true;
    polygon["bounds"] = bounds;
    // The curve traces the same three corners, which lie inside the 20 px canvas, so an empty
    // image is not just a shape placed out of view.
    json curve = {{"filled", true},
                  {"bounds", bounds},
                  {"data_unit_mode_x", "Pixels"},
                  {"data_unit_mode_y", "Pixels"},
                  {"commands",
                   {{{"type", "move_to"}, {"x", 1}, {"y", 1}},
                    {{"type", "line_to"}, {"x", 8}, {"y", 1}},
                    {{"type", "line_to"}, {"x", 8}, {"y", 8}}}}};
    EXPECT_TRUE(raster(request("PolygonLayer", {polygon}, 20, 20)).covered().empty());
    EXPECT_TRUE(raster(request("CurveLayer", {curve}, 20, 20)).covered().empty());
  }
}
