// Whole Zarr arrays, written by the real zarr package, read back as typed columns; the refused data
// types; the memo's hits and misses; and read failures passed to the caller for it to judge.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/params.hpp"
#include "core/zarr.hpp"
#include "platform/zarr/memory_store.hpp"
#include "tests/cpp/zarr_test_support.hpp"
#include "zarr/zarr_numeric_data.hpp"

namespace vorla {
namespace {

// One worker thread, so that every load of a test meets the same per-thread memo.
const bool kOneWorker = [] { return ::setenv("VORLA_WORKER_THREADS", "1", 1) == 0; }();

using zarr::MemoryStore;
using zarr::test::run;
using zarr_numeric_data::load_arr_as_numeric_data;
using zarr_numeric_data::load_arr_as_numeric_data_memoized;

// Each integer column starts with the type's minimum and maximum, followed by 0, 1 and 2 to 8,
// which makes 11 elements in chunks of 4 with the last chunk partly used. The values pass through
// Python integers, so the largest uint64 is not rounded by a float on the way. The "gzip" array
// has six elements in two chunks, and the read counts in the memo tests depend on that number.
const char* kWriter = R"PY(
import numpy as np, zarr, numcodecs, warnings
warnings.filterwarnings("ignore")
root = zarr.storage.LocalStore("store")

def ints(dt, n):
    info = np.iinfo(dt)
    v = np.array([info.min, info.max, 0, 1] + list(range(2, n - 2)), dtype=object)[:n]
    return np.array([int(x) for x in v], dtype=dt)

for name in ["uint8", "uint16", "uint32", "uint64", "int8", "int16", "int32", "int64"]:
    v = ints(np.dtype(name), 11)
    a = zarr.create_array(root, name="cols/" + name, shape=v.shape, dtype=name, chunks=(4,),
                          compressors=zarr.codecs.ZstdCodec(level=1))
    a[...] = v
    v.astype(np.dtype(name).newbyteorder("<")).tofile(name + ".bin")
for name in ["float32", "float64"]:
    v = np.array([-1.5, 0.0, 2.25, np.inf, -np.inf, 1e-30, 3e30], dtype=name)
    a = zarr.create_array(root, name="cols/" + name, shape=v.shape, dtype=name, chunks=(3,))
    a[...] = v
    v.tofile(name + ".bin")

m = zarr.create_array(root, name="grid", shape=(2, 3), dtype="float32", chunks=(1, 2))
m[...] = np.array([[1, 2, 3], [4, 5, 6]], dtype="float32")
zarr.create_array(root, name="empty", shape=(0,), dtype="int16", chunks=(4,))
zarr.create_array(root, name="empty2d", shape=(3, 0), dtype="float64", chunks=(2, 2))
v2 = zarr.create_array(root, name="v2_big", shape=(5,), dtype=">i4", chunks=(2,), zarr_format=2,
                       compressors=numcodecs.Zlib(level=1))
v2[...] = np.array([-7, 8, 100000, -100000, 3], dtype=">i4")
b = zarr.create_array(root, name="bool", shape=(4,), dtype="bool", chunks=(4,))
b[...] = [True, False, True, True]
h = zarr.create_array(root, name="float16", shape=(4,), dtype="float16", chunks=(4,))
h[...] = [1, 2, 3, 4]
g = zarr.create_array(root, name="gzip", shape=(6,), dtype="int32", chunks=(3,),
                      compressors=zarr.codecs.GzipCodec(level=1))
g[...] = np.arange(6, dtype="int32")
)PY";

struct Fixture {
  zarr::test::TempDir dir;
  bool ok = false;
  // A failed writer is kept as a flag instead of being thrown, so that the test which asks for the
  // data can report it.
  Fixture() { ok = zarr::test::run_python(kWriter, dir.path()) == 0; }
};

const Fixture& fixture() {
  // Built on first use and then shared, so Python runs once however many tests need the arrays.
  static const Fixture f;
  return f;
}

std::shared_ptr<MemoryStore> memory_store() {
  EXPECT_TRUE(fixture().ok) << "the fixture writer failed";
  // Each call copies the files into a new store, so a test may add keys or clear the request list
  // without affecting the others.
  auto store = std::make_shared<MemoryStore>();
  const auto root = fixture().dir.path() / "store";
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string text = zarr::test::read_text(e.path());
    // Keys are paths relative to "store" with forward slashes, so the column files beside that
    // directory never become keys.
    store->set(std::filesystem::relative(e.path(), root).generic_string(),
               std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  return store;
}

// T must match the column's type, because std::get throws for any other alternative. The elements
// are copied out, so the result stays valid after the column is gone.
template <class T>
std::vector<T> elements(const NumericData& data) {
  return *std::get<NumericData::Array<T>>(data.storage());
}

// The files hold bare little-endian elements with no header, so the count is the file size divided
// by the element size: 88 bytes of int64 give 11. The bytes are copied with memcpy because a text
// buffer need not be aligned for T, and they are compared as machine values, which takes a
// little-endian machine.
template <class T>
std::vector<T> expected(const std::string& name) {
  const std::string raw = zarr::test::read_text(fixture().dir.path() / (name + ".bin"));
  std::vector<T> out(raw.size() / sizeof(T));
  std::memcpy(out.data(), raw.data(), out.size() * sizeof(T));
  return out;
}

template <class T>
void expect_column(const std::string& name, NumericType type) {
  SCOPED_TRACE(name);
  const NumericData data = run(load_arr_as_numeric_data(memory_store(), "cols/" + name));
  // A fatal check, since reading the storage as T would throw if the type were wrong and the
  // message would then say less.
  ASSERT_EQ(data.type(), type);
  EXPECT_EQ(elements<T>(data), expected<T>(name));
}

// The template argument and the enum value are both spelled out, so a column that was widened or
// changed sign fails even when its values would compare equal.
TEST(ZarrNumericData, EveryNumericTypeKeepsItsElementType) {
  expect_column<std::uint8_t>("uint8", NumericType::Uint8);
  expect_column<std::uint16_t>("uint16", NumericType::Uint16);
  expect_column<std::uint32_t>("uint32", NumericType::Uint32);
  expect_column<std::uint64_t>("uint64", NumericType::Uint64);
  expect_column<std::int8_t>("int8", NumericType::Int8);
  expect_column<std::int16_t>("int16", NumericType::Int16);
  expect_column<std::int32_t>("int32", NumericType::Int32);
  expect_column<std::int64_t>("int64", NumericType::Int64);
  expect_column<float>("float32", NumericType::Float32);
  expect_column<double>("float64", NumericType::Float64);
}

TEST(ZarrNumericData, ShapesFlattenRowMajor) {
  const NumericData grid = run(load_arr_as_numeric_data(memory_store(), "grid"));
  ASSERT_EQ(grid.type(), NumericType::Float32);
  // The grid is stored in chunks of 1 by 2, so the third value of each row comes from a chunk of
  // its own. The expected order is that of the array's rows, not of the chunks.
  EXPECT_EQ(elements<float>(grid), (std::vector<float>{1, 2, 3, 4, 5, 6}));

  // With no element to look at, the type can come only from the metadata.
  const NumericData empty = run(load_arr_as_numeric_data(memory_store(), "empty"));
  EXPECT_EQ(empty.type(), NumericType::Int16);
  EXPECT_TRUE(empty.empty());
  // One zero in the shape is enough to make the array empty, here 3 by 0.
  const NumericData empty2d = run(load_arr_as_numeric_data(memory_store(), "empty2d"));
  EXPECT_EQ(empty2d.type(), NumericType::Float64);
  EXPECT_TRUE(empty2d.empty());

  // Version 2, big-endian on disk: the same type by its version 3 name, values in machine order.
  const NumericData v2 = run(load_arr_as_numeric_data(memory_store(), "v2_big"));
  ASSERT_EQ(v2.type(), NumericType::Int32);
  EXPECT_EQ(elements<std::int32_t>(v2), (std::vector<std::int32_t>{-7, 8, 100000, -100000, 3}));
}

// A message that ends the call; a reader's retrieval error would be a `zarr::Error`.
std::string call_failure(async::Task<NumericData> task) {
  // A retrieval error gets a prefix, so it can never equal a row that expects a plain message even
  // if the rest of the text is the same. Its handler stands first because handlers are tried in
  // order.
  try {
    run(std::move(task));
  } catch (const zarr::Error& e) {
    return std::string("zarr::Error: ") + e.what();
  } catch (const Failure& e) {
    return e.what();
  }
  return "no failure";
}

TEST(ZarrNumericData, RefusedArraysEndTheCall) {
  auto store = memory_store();
  // A version 2 type with no version 3 name.
  store->set("datetime/.zarray",
             R"({"zarr_format":2,"shape":[2],"chunks":[2],"dtype":"<M8[ns]","compressor":null,)"
             R"("fill_value":0,"order":"C","filters":null})");
  // The last path exists in neither format, and its message lists both metadata keys that were
  // looked for.
  const struct {
    const char* path;
    std::string message;
  } cases[] = {
      {"bool", "Unsupported zarr data type for point coordinates: bool"},
      {"float16", "Unsupported zarr data type for point coordinates: float16"},
      {"datetime", "Array data type must have a V3 name"},
      // No array at the path: the reader's open error ends the call; it is no retrieval error.
      {"nowhere", R"(no array at "nowhere": neither "nowhere/zarr.json" nor "nowhere/.zarray" exists)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(call_failure(load_arr_as_numeric_data(store, c.path)), c.message);
  }
  // The unsupported type is refused before any chunk is read.
  store->clear_requests();
  call_failure(load_arr_as_numeric_data(store, "bool"));
  // The array has four elements in one chunk of four, so "bool/c/0" is the only chunk key it has.
  // Requests for its metadata are allowed.
  for (const auto& r : store->requests()) EXPECT_NE(r.key, "bool/c/0");
}

// A memory store whose chunk reads fail: with the bridge's time-out, or with corrupt bytes.
class FailingStore : public MemoryStore {
 public:
  // The mode can be changed between calls on one store, which lets a test fail a load and then
  // repeat it with the same data.
  enum class Mode { Pass, TimeOut, Corrupt };
  Mode mode = Mode::Pass;
  int chunk_reads = 0;

  async::Task<zarr::MaybeBytes> get(const zarr::StoreKey& key) override {
    if (key.find("/c/") != std::string::npos) {
      // Counted before the mode is looked at, so failed reads are included. Metadata keys have no
      // "/c/" and are served normally in every mode, which places each failure in the reading of
      // data and not in the opening of the array.
      ++chunk_reads;
      // Built through the bridge, so the error carries the same mark as a real time-out and can be
      // recognised further up.
      if (mode == Mode::TimeOut) throw zarr::Error::storage(zarr_bridge::make_storage_error());
      // The read itself succeeds; the bytes lack the gzip signature, so the failure comes from the
      // decoder.
      if (mode == Mode::Corrupt) co_return zarr::make_bytes({1, 2, 3, 4});
    }
    co_return co_await MemoryStore::get(key);
  }
};

// Holds only the "gzip" array, copied key by key from a full store, since the override needs an
// object of this type. It starts in Pass mode with a count of zero.
std::shared_ptr<FailingStore> failing_store() {
  auto source = memory_store();
  auto store = std::make_shared<FailingStore>();
  // The modes act only in get, so whole-value reads are asked for; a partial read could go round
  // them.
  store->set_supports_partial_reads(false);
  for (const auto& r : std::vector<std::string>{"gzip/zarr.json", "gzip/c/0", "gzip/c/1", "zarr.json"}) {
    auto bytes = run(source->get(r));
    // A key that the writer did not produce is skipped, so the copy stays as absent as the source.
    if (bytes) store->set(r, std::vector<std::uint8_t>((*bytes)->begin(), (*bytes)->end()));
  }
  return store;
}

TEST(ZarrNumericData, RetrievalErrorsReachTheCallerUnchanged) {
  auto store = failing_store();
  store->mode = FailingStore::Mode::TimeOut;
  try {
    run(load_arr_as_numeric_data(store, "gzip"));
    ADD_FAILURE() << "a timed-out read answered a column";
  } catch (const zarr::Error& e) {
    // The caller has to be able to tell a time-out, which may pass if tried again, from broken
    // data. The loader must therefore let the error through without wrapping it in a plain
    // message.
    EXPECT_TRUE(zarr_bridge::is_timed_out_zarrs_error(e)) << e.debug();
  }
  store->mode = FailingStore::Mode::Corrupt;
  try {
    run(load_arr_as_numeric_data(store, "gzip"));
    ADD_FAILURE() << "a corrupt chunk answered a column";
  } catch (const zarr::Error& e) {
    EXPECT_EQ(e.kind(), zarr::Error::Kind::Codec);
    // Corrupt data must not be taken for a time-out, as repeating the read would give the same
    // bytes.
    EXPECT_FALSE(zarr_bridge::is_timed_out_zarrs_error(e)) << e.debug();
  }
}

std::shared_ptr<const NumericData> memoized(std::shared_ptr<MemoryStore> store, const std::string& name,
                                            const std::string& path, bool cache,
                                            std::optional<std::string> description = std::nullopt) {
  // Waits for the task, so by the time this returns the value has been stored in the memo, if
  // caching is on.
  return run(load_arr_as_numeric_data_memoized(store, name, path, cache, std::move(description)));
}

// The count of chunk reads shows what the memo did, as one real load of "gzip" costs two. It goes
// 2, then stays at 2 for the hit, then 4 and 6 for the two new keys, stays at 6, and ends at 8, 10
// and 12. The memo outlives a single test, so each test uses store names of its own.
TEST(ZarrNumericData, MemoHitsAndMisses) {
  ASSERT_TRUE(kOneWorker);
  auto store = failing_store();
  const auto first = memoized(store, "hits", "gzip", true);
  EXPECT_EQ(elements<std::int32_t>(*first), (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(store->chunk_reads, 2);

  store->clear_requests();
  const auto again = memoized(store, "hits", "gzip", true);
  EXPECT_EQ(again, first);  // the same shared value
  // A hit does not even read the metadata, so a change to the array behind the same key would not
  // be noticed.
  EXPECT_TRUE(store->requests().empty());

  // Another store name, another description: other keys, read again.
  const auto other_name = memoized(store, "elsewhere", "gzip", true);
  // Compares pointers, not contents, which are equal here. The earlier value is still held, so a
  // new one cannot reuse its address.
  EXPECT_NE(other_name, first);
  EXPECT_EQ(store->chunk_reads, 4);
  const auto described = memoized(store, "hits", "gzip", true, R"({"store_type":"LocalStore"})");
  EXPECT_NE(described, first);
  EXPECT_EQ(store->chunk_reads, 6);
  // The same description given again finds the entry, so the count stays at 6.
  EXPECT_EQ(memoized(store, "hits", "gzip", true, R"({"store_type":"LocalStore"})"), described);
  EXPECT_EQ(store->chunk_reads, 6);

  // Without the cache the store is read although the memo holds the key, and nothing is stored.
  const auto uncached = memoized(store, "fresh", "gzip", false);
  EXPECT_EQ(store->chunk_reads, 8);
  // The entry for "hits" exists but is passed over when caching is off.
  EXPECT_NE(memoized(store, "hits", "gzip", false), first);
  EXPECT_EQ(store->chunk_reads, 10);
  // The uncached load of "fresh" left no entry behind, so this call reads both chunks again and
  // brings the count to 12.
  EXPECT_NE(memoized(store, "fresh", "gzip", true), uncached);
  EXPECT_EQ(store->chunk_reads, 12);
}

TEST(ZarrNumericData, FailedLoadsAreNotMemoised) {
  ASSERT_TRUE(kOneWorker);
  auto store = failing_store();
  store->mode = FailingStore::Mode::TimeOut;
  // The name "slow" is used by no other test, so no earlier success can answer this call from the
  // memo.
  EXPECT_THROW(memoized(store, "slow", "gzip", true), zarr::Error);
  store->mode = FailingStore::Mode::Pass;
  const int before = store->chunk_reads;
  const auto loaded = memoized(store, "slow", "gzip", true);
  // If the failure had been stored, this call would throw again or answer without a read. The
  // count must rise above the value taken after the failed attempt.
  EXPECT_GT(store->chunk_reads, before);
  EXPECT_EQ(loaded->size(), 6u);
}

TEST(ZarrNumericData, MemoKeysCarryTheStoreDescription) {
  const auto key = [](std::string name, std::string path, std::optional<std::string> identity) {
    // The store pointer is null because the key is built from the names and the description alone.
    // Two store objects under the same name and description therefore share entries.
    return memo_key(zarr_numeric_data::ColumnRead{{nullptr, std::move(name), std::move(identity)}, std::move(path)});
  };
  EXPECT_EQ(key("s", "a/x", std::nullopt), key("s", "a/x", std::nullopt));
  // The first part is a fixed label, the same whatever column is read.
  EXPECT_EQ(key("s", "a/x", std::nullopt).front(), "zarr_numeric_data_arr");
  // A missing description has a key of its own and does not match one that was given.
  EXPECT_NE(key("s", "a/x", std::nullopt), key("s", "a/x", "{}"));
  EXPECT_NE(key("s", "a/x", ""), key("s", "a/x", std::nullopt));
  // Descriptions are compared as text, so one extra space makes another key although the JSON
  // means the same.
  EXPECT_NE(key("s", "a/x", "{}"), key("s", "a/x", "{} "));
  EXPECT_NE(key("s", "a/x", std::nullopt), key("s", "a/y", std::nullopt));
  EXPECT_NE(key("s", "a/x", std::nullopt), key("t", "a/x", std::nullopt));

  ViewParams view;
  // The view has no map of stores yet, which gives no description, just as a name missing from the
  // map does at the end of the test.
  EXPECT_EQ(zarr_numeric_data::store_description(view, "s"), std::nullopt);
  view.stores.emplace();
  // Only the description of the store is needed, so nothing is opened and the address is never
  // contacted.
  view.stores->emplace("s", ZarrStoreInfo{ZarrStoreParams{HttpStoreParams{"http://a/b.zarr", std::nullopt}}, std::nullopt});
  const auto described = zarr_numeric_data::store_description(view, "s");
  ASSERT_TRUE(described);
  // The location is part of the description, and through it part of the memo key.
  EXPECT_NE(described->find("http://a/b.zarr"), std::string::npos) << *described;
  // A name re-bound to other data gets another key.
  view.stores->at("s") = ZarrStoreInfo{ZarrStoreParams{LocalStoreParams{"/data/b.zarr"}}, std::nullopt};
  EXPECT_NE(zarr_numeric_data::store_description(view, "s"), described);
  // The map exists now but has no such name; this too answers nothing instead of failing.
  EXPECT_EQ(zarr_numeric_data::store_description(view, "other"), std::nullopt);
}

}  // namespace
}  // namespace vorla
