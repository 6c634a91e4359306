// The colour bar and point-size legends: the children a prepare builds inside the legend's own
// box (title, bar or marks, axis or labels), read back through the registered constructors, the
// construction failures, and the colour bar's raster output.
#include <gtest/gtest.h>

#include <cmath>

#include "core/colormaps_quantitative.hpp"
#include "core/composite_layers/axis_linear_layer.hpp"
#include "core/composite_layers/legend_colormap_quantitative_layer.hpp"
#include "core/composite_layers/legend_point_size_quantitative_layer.hpp"
#include "core/layers/bitmap_layer.hpp"
#include "core/layers/line_layer.hpp"
#include "core/layers/point_layer.hpp"
#include "core/layers/text_layer.hpp"
#include "tests/cpp/layer_test_support.hpp"

using namespace vorla;
using namespace vorla::test;

namespace {

// All four margins are a non-zero 33 so that a legend that did use them would miss the expected
// positions, such as the bar starting at x 0 when no bounds are given.
ViewParams canvas(std::uint32_t w, std::uint32_t h) {
  ViewParams v;
  v.width = w;
  v.height = h;
  // The view's margins play no part in a legend's layout.
  v.margins = MarginParams{33.0f, 33.0f, 33.0f, 33.0f};
  return v;
}

// Fetches child i as an L. An index past the end throws from at(), and a child of another type
// throws here with its index, so a changed child order fails the test with a message instead of
// dereferencing null. The reference points into the layer owned by the vector and is valid only
// while that layer lives.
template <class L>
const L& child(const std::vector<LayerPtr>& children, std::size_t i) {
  const L* typed = dynamic_cast<const L*>(children.at(i).get());
  if (!typed) throw std::logic_error("child " + std::to_string(i) + " has another type");
  return *typed;
}

// Builds a layer through the registry and runs its prepare to the end, because the tests read
// children that exist only after it. No GPU context is passed, so this covers layout alone. The
// holder owns the layer behind the returned reference: it must outlive every use of the result,
// and assigning it again destroys the earlier layer. A registered type that does not build an L
// makes the reference cast throw.
template <class L>
const L& prepared(const std::string& type, const json& params, const ViewParams& view,
                  LayerPtr& holder) {
  holder = find_layer_type(type).constructor(params, view);
  run(holder->prepare(nullptr));
  return dynamic_cast<const L&>(*holder);
}

// Copies a column into a plain vector that can be compared with ==. The converted column stays in
// a named local so that both iterators come from the same live object while the copy is made.
std::vector<float> values(const NumericData& column) {
  const auto v = column.as_f32();
  return {v.span().begin(), v.span().end()};
}

}  // namespace

// ---- Colour bar legend ---------------------------------------------------------------------------

TEST(LegendColormap, EndLabels) {
  struct Case {
    const char* name;
    json scale;  // null: none
    std::vector<std::string> labels;
  };
  // Whole domain ends print without decimals and fractional ones with two, so 0.5 becomes "0.50".
  // Without a scale the labels are those of the domain 0 to 1.
  const std::vector<Case> cases = {
      {"no scale", nullptr, {"0", "1"}},
      {"whole ends", {{"domain", {0, 250}}, {"range", {0, 1}}, {"clamp", false}}, {"0", "250"}},
      {"fractional ends", {{"domain", {0.5, 2.25}}, {"range", {0, 1}}, {"clamp", true}},
       {"0.50", "2.25"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LayerPtr holder;
    const auto& legend = prepared<LegendColormapQuantitativeLayer>(
        "LegendColormapQuantitativeLayer", {{"layer_id", "cm"}, {"scale", c.scale}},
        canvas(200, 60), holder);
    ASSERT_EQ(legend.children().size(), 2u);  // no title
    // With no title, child 0 is the gradient bar and child 1 the axis. Inside the axis, child 0
    // holds the lines and child 1 the labels.
    const auto& axis = child<AxisLinearLayer>(legend.children(), 1);
    EXPECT_EQ(axis.params().layer_id, "cm_legend_colormap_quantitative_layer_axis_sublayer");
    const auto& labels = child<TextLayer>(axis.children(), 1).params();
    EXPECT_EQ(*labels.text_vec, c.labels);
  }
}

TEST(LegendColormap, BarAndAxisInTheBox) {
  // Canvas 200 x 100 (y up). The bar lies 16 px below the box's top, title or not; the axis line
  // 2 px beyond the bar, its ticks at the line's ends.
  struct Case {
    const char* name;
    json params;
    // Without bounds the bar's top is 100 - 16 = 84 and its thickness 14, which gives y 70 to 84;
    // the axis line then lies at 70 - 2 = 68.
    std::array<float, 4> bar;   // x0, x1, y0, y1
    std::array<float, 4> line;  // the axis line: x0, y0, x1, y1
    bool vertical;
    bool titled;
  };
  // In the titled case the box's top is 100 - 5 = 95, so the bar spans 79 down to 65 with its line
  // at 63, and x runs from 10 to 200 - 20 = 180; the bottom margin of 40 moves nothing. In the
  // vertical case the bar is 12 to 12 + 14 = 26 wide with its line at 28, and it reaches from 0,
  // as no bottom margin is given, up to 100 - 8 - 16 = 76.
  const std::vector<Case> cases = {
      {"no bounds: the whole canvas", json::object(), {0, 200, 70, 84}, {0, 68, 200, 68}, false,
       false},
      {"a box and a title",
       {{"title", "Score"},
        {"bounds",
         {{"margin_left", 10}, {"margin_right", 20}, {"margin_top", 5}, {"margin_bottom", 40}}}},
       {10, 180, 65, 79},
       {10, 63, 180, 63},
       false,
       true},
      {"vertical with left and top margins only",
       {{"orientation", "Vertical"}, {"bounds", {{"margin_left", 12}, {"margin_top", 8}}}},
       {12, 26, 0, 76},
       {28, 0, 28, 76},
       true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json params = c.params;
    // The id is added to a copy of the parameters; the sublayer ids checked below are this text
    // followed by a fixed suffix.
    params["layer_id"] = "cm";
    LayerPtr holder;
    const auto& legend = prepared<LegendColormapQuantitativeLayer>(
        "LegendColormapQuantitativeLayer", params, canvas(200, 100), holder);
    const auto& kids = legend.children();
    ASSERT_EQ(kids.size(), c.titled ? 3u : 2u);
    // Walks the children in the order they were built. A title comes first and shifts the bar and
    // the axis by one place.
    std::size_t next = 0;
    if (c.titled) {
      const TextLayerParams& title = child<TextLayer>(kids, next++).params();
      EXPECT_EQ(title.layer_id, "cm_legend_colormap_quantitative_layer_title_sublayer");
      // The title is anchored at the box's top left corner, x 10 from the left margin and y 100 -
      // 5 = 95. With a Top baseline its text hangs down from there into the 16 px row above the
      // bar.
      EXPECT_EQ(values(title.position_x), std::vector<float>{10});
      EXPECT_EQ(values(title.position_y), std::vector<float>{95});
      EXPECT_EQ(title.text_baseline_mode, TextBaselineMode::Top);
    }
    const BitmapLayerParams& bar = child<BitmapLayer>(kids, next++).params();
    EXPECT_EQ(bar.layer_id, "cm_legend_colormap_quantitative_layer_gradient_sublayer");
    const std::array<float, 16>& m = *bar.model_matrix;
    // The matrix is column-major: m[0] and m[5] scale x and y, m[12] and m[13] place the lower
    // left corner. The image is 256 pixels along the bar and one across, so the scale along the
    // bar is multiplied by 256 while the one across is already the thickness. A bar 200 px long
    // has a scale of 200 / 256 = 0.78125. Multiplying by a power of two rounds nothing here, so
    // exact comparison works.
    const float width = c.vertical ? m[0] : m[0] * 256;
    const float height = c.vertical ? m[5] * 256 : m[5];
    EXPECT_EQ((std::array<float, 4>{m[12], m[12] + width, m[13], m[13] + height}), c.bar);
    // The shape reads channels, rows, columns: a vertical bar is 256 rows of one pixel, a
    // horizontal one a single row of 256.
    EXPECT_EQ(bar.shape, c.vertical ? (std::vector<std::uint32_t>{3, 256, 1})
                                    : (std::vector<std::uint32_t>{3, 1, 256}));

    const auto& axis = child<AxisLinearLayer>(kids, next++);
    EXPECT_EQ(axis.params().position, c.vertical ? AxisPosition::Right : AxisPosition::Bottom);
    const LineLayerParams& lines = child<LineLayer>(axis.children(), 0).params();
    const auto sx = values(lines.source_position_x), sy = values(lines.source_position_y);
    const auto tx = values(lines.target_position_x), ty = values(lines.target_position_y);
    // Entry 0 is the axis line itself and entries 1 and 2 are the ticks at its two ends.
    ASSERT_EQ(sx.size(), 3u);
    EXPECT_EQ((std::array<float, 4>{sx[0], sy[0], tx[0], ty[0]}), c.line);
    // Tick 0 at the line's start, tick 1 at its end.
    EXPECT_EQ(c.vertical ? sy[1] : sx[1], c.vertical ? c.line[1] : c.line[0]);
    EXPECT_EQ(c.vertical ? sy[2] : sx[2], c.vertical ? c.line[3] : c.line[2]);
  }
}

TEST(LegendColormap, GradientSamplesTheColormap) {
  struct Case {
    bool vertical, reverse;
  };
  for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(std::to_string(c.vertical) + std::to_string(c.reverse));
    LegendColormapQuantitativeLayerParams p;
    p.colormap = QuantitativeColormap::Magma;
    p.reverse = c.reverse;
    const LegendColormapQuantitativeLayer legend(canvas(100, 100), p);
    // Calls the bitmap builder directly, so neither the registry nor a prepare is involved.
    const BitmapLayerParams b = legend.build_gradient_bitmap_params(c.vertical, 0, 10, 0, 20);
    const auto bytes = b.data.bytes();
    // Three colour planes of 256 samples each, one byte per value, stored one plane after the
    // other: 3 * 256 = 768.
    ASSERT_EQ(bytes.size(), 768u);
    for (int i : {0, 100, 255}) {
      const float t = static_cast<float>(i) / 255.0f;
      // Reversing mirrors the position in the colormap, not the byte order: sample 100 is taken at
      // 100 / 255 = 0.392, or at 0.608 when reversed.
      const Rgba want = sample(QuantitativeColormap::Magma, c.reverse ? 1.0f - t : t);
      // Vertical sample 0 is therefore stored in the last row, 255, and sample 100 in row 155,
      // which puts the low end at the bottom.
      const int at = c.vertical ? 255 - i : i;  // the image's first row is its top
      for (int plane = 0; plane < 3; ++plane) {
        // In the second plane, sample 100 is byte 256 + 100 = 356 for a horizontal bar and 256 +
        // 155 = 411 for a vertical one. Both sides are compared as ints so that a failure prints
        // numbers, not characters.
        EXPECT_EQ(static_cast<int>(bytes[plane * 256 + at]),
                  static_cast<int>(std::round(want[plane] * 255.0f)))
            << i << " " << plane;
      }
    }
    EXPECT_EQ(b.channel_settings.size(), 3u);
  }
}

TEST(LegendColormap, RasterShowsTheBarLowEndFirst) {
  // A 256 x 60 canvas: the horizontal bar spans y 30..44 from the bottom, that is canvas rows
  // 16..29, and shows the colormap left to right; reversed, right to left.
  for (bool reverse : {false, true}) {
    SCOPED_TRACE(reverse);
    // The canvas is 256 px wide because the gradient has 256 samples: each column then shows one
    // sample, and the expected colour follows from the column number alone.
    RenderParams r = request("LegendColormapQuantitativeLayer",
                             {{{"colormap", "Viridis"}, {"reverse", reverse}}}, 256, 60);
    const Image img = raster(r);
    for (std::uint32_t col : {2u, 128u, 253u}) {
      const float t = static_cast<float>(col) / 255.0f;  // one sample per pixel
      const Rgba want = sample(QuantitativeColormap::Viridis, reverse ? 1 - t : t);
      // Row 22 lies in the middle of the bar's 14 rows, away from its edges.
      const auto got = img.rgba(col, 22);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k] * 255, 4) << col;
      EXPECT_EQ(got[3], 255);
    }
    // Row 14 covers y 45 to 46 from the bottom, just above the bar's top at 44.
    EXPECT_EQ(img.alpha(128, 14), 0);  // above the bar: the empty title row
  }
  // Vertical: the low end at the bottom.
  RenderParams r = request("LegendColormapQuantitativeLayer",
                           {{{"colormap", "Viridis"}, {"orientation", "Vertical"}}}, 60, 272);
  // The height of 272 leaves 272 - 16 = 256 px for the bar, again one per sample, so canvas row r
  // shows sample 271 - r. Column 7 is in the middle of its 14 px width.
  const Image img = raster(r);
  // Canvas row 270 is sample 1 from the bottom, row 18 sample 253.
  for (auto [row, i] : {std::pair{270u, 1}, std::pair{18u, 253}}) {
    const Rgba want = sample(QuantitativeColormap::Viridis, i / 255.0f);
    const auto got = img.rgba(7, row);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k] * 255, 4) << row;
  }
}

TEST(LegendColormap, ReadingFailures) {
  struct Case {
    json params;
    std::string message;
  };
  // A scale that is given must name all its fields, as a missing `clamp` is an error and not a
  // default. The last case expects success, shown by an empty message: a variant may also be
  // written as an object with its name as the key and null as the value.
  const std::vector<Case> cases = {
      {{{"scale", {{"domain", {0, 1}}, {"range", {0, 1}}}}},
       unwrap_message("missing field `clamp`")},
      {{{"colormap", "Rainbow"}},
       unwrap_message("unknown variant `Rainbow`, expected one of `Plasma`, `Viridis`, `Greys`, "
                      "`Magma`, `Jet`, `Bone`, `Copper`, `Density`, `Inferno`, `Cool`, `Hot`, "
                      "`Spring`, `Summer`, `Autumn`, `Winter`, `Blues`, `Greens`, `Oranges`, "
                      "`Purples`, `Reds`")},
      {{{"orientation", "Diagonal"}},
       unwrap_message("unknown variant `Diagonal`, expected `Vertical` or `Horizontal`")},
      {json(3), unwrap_message(
                    "invalid type: integer `3`, expected struct LegendColormapQuantitativeLayerParams")},
      {{{"orientation", {{"Vertical", nullptr}}}}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(construction_failure("LegendColormapQuantitativeLayer", c.params), c.message)
        << c.params.dump();
  }
}

// ---- Point-size legend ---------------------------------------------------------------------------

TEST(LegendPointSize, MarksAndLabels) {
  // Canvas height 200 (y up). Defaults: values 0, 1/3, 2/3, 1 on radii 2..10, cells of 30 px.
  struct Case {
    const char* name;
    json params;
    std::vector<float> radii, x, y, label_x, label_y;
    std::vector<std::string> labels;
    bool titled = false;
    bool vertical = false;
  };
  // The inner radii lie at one and two thirds of the way from 2 to 10: 2 + 8/3 = 4.67 and 2 + 16/3
  // = 7.33.
  const float third = 2 + 8.0f / 3, two_thirds = 2 + 16.0f / 3;
  // The largest radius sets the layout, even where the first mark is smaller. Marks start that far
  // from the box's left and top edges, and their spacing is twice that radius plus 10: 30 px for
  // radius 10, and 18 px for radius 4, hence x 4 and 22. Labels sit 4 px beyond the largest
  // circle, at 190 - 10 - 4 = 176 below a row or at 10 + 10 + 4 = 24 beside a column. With margins
  // of 7 and 20 the first mark is at 7 + 10 = 17 and 200 - 20 - 10 = 170.
  const std::vector<Case> cases = {
      {"defaults", json::object(), {2, third, two_thirds, 10}, {10, 40, 70, 100},
       {190, 190, 190, 190}, {10, 40, 70, 100}, {176, 176, 176, 176},
       {"0", "0.33", "0.67", "1"}},
      {"a title moves the row 16 px down", {{"title", "Size"}}, {2, third, two_thirds, 10},
       {10, 40, 70, 100}, {174, 174, 174, 174}, {10, 40, 70, 100}, {160, 160, 160, 160},
       {"0", "0.33", "0.67", "1"}, true},
      {"vertical: the largest on top", {{"orientation", "Vertical"}}, {2, third, two_thirds, 10},
       {10, 10, 10, 10}, {100, 130, 160, 190}, {24, 24, 24, 24}, {100, 130, 160, 190},
       {"0", "0.33", "0.67", "1"}, false, true},
      {"two steps: the ends alone",
       {{"num_steps", 2}, {"scale", {{"domain", {5, 500}}, {"range", {1, 4}}, {"clamp", false}}}},
       {1, 4}, {4, 22}, {196, 196}, {4, 22}, {188, 188}, {"5", "500"}},
      {"a falling range: the largest first",
       {{"scale", {{"domain", {0, 1}}, {"range", {10, 2}}, {"clamp", false}}}},
       {10, two_thirds, third, 2}, {10, 40, 70, 100}, {190, 190, 190, 190}, {10, 40, 70, 100},
       {176, 176, 176, 176}, {"0", "0.33", "0.67", "1"}},
      {"placed by the left and top margins",
       {{"num_steps", 2}, {"bounds", {{"margin_left", 7}, {"margin_top", 20}, {"margin_bottom", 90}}}},
       {2, 10}, {17, 47}, {170, 170}, {17, 47}, {156, 156}, {"0", "1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json params = c.params;
    params["layer_id"] = "ps";
    LayerPtr holder;
    const auto& legend = prepared<LegendPointSizeQuantitativeLayer>(
        "LegendPointSizeQuantitativeLayer", params, canvas(300, 200), holder);
    const auto& kids = legend.children();
    ASSERT_EQ(kids.size(), c.titled ? 3u : 2u);
    std::size_t next = 0;
    if (c.titled) {
      const TextLayerParams& title = child<TextLayer>(kids, next++).params();
      EXPECT_EQ(title.layer_id, "ps_legend_point_size_quantitative_layer_title_sublayer");
      // Fixed values suffice because the one titled case has no bounds, so its box starts at the
      // canvas's top left corner. A titled case with margins would need its own expected position.
      EXPECT_EQ(values(title.position_x), std::vector<float>{0});
      EXPECT_EQ(values(title.position_y), std::vector<float>{200});
    }
    const PointLayerParams& marks = child<PointLayer>(kids, next++).params();
    EXPECT_EQ(marks.layer_id, "ps_legend_point_size_quantitative_layer_points_sublayer");
    // std::get throws if the marks do not carry one radius each, for instance if a single uniform
    // size were set.
    const auto& radii = std::get<InstancedSizeParams>(marks.point_radius->kind).values;
    const std::vector<float> r = values(radii), x = values(marks.position_x),
                             y = values(marks.position_y);
    // Stops the test before the loop indexes the expected lists with the wrong count.
    ASSERT_EQ(r.size(), c.radii.size());
    for (std::size_t i = 0; i < r.size(); ++i) {
      // The thirds are rounded in float, so values may differ by a few units in the last place;
      // exact equality would be too strict.
      EXPECT_FLOAT_EQ(r[i], c.radii[i]) << i;
      EXPECT_FLOAT_EQ(x[i], c.x[i]) << i;
      EXPECT_FLOAT_EQ(y[i], c.y[i]) << i;
    }
    // No case sets a point colour, so this is the default grey.
    EXPECT_EQ(std::get<UniformRgb>(marks.fill_color->kind).rgb, (Rgb8{120, 120, 120}));

    const TextLayerParams& labels = child<TextLayer>(kids, next++).params();
    EXPECT_EQ(labels.layer_id, "ps_legend_point_size_quantitative_layer_labels_sublayer");
    EXPECT_EQ(*labels.text_vec, c.labels);
    const std::vector<float> lx = values(labels.position_x), ly = values(labels.position_y);
    for (std::size_t i = 0; i < lx.size(); ++i) {
      EXPECT_FLOAT_EQ(lx[i], c.label_x[i]) << i;
      EXPECT_FLOAT_EQ(ly[i], c.label_y[i]) << i;
    }
    // In a row each label is centred under its mark and hangs down from its position; in a column
    // it starts to the right of the mark, level with its centre.
    EXPECT_EQ(labels.text_align_mode, c.vertical ? TextAlignMode::Start : TextAlignMode::Middle);
    EXPECT_EQ(labels.text_baseline_mode,
              c.vertical ? TextBaselineMode::Middle : TextBaselineMode::Top);
  }
}

TEST(LegendPointSize, ConstructionFailures) {
  struct Case {
    json params;
    std::string message;
  };
  const auto few = [](int n) {
    return "LegendPointSizeQuantitativeLayer num_steps must be >= 2 (got " + std::to_string(n) +
           "), so both ends of the domain are represented";
  };
  // Both ends of the accepted range, 2 and 8192, must succeed, and their neighbours 1 and 8193
  // must fail. The range messages come without the unwrap wrapping, since those numbers read
  // correctly; -1 already fails while it is read as an unsigned number and so is wrapped.
  const std::vector<Case> cases = {
      {{{"num_steps", 0}}, few(0)},
      {{{"num_steps", 1}}, few(1)},
      {{{"num_steps", 2}}, ""},
      {{{"num_steps", 8192}}, ""},
      {{{"layer_id", "lg"}, {"num_steps", 8193}},
       "LegendPointSizeQuantitativeLayer \"lg\": num_steps is 8193, more than 8192 (the marks the "
       "largest canvas can show)"},
      {{{"num_steps", -1}}, unwrap_message("invalid value: integer `-1`, expected u64")},
      {{{"point_color", {1, 2}}}, unwrap_message("invalid length 2, expected a tuple of size 3")},
      {{{"scale", {{"domain", {0, 1}}, {"clamp", false}}}}, unwrap_message("missing field `range`")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(construction_failure("LegendPointSizeQuantitativeLayer", c.params), c.message)
        << c.params.dump();
  }
}

TEST(LegendPointSize, RasterDrawsTheMarks) {
  // Default legend on a 120 x 60 canvas: circles of radius 2 and 10 centred at (10, 50) and
  // (100, 50) from the bottom, canvas row 9; grey.
  const Image img = raster(request("LegendPointSizeQuantitativeLayer", {json::object()}, 120, 60));
  // The centre, y 50, is the border between canvas rows 9 and 10, so row 9 is the one just above
  // it and well inside even the circle of radius 2.
  EXPECT_EQ(img.rgba(100, 9), (std::array<int, 4>{120, 120, 120, 255}));
  EXPECT_EQ(img.rgba(10, 9), (std::array<int, 4>{120, 120, 120, 255}));
  // Row 21 covers y 38 to 39, between the circle's lowest point at 40 and the label's top at 60 -
  // 24 = 36.
  EXPECT_EQ(img.alpha(100, 9 + 12), 0);  // below the largest circle, above its label
  // The smallest circle spans x 8 to 12, so column 14 is clear of it and of its soft edge.
  EXPECT_EQ(img.alpha(14, 9), 0);        // beside the smallest circle
}
