#include "core/render_script_literals.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include "core/render_script_map.hpp"
#include "platform/failure.hpp"
#include "platform/read/read.hpp"

namespace vorla::render_script {
namespace {

std::string indent(std::string_view unit, unsigned n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (unsigned i = 0; i < n; ++i) out += unit;
  return out;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A number, or null for a float without a finite value.
std::string scalar_number(const Json& v, std::string_view null_text) {
  std::string n = number_text(v);
  return n.empty() ? std::string(null_text) : n;
}

void write_json(const Json& v, bool pretty, unsigned depth, std::string& out) {
  switch (v.type()) {
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: out += scalar_number(v, "null"); return;
    case Json::value_t::string: out += render_script::quoted(v.get_ref<const std::string&>()); return;
    case Json::value_t::array:
    case Json::value_t::object: {
      const bool object = v.is_object();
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
          out += render_script::quoted(it.key());
          out += pretty ? ": " : ":";
        }
        write_json(*it, pretty, depth + 1, out);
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
  if (style.quote_keys || !is_plain_identifier(key)) {
    out += render_script::quoted(key, style.escape_html);
  } else {
    out += key;
  }
  out += ": ";
  out += emit_curly(value, depth + 1, style);
  return out;
}

enum class RKind { Bool, Number, String, Other };
RKind r_kind(const Json& v) {
  if (v.is_boolean()) return RKind::Bool;
  // A non-finite float is written NULL, which c() would drop.
  if (v.is_number()) return number_text(v).empty() ? RKind::Other : RKind::Number;
  if (v.is_string()) return RKind::String;
  return RKind::Other;
}

const Json& require_object(const Json& map) {
  if (!map.is_object()) throw Failure("RenderParams serializes to an object");
  return map;
}

}  // namespace

std::string quoted(std::string_view text, bool escape_html) {
  if (!read::valid_utf8(text)) throw Failure("string should serialize to JSON");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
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
  return out;
}

std::string rust_raw_string(std::string_view text) {
  std::size_t longest = 0, run = 0;
  for (char c : text) {
    run = c == '#' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  const std::string fence(longest + 1, '#');
  std::string out = "r" + fence + "\"";
  out += text;
  out += "\"" + fence;
  return out;
}

std::string number_text(const Json& v) {
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  const double d = v.get<double>();
  if (!std::isfinite(d)) return {};
  std::array<char, 64> buf;
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), d);
  std::string out(buf.data(), end);
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

std::string compact_json(const Json& value) {
  std::string out;
  write_json(value, false, 0, out);
  return out;
}

std::string pretty_json(const Json& value) {
  std::string out;
  write_json(value, true, 0, out);
  return out;
}

bool is_plain_identifier(std::string_view key) {
  if (key.empty()) return false;
  auto head = [](char c) { return is_ascii_letter(c) || c == '_' || c == '$'; };
  if (!head(key[0])) return false;
  return std::all_of(key.begin() + 1, key.end(), [&](char c) { return head(c) || is_ascii_digit(c); });
}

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
      std::vector<std::string> items;
      for (const auto& e : value)
        items.push_back(indent(style.indent_unit, depth + 1) + emit_curly(e, depth + 1, style));
      return "[\n" + join(items, ",\n") + "\n" + indent(style.indent_unit, depth) + "]";
    }
    case Json::value_t::object: {
      if (value.empty()) return "{}";
      std::vector<std::string> entries;
      for (auto it = value.begin(); it != value.end(); ++it)
        entries.push_back(curly_entry(it.key(), *it, depth, style));
      return "{\n" + join(entries, ",\n") + "\n" + indent(style.indent_unit, depth) + "}";
    }
    default: return std::string(style.null_text);
  }
}

bool is_syntactic_r_name(std::string_view name) {
  if (name.empty()) return false;
  const char c0 = name[0];
  if (!is_ascii_letter(c0) && c0 != '.') return false;
  if (c0 == '.' && name.size() > 1 && is_ascii_digit(name[1])) return false;
  for (char c : name)
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '.' && c != '_') return false;
  static constexpr std::array<std::string_view, 20> kReserved{
      "if",  "else", "repeat", "while", "function",   "for",     "next",
      "break", "TRUE", "FALSE", "NULL", "Inf",        "NaN",     "NA",
      "NA_integer_", "NA_real_", "NA_character_", "NA_complex_", "in", "..."};
  if (std::find(kReserved.begin(), kReserved.end(), name) != kReserved.end()) return false;
  // ..1, ..2, ... name the arguments of a function.
  if (name.size() > 2 && name.substr(0, 2) == ".." &&
      std::all_of(name.begin() + 2, name.end(), is_ascii_digit))
    return false;
  return true;
}

std::string r_name(std::string_view name) {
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

std::string emit_r(const Json& value, unsigned depth) {
  constexpr std::string_view unit = "  ";
  switch (value.type()) {
    case Json::value_t::null: return "NULL";
    case Json::value_t::boolean: return value.get<bool>() ? "TRUE" : "FALSE";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return scalar_number(value, "NULL");
    case Json::value_t::string: return render_script::quoted(value.get_ref<const std::string&>());
    case Json::value_t::array: {
      if (value.empty()) return "list()";
      // c() coerces mixed kinds to one (c(1, "a") is two strings), so only uniform lists use it.
      const RKind first = r_kind(value.front());
      const bool uniform = first != RKind::Other &&
                           std::all_of(value.begin(), value.end(),
                                       [&](const Json& e) { return r_kind(e) == first; });
      std::vector<std::string> items;
      for (const auto& e : value) items.push_back(indent(unit, depth + 1) + emit_r(e, depth + 1));
      return std::string(uniform ? "c" : "list") + "(\n" + join(items, ",\n") + "\n" +
             indent(unit, depth) + ")";
    }
    case Json::value_t::object: {
      if (value.empty()) return "list()";
      std::vector<std::string> entries;
      for (auto it = value.begin(); it != value.end(); ++it)
        entries.push_back(indent(unit, depth + 1) + r_name(it.key()) + " = " + emit_r(*it, depth + 1));
      return "list(\n" + join(entries, ",\n") + "\n" + indent(unit, depth) + ")";
    }
    default: return "NULL";
  }
}

std::string python_call(const Json& map, unsigned level) {
  require_object(map);
  std::vector<std::string> lines;
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (it.key() == "format") continue;
    lines.push_back(indent(kPythonStyle.indent_unit, level + 1) + it.key() + "=" +
                    emit_curly(*it, level + 1, kPythonStyle) + ",");
  }
  const char* function = resolved_format(map) == "Vector" ? "render_to_svg" : "render_to_image";
  return std::string(function) + "(\n" + join(lines, "\n") + "\n" +
         indent(kPythonStyle.indent_unit, level) + ")";
}

std::string r_call(const Json& map) {
  require_object(map);
  Json layers = Json::array();
  if (auto plot = map.find("plot_params"); plot != map.end() && plot->is_object()) {
    if (auto l = plot->find("layers"); l != plot->end()) layers = *l;
  }
  std::vector<std::string> args{"  layers = " + emit_r(layers, 1)};
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (it.key() == "plot_type" || it.key() == "plot_params" || it.key() == "format") continue;
    args.push_back("  " + r_name(it.key()) + " = " + emit_r(*it, 1));
  }
  const char* function = resolved_format(map) == "Vector" ? "render_to_svg" : "render_to_raster";
  return std::string(function) + "(\n" + join(args, ",\n") + "\n)";
}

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
  return indent(unit, level) + "<Vorla\n" + join(lines, "\n") + "\n" + indent(unit, level) + "/>";
}

}  // namespace vorla::render_script
