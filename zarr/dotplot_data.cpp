#include "zarr/dotplot_data.hpp"

#include <tuple>

#include "platform/bounds.hpp"
#include "platform/failure.hpp"
#include "platform/read/error.hpp"
#include "zarr/adata_io.hpp"
#include "zarr/zarr_numeric_data.hpp"

namespace vorla::dotplot_data {
namespace {

using zarr_numeric_data::described;

async::Task<std::vector<std::string>> read_var_column(zarr::StorePtr store, std::string path) {
  const adata_io::AnnDataEncoding encoding = co_await adata_io::read_encoding(store, path);
  std::string values_path;
  if (encoding.get_if<adata_io::AnnDataEncoding::NullableStringArray>()) values_path = path + "/values";
  else if (encoding.get_if<adata_io::AnnDataEncoding::StringArray>()) values_path = path;
  else throw Failure("Unsupported var column encoding at " + bounds::quoted(path) + ": " + encoding.debug());
  co_return co_await adata_io::read_string_array(std::move(store), std::move(values_path));
}

}  // namespace

std::string threshold_text(float threshold) { return read::plain_decimal(threshold); }

std::string matrix_path(const std::optional<std::string>& layer) { return layer ? "/layers/" + *layer : "/X"; }

MemoKey var_names_key(const std::string& store_name, const std::optional<std::string>& var_column,
                      const std::optional<std::string>& description) {
  // A column's key also names its path: a column called "index" is not the dataframe index.
  MemoKey key{"dotplot_var_names", store_name, var_column.value_or("index")};
  if (var_column) key.push_back("/var/" + *var_column);
  return described(std::move(key), description);
}

MemoKey obs_categories_key(const std::string& store_name, const std::string& obs_column,
                           const std::optional<std::string>& description) {
  return described({"dotplot_obs_categories", store_name, obs_column}, description);
}

MemoKey obs_codes_key(const std::string& store_name, const std::string& obs_column,
                      const std::optional<std::string>& description) {
  return described({"dotplot_obs_codes", store_name, obs_column}, description);
}

MemoKey expression_key(const std::string& store_name, const std::string& matrix_path, const std::string& var_label,
                       const std::string& gene, const std::optional<std::string>& description) {
  return described({"dotplot_expr", store_name, matrix_path, var_label, gene}, description);
}

MemoKey gene_summary_key(const std::string& store_name, const std::string& matrix_path, const std::string& var_label,
                         const std::string& gene, const std::string& obs_column, const std::string& category,
                         float threshold, const std::optional<std::string>& description) {
  return described({"dotplot_gene_summary", store_name, matrix_path, var_label, gene, obs_column, category,
                    threshold_text(threshold)},
                   description);
}

async::Task<SharedStrings> load_var_names(zarr::StorePtr store, std::string store_name,
                                          std::optional<std::string> var_column, bool cache,
                                          std::optional<std::string> description) {
  const MemoKey key = var_names_key(store_name, var_column, description);
  if (!var_column) co_return co_await use_memo_vec_string(key, cache, adata_io::read_dataframe_index(store, "/var"));
  co_return co_await use_memo_vec_string(key, cache, read_var_column(store, "/var/" + *var_column));
}

async::Task<ObsCategorical> load_obs_categorical(zarr::StorePtr store, std::string store_name,
                                                 std::string obs_column, bool cache,
                                                 std::optional<std::string> description) {
  // The column's own encoding is not read: a categorical holds these two arrays.
  const std::string path = "/obs/" + obs_column;
  auto categories = use_memo_vec_string(obs_categories_key(store_name, obs_column, description), cache,
                                        adata_io::read_string_array(store, path + "/categories"));
  auto codes = use_memo_numeric_data(obs_codes_key(store_name, obs_column, description), cache,
                                     zarr_numeric_data::load_arr_as_numeric_data(store, path + "/codes"));
  auto [c, k] = co_await async::when_all_fail_fast(std::move(categories), std::move(codes));
  co_return ObsCategorical{std::move(c), std::move(k)};
}

zarr::Error future_timed_out() {
  return zarr::Error::storage(zarr::StorageError::from_io(zarr::IoError::timed_out("future timed out")));
}

async::Task<std::pair<SharedStrings, ObsCategorical>> load_var_names_and_obs_categorical(
    zarr::StorePtr store, std::string store_name, std::optional<std::string> var_column, std::string obs_column,
    bool cache, std::chrono::steady_clock::duration timeout, std::optional<std::string> description) {
  auto joined = co_await async::with_timeout(
      async::when_all_fail_fast(load_var_names(store, store_name, var_column, cache, description),
                                load_obs_categorical(store, store_name, obs_column, cache, description)),
      timeout);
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
  const std::string path = matrix_path(layer);
  const auto column =
      co_await use_memo_vec_f32(expression_key(store_name, path, var_label, gene, description), cache,
                                adata_io::read_matrix_column_f32(store, path, gene_index));
  static const CellList kNoCells;
  std::vector<GeneSummary> out;
  out.reserve(categories->size());
  for (const std::string& category : *categories) {
    const auto found = cells_by_category->find(category);
    const CellList& cells = found == cells_by_category->end() ? kNoCells : found->second;
    auto summarize = [&] {
      return summarize_gene_category(*column, cells, threshold, var_label, gene, obs_column, category);
    };
    if (!cache) {
      out.push_back(summarize());
      continue;
    }
    const MemoKey key = gene_summary_key(store_name, path, var_label, gene, obs_column, category, threshold,
                                         description);
    auto& memo = gene_summary_cache();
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
