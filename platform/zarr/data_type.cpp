/*
 * Translates the data type and fill value metadata of versions 2 and 3 into one common form. Both
 * type parsers draw names and sizes from one table, and a type they don't recognise becomes an
 * Unknown kind of size 0 instead of an error. The fill value is converted after the type, because
 * the kind selects the conversion and the number of bytes. Numbers are appended to the fill
 * value's bytes in the machine's byte order, while text is kept separately. A value that doesn't
 * suit a known type throws a Failure that names both.
 */
#include "platform/zarr/data_type.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/failure.hpp"

namespace vorla::zarr {

namespace {

// The size is in bytes per element; 0 marks variable-length text, which has no fixed size.
struct Named {
  const char* v3;
  DataTypeKind kind;
  std::size_t size;
};

constexpr Named kNamed[] = {
    {"bool", DataTypeKind::Bool, 1},         {"int8", DataTypeKind::Int8, 1},
    {"int16", DataTypeKind::Int16, 2},       {"int32", DataTypeKind::Int32, 4},
    {"int64", DataTypeKind::Int64, 8},       {"uint8", DataTypeKind::UInt8, 1},
    {"uint16", DataTypeKind::UInt16, 2},     {"uint32", DataTypeKind::UInt32, 4},
    {"uint64", DataTypeKind::UInt64, 8},     {"float16", DataTypeKind::Float16, 2},
    {"float32", DataTypeKind::Float32, 4},   {"float64", DataTypeKind::Float64, 8},
    {"complex64", DataTypeKind::Complex64, 8}, {"complex128", DataTypeKind::Complex128, 16},
    {"string", DataTypeKind::String, 0},
};

// Returns null for a kind without a row, such as Unknown.
const Named* by_kind(DataTypeKind k) {
  for (const auto& n : kNamed)
    if (n.kind == k) return &n;
  return nullptr;
}

[[noreturn]] void bad_fill(const Json& value, const DataType& type, const std::string& why = {}) {
  throw Failure("fill value " + value.dump() + " is not valid for data type " + type.display_name() +
                (why.empty() ? "" : ": " + why));
}

// The width written is that of T, so callers spell T out instead of leaving it to the argument's
// type.
template <class T>
void put(std::vector<std::uint8_t>& out, T v) {
  std::uint8_t b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.insert(out.end(), b, b + sizeof(T));
}

// Rounds to the nearest half-precision value (ties to even), keeping NaN and infinities.
std::uint16_t to_half_bits(double d) {
  const float f = static_cast<float>(d);
  const std::uint32_t x = std::bit_cast<std::uint32_t>(f);
  const std::uint32_t sign = (x >> 16) & 0x8000u;
  const std::uint32_t exp = (x >> 23) & 0xffu;
  std::uint32_t mant = x & 0x7fffffu;
  // An all-ones exponent is infinity or NaN. NaN keeps its sign but its payload is replaced by a
  // single set bit, so that it can't turn into infinity.
  if (exp == 0xff) return static_cast<std::uint16_t>(sign | 0x7c00u | (mant ? 0x200u : 0u));
  // Moves the exponent from the float bias of 127 to the half bias of 15. For 1.0 the stored 127
  // becomes 15, which gives 0x3C00.
  int e = static_cast<int>(exp) - 127 + 15;
  // Too large for a finite half: 65536.0 arrives here with e = 31 and becomes infinity.
  if (e >= 0x1f) return static_cast<std::uint16_t>(sign | 0x7c00u);
  if (e <= 0) {
    // Below 2^-25, half of the smallest subnormal, everything rounds to a zero of the same sign.
    // Float zeros and subnormals end here too, with e = -112.
    if (e < -10) return static_cast<std::uint16_t>(sign);
    // Subnormal halves have no implied leading one, so it is made explicit before shifting. For
    // 2^-24, e is -9 and the shift is 23, which leaves the half 0x0001.
    mant |= 0x800000u;
    const int shift = 14 - e;
    std::uint32_t half = mant >> shift;
    const std::uint32_t rem = mant & ((1u << shift) - 1);
    const std::uint32_t mid = 1u << (shift - 1);
    // A carry out of the largest subnormal, 0x3FF, gives 0x400, which is correctly the smallest
    // normal half.
    if (rem > mid || (rem == mid && (half & 1u))) ++half;
    return static_cast<std::uint16_t>(sign | half);
  }
  std::uint32_t half = (static_cast<std::uint32_t>(e) << 10) | (mant >> 13);
  const std::uint32_t rem = mant & 0x1fffu;
  // For 65520.0 the half is 0x7BFF with a remainder of exactly 0x1000; being odd it rounds up to
  // 0x7C00, infinity.
  if (rem > 0x1000u || (rem == 0x1000u && (half & 1u))) ++half;  // may carry into the exponent
  return static_cast<std::uint16_t>(sign | half);
}

// A float written as a number, one of the three special texts, or (v3) raw bits in hex.
double read_float(const Json& v, const DataType& type, std::size_t size, bool allow_hex,
                  std::optional<std::uint64_t>* raw_bits) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (s == "Infinity") return std::numeric_limits<double>::infinity();
    if (s == "-Infinity") return -std::numeric_limits<double>::infinity();
    // The hex text must spell out every digit of the type, for example ten characters including
    // the prefix for a 4-byte float.
    if (allow_hex && s.size() == 2 + 2 * size && s[0] == '0' && s[1] == 'x') {
      std::uint64_t bits = 0;
      for (std::size_t i = 2; i < s.size(); ++i) {
        const char c = s[i];
        int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                                 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (d < 0) bad_fill(v, type);
        bits = (bits << 4) | static_cast<std::uint64_t>(d);
      }
      *raw_bits = bits;
      // A placeholder: once raw_bits is set, put_float ignores the returned number. Passing the
      // bits separately preserves NaN payloads that a conversion through double could lose.
      return 0.0;
    }
  }
  bad_fill(v, type);
}

void put_float(std::vector<std::uint8_t>& out, const Json& v, const DataType& type, std::size_t size, bool allow_hex) {
  std::optional<std::uint64_t> bits;
  const double d = read_float(v, type, size, allow_hex, &bits);
  // The size is that of one float, so complex types call this once per part. Raw bits are written
  // unchanged, and any size other than 2 or 4 is treated as 8.
  if (size == 2) put<std::uint16_t>(out, bits ? static_cast<std::uint16_t>(*bits) : to_half_bits(d));
  else if (size == 4) put<std::uint32_t>(out, bits ? static_cast<std::uint32_t>(*bits) : std::bit_cast<std::uint32_t>(static_cast<float>(d)));
  else put<std::uint64_t>(out, bits ? *bits : std::bit_cast<std::uint64_t>(d));
}

// An integer fill value, also accepted as an integral float (some writers store 0.0).
template <class T>
void put_int(std::vector<std::uint8_t>& out, const Json& v, const DataType& type) {
  // Must be tested before is_number_integer, which is true for unsigned values as well; reading a
  // value above the int64 maximum as signed would change it.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) bad_fill(v, type, "out of range");
    put<T>(out, static_cast<T>(u));
  } else if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      // Negative values must be refused before the cast below: for a 64-bit T, -1 would become the
      // maximum itself and pass the range check.
      if (i < 0) bad_fill(v, type, "out of range");
      if (static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        bad_fill(v, type, "out of range");
    } else {
      if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        bad_fill(v, type, "out of range");
    }
    put<T>(out, static_cast<T>(i));
  } else if (v.is_number_float()) {
    const double d = v.get<double>();
    // Written as a negated equality so that NaN, which equals nothing, is refused along with
    // fractions such as 0.5.
    if (!(d == std::floor(d)) || d < static_cast<double>(std::numeric_limits<T>::min()) ||
        d > static_cast<double>(std::numeric_limits<T>::max()))
      bad_fill(v, type);
    put<T>(out, static_cast<T>(d));
  } else {
    bad_fill(v, type);
  }
}

FillValue fill_value(const Json& v, const DataType& type, bool v3) {
  FillValue out;
  if (!v3 && v.is_null()) {
    // Version 2 allows "no fill value": unwritten elements read as zero (empty text for strings).
    out.bytes.assign(type.size(), 0);
    return out;
  }
  switch (type.kind()) {
    case DataTypeKind::Bool:
      // Accepts true and false as well as the integers 0 and 1, and stores one byte holding 0 or
      // 1.
      if (v.is_boolean()) out.bytes.push_back(v.get<bool>() ? 1 : 0);
      else if (v.is_number_integer() && (v.get<std::int64_t>() == 0 || v.get<std::int64_t>() == 1))
        out.bytes.push_back(static_cast<std::uint8_t>(v.get<std::int64_t>()));
      else bad_fill(v, type);
      break;
    case DataTypeKind::Int8: put_int<std::int8_t>(out.bytes, v, type); break;
    case DataTypeKind::Int16: put_int<std::int16_t>(out.bytes, v, type); break;
    case DataTypeKind::Int32: put_int<std::int32_t>(out.bytes, v, type); break;
    case DataTypeKind::Int64: put_int<std::int64_t>(out.bytes, v, type); break;
    case DataTypeKind::UInt8: put_int<std::uint8_t>(out.bytes, v, type); break;
    case DataTypeKind::UInt16: put_int<std::uint16_t>(out.bytes, v, type); break;
    case DataTypeKind::UInt32: put_int<std::uint32_t>(out.bytes, v, type); break;
    case DataTypeKind::UInt64: put_int<std::uint64_t>(out.bytes, v, type); break;
    case DataTypeKind::Float16: put_float(out.bytes, v, type, 2, v3); break;
    case DataTypeKind::Float32: put_float(out.bytes, v, type, 4, v3); break;
    case DataTypeKind::Float64: put_float(out.bytes, v, type, 8, v3); break;
    case DataTypeKind::Complex64:
    case DataTypeKind::Complex128: {
      // Each part is half the element: 4 bytes for complex64, 8 for complex128.
      const std::size_t part = type.size() / 2;
      if (v.is_number() || v.is_string()) {
        // A lone number is the real part.
        put_float(out.bytes, v, type, part, v3);
        // The zero imaginary part brings the value to the full element size, so 1.5 as complex64
        // still fills 8 bytes.
        put_float(out.bytes, Json(0.0), type, part, v3);
        break;
      }
      if (!v.is_array() || v.size() != 2) bad_fill(v, type, "expected [real, imaginary]");
      put_float(out.bytes, v[0], type, part, v3);
      put_float(out.bytes, v[1], type, part, v3);
      break;
    }
    case DataTypeKind::String:
      // Null and the integer 0 both stand for empty text; the bytes stay empty for strings.
      if (v.is_string()) out.text = v.get<std::string>();
      else if (!v.is_null() && !(v.is_number_integer() && v.get<std::int64_t>() == 0)) bad_fill(v, type);
      break;
    case DataTypeKind::Unknown:
      // Kept as nothing: an array of such a type can be opened and named, never decoded.
      break;
  }
  return out;
}

}  // namespace

// Accepts the name as plain text or as the "name" member of an object. An unrecognised name is
// kept with the Unknown kind, so it can still be shown.
DataType DataType::from_v3(const Json& value) {
  std::string name;
  if (value.is_string()) name = value.get<std::string>();
  else if (value.is_object() && value.contains("name") && value["name"].is_string()) name = value["name"].get<std::string>();
  else throw Failure("invalid data_type " + value.dump());
  for (const auto& n : kNamed)
    if (name == n.v3) return DataType(n.kind, name, {}, n.size);
  return DataType(DataTypeKind::Unknown, name, {}, 0);
}

// The kind and size from from_v2 are the same for "<i4" and ">i4", so the byte order has to be
// asked for here. Structured dtypes and the prefixes '<', '|' and '=' answer false.
bool v2_dtype_is_big_endian(const Json& dtype) {
  return dtype.is_string() && !dtype.get_ref<const std::string&>().empty() &&
         dtype.get_ref<const std::string&>()[0] == '>';
}

DataType DataType::from_v2(const Json& dtype, bool vlen_utf8_filter) {
  if (!dtype.is_string()) {
    // Structured dtypes (lists of fields) have no version 3 name.
    return DataType(DataTypeKind::Unknown, std::nullopt, dtype.dump(), 0);
  }
  const std::string s = dtype.get<std::string>();
  if (s.size() >= 2 && (s[0] == '<' || s[0] == '>' || s[0] == '|' || s[0] == '=')) {
    const std::string body = s.substr(1);
    // An object dtype doesn't say what its elements are; only the vlen-utf8 filter identifies them
    // as text.
    if (body == "O") {
      if (vlen_utf8_filter) return DataType(DataTypeKind::String, std::string("string"), s, 0);
      return DataType(DataTypeKind::Unknown, std::nullopt, s, 0);
    }
    struct V2 {
      const char* body;
      DataTypeKind kind;
    };
    static constexpr V2 kV2[] = {
        {"b1", DataTypeKind::Bool},     {"i1", DataTypeKind::Int8},      {"i2", DataTypeKind::Int16},
        {"i4", DataTypeKind::Int32},    {"i8", DataTypeKind::Int64},     {"u1", DataTypeKind::UInt8},
        {"u2", DataTypeKind::UInt16},   {"u4", DataTypeKind::UInt32},    {"u8", DataTypeKind::UInt64},
        {"f2", DataTypeKind::Float16},  {"f4", DataTypeKind::Float32},   {"f8", DataTypeKind::Float64},
        {"c8", DataTypeKind::Complex64}, {"c16", DataTypeKind::Complex128},
    };
    for (const auto& e : kV2) {
      if (body == e.body) {
        // Used without a null check, so each kind in kV2 must also have a row in kNamed. For ">f4"
        // the body "f4" finds Float32, which yields the name "float32" and size 4.
        const Named* n = by_kind(e.kind);
        return DataType(e.kind, std::string(n->v3), s, n->size);
      }
    }
  }
  return DataType(DataTypeKind::Unknown, std::nullopt, s, 0);
}

// Throws for types from version 2 that matched nothing. An Unknown type from version 3 has its
// name and passes.
const std::string& DataType::require_v3_name() const {
  if (!v3_name_) throw Failure("Array data type must have a V3 name");
  return *v3_name_;
}

std::string DataType::display_name() const {
  if (v3_name_) return *v3_name_;
  return v2_name_;
}

// True for empty bytes too, so for text it says nothing about the fill value. A floating-point
// -0.0 gives false because its sign bit is set.
bool FillValue::all_zero_bytes() const {
  for (auto b : bytes)
    if (b != 0) return false;
  return true;
}

// The flag decides two things: version 3 accepts hex bit patterns for floats, and version 2
// accepts null for every type.
FillValue fill_value_from_v3(const Json& value, const DataType& type) { return fill_value(value, type, true); }
FillValue fill_value_from_v2(const Json& value, const DataType& type) { return fill_value(value, type, false); }

}  // namespace vorla::zarr
