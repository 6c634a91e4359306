/*
 * Stores a numeric list inside a JSON binary value and reads it back. The binary subtype alone
 * records the number type, the width and whether the floats are known to be finite, so packed_json
 * and packed_of must agree on the constants. For writers, unpacked copies a tree, then walks the
 * copy and replaces each packed list with an array of its json_at elements.
 */
#include "platform/read/packed.hpp"

#include <utility>

namespace vorla::read {
namespace {

// Binary subtypes that mark packed lists; float lists known to be all finite have their own.
constexpr std::uint64_t kF64Subtype = 0x766f726c6101;
constexpr std::uint64_t kI64Subtype = 0x766f726c6102;
constexpr std::uint64_t kF32Subtype = 0x766f726c6103;
constexpr std::uint64_t kFiniteF64Subtype = 0x766f726c6104;
constexpr std::uint64_t kFiniteF32Subtype = 0x766f726c6105;

// The flag is ignored for I64, as integers are finite anyway; packed_of reports those lists as all
// finite.
constexpr std::uint64_t subtype_of(PackedKind kind, bool all_finite) {
  switch (kind) {
    case PackedKind::F64: return all_finite ? kFiniteF64Subtype : kF64Subtype;
    case PackedKind::F32: return all_finite ? kFiniteF32Subtype : kF32Subtype;
    case PackedKind::I64: return kI64Subtype;
  }
  return 0;
}

}  // namespace

Json PackedView::json_at(std::size_t i) const {
  if (kind == PackedKind::I64) {
    const std::int64_t v = i64(i);
    // Non-negative integers are unsigned in JSON made from buffered values.
    if (v >= 0) return Json(static_cast<std::uint64_t>(v));
    return Json(v);
  }
  return Json(f64(i));
}

std::optional<PackedView> packed_of(const Json& j) {
  if (!j.is_binary()) return std::nullopt;
  const auto& b = j.get_binary();
  if (!b.has_subtype()) return std::nullopt;
  PackedView v;
  switch (b.subtype()) {
    case kFiniteF64Subtype: v.all_finite = true; [[fallthrough]];
    case kF64Subtype: v.kind = PackedKind::F64; break;
    case kFiniteF32Subtype: v.all_finite = true; [[fallthrough]];
    case kF32Subtype: v.kind = PackedKind::F32; break;
    case kI64Subtype: v.kind = PackedKind::I64; v.all_finite = true; break;
    default: return std::nullopt;
  }
  // The view borrows the bytes inside `j`, so it must not outlive that value or a change to it.
  v.data = b.data();
  v.size = b.size() / packed_width(v.kind);
  return v;
}

Json packed_json(PackedKind kind, const std::uint8_t* data, std::size_t size, bool all_finite) {
  return Json::binary(std::vector<std::uint8_t>(data, data + packed_width(kind) * size),
                      subtype_of(kind, all_finite));
}

Json packed_json(PackedKind kind, std::vector<std::uint8_t>&& bytes, bool all_finite) {
  return Json::binary(std::move(bytes), subtype_of(kind, all_finite));
}

static void expand_in_place(Json& j) {
  if (auto p = packed_of(j)) {
    // Built apart from `j`, because `p` points into the bytes of `j` until the assignment below
    // replaces them.
    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve(p->size);
    for (std::size_t i = 0; i < p->size; ++i) {
      Json e = p->json_at(i);
      // Applies the null rule below to the element: F64 [1.5, NaN] becomes [1.5, null].
      expand_in_place(e);
      out.push_back(std::move(e));
    }
    j = std::move(out);
    return;
  }
  if (j.is_number_float() && !std::isfinite(j.get<double>())) {
    j = nullptr;
    return;
  }
  if (j.is_array() || j.is_object())
    for (Json& e : j) expand_in_place(e);
}

Json unpacked(const Json& j) {
  Json out = j;
  expand_in_place(out);
  return out;
}

}  // namespace vorla::read
