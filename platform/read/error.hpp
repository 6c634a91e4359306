#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/failure.hpp"

namespace vorla::read {

// A reading failure. Readers of JSON values and of buffered values throw kind `Message`; the entry
// points re-label it `Json` for JSON reads (whose diagnostic text differs). The remaining kinds come
// from reading host (Python) objects directly.
class Error : public std::exception {
 public:
  enum class Kind {
    Json,
    Message,
    PyErr,
    UnsupportedType,
    UnexpectedType,
    DictKeyNotString,
    IncorrectSequenceLength,
    InvalidEnumType,
    InvalidLengthEnum,
    InvalidLengthChar,
  };

  static Error message(std::string text) { return Error(Kind::Message, std::move(text)); }
  // `display` is Python's str() of the exception, `debug` the diagnostic form the host gives it.
  static Error py_err(std::string display, std::string debug);
  // A Python exception of the given class raised with one message argument.
  static Error py_exception(std::string_view type_name, std::string_view text);
  static Error unsupported_type(std::string type_name) {
    return Error(Kind::UnsupportedType, std::move(type_name));
  }
  // "'{type}' object is not an instance of '{expected}'", or the None form.
  static Error unexpected_type(std::string_view type_name, bool is_none, std::string_view expected);
  static Error dict_key_not_string() { return Error(Kind::DictKeyNotString, {}); }
  static Error incorrect_sequence_length(std::size_t expected, std::size_t got);
  static Error invalid_enum_type() { return Error(Kind::InvalidEnumType, {}); }
  static Error invalid_length_enum() { return Error(Kind::InvalidLengthEnum, {}); }

  Kind kind() const { return kind_; }
  // The payload text (the message for Json / Message).
  const std::string& text() const { return text_; }
  std::string display() const;
  std::string debug() const;
  const char* what() const noexcept override { return text_.c_str(); }

  Error as_json() const;

 private:
  Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
  std::string debug_;  // PyErr only
  std::size_t expected_ = 0, got_ = 0;
};

// A value refused while it was converted (nested too deeply, too many elements): a Failure that
// ends the call as it is, naming where in the request the value sat. Each enclosing reader that
// knows a name for the place (a field, a key, an index) adds it in front on the way out.
class Refusal : public Failure {
 public:
  explicit Refusal(std::string reason);
  // `segment` is a field or key name, or "[i]" for an element.
  void enter(std::string_view segment);
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string path_, reason_, message_;
};

// "called `Result::unwrap()` on an `Err` value: " followed by the error's diagnostic text, as the
// one Failure that ends the call.
[[noreturn]] void fail_unwrap(const Error& error);

// ---- the message forms ---------------------------------------------------------------------------

Error missing_field(std::string_view name);
Error duplicate_field(std::string_view name);
Error unknown_variant(std::string_view given, std::span<const std::string_view> expected);
Error invalid_type(std::string_view found, std::string_view expected);
Error invalid_value(std::string_view found, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);

// While one lives on a thread, the messages of the readers there describe a value by its type
// only ("string", "integer", an unknown variant unnamed), never by its text: a record whose values
// may be secrets is read under one, so that no message repeats them.
class ValuesByTypeOnly {
 public:
  ValuesByTypeOnly();
  ~ValuesByTypeOnly();
  ValuesByTypeOnly(const ValuesByTypeOnly&) = delete;
  ValuesByTypeOnly& operator=(const ValuesByTypeOnly&) = delete;
  static bool active();
};

// Descriptions of a value found, for the type and value forms.
std::string describe_bool(bool v);
std::string describe_unsigned(std::uint64_t v);
std::string describe_signed(std::int64_t v);
std::string describe_float(double v);
std::string describe_string(std::string_view v);
// An integer beyond 64 bits (`digits` in decimal), which no reader takes: "integer `N` as u128".
std::string describe_wide_integer(std::string_view digits, bool negative);
inline constexpr std::string_view kUnit = "unit value";
inline constexpr std::string_view kBytes = "byte array";
inline constexpr std::string_view kSeq = "sequence";
inline constexpr std::string_view kMap = "map";

// "{n} elements in sequence" / "1 element in sequence".
std::string elements_in_sequence(std::size_t n);
// "struct {name} with {n} elements" / "... with 1 element".
std::string struct_with_elements(std::string_view name, std::size_t n);

// ---- text forms shared with other writers --------------------------------------------------------

// A text quoted and escaped the way diagnostic output shows it: "a\"b\n".
std::string debug_quote(std::string_view text);
// Shortest round-trip decimal text in plain positional notation (never an exponent): 1e20 prints
// as 100000000000000000000, 1e-7 as 0.0000001, 1.0 as 1; "NaN", "inf", "-inf".
std::string plain_decimal(double v);
// The same for a 32-bit float, shortest at its own width (0.1f prints as 0.1).
std::string plain_decimal(float v);
// Shortest round-trip digits in exponent form with a short exponent: 1.5e-7, 1e20, -2.5e0 (no
// plus sign, no leading zeros); "nan", "inf", "-inf". 32-bit floats at their own width.
std::string exponent_decimal(double v);
std::string exponent_decimal(float v);
// The shortest round-trip text of a finite number as JSON and scripts write a float: fixed or
// exponent form, whichever is shorter, and ".0" after a whole number (1.0, 0.1, 1e+20).
std::string float_literal(double v);
std::string float_literal(float v);

}  // namespace vorla::read
