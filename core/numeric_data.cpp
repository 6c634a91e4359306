/*
 * Reads a typed numeric column by visiting whichever array its variant holds, and turns single
 * elements or the whole column into numbers, text, raw bytes or a memo key. Element readers go
 * through check_index first, so a bad index throws before the array is touched. Float text passes
 * through two formatters that take a double and a flag for the element's real width.
 */
#include "core/numeric_data.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "platform/codec/sha256.hpp"
#include "core/shading_text.hpp"
#include "platform/failure.hpp"
#include "platform/read/error.hpp"

namespace vorla {

namespace {

// Both tables are indexed by the enum's value, so their order must follow NumericType, which in
// turn must follow the alternatives of Storage. A missing entry would compile and leave an empty
// name.
constexpr std::array<std::string_view, kNumericTypeCount> kTypeNames = {
    "Uint8", "Uint16", "Uint32", "Uint64", "Int8",
    "Int16", "Int32",  "Int64",  "Float32", "Float64"};
constexpr std::array<std::string_view, kNumericTypeCount> kElementNames = {
    "u8", "u16", "u32", "u64", "i8", "i16", "i32", "i64", "f32", "f64"};

}  // namespace

std::string_view numeric_type_name(NumericType t) { return kTypeNames[static_cast<int>(t)]; }
std::string_view numeric_element_name(NumericType t) {
  return kElementNames[static_cast<int>(t)];
}

void throw_index_out_of_bounds(std::size_t len, std::size_t index) {
  throw Failure(
      shading_text::cat("index out of bounds: the len is ", len, " but the index is ", index));
}

// With `single_precision` the value must have come from a float: narrowing then restores it
// exactly, and 0.1f prints as 0.1 rather than 0.10000000149011612.
std::string format_float_plain(double value, bool single_precision) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Shortest digits of the element's own width, then written out positionally (the fixed form
  // of to_chars prints every digit of a large value's exact binary expansion instead).
  return single_precision ? read::plain_decimal(static_cast<float>(value))
                          : read::plain_decimal(value);
}

// Widened to double, 1e-4f is about 0.0000999999997 and would fall below the double threshold,
// hence the separate float comparison. Zero is kept out of the exponent form explicitly, being
// below 1e-4 too.
std::string format_float_debug(double value, bool single_precision) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The thresholds compare in the element's own width (an f32 1e-4 is not below 1e-4).
  const bool exponent_form =
      single_precision
          ? (static_cast<float>(value) != 0.0f && (std::fabs(static_cast<float>(value)) < 1e-4f ||
                                                   std::fabs(static_cast<float>(value)) >= 1e16f))
          : (value != 0.0 && (std::fabs(value) < 1e-4 || std::fabs(value) >= 1e16));
  if (exponent_form) {
    return single_precision ? read::exponent_decimal(static_cast<float>(value))
                            : read::exponent_decimal(value);
  }
  std::string s = format_float_plain(value, single_precision);
  // A whole value such as 2 becomes 2.0; NaN and the infinities have returned above and get no
  // suffix.
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

// A default-built variant would hold a null Uint8 pointer, which size() dereferences, so an empty
// array is allocated.
NumericData::NumericData() : storage_(std::make_shared<const std::vector<float>>()) {}

std::size_t NumericData::size() const {
  return std::visit([](const auto& a) { return a->size(); }, storage_);
}

void NumericData::check_index(std::size_t index) const {
  std::size_t n = size();
  if (index >= n) throw_index_out_of_bounds(n, index);
}

// Integers beyond 24 bits may round: 16777217 comes back as 16777216.
float NumericData::get_f32(std::size_t index) const {
  check_index(index);
  return std::visit([&](const auto& a) { return static_cast<float>((*a)[index]); }, storage_);
}

double NumericData::get_f64(std::size_t index) const {
  check_index(index);
  return std::visit([&](const auto& a) { return static_cast<double>((*a)[index]); }, storage_);
}

std::optional<std::int64_t> NumericData::get_i64(std::size_t index) const {
  // The bounds check precedes the type test, so a bad index throws on float columns too.
  check_index(index);
  return std::visit(
      [&](const auto& a) -> std::optional<std::int64_t> {
        using T = typename std::decay_t<decltype(*a)>::value_type;
        if constexpr (std::is_integral_v<T>) {
          return static_cast<std::int64_t>((*a)[index]);
        } else {
          return std::nullopt;
        }
      },
      storage_);
}

std::string NumericData::format_element(std::size_t index) const {
  check_index(index);
  return std::visit(
      [&](const auto& a) -> std::string {
        using T = typename std::decay_t<decltype(*a)>::value_type;
        T v = (*a)[index];
        if constexpr (std::is_integral_v<T>) {
          // to_string promotes 8-bit elements to int, so they print as numbers, not characters.
          return std::to_string(v);
        } else {
          return format_float_plain(static_cast<double>(v), std::is_same_v<T, float>);
        }
      },
      storage_);
}

NumericData::F32 NumericData::as_f32() const {
  F32 out;
  if (const auto* f = std::get_if<Array<float>>(&storage_)) {
    // The view takes no share in the array, so this column or a copy of it must outlive the
    // result.
    out.view_ = std::span<const float>(**f);
    return out;
  }
  std::visit(
      [&](const auto& a) {
        out.owned_.reserve(a->size());
        for (auto v : *a) out.owned_.push_back(static_cast<float>(v));
      },
      storage_);
  // Set only once the list is full, since growth could move its buffer. Moving the result keeps
  // the buffer and the view valid; a copy would still view the source's list.
  out.view_ = out.owned_;
  return out;
}

std::string NumericData::debug_text() const {
  std::string out(type_name());
  out += "([";
  std::visit(
      [&](const auto& a) {
        using T = typename std::decay_t<decltype(*a)>::value_type;
        bool first = true;
        for (auto v : *a) {
          if (!first) out += ", ";
          first = false;
          if constexpr (std::is_integral_v<T>) {
            out += std::to_string(v);
          } else {
            out += format_float_debug(static_cast<double>(v), std::is_same_v<T, float>);
          }
        }
      },
      storage_);
  out += "])";
  return out;
}

std::span<const std::uint8_t> NumericData::bytes() const {
  return std::visit(
      [](const auto& a) {
        // sizeof does not evaluate front(), so an empty column is fine here. The bytes are in the
        // machine's own order.
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(a->data()),
                                             a->size() * sizeof(a->front()));
      },
      storage_);
}

// Three floats give "Float32[3]#" and 64 hexadecimal digits. The digest is not stored, so each
// call hashes the whole column again.
std::string NumericData::memo_key() const {
  const auto tag = static_cast<std::uint8_t>(type());
  const auto b = bytes();
  return shading_text::cat(type_name(), "[", size(), "]#",
                           codec::Sha256().update(&tag, 1).update(b.data(), b.size()).hex());
}

}  // namespace vorla
