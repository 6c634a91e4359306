// Emphasis criteria: length checks, the generated predicate, and the GPU predicate against
// cpu_is_included on random columns of every element type.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "core/emphasis_mode.hpp"
#include "core/shader_modules.hpp"
#include "platform/failure.hpp"
#include "tests/cpp/shading_test_support.hpp"

using namespace vorla;

namespace {

// T picks the element type of the column, so callers name it: col<float>({1, 2}) and
// col<std::uint8_t>({1, 2}) hold the same numbers but take different paths through the criteria.
template <class T>
NumericData col(std::initializer_list<T> v) {
  return NumericData(std::vector<T>(v));
}

EmphasisCriteria categorical(NumericData codes, std::vector<std::int64_t> included) {
  return EmphasisCriteria{CategoricalCriteriaParams{std::move(codes), std::move(included)}};
}
// The two flags stay optional so that a test can tell an unset flag from an explicit false. Both
// mean an inclusive bound, and the cases below use both forms.
EmphasisCriteria quantitative(NumericData values, std::optional<float> min, std::optional<float> max,
                              std::optional<bool> min_ex = {}, std::optional<bool> max_ex = {}) {
  return EmphasisCriteria{QuantitativeCriteriaParams{std::move(values), min, max, min_ex, max_ex}};
}

// The element count is passed in because a criteria list may be empty, and then it has no column
// to take a length from.
std::vector<bool> cpu_all(const CriteriaList& list, std::size_t n) {
  std::vector<bool> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(cpu_is_included(list, i));
  return out;
}

}  // namespace

TEST(EmphasisCriteria, ValidateLen) {
  try {
    // Four values against a layer of three. If nothing is thrown, FAIL() records the failure and
    // leaves the test; an exception of another type is not caught here and fails the test as well.
    quantitative(col<float>({1, 2, 3, 4}), {}, {}).validate_len(3);
    FAIL();
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(),
                 "assertion `left == right` failed: EmphasisCriteria values has length 4 but layer "
                 "has 3 elements\n  left: 4\n right: 3");
  }
  try {
    categorical(col<std::uint8_t>({}), {1}).validate_len(2);
    FAIL();
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(),
                 "assertion `left == right` failed: EmphasisCriteria codes has length 0 but layer "
                 "has 2 elements\n  left: 0\n right: 2");
  }
  // An empty column fits an empty layer. The one included code does not count towards the length,
  // which is that of the codes column alone.
  EXPECT_NO_THROW(categorical(col<std::uint8_t>({}), {1}).validate_len(0));
}

TEST(EmphasisCriteria, FloatLiterals) {
  // The literal has the fewest digits that still identify the float, one of them before the point,
  // and always an exponent. So 0.1f gives 1e-1 although the stored value is nearer 0.1000000015,
  // and 1.0f gives 1e0, which WGSL reads as a float where a bare 1 would be an integer.
  const std::pair<float, std::string_view> cases[] = {
      {1.0f, "1e0"},      {0.25f, "2.5e-1"}, {-1500.0f, "-1.5e3"}, {0.0f, "0e0"},
      {0.5f, "5e-1"},     {0.1f, "1e-1"},    {123456.0f, "1.23456e5"},
      {3.4028235e38f, "3.4028235e38"},       {-2e-30f, "-2e-30"}};
  for (auto [v, text] : cases) EXPECT_EQ(wgsl_float_literal(v), text) << v;
}

TEST(EmphasisCriteria, CpuIsIncluded) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::string_view what;
    CriteriaList list;
    std::size_t n;
    std::vector<bool> expected;
  };
  // NaN depends on the criterion. It fails a bound, since comparisons with NaN are false, passes
  // when no bound is set, and counts as code 0 in a categorical column, which is why the last
  // element of the truncation case is included. In that case 3.7 becomes 3 and -1.2 becomes -1,
  // both listed, while 2.9 becomes 2, which is not. 16777217 is 2^24 + 1, the first whole number a
  // 32-bit float cannot hold; it would round to 16777216 and the two codes could no longer be told
  // apart.
  const Case cases[] = {
      {"empty list", {}, 0, {}},
      {"bounds 1 <= v < 2", {quantitative(col<float>({1, 1.5f, 2, 0.5f, nan}), 1, 2, {}, true)}, 5,
       {true, true, false, false, false}},
      {"exclusive min", {quantitative(col<float>({1, 1.5f}), 1, {}, true)}, 2, {false, true}},
      {"unbounded passes all", {quantitative(col<float>({nan, -1e30f}), {}, {})}, 2, {true, true}},
      {"codes truncate toward zero",
       {categorical(col<float>({3.7f, -1.2f, 2.9f, nan}), {3, -1, 0})}, 4,
       {true, true, false, true}},
      {"no included codes", {categorical(col<std::int16_t>({1, 2}), {})}, 2, {false, false}},
      {"integer codes are not rounded through f32",
       {categorical(col<std::int32_t>({16777217, 16777216}), {16777217})}, 2, {true, false}},
      {"every criterion must pass",
       {categorical(col<std::uint8_t>({1, 1, 2}), {1}), quantitative(col<float>({0, 5, 5}), 1, {})},
       3, {false, true, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(cpu_all(c.list, c.n), c.expected) << c.what;
}

// ---- On the device ------------------------------------------------------------------------------

class EmphasisOnDevice : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps gtest from running the test body, so the tests can dereference
  // ctx_ without checking it again.
  void SetUp() override {
    ctx_ = test::make_context();
    ASSERT_TRUE(ctx_) << "no GPU adapter";
  }

  // Filtering and selection predicates in one module; the GPU verdicts must equal the CPU's.
  void expect_agreement(const CriteriaList& filter, const CriteriaList& select, std::size_t n,
                        const std::string& what) {
    WGPUDevice device = ctx_->device.get();
    WGPUQueue queue = ctx_->queue.get();
    // Both predicates are compiled into one module, so their function names, data prefixes and
    // bindings must not clash. The filter's textures start at binding 2.
    auto pf = prepare_emphasis_criteria(device, queue, filter, "is_filtered_in", "filter_data", 2);
    // The selection textures follow directly after the filter's. The count comes from the textures
    // and not from the criteria, because a categorical term without included codes binds none.
    // With two filter textures at 2 and 3, selection starts at 4.
    const auto next = static_cast<std::uint32_t>(2 + pf.textures.size());
    auto ps = prepare_emphasis_criteria(device, queue, select, "is_selected_in", "select_data", next);
    auto bound = test::consecutive(2, pf.textures);
    for (auto b : test::consecutive(next, ps.textures)) bound.push_back(b);
    // Each element i yields one vector, with the filter verdict in x and the selection verdict in
    // y. WGSL's select takes the false value first, so true arrives as 1.0; being a written
    // constant, it can be compared exactly below.
    auto gpu = test::run_compute(
        *ctx_, pf.wgsl + "\n" + ps.wgsl,
        "vec4<f32>(select(0.0, 1.0, is_filtered_in(i)), select(0.0, 1.0, is_selected_in(i)), 0.0, 0.0)",
        n, bound);
    for (std::size_t i = 0; i < n; ++i) {
      // A failed ASSERT leaves only this helper, at the first element that differs. The calling
      // test goes on, so a loop over types still reports on the types that follow.
      ASSERT_EQ(gpu[i][0] == 1.0f, cpu_is_included(filter, i)) << what << " filter, element " << i;
      ASSERT_EQ(gpu[i][1] == 1.0f, cpu_is_included(select, i)) << what << " select, element " << i;
    }
  }
  std::optional<GpuContext> ctx_;
};

namespace {

template <class T>
NumericData random_column(std::mt19937& rng, std::size_t n, double lo, double hi) {
  std::uniform_real_distribution<double> d(lo, hi);
  std::vector<T> v(n);
  // Integers are floored, not just cast, because a cast truncates toward zero: everything in (-1,
  // 1) would become 0, making it twice as frequent as its neighbours. With floor, -0.5 becomes -1
  // and the range -6 to 9 gives whole numbers from -6 to 8.
  for (auto& x : v) {
    double r = d(rng);
    x = static_cast<T>(std::is_integral_v<T> ? std::floor(r) : r);
  }
  return NumericData(std::move(v));
}

// Random values of type T in [lo, hi) (integers whole), for every element type.
NumericData random_of(NumericType t, std::mt19937& rng, std::size_t n, double lo, double hi) {
  switch (t) {
    // Unsigned types have their lower end raised to 0, since converting a negative double to an
    // unsigned integer is undefined in C++. Asked for -10 to 20, they draw from 0 to 19.
    case NumericType::Uint8: return random_column<std::uint8_t>(rng, n, std::max(lo, 0.0), hi);
    case NumericType::Uint16: return random_column<std::uint16_t>(rng, n, std::max(lo, 0.0), hi);
    case NumericType::Uint32: return random_column<std::uint32_t>(rng, n, std::max(lo, 0.0), hi);
    case NumericType::Uint64: return random_column<std::uint64_t>(rng, n, std::max(lo, 0.0), hi);
    case NumericType::Int8: return random_column<std::int8_t>(rng, n, lo, hi);
    case NumericType::Int16: return random_column<std::int16_t>(rng, n, lo, hi);
    case NumericType::Int32: return random_column<std::int32_t>(rng, n, lo, hi);
    case NumericType::Int64: return random_column<std::int64_t>(rng, n, lo, hi);
    case NumericType::Float32: return random_column<float>(rng, n, lo, hi);
    case NumericType::Float64: return random_column<double>(rng, n, lo, hi);
  }
  // Reached only for a value that is none of the enumerators above. A new element type needs its
  // own case, or it would be tested with a default-constructed column.
  return {};
}

}  // namespace

TEST_F(EmphasisOnDevice, PredicatesAgreeWithTheCpuForEveryType) {
  // The fixed seed makes a failing run repeatable. One generator serves all the columns in turn,
  // so each gets different values; adding or reordering a column changes those drawn after it.
  std::mt19937 rng(108);
  const std::size_t n = 257;
  // Relies on the enumerators being numbered from 0 without gaps, so that each t is a valid
  // NumericType.
  for (std::size_t t = 0; t < kNumericTypeCount; ++t) {
    const auto type = static_cast<NumericType>(t);
    // Small integers make the bounds and codes hit the data exactly (equality edges included).
    const CriteriaList filter = {
        quantitative(random_of(type, rng, n, -10, 20), 3, 12, true, false),
        categorical(random_of(type, rng, n, -6, 9), {0, 2, 5, -3, 7}),
    };
    // Every term has a column of its own, so v <= 4 on the first and v >= 5 on the third can hold
    // for the same element. For signed integers about one element in fifteen passes all four (1/2
    // * 1/2 * 8/30), so both verdicts turn up. The terms mix unset and explicit false flags, a
    // term with no bounds, and a range with an exclusive upper end.
    const CriteriaList select = {
        quantitative(random_of(type, rng, n, -10, 20), {}, 4),
        quantitative(random_of(type, rng, n, -10, 20), {}, {}),
        quantitative(random_of(type, rng, n, -10, 20), 5, {}, false),
        quantitative(random_of(type, rng, n, -10, 20), -4, 4, false, true),
    };
    expect_agreement(filter, select, n, std::string(numeric_type_name(type)));
  }
}

TEST_F(EmphasisOnDevice, EmptyListsAndEmptyIncludedCodes) {
  WGPUDevice device = ctx_->device.get();
  WGPUQueue queue = ctx_->queue.get();
  // With no criteria the predicate lets every element through and needs no texture.
  auto none = prepare_emphasis_criteria(device, queue, {}, "is_filtered_in", "filter_data", 3);
  EXPECT_EQ(none.wgsl, "fn is_filtered_in(instance_index: u32) -> bool {\n    return true;\n}\n");
  EXPECT_TRUE(none.textures.empty());

  // An empty categorical term costs no texture: the quantitative term binds the first index.
  const CriteriaList list = {categorical(col<float>({1, 2}), {}),
                             quantitative(col<float>({0.2f, 0.7f}), 0.5f, {})};
  auto p = prepare_emphasis_criteria(device, queue, list, "is_filtered_in", "filter_data", 3);
  ASSERT_EQ(p.textures.size(), 1u);
  // The number in a name is the term's position in the list, while the binding counts textures.
  // The quantitative term is therefore filter_data_1 but sits at binding 3, the first index passed
  // in.
  EXPECT_NE(p.wgsl.find("@group(0) @binding(3) var filter_data_1: texture_2d<f32>;"),
            std::string::npos);
  // Term 0 has no included codes, so its function returns false without reading any data.
  EXPECT_NE(p.wgsl.find("fn is_filtered_in_0(instance_index: u32) -> bool {\n    return false;"),
            std::string::npos);
  // No exclusive flag is set, so the bound compares with >=, and 0.5 is written in the literal
  // form tested above.
  EXPECT_NE(p.wgsl.find("return value >= 5e-1;"), std::string::npos);
  // The combined predicate calls the terms in list order and joins them with &&, so the constant
  // false of term 0 rejects every element.
  EXPECT_NE(p.wgsl.find("fn is_filtered_in(instance_index: u32) -> bool {\n    return "
                        "is_filtered_in_0(instance_index) && is_filtered_in_1(instance_index);\n}\n"),
            std::string::npos);
  // The selection list is empty here, which also checks that the CPU, like the generated function,
  // includes every element when there are no criteria.
  expect_agreement(list, {}, 2, "empty included codes");
  // Agreement alone would hold if both sides were wrong in the same way, so the verdicts are also
  // pinned. The value 0.7 passes the second term, but the first still rejects it.
  EXPECT_EQ(cpu_all(list, 2), (std::vector<bool>{false, false}));
}

TEST_F(EmphasisOnDevice, IncludedCodeBeyond32BitsIsRejectedByTheDevice) {
  // 2^40 is 1099511627776, which fits the 64-bit list of included codes but not a 32-bit shader
  // integer.
  const CriteriaList list = {categorical(col<std::int32_t>({1}), {std::int64_t{1} << 40})};
  // Generating the text is expected to succeed, so this call stays outside EXPECT_THROW: an
  // exception here fails the test. The error has to come from creating the module.
  auto p = prepare_emphasis_criteria(ctx_->device.get(), ctx_->queue.get(), list, "is_selected_in",
                                     "select_data", 0);
  // The texel coordinate helper goes in front because this module is put together by hand; that
  // way a missing function is not what makes it fail.
  std::string source = std::string(wgsl_flat_texel_coord()) + p.wgsl;
  EXPECT_THROW(create_shader_module(ctx_->device.get(), "codes", std::string_view(source)), Failure);
}

// ---- Reading from a request ---------------------------------------------------------------------

namespace {

// Gives either the value read or the display text of the read error, so a test can compare
// messages directly. Malformed JSON and JSON of the wrong shape both end up as text if they raise
// read::Error; other exceptions pass through.
template <class T>
std::variant<T, std::string> read_text(std::string_view text) {
  try {
    return read::from_json<T>(read::Json::parse(text));
  } catch (const read::Error& e) {
    return e.display();
  }
}

}  // namespace

TEST(EmphasisCriteriaRead, BothListForms) {
  // Object form with the keys in either order, and the array form of name and content.
  auto got = read_text<CriteriaList>(R"([
    {"criteria_mode": "Quantitative", "criteria_params": {"values": ["Float32", [1, 2]]}},
    {"criteria_params": {"included_codes": [3, -1], "codes": ["Int8", [3, 4]]}, "criteria_mode": "Categorical"},
    ["Quantitative", [["Uint8", [1, 2]], null, 4, true]],
    ["Categorical", [["Uint8", [1, 2]], []]]
  ])");
  // The message after << is evaluated only on failure, when the variant does hold the text, so
  // std::get does not throw on the passing path.
  ASSERT_TRUE(std::holds_alternative<CriteriaList>(got)) << std::get<std::string>(got);
  const auto& list = std::get<CriteriaList>(got);
  ASSERT_EQ(list.size(), 4u);
  const auto& unbounded = std::get<QuantitativeCriteriaParams>(list[0].kind);
  // Keys left out of the object form stay unset; they do not become 0 or false.
  EXPECT_FALSE(unbounded.min || unbounded.max || unbounded.min_exclusive || unbounded.max_exclusive);
  EXPECT_EQ(cpu_all({list[0]}, 2), (std::vector<bool>{true, true}));
  EXPECT_EQ(std::get<CategoricalCriteriaParams>(list[1].kind).included_codes,
            (std::vector<std::int64_t>{3, -1}));
  // The array form goes by position: values, min, max, min_exclusive, max_exclusive. Here null
  // leaves min unset and the absent fifth entry leaves max_exclusive unset. An array that stops
  // after min is refused, as the failure cases show.
  const auto& four = std::get<QuantitativeCriteriaParams>(list[2].kind);
  EXPECT_FALSE(four.min);
  EXPECT_EQ(four.max, 4.0f);
  EXPECT_EQ(four.min_exclusive, true);
  EXPECT_FALSE(four.max_exclusive);
  // An empty list of included codes is valid input and is kept; it means that no element passes.
  EXPECT_TRUE(std::get<CategoricalCriteriaParams>(list[3].kind).included_codes.empty());
}

TEST(EmphasisCriteriaRead, Failures) {
  // Values are not converted to fit. 2.0 is refused as an integer although it is whole, "1" is not
  // a number and 0 is not a boolean. 9223372036854775808 is 2^63, one more than a signed 64-bit
  // integer can hold. When both categorical fields are missing, the message names codes, the first
  // of them.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"criteria_mode": "Categorical", "criteria_params": {"codes": ["Uint8", []]}})",
       "missing field `included_codes`"},
      {R"({"criteria_mode": "Categorical", "criteria_params": {}})", "missing field `codes`"},
      {R"({"criteria_mode": "Range", "criteria_params": {}})",
       "unknown variant `Range`, expected `Categorical` or `Quantitative`"},
      {R"(["Quantitative", [["Uint8", []], 1]])",
       "invalid length 2, expected struct QuantitativeCriteriaParams with 5 elements"},
      {R"(["Quantitative", [["Uint8", []], 1, 2, true, false, 0]])",
       "invalid length 6, expected fewer elements in array"},
      {R"(["Categorical", [["Uint8", []]]])",
       "invalid length 1, expected struct CategoricalCriteriaParams with 2 elements"},
      {R"(["Categorical", [["Uint8", []], [2.0]]])",
       "invalid type: floating point `2.0`, expected i64"},
      {R"(["Categorical", [["Uint8", []], [9223372036854775808]]])",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"(["Quantitative", {"values": ["Uint8", []], "min": "1"}])",
       "invalid type: string \"1\", expected f32"},
      {R"(["Quantitative", {"values": ["Uint8", []], "max_exclusive": 0}])",
       "invalid type: integer `0`, expected a boolean"},
      {R"(["Categorical", 1])", "invalid type: integer `1`, expected struct CategoricalCriteriaParams"},
      {R"(7)", "invalid type: integer `7`, expected adjacently tagged enum EmphasisCriteria"},
  };
  for (auto [text, message] : cases) {
    auto got = read_text<EmphasisCriteria>(text);
    // Without this check, input that was wrongly accepted would make std::get throw, and the
    // report would lose the text of the case.
    ASSERT_TRUE(std::holds_alternative<std::string>(got)) << text;
    EXPECT_EQ(std::get<std::string>(got), message) << text;
  }
  // The object also lacks its criteria_params, but the list reader refuses the map before looking
  // at its content.
  auto not_a_list = read_text<CriteriaList>(R"({"criteria_mode": "Categorical"})");
  EXPECT_EQ(std::get<std::string>(not_a_list), "invalid type: map, expected a sequence");
}

TEST(EmphasisCriteria, MemoKeysIdentifyTheData) {
  const CriteriaList a = {quantitative(col<float>({1, 2}), 0.5f, {}, true),
                          categorical(col<std::uint8_t>({1}), {1, 2})};
  // Built from separate columns with equal content, so the key has to depend on the values and not
  // on where they are stored.
  const CriteriaList same = {quantitative(col<float>({1, 2}), 0.5f, {}, true),
                             categorical(col<std::uint8_t>({1}), {1, 2})};
  EXPECT_EQ(criteria_memo_key(a), criteria_memo_key(same));
  // One value differs and the lengths stay the same, so a key made from type and length alone
  // would wrongly match. The second variant changes only min_exclusive, from true to false.
  const CriteriaList other_data = {quantitative(col<float>({1, 3}), 0.5f, {}, true),
                                   categorical(col<std::uint8_t>({1}), {1, 2})};
  const CriteriaList other_flag = {quantitative(col<float>({1, 2}), 0.5f, {}, false),
                                   categorical(col<std::uint8_t>({1}), {1, 2})};
  EXPECT_NE(criteria_memo_key(a), criteria_memo_key(other_data));
  EXPECT_NE(criteria_memo_key(a), criteria_memo_key(other_flag));
  EXPECT_EQ(criteria_memo_key({}), "[]");
}
