// CurveLayer and its stroked and filled sub-layers: construction checks through the registered
// constructor, the children asked for, the geometry the GPU draws are given, exact SVG text, the
// pick rules, and raster output on the real device (expected pixels computed here from the
// geometry).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "core/composite_layers/curve_layer.hpp"
#include "tests/cpp/layer_test_support.hpp"

using namespace vorla;
using namespace vorla::test;

namespace {

json move(float x, float y) { return {{"type", "move_to"}, {"x", x}, {"y", y}}; }
json line(float x, float y) { return {{"type", "line_to"}, {"x", x}, {"y", y}}; }
json quad(float x1, float y1, float x, float y) {
  return {{"type", "quadratic_to"}, {"x1", x1}, {"y1", y1}, {"x", x}, {"y", y}};
}
json close() { return {{"type", "close"}}; }

// A closed axis-aligned square from (x0, y0) to (x1, y1), counter-clockwise.
std::vector<json> square(float x0, float y0, float x1, float y1) {
  return {move(x0, y0), line(x1, y0), line(x1, y1), line(x0, y1), close()};
}
std::vector<json> joined(std::vector<std::vector<json>> parts) {
  std::vector<json> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::unique_ptr<CurveLayer> make(const json& params, ViewParams view = {}) {
  return CurveLayer::create(view, read::from_json<CurveLayerParams>(params));
}

json instanced_rgb(std::vector<float> v) {
  return {{"color_mode", "InstancedRgb"},
          {"color_params", {{"r_values", f32(v)}, {"g_values", f32(v)}, {"b_values", f32(v)}}}};
}

}  // namespace

// ---- Construction --------------------------------------------------------------------------------

TEST(CurveLayerConstruction, ChecksInOrderWithExactMessages) {
  const json two = f32({1, 2});
  const std::vector<json> cmds = {move(0, 0), line(1, 1)};
  struct Case {
    const char* name;
    json params;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"defaults", json::object(), ""},
      {"data stroke width with data axes", {{"stroke_width_unit_mode", "Data"}}, ""},
      {"the unit rule holds without any child",
       {{"stroke_width_unit_mode", "Data"}, {"data_unit_mode_y", "Normalized"},
        {"stroked", false}},
       "stroke_width_unit_mode cannot be 'data' when data_unit_mode is 'pixels' or 'normalized'"},
      {"a stroke width column holds one value",
       {{"commands", cmds}, {"stroke_width", instanced_size({1, 2})}},
       "assertion `left == right` failed: SizeMode values has length 2 but layer has 1 "
       "elements\n  left: 2\n right: 1"},
      {"the stroke colour is checked before the width",
       {{"stroke_color", instanced_rgb({1, 2})}, {"stroke_width", instanced_size({1, 2})}},
       "assertion `left == right` failed: ColorMode r_values has length 2 but layer has 1 "
       "elements\n  left: 2\n right: 1"},
      {"stroke columns are not read without the stroked child",
       {{"stroked", false}, {"stroke_width", instanced_size({1, 2})}},
       ""},
      {"a fill colour column holds one value",
       {{"stroked", false}, {"filled", true}, {"fill_color", instanced_rgb({1, 2, 3})}},
       "assertion `left == right` failed: ColorMode r_values has length 3 but layer has 1 "
       "elements\n  left: 3\n right: 1"},
      {"a fill opacity column holds one value",
       {{"stroked", false},
        {"filled", true},
        {"fill_opacity",
         {{"opacity_mode", "InstancedOpacity"}, {"opacity_params", {{"values", f32({})}}}}}},
       "assertion `left == right` failed: OpacityMode values has length 0 but layer has 1 "
       "elements\n  left: 0\n right: 1"},
      {"criteria of the filled child",
       {{"stroked", false}, {"filled", true},
        {"filtering_criteria", {codes_criteria({1, 2}, {1})}}},
       "assertion `left == right` failed: EmphasisCriteria codes has length 2 but layer has 1 "
       "elements\n  left: 2\n right: 1"},
      {"one-value columns pass",
       {{"filled", true},
        {"fill_color", instanced_rgb({1})},
        {"stroke_width", instanced_size({3})},
        {"selection_criteria", {codes_criteria({1}, {1})}}},
       ""},
      {"subdivisions that flatten into too many points",
       {{"commands", cmds}, {"subdivisions", 4294967295u}},
       "subdivisions (4294967295) times the curve's 1 cubic segments is more than 10000000 "
       "points"},
      {"subdivisions are checked for the filled child too",
       {{"commands", cmds}, {"stroked", false}, {"filled", true}, {"subdivisions", 20000000}},
       "subdivisions (20000000) times the curve's 1 cubic segments is more than 10000000 "
       "points"},
      {"not a record", json(3),
       unwrap_message("invalid type: integer `3`, expected struct CurveLayerParams")},
      {"array longer than the record", json::array({"", nullptr, "Data", "Data", "Pixels", nullptr,
                                                    json::array(), 32, true, false, nullptr,
                                                    nullptr, nullptr, nullptr, nullptr,
                                                    json::array(), json::array(), nullptr,
                                                    nullptr, nullptr, nullptr, nullptr, true, true,
                                                    false, false, false, 0}),
       unwrap_message("invalid length 28, expected fewer elements in array")},
      {"a command without its field", {{"commands", {move(0, 0), {{"type", "line_to"}, {"x", 1}}}}},
       unwrap_message("missing field `y`")},
      {"negative subdivisions", {{"subdivisions", -1}},
       unwrap_message("invalid value: integer `-1`, expected u32")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(construction_failure("CurveLayer", c.params), c.message) << c.name;
  }
}

TEST(CurveLayerConstruction, ChildrenFollowStrokedAndFilled) {
  struct Case {
    json params;
    const char* stroked_id;  // nullptr: no such child
    const char* filled_id;
  };
  const std::vector<Case> cases = {
      {{{"layer_id", "c"}}, "c_stroked", nullptr},
      {{{"layer_id", "c"}, {"filled", true}}, "c_stroked", "c_filled"},
      {{{"layer_id", "c"}, {"stroked", false}, {"filled", true}}, nullptr, "c_filled"},
      {{{"layer_id", "c"}, {"stroked", false}}, nullptr, nullptr},
      {{{"filled", true}}, "_stroked", "_filled"},
  };
  for (const auto& c : cases) {
    auto layer = make(c.params);
    SCOPED_TRACE(c.params.dump());
    ASSERT_EQ(layer->stroked_layer().has_value(), c.stroked_id != nullptr);
    ASSERT_EQ(layer->filled_layer().has_value(), c.filled_id != nullptr);
    if (c.stroked_id) {
      EXPECT_EQ(layer->stroked_layer()->params().layer_id, c.stroked_id);
    }
    if (c.filled_id) {
      EXPECT_EQ(layer->filled_layer()->params().layer_id, c.filled_id);
    }
  }

  // The children share the parent's command list instead of copying it.
  auto both = make({{"filled", true}, {"commands", square(0, 0, 1, 1)}});
  EXPECT_EQ(both->stroked_layer()->params().commands.items.get(),
            both->params().commands.items.get());
  EXPECT_EQ(both->filled_layer()->params().commands.items.get(),
            both->params().commands.items.get());

  // A null width or opacity leaves the child without that mode, though the record has defaults.
  auto nulls = make({{"stroke_width", nullptr}, {"fill_opacity", nullptr}, {"filled", true}});
  EXPECT_FALSE(nulls->stroked_layer()->params().stroke_width);
  EXPECT_TRUE(nulls->stroked_layer()->params().stroke_opacity);
  EXPECT_FALSE(nulls->filled_layer()->params().fill_opacity);
}

// ---- Geometry ------------------------------------------------------------------------------------

TEST(CurveLayerGeometry, StrokeRecordsSkipLonePoints) {
  // Three subpaths: an L of two segments, a zero-length line (one point after flattening) and a
  // single segment. The lone point adds no point and no segment to the GPU records.
  auto layer = make({{"subdivisions", 1},
                     {"commands",
                      {move(0, 0), line(1, 0), line(1, 1), move(5, 5), line(5, 5), move(2, 2),
                       line(3, 3)}}});
  const auto& stroked = *layer->stroked_layer();
  ASSERT_EQ(stroked.polylines().size(), 3u);
  EXPECT_EQ(stroked.polylines()[1].size(), 1u);
  const CurveStrokeGeometry g = stroked.gpu_geometry();
  EXPECT_EQ(g.points, (std::vector<float>{0, 0, 1, 0, 1, 1, 2, 2, 3, 3}));
  EXPECT_EQ(g.segments, (std::vector<CurveSegmentEntry>{{0, 2, 0}, {0, 2, 1}, {3, 4, 0}}));
}

TEST(CurveLayerGeometry, SubdivisionsZeroActsAsOne) {
  // A quadratic between (0, 0) and (6, 0): one subdivision keeps its end points only.
  const std::vector<json> cmds = {move(0, 0), quad(3, 3, 6, 0), line(6, -2), close()};
  auto zero = make({{"subdivisions", 0}, {"filled", true}, {"commands", cmds}});
  auto one = make({{"subdivisions", 1}, {"filled", true}, {"commands", cmds}});
  const Polyline expected = {{0, 0}, {6, 0}, {6, -2}, {0, 0}};
  EXPECT_EQ(zero->stroked_layer()->polylines().at(0), expected);
  EXPECT_EQ(one->stroked_layer()->polylines().at(0), expected);
  EXPECT_EQ(zero->filled_layer()->vertices().as_f32().span().size(), 6u);  // one triangle

  RenderParams r0 = request("CurveLayer",
                            {{{"subdivisions", 0}, {"data_unit_mode_x", "Pixels"},
                              {"data_unit_mode_y", "Pixels"}, {"commands", cmds}}},
                            20, 20);
  RenderParams r1 = r0;
  std::get<0>(r1.plot.kind).layers[0].layer_params["subdivisions"] = 1;
  EXPECT_EQ(vector_text(r0), vector_text(r1));
  EXPECT_NE(vector_text(r0).find("d=\"M 0 20 L 6 20 L 6 22 L 0 20\""), std::string::npos)
      << vector_text(r0);
}

namespace {

// The triangles of a vertex list as (area, corners), corners rounded to the nearest integer.
double triangle_area_sum(std::span<const float> v) {
  double sum = 0;
  for (std::size_t t = 0; t + 6 <= v.size(); t += 6) {
    sum += std::fabs((v[t + 2] - v[t]) * (v[t + 5] - v[t + 1]) -
                     (v[t + 4] - v[t]) * (v[t + 3] - v[t + 1])) /
           2;
  }
  return sum;
}

}  // namespace

TEST(CurveLayerGeometry, FillTriangles) {
  struct Case {
    const char* name;
    std::vector<json> commands;
    std::size_t triangles;
    double area;
  };
  const std::vector<Case> cases = {
      {"a closed square", square(0, 0, 4, 4), 2, 16},
      {"an unclosed square closes itself", {move(0, 0), line(4, 0), line(4, 4), line(0, 4)}, 2,
       16},
      {"a clockwise square", {move(0, 0), line(0, 4), line(4, 4), line(4, 0), close()}, 2, 16},
      {"nested squares are both filled", joined({square(0, 0, 4, 4), square(1, 1, 3, 3)}), 4, 20},
      {"a line back and forth has no area", {move(0, 0), line(4, 0), line(0, 0)}, 0, 0},
      {"two points make no ring", {move(0, 0), line(4, 4)}, 0, 0},
      {"collinear points have no area", {move(0, 0), line(1, 1), line(2, 2), line(3, 3)}, 0, 0},
      {"a concave L",
       {move(0, 0), line(2, 0), line(2, 1), line(1, 1), line(1, 2), line(0, 2), close()}, 4, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto layer = make({{"stroked", false}, {"filled", true}, {"commands", c.commands}});
    const FilledCurveLayer& f = *layer->filled_layer();
    const auto v = f.vertices().as_f32();
    ASSERT_EQ(v.size(), 6 * c.triangles);
    EXPECT_EQ(f.vertices().type(), NumericType::Float32);
    EXPECT_DOUBLE_EQ(triangle_area_sum(v.span()), c.area);
    // Every corner is a point of the curve, and every corner's colour index is element 0.
    EXPECT_EQ(f.vertex_color_index().type(), NumericType::Uint32);
    ASSERT_EQ(f.vertex_color_index().size(), 3 * c.triangles);
    for (std::size_t i = 0; i < f.vertex_color_index().size(); ++i) {
      EXPECT_EQ(f.vertex_color_index().get_f64(i), 0.0);
    }
    for (std::size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i], std::round(v[i]));
  }
}

// ---- SVG -----------------------------------------------------------------------------------------

TEST(CurveLayerSvg, PathDataOfEverySample) {
  // 100 x 50 canvas, pixel units: an L with two samples per segment (the midpoints are written),
  // then a second subpath; y is flipped into the group (50 - y).
  json layer = {{"layer_id", "c"},
                {"data_unit_mode_x", "Pixels"},
                {"data_unit_mode_y", "Pixels"},
                {"subdivisions", 2},
                {"stroke_color", rgb(1, 2, 3)},
                {"stroke_width", uniform_size(2.5f)},
                {"stroke_opacity", uniform_opacity(0.5f)},
                {"commands", {move(10, 10), line(30, 10), line(30, 40), move(1, 2), line(1, 2)}}};
  const std::string stroke =
      "fill=\"none\" opacity=\"1\" stroke=\"rgb(1, 2, 3)\" stroke-linecap=\"round\" "
      "stroke-linejoin=\"round\" stroke-opacity=\"0.5\" stroke-width=\"2.5\"/>\n";
  EXPECT_EQ(vector_text(request("CurveLayer", {layer}, 100, 50)),
            layer_group_text("c_stroked", 100, 50,
                             "<path d=\"M 10 40 L 20 40 L 30 40 L 30 25 L 30 10\" " + stroke +
                                 // A zero-length line is still written, sample by sample.
                                 "<path d=\"M 1 48 L 1 48 L 1 48\" " + stroke));

  // Filled and stroked: the fill group comes first; both share the one clip rectangle.
  json both = {{"layer_id", "c"},
               {"data_unit_mode_x", "Pixels"},
               {"data_unit_mode_y", "Pixels"},
               {"subdivisions", 1},
               {"filled", true},
               {"fill_color", rgb(9, 8, 7)},
               {"fill_opacity", uniform_opacity(0.25f)},
               {"stroke_width", nullptr},
               {"commands", square(0, 0, 10, 10)}};
  const std::string square_d = "M 0 50 L 10 50 L 10 40 L 0 40 L 0 50";
  EXPECT_EQ(vector_text(request("CurveLayer", {both}, 100, 50)),
            "<g>\n<defs>\n<clipPath id=\"c_filled_clip_path\">\n<rect height=\"50\" "
            "width=\"100\" x=\"0\" y=\"0\"/>\n</clipPath>\n</defs>\n<g height=\"50\" "
            "width=\"100\">\n<g clip-path=\"url(#c_filled_clip_path)\" "
            "transform=\"translate(0,0)\">\n<path d=\"" +
                square_d +
                "\" fill=\"rgb(9, 8, 7)\" fill-opacity=\"0.25\" opacity=\"1\"/>\n</g>\n<g "
                "clip-path=\"url(#c_filled_clip_path)\" transform=\"translate(0,0)\">\n<path d=\"" +
                square_d +
                "\" fill=\"none\" opacity=\"1\" stroke=\"rgb(0, 0, 0)\" stroke-linecap=\"round\" "
                "stroke-linejoin=\"round\" stroke-width=\"1\"/>\n</g>\n</g>\n</g>");
}

TEST(CurveLayerSvg, EmphasisAndUnits) {
  // Plot area 80 x 40 at (10, 5); data 0..1 spans it (aspect ignored).
  json layer = {{"layer_id", "e"},
                {"bounds", {{"margin_left", 10}, {"margin_right", 10}, {"margin_top", 5},
                            {"margin_bottom", 5}}},
                {"subdivisions", 1},
                {"filled", true},
                {"commands", {move(0.25f, 0.5f), line(0.75f, 0.5f), line(0.75f, 1)}},
                {"selection_criteria", {codes_criteria({0}, {1})}},  // unselected
                {"background_stroke_color", {7, 8, 9}},
                {"background_stroke_width", 3},
                {"enable_background_stroke_width", true},
                {"background_fill_opacity", 0.2f},
                {"enable_background_fill_opacity", true},
                {"enable_background_fill_color", false},
                {"fill_color", rgb(50, 60, 70)},
                {"stroke_width_unit_mode", "Normalized"},
                {"stroke_width", uniform_size(0.5f)}};
  const std::string text = vector_text(request("CurveLayer", {layer}, 100, 50));
  const std::string d = "d=\"M 20 20 L 60 20 L 60 0\"";
  // Fill: own colour (the background colour is disabled), background opacity 0.2 as its 64-bit
  // widening. Stroke: background colour and width 3 (a fraction of the plot height, 120 px).
  EXPECT_NE(text.find("<path " + d + " fill=\"rgb(50, 60, 70)\" fill-opacity=\"0.20000000298023224\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<path " + d + " fill=\"none\" opacity=\"1\" stroke=\"rgb(7, 8, 9)\" "
                                     "stroke-linecap=\"round\" stroke-linejoin=\"round\" "
                                     "stroke-width=\"120\"/>"),
            std::string::npos)
      << text;

  // Filtered out: both groups are written, empty.
  layer["filtering_criteria"] = {codes_criteria({0}, {1})};
  const std::string none = vector_text(request("CurveLayer", {layer}, 100, 50));
  EXPECT_EQ(none.find("<path"), std::string::npos) << none;
  EXPECT_NE(none.find("translate(10,5)"), std::string::npos) << none;
}

// ---- Pick ----------------------------------------------------------------------------------------

namespace {

std::string pick_answer(PreparedAndDraw& layer, std::optional<DataCoord> at) {
  auto r = layer.pick(0, 0, at);
  if (!r) return "none";
  std::string out = r->layer_id;
  for (const auto& [k, v] : r->info) out += " " + k + "=" + v;
  return out;
}

}  // namespace

TEST(CurveLayerPick, InsideAnswersTheFillElseTheNearestSegment) {
  // An outer square 0.125..0.875 and an inner one 0.375..0.625 (exact in binary, so equal
  // distances are equal); one sample per segment, so the outer outline's segments are bottom 0,
  // right 1, top 2, left 3.
  const json cmds =
      joined({square(0.125f, 0.125f, 0.875f, 0.875f), square(0.375f, 0.375f, 0.625f, 0.625f)});
  json both = {{"layer_id", "c"}, {"subdivisions", 1}, {"filled", true}, {"commands", cmds}};
  auto layer = make(both);
  struct Case {
    TwoD at;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {{0.5f, 0.5f}, "c_filled subpath_index=1"},  // inside both: the later subpath
      {{0.15f, 0.5f}, "c_filled subpath_index=0"},  // the outline is nearer, the fill answers
      {{0.95f, 0.5f}, "c_stroked segment_index=1 subpath_index=0"},
      {{50.0f, 0.5f}, "c_stroked segment_index=1 subpath_index=0"},  // any distance
      {{1.0f, 1.0f}, "c_stroked segment_index=1 subpath_index=0"},   // a tie: the lower segment
      {{0.5f, -3.0f}, "c_stroked segment_index=0 subpath_index=0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pick_answer(*layer, DataCoord(c.at)), c.expected) << c.at.x << "," << c.at.y;
  }

  // A tie between subpaths keeps the earlier one; segment indices count flattened pieces.
  auto twice = make({{"subdivisions", 2},
                     {"commands", joined({{move(0, 0), line(1, 0)}, {move(0, 2), line(1, 2)}})}});
  EXPECT_EQ(pick_answer(*twice, DataCoord(TwoD{0.75f, 1})),
            "_stroked segment_index=1 subpath_index=0");

  // The fill alone answers only inside.
  both["stroked"] = false;
  auto filled = make(both);
  EXPECT_EQ(pick_answer(*filled, DataCoord(TwoD{0.95f, 0.5f})), "none");
  EXPECT_EQ(pick_answer(*filled, DataCoord(TwoD{0.2f, 0.5f})), "c_filled subpath_index=0");

  // A zero-area subpath still counts for the even-odd test's subpath numbering.
  auto counted = make({{"filled", true},
                       {"commands", joined({{move(0, 0), line(1, 0), line(0, 0)},
                                            square(0, 0, 1, 1)})}});
  EXPECT_EQ(pick_answer(*counted, DataCoord(TwoD{0.5f, 0.5f})), "_filled subpath_index=1");
}

TEST(CurveLayerPick, NoAnswerWithoutAPlanarDataPoint) {
  const json cmds = square(0, 0, 1, 1);
  struct Case {
    const char* name;
    json params;
    std::optional<DataCoord> at;
  };
  const json singular = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const std::vector<Case> cases = {
      {"a 3-D point", {{"filled", true}, {"commands", cmds}}, DataCoord(ThreeD{0.5f, 0.5f, 0})},
      {"no point", {{"filled", true}, {"commands", cmds}}, std::nullopt},
      {"pixel units",
       {{"filled", true}, {"commands", cmds}, {"data_unit_mode_x", "Pixels"}},
       DataCoord(TwoD{0.5f, 0.5f})},
      {"normalized units",
       {{"filled", true}, {"commands", cmds}, {"data_unit_mode_y", "Normalized"}},
       DataCoord(TwoD{0.5f, 0.5f})},
      {"a singular model matrix",
       {{"filled", true}, {"commands", cmds}, {"model_matrix", singular}},
       DataCoord(TwoD{0.5f, 0.5f})},
      {"filtered out",
       {{"filled", true}, {"commands", cmds}, {"filtering_criteria", {codes_criteria({2}, {1})}}},
       DataCoord(TwoD{0.5f, 0.5f})},
      {"no commands", {{"filled", true}}, DataCoord(TwoD{0.5f, 0.5f})},
      {"no children", {{"stroked", false}, {"commands", cmds}}, DataCoord(TwoD{0.5f, 0.5f})},
  };
  for (const auto& c : cases) {
    auto layer = make(c.params);
    EXPECT_EQ(pick_answer(*layer, c.at), "none") << c.name;
  }

  // The model matrix is undone before the tests: scaled by 2, the square reaches 2.
  auto scaled = make({{"filled", true},
                      {"stroked", false},
                      {"commands", cmds},
                      {"model_matrix", {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}});
  EXPECT_EQ(pick_answer(*scaled, DataCoord(TwoD{1.5f, 1.5f})), "_filled subpath_index=0");
}

// ---- Raster --------------------------------------------------------------------------------------

namespace {

struct Seg {
  float ax, ay, bx, by;
};

float distance_to(const std::vector<Seg>& segs, float x, float y) {
  float best = std::numeric_limits<float>::infinity();
  for (const Seg& s : segs) {
    const double dx = s.bx - s.ax, dy = s.by - s.ay;
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((x - s.ax) * dx + (y - s.ay) * dy) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    const double cx = s.ax + t * dx - x, cy = s.ay + t * dy - y;
    best = std::min(best, static_cast<float>(std::sqrt(cx * cx + cy * cy)));
  }
  return best;
}

// Commands in plot pixels (y up) drawn with one sample per segment.
json pixel_curve(std::vector<json> commands, float width) {
  return {{"data_unit_mode_x", "Pixels"}, {"data_unit_mode_y", "Pixels"},
          {"subdivisions", 1},           {"stroke_color", rgb(250, 120, 10)},
          {"stroke_width", uniform_size(width)}, {"commands", std::move(commands)}};
}

}  // namespace

TEST(CurveLayerRaster, StrokeCoversThePointsWithinHalfItsWidth) {
  // A round-joined, round-capped stroke is the set of points within half its width of the
  // polyline. Pixel centres within a hair of that boundary may fall either way (the arcs are
  // polygons of 16 steps per half turn).
  struct Case {
    const char* name;
    std::vector<json> commands;
    std::vector<Seg> segments;
  };
  const std::vector<Case> cases = {
      {"one straight segment is a capsule", {move(20, 30), line(100, 30)}, {{20, 30, 100, 30}}},
      {"a right angle turns round",
       {move(20, 10), line(60, 10), line(60, 50)},
       {{20, 10, 60, 10}, {60, 10, 60, 50}}},
      {"a sharp turn",
       {move(20, 10), line(100, 30), line(20, 50)},
       {{20, 10, 100, 30}, {100, 30, 20, 50}}},
      {"a hairpin doubles back on itself",
       {move(20, 30), line(100, 30), line(20, 30)},
       {{20, 30, 100, 30}}},
      {"a closed triangle",
       {move(20, 10), line(100, 12), line(60, 50), close()},
       {{20, 10, 100, 12}, {100, 12, 60, 50}, {60, 50, 20, 10}}},
      {"two subpaths are not joined",
       {move(10, 10), line(40, 10), move(80, 50), line(110, 50)},
       {{10, 10, 40, 10}, {80, 50, 110, 50}}},
  };
  const float half = 5;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Image img = raster(request("CurveLayer", {pixel_curve(c.commands, 2 * half)}, 120, 60));
    int inside = 0, mismatched = 0;
    for (std::uint32_t row = 0; row < img.height; ++row) {
      for (std::uint32_t col = 0; col < img.width; ++col) {
        const float d = distance_to(c.segments, col + 0.5f, img.height - (row + 0.5f));
        if (std::fabs(d - half) < 0.15f) continue;
        const bool expected = d < half;
        inside += expected;
        if (expected != (img.alpha(col, row) > 0)) {
          ++mismatched;
          ADD_FAILURE() << "pixel " << col << "," << row << " at distance " << d;
          if (mismatched > 5) return;
        }
      }
    }
    EXPECT_GT(inside, 300);
    // Colour and opacity are the stroke's wherever it covers (one draw, no blending of overlaps
    // into other colours).
    for (auto [col, row] : img.covered()) {
      ASSERT_EQ(img.rgba(col, row), (std::array<int, 4>{250, 120, 10, 255})) << col << "," << row;
    }
  }
}

TEST(CurveLayerRaster, TranslucentStrokeCoversEachPixelOnce) {
  // SVG strokes a path as one shape: each pixel takes the opacity once, alpha 128 at 0.5. With the
  // default 32 samples per segment a line_to's samples bunch up a fraction of a pixel apart near
  // its ends, where the strips of neighbouring samples lie over one another.
  struct Case {
    const char* name;
    std::vector<json> commands;
  };
  const std::vector<Case> cases = {
      {"a caret of two lines", {move(20, 10), line(60, 44), line(100, 10)}},
      {"a quadratic curve", {move(10, 10), quad(60, 80, 110, 10)}},
      {"a path crossing itself", {move(20, 10), line(100, 44), line(100, 10), line(20, 44)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json layer = {{"data_unit_mode_x", "Pixels"}, {"data_unit_mode_y", "Pixels"},
                  {"stroke_color", rgb(250, 120, 10)}, {"stroke_width", uniform_size(16)},
                  {"commands", c.commands}};
    const Image opaque = raster(request("CurveLayer", {layer}, 120, 60));
    layer["stroke_opacity"] = uniform_opacity(0.5f);
    const Image translucent = raster(request("CurveLayer", {layer}, 120, 60));
    const auto covered = opaque.covered();
    EXPECT_GT(covered.size(), 1000u);
    EXPECT_EQ(translucent.covered(), covered);
    std::map<int, std::size_t> alphas;
    for (auto [col, row] : translucent.covered()) ++alphas[translucent.alpha(col, row)];
    EXPECT_EQ(alphas, (std::map<int, std::size_t>{{128, covered.size()}}));
  }
}

TEST(CurveLayerRaster, WidthUnits) {
  // A plot area 500 px high: a normalized width of 0.01 is 5 px whatever the camera does to the
  // data; a data width of 0.02 is 10 px, and zoomed threefold by the camera it is 30 px.
  struct Case {
    const char* name;
    json layer;
    RenderParams params;
    int rows;
  };
  json pixels = pixel_curve({move(5, 250.5f), line(35, 250.5f)}, 0.01f);
  pixels["stroke_width_unit_mode"] = "Normalized";
  json data = {{"stroke_width_unit_mode", "Normalized"}, {"stroke_width", uniform_size(0.01f)},
               {"commands", {move(0.3f, 0.501f), line(0.7f, 0.501f)}}};
  RenderParams zoomed = request("CurveLayer", {data}, 40, 500);
  zoomed.camera_view = std::array<float, 16>{3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  json data_width = data;
  data_width["stroke_width_unit_mode"] = "Data";
  data_width["stroke_width"] = uniform_size(0.02f);
  data_width["commands"] = {move(0.3f, 0.5f), line(0.7f, 0.5f)};
  RenderParams data_zoomed = request("CurveLayer", {data_width}, 40, 500);
  data_zoomed.camera_view = zoomed.camera_view;
  const std::vector<Case> cases = {
      {"pixel coordinates", pixels, request("CurveLayer", {pixels}, 40, 500), 5},
      {"data coordinates under a zooming camera", data, zoomed, 5},
      {"a data width", data_width, request("CurveLayer", {data_width}, 40, 500), 10},
      {"a data width under a zooming camera", data_width, data_zoomed, 30},
  };
  for (const auto& c : cases) {
    const Image img = raster(c.params);
    int rows = 0;
    for (std::uint32_t row = 0; row < img.height; ++row) rows += img.alpha(20, row) > 0;
    EXPECT_EQ(rows, c.rows) << c.name;
  }
}

TEST(CurveLayerRaster, FilledShapesAndEmphasis) {
  // A closed square 10..40 in pixels: its 900 pixel centres, nothing else.
  json square_fill = pixel_curve(square(10, 10, 40, 40), 1);
  square_fill["stroked"] = false;
  square_fill["filled"] = true;
  square_fill["fill_color"] = rgb(30, 60, 90);
  Image img = raster(request("CurveLayer", {square_fill}, 60, 50));
  EXPECT_EQ(img.covered().size(), 900u);
  EXPECT_EQ(img.rgba(10, 10), (std::array<int, 4>{30, 60, 90, 255}));  // plot (10.5, 39.5)
  EXPECT_EQ(img.alpha(9, 10), 0);
  EXPECT_EQ(img.alpha(40, 39), 0);

  // Nested subpaths are both filled: at half opacity the inner square is covered twice.
  json nested = square_fill;
  nested["commands"] = joined({square(10, 10, 40, 40), square(20, 20, 30, 30)});
  nested["fill_opacity"] = uniform_opacity(0.5f);
  img = raster(request("CurveLayer", {nested}, 60, 50));
  EXPECT_NEAR(img.alpha(15, 25), 128, 1);  // outer only
  EXPECT_NEAR(img.alpha(25, 25), 191, 1);  // both: 0.5 + 0.5 * 0.5
  EXPECT_EQ(img.covered().size(), 900u);

  // Unselected: the background opacity; filtered out: nothing at all.
  json unselected = square_fill;
  unselected["selection_criteria"] = {codes_criteria({0}, {1})};
  unselected["background_fill_opacity"] = 0.2f;
  unselected["enable_background_fill_opacity"] = true;
  img = raster(request("CurveLayer", {unselected}, 60, 50));
  EXPECT_NEAR(img.alpha(25, 25), 51, 1);
  EXPECT_NEAR(img.rgba(25, 25)[0], 200, 2);  // the default background colour
  json filtered = square_fill;
  filtered["filtering_criteria"] = {codes_criteria({0}, {1})};
  filtered["stroked"] = true;
  EXPECT_TRUE(raster(request("CurveLayer", {filtered}, 60, 50)).covered().empty());

  // The fill is drawn before the stroke: the outline's colour lies on top.
  json both = square_fill;
  both["stroked"] = true;
  both["stroke_width"] = uniform_size(4);
  img = raster(request("CurveLayer", {both}, 60, 50));
  EXPECT_EQ(img.rgba(11, 25), (std::array<int, 4>{250, 120, 10, 255}));
  EXPECT_EQ(img.rgba(25, 25), (std::array<int, 4>{30, 60, 90, 255}));
}
