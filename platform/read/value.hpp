#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/read/packed.hpp"

namespace vorla::read {

using Json = nlohmann::ordered_json;

// Whether to_json copies the arrays of packed lists or takes them over. Taking is for a buffered
// tree that is read once and then dropped (a request's plot): a packed list that no other value
// shares gives its array to the JSON value instead of copying it, and reading it afterwards is a
// logic error. A list shared with another value is copied either way.
enum class JsonTransfer { CopyArrays, TakeArrays };

class Value;

// A buffered value as a JSON value: map keys must be texts ("a string key"), byte strings are
// refused ("any valid JSON value"). NaN and the infinities become null, except as elements of a
// list, which keep them for the readers (JSON text gets null through unpacked()). Throws
// read::Error.
Json to_json(const Value& v, JsonTransfer transfer = JsonTransfer::CopyArrays);

namespace detail {
Json to_json_at(const Value& v, JsonTransfer transfer, bool in_list);
}

// A buffered value: what a host (Python) object is read into before record declarations read it.
// Integers keep the width they were buffered with, because record keys treat 8-bit and 64-bit
// unsigned integers as field indexes and the other widths as errors.
class Value {
 public:
  enum class Kind { Null, Bool, U8, U16, U32, U64, I8, I16, I32, I64, F64, Str, Bytes, Seq, Map };
  using Seq = std::vector<Value>;
  using Map = std::vector<std::pair<Value, Value>>;

  Value() = default;
  static Value null() { return Value(); }
  static Value boolean(bool b);
  // The smallest of the 8/16/32/64-bit widths, unsigned when not negative.
  static Value integer(std::int64_t v);
  static Value unsigned_integer(std::uint64_t v);
  static Value with_kind(Kind k, std::uint64_t bits);  // an integer of an exact width
  static Value floating(double v);
  static Value string(std::string s);
  static Value bytes(std::string b);
  static Value seq(Seq items);
  // A list of numbers of one kind held as one array (packed.hpp): `bytes` holds
  // `size * packed_width(kind)` bytes filled by the caller, who may vouch that no float element
  // is NaN or infinite (readers then skip that check).
  static Value packed(PackedKind kind, std::vector<std::uint8_t> bytes, std::size_t size,
                      bool all_finite = false);
  static Value map(Map entries);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_unsigned() const { return kind_ >= Kind::U8 && kind_ <= Kind::U64; }
  bool is_signed() const { return kind_ >= Kind::I8 && kind_ <= Kind::I64; }
  bool as_bool() const { return std::get<bool>(data_); }
  std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(data_); }
  std::int64_t as_signed() const { return std::get<std::int64_t>(data_); }
  double as_float() const { return std::get<double>(data_); }
  // Text of a Str or Bytes value.
  const std::string& as_string() const { return std::get<std::string>(data_); }
  // The elements of a list; a packed list makes its element values on first use.
  const Seq& as_seq() const;
  // The array of a packed list, nothing for any other value.
  std::optional<PackedView> packed() const;
  // The number of elements of a list.
  std::size_t seq_size() const;
  const Map& as_map() const { return *std::get<std::shared_ptr<Map>>(data_); }

  // The description of this value in the type and value message forms.
  std::string unexpected() const;

 private:
  struct Packed {
    PackedKind kind;
    // Handed over to a JSON value by to_json(..., JsonTransfer::TakeArrays) when nothing else
    // shares this list; `taken` then marks it as gone.
    mutable std::vector<std::uint8_t> bytes;
    mutable bool taken = false;
    std::size_t size;
    bool all_finite;
    mutable std::once_flag expand_once;
    mutable Seq expanded;
  };
  friend Json detail::to_json_at(const Value& v, JsonTransfer transfer, bool in_list);

  Kind kind_ = Kind::Null;
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string,
               std::shared_ptr<Seq>, std::shared_ptr<Map>, std::shared_ptr<const Packed>>
      data_;
};

}  // namespace vorla::read
