// Arrays written by zarr-python read back equal to the numpy values: whole, and in subsets that
// cross chunk (and shard) edges, from a directory and from memory.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "platform/zarr/array.hpp"
#include "platform/zarr/filesystem_store.hpp"
#include "platform/zarr/group.hpp"
#include "tests/cpp/zarr_fixtures.hpp"

namespace vorla::zarr {
namespace {

using test::fixture_dir;
using test::run;

// What one fixture array holds, flattened with the last dimension running fastest. Either `bytes`
// or `strings` is filled, depending on which file the fixture has.
struct Expected {
  std::vector<std::uint64_t> shape;
  std::vector<std::uint8_t> bytes;   // fixed-size types
  std::vector<std::string> strings;  // text
};

// The name becomes a flat file name: "v2/str" looks for v2_str.bin and, if that does not exist,
// reads v2_str.json as a list of texts.
Expected expected_of(const std::string& name, const std::vector<std::uint64_t>& shape) {
  Expected e{shape, {}, {}};
  std::string file = name;
  for (auto& c : file)
    if (c == '/') c = '_';
  const auto bin = fixture_dir() / (file + ".bin");
  if (std::filesystem::exists(bin)) {
    const std::string raw = test::read_text(bin);
    e.bytes.assign(raw.begin(), raw.end());
  } else {
    for (const auto& s : Json::parse(test::read_text(fixture_dir() / (file + ".json")))) e.strings.push_back(s);
  }
  return e;
}

// The expected elements of a subset, by plain index arithmetic.
template <class T>
std::vector<T> cut(const std::vector<T>& all, std::size_t unit, const std::vector<std::uint64_t>& shape,
                   const ArraySubset& s) {
  // `unit` is the number of entries of `all` that make up one element: the size of the data type
  // for raw bytes, 1 for strings. A scalar has no dimensions, so count stays 1 and its single
  // element is copied; an extent of 0 makes count 0 and the result empty.
  std::vector<T> out;
  const std::size_t n = shape.size();
  std::uint64_t count = 1;
  for (auto x : s.shape) count *= x;
  std::vector<std::uint64_t> idx(n, 0);
  for (std::uint64_t k = 0; k < count; ++k) {
    std::uint64_t linear = 0;
    // Folds the position into one index, dimension by dimension. In shape [5, 7] with start {1, 1}
    // and idx {0, 2} it goes from 0 to 1 and then to 1 * 7 + 1 + 2 = 10.
    for (std::size_t d = 0; d < n; ++d) linear = linear * shape[d] + s.start[d] + idx[d];
    for (std::size_t b = 0; b < unit; ++b) out.push_back(all[linear * unit + b]);
    // Steps idx like an odometer: the last dimension advances first and, when it reaches its
    // extent, returns to 0 and carries into the one before. Testing d before the decrement lets
    // the unsigned counter stop at 0 without wrapping.
    for (std::size_t d = n; d-- > 0;) {
      if (++idx[d] < s.shape[d]) break;
      idx[d] = 0;
    }
  }
  return out;
}

// Subsets that cross chunk edges: the inside less a border, one middle slab, the last element.
std::vector<ArraySubset> subsets_of(const std::vector<std::uint64_t>& shape) {
  // For shape [5, 7] this gives the whole, {1, 1} with extent {3, 5}, the row {2, 0} with extent
  // {1, 7}, and the element {4, 6}. Extents must be at least 1, since n - 1 would wrap for 0. A
  // dimension shorter than 3 keeps its full length in `inner`, as nothing would be left between
  // its borders.
  std::vector<ArraySubset> out{ArraySubset::whole(shape)};
  ArraySubset inner, slab, last;
  for (std::size_t d = 0; d < shape.size(); ++d) {
    const std::uint64_t n = shape[d];
    inner.start.push_back(n >= 3 ? 1 : 0);
    inner.shape.push_back(n >= 3 ? n - 2 : n);
    slab.start.push_back(d == 0 ? n / 2 : 0);
    slab.shape.push_back(d == 0 ? std::min<std::uint64_t>(n - n / 2, 1) : n);
    last.start.push_back(n - 1);
    last.shape.push_back(1);
  }
  out.push_back(inner);
  out.push_back(slab);
  out.push_back(last);
  return out;
}

// The sizes are asserted first so that memcmp stays within both buffers. Comparing bit patterns
// lets a NaN equal itself and tells -0.0 from 0.0, which == on the elements would not.
template <class T>
void expect_typed(const Array& a, const ArraySubset& s, const std::vector<std::uint8_t>& want) {
  const auto got = run(a.retrieve_array_subset_elements<T>(s));
  ASSERT_EQ(got.size() * sizeof(T), want.size());
  EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size()), 0);
}

void expect_subset(const Array& a, const Expected& e, const ArraySubset& s) {
  SCOPED_TRACE("subset " + s.display());
  // The data type is asked as well, because a text array without elements has an empty list and
  // would otherwise be read as bytes.
  if (!e.strings.empty() || a.data_type().is_string()) {
    EXPECT_EQ(run(a.retrieve_array_subset_strings(s)), cut(e.strings, 1, e.shape, s));
    return;
  }
  // The same bytes are held against the raw read and the typed one, so both must answer in the
  // machine's own byte order, whatever order the array is stored in.
  const auto want = cut(e.bytes, a.data_type().size(), e.shape, s);
  EXPECT_EQ(run(a.retrieve_array_subset_bytes(s)), want);
  switch (a.data_type().kind()) {
    case DataTypeKind::UInt8: expect_typed<std::uint8_t>(a, s, want); break;
    case DataTypeKind::UInt16: expect_typed<std::uint16_t>(a, s, want); break;
    case DataTypeKind::UInt32: expect_typed<std::uint32_t>(a, s, want); break;
    case DataTypeKind::UInt64: expect_typed<std::uint64_t>(a, s, want); break;
    case DataTypeKind::Int8: expect_typed<std::int8_t>(a, s, want); break;
    case DataTypeKind::Int16: expect_typed<std::int16_t>(a, s, want); break;
    case DataTypeKind::Int32: expect_typed<std::int32_t>(a, s, want); break;
    case DataTypeKind::Int64: expect_typed<std::int64_t>(a, s, want); break;
    case DataTypeKind::Float32: expect_typed<float>(a, s, want); break;
    case DataTypeKind::Float64: expect_typed<double>(a, s, want); break;
    // Types without a case, such as float16 and complex64, are checked through their raw bytes
    // alone.
    default: break;
  }
}

// The parameter chooses the store: true loads the fixtures into memory, false reads them from the
// directory.
class WrittenByZarrPython : public ::testing::TestWithParam<bool> {};

TEST_P(WrittenByZarrPython, EveryArrayReadsBackEqual) {
  const bool from_memory = GetParam();
  const auto manifest = Json::parse(test::read_text(fixture_dir() / "manifest.json"));
  // Guards the loop below, which would pass without checking anything if the manifest were empty.
  ASSERT_GT(manifest.size(), 20u);
  StorePtr store = from_memory ? StorePtr(test::load_into_memory(fixture_dir() / "store"))
                               : StorePtr(std::make_shared<FilesystemStore>(fixture_dir() / "store"));
  for (const auto& entry : manifest) {
    const std::string name = entry["name"];
    SCOPED_TRACE(name);
    const Array a = run(Array::open(store, "/" + name));
    const auto shape = entry["shape"].get<std::vector<std::uint64_t>>();
    // Asserted because the expected elements are cut by the manifest's shape; with another shape
    // the subsets would not fit the array.
    ASSERT_EQ(a.shape(), shape);
    const Expected e = expected_of(name, shape);
    for (const auto& s : subsets_of(shape)) expect_subset(a, e, s);
  }
}

// The lambda names the two runs in the test report, which would otherwise be numbered 0 and 1.
INSTANTIATE_TEST_SUITE_P(Stores, WrittenByZarrPython, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Directory"; });

// Arrays of format 2 must answer with version 3 names too: v2/i16_big_zstd_slash is "int16".
TEST(ZarrArray, DataTypesAreNamedByTheirVersion3Names) {
  auto store = std::make_shared<FilesystemStore>(fixture_dir() / "store");
  const std::pair<const char*, const char*> cases[] = {
      {"v2/i16_big_zstd_slash", "int16"}, {"v2/f64_big_gzip", "float64"}, {"v2/u8_blosc_lz4", "uint8"},
      {"v2/str", "string"},               {"v3/bool", "bool"},            {"v3/f16", "float16"},
      {"v3/c64", "complex64"},            {"v3/str", "string"},
  };
  for (const auto& [path, name] : cases) {
    const Array a = run(Array::open(store, path));
    ASSERT_TRUE(a.data_type().v3_name().has_value()) << path;
    EXPECT_EQ(*a.data_type().v3_name(), name) << path;
  }
}

TEST(ZarrArray, ChunkShapesOfTheGrid) {
  auto store = std::make_shared<FilesystemStore>(fixture_dir() / "store");
  const Array sharded = run(Array::open(store, "v3/i16_sharded_end"));
  // For a sharded array the chunk of the grid is the whole shard: 4 x 6 elements, made of 2 x 2
  // inner chunks of 2 x 3. The grid has rows 0 to 2, so {3, 0} is refused, and {0} has too few
  // indices. An array without shards has no inner shape at all.
  EXPECT_EQ(sharded.chunk_shape({0, 0}), (std::vector<std::uint64_t>{4, 6}));
  EXPECT_EQ(sharded.inner_chunk_shape(), (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(sharded.chunk_grid_shape(), (std::vector<std::uint64_t>{3, 2}));
  EXPECT_THROW(sharded.chunk_shape({3, 0}), Error);
  EXPECT_THROW(sharded.chunk_shape({0}), Error);
  const Array plain = run(Array::open(store, "v2/u16_forder"));
  EXPECT_EQ(plain.chunk_shape({0, 0, 0}), (std::vector<std::uint64_t>{2, 3, 2}));
  EXPECT_FALSE(plain.inner_chunk_shape().has_value());
}

// A key starts with the array's path, so it can go to the store as it is. Format 2 keys and the v2
// encoding carry no leading "c".
TEST(ZarrArray, ChunkKeysFollowTheEncoding) {
  auto store = std::make_shared<FilesystemStore>(fixture_dir() / "store");
  const std::pair<const char*, const char*> cases[] = {
      {"v3/u8_default", "v3/u8_default/c/1/2"},
      {"v3/i32_dot", "v3/i32_dot/c.1.2"},
      {"v3/u16_v2_keys", "v3/u16_v2_keys/1.2"},
      {"v2/u8_blosc_lz4", "v2/u8_blosc_lz4/1.2"},
      {"v2/i16_big_zstd_slash", "v2/i16_big_zstd_slash/1/2"},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(run(Array::open(store, path)).chunk_key({1, 2}), key);
  // A scalar has no chunk indices, which leaves the prefix "c" alone as the key of its one chunk.
  EXPECT_EQ(run(Array::open(store, "v3/i8_scalar")).chunk_key({}), "v3/i8_scalar/c");
}

TEST(ZarrArray, SubsetsOutsideTheArrayOrOfAnotherTypeAreRetrievalErrors) {
  auto store = std::make_shared<FilesystemStore>(fixture_dir() / "store");
  const Array a = run(Array::open(store, "v3/u8_default"));  // shape [5, 7]
  // In turn: six rows of five, a start past the last row, one dimension too few, and a start whose
  // sum with its extent wraps, UINT64_MAX + 2 = 1, and would pass a plain comparison of the end
  // with the shape.
  const ArraySubset bad[] = {
      {{0, 0}, {6, 1}},
      {{5, 0}, {1, 1}},
      {{0}, {1}},
      {{0, UINT64_MAX}, {1, 2}},
  };
  for (const auto& s : bad) {
    try {
      run(a.retrieve_array_subset_elements<std::uint8_t>(s));
      ADD_FAILURE() << s.display();
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::Retrieval) << e.what();
    }
  }
  // Elements are not converted, not even from uint8 to the wider uint16; the caller has to ask for
  // the type the array holds.
  try {
    run(a.retrieve_array_subset_elements<std::uint16_t>(ArraySubset::whole(a.shape())));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::Retrieval);
    EXPECT_STREQ(e.what(), "cannot read elements of type uint16 from array \"v3/u8_default\" of data type uint8");
  }
  // An empty subset reads nothing and answers nothing.
  EXPECT_TRUE(run(a.retrieve_array_subset_elements<std::uint8_t>({{5, 7}, {0, 0}})).empty());
}

// Holds every chunk read until `wanted` reads are waiting at once (or a second has passed), and
// records the most that ever waited together.
class GatedStore : public MemoryStore {
 public:
  explicit GatedStore(std::size_t wanted) : wanted_(wanted) {}
  async::Task<MaybeBytes> get(const StoreKey& key) override {
    // Chunk keys contain "/c/" while the metadata key does not, so opening the array is not held
    // up.
    if (key.find("/c/") != std::string::npos) {
      const std::size_t now = ++waiting_;
      std::size_t seen = most_;
      // Raises most_ to `now` without losing a higher value from another thread. A failed exchange
      // loads the current value into `seen`, and the loop ends once that is no longer below `now`.
      while (now > seen && !most_.compare_exchange_weak(seen, now)) {
      }
      for (int i = 0; i < 1000 && waiting_ < wanted_ && !released_; ++i) co_await async::sleep_for(std::chrono::milliseconds(1));
      // Set before the count goes down. When the first reader leaves, waiting_ drops below
      // wanted_, and without this flag the others would sleep on through the rest of their 1000
      // rounds.
      released_ = true;
      --waiting_;
    }
    co_return co_await MemoryStore::get(key);
  }
  std::size_t most() const { return most_; }

 private:
  std::size_t wanted_;
  std::atomic<std::size_t> waiting_{0}, most_{0};
  std::atomic<bool> released_{false};
};

TEST(ZarrArray, TheChunksOfASubsetAreReadConcurrently) {
  auto source = test::load_into_memory(fixture_dir() / "store");
  auto store = std::make_shared<GatedStore>(6);
  // Copies the metadata and the six chunks that the read touches. The third chunk row is left out,
  // since rows 0 to 3 end with the second.
  for (const char* key : {"zarr.json", "c/0/0", "c/0/1", "c/0/2", "c/1/0", "c/1/1", "c/1/2"})
    if (auto v = run(source->get(std::string("v3/u8_default/") + key))) store->set(std::string("v3/u8_default/") + key, **v);
  const Array a = run(Array::open(store, "v3/u8_default"));  // [5, 7] in [2, 3] chunks
  const auto t0 = std::chrono::steady_clock::now();
  // Seven columns in chunks of 3 make three chunk columns and four rows in chunks of 2 make two
  // chunk rows, hence the 6 that the gate waits for.
  run(a.retrieve_array_subset_elements<std::uint8_t>({{0, 0}, {4, 7}}));  // 2 x 3 chunks
  EXPECT_EQ(store->most(), 6u);
  // Reads made one after another would hold the first for 1000 sleeps of at least 1 ms, so a time
  // below 900 ms shows that the gate opened by count and not by running out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
}

// A store that never answers: the read is abandoned at the time limit, cleanly.
class SilentStore : public MemoryStore {
 public:
  // Only chunk reads sleep; the metadata is answered at once so that the array can be opened.
  async::Task<MaybeBytes> get(const StoreKey& key) override {
    if (key.find("/c/") != std::string::npos) co_await async::sleep_for(std::chrono::hours(1));
    co_return co_await MemoryStore::get(key);
  }
};

TEST(ZarrArray, AnAbandonedRetrievalLeavesNothingBehind) {
  auto source = test::load_into_memory(fixture_dir() / "store");
  auto store = std::make_shared<SilentStore>();
  store->set("v3/u8_default/zarr.json", **run(source->get("v3/u8_default/zarr.json")));
  const Array a = run(Array::open(store, "v3/u8_default"));
  // The captures live in the lambda object and not in the coroutine, so `bounded` must stay alive
  // until run returns. The result is false when the limit of 50 ms passes before the read ends.
  auto bounded = [&]() -> async::Task<bool> {
    auto r = co_await async::with_timeout(a.retrieve_all<std::uint8_t>(), std::chrono::milliseconds(50));
    co_return r.has_value();
  };
  EXPECT_FALSE(run(bounded()));
}

// Counts the chunk reads it is asked for.
class CountingStore : public MemoryStore {
 public:
  async::Task<MaybeBytes> get(const StoreKey& key) override {
    if (key.find("/c/") != std::string::npos) ++chunk_reads;
    co_return co_await MemoryStore::get(key);
  }
  // Atomic because the chunks of one read may be fetched at the same time.
  std::atomic<int> chunk_reads{0};
};

// Sizes come from metadata that a few bytes can make huge: a result that no machine's memory holds
// is refused with its size before a chunk is read, instead of failing to allocate afterwards.
TEST(ZarrArray, ResultsLargerThanMemoryAreRefusedBeforeAnyChunkIsRead) {
  // The elements are side x side, for uint8 2^20 * 2^20 = 2^40. A float64 takes 8 bytes, 2^56 * 8
  // = 2^59, which still fits 64 bits. Strings are counted at 32 bytes each, 2^38 * 32 = 2^43. Even
  // the smallest case spans 512 x 512 chunks, above the 66049 of the chunk bound, so the message
  // also shows that memory is the reason given.
  const struct {
    const char* data_type;
    std::uint64_t side;
    const char* size_text;
  } cases[] = {
      {"uint8", std::uint64_t{1} << 20, "1099511627776 elements (1099511627776 bytes)"},
      {"float64", std::uint64_t{1} << 28, "72057594037927936 elements (576460752303423488 bytes)"},
      {"string", std::uint64_t{1} << 19, "274877906944 elements (8796093022208 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data_type);
    auto store = std::make_shared<CountingStore>();
    const std::string side = std::to_string(c.side);
    // Metadata alone is stored. Text needs its own codec and a fill value in quotes, while the
    // numeric types share the bytes codec and 0.
    store->set("big/zarr.json",
               std::string(R"({"zarr_format": 3, "node_type": "array", "shape": [)") + side + ", " + side +
                   R"(], "data_type": ")" + c.data_type +
                   R"(", "chunk_grid": {"name": "regular", "configuration": {"chunk_shape": [1024, 1024]}},
                   "chunk_key_encoding": {"name": "default"}, "fill_value": )" +
                   (std::string(c.data_type) == "string" ? "\"\"" : "0") + R"(, "codecs": [)" +
                   (std::string(c.data_type) == "string" ? R"({"name": "vlen-utf8"})"
                                                         : R"({"name": "bytes", "configuration": {"endian": "little"}})") +
                   "]}");
    // Opening must succeed whatever the shape says; the refusal belongs to the retrieval.
    const Array a = run(Array::open(store, "big"));
    try {
      if (std::string(c.data_type) == "string") {
        run(a.retrieve_array_subset_strings(ArraySubset::whole(a.shape())));
      } else {
        run(a.retrieve_array_subset_bytes(ArraySubset::whole(a.shape())));
      }
      ADD_FAILURE() << "read";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::Retrieval) << e.what();
      const std::string what = e.what();
      EXPECT_NE(what.find(std::string("array \"big\" holds ") + c.size_text + ", more than this machine's memory ("),
                std::string::npos)
          << what;
    } catch (const Failure& e) {
      ADD_FAILURE() << e.what();
    }
    EXPECT_EQ(store->chunk_reads, 0);
  }
}

// The chunk bound counts the chunks a read really touches, inner chunks of shards included: the
// largest region a read may hold (8192 x 8192) in chunks of 32 x 32 passes wherever it starts, one
// chunk row more does not, and neither do small inner chunks hidden in large shards.
TEST(ZarrArray, ReadsAreBoundedByTheChunksTheyTouch) {
  // Without codecs the array has plain chunks of 32 x 32. With codecs the grid's chunks are shards
  // of 4096 x 4096, and the inner size comes from the codec.
  const auto metadata = [](const std::string& codecs) {
    return R"({"zarr_format": 3, "node_type": "array", "shape": [8300, 8300], "data_type": "uint8",
               "chunk_grid": {"name": "regular", "configuration": {"chunk_shape": [)" +
           std::string(codecs.empty() ? "32, 32" : "4096, 4096") +
           R"(]}}, "chunk_key_encoding": {"name": "default"}, "fill_value": 0, "codecs": [)" +
           (codecs.empty() ? R"({"name": "bytes", "configuration": {"endian": "little"}})" : codecs) + "]}";
  };
  const auto sharded = [&](int inner) {
    const std::string side = std::to_string(inner);
    return metadata(R"({"name": "sharding_indexed", "configuration": {"chunk_shape": [)" + side + ", " + side +
                    R"(], "codecs": [{"name": "bytes", "configuration": {"endian": "little"}}]}})");
  };
  // Aligned, 8192 / 32 = 256 chunks a side are touched. Starting at 1 touches 257, and 257 * 257 =
  // 66049 is exactly the limit. With 8224 rows it is 258 * 257 = 66306. Inner chunks of 16 give
  // 513 * 513 = 263169, although the read touches just 3 x 3 shards.
  const struct {
    const char* what;
    std::string metadata;
    ArraySubset subset;
    const char* refusal;  // none: the read passes
  } cases[] = {
      {"aligned", metadata(""), {{0, 0}, {8192, 8192}}, nullptr},
      {"one element in", metadata(""), {{1, 1}, {8192, 8192}}, nullptr},
      {"one chunk row more", metadata(""), {{1, 1}, {8224, 8192}}, "spans 66306 chunks"},
      {"inner chunks of 32", sharded(32), {{1, 1}, {8192, 8192}}, nullptr},
      {"inner chunks of 16", sharded(16), {{1, 1}, {8192, 8192}}, "spans 263169 chunks"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = std::make_shared<CountingStore>();
    store->set("a/zarr.json", c.metadata);
    const Array a = run(Array::open(store, "a"));
    try {
      const std::vector<std::uint8_t> values = run(a.retrieve_array_subset_elements<std::uint8_t>(c.subset));
      EXPECT_EQ(c.refusal, nullptr) << "read";
      // No chunk is stored, so the values are fill values and their number is what counts here.
      EXPECT_EQ(values.size(), c.subset.num_elements());
    } catch (const Error& e) {
      // A refusal of a case that should pass ends here, before the null `refusal` would be made
      // into a std::string.
      if (c.refusal == nullptr) {
        ADD_FAILURE() << "refused: " << e.what();
        continue;
      }
      EXPECT_EQ(e.kind(), Error::Kind::Retrieval) << e.what();
      EXPECT_NE(std::string(e.what()).find(std::string(c.refusal) +
                                           ", more than a read from a store may fetch (66049)"),
                std::string::npos)
          << e.what();
      EXPECT_EQ(store->chunk_reads, 0);
    }
  }
}

TEST(ZarrGroup, AttributesOfBothFormats) {
  test::TempDir dir;
  // The script runs in the temporary directory, so the relative names "s" and "s2" become the two
  // stores opened below, one in each format.
  ASSERT_EQ(test::run_python(R"PY(
import zarr
g = zarr.open_group("s", mode="w", zarr_format=3)
g.attrs["ome"] = {"version": "0.5", "k": [1, 2]}
h = g.create_group("sub")
h.attrs["encoding-type"] = "dataframe"
g2 = zarr.open_group("s2", mode="w", zarr_format=2)
g2.attrs["encoding-type"] = "anndata"
g2.create_array("x", shape=(2,), dtype="int8", attributes={"a": 1})
)PY", dir.path()), 0);
  auto s3 = std::make_shared<FilesystemStore>(dir.path() / "s");
  // The root can be named "/" or, as for the second store, by an empty path.
  const Group root = run(Group::open(s3, "/"));
  EXPECT_EQ(root.zarr_format(), 3);
  EXPECT_EQ(root.attributes()["ome"]["k"], Json::array({1, 2}));
  EXPECT_EQ(run(Group::open(s3, "/sub")).attributes()["encoding-type"], "dataframe");
  auto s2 = std::make_shared<FilesystemStore>(dir.path() / "s2");
  const Group g2 = run(Group::open(s2, ""));
  EXPECT_EQ(g2.zarr_format(), 2);
  EXPECT_EQ(g2.attributes()["encoding-type"], "anndata");
  EXPECT_EQ(run(Array::open(s2, "x")).attributes()["a"], 1);
  // An array is not a group and a group is not an array; an empty path holds neither.
  EXPECT_THROW(run(Group::open(s2, "x")), Error);
  // The group exists, but its metadata describes no array, so opening it as one has to fail.
  EXPECT_THROW(run(Array::open(s3, "/sub")), Error);
  try {
    run(Array::open(s3, "/nothing"));
    ADD_FAILURE();
  } catch (const Error& e) {
    // A path that holds nothing is an error of kind Open, distinct from the Retrieval errors of a
    // read.
    EXPECT_EQ(e.kind(), Error::Kind::Open);
  }
}

}  // namespace
}  // namespace vorla::zarr
