// The precomputed histogram: bin edges narrowed by the gap (in pixels of the view, whatever the
// direction of the bin axis), the children and their colours, the extent, reading, and a selected
// subset counted by the reductions drawn over the whole.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/composite_layers/axis_linear_layer.hpp"
#include "core/composite_layers/precomputed_histogram_layer.hpp"
#include "core/compute/reduce.hpp"
#include "core/layers/rect_layer.hpp"
#include "tests/cpp/layer_test_support.hpp"

using namespace vorla;
using namespace vorla::test;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// 100 x 50 canvas, no margins, data 0..1 across both axes: a pixel is 0.01 along x, 0.02 along y.
ViewParams plain_view() {
  ViewParams v;
  v.width = 100;
  v.height = 50;
  // Ignore lets 0..1 fill both axes of this 2:1 canvas; a Contain fit would shrink x to 50 pixels
  // and change the size of a pixel in data units that the expected edges rely on.
  v.aspect_ratio_mode = AspectRatioMode::Ignore;
  return v;
}

std::vector<float> values(const NumericData& column) {
  // Held in a named local so that both iterators come from one result that stays alive until the
  // vector has copied the range.
  const auto v = column.as_f32();
  return {v.span().begin(), v.span().end()};
}

// The children are read only after prepare has run to its end. The returned reference points into
// the layer, so the caller must keep the layer in a variable for as long as it uses the list.
const std::vector<LayerPtr>& prepared_children(PrecomputedHistogramLayer& layer) {
  run(layer.prepare(nullptr));
  return layer.children();
}

// A cast to a reference throws std::bad_cast when the child is of another type, so a wrong child
// order fails the test instead of reading the wrong object.
const RectLayerParams& rects(const LayerPtr& child) {
  return dynamic_cast<const RectLayer&>(*child).params();
}

void expect_near(const std::vector<float>& got, const std::vector<float>& want) {
  // Guards the indexing below. A failed ASSERT leaves only this helper, so the calling test goes
  // on to its next check.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << i;
}

}  // namespace

// An empty object still yields a rect child, with zero bars, followed by the value axis and the
// quantity axis. The ids are the layer id followed by a fixed suffix, and the extent falls back to
// 0..1 on both axes.
TEST(PrecomputedHistogramLayer, DefaultsDrawNoBarsAndBothAxes) {
  LayerPtr layer = make_layer("PrecomputedHistogramLayer", json::object(), plain_view());
  run(layer->prepare(nullptr));
  const auto& children = dynamic_cast<const PrecomputedHistogramLayer&>(*layer).children();
  ASSERT_EQ(children.size(), 3u);
  EXPECT_EQ(rects(children[0]).layer_id, "_precomputed_histogram_rect_sublayer_foreground");
  EXPECT_EQ(rects(children[0]).position_x0.size(), 0u);
  const auto& value_axis = dynamic_cast<const AxisLinearLayer&>(*children[1]).params();
  const auto& quantity_axis = dynamic_cast<const AxisLinearLayer&>(*children[2]).params();
  EXPECT_EQ(value_axis.layer_id, "_precomputed_histogram_value_axis_sublayer");
  EXPECT_EQ(value_axis.position, AxisPosition::Bottom);
  EXPECT_EQ(quantity_axis.layer_id, "_precomputed_histogram_quantity_axis_sublayer");
  EXPECT_EQ(quantity_axis.position, AxisPosition::Left);

  const auto extent = layer->extent();
  ASSERT_TRUE(extent.has_value());
  EXPECT_EQ(extent->x, (std::pair<float, float>{0, 1}));
  EXPECT_EQ(extent->y, (std::pair<float, float>{0, 1}));
  EXPECT_FALSE(extent->z.has_value());
}

// Follows the gap from pixels to data units: each bar gives up half the gap at either edge, and a
// bar that would turn inside out collapses to its centre. Vertical bars are checked through the
// table, horizontal ones after it.
TEST(PrecomputedHistogramLayer, BarEdges) {
  struct Case {
    const char* name;
    PrecomputedHistogramLayerParams params;
    ViewParams view;
    // The bars along the bin axis (lower, upper edges) and along the quantity axis (base, top).
    std::vector<float> lower, upper, base, top;
  };
  // Each case starts from four bins of 0.25 over the default range 0..1, with the default gap of
  // one pixel, and edits only what its name says.
  auto with = [](auto edit) {
    PrecomputedHistogramLayerParams p;
    p.num_bins = 4;
    p.quantity = shared_f32({1, 2, 3, 4});
    edit(p);
    return p;
  };
  ViewParams reversed = plain_view();
  // The -1 mirrors x, so the scale from data to pixels is negative. A gap converted with that sign
  // would widen the bars instead of narrowing them.
  reversed.camera_view = std::array<float, 16>{-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Bins of 0.25 with a gap of one pixel (0.01): 0.005 off each edge.
  const std::vector<float> gapped_lower{0.005f, 0.255f, 0.505f, 0.755f};
  const std::vector<float> gapped_upper{0.245f, 0.495f, 0.745f, 0.995f};
  // A gap of 100 pixels is 1.0 in data units, more than the bin width of 0.25, so both edges meet
  // in the middle: (0 + 0.25) / 2 = 0.125 for the first bin.
  const std::vector<float> centres{0.125f, 0.375f, 0.625f, 0.875f};
  // The number of bars is the smaller of the bin count and the number of heights, while the bar
  // width depends on the bin count alone: two heights with four bins fill only the first half of
  // the range.
  const std::vector<Case> cases = {
      {"a gap of one pixel", with([](auto&) {}), plain_view(), gapped_lower, gapped_upper,
       {0, 0, 0, 0}, {1, 2, 3, 4}},
      {"no gap: bars touch", with([](auto& p) { p.bar_margin = 0.0f; }), plain_view(),
       {0, 0.25f, 0.5f, 0.75f}, {0.25f, 0.5f, 0.75f, 1}, {0, 0, 0, 0}, {1, 2, 3, 4}},
      {"a gap wider than a bin: no width, centred", with([](auto& p) { p.bar_margin = 100.0f; }),
       plain_view(), centres, centres, {0, 0, 0, 0}, {1, 2, 3, 4}},
      {"a NaN gap: no width, centred", with([](auto& p) { p.bar_margin = kNaN; }), plain_view(),
       centres, centres, {0, 0, 0, 0}, {1, 2, 3, 4}},
      {"the view shows the bin axis reversed: the gap stays a gap", with([](auto&) {}), reversed,
       gapped_lower, gapped_upper, {0, 0, 0, 0}, {1, 2, 3, 4}},
      {"bins from high to low: narrowed like the others",
       with([](auto& p) {
         // The bin step becomes -0.25, so the first bar runs from 1 down to 0.75 and narrows to
         // 0.995 and 0.755. The column named lower then holds the larger edge of each bar.
         p.bin_min = 1.0f;
         p.bin_max = 0.0f;
       }),
       plain_view(), {0.995f, 0.745f, 0.495f, 0.245f}, {0.755f, 0.505f, 0.255f, 0.005f},
       {0, 0, 0, 0}, {1, 2, 3, 4}},
      {"fewer heights than bins", with([](auto& p) { p.quantity = shared_f32({5, 6}); }),
       plain_view(), {0.005f, 0.255f}, {0.245f, 0.495f}, {0, 0}, {5, 6}},
      {"heights past the last bin are not drawn",
       with([](auto& p) { p.quantity = shared_f32({1, 2, 3, 4, 5, 6}); }), plain_view(),
       gapped_lower, gapped_upper, {0, 0, 0, 0}, {1, 2, 3, 4}},
      {"bars start from quantity_min", with([](auto& p) { p.quantity_min = -1.0f; }), plain_view(),
       gapped_lower, gapped_upper, {-1, -1, -1, -1}, {1, 2, 3, 4}},
      {"no bins", with([](auto& p) { p.num_bins = 0; }), plain_view(), {}, {}, {}, {}},
      // A histogram of nothing has the range (+inf, -inf): nothing may reach a draw.
      {"a range that is not finite", with([](auto& p) {
         p.bin_min = kInf;
         p.bin_max = -kInf;
       }),
       plain_view(), {}, {}, {}, {}},
      {"a NaN range", with([](auto& p) { p.bin_min = p.bin_max = kNaN; }), plain_view(), {}, {},
       {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrecomputedHistogramLayer layer(c.view, c.params);
    const auto& children = prepared_children(layer);
    // This holds for the cases without bars too: the rect child stays and only its columns are
    // empty.
    ASSERT_EQ(children.size(), 3u);
    const RectLayerParams& r = rects(children[0]);
    // Both axes are in data units, so the pixel gap must already be converted when the rects are
    // built.
    EXPECT_EQ(r.data_unit_mode_x, UnitsMode::Data);
    EXPECT_EQ(r.data_unit_mode_y, UnitsMode::Data);
    expect_near(values(r.position_x0), c.lower);
    expect_near(values(r.position_x1), c.upper);
    expect_near(values(r.position_y0), c.base);
    expect_near(values(r.position_y1), c.top);
  }

  // Horizontal bars: the bin axis is y, where a pixel is 0.02; heights run along x.
  PrecomputedHistogramLayerParams p;
  p.orientation = BarOrientation::Horizontal;
  p.num_bins = 2;
  p.quantity = shared_f32({3, 4});
  PrecomputedHistogramLayer layer(plain_view(), p);
  const RectLayerParams& r = rects(prepared_children(layer).at(0));
  // A bin is 0.5 high and half a pixel is 0.01, so the bars span 0.01..0.49 and 0.51..0.99.
  expect_near(values(r.position_y0), {0.01f, 0.51f});
  expect_near(values(r.position_y1), {0.49f, 0.99f});
  expect_near(values(r.position_x0), {0, 0});
  expect_near(values(r.position_x1), {3, 4});
}

TEST(PrecomputedHistogramLayer, ChildrenColoursAndExtent) {
  struct Case {
    const char* name;
    json params;
    std::vector<std::string> ids;          // suffixes after "h_precomputed_histogram_"
    std::vector<std::array<int, 3>> fills;  // of the rect children, in order
    AxisPosition value_axis;
    std::pair<float, float> x, y;
  };
  const json base = {{"layer_id", "h"},       {"bin_min", 2},      {"bin_max", 7},
                     {"quantity_min", 0},     {"quantity_max", 40}, {"num_bins", 2},
                     {"quantity", {10, 40}}};
  json with_background = base;
  // Giving these heights is what adds the background child. It goes in front of the foreground in
  // the list, so it is drawn first and lies underneath.
  with_background["background_quantity"] = {20, 40};
  json coloured = with_background;
  coloured["fill_color"] = {1, 2, 3};
  coloured["background_fill_color"] = {4, 5, 6};
  // Turning the bars swaps the extent, with 0..40 on x and 2..7 on y, and also swaps the sides of
  // the two axes.
  json horizontal = base;
  horizontal["orientation"] = "Horizontal";
  const std::vector<Case> cases = {
      {"foreground only", base,
       {"rect_sublayer_foreground", "value_axis_sublayer", "quantity_axis_sublayer"},
       {{76, 120, 168}},
       AxisPosition::Bottom, {2, 7}, {0, 40}},
      {"background behind",
       with_background,
       {"rect_sublayer_background", "rect_sublayer_foreground", "value_axis_sublayer",
        "quantity_axis_sublayer"},
       {{200, 200, 200}, {76, 120, 168}},
       AxisPosition::Bottom, {2, 7}, {0, 40}},
      {"given colours",
       coloured,
       {"rect_sublayer_background", "rect_sublayer_foreground", "value_axis_sublayer",
        "quantity_axis_sublayer"},
       {{4, 5, 6}, {1, 2, 3}},
       AxisPosition::Bottom, {2, 7}, {0, 40}},
      {"horizontal: quantities along x", horizontal,
       {"rect_sublayer_foreground", "value_axis_sublayer", "quantity_axis_sublayer"},
       {{76, 120, 168}},
       AxisPosition::Left, {0, 40}, {2, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LayerPtr layer = make_layer("PrecomputedHistogramLayer", c.params, plain_view());
    // The extent needs no prepare.
    const auto extent = layer->extent();
    ASSERT_TRUE(extent.has_value());
    EXPECT_EQ(extent->layer_id, "h");
    EXPECT_EQ(extent->x, c.x);
    EXPECT_EQ(extent->y, c.y);

    run(layer->prepare(nullptr));
    const auto& children = dynamic_cast<const PrecomputedHistogramLayer&>(*layer).children();
    ASSERT_EQ(children.size(), c.ids.size());
    std::vector<std::array<int, 3>> fills;
    for (std::size_t i = 0; i < children.size(); ++i) {
      const std::string want = "h_precomputed_histogram_" + c.ids[i];
      // The pointer form of the cast gives null for an axis child, so it sorts the children by
      // type without throwing.
      if (auto* r = dynamic_cast<const RectLayer*>(children[i].get())) {
        EXPECT_EQ(r->params().layer_id, want);
        // std::get throws unless the fill is a single uniform colour, so another kind of fill
        // fails the test here.
        const auto& rgb = std::get<UniformRgb>(r->params().fill_color->kind).rgb;
        fills.push_back({rgb[0], rgb[1], rgb[2]});
      } else {
        const auto& axis = dynamic_cast<const AxisLinearLayer&>(*children[i]).params();
        EXPECT_EQ(axis.layer_id, want);
        // The value axis is second to last and the quantity axis last, whether or not there is a
        // background. With three children i = 1 is the value axis, and i = 2 must take the other
        // side.
        EXPECT_EQ(axis.position, i + 2 == children.size()
                                     ? c.value_axis
                                     : (c.value_axis == AxisPosition::Bottom ? AxisPosition::Left
                                                                             : AxisPosition::Bottom));
      }
    }
    // Comparing the whole list also catches a missing, extra or misplaced rect child.
    EXPECT_EQ(fills, c.fills);
  }
}

TEST(PrecomputedHistogramLayer, Reading) {
  // An array is read by position: index 2 is the orientation, 5 the bin count, 8 and 9 the two
  // height lists and 10 the gap. Moving a field in the reader breaks the checks below.
  const json thirteen = json::array({"h", nullptr, "Horizontal", 1, 3, 2, 0, 5, {1, 2},
                                     {2, 2}, 0.5, {1, 2, 3}, {4, 5, 6}});
  PrecomputedHistogramLayerParams p =
      read::unwrap_json<PrecomputedHistogramLayerParams>(thirteen);
  EXPECT_EQ(p.orientation, BarOrientation::Horizontal);
  EXPECT_EQ(p.num_bins, 2u);
  EXPECT_EQ(*p.quantity, (std::vector<float>{1, 2}));
  ASSERT_TRUE(p.background_quantity.has_value());
  EXPECT_EQ(p.bar_margin, 0.5f);

  json fourteen = thirteen;
  // The length alone decides, so even a null in fourteenth place is refused.
  fourteen.push_back(nullptr);
  // 256 is one past the largest value of an unsigned byte; it must be refused, not wrapped to 0.
  json bad_colour = {{"fill_color", {0, 0, 256}}};
  const std::vector<std::pair<json, std::string>> failures = {
      {fourteen, "invalid length 14, expected fewer elements in array"},
      {json(3), "invalid type: integer `3`, expected struct PrecomputedHistogramLayerParams"},
      {bad_colour, "invalid value: integer `256`, expected u8"},
  };
  for (const auto& [params, message] : failures) {
    EXPECT_EQ(construction_failure("PrecomputedHistogramLayer", params), unwrap_message(message));
  }
  // A short array keeps the remaining defaults.
  EXPECT_EQ(construction_failure("PrecomputedHistogramLayer", json::array({"h"})), "");
}

// A subset selected by criteria, counted by the GPU reduction, drawn over the whole: the selected
// half of every bin shows the foreground colour, the rest of the bin the background grey.
TEST(PrecomputedHistogramLayer, SelectedSubsetOverTheWhole) {
  const auto gpu = make_context();
  // Without a context the test fails here rather than being skipped, and the dereference of gpu
  // further down is never reached.
  ASSERT_TRUE(gpu.has_value());
  // Ten values in each of 10 bins over [0, 100); the even ones are selected.
  std::vector<float> data(100);
  std::vector<std::int32_t> parity(100);
  for (int i = 0; i < 100; ++i) {
    // The half keeps values off the bin edges: 9.5 falls in bin 0 and 10.5 in bin 1, with no doubt
    // about which side an edge belongs to.
    data[i] = static_cast<float>(i) + 0.5f;
    parity[i] = i % 2;
  }
  // Category 0 of the parity column picks the even indices, five in each run of ten.
  CriteriaList selection{EmphasisCriteria{CategoricalCriteriaParams{NumericData(parity), {0}}}};
  const reduce::FgBgHistogram counts = run(reduce::reduce_histogram_with_known_extent(
      NumericData(data), 10, 0.0f, 100.0f, {}, selection, &*gpu));
  // The background counts all values, selected ones included, so the foreground bar covers the
  // lower part of the background bar and is not stacked on it.
  ASSERT_EQ(counts.background, std::vector<std::uint32_t>(10, 10));
  ASSERT_EQ(counts.foreground, std::vector<std::uint32_t>(10, 5));

  // The camera shows x 0..100 and y 0..10 on a 100 x 100 canvas: one pixel per unit along x, a
  // count of 10 reaches the top.
  json params = {{"layer_id", "h"},
                 {"bin_min", 0},
                 {"bin_max", 100},
                 {"num_bins", 10},
                 {"quantity", counts.foreground},
                 {"background_quantity", counts.background},
                 {"fill_color", {200, 0, 0}}};
  RenderParams r = request("PrecomputedHistogramLayer", {params}, 100, 100);
  // Column-major, applied after data 0..1 has become clip -1..1. For x = 100 that is 199 * 0.01 -
  // 0.99 = 1, and for y = 10 it is 19 * 0.1 - 0.9 = 1; zero lands on -1 on both axes.
  r.camera_view =
      std::array<float, 16>{0.01f, 0, 0, 0, 0, 0.1f, 0, 0, 0, 0, 1, 0, -0.99f, -0.9f, 0, 1};
  const Image image = raster(r);
  for (std::uint32_t bin = 0; bin < 10; ++bin) {
    // The middle column of the bar, such as 35 for the bin 30..40, stays clear of the gaps at its
    // edges.
    const std::uint32_t col = bin * 10 + 5;
    // Rows count from the top, ten per unit of count. Row 20 is a count of about 8, above the 5
    // selected but below the total of 10, so it is grey; row 80 is about 2, inside the foreground
    // bar.
    EXPECT_EQ(image.rgba(col, 20), (std::array<int, 4>{200, 200, 200, 255})) << bin;
    EXPECT_EQ(image.rgba(col, 80), (std::array<int, 4>{200, 0, 0, 255})) << bin;
  }
}
