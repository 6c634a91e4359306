// The bar plot: bar rectangles across their bands, the children a prepare builds and their order,
// picks by column, and the checks of construction and reading.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/composite_layers/axis_band_layer.hpp"
#include "core/composite_layers/axis_linear_layer.hpp"
#include "core/composite_layers/bar_plot_layer.hpp"
#include "core/layers/rect_layer.hpp"
#include "tests/cpp/layer_test_support.hpp"

using namespace vorla;
using namespace vorla::test;

namespace {

// A 140 x 100 canvas; the plot area spans x 20..130 (110 px) and y 10..90 (80 px).
ViewParams framed_view() {
  ViewParams v;
  v.width = 140;
  v.height = 100;
  v.margins = MarginParams{20.0f, 10.0f, 10.0f, 10.0f};
  v.aspect_ratio_mode = AspectRatioMode::Ignore;
  return v;
}

json bar_params(std::vector<std::string> names, std::vector<float> quantity,
                const char* orientation = "Vertical") {
  return {{"layer_id", "bars"},
          {"data_unit_mode_for_identifier_dim", "Pixels"},
          {"data_unit_mode_for_quantity_dim", "Data"},
          {"orientation", orientation},
          {"identifier", std::move(names)},
          {"quantity", std::move(quantity)}};
}

// Each call runs prepare again, which replaces the children, so references to children taken from
// an earlier call must not be used afterwards. The returned layer is owned by the caller's
// pointer. The reference cast throws if the layer has another type, so a wrong type fails the test
// instead of yielding null.
const BarPlotLayer& prepared(const LayerPtr& layer) {
  run(layer->prepare(nullptr));
  return dynamic_cast<const BarPlotLayer&>(*layer);
}

std::vector<float> values(const NumericData& column) {
  // The converted column is kept in a named local so that it outlives the copy made from its span.
  const auto v = column.as_f32();
  return {v.span().begin(), v.span().end()};
}

}  // namespace

TEST(BarPlotLayer, BarsAreInsetWithinTheirBands) {
  struct Case {
    const char* name;
    json params;
    // Expected columns of the rect child, and its units along x and y.
    std::vector<float> x0, x1, y0, y1;
    UnitsMode units_x, units_y;
  };
  // Vertical bands share the 110 px width; horizontal ones the 80 px height.
  const float third = 110.0f / 3.0f;
  // Expected positions are relative to the plot area, not the canvas, and each bar is inset by 2
  // px at both ends of its band. Two vertical bands of 110 / 2 = 55 px give 2..53 and 57..108; two
  // horizontal bands of 80 / 2 = 40 px give 2..38 and 42..78. Along the quantity axis a bar runs
  // from 0 to its value, and a negative value is not swapped: -1 stays in the second column, with
  // 0 in the first.
  const std::vector<Case> cases = {
      {"vertical", bar_params({"a", "b"}, {3, -1}), {2, 57}, {53, 108}, {0, 0}, {3, -1},
       UnitsMode::Pixels, UnitsMode::Data},
      {"horizontal", bar_params({"a", "b"}, {3, 0.5f}, "Horizontal"), {0, 0}, {3, 0.5f},
       {2, 42}, {38, 78}, UnitsMode::Data, UnitsMode::Pixels},
      // A repeated name takes the band of its last occurrence; the first band stays empty.
      {"repeated name", bar_params({"a", "b", "a"}, {1, 2, 3}),
       {2 * third + 2, third + 2, 2 * third + 2}, {3 * third - 2, 2 * third - 2, 3 * third - 2},
       {0, 0, 0}, {1, 2, 3}, UnitsMode::Pixels, UnitsMode::Data},
      {"extra quantities are ignored", bar_params({"a"}, {4, 5, 6}), {2}, {108}, {0}, {4},
       UnitsMode::Pixels, UnitsMode::Data},
      // 40 bands of 2.75 px: a bar narrower than its inset ends before it starts.
      {"bands narrower than the inset",
       bar_params(std::vector<std::string>(40, "same"), std::vector<float>(40, 1.0f)),
       std::vector<float>(40, 107.25f + 2.0f), std::vector<float>(40, 110.0f - 2.0f),
       std::vector<float>(40, 0.0f), std::vector<float>(40, 1.0f), UnitsMode::Pixels,
       UnitsMode::Data},
      {"no names", bar_params({}, {}), {}, {}, {}, {}, UnitsMode::Pixels, UnitsMode::Data},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LayerPtr layer = make_layer("BarPlotLayer", c.params, framed_view());
    // The rectangles are the first child; the axes, which are on by default, come after them.
    const auto& bars = dynamic_cast<const RectLayer&>(*prepared(layer).children().at(0));
    const RectLayerParams& p = bars.params();
    EXPECT_EQ(p.layer_id, "bars");
    EXPECT_EQ(p.data_unit_mode_x, c.units_x);
    EXPECT_EQ(p.data_unit_mode_y, c.units_y);
    // The size check stops a mismatch before the loop indexes past the shorter column. Inside a
    // lambda the assertion leaves only the lambda, so the other columns and cases are still
    // compared.
    auto near = [](const std::vector<float>& got, const std::vector<float>& want) {
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-4) << i;
    };
    near(values(p.position_x0), c.x0);
    near(values(p.position_x1), c.x1);
    near(values(p.position_y0), c.y0);
    near(values(p.position_y1), c.y1);
  }
}

TEST(BarPlotLayer, ChildrenFollowTheRenderFlags) {
  struct Case {
    json categorical, quantitative;  // null: absent
    std::vector<std::string> ids;
  };
  const std::string q = "bars_bar_plot_layer_quantitative_axis_sublayer";
  const std::string c = "bars_bar_plot_layer_categorical_axis_sublayer";
  const std::vector<Case> cases = {
      {nullptr, nullptr, {"bars", q, c}},
      {true, true, {"bars", q, c}},
      {false, nullptr, {"bars", q}},
      {nullptr, false, {"bars", c}},
      {false, false, {"bars"}},
  };
  for (const auto& k : cases) {
    json params = bar_params({"x", "y"}, {1, 2});
    // A null flag is left out of the record altogether, so those cases test the default, which is
    // to draw the axis.
    if (!k.categorical.is_null()) params["render_categorical_axis"] = k.categorical;
    if (!k.quantitative.is_null()) params["render_quantitative_axis"] = k.quantitative;
    SCOPED_TRACE(params.dump());
    LayerPtr layer = make_layer("BarPlotLayer", params, framed_view());
    const BarPlotLayer& bar_plot = prepared(layer);
    // Ids are gathered in child order, so the final comparison checks which children exist as well
    // as their sequence: bars, quantitative axis, categorical axis.
    std::vector<std::string> ids;
    for (const LayerPtr& child : bar_plot.children()) {
      if (auto* r = dynamic_cast<const RectLayer*>(child.get())) ids.push_back(r->params().layer_id);
      if (auto* a = dynamic_cast<const AxisLinearLayer*>(child.get())) {
        EXPECT_EQ(a->params().position, AxisPosition::Left);
        // The bar plot sets no domain of its own on the quantity axis, unlike the category axis,
        // which receives the names.
        EXPECT_FALSE(a->params().domain.has_value());
        ids.push_back(a->params().layer_id);
      }
      if (auto* b = dynamic_cast<const AxisBandLayer*>(child.get())) {
        EXPECT_EQ(b->params().position, AxisPosition::Bottom);
        // The category axis shares the bar plot's names, not a copy.
        EXPECT_EQ(b->params().domain.get(), bar_plot.params().identifier.get());
        ids.push_back(b->params().layer_id);
      }
    }
    EXPECT_EQ(ids, k.ids);
  }

  // Horizontal bars turn both axes.
  LayerPtr layer = make_layer("BarPlotLayer", bar_params({"x"}, {1}, "Horizontal"), framed_view());
  const auto& children = prepared(layer).children();
  // This has to stop the test on failure, because the next checks index children 1 and 2 directly.
  ASSERT_EQ(children.size(), 3u);
  EXPECT_EQ(dynamic_cast<const AxisLinearLayer&>(*children[1]).params().position,
            AxisPosition::Bottom);
  EXPECT_EQ(dynamic_cast<const AxisBandLayer&>(*children[2]).params().position, AxisPosition::Left);

  // A second prepare replaces the children.
  run(layer->prepare(nullptr));
  // The helper prepares once more, so the count is read after three prepares. Children that piled
  // up would number 9 here.
  EXPECT_EQ(prepared(layer).children().size(), 3u);
}

TEST(BarPlotLayer, PickAnswersTheBarOfTheCursorColumn) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The answered cases all use this same coordinate while their screen x differs, so the column
  // comes from screen x. The coordinate only has to be present and two-dimensional.
  const std::optional<DataCoord> inside = DataCoord{TwoD{0.5f, 0.5f}};
  struct Case {
    const char* name;
    json params;
    // Measured on the canvas, so the left margin of 20 px is included.
    float screen_x;
    std::optional<DataCoord> coord;
    std::string answer;  // "index identifier quantity", or "none"
  };
  // Four columns of 27.5 px from x = 20.
  const json four = bar_params({"w", "x", "y", "z"}, {0.1f, 2.5f, 1e-7f, 16777217.0f});
  json pixels_off = four;
  pixels_off["data_unit_mode_for_identifier_dim"] = "Data";
  // The column is the distance from the plot area's left edge divided by the band width: 48 gives
  // 28 / 27.5 = 1.02, column 1, and 129 gives 109 / 27.5 = 3.96, column 3. At 130 the result is
  // exactly 4, one past the last bar, so nothing is picked. The two ends differ: a position left
  // of the area, or NaN, answers bar 0.
  const std::vector<Case> cases = {
      {"left edge", four, 20.0f, inside, "0 w 0.1"},
      {"second column", four, 48.0f, inside, "1 x 2.5"},
      {"no exponent", four, 76.0f, inside, "2 y 0.0000001"},
      {"a large quantity", four, 129.0f, inside, "3 z 16777216"},
      {"left of the plot area", four, 3.0f, inside, "0 w 0.1"},
      {"NaN screen x", four, nan, inside, "0 w 0.1"},
      {"right edge: past the last bar", four, 130.0f, inside, "none"},
      {"no data coordinate", four, 48.0f, std::nullopt, "none"},
      {"three-dimensional coordinate", four, 48.0f, DataCoord{ThreeD{0.5f, 0.5f, 0.5f}}, "none"},
      {"no names", bar_params({}, {}), 48.0f, inside, "none"},
      {"horizontal bars", bar_params({"a", "b"}, {1, 2}, "Horizontal"), 48.0f, inside, "none"},
      {"identifier axis not in pixels", pixels_off, 48.0f, inside, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LayerPtr layer = make_layer("BarPlotLayer", c.params, framed_view());
    // Picks need no prepare: the columns come from the view.
    const auto picked = layer->pick(c.screen_x, 50.0f, c.coord);
    if (c.answer == "none") {
      EXPECT_FALSE(picked.has_value());
      continue;
    }
    ASSERT_TRUE(picked.has_value());
    EXPECT_EQ(picked->layer_id, "bars");
    // Exactly three entries are expected, so an added key fails here, while a missing one makes
    // the lookups below throw.
    EXPECT_EQ(picked->info.size(), 3u);
    EXPECT_EQ(picked->info.at("index") + " " + picked->info.at("identifier") + " " +
                  picked->info.at("quantity"),
              c.answer);
  }
}

TEST(BarPlotLayer, ConstructionChecks) {
  struct Case {
    const char* name;
    json params;
    std::string message;  // "" when construction succeeds
  };
  json missing = bar_params({"a"}, {1});
  missing.erase("orientation");
  // The positional form of the record: fields are matched by place, and null stands in for the
  // optional ones, so all ten places must be filled. Index 9 is the last, which is why erasing it
  // gives length 9 and appending gives 11.
  json as_array = json::array({"bars", nullptr, "Pixels", "Data", "Vertical", {"a"}, {1.0}, nullptr,
                               nullptr, nullptr});
  json short_array = as_array;
  short_array.erase(9);
  json long_array = as_array;
  long_array.push_back(nullptr);
  json unknown = bar_params({"a"}, {1});
  unknown["orientation"] = "Diagonal";
  // Errors met while reading the record carry the unwrap wrapping, whereas the length check
  // reports its plain text. That check is one-sided: too few quantities fail, while surplus ones
  // are accepted, as the inset test shows.
  const std::vector<Case> cases = {
      {"quantity shorter than identifier", bar_params({"a", "b", "c"}, {1, 2}),
       "BarPlotLayer quantity has length 2 but identifier has length 3: every bar needs a quantity"},
      {"a quantity for every name", bar_params({"a", "b"}, {1, 2}), ""},
      {"missing field", missing, unwrap_message("missing field `orientation`")},
      {"array of the ten fields", as_array, ""},
      {"short array", short_array,
       unwrap_message("invalid length 9, expected struct BarPlotLayerParams with 10 elements")},
      {"long array", long_array, unwrap_message("invalid length 11, expected fewer elements in array")},
      {"other value", json("bars"),
       unwrap_message("invalid type: string \\\"bars\\\", expected struct BarPlotLayerParams")},
      {"unknown orientation", unknown,
       unwrap_message("unknown variant `Diagonal`, expected `Vertical` or `Horizontal`")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(construction_failure("BarPlotLayer", c.params), c.message);
  }

  // The store-backed bar plots build the layer directly and get the same check.
  BarPlotLayerParams direct;
  // Only the names are set, so one bar is left without a quantity and the length check must reject
  // it without any JSON being read.
  direct.identifier = std::make_shared<const std::vector<std::string>>(
      std::vector<std::string>{"a"});
  EXPECT_THROW(BarPlotLayer::create(framed_view(), direct), Failure);
}

TEST(BarPlotLayer, FillColourIsCheckedAgainstTheBarsAtPrepare) {
  json params = bar_params({"a", "b"}, {1, 2});
  params["fill_color"] = {{"color_mode", "InstancedRgb"},
                          {"color_params",
                           {{"r_values", f32({1, 2, 3})},
                            {"g_values", f32({1, 2, 3})},
                            {"b_values", f32({1, 2, 3})}}}};
  // Construction accepts three colours for two bars. It stays outside the try block so that a
  // failure here would not be mistaken for the expected one from prepare.
  LayerPtr layer = make_layer("BarPlotLayer", params, framed_view());
  try {
    run(layer->prepare(nullptr));
    FAIL() << "prepare did not fail";
  } catch (const Failure& f) {
    // Searching for the text, not comparing the whole message, lets prepare's error carry other
    // words around it.
    EXPECT_NE(std::string(f.what()).find("ColorMode r_values has length 3 but layer has 2 elements"),
              std::string::npos)
        << f.what();
  }
}
