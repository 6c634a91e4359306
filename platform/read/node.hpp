#pragma once
// The two kinds of tree the readers walk, behind one small interface, so that every reader is
// written once. They differ in three places only: which keys name fields (JSON: texts; buffered:
// texts, byte strings and 8-/64-bit unsigned indexes), which keys name variants, and the text of the
// "too many elements" failure.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/read/error.hpp"
#include "platform/read/packed.hpp"
#include "platform/read/value.hpp"

namespace vorla::read {

enum class Shape { Null, Bool, Unsigned, Signed, Float, String, Bytes, Seq, Map };

inline std::optional<std::size_t> find_name(std::string_view name,
                                            std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return std::nullopt;
}

// What a map key of a tagged value stands for.
enum class TagKey { Tag, Content, Other };

class JsonNode {
 public:
  using Key = std::string;
  explicit JsonNode(const Json& j) : j_(&j) {}

  const Json& json() const { return j_ ? *j_ : own_; }
  // The array of a packed list (packed.hpp), nothing for any other value.
  std::optional<PackedView> packed() const { return packed_of(json()); }
  Shape shape() const {
    const Json& j = json();
    switch (j.type()) {
      case Json::value_t::boolean: return Shape::Bool;
      case Json::value_t::number_unsigned: return Shape::Unsigned;
      case Json::value_t::number_integer:
        return j.get<std::int64_t>() < 0 ? Shape::Signed : Shape::Unsigned;
      case Json::value_t::number_float: return Shape::Float;
      case Json::value_t::string: return Shape::String;
      case Json::value_t::binary: return packed() ? Shape::Seq : Shape::Bytes;
      case Json::value_t::array: return Shape::Seq;
      case Json::value_t::object: return Shape::Map;
      default: return Shape::Null;
    }
  }
  bool as_bool() const { return json().get<bool>(); }
  std::uint64_t as_unsigned() const {
    return json().is_number_unsigned() ? json().get<std::uint64_t>()
                                       : static_cast<std::uint64_t>(json().get<std::int64_t>());
  }
  std::int64_t as_signed() const { return json().get<std::int64_t>(); }
  double as_float() const { return json().get<double>(); }
  std::string_view as_string() const { return json().get_ref<const std::string&>(); }
  std::size_t size() const {
    if (auto p = packed()) return p->size;
    return json().size();
  }
  JsonNode at(std::size_t i) const {
    if (auto p = packed()) return JsonNode(p->json_at(i), Element{});
    return JsonNode(json()[i]);
  }
  template <class F>
  void for_each_entry(F&& f) const {
    for (auto it = json().begin(); it != json().end(); ++it) f(it.key(), JsonNode(it.value()));
  }

  std::string unexpected() const {
    switch (shape()) {
      case Shape::Null: return std::string(kUnit);
      case Shape::Bool: return describe_bool(as_bool());
      case Shape::Unsigned: return describe_unsigned(as_unsigned());
      case Shape::Signed: return describe_signed(as_signed());
      case Shape::Float: return describe_float(as_float());
      case Shape::String: return describe_string(as_string());
      case Shape::Bytes: return std::string(kBytes);
      case Shape::Seq: return std::string(kSeq);
      case Shape::Map: return std::string(kMap);
    }
    return {};
  }

  static std::optional<std::size_t> field_index(const Key& key,
                                                std::span<const std::string_view> names) {
    return find_name(key, names);
  }
  static std::size_t variant_index(const Key& key, std::span<const std::string_view> names) {
    if (auto i = find_name(key, names)) return *i;
    throw unknown_variant(key, names);
  }
  static TagKey tag_key(const Key& key, std::string_view tag, std::string_view content) {
    return key == tag ? TagKey::Tag : key == content ? TagKey::Content : TagKey::Other;
  }
  static Error too_long(std::size_t length, std::size_t /*consumed*/) {
    return invalid_length(length, "fewer elements in array");
  }
  // This node as the kind's name in the array form of a tagged value.
  std::size_t variant_of(std::span<const std::string_view> names) const {
    if (shape() != Shape::String) throw invalid_type(unexpected(), "variant identifier");
    return variant_index(json().get_ref<const std::string&>(), names);
  }

 private:
  struct Element {};
  // An element of a packed list, which has no node of its own in the tree.
  JsonNode(Json element, Element) : j_(nullptr), own_(std::move(element)) {}

  const Json* j_;
  Json own_;
};

class ValueNode {
 public:
  using Key = Value;
  explicit ValueNode(const Value& v) : v_(&v) {}
  // A node of a tree that this read is the last to see: JSON values made from it take the arrays
  // of its packed lists over (to_json, JsonTransfer::TakeArrays). Each part of the tree must then
  // be read once.
  static ValueNode read_once(const Value& v) {
    ValueNode n(v);
    n.transfer_ = JsonTransfer::TakeArrays;
    return n;
  }
  JsonTransfer transfer() const { return transfer_; }

  const Value& value() const { return v_ ? *v_ : own_; }
  std::optional<PackedView> packed() const { return value().packed(); }
  Shape shape() const {
    const Value& v = value();
    switch (v.kind()) {
      case Value::Kind::Null: return Shape::Null;
      case Value::Kind::Bool: return Shape::Bool;
      case Value::Kind::F64: return Shape::Float;
      case Value::Kind::Str: return Shape::String;
      case Value::Kind::Bytes: return Shape::Bytes;
      case Value::Kind::Seq: return Shape::Seq;
      case Value::Kind::Map: return Shape::Map;
      default: return v.is_unsigned() ? Shape::Unsigned : Shape::Signed;
    }
  }
  bool as_bool() const { return value().as_bool(); }
  std::uint64_t as_unsigned() const { return value().as_unsigned(); }
  std::int64_t as_signed() const { return value().as_signed(); }
  double as_float() const { return value().as_float(); }
  std::string_view as_string() const { return value().as_string(); }
  std::size_t size() const {
    return value().kind() == Value::Kind::Seq ? value().seq_size() : value().as_map().size();
  }
  ValueNode at(std::size_t i) const {
    if (auto p = packed()) {
      return ValueNode(p->is_float() ? Value::floating(p->f64(i)) : Value::integer(p->i64(i)),
                       Element{});
    }
    return child(value().as_seq()[i]);
  }
  template <class F>
  void for_each_entry(F&& f) const {
    for (const auto& [k, v] : value().as_map()) f(k, child(v));
  }
  std::string unexpected() const { return value().unexpected(); }

  static std::optional<std::size_t> field_index(const Key& key,
                                                std::span<const std::string_view> names) {
    switch (key.kind()) {
      case Value::Kind::Str:
      case Value::Kind::Bytes: return find_name(key.as_string(), names);
      case Value::Kind::U8:
      case Value::Kind::U64:
        if (key.as_unsigned() < names.size()) return static_cast<std::size_t>(key.as_unsigned());
        return std::nullopt;
      default: throw invalid_type(key.unexpected(), "field identifier");
    }
  }
  static std::size_t variant_index(const Key& key, std::span<const std::string_view> names) {
    switch (key.kind()) {
      case Value::Kind::Str:
      case Value::Kind::Bytes:
        if (auto i = find_name(key.as_string(), names)) return *i;
        throw unknown_variant(key.as_string(), names);
      case Value::Kind::U8:
      case Value::Kind::U64:
        if (key.as_unsigned() < names.size()) return static_cast<std::size_t>(key.as_unsigned());
        throw invalid_value(key.unexpected(),
                            "variant index 0 <= i < " + std::to_string(names.size()));
      default: throw invalid_type(key.unexpected(), "variant identifier");
    }
  }
  static TagKey tag_key(const Key& key, std::string_view tag, std::string_view content) {
    if (key.kind() != Value::Kind::Str && key.kind() != Value::Kind::Bytes) return TagKey::Other;
    return key.as_string() == tag       ? TagKey::Tag
           : key.as_string() == content ? TagKey::Content
                                        : TagKey::Other;
  }
  static Error too_long(std::size_t length, std::size_t consumed) {
    return invalid_length(length, elements_in_sequence(consumed));
  }
  std::size_t variant_of(std::span<const std::string_view> names) const {
    return variant_index(value(), names);
  }

 private:
  struct Element {};
  // An element of a packed list, which has no value of its own in the tree.
  ValueNode(Value element, Element) : v_(nullptr), own_(std::move(element)) {}
  ValueNode child(const Value& v) const {
    ValueNode n(v);
    n.transfer_ = transfer_;
    return n;
  }

  const Value* v_;
  Value own_;
  JsonTransfer transfer_ = JsonTransfer::CopyArrays;
};

}  // namespace vorla::read
