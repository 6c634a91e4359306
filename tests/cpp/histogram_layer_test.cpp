// The histogram of inline values: the range it bins, the counts it hands to its precomputed child
// (on the CPU and on the GPU alike), the bin-count checks, and memo keys that tell data apart.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "core/cache.hpp"
#include "core/composite_layers/histogram_layer.hpp"
#include "core/composite_layers/precomputed_histogram_layer.hpp"
#include "core/layers/rect_layer.hpp"
#include "tests/cpp/layer_test_support.hpp"

using namespace vorla;
using namespace vorla::test;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// With the cache off, each prepare computes its own range and counts. The comparison of GPU and
// CPU results depends on this, as a memo hit would compare a result with itself.
ViewParams uncached_view() {
  ViewParams v;
  v.aspect_ratio_mode = AspectRatioMode::Ignore;
  v.cache_enabled = false;
  return v;
}

// Leaves out `data_min` and `data_max`, so by default the range comes from the data; tests add the
// keys they need. The id "h" reappears in the child's id and in the error messages.
json histogram(std::vector<float> data, std::uint32_t num_bins) {
  return {{"layer_id", "h"}, {"orientation", "Vertical"}, {"data", std::move(data)},
          {"num_bins", num_bins}};
}

// The reference points into the layer and is valid only while the layer lives. A wrong layer type
// throws std::bad_cast, and a number of children other than one throws as well, so call it after
// prepare.
const PrecomputedHistogramLayerParams& child_of(const LayerPtr& layer) {
  const auto& children = dynamic_cast<const HistogramLayer&>(*layer).children();
  if (children.size() != 1) throw std::logic_error("not one child");
  return dynamic_cast<const PrecomputedHistogramLayer&>(*children[0]).params();
}

// The child's params after a prepare with the given context.
PrecomputedHistogramLayerParams binned(const json& params, const GpuContext* gpu = nullptr,
                                       ViewParams view = uncached_view()) {
  // The layer dies with this function, which is why the params are returned by value.
  LayerPtr layer = make_layer("HistogramLayer", params, view);
  EXPECT_EQ(run(layer->prepare(gpu)), 0);
  return child_of(layer);
}

// One context is made on first use and shared by later calls. Without an adapter the static stays
// empty, so each call throws without trying again.
const GpuContext* gpu_context() {
  static std::optional<GpuContext> ctx = make_context();
  if (!ctx) throw std::runtime_error("no GPU adapter");
  return &*ctx;
}

}  // namespace

TEST(HistogramLayer, ChildHoldsTheCounts) {
  // Over 0 to 10 each of the five bins is 2 wide, so the value 2 sits exactly on an edge and
  // belongs to the upper bin. Values outside the range count in the nearest end bin.
  json params = histogram({-1, 0, 2, 9.99f, 10, 15}, 5);
  params["data_min"] = 0;
  params["data_max"] = 10;
  params["fill_color"] = {9, 8, 7};
  params["bounds"] = {{"margin_left", 5}};
  params["orientation"] = "Horizontal";
  const PrecomputedHistogramLayerParams child = binned(params);
  // The child's id is the layer's own id with a fixed suffix.
  EXPECT_EQ(child.layer_id, "h_precomputed_histogram_sublayer");
  // -1 and 0 in the first bin, 2 in the second, 9.99, 10 and 15 in the last.
  EXPECT_EQ(*child.quantity, (std::vector<float>{2, 1, 0, 0, 3}));
  EXPECT_EQ(child.bin_min, 0.0f);
  EXPECT_EQ(child.bin_max, 10.0f);
  EXPECT_EQ(child.num_bins, 5u);
  EXPECT_EQ(child.quantity_min, 0.0f);
  // The highest count of a single bin, here the three values in the last one, and not the number
  // of values.
  EXPECT_EQ(child.quantity_max, 3.0f);
  EXPECT_EQ(child.orientation, BarOrientation::Horizontal);
  EXPECT_EQ(child.fill_color, (RgbTuple{{9, 8, 7}}));
  EXPECT_EQ(child.bounds->margin_left, 5.0f);
  EXPECT_FALSE(child.background_quantity.has_value());
  EXPECT_FALSE(child.bar_margin.has_value());
}

TEST(HistogramLayer, RangeAndCountsOnTheCpu) {
  struct Case {
    const char* name;
    std::vector<float> data;
    std::uint32_t num_bins;
    std::optional<float> data_min, data_max;
    // These may be in descending order: a given pair is handed on as it is, and with no data the
    // ends stay at +inf and -inf.
    float lo, hi;
    std::vector<float> counts;
    float highest;
  };
  // In the first case the range 1 to 5 has two bins of width 2: 1 and 2 fall in the first, 3 lies
  // on the edge and joins 5 in the second. A single given end is ignored; only both together
  // replace the range of the data.
  const std::vector<Case> cases = {
      {"range from the data", {1, 5, 3, 2}, 2, {}, {}, 1, 5, {2, 2}, 2},
      {"only data_min: still from the data", {1, 5, 3, 2}, 2, -100.0f, {}, 1, 5, {2, 2}, 2},
      {"only data_max: still from the data", {1, 5, 3, 2}, 2, {}, 100.0f, 1, 5, {2, 2}, 2},
      {"data_min above data_max: the first bin", {1, 5, 3}, 3, 4.0f, 2.0f, 4, 2, {3, 0, 0}, 3},
      {"equal ends: the first bin", {1, 5, 3}, 3, 2.0f, 2.0f, 2, 2, {3, 0, 0}, 3},
      {"one bin", {-7, 0, 1e9f}, 1, {}, {}, -7, 1e9f, {3}, 3},
      {"NaN is no value: not in the range", {kNaN, 1, kNaN, 2}, 2, {}, {}, 1, 2, {1, 1}, 1},
      {"NaN is no value: not counted", {kNaN, 1, 1.5f, kNaN}, 2, 0.0f, 4.0f, 0, 4, {2, 0}, 2},
      {"no data", {}, 4, {}, {}, kInf, -kInf, {0, 0, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json params = histogram(c.data, c.num_bins);
    // An unset end leaves the key out of the JSON altogether.
    if (c.data_min) params["data_min"] = *c.data_min;
    if (c.data_max) params["data_max"] = *c.data_max;
    const PrecomputedHistogramLayerParams child = binned(params);
    auto same = [](float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    EXPECT_TRUE(same(child.bin_min, c.lo)) << child.bin_min;
    EXPECT_TRUE(same(child.bin_max, c.hi)) << child.bin_max;
    EXPECT_EQ(*child.quantity, c.counts);
    EXPECT_EQ(child.quantity_max, c.highest);
  }
}

// Empty data and data of NaN alone both leave the range without a finite end. Scaling a coordinate
// by it would write NaN or inf into the SVG, so the text is searched for both.
TEST(HistogramLayer, NothingToDrawLeavesNoUnfiniteCoordinate) {
  for (const auto& data : {std::vector<float>{}, std::vector<float>{kNaN, kNaN}}) {
    RenderParams r = request("HistogramLayer", {histogram(data, 3)}, 60, 40);
    // The CPU for both drawing and computing, so this test needs no adapter.
    r.render_backend = RenderBackend::Cpu;
    r.compute_backend = RenderBackend::Cpu;
    const std::string svg = vector_text(r);
    EXPECT_EQ(svg.find("<rect fill"), std::string::npos) << svg;
    EXPECT_EQ(svg.find("NaN"), std::string::npos);
    EXPECT_EQ(svg.find("inf"), std::string::npos);
    // The axes are still drawn.
    EXPECT_NE(svg.find("<line "), std::string::npos);
  }
}

TEST(HistogramLayer, GpuCountsEqualCpuCounts) {
  // A fixed seed gives the same values on each run, so a mismatch can be reproduced.
  std::mt19937 rng(11);
  std::normal_distribution<float> normal(3.0f, 2.0f);
  std::vector<float> data(20'000);
  for (float& v : data) v = normal(rng);
  struct Case {
    std::uint32_t num_bins;
    std::optional<std::pair<float, float>> range;
  };
  // 300 bins are beyond the shader's and take the CPU loops even with a context.
  for (const Case& c : {Case{1, {}}, Case{7, {}}, Case{50, std::pair{0.0f, 5.0f}},
                        Case{256, {}}, Case{300, {}}}) {
    SCOPED_TRACE(c.num_bins);
    json params = histogram(data, c.num_bins);
    if (c.range) {
      params["data_min"] = c.range->first;
      params["data_max"] = c.range->second;
    }
    const PrecomputedHistogramLayerParams cpu = binned(params);
    // The same params as the line above, with the context as the only difference. The counts are
    // whole numbers, so they are compared exactly.
    const PrecomputedHistogramLayerParams gpu = binned(params, gpu_context());
    EXPECT_EQ(gpu.bin_min, cpu.bin_min);
    EXPECT_EQ(gpu.bin_max, cpu.bin_max);
    EXPECT_EQ(*gpu.quantity, *cpu.quantity);
    EXPECT_EQ(gpu.quantity_max, cpu.quantity_max);
    // Every value must be counted once, including those outside 0 to 5, which go to the end bins.
    // A float holds whole numbers exactly up to 2^24, so the sum of 20,000 has no rounding.
    float total = 0;
    for (float n : *gpu.quantity) total += n;
    EXPECT_EQ(total, 20'000.0f);
  }
}

// Both sides of each limit: 0 and 8193 are refused when the layer is made, 1 and 8192 are
// accepted. Empty data is no error.
TEST(HistogramLayer, BinCountIsChecked) {
  EXPECT_EQ(construction_failure("HistogramLayer", histogram({1, 2}, 0)),
            "num_bins is 0: a histogram needs at least one bin");
  EXPECT_EQ(construction_failure("HistogramLayer", histogram({1, 2}, 8193)),
            "HistogramLayer \"h\": num_bins is 8193, more than 8192 (the bars the largest canvas can "
            "show)");
  EXPECT_EQ(construction_failure("HistogramLayer", histogram({1, 2}, 8192)), "");
  EXPECT_EQ(construction_failure("HistogramLayer", histogram({}, 1)), "");
}

TEST(HistogramLayer, Reading) {
  json missing = histogram({1}, 2);
  missing.erase("num_bins");
  // The params may also be an array that gives the fields by position. It needs exactly eight
  // elements, and the two variants below have one more and one fewer.
  const json eight = json::array({"h", nullptr, "Vertical", {1, 2}, 2, 0, 4, {1, 2, 3}});
  json nine = eight;
  nine.push_back(nullptr);
  json seven = eight;
  // Index 7 is the last element, so the others keep their positions and only the length is wrong.
  seven.erase(7);
  json negative = histogram({1}, 2);
  negative["num_bins"] = -1;
  const std::vector<std::pair<json, std::string>> cases = {
      {missing, unwrap_message("missing field `num_bins`")},
      {eight, ""},
      {seven, unwrap_message("invalid length 7, expected struct HistogramLayerParams with 8 elements")},
      {nine, unwrap_message("invalid length 9, expected fewer elements in array")},
      {json(true), unwrap_message("invalid type: boolean `true`, expected struct HistogramLayerParams")},
      {negative, unwrap_message("invalid value: integer `-1`, expected u32")},
  };
  for (const auto& [params, message] : cases) {
    SCOPED_TRACE(params.dump());
    // An empty message means that the layer was constructed.
    EXPECT_EQ(construction_failure("HistogramLayer", params), message);
  }
}

// Two prepares on one worker thread, as one task: the CPU reductions never suspend, so both
// lookups and stores use the same thread's memo map.
TEST(HistogramLayer, MemoKeysTellDataApart) {
  auto both = []() -> async::Task<std::vector<PrecomputedHistogramLayerParams>> {
    ViewParams cached = uncached_view();
    cached.cache_enabled = true;
    // Taken inside the task, so that it is the map of the worker thread that runs the prepares and
    // not that of the test's thread.
    auto& memo = MemoMap<std::vector<float>>::for_this_thread();
    std::vector<PrecomputedHistogramLayerParams> out;
    for (const auto& data : {std::vector<float>{0, 1, 2, 3}, std::vector<float>{10, 30},
                             std::vector<float>{0, 1, 2, 3}}) {
      // All three layers have the id "h" and two bins, so only the data can tell their keys apart.
      LayerPtr layer = make_layer("HistogramLayer", histogram(data, 2), cached);
      // Measured just before the prepare because the map may already hold entries from earlier
      // work on this thread.
      const std::size_t before = memo.size();
      co_await layer->prepare(nullptr);
      // Copied before the layer goes at the end of the iteration. The copy still shares the list
      // of counts, which the pointer comparison at the end relies on.
      out.push_back(child_of(layer));
      // New data stores a range and counts; the same data again finds both.
      EXPECT_EQ(memo.size() - before, out.size() == 3 ? 0u : 2u);
    }
    co_return out;
  };
  const auto children = run(both());
  EXPECT_EQ(children[0].bin_min, 0.0f);
  EXPECT_EQ(children[0].bin_max, 3.0f);
  // Same layer id, other data: its own range and counts, not the first call's.
  EXPECT_EQ(children[1].bin_min, 10.0f);
  // With the range 10 to 30 the two values are its ends, one in each bin.
  EXPECT_EQ(children[1].bin_max, 30.0f);
  EXPECT_EQ(*children[1].quantity, (std::vector<float>{1, 1}));
  // The first data again: the stored lists, shared rather than copied.
  EXPECT_EQ(children[2].quantity.get(), children[0].quantity.get());
}
