/*
 * Turns an element's attributes into one of sixteen typed encodings, and an encoding back into
 * debug text. The position of the tag in the tag table is also the index of the kind in the
 * variant, and it selects the reader for that kind. That reader walks a list of field slots with
 * the version as the last one, matching by key for an object and by position for an array. The tag
 * table, the name table and the variant must therefore keep the same order. Failures leave as
 * thrown read errors, and no state survives a call.
 */
#include "zarr/adata_metadata.hpp"

#include <array>
#include <span>
#include <string_view>
#include <utility>

#include "platform/read/error.hpp"
#include "platform/read/node.hpp"
#include "platform/read/read.hpp"

namespace vorla::adata_metadata {
namespace {

using read::JsonNode;
using read::Shape;
using E = AnnDataEncoding;

// Position is meaning here: "csr_matrix" sits at 7, so it is read as alternative 7 of the variant,
// `CsrMatrix`.
constexpr std::array<std::string_view, 16> kTags = {
    "anndata",        "raw",        "dict",         "nullable-integer", "nullable-boolean", "nullable-string-array",
    "awkward-array",  "csr_matrix", "csc_matrix",   "array",            "string-array",     "string",
    "numeric-scalar", "rec-array",  "categorical",  "dataframe"};
// Compares counts only; two swapped tags would still compile and select each other's kinds.
static_assert(kTags.size() == std::variant_size_v<E::Variant>);

// ---- the fields of each kind ---------------------------------------------------------------------

// One field before the version: its attribute key, its name in debug texts, and whether an absent
// value is allowed (it then reads as none).
struct Slot {
  std::string_view key;
  std::string_view name;
  bool may_be_absent = false;
};

template <class T>
T read_value(const JsonNode& n) {
  return read::Reader<T>::read(n);
}

std::string debug_text(const std::string& s) { return read::debug_quote(s); }
// A string literal argument would convert to bool and land here, so callers pass real
// `std::string` values.
std::string debug_text(bool b) { return b ? "true" : "false"; }
std::string debug_text(std::uint64_t v) { return std::to_string(v); }
std::string debug_text(const std::optional<std::string>& s) { return s ? "Some(" + debug_text(*s) + ")" : "None"; }
// The separator precedes each item but the first: {3, 4} gives "[3, 4]" and an empty list gives
// "[]".
template <class T>
std::string debug_text(const std::vector<T>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + debug_text(items[i]);
  return out + "]";
}

// Kinds whose only field is the version.
template <class V>
struct Fields {
  // A kind with further attributes needs its own specialization. With this fallback their keys
  // would be skipped as unknown and their members left at the defaults.
  static constexpr std::array<Slot, 0> kSlots{};
  static void read(V&, std::size_t, const JsonNode&) {}
  // Specializations end their text with ", " because the version is appended straight after it.
  // The empty text here gives "Raw { encoding_version: V0_1_0 }".
  static std::string debug(const V&) { return {}; }
};

template <>
struct Fields<E::NullableStringArray> {
  static constexpr std::array<Slot, 1> kSlots{{{"na-value", "na_value", true}}};
  static void read(E::NullableStringArray& v, std::size_t, const JsonNode& n) {
    v.na_value = read_value<std::optional<std::string>>(n);
  }
  static std::string debug(const E::NullableStringArray& v) { return "na_value: " + debug_text(v.na_value) + ", "; }
};

template <>
struct Fields<E::AwkwardArray> {
  // Slot order is the index passed to `read` and also the order of the array form, so reordering
  // slots means changing the branches below.
  static constexpr std::array<Slot, 2> kSlots{{{"form", "form"}, {"length", "length"}}};
  static void read(E::AwkwardArray& v, std::size_t i, const JsonNode& n) {
    if (i == 0) v.form = read_value<std::string>(n);
    else v.length = read_value<std::uint64_t>(n);
  }
  static std::string debug(const E::AwkwardArray& v) {
    return "form: " + debug_text(v.form) + ", length: " + debug_text(v.length) + ", ";
  }
};

// Both sparse layouts carry the same attribute, so one base serves the two specializations.
template <class V>
struct ShapeFields {
  static constexpr std::array<Slot, 1> kSlots{{{"shape", "shape"}}};
  static void read(V& v, std::size_t, const JsonNode& n) { v.shape = read_value<std::vector<std::uint64_t>>(n); }
  static std::string debug(const V& v) { return "shape: " + debug_text(v.shape) + ", "; }
};
template <>
struct Fields<E::CsrMatrix> : ShapeFields<E::CsrMatrix> {};
template <>
struct Fields<E::CscMatrix> : ShapeFields<E::CscMatrix> {};

template <>
struct Fields<E::Categorical> {
  static constexpr std::array<Slot, 1> kSlots{{{"ordered", "ordered"}}};
  static void read(E::Categorical& v, std::size_t, const JsonNode& n) { v.ordered = read_value<bool>(n); }
  static std::string debug(const E::Categorical& v) { return "ordered: " + debug_text(v.ordered) + ", "; }
};

template <>
struct Fields<E::DataFrame> {
  static constexpr std::array<Slot, 2> kSlots{{{"column-order", "column_order"}, {"_index", "index"}}};
  static void read(E::DataFrame& v, std::size_t i, const JsonNode& n) {
    if (i == 0) v.column_order = read_value<std::vector<std::string>>(n);
    else v.index = read_value<std::string>(n);
  }
  static std::string debug(const E::DataFrame& v) {
    return "column_order: " + debug_text(v.column_order) + ", index: " + debug_text(v.index) + ", ";
  }
};

// ---- versions ------------------------------------------------------------------------------------

template <class Version>
constexpr std::string_view literal() {
  // The else branch takes every other type, so a third version would need its own branch here and
  // in `version_name`.
  if constexpr (std::is_same_v<Version, V0_1_0>) return "0.1.0";
  else return "0.2.0";
}
template <class Version>
constexpr std::string_view version_name() {
  if constexpr (std::is_same_v<Version, V0_1_0>) return "V0_1_0";
  else return "V0_2_0";
}

// Returns nothing because the version type itself records the result. The match is exact: a `Raw`
// element with "0.2.0" is refused, since its member type demands "0.1.0".
template <class Version>
void read_version(const JsonNode& n) {
  if (n.shape() != Shape::String) throw read::invalid_type(n.unexpected(), "a string");
  if (n.as_string() != literal<Version>())
    throw read::Error::message("expected literal \"" + std::string(literal<Version>()) + "\", got \"" +
                               std::string(n.as_string()) + "\"");
}

// ---- reading one kind ----------------------------------------------------------------------------

template <std::size_t I>
using Kind = std::variant_alternative_t<I, E::Variant>;

// The variant names, for debug texts and the array form's length message.
constexpr std::array<std::string_view, 16> kNames = {
    "AnnData",       "Raw",       "Dict",      "NullableInteger", "NullableBoolean", "NullableStringArray",
    "AwkwardArray",  "CsrMatrix", "CscMatrix", "Array",           "StringArray",     "String",
    "NumericScalar", "RecArray",  "Categorical", "DataFrame"};

// Reads and prints alternative `I`, treating the version as one more slot so that both input forms
// share the same indexing.
template <std::size_t I>
struct KindReader {
  using V = Kind<I>;
  using F = Fields<V>;
  using Version = decltype(V::encoding_version);
  // `AwkwardArray` has 2 + 1 = 3: form at 0, length at 1, version at 2. `Raw` has just the
  // version, at 0.
  static constexpr std::size_t kCount = F::kSlots.size() + 1;  // the version comes last

  static void read_field(V& v, std::size_t i, const JsonNode& n) {
    if (i + 1 == kCount) read_version<Version>(n);
    else F::read(v, i, n);
  }
  // The version is tested first because `kSlots` has no entry at that index.
  static std::string_view key(std::size_t i) { return i + 1 == kCount ? "encoding-version" : F::kSlots[i].key; }
  static bool may_be_absent(std::size_t i) { return i + 1 < kCount && F::kSlots[i].may_be_absent; }

  // Entries in stored order; keys that name no field are skipped.
  static V from_entries(std::span<const std::pair<std::string_view, const Json*>> entries) {
    V out{};
    std::array<bool, kCount> seen{};
    for (const auto& [k, value] : entries) {
      // Ends at `kCount` when no slot has this key.
      std::size_t i = 0;
      while (i < kCount && key(i) != k) ++i;
      if (i == kCount) continue;
      // Checked before reading, so the value of a repeated key is never looked at.
      if (seen[i]) throw read::duplicate_field(key(i));
      seen[i] = true;
      read_field(out, i, JsonNode(*value));
    }
    // Runs after all values are read, so a malformed value is reported ahead of a missing one.
    // Among missing fields, the first in slot order is named.
    for (std::size_t i = 0; i < kCount; ++i)
      if (!seen[i] && !may_be_absent(i)) throw read::missing_field(key(i));
    return out;
  }

  // The fields in declaration order, after the tag.
  static V from_elements(const Json& array) {
    V out{};
    // Leaves out the tag at position 0. `from_json` has already refused an empty array, so this
    // cannot wrap around.
    const std::size_t len = array.size() - 1;
    for (std::size_t i = 0; i < kCount; ++i) {
      if (i < len) {
        read_field(out, i, JsonNode(array[i + 1]));
      } else if (!may_be_absent(i)) {
        // For ["csr_matrix", [3, 4]] `len` is 1: the shape is read at 0, then index 1 throws with
        // length 1 and "CsrMatrix with 2 elements".
        throw read::invalid_length(i, "struct variant AnnDataEncoding::" + std::string(kNames[I]) + " with " +
                                          (kCount == 1 ? std::string("1 element")
                                                       : std::to_string(kCount) + " elements"));
      }
    }
    // Unlike unknown keys in an object, surplus elements are an error: ["raw", "0.1.0", 5] has
    // `len` 2 against a count of 1.
    if (len > kCount) throw read::invalid_length(len, read::elements_in_sequence(kCount));
    return out;
  }

  static std::string debug(const V& v) {
    return std::string(kNames[I]) + " { " + F::debug(v) + "encoding_version: " +
           std::string(version_name<Version>()) + " }";
  }
};

// Turns the runtime `kind` into a compile-time index. The fold tries each `I` in turn and stops at
// the match, so only that kind's reader runs.
template <std::size_t... I>
E::Variant read_kind(std::size_t kind, const Json& array_form,
                     std::span<const std::pair<std::string_view, const Json*>> entries, bool object_form,
                     std::index_sequence<I...>) {
  std::optional<E::Variant> out;
  (void)((kind == I ? (out.emplace(std::in_place_index<I>, object_form ? KindReader<I>::from_entries(entries)
                                                                       : KindReader<I>::from_elements(array_form)),
                       true)
                    : false) ||
         ...);
  // Relies on `kind` being below the number of alternatives, which `tag_index` ensures by throwing
  // for unknown tags.
  return std::move(*out);
}

std::size_t tag_index(const Json& tag) {
  const JsonNode n(tag);
  if (n.shape() != Shape::String) throw read::invalid_type(n.unexpected(), "variant identifier");
  if (auto i = read::find_name(n.as_string(), kTags)) return *i;
  throw read::unknown_variant(n.as_string(), kTags);
}

}  // namespace

AnnDataEncoding AnnDataEncoding::from_json(const Json& attributes) {
  constexpr auto kinds = std::make_index_sequence<std::variant_size_v<Variant>>{};
  if (attributes.is_object()) {
    const Json* tag = nullptr;
    // The tag may come after other attributes, so these wait here until the kind is known. The
    // views and pointers borrow from `attributes`, which outlives the call.
    std::vector<std::pair<std::string_view, const Json*>> held;
    held.reserve(attributes.size());
    for (auto it = attributes.begin(); it != attributes.end(); ++it) {
      if (it.key() == "encoding-type") {
        if (tag) throw read::duplicate_field("encoding-type");
        tag = &it.value();
      } else {
        held.emplace_back(it.key(), &it.value());
      }
    }
    // Comes before any field is read, so a missing tag is reported ahead of every field error.
    if (!tag) throw read::missing_field("encoding-type");
    return AnnDataEncoding{read_kind(tag_index(*tag), attributes, held, true, kinds)};
  }
  if (attributes.is_array()) {
    if (attributes.empty()) throw read::missing_field("encoding-type");
    return AnnDataEncoding{read_kind(tag_index(attributes[0]), attributes, {}, false, kinds)};
  }
  throw read::invalid_type(JsonNode(attributes).unexpected(), "internally tagged enum AnnDataEncoding");
}

std::string AnnDataEncoding::debug() const {
  return std::visit(
      [](const auto& v) {
        using V = std::remove_cvref_t<decltype(v)>;
        // Recovers the alternative's index from its type at compile time. The kinds are distinct
        // types even where their members agree, so exactly one index matches.
        constexpr std::size_t index = [] {
          std::size_t found = 0;
          [&]<std::size_t... I>(std::index_sequence<I...>) {
            (void)((std::is_same_v<V, Kind<I>> ? (found = I, true) : false) || ...);
          }(std::make_index_sequence<std::variant_size_v<Variant>>{});
          return found;
        }();
        return KindReader<index>::debug(v);
      },
      value);
}

}  // namespace vorla::adata_metadata
