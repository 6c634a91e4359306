// The linear and band axes: tick choice and label formatting, and the line and text children a
// prepare builds (segment ends and label anchors in canvas pixels, ids, alignment), read back from
// the children through the registered constructors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/composite_layers/axis_band_layer.hpp"
#include "core/composite_layers/axis_linear_layer.hpp"
#include "core/layers/line_layer.hpp"
#include "core/layers/text_layer.hpp"
#include "tests/cpp/layer_test_support.hpp"

using namespace vorla;
using namespace vorla::test;

namespace {

// A 200 x 100 canvas; the plot area spans x 20..190 and y 15..95 (canvas pixels, y up).
ViewParams framed_view() {
  ViewParams v;
  v.width = 200;
  v.height = 100;
  v.margins = MarginParams{20.0f, 10.0f, 5.0f, 15.0f};
  v.aspect_ratio_mode = AspectRatioMode::Ignore;
  return v;
}

template <class L>
const L& prepared(const LayerPtr& layer) {
  run(layer->prepare(nullptr));
  const L* typed = dynamic_cast<const L*>(layer.get());
  if (!typed) throw std::logic_error("another layer type");
  return *typed;
}

LayerPtr construct(const std::string& type, const json& params, const ViewParams& view) {
  return find_layer_type(type).constructor(params, view);
}

std::vector<float> values(const NumericData& column) {
  const auto v = column.as_f32();
  return {v.span().begin(), v.span().end()};
}

// What an axis drew: its segments (axis line first) and its labels with their anchors.
struct Drawn {
  std::vector<float> sx, sy, tx, ty;
  std::vector<std::string> labels;
  std::vector<float> label_x, label_y;
  std::string line_id, text_id;
  const TextLayerParams* text = nullptr;
};

Drawn drawn(const std::vector<LayerPtr>& children) {
  Drawn d;
  const auto* line = dynamic_cast<const LineLayer*>(children.at(0).get());
  if (!line) throw std::logic_error("the first child is not a line layer");
  const LineLayerParams& lp = line->params();
  d.line_id = lp.layer_id;
  d.sx = values(lp.source_position_x);
  d.sy = values(lp.source_position_y);
  d.tx = values(lp.target_position_x);
  d.ty = values(lp.target_position_y);
  if (children.size() > 1) {
    const auto* text = dynamic_cast<const TextLayer*>(children.at(1).get());
    if (!text) throw std::logic_error("the second child is not a text layer");
    d.text = &text->params();
    d.text_id = d.text->layer_id;
    d.labels = *d.text->text_vec;
    d.label_x = values(d.text->position_x);
    d.label_y = values(d.text->position_y);
  }
  return d;
}

}  // namespace

TEST(FormatTickValue, Rules) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0, "0"},          {-0.0, "0"},         {9e-11, "0"},           {1, "1"},
      {-3, "-3"},        {42.00000000001, "42"}, {0.1, "0.10"},       {0.1 * 3, "0.30"},
      {12.346, "12.35"}, {-0.5, "-0.50"},     {999999, "999999"},     {500000, "500000"},
      {1e6, "1.00e6"},   {1.5e6, "1.50e6"},   {-2.5e-4, "-2.50e-4"},  {123456789, "1.23e8"},
      {0.000999, "9.99e-4"}, {1e-10, "1.00e-10"}, {1e300, "1.00e300"}, {inf, "inf"},
      {-inf, "-inf"},    {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_tick_value(c.v), c.text) << c.v;
}

TEST(FormatTickValues, ZoomedAxesTellTheirTicksApart) {
  struct Case {
    double d0, d1;
    std::vector<std::string> expected;  // empty: only distinct and within half a step
  };
  const std::vector<Case> zoomed = {
      {0.001, 0.002, {"0.0010", "0.0011", "0.0012", "0.0013", "0.0014", "0.0015", "0.0016",
                      "0.0017", "0.0018", "0.0019", "0.0020"}},
      {0.1234, 0.1334, {"0.124", "0.125", "0.126", "0.127", "0.128", "0.129", "0.130", "0.131",
                        "0.132", "0.133"}},
      {0.95, 1.0, {"0.950", "0.955", "0.960", "0.965", "0.970", "0.975", "0.980", "0.985",
                   "0.990", "0.995", "1"}},
      {2.5e6, 2.5e6 + 50, {}},
      {99.99, 100.01, {}},
  };
  for (const auto& c : zoomed) {
    const auto ticks = AxisLinearLayer::resolve_ticks({}, c.d0, c.d1);
    ASSERT_GE(ticks.size(), 2u) << c.d0;
    const auto labels = format_tick_values(ticks);
    if (!c.expected.empty()) {
      EXPECT_EQ(labels, c.expected) << c.d0;
    }
    const double step = std::fabs(ticks[1] - ticks[0]);
    for (std::size_t i = 0; i < ticks.size(); ++i) {
      EXPECT_LE(std::fabs(std::strtod(labels[i].c_str(), nullptr) - ticks[i]), step / 2)
          << c.d0 << " " << labels[i];
      for (std::size_t j = 0; j < i; ++j) EXPECT_NE(labels[i], labels[j]) << c.d0;
    }
  }
  // Axes whose labels already tell their ticks apart keep them as they were.
  for (const auto& [d0, d1] : std::vector<std::pair<double, double>>{
           {0, 1}, {-1.3, 2.1}, {1000.1, 1000.2}, {3e-4, 9e-4}, {0, 1e6}, {-5e7, 5e7}, {1, 1000}}) {
    const auto ticks = AxisLinearLayer::resolve_ticks({}, d0, d1);
    std::vector<std::string> plain;
    for (const double t : ticks) plain.push_back(format_tick_value(t));
    EXPECT_EQ(format_tick_values(ticks), plain) << d0 << " " << d1;
  }
  // Equal values share their text; nothing to tell apart keeps the plain form.
  EXPECT_EQ(format_tick_values(std::vector<double>{0.5, 0.5}), (std::vector<std::string>{"0.50", "0.50"}));
  EXPECT_EQ(format_tick_values(std::vector<double>{0.123456}), (std::vector<std::string>{"0.12"}));
}

TEST(FormatTickValues, GivenTicksKeepTheirFormUnlessANeighbourIsCloser) {
  struct Case {
    std::vector<double> values;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      // Each label within half the distance to its nearest neighbour: the plain form, however
      // close two other ticks are.
      {{0.00015, -0.00025, 42, 12.3456, 0.3, 1e-11, 1500000, -3},
       {"1.50e-4", "-2.50e-4", "42", "12.35", "0.30", "0", "1.50e6", "-3"}},
      {{0, 1, 1.001, 7.123456}, {"0", "1", "1.001", "7.123"}},
      // Only the form that needs them takes more digits, and each its own count.
      {{0.0002, 0.001, 0.0011}, {"2.00e-4", "0.0010", "0.0011"}},
      {{1.2e-5, 1.2012e-5, 0.25, 0.5}, {"1.200e-5", "1.201e-5", "0.25", "0.50"}},
      {{2e6, 2.0001e6, 0.125, 0.5}, {"2.0000e6", "2.0001e6", "0.12", "0.50"}},
      // Alike labels take digits even when each is within reach of its own tick.
      {{0.333, 0.334, 5}, {"0.333", "0.334", "5"}},
      // Nothing tells near-zero values apart: they keep "0", the rest keep their form.
      {{1e-11, 2e-11, 0.5}, {"0", "0", "0.50"}},
  };
  for (const auto& c : cases) EXPECT_EQ(format_tick_values(c.values), c.expected) << c.values[0];
}

TEST(AxisLinearLayer, TicksAndLabelsOfADomain) {
  auto counted = [](int from, int to, int every) {
    std::vector<std::string> out;
    for (int k = from; every > 0 ? k <= to : k >= to; k += every) out.push_back(std::to_string(k));
    return out;
  };
  struct Case {
    const char* name;
    std::pair<double, double> domain;
    std::vector<std::string> labels;
  };
  const std::vector<Case> cases = {
      {"unit interval", {0, 1},
       {"0", "0.10", "0.20", "0.30", "0.40", "0.50", "0.60", "0.70", "0.80", "0.90", "1"}},
      {"thousands", {0, 1000}, counted(0, 1000, 100)},
      {"millions", {0, 5e6},
       {"0", "500000", "1.00e6", "1.50e6", "2.00e6", "2.50e6", "3.00e6", "3.50e6", "4.00e6",
        "4.50e6", "5.00e6"}},
      {"reversed counts down", {10, 0}, counted(10, 0, -1)},
      {"a step of five", {0.25, 0.75},
       {"0.25", "0.30", "0.35", "0.40", "0.45", "0.50", "0.55", "0.60", "0.65", "0.70", "0.75"}},
      {"a step of two", {-1, 1},
       {"-1", "-0.80", "-0.60", "-0.40", "-0.20", "0", "0.20", "0.40", "0.60", "0.80", "1"}},
      {"ends between ticks", {0.15, 0.97},
       {"0.20", "0.30", "0.40", "0.50", "0.60", "0.70", "0.80", "0.90"}},
      {"equal ends", {3, 3}, {}},
      {"a NaN end", {0, std::nan("")}, {}},
      {"infinite ends", {-std::numeric_limits<double>::infinity(), 1}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AxisLinearLayerParams params;
    params.domain = c.domain;
    LayerPtr layer = std::make_unique<AxisLinearLayer>(framed_view(), params);
    const auto& axis = prepared<AxisLinearLayer>(layer);
    const Drawn d = drawn(axis.children());
    EXPECT_EQ(d.labels, c.labels);
    // No ticks: the axis line alone, no text child.
    EXPECT_EQ(axis.children().size(), c.labels.empty() ? 1u : 2u);
    EXPECT_EQ(d.sx.size(), c.labels.size() + 1);
  }

  // A reversed domain maps its first end to the start of the pixel range.
  AxisLinearLayerParams reversed;
  reversed.domain = std::pair<double, double>{10, 0};
  LayerPtr layer = std::make_unique<AxisLinearLayer>(framed_view(), reversed);
  const Drawn d = drawn(prepared<AxisLinearLayer>(layer).children());
  EXPECT_EQ(d.sx[1], 20.0f);
  EXPECT_EQ(d.sx[11], 190.0f);
}

TEST(AxisLinearLayer, GeometryPerPosition) {
  // Domain (0, 1) over the plot area x 20..190, y 15..95: tick k of 11 at 20 + 17k along x or
  // 15 + 8k along y.
  struct Case {
    const char* position;
    std::array<float, 4> line;  // x0, y0, x1, y1
    bool horizontal;
    float line_coord, mark_end, label_at, rotation;
    TextAlignMode align;
  };
  const std::vector<Case> cases = {
      {"Bottom", {20, 15, 190, 15}, true, 15, 9, 6, 90, TextAlignMode::Start},
      {"Top", {20, 95, 190, 95}, true, 95, 101, 104, -90, TextAlignMode::Start},
      {"Left", {20, 15, 20, 95}, false, 20, 14, 11, 0, TextAlignMode::End},
      {"Right", {190, 15, 190, 95}, false, 190, 196, 199, 0, TextAlignMode::Start},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    LayerPtr layer = construct("AxisLinearLayer",
                               {{"layer_id", "ax"}, {"position", c.position}, {"domain", {0, 1}}},
                               framed_view());
    const Drawn d = drawn(prepared<AxisLinearLayer>(layer).children());
    EXPECT_EQ(d.line_id, "ax_axis_layer_line_sublayer");
    EXPECT_EQ(d.text_id, "ax_axis_layer_text_sublayer");
    ASSERT_EQ(d.sx.size(), 12u);
    EXPECT_EQ((std::array<float, 4>{d.sx[0], d.sy[0], d.tx[0], d.ty[0]}), c.line);
    for (int k = 0; k <= 10; ++k) {
      const float p = c.horizontal ? 20.0f + 17.0f * k : 15.0f + 8.0f * k;
      const std::size_t s = k + 1;
      if (c.horizontal) {
        EXPECT_FLOAT_EQ(d.sx[s], p);
        EXPECT_FLOAT_EQ(d.tx[s], p);
        EXPECT_EQ(d.sy[s], c.line_coord);
        EXPECT_EQ(d.ty[s], c.mark_end);
        EXPECT_FLOAT_EQ(d.label_x[k], p);
        EXPECT_EQ(d.label_y[k], c.label_at);
      } else {
        EXPECT_FLOAT_EQ(d.sy[s], p);
        EXPECT_FLOAT_EQ(d.ty[s], p);
        EXPECT_EQ(d.sx[s], c.line_coord);
        EXPECT_EQ(d.tx[s], c.mark_end);
        EXPECT_FLOAT_EQ(d.label_y[k], p);
        EXPECT_EQ(d.label_x[k], c.label_at);
      }
    }
    EXPECT_EQ(d.text->text_rotation, c.rotation);
    EXPECT_EQ(d.text->text_align_mode, c.align);
    EXPECT_EQ(d.text->text_baseline_mode, TextBaselineMode::Middle);
    EXPECT_EQ(d.text->text_size, 12.0f);
    EXPECT_EQ(d.text->data_unit_mode_x, UnitsMode::Pixels);
  }

  // No margins: a bottom axis lies on the canvas's bottom edge, its labels below it.
  ViewParams bare = framed_view();
  bare.margins = std::nullopt;
  LayerPtr layer = construct("AxisLinearLayer", {{"domain", {0, 1}}}, bare);
  const Drawn d = drawn(prepared<AxisLinearLayer>(layer).children());
  EXPECT_EQ((std::array<float, 4>{d.sx[0], d.sy[0], d.tx[0], d.ty[0]}),
            (std::array<float, 4>{0, 0, 200, 0}));
  EXPECT_EQ(d.label_y[0], -9.0f);
  EXPECT_EQ(d.line_id, "_axis_layer_line_sublayer");
}

TEST(AxisLinearLayer, GivenTicksAndLabels) {
  struct Case {
    const char* name;
    json params;
    std::vector<float> pixels;  // along x
    std::vector<std::string> labels;
  };
  const std::vector<Case> cases = {
      {"ticks outside the domain are placed beyond the line's ends",
       {{"domain", {0, 1}}, {"tick_values", {-0.5, 0.5, 2}}},
       {-65, 105, 360},
       {"-0.50", "0.50", "2"}},
      {"fewer labels than ticks: the rest are formatted",
       {{"domain", {0, 1}}, {"tick_values", {0, 0.25, 1}}, {"tick_labels", {"low"}}},
       {20, 62.5f, 190},
       {"low", "0.25", "1"}},
      {"more labels than ticks: the extra ones are ignored",
       {{"domain", {0, 1}}, {"tick_values", {1}}, {"tick_labels", {"one", "two", "three"}}},
       {190},
       {"one"}},
      {"given ticks keep their order", {{"domain", {0, 1}}, {"tick_values", {1, 0}}}, {190, 20},
       {"1", "0"}},
      {"no ticks given: the axis line alone", {{"domain", {0, 1}}, {"tick_values", json::array()}},
       {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LayerPtr layer = construct("AxisLinearLayer", c.params, framed_view());
    const Drawn d = drawn(prepared<AxisLinearLayer>(layer).children());
    EXPECT_EQ(d.labels, c.labels);
    ASSERT_EQ(d.sx.size(), c.pixels.size() + 1);
    for (std::size_t k = 0; k < c.pixels.size(); ++k) EXPECT_FLOAT_EQ(d.sx[k + 1], c.pixels[k]);
  }
}

TEST(AxisLinearLayer, WithoutADomainTheVisibleRangeIsShown) {
  // The camera zooms twice about the centre: x shows 0.25 .. 0.75, y (the left axis) likewise,
  // shifted by the camera's translation.
  ViewParams view = framed_view();
  view.camera_view = std::array<float, 16>{4, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1, 0, 0, 0.1f, 0, 1};
  // Zoomed four times about the centre: x shows 0.375 .. 0.625; y, moved by the camera's
  // translation, 0.3625 .. 0.6125. Steps of 0.02.
  struct Case {
    const char* position;
    std::size_t count;
    std::string first, last;
  };
  for (const Case& c : {Case{"Bottom", 13, "0.38", "0.62"}, Case{"Left", 12, "0.38", "0.60"}}) {
    SCOPED_TRACE(c.position);
    LayerPtr layer = construct("AxisLinearLayer", {{"position", c.position}}, view);
    const Drawn d = drawn(prepared<AxisLinearLayer>(layer).children());
    ASSERT_EQ(d.labels.size(), c.count);
    EXPECT_EQ(d.labels.front(), c.first);
    EXPECT_EQ(d.labels.back(), c.last);
  }
  // Without a camera the whole unit range shows.
  LayerPtr plain = construct("AxisLinearLayer", json::object(), framed_view());
  EXPECT_EQ(drawn(prepared<AxisLinearLayer>(plain).children()).labels.back(), "1");
}

TEST(AxisLinearLayer, EndTicksAndExtremeDomains) {
  // The camera meant to show y 0..100 (aspect ignored): in 32-bit arithmetic the visible range
  // starts at 4.8e-7, not 0.
  ViewParams zoomed = framed_view();
  zoomed.camera_view =
      std::array<float, 16>{1, 0, 0, 0, 0, 0.01f, 0, 0, 0, 0, 1, 0, 0, -0.99f, 0, 1};
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    ViewParams view;
    json params;
    std::vector<std::string> labels;
    std::pair<float, float> first_last;  // pixels of the first and last drawn tick, along the axis
  };
  const std::vector<Case> cases = {
      {"the visible range's rounding keeps its end ticks", zoomed, {{"position", "Left"}},
       {"0", "10", "20", "30", "40", "50", "60", "70", "80", "90", "100"}, {15, 95}},
      {"a domain of half a micrometre is an ordinary domain", framed_view(),
       {{"domain", {0, 5e-7}}},
       {"0", "5.00e-8", "1.00e-7", "1.50e-7", "2.00e-7", "2.50e-7", "3.00e-7", "3.50e-7",
        "4.00e-7", "4.50e-7", "5.00e-7"},
       {20, 190}},
      {"ends whose difference overflows", framed_view(), {{"domain", {-1e308, 1e308}}},
       {"-1.00e308", "-8.00e307", "-6.00e307", "-4.00e307", "-2.00e307", "0", "2.00e307",
        "4.00e307", "6.00e307", "8.00e307", "1.00e308"},
       {20, 190}},
      {"ticks with no finite value or place are left out, labels keep their index",
       framed_view(),
       {{"domain", {0, 1}},
        {"tick_values", {0.0, std::nan(""), inf, 1e300, 1.0}},
        {"tick_labels", {"a", "b", "c", "d", "e"}}},
       {"a", "e"}, {20, 190}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LayerPtr layer = construct("AxisLinearLayer", c.params, c.view);
    const Drawn d = drawn(prepared<AxisLinearLayer>(layer).children());
    EXPECT_EQ(d.labels, c.labels);
    ASSERT_EQ(d.sx.size(), c.labels.size() + 1);
    const bool horizontal = d.sy[0] == d.ty[0];
    const std::vector<float>& along = horizontal ? d.sx : d.sy;
    EXPECT_NEAR(along[1], c.first_last.first, 1e-3);
    EXPECT_NEAR(along.back(), c.first_last.second, 1e-3);
    for (std::size_t k = 2; k < along.size(); ++k) EXPECT_LT(along[k - 1], along[k]) << k;
  }

  // The SVG of the overflowing domain holds no coordinate or label that is not a number.
  RenderParams r = request("AxisLinearLayer", {{{"domain", {-1e308, 1e308}}}}, 120, 80);
  r.margin_bottom = 30;
  const std::string svg = vector_text(r);
  EXPECT_EQ(svg.find("NaN"), std::string::npos) << svg;
  EXPECT_NE(svg.find(">1.00e308<"), std::string::npos) << svg;
}

TEST(AxisLinearLayer, ReadingFailures) {
  struct Case {
    json params;
    std::string message;
  };
  const std::vector<Case> cases = {
      {json(1), unwrap_message("invalid type: integer `1`, expected struct AxisLinearLayerParams")},
      {{{"position", "Middle"}},
       unwrap_message("unknown variant `Middle`, expected one of `Top`, `Right`, `Bottom`, `Left`")},
      {{{"domain", {0}}}, unwrap_message("invalid length 1, expected a tuple of size 2")},
      {{{"position", {{"Left", nullptr}}}}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(construction_failure("AxisLinearLayer", c.params), c.message) << c.params.dump();
  }
}

TEST(AxisBandLayer, TicksAtBandCentres) {
  ViewParams view;
  view.width = 360;
  view.height = 120;
  view.margins = MarginParams{50.0f, 10.0f, 20.0f, 30.0f};
  struct Case {
    const char* name;
    json params;
    std::vector<float> pixels;
    std::array<float, 4> line;
    std::vector<std::string> labels;
  };
  const std::vector<Case> cases = {
      {"three categories along the bottom",
       {{"domain", {"a", "b", "c"}}},
       {100, 200, 300},
       {50, 30, 350, 30},
       {"a", "b", "c"}},
      {"a repeated category sits at its last band",
       {{"domain", {"a", "b", "a"}}},
       {300, 200, 300},
       {50, 30, 350, 30},
       {"a", "b", "a"}},
      {"the first category at the bottom of a left axis",
       {{"position", "Left"}, {"domain", {"lo", "hi"}}},
       {47.5f, 82.5f},
       {50, 30, 50, 100},
       {"lo", "hi"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LayerPtr layer = construct("AxisBandLayer", c.params, view);
    const Drawn d = drawn(prepared<AxisBandLayer>(layer).children());
    EXPECT_EQ(d.line_id, "_axis_band_layer_line_sublayer");
    EXPECT_EQ(d.text_id, "_axis_band_layer_text_sublayer");
    EXPECT_EQ((std::array<float, 4>{d.sx[0], d.sy[0], d.tx[0], d.ty[0]}), c.line);
    EXPECT_EQ(d.labels, c.labels);
    const bool horizontal = c.line[1] == c.line[3];
    ASSERT_EQ(d.sx.size(), c.pixels.size() + 1);
    for (std::size_t k = 0; k < c.pixels.size(); ++k) {
      EXPECT_FLOAT_EQ(horizontal ? d.sx[k + 1] : d.sy[k + 1], c.pixels[k]);
      EXPECT_FLOAT_EQ(horizontal ? d.label_x[k] : d.label_y[k], c.pixels[k]);
    }
    if (!horizontal) {
      // Labels end 9 px left of the line, centred on their ticks.
      for (float x : d.label_x) EXPECT_EQ(x, 41.0f);
      EXPECT_EQ(d.text->text_align_mode, TextAlignMode::End);
      EXPECT_EQ(d.text->text_baseline_mode, TextBaselineMode::Middle);
    }
  }

  // No categories: the axis line alone.
  LayerPtr empty = construct("AxisBandLayer", {{"layer_id", "b"}}, view);
  const auto& axis = prepared<AxisBandLayer>(empty);
  EXPECT_EQ(axis.children().size(), 1u);
  EXPECT_EQ(drawn(axis.children()).sx.size(), 1u);
  EXPECT_EQ(construction_failure("AxisBandLayer", {{"domain", {1}}}),
            unwrap_message("invalid type: integer `1`, expected a string"));
}

TEST(AxisLayers, RasterAndSvgDrawTheChildren) {
  // Both axes of a 120 x 80 canvas with margins 30: lines and ticks in black, labels in the
  // margins; the SVG holds the line group and the labels.
  RenderParams r = request("AxisLinearLayer", {{{"layer_id", "x"}, {"domain", {0, 10}}}}, 120, 80);
  r.margin_left = 30;
  r.margin_right = 10;
  r.margin_top = 10;
  r.margin_bottom = 30;
  std::get<0>(r.plot.kind).layers.push_back(
      LayerParams{"AxisBandLayer", {{"layer_id", "y"}, {"position", "Left"}, {"domain", {"a", "b"}}}});
  const Image img = raster(r);
  // The bottom line runs along canvas row 80 - 30 = 50 (y 30 from the bottom), x 30..110.
  int on_line = 0;
  for (std::uint32_t col = 32; col < 108; ++col) on_line += img.alpha(col, 49) > 0 || img.alpha(col, 50) > 0;
  EXPECT_EQ(on_line, 108 - 32);
  EXPECT_EQ(img.alpha(70, 20), 0);  // inside the plot area nothing is drawn
  int label_ink = 0;
  for (std::uint32_t row = 60; row < 80; ++row) {
    for (std::uint32_t col = 0; col < 120; ++col) label_ink += img.alpha(col, row) > 0;
  }
  EXPECT_GT(label_ink, 30);  // the rotated labels below the bottom axis

  // SVG: every segment as a line (the bottom axis line and 11 ticks, the left axis line and 2
  // ticks) and every label as text.
  const std::string svg = vector_text(r);
  std::size_t lines = 0;
  for (std::size_t at = svg.find("<line "); at != std::string::npos; at = svg.find("<line ", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 15u) << svg;
  for (const char* needle : {">0<", ">10<", ">a<", ">b<", "rotate(90 "}) {
    EXPECT_NE(svg.find(needle), std::string::npos) << needle << "\n" << svg;
  }
}
