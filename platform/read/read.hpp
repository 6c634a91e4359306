#pragma once
// The reading kit: a record, a tagged value or a name is declared once, and read from a JSON value
// (layer parameters), from a buffered Value, or from a host (Python) object, with the exact reader
// messages. Declarations sit beside the type, as a `describe` function found by argument-dependent
// lookup:
//
//   struct BarParams {                      // a record: fields in declaration order
//     std::string id;                       //   required: absent -> "missing field `id`"
//     float width = 1.0f;                   //   defaulted: absent (object or short array) -> 1.0
//     std::optional<MarginParams> bounds;   //   optional: absent key -> none; an array must reach it
//     UnitsMode unit = UnitsMode::Pixels;
//     std::optional<ColorMode> fill;        //   JSON null -> none
//   };
//   constexpr auto describe(read::Tag<BarParams>) {
//     return read::record<BarParams>("BarParams",
//         read::required("id", &BarParams::id), read::defaulted("width", &BarParams::width),
//         read::optional("bounds", &BarParams::bounds), read::defaulted("unit", &BarParams::unit),
//         read::optional("fill", &BarParams::fill));
//   }
//
//   enum class UnitsMode : std::uint32_t { Pixels, Data, Normalized };   // a name: "Data" or
//   constexpr auto describe(read::Tag<UnitsMode>) {                      // {"Data": null}
//     return read::names<UnitsMode>("UnitsMode", "Pixels", "Data", "Normalized");
//   }
//
//   struct ColorMode {                      // a tagged value: alternative i is kind i's content
//     std::variant<read::Tuple<std::uint8_t, 3>, InstancedRgbParams, ...> value;
//   };
//   constexpr auto describe(read::Tag<ColorMode>) {
//     return read::tagged("ColorMode", "color_mode", "color_params", &ColorMode::value,
//                         "UniformRgb", "InstancedRgb", ...);
//   }
//
//   BarParams p = read::unwrap_json<BarParams>(layer_params);   // ends the call on failure
//   BarParams q = read::from_json<BarParams>(json);             // throws read::Error
//
// Members keep their initialisers until read; a record must be default-constructible. Numbers are
// range-checked by their C++ type (std::uint8_t refuses 256 with "invalid value: integer `256`,
// expected u8"). `read::Tuple<T, N>` reads as "a tuple of size N", std::array<T, N> as "an array of
// length N". A type with its own rules (typed numeric columns) specialises `read::Reader<T>` with
//   template <class N> static T read(const N& node);   // N: JsonNode or ValueNode (node.hpp)
// and optionally `static T read_host(const Host&)`; without it, host objects are buffered first.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/read/error.hpp"
#include "platform/read/host.hpp"
#include "platform/read/node.hpp"
#include "platform/read/value.hpp"

namespace vorla::read {

template <class T>
struct Tag {};

// ---- declarations --------------------------------------------------------------------------------

enum class Presence { Required, Optional, Defaulted };

template <class T, class M>
struct Field {
  std::string_view name;
  M T::*member;
  Presence presence;
};

template <class T, class M>
struct Flatten {
  M T::*member;
};

template <class T, class M>
constexpr Field<T, M> required(std::string_view name, M T::*member) {
  return {name, member, Presence::Required};
}
// Absent from an object: the member keeps its initial value. A short array must still reach it.
template <class T, class M>
constexpr Field<T, M> optional(std::string_view name, M T::*member) {
  return {name, member, Presence::Optional};
}
// Absent from an object or past the end of an array: the member keeps its initial value.
template <class T, class M>
constexpr Field<T, M> defaulted(std::string_view name, M T::*member) {
  return {name, member, Presence::Defaulted};
}
// A tagged value whose two keys are read as keys of the enclosing record (host objects only).
template <class T, class M>
constexpr Flatten<T, M> flatten(M T::*member) {
  return {member};
}

template <class T, class... Fs>
struct Record {
  std::string_view name;
  std::tuple<Fs...> fields;
};

template <class T, class... Fs>
constexpr Record<T, Fs...> record(std::string_view name, Fs... fields) {
  return {name, std::tuple<Fs...>(fields...)};
}

template <class T, class V, std::size_t N>
struct Tagged {
  std::string_view name, tag_key, content_key;
  V T::*member;
  std::array<std::string_view, N> kinds;
};

template <class T, class V, class... S>
constexpr Tagged<T, V, sizeof...(S)> tagged(std::string_view name, std::string_view tag_key,
                                            std::string_view content_key, V T::*member,
                                            S... kinds) {
  static_assert(std::variant_size_v<V> == sizeof...(S), "one kind name per variant alternative");
  return {name, tag_key, content_key, member, {std::string_view(kinds)...}};
}

template <class E, std::size_t N>
struct Names {
  std::string_view name;
  std::array<std::string_view, N> values;
};

template <class E, class... S>
constexpr Names<E, sizeof...(S)> names(std::string_view type_name, S... values) {
  return {type_name, {std::string_view(values)...}};
}

// A fixed-size sequence read as a tuple ("a tuple of size N").
template <class T, std::size_t N>
struct Tuple : std::array<T, N> {};

// ---- description traits --------------------------------------------------------------------------

template <class T>
concept Described = requires { describe(Tag<T>{}); };

template <class D>
struct DescKind {
  static constexpr int value = 0;
};
template <class T, class... Fs>
struct DescKind<Record<T, Fs...>> {
  static constexpr int value = 1;
};
template <class T, class V, std::size_t N>
struct DescKind<Tagged<T, V, N>> {
  static constexpr int value = 2;
};
template <class E, std::size_t N>
struct DescKind<Names<E, N>> {
  static constexpr int value = 3;
};

template <class T>
constexpr int desc_kind() {
  if constexpr (Described<T>)
    return DescKind<std::remove_cvref_t<decltype(describe(Tag<T>{}))>>::value;
  else
    return 0;
}

template <class T>
struct Reader;

template <class T, class N>
T read_node(const N& node) {
  return Reader<T>::read(node);
}

template <class T>
concept HostReadable = requires(const Host& h) { Reader<T>::read_host(h); };

template <class T>
T read_host_value(const Host& h) {
  if constexpr (HostReadable<T>) {
    return Reader<T>::read_host(h);
  } else {
    Value v = h.buffer();
    return Reader<T>::read(ValueNode(v));
  }
}

// The name of an enumeration value, as read and written.
template <class E>
  requires(desc_kind<E>() == 3)
constexpr std::string_view name_of(E e) {
  constexpr auto d = describe(Tag<E>{});
  auto i = static_cast<std::size_t>(e);
  return i < d.values.size() ? d.values[i] : std::string_view{};
}

// ---- entry points --------------------------------------------------------------------------------

template <class T>
T from_json(const Json& j) {
  try {
    return Reader<T>::read(JsonNode(j));
  } catch (const Error& e) {
    throw e.as_json();
  }
}

template <class T>
T from_value(const Value& v) {
  return Reader<T>::read(ValueNode(v));
}

template <class T>
T from_host(const Host& h) {
  return read_host_value<T>(h);
}

// Reads a JSON value or ends the call with the unwrap wrapping of the reader's diagnostic text.
template <class T>
T unwrap_json(const Json& j) {
  try {
    return from_json<T>(j);
  } catch (const Error& e) {
    fail_unwrap(e);
  }
}

// ---- shared rules --------------------------------------------------------------------------------

// The name rule: a text naming a value, or a one-entry map whose key names it and whose value is
// null.
template <class N>
std::size_t read_name_index(const N& n, std::span<const std::string_view> names) {
  switch (n.shape()) {
    case Shape::String: {
      std::string_view s = n.as_string();
      if (auto i = find_name(s, names)) return *i;
      throw unknown_variant(s, names);
    }
    case Shape::Map: {
      if (n.size() != 1) throw invalid_value(kMap, "map with a single key");
      std::size_t index = 0;
      n.for_each_entry([&](const typename N::Key& key, const N& value) {
        index = N::variant_index(key, names);
        if (value.shape() != Shape::Null) throw invalid_type(value.unexpected(), "unit");
      });
      return index;
    }
    default: throw invalid_type(n.unexpected(), "string or map");
  }
}

// The host enumeration rule: a str naming a value, or a one-entry mapping whose str key names it
// (its value is not looked at).
std::size_t read_host_name_index(const Host& h, std::span<const std::string_view> names);

// The integer conversion of a host object, range-checked for T.
template <class T>
T host_integer(const Host& h) {
  Host::Integer v = h.to_integer();
  auto overflow = [] {
    return Error::py_exception("OverflowError", "out of range integral type conversion attempted");
  };
  if (v.negative) {
    if constexpr (std::is_unsigned_v<T>) {
      throw overflow();
    } else {
      // -magnitude >= min(T)
      if (v.magnitude > static_cast<std::uint64_t>(-(std::numeric_limits<T>::min() + 1)) + 1)
        throw overflow();
      return static_cast<T>(-static_cast<std::int64_t>(v.magnitude - 1) - 1);
    }
  }
  if (v.magnitude > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) throw overflow();
  return static_cast<T>(v.magnitude);
}

// Rounds to the nearest 32-bit float; beyond its range gives the infinity of that sign.
inline float to_f32(double d) {
  if (std::isfinite(d) && std::fabs(d) >= 0x1.ffffffp127) return d < 0 ? -INFINITY : INFINITY;
  return static_cast<float>(d);
}

// ---- primitive readers ---------------------------------------------------------------------------

template <>
struct Reader<bool> {
  template <class N>
  static bool read(const N& n) {
    if (n.shape() != Shape::Bool) throw invalid_type(n.unexpected(), "a boolean");
    return n.as_bool();
  }
  static bool read_host(const Host& h) { return h.truth(); }
};

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else return "i64";
}

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct Reader<T> {
  template <class N>
  static T read(const N& n) {
    constexpr std::string_view name = integer_name<T>();
    switch (n.shape()) {
      case Shape::Unsigned: {
        std::uint64_t v = n.as_unsigned();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
          throw invalid_value(describe_unsigned(v), name);
        return static_cast<T>(v);
      }
      case Shape::Signed: {
        std::int64_t v = n.as_signed();
        if constexpr (std::is_unsigned_v<T>) {
          throw invalid_value(describe_signed(v), name);
        } else {
          if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()))
            throw invalid_value(describe_signed(v), name);
          return static_cast<T>(v);
        }
      }
      default: throw invalid_type(n.unexpected(), name);
    }
  }
  static T read_host(const Host& h) { return host_integer<T>(h); }
};

template <class T>
  requires std::is_floating_point_v<T>
struct Reader<T> {
  template <class N>
  static T read(const N& n) {
    double d;
    switch (n.shape()) {
      case Shape::Unsigned: d = static_cast<double>(n.as_unsigned()); break;
      case Shape::Signed: d = static_cast<double>(n.as_signed()); break;
      case Shape::Float: d = n.as_float(); break;
      default: throw invalid_type(n.unexpected(), std::is_same_v<T, float> ? "f32" : "f64");
    }
    if constexpr (std::is_same_v<T, float>) {
      // Integers go straight to the 32-bit float, not through a double rounding.
      if (n.shape() == Shape::Unsigned) return static_cast<float>(n.as_unsigned());
      if (n.shape() == Shape::Signed) return static_cast<float>(n.as_signed());
      return to_f32(d);
    } else {
      return d;
    }
  }
  static T read_host(const Host& h) {
    double d = h.to_double();
    if constexpr (std::is_same_v<T, float>) return to_f32(d);
    else return d;
  }
};

bool valid_utf8(std::string_view s);

template <>
struct Reader<std::string> {
  template <class N>
  static std::string read(const N& n) {
    if (n.shape() == Shape::String) return std::string(n.as_string());
    if constexpr (std::is_same_v<N, ValueNode>) {
      if (n.shape() == Shape::Bytes) {
        if (valid_utf8(n.as_string())) return std::string(n.as_string());
        throw invalid_value(kBytes, "a string");
      }
    }
    throw invalid_type(n.unexpected(), "a string");
  }
  static std::string read_host(const Host& h) {
    if (auto s = h.as_str()) return std::move(*s);
    throw Error::unexpected_type(h.type_name(), h.is_none(), "str");
  }
};

template <>
struct Reader<Json> {
  template <class N>
  static Json read(const N& n) {
    if constexpr (std::is_same_v<N, JsonNode>)
      return n.json();
    else
      return to_json(n.value(), n.transfer());
  }
};

template <class T>
struct Reader<std::optional<T>> {
  template <class N>
  static std::optional<T> read(const N& n) {
    if (n.shape() == Shape::Null) return std::nullopt;
    return read_node<T>(n);
  }
  static std::optional<T> read_host(const Host& h) {
    if (h.is_none()) return std::nullopt;
    return read_host_value<T>(h);
  }
};

// A packed element `e` as a T, when the element reader would give it without failing; the caller
// reads the element through its node otherwise, which gives the reader's own failure.
template <class T, class E>
bool packed_element(E e, T& out) {
  if constexpr (std::is_floating_point_v<E>) {
    if constexpr (std::is_floating_point_v<T>) {
      if constexpr (std::is_same_v<T, float> && std::is_same_v<E, float>)
        out = e;  // what to_f32 gives for a value a float holds exactly
      else if constexpr (std::is_same_v<T, float>)
        out = to_f32(static_cast<double>(e));
      else
        out = static_cast<double>(e);
      return true;
    } else {
      return false;
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    out = static_cast<T>(e);
    return true;
  } else {
    if (e < 0) {
      if constexpr (std::is_unsigned_v<T>) {
        return false;
      } else {
        if (e < static_cast<std::int64_t>(std::numeric_limits<T>::min())) return false;
      }
    } else if (static_cast<std::uint64_t>(e) >
               static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return false;
    }
    out = static_cast<T>(e);
    return true;
  }
}

template <class T, class E, class N>
void read_packed_as(const PackedView& p, const N& n, T* out) {
  for (std::size_t i = 0; i < p.size; ++i) {
    E e;
    std::memcpy(&e, p.data + sizeof(E) * i, sizeof(E));
    if (!packed_element(e, out[i])) out[i] = read_node<T>(n.at(i));
  }
}

// The packed array itself when its elements are already the T the element reader would give for
// each: the same type.
template <class T>
std::optional<std::vector<T>> packed_as_is(const PackedView& p) {
  constexpr PackedKind same = std::is_same_v<T, float>          ? PackedKind::F32
                              : std::is_same_v<T, double>       ? PackedKind::F64
                              : std::is_same_v<T, std::int64_t> ? PackedKind::I64
                                                                : PackedKind(0xff);
  if constexpr (same == PackedKind(0xff)) {
    return std::nullopt;
  } else {
    if (p.kind != same) return std::nullopt;
    static_assert(sizeof(T) == packed_width(same));
    const T* first = reinterpret_cast<const T*>(p.data);
    return std::vector<T>(first, first + p.size);
  }
}

// A packed list as a vector of T, element by element in order, as the element reader reads it.
template <class T, class N>
std::vector<T> read_packed(const PackedView& p, const N& n) {
  if (auto same = packed_as_is<T>(p)) return std::move(*same);
  std::vector<T> out(p.size);
  switch (p.kind) {
    case PackedKind::F32: read_packed_as<T, float>(p, n, out.data()); break;
    case PackedKind::F64: read_packed_as<T, double>(p, n, out.data()); break;
    case PackedKind::I64: read_packed_as<T, std::int64_t>(p, n, out.data()); break;
  }
  return out;
}

template <class T>
struct Reader<std::vector<T>> {
  template <class N>
  static std::vector<T> read(const N& n) {
    if (n.shape() != Shape::Seq) throw invalid_type(n.unexpected(), "a sequence");
    if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
      if (const std::optional<PackedView> p = n.packed()) return read_packed<T>(*p, n);
    }
    std::vector<T> out;
    std::size_t len = n.size();
    out.reserve(len);
    for (std::size_t i = 0; i < len; ++i) out.push_back(read_node<T>(n.at(i)));
    return out;
  }
  static std::vector<T> read_host(const Host& h) {
    auto items = h.as_sequence(true);
    if (!items) throw Error::unexpected_type(h.type_name(), h.is_none(), "Sequence");
    std::vector<T> out;
    out.reserve(items->size());
    for (const auto& item : *items) out.push_back(read_host_value<T>(*item));
    return out;
  }
};

// Fixed-size sequences: elements are read in order, so a bad element is reported before a short
// length; a long sequence fails after all wanted elements were read.
template <class Out, std::size_t Size, class ReadAt>
Out read_fixed(std::size_t len, std::string_view expected, ReadAt&& read_at) {
  Out out{};
  for (std::size_t i = 0; i < Size; ++i) {
    if (i >= len) throw invalid_length(i, expected);
    read_at(out, i);
  }
  return out;
}

template <class Arr, class T, std::size_t Size>
struct FixedReader {
  template <class N>
  static Arr read(const N& n, std::string_view expected) {
    if (n.shape() != Shape::Seq) throw invalid_type(n.unexpected(), expected);
    std::size_t len = n.size();
    Arr out = read_fixed<Arr, Size>(len, expected, [&](Arr& a, std::size_t i) {
      a[i] = read_node<T>(n.at(i));
    });
    if (len > Size) throw N::too_long(len, Size);
    return out;
  }
  static Arr read_host(const Host& h) {
    auto items = h.as_sequence(false);
    if (!items) throw Error::unexpected_type(h.type_name(), h.is_none(), "Sequence");
    if (items->size() != Size) throw Error::incorrect_sequence_length(Size, items->size());
    Arr out{};
    for (std::size_t i = 0; i < Size; ++i) out[i] = read_host_value<T>(*(*items)[i]);
    return out;
  }
};

template <class T, std::size_t Size>
struct Reader<std::array<T, Size>> {
  template <class N>
  static std::array<T, Size> read(const N& n) {
    return FixedReader<std::array<T, Size>, T, Size>::read(
        n, "an array of length " + std::to_string(Size));
  }
  static std::array<T, Size> read_host(const Host& h) {
    return FixedReader<std::array<T, Size>, T, Size>::read_host(h);
  }
};

template <class T, std::size_t Size>
struct Reader<Tuple<T, Size>> {
  template <class N>
  static Tuple<T, Size> read(const N& n) {
    return FixedReader<Tuple<T, Size>, T, Size>::read(n,
                                                      "a tuple of size " + std::to_string(Size));
  }
  static Tuple<T, Size> read_host(const Host& h) {
    return FixedReader<Tuple<T, Size>, T, Size>::read_host(h);
  }
};

template <class A, class B>
struct Reader<std::pair<A, B>> {
  template <class N>
  static std::pair<A, B> read(const N& n) {
    constexpr std::string_view expected = "a tuple of size 2";
    if (n.shape() != Shape::Seq) throw invalid_type(n.unexpected(), expected);
    std::size_t len = n.size();
    std::pair<A, B> out{};
    if (len < 1) throw invalid_length(0, expected);
    out.first = read_node<A>(n.at(0));
    if (len < 2) throw invalid_length(1, expected);
    out.second = read_node<B>(n.at(1));
    if (len > 2) throw N::too_long(len, 2);
    return out;
  }
};

template <class T>
struct Reader<std::map<std::string, T>> {
  template <class N>
  static std::map<std::string, T> read(const N& n) {
    if (n.shape() != Shape::Map) throw invalid_type(n.unexpected(), "a map");
    std::map<std::string, T> out;
    n.for_each_entry([&](const typename N::Key& key, const N& value) {
      std::string k;
      if constexpr (std::is_same_v<N, JsonNode>)
        k = key;
      else
        k = Reader<std::string>::read(ValueNode(key));
      out.insert_or_assign(std::move(k), read_node<T>(value));
    });
    return out;
  }
  static std::map<std::string, T> read_host(const Host& h) {
    std::map<std::string, T> out;
    for (const auto& [key, value] : h.record_entries()) {
      auto k = key->as_str();
      if (!k) throw Error::unexpected_type(key->type_name(), key->is_none(), "str");
      out.insert_or_assign(std::move(*k), read_host_value<T>(*value));
    }
    return out;
  }
};

// ---- records -------------------------------------------------------------------------------------

template <class F>
struct IsFlatten : std::false_type {};
template <class T, class M>
struct IsFlatten<Flatten<T, M>> : std::true_type {};

template <class T, class... Fs>
struct RecordInfo {
  static constexpr std::size_t kCount = (0 + ... + (IsFlatten<Fs>::value ? 0 : 1));
  static constexpr std::size_t kFlattened = sizeof...(Fs) - kCount;
  static_assert(kFlattened <= 1, "a record flattens at most one tagged value");

  std::array<std::string_view, kCount> names{};
  std::array<Presence, kCount> presence{};
  std::array<std::size_t, kCount> slot{};  // position in the declaration tuple

  constexpr explicit RecordInfo(const Record<T, Fs...>& r) {
    std::size_t n = 0, pos = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&](const auto& field) {
                if constexpr (!IsFlatten<std::remove_cvref_t<decltype(field)>>::value) {
                  names[n] = field.name;
                  presence[n] = field.presence;
                  slot[n] = pos;
                  ++n;
                }
                ++pos;
              }(f),
              ...);
        },
        r.fields);
  }
};

template <class Tup, class Fn, std::size_t... I>
void visit_slot(const Tup& t, std::size_t slot, Fn&& fn, std::index_sequence<I...>) {
  (void)((slot == I ? (fn(std::get<I>(t)), true) : false) || ...);
}

// A record whose values may be secrets declares `constexpr bool confidential(Tag<T>)` answering
// true beside its `describe`: it is read with values described by their type only.
template <class T>
constexpr bool is_confidential() {
  if constexpr (requires { confidential(Tag<T>{}); }) {
    return confidential(Tag<T>{});
  } else {
    return false;
  }
}

template <class T>
  requires(desc_kind<T>() == 1)
struct Reader<T> {
  template <class N>
  static T read(const N& n) {
    std::optional<ValuesByTypeOnly> by_type;
    if constexpr (is_confidential<T>()) by_type.emplace();
    static constexpr auto desc = describe(Tag<T>{});
    static constexpr auto info = RecordInfo(desc);
    static_assert(info.kFlattened == 0, "records with a flattened value are read from host objects");
    constexpr std::size_t count = info.kCount;
    constexpr auto seq = std::make_index_sequence<std::tuple_size_v<decltype(desc.fields)>>{};
    T out{};
    auto read_field = [&](std::size_t i, const N& value) {
      visit_slot(
          desc.fields, info.slot[i],
          [&](const auto& field) {
            if constexpr (!IsFlatten<std::remove_cvref_t<decltype(field)>>::value) {
              using M = std::remove_cvref_t<decltype(out.*(field.member))>;
              out.*(field.member) = read_node<M>(value);
            }
          },
          seq);
    };
    switch (n.shape()) {
      case Shape::Map: {
        std::array<bool, count> seen{};
        n.for_each_entry([&](const typename N::Key& key, const N& value) {
          auto i = N::field_index(key, info.names);
          if (!i) return;
          if (seen[*i]) throw duplicate_field(info.names[*i]);
          seen[*i] = true;
          read_field(*i, value);
        });
        for (std::size_t i = 0; i < count; ++i)
          if (!seen[i] && info.presence[i] == Presence::Required) throw missing_field(info.names[i]);
        return out;
      }
      case Shape::Seq: {
        std::size_t len = n.size();
        for (std::size_t i = 0; i < count; ++i) {
          if (i < len)
            read_field(i, n.at(i));
          else if (info.presence[i] != Presence::Defaulted)
            throw invalid_length(i, struct_with_elements(desc.name, count));
        }
        if (len > count) throw N::too_long(len, count);
        return out;
      }
      default: throw invalid_type(n.unexpected(), "struct " + std::string(desc.name));
    }
  }

  static T read_host(const Host& h) {
    std::optional<ValuesByTypeOnly> by_type;
    if constexpr (is_confidential<T>()) by_type.emplace();
    static constexpr auto desc = describe(Tag<T>{});
    static constexpr auto info = RecordInfo(desc);
    constexpr std::size_t count = info.kCount;
    constexpr auto seq = std::make_index_sequence<std::tuple_size_v<decltype(desc.fields)>>{};
    T out{};
    std::array<bool, count> seen{};
    Value::Map aside;
    for (const auto& [key, value] : h.record_entries()) {
      auto k = key->as_str();
      if (!k) throw Error::dict_key_not_string();
      auto i = find_name(*k, info.names);
      try {
        if (!i) {
          // Unknown keys are dropped, but only after they proved to be plain data.
          Value v = value->buffer();
          if constexpr (info.kFlattened) aside.emplace_back(Value::string(std::move(*k)), std::move(v));
          continue;
        }
        if (seen[*i]) throw duplicate_field(info.names[*i]);
        seen[*i] = true;
        visit_slot(
            desc.fields, info.slot[*i],
            [&](const auto& field) {
              if constexpr (!IsFlatten<std::remove_cvref_t<decltype(field)>>::value) {
                using M = std::remove_cvref_t<decltype(out.*(field.member))>;
                out.*(field.member) = read_host_value<M>(*value);
              }
            },
            seq);
      } catch (Refusal& r) {
        r.enter(*k);
        throw;
      }
    }
    for (std::size_t i = 0; i < count; ++i)
      if (!seen[i] && info.presence[i] == Presence::Required) throw missing_field(info.names[i]);
    if constexpr (info.kFlattened) {
      // The set-aside entries are read once here and dropped: JSON values made from them take
      // their numeric arrays over instead of copying them.
      Value entries = Value::map(std::move(aside));
      std::apply(
          [&](const auto&... f) {
            (
                [&](const auto& field) {
                  if constexpr (IsFlatten<std::remove_cvref_t<decltype(field)>>::value) {
                    using M = std::remove_cvref_t<decltype(out.*(field.member))>;
                    out.*(field.member) = read_node<M>(ValueNode::read_once(entries));
                  }
                }(f),
                ...);
          },
          desc.fields);
    }
    return out;
  }
};

// ---- tagged values -------------------------------------------------------------------------------

template <class T>
  requires(desc_kind<T>() == 2)
struct Reader<T> {
  static constexpr auto desc = describe(Tag<T>{});
  using V = std::remove_cvref_t<decltype(std::declval<T&>().*(desc.member))>;

  static std::string expecting() { return "adjacently tagged enum " + std::string(desc.name); }

  template <class N>
  static V content(std::size_t kind, const N* node) {
    std::optional<V> out;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((kind == I ? (out.emplace(std::in_place_index<I>, alternative<I>(node)), true)
                        : false) ||
             ...);
    }(std::make_index_sequence<std::variant_size_v<V>>{});
    return std::move(*out);
  }

  template <std::size_t I, class N>
  static std::variant_alternative_t<I, V> alternative(const N* node) {
    using A = std::variant_alternative_t<I, V>;
    if constexpr (std::is_same_v<A, std::monostate>) {
      if (node && node->shape() != Shape::Null) throw invalid_type(node->unexpected(), "unit");
      return {};
    } else {
      if (!node) throw missing_field(desc.content_key);
      return read_node<A>(*node);
    }
  }

  template <class N>
  static T read(const N& n) {
    T out{};
    switch (n.shape()) {
      case Shape::Map: {
        // Only the two keys matter; the content is held unread until the kind is known.
        std::vector<std::pair<TagKey, N>> relevant;
        n.for_each_entry([&](const typename N::Key& key, const N& value) {
          TagKey k = N::tag_key(key, desc.tag_key, desc.content_key);
          if (k != TagKey::Other) relevant.emplace_back(k, value);
        });
        if (relevant.empty()) throw missing_field(desc.tag_key);
        auto dup = [&](std::size_t i) {
          return duplicate_field(relevant[i].first == TagKey::Tag ? desc.tag_key
                                                                  : desc.content_key);
        };
        if (relevant[0].first == TagKey::Tag) {
          std::size_t kind = read_name_index(relevant[0].second, desc.kinds);
          if (relevant.size() < 2) {
            out.*(desc.member) = content<N>(kind, nullptr);
            return out;
          }
          if (relevant[1].first == TagKey::Tag) throw dup(1);
          out.*(desc.member) = content(kind, &relevant[1].second);
        } else {
          if (relevant.size() < 2) throw missing_field(desc.tag_key);
          if (relevant[1].first == TagKey::Content) throw dup(1);
          std::size_t kind = read_name_index(relevant[1].second, desc.kinds);
          out.*(desc.member) = content(kind, &relevant[0].second);
        }
        if (relevant.size() > 2) throw dup(2);
        return out;
      }
      case Shape::Seq: {
        std::size_t len = n.size();
        if (len == 0) throw invalid_length(0, expecting());
        std::size_t kind = n.at(0).variant_of(desc.kinds);
        if (len == 1) throw invalid_length(1, expecting());
        N body = n.at(1);
        out.*(desc.member) = content(kind, &body);
        if (len > 2) throw N::too_long(len, 2);
        return out;
      }
      default: throw invalid_type(n.unexpected(), expecting());
    }
  }

  // Which kind a value holds, and its name.
  static std::size_t kind_of(const T& t) { return (t.*(desc.member)).index(); }
  static std::string_view kind_name(const T& t) { return desc.kinds[kind_of(t)]; }
};

template <class T>
std::string_view kind_name(const T& t)
  requires(desc_kind<T>() == 2)
{
  return Reader<T>::kind_name(t);
}

// ---- names ---------------------------------------------------------------------------------------

template <class E>
  requires(desc_kind<E>() == 3)
struct Reader<E> {
  static constexpr auto desc = describe(Tag<E>{});

  template <class N>
  static E read(const N& n) {
    return static_cast<E>(read_name_index(n, desc.values));
  }
  static E read_host(const Host& h) { return static_cast<E>(read_host_name_index(h, desc.values)); }
};

}  // namespace vorla::read
