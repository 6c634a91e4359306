/*
 * Checks linear and band scales against hand-computed tables. A linear scale maps a number between
 * domain and range in either direction. A band scale gives each category a start position, with
 * step and bandwidth derived from its inputs. Band inputs are plain fields that take effect at the
 * next set_domain call, so the tests set them first and query afterwards. Both kinds are also read
 * from JSON objects or positional arrays, with the exact failure text compared.
 */
#include "core/d3/scale.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/failure.hpp"

namespace vorla {
namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(ScaleLinear, ScaleAndInvert) {
  struct Case {
    const char* what;
    ScaleLinear s;
    double in;
    double scaled;
  };
  // The fraction of the way through the domain picks the range value: 2.5 in [10, 0] is (2.5 - 10)
  // / (0 - 10) = 0.75, so 75. A domain with no usable span answers the middle of the range, 50,
  // whatever the input. This covers neighbouring doubles such as 1e17 and 1e17 + 16, but not small
  // spans that are still well resolved. The span 2e308 overflows a double, yet must still give 75.
  // A clamped NaN takes the numerically lower domain end, which in [10, 0] is the second, hence
  // 40.
  const Case cases[] = {
      {"ascending", {{0, 10}, {0, 100}, false}, 5, 50},
      {"extrapolates", {{0, 10}, {0, 100}, false}, 15, 150},
      {"clamped high", {{0, 10}, {0, 100}, true}, 15, 100},
      {"clamped low", {{0, 10}, {0, 100}, true}, -3, 0},
      {"descending domain", {{10, 0}, {0, 100}, false}, 2.5, 75},
      {"descending clamped", {{10, 0}, {0, 100}, true}, -5, 100},
      {"descending range", {{0, 10}, {100, 0}, false}, 2.5, 75},
      {"empty domain", {{3, 3}, {0, 100}, false}, 1234, 50},
      {"span below the ends' precision", {{1e17, 1e17 + 16}, {0, 100}, false}, 0, 50},
      {"a small span of small values", {{0, 1e-6}, {0, 100}, false}, 2.5e-7, 25},
      {"a small span far from zero", {{3, 3.0000005}, {0, 100}, false}, 3.0000005, 100},
      {"a NaN end", {{0, kNan}, {0, 100}, false}, 1, 50},
      {"ends whose difference overflows", {{-1e308, 1e308}, {0, 100}, false}, 5e307, 75},
      {"the same, descending", {{1e308, -1e308}, {0, 100}, false}, 5e307, 25},
      {"clamped NaN takes the low end", {{0, 10}, {20, 40}, true}, kNan, 20},
      {"clamped NaN, descending", {{10, 0}, {20, 40}, true}, kNan, 40},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(c.s.scale(c.in), c.scaled) << c.what;
  }
  // Without clamping NaN passes through. It needs isnan because NaN never compares equal, so it
  // cannot be a row of the table.
  EXPECT_TRUE(std::isnan(ScaleLinear{{0, 10}, {0, 100}, false}.scale(kNan)));
}

TEST(ScaleLinear, InvertExchangesRoles) {
  struct Case {
    const char* what;
    ScaleLinear s;
    double in;
    double inverted;
  };
  // Here the range plays the part of the domain: clamping applies to range values, and a range of
  // one point answers the domain's middle, (2 + 6) / 2 = 4. With range [100, 0], -20 clamps to 0,
  // the second end, and so gives 10; NaN lands on the same end.
  const Case cases[] = {
      {"ascending", {{0, 10}, {0, 100}, false}, 25, 2.5},
      {"beyond the range", {{0, 10}, {0, 100}, false}, 150, 15},
      {"clamped to the range", {{0, 10}, {0, 100}, true}, 150, 10},
      {"descending domain", {{10, 0}, {0, 100}, false}, 75, 2.5},
      {"descending range clamped", {{0, 10}, {100, 0}, true}, -20, 10},
      {"degenerate range", {{2, 6}, {7, 7}, false}, 123, 4},
      {"a range of a micro-unit", {{0, 10}, {0, 1e-6}, false}, 2.5e-7, 2.5},
      {"clamped NaN takes the low range end", {{0, 10}, {100, 0}, true}, kNan, 10},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(c.s.invert(c.in), c.inverted) << c.what;
  }
}

ScaleLinear scale_from(const char* json) {
  return read::from_json<ScaleLinear>(read::Json::parse(json));
}

TEST(ScaleLinear, ReadsObjectAndArrayForms) {
  // Keys may come in any order, and an unknown key is skipped whatever its value holds.
  const ScaleLinear from_object =
      scale_from(R"({"clamp": true, "extra": [1, "x"], "range": [0, 100], "domain": [10, 0]})");
  EXPECT_EQ(from_object.domain, std::pair(10.0, 0.0));
  EXPECT_EQ(from_object.range, std::pair(0.0, 100.0));
  EXPECT_TRUE(from_object.clamp);
  EXPECT_DOUBLE_EQ(from_object.scale(-5), 100.0);

  // The array form is positional: domain, range, clamp.
  const ScaleLinear from_array = scale_from("[[0, 10], [0.5, 1.5], false]");
  EXPECT_EQ(from_array.domain, std::pair(0.0, 10.0));
  EXPECT_EQ(from_array.range, std::pair(0.5, 1.5));
  EXPECT_FALSE(from_array.clamp);

  // Null is an absent optional scale.
  EXPECT_EQ(read::from_json<std::optional<ScaleLinear>>(nullptr), std::nullopt);
}

TEST(ScaleLinear, ReadingFailures) {
  // With several fields missing, the first row expects domain to be the one named. An array's
  // length failure reports the full length found, whether too short or too long.
  const struct {
    const char* json;
    const char* message;
  } cases[] = {
      {R"({"range": [0, 1]})", "missing field `domain`"},
      {R"({"domain": [0, 1], "clamp": false})", "missing field `range`"},
      {R"({"domain": [0, 1], "range": [0, 1]})", "missing field `clamp`"},
      {"[[0, 1], [0, 1]]", "invalid length 2, expected struct ScaleLinear with 3 elements"},
      {"[]", "invalid length 0, expected struct ScaleLinear with 3 elements"},
      {"[[0, 1], [0, 1], true, 4]", "invalid length 4, expected fewer elements in array"},
      {R"("linear")", R"(invalid type: string "linear", expected struct ScaleLinear)"},
      {"7", "invalid type: integer `7`, expected struct ScaleLinear"},
      {R"({"domain": [0], "range": [0, 1], "clamp": true})",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"domain": [0, 1, 2], "range": [0, 1], "clamp": true})",
       "invalid length 3, expected fewer elements in array"},
      {R"({"domain": {"a": 1}, "range": [0, 1], "clamp": true})",
       "invalid type: map, expected a tuple of size 2"},
      {R"({"domain": [0, "1"], "range": [0, 1], "clamp": true})",
       R"(invalid type: string "1", expected f64)"},
      {R"({"domain": [0, 1], "range": [0, 1], "clamp": 1})",
       "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases) {
    try {
      scale_from(c.json);
      // Without this, a document that was wrongly accepted would pass unnoticed. It does not end
      // the test, so the remaining rows still run.
      ADD_FAILURE() << "no failure for " << c.json;
    } catch (const read::Error& e) {
      EXPECT_EQ(e.display(), c.message) << c.json;
    }
  }
}

// Each name must be in the scale's domain, since scale throws for an unknown one.
std::vector<double> positions_of(const ScaleBand& s, const std::vector<std::string>& names) {
  std::vector<double> out;
  for (const std::string& n : names) out.push_back(s.scale(n));
  return out;
}

TEST(ScaleBand, PaddingsRoundingAndReversal) {
  const std::vector<std::string> abc{"a", "b", "c"};
  struct Case {
    const char* what;
    std::pair<double, double> range;
    double padding_inner, padding_outer;
    bool round;
    double step, bandwidth;
    std::vector<double> positions;
  };
  // The step is the range's length over max(1, n - inner + 2 * outer), and the bandwidth is step *
  // (1 - inner). For "paddings", 300 / (3 - 0.2 + 0.2) = 100 and 100 * 0.8 = 80. A reversed range
  // counts down from its first end: 300 - 10 = 290, then 190. Rounding floors 33.3 to 33 and
  // rounds the half pixel of leading space up to 1.
  const Case cases[] = {
      {"plain", {0, 300}, 0, 0, false, 100, 100, {0, 100, 200}},
      {"paddings", {0, 300}, 0.2, 0.1, false, 100, 80, {10, 110, 210}},
      {"reversed", {300, 0}, 0.2, 0.1, false, 100, 80, {290, 190, 90}},
      {"rounded", {0, 100}, 0, 0, true, 33, 33, {1, 34, 67}},
      {"unrounded", {0, 100}, 0, 0, false, 100.0 / 3, 100.0 / 3, {0, 100.0 / 3, 200.0 / 3}},
      {"offset range", {50, 350}, 0, 0.5, false, 75, 75, {87.5, 162.5, 237.5}},
  };
  for (const Case& c : cases) {
    ScaleBand s;
    s.range = c.range;
    s.padding_inner = c.padding_inner;
    s.padding_outer = c.padding_outer;
    s.round = c.round;
    s.set_domain(abc);
    EXPECT_DOUBLE_EQ(s.step, c.step) << c.what;
    EXPECT_DOUBLE_EQ(s.bandwidth, c.bandwidth) << c.what;
    const std::vector<double> got = positions_of(s, abc);
    // Stops the test on a length mismatch, because the loop below indexes both vectors.
    ASSERT_EQ(got.size(), c.positions.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i], c.positions[i], 1e-9) << c.what << " category " << abc[i];
    }
  }
}

TEST(ScaleBand, AlignPlacesTheLeftoverSpace) {
  ScaleBand s;
  s.range = {0, 100};
  s.padding_outer = 1;  // step 100 / 4 = 25, 50 px left over
  for (const auto& [align, first] : {std::pair{0.0, 0.0}, {0.5, 25.0}, {1.0, 50.0}}) {
    s.align = align;
    // Must be repeated for each align, as assigning the field alone moves nothing. The first band
    // starts at 50 * align.
    s.set_domain({"x", "y"});
    EXPECT_DOUBLE_EQ(s.scale("x"), first) << align;
    EXPECT_DOUBLE_EQ(s.scale("y"), first + 25) << align;
  }
}

TEST(ScaleBand, DefaultsAndUnknownCategories) {
  ScaleBand s;
  EXPECT_EQ(s.step, 1.0);
  EXPECT_EQ(s.bandwidth, 1.0);
  EXPECT_TRUE(s.positions.empty());
  try {
    s.scale("a");
    ADD_FAILURE() << "expected a failure";
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(), "called `Option::unwrap()` on a `None` value");
  }

  s.set_domain({"only"});
  EXPECT_EQ(s.scale("only"), 0.0);
  EXPECT_EQ(s.bandwidth, 1.0);
  EXPECT_THROW(s.scale("other"), Failure);

  // An empty domain with paddings: step from max(1, 2 * outer - inner), no positions.
  s.range = {0, 90};
  s.padding_inner = 0.5;
  s.padding_outer = 1;
  s.set_domain({});
  // 90 / max(1, 0 - 0.5 + 2) = 60.
  EXPECT_DOUBLE_EQ(s.step, 60.0);
  EXPECT_TRUE(s.positions.empty());

  // A repeated name keeps its last position.
  s.padding_inner = 0;
  s.padding_outer = 0;
  // The repeat still counts towards the step: three entries over 90 give 30, and "a" ends at index
  // 2, so 60.
  s.set_domain({"a", "b", "a"});
  EXPECT_DOUBLE_EQ(s.scale("a"), 60.0);
  EXPECT_DOUBLE_EQ(s.scale("b"), 30.0);
}

TEST(ScaleBand, ReadsInputsAndRescales) {
  // Reading derives the step and positions as well, so no set_domain call is needed before scale.
  const ScaleBand s = read::from_json<ScaleBand>(read::Json::parse(
      R"({"domain": ["a", "b", "c"], "range": [300, 0], "padding_inner": 0.2,
          "padding_outer": 0.1})"));
  EXPECT_DOUBLE_EQ(s.step, 100.0);
  EXPECT_DOUBLE_EQ(s.bandwidth, 80.0);
  EXPECT_DOUBLE_EQ(s.scale("a"), 290.0);
  EXPECT_DOUBLE_EQ(s.scale("c"), 90.0);

  // Absent keys keep the defaults; the array form may stop early.
  const ScaleBand short_form =
      read::from_json<ScaleBand>(read::Json::parse(R"([["x", "y"], [0, 100]])"));
  EXPECT_DOUBLE_EQ(short_form.scale("y"), 50.0);
  EXPECT_EQ(read::from_json<ScaleBand>(read::Json::parse("{}")).step, 1.0);

  try {
    read::from_json<ScaleBand>(read::Json::parse(R"({"domain": [1]})"));
    ADD_FAILURE() << "expected a reading failure";
  } catch (const read::Error& e) {
    EXPECT_EQ(e.display(), "invalid type: integer `1`, expected a string");
  }
}

}  // namespace
}  // namespace vorla
