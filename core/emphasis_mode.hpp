#pragma once
// EmphasisCriteria: one test on a layer's elements (a code among included codes, or a value within
// bounds). Lists of them decide what is drawn (filtering) and what is emphasised (selection).
// Their GPU form is a WGSL predicate `fn <name>(instance_index: u32) -> bool` with the data
// textures its terms read; `cpu_is_included` is its CPU twin.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/color_mode.hpp"
#include "core/numeric_data.hpp"

namespace vorla {

struct CategoricalCriteriaParams {
  NumericData codes;
  std::vector<std::int64_t> included_codes;  // may be empty: nothing passes
};
struct QuantitativeCriteriaParams {
  NumericData values;
  std::optional<float> min;
  std::optional<float> max;
  std::optional<bool> min_exclusive;  // none counts as false
  std::optional<bool> max_exclusive;
};

struct EmphasisCriteria {
  std::variant<CategoricalCriteriaParams, QuantitativeCriteriaParams> kind;
  void validate_len(std::size_t n) const;
};
using CriteriaList = std::vector<EmphasisCriteria>;

inline constexpr std::array<std::string_view, 2> kEmphasisCriteriaKindNames = {"Categorical",
                                                                               "Quantitative"};

constexpr auto describe(read::Tag<CategoricalCriteriaParams>) {
  return read::record<CategoricalCriteriaParams>(
      "CategoricalCriteriaParams", read::required("codes", &CategoricalCriteriaParams::codes),
      read::required("included_codes", &CategoricalCriteriaParams::included_codes));
}
// `min` and `max` may be null but an array must reach them; the flags may be left off.
constexpr auto describe(read::Tag<QuantitativeCriteriaParams>) {
  return read::record<QuantitativeCriteriaParams>(
      "QuantitativeCriteriaParams", read::required("values", &QuantitativeCriteriaParams::values),
      read::optional("min", &QuantitativeCriteriaParams::min),
      read::optional("max", &QuantitativeCriteriaParams::max),
      read::defaulted("min_exclusive", &QuantitativeCriteriaParams::min_exclusive),
      read::defaulted("max_exclusive", &QuantitativeCriteriaParams::max_exclusive));
}
constexpr auto describe(read::Tag<EmphasisCriteria>) {
  return read::tagged("EmphasisCriteria", "criteria_mode", "criteria_params",
                      &EmphasisCriteria::kind, "Categorical", "Quantitative");
}

struct PreparedEmphasisCriteria {
  // Entry k is bound in group 0 at the first binding index plus k.
  std::vector<PreparedColorTexture> textures;
  std::string wgsl;  // the term functions, then the predicate
};

// Layers call this with ("is_filtered_in", "filter_data") and ("is_selected_in", "select_data").
PreparedEmphasisCriteria prepare_emphasis_criteria(WGPUDevice device, WGPUQueue queue,
                                                   const CriteriaList& criteria,
                                                   std::string_view predicate_name,
                                                   std::string_view data_prefix,
                                                   std::uint32_t first_binding);

// Whether element `index` passes every criterion (an empty list passes everything).
bool cpu_is_included(const CriteriaList& criteria, std::size_t index);

// The criteria as memo-key text: JSON of every field, each column written as its type, length and
// SHA-256 digest, so that a key never serves values computed from other data.
std::string criteria_memo_key(const CriteriaList& criteria);

// A 32-bit float as a WGSL literal in exponent form: shortest digits, one before the point
// ("1e0", "2.5e-1", "-1.5e3", "0e0").
std::string wgsl_float_literal(float value);

}  // namespace vorla
