/*
 * Checks how points and sizes travel from model coordinates to pixels of a 200 x 100 plot area. A
 * Data axis passes through the model matrix, clip space (0..1 becomes -1..1), the camera, the
 * aspect fit and then pixels, while Pixels and Normalized axes take only the model matrix before
 * their own scaling. The aspect and number-to-matrix helpers are also checked alone. Results are
 * compared exactly, so a new row needs numbers that floats hold without rounding, such as 0.25.
 */
#include "core/positioning.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <ostream>

#include <gtest/gtest.h>

namespace vorla {
namespace {

using M = AspectRatioMode;
using A = AspectRatioAlignmentMode;

const glm::mat4 kIdentity(1.0f);

// A 200 x 100 plot area, identity camera, no model matrix, Data units on both axes.
glm::vec2 data_position(M mode, A alignment, float x, float y) {
  return get_point_position(kIdentity, UnitsMode::Data, UnitsMode::Data, mode, alignment,
                            std::nullopt, x, y, 200.0f, 100.0f);
}

struct AspectRow {
  M mode;
  A alignment;
  glm::vec2 origin;  // model (0, 0)
  glm::vec2 corner;  // model (1, 1)
  glm::vec2 middle;  // model (0.5, 0.5)
};

// GoogleTest prints a failing parameter through this operator, found because it shares a namespace
// with AspectRow; without it the report would show raw bytes.
std::ostream& operator<<(std::ostream& os, const AspectRow& r) {
  return os << "mode " << static_cast<int>(r.mode) << " alignment "
            << static_cast<int>(r.alignment);
}

class AspectTable : public testing::TestWithParam<AspectRow> {};

TEST_P(AspectTable, PlacesUnitSquareCorners) {
  const AspectRow& row = GetParam();
  EXPECT_EQ(data_position(row.mode, row.alignment, 0.0f, 0.0f), row.origin);
  EXPECT_EQ(data_position(row.mode, row.alignment, 1.0f, 1.0f), row.corner);
  EXPECT_EQ(data_position(row.mode, row.alignment, 0.5f, 0.5f), row.middle);
}

// The plot is twice as wide as high, so Contain halves x: clip -1..1 becomes -0.5..0.5, pixels
// 50..150 when centred, and Start or End slides that to an edge. Cover doubles y instead, so a
// centred y runs from -50 to 150. Ignore scales nothing, which leaves no slack for the alignment
// to use.
INSTANTIATE_TEST_SUITE_P(
    Positioning, AspectTable,
    testing::Values(AspectRow{M::Ignore, A::Center, {0, 0}, {200, 100}, {100, 50}},
                    AspectRow{M::Ignore, A::Start, {0, 0}, {200, 100}, {100, 50}},
                    AspectRow{M::Ignore, A::End, {0, 0}, {200, 100}, {100, 50}},
                    AspectRow{M::Contain, A::Center, {50, 0}, {150, 100}, {100, 50}},
                    AspectRow{M::Contain, A::Start, {0, 0}, {100, 100}, {50, 50}},
                    AspectRow{M::Contain, A::End, {100, 0}, {200, 100}, {150, 50}},
                    AspectRow{M::Cover, A::Center, {0, -50}, {200, 150}, {100, 50}},
                    AspectRow{M::Cover, A::Start, {0, 0}, {200, 200}, {100, 100}},
                    AspectRow{M::Cover, A::End, {0, -100}, {200, 100}, {100, 0}}));

// On the scaled axis Start shifts by scale - 1 and End by 1 - scale, which keeps one edge of the
// square on the edge of clip space. Cover at ratio 0.5 scales x by 1 / 0.5 = 2, so End shifts it
// by 1 - 2 = -1.
TEST(AspectRatioMat, ScalesTheLongerOrShorterAxis) {
  struct Case {
    M mode;
    A alignment;
    float ratio;
    float sx, sy, tx, ty;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {M::Contain, A::Center, 2.0f, 0.5f, 1.0f, 0.0f, 0.0f},
      {M::Contain, A::Start, 0.5f, 1.0f, 0.5f, 0.0f, -0.5f},
      {M::Cover, A::End, 0.5f, 2.0f, 1.0f, -1.0f, 0.0f},
      {M::Cover, A::Center, 4.0f, 1.0f, 4.0f, 0.0f, 0.0f},
      {M::Contain, A::End, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f},
      // Not a number fails every comparison: unit scale in every mode.
      {M::Contain, A::Start, nan, 1.0f, 1.0f, 0.0f, 0.0f},
      {M::Cover, A::End, nan, 1.0f, 1.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    const glm::mat4 m = get_aspect_ratio_mat(c.mode, c.alignment, c.ratio);
    glm::mat4 expected(1.0f);
    expected[0][0] = c.sx;
    expected[1][1] = c.sy;
    // glm indexes the column first, so the translation sits in column 3.
    expected[3][0] = c.tx;
    expected[3][1] = c.ty;
    EXPECT_EQ(m, expected) << "mode " << static_cast<int>(c.mode) << " ratio " << c.ratio;
  }
}

TEST(PointSize, ContainGivesSquarePixels) {
  const glm::vec2 size =
      get_point_size(kIdentity, UnitsMode::Data, UnitsMode::Data, M::Contain, A::Center,
                     std::nullopt, 1.0f, 1.0f, 200.0f, 100.0f);
  EXPECT_EQ(size, glm::vec2(100.0f, 100.0f));
}

TEST(PointSize, TranslationsDropOutAndMirrorsGiveNegativeSizes) {
  // Camera and model both translate and mirror x; only the scales remain in a size.
  glm::mat4 camera(1.0f);
  camera[0][0] = 2.0f;
  camera[3][0] = 0.75f;
  camera[3][1] = -0.25f;
  glm::mat4 model(1.0f);
  model[0][0] = -1.0f;
  model[3][0] = 10.0f;
  // x is 0.5 * -1 * 2 * 200 = -200 and y is 0.25 * 100 = 25; the sign of a mirrored axis is kept.
  const glm::vec2 size = get_point_size(camera, UnitsMode::Data, UnitsMode::Data, M::Ignore,
                                        A::End, model, 0.5f, 0.25f, 200.0f, 100.0f);
  EXPECT_EQ(size, glm::vec2(-200.0f, 25.0f));
}

TEST(PointPosition, CameraScalesAndTranslatesInClipSpace) {
  glm::mat4 camera(1.0f);
  camera[0][0] = 2.0f;
  camera[1][1] = 2.0f;
  camera[3][0] = 0.5f;
  const auto at = [&](float x, float y) {
    return get_point_position(camera, UnitsMode::Data, UnitsMode::Data, M::Ignore, A::Center,
                              std::nullopt, x, y, 200.0f, 100.0f);
  };
  // Data 0.5 is clip 0, so x becomes 0 * 2 + 0.5 = 0.5, which is pixel (0.5 + 1) / 2 * 200 = 150.
  EXPECT_EQ(at(0.5f, 0.5f), glm::vec2(150.0f, 50.0f));
  EXPECT_EQ(at(0.0f, 0.0f), glm::vec2(-50.0f, -50.0f));
}

TEST(PointPosition, NonDataAxesIgnoreCameraAndAspect) {
  glm::mat4 camera(1.0f);
  camera[0][0] = 3.0f;
  camera[3][1] = 0.5f;
  struct Case {
    UnitsMode ux, uy;
    glm::vec2 in, out;
  };
  const Case cases[] = {
      {UnitsMode::Pixels, UnitsMode::Pixels, {17.0f, -3.0f}, {17.0f, -3.0f}},
      {UnitsMode::Normalized, UnitsMode::Normalized, {0.25f, 0.5f}, {50.0f, 50.0f}},
      // Mixed: the Data axis goes through camera and Contain fit, the other does not.
      {UnitsMode::Pixels, UnitsMode::Data, {7.0f, 0.5f}, {7.0f, 75.0f}},
      {UnitsMode::Data, UnitsMode::Normalized, {0.5f, 0.5f}, {50.0f, 50.0f}},
  };
  // The last row also fixes the order: x 0.5 is clip 0, the camera leaves it there and the Start
  // fit moves it to -0.5, pixel 50. With the fit before the camera's scale of 3 it would land on
  // -50.
  for (const Case& c : cases) {
    EXPECT_EQ(get_point_position(camera, c.ux, c.uy, M::Contain, A::Start, std::nullopt, c.in.x,
                                 c.in.y, 200.0f, 100.0f),
              c.out)
        << "units " << static_cast<int>(c.ux) << "/" << static_cast<int>(c.uy);
  }
}

TEST(PointPosition, ModelMatrixAppliesFirstInEveryUnit) {
  glm::mat4 model(1.0f);
  model[0][0] = 2.0f;
  model[3][0] = 0.25f;
  model[3][1] = 0.5f;
  // Pixels: model only.
  EXPECT_EQ(get_point_position(kIdentity, UnitsMode::Pixels, UnitsMode::Normalized, M::Ignore,
                               A::Center, model, 10.0f, 0.25f, 200.0f, 100.0f),
            glm::vec2(20.25f, 75.0f));
  // Data: model (0.125, 0) -> (0.5, 0.5), the middle of the plot.
  EXPECT_EQ(get_point_position(kIdentity, UnitsMode::Data, UnitsMode::Data, M::Ignore, A::Center,
                               model, 0.125f, 0.0f, 200.0f, 100.0f),
            glm::vec2(100.0f, 50.0f));
}

TEST(Matrix, NumbersAreColumnMajorAndAbsentIsIdentity) {
  std::array<float, 16> numbers{};
  for (int i = 0; i < 16; ++i) numbers[i] = static_cast<float>(i);
  // Element [c][r] comes from numbers[4 * c + r], so [1][2] is 6.
  const glm::mat4 m = matrix_from_numbers(numbers);
  EXPECT_EQ(m[3][0], 12.0f);  // translation x
  EXPECT_EQ(m[1][2], 6.0f);   // column 1, row 2
  EXPECT_EQ(matrix_or_identity(std::nullopt), kIdentity);
}

}  // namespace
}  // namespace vorla
