// The layer model: registry lookup, composite helpers, memo maps, colour texts.
#include <gtest/gtest.h>

#include "tests/cpp/task_test_support.hpp"

#include <future>
#include <optional>
#include <string>
#include <thread>

#include "core/cache.hpp"
#include "core/composite_layer.hpp"
#include "core/registry.hpp"
#include "core/render_traits.hpp"
#include "core/two/shapes.hpp"
#include "platform/failure.hpp"

using namespace vorla;
using vorla::test::run;
using namespace std::chrono_literals;

namespace {

// A child that records when its prepare starts and ends, and answers a fixed flag.
class RecordingLayer : public PreparedAndDraw {
 public:
  RecordingLayer(int id, PrepareResult answer, std::vector<std::string>* log)
      : id_(id), answer_(answer), log_(log) {}
  async::Task<PrepareResult> prepare(const GpuContext*) override {
    log_->push_back("start " + std::to_string(id_));
    co_await async::sleep_for(5ms);  // a suspension: a concurrent helper would interleave here
    log_->push_back("end " + std::to_string(id_));
    co_return answer_;
  }
  async::Task<void> draw_svg(SvgContext&) override { co_return; }
  async::Task<void> draw_gpu(const GpuContext&, RenderPass&) override { co_return; }

 private:
  int id_;
  PrepareResult answer_;
  std::vector<std::string>* log_;
};

LayerPtr make_recording(nlohmann::ordered_json, const ViewParams&) { return nullptr; }
LayerRegistration test_registration("TestOnlyLayer", &make_recording);

// A layer that reads its parameters the way every registered type does.
struct CountedParams {
  std::string id;
  float size = 1.0f;
};
constexpr auto describe(read::Tag<CountedParams>) {
  return read::record<CountedParams>("CountedParams", read::required("id", &CountedParams::id),
                                     read::defaulted("size", &CountedParams::size));
}
class CountedLayer : public RecordingLayer {
 public:
  CountedLayer(CountedParams p, ViewParams v) : RecordingLayer(0, 0, nullptr), params(std::move(p)), view(std::move(v)) {}
  CountedParams params;
  ViewParams view;
};
LayerPtr make_counted(nlohmann::ordered_json json, const ViewParams& view) {
  return std::make_unique<CountedLayer>(read::unwrap_json<CountedParams>(json), view.clone());
}
LayerRegistration counted_registration("TestCountedLayer", &make_counted);

}  // namespace

TEST(Registry, LookupIsExactBytes) {
  EXPECT_EQ(find_layer_type("TestOnlyLayer").name, "TestOnlyLayer");
  for (std::string name : {"testonlylayer", "TestOnlyLayer ", " TestOnlyLayer", ""}) {
    try {
      find_layer_type(name);
      FAIL() << name;
    } catch (const Failure& f) {
      EXPECT_EQ(std::string(f.what()), "Unknown layer type: " + name);
    }
  }
}

TEST(Registry, BuildsIndependentLayersInRequestOrderAndWrapsReadErrors) {
  ViewParams view;
  view.width = 42;
  std::vector<LayerParams> layers{{"TestCountedLayer", {{"id", "a"}}},
                                  {"TestCountedLayer", {{"id", "b"}, {"size", 3}}}};
  auto built = build_layers(layers, view);
  ASSERT_EQ(built.size(), 2u);
  auto* a = dynamic_cast<CountedLayer*>(built[0].get());
  auto* b = dynamic_cast<CountedLayer*>(built[1].get());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->params.id, "a");
  EXPECT_EQ(b->params.size, 3.0f);
  a->view.width = 7;  // each layer holds its own copy of the view
  EXPECT_EQ(b->view.width, 42u);
  EXPECT_TRUE(build_layers({}, view).empty());

  try {
    build_layers({{"TestCountedLayer", {{"size", 2}}}}, view);
    FAIL();
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(),
                 "called `Result::unwrap()` on an `Err` value: Error(\"missing field `id`\", line: 0, "
                 "column: 0)");
  }
}

TEST(CompositeLayer, PreparesChildrenOneAfterAnotherAndOrsTheirResults) {
  std::vector<std::string> log;
  std::vector<LayerPtr> children;
  children.push_back(std::make_unique<RecordingLayer>(1, 0, &log));
  children.push_back(std::make_unique<RecordingLayer>(2, 1, &log));
  children.push_back(std::make_unique<RecordingLayer>(3, 0, &log));
  EXPECT_EQ(run(base_prepare_composite_layer(children, nullptr)), 1);
  EXPECT_EQ(log, (std::vector<std::string>{"start 1", "end 1", "start 2", "end 2", "start 3",
                                           "end 3"}));
  std::vector<LayerPtr> none;
  EXPECT_EQ(run(base_prepare_composite_layer(none, nullptr)), 0);
}

namespace {
async::Task<std::vector<float>> counting_loader(int* runs, float value) {
  ++*runs;
  co_return std::vector<float>{value};
}
async::Task<std::optional<CachedInternalTextLayerData>> text_loader() {
  co_return CachedInternalTextLayerData{};
}
async::Task<std::vector<float>> failing_loader(int* runs) {
  ++*runs;
  throw Failure("load failed");
  co_return std::vector<float>{};
}
}  // namespace

TEST(Memo, HitSkipsTheLoaderAndSharesTheValue) {
  // Both calls in one task that does not suspend in between, so both use one worker's map.
  auto result = run([]() -> async::Task<int> {
    int runs = 0;
    MemoKey key{"test_hit", "x"};
    auto a = co_await use_memo_vec_f32(key, true, counting_loader(&runs, 2.f));
    auto b = co_await use_memo_vec_f32(key, true, counting_loader(&runs, 3.f));
    co_return (a == b && (*b)[0] == 2.f) ? runs : -1;
  }());
  EXPECT_EQ(result, 1);
}

TEST(Memo, DisabledNeitherReadsNorWrites) {
  auto result = run([]() -> async::Task<int> {
    int runs = 0;
    MemoKey key{"test_disabled", "k"};
    auto stored = co_await use_memo_vec_f32(key, true, counting_loader(&runs, 1.f));
    auto a = co_await use_memo_vec_f32(key, false, counting_loader(&runs, 2.f));
    auto b = co_await use_memo_vec_f32(key, false, counting_loader(&runs, 3.f));
    auto c = co_await use_memo_vec_f32(key, true, counting_loader(&runs, 4.f));
    // The entry stored first is neither used nor replaced by the disabled calls.
    bool ok = (*a)[0] == 2.f && (*b)[0] == 3.f && c == stored;
    co_return ok ? runs : -1;
  }());
  EXPECT_EQ(result, 3);
}

TEST(Memo, FailedLoadsAreNotStored) {
  auto result = run([]() -> async::Task<int> {
    int runs = 0;
    MemoKey key{"test_failure", "k"};
    for (int i = 0; i < 2; ++i) {
      try {
        co_await use_memo_vec_f32(key, true, failing_loader(&runs));
      } catch (const Failure&) {
      }
    }
    co_await use_memo_vec_f32(key, true, counting_loader(&runs, 1.f));
    co_return runs;
  }());
  EXPECT_EQ(result, 3);
}

TEST(Memo, TaskKeepsTheKeyItWasGivenUntilItRuns) {
  // A memo task does nothing until awaited, and a join may await it after the statement that
  // built its key has ended. Keys replaced in place must not be looked up or stored under their
  // new texts; a key that was a temporary must not be read at all (the sanitizer build sees it).
  auto result = run([]() -> async::Task<bool> {
    int runs = 0;
    std::optional<MemoKey> key(MemoKey{"test_late_key", "given"});
    auto values = use_memo_vec_f32(*key, true, counting_loader(&runs, 1.f));
    auto text = use_memo_internal_text_layer_data(*key, true, text_loader());
    auto from_temporary =
        use_memo_vec_f32(MemoKey{"test_late_key", "temporary"}, true, counting_loader(&runs, 2.f));
    key.emplace(MemoKey{"test_late_key", "replaced"});
    co_await std::move(values);
    co_await std::move(text);
    co_await std::move(from_temporary);
    const auto& vectors = MemoMap<std::vector<float>>::for_this_thread();
    const auto& texts = MemoMap<CachedInternalTextLayerData>::for_this_thread();
    const MemoKey given{"test_late_key", "given"}, replaced{"test_late_key", "replaced"};
    co_return vectors.find(given) && texts.find(given) && !vectors.find(replaced) && !texts.find(replaced) &&
              vectors.find({"test_late_key", "temporary"}) && runs == 2;
  }());
  EXPECT_TRUE(result);
}

TEST(Memo, KeysCompareTextByText) {
  struct Case {
    MemoKey a, b;
    bool equal;
  } cases[] = {
      {{"a", "bc"}, {"ab", "c"}, false},
      {{"a", "b"}, {"a", "b", ""}, false},
      {{"a", "b"}, {"a", "b"}, true},
  };
  for (const auto& c : cases) {
    MemoMap<int> map;
    map.store(c.a, std::make_shared<const int>(1));
    EXPECT_EQ(map.find(c.b) != nullptr, c.equal) << c.a.size() << " vs " << c.b.size();
  }
}

TEST(Memo, ThreadsHaveSeparateMaps) {
  MemoMap<int>::for_this_thread().store({"test_threads"}, std::make_shared<const int>(5));
  EXPECT_NE(MemoMap<int>::for_this_thread().find({"test_threads"}), nullptr);
  bool seen_elsewhere = true;
  std::thread([&] { seen_elsewhere = MemoMap<int>::for_this_thread().find({"test_threads"}) != nullptr; }).join();
  EXPECT_FALSE(seen_elsewhere);
}

TEST(Memo, ReplacedValueStaysValidForHolders) {
  MemoMap<int> map;
  map.store({"k"}, std::make_shared<const int>(1));
  auto held = map.find({"k"});
  map.store({"k"}, std::make_shared<const int>(2));
  EXPECT_EQ(*held, 1);
  EXPECT_EQ(*map.find({"k"}), 2);
}

// A small budget for one test, with the entries of the tests before it dropped; the process's own
// budget again after it.
struct SmallMemoBudget {
  explicit SmallMemoBudget(std::size_t bytes) : saved(memo_budget::limit()) {
    memo_budget::set_limit_for_tests(0);
    memo_budget::set_limit_for_tests(bytes);
  }
  ~SmallMemoBudget() { memo_budget::set_limit_for_tests(saved); }
  std::size_t saved;
};

std::shared_ptr<const std::vector<float>> floats(std::size_t n) {
  return std::make_shared<const std::vector<float>>(n, 1.0f);
}

TEST(Memo, BudgetDropsTheLeastRecentlyUsedEntryOfAnyMap) {
  // Two maps, as two worker threads have: room for two of the three 4 KB lists only.
  SmallMemoBudget budget(10000);
  MemoMap<std::vector<float>> first, second;
  first.store({"a"}, floats(1000));
  second.store({"b"}, floats(1000));
  auto held_b = second.find({"b"});
  ASSERT_NE(first.find({"a"}), nullptr);  // "a" is now more recent than "b"
  first.store({"c"}, floats(1000));
  EXPECT_NE(first.find({"a"}), nullptr);
  EXPECT_NE(first.find({"c"}), nullptr);
  EXPECT_EQ(second.find({"b"}), nullptr);
  // Its holder keeps the dropped value.
  EXPECT_EQ(held_b->size(), 1000u);
  EXPECT_LE(memo_budget::held(), memo_budget::limit());
}

TEST(Memo, ValueLargerThanTheBudgetIsNotKept) {
  SmallMemoBudget budget(10000);
  MemoMap<std::vector<float>> map;
  map.store({"small"}, floats(10));
  map.store({"large"}, floats(100000));
  EXPECT_EQ(map.find({"large"}), nullptr);
  EXPECT_NE(map.find({"small"}), nullptr);
  // Stored again under its key, a large value replaces the small one without being kept.
  map.store({"small"}, floats(100000));
  EXPECT_EQ(map.find({"small"}), nullptr);
}

TEST(Memo, BytesAreGivenBackWhenAMapEnds) {
  const std::size_t before = memo_budget::held();
  {
    MemoMap<std::vector<float>> map;
    map.store({"k"}, floats(1000));
    map.store({"k"}, floats(2000));  // replaced: counted once
    EXPECT_GE(memo_budget::held(), before + 8000);
    EXPECT_LT(memo_budget::held(), before + 12000);
  }
  EXPECT_EQ(memo_budget::held(), before);
}

TEST(TwoColor, Texts) {
  using two::TwoColor;
  struct Case {
    TwoColor color;
    const char* text;
  } cases[] = {
      {TwoColor::rgb(1, 2, 3), "rgb(1, 2, 3)"},
      {TwoColor{false, 255, 0, 0, 17}, "rgb(255, 0, 0)"},
      {TwoColor::rgba(0, 0, 255, 128), "rgba(0, 0, 255, 0.5020)"},
      {TwoColor::rgba(0, 0, 255, 255), "rgba(0, 0, 255, 1.0000)"},
      {TwoColor::rgba(0, 0, 255, 0), "rgba(0, 0, 255, 0.0000)"},
      {TwoColor::rgba(0, 0, 255, 64), "rgba(0, 0, 255, 0.2510)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.color.to_string(), c.text);
}
