/*
 * Reads criteria lists from JSON, writes them back as compact text, and resolves them into
 * criteria that carry their columns. Resolution starts a `load` for each criterion and waits for
 * them together. It then rethrows the first held error before pairing `loaded[i]` with
 * `criteria[i]`, so both lists must keep the same length and order.
 */
#include "zarr/zarr_emphasis_criteria.hpp"

#include <cmath>
#include <exception>
#include <utility>

#include "platform/zarr/error.hpp"
#include "platform/read/error.hpp"
#include "zarr/zarr_numeric_data.hpp"

namespace vorla::zarr_emphasis_criteria {
namespace {

// Quotes and escapes the text. With the library's default strict handler, `dump` would throw on
// invalid UTF-8; `replace` writes U+FFFD for the bad bytes instead.
std::string json_text(const std::string& text) {
  return nlohmann::ordered_json(text).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// JSON has no literal for infinity or NaN, so a non-finite bound is written as null, like an
// absent one.
std::string bound_text(const std::optional<float>& bound) {
  if (!bound || !std::isfinite(*bound)) return "null";
  return read::float_literal(*bound);
}

// An absent flag gives null and a false one gives false, so the two texts differ although both
// mean an inclusive bound.
std::string flag_text(const std::optional<bool>& flag) {
  if (!flag) return "null";
  return *flag ? "true" : "false";
}


// A load's column, or its retrieval error held back until every load has finished. Failures that
// end the call (no array, a refused data type) are not held back.
using Loaded = std::variant<std::shared_ptr<const NumericData>, std::exception_ptr>;

async::Task<Loaded> load(zarr::StorePtr store, std::string store_name, std::string path, bool cache,
                         std::optional<std::string> description) {
  try {
    // The `co_await` has to stay inside the try: handing the task back unawaited would let its
    // error surface in the awaiter, past this catch.
    co_return co_await zarr_numeric_data::load_arr_as_numeric_data_memoized(
        std::move(store), std::move(store_name), std::move(path), cache, std::move(description));
  } catch (const zarr::Error&) {
    co_return std::current_exception();
  }
}

}  // namespace

// The reference points into `c`, so it is valid only while that criterion lives and keeps its
// alternative.
const std::string& array_key(const ZarrEmphasisCriteria& c) {
  if (const auto* cat = std::get_if<ZarrCategoricalCriteriaParams>(&c.kind)) return cat->codes_key;
  return std::get<ZarrQuantitativeCriteriaParams>(c.kind).values_key;
}

ZarrCriteriaList deserialize_criteria_list(const nlohmann::ordered_json& value) {
  return read::from_json<ZarrCriteriaList>(value);
}

std::string serialize_criteria_list(const ZarrCriteriaList& criteria) {
  std::string out = "[";
  for (std::size_t i = 0; i < criteria.size(); ++i) {
    if (i > 0) out += ',';
    if (const auto* cat = std::get_if<ZarrCategoricalCriteriaParams>(&criteria[i].kind)) {
      // Key "a" with codes 1 and 3 gives
      // {"criteria_mode":"Categorical","criteria_params":{"codes_key":"a","included_codes":[1,3]}}.
      // Codes keep their order, so 3,1 gives another text.
      out += R"({"criteria_mode":"Categorical","criteria_params":{"codes_key":)" + json_text(cat->codes_key) +
             R"(,"included_codes":[)";
      for (std::size_t k = 0; k < cat->included_codes.size(); ++k) {
        if (k > 0) out += ',';
        out += std::to_string(cat->included_codes[k]);
      }
      out += "]}}";
    } else {
      const auto& q = std::get<ZarrQuantitativeCriteriaParams>(criteria[i].kind);
      out += R"({"criteria_mode":"Quantitative","criteria_params":{"values_key":)" + json_text(q.values_key) +
             R"(,"min":)" + bound_text(q.min) + R"(,"max":)" + bound_text(q.max) +
             R"(,"min_exclusive":)" + flag_text(q.min_exclusive) + R"(,"max_exclusive":)" +
             flag_text(q.max_exclusive) + "}}";
    }
  }
  out += "]";
  return out;
}

async::Task<CriteriaList> resolve_zarr_emphasis_criteria(zarr::StorePtr store, std::string store_name,
                                                         ZarrCriteriaList criteria, bool cache,
                                                         std::optional<std::string> description) {
  std::vector<async::Task<Loaded>> loads;
  loads.reserve(criteria.size());
  // `load` takes its arguments by value, so each task owns its store pointer, name and path.
  for (const auto& c : criteria) loads.push_back(load(store, store_name, array_key(c), cache, description));
  std::vector<Loaded> loaded;
  // An empty list skips the wait and resolves to an empty list.
  if (!loads.empty()) loaded = co_await async::when_all(std::move(loads));
  for (const auto& l : loaded) {
    if (const auto* error = std::get_if<std::exception_ptr>(&l)) std::rethrow_exception(*error);
  }
  CriteriaList out;
  out.reserve(criteria.size());
  for (std::size_t i = 0; i < criteria.size(); ++i) {
    // This `std::get` cannot fail, because the loop above has already rethrown any held error.
    const NumericData column = *std::get<std::shared_ptr<const NumericData>>(loaded[i]);
    if (const auto* cat = std::get_if<ZarrCategoricalCriteriaParams>(&criteria[i].kind)) {
      out.push_back(EmphasisCriteria{CategoricalCriteriaParams{column, cat->included_codes}});
    } else {
      const auto& q = std::get<ZarrQuantitativeCriteriaParams>(criteria[i].kind);
      out.push_back(EmphasisCriteria{
          QuantitativeCriteriaParams{column, q.min, q.max, q.min_exclusive, q.max_exclusive}});
    }
  }
  co_return out;
}

}  // namespace vorla::zarr_emphasis_criteria
