#pragma once
// Numeric lists held as one array. A host list whose elements are all floats, or all integers in
// the signed 64-bit range, is buffered as one contiguous array of numbers instead of one tree node
// per element, and stays packed in the JSON value made from it (as a binary value with a subtype
// of ours: nothing else puts binary values into request JSON, which refuses byte strings).
// The readers present a packed list as the list it stands for, element by element, with every rule
// and message unchanged; typed columns are read from it in one pass. JSON writers expand it first.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorla::read {

using Json = nlohmann::ordered_json;

// F32 holds floats whose every value a 32-bit float represents exactly (data that went through
// 32 bits on its way, the usual case), at half the memory; they read as the same doubles.
enum class PackedKind : std::uint8_t { F64, F32, I64 };

constexpr std::size_t packed_width(PackedKind kind) { return kind == PackedKind::F32 ? 4 : 8; }

// One packed list as its readers see it. A non-finite float element is the float itself, in a
// buffered value and in JSON alike: a host list of floats with gaps (NaN) reads as those floats.
// Only the JSON writers (unpacked) turn it into null, since JSON text has no NaN or infinities.
struct PackedView {
  PackedKind kind = PackedKind::F64;
  const std::uint8_t* data = nullptr;  // packed_width(kind) bytes per element, native order
  std::size_t size = 0;
  // Known to hold no NaN or infinity (its maker checked while filling it); false when unknown.
  bool all_finite = false;

  bool is_float() const { return kind != PackedKind::I64; }
  // A float element (F64 or F32).
  double f64(std::size_t i) const {
    if (kind == PackedKind::F32) {
      float f;
      std::memcpy(&f, data + 4 * i, 4);
      return f;
    }
    double d;
    std::memcpy(&d, data + 8 * i, 8);
    return d;
  }
  std::int64_t i64(std::size_t i) const {
    std::int64_t v;
    std::memcpy(&v, data + 8 * i, 8);
    return v;
  }
  // Element i as the JSON value the unpacked list would hold.
  Json json_at(std::size_t i) const;
};

// The packed list a JSON value holds, if it is one.
std::optional<PackedView> packed_of(const Json& j);
// A JSON value holding a packed list of `size` elements.
Json packed_json(PackedKind kind, const std::uint8_t* data, std::size_t size, bool all_finite);
// A JSON value holding the packed list whose array is `bytes` (taken over, not copied).
Json packed_json(PackedKind kind, std::vector<std::uint8_t>&& bytes, bool all_finite);
// A deep copy of `j` in which every packed list is written out as an array and every non-finite
// float (kept by lists, see value.hpp) is null, for the writers of JSON text and of other languages.
Json unpacked(const Json& j);

}  // namespace vorla::read
