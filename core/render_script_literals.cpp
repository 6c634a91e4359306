/*
 * Turns JSON values into source text for JSON, JavaScript, Python, R and Rust, and builds whole
 * rendering calls and elements from a parameter map. The writers recurse over the value by its
 * JSON type, and the JSON, brace and R writers share one string escaper and one number formatter.
 * The Python and R calls measure how deep each argument nests before writing it, so an export that
 * is too deep fails early. Many steps report their bytes to a counter kept per thread, which works
 * only while a ScriptBytes object lives, so a caller that wants the size bound must create one
 * first.
 */
#include "core/render_script_literals.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/render_script_map.hpp"
#include "core/shading_text.hpp"
#include "platform/bounds.hpp"
#include "platform/failure.hpp"
#include "platform/read/read.hpp"
#include "platform/read/error.hpp"

namespace vorla::render_script {

namespace {
// The innermost live counter of this thread, or null when no export is being written.
thread_local ScriptBytes* active_export = nullptr;
}  // namespace

// Counters nest as a stack: each remembers the one it replaced and the destructor puts that one
// back. They must therefore end in reverse order on the thread that made them. While an inner one
// lives, only it is charged.
ScriptBytes::ScriptBytes() : outer_(active_export) { active_export = this; }
ScriptBytes::~ScriptBytes() { active_export = outer_; }

void ScriptBytes::count(std::uint64_t bytes) {
  ScriptBytes* e = active_export;
  if (!e) return;
  // The sum saturates instead of wrapping, since a wrapped total would be small again and pass the
  // check below. A total equal to the bound still passes.
  e->bytes_ = bounds::saturating_add(e->bytes_, bytes);
  const std::uint64_t bound = bounds::max_script_bytes();
  if (e->bytes_ > bound) {
    throw Failure(shading_text::cat("the script export comes to more than the ", bound,
                                    " bytes one export may hold as it is written (", e->bytes_,
                                    " bytes of parameters and text so far)"));
  }
}

// Walks the whole tree and charges as it goes, so a map that is too large throws part way through.
// The early return spares the walk when there is nothing to charge.
void ScriptBytes::count_map(const Json& value) {
  if (!active_export) return;
  // A node each, a text its bytes, a key its bytes and its entry.
  std::uint64_t bytes = sizeof(Json);
  if (value.is_string()) bytes += value.get_ref<const std::string&>().size();
  count(bytes);
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      count(it.key().size() + sizeof(std::string));
      count_map(*it);
    }
  } else if (value.is_array()) {
    for (const auto& e : value) count_map(e);
  }
}

namespace {

std::string indent(std::string_view unit, unsigned n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (unsigned i = 0; i < n; ++i) out += unit;
  // Indentation is charged like other text, because in a deeply nested value it can outweigh the
  // values themselves.
  ScriptBytes::count(out.size());
  return out;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  // The items were made earlier, so this charges the joined copy as further text.
  ScriptBytes::count(out.size());
  return out;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A number, or null for a float without a finite value.
std::string scalar_number(const Json& v, std::string_view null_text) {
  std::string n = number_text(v);
  // The length is not known to be that of the number or of the null word yet, so the longer one is
  // charged, together with the string object that holds it.
  ScriptBytes::count(sizeof(std::string) + std::max(n.size(), null_text.size()));
  return n.empty() ? std::string(null_text) : n;
}

// Appends to one shared buffer, so nested values are not copied outward level by level. The depth
// matters only when pretty: members stand one level deeper than the bracket that closes them. For
// {"a":[1]} the 1 is indented four spaces, the "]" two and the "}" none.
void write_json(const Json& v, bool pretty, bool escape_text_direction, unsigned depth,
                std::string& out) {
  switch (v.type()) {
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: {
      const std::size_t before = out.size();
      out += scalar_number(v, "null");
      ScriptBytes::count(out.size() - before);
      return;
    }
    case Json::value_t::string:
      out += render_script::quoted(v.get_ref<const std::string&>(), false, escape_text_direction);
      return;
    case Json::value_t::array:
    case Json::value_t::object: {
      const bool object = v.is_object();
      // Leaving early keeps an empty container as {} or [] in pretty text too, without a line
      // break between its brackets.
      if (v.empty()) {
        out += object ? "{}" : "[]";
        return;
      }
      out += object ? '{' : '[';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (pretty) {
          out += '\n';
          out += indent("  ", depth + 1);
        }
        if (object) {
          out += render_script::quoted(it.key(), false, escape_text_direction);
          out += pretty ? ": " : ":";
        }
        write_json(*it, pretty, escape_text_direction, depth + 1, out);
      }
      if (pretty) {
        out += '\n';
        out += indent("  ", depth);
      }
      out += object ? '}' : ']';
      return;
    }
    default: throw Failure("RenderParams JSON should serialize");  // binary and discarded values
  }
}

std::string curly_entry(const std::string& key, const Json& value, unsigned depth,
                        const CurlyStyle& style) {
  std::string out = indent(style.indent_unit, depth + 1);
  // This test has to come first: "__proto__" is also a plain identifier, so the branches below
  // would write it bare.
  if (style.computed_proto_key && key == "__proto__") {
    out += "[" + render_script::quoted(key, style.escape_html) + "]";
  } else if (style.quote_keys || !is_plain_identifier(key)) {
    out += render_script::quoted(key, style.escape_html);
  } else {
    out += key;
  }
  out += ": ";
  // The value starts on the key's line, which is at depth + 1, so its closing bracket lines up
  // with the key.
  out += emit_curly(value, depth + 1, style);
  return out;
}

enum class RKind { Bool, Number, String, Other };
// Integers and floats are one kind, so [1, 2.5] counts as uniform. Null, arrays and objects are
// Other, which makes emit_r use list(): c() would drop a NULL and flatten nested vectors.
RKind r_kind(const Json& v) {
  if (v.is_boolean()) return RKind::Bool;
  // A non-finite float is written NULL, which c() would drop.
  if (v.is_number()) return number_text(v).empty() ? RKind::Other : RKind::Number;
  if (v.is_string()) return RKind::String;
  return RKind::Other;
}

// The escape of a code point that changes the direction of text, when `rest` starts with one
// (their UTF-8 forms are E2 80 AA-AE and E2 81 A6-A9).
const char* text_direction_escape(std::string_view rest) {
  if (rest.size() < 3) return nullptr;
  const auto b1 = static_cast<unsigned char>(rest[1]);
  const auto b2 = static_cast<unsigned char>(rest[2]);
  static constexpr const char* kEmbeddings[] = {"\\u202a", "\\u202b", "\\u202c", "\\u202d",
                                                "\\u202e"};
  static constexpr const char* kIsolates[] = {"\\u2066", "\\u2067", "\\u2068", "\\u2069"};
  if (b1 == 0x80 && b2 >= 0xaa && b2 <= 0xae) return kEmbeddings[b2 - 0xaa];
  if (b1 == 0x81 && b2 >= 0xa6 && b2 <= 0xa9) return kIsolates[b2 - 0xa6];
  return nullptr;
}

const Json& require_object(const Json& map) {
  if (!map.is_object()) throw Failure("RenderParams serializes to an object");
  return map;
}

}  // namespace

std::string quoted(std::string_view text, bool escape_html, bool escape_text_direction) {
  // Checking the encoding first lets the loop work byte by byte: bytes from 0x80 up belong to
  // well-formed characters and can be copied unchanged.
  if (!read::valid_utf8(text)) throw Failure("string should serialize to JSON");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    const auto c = static_cast<unsigned char>(ch);
    if (escape_text_direction && c == 0xe2) {
      if (const char* escape = text_direction_escape(text.substr(i))) {
        out += escape;
        // The code point takes three bytes: two are skipped here and the third by the loop's own
        // increment.
        i += 2;
        continue;
      }
    }
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (c < 0x20 || (escape_html && (c == '<' || c == '>' || c == '&'))) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += ch;
    }
  }
  out += '"';
  ScriptBytes::count(out.size());
  return out;
}

// A raw string ends at a quote followed by as many '#' as its fence has, so a fence longer than
// any run in the text cannot be matched early. With "##" as the longest run the fence is "###".
// The input must be JSON text, because the escaped form relies on '#' standing only inside
// strings.
std::string rust_raw_string(std::string_view json_text) {
  std::size_t longest = 0, run = 0;
  for (char c : json_text) {
    run = c == '#' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  // rustc takes a fence of at most 255 '#'. A '#' of JSON text stands inside a string, where
  // \u0023 spells it too, so a longer run is written escaped and the fence stays one '#'.
  std::string text(json_text);
  // A run of 254 still fits, with a fence of 255. A run of 255 would need 256, so from there on
  // the '#' are escaped.
  if (longest >= kRustMaxRawFence) {
    text.clear();
    for (char c : json_text) {
      if (c == '#')
        text += "\\u0023";
      else
        text += c;
    }
    // No '#' is left in the text, so the fence below comes out as a single one. That one is still
    // needed, as JSON text may hold quotes.
    longest = 0;
  }
  const std::string fence(longest + 1, '#');
  std::string out = "r" + fence + "\"";
  out += text;
  out += "\"" + fence;
  return out;
}

std::string number_text(const Json& v) {
  // Unsigned is asked first because is_number_integer() is also true for unsigned values, and one
  // above the signed 64-bit maximum would come out wrong through int64_t.
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  const double d = v.get<double>();
  if (!std::isfinite(d)) return {};
  return read::float_literal(d);
}

std::string compact_json(const Json& value, bool escape_text_direction) {
  std::string out;
  write_json(value, false, escape_text_direction, 0, out);
  return out;
}

std::string pretty_json(const Json& value, bool escape_text_direction) {
  std::string out;
  write_json(value, true, escape_text_direction, 0, out);
  return out;
}

// Reserved words such as "class" pass, which is fine because JavaScript allows them as bare
// property names. Keys with other characters, including non-ASCII letters, are refused and so get
// quoted.
bool is_plain_identifier(std::string_view key) {
  if (key.empty()) return false;
  auto head = [](char c) { return is_ascii_letter(c) || c == '_' || c == '$'; };
  if (!head(key[0])) return false;
  return std::all_of(key.begin() + 1, key.end(), [&](char c) { return head(c) || is_ascii_digit(c); });
}

// The depth is that of the line the value starts on. The first line is returned without
// indentation, because the caller has already written what stands before it; only inner lines and
// the closing bracket are indented here.
std::string emit_curly(const Json& value, unsigned depth, const CurlyStyle& style) {
  switch (value.type()) {
    case Json::value_t::null: return std::string(style.null_text);
    case Json::value_t::boolean:
      return std::string(value.get<bool>() ? style.true_text : style.false_text);
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return scalar_number(value, style.null_text);
    case Json::value_t::string:
      return render_script::quoted(value.get_ref<const std::string&>(), style.escape_html);
    case Json::value_t::array: {
      if (value.empty()) return "[]";
      // The pieces' nodes are counted, and made, all at once before any piece is written.
      ScriptBytes::count(bounds::saturating_mul(value.size(), sizeof(std::string)));
      std::vector<std::string> items;
      items.reserve(value.size());
      for (const auto& e : value) {
        items.push_back(indent(style.indent_unit, depth + 1) + emit_curly(e, depth + 1, style));
        // The indentation and the element were charged when they were made; this charges the
        // string that joins them.
        ScriptBytes::count(items.back().size());
      }
      return "[\n" + join(items, ",\n") + "\n" + indent(style.indent_unit, depth) + "]";
    }
    case Json::value_t::object: {
      if (value.empty()) return "{}";
      std::vector<std::string> entries;
      for (auto it = value.begin(); it != value.end(); ++it)
        entries.push_back(curly_entry(it.key(), *it, depth, style));
      return "{\n" + join(entries, ",\n") + "\n" + indent(style.indent_unit, depth) + "}";
    }
    // Binary and discarded values become the null word here, whereas write_json ends the export on
    // them.
    default: return std::string(style.null_text);
  }
}

bool is_syntactic_r_name(std::string_view name) {
  if (name.empty()) return false;
  const char c0 = name[0];
  if (!is_ascii_letter(c0) && c0 != '.') return false;
  // A dot followed by a digit starts a number in R, so ".5a" is no name, while "." and ".a" are.
  if (c0 == '.' && name.size() > 1 && is_ascii_digit(name[1])) return false;
  for (char c : name)
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '.' && c != '_') return false;
  static constexpr std::array<std::string_view, 20> kReserved{
      "if",  "else", "repeat", "while", "function",   "for",     "next",
      "break", "TRUE", "FALSE", "NULL", "Inf",        "NaN",     "NA",
      "NA_integer_", "NA_real_", "NA_character_", "NA_complex_", "in", "..."};
  // The comparison is exact and R is case-sensitive, so "TRUE" is refused and "true" is an
  // ordinary name.
  if (std::find(kReserved.begin(), kReserved.end(), name) != kReserved.end()) return false;
  // ..1, ..2, ... name the arguments of a function.
  if (name.size() > 2 && name.substr(0, 2) == ".." &&
      std::all_of(name.begin() + 2, name.end(), is_ascii_digit))
    return false;
  return true;
}

bool is_writable_r_name(std::string_view name) {
  // The length is in bytes, and exactly 10000 is still accepted. The loop below can search for the
  // byte E2 alone, since in UTF-8 it occurs only as the first byte of a character.
  if (name.empty() || name.size() > 10000 || name.find('\0') != std::string_view::npos) return false;
  // R refuses the text-direction code points in a name, and reads no escapes inside backquotes.
  for (std::size_t i = name.find('\xe2'); i != std::string_view::npos; i = name.find('\xe2', i + 1))
    if (text_direction_escape(name.substr(i))) return false;
  return true;
}

void check_r_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos)
    throw Failure("R cannot hold the NUL character in a text; this request has one");
}

void check_nesting(unsigned nesting, unsigned limit, std::string_view language) {
  if (nesting > limit) {
    throw Failure(std::string(language) + " reads at most " + std::to_string(limit) +
                  " nested levels; this request needs " + std::to_string(nesting));
  }
}

unsigned curly_nesting(const Json& value) {
  // A scalar opens no bracket and counts 0, an empty container still opens one and counts 1. So
  // [[1], 2] gives 1 for the inner array and 2 in all.
  if (!value.is_structured() || value.empty()) return value.is_structured() ? 1 : 0;
  unsigned deepest = 0;
  for (const auto& e : value) deepest = std::max(deepest, curly_nesting(e));
  return deepest + 1;
}

// Has to follow the same choices as emit_r. One key that R cannot write puts the object's list()
// inside setNames(), which adds a second call: {"": 1} counts 2, {"a": 1} counts 1.
unsigned r_nesting(const Json& value) {
  if (!value.is_structured() || value.empty()) return value.is_structured() ? 1 : 0;
  unsigned deepest = 0;
  bool set_names = false;
  for (auto it = value.begin(); it != value.end(); ++it) {
    deepest = std::max(deepest, r_nesting(*it));
    if (value.is_object() && !is_writable_r_name(it.key())) set_names = true;
  }
  return deepest + (set_names ? 2 : 1);
}

std::string r_name(std::string_view name) {
  check_r_text(name);
  // A syntactic name is pure ASCII, so it can be returned before the encoding is checked.
  if (is_syntactic_r_name(name)) return std::string(name);
  if (!read::valid_utf8(name)) throw Failure("string should serialize to JSON");
  // R reads the escapes of its strings inside backquotes as well.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "`";
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '`': out += "\\`"; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    // Both hex digits are written even for small codes. R reads at most two after \x, so a
    // following character that looks like a hex digit is not taken into the escape.
    if (c < 0x20) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += ch;
    }
  }
  out += '`';
  return out;
}

// Like emit_curly, returns the first line without indentation and takes the depth of the line the
// value starts on.
std::string emit_r(const Json& value, unsigned depth) {
  constexpr std::string_view unit = "  ";
  switch (value.type()) {
    case Json::value_t::null: return "NULL";
    case Json::value_t::boolean: return value.get<bool>() ? "TRUE" : "FALSE";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return scalar_number(value, "NULL");
    case Json::value_t::string:
      check_r_text(value.get_ref<const std::string&>());
      return render_script::quoted(value.get_ref<const std::string&>(), false, true);
    case Json::value_t::array: {
      if (value.empty()) return "list()";
      // c() coerces mixed kinds to one (c(1, "a") is two strings), so only uniform lists use it.
      const RKind first = r_kind(value.front());
      // [1, 2] is written with c(), while [1, "a"] and [1, null] are written with list() so that
      // each element keeps its type and place.
      const bool uniform = first != RKind::Other &&
                           std::all_of(value.begin(), value.end(),
                                       [&](const Json& e) { return r_kind(e) == first; });
      ScriptBytes::count(bounds::saturating_mul(value.size(), sizeof(std::string)));
      std::vector<std::string> items;
      items.reserve(value.size());
      for (const auto& e : value) {
        items.push_back(indent(unit, depth + 1) + emit_r(e, depth + 1));
        ScriptBytes::count(items.back().size());
      }
      return std::string(uniform ? "c" : "list") + "(\n" + join(items, ",\n") + "\n" +
             indent(unit, depth) + ")";
    }
    case Json::value_t::object: {
      if (value.empty()) return "list()";
      // A single unwritable key moves the whole object to setNames(), because the names are then
      // given as one vector for all entries.
      const bool named = std::all_of(value.items().begin(), value.items().end(),
                                     [](const auto& e) { return is_writable_r_name(e.key()); });
      std::vector<std::string> entries;
      if (named) {
        for (auto it = value.begin(); it != value.end(); ++it)
          entries.push_back(indent(unit, depth + 1) + r_name(it.key()) + " = " +
                            emit_r(*it, depth + 1));
        return "list(\n" + join(entries, ",\n") + "\n" + indent(unit, depth) + ")";
      }
      // An empty or over-long name cannot stand before "=", but R keeps any text as a name
      // given to setNames().
      std::vector<std::string> names;
      // Names and entries are filled in the same pass, since setNames() pairs them by position.
      for (auto it = value.begin(); it != value.end(); ++it) {
        check_r_text(it.key());
        names.push_back(render_script::quoted(it.key(), false, true));
        entries.push_back(indent(unit, depth + 1) + emit_r(*it, depth + 1));
      }
      return "setNames(list(\n" + join(entries, ",\n") + "\n" + indent(unit, depth) + "), c(" +
             join(names, ", ") + "))";
    }
    default: return "NULL";
  }
}

std::string python_call(const Json& map, unsigned level) {
  require_object(map);
  std::vector<std::string> lines;
  for (auto it = map.begin(); it != map.end(); ++it) {
    // The format is no argument of the call; it decides below which function is called.
    if (it.key() == "format") continue;
    // The added 1 is the call's own parenthesis, so an argument may itself nest up to 199 levels.
    check_nesting(1 + curly_nesting(*it), kPythonMaxNesting, "Python");
    // Keys are written as they stand, so they must be valid Python identifiers. Each argument ends
    // in a comma, the last one too, which Python accepts.
    lines.push_back(indent(kPythonStyle.indent_unit, level + 1) + it.key() + "=" +
                    emit_curly(*it, level + 1, kPythonStyle) + ",");
  }
  const char* function = resolved_format(map) == "Vector" ? "render_to_svg" : "render_to_image";
  return std::string(function) + "(\n" + join(lines, "\n") + "\n" +
         indent(kPythonStyle.indent_unit, level) + ")";
}

std::string r_call(const Json& map) {
  require_object(map);
  // Stays an empty array when the map has no plot_params object or that object has no layers, and
  // the call then gets layers = list().
  Json layers = Json::array();
  if (auto plot = map.find("plot_params"); plot != map.end() && plot->is_object()) {
    if (auto l = plot->find("layers"); l != plot->end()) layers = *l;
  }
  check_nesting(1 + r_nesting(layers), kRMaxNesting, "R");
  // Layers always come first. Depth 1 matches the two spaces before each argument, so closing
  // parentheses line up with the argument names.
  std::vector<std::string> args{"  layers = " + emit_r(layers, 1)};
  for (auto it = map.begin(); it != map.end(); ++it) {
    // Layers are all that is taken from plot_params. The format shows only in the choice of
    // function below.
    if (it.key() == "plot_type" || it.key() == "plot_params" || it.key() == "format") continue;
    check_nesting(1 + r_nesting(*it), kRMaxNesting, "R");
    args.push_back("  " + r_name(it.key()) + " = " + emit_r(*it, 1));
  }
  const char* function = resolved_format(map) == "Vector" ? "render_to_svg" : "render_to_raster";
  return std::string(function) + "(\n" + join(args, ",\n") + "\n)";
}

// The props come from jsx_props_value rather than straight from the map. An object prop ends up in
// double braces, the outer pair from JSX and the inner one from the literal.
std::string jsx_element(const Json& map, unsigned level) {
  const Json props = jsx_props_value(map);
  if (!props.is_object()) throw Failure("jsx_props_value returns an object");
  constexpr std::string_view unit = "  ";
  std::vector<std::string> lines;
  for (auto it = props.begin(); it != props.end(); ++it) {
    // Strings go inside braces too: a JSX attribute string reads no escapes, so a quote or a
    // line feed in the value would otherwise end the attribute.
    lines.push_back(indent(unit, level + 1) + it.key() + "={" +
                    emit_curly(*it, level + 1, kJavaScriptStyle) + "}");
  }
  // The opening line is indented here as well, unlike in python_call, whose caller has to place
  // the first line.
  return indent(unit, level) + "<Vorla\n" + join(lines, "\n") + "\n" + indent(unit, level) + "/>";
}

}  // namespace vorla::render_script
