#pragma once
// Literal writers of script export: one JSON value (or a parameter map) as JSON text, as a
// JavaScript or Python brace literal, as an R literal, as a Rust raw string, and the calls and
// elements built from them. Pure functions: values in, text out.
//
// Whatever a parameter value holds, it stays inside the literal written for it: strings are
// escaped, keys are quoted unless they are plain names, strings meant for an HTML page cannot close
// its script element, R names that are not syntactic are backquoted.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorla::render_script {

using Json = nlohmann::ordered_json;

// What one export holds as it is written, counted against bounds::max_script_bytes() on the
// writing thread while it lives: the parameter map's values, then every piece of text as it is
// made (a nested literal is copied into each enclosing one, and each copy counts). The export
// ends as soon as they pass the bound, with the count and the bound.
class ScriptBytes {
 public:
  ScriptBytes();
  ~ScriptBytes();
  ScriptBytes(const ScriptBytes&) = delete;
  ScriptBytes& operator=(const ScriptBytes&) = delete;
  // Counts `bytes` more for the export being written (none outside one).
  static void count(std::uint64_t bytes);
  // Counts what `value` holds: its nodes, keys and texts.
  static void count_map(const Json& value);

 private:
  ScriptBytes* outer_;
  std::uint64_t bytes_ = 0;
};

// How a brace literal spells the words of the language it is written in.
struct CurlyStyle {
  std::string_view indent_unit;
  std::string_view null_text;
  std::string_view true_text;
  std::string_view false_text;
  bool quote_keys;
  // Strings (keys included) write <, > and & as \u003c, \u003e, \u0026, so that a literal placed
  // inside an HTML <script> element cannot end it or open a comment.
  bool escape_html = false;
  // A key "__proto__" is written as a computed key: in a JavaScript object literal the plain
  // forms (bare or quoted) set the object's prototype instead of adding the entry.
  bool computed_proto_key = false;
};

inline constexpr CurlyStyle kJavaScriptStyle{"  ", "null", "true", "false", false, false, true};
inline constexpr CurlyStyle kPythonStyle{"    ", "None", "True", "False", true};
inline constexpr CurlyStyle kHtmlScriptStyle{"  ", "null", "true", "false", false, true, true};

// A JSON string literal. Invalid UTF-8 ends the export with "string should serialize to JSON".
// With `escape_text_direction` the invisible code points that change the direction of text
// (U+202A-U+202E, U+2066-U+2069) are written as \u escapes: Rust and R refuse them inside a
// literal.
std::string quoted(std::string_view text, bool escape_html = false,
                   bool escape_text_direction = false);

// A Rust raw string holding JSON text, whose '#' fence is one longer than the longest run of '#'
// in the text; a run as long as the longest fence rustc takes is written with '#' escaped instead.
inline constexpr std::size_t kRustMaxRawFence = 255;
std::string rust_raw_string(std::string_view json_text);

// Integers in plain decimal; floats in the shortest form that reads back to the same double,
// keeping ".0" on whole values. Empty for a non-finite float, which every writer spells as null.
std::string number_text(const Json& number);

// Standard JSON text: compact has no whitespace; pretty puts each member and element on its own
// line, two spaces per level, and ends without a line feed. `escape_text_direction` as for
// `quoted`, for JSON that is placed inside a Rust literal.
std::string compact_json(const Json& value, bool escape_text_direction = false);
std::string pretty_json(const Json& value, bool escape_text_direction = false);

std::string emit_curly(const Json& value, unsigned depth, const CurlyStyle& style);
std::string emit_r(const Json& value, unsigned depth);

// A JavaScript object key written bare: ASCII letters, digits, '_' and '$', not starting with a
// digit.
bool is_plain_identifier(std::string_view key);
// An R name usable without backquotes: syntactic and not a reserved word.
bool is_syntactic_r_name(std::string_view name);
// Whether R can write the name at all, bare or backquoted: R refuses empty names, names longer
// than 10,000 bytes and names holding a text-direction code point. An object with another key is
// written with setNames().
bool is_writable_r_name(std::string_view name);
// The name as written in an R call or list: bare when syntactic, else backquoted and escaped.
std::string r_name(std::string_view name);

// The text R source cannot hold: R refuses the NUL character in strings and names, escaped or
// not, so such a value ends the export with a message instead of giving a script R rejects.
void check_r_text(std::string_view text);

// The deepest nesting of brackets (Python) and of calls (R) that the languages' parsers accept.
inline constexpr unsigned kPythonMaxNesting = 200;
inline constexpr unsigned kRMaxNesting = 50;
// Ends the export when the text about to be written would nest deeper than `limit`.
void check_nesting(unsigned nesting, unsigned limit, std::string_view language);
// Brackets of a value written as a brace literal; calls of a value written by `emit_r`.
unsigned curly_nesting(const Json& value);
unsigned r_nesting(const Json& value);

// The rendering calls and element of the parameter map. Each ends the export with "RenderParams
// serializes to an object" when the map is not an object.
std::string python_call(const Json& map, unsigned level);
std::string r_call(const Json& map);
std::string jsx_element(const Json& map, unsigned level);

}  // namespace vorla::render_script
