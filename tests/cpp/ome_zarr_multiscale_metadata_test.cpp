// Pyramid metadata read from stores written by the ome-zarr and zarr packages: level pixel sizes in
// metres from the axis units and scales, the level arrays' sizes, the refused metadata with their
// messages, and the per-thread memo with its time limit.
#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>

#include <cstdlib>
#include <set>
#include <variant>

#include "core/params.hpp"
#include "platform/zarr/memory_store.hpp"
#include "tests/cpp/zarr_fixtures.hpp"
#include "zarr/layers/ome_zarr_multiscale_metadata.hpp"

namespace vorla {
namespace {

// One worker thread, so that every load of a test meets the same per-thread memo.
const bool kOneWorker = [] { return ::setenv("VORLA_WORKER_THREADS", "1", 1) == 0; }();

using zarr::MemoryStore;
using zarr::test::run;

// Python script that writes the store for all tests here. "pyramid" and "v04" come from the
// ome-zarr writer; the groups under "cases" are made by hand. case() creates the arrays from
// shapes and sets the attributes separately, so the two may disagree on purpose, as in
// "missing_array" or "short_shape". No pixel data is written for those arrays, so even the 2^32
// rows of "huge" need no matching storage.
const char* kWriter = R"PY(
import numpy as np, zarr, warnings
from ome_zarr.format import FormatV04, FormatV05
from ome_zarr.scale import Methods
from ome_zarr.writer import write_image
warnings.filterwarnings("ignore")

root = zarr.open_group("store", mode="w", zarr_format=3)
image = np.zeros((2, 64, 96), dtype="uint16")
write_image(image, root.create_group("pyramid"), axes="cyx", fmt=FormatV05(), scale_factors=(2, 4),
            method=Methods.NEAREST, axes_units={"y": "micrometer", "x": "micrometer"},
            storage_options=dict(chunks=(1, 16, 16)))
# Version 0.4 keeps "multiscales" directly among the group attributes, with no "ome" key.
write_image(image, zarr.open_group("store/v04", mode="w", zarr_format=2), axes="cyx",
            fmt=FormatV04(), scale_factors=(2,), storage_options=dict(chunks=(1, 16, 16)))

def axes(names, units=None):
    units = units or {}
    return [dict(name=n, **({"unit": units[n]} if n in units else {})) for n in names]

def scale(*factors):
    return {"type": "scale", "scale": list(factors)}

def ome(axes, datasets, **extra):
    return {"version": "0.5", "multiscales": [dict(axes=axes, datasets=datasets, **extra)]}

def levels(*transformations):
    return [{"path": str(i), "coordinateTransformations": t} for i, t in enumerate(transformations)]

PYRAMID = levels([scale(1, 1, 1)], [scale(1, 2, 2)], [scale(1, 4, 4)])

def case(name, attributes, shapes=((1, 8, 8), (1, 4, 4), (1, 2, 2)), chunks=None):
    g = root.create_group("cases/" + name)
    for i, s in enumerate(shapes):
        g.create_array(name=str(i), shape=s, dtype="uint8", chunks=chunks or s)
    g.attrs.update(attributes)

um = {"y": "micrometer", "x": "micrometer"}
case("no_unit", {"ome": ome(axes("cyx"), PYRAMID)})
case("nanometer", {"ome": ome(axes("cyx", {"y": "nanometer", "x": "nanometer"}), PYRAMID)})
case("inch_x", {"ome": ome(axes("cyx", {"y": "micrometer", "x": "inch"}), PYRAMID)})
case("second_x", {"ome": ome(axes("cyx", {"y": "micrometer", "x": "second"}), PYRAMID)})
case("pixel_y", {"ome": ome(axes("cyx", {"y": "pixel", "x": "micrometer"}), PYRAMID)})
case("both_wrong", {"ome": ome(axes("cyx", {"y": "pixel", "x": "second"}), PYRAMID)})
case("two_scales", {"ome": ome(axes("cyx", um), levels([scale(1, 3, 3), scale(1, 5, 7)]))},
     shapes=[(1, 8, 8)])
case("translation_only", {"ome": ome(axes("cyx", um), levels([{"type": "translation", "translation": [0, 9, 9]}]))},
     shapes=[(1, 8, 8)])
case("names", {"ome": ome(axes(["time", "channel", "z", "y", "x"], um), levels([scale(1, 1, 1, 1, 1)]))},
     shapes=[(1, 1, 1, 8, 8)])
case("duplicate", {"ome": ome(axes("yyx"), levels([scale(1, 1, 1)]))})
case("empty_name", {"ome": ome(axes(["c", "", "x"]), levels([scale(1, 1, 1)]))})
case("not_ascii", {"ome": ome(axes(["c", "\u00ffy", "x"]), levels([scale(1, 1, 1)]))})
case("large", {"ome": ome(axes("cyx", um), levels([scale(1, 0.5, 0.25)]))}, shapes=[(1, 2048, 4096)],
     chunks=(1, 512, 512))
case("huge", {"ome": ome(axes("cyx"), levels([scale(1, 1, 1)]))}, shapes=[(1, 2 ** 32, 8)], chunks=(1, 16, 8))
case("no_multiscales", {"ome": {"version": "0.5"}})
case("version_04", {"ome": dict(ome(axes("cyx"), PYRAMID), version="0.4")})
case("ome_not_object", {"ome": [1, 2]})
case("missing_array", {"ome": ome(axes("cyx"), levels([scale(1, 1, 1)]) + [{"path": "9", "coordinateTransformations": []}])})
case("short_shape", {"ome": ome(axes("cyx"), PYRAMID)}, shapes=[(8,)])
case("short_scale", {"ome": ome(axes("cyx"), levels([scale(1, 2)]))})
case("empty_datasets", {"ome": ome(axes("cyx"), [])}, shapes=[])
case("two_multiscales", {"ome": {"version": "0.5", "multiscales": [
    dict(axes=axes("cyx", um), datasets=PYRAMID),
    dict(axes=axes("yx", um), datasets=[{"path": "0", "coordinateTransformations": [scale(3, 3)]}])]}},
    shapes=[(8, 8), (1, 4, 4), (1, 2, 2)])
)PY";

// The first call creates the directory and runs the writer; later calls only return the path. A
// failed writer is reported once, in the test that happened to call first, and the following tests
// then fail on absent groups.
const std::filesystem::path& fixture_dir() {
  static zarr::test::TempDir dir;
  static const bool written = [] {
    const int rc = zarr::test::run_python(kWriter, dir.path());
    if (rc != 0) ADD_FAILURE() << "the fixture writer failed with status " << rc;
    return rc == 0;
  }();
  (void)written;
  return dir.path();
}

// Loaded once and shared by the tests that only read. Tests that count requests or hold keys back
// use holding_store instead.
std::shared_ptr<MemoryStore> fixture_store() {
  static const auto store = zarr::test::load_into_memory(fixture_dir() / "store");
  return store;
}

// Loads directly, past the memo, and runs the coroutine to its end. index picks the entry of the
// "multiscales" list.
OmeZarrMultiscaleMetadata load(const std::string& group, std::uint64_t index = 0) {
  return run(load_multiscale_metadata(fixture_store(), group, index));
}

// Gives the message of the Failure that ended the load, or a fixed text when it succeeded. Other
// exceptions pass through and fail the test.
std::string failure_of(const std::string& group, std::uint64_t index = 0) {
  try {
    load(group, index);
  } catch (const Failure& e) {
    return e.what();
  }
  return "(no failure)";
}

TEST(OmeZarrMultiscaleMetadata, PyramidWrittenByOmeZarr) {
  const auto m = load("pyramid");
  EXPECT_EQ(m.dimension_order.to_string(), "CYX");
  EXPECT_EQ(m.paths, (std::vector<std::string>{"pyramid/s0", "pyramid/s1", "pyramid/s2"}));
  // Height and width differ (64 and 96), so swapped axes would show. The channel axis keeps its 2
  // at each level, as only y and x are scaled down.
  EXPECT_EQ(m.shapes, (std::vector<std::vector<std::uint64_t>>{{2, 64, 96}, {2, 32, 48}, {2, 16, 24}}));
  EXPECT_EQ(m.chunk_shapes, (std::vector<std::vector<std::uint64_t>>(3, {1, 16, 16})));
  ASSERT_EQ(m.levels.size(), 3u);
  // Level k has pixels of 2^k micrometres, given here in metres: 1e-6, 2e-6, 4e-6.
  const double metres[] = {1e-6, 2e-6, 4e-6};
  const std::uint32_t heights[] = {64, 32, 16}, widths[] = {96, 48, 24};
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_DOUBLE_EQ(m.levels[k].scale_x, metres[k]);
    EXPECT_DOUBLE_EQ(m.levels[k].scale_y, metres[k]);
    EXPECT_EQ(m.levels[k].height, heights[k]);
    EXPECT_EQ(m.levels[k].width, widths[k]);
    EXPECT_EQ(m.levels[k].chunk_height, 16u);
    EXPECT_EQ(m.levels[k].chunk_width, 16u);
    // array_metadatas, shapes and levels are parallel lists: entry k describes the same level in
    // each.
    EXPECT_EQ(m.array_metadatas[k].shape(), m.shapes[k]);
  }
  // The root group as "/" gives paths below the root.
  EXPECT_EQ(multiscale_array_path("/", "0"), "/0");
  // A leading slash on the group is neither added nor removed.
  EXPECT_EQ(multiscale_array_path("image", "0"), "image/0");
  EXPECT_EQ(multiscale_array_path("/image", "0"), "/image/0");
}

TEST(OmeZarrMultiscaleMetadata, PixelSizesInMetresFromUnitsAndScales) {
  const struct {
    const char* group;
    std::uint64_t index;
    // Expected pixel sizes in metres, one entry per level; an empty list means that no levels are
    // expected.
    std::vector<double> x, y;
  } cases[] = {
      {"cases/no_unit", 0, {1e-6, 2e-6, 4e-6}, {1e-6, 2e-6, 4e-6}},
      {"cases/nanometer", 0, {1e-9, 2e-9, 4e-9}, {1e-9, 2e-9, 4e-9}},
      {"cases/inch_x", 0, {0.0254, 2 * 0.0254, 4 * 0.0254}, {1e-6, 2e-6, 4e-6}},
      {"cases/two_scales", 0, {7e-6}, {5e-6}},  // the last scale wins
      {"cases/translation_only", 0, {1e-6}, {1e-6}},
      {"cases/large", 0, {0.25e-6}, {0.5e-6}},
      {"cases/two_multiscales", 1, {3e-6}, {3e-6}},
      {"cases/empty_datasets", 0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group);
    // A missing unit counts as micrometres, so scale 1 gives 1e-6. In "two_scales" the factors are
    // in axis order c, y, x, so [1, 5, 7] gives y = 5e-6 and x = 7e-6; multiplying in the earlier
    // 3 would give 15e-6 and 21e-6. With only a translation the scale is 1.
    const auto m = load(c.group, c.index);
    // Fatal, since the loop below indexes levels by the expected count. For "empty_datasets" both
    // are 0 and the loop does not run.
    ASSERT_EQ(m.levels.size(), c.x.size());
    for (std::size_t k = 0; k < c.x.size(); ++k) {
      // The tolerance is relative to the expected value. A fixed one such as 1e-9 would be as
      // large as the nanometre sizes themselves.
      EXPECT_NEAR(m.levels[k].scale_x, c.x[k], c.x[k] * 1e-12);
      EXPECT_NEAR(m.levels[k].scale_y, c.y[k], c.y[k] * 1e-12);
    }
  }
  // Unequal sides and unequal scales (0.5 for y, 0.25 for x) make a mix-up of the axes visible.
  const auto large = load("cases/large");
  EXPECT_EQ(large.levels[0].height, 2048u);
  EXPECT_EQ(large.levels[0].width, 4096u);
  EXPECT_EQ(large.levels[0].chunk_height, 512u);
  EXPECT_EQ(large.levels[0].chunk_width, 512u);
  // Only the first letter of each axis name counts, in upper case: "time", "channel", "z", "y",
  // "x" give TCZYX.
  EXPECT_EQ(load("cases/names").dimension_order.to_string(), "TCZYX");
  // Each multiscales entry brings its own axes: entry 1 has two, while entry 0 of the same group
  // has three.
  EXPECT_EQ(load("cases/two_multiscales", 1).dimension_order.to_string(), "YX");
}

// When both units are wrong, the X axis is the one reported. An empty axis name appears as '?',
// and the first character of a name is taken whole even when it is not ASCII.
TEST(OmeZarrMultiscaleMetadata, RefusedMetadataEndsTheCall) {
  const struct {
    const char* group;
    std::uint64_t index;
    const char* message;  // the whole message, or its start when it ends with the reader's error
    // True when only the start of the message is compared, because the rest is not fixed by this
    // test.
    bool prefix;
  } cases[] = {
      {"cases/second_x", 0, "Expected space unit for X axis, got non-space unit: \"second\"", false},
      {"cases/pixel_y", 0, "Expected space unit for Y axis, got non-space unit: \"pixel\"", false},
      {"cases/both_wrong", 0, "Expected space unit for X axis, got non-space unit: \"second\"", false},
      {"cases/duplicate", 0, "Invalid OME-Zarr dimension order 'yyx': Duplicate dimension 'Y'", false},
      {"cases/empty_name", 0, "Invalid OME-Zarr dimension order 'c?x': Invalid dimension character '?'", false},
      {"cases/not_ascii", 0, "Invalid OME-Zarr dimension order 'c\u00ffx': Invalid dimension character '\u00ff'", false},
      {"cases/no_multiscales", 0, "Expected OME-NGFF multiscales metadata", false},
      {"v04", 0, "OME attribute missing", false},
      {"cases/version_04", 0, "Failed to parse OME attributes: unknown variant `0.4`, expected `0.5`", false},
      {"cases/ome_not_object", 0, "Failed to parse OME attributes: invalid type: sequence, expected struct OmeMetadata", false},
      {"cases/no_unit", 1, "index out of bounds: the len is 1 but the index is 1", false},
      {"cases/short_shape", 0, "index out of bounds: the len is 1 but the index is 1", false},
      {"cases/short_scale", 0, "index out of bounds: the len is 2 but the index is 2", false},
      {"cases/huge", 0, "OME-Zarr level 0 height 4294967296 does not fit in 32 bits", false},
      {"cases/missing_array", 0, "Failed to open array at cases/missing_array/9: ", true},
      {"cases/absent", 0, "Failed to open zarr group for OME-Zarr metadata", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group);
    // The index errors follow from the axis positions: y is axis 1, beyond a shape of length 1,
    // and x is axis 2, beyond a scale of length 2.
    const std::string message = failure_of(c.group, c.index);
    if (c.prefix)
      EXPECT_EQ(message.substr(0, std::strlen(c.message)), c.message) << message;
    else
      EXPECT_EQ(message, c.message);
  }
}

// A store that holds back the keys it is told to until the test lets them go (never, here): the
// time limit, not the store, ends the wait.
class HoldingStore : public MemoryStore {
 public:
  // Keys whose get does not return. Tests fill or clear this set between calls.
  std::set<std::string> held;

  async::Task<zarr::MaybeBytes> get(const zarr::StoreKey& key) override {
    if (held.count(key)) {
      // A timer set to the latest possible time suspends the coroutine without blocking its
      // thread, so the single worker stays free for other work. Only cancellation ends the wait,
      // and it does so by throwing, so a cancelled get does not go on to the read below.
      asio::steady_timer forever(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
      co_await forever.async_wait(asio::use_awaitable);
    }
    co_return co_await MemoryStore::get(key);
  }
};

// Builds a fresh store for each caller, so that held keys and recorded requests do not leak from
// one test to another.
std::shared_ptr<HoldingStore> holding_store() {
  auto store = std::make_shared<HoldingStore>();
  for (const auto& e : std::filesystem::recursive_directory_iterator(fixture_dir() / "store")) {
    if (!e.is_regular_file()) continue;
    const std::string text = zarr::test::read_text(e.path());
    // Keys are paths relative to the store root with forward slashes on any platform, such as
    // "pyramid/zarr.json", the form that the tests name in held and compare with requests.
    store->set(std::filesystem::relative(e.path(), fixture_dir() / "store").generic_string(), text);
  }
  return store;
}

// One call of the memoised load, run to its end. Tests compare the returned pointers: the same
// pointer means that the memo answered, and null means that the load gave up.
std::shared_ptr<const OmeZarrMultiscaleMetadata> step(const std::shared_ptr<HoldingStore>& store,
                                                      const ViewParams& view, const std::string& name,
                                                      const std::string& group, std::uint64_t index = 0,
                                                      std::string_view kind = "image") {
  return run(use_memo_multiscale_metadata(kind, view, name, store, group, index));
}

TEST(OmeZarrMultiscaleMetadata, MemoReadsEachPyramidOncePerThread) {
  // The memo is kept per thread. With more workers a repeated call could run on another thread and
  // miss the entry, so the test is meaningless unless the setting took effect.
  ASSERT_TRUE(kOneWorker);
  auto store = holding_store();
  ViewParams view;
  const auto first = step(store, view, "memo", "pyramid");
  ASSERT_TRUE(first);
  EXPECT_EQ(store->requests().size(), 4u);  // the group and three arrays, no chunk

  store->clear_requests();
  // The same pointer and no request at all show that the answer came from the memo, not from an
  // equal second load.
  EXPECT_EQ(step(store, view, "memo", "pyramid"), first);
  EXPECT_TRUE(store->requests().empty());

  // Another index, group, layer kind or store name is another key.
  EXPECT_NE(step(store, view, "memo", "cases/two_multiscales", 1), nullptr);
  // "pyramid" is loaded again here although its content is the same, because the layer kind is
  // part of the key; the next line does the same with the store name.
  EXPECT_NE(step(store, view, "memo", "pyramid", 0, "mask"), first);
  EXPECT_NE(step(store, view, "other", "pyramid"), first);
  EXPECT_FALSE(store->requests().empty());

  // A store name re-bound to another description between calls loads anew, once.
  view.stores.emplace();
  // The store object passed to step stays the same. Only the description bound to its name in the
  // view changes, so the new load must come from the key.
  view.stores->emplace("memo", ZarrStoreInfo{ZarrStoreParams{LocalStoreParams{"/data/a.zarr"}}, std::nullopt});
  store->clear_requests();
  const auto described = step(store, view, "memo", "pyramid");
  EXPECT_NE(described, first);
  EXPECT_FALSE(store->requests().empty());
  store->clear_requests();
  // The second call under the new description is answered from the memo again, so the change costs
  // one load and not one per call.
  EXPECT_EQ(step(store, view, "memo", "pyramid"), described);
  EXPECT_TRUE(store->requests().empty());

  // Without the cache the memo is neither read nor written.
  view.cache_enabled = false;
  // A different pointer together with new requests shows that the existing entry was not read.
  const auto uncached = step(store, view, "memo", "pyramid");
  EXPECT_NE(uncached, described);
  EXPECT_FALSE(store->requests().empty());
  view.cache_enabled = true;
  // Getting the earlier pointer back shows that the uncached load did not replace the entry.
  EXPECT_EQ(step(store, view, "memo", "pyramid"), described);
}

TEST(OmeZarrMultiscaleMetadata, SlowStoreGivesUpWithinTheTimeLimitAndStoresNothing) {
  ASSERT_TRUE(kOneWorker);
  auto store = holding_store();
  // Holds back the metadata of the second level, so the load is stuck partway rather than at its
  // very first read.
  store->held = {"pyramid/s1/zarr.json"};
  ViewParams view;
  // The held key never arrives, so this limit is what ends the call below; without one the test
  // would hang.
  view.timeout = 50;
  EXPECT_EQ(step(store, view, "slow", "pyramid"), nullptr);

  // Releases the key and forgets the earlier requests, so that what is recorded from here on
  // belongs to the second load.
  store->held.clear();
  store->clear_requests();
  const auto loaded = step(store, view, "slow", "pyramid");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->levels.size(), 3u);
  // Nothing was kept from the abandoned load: the group was read again.
  ASSERT_FALSE(store->requests().empty());
  EXPECT_EQ(store->requests().front().key, "pyramid/zarr.json");
}

}  // namespace
}  // namespace vorla
