// AnnData element encodings: attribute maps (and the array form) to encodings, the reader's
// messages for what does not fit, and the debug texts that other messages quote.
#include <gtest/gtest.h>

#include "platform/read/error.hpp"
#include "zarr/adata_metadata.hpp"

namespace vorla {
namespace {

using adata_metadata::AnnDataEncoding;
using adata_metadata::Json;

// The debug text of what the attributes read as, or the reader's message.
std::string outcome(const std::string& attributes) {
  // Parsing and reading share the try, but only read::Error becomes text. Any other exception
  // leaves the function and fails the running test instead of being compared with an expected
  // string.
  try {
    // Comparing the debug text checks the variant, its field values and the printed form in one
    // go. The printed names and order are the variant's, not the JSON's: `_index` prints as index,
    // `column-order` as column_order, and encoding_version comes last wherever its key stood.
    return AnnDataEncoding::from_json(Json::parse(attributes)).debug();
  } catch (const read::Error& e) {
    // The prefix keeps a refusal from passing for a debug text, so one table can expect both kinds
    // of result.
    return "error: " + e.text();
  }
}

// The tags in the order the reader's unknown-variant message lists them. The message is compared
// whole, so a tag added, renamed or moved in the reader has to change here too. As this is a plain
// pointer, the rows that append it wrap their own literal in std::string first; two C strings
// cannot be added.
const char* kAllTags =
    "`anndata`, `raw`, `dict`, `nullable-integer`, `nullable-boolean`, `nullable-string-array`, "
    "`awkward-array`, `csr_matrix`, `csc_matrix`, `array`, `string-array`, `string`, `numeric-scalar`, "
    "`rec-array`, `categorical`, `dataframe`";

// One row of either table: the JSON text handed to outcome and the exact string it must return.
struct Case {
  // Points at a string literal, which outlives the table; it is also streamed as the failure
  // message.
  const char* attributes;
  // Owns its text because the unknown-variant rows build theirs at run time from kAllTags.
  std::string expected;
};

// Every tag in kAllTags appears here at least once in map form. Some rows put fields ahead of the
// tag, so the reader may not depend on `encoding-type` coming first. The awkward-array length is
// 2^64 - 1, which a signed 64-bit integer or a double could not hold exactly.
TEST(AnnDataEncoding, EveryTagReadsAsItsVariant) {
  // An absent `na-value` and an explicit null both read as None. In the array form the optional
  // field still takes a position: with nothing after the tag, na_value is passed over as None and
  // the version is what is lacking, hence "invalid length 1" rather than 0.
  const Case cases[] = {
      {R"({"encoding-type": "anndata", "encoding-version": "0.1.0"})", "AnnData { encoding_version: V0_1_0 }"},
      {R"({"encoding-type": "raw", "encoding-version": "0.1.0"})", "Raw { encoding_version: V0_1_0 }"},
      {R"({"encoding-type": "dict", "encoding-version": "0.1.0"})", "Dict { encoding_version: V0_1_0 }"},
      {R"({"encoding-type": "nullable-integer", "encoding-version": "0.1.0"})",
       "NullableInteger { encoding_version: V0_1_0 }"},
      {R"({"encoding-type": "nullable-boolean", "encoding-version": "0.1.0"})",
       "NullableBoolean { encoding_version: V0_1_0 }"},
      {R"({"encoding-type": "nullable-string-array", "encoding-version": "0.1.0"})",
       "NullableStringArray { na_value: None, encoding_version: V0_1_0 }"},
      {R"({"encoding-type": "nullable-string-array", "encoding-version": "0.1.0", "na-value": null})",
       "NullableStringArray { na_value: None, encoding_version: V0_1_0 }"},
      {R"({"na-value": "NA", "encoding-type": "nullable-string-array", "encoding-version": "0.1.0"})",
       R"(NullableStringArray { na_value: Some("NA"), encoding_version: V0_1_0 })"},
      {R"({"encoding-type": "awkward-array", "encoding-version": "0.1.0", "form": "{}", "length": 18446744073709551615})",
       R"(AwkwardArray { form: "{}", length: 18446744073709551615, encoding_version: V0_1_0 })"},
      {R"({"encoding-type": "csr_matrix", "encoding-version": "0.1.0", "shape": [100, 2000]})",
       "CsrMatrix { shape: [100, 2000], encoding_version: V0_1_0 }"},
      {R"({"shape": [3, 4], "encoding-version": "0.1.0", "encoding-type": "csc_matrix"})",
       "CscMatrix { shape: [3, 4], encoding_version: V0_1_0 }"},
      // A key that names no field of the variant is skipped.
      {R"({"encoding-type": "array", "encoding-version": "0.2.0", "shape": [3]})", "Array { encoding_version: V0_2_0 }"},
      {R"({"encoding-type": "string-array", "encoding-version": "0.2.0"})", "StringArray { encoding_version: V0_2_0 }"},
      {R"({"encoding-type": "string", "encoding-version": "0.2.0"})", "String { encoding_version: V0_2_0 }"},
      {R"({"encoding-type": "numeric-scalar", "encoding-version": "0.2.0"})",
       "NumericScalar { encoding_version: V0_2_0 }"},
      {R"({"encoding-type": "rec-array", "encoding-version": "0.2.0"})", "RecArray { encoding_version: V0_2_0 }"},
      {R"({"encoding-type": "categorical", "encoding-version": "0.2.0", "ordered": false})",
       "Categorical { ordered: false, encoding_version: V0_2_0 }"},
      {R"({"encoding-type": "dataframe", "encoding-version": "0.2.0", "_index": "cell", "column-order": ["a", "b"]})",
       R"(DataFrame { column_order: ["a", "b"], index: "cell", encoding_version: V0_2_0 })"},
      // Texts print quoted and escaped.
      {R"({"encoding-type": "dataframe", "encoding-version": "0.2.0", "_index": "a\"b\\c\nd", "column-order": []})",
       R"(DataFrame { column_order: [], index: "a\"b\\c\nd", encoding_version: V0_2_0 })"},
      // The array form: the tag, then the fields in declaration order.
      {R"(["categorical", true, "0.2.0"])", "Categorical { ordered: true, encoding_version: V0_2_0 }"},
      {R"(["csr_matrix", [3, 4], "0.1.0"])", "CsrMatrix { shape: [3, 4], encoding_version: V0_1_0 }"},
      {R"(["nullable-string-array"])", "error: invalid length 1, expected struct variant "
                                       "AnnDataEncoding::NullableStringArray with 2 elements"},
      {R"(["nullable-string-array", "NA", "0.1.0"])",
       R"(NullableStringArray { na_value: Some("NA"), encoding_version: V0_1_0 })"},
      {R"(["array", "0.2.0"])", "Array { encoding_version: V0_2_0 }"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
  // attributes tell which row failed.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.attributes), c.expected) << c.attributes;
}

// Messages are compared whole, so their wording and quoting are fixed by this test. Each variant
// accepts a single version: "0.2.0" is right for array yet refused for csr_matrix. Tags are
// case-sensitive, so `Array` is unknown although `array` is not.
TEST(AnnDataEncoding, RefusedAttributesAnswerTheReadersMessage) {
  // Lengths in the array-form messages leave out the tag: ["csr_matrix", [3, 4]] has one of two
  // fields and reports 1, while ["array", "0.2.0", 5] has one too many and reports 2 with a
  // different wording. For u64 fields, -4 is an integer out of range, so an invalid value, while
  // 1.5 is an invalid type.
  const Case cases[] = {
      {R"({"encoding-type": "csr_matrix", "encoding-version": "0.2.0", "shape": [3, 4]})",
       R"(error: expected literal "0.1.0", got "0.2.0")"},
      {R"({"encoding-type": "array", "encoding-version": "0.1.0"})", R"(error: expected literal "0.2.0", got "0.1.0")"},
      {R"({"encoding-type": "array", "encoding-version": 2})", "error: invalid type: integer `2`, expected a string"},
      {R"({"encoding-type": "dataframe", "encoding-version": "0.2.0", "_index": "_index"})",
       "error: missing field `column-order`"},
      {R"({"encoding-type": "dataframe", "encoding-version": "0.2.0", "column-order": []})",
       "error: missing field `_index`"},
      {R"({"encoding-type": "csr_matrix", "encoding-version": "0.1.0"})", "error: missing field `shape`"},
      {R"({"encoding-type": "categorical", "encoding-version": "0.2.0"})", "error: missing field `ordered`"},
      {R"({"encoding-type": "awkward-array", "encoding-version": "0.1.0", "form": "{}"})",
       "error: missing field `length`"},
      {R"({"encoding-type": "awkward-array", "encoding-version": "0.1.0", "length": 1})",
       "error: missing field `form`"},
      {R"({"encoding-type": "sparse", "encoding-version": "0.1.0"})",
       std::string("error: unknown variant `sparse`, expected one of ") + kAllTags},
      {R"({"encoding-type": "Array", "encoding-version": "0.2.0"})",
       std::string("error: unknown variant `Array`, expected one of ") + kAllTags},
      {R"({"encoding-version": "0.2.0"})", "error: missing field `encoding-type`"},
      {R"({})", "error: missing field `encoding-type`"},
      {R"({"encoding-type": "string-array"})", "error: missing field `encoding-version`"},
      {R"({"encoding-type": 3, "encoding-version": "0.1.0"})",
       "error: invalid type: integer `3`, expected variant identifier"},
      {R"([])", "error: missing field `encoding-type`"},
      {R"([true])", "error: invalid type: boolean `true`, expected variant identifier"},
      {R"("array")", R"(error: invalid type: string "array", expected internally tagged enum AnnDataEncoding)"},
      {R"(null)", "error: invalid type: unit value, expected internally tagged enum AnnDataEncoding"},
      {R"(["csr_matrix", [3, 4]])",
       "error: invalid length 1, expected struct variant AnnDataEncoding::CsrMatrix with 2 elements"},
      {R"(["array"])", "error: invalid length 0, expected struct variant AnnDataEncoding::Array with 1 element"},
      {R"(["array", "0.2.0", 5])", "error: invalid length 2, expected 1 element in sequence"},
      // Field values of the wrong kind.
      {R"({"encoding-type": "csr_matrix", "encoding-version": "0.1.0", "shape": "3x4"})",
       R"(error: invalid type: string "3x4", expected a sequence)"},
      {R"({"encoding-type": "csr_matrix", "encoding-version": "0.1.0", "shape": [3, -4]})",
       "error: invalid value: integer `-4`, expected u64"},
      {R"({"encoding-type": "awkward-array", "encoding-version": "0.1.0", "form": "{}", "length": 1.5})",
       "error: invalid type: floating point `1.5`, expected u64"},
      {R"({"encoding-type": "categorical", "encoding-version": "0.2.0", "ordered": "no"})",
       R"(error: invalid type: string "no", expected a boolean)"},
      {R"({"encoding-type": "dataframe", "encoding-version": "0.2.0", "_index": 1, "column-order": []})",
       "error: invalid type: integer `1`, expected a string"},
      {R"({"encoding-type": "nullable-string-array", "encoding-version": "0.1.0", "na-value": 0})",
       "error: invalid type: integer `0`, expected a string"},
  };
  // If a row is wrongly accepted, the mismatch shows the debug text of what it was read as.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.attributes), c.expected) << c.attributes;
}

// Reads the fields through get_if instead of the debug text, so the stored values are checked
// independently of how they print.
TEST(AnnDataEncoding, ReadsKeepTheFieldValues) {
  // The raw string runs over two lines; the line break falls between members, where JSON allows
  // whitespace. The `h5sparse_format` key names no field and must not disturb the read.
  const auto csr = AnnDataEncoding::from_json(Json::parse(R"({"encoding-type": "csr_matrix",
      "encoding-version": "0.1.0", "shape": [100, 2000], "h5sparse_format": "csr"})"));
  // ASSERT ends the test here on a null pointer, which the next line would otherwise dereference.
  ASSERT_NE(csr.get_if<AnnDataEncoding::CsrMatrix>(), nullptr);
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(csr.get_if<AnnDataEncoding::CsrMatrix>()->shape, (std::vector<std::uint64_t>{100, 2000}));
  // Both matrix variants carry the same fields, so this checks that the tag alone decides which
  // one is held.
  EXPECT_EQ(csr.get_if<AnnDataEncoding::CscMatrix>(), nullptr);

  // Here the fields come before the tag, and the keys `_index` and `column-order` must land in
  // index and column_order.
  const auto frame = AnnDataEncoding::from_json(Json::parse(R"({"_index": "obs_names", "column-order": ["x"],
      "encoding-type": "dataframe", "encoding-version": "0.2.0"})"));
  // Guards the two dereferences below, as for the matrix above.
  ASSERT_NE(frame.get_if<AnnDataEncoding::DataFrame>(), nullptr);
  EXPECT_EQ(frame.get_if<AnnDataEncoding::DataFrame>()->index, "obs_names");
  EXPECT_EQ(frame.get_if<AnnDataEncoding::DataFrame>()->column_order, (std::vector<std::string>{"x"}));
}

}  // namespace
}  // namespace vorla
