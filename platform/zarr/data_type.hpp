#pragma once
// Data types and fill values of Zarr arrays, in both metadata formats.
//
// Every type is known by its version 3 name; version 2 dtype strings of either byte order map onto
// the same types (the byte order is a property of the stored chunks, not of the type). Types that
// the reader does not decode are still recognised by name, so callers can refuse them clearly.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorla::zarr {

using Json = nlohmann::ordered_json;

enum class DataTypeKind {
  Bool,
  Int8,
  Int16,
  Int32,
  Int64,
  UInt8,
  UInt16,
  UInt32,
  UInt64,
  Float16,
  Float32,
  Float64,
  Complex64,
  Complex128,
  String,   // variable-length UTF-8 text
  Unknown,  // a type the reader cannot decode (it may still have a version 3 name)
};

class DataType {
 public:
  DataType() = default;

  // A version 3 `data_type` value: a name, or an object with a "name". Unknown names are kept.
  static DataType from_v3(const Json& value);
  // A version 2 `dtype`. Object arrays are text only with the vlen-utf8 filter.
  static DataType from_v2(const Json& dtype, bool vlen_utf8_filter);

  DataTypeKind kind() const { return kind_; }
  // The version 3 name, or nothing for types that have none (e.g. a v2 datetime dtype).
  const std::optional<std::string>& v3_name() const { return v3_name_; }
  // The version 3 name; a type without one ends the call with "Array data type must have a V3 name",
  // the one text every reader of the system uses for it.
  const std::string& require_v3_name() const;
  // Bytes per element; 0 for variable-length and undecodable types.
  std::size_t size() const { return size_; }
  bool is_fixed_size() const { return size_ > 0; }
  bool is_string() const { return kind_ == DataTypeKind::String; }
  // How the type is written in messages: the v3 name, else the v2 dtype.
  std::string display_name() const;

 private:
  DataType(DataTypeKind kind, std::optional<std::string> v3, std::string v2, std::size_t size)
      : kind_(kind), v3_name_(std::move(v3)), v2_name_(std::move(v2)), size_(size) {}

  DataTypeKind kind_ = DataTypeKind::Unknown;
  std::optional<std::string> v3_name_;
  std::string v2_name_;
  std::size_t size_ = 0;
};

// Byte order of a v2 dtype string ('>' is big-endian; '<', '|' and '=' are not).
bool v2_dtype_is_big_endian(const Json& dtype);

// The value of elements that no chunk holds: one element's bytes in the machine's (little-endian)
// order for fixed-size types, or a text for strings.
struct FillValue {
  std::vector<std::uint8_t> bytes;
  std::string text;

  bool all_zero_bytes() const;
};

// Read `fill_value` of a metadata document. Throws Failure with a description of what is wrong.
FillValue fill_value_from_v3(const Json& value, const DataType& type);
FillValue fill_value_from_v2(const Json& value, const DataType& type);

// Element types the reader can hand out, and the data type each one needs (bool arrays are read
// as bytes: std::vector<bool> holds no elements to write into).
template <class T>
struct ElementOf;
#define VORLA_ZARR_ELEMENT(T, K) \
  template <>                    \
  struct ElementOf<T> {          \
    static constexpr DataTypeKind kind = DataTypeKind::K; \
  };
VORLA_ZARR_ELEMENT(std::uint8_t, UInt8)
VORLA_ZARR_ELEMENT(std::uint16_t, UInt16)
VORLA_ZARR_ELEMENT(std::uint32_t, UInt32)
VORLA_ZARR_ELEMENT(std::uint64_t, UInt64)
VORLA_ZARR_ELEMENT(std::int8_t, Int8)
VORLA_ZARR_ELEMENT(std::int16_t, Int16)
VORLA_ZARR_ELEMENT(std::int32_t, Int32)
VORLA_ZARR_ELEMENT(std::int64_t, Int64)
VORLA_ZARR_ELEMENT(float, Float32)
VORLA_ZARR_ELEMENT(double, Float64)
#undef VORLA_ZARR_ELEMENT

}  // namespace vorla::zarr
