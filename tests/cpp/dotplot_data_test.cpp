// Dot-plot data: variable names, categorical observations and per-category gene summaries from
// stores that anndata wrote, compared with pandas and numpy; what the memo keeps and what it keys
// on; and the joint load's first failure and time-out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

#include "core/zarr.hpp"
#include "platform/zarr/error.hpp"
#include "tests/cpp/adata_fixtures.hpp"
#include "zarr/dotplot_data.hpp"

namespace vorla {
namespace {

// One worker thread, so that every load of a test meets the same per-thread memo.
const bool kOneWorker = [] { return ::setenv("VORLA_WORKER_THREADS", "1", 1) == 0; }();

using adata_test::chunk_requests;
using adata_test::meta;
using adata_test::store;
using dotplot_data::GeneSummary;
using zarr::test::run;
namespace dd = dotplot_data;

std::vector<std::string> strings(const nlohmann::json& j) { return j.get<std::vector<std::string>>(); }

std::string failure_of(async::Task<std::shared_ptr<const std::vector<std::string>>> task) {
  try {
    run(std::move(task));
  } catch (const Failure& e) {
    return e.what();
  }
  return "no failure";
}

// The sizes of the worker thread's memo maps (the test thread has maps of its own).
struct MemoSizes {
  std::size_t strings, numeric, columns, summaries;
  friend bool operator==(const MemoSizes&, const MemoSizes&) = default;
};
MemoSizes memo_sizes() {
  return run([]() -> async::Task<MemoSizes> {
    co_return MemoSizes{MemoMap<std::vector<std::string>>::for_this_thread().size(),
                        MemoMap<NumericData>::for_this_thread().size(),
                        MemoMap<std::vector<float>>::for_this_thread().size(),
                        dd::gene_summary_cache().size()};
  }());
}

bool summary_cached(const MemoKey& key) {
  return run([](MemoKey k) -> async::Task<bool> { co_return dd::gene_summary_cache().find(k) != nullptr; }(key));
}

dd::GeneSummaryRecord summary_record(std::string store_name, std::string matrix, std::string gene,
                                     std::uint64_t gene_index, std::string category, float threshold,
                                     std::optional<std::string> description = std::nullopt) {
  return {{{nullptr, std::move(store_name), std::move(description)}, std::move(matrix), gene_index},
          "cell_type", std::move(category), threshold, "index", std::move(gene)};
}

TEST(DotplotData, SummaryKeysTellThresholdsApart) {
  const float thresholds[] = {0.0f, 0.5f, 1.0e-7f, 1.0f, 0.1f, 250.0f, std::nextafter(0.1f, 1.0f)};
  for (const float a : thresholds) {
    for (const float b : thresholds) {
      // Thresholds that differ as 32-bit floats never share a key.
      EXPECT_EQ(memo_key(summary_record("s", "/X", "g", 0, "c", a)) == memo_key(summary_record("s", "/X", "g", 0, "c", b)),
                a == b)
          << a << " " << b;
    }
  }
}

TEST(DotplotData, SummaryOfOneCategory) {
  const float nan = std::nanf("");
  const std::vector<float> values = {0.0f, 0.5f, 1.0f, nan, -2.0f, 1.0e-7f, 16777216.0f};
  const struct {
    std::vector<std::uint32_t> cells;
    float threshold;
    double sum;
    std::uint32_t expressing;
  } cases[] = {
      {{}, 0.0f, 0.0f, 0},
      {{0, 1, 2}, 0.0f, 1.5f, 2},   // with the threshold 0, only positive values count
      {{0, 1, 2}, 0.5f, 1.5f, 1},   // a value equal to the threshold does not count
      {{5, 0}, 1.0e-7f, 1.0e-7f, 0},
      {{2, 3}, 0.0f, nan, 1},       // NaN enters the sum, never the count
      {{4, 4}, -3.0f, -4.0f, 2},
      // 2^24: a 32-bit running sum drops every 1 added to it.
      {{6, 2, 2}, 0.0f, 16777218.0, 3},
  };
  for (const auto& c : cases) {
    const GeneSummary s = dd::summarize_gene_category(values, c.cells, c.threshold, "index", "g1", "cell_type", "NK");
    EXPECT_EQ(s.var_label, "index");
    EXPECT_EQ(s.gene, "g1");
    EXPECT_EQ(s.obs_column, "cell_type");
    EXPECT_EQ(s.category, "NK");
    if (std::isnan(c.sum)) {
      EXPECT_TRUE(std::isnan(s.sum));
    } else {
      EXPECT_EQ(s.sum, c.sum);
    }
    EXPECT_EQ(s.n_cells, c.cells.size());
    EXPECT_EQ(s.n_expressing, c.expressing);
  }
  const std::vector<std::uint32_t> past_end = {1, 7};
  try {
    dd::summarize_gene_category(values, past_end, 0.0f, "index", "g1", "cell_type", "NK");
    ADD_FAILURE() << "a cell past the column was summed";
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(), "index out of bounds: the len is 7 but the index is 7");
  }
}

TEST(DotplotData, VarNamesFromTheIndexOrAColumn) {
  ASSERT_TRUE(kOneWorker);
  for (const char* format : {"v2.zarr", "v3.zarr"}) {
    SCOPED_TRACE(format);
    auto s = store(format);
    const std::string name = std::string("names_") + format;
    EXPECT_EQ(*run(dd::load_var_names(s, name, std::nullopt, true)), strings(meta()["var_names"]));
    // A nullable string column is read from its values; its mask is not read.
    EXPECT_EQ(*run(dd::load_var_names(s, name, "symbol", true)), strings(meta()["symbol_values"]));
    EXPECT_TRUE(adata_test::requests_under(*s, "var/symbol/mask").empty());
    EXPECT_EQ(failure_of(dd::load_var_names(s, name, "family", true)),
              R"(Unsupported var column encoding at "/var/family": Categorical { ordered: false, )"
              "encoding_version: V0_2_0 }");
    // Memoised under the column name, or "index" for the dataframe index.
    s->clear_requests();
    EXPECT_EQ(*run(dd::load_var_names(s, name, std::nullopt, true)), strings(meta()["var_names"]));
    EXPECT_EQ(*run(dd::load_var_names(s, name, "symbol", true)), strings(meta()["symbol_values"]));
    EXPECT_TRUE(s->requests().empty());
    EXPECT_NE(memo_key(dd::VarNamesRead{{nullptr, name, std::nullopt}, std::nullopt}),
              memo_key(dd::VarNamesRead{{nullptr, name, std::nullopt}, "index"}));
  }
  // A column called "index" is not served the dataframe index memoised before it.
  auto odd = store("odd.zarr");
  EXPECT_EQ(*run(dd::load_var_names(odd, "odd", std::nullopt, true)), (std::vector<std::string>{"v0", "v1"}));
  EXPECT_EQ(*run(dd::load_var_names(odd, "odd", "index", true)), (std::vector<std::string>{"column0", "column1"}));
}

TEST(DotplotData, CategoricalObservationsKeepIntegerCodes) {
  for (const char* format : {"v2.zarr", "v3.zarr"}) {
    SCOPED_TRACE(format);
    const auto [categories, codes] = run(dd::load_obs_categorical(store(format), "obs", "cell_type", false));
    EXPECT_EQ(*categories, strings(meta()["categories"]));
    // Missing values keep their code -1: the codes stay integers of their own type.
    ASSERT_EQ(codes->type(), NumericType::Int8);
    std::vector<int> read;
    for (std::size_t i = 0; i < codes->size(); ++i) read.push_back(static_cast<int>(*codes->get_i64(i)));
    EXPECT_EQ(read, meta()["codes"].get<std::vector<int>>());
  }
}

std::shared_ptr<const dd::CellsByCategory> cells() {
  auto out = std::make_shared<dd::CellsByCategory>();
  for (const auto& [category, members] : meta()["cells"].items())
    (*out)[category] = members.get<std::vector<std::uint32_t>>();
  return out;
}

// The categories of the column, and one that the cells map lacks.
std::shared_ptr<const std::vector<std::string>> categories() {
  auto out = std::make_shared<std::vector<std::string>>(strings(meta()["categories"]));
  out->push_back("absent");
  return out;
}

std::vector<GeneSummary> summaries(std::shared_ptr<zarr::MemoryStore> s, const std::string& store_name,
                                   std::optional<std::string> layer, std::uint64_t gene, float threshold,
                                   bool cache, std::optional<std::string> description = std::nullopt) {
  return run(dd::load_gene_summaries_for_gene(s, store_name, std::move(layer), "index", "gene_" + std::to_string(gene),
                                              gene, "cell_type", categories(), cells(), threshold, cache,
                                              std::move(description)));
}

// pandas and numpy's summary of one gene and category: sum, cells, expressing cells.
void expect_summaries(const std::vector<GeneSummary>& got, const std::string& matrix, std::uint64_t gene,
                      const char* threshold) {
  const auto cats = categories();
  ASSERT_EQ(got.size(), cats->size());
  for (std::size_t i = 0; i + 1 < cats->size(); ++i) {
    const std::string key = matrix + "|" + threshold + "|" + std::to_string(gene) + "|" + (*cats)[i];
    const auto& e = meta()["summaries"][key];
    SCOPED_TRACE(key);
    EXPECT_EQ(got[i].category, (*cats)[i]);
    EXPECT_EQ(got[i].gene, "gene_" + std::to_string(gene));
    EXPECT_EQ(got[i].sum, e[0].get<double>());
    EXPECT_EQ(got[i].n_cells, e[1].get<std::uint32_t>());
    EXPECT_EQ(got[i].n_expressing, e[2].get<std::uint32_t>());
  }
  EXPECT_EQ(got.back(), (GeneSummary{"index", "gene_" + std::to_string(gene), "cell_type", "absent", 0.0f, 0, 0}));
}

TEST(DotplotData, GeneSummariesEqualPandas) {
  const std::size_t genes = meta()["shape"][1];
  const std::pair<std::optional<std::string>, const char*> matrices[] = {
      {std::nullopt, "/X"}, {"csr", "/layers/csr"}, {"csc", "/layers/csc"}, {"dense", "/layers/dense"}};
  for (const char* format : {"v2.zarr", "v3.zarr"}) {
    auto s = store(format);
    for (const auto& [layer, path] : matrices) {
      for (std::uint64_t g = 0; g < genes; ++g) {
        SCOPED_TRACE(std::string(format) + " " + path);
        expect_summaries(summaries(s, "sums", layer, g, 0.0f, false), path, g, "0");
        expect_summaries(summaries(s, "sums", layer, g, 0.5f, false), path, g, "0.5");
      }
    }
  }
}

TEST(DotplotData, MemoisedSummariesReadNothing) {
  ASSERT_TRUE(kOneWorker);
  auto s = store("v3.zarr");
  const auto first = summaries(s, "memo", std::nullopt, 1, 0.0f, true);
  EXPECT_FALSE(chunk_requests(*s, "X/").empty());
  s->clear_requests();
  EXPECT_EQ(summaries(s, "memo", std::nullopt, 1, 0.0f, true), first);
  EXPECT_TRUE(s->requests().empty());
  // Another threshold: the column is memoised, the summaries are made and kept under their own keys.
  expect_summaries(summaries(s, "memo", std::nullopt, 1, 0.5f, true), "/X", 1, "0.5");
  EXPECT_TRUE(s->requests().empty());
  for (float t : {0.0f, 0.5f})
    EXPECT_TRUE(summary_cached(memo_key(summary_record("memo", "/X", "gene_1", 1, "NK", t))));

  // Without the cache nothing is looked up or stored, and the store is read again.
  const MemoSizes before = memo_sizes();
  expect_summaries(summaries(s, "memo", std::nullopt, 1, 0.0f, false), "/X", 1, "0");
  EXPECT_FALSE(chunk_requests(*s, "X/").empty());
  EXPECT_EQ(memo_sizes(), before);
}

TEST(DotplotData, KeysNameTheMatrixAndTheStoreDescription) {
  ASSERT_TRUE(kOneWorker);
  auto s = store("v3.zarr");
  // The same store, gene and categories from "/X" and from "/layers/csc": other values, other keys.
  const auto x = summaries(s, "keys", std::nullopt, 2, 0.0f, true);
  const auto csc = summaries(s, "keys", "csc", 2, 0.0f, true);
  expect_summaries(x, "/X", 2, "0");
  expect_summaries(csc, "/layers/csc", 2, "0");
  EXPECT_NE(x, csc);
  // A store name described otherwise is read again.
  s->clear_requests();
  summaries(s, "keys", std::nullopt, 2, 0.0f, true, R"({"store_type":"LocalStore"})");
  EXPECT_FALSE(chunk_requests(*s, "X/").empty());
  EXPECT_NE(memo_key(dd::ExpressionRead{{nullptr, "keys", "{}"}, "/X", 2}),
            memo_key(dd::ExpressionRead{{nullptr, "keys", std::nullopt}, "/X", 2}));
  EXPECT_NE(memo_key(dd::ExpressionRead{{nullptr, "keys", "{}"}, "/X", 2}),
            memo_key(dd::ExpressionRead{{nullptr, "keys", "{}"}, "/layers/csc", 2}));
  EXPECT_NE(memo_key(dd::ExpressionRead{{nullptr, "keys", "{}"}, "/X", 2}),
            memo_key(dd::ExpressionRead{{nullptr, "keys", "{}"}, "/X", 3}));
}

// A store whose chosen keys never answer (until the read is dropped), or answer corrupt bytes.
class HoldingStore : public zarr::MemoryStore {
 public:
  std::function<bool(const std::string&)> hold = [](const std::string&) { return false; };
  std::function<bool(const std::string&)> corrupt = [](const std::string&) { return false; };

  async::Task<zarr::MaybeBytes> get(const zarr::StoreKey& key) override {
    if (hold(key)) co_await async::sleep_for(std::chrono::hours(24));
    if (corrupt(key)) co_return zarr::make_bytes({1, 2, 3, 4});
    co_return co_await MemoryStore::get(key);
  }
};

std::shared_ptr<HoldingStore> holding_store() {
  auto source = store("v3.zarr");
  auto s = std::make_shared<HoldingStore>();
  for (const auto& key : {"zarr.json", "var/zarr.json", "var/_index/zarr.json", "var/_index/c/0",
                          "obs/cell_type/categories/zarr.json", "obs/cell_type/categories/c/0",
                          "obs/cell_type/codes/zarr.json", "obs/cell_type/codes/c/0"}) {
    auto bytes = run(source->get(key));
    EXPECT_TRUE(bytes) << key;
    if (bytes) s->set(key, std::vector<std::uint8_t>((*bytes)->begin(), (*bytes)->end()));
  }
  return s;
}

using namespace std::chrono_literals;

TEST(DotplotData, JointLoadAnswersBoth) {
  const auto [names, categorical] =
      run(dd::load_var_names_and_obs_categorical(holding_store(), "joint", std::nullopt, "cell_type", false, 10s));
  EXPECT_EQ(*names, strings(meta()["var_names"]));
  EXPECT_EQ(*categorical.first, strings(meta()["categories"]));
  EXPECT_EQ(categorical.second->size(), meta()["codes"].size());
}

TEST(DotplotData, JointLoadEndsAtTheFirstFailure) {
  auto s = holding_store();
  s->hold = [](const std::string& key) { return key == "var/_index/c/0"; };
  s->corrupt = [](const std::string& key) { return key == "obs/cell_type/codes/c/0"; };
  const auto start = std::chrono::steady_clock::now();
  try {
    run(dd::load_var_names_and_obs_categorical(s, "first_error", std::nullopt, "cell_type", true, 60s));
    ADD_FAILURE() << "a failed load answered";
  } catch (const zarr::Error& e) {
    EXPECT_EQ(e.kind(), zarr::Error::Kind::Codec) << e.debug();
  }
  // The held load is dropped, not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(DotplotData, AHeldLoadEndsWithTheTimeOutAndMemoisesNothing) {
  ASSERT_TRUE(kOneWorker);
  auto s = holding_store();
  s->hold = [](const std::string& key) { return key.find("/c/") != std::string::npos; };
  const MemoSizes before = memo_sizes();
  const auto start = std::chrono::steady_clock::now();
  try {
    run(dd::load_var_names_and_obs_categorical(s, "held", std::nullopt, "cell_type", true, 50ms));
    ADD_FAILURE() << "a held load answered";
  } catch (const zarr::Error& e) {
    EXPECT_STREQ(e.what(), "storage I/O error: future timed out");
    EXPECT_TRUE(zarr_bridge::is_timed_out_zarrs_error(e));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(memo_sizes(), before);
}

}  // namespace
}  // namespace vorla
