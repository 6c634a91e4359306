// The operations end to end inside C++, over small test layers registered only here: the backend
// rule, the time-out byte, vector output, and the query answers in layer order.
#include <gtest/gtest.h>

#include "tests/cpp/task_test_support.hpp"

#include <future>

#include "core/brushing.hpp"
#include "core/extent.hpp"
#include "core/picking.hpp"
#include "core/registry.hpp"
#include "core/render.hpp"
#include "platform/failure.hpp"

using namespace vorla;
using vorla::test::run;
using json = nlohmann::ordered_json;

namespace {

// Shared by all the test layers in the process, so a test that reads it must reset it first. It is
// atomic so that an increment counts whichever thread resumes prepare after its sleep.
std::atomic<int> g_prepared{0};

// Parameters: {"id", "prepare": 0|1, "answers": bool, "bounds": optional margins (picks in its own area)}.
class QueryLayer : public PreparedAndDraw {
 public:
  // The layer owns its JSON and its view, so it does not depend on the request staying alive.
  QueryLayer(json p, ViewParams view) : p_(std::move(p)), view_(std::move(view)) {}
  // The short sleep makes the task really suspend, so the operations must wait for it. The counter
  // rises after the sleep and therefore counts finished preparations. The "prepare" number becomes
  // the result as it is, which lets a test choose the outcome of a single layer.
  async::Task<PrepareResult> prepare(const GpuContext*) override {
    co_await async::sleep_for(std::chrono::milliseconds(1));
    ++g_prepared;
    co_return static_cast<PrepareResult>(p_.value("prepare", 0));
  }
  async::Task<void> draw_svg(SvgContext& svg) override {
    two::TwoGroup g;
    g.clip_rect = two::ClipRect{0, 0, 5, 5};
    two::update_svg(svg, {g});
    co_return;
  }
  async::Task<void> draw_gpu(const GpuContext&, RenderPass&) override { co_return; }
  // The coordinate passed in belongs to the view's plot area. A layer with "bounds" replaces it
  // with one worked out from its own margins, which may be empty where the view's is not, or the
  // reverse.
  std::optional<LayerPickingResult> pick(float x, float y, std::optional<DataCoord> c) override {
    if (!p_.value("answers", true)) return std::nullopt;
    if (p_.contains("bounds")) {
      MarginParams m{p_["bounds"][0].get<float>(), p_["bounds"][1].get<float>(),
                     p_["bounds"][2].get<float>(), p_["bounds"][3].get<float>()};
      c = unproject(view_.geometry(), m, x, y);
    }
    LayerPickingResult r{p_["id"].get<std::string>(), {}};
    // The text "none" shows that the layer was asked but got no coordinate; a layer that was not
    // asked would leave no entry. std::get throws for a coordinate of another kind, so these
    // layers suit 2D views.
    r.info["data"] = c ? std::to_string(std::get<TwoD>(*c).x) : "none";
    return r;
  }
  std::optional<LayerBrushingResult> brush(const BrushParams&,
                                           std::optional<std::vector<DataCoord>> v) override {
    if (!p_.value("answers", true)) return std::nullopt;
    LayerBrushingResult r{p_["id"].get<std::string>(), {}, {}};
    // A missing vertex list and an empty one must stay distinguishable: the first gives "absent",
    // the second "0".
    r.info["vertices"] = v ? std::to_string(v->size()) : "absent";
    return r;
  }
  std::optional<LayerExtentResult> extent() override {
    if (!p_.value("answers", true)) return std::nullopt;
    return LayerExtentResult{p_["id"].get<std::string>(), {0, 1}, {2, 3}, std::nullopt};
  }

 private:
  json p_;
  ViewParams view_;
};

LayerPtr make_query_layer(json p, const ViewParams& view) {
  // The view arrives by const reference while the layer wants one to keep, hence the clone.
  return std::make_unique<QueryLayer>(std::move(p), view.clone());
}
// Constructed before the tests run, which makes the name known to the registry. It must be the
// same string that request() puts in its layers.
LayerRegistration registration("TestQueryLayer", &make_query_layer);

// Builds a 100 by 100 request and leaves the other settings at their defaults, among them raster
// output and unset backends. The plot is copied into the request, so its layers must be filled in
// first.
RenderParams request(std::vector<json> layers) {
  RenderParams r;
  LayeredPlotRenderParams plot;
  for (auto& l : layers) plot.layers.push_back(LayerParams{"TestQueryLayer", l});
  r.plot.kind = plot;
  r.width = 100;
  r.height = 100;
  return r;
}

// Drops the closing status byte, which is not part of the text. The bytes must not be empty, since
// end() - 1 would then be invalid.
std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end() - 1);
}

}  // namespace

TEST(Operations, TimeoutByteInBothFormats) {
  for (auto format : {GraphicsFormat::Raster, GraphicsFormat::Vector}) {
    for (int flag : {0, 1}) {
      // The first layer reports 0 in both rounds and the second reports the flag, so a single
      // layer with 1 is enough to set the last byte.
      auto r = request({{{"id", "a"}, {"prepare", 0}}, {{"id", "b"}, {"prepare", flag}}});
      r.format = format;
      auto bytes = run(render(r, std::nullopt));
      EXPECT_EQ(bytes.back(), flag);
      if (format == GraphicsFormat::Raster) {
        // Four bytes for each pixel and the status byte: 100 * 100 * 4 + 1 = 40001.
        EXPECT_EQ(bytes.size(), 100u * 100 * 4 + 1);
      }
    }
  }
}

// With both backends set to Cpu a raster request fails, while the same request as vector output
// succeeds.
TEST(Operations, BackendRule) {
  auto r = request({{{"id", "a"}}});
  r.render_backend = RenderBackend::Cpu;
  r.compute_backend = RenderBackend::Cpu;
  // Earlier tests in the same process have already raised the counter.
  g_prepared = 0;
  try {
    run(render(r, std::nullopt));
    FAIL();
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(), "GPU context should be available for raster rendering");
  }
  EXPECT_EQ(g_prepared.load(), 1);  // the layers were prepared first

  r.format = GraphicsFormat::Vector;
  r.svg_include_document = false;
  auto bytes = run(render(r, std::nullopt));
  EXPECT_EQ(bytes.back(), 0);
  // rfind with start position 0 can match only at the very beginning, so this is a prefix test:
  // without the document wrapper the text opens with the group itself.
  EXPECT_EQ(text_of(bytes).rfind("<g>\n<defs>", 0), 0u) << text_of(bytes);
}

TEST(Operations, CanvasSizeIsChecked) {
  // The first pair names the type and the braced ones take it over. The rows cover zero in either
  // direction and a width that is too large. The request has no layers, so none of them can be the
  // cause of the failure.
  for (auto [w, h] : {std::pair{0u, 10u}, {10u, 0u}, {8193u, 10u}}) {
    auto r = request({});
    r.width = w;
    r.height = h;
    EXPECT_THROW(run(render(r, std::nullopt)), Failure) << w << "x" << h;
  }
}

TEST(Operations, CompressedVectorOutputHasEvenLength) {
  auto r = request({{{"id", "a"}}});
  r.format = GraphicsFormat::Vector;
  r.svg_compression_enabled = true;
  auto bytes = run(render(r, std::nullopt));
  // The status byte follows compressed output too and is taken off before the length is tested.
  EXPECT_EQ((bytes.size() - 1) % 2, 0u);
}

TEST(Operations, UnknownLayerTypeEndsTheCall) {
  auto r = request({});
  // The name ends in a space on purpose: names are matched exactly, without trimming, and the
  // message repeats the name as given.
  std::get<0>(r.plot.kind).layers.push_back(LayerParams{"PointLayer ", json::object()});
  try {
    run(render(r, std::nullopt));
    FAIL();
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(), "Unknown layer type: PointLayer ");
  }
}

// The silent layer sits in the middle, so "c" must move up to index 1 of the results without
// leaving a gap.
TEST(Operations, QueriesKeepLayerOrderAndLeaveOutSilentLayers) {
  auto r = request({{{"id", "a"}}, {{"id", "silent"}, {"answers", false}}, {{"id", "c"}}});
  auto picked = run(pick(r, std::nullopt, 50.f, 50.f));
  ASSERT_EQ(picked.layer_results.size(), 2u);
  EXPECT_EQ(picked.layer_results[0].layer_id, "a");
  EXPECT_EQ(picked.layer_results[1].layer_id, "c");
  ASSERT_TRUE(picked.data_coord);
  EXPECT_EQ(picked.screen_coord, (ScreenCoord{50.f, 50.f}));

  auto extents = run(extent(r, std::nullopt));
  ASSERT_EQ(extents.layer_results.size(), 2u);
  EXPECT_EQ(extents.layer_results[1].layer_id, "c");

  BrushParams inside{{{10, 10}, {90, 90}}, UnitsMode::Pixels, UnitsMode::Pixels, BrushMode::Rect};
  // One of the three vertices, x = 190, lies outside the 100 pixel canvas. That makes the whole
  // list absent; the other two are not passed on alone. An empty brush is different and reaches
  // the layers as a list of length 0.
  BrushParams outside{{{10, 10}, {190, 90}, {20, 20}}, UnitsMode::Pixels, UnitsMode::Pixels,
                      BrushMode::Polygon};
  BrushParams empty{{}, UnitsMode::Pixels, UnitsMode::Pixels, BrushMode::Rect};
  EXPECT_EQ(run(brush(r, std::nullopt, inside)).layer_results[0].info["vertices"], "2");
  EXPECT_EQ(run(brush(r, std::nullopt, outside)).layer_results[0].info["vertices"], "absent");
  EXPECT_EQ(run(brush(r, std::nullopt, empty)).layer_results[1].info["vertices"], "0");
}

TEST(Operations, PickOutsideThePlotAreaStillAsksEveryLayer) {
  auto r = request({{{"id", "a"}}});
  // The plot area now starts at x = 50, so a pick at x = 10 falls in the margin and has no data
  // coordinate.
  r.margin_left = 50;
  auto picked = run(pick(r, std::nullopt, 10.f, 50.f));
  EXPECT_FALSE(picked.data_coord);
  ASSERT_EQ(picked.layer_results.size(), 1u);
  EXPECT_EQ(picked.layer_results[0].info["data"], "none");
}

TEST(Operations, LayerWithBoundsPicksInItsOwnArea) {
  // The view has no margins; the layer's own area is the right half of the canvas.
  auto r = request({{{"id", "a"}, {"bounds", {50, 0, 0, 0}}}});
  r.aspect_ratio_mode = AspectRatioMode::Ignore;
  // A left margin of 50 makes the layer's area run from x = 50 to 100. Here x = 10 lies in the
  // view's area but not in the layer's, while x = 75 below lies in both.
  auto picked = run(pick(r, std::nullopt, 10.f, 50.f));
  ASSERT_TRUE(picked.data_coord);  // inside the view's area
  EXPECT_EQ(picked.layer_results[0].info["data"], "none");  // outside the layer's
  picked = run(pick(r, std::nullopt, 75.f, 50.f));
  EXPECT_NE(picked.layer_results[0].info["data"], "none");
}

// Without a name, the store is chosen only if the map holds exactly one. With a name, the map must
// contain it, but if there is no map at all the name is accepted as it is. A missing map and an
// empty one therefore give different results.
TEST(StoreLookup, ResolveStoreNameTexts) {
  ViewParams none;
  ViewParams one;
  one.stores = std::map<std::string, ZarrStoreInfo>{{"a", {}}};
  ViewParams two_stores;
  two_stores.stores = std::map<std::string, ZarrStoreInfo>{{"a", {}}, {"b", {}}};
  ViewParams empty;
  empty.stores = std::map<std::string, ZarrStoreInfo>{};
  struct Case {
    std::optional<std::string> name;
    const ViewParams* view;
    std::string expected;  // a name, or the failure text
  } cases[] = {
      {std::nullopt, &none,
       "A Zarr layer requires a `store_name` present in the top-level `stores` map, but no "
       "`stores` were provided."},
      {std::nullopt, &one, "a"},
      {std::nullopt, &empty, "A Zarr layer requires a `store_name`, but the top-level `stores` map is empty."},
      {std::nullopt, &two_stores,
       "A Zarr layer must specify a `store_name` when multiple stores are defined in the "
       "top-level `stores` map."},
      {"s", &none, "s"},
      {"a", &two_stores, "a"},
      {"c", &one,
       "Zarr layer store_name \"c\" is not present in the top-level `stores` map (available store "
       "names: [\"a\"])."},
      {"c", &empty,
       "Zarr layer store_name \"c\" is not present in the top-level `stores` map (available store "
       "names: [])."},
  };
  // The name and the failure text land in the same string, so a call that throws where it should
  // return, or the reverse, fails the comparison.
  for (const auto& c : cases) {
    std::string got;
    try {
      got = resolve_store_name(c.name, *c.view);
    } catch (const Failure& f) {
      got = f.what();
    }
    EXPECT_EQ(got, c.expected);
  }
}

// The process map outlives a test, so the names used here must not be taken elsewhere with another
// flag. The first get_store creates the object with waiting off; the second view wants waiting on
// but gets the same object unchanged.
TEST(StoreLookup, CallStoresFirstThenTheProcessMapWhichKeepsTheFirstFlag) {
  ViewParams waiting;
  waiting.wait_for_store_gets = true;
  ViewParams not_waiting;
  not_waiting.wait_for_store_gets = false;
  auto first = not_waiting.get_store("store-lookup-test");
  auto second = waiting.get_store("store-lookup-test");
  EXPECT_EQ(first, second);
  EXPECT_FALSE(second->wait_for_store_gets());

  RenderParams r;
  r.stores = std::map<std::string, ZarrStoreInfo>{{"store-lookup-test", {}}};
  r.wait_for_store_gets = true;
  // A store that comes with the request hides the process store of the same name and carries the
  // request's own flag. Cloning the view shares that store and does not create another.
  ViewParams with_call_stores = ViewParams::from_request(r, stores_from_params(r));
  auto own = with_call_stores.get_store("store-lookup-test");
  EXPECT_NE(own, first);
  EXPECT_TRUE(own->wait_for_store_gets());
  EXPECT_EQ(with_call_stores.clone().get_store("store-lookup-test"), own);

  // Racing threads creating one new name get one object.
  std::vector<SharedStore> got(8);
  std::vector<std::thread> threads;
  // Each thread writes to its own slot of a vector that is already sized, so the slots need no
  // lock. The index is captured by value because the loop changes it, and the joins must come
  // before the results are read.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { got[i] = waiting.get_store("raced"); });
  for (auto& t : threads) t.join();
  for (auto& g : got) EXPECT_EQ(g, got[0]);
}

// Margins left out of the request become 0 in the view. For stores the difference between no map
// and an empty map is kept, because resolve_store_name gives a different answer for each.
TEST(StoreLookup, ViewMarginsAreAlwaysPresent) {
  RenderParams r;
  r.margin_left = 20;
  auto v = ViewParams::from_request(r, std::nullopt);
  ASSERT_TRUE(v.margins);
  EXPECT_EQ(v.margins->margin_left, 20.f);
  EXPECT_EQ(v.margins->margin_right, 0.f);
  EXPECT_EQ(v.margins->margin_top, 0.f);
  EXPECT_EQ(v.margins->margin_bottom, 0.f);
  EXPECT_FALSE(stores_from_params(r));
  r.stores = std::map<std::string, ZarrStoreInfo>{};
  ASSERT_TRUE(stores_from_params(r));
  EXPECT_TRUE(stores_from_params(r)->empty());
}
