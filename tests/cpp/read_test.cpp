// The reading kit: records, tagged values, names and numbers from JSON values, buffered values and
// host objects, with their exact messages.
#include "platform/read/read.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>

namespace vorla {
namespace {

// ---- fixture declarations ------------------------------------------------------------------------

enum class Units : std::uint32_t { Pixels, Data, Normalized };
// Names stand in enumerator order, and that order carries meaning: a buffered map with the integer
// key 2 reads as Normalized, so reordering the names or the enumerators changes what an index
// selects.
constexpr auto describe(read::Tag<Units>) {
  return read::names<Units>("Units", "Pixels", "Data", "Normalized");
}
// With two names the refusal text joins them as "expected `Normal` or `Bold`"; the longer enums
// here get the "expected one of" wording instead.
enum class Weight : std::uint32_t { Normal, Bold };
constexpr auto describe(read::Tag<Weight>) {
  return read::names<Weight>("Weight", "Normal", "Bold");
}
enum class Colormap : std::uint32_t { Plasma, Viridis, Greys };
constexpr auto describe(read::Tag<Colormap>) {
  return read::names<Colormap>("Colormap", "Plasma", "Viridis", "Greys");
}

// Missing and zero stay apart because the fields are optional: the array [10, null, 0, 0] leaves
// right empty but sets bottom to 0.
struct Margins {
  std::optional<float> left, right, top, bottom;
};
// read::optional lets a key be absent from an object, yet the array form still needs all four
// elements: [10, null] is refused with "invalid length 2". Fields declared with read::defaulted
// may be left off the end of an array.
constexpr auto describe(read::Tag<Margins>) {
  return read::record<Margins>("Margins", read::optional("margin_left", &Margins::left),
                               read::optional("margin_right", &Margins::right),
                               read::optional("margin_top", &Margins::top),
                               read::optional("margin_bottom", &Margins::bottom));
}

// Mixes required and defaulted fields, so the array form may stop after the second element: [[1,
// 2], "Viridis"] reads, while [[1]] fails with length 1.
struct Quant {
  std::vector<float> values;
  Colormap colormap = Colormap::Plasma;
  bool reverse = false;
  std::optional<read::Tuple<float, 2>> domain;
};
// The field order here is the element order of the array form, and also the order in which missing
// fields are reported: {} names `values` before `colormap`.
constexpr auto describe(read::Tag<Quant>) {
  return read::record<Quant>("Quant", read::required("values", &Quant::values),
                             read::required("colormap", &Quant::colormap),
                             read::defaulted("reverse", &Quant::reverse),
                             read::defaulted("domain", &Quant::domain));
}

struct Rgb3 {
  std::vector<float> r, g, b;
};
constexpr auto describe(read::Tag<Rgb3>) {
  return read::record<Rgb3>("Rgb3", read::required("r_values", &Rgb3::r),
                            read::required("g_values", &Rgb3::g),
                            read::required("b_values", &Rgb3::b));
}

// The position of an alternative ties it to its kind name in the describe function below, so the
// two lists must be kept in the same order.
struct Color {
  std::variant<read::Tuple<std::uint8_t, 3>, Rgb3, Quant> value;
};
// "UniformRgb" selects alternative 0, "InstancedRgb" alternative 1 and "Quantitative" alternative
// 2. The first three strings are the type name used in messages, the key of the kind and the key
// of the content.
constexpr auto describe(read::Tag<Color>) {
  return read::tagged("Color", "color_mode", "color_params", &Color::value, "UniformRgb",
                      "InstancedRgb", "Quantitative");
}

// std::monostate is the alternative for a kind that carries no content; for "Auto" the content key
// may be missing, and a content of 1 is refused with "expected unit".
struct Size {
  std::variant<float, std::monostate> value;
};
constexpr auto describe(read::Tag<Size>) {
  return read::tagged("Size", "size_mode", "size_params", &Size::value, "UniformSize", "Auto");
}

// The member initialisers are the defaults: a defaulted field that is absent from the input keeps
// the value given here, such as 7 for count.
struct Layer {
  std::string id = "x";
  std::uint32_t count = 7;
  Units unit = Units::Pixels;
  std::optional<Margins> bounds;
  std::optional<Color> fill;
  std::array<float, 4> matrix{1, 0, 0, 1};
};
constexpr auto describe(read::Tag<Layer>) {
  return read::record<Layer>("Layer", read::defaulted("id", &Layer::id),
                             read::defaulted("count", &Layer::count),
                             read::defaulted("unit", &Layer::unit),
                             read::defaulted("bounds", &Layer::bounds),
                             read::defaulted("fill", &Layer::fill),
                             read::defaulted("matrix", &Layer::matrix));
}

// Records as buffered request parts use them: two required fields, one JSON value.
struct Entry {
  // Field 0 of the record: a buffered map may name it by the integer key 0 as well as by
  // "layer_type", and giving both is a duplicate field.
  std::string type;
  // Takes whatever JSON can express. A buffered byte array or a map with a non-string key has no
  // JSON form, so reading it into this field fails.
  read::Json params;
};
constexpr auto describe(read::Tag<Entry>) {
  return read::record<Entry>("Entry", read::required("layer_type", &Entry::type),
                             read::required("layer_params", &Entry::params));
}

// Runs the callable and gives back the display text of the read::Error it throws. A callable that
// does not throw yields "<no error>", so the caller's text comparison fails and shows why.
// Exceptions of other types pass through.
std::string json_error(const std::function<void()>& f) {
  try {
    f();
  } catch (const read::Error& e) {
    EXPECT_EQ(e.kind(), read::Error::Kind::Json);
    return e.display();
  }
  return "<no error>";
}

// Takes JSON text, not a value: a JSON string has to carry its own quotes, as in "\"x\"".
template <class T>
std::string json_error(const char* text) {
  return json_error([&] { read::from_json<T>(read::Json::parse(text)); });
}

struct Case {
  const char* input;
  const char* message;
};

// Reads each input with the given callable and compares the whole message. The checks are
// non-fatal, so one wrong row does not hide the rows after it, and the trace names the input that
// failed.
void expect_json_errors(const std::vector<Case>& cases,
                        const std::function<void(const read::Json&)>& read) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(json_error([&] { read(read::Json::parse(c.input)); }), c.message);
  }
}

// ---- names ---------------------------------------------------------------------------------------

TEST(ReadNames, AcceptedForms) {
  // The C string becomes a JSON string value directly; it is not parsed as JSON text, which is why
  // it has no inner quotes here.
  EXPECT_EQ(read::from_json<Units>("Data"), Units::Data);
  // The map spelling of a name needs exactly one key, with null as its content.
  EXPECT_EQ(read::from_json<Units>(read::Json::parse(R"({"Data": null})")), Units::Data);
  EXPECT_EQ(read::from_json<Weight>("Bold"), Weight::Bold);
  EXPECT_EQ(read::name_of(Units::Normalized), "Normalized");
}

TEST(ReadNames, RefusedForms) {
  // The name is checked before its content: {"data": 1} reports the unknown variant, while
  // {"Data": 1} gets past the name and fails on the 1. A map with no key or two keys is refused
  // for its size, even when both names are known.
  expect_json_errors(
      {
          {R"("data")", "unknown variant `data`, expected one of `Pixels`, `Data`, `Normalized`"},
          {"1", "invalid type: integer `1`, expected string or map"},
          {"null", "invalid type: unit value, expected string or map"},
          {"[\"Data\"]", "invalid type: sequence, expected string or map"},
          {R"({"Data": 1})", "invalid type: integer `1`, expected unit"},
          {R"({"Data": null, "Pixels": null})", "invalid value: map, expected map with a single key"},
          {"{}", "invalid value: map, expected map with a single key"},
          {R"({"data": 1})", "unknown variant `data`, expected one of `Pixels`, `Data`, `Normalized`"},
      },
      [](const read::Json& j) { read::from_json<Units>(j); });
  EXPECT_EQ(json_error<Weight>(R"("Italic")"), "unknown variant `Italic`, expected `Normal` or `Bold`");
}

// ---- numbers -------------------------------------------------------------------------------------

TEST(ReadNumbers, IntegerRanges) {
  // Two kinds of refusal are kept apart. An integer outside the range is an "invalid value", so
  // 256 and -1 fail that way for u8. A number written as floating point is an "invalid type" even
  // when it is whole and fits, as 255.0 does; 1e3 counts as floating point too and is shown as
  // 1000.0.
  expect_json_errors(
      {
          {"256", "invalid value: integer `256`, expected u8"},
          {"-1", "invalid value: integer `-1`, expected u8"},
          {"255.0", "invalid type: floating point `255.0`, expected u8"},
          {"1e3", "invalid type: floating point `1000.0`, expected u8"},
          {"\"x\"", "invalid type: string \"x\", expected u8"},
          {"true", "invalid type: boolean `true`, expected u8"},
      },
      [](const read::Json& j) { read::from_json<std::uint8_t>(j); });
  // The limits themselves are accepted: 255 for u8 and -128 for i8, with 256 and -129 as the first
  // values beyond them.
  EXPECT_EQ(read::from_json<std::uint8_t>(255), 255);
  EXPECT_EQ(read::from_json<std::int8_t>(-128), -128);
  EXPECT_EQ(json_error<std::int8_t>("-129"), "invalid value: integer `-129`, expected i8");
  EXPECT_EQ(json_error<std::uint32_t>("4294967296"),
            "invalid value: integer `4294967296`, expected u32");
  // This value does not fit in a signed 64-bit integer, so it checks that large unsigned numbers
  // are not forced through int64_t on the way.
  EXPECT_EQ(read::from_json<std::uint64_t>(read::Json::parse("18446744073709551615")),
            UINT64_MAX);
  // One more than INT64_MAX. It must be refused and printed as the positive number it is, not
  // wrapped to a negative one.
  EXPECT_EQ(json_error<std::int64_t>("9223372036854775808"),
            "invalid value: integer `9223372036854775808`, expected i64");
}

TEST(ReadNumbers, Floats) {
  // Integers are welcome where a float is wanted; the reverse is not true, as the 255.0 row in
  // IntegerRanges shows.
  EXPECT_EQ(read::from_json<float>(3), 3.0f);
  EXPECT_EQ(read::from_json<float>(0.1), 0.1f);
  // A double too large for 32 bits becomes infinity of the same sign and is not an error, unlike
  // an integer out of range.
  EXPECT_EQ(read::from_json<float>(1e300), INFINITY);
  EXPECT_EQ(read::from_json<float>(-1e300), -INFINITY);
  // The largest double that still rounds to the largest float.
  EXPECT_EQ(read::from_json<float>(0x1.fffffefffffffp127), FLT_MAX);
  // 2^24 + 1 rounds to even on its way to 32 bits.
  EXPECT_EQ(read::from_json<float>(16777217), 16777216.0f);
  EXPECT_EQ(json_error<float>("\"x\""), "invalid type: string \"x\", expected f32");
  EXPECT_EQ(json_error<double>("null"), "invalid type: unit value, expected f64");
}

// Messages show floats in plain decimal, without an exponent: 1e20 is written out with its twenty
// zeros, and 1e-7 as 0.0000001. Whole numbers keep a ".0" so they cannot be mistaken for integers,
// and negative zero keeps its sign.
TEST(ReadNumbers, FoundValueTexts) {
  struct {
    double v;
    const char* text;
  } cases[] = {
      {1.0, "floating point `1.0`"},        {2.5, "floating point `2.5`"},
      {1e20, "floating point `100000000000000000000.0`"},
      {1e-7, "floating point `0.0000001`"}, {-0.0, "floating point `-0.0`"},
      {NAN, "floating point `NaN`"},        {-INFINITY, "floating point `-inf`"},
      {0.1, "floating point `0.1`"},
  };
  for (const auto& c : cases) EXPECT_EQ(read::describe_float(c.v), c.text);
  // The float overload gives the shortest digits that identify the 32-bit value. Widened to
  // double, the same number needs 17 significant digits, so a cast before the call changes the
  // text.
  EXPECT_EQ(read::plain_decimal(0.1f), "0.1");
  EXPECT_EQ(read::plain_decimal(static_cast<double>(0.1f)), "0.10000000149011612");
  EXPECT_EQ(read::describe_string("a\"b\\c\nd\te\x01"), R"(string "a\"b\\c\nd\te\u{1}")");
}

// Compares two spellings of one number. The exponent form puts one digit before the point and
// always writes the exponent, so 123456 becomes 1.23456e5 and 1 becomes 1e0. The literal form
// matches Python's repr for these values: a plain decimal with ".0", or an exponent with a sign
// and at least two digits, such as 1e+20 and 1.5e-07.
TEST(ReadNumbers, ExponentAndLiteralTexts) {
  struct {
    double v;
    const char* exponent;
    const char* literal;
  } cases[] = {
      {1.0, "1e0", "1.0"},           {-2.5, "-2.5e0", "-2.5"},       {1e20, "1e20", "1e+20"},
      {1.5e-7, "1.5e-7", "1.5e-07"}, {0.1, "1e-1", "0.1"},          {123456.0, "1.23456e5", "123456.0"},
      {-0.0, "-0e0", "-0.0"},        {1e-300, "1e-300", "1e-300"},
  };
  for (const auto& c : cases) {
    // Streaming the value names the failing row, since this loop sets no trace.
    EXPECT_EQ(read::exponent_decimal(c.v), c.exponent) << c.v;
    EXPECT_EQ(read::float_literal(c.v), c.literal) << c.v;
  }
  // 32-bit floats are shortest at their own width; non-finite values have no literal form.
  EXPECT_EQ(read::exponent_decimal(0.1f), "1e-1");
  EXPECT_EQ(read::float_literal(0.1f), "0.1");
  EXPECT_EQ(read::float_literal(static_cast<double>(0.1f)), "0.10000000149011612");
  // The exponent form does cover non-finite values, and it writes "nan" in lower case where
  // describe_float writes "NaN".
  EXPECT_EQ(read::exponent_decimal(static_cast<float>(NAN)), "nan");
  EXPECT_EQ(read::exponent_decimal(-INFINITY), "-inf");
}

// Fixed-length targets check length in two ways. Too short is noticed after the elements present
// have been read, so [300] fails on the 300. Too long is noticed ahead of the surplus element's
// own type, so [1, 2, 3, "x"] reports length 4 and not the string.
TEST(ReadNumbers, Fixed) {
  auto rgb = read::from_json<read::Tuple<std::uint8_t, 3>>(read::Json::parse("[255, 0, 7]"));
  EXPECT_EQ(rgb[0], 255);
  EXPECT_EQ(rgb[2], 7);
  expect_json_errors(
      {
          {"[1, 2]", "invalid length 2, expected a tuple of size 3"},
          {"[]", "invalid length 0, expected a tuple of size 3"},
          {"[1, 2, 3, 4]", "invalid length 4, expected fewer elements in array"},
          // Elements are read before the length is known to be short.
          {"[300]", "invalid value: integer `300`, expected u8"},
          {"\"red\"", "invalid type: string \"red\", expected a tuple of size 3"},
          {"[1, 2, 3, \"x\"]", "invalid length 4, expected fewer elements in array"},
      },
      [](const read::Json& j) { read::from_json<read::Tuple<std::uint8_t, 3>>(j); });
  using Matrix = std::array<float, 16>;
  // std::array and read::Tuple word a short input differently: "an array of length 16" here, "a
  // tuple of size 3" above.
  EXPECT_EQ(json_error<Matrix>("[1,2,3]"),
            "invalid length 3, expected an array of length 16");
  // An empty object is still a map and does not pass for an empty sequence.
  EXPECT_EQ(json_error<std::vector<float>>("{}"), "invalid type: map, expected a sequence");
  EXPECT_EQ(json_error<std::string>("3"), "invalid type: integer `3`, expected a string");
  // Reading JSON does no truth conversion, so 0 is not false. Host objects follow another rule,
  // where the value's truth is taken.
  EXPECT_EQ(json_error<bool>("0"), "invalid type: integer `0`, expected a boolean");
}

// ---- records -------------------------------------------------------------------------------------

TEST(ReadRecords, ObjectAndArrayForms) {
  // The unknown key "zzz" is skipped whatever its content; its list value would not fit the float
  // fields of this record.
  auto m = read::from_json<Margins>(read::Json::parse(R"({"margin_left": 10, "zzz": [1]})"));
  EXPECT_EQ(m.left, 10.0f);
  EXPECT_FALSE(m.right);
  // Array elements fill the fields by position, here left, right, top and bottom. null empties an
  // optional field, while 0 is a real value.
  auto a = read::from_json<Margins>(read::Json::parse("[10, null, 0, 0]"));
  EXPECT_EQ(a.left, 10.0f);
  EXPECT_FALSE(a.right);
  EXPECT_EQ(a.bottom, 0.0f);
  // null for an optional record gives an empty optional, not a record whose fields are empty.
  EXPECT_FALSE(read::from_json<std::optional<Margins>>(nullptr));

  // Two elements cover the two required fields; reverse and domain then keep their initial values.
  auto q = read::from_json<Quant>(read::Json::parse(R"([[1, 2], "Viridis"])"));
  EXPECT_EQ(q.colormap, Colormap::Viridis);
  EXPECT_FALSE(q.reverse);
  EXPECT_FALSE(q.domain);
  // Object keys may come in a different order from the fields, an enum inside a record takes the
  // map spelling as well, and an empty list satisfies the required "values".
  auto q2 = read::from_json<Quant>(
      read::Json::parse(R"({"domain": [0, 5], "colormap": {"Greys": null}, "values": []})"));
  EXPECT_EQ(q2.colormap, Colormap::Greys);
  EXPECT_EQ((*q2.domain)[1], 5.0f);

  // An all-defaults record keeps its initialisers, from a short array too.
  auto l = read::from_json<Layer>(read::Json::parse(R"(["a"])"));
  EXPECT_EQ(l.id, "a");
  EXPECT_EQ(l.count, 7u);
  EXPECT_EQ(l.matrix[3], 1.0f);
}

TEST(ReadRecords, Failures) {
  // Reading through std::optional adds nothing to the messages: a value that is not null is judged
  // as Margins itself, so the text names struct Margins.
  expect_json_errors(
      {
          {"[10, null]", "invalid length 2, expected struct Margins with 4 elements"},
          {"[1, 2, 3, 4, 5]", "invalid length 5, expected fewer elements in array"},
          {R"({"margin_top": "x"})", "invalid type: string \"x\", expected f32"},
          {"\"x\"", "invalid type: string \"x\", expected struct Margins"},
          {"true", "invalid type: boolean `true`, expected struct Margins"},
      },
      [](const read::Json& j) { read::from_json<std::optional<Margins>>(j); });
  // Array length faults can sit at two levels. [[1]] has an outer length of 1, one short of the
  // required fields, while [0, 1, 2] as the domain reports length 3, the inner list's own length.
  expect_json_errors(
      {
          {"{}", "missing field `values`"},
          {R"({"values": []})", "missing field `colormap`"},
          // The first bad value in object order wins over a missing key.
          {R"({"colormap": "Nope"})",
           "unknown variant `Nope`, expected one of `Plasma`, `Viridis`, `Greys`"},
          {R"({"values": [1], "colormap": "Plasma", "reverse": 1})",
           "invalid type: integer `1`, expected a boolean"},
          {"[[1]]", "invalid length 1, expected struct Quant with 4 elements"},
          {R"([[1], "Plasma", true, [0, 1], 9])", "invalid length 5, expected fewer elements in array"},
          {R"([[1], "Plasma", true, [0, 1, 2]])", "invalid length 3, expected fewer elements in array"},
          {R"([[1], "Plasma", true, [0]])", "invalid length 1, expected a tuple of size 2"},
      },
      [](const read::Json& j) { read::from_json<Quant>(j); });
  // A failure inside a field comes out with the inner message alone; neither the field name nor
  // the record name is added.
  EXPECT_EQ(json_error<Layer>(R"({"matrix": [1, 2, 3, 4, 5]})"),
            "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(json_error<Layer>(R"({"count": -3})"), "invalid value: integer `-3`, expected u32");
}

// unwrap_json turns a read error into a Failure whose text wraps the error's message. The line and
// column are 0 in both cases, though the first value came from parsed text.
TEST(ReadRecords, UnwrapWrapping) {
  try {
    read::unwrap_json<Quant>(read::Json::parse(R"({"values": "a\"b"})"));
    FAIL();
  } catch (const Failure& f) {
    // The text is quoted twice. The value a"b is first shown as "a\"b" inside the message, then
    // the whole message is quoted again, giving \"a\\\"b\" in the final text; the C++ literal
    // doubles those backslashes once more.
    EXPECT_STREQ(f.what(),
                 "called `Result::unwrap()` on an `Err` value: Error(\"invalid type: string "
                 "\\\"a\\\\\\\"b\\\", expected a sequence\", line: 0, column: 0)");
  }
  try {
    read::unwrap_json<Quant>(read::Json::object());
    FAIL();
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(),
                 "called `Result::unwrap()` on an `Err` value: Error(\"missing field `values`\", "
                 "line: 0, column: 0)");
  }
}

// ---- tagged values -------------------------------------------------------------------------------

TEST(ReadTagged, FourSpellingsOfOneValue) {
  // The four forms are: kind first; content first with an unknown key in between; a two-element
  // array of kind and content; and the kind as a one-key map with null. All must give the same
  // value.
  for (const char* text : {
           R"({"color_mode": "UniformRgb", "color_params": [255, 0, 0]})",
           R"({"color_params": [255, 0, 0], "extra": {"x": 1}, "color_mode": "UniformRgb"})",
           R"(["UniformRgb", [255, 0, 0]])",
           R"({"color_mode": {"UniformRgb": null}, "color_params": [255, 0, 0]})",
       }) {
    SCOPED_TRACE(text);
    auto c = read::from_json<Color>(read::Json::parse(text));
    // Fatal on purpose: std::get<0> below throws if another alternative is held.
    ASSERT_EQ(c.value.index(), 0u);
    EXPECT_EQ(std::get<0>(c.value)[0], 255);
    EXPECT_EQ(read::kind_name(c), "UniformRgb");
  }
  // The content comes before the kind, so it cannot be read as a Quant until the later key has
  // been seen.
  auto q = read::from_json<Color>(read::Json::parse(
      R"({"color_params": {"values": [1.5], "colormap": "Viridis"}, "color_mode": "Quantitative"})"));
  EXPECT_EQ(std::get<2>(q.value).values[0], 1.5f);
  auto s = read::from_json<Size>(read::Json::parse(R"({"size_mode": "UniformSize", "size_params": 3})"));
  EXPECT_EQ(std::get<0>(s.value), 3.0f);
  // A kind without content may leave the content key out.
  auto unit = read::from_json<Size>(read::Json::parse(R"({"size_mode": "Auto"})"));
  EXPECT_EQ(unit.value.index(), 1u);
}

TEST(ReadTagged, Failures) {
  // The kind is settled before the content. "Nope" without content reports the unknown variant,
  // not the missing field, and content without a kind reports the missing kind. A wrong kind type
  // is worded by form: "expected string or map" under a key, "expected variant identifier" as the
  // first array element. Arrays shorter than two elements name the enum itself.
  expect_json_errors(
      {
          {"{}", "missing field `color_mode`"},
          {R"({"color_mode": "UniformRgb"})", "missing field `color_params`"},
          {R"({"color_params": [1, 2, 3]})", "missing field `color_mode`"},
          {R"({"color_mode": "Nope"})",
           "unknown variant `Nope`, expected one of `UniformRgb`, `InstancedRgb`, `Quantitative`"},
          {R"({"color_mode": 3, "color_params": 1})", "invalid type: integer `3`, expected string or map"},
          {R"({"color_mode": {"UniformRgb": 1}, "color_params": 1})",
           "invalid type: integer `1`, expected unit"},
          {R"({"color_mode": {"a": null, "b": null}})", "invalid value: map, expected map with a single key"},
          {R"({"color_params": [256, 0, 0], "color_mode": "UniformRgb"})",
           "invalid value: integer `256`, expected u8"},
          {R"({"color_mode": "UniformRgb", "color_params": [255.0, 0, 0]})",
           "invalid type: floating point `255.0`, expected u8"},
          {R"({"color_mode": "UniformRgb", "color_params": [1, 2]})",
           "invalid length 2, expected a tuple of size 3"},
          // Content first reads the same as content last, also when it is too long.
          {R"({"color_params": [1, 2, 3, 4], "color_mode": "UniformRgb"})",
           "invalid length 4, expected fewer elements in array"},
          {R"({"color_mode": "InstancedRgb", "color_params": {}})", "missing field `r_values`"},
          {R"({"color_mode": "InstancedRgb", "color_params": {"g_values": 1}})",
           "invalid type: integer `1`, expected a sequence"},
          {R"({"color_mode": "InstancedRgb", "color_params": [[1]]})",
           "invalid length 1, expected struct Rgb3 with 3 elements"},
          {R"({"color_mode": "InstancedRgb", "color_params": 5})",
           "invalid type: integer `5`, expected struct Rgb3"},
          {"[]", "invalid length 0, expected adjacently tagged enum Color"},
          {R"(["UniformRgb"])", "invalid length 1, expected adjacently tagged enum Color"},
          {R"([0, [1, 2, 3]])", "invalid type: integer `0`, expected variant identifier"},
          {R"(["uniformrgb", [1, 2, 3]])",
           "unknown variant `uniformrgb`, expected one of `UniformRgb`, `InstancedRgb`, `Quantitative`"},
          {R"(["UniformRgb", [1, 2, 3], 5])", "invalid length 3, expected fewer elements in array"},
          {"\"UniformRgb\"", "invalid type: string \"UniformRgb\", expected adjacently tagged enum Color"},
      },
      [](const read::Json& j) { read::from_json<std::optional<Color>>(j); });
  EXPECT_EQ(json_error<Size>(R"({"size_mode": "UniformSize", "size_params": "x"})"),
            "invalid type: string \"x\", expected f32");
  // A kind without content tolerates the content key but not a value in it, so 1 fails with
  // "expected unit".
  EXPECT_EQ(json_error<Size>(R"({"size_mode": "Auto", "size_params": 1})"),
            "invalid type: integer `1`, expected unit");
}

// ---- buffered values -----------------------------------------------------------------------------

read::Value str(const char* s) { return read::Value::string(s); }

TEST(ReadBuffered, KeysAndLengths) {
  using V = read::Value;
  // NaN checks the trip into JSON, where it is dumped as null; the -3 checks that a negative
  // integer survives inside a nested sequence.
  V params = V::map({{str("a"), V::floating(NAN)}, {str("b"), V::seq({V::integer(-3)})}});
  // Field indexes: 8-bit and 64-bit unsigned keys.
  auto by_index = read::from_value<Entry>(V::map({{V::integer(0), str("PointLayer")},
                                                  {V::with_kind(V::Kind::U64, 1), params}}));
  EXPECT_EQ(by_index.type, "PointLayer");
  EXPECT_EQ(by_index.params.dump(), R"({"a":null,"b":[-3]})");
  // The array form must give the same record as the map keyed by field index above.
  auto listed = read::from_value<Entry>(V::seq({str("PointLayer"), params}));
  EXPECT_EQ(listed.params, by_index.params);

  // Integer keys count as field indexes only in certain widths. 9 fits 8 bits, so it is an unknown
  // index that is skipped, and the first missing field is reported. 300 needs a wider kind and is
  // refused outright. Index 0 and "layer_type" are the same field, so giving both is a duplicate.
  // Too many elements are worded "expected 2 elements in sequence", not as in the JSON reads.
  struct {
    V input;
    const char* message;
  } cases[] = {
      {V::seq({str("PointLayer")}), "invalid length 1, expected struct Entry with 2 elements"},
      {V::seq({str("P"), V::null(), V::null()}), "invalid length 3, expected 2 elements in sequence"},
      {V::map({{str("layer_type"), str("P")}, {V::integer(0), str("Q")}}),
       "duplicate field `layer_type`"},
      {V::map({{V::integer(300), str("P")}}), "invalid type: integer `300`, expected field identifier"},
      {V::map({{V::boolean(true), str("P")}}), "invalid type: boolean `true`, expected field identifier"},
      {V::map({{V::integer(9), str("P")}}), "missing field `layer_type`"},
      {V::map({{str("layer_type"), str("P")}}), "missing field `layer_params`"},
      {V::map({{str("layer_type"), V::integer(1)}, {str("layer_params"), V::null()}}),
       "invalid type: integer `1`, expected a string"},
      {V::map({{str("layer_type"), str("P")}, {str("layer_params"), V::bytes("ab")}}),
       "invalid type: byte array, expected any valid JSON value"},
      {V::map({{str("layer_type"), str("P")},
               {str("layer_params"), V::map({{V::integer(1), V::null()}})}}),
       "invalid type: integer `1`, expected a string key"},
      {V::floating(2.0), "invalid type: floating point `2.0`, expected struct Entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      read::from_value<Entry>(c.input);
      // Records the failure without leaving the loop, so the remaining rows still run.
      ADD_FAILURE() << "read";
    } catch (const read::Error& e) {
      // Errors from buffered values have kind Message where the same reads from JSON have kind
      // Json. The debug text is the display text, quoted and wrapped in Message( ).
      EXPECT_EQ(e.kind(), read::Error::Kind::Message);
      EXPECT_EQ(e.display(), c.message);
      EXPECT_EQ(e.debug(), "Message(" + read::debug_quote(c.message) + ")");
    }
  }
  // Value::integer picks the narrowest kind that holds the number: -129 is one below the 8-bit
  // signed range, and 65536 is one above the 16-bit unsigned range. The width matters to readers
  // that accept only some kinds as field indexes.
  EXPECT_EQ(read::Value::integer(-129).kind(), V::Kind::I16);
  EXPECT_EQ(read::Value::integer(65536).kind(), V::Kind::U32);
}

TEST(ReadBuffered, NamesByIndex) {
  using V = read::Value;
  // In a buffered map an integer key selects a name by position, so index 2 is the third name.
  EXPECT_EQ(read::from_value<Units>(V::map({{V::integer(2), V::null()}})), Units::Normalized);
  try {
    read::from_value<Units>(V::map({{V::integer(3), V::null()}}));
    FAIL();
  } catch (const read::Error& e) {
    // The upper bound in the message is the number of names, and index 3 is the first one past the
    // end.
    EXPECT_EQ(e.display(), "invalid value: integer `3`, expected variant index 0 <= i < 3");
  }
  try {
    // An index counts only as the key of a one-entry map; a bare integer is refused like any other
    // non-string.
    read::from_value<Units>(V::integer(0));
    FAIL();
  } catch (const read::Error& e) {
    EXPECT_EQ(e.display(), "invalid type: integer `0`, expected string or map");
  }
}

// ---- host objects --------------------------------------------------------------------------------

// A small model of Python objects, enough to drive the host rules.
struct Obj {
  // The tag decides which of the other members is meaningful. Its order matters too, because
  // FakeHost::type_name uses the enumerator's number as an array index.
  enum class T { None, Bool, Int, Float, Str, List, Set, Dict, Dataclass, Opaque } t = T::None;
  bool b = false;
  std::int64_t i = 0;
  double f = 0;
  std::string s;  // text, or the type name of an opaque object
  // Holds the elements of lists and sets alike, in the order given.
  std::vector<Obj> items;
  // Pairs in a vector and not a map, because keys may be of any kind and their order decides which
  // bad entry is reported first.
  std::vector<std::pair<Obj, Obj>> entries;
};
// A default-constructed Obj already has the tag None.
Obj none() { return {}; }
Obj boolean(bool b) { Obj o; o.t = Obj::T::Bool; o.b = b; return o; }
Obj integer(std::int64_t i) { Obj o; o.t = Obj::T::Int; o.i = i; return o; }
Obj flt(double f) { Obj o; o.t = Obj::T::Float; o.f = f; return o; }
Obj text(std::string s) { Obj o; o.t = Obj::T::Str; o.s = std::move(s); return o; }
Obj list(std::vector<Obj> v) { Obj o; o.t = Obj::T::List; o.items = std::move(v); return o; }
Obj set(std::vector<Obj> v) { Obj o; o.t = Obj::T::Set; o.items = std::move(v); return o; }
Obj dict(std::vector<std::pair<Obj, Obj>> e) { Obj o; o.t = Obj::T::Dict; o.entries = std::move(e); return o; }
Obj opaque(std::string type) { Obj o; o.t = Obj::T::Opaque; o.s = std::move(type); return o; }

// Presents an Obj through the read::Host interface. Children are wrapped in new FakeHost objects
// on request, and each wrapper refers to its Obj without copying it, so the tree must outlive
// every wrapper made from it.
class FakeHost : public read::Host {
 public:
  explicit FakeHost(const Obj& o) : o_(o) {}
  bool is_none() const override { return o_.t == Obj::T::None; }
  std::string type_name() const override {
    // Indexed by the numeric value of Obj::T, so the entries must follow the enumerators. "Point"
    // is the dataclass entry, and the last slot only pads for Opaque, which gives its own name
    // from s.
    static const char* names[] = {"NoneType", "bool", "int", "float", "str", "list",
                                  "set", "dict", "Point", ""};
    return o_.t == Obj::T::Opaque ? o_.s : names[static_cast<int>(o_.t)];
  }
  // Follows Python truth: None, zero and empty containers or strings are false. The text "no" is
  // not empty, so a bool field given it reads as true.
  bool truth() const override {
    switch (o_.t) {
      case Obj::T::None: return false;
      case Obj::T::Bool: return o_.b;
      case Obj::T::Int: return o_.i != 0;
      case Obj::T::Float: return o_.f != 0;
      case Obj::T::Str: return !o_.s.empty();
      case Obj::T::List:
      case Obj::T::Set: return !o_.items.empty();
      case Obj::T::Dict: return !o_.entries.empty();
      default: return true;
    }
  }
  // Returns a sign and a magnitude, so -1 becomes {true, 1}. Booleans count as 0 or 1, as in
  // Python. Other types, floats included, raise a TypeError, which is why a width of 2.0 fails
  // even though it is whole.
  Integer to_integer() const override {
    if (o_.t == Obj::T::Bool) return {false, o_.b ? 1u : 0u};
    if (o_.t != Obj::T::Int)
      throw read::Error::py_exception(
          "TypeError", "'" + type_name() + "' object cannot be interpreted as an integer");
    return {o_.i < 0, o_.i < 0 ? static_cast<std::uint64_t>(-o_.i) : static_cast<std::uint64_t>(o_.i)};
  }
  // Integers convert as well, which lets a list of ints fill the float array of camera.
  double to_double() const override {
    if (o_.t == Obj::T::Float) return o_.f;
    if (o_.t == Obj::T::Int) return static_cast<double>(o_.i);
    throw read::Error::py_exception("TypeError", "must be real number, not " + type_name());
  }
  // An empty result means "not a string" and is no error here; the caller decides how to report
  // it.
  std::optional<std::string> as_str() const override {
    if (o_.t == Obj::T::Str) return o_.s;
    return std::nullopt;
  }
  // Sets are sequences only when the caller asks for it. An empty optional means the object is not
  // a sequence, while an empty vector is a sequence without elements. Strings are not offered as
  // sequences of characters.
  std::optional<std::vector<Ptr>> as_sequence(bool accept_sets) const override {
    if (o_.t != Obj::T::List && !(accept_sets && o_.t == Obj::T::Set)) return std::nullopt;
    std::vector<Ptr> out;
    for (const auto& i : o_.items) out.push_back(std::make_unique<FakeHost>(i));
    return out;
  }
  std::optional<Entries> as_mapping() const override {
    if (o_.t != Obj::T::Dict && o_.t != Obj::T::Dataclass) return std::nullopt;
    Entries out;
    for (const auto& [k, v] : o_.entries)
      out.emplace_back(std::make_unique<FakeHost>(k), std::make_unique<FakeHost>(v));
    return out;
  }
  // Like as_mapping, but a non-mapping is an error. Passing is_none lets the message say 'None'
  // instead of naming an object's type.
  Entries record_entries() const override {
    if (auto m = as_mapping()) return std::move(*m);
    throw read::Error::unexpected_type(type_name(), is_none(), "Mapping");
  }
  // Copies the whole tree into a read::Value that no longer refers to the Obj. Lists and sets both
  // become sequences, and dicts and dataclasses both become maps in entry order. An opaque object
  // at any depth throws, so one unsupported leaf fails the whole copy.
  read::Value buffer() const override {
    using V = read::Value;
    switch (o_.t) {
      case Obj::T::None: return V::null();
      case Obj::T::Bool: return V::boolean(o_.b);
      case Obj::T::Int: return V::integer(o_.i);
      case Obj::T::Float: return V::floating(o_.f);
      case Obj::T::Str: return V::string(o_.s);
      case Obj::T::List:
      case Obj::T::Set: {
        V::Seq out;
        for (const auto& i : o_.items) out.push_back(FakeHost(i).buffer());
        return V::seq(std::move(out));
      }
      case Obj::T::Dict:
      case Obj::T::Dataclass: {
        V::Map out;
        for (const auto& [k, v] : o_.entries) out.emplace_back(FakeHost(k).buffer(), FakeHost(v).buffer());
        return V::map(std::move(out));
      }
      default: throw read::Error::unsupported_type(o_.s);
    }
  }

 private:
  // A reference, not a copy; the Obj passed to the constructor has to stay alive.
  const Obj& o_;
};

// A host-read record with a flattened tagged value, as the request has it.
struct Layered {
  std::vector<Entry> layers;
};
constexpr auto describe(read::Tag<Layered>) {
  return read::record<Layered>("Layered", read::required("layers", &Layered::layers));
}
// With a single kind the valid variant indexes are just 0, so index 1 gives "expected variant
// index 0 <= i < 1".
struct Plot {
  std::variant<Layered> value;
};
constexpr auto describe(read::Tag<Plot>) {
  return read::tagged("Plot", "plot_type", "plot_params", &Plot::value, "LayeredPlot");
}
// The initialisers are the values that absent keys leave in place. plot has no key of its own: its
// plot_type and plot_params stand among the request's keys.
struct Request {
  std::uint32_t width = 100;
  float ratio = 1.0f;
  bool flag = true;
  // An explicit None clears the default and leaves the field empty; only an absent key keeps
  // "0.1".
  std::optional<std::string> version = "0.1";
  Units unit = Units::Data;
  std::optional<std::array<float, 3>> camera;
  std::optional<std::map<std::string, Margins>> named;
  std::optional<std::vector<Units>> list;
  Plot plot;
};
// Typed fields are read straight from the host object. Entries under other keys are buffered for
// the flattened plot, so even an unknown key with an unsupported value or a non-string key fails
// the read, while "code_format" with the value 3 is simply ignored.
constexpr auto describe(read::Tag<Request>) {
  return read::record<Request>(
      "Request", read::defaulted("width", &Request::width),
      read::defaulted("ratio", &Request::ratio), read::defaulted("flag", &Request::flag),
      read::defaulted("version", &Request::version), read::defaulted("unit", &Request::unit),
      read::defaulted("camera", &Request::camera), read::defaulted("named", &Request::named),
      read::defaulted("list", &Request::list), read::flatten(&Request::plot));
}

std::pair<Obj, Obj> kv(const char* k, Obj v) { return {text(k), std::move(v)}; }
// Three nested lists in array form: the outer one is the Layered record with its single field, the
// next is the layers list, and the innermost is an Entry of type and params.
Obj plot_entries() {
  return list({list({list({text("PointLayer"), dict({kv("x", flt(NAN))})})})});
}

// The temporary FakeHost lives until the end of the full expression, which covers the whole read.
Request host_read(const Obj& o) { return read::from_host<Request>(FakeHost(o)); }

// Gives the debug text, which shows the error kind as well as the message. The kind pointer is
// written only when the read fails, so a caller should set its variable beforehand.
std::string host_error(const Obj& o, read::Error::Kind* kind = nullptr) {
  try {
    host_read(o);
  } catch (const read::Error& e) {
    if (kind) *kind = e.kind();
    return e.debug();
  }
  return "<no error>";
}

TEST(ReadHost, RequestRules) {
  // Packs the lenient host rules into one request: True is the integer 1, any value has a truth,
  // None clears an optional, the content of a one-key enum dict is not looked at (5 here, which
  // JSON would refuse), a set serves as a list, and the plot content may precede its kind.
  auto r = host_read(dict({kv("width", boolean(true)), kv("flag", text("no")),
                           kv("version", none()), kv("unit", dict({kv("Pixels", integer(5))})),
                           kv("plot_params", plot_entries()), kv("camera", list({integer(1), integer(2), integer(3)})),
                           kv("code_format", integer(3)), kv("plot_type", text("LayeredPlot")),
                           kv("list", set({text("Data")}))}));
  EXPECT_EQ(r.width, 1u);
  EXPECT_TRUE(r.flag);
  EXPECT_FALSE(r.version);
  EXPECT_EQ(r.unit, Units::Pixels);
  EXPECT_EQ((*r.camera)[2], 3.0f);
  EXPECT_EQ((*r.list)[0], Units::Data);
  const auto& layers = std::get<0>(r.plot.value).layers;
  // Fatal so that layers[0] below is not evaluated on an empty vector.
  ASSERT_EQ(layers.size(), 1u);
  EXPECT_EQ(layers[0].params.dump(), R"({"x":null})");
  EXPECT_EQ(host_read(dict({kv("plot_type", text("LayeredPlot")), kv("plot_params", plot_entries())}))
                .version,
            "0.1");
  // A plot kind given by index inside a one-entry map.
  auto by_index = host_read(dict({kv("plot_params", dict({{integer(0), list({})}})),
                                  kv("plot_type", dict({{integer(0), none()}}))}));
  EXPECT_TRUE(std::get<0>(by_index.plot.value).layers.empty());
}

TEST(ReadHost, Failures) {
  // Puts the entries under test before a valid plot with an empty layers list, so a failure can
  // come only from the extra entries.
  auto plot = [](std::vector<std::pair<Obj, Obj>> extra) {
    std::vector<std::pair<Obj, Obj>> e = std::move(extra);
    e.push_back(kv("plot_type", text("LayeredPlot")));
    e.push_back(kv("plot_params", list({list({})})));
    return dict(std::move(e));
  };
  using K = read::Error::Kind;
  // The error kind shows which path did the reading. Typed fields use host errors, such as an
  // OverflowError for a width of -1 or 4294967296, while plot parts are read from buffered values
  // and give Message. Index keys differ likewise: {1: None} as unit is DictKeyNotString, but as
  // plot_type it is taken as an index and found out of range.
  struct {
    Obj input;
    K kind;
    const char* debug;
  } cases[] = {
      {dict({kv("width", integer(5))}), K::Message, R"(Message("missing field `plot_type`"))"},
      {dict({kv("plot_type", text("LayeredPlot"))}), K::Message,
       R"(Message("missing field `plot_params`"))"},
      {dict({kv("plot_type", text("LayeredPlot")), kv("plot_params", dict({}))}), K::Message,
       R"(Message("missing field `layers`"))"},
      {dict({kv("plot_params", list({list({})})), kv("plot_type", text("Other"))}), K::Message,
       R"(Message("unknown variant `Other`, expected `LayeredPlot`"))"},
      {dict({kv("plot_type", integer(0)), kv("plot_params", list({}))}), K::Message,
       R"(Message("invalid type: integer `0`, expected string or map"))"},
      {dict({kv("plot_type", dict({{integer(1), none()}})), kv("plot_params", list({}))}), K::Message,
       R"(Message("invalid value: integer `1`, expected variant index 0 <= i < 1"))"},
      {dict({kv("plot_type", text("LayeredPlot")), kv("plot_params", list({}))}), K::Message,
       R"(Message("invalid length 0, expected struct Layered with 1 element"))"},
      {plot({kv("width", integer(-1))}), K::PyErr,
       "PyErr(PyErr { type: <class 'OverflowError'>, value: OverflowError('out of range integral "
       "type conversion attempted'), traceback: None })"},
      {plot({kv("width", integer(4294967296))}), K::PyErr,
       "PyErr(PyErr { type: <class 'OverflowError'>, value: OverflowError('out of range integral "
       "type conversion attempted'), traceback: None })"},
      {plot({kv("width", flt(2.0))}), K::PyErr,
       "PyErr(PyErr { type: <class 'TypeError'>, value: TypeError(\"'float' object cannot be "
       "interpreted as an integer\"), traceback: None })"},
      {plot({kv("version", integer(3))}), K::UnexpectedType,
       R"(UnexpectedType("'int' object is not an instance of 'str'"))"},
      {plot({kv("unit", text("data"))}), K::Message,
       R"(Message("unknown variant `data`, expected one of `Pixels`, `Data`, `Normalized`"))"},
      {plot({kv("unit", integer(1))}), K::InvalidEnumType, "InvalidEnumType"},
      {plot({kv("unit", none())}), K::InvalidEnumType, "InvalidEnumType"},
      {plot({kv("unit", dict({kv("Data", none()), kv("Pixels", none())}))}), K::InvalidLengthEnum,
       "InvalidLengthEnum"},
      {plot({kv("unit", dict({{integer(1), none()}}))}), K::DictKeyNotString, "DictKeyNotString"},
      {plot({kv("camera", list({flt(1), flt(2)}))}), K::IncorrectSequenceLength,
       "IncorrectSequenceLength { expected: 3, got: 2 }"},
      {plot({kv("camera", integer(1))}), K::UnexpectedType,
       R"(UnexpectedType("'int' object is not an instance of 'Sequence'"))"},
      {plot({kv("named", dict({{integer(1), dict({})}}))}), K::UnexpectedType,
       R"(UnexpectedType("'int' object is not an instance of 'str'"))"},
      {plot({kv("named", list({}))}), K::UnexpectedType,
       R"(UnexpectedType("'list' object is not an instance of 'Mapping'"))"},
      {plot({kv("unknown", opaque("numpy.ndarray"))}), K::UnsupportedType,
       R"(UnsupportedType("numpy.ndarray"))"},
      {plot({{integer(1), integer(2)}}), K::DictKeyNotString, "DictKeyNotString"},
      {list({}), K::UnexpectedType, R"(UnexpectedType("'list' object is not an instance of 'Mapping'"))"},
      {none(), K::UnexpectedType, R"(UnexpectedType("'None' is not an instance of 'Mapping'"))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.debug);
    // Starts as a kind that no row expects, so a read that wrongly succeeds fails both checks.
    K kind = K::Json;
    EXPECT_EQ(host_error(c.input, &kind), c.debug);
    EXPECT_EQ(kind, c.kind);
  }
  // A typed key that fails before the plot is looked at wins over a missing plot.
  EXPECT_EQ(host_error(dict({kv("unit", integer(1))})), "InvalidEnumType");
  // Unsupported values fail where they stand in entry order.
  EXPECT_EQ(host_error(dict({kv("x", opaque("object")), kv("unit", integer(1))})),
            R"(UnsupportedType("object"))");
}

// ---- packed numeric lists ------------------------------------------------------------------------

// A list of numbers written out as its elements (JSON and buffered) and packed as one array; each
// form must read the same, value for value and failure for failure.
struct NumberList {
  // Selects which vector holds the data: integers for I64, floats for F32 and F64. The other
  // vector stays empty.
  read::PackedKind kind;
  std::vector<double> floats;  // F32 and F64
  std::vector<std::int64_t> integers;  // I64

  std::size_t size() const { return kind == read::PackedKind::I64 ? integers.size() : floats.size(); }
  // Lays the elements out back to back in the machine's own byte order. F32 values are narrowed to
  // float first, so element i starts at byte 4 * i; the other kinds use 8 bytes each.
  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> out(read::packed_width(kind) * size());
    for (std::size_t i = 0; i < size(); ++i) {
      if (kind == read::PackedKind::F32) {
        const float f = static_cast<float>(floats[i]);
        std::memcpy(out.data() + 4 * i, &f, 4);
      } else if (kind == read::PackedKind::F64) {
        std::memcpy(out.data() + 8 * i, &floats[i], 8);
      } else {
        std::memcpy(out.data() + 8 * i, &integers[i], 8);
      }
    }
    return out;
  }
  // For I64 the floats vector is empty, so all_of is true and the list counts as finite, which is
  // right for integers.
  read::Value packed_value() const {
    const bool finite =
        std::all_of(floats.begin(), floats.end(), [](double d) { return std::isfinite(d); });
    return read::Value::packed(kind, bytes(), size(), finite);
  }
  // Passes floats on as doubles without narrowing. The F32 rows must therefore hold values that a
  // float represents exactly, or the plain and packed forms would differ for reasons unrelated to
  // the readers.
  read::Value plain_value() const {
    read::Value::Seq items;
    for (std::size_t i = 0; i < size(); ++i)
      items.push_back(kind == read::PackedKind::I64 ? read::Value::integer(integers[i])
                                                    : read::Value::floating(floats[i]));
    return read::Value::seq(std::move(items));
  }
};

// The outcome of one read as text: the elements, or the failure's message.
template <class T, class Read>
std::string outcome(Read&& read_list) {
  // Comparing text instead of values lets NaN match NaN, which == would not, and puts failures on
  // the same footing as results.
  try {
    std::string out;
    // The "f" suffix marks floats, so a float and a double result cannot pass for each other.
    // std::to_string promotes the 8-bit types to int and prints them as numbers, not characters.
    for (T v : read_list()) {
      if constexpr (std::is_floating_point_v<T>)
        out += read::describe_float(static_cast<double>(v)) + (std::is_same_v<T, float> ? "f " : " ");
      else
        out += std::to_string(v) + " ";
    }
    return out;
  } catch (const read::Error& e) {
    return "failure: " + e.display();
  }
}

// Builds both forms of one list and checks that they agree when read as T from JSON, from the
// buffered value and as a two-element tuple. Agreement may be on a failure: -1 read as an unsigned
// type must give the same message both ways.
template <class T>
void expect_same_reads(const NumberList& list) {
  const read::Value plain = list.plain_value();
  const read::Value packed = list.packed_value();
  const read::Json plain_json = read::to_json(plain);
  const read::Json packed_json = read::to_json(packed);
  // Without this the rest could pass trivially, by comparing two element-by-element lists.
  ASSERT_TRUE(packed_json.is_binary());
  EXPECT_EQ(read::unpacked(packed_json), read::unpacked(plain_json));
  EXPECT_EQ(outcome<T>([&] { return read::from_json<std::vector<T>>(packed_json); }),
            outcome<T>([&] { return read::from_json<std::vector<T>>(plain_json); }));
  EXPECT_EQ(outcome<T>([&] { return read::from_value<std::vector<T>>(packed); }),
            outcome<T>([&] { return read::from_value<std::vector<T>>(plain); }));
  // Fixed-size forms read element by element.
  EXPECT_EQ(outcome<T>([&] {
              // Most rows do not have two elements, so this mainly compares length and element
              // errors, and which of them comes first. Rows such as {INT64_MIN, INT64_MAX} also
              // succeed for some types.
              auto t = read::from_json<read::Tuple<T, 2>>(packed_json);
              return std::vector<T>(t.begin(), t.end());
            }),
            outcome<T>([&] {
              auto t = read::from_json<read::Tuple<T, 2>>(plain_json);
              return std::vector<T>(t.begin(), t.end());
            }));
}

TEST(ReadPacked, SameValuesAndFailuresAsElementByElement) {
  using K = read::PackedKind;
  // FLT_MAX is 0x1.fffffep127 and the midpoint to the next step is 0x1.ffffffp127. This value is
  // the double just below that midpoint, so it rounds down to FLT_MAX instead of overflowing to
  // infinity.
  const double big = 0x1.fffffefffffffp127;  // the largest double that rounds to FLT_MAX
  // Rows sit on the limits of the target types: 256 is the first value past u8 and comes after two
  // good elements, -129 does the same for i8, and 4294967296 for u32. 16777217 is the first
  // integer a float cannot hold. 1e-3f is written as a float so that narrowing it again changes
  // nothing. Empty and one-element lists are included.
  const NumberList lists[] = {
      {K::F32, {0.5, -2.0, 1e-3f, 16777216.0}, {}},
      {K::F32, {0.25, INFINITY, 3.0}, {}},
      {K::F64, {0.1, 1e300, -1e300, big}, {}},
      {K::F64, {2.0, NAN}, {}},
      {K::F64, {1.5}, {}},
      {K::F64, {}, {}},
      {K::I64, {}, {0, 255, 256}},
      {K::I64, {}, {-1, 7}},
      {K::I64, {}, {-128, 127, -129}},
      {K::I64, {}, {INT64_MIN, INT64_MAX}},
      {K::I64, {}, {16777217, 4294967295, 4294967296}},
  };
  for (const auto& list : lists) {
    SCOPED_TRACE(read::to_json(list.plain_value()).dump());
    // Each list is read as types that suit it and types that do not, because matching failures
    // matter as much as matching values.
    expect_same_reads<std::uint8_t>(list);
    expect_same_reads<std::int8_t>(list);
    expect_same_reads<std::uint32_t>(list);
    expect_same_reads<std::int64_t>(list);
    expect_same_reads<std::uint64_t>(list);
    expect_same_reads<float>(list);
    expect_same_reads<double>(list);
  }
}

TEST(ReadPacked, ElementsOnDemand) {
  std::vector<std::uint8_t> bytes(16);
  const std::int64_t items[] = {-300, 70000};
  std::memcpy(bytes.data(), items, 16);
  const read::Value v = read::Value::packed(read::PackedKind::I64, std::move(bytes), 2);
  // Packing is a storage detail: to callers the value has the kind and the message name of an
  // ordinary sequence.
  EXPECT_EQ(v.kind(), read::Value::Kind::Seq);
  EXPECT_EQ(v.unexpected(), "sequence");
  ASSERT_EQ(v.as_seq().size(), 2u);
  // Each element is the value buffering the number alone gives, width included.
  EXPECT_EQ(v.as_seq()[0].kind(), read::Value::Kind::I16);
  // -300 is below the 8-bit signed range and 70000 above the 16-bit unsigned range, so the kinds
  // are I16 and U32 although both are stored in 8 bytes.
  EXPECT_EQ(v.as_seq()[1].kind(), read::Value::Kind::U32);
  EXPECT_EQ(v.as_seq()[1].as_unsigned(), 70000u);
  // Inside a JSON value a packed list is written out where the JSON is written.
  read::Json params = {{"x", read::to_json(v)}, {"name", "n"}};
  // Keys are written in insertion order, "x" before "name".
  EXPECT_EQ(read::unpacked(params).dump(), R"({"x":[-300,70000],"name":"n"})");
  // Plain binary values stay byte strings to the readers.
  EXPECT_EQ(json_error([] { read::from_json<std::vector<float>>(read::Json::binary({1, 2})); }),
            "invalid type: byte array, expected a sequence");
}

// A host list of floats with gaps reads as those floats through the JSON value made from it, packed
// or element by element; JSON text (unpacked) writes them as null. A lone non-finite value, which
// no list reader sees, stays null as before.
TEST(ReadPacked, NonFiniteListElementsKeepTheirValueUntilWritten) {
  const NumberList floats{read::PackedKind::F64, {1.5, NAN, INFINITY, -INFINITY}, {}};
  // Starts from the same four floats and then gains an integer, so this list cannot be packed as
  // one number type but must still keep its non-finite elements.
  read::Value::Seq mixed_items = floats.plain_value().as_seq();
  mixed_items.push_back(read::Value::integer(2));  // a list that is not packed
  const read::Value mixed = read::Value::seq(std::move(mixed_items));
  const read::Value packed = floats.packed_value();
  std::string expected;
  // Text for the four elements both lists share, in the format outcome<float> produces.
  for (double d : {1.5, double(NAN), double(INFINITY), -double(INFINITY)})
    expected += read::describe_float(d) + "f ";
  for (const read::Value* list : {&packed, &mixed}) {
    const read::Json params = read::to_json(read::Value::map(
        {{read::Value::string("data"), *list}, {read::Value::string("lone"), read::Value::floating(NAN)}}));
    const std::string read_floats =
        outcome<float>([&] { return read::from_json<std::vector<float>>(params["data"]); });
    // Only the common start is compared, because the mixed list goes on with its fifth element, 2.
    EXPECT_EQ(read_floats.substr(0, expected.size()), expected);
    // Read as integers, the element is named as the float it is.
    EXPECT_EQ(outcome<std::uint8_t>([&] {
                return read::from_json<std::vector<std::uint8_t>>(params["data"]);
              }),
              "failure: invalid type: floating point `1.5`, expected u8");
    // Outside a list the NaN has already become null, so an optional float reads it as empty.
    EXPECT_EQ(read::from_json<std::optional<float>>(params["lone"]), std::nullopt);
    const std::string written = read::unpacked(params).dump();
    // Checking the start and the end separately lets one pair of expectations serve both lists;
    // the mixed one has ",2" before the closing bracket.
    EXPECT_TRUE(written.starts_with(R"({"data":[1.5,null,null,null)")) << written;
    EXPECT_TRUE(written.ends_with(R"(],"lone":null})")) << written;
  }
}

// A buffered tree read once hands its arrays to the JSON value; an array another value still
// shares is copied, and a list whose array is gone refuses to be read instead of reading nothing.
TEST(ReadPacked, JsonTakesArraysOverOnlyWhenNothingElseSharesThem) {
  const NumberList list{read::PackedKind::F32, {0.5, -2.0, 4.0}, {}};
  const read::Json expected = read::to_json(list.packed_value());

  // The temporaries that also held the array are gone when this statement ends, so the map is its
  // sole owner and the transfer below may take it.
  const read::Value alone = read::Value::map({{read::Value::string("x"), list.packed_value()}});
  // The argument is const, yet the call empties the list inside it; after a transfer like this the
  // buffered tree must not be read again.
  const read::Json taken = read::to_json(alone, read::JsonTransfer::TakeArrays);
  EXPECT_EQ(taken.at("x"), expected);
  // A std::logic_error and not a read::Error, so code that handles bad input does not mistake this
  // misuse for it.
  EXPECT_THROW(read::from_value<std::vector<float>>(alone.as_map()[0].second), std::logic_error);

  const read::Value packed = list.packed_value();
  // Copying a Value shares the array instead of duplicating it, which is what makes the transfer
  // below fall back to a copy.
  const read::Value sharer = packed;
  EXPECT_EQ(read::to_json(packed, read::JsonTransfer::TakeArrays), expected);
  // Both holders must still read their numbers after the transfer; taking a shared array would
  // have emptied them as well.
  EXPECT_EQ(read::from_value<std::vector<float>>(packed), (std::vector<float>{0.5f, -2.0f, 4.0f}));
  EXPECT_EQ(read::from_value<std::vector<float>>(sharer), (std::vector<float>{0.5f, -2.0f, 4.0f}));
}

TEST(ReadErrors, Texts) {
  std::string_view three[] = {"A", "B", "C"};
  // A span of one name gives the shortest wording, without "one of" or "or".
  EXPECT_EQ(read::unknown_variant("x", std::span(three, 1)).display(),
            "unknown variant `x`, expected `A`");
  EXPECT_EQ(read::unknown_variant("x", three).display(),
            "unknown variant `x`, expected one of `A`, `B`, `C`");
  // The expected length comes first and the length found second.
  EXPECT_EQ(read::Error::incorrect_sequence_length(16, 15).display(),
            "expected sequence of length 16, got 15");
  EXPECT_EQ(read::Error::unsupported_type("object").display(), "unsupported type object");
  EXPECT_EQ(read::Error::dict_key_not_string().display(), "dict keys must have type str");
  EXPECT_EQ(read::Error::invalid_enum_type().display(), "expected either a str or dict for enum");
  EXPECT_EQ(read::Error::invalid_length_enum().display(),
            "expected tagged enum dict to have exactly 1 key");
  // The display text adds the prefix "unexpected type: ", which the debug text in the host
  // failures does not have. The second argument says whether the object was None.
  EXPECT_EQ(read::Error::unexpected_type("int", false, "str").display(),
            "unexpected type: 'int' object is not an instance of 'str'");
  // A count of one takes the singular, in both wordings.
  EXPECT_EQ(read::elements_in_sequence(1), "1 element in sequence");
  EXPECT_EQ(read::struct_with_elements("S", 1), "struct S with 1 element");
}

}  // namespace
}  // namespace vorla
