#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/read/value.hpp"

namespace vorla::read {

// One object of the host language (Python), read directly rather than through a buffered Value.
// The implementation lives with the bindings (it needs the interpreter); every call happens while
// the caller holds the interpreter lock. Failures are thrown as read::Error of the host kinds
// (PyErr carrying Python's own texts, UnsupportedType, ...).
class Host {
 public:
  using Ptr = std::unique_ptr<Host>;
  using Entries = std::vector<std::pair<Ptr, Ptr>>;
  struct Integer {
    bool negative = false;
    std::uint64_t magnitude = 0;
  };

  virtual ~Host() = default;

  virtual bool is_none() const = 0;
  // type(x).__name__, for the "'{}' object is not an instance of '{}'" texts.
  virtual std::string type_name() const = 0;
  // Python truthiness.
  virtual bool truth() const = 0;
  // The integer conversion (operator.index); beyond 64 bits it fails with Python's overflow error.
  virtual Integer to_integer() const = 0;
  // The float conversion (float(x) semantics for numbers).
  virtual double to_double() const = 0;
  // The text of a str, nothing for any other type.
  virtual std::optional<std::string> as_str() const = 0;
  // The elements of a list, a tuple or another collections.abc.Sequence (and of a set or
  // frozenset when `accept_sets`); nothing for any other type.
  virtual std::optional<std::vector<Ptr>> as_sequence(bool accept_sets) const = 0;
  // The entries of a dict or another collections.abc.Mapping; nothing for any other type.
  virtual std::optional<Entries> as_mapping() const = 0;
  // The entries of a record source: a dataclass instance (its fields, values looked up in
  // __dict__), else a mapping; anything else fails with UnexpectedType naming `Mapping`.
  virtual Entries record_entries() const = 0;
  // The object as a buffered value (fails with UnsupportedType for what cannot be buffered).
  virtual Value buffer() const = 0;
};

}  // namespace vorla::read
