/*
 * Checks the mapping between screen pixels and the data coordinates a 2D view shows, in both
 * directions. The visible range comes from get_bounds as {x low, x high, y low, y high}, and
 * unproject takes a pixel back to a data point, or to nothing outside the plot area. A table of
 * aspect modes and alignments feeds two tests: one holds the ranges to fixed numbers, the other
 * sends their corners through get_point_position and expects the plot's edges. The unproject tests
 * pair pixels with expected points, or send points to pixels and back.
 */
#include "core/viewport.hpp"

#include <array>
#include <limits>
#include <ostream>
#include <variant>

#include <gtest/gtest.h>

#include "core/render_traits.hpp"
#include "platform/failure.hpp"

namespace vorla {
namespace {

using M = AspectRatioMode;
using A = AspectRatioAlignmentMode;
using Bounds = std::array<float, 4>;

// The tests rely on a fresh view having neither margins nor camera, so that the plot area is the
// whole width x height until they set them.
ViewGeometry view_of(std::uint32_t width, std::uint32_t height, M mode, A alignment) {
  ViewGeometry view;
  view.width = width;
  view.height = height;
  view.aspect_ratio_mode = mode;
  view.aspect_ratio_alignment_mode = alignment;
  return view;
}

// A column-major 4 x 4 matrix: the scales sit on the diagonal at 0 and 5, the translation in the
// fourth column at 12 and 13. The ones at 10 and 15 leave z and w as they are; a 0 at either would
// leave the matrix without an inverse.
std::array<float, 16> camera_numbers(float sx, float sy, float tx, float ty) {
  std::array<float, 16> c{};
  c[0] = sx;
  c[5] = sy;
  c[10] = 1.0f;
  c[15] = 1.0f;
  c[12] = tx;
  c[13] = ty;
  return c;
}

struct BoundsRow {
  M mode;
  A alignment;
  Bounds bounds;
};

// gtest prints the row of a failing case through this; without it the report would show the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& os, const BoundsRow& r) {
  return os << "mode " << static_cast<int>(r.mode) << " alignment "
            << static_cast<int>(r.alignment);
}

class BoundsTable : public testing::TestWithParam<BoundsRow> {};

TEST_P(BoundsTable, VisibleRangeOf200x100View) {
  const BoundsRow& row = GetParam();
  // Exact equality holds because the table's numbers are binary fractions such as 0.25 and 1.5.
  EXPECT_EQ(get_bounds(view_of(200, 100, row.mode, row.alignment)), row.bounds);
}

// The bounds are exactly what positioning maps onto the plot area's edges, with and without a
// camera.
TEST_P(BoundsTable, CornersProjectOntoPlotEdges) {
  const BoundsRow& row = GetParam();
  for (const auto& camera : {std::optional<std::array<float, 16>>{},
                             std::optional{camera_numbers(1.5f, 0.5f, 0.25f, -0.75f)}}) {
    ViewGeometry view = view_of(200, 100, row.mode, row.alignment);
    view.camera_view = camera;
    const Bounds b = get_bounds(view);
    const glm::mat4 c = matrix_or_identity(camera);
    const auto at = [&](float x, float y) {
      return get_point_position(c, UnitsMode::Data, UnitsMode::Data, row.mode, row.alignment,
                                std::nullopt, x, y, 200.0f, 100.0f);
    };
    // The low ends of x and y must land on pixel (0, 0) and the high ends on (200, 100), with 1e-4
    // px allowed for rounding.
    const glm::vec2 low = at(b[0], b[2]);
    const glm::vec2 high = at(b[1], b[3]);
    EXPECT_NEAR(low.x, 0.0f, 1e-4f);
    EXPECT_NEAR(low.y, 0.0f, 1e-4f);
    EXPECT_NEAR(high.x, 200.0f, 1e-4f);
    EXPECT_NEAR(high.y, 100.0f, 1e-4f);
  }
}

// Contain fits the unit square to the shorter side: 100 px a unit makes the width 200 / 100 = 2
// units, and Center puts half of the spare unit on each side, -0.5 to 1.5. Cover fits it to the
// longer side: 200 px a unit leaves 100 / 200 = 0.5 of y in view, 0.25 to 0.75 when centred.
// Ignore stretches each axis by itself, so alignment changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Viewport, BoundsTable,
    testing::Values(BoundsRow{M::Ignore, A::Center, {0, 1, 0, 1}},
                    BoundsRow{M::Ignore, A::Start, {0, 1, 0, 1}},
                    BoundsRow{M::Ignore, A::End, {0, 1, 0, 1}},
                    BoundsRow{M::Contain, A::Center, {-0.5f, 1.5f, 0, 1}},
                    BoundsRow{M::Contain, A::Start, {0, 2, 0, 1}},
                    BoundsRow{M::Contain, A::End, {-1, 1, 0, 1}},
                    BoundsRow{M::Cover, A::Center, {0, 1, 0.25f, 0.75f}},
                    BoundsRow{M::Cover, A::Start, {0, 1, 0, 0.5f}},
                    BoundsRow{M::Cover, A::End, {0, 1, 0.5f, 1}}));

// The camera works on coordinates from -1 to 1. In x the edges solve 2x + 0.5 = -1 and 2x + 0.5 =
// 1, so x runs from -0.75 to 0.25, which is 0.125 to 0.625 in data units.
TEST(Bounds, CameraScaleAndTranslation) {
  ViewGeometry view = view_of(200, 100, M::Ignore, A::Center);
  view.camera_view = camera_numbers(2.0f, 2.0f, 0.5f, 0.0f);
  EXPECT_EQ(get_bounds(view), (Bounds{0.125f, 0.625f, 0.25f, 0.75f}));
}

TEST(Bounds, MarginsShrinkThePlotArea) {
  ViewGeometry view = view_of(240, 120, M::Contain, A::Center);
  // The first two margins come off the width, 240 - 30 - 10 = 200, the last two off the height,
  // 120 - 15 - 5 = 100. That is the table's plot area again, hence the same bounds.
  view.margins = MarginParams{30.0f, 10.0f, 15.0f, 5.0f};
  EXPECT_EQ(get_bounds(view), (Bounds{-0.5f, 1.5f, 0, 1}));
  // Absent sides count as 0: only 40 px off the width leaves a 200 x 120 area.
  view.margins = MarginParams{30.0f, 10.0f, std::nullopt, std::nullopt};
  view.height = 120;
  const Bounds b = get_bounds(view);
  // At 120 px a unit the width shows 200 / 120 = 1.667 units, and half of the spare 0.667 lies
  // below 0. The result, about -0.333, has no exact float, so it is compared loosely.
  EXPECT_FLOAT_EQ(b[0], (1.0f - 200.0f / 120.0f) * 0.5f);
  EXPECT_EQ(b[2], 0.0f);
  EXPECT_EQ(b[3], 1.0f);
}

// A call's view carries its margins, camera and modes into the geometry.
TEST(Bounds, ReadsTheCallsView) {
  ViewParams view;
  view.width = 240;
  view.height = 120;
  view.margins = MarginParams{30.0f, 10.0f, 15.0f, 5.0f};
  view.camera_view = camera_numbers(2.0f, 2.0f, 0.5f, 0.0f);
  view.aspect_ratio_mode = M::Ignore;
  view.aspect_ratio_alignment_mode = A::End;
  EXPECT_EQ(get_bounds(view), (Bounds{0.125f, 0.625f, 0.25f, 0.75f}));
  // Pixel (130, 55) is the centre of the area that starts at (30, 5). The camera puts x there at
  // (0 - 0.5) / 2 = -0.25, which is 0.375 in data units.
  const std::optional<DataCoord> middle = unproject(view, std::nullopt, 130.0f, 55.0f);
  ASSERT_TRUE(middle.has_value());
  EXPECT_EQ(std::get<TwoD>(*middle), (TwoD{0.375f, 0.5f}));
}

// ---- unproject ---------------------------------------------------------------------------------

// unproject's answer as a plain point; it must be the TwoD form.
std::optional<glm::vec2> unproject_2d(const ViewGeometry& view,
                                      const std::optional<MarginParams>& margins, float x,
                                      float y) {
  const std::optional<DataCoord> got = unproject(view, margins, x, y);
  if (!got) return std::nullopt;
  const TwoD* p = std::get_if<TwoD>(&*got);
  // An EXPECT, because gtest's ASSERT macros return without a value and cannot stand in a function
  // that returns one.
  EXPECT_NE(p, nullptr) << "unproject answered ThreeD";
  if (p == nullptr) return std::nullopt;
  return glm::vec2(p->x, p->y);
}

struct UnprojectCase {
  float sx, sy;
  std::optional<glm::vec2> expected;
};

// Without `margins` the view's own apply. A mismatch in presence ends this helper before the empty
// optional is read; the calling test still goes on to its next list.
void expect_unprojects(const ViewGeometry& view, const std::optional<MarginParams>& margins,
                       std::initializer_list<UnprojectCase> cases) {
  for (const UnprojectCase& c : cases) {
    const std::optional<glm::vec2> got = unproject_2d(view, margins, c.sx, c.sy);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << "screen " << c.sx << ", " << c.sy;
    if (got) {
      EXPECT_NEAR(got->x, c.expected->x, 1e-6f) << "screen " << c.sx << ", " << c.sy;
      EXPECT_NEAR(got->y, c.expected->y, 1e-6f) << "screen " << c.sx << ", " << c.sy;
    }
  }
}

// One unit is 100 px and x = 0 lies at pixel 50, so pixel 0 is -50 / 100 = -0.5. What decides is
// the plot area, edges included, and not the range 0 to 1 of the data.
TEST(Unproject, EdgesAndCornersAreInsideAndBeyondIsAbsent) {
  const ViewGeometry view = view_of(200, 100, M::Contain, A::Center);
  expect_unprojects(view, std::nullopt,
                    {
                        {100.0f, 50.0f, glm::vec2(0.5f, 0.5f)},
                        {50.0f, 0.0f, glm::vec2(0.0f, 0.0f)},
                        {0.0f, 0.0f, glm::vec2(-0.5f, 0.0f)},
                        {200.0f, 100.0f, glm::vec2(1.5f, 1.0f)},
                        {200.5f, 50.0f, std::nullopt},
                        {100.0f, -1.0f, std::nullopt},
                        {-0.25f, 50.0f, std::nullopt},
                        {100.0f, 100.5f, std::nullopt},
                    });
}

// The first margin moves the start in x and the fourth the start in y: the area runs from (30, 5)
// to (230, 105).
TEST(Unproject, ViewMarginsMoveThePlotArea) {
  ViewGeometry view = view_of(240, 120, M::Contain, A::Center);
  view.margins = MarginParams{30.0f, 10.0f, 15.0f, 5.0f};
  expect_unprojects(view, std::nullopt,
                    {
                        {130.0f, 55.0f, glm::vec2(0.5f, 0.5f)},
                        {230.0f, 105.0f, glm::vec2(1.5f, 1.0f)},
                        {29.5f, 55.0f, std::nullopt},
                        {231.0f, 55.0f, std::nullopt},
                        {130.0f, 4.0f, std::nullopt},
                        {130.0f, 106.0f, std::nullopt},
                    });
}

// A layer's own `bounds` replace the view's margins as a whole: sides they leave out are 0, not
// the view's.
TEST(Unproject, ReplacementMarginsReplaceTheViewsWhole) {
  ViewGeometry view = view_of(240, 120, M::Ignore, A::Center);
  view.margins = MarginParams{30.0f, 10.0f, 15.0f, 5.0f};
  // Pixel (140, 60) tells the two sets apart: here it is (140 - 40) / 200 = 0.5 in x, under the
  // view's margins (140 - 30) / 200 = 0.55.
  const MarginParams bounds{40.0f, std::nullopt, std::nullopt, std::nullopt};
  expect_unprojects(view, bounds,
                    {
                        // 200 x 120 area from (40, 0).
                        {140.0f, 60.0f, glm::vec2(0.5f, 0.5f)},
                        {40.0f, 2.0f, glm::vec2(0.0f, 2.0f / 120.0f)},
                        {240.0f, 120.0f, glm::vec2(1.0f, 1.0f)},
                        {35.0f, 60.0f, std::nullopt},
                    });
  // The same screen point under the view's own margins is elsewhere in model space.
  expect_unprojects(view, std::nullopt, {{140.0f, 60.0f, glm::vec2(0.55f, 0.55f)},
                                         {40.0f, 2.0f, std::nullopt}});
  // Empty replacement margins: the whole canvas.
  expect_unprojects(view, MarginParams{}, {{0.0f, 0.0f, glm::vec2(0.0f, 0.0f)}});
}

TEST(Unproject, InvertsPositioningThroughCameraAndAspect) {
  ViewGeometry view = view_of(300, 150, M::Cover, A::End);
  view.camera_view = camera_numbers(1.25f, 0.8f, -0.2f, 0.3f);
  view.margins = MarginParams{20.0f, 80.0f, 10.0f, 40.0f};  // 200 x 100 plot area
  const glm::mat4 camera = matrix_or_identity(view.camera_view);
  // Each point has to project inside the plot area, or unproject would answer nothing. Without the
  // camera, y = 0.35 would be out of view, since Cover with End shows 0.5 to 1.
  for (const glm::vec2 p : {glm::vec2(0.3f, 0.6f), glm::vec2(0.5f, 0.35f), glm::vec2(0.7f, 0.5f)}) {
    const glm::vec2 px = get_point_position(camera, UnitsMode::Data, UnitsMode::Data, M::Cover,
                                            A::End, std::nullopt, p.x, p.y, 200.0f, 100.0f);
    // Positions count from the corner of the plot area, pixels from that of the canvas, so the
    // first and fourth margins are added.
    const std::optional<glm::vec2> back =
        unproject_2d(view, std::nullopt, px.x + 20.0f, px.y + 40.0f);
    ASSERT_TRUE(back.has_value()) << p.x << ", " << p.y;
    EXPECT_NEAR(back->x, p.x, 1e-5f);
    EXPECT_NEAR(back->y, p.y, 1e-5f);
  }
}

TEST(Unproject, SingularCameraFailsOnlyInsideThePlotArea) {
  ViewGeometry view = view_of(200, 100, M::Contain, A::Center);
  // All zeros cannot be inverted. The pixels outside still answer nothing instead of failing, so
  // the area test has to come before the inversion.
  view.camera_view = std::array<float, 16>{};
  for (const auto& [x, y] : {std::pair{100.0f, 50.0f}, std::pair{0.0f, 0.0f}}) {
    try {
      unproject(view, std::nullopt, x, y);
      ADD_FAILURE() << "expected a failure at " << x << ", " << y;
    } catch (const Failure& f) {
      EXPECT_STREQ(f.what(), "Forward projection matrix is not invertible");
    }
  }
  EXPECT_EQ(unproject(view, std::nullopt, 300.0f, 50.0f), std::nullopt);
  EXPECT_EQ(unproject(view, std::nullopt, 100.0f, -5.0f), std::nullopt);
}

// Comparisons with NaN are false, so a test that rejects what is below or above the area lets it
// through. Rewriting it to accept what lies within would turn this answer into an absent one.
TEST(Unproject, NotANumberPassesTheAreaTests) {
  const ViewGeometry view = view_of(200, 100, M::Ignore, A::Center);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::optional<glm::vec2> got = unproject_2d(view, std::nullopt, nan, 50.0f);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(std::isnan(got->x));
}

}  // namespace
}  // namespace vorla
