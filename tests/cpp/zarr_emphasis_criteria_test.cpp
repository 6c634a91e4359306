// Store-backed criteria: read from parameters with the reader's messages, written as stable compact
// JSON, and resolved into ordinary criteria over columns of the store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "core/zarr.hpp"
#include "platform/zarr/memory_store.hpp"
#include "tests/cpp/zarr_test_support.hpp"
#include "zarr/zarr_emphasis_criteria.hpp"

namespace vorla {
namespace {

// One worker thread, so that every load of a test meets the same per-thread memo.
const bool kOneWorker = [] { return ::setenv("VORLA_WORKER_THREADS", "1", 1) == 0; }();

using Json = nlohmann::ordered_json;
using zarr::test::run;
using zarr_emphasis_criteria::deserialize_criteria_list;
using zarr_emphasis_criteria::resolve_zarr_emphasis_criteria;
using zarr_emphasis_criteria::serialize_criteria_list;

// Gives the reader's message for text that is valid JSON but no criteria list. An accepted
// document answers "read", which equals none of the expected messages, so a row that should fail
// cannot pass by being read. Only read::Error is caught: a syntax error in a row's JSON leaves
// this function and fails the test by itself.
std::string read_failure(const std::string& json) {
  try {
    deserialize_criteria_list(Json::parse(json));
  } catch (const read::Error& e) {
    return e.what();
  }
  return "read";
}

// Messages are compared whole, since callers see this text. The rows cover both spellings of a
// criterion, an object with two keys and a two-element array of mode and parameters, and both
// spellings of the parameters, keyed and positional. A positional array can be too short or too
// long, and each case has its own message.
TEST(ZarrEmphasisCriteria, ReadingFailures) {
  const struct {
    const char* json;
    const char* message;
  } cases[] = {
      {"null", "invalid type: unit value, expected a sequence"},
      {"[5]", "invalid type: integer `5`, expected adjacently tagged enum ZarrEmphasisCriteria"},
      {R"([["Categorical"]])", "invalid length 1, expected adjacently tagged enum ZarrEmphasisCriteria"},
      {R"([["Categorical", {"codes_key": "c", "included_codes": []}, 1]])",
       "invalid length 3, expected fewer elements in array"},
      {R"([{"criteria_mode": "Categorical", "criteria_params": {"codes_key": "c"}}])",
       "missing field `included_codes`"},
      {R"([{"criteria_params": {"codes_key": "c", "included_codes": []}}])", "missing field `criteria_mode`"},
      {R"([{"criteria_mode": "Quantitative"}])", "missing field `criteria_params`"},
      {R"([{"criteria_mode": "Quantitative", "criteria_params": {"min": 1}}])", "missing field `values_key`"},
      {R"([{"criteria_mode": "categorical", "criteria_params": {}}])",
       "unknown variant `categorical`, expected `Categorical` or `Quantitative`"},
      {R"([[1, {}]])", "invalid type: integer `1`, expected variant identifier"},
      {R"([["Categorical", ["c"]]])",
       "invalid length 1, expected struct ZarrCategoricalCriteriaParams with 2 elements"},
      {R"([["Quantitative", ["v", null]]])",
       "invalid length 2, expected struct ZarrQuantitativeCriteriaParams with 5 elements"},
      {R"([["Quantitative", ["v", null, null, true, false, 1]]])",
       "invalid length 6, expected fewer elements in array"},
      {R"([["Quantitative", "v"]])",
       "invalid type: string \"v\", expected struct ZarrQuantitativeCriteriaParams"},
  };
  // The check is an EXPECT, so one wrong row does not hide the rows after it, and the trace names
  // the JSON that failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(read_failure(c.json), c.message);
  }
}

// Every accepted spelling is written in one form: the mode comes first, keys stand in a fixed
// order, unknown keys such as "label" and "other" are dropped, and absent bounds become null. In
// the positional row ["v", 2, 0.5, true] the last flag is left off and written as null, and the
// integer 2 comes out as 2.0. Bounds are held as float, yet 0.1 is written as 0.1 and not with the
// digits of its double value.
TEST(ZarrEmphasisCriteria, ReadAndWrite) {
  const struct {
    const char* json;
    const char* written;
  } cases[] = {
      {"[]", "[]"},
      {R"([{"criteria_params": {"values_key": "v"}, "criteria_mode": "Quantitative"}])",
       R"([{"criteria_mode":"Quantitative","criteria_params":{"values_key":"v","min":null,"max":null,)"
       R"("min_exclusive":null,"max_exclusive":null}}])"},
      {R"([{"label": "x", "criteria_mode": "Categorical", "criteria_params": {"included_codes": [3, -1],)"
       R"( "codes_key": "obs/\"c\"", "other": 1}}])",
       R"([{"criteria_mode":"Categorical","criteria_params":{"codes_key":"obs/\"c\"","included_codes":[3,-1]}}])"},
      {R"([["Quantitative", ["v", 2, 0.5, true]], ["Categorical", ["c", []]]])",
       R"([{"criteria_mode":"Quantitative","criteria_params":{"values_key":"v","min":2.0,"max":0.5,)"
       R"("min_exclusive":true,"max_exclusive":null}},)"
       R"({"criteria_mode":"Categorical","criteria_params":{"codes_key":"c","included_codes":[]}}])"},
      {R"([{"criteria_mode": "Quantitative", "criteria_params": {"values_key": "v", "min": 0.1,)"
       R"( "max": -3e38, "max_exclusive": false}}])",
       R"([{"criteria_mode":"Quantitative","criteria_params":{"values_key":"v","min":0.1,"max":-3e+38,)"
       R"("min_exclusive":null,"max_exclusive":false}}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const ZarrCriteriaList list = deserialize_criteria_list(Json::parse(c.json));
    const std::string written = serialize_criteria_list(list);
    EXPECT_EQ(written, c.written);
    // What is written reads back to the same list.
    EXPECT_EQ(serialize_criteria_list(deserialize_criteria_list(Json::parse(written))), written);
  }

  // Not-finite bounds are written as null.
  const ZarrCriteriaList odd{ZarrEmphasisCriteria{ZarrQuantitativeCriteriaParams{
      "v", std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), false, true}}};
  EXPECT_EQ(serialize_criteria_list(odd),
            R"([{"criteria_mode":"Quantitative","criteria_params":{"values_key":"v","min":null,"max":null,)"
            R"("min_exclusive":false,"max_exclusive":true}}])");
}

// The chunk shapes matter to the read counts below: "obs/values" is stored as two chunks of one
// row each, and "bad/values" as a single gzip chunk. "obs/codes" has five elements in chunks of
// two, so its last chunk is only partly used. The relative path "store" is resolved in the
// directory handed to the Python run.
const char* kWriter = R"PY(
import numpy as np, zarr, warnings
warnings.filterwarnings("ignore")
root = zarr.storage.LocalStore("store")
c = zarr.create_array(root, name="obs/codes", shape=(5,), dtype="int8", chunks=(2,))
c[...] = np.array([0, 2, -1, 2, 1], dtype="int8")
v = zarr.create_array(root, name="obs/values", shape=(2, 2), dtype="float64", chunks=(1, 2))
v[...] = np.array([[0.5, 1.5], [2.5, -4.0]])
b = zarr.create_array(root, name="bad/values", shape=(3,), dtype="float32", chunks=(3,),
                      compressors=zarr.codecs.GzipCodec(level=1))
b[...] = [1, 2, 3]
)PY";

// The fixture's arrays in memory; chunk reads of "bad/values" answer corrupt bytes.
class Store : public zarr::MemoryStore {
 public:
  // Counts reads of keys that contain "/c/", the chunk part of a version 3 key, so reads of
  // zarr.json do not change it.
  int chunk_reads = 0;
  async::Task<zarr::MaybeBytes> get(const zarr::StoreKey& key) override {
    // Counting comes before the corrupt answer, so a read that is going to fail to decode is
    // counted as well.
    if (key.find("/c/") != std::string::npos) ++chunk_reads;
    // The three bytes do not begin with the gzip signature, so the chunk is found but cannot be
    // decoded. The array's metadata is served as written, which lets the array open normally and
    // fail only when its data is read.
    if (key.rfind("bad/values/c/", 0) == 0) co_return zarr::make_bytes({1, 2, 3});
    co_return co_await MemoryStore::get(key);
  }
};

// The Python writer runs once per program, on the first call, while each call builds a new store
// with its own counter and keys. A test can therefore add or replace keys without touching another
// test's store.
std::shared_ptr<Store> fixture_store() {
  static const zarr::test::TempDir dir;
  static const bool written = zarr::test::run_python(kWriter, dir.path()) == 0;
  // A fatal ASSERT needs a function that returns void, so a failed writer is recorded here and the
  // function carries on.
  EXPECT_TRUE(written) << "the fixture writer failed";
  auto store = std::make_shared<Store>();
  // Only get is overridden to count and to corrupt, so whole-value reads are asked for. A partial
  // read could take a route that does neither.
  store->set_supports_partial_reads(false);
  const auto root = dir.path() / "store";
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string text = zarr::test::read_text(e.path());
    // The relative path in generic form uses forward slashes on every platform, which is what
    // store keys such as "obs/codes/zarr.json" need.
    store->set(std::filesystem::relative(e.path(), root).generic_string(),
               std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  return store;
}

ZarrCriteriaList criteria(const char* json) { return deserialize_criteria_list(Json::parse(json)); }

TEST(ZarrEmphasisCriteria, ResolvesColumnsInTheirOwnTypes) {
  // The variable is set while the program's globals are initialised, before any test runs. If that
  // failed, loads could be spread over threads that each hold their own memo, and the counts would
  // no longer be fixed.
  ASSERT_TRUE(kOneWorker);
  auto store = fixture_store();
  // An empty list has no column to load, so it resolves without touching the store, not even for
  // metadata.
  EXPECT_TRUE(run(resolve_zarr_emphasis_criteria(store, "s", {}, true)).empty());
  EXPECT_TRUE(store->requests().empty());

  // The last argument turns the memo off for this call. The order of the result follows the order
  // of the criteria, which the indexing below depends on.
  const CriteriaList resolved = run(resolve_zarr_emphasis_criteria(
      store, "s",
      criteria(R"([["Categorical", ["obs/codes", [2, -1]]], ["Quantitative", ["obs/values", 1, null, true]]])"),
      false));
  ASSERT_EQ(resolved.size(), 2u);
  const auto& cat = std::get<CategoricalCriteriaParams>(resolved[0].kind);
  // The type is asserted before the storage is opened, because std::get throws when the variant
  // holds another element type.
  ASSERT_EQ(cat.codes.type(), NumericType::Int8);
  EXPECT_EQ(*std::get<NumericData::Array<std::int8_t>>(cat.codes.storage()),
            (std::vector<std::int8_t>{0, 2, -1, 2, 1}));
  // The codes column keeps its int8 elements while the wanted codes stay 64-bit, in the order
  // given.
  EXPECT_EQ(cat.included_codes, (std::vector<std::int64_t>{2, -1}));
  const auto& q = std::get<QuantitativeCriteriaParams>(resolved[1].kind);
  ASSERT_EQ(q.values.type(), NumericType::Float64);
  EXPECT_EQ(*std::get<NumericData::Array<double>>(q.values.storage()), (std::vector<double>{0.5, 1.5, 2.5, -4.0}));
  // The positional parameters were "obs/values", 1, null, true: the integer 1 becomes the float
  // 1.0, null becomes no upper bound, and the flag that was left off stays unset, which is
  // distinct from false.
  EXPECT_EQ(q.min, 1.0f);
  EXPECT_EQ(q.max, std::nullopt);
  EXPECT_EQ(q.min_exclusive, true);
  EXPECT_EQ(q.max_exclusive, std::nullopt);
  // The resolved list tests elements like inline criteria: codes 2 or -1 and values above 1.
  std::vector<bool> passes;
  // The columns differ in length, five codes against four values, so the loop stops at the shorter
  // one.
  for (std::size_t i = 0; i < 4; ++i) passes.push_back(cpu_is_included(resolved, i));
  // Element 0 has code 0, which is not wanted. Elements 1 and 2 have codes 2 and -1 with values
  // 1.5 and 2.5, so both criteria hold. Element 3 has the wanted code 2, but its value -4.0 is not
  // above 1, which shows that an element must pass every criterion.
  EXPECT_EQ(passes, (std::vector<bool>{false, true, true, false}));
}

TEST(ZarrEmphasisCriteria, FirstRetrievalErrorAfterEveryLoad) {
  ASSERT_TRUE(kOneWorker);
  auto store = fixture_store();
  // The good column stands before the failing one, so the test can tell whether its load was kept
  // although the call as a whole failed.
  const auto list = criteria(R"([["Quantitative", ["obs/values", null, null]], ["Categorical", ["bad/values", [1]]]])");
  try {
    run(resolve_zarr_emphasis_criteria(store, "first", list, true));
    ADD_FAILURE() << "a corrupt chunk resolved";
  } catch (const zarr::Error& e) {
    EXPECT_EQ(e.kind(), zarr::Error::Kind::Codec) << e.debug();
  }
  // The first column was loaded and memoised: only the failing array is read again.
  const int before = store->chunk_reads;
  EXPECT_THROW(run(resolve_zarr_emphasis_criteria(store, "first", list, true)), zarr::Error);
  // The second call uses the same store name "first", so "obs/values" comes from the memo and only
  // the single chunk of "bad/values" is read. Had the first column been lost with the failure, its
  // two chunks would be read again and the count would rise by three.
  EXPECT_EQ(store->chunk_reads, before + 1);

  // A refused array ends the call with its own message, not a retrieval error.
  store->set("obs/flags/zarr.json",
             R"({"zarr_format":3,"node_type":"array","shape":[1],"data_type":"bool",)"
             R"("chunk_grid":{"name":"regular","configuration":{"chunk_shape":[1]}},)"
             R"("chunk_key_encoding":{"name":"default"},"fill_value":false,"codecs":[{"name":"bytes"}]})");
  try {
    run(resolve_zarr_emphasis_criteria(store, "s", criteria(R"([["Categorical", ["obs/flags", [1]]]])"), false));
    ADD_FAILURE() << "a bool array resolved";
  } catch (const zarr::Error& e) {
    ADD_FAILURE() << "ended as a retrieval error: " << e.what();
  } catch (const Failure& e) {
    EXPECT_STREQ(e.what(), "Unsupported zarr data type for point coordinates: bool");
  }
}

}  // namespace
}  // namespace vorla
