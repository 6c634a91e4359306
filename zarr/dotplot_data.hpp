#pragma once
// What an AnnData dot plot shows, loaded and summarised: the variable names (by which genes are
// requested), one categorical observation column, and per gene and category the sum of the gene's
// values, the cell count and the count of cells expressing it above a threshold.
//
// Loads are memoised per worker thread when the view's `cache_enabled` is set, each under the
// record of what it reads: the store (its name, source and description, so a store name re-bound
// to other data is never served another's values), the element paths and every other input. Retrieval failures are thrown as the reader's `zarr::Error`;
// elements that cannot be read as expected end the call with a `Failure` (see adata_io.hpp).
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/cache.hpp"
#include "core/numeric_data.hpp"
#include "platform/async/runtime.hpp"
#include "platform/zarr/error.hpp"
#include "platform/zarr/storage.hpp"
#include "zarr/zarr_numeric_data.hpp"

namespace vorla::dotplot_data {

struct GeneSummary {
  std::string var_label;   // the variable column that names the genes, or "index"
  std::string gene;
  std::string obs_column;  // the column that defines the categories
  std::string category;
  // Of the gene's values over the category's cells. 64-bit: a 32-bit running sum over millions of
  // cells loses the low digits of every addend and drifts by percents.
  double sum = 0.0;
  std::uint32_t n_cells = 0;       // cells in the category
  std::uint32_t n_expressing = 0;  // cells whose value is strictly above the threshold

  GeneSummary clone() const { return *this; }
  friend bool operator==(const GeneSummary&, const GeneSummary&) = default;
};

}  // namespace vorla::dotplot_data

template <>
struct vorla::MemoSize<vorla::dotplot_data::GeneSummary> {
  static std::size_t of(const dotplot_data::GeneSummary& g) {
    return sizeof g + MemoSize<std::string>::of(g.var_label) + MemoSize<std::string>::of(g.gene) +
           MemoSize<std::string>::of(g.obs_column) + MemoSize<std::string>::of(g.category) - 4 * sizeof(std::string);
  }
};

namespace vorla::dotplot_data {

// Row positions of the cells of one category, ascending.
using CellList = std::vector<std::uint32_t>;
using CellsByCategory = std::map<std::string, CellList>;

using SharedStrings = std::shared_ptr<const std::vector<std::string>>;
using ObsCategorical = std::pair<SharedStrings, std::shared_ptr<const NumericData>>;  // categories, codes

// This module's own per-thread memo of summaries, never emptied.
inline MemoMap<GeneSummary>& gene_summary_cache() { return MemoMap<GeneSummary>::for_this_thread(); }

// "/layers/{layer}", or "/X" without a layer.
std::string matrix_path(const std::optional<std::string>& layer);

// The variable names, one per variable in storage order: the "/var" dataframe index, or the string
// column "/var/{var_column}" (a nullable string column is read from its values).
async::Task<SharedStrings> load_var_names(zarr::StorePtr store, std::string store_name,
                                          std::optional<std::string> var_column, bool cache,
                                          std::optional<std::string> description = std::nullopt);

// The categories and the per-observation codes (in the codes array's own integer type) of the
// categorical column "/obs/{obs_column}", loaded together; the first failure ends both.
async::Task<ObsCategorical> load_obs_categorical(zarr::StorePtr store, std::string store_name,
                                                 std::string obs_column, bool cache,
                                                 std::optional<std::string> description = std::nullopt);

// Both loads above together under one time-out. The first failure ends the join and is rethrown;
// when the time-out passes first, everything unfinished is dropped and the reader's storage error
// of the timed-out I/O kind, "future timed out", is thrown, so that callers judge it with the same
// store time-out test as a slow read.
async::Task<std::pair<SharedStrings, ObsCategorical>> load_var_names_and_obs_categorical(
    zarr::StorePtr store, std::string store_name, std::optional<std::string> var_column, std::string obs_column,
    bool cache, std::chrono::steady_clock::duration timeout, std::optional<std::string> description = std::nullopt);

// The error of a join that ran out of time.
zarr::Error future_timed_out();

// One summary per entry of `categories`, in order, from the column `gene_index` of the matrix of
// `layer` (one column read per gene, and none when memoised). A category that `cells_by_category`
// lacks gets a summary with no cells.
async::Task<std::vector<GeneSummary>> load_gene_summaries_for_gene(
    zarr::StorePtr store, std::string store_name, std::optional<std::string> layer, std::string var_label,
    std::string gene, std::uint64_t gene_index, std::string obs_column,
    std::shared_ptr<const std::vector<std::string>> categories,
    std::shared_ptr<const CellsByCategory> cells_by_category, float threshold, bool cache,
    std::optional<std::string> description = std::nullopt);

// The summary of `values` over `cells`; a cell past the end of `values` ends the call. A
// not-a-number value enters the sum but never counts as expressing.
GeneSummary summarize_gene_category(std::span<const float> values, std::span<const std::uint32_t> cells,
                                    float threshold, const std::string& var_label, const std::string& gene,
                                    const std::string& obs_column, const std::string& category);

// What each memoised value is read or made from, and its memo record.
using zarr_numeric_data::StoreRef;
// The "/var" dataframe index, or the column "/var/{var_column}".
struct VarNamesRead {
  static constexpr std::string_view kMemoKind = "dotplot_var_names";
  StoreRef store;
  std::optional<std::string> var_column;
};
// "/obs/{obs_column}/categories".
struct ObsCategoriesRead {
  static constexpr std::string_view kMemoKind = "dotplot_obs_categories";
  StoreRef store;
  std::string obs_column;
};
// "/obs/{obs_column}/codes".
struct ObsCodesRead {
  static constexpr std::string_view kMemoKind = "dotplot_obs_codes";
  StoreRef store;
  std::string obs_column;
};
// Column `gene_index` of the matrix at `matrix_path`.
struct ExpressionRead {
  static constexpr std::string_view kMemoKind = "dotplot_expr";
  StoreRef store;
  std::string matrix_path;
  std::uint64_t gene_index = 0;
};
// One gene's summary over one category: the gene's column, the cells the store's categorical
// column `obs_column` puts in `category`, the threshold, and the names the summary carries.
struct GeneSummaryRecord {
  static constexpr std::string_view kMemoKind = "dotplot_gene_summary";
  ExpressionRead column;
  std::string obs_column;
  std::string category;
  float threshold = 0.0f;
  std::string var_label;
  std::string gene;
};

}  // namespace vorla::dotplot_data
