#pragma once
// The encoding of one AnnData element: how its "encoding-type" and "encoding-version" attributes
// (and, for a few kinds, further attributes) say it is laid out in the store.
//
// Reading follows the rules of an internally tagged record: the tag picks one of sixteen kinds,
// attributes of other meaning are skipped, and every failure is a reading error with the reader
// kit's message texts, which the element reader quotes with the element's path.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorla::adata_metadata {

using Json = nlohmann::ordered_json;

// The two versions an encoding can carry. Each stands for one literal text ("0.1.0", "0.2.0"),
// which reading insists on, so a value holds no text of its own.
struct V0_1_0 {
  friend bool operator==(V0_1_0, V0_1_0) = default;
};
struct V0_2_0 {
  friend bool operator==(V0_2_0, V0_2_0) = default;
};

struct AnnDataEncoding {
  struct AnnData {
    V0_1_0 encoding_version;
    friend bool operator==(const AnnData&, const AnnData&) = default;
  };
  struct Raw {
    V0_1_0 encoding_version;
    friend bool operator==(const Raw&, const Raw&) = default;
  };
  struct Dict {
    V0_1_0 encoding_version;
    friend bool operator==(const Dict&, const Dict&) = default;
  };
  struct NullableInteger {
    V0_1_0 encoding_version;
    friend bool operator==(const NullableInteger&, const NullableInteger&) = default;
  };
  struct NullableBoolean {
    V0_1_0 encoding_version;
    friend bool operator==(const NullableBoolean&, const NullableBoolean&) = default;
  };
  struct NullableStringArray {
    std::optional<std::string> na_value;  // "na-value"
    V0_1_0 encoding_version;
    friend bool operator==(const NullableStringArray&, const NullableStringArray&) = default;
  };
  struct AwkwardArray {
    std::string form;
    std::uint64_t length = 0;
    V0_1_0 encoding_version;
    friend bool operator==(const AwkwardArray&, const AwkwardArray&) = default;
  };
  struct CsrMatrix {
    std::vector<std::uint64_t> shape;  // rows first
    V0_1_0 encoding_version;
    friend bool operator==(const CsrMatrix&, const CsrMatrix&) = default;
  };
  struct CscMatrix {
    std::vector<std::uint64_t> shape;  // rows first
    V0_1_0 encoding_version;
    friend bool operator==(const CscMatrix&, const CscMatrix&) = default;
  };
  struct Array {
    V0_2_0 encoding_version;
    friend bool operator==(const Array&, const Array&) = default;
  };
  struct StringArray {
    V0_2_0 encoding_version;
    friend bool operator==(const StringArray&, const StringArray&) = default;
  };
  struct String {
    V0_2_0 encoding_version;
    friend bool operator==(const String&, const String&) = default;
  };
  struct NumericScalar {
    V0_2_0 encoding_version;
    friend bool operator==(const NumericScalar&, const NumericScalar&) = default;
  };
  struct RecArray {
    V0_2_0 encoding_version;
    friend bool operator==(const RecArray&, const RecArray&) = default;
  };
  struct Categorical {
    bool ordered = false;
    V0_2_0 encoding_version;
    friend bool operator==(const Categorical&, const Categorical&) = default;
  };
  struct DataFrame {
    std::vector<std::string> column_order;  // "column-order"
    std::string index;                      // "_index": the name of the index element
    V0_2_0 encoding_version;
    friend bool operator==(const DataFrame&, const DataFrame&) = default;
  };

  // In the order of the tags: "anndata", "raw", "dict", "nullable-integer", "nullable-boolean",
  // "nullable-string-array", "awkward-array", "csr_matrix", "csc_matrix", "array",
  // "string-array", "string", "numeric-scalar", "rec-array", "categorical", "dataframe".
  using Variant = std::variant<AnnData, Raw, Dict, NullableInteger, NullableBoolean, NullableStringArray,
                               AwkwardArray, CsrMatrix, CscMatrix, Array, StringArray, String, NumericScalar,
                               RecArray, Categorical, DataFrame>;
  Variant value;

  // Reads an element's attribute map (or the array form: the tag, then the fields in order).
  // Throws read::Error with the reader's message.
  static AnnDataEncoding from_json(const Json& attributes);

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }
  // The text that messages quote: "CsrMatrix { shape: [100, 2000], encoding_version: V0_1_0 }".
  std::string debug() const;

  friend bool operator==(const AnnDataEncoding&, const AnnDataEncoding&) = default;
};

}  // namespace vorla::adata_metadata
