/*
 * Builds the errors of the reading kit and the texts they show. Free functions such as
 * `invalid_type` and `missing_field` compose a sentence and wrap it through `Error::message`,
 * while the static factories of `Error` set a specific kind; `display` and `debug` later turn kind
 * and stored fields into text. The `describe_*` functions supply the "found" half of such a
 * sentence, and a per-thread counter held up by `ValuesByTypeOnly` makes them name the type
 * without the value. `Refusal` instead carries a reason and a path that grows as the failure
 * travels outwards. The number and quoting helpers at the end feed these messages.
 */
#include "platform/read/error.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/bounds.hpp"

namespace vorla::read {

Error Error::py_err(std::string display, std::string debug) {
  Error e(Kind::PyErr, std::move(display));
  e.debug_ = std::move(debug);
  return e;
}

namespace {
// repr() of a str argument: single quotes unless the text holds one and no double quote.
std::string python_repr(std::string_view text) {
  // The quote is settled before copying, since it decides what needs a backslash: it's becomes
  // "it's" without escapes, while a text with both kinds of quote is put in single quotes and its
  // single quotes are escaped.
  bool single = text.find('\'') != std::string_view::npos;
  bool dbl = text.find('"') != std::string_view::npos;
  char q = (single && !dbl) ? '"' : '\'';
  std::string out(1, q);
  for (char c : text) {
    if (c == q || c == '\\') out += '\\';
    // These three skip the plain append below; without the `continue` the raw control character
    // would follow its own escape.
    if (c == '\n') { out += "\\n"; continue; }
    if (c == '\t') { out += "\\t"; continue; }
    if (c == '\r') { out += "\\r"; continue; }
    out += c;
  }
  out += q;
  return out;
}
}  // namespace

// The text alone is what `display` shows; the debug form imitates a Python exception. Type
// ValueError with text bad gives PyErr { type: <class 'ValueError'>, value: ValueError('bad'),
// traceback: None }, which `debug` wraps once more in PyErr(...).
Error Error::py_exception(std::string_view type_name, std::string_view text) {
  std::string debug = "PyErr { type: <class '";
  debug += type_name;
  debug += "'>, value: ";
  debug += type_name;
  debug += "(" + python_repr(text) + "), traceback: None }";
  return py_err(std::string(text), std::move(debug));
}

// With `is_none` set, `type_name` is ignored and the message says 'None'. The prefix "unexpected
// type: " is not stored here, because `display` adds it.
Error Error::unexpected_type(std::string_view type_name, bool is_none, std::string_view expected) {
  std::string t = is_none ? "'None' is not an instance of '" + std::string(expected) + "'"
                          : "'" + std::string(type_name) + "' object is not an instance of '" +
                                std::string(expected) + "'";
  return Error(Kind::UnexpectedType, std::move(t));
}

Error Error::incorrect_sequence_length(std::size_t expected, std::size_t got) {
  Error e(Kind::IncorrectSequenceLength, {});
  e.expected_ = expected;
  e.got_ = got;
  // Has to follow the two assignments above, as `display` builds this kind's text from `expected_`
  // and `got_`.
  e.text_ = e.display();
  return e;
}

// Works on a copy and retags plain messages only; other kinds pass through unchanged. `display`
// gives the same text before and after, so the difference shows only in `debug`.
Error Error::as_json() const {
  Error e = *this;
  if (e.kind_ == Kind::Message) e.kind_ = Kind::Json;
  return e;
}

std::string Error::display() const {
  switch (kind_) {
    case Kind::Json:
    case Kind::Message:
    case Kind::PyErr: return text_;
    case Kind::UnsupportedType: return "unsupported type " + text_;
    case Kind::UnexpectedType: return "unexpected type: " + text_;
    case Kind::DictKeyNotString: return "dict keys must have type str";
    case Kind::IncorrectSequenceLength:
      return "expected sequence of length " + std::to_string(expected_) + ", got " +
             std::to_string(got_);
    case Kind::InvalidEnumType: return "expected either a str or dict for enum";
    case Kind::InvalidLengthEnum: return "expected tagged enum dict to have exactly 1 key";
    case Kind::InvalidLengthChar: return "expected a str of length 1 for char";
  }
  // Reached only by a kind that has no case above.
  return text_;
}

std::string Error::debug() const {
  switch (kind_) {
    // Line and column are fixed text, not a measured position.
    case Kind::Json: return "Error(" + debug_quote(text_) + ", line: 0, column: 0)";
    case Kind::Message: return "Message(" + debug_quote(text_) + ")";
    case Kind::PyErr: return "PyErr(" + debug_ + ")";
    case Kind::UnsupportedType: return "UnsupportedType(" + debug_quote(text_) + ")";
    case Kind::UnexpectedType: return "UnexpectedType(" + debug_quote(text_) + ")";
    case Kind::DictKeyNotString: return "DictKeyNotString";
    case Kind::IncorrectSequenceLength:
      return "IncorrectSequenceLength { expected: " + std::to_string(expected_) +
             ", got: " + std::to_string(got_) + " }";
    case Kind::InvalidEnumType: return "InvalidEnumType";
    case Kind::InvalidLengthEnum: return "InvalidLengthEnum";
    case Kind::InvalidLengthChar: return "InvalidLengthChar";
  }
  return text_;
}

// The base is initialised first, so it copies `reason` before the member takes it by move.
// `message_` reads `reason_`, not the emptied parameter, and so relies on `reason_` being declared
// before it.
Refusal::Refusal(std::string reason)
    : Failure(reason), reason_(std::move(reason)), message_(reason_) {}

// Called from the innermost place outwards, each call putting its segment in front. Entering
// "[2]", then "axes", then "ome" gives "[2]", "axes[2]" and "ome.axes[2]": no dot goes before an
// index or at the end of the path. The message is rebuilt from `reason_` each time, so earlier
// paths do not pile up in it.
void Refusal::enter(std::string_view segment) {
  path_ = std::string(segment) + (path_.empty() || path_.front() == '[' ? "" : ".") + path_;
  // A path through a deep value is long: its start names the field.
  message_ = bounds::cut(path_) + ": " + reason_;
}

// Uses the debug form, so the error's kind and the escaped text end up in the message. Control
// does not come back to the caller.
void fail_unwrap(const Error& error) {
  throw Failure("called `Result::unwrap()` on an `Err` value: " + error.debug());
}

// ---- message forms -------------------------------------------------------------------------------

Error missing_field(std::string_view name) {
  return Error::message("missing field `" + std::string(name) + "`");
}

Error duplicate_field(std::string_view name) {
  return Error::message("duplicate field `" + std::string(name) + "`");
}

namespace {
// A count rather than a flag, so that nested scopes work: the inner destructor brings 2 down to 1
// and values stay hidden until the outermost scope ends. Being per thread, it leaves messages made
// on other threads alone, and a scope must end on the thread that began it.
thread_local int t_values_by_type_only = 0;
}  // namespace

ValuesByTypeOnly::ValuesByTypeOnly() { ++t_values_by_type_only; }
ValuesByTypeOnly::~ValuesByTypeOnly() { --t_values_by_type_only; }
bool ValuesByTypeOnly::active() { return t_values_by_type_only > 0; }

// Only `given` is withheld while values are hidden; the expected names are still listed. One name
// reads "expected `a`", two read "`a` or `b`", and three or more read "one of `a`, `b`, `c`".
Error unknown_variant(std::string_view given, std::span<const std::string_view> expected) {
  std::string m = ValuesByTypeOnly::active() ? "unknown variant, expected "
                                             : "unknown variant `" + std::string(given) + "`, expected ";
  auto quoted = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (expected.empty()) {
    m += "there are no variants";
  } else if (expected.size() == 1) {
    m += quoted(expected[0]);
  } else if (expected.size() == 2) {
    m += quoted(expected[0]) + " or " + quoted(expected[1]);
  } else {
    m += "one of ";
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (i) m += ", ";
      m += quoted(expected[i]);
    }
  }
  return Error::message(std::move(m));
}

Error invalid_type(std::string_view found, std::string_view expected) {
  return Error::message("invalid type: " + std::string(found) + ", expected " +
                        std::string(expected));
}

Error invalid_value(std::string_view found, std::string_view expected) {
  return Error::message("invalid value: " + std::string(found) + ", expected " +
                        std::string(expected));
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return Error::message("invalid length " + std::to_string(length) + ", expected " +
                        std::string(expected));
}

// Like the other `describe_*` functions, returns a phrase for the `found` argument of
// `invalid_type` or `invalid_value`, and falls back to the bare type name while a
// `ValuesByTypeOnly` is alive.
std::string describe_bool(bool v) {
  if (ValuesByTypeOnly::active()) return "boolean";
  return v ? "boolean `true`" : "boolean `false`";
}

std::string describe_unsigned(std::uint64_t v) {
  if (ValuesByTypeOnly::active()) return "integer";
  return "integer `" + std::to_string(v) + "`";
}

std::string describe_signed(std::int64_t v) {
  if (ValuesByTypeOnly::active()) return "integer";
  return "integer `" + std::to_string(v) + "`";
}

std::string describe_float(double v) {
  if (ValuesByTypeOnly::active()) return "floating point";
  std::string t = plain_decimal(v);
  // A whole number keeps a decimal point, so that 1.0 is told apart from the integer 1.
  if (std::isfinite(v) && t.find('.') == std::string::npos) t += ".0";
  return "floating point `" + t + "`";
}

std::string describe_string(std::string_view v) {
  if (ValuesByTypeOnly::active()) return "string";
  return "string " + debug_quote(v);
}

// `negative` only selects the suffix; a minus sign has to be in `digits` already. The suffix stays
// when the value is hidden, as it belongs to the type.
std::string describe_wide_integer(std::string_view digits, bool negative) {
  const std::string_view as = negative ? " as i128" : " as u128";
  if (ValuesByTypeOnly::active()) return "integer" + std::string(as);
  return "integer `" + std::string(digits) + "`" + std::string(as);
}

std::string elements_in_sequence(std::size_t n) {
  return n == 1 ? "1 element in sequence" : std::to_string(n) + " elements in sequence";
}

std::string struct_with_elements(std::string_view name, std::size_t n) {
  return "struct " + std::string(name) + " with " + std::to_string(n) +
         (n == 1 ? " element" : " elements");
}

// ---- text forms ----------------------------------------------------------------------------------

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  auto hex = [&](std::uint32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
    out += buf;
  };
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Each `continue` here goes on with the `for` loop, so an escaped byte never reaches the
    // append at its end.
    switch (c) {
      case '\0': out += "\\0"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '"': out += "\\\""; ++i; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      hex(c);
      ++i;
      continue;
    }
    // C1 controls (U+0080..U+009F, UTF-8 C2 80..C2 9F) are not printable either.
    if (c == 0xc2 && i + 1 < text.size()) {
      unsigned char d = static_cast<unsigned char>(text[i + 1]);
      if (d >= 0x80 && d <= 0x9f) {
        hex(d);
        i += 2;
        continue;
      }
    }
    out += static_cast<char>(c);
    ++i;
  }
  out += '"';
  return out;
}

namespace {
// Expands the shortest scientific form ("d.ddde±x") into plain positional notation.
std::string positional(const char* first, const char* last) {
  std::string s(first, last);
  std::string sign;
  if (!s.empty() && s[0] == '-') {
    sign = "-";
    s.erase(0, 1);
  }
  auto epos = s.find('e');
  int exp = 0;
  std::string mant = s;
  if (epos != std::string::npos) {
    // `std::stoi` accepts the sign and leading zeros that `to_chars` writes, so "+03" reads as 3.
    exp = std::stoi(s.substr(epos + 1));
    mant = s.substr(0, epos);
  }
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  // digits d0 d1 d2 ... with the decimal point after d0, scaled by 10^exp.
  int point = 1 + exp;  // position of the decimal point within digits
  std::string out;
  // Three cases by where the point falls. 2.5e-01 has digits 25 and point 0, giving 0.25; 1.5e+03
  // has digits 15 and point 4, so two zeros are added for 1500; 1.25e+01 has digits 125 and point
  // 2, giving 12.5.
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." +
          digits.substr(static_cast<std::size_t>(point));
  }
  return sign + out;
}

// Infinities and NaN must be answered before `positional`, which would take their letters for
// digits and split "inf" into "i.nf". The buffer has ample room, as the shortest scientific form
// of a double takes at most 24 characters.
template <class F>
std::string plain(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return positional(buf, r.ptr);
}

// "2.5e-01" / "1e+00" -> "2.5e-1" / "1e0"; a text without an exponent stays as it is.
template <class F>
std::string short_exponent(F v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e = s.find('e');
  if (e == std::string_view::npos) return std::string(s);
  std::string out(s.substr(0, e + 1));
  std::size_t i = e + 1;
  if (s[i] == '-') out += '-';
  // A plus sign is dropped, a minus was copied above. The zero-stripping loop stops at the last
  // digit, so an exponent of "+00" still leaves "0".
  if (s[i] == '-' || s[i] == '+') ++i;
  while (i + 1 < s.size() && s[i] == '0') ++i;
  out.append(s.substr(i));
  return out;
}

template <class F>
std::string literal(F v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string out(buf, r.ptr);
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}
}  // namespace

// The float overloads matter: shortest digits depend on the type, so 0.1f prints as 0.1, but
// widened to double first it would print as 0.10000000149011612.
std::string plain_decimal(double v) { return plain(v); }
std::string plain_decimal(float v) { return plain(v); }
std::string exponent_decimal(double v) { return short_exponent(v); }
std::string exponent_decimal(float v) { return short_exponent(v); }
std::string float_literal(double v) { return literal(v); }
std::string float_literal(float v) { return literal(v); }

}  // namespace vorla::read
