#pragma once
// Emphasis criteria whose codes or values live in a Zarr array of the layer's store: read from the
// layer's parameters, written as compact JSON (the text serves in memo keys), and resolved into
// ordinary `EmphasisCriteria` by loading the named arrays through the column memo.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/emphasis_mode.hpp"
#include "platform/async/runtime.hpp"
#include "platform/read/read.hpp"
#include "platform/zarr/storage.hpp"

namespace vorla {

struct ZarrCategoricalCriteriaParams {
  std::string codes_key;
  std::vector<std::int64_t> included_codes;
};
constexpr auto describe(read::Tag<ZarrCategoricalCriteriaParams>) {
  return read::record<ZarrCategoricalCriteriaParams>(
      "ZarrCategoricalCriteriaParams", read::required("codes_key", &ZarrCategoricalCriteriaParams::codes_key),
      read::required("included_codes", &ZarrCategoricalCriteriaParams::included_codes));
}

struct ZarrQuantitativeCriteriaParams {
  std::string values_key;
  std::optional<float> min;
  std::optional<float> max;
  std::optional<bool> min_exclusive;  // none counts as false
  std::optional<bool> max_exclusive;
};
// `min` and `max` may be null but an array must reach them; the flags may be left off.
constexpr auto describe(read::Tag<ZarrQuantitativeCriteriaParams>) {
  return read::record<ZarrQuantitativeCriteriaParams>(
      "ZarrQuantitativeCriteriaParams",
      read::required("values_key", &ZarrQuantitativeCriteriaParams::values_key),
      read::optional("min", &ZarrQuantitativeCriteriaParams::min),
      read::optional("max", &ZarrQuantitativeCriteriaParams::max),
      read::defaulted("min_exclusive", &ZarrQuantitativeCriteriaParams::min_exclusive),
      read::defaulted("max_exclusive", &ZarrQuantitativeCriteriaParams::max_exclusive));
}

struct ZarrEmphasisCriteria {
  std::variant<ZarrCategoricalCriteriaParams, ZarrQuantitativeCriteriaParams> kind;
};
constexpr auto describe(read::Tag<ZarrEmphasisCriteria>) {
  return read::tagged("ZarrEmphasisCriteria", "criteria_mode", "criteria_params", &ZarrEmphasisCriteria::kind,
                      "Categorical", "Quantitative");
}

using ZarrCriteriaList = std::vector<ZarrEmphasisCriteria>;

namespace zarr_emphasis_criteria {

// Throws read::Error with the reader's message.
ZarrCriteriaList deserialize_criteria_list(const nlohmann::ordered_json& value);

// The array one criterion reads.
const std::string& array_key(const ZarrEmphasisCriteria& c);

// Compact JSON with every field written; equal lists give equal texts.
std::string serialize_criteria_list(const ZarrCriteriaList& criteria);

// One memoised column load per criterion, all at once; the resolved list keeps the input's order.
// When a load's data cannot be retrieved, the first such `zarr::Error` in list order is thrown
// after every load has finished. `description` joins the memo keys (see zarr_numeric_data).
async::Task<CriteriaList> resolve_zarr_emphasis_criteria(zarr::StorePtr store, std::string store_name,
                                                         ZarrCriteriaList criteria, bool cache,
                                                         std::optional<std::string> description = std::nullopt);

}  // namespace zarr_emphasis_criteria
}  // namespace vorla
