// Axis orders of OME-Zarr arrays from their text form, the space-unit table, and the channel
// records of the image and mask layers read from JSON with their defaults and messages.
#include "zarr/layers/ome_zarr_utils.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <variant>

namespace vorla {
namespace {

using json = nlohmann::ordered_json;

// The order's letters, or its error text.
std::string parse(std::string_view text) {
  // A failed parse comes back as a result without an order, so nothing has to be caught here. The
  // prefix keeps error text apart from an axis string, and one expected column can serve both
  // outcomes.
  OmeDimensionOrderParsed p = OmeDimensionOrder::try_from(text);
  return p.order ? p.order->to_string() : "error: " + p.error;
}

// The rows also pin which error wins when a text breaks several rules. Characters are judged
// before the count: seven Q's give the invalid character, not seven dimensions. The count is
// judged before repeats, as in TCZYXT. A text with neither X nor Y reports X, as the empty one
// does.
TEST(OmeDimensionOrder, TextForms) {
  struct Case {
    std::string text, expected;
  };
  // Letters are folded to upper case before repeats are looked for, so "yxY" counts as Y, X, Y and
  // fails on Y. In "XYXY" both axes recur, and X is named because it stands first. The two-byte
  // character is quoted whole, which shows that the parser reads characters rather than bytes.
  const Case cases[] = {
      {"YX", "YX"},
      {"yx", "YX"},
      {"Yx", "YX"},
      {"xy", "XY"},  // as written, not normalised
      {"CYX", "CYX"},
      {"ZYX", "ZYX"},
      {"TCZYX", "TCZYX"},
      {"tczyx", "TCZYX"},
      {"", "error: OmeDimensionOrder must contain X"},
      {"Y", "error: OmeDimensionOrder must contain X"},
      {"X", "error: OmeDimensionOrder must contain Y"},
      {"XC", "error: OmeDimensionOrder must contain Y"},
      {"TCZYXT", "error: Too many dimensions: 6"},  // the count wins over the repeat
      {"YXY", "error: Duplicate dimension 'Y'"},
      {"yxy", "error: Duplicate dimension 'Y'"},
      {"XYXY", "error: Duplicate dimension 'X'"},  // the earliest axis that recurs
      {"yxY", "error: Duplicate dimension 'Y'"},
      {"Y,X", "error: Invalid dimension character ','"},
      {"Y X", "error: Invalid dimension character ' '"},
      {"YXQ", "error: Invalid dimension character 'Q'"},
      {"QQQQQQQ", "error: Invalid dimension character 'Q'"},  // before the count
      {"Y\xC3\xBF" "X", "error: Invalid dimension character '\xC3\xBF'"},  // y with diaeresis
      {"Y1X", "error: Invalid dimension character '1'"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.text;
}

// Positions are indexes counted from the left of the text: in "tczyx" T is 0, C is 1, Y is 3 and X
// is 4. An axis that the order lacks gives an empty result, not a number that could be taken for
// an index.
TEST(OmeDimensionOrder, PositionsAndTheDefault) {
  // The order is dereferenced without a check. That holds because this text is also a passing row
  // of TextForms; a text that fails to parse has no order to take.
  const OmeDimensionOrder order = *OmeDimensionOrder::try_from("tczyx").order;
  EXPECT_EQ(order.position(OmeDim::T), 0u);
  EXPECT_EQ(order.position(OmeDim::C), 1u);
  EXPECT_EQ(order.y_position(), 3u);
  EXPECT_EQ(order.x_position(), 4u);
  // A default-built order already holds Y and X, so it meets the same rules as a parsed one.
  const OmeDimensionOrder yx;
  EXPECT_EQ(yx.to_string(), "YX");
  EXPECT_FALSE(yx.position(OmeDim::C).has_value());
}

// Unlike try_from, create throws a Failure, and its text for too many axes differs from the
// parser's. The first row has six axes and a repeated T, and the count is what gets reported. The
// last check shows that a valid list keeps its given order: C, X, Y stays "CXY" and is not sorted.
TEST(OmeDimensionOrder, OrdersBuiltInCodeEndTheCallOnBrokenRules) {
  using D = OmeDim;
  struct Case {
    std::vector<OmeDim> dims;
    std::string message;
  };
  const Case cases[] = {
      {{D::T, D::C, D::Z, D::Y, D::X, D::T}, "OmeDimensionOrder cannot have more than 5 dimensions"},
      {{D::X, D::Y, D::X}, "Duplicate dimension 'X'"},
      {{D::C, D::Y}, "OmeDimensionOrder must contain X"},
      {{D::X, D::C}, "OmeDimensionOrder must contain Y"},
  };
  for (const Case& c : cases) {
    try {
      // When create returns normally, the next line records the failure. That line does not leave
      // the test, so the remaining rows still run.
      OmeDimensionOrder::create(c.dims);
      ADD_FAILURE() << c.message;
    } catch (const Failure& f) {
      EXPECT_EQ(std::string(f.what()), c.message);
    }
  }
  EXPECT_EQ(OmeDimensionOrder::create({D::C, D::X, D::Y}).to_string(), "CXY");
}

// A unit's enum value is its index in the name table, and its size in metres is coefficient times
// ten to the exponent: foot is 3.048 and -1, which gives 0.3048.
TEST(AxisUnitSpace, NamesAreNumberedAlphabeticallyAndConvertToMetres) {
  // Strictly less also rules out a name listed twice. A name added in the middle shifts the
  // numbers of the units that sort after it, so the numbers below must move with it.
  for (std::size_t i = 1; i < kAxisUnitSpaceNames.size(); ++i)
    EXPECT_LT(kAxisUnitSpaceNames[i - 1], kAxisUnitSpaceNames[i]);
  struct Case {
    std::string_view name;
    std::size_t number;
    double coefficient;
    std::int32_t exponent;
    double metres;
  };
  const Case cases[] = {
      {"angstrom", 0, 1.0, -10, 1e-10},  {"foot", 6, 3.048, -1, 0.3048},
      {"inch", 9, 2.54, -2, 0.0254},     {"meter", 12, 1.0, 0, 1.0},
      {"micrometer", 13, 1.0, -6, 1e-6}, {"mile", 14, 1.609344, 3, 1609.344},
      {"parsec", 17, 3.0857, 16, 3.0857e16}, {"yard", 21, 9.144, -1, 0.9144},
      {"zettameter", 25, 1.0, 21, 1e21},
  };
  for (const Case& c : cases) {
    const std::optional<AxisUnitSpace> unit = axis_unit_space_from_name(c.name);
    ASSERT_TRUE(unit) << c.name;
    EXPECT_EQ(static_cast<std::size_t>(*unit), c.number) << c.name;
    const auto [coefficient, exponent] = axis_unit_space_to_coefficient_and_exponent(*unit);
    EXPECT_EQ(coefficient, c.coefficient) << c.name;
    EXPECT_EQ(exponent, c.exponent) << c.name;
    // The quotient turns the tolerance into a relative one. An absolute 1e-12 would be far too
    // strict for 1e21 metres, and too loose to say much about 1e-10.
    EXPECT_NEAR(coefficient * std::pow(10.0, exponent) / c.metres, 1.0, 1e-12) << c.name;
  }
  // A unit of time is not found here, and the lookup respects case, unlike the axis letters above.
  EXPECT_FALSE(axis_unit_space_from_name("second"));
  EXPECT_FALSE(axis_unit_space_from_name("Meter"));
}

// The reader's message for a channel list, or "" when it reads.
template <class T>
std::string read_failure(const json& channels) {
  // The value read is dropped because the exception is what counts. Records are read inside a
  // list, so the JSON of a case needs its outer brackets. An exception of another type is not
  // caught and fails the test.
  try {
    read::from_json<std::vector<T>>(channels);
    return "";
  } catch (const read::Error& e) {
    return e.text();
  }
}

TEST(OmeZarrChannelSetting, ReadsBothFormsAndRefusesBrokenRecords) {
  const auto read = [](const char* text) {
    return read::from_json<std::vector<OmeZarrChannelSetting>>(json::parse(text));
  };
  // The first record is read by key and its unknown key is skipped. The second is read by
  // position, in the order c_index, window, color.
  const auto channels = read(R"([{"c_index": 0, "window": [0, 255], "color": [1, 0, 0], "extra": 7},
                                 [2, [0, 1000], [0, 1, 0]]])");
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_EQ(channels[0].c_index, 0u);
  EXPECT_EQ(channels[0].window[1], 255.0f);
  EXPECT_EQ(channels[1].c_index, 2u);
  EXPECT_EQ(channels[1].window[1], 1000.0f);
  EXPECT_EQ(channels[1].color[1], 1.0f);
  EXPECT_TRUE(read("[]").empty());

  struct Case {
    const char* json;
    std::string message;
  };
  // Arrays that are too short and too long give different messages, both for the small tuples and
  // for a record written as an array. The second row lacks c_index and window, and the earlier
  // field is named.
  const Case cases[] = {
      {R"([{"c_index": 0, "window": [0, 255]}])", "missing field `color`"},
      {R"([{"color": [1, 0, 0]}])", "missing field `c_index`"},  // required keys in field order
      {R"([{"c_index": 0, "window": [0, 1, 2], "color": [1, 0, 0]}])",
       "invalid length 3, expected fewer elements in array"},
      {R"([{"c_index": 0, "window": [0, 1], "color": [1, 0]}])",
       "invalid length 2, expected a tuple of size 3"},
      {R"([[2, [0, 1]]])", "invalid length 2, expected struct OmeZarrChannelSetting with 3 elements"},
      {R"([[2, [0, 1], [0, 0, 1], 4]])", "invalid length 4, expected fewer elements in array"},
      {R"([3])", "invalid type: integer `3`, expected struct OmeZarrChannelSetting"},
      {R"([null])", "invalid type: unit value, expected struct OmeZarrChannelSetting"},
      {R"([{"c_index": -1, "window": [0, 1], "color": [1, 0, 0]}])",
       "invalid value: integer `-1`, expected u32"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(read_failure<OmeZarrChannelSetting>(json::parse(c.json)), c.message) << c.json;
}

bool uniform_black(const std::optional<ColorMode>& mode) {
  // An absent mode gives false, so "no colour" cannot pass for black. The kind is tested before
  // std::get, which would throw on another alternative.
  return mode && std::holds_alternative<UniformRgb>(mode->kind) &&
         std::get<UniformRgb>(mode->kind).rgb == Rgb8{0, 0, 0};
}

// A mask channel may be a short array: [1, true] sets c_index and stroked and leaves the rest at
// their defaults. An image channel written as a short array is refused instead.
TEST(OmeZarrBitmaskChannelSetting, AbsentKeysTakeTheMaskChannelDefaults) {
  const auto read = [](const char* text) {
    return read::from_json<std::vector<OmeZarrBitmaskChannelSetting>>(json::parse(text));
  };
  const auto channels = read(R"([{"c_index": 1, "unknown": [1, 2]}, {"c_index": 1, "fill_color": null},
                                 [1, true]])");
  ASSERT_EQ(channels.size(), 3u);
  const OmeZarrBitmaskChannelSetting& d = channels[0];
  EXPECT_EQ(d.c_index, 1u);
  EXPECT_FALSE(d.stroked);
  EXPECT_TRUE(d.filled);
  EXPECT_TRUE(uniform_black(d.stroke_color));
  EXPECT_TRUE(uniform_black(d.fill_color));
  ASSERT_TRUE(d.stroke_width && std::holds_alternative<UniformSize>(d.stroke_width->kind));
  EXPECT_EQ(std::get<UniformSize>(d.stroke_width->kind).value, 1.0f);
  ASSERT_TRUE(d.stroke_opacity && d.fill_opacity);
  EXPECT_EQ(std::get<UniformOpacity>(d.stroke_opacity->kind).value, 1.0f);
  EXPECT_EQ(std::get<UniformOpacity>(d.fill_opacity->kind).value, 1.0f);
  EXPECT_TRUE(d.selection_criteria.empty() && d.filtering_criteria.empty());
  EXPECT_FALSE(d.background_fill_color || d.background_stroke_color || d.background_fill_opacity ||
               d.background_stroke_opacity || d.background_stroke_width);
  // The switches for the two background colours start on and the other three start off, although
  // none of the five background values is set.
  EXPECT_TRUE(d.enable_background_fill_color && d.enable_background_stroke_color);
  EXPECT_FALSE(d.enable_background_fill_opacity || d.enable_background_stroke_opacity ||
               d.enable_background_stroke_width);

  EXPECT_FALSE(channels[1].fill_color.has_value());  // null is no colour, not black
  EXPECT_TRUE(channels[2].stroked && channels[2].filled);
  EXPECT_TRUE(uniform_black(channels[2].fill_color));

  // Every field reaches the mask layer's channel record.
  const auto styled = read(R"([{"c_index": 4, "stroked": true, "filled": false,
      "stroke_color": {"color_mode": "UniformRgb", "color_params": [1, 2, 3]},
      "stroke_width": {"size_mode": "UniformSize", "size_params": 2.5},
      "background_fill_color": [9, 8, 7], "background_stroke_width": 0.5,
      "enable_background_fill_color": false, "enable_background_stroke_width": true,
      "filtering_criteria": [{"criteria_mode": "Categorical",
                              "criteria_params": {"codes": {"dtype": "Uint8", "values": [1, 2]},
                                                  "included_codes": [2]}}]}])");
  // The flags in this record are the opposite of their defaults, so one that got lost in the
  // conversion would show up as its default.
  const BitmaskChannelSettings inner = to_bitmask_channel_settings(styled.at(0));
  EXPECT_TRUE(inner.stroked);
  EXPECT_FALSE(inner.filled);
  // The extra parentheses are needed because the preprocessor would split the braced list at its
  // commas into further macro arguments.
  EXPECT_EQ(std::get<UniformRgb>(inner.stroke_color->kind).rgb, (Rgb8{1, 2, 3}));
  EXPECT_EQ(std::get<UniformSize>(inner.stroke_width->kind).value, 2.5f);
  EXPECT_EQ(inner.background_fill_color, (RgbTuple{9, 8, 7}));
  EXPECT_EQ(inner.background_stroke_width, 0.5f);
  EXPECT_FALSE(inner.enable_background_fill_color);
  EXPECT_TRUE(inner.enable_background_stroke_width);
  EXPECT_EQ(inner.filtering_criteria.size(), 1u);

  struct Case {
    const char* json;
    std::string message;
  };
  // Only c_index has no default, so the empty array and the object without it both fail. The long
  // row holds 20 acceptable elements and one more, so its error is the length and not a type.
  // Numbers are not taken as booleans, and 256 is one past what a u8 holds.
  const Case cases[] = {
      {R"([[]])", "invalid length 0, expected struct OmeZarrBitmaskChannelSetting with 20 elements"},
      {R"([{"stroked": true}])", "missing field `c_index`"},
      {R"([[1, true, true, null, null, null, null, null, [], [], null, null, null, null, null,
            true, true, false, false, false, 0]])",
       "invalid length 21, expected fewer elements in array"},
      {R"(["c"])", "invalid type: string \"c\", expected struct OmeZarrBitmaskChannelSetting"},
      {R"([{"c_index": 1, "stroked": 1}])", "invalid type: integer `1`, expected a boolean"},
      {R"([{"c_index": 1, "background_fill_color": [0, 0, 256]}])",
       "invalid value: integer `256`, expected u8"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(read_failure<OmeZarrBitmaskChannelSetting>(json::parse(c.json)), c.message) << c.json;
}

}  // namespace
}  // namespace vorla
