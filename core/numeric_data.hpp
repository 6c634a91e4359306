#pragma once
// NumericData: the one typed numeric column. A column keeps the element type it was given and
// shares one immutable array, so copies are constant time and columns cross threads freely.
// The GPU form of a column (data textures) is in numeric_data_texture.hpp.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/read/read.hpp"

namespace vorla {

// Variant order is the variant index used wherever a variant is given by number.
enum class NumericType : std::uint8_t {
  Uint8,
  Uint16,
  Uint32,
  Uint64,
  Int8,
  Int16,
  Int32,
  Int64,
  Float32,
  Float64,
};
inline constexpr std::size_t kNumericTypeCount = 10;
std::string_view numeric_type_name(NumericType t);
// The name of the element type in reading failures ("u8", "f32", ...).
std::string_view numeric_element_name(NumericType t);

class NumericData {
 public:
  template <class T>
  using Array = std::shared_ptr<const std::vector<T>>;
  using Storage = std::variant<Array<std::uint8_t>, Array<std::uint16_t>, Array<std::uint32_t>,
                               Array<std::uint64_t>, Array<std::int8_t>, Array<std::int16_t>,
                               Array<std::int32_t>, Array<std::int64_t>, Array<float>,
                               Array<double>>;

  // An empty Float32 column.
  NumericData();
  template <class T>
  explicit NumericData(std::vector<T> values)
      : storage_(std::make_shared<const std::vector<T>>(std::move(values))) {}
  template <class T>
  explicit NumericData(Array<T> shared) : storage_(std::move(shared)) {}

  // A second handle on the same array (constant time; copying does the same).
  NumericData clone() const { return *this; }

  NumericType type() const { return static_cast<NumericType>(storage_.index()); }
  std::string_view type_name() const { return numeric_type_name(type()); }
  bool is_integer() const { return type() != NumericType::Float32 && type() != NumericType::Float64; }
  std::size_t size() const;
  bool empty() const { return size() == 0; }

  // Element access; an index at or past the length ends the call with the bounds message.
  float get_f32(std::size_t index) const;
  double get_f64(std::size_t index) const;
  // Integer columns read exactly (no detour through floats); nothing for float columns. Codes and
  // labels go through here so that the CPU agrees with the integer texels the GPU loads.
  std::optional<std::int64_t> get_i64(std::size_t index) const;
  // Display text: shortest round trip, positional, never an exponent.
  std::string format_element(std::size_t index) const;

  // The whole column as 32-bit floats: a view of the column's own array for Float32, else a new
  // converted list owned by the result.
  class F32 {
   public:
    std::span<const float> span() const { return view_; }
    std::size_t size() const { return view_.size(); }
    float operator[](std::size_t i) const { return view_[i]; }
    const float* data() const { return view_.data(); }
    bool borrowed() const { return owned_.empty() && !view_.empty(); }

   private:
    friend class NumericData;
    std::vector<float> owned_;
    std::span<const float> view_;
  };
  F32 as_f32() const;

  // "Float32([1.0, 2.5])": part of memo keys, never shown to users.
  std::string debug_text() const;
  // A memo key that identifies the data: variant, length and the SHA-256 digest of its bytes.
  std::string memo_key() const;

  const Storage& storage() const { return storage_; }
  // Raw bytes of the shared array (for uploads).
  std::span<const std::uint8_t> bytes() const;

  template <class F>
  decltype(auto) visit(F&& f) const {
    return std::visit([&](const auto& arr) -> decltype(auto) { return f(std::span(*arr)); },
                      storage_);
  }

 private:
  void check_index(std::size_t index) const;
  Storage storage_;
};

// "index out of bounds: the len is {} but the index is {}" as a Failure.
[[noreturn]] void throw_index_out_of_bounds(std::size_t len, std::size_t index);

// Shortest round-trip text of a float in plain positional notation (no exponent, no ".0" for
// whole values), "NaN", "inf", "-inf".
std::string format_float_plain(double value, bool single_precision);
// The debug form: at least one fractional digit, exponent form below 1e-4 and from 1e16 upward.
std::string format_float_debug(double value, bool single_precision);

// ---- Reading from a request ----------------------------------------------------------------------

// A column as written in a request: {"dtype": "Float32", "values": [...]} (keys in either order,
// other keys ignored) or ["Float32", [...]]; elements are range-checked by their own type.
struct NumericDataForm {
  std::variant<std::vector<std::uint8_t>, std::vector<std::uint16_t>, std::vector<std::uint32_t>,
               std::vector<std::uint64_t>, std::vector<std::int8_t>, std::vector<std::int16_t>,
               std::vector<std::int32_t>, std::vector<std::int64_t>, std::vector<float>,
               std::vector<double>>
      values;
};
constexpr auto describe(read::Tag<NumericDataForm>) {
  return read::tagged("NumericData", "dtype", "values", &NumericDataForm::values, "Uint8", "Uint16",
                      "Uint32", "Uint64", "Int8", "Int16", "Int32", "Int64", "Float32", "Float64");
}

}  // namespace vorla

template <>
struct vorla::read::Reader<vorla::NumericData> {
  template <class N>
  static NumericData read(const N& node) {
    NumericDataForm form = read_node<NumericDataForm>(node);
    return std::visit([](auto& v) { return NumericData(std::move(v)); }, form.values);
  }
};
