/*
 * Builds tagged values from host data and turns them into JSON. Each factory sets a kind and a
 * variant member that must agree, because the accessors fetch the variant by type and std::get
 * throws on a mismatch. Lists have two forms under one kind: a shared vector of values, or a
 * shared numeric array that as_seq() expands when first asked. Conversion walks the tree
 * recursively and can move a numeric array out once, after which packed() throws for it.
 */
#include "platform/read/value.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "platform/read/error.hpp"

namespace vorla::read {

Value Value::boolean(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.data_ = b;
  return v;
}

Value Value::unsigned_integer(std::uint64_t u) {
  // The bounds are inclusive: 255 is U8, 256 is U16 and 65536 is U32.
  Kind k = u <= 0xff ? Kind::U8 : u <= 0xffff ? Kind::U16 : u <= 0xffffffffu ? Kind::U32 : Kind::U64;
  return with_kind(k, u);
}

Value Value::integer(std::int64_t i) {
  if (i >= 0) return unsigned_integer(static_cast<std::uint64_t>(i));
  // Only negative numbers get here, so -128 is I8 while -129 needs I16.
  Kind k = i >= -0x80 ? Kind::I8 : i >= -0x8000 ? Kind::I16 : i >= -0x80000000LL ? Kind::I32 : Kind::I64;
  // The cast wraps modulo 2^64 and with_kind() casts back, so -1 survives the trip.
  return with_kind(k, static_cast<std::uint64_t>(i));
}

Value Value::with_kind(Kind k, std::uint64_t bits) {
  Value v;
  v.kind_ = k;
  // Depends on U8 to U64 being adjacent in the enum. The bits are not masked to the width, so the
  // caller passes a number that fits the kind.
  if (k >= Kind::U8 && k <= Kind::U64)
    v.data_ = bits;
  else
    v.data_ = static_cast<std::int64_t>(bits);
  return v;
}

Value Value::floating(double d) {
  Value v;
  v.kind_ = Kind::F64;
  v.data_ = d;
  return v;
}

Value Value::string(std::string s) {
  Value v;
  v.kind_ = Kind::Str;
  v.data_ = std::move(s);
  return v;
}

Value Value::bytes(std::string b) {
  Value v;
  v.kind_ = Kind::Bytes;
  v.data_ = std::move(b);
  return v;
}

Value Value::seq(Seq items) {
  Value v;
  v.kind_ = Kind::Seq;
  v.data_ = std::make_shared<Seq>(std::move(items));
  return v;
}

Value Value::packed(PackedKind kind, std::vector<std::uint8_t> bytes, std::size_t size,
                    bool all_finite) {
  auto p = std::make_shared<Packed>();
  p->kind = kind;
  p->bytes = std::move(bytes);
  p->size = size;
  // Integers cannot be NaN or infinite, so the flag holds for I64 whatever the caller passed.
  p->all_finite = all_finite || kind == PackedKind::I64;
  Value v;
  v.kind_ = Kind::Seq;
  v.data_ = std::shared_ptr<const Packed>(std::move(p));
  return v;
}

// The view borrows the array: it is good only while some value still owns the list and the array
// has not been taken.
std::optional<PackedView> Value::packed() const {
  const auto* p = std::get_if<std::shared_ptr<const Packed>>(&data_);
  if (!p) return std::nullopt;
  if ((*p)->taken) throw std::logic_error("a packed list was read after its array was handed over");
  PackedView view;
  view.kind = (*p)->kind;
  view.data = (*p)->bytes.data();
  view.size = (*p)->size;
  view.all_finite = (*p)->all_finite;
  return view;
}

std::size_t Value::seq_size() const {
  // Asking the packed form first gives the size without expanding the elements.
  if (auto p = packed()) return p->size;
  return as_seq().size();
}

const Value::Seq& Value::as_seq() const {
  const auto* packed_list = std::get_if<std::shared_ptr<const Packed>>(&data_);
  if (!packed_list) return *std::get<std::shared_ptr<Seq>>(data_);
  const Packed& p = **packed_list;
  // Copies of a value share one Packed, so the expansion runs once even with concurrent readers.
  // Elements are narrowed again by integer(): a packed 5 becomes a U8 value.
  std::call_once(p.expand_once, [&] {
    const PackedView view = *packed();
    p.expanded.reserve(view.size);
    for (std::size_t i = 0; i < view.size; ++i)
      p.expanded.push_back(view.is_float() ? floating(view.f64(i)) : integer(view.i64(i)));
  });
  return p.expanded;
}

Value Value::map(Map entries) {
  Value v;
  v.kind_ = Kind::Map;
  v.data_ = std::make_shared<Map>(std::move(entries));
  return v;
}

std::string Value::unexpected() const {
  switch (kind_) {
    case Kind::Null: return std::string(kUnit);
    case Kind::Bool: return describe_bool(as_bool());
    case Kind::U8:
    case Kind::U16:
    case Kind::U32:
    case Kind::U64: return describe_unsigned(as_unsigned());
    case Kind::I8:
    case Kind::I16:
    case Kind::I32:
    case Kind::I64: return describe_signed(as_signed());
    case Kind::F64: return describe_float(as_float());
    case Kind::Str: return describe_string(as_string());
    case Kind::Bytes: return std::string(kBytes);
    case Kind::Seq: return std::string(kSeq);
    case Kind::Map: return std::string(kMap);
  }
  return {};
}

Json to_json(const Value& v, JsonTransfer transfer) {
  return detail::to_json_at(v, transfer, false);
}

Json detail::to_json_at(const Value& v, JsonTransfer transfer, bool in_list) {
  switch (v.kind()) {
    case Value::Kind::Null: return nullptr;
    case Value::Kind::Bool: return v.as_bool();
    case Value::Kind::U8:
    case Value::Kind::U16:
    case Value::Kind::U32:
    case Value::Kind::U64: return v.as_unsigned();
    case Value::Kind::I8:
    case Value::Kind::I16:
    case Value::Kind::I32:
    case Value::Kind::I64: return v.as_signed();
    case Value::Kind::F64:
      // A list element keeps its value, as a packed list does: the readers of float lists then
      // see the gaps (NaN) the host's list has. A lone value stays null, as it always was.
      if (!in_list && !std::isfinite(v.as_float())) return nullptr;
      return v.as_float();
    case Value::Kind::Str: return v.as_string();
    case Value::Kind::Bytes: throw invalid_type(kBytes, "any valid JSON value");
    case Value::Kind::Seq: {
      if (const auto* shared = std::get_if<std::shared_ptr<const Value::Packed>>(&v.data_)) {
        const Value::Packed& p = **shared;
        // Moving is possible through a const list because its bytes are mutable. An array that was
        // already taken falls through to packed(), which throws.
        if (transfer == JsonTransfer::TakeArrays && shared->use_count() == 1 && !p.taken) {
          p.taken = true;
          return packed_json(p.kind, std::move(p.bytes), p.all_finite);
        }
        const PackedView view = *v.packed();
        return packed_json(view.kind, view.data, view.size, view.all_finite);
      }
      Json out = Json::array();
      // Passing true keeps NaN in [NaN], while the map branch passes false, so {"a": NaN} gives
      // null even when that map sits inside a list.
      for (const Value& e : v.as_seq()) out.push_back(to_json_at(e, transfer, true));
      return out;
    }
    case Value::Kind::Map: {
      Json out = Json::object();
      // The object's entries are pairs with a const key, which its vector copies (values and
      // their arrays included) instead of moving when it grows: room for all of them first.
      out.get_ref<Json::object_t&>().reserve(v.as_map().size());
      for (const auto& [k, e] : v.as_map()) {
        if (k.kind() != Value::Kind::Str) throw invalid_type(k.unexpected(), "a string key");
        // A repeated key finds the entry already there, so the last value wins in the first one's
        // position.
        out[k.as_string()] = to_json_at(e, transfer, false);
      }
      return out;
    }
  }
  return nullptr;
}

}  // namespace vorla::read
