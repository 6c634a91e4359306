/*
 * Turns AnnData arrays in a Zarr store into the strings, codes and per-category gene statistics a
 * dot plot draws. The loads pack their inputs into a record that serves twice: as the memo key and
 * as the sole argument of the small reader function that does the I/O. Names and categorical
 * column can be joined under one time limit, while gene summaries are made one gene at a time from
 * a single matrix column. The summaries have a memo of their own, consulted directly inside the
 * category loop.
 */
#include "zarr/dotplot_data.hpp"

#include <tuple>

#include "platform/bounds.hpp"
#include "platform/failure.hpp"
#include "platform/read/error.hpp"
#include "zarr/adata_io.hpp"
#include "zarr/zarr_numeric_data.hpp"

namespace vorla::dotplot_data {
namespace {

// The encoding chooses the path: a nullable column "/var/symbol" keeps its strings in
// "/var/symbol/values", while a plain one is itself the array. The mask of a nullable column is
// not consulted, so a masked entry comes back as the string stored in its place.
async::Task<std::vector<std::string>> read_var_column(zarr::StorePtr store, std::string path) {
  const adata_io::AnnDataEncoding encoding = co_await adata_io::read_encoding(store, path);
  std::string values_path;
  if (encoding.get_if<adata_io::AnnDataEncoding::NullableStringArray>()) values_path = path + "/values";
  else if (encoding.get_if<adata_io::AnnDataEncoding::StringArray>()) values_path = path;
  else throw Failure("Unsupported var column encoding at " + bounds::quoted(path) + ": " + encoding.debug());
  co_return co_await adata_io::read_string_array(std::move(store), std::move(values_path));
}

}  // namespace

std::string matrix_path(const std::optional<std::string>& layer) { return layer ? "/layers/" + *layer : "/X"; }

namespace {

async::Task<std::vector<std::string>> read_var_names(const VarNamesRead& r) {
  if (!r.var_column) return adata_io::read_dataframe_index(r.store.store, "/var");
  return read_var_column(r.store.store, "/var/" + *r.var_column);
}

async::Task<std::vector<std::string>> read_obs_categories(const ObsCategoriesRead& r) {
  return adata_io::read_string_array(r.store.store, "/obs/" + r.obs_column + "/categories");
}

async::Task<NumericData> read_obs_codes(const ObsCodesRead& r) {
  return zarr_numeric_data::load_arr_as_numeric_data(r.store.store, "/obs/" + r.obs_column + "/codes");
}

async::Task<std::vector<float>> read_expression(const ExpressionRead& r) {
  return adata_io::read_matrix_column_f32(r.store.store, r.matrix_path, r.gene_index);
}

}  // namespace

async::Task<SharedStrings> load_var_names(zarr::StorePtr store, std::string store_name,
                                          std::optional<std::string> var_column, bool cache,
                                          std::optional<std::string> description) {
  // The record carries the optional column as well as the store, so the index and a named column
  // of one store are memoised apart.
  return use_memo_for(VarNamesRead{{std::move(store), std::move(store_name), std::move(description)},
                                   std::move(var_column)},
                      cache, &read_var_names);
}

async::Task<ObsCategorical> load_obs_categorical(zarr::StorePtr store, std::string store_name,
                                                 std::string obs_column, bool cache,
                                                 std::optional<std::string> description) {
  // The column's own encoding is not read: a categorical holds these two arrays.
  const StoreRef ref{std::move(store), std::move(store_name), std::move(description)};
  // `ref` is copied into both records rather than moved, since each load needs the full store
  // identity in its own key.
  auto categories = use_memo_for(ObsCategoriesRead{ref, obs_column}, cache, &read_obs_categories);
  auto codes = use_memo_for(ObsCodesRead{ref, obs_column}, cache, &read_obs_codes);
  auto [c, k] = co_await async::when_all_fail_fast(std::move(categories), std::move(codes));
  co_return ObsCategorical{std::move(c), std::move(k)};
}

zarr::Error future_timed_out() {
  return zarr::Error::storage(zarr::StorageError::from_io(zarr::IoError::timed_out("future timed out")));
}

async::Task<std::pair<SharedStrings, ObsCategorical>> load_var_names_and_obs_categorical(
    zarr::StorePtr store, std::string store_name, std::optional<std::string> var_column, std::string obs_column,
    bool cache, std::chrono::steady_clock::duration timeout, std::optional<std::string> description) {
  // The shared arguments are copied, not moved: the order in which the two calls are evaluated is
  // unspecified, and a move in one could leave the other with an empty store or name.
  auto joined = co_await async::with_timeout(
      async::when_all_fail_fast(load_var_names(store, store_name, var_column, cache, description),
                                load_obs_categorical(store, store_name, obs_column, cache, description)),
      timeout);
  // An empty result means that the time limit passed; a failed load has already thrown out of the
  // await above.
  if (!joined) throw future_timed_out();
  auto& [names, categorical] = *joined;
  co_return std::pair<SharedStrings, ObsCategorical>{std::move(names), std::move(categorical)};
}

GeneSummary summarize_gene_category(std::span<const float> values, std::span<const std::uint32_t> cells,
                                    float threshold, const std::string& var_label, const std::string& gene,
                                    const std::string& obs_column, const std::string& category) {
  double sum = 0.0;
  std::uint32_t expressing = 0;
  for (const std::uint32_t cell : cells) {
    // Checked before the read, so a cell equal to the size is refused too: with 3 values, cell 3
    // throws. For values {0, 2, 3}, cells {0, 2} and threshold 0 the result is sum 3, 2 cells and
    // 1 expressing, as the comparison is strict.
    if (cell >= values.size()) throw_index_out_of_bounds(values.size(), cell);
    const float v = values[cell];
    sum += v;
    if (v > threshold) ++expressing;  // false for NaN
  }
  return GeneSummary{var_label, gene, obs_column, category, sum, static_cast<std::uint32_t>(cells.size()),
                     expressing};
}

async::Task<std::vector<GeneSummary>> load_gene_summaries_for_gene(
    zarr::StorePtr store, std::string store_name, std::optional<std::string> layer, std::string var_label,
    std::string gene, std::uint64_t gene_index, std::string obs_column,
    std::shared_ptr<const std::vector<std::string>> categories,
    std::shared_ptr<const CellsByCategory> cells_by_category, float threshold, bool cache,
    std::optional<std::string> description) {
  // One record serves the whole gene: its `column` part is the key of the matrix read, and the
  // loop below fills in `category` before each use.
  GeneSummaryRecord record{
      ExpressionRead{{std::move(store), std::move(store_name), std::move(description)}, matrix_path(layer), gene_index},
      std::move(obs_column), {}, threshold, std::move(var_label), std::move(gene)};
  const auto column = co_await use_memo_for(record.column, cache, &read_expression);
  // Static and const so that the choice below binds a reference to an existing list and copies no
  // cells.
  static const CellList kNoCells;
  std::vector<GeneSummary> out;
  out.reserve(categories->size());
  for (const std::string& category : *categories) {
    // Must come before the key and the summary are made, since both read the category from the
    // record.
    record.category = category;
    // The cells of the record's category, as the record's store and column give them.
    const auto found = cells_by_category->find(category);
    const CellList& cells = found == cells_by_category->end() ? kNoCells : found->second;
    auto summarize = [&] {
      return summarize_gene_category(*column, cells, record.threshold, record.var_label, record.gene,
                                     record.obs_column, record.category);
    };
    if (!cache) {
      out.push_back(summarize());
      continue;
    }
    // The key holds the store, column and category but not the cell list, so callers must pass the
    // cells which that column really assigns; a different list under the same record would be
    // answered from the memo.
    const MemoKey key = memo_key(record);
    auto& memo = gene_summary_cache();
    // Nothing is awaited between this lookup and the store below, so no other task of this thread
    // can fill the same key in between.
    auto summary = memo.find(key);
    if (!summary) {
      summary = std::make_shared<const GeneSummary>(summarize());
      memo.store(key, summary);
    }
    out.push_back(summary->clone());
  }
  co_return out;
}

}  // namespace vorla::dotplot_data
