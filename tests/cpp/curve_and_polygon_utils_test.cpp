// Path commands to cubic subpaths, their flattening, polygon rings cut from a flat column, the
// sub-layer margins, and the reading of path commands with the reader's messages.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "core/layers/curve_and_polygon_utils.hpp"
#include "platform/failure.hpp"

using namespace vorla;

namespace {

// The inner braces build the variant alternative and the outer ones the PathCommand that holds it
// in `value`, so these helpers can be listed directly in a braced command list.
PathCommand move(float x, float y) { return {MoveTo{x, y}}; }
PathCommand line(float x, float y) { return {LineTo{x, y}}; }
PathCommand close() { return {Close{}}; }
PathCommand arc(float rx, float ry, float rot, bool large, bool sweep, float x, float y) {
  return {ArcTo{rx, ry, rot, large, sweep, x, y}};
}

// A line segment's four points as commands_to_subpaths writes it.
CubicSegment seg(double x0, double y0, double x1, double y1) {
  // Each inner control point sits on its nearer end, so the cubic is straight but not evenly
  // paced: at t = 0.25 it has covered 3t² - 2t³ = 0.15625 of the way. Only the ends and the middle
  // (t = 0.5) fall where a linear walk would put them.
  return {{x0, y0}, {x0, y0}, {x1, y1}, {x1, y1}};
}

std::string text(const CubicSegment& s) {
  // std::to_string prints six decimals, so two texts match when the coordinates round alike. This
  // absorbs tiny errors from float arithmetic, but a negative zero would print as "-0.000000" and
  // differ from "0.000000".
  auto p = [](glm::dvec2 v) { return "(" + std::to_string(v.x) + "," + std::to_string(v.y) + ")"; };
  return p(s.p0) + p(s.p1) + p(s.p2) + p(s.p3);
}

std::string text(const std::vector<Subpath>& paths) {
  std::string out;
  for (const auto& path : paths) {
    // The brackets keep subpath borders visible: two subpaths of one segment give "[..][..]", one
    // subpath of two segments gives "[....]", so a wrongly joined or split path can't compare
    // equal.
    out += "[";
    for (const auto& s : path) out += text(s);
    out += "]";
  }
  return out;
}

}  // namespace

// ---- commands_to_subpaths ------------------------------------------------------------------------

TEST(CommandsToSubpaths, CommandListsGiveTheirSegments) {
  struct Case {
    std::string name;
    std::vector<PathCommand> commands;
    std::vector<Subpath> expected;
  };
  // Degree raising moves each inner control point two thirds of the way from an end to the
  // quadratic's control point: from (0, 0) and (6, 0) towards (3, 3) that gives (2, 2) and (4, 2).
  // An empty expected list means that no subpath is returned at all, not an empty one.
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"close returns to the start",
       {move(0, 0), line(10, 0), line(10, 10), close()},
       {{seg(0, 0, 10, 0), seg(10, 0, 10, 10), seg(10, 10, 0, 0)}}},
      {"a line after a close starts at the subpath's start",
       {move(0, 0), line(10, 0), close(), line(5, 5)},
       {{seg(0, 0, 10, 0), seg(10, 0, 0, 0), seg(0, 0, 5, 5)}}},
      {"a double move leaves nothing for the first",
       {move(0, 0), move(5, 5), line(6, 6)},
       {{seg(5, 5, 6, 6)}}},
      {"a lone line draws from the origin", {line(1, 1)}, {{seg(0, 0, 1, 1)}}},
      {"a close at the start point adds no segment",
       {move(1, 1), line(2, 1), line(1, 1), close()},
       {{seg(1, 1, 2, 1), seg(2, 1, 1, 1)}}},
      {"a close of nothing adds nothing", {move(3, 3), close()}, {}},
      {"moves split subpaths",
       {move(0, 0), line(1, 0), move(2, 0), line(3, 0)},
       {{seg(0, 0, 1, 0)}, {seg(2, 0, 3, 0)}}},
      {"a quadratic becomes its degree-raised cubic",
       {move(0, 0), PathCommand{QuadraticTo{3, 3, 6, 0}}},
       {{CubicSegment{{0, 0}, {2, 2}, {4, 2}, {6, 0}}}}},
      {"a cubic is kept as given",
       {move(1, 2), PathCommand{CubicTo{3, 4, 5, 6, 7, 8}}},
       {{CubicSegment{{1, 2}, {3, 4}, {5, 6}, {7, 8}}}}},
      {"an arc with a radius at the threshold is a line",
       {arc(0.00001f, 1, 0, false, true, 2, 0)},
       {{seg(0, 0, 2, 0)}}},
      {"an arc back to its start is one zero-length line",
       {move(4, 4), arc(1, 1, 0, false, true, 4, 4)},
       {{seg(4, 4, 4, 4)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing texts instead of the structures lets a failure print every coordinate of both
    // sides.
    EXPECT_EQ(text(commands_to_subpaths(c.commands)), text(c.expected));
  }
}

TEST(CommandsToSubpaths, ArcsBecomeCubicsOnTheirEllipse) {
  struct Case {
    std::string name;
    float rx;
    float ry;
    // 0 stands for "not pinned": such a row only has to yield more than one cubic.
    std::size_t count;
    double radius;  // of the circle drawn, centre (1, 0)
  };
  // From (0, 0) to (2, 0), small arc, sweep: the lower half circle of centre (1, 0); radii too
  // small to reach are scaled up to 1, and the tolerance that follows the given radii raises the
  // count only for a large scale-up.
  const std::vector<Case> cases = {
      {"radius 1", 1, 1, 2, 1},
      {"radii 0.5 scaled up twice", 0.5f, 0.5f, 2, 1},
      {"radii 0.1 scaled up tenfold", 0.1f, 0.1f, 3, 1},
      {"radius just above the threshold", 0.00002f, 0.00002f, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No move precedes the arc, so it starts at the origin, as a lone line does.
    const auto paths = commands_to_subpaths({{arc(c.rx, c.ry, 0, false, true, 2, 0)}});
    ASSERT_EQ(paths.size(), 1u);
    const Subpath& s = paths[0];
    if (c.count > 0) {
      EXPECT_EQ(s.size(), c.count);
    } else {
      EXPECT_GT(s.size(), 1u);  // an arc, not the straight line of the threshold
    }
    EXPECT_EQ(s.front().p0, glm::dvec2(0, 0));  // exactly the current point
    // The start is compared exactly because it must be the current point itself, while the end
    // gets a small tolerance for the rounding of the ellipse arithmetic.
    EXPECT_NEAR(s.back().p3.x, 2.0, 1e-9);
    EXPECT_NEAR(s.back().p3.y, 0.0, 1e-9);
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (i > 0) {
        // Exact equality: neighbouring cubics must share the very same point, so that no gap opens
        // between them and flattening can drop the repeated sample.
        EXPECT_EQ(s[i].p0, s[i - 1].p3);
      }
      // Every sample lies on the circle (within the cubic approximation) and below the chord.
      for (std::uint32_t j = 1; j <= 8; ++j) {
        // Sample j of 8 lies at t = j / 8. The loop starts at 1 because each segment's start is
        // already covered, by the exact check on the first point or by the joint with the segment
        // before.
        const glm::vec2 p = cubic_point(s[i], j, 8);
        EXPECT_NEAR(std::hypot(p.x - 1.0, p.y), c.radius, 1e-3);
        EXPECT_LE(p.y, 1e-6);
      }
    }
    // The half circle passes through its lowest point (1, -1).
    bool through_bottom = false;
    for (const auto& segment : s) {
      for (std::uint32_t j = 0; j <= 64; ++j) {
        const glm::vec2 p = cubic_point(segment, j, 64);
        // The height test is the stricter one: on the unit circle, 0.05 sideways from the bottom
        // already lifts a point by about 0.00125. Points within about 0.045 of x = 1 pass, a
        // window wide enough that 64 steps over a quarter turn (about 0.025 radians each) can't
        // jump across it.
        through_bottom |= std::fabs(p.x - 1.0f) < 0.05f && std::fabs(p.y + 1.0f) < 1e-3f;
      }
    }
    EXPECT_TRUE(through_bottom);
  }
}

TEST(CommandsToSubpaths, ArcCountFollowsTheSweepOnly) {
  // Quarter, half, three quarters and nearly a full turn of a unit circle, no radius correction:
  // 1, 2, 3 and 4 cubics. A large radius between near points sweeps little: one cubic.
  struct Case {
    std::string name;
    PathCommand command;
    glm::vec2 start;
    std::size_t count;
  };
  // The large radius sweeps only 2 * asin(1 / 100), about 0.02 radians. The rotated ellipse can't
  // span its chord as given: half the chord, turned by 30 degrees, is about (1.73, -1) in size,
  // and 0.75 + 1 = 1.75 exceeds 1. Its radii therefore grow by about 1.32, which makes the arc
  // exactly a half turn and so two cubics.
  const std::vector<Case> cases = {
      {"quarter", arc(1, 1, 0, false, true, 1, 1), {0, 0}, 1},
      {"half", arc(1, 1, 0, false, true, 2, 0), {0, 0}, 2},
      {"three quarters", arc(1, 1, 0, true, true, 1, 1), {0, 0}, 3},
      {"nearly full", arc(1, 1, 0, true, true, 0.01f, 0), {0, 0}, 4},
      {"large radius", arc(100, 100, 0, false, true, 2, 0), {0, 0}, 1},
      {"rotated ellipse half", arc(2, 1, 30, false, false, 4, 0), {0, 0}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto paths = commands_to_subpaths({{move(c.start.x, c.start.y), c.command}});
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].size(), c.count);
  }
}

TEST(CommandsToSubpaths, RunawayArcIsRefused) {
  // Tiny radii scaled up to span the float range would need tens of millions of cubics.
  try {
    // The radii must stay just above the 0.00001 threshold, or the arc would turn into a single
    // line and never reach the limit. The chord of 2e38 is still below the largest float, about
    // 3.4e38.
    commands_to_subpaths({{move(-1e38f, 0), arc(0.00002f, 0.00002f, 0, false, true, 1e38f, 0)}});
    // FAIL records the failure and returns from the test, so the handler below only ever sees a
    // Failure thrown by the call itself.
    FAIL() << "no failure";
  } catch (const Failure& f) {
    EXPECT_EQ(std::string(f.what()), "path commands describe more than 10000000 cubic segments");
  }
}

// ---- flatten_subpath -----------------------------------------------------------------------------

TEST(FlattenSubpath, SamplesPerSegmentWithRepeatsDropped) {
  const Subpath quad = {CubicSegment{{0, 0}, {2, 2}, {4, 2}, {6, 0}}};
  // The middle segment has no length, so all its samples repeat (4, 0) and must vanish from the
  // result.
  const Subpath lines = {seg(0, 0, 4, 0), seg(4, 0, 4, 0), seg(4, 0, 4, 4)};
  struct Case {
    std::string name;
    Subpath path;
    std::uint32_t n;
    Polyline expected;
  };
  // n counts steps per segment, with the path's start added once. For the three lines at n = 2
  // that is 1 + 3 * 2 = 7 samples, less the two repeats of (4, 0), which leaves 5. The middle of
  // the quadratic is ((0 + 3 * 2 + 3 * 4 + 6) / 8, (3 * 2 + 3 * 2) / 8) = (3, 1.5).
  const std::vector<Case> cases = {
      {"empty subpath", {}, 4, {}},
      {"n = 0 keeps the start alone", quad, 0, {{0, 0}}},
      {"n = 1 keeps segment end points", lines, 1, {{0, 0}, {4, 0}, {4, 4}}},
      {"n = 2 samples the middle", quad, 2, {{0, 0}, {3, 1.5f}, {6, 0}}},
      {"a zero-length segment adds nothing", lines, 2,
       {{0, 0}, {2, 0}, {4, 0}, {4, 2}, {4, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Polyline got = flatten_subpath(c.path, c.n);
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], c.expected[i]) << i;
  }
}

TEST(FlattenSubpath, OversizedFlatteningIsRefused) {
  const std::vector<Subpath> paths = {{seg(0, 0, 1, 0), seg(1, 0, 2, 0)}};
  // The limit is inclusive and leaves out the start point: 5000000 * 2 segments is exactly
  // 10000000 and passes, while one more subdivision gives 10000002 and fails.
  EXPECT_NO_THROW(check_flattened_size(paths, 5'000'000));
  EXPECT_NO_THROW(check_flattened_size(paths, 0));
  try {
    check_flattened_size(paths, 5'000'001);
    FAIL() << "no failure";
  } catch (const Failure& f) {
    EXPECT_EQ(std::string(f.what()),
              "subdivisions (5000001) times the curve's 2 cubic segments is more than 10000000 "
              "points");
  }
}

// ---- polygon_rings_from_flat ---------------------------------------------------------------------

TEST(PolygonRings, OneRingPerPairOfOffsets) {
  // Five points as x, y pairs: (0, 0), (1, 0), (1, 1), (5, 5) and (6, 6). Offsets count points,
  // not floats.
  const NumericData flat(std::vector<float>{0, 0, 1, 0, 1, 1, 5, 5, 6, 6});
  struct Case {
    std::string name;
    NumericData offsets;
    std::vector<std::size_t> sizes;
  };
  // n offsets give n - 1 rings, and none for zero or one offset. A pair that doesn't increase
  // still yields its ring, an empty one, so ring numbers stay in step with the offsets.
  const std::vector<Case> cases = {
      {"rings of 3, 0 and 2 points", NumericData(std::vector<std::uint32_t>{0, 3, 3, 5}), {3, 0, 2}},
      {"one offset", NumericData(std::vector<std::uint32_t>{0}), {}},
      {"no offsets", NumericData(std::vector<std::uint32_t>{}), {}},
      {"decreasing pair is empty", NumericData(std::vector<std::uint32_t>{3, 1}), {0}},
      {"negative offset counts as 0", NumericData(std::vector<float>{-2, 2}), {2}},
      {"NaN offset counts as 0", NumericData(std::vector<double>{NAN, 1}), {1}},
      {"fractional offsets are cut", NumericData(std::vector<double>{0.9, 2.7}), {2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rings = polygon_rings_from_flat(flat, c.offsets);
    ASSERT_EQ(rings.size(), c.sizes.size());
    for (std::size_t k = 0; k < rings.size(); ++k) EXPECT_EQ(rings[k].size(), c.sizes[k]);
  }
  // The sizes above don't show which points were taken, so this reads the contents: offsets 3 to 5
  // cover floats 6 to 9. It also shows that the first offset need not be 0.
  const auto rings = polygon_rings_from_flat(flat, NumericData(std::vector<std::int32_t>{3, 5}));
  ASSERT_EQ(rings.size(), 1u);
  EXPECT_EQ(rings[0][0], glm::vec2(5, 5));
  EXPECT_EQ(rings[0][1], glm::vec2(6, 6));
}

TEST(PolygonRings, OffsetsPastTheColumnFailAtTheFirstMissingValue) {
  struct Case {
    std::string name;
    std::vector<float> flat;
    std::vector<double> offsets;
    std::string message;
  };
  // The reported index counts floats, point i being read at 2i and then 2i + 1. With four floats,
  // point 2 fails on its x at index 4; with five, its x is there and its y at index 5 is missing;
  // a start at point 7 fails at 14. In the last row, doubling 1e19 would exceed 64 bits, so the
  // message names the point instead.
  const std::vector<Case> cases = {
      {"end past the column", {0, 0, 1, 1}, {0, 3}, "index out of bounds: the len is 4 but the index is 4"},
      {"odd column lacks the last y", {0, 0, 1, 1, 2}, {0, 3}, "index out of bounds: the len is 5 but the index is 5"},
      {"start past the column", {0, 0, 1, 1}, {7, 9}, "index out of bounds: the len is 4 but the index is 14"},
      {"a later ring", {0, 0, 1, 1, 2, 2}, {0, 3, 0, 4}, "index out of bounds: the len is 6 but the index is 6"},
      {"beyond numbering", {0, 0}, {1e19, 2e19}, "polygon_offsets: point index 10000000000000000000 is past every coordinate column"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const NumericData flat(c.flat);
    const NumericData offsets(c.offsets);
    // Pass 0 cuts the rings and pass 1 only checks the offsets. Both must fail with the same
    // message, so a caller that checks first reports the same error as one that goes straight to
    // cutting.
    for (int pass = 0; pass < 2; ++pass) {
      try {
        if (pass == 0) {
          polygon_rings_from_flat(flat, offsets);
        } else {
          check_polygon_offsets(flat, offsets);
        }
        // ADD_FAILURE doesn't return, unlike FAIL, so the other pass and the remaining cases still
        // run.
        ADD_FAILURE() << "no failure, pass " << pass;
      } catch (const Failure& f) {
        EXPECT_EQ(std::string(f.what()), c.message) << "pass " << pass;
      }
    }
  }
  // Decreasing and empty pairs read nothing, so they never fail.
  EXPECT_NO_THROW(check_polygon_offsets(NumericData(std::vector<float>{}),
                                        NumericData(std::vector<double>{9, 2, 2})));
}

TEST(PolygonRings, OffsetsMayNotClaimTooManyPoints) {
  // Rings may share points: 11 rings over one column of a million points claim 11 million.
  const NumericData flat(std::vector<float>(2'000'000, 0.0f));
  std::vector<std::uint32_t> offsets;
  // The 22 offsets form 21 pairs: 11 full rings of a million points and the 10 empty pairs between
  // them, which add nothing to the total.
  for (int k = 0; k < 11; ++k) {  // full rings, with decreasing (empty) pairs between them
    offsets.push_back(0);
    offsets.push_back(1'000'000);
  }
  try {
    check_polygon_offsets(flat, NumericData(offsets));
    ADD_FAILURE() << "no failure";
  } catch (const Failure& f) {
    EXPECT_EQ(std::string(f.what()), "polygon_offsets describe more than 10000000 ring points");
  }
  // Twenty offsets keep ten full rings, exactly 10000000 points, so this limit is inclusive as
  // well.
  offsets.resize(20);  // ten full rings pass
  EXPECT_NO_THROW(check_polygon_offsets(flat, NumericData(offsets)));

  try {
    // The number of rings has its own limit: all offsets are 0, so every ring is empty and no
    // point is claimed, yet 10000002 offsets make 10000001 rings.
    check_polygon_offsets(NumericData(), NumericData(std::vector<std::uint8_t>(10'000'002, 0)));
    ADD_FAILURE() << "no failure";
  } catch (const Failure& f) {
    EXPECT_EQ(std::string(f.what()), "polygon_offsets describe 10000001 rings, more than 10000000");
  }
}

// ---- resolve_margins -----------------------------------------------------------------------------

TEST(ResolveMargins, BoundsReplaceTheViewWhole) {
  const MarginParams all10{10.0f, 10.0f, 10.0f, 10.0f};
  struct Case {
    std::string name;
    std::optional<MarginParams> bounds, view;
    Margins expected;
  };
  // In the first row the view offers 10 on every side, yet the sides that bounds leaves unset
  // become 0: the two are never merged side by side. The second row uses four different values
  // because the two types order their middle sides differently, so 1, 2, 3, 4 comes out as 1, 3,
  // 2, 4.
  const std::vector<Case> cases = {
      {"bounds with one side", MarginParams{5.0f, {}, {}, {}}, all10, {5, 0, 0, 0}},
      {"the view's margins", std::nullopt, MarginParams{1.0f, 2.0f, 3.0f, 4.0f}, {1, 3, 2, 4}},
      {"neither", std::nullopt, std::nullopt, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolve_margins(c.bounds, c.view), c.expected);
  }
}

// ---- Reading path commands -----------------------------------------------------------------------

namespace {

std::string read_result(const std::string& text) {
  try {
    const auto list = read::from_json<std::vector<PathCommand>>(read::Json::parse(text));
    std::string out;
    // There are six alternatives, so each index is one digit and the digits can be joined without
    // separators. Only the kind of each command is shown, not its field values.
    for (const auto& c : list) out += std::to_string(c.value.index());
    return out;
  } catch (const read::Error& e) {
    return e.text();
  }
}

}  // namespace

TEST(PathCommandRead, FormsAndMessages) {
  struct Case {
    std::string json;
    std::string expected;  // variant indices, or the message
  };
  // A command is read from an object, with `type` at any position, or from an array that starts
  // with the tag and lists the fields in order. Unknown object keys are ignored, but surplus array
  // elements are refused. Lengths in messages leave out the tag: ["arc_to", 1, 1, 0, false] has
  // length 4.
  const std::vector<Case> cases = {
      {R"([{"type": "move_to", "x": 1, "y": 2}, {"y": 2.5, "type": "line_to", "x": -1}])", "01"},
      {R"([{"type": "cubic_to", "x1": 0, "y1": 0, "x2": 1, "y2": 1, "x": 2, "y": 2, "z": [1]}])", "2"},
      {R"([["quadratic_to", 1, 2, 3, 4], ["close"], {"type": "close", "x": 1}])", "355"},
      {R"([{"type": "arc_to", "rx": 1, "ry": 1, "x_axis_rotation": 0, "large_arc": false,
            "sweep": true, "x": 2, "y": 0}])", "4"},
      {R"([["arc_to", 1, 1, 0, false, true, 2, 0]])", "4"},
      {R"([5])", "invalid type: integer `5`, expected internally tagged enum PathCommand"},
      {R"(["move_to"])",
       "invalid type: string \"move_to\", expected internally tagged enum PathCommand"},
      {R"([{"x": 1, "y": 2}])", "missing field `type`"},
      {R"([[]])", "missing field `type`"},
      {R"([{"type": "curve_to"}])",
       "unknown variant `curve_to`, expected one of `move_to`, `line_to`, `cubic_to`, "
       "`quadratic_to`, `arc_to`, `close`"},
      {R"([{"type": 3}])", "invalid type: integer `3`, expected variant identifier"},
      {R"([{"type": "line_to", "x": 1}])", "missing field `y`"},
      {R"([{"type": "line_to", "x": "1", "y": 0}])",
       "invalid type: string \"1\", expected f32"},
      {R"([{"type": "arc_to", "rx": 1, "ry": 1, "x_axis_rotation": 0, "large_arc": 0,
            "sweep": true, "x": 2, "y": 0}])",
       "invalid type: integer `0`, expected a boolean"},
      {R"([["arc_to", 1, 1, 0, false]])",
       "invalid length 4, expected struct variant PathCommand::ArcTo with 7 elements"},
      {R"([["move_to", 1]])",
       "invalid length 1, expected struct variant PathCommand::MoveTo with 2 elements"},
      {R"([["line_to", 1, 2, 3]])", "invalid length 3, expected 2 elements in sequence"},
      {R"([["close", 1]])", "invalid length 1, expected 0 elements in sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(read_result(c.json), c.expected);
  }
}

TEST(PathCommandRead, RepeatedKeysOfBufferedValues) {
  using read::Value;
  // Entries are built by hand as key and value pairs so that one key can occur twice in the same
  // map.
  auto entry = [](const char* k, Value v) { return std::make_pair(Value::string(k), std::move(v)); };
  struct Case {
    std::string name;
    Value::Map entries;
    std::string message;
  };
  // The second row supplies both x and y, so the repeated `x` is its only fault and no missing
  // field can be reported in its place.
  const std::vector<Case> cases = {
      {"tag twice",
       {entry("type", Value::string("line_to")), entry("type", Value::string("move_to"))},
       "duplicate field `type`"},
      {"field twice",
       {entry("type", Value::string("line_to")), entry("x", Value::integer(1)),
        entry("x", Value::integer(2)), entry("y", Value::integer(0))},
       "duplicate field `x`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      read::from_value<PathCommand>(Value::map(c.entries));
      ADD_FAILURE() << "no failure";
    } catch (const read::Error& e) {
      EXPECT_EQ(e.text(), c.message);
    }
  }
}
