/*
 * Turns a list of element tests into three matching forms: WGSL source with its data textures, a
 * direct CPU check, and a text key for memoising. In the GPU form each test that can reject
 * something becomes one numbered function, and a final predicate joins their calls with a logical
 * and. The GPU and CPU forms must agree on bounds, exclusive flags and empty lists, so a change to
 * one belongs in the other, and a new field that affects the outcome belongs in the key as well.
 */
#include "core/emphasis_mode.hpp"

#include <array>
#include <cmath>

#include "core/shader_modules.hpp"
#include "core/shading_text.hpp"
#include "core/validate_len.hpp"
#include "platform/read/error.hpp"

namespace vorla {

namespace {

using shading_text::cat;

std::string min_op(const QuantitativeCriteriaParams& q) {
  return q.min_exclusive.value_or(false) ? ">" : ">=";
}
std::string max_op(const QuantitativeCriteriaParams& q) {
  return q.max_exclusive.value_or(false) ? "<" : "<=";
}

}  // namespace

// Ties the column's length to the layer's element count, which the per-element tests below do not
// check themselves. The else branch relies on the variant having just two alternatives: with a
// third, std::get would throw std::bad_variant_access.
void EmphasisCriteria::validate_len(std::size_t n) const {
  if (const auto* c = std::get_if<CategoricalCriteriaParams>(&kind)) {
    assert_len_eq(c->codes.size(), n,
                  cat("EmphasisCriteria codes has length ", c->codes.size(), " but layer has ", n,
                      " elements"));
  } else {
    const auto& q = std::get<QuantitativeCriteriaParams>(kind);
    assert_len_eq(q.values.size(), n,
                  cat("EmphasisCriteria values has length ", q.values.size(), " but layer has ", n,
                      " elements"));
  }
}

std::string wgsl_float_literal(float value) { return read::exponent_decimal(value); }

PreparedEmphasisCriteria prepare_emphasis_criteria(WGPUDevice device, WGPUQueue queue,
                                                   const CriteriaList& criteria,
                                                   std::string_view predicate_name,
                                                   std::string_view data_prefix,
                                                   std::uint32_t first_binding) {
  PreparedEmphasisCriteria out;
  std::vector<std::string> terms;
  std::vector<std::string> calls;
  for (std::size_t i = 0; i < criteria.size(); ++i) {
    // Names follow the position in the list while bindings follow the number of textures so far.
    // If the first criterion has no bounds and first_binding is 3, the second becomes function _1
    // at binding 3.
    const std::string fn_name = cat(predicate_name, "_", i);
    const std::string var = cat(data_prefix, "_", i);
    // Read before upload appends a texture, so this is the slot the criterion's own column will
    // take. Computing it after the upload would be one too high.
    const auto binding = first_binding + static_cast<std::uint32_t>(out.textures.size());
    auto upload = [&](const NumericData& column, std::string_view what) {
      // Only the view is moved out of t, so its kind can still be read for the sample type and for
      // the scalar type returned to the shader builder.
      DataTexture t = create_data_texture(column, device, queue, cat(var, " ", what, " Texture"));
      out.textures.push_back(PreparedColorTexture{std::move(t.view), sample_type_of(t.kind)});
      return scalar_type_of(t.kind);
    };
    std::optional<std::string> term;
    if (const auto* q = std::get_if<QuantitativeCriteriaParams>(&criteria[i].kind)) {
      if (!q->min && !q->max) continue;  // passes every element: no term, no texture
      const ScalarType dtype = upload(q->values, "values");
      const bool both = q->min && q->max;
      ShaderBuilder b(embedded_wgsl(both ? "criteria_two_bounds.wgsl" : "criteria_one_bound.wgsl"));
      b.define("criteria_fn_name", fn_name)
          .define("criteria_data_var", var)
          .define_bidx("criteria_data", binding)
          .inject_dtype("criteria_data", dtype);
      // The defines differ with the module chosen above: two bounds need an operator and a value
      // for each side, one bound needs a single pair. The bounds are written into the source as
      // literals, so changing a bound changes the WGSL text.
      if (both) {
        b.define("criteria_min_op", min_op(*q))
            .define("criteria_min_value", wgsl_float_literal(*q->min))
            .define("criteria_max_op", max_op(*q))
            .define("criteria_max_value", wgsl_float_literal(*q->max));
      } else if (q->min) {
        b.define("criteria_op", min_op(*q)).define("criteria_value", wgsl_float_literal(*q->min));
      } else {
        b.define("criteria_op", max_op(*q)).define("criteria_value", wgsl_float_literal(*q->max));
      }
      term = b.finish();
    } else {
      const auto& c = std::get<CategoricalCriteriaParams>(criteria[i].kind);
      // With no included codes the function needs neither the column nor a code list, so nothing
      // is uploaded and no binding number is used up.
      if (c.included_codes.empty()) {
        ShaderBuilder b(embedded_wgsl("criteria_categorical_empty.wgsl"));
        b.define("criteria_fn_name", fn_name);
        term = b.finish();
      } else {
        const ScalarType dtype = upload(c.codes, "codes");
        std::string codes;
        for (std::size_t k = 0; k < c.included_codes.size(); ++k) {
          if (k) codes += ", ";
          codes += std::to_string(c.included_codes[k]);
        }
        ShaderBuilder b(embedded_wgsl("criteria_categorical.wgsl"));
        b.define("criteria_fn_name", fn_name)
            .define("criteria_data_var", var)
            .define_bidx("criteria_data", binding)
            .inject_dtype("criteria_data", dtype)
            .define_u32("criteria_included_len",
                        static_cast<std::uint32_t>(c.included_codes.size()))
            .define("criteria_included_codes", codes);
        term = b.finish();
      }
    }
    // Both branches above have set term by now; the one path that leaves it empty has already
    // moved on to the next criterion.
    terms.push_back(std::move(*term));
    calls.push_back(cat(fn_name, "(instance_index)"));
  }
  std::string expr;
  for (std::size_t k = 0; k < calls.size(); ++k) {
    if (k) expr += " && ";
    expr += calls[k];
  }
  // Reached for an empty list and also when every criterion was quantitative without bounds. The
  // predicate is still emitted, so a shader can call it in either case.
  if (calls.empty()) expr = "true";
  terms.push_back(cat("fn ", predicate_name, "(instance_index: u32) -> bool {\n    return ", expr,
                      ";\n}\n"));
  for (std::size_t k = 0; k < terms.size(); ++k) {
    if (k) out.wgsl += "\n";
    out.wgsl += terms[k];
  }
  return out;
}

std::string criteria_memo_key(const CriteriaList& criteria) {
  read::Json list = read::Json::array();
  for (const auto& criterion : criteria) {
    read::Json entry = read::Json::object();
    if (const auto* c = std::get_if<CategoricalCriteriaParams>(&criterion.kind)) {
      entry["Categorical"] = {{"codes", c->codes.memo_key()},
                              {"included_codes", c->included_codes}};
    } else {
      const auto& q = std::get<QuantitativeCriteriaParams>(criterion.kind);
      // An unset option is written as null, which keeps it apart from a set value. An unset flag
      // and an explicit false therefore give different keys although they test alike.
      auto opt = [](const auto& o) { return o ? read::Json(*o) : read::Json(nullptr); };
      entry["Quantitative"] = {{"values", q.values.memo_key()},
                               {"min", opt(q.min)},
                               {"max", opt(q.max)},
                               {"min_exclusive", opt(q.min_exclusive)},
                               {"max_exclusive", opt(q.max_exclusive)}};
    }
    list.push_back(std::move(entry));
  }
  return list.dump();
}

// Stops at the first criterion that fails. A quantitative criterion without bounds skips both
// checks and so passes even a NaN, as on the GPU, where it has no term.
bool cpu_is_included(const CriteriaList& criteria, std::size_t index) {
  for (const auto& criterion : criteria) {
    if (const auto* q = std::get_if<QuantitativeCriteriaParams>(&criterion.kind)) {
      const float v = q->values.get_f32(index);
      // A NaN fails every bound it is compared with.
      if (q->min && !(v > *q->min || (v == *q->min && !q->min_exclusive.value_or(false))))
        return false;
      if (q->max && !(v < *q->max || (v == *q->max && !q->max_exclusive.value_or(false))))
        return false;
    } else {
      const auto& c = std::get<CategoricalCriteriaParams>(criterion.kind);
      const std::int64_t code = cpu_code(c.codes, index);
      // Stays false for an empty code list, so such a criterion rejects every element.
      bool found = false;
      for (auto included : c.included_codes) found = found || included == code;
      if (!found) return false;
    }
  }
  return true;
}

}  // namespace vorla
