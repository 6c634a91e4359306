#pragma once
// Memo keys made from records. A memoized value is made from one record (a plain struct holding
// every input its loader reads), and its key is the record's kind followed by the SHA-256 digest of
// the record's canonical form: every field, in declaration order, each written so that no two
// different values of a field give the same bytes (lengths before texts and lists, a flag before an
// optional, the alternative's index before a variant's value, numbers by their bits). Fields are
// found by the struct's own layout, never listed by hand, so a field that the loader reads cannot
// be left out of the key: adding it to the record adds it to the key.
//
// A field type that is not a number, text, list, optional, variant, pair, tuple or plain struct
// says how it is written by a specialization of `KeyForm`; a type without one does not compile
// into a key.
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/codec/sha256.hpp"

namespace vorla::memo {

// Where a record's canonical form goes: straight into the digest, never into a copy.
class KeyWriter {
 public:
  void bytes(const void* data, std::size_t size) { sha_.update(data, size); }
  void count(std::uint64_t n) { bytes(&n, sizeof n); }
  void text(std::string_view s) {
    count(s.size());
    bytes(s.data(), s.size());
  }
  std::string digest() { return sha_.hex(); }

 private:
  codec::Sha256 sha_;
};

template <class T>
struct KeyForm;

template <class T>
void write(KeyWriter& w, const T& value) {
  KeyForm<std::remove_cvref_t<T>>::write(w, value);
}

// ---- The fields of a plain struct ----------------------------------------------------------------

namespace detail {

// Converts to any field's type, only to count the fields that brace initialization accepts.
struct AnyField {
  template <class T>
  operator T&() const;
  template <class T>
  operator T&&() const;
};

template <class T, std::size_t... I>
constexpr bool brace_initializable(std::index_sequence<I...>) {
  return requires { T{(static_cast<void>(I), AnyField{})...}; };
}

template <class T, std::size_t N = 0>
constexpr std::size_t field_count() {
  if constexpr (N > 16) {
    return N;
  } else if constexpr (brace_initializable<T>(std::make_index_sequence<N + 1>{})) {
    return field_count<T, N + 1>();
  } else {
    return N;
  }
}

template <class T>
inline constexpr bool is_std_array = false;
template <class T, std::size_t N>
inline constexpr bool is_std_array<std::array<T, N>> = true;

template <class T>
inline constexpr bool is_record = std::is_aggregate_v<T> && std::is_class_v<T> && !is_std_array<T>;

}  // namespace detail

// Calls `f` on each field of `record` in declaration order. A struct of more fields than handled
// here, or one whose fields cannot be counted (a C array member, a base class), does not compile.
template <class T, class F>
void for_each_field(const T& record, F&& f) {
  constexpr std::size_t n = detail::field_count<T>();
  static_assert(n <= 14, "a memo record of more than 14 fields: group some into a struct");
  if constexpr (n == 0) {
  } else if constexpr (n == 1) {
    const auto& [a] = record;
    f(a);
  } else if constexpr (n == 2) {
    const auto& [a, b] = record;
    f(a), f(b);
  } else if constexpr (n == 3) {
    const auto& [a, b, c] = record;
    f(a), f(b), f(c);
  } else if constexpr (n == 4) {
    const auto& [a, b, c, d] = record;
    f(a), f(b), f(c), f(d);
  } else if constexpr (n == 5) {
    const auto& [a, b, c, d, e] = record;
    f(a), f(b), f(c), f(d), f(e);
  } else if constexpr (n == 6) {
    const auto& [a, b, c, d, e, g] = record;
    f(a), f(b), f(c), f(d), f(e), f(g);
  } else if constexpr (n == 7) {
    const auto& [a, b, c, d, e, g, h] = record;
    f(a), f(b), f(c), f(d), f(e), f(g), f(h);
  } else if constexpr (n == 8) {
    const auto& [a, b, c, d, e, g, h, i] = record;
    f(a), f(b), f(c), f(d), f(e), f(g), f(h), f(i);
  } else if constexpr (n == 9) {
    const auto& [a, b, c, d, e, g, h, i, j] = record;
    f(a), f(b), f(c), f(d), f(e), f(g), f(h), f(i), f(j);
  } else if constexpr (n == 10) {
    const auto& [a, b, c, d, e, g, h, i, j, k] = record;
    f(a), f(b), f(c), f(d), f(e), f(g), f(h), f(i), f(j), f(k);
  } else if constexpr (n == 11) {
    const auto& [a, b, c, d, e, g, h, i, j, k, l] = record;
    f(a), f(b), f(c), f(d), f(e), f(g), f(h), f(i), f(j), f(k), f(l);
  } else if constexpr (n == 12) {
    const auto& [a, b, c, d, e, g, h, i, j, k, l, m] = record;
    f(a), f(b), f(c), f(d), f(e), f(g), f(h), f(i), f(j), f(k), f(l), f(m);
  } else if constexpr (n == 13) {
    const auto& [a, b, c, d, e, g, h, i, j, k, l, m, o] = record;
    f(a), f(b), f(c), f(d), f(e), f(g), f(h), f(i), f(j), f(k), f(l), f(m), f(o);
  } else {
    const auto& [a, b, c, d, e, g, h, i, j, k, l, m, o, p] = record;
    f(a), f(b), f(c), f(d), f(e), f(g), f(h), f(i), f(j), f(k), f(l), f(m), f(o), f(p);
  }
}

// ---- Canonical forms -----------------------------------------------------------------------------

// Numbers by their bytes (floats by their bits: -0 and 0 differ, which only costs a miss), enums
// by their number.
template <class T>
  requires std::is_arithmetic_v<T> || std::is_enum_v<T>
struct KeyForm<T> {
  static void write(KeyWriter& w, const T& v) { w.bytes(&v, sizeof v); }
};

template <>
struct KeyForm<std::string> {
  static void write(KeyWriter& w, const std::string& s) { w.text(s); }
};

template <class T>
struct KeyForm<std::vector<T>> {
  static void write(KeyWriter& w, const std::vector<T>& v) {
    w.count(v.size());
    if constexpr (std::is_arithmetic_v<T>) {
      w.bytes(v.data(), v.size() * sizeof(T));
    } else {
      for (const T& x : v) memo::write(w, x);
    }
  }
};

template <class T, std::size_t N>
struct KeyForm<std::array<T, N>> {
  static void write(KeyWriter& w, const std::array<T, N>& a) {
    for (const T& x : a) memo::write(w, x);
  }
};

template <class K, class V, class C, class A>
struct KeyForm<std::map<K, V, C, A>> {
  static void write(KeyWriter& w, const std::map<K, V, C, A>& m) {
    w.count(m.size());
    for (const auto& [k, v] : m) memo::write(w, k), memo::write(w, v);
  }
};

template <class T>
struct KeyForm<std::optional<T>> {
  static void write(KeyWriter& w, const std::optional<T>& v) {
    const std::uint8_t present = v ? 1 : 0;
    w.bytes(&present, 1);
    if (v) memo::write(w, *v);
  }
};

// A shared value is written as the value it points to (null as an absent one).
template <class T>
struct KeyForm<std::shared_ptr<T>> {
  static void write(KeyWriter& w, const std::shared_ptr<T>& p) {
    const std::uint8_t present = p ? 1 : 0;
    w.bytes(&present, 1);
    if (p) memo::write(w, *p);
  }
};

template <class... T>
struct KeyForm<std::variant<T...>> {
  static void write(KeyWriter& w, const std::variant<T...>& v) {
    w.count(v.index());
    std::visit([&](const auto& x) { memo::write(w, x); }, v);
  }
};

template <class A, class B>
struct KeyForm<std::pair<A, B>> {
  static void write(KeyWriter& w, const std::pair<A, B>& p) {
    memo::write(w, p.first);
    memo::write(w, p.second);
  }
};

template <class... T>
struct KeyForm<std::tuple<T...>> {
  static void write(KeyWriter& w, const std::tuple<T...>& t) {
    std::apply([&](const auto&... x) { (memo::write(w, x), ...); }, t);
  }
};

// A plain struct: its fields in order.
template <class T>
  requires detail::is_record<T>
struct KeyForm<T> {
  static void write(KeyWriter& w, const T& record) {
    for_each_field(record, [&](const auto& field) { memo::write(w, field); });
  }
};

// A value whose canonical form is hashed once, when a key first needs it, and then written as
// that digest: records that share a large value (a call's inline data) hash it once however many
// keys they make, and not at all when no key is made. Copies share the value and the digest.
template <class T>
class Hashed {
 public:
  explicit Hashed(T value) : state_(std::make_shared<State>(std::move(value))) {}
  const T& value() const { return state_->value; }
  const T& operator*() const { return state_->value; }
  const T* operator->() const { return &state_->value; }
  const std::string& digest() const {
    std::call_once(state_->once, [this] {
      KeyWriter w;
      memo::write(w, state_->value);
      state_->digest = w.digest();
    });
    return state_->digest;
  }

 private:
  struct State {
    explicit State(T v) : value(std::move(v)) {}
    const T value;
    std::once_flag once;
    std::string digest;
  };
  std::shared_ptr<State> state_;
};

template <class T>
struct KeyForm<Hashed<T>> {
  static void write(KeyWriter& w, const Hashed<T>& h) { w.text(h.digest()); }
};

// ---- Keys ----------------------------------------------------------------------------------------

// A record type: a plain struct with its kind, `static constexpr std::string_view kMemoKind`.
template <class R>
concept Record = detail::is_record<R> && requires {
  { R::kMemoKind } -> std::convertible_to<std::string_view>;
};

// The SHA-256 digest of the record's kind and canonical form, as 64 hexadecimal digits.
template <Record R>
std::string digest(const R& record) {
  KeyWriter w;
  w.text(R::kMemoKind);
  memo::write(w, record);
  return w.digest();
}

}  // namespace vorla::memo
