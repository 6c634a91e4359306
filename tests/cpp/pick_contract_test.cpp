// The pick contract every layer type with elements keeps, checked over each of them with one set of
// cases: the filter is respected, overlapping elements resolve by index the same way every time,
// nothing outside the plot area is answered, a layer with its own bounds unprojects in its own
// area, and only a 2-D data coordinate through an invertible model matrix is answered.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/cpp/layer_test_support.hpp"

using namespace vorla;
using namespace vorla::test;

namespace {

struct LayerKind {
  const char* type;
  // A layer with one element around (x, y) in data units per entry of `xs`.
  std::function<json(const std::vector<float>& xs, float y)> elements;
  // Elements that cover the cursor alike answer the last one (drawn on top), not the first.
  bool topmost = false;
};

std::vector<float> repeat(float v, std::size_t n) { return std::vector<float>(n, v); }

std::vector<float> shifted(const std::vector<float>& xs, float d) {
  std::vector<float> out = xs;
  for (float& x : out) x += d;
  return out;
}

json text_values(std::size_t n) {
  json t = json::array();
  for (std::size_t i = 0; i < n; ++i) t.push_back("t" + std::to_string(i));
  return t;
}

const std::vector<LayerKind> kKinds = {
    {"PointLayer",
     [](const std::vector<float>& xs, float y) {
       return json{{"position_x", f32(xs)}, {"position_y", f32(repeat(y, xs.size()))}};
     }},
    {"LineLayer",
     [](const std::vector<float>& xs, float y) {
       // Vertical segments through (x, y).
       return json{{"source_position_x", f32(xs)},
                   {"source_position_y", f32(repeat(y - 0.1f, xs.size()))},
                   {"target_position_x", f32(xs)},
                   {"target_position_y", f32(repeat(y + 0.1f, xs.size()))}};
     }},
    {"RectLayer",
     [](const std::vector<float>& xs, float y) {
       // Boxes of side 0.2 centred on (x, y).
       return json{{"position_x0", f32(shifted(xs, -0.1f))},
                   {"position_y0", f32(repeat(y - 0.1f, xs.size()))},
                   {"position_x1", f32(shifted(xs, 0.1f))},
                   {"position_y1", f32(repeat(y + 0.1f, xs.size()))}};
     },
     true},
    {"TextLayer",
     [](const std::vector<float>& xs, float y) {
       return json{{"text_vec", text_values(xs.size())},
                   {"position_x", f32(xs)},
                   {"position_y", f32(repeat(y, xs.size()))}};
     }},
};

class PickContract : public ::testing::TestWithParam<LayerKind> {
 protected:
  // A 100 x 100 plot with the aspect ignored: screen (x, y) is data (x / 100, y / 100).
  RenderParams plot(json layer) const {
    return request(GetParam().type, {std::move(layer)}, 100, 100);
  }
  LayerPtr make(const json& layer) const {
    ViewParams view;
    view.width = 100;
    view.height = 100;
    view.aspect_ratio_mode = AspectRatioMode::Ignore;
    return make_layer(GetParam().type, layer, view);
  }
  std::string index(const LayerPtr& layer, std::optional<DataCoord> coord) const {
    const auto picked = layer->pick(0, 0, coord);
    return picked ? picked->info.at("index") : "none";
  }
};

}  // namespace

TEST_P(PickContract, TheFilterIsRespected) {
  // Element 1 lies under the cursor but is filtered out; element 0 still covers or nears it.
  json layer = GetParam().elements({0.5f, 0.45f}, 0.5f);
  layer["layer_id"] = "contract";
  layer["filtering_criteria"] = {codes_criteria({1, 0}, {1})};
  const RenderParams r = plot(layer);
  EXPECT_EQ(pick_text(r, 45, 50, {}), "0");
  EXPECT_EQ(run(pick(r, std::nullopt, 45, 50)).layer_results.at(0).layer_id, "contract");
  // Nothing is left once every element is filtered out.
  layer["filtering_criteria"] = {codes_criteria({0, 0}, {1})};
  EXPECT_EQ(pick_text(plot(layer), 45, 50, {}), "none");
}

TEST_P(PickContract, ElementsAtOnePlaceResolveByIndex) {
  const RenderParams r = plot(GetParam().elements({0.5f, 0.5f, 0.5f}, 0.5f));
  EXPECT_EQ(pick_text(r, 50, 50, {}), GetParam().topmost ? "2" : "0");
}

TEST_P(PickContract, NothingOutsideThePlotArea) {
  RenderParams r = plot(GetParam().elements({0.0f, 1.0f}, 0.5f));
  r.margin_left = 20;
  EXPECT_EQ(pick_text(r, 10, 50, {}), "none");  // in the left margin, beside element 0
  EXPECT_EQ(pick_text(r, 21, 50, {}), "0");
  EXPECT_EQ(pick_text(r, 100, 50, {}), "1");  // the plot's far edge is inside
  EXPECT_EQ(pick_text(r, 101, 50, {}), "none");
}

TEST_P(PickContract, OwnBoundsUnprojectInTheLayersArea) {
  // The layer's area is the right half of the canvas: screen x 75 is data 0.5 there, not the
  // view's 0.75.
  json layer = GetParam().elements({0.5f, 0.75f}, 0.5f);
  layer["bounds"] = {{"margin_left", 50}};
  const RenderParams r = plot(layer);
  EXPECT_EQ(pick_text(r, 75, 50, {}), "0");
  EXPECT_EQ(pick_text(r, 25, 50, {}), "none");
}

TEST_P(PickContract, OnlyA2dCoordinateThroughAnInvertibleModel) {
  json layer = GetParam().elements({1.0f, 3.0f}, 1.0f);
  EXPECT_EQ(index(make(layer), DataCoord(ThreeD{3, 1, 0})), "none");
  EXPECT_EQ(index(make(layer), std::nullopt), "none");
  EXPECT_EQ(index(make(layer), DataCoord(TwoD{3, 1})), "1");
  EXPECT_EQ(index(make(GetParam().elements({}, 1.0f)), DataCoord(TwoD{3, 1})), "none");
  // Model scale 0.25: the element at x 3 is drawn at 0.75, where the pick finds it.
  layer["model_matrix"] = {0.25, 0, 0, 0, 0, 0.25, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_EQ(index(make(layer), DataCoord(TwoD{0.75f, 0.25f})), "1");
  // A flat z scale makes the model matrix singular: nothing is answered.
  layer["model_matrix"] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(index(make(layer), DataCoord(TwoD{3, 1})), "none");
}

INSTANTIATE_TEST_SUITE_P(EveryLayerKind, PickContract, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.type); });
