#include "core/picking_geometry.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace vorla {
namespace {

TEST(UnapplyModelMatrix, InvertsTheWholeMatrix) {
  glm::mat4 scale_translate(1.0f);
  scale_translate[0][0] = 2.0f;
  scale_translate[1][1] = 4.0f;
  scale_translate[3][0] = 10.0f;
  scale_translate[3][1] = 20.0f;

  // x and y invertible, but z flattened: the 4x4 matrix is singular.
  glm::mat4 flat_z(1.0f);
  flat_z[2][2] = 0.0f;

  // A rotation by 90 degrees with translation: x' = -y + 5, y' = x.
  glm::mat4 rotate(1.0f);
  rotate[0][0] = 0.0f;
  rotate[0][1] = 1.0f;
  rotate[1][0] = -1.0f;
  rotate[1][1] = 0.0f;
  rotate[3][0] = 5.0f;

  struct Case {
    std::optional<glm::mat4> model;
    glm::vec2 in;
    std::optional<glm::vec2> out;
  };
  const Case cases[] = {
      {std::nullopt, {3.5f, -7.25f}, glm::vec2(3.5f, -7.25f)},
      {scale_translate, {14.0f, 28.0f}, glm::vec2(2.0f, 2.0f)},
      {scale_translate, {10.0f, 20.0f}, glm::vec2(0.0f, 0.0f)},
      {rotate, {5.0f, 3.0f}, glm::vec2(3.0f, 0.0f)},
      {flat_z, {0.0f, 0.0f}, std::nullopt},
      {flat_z, {14.0f, 28.0f}, std::nullopt},
      {glm::mat4(0.0f), {1.0f, 1.0f}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unapply_model_matrix(c.model, c.in.x, c.in.y), c.out)
        << "point " << c.in.x << ", " << c.in.y;
  }
}

TEST(DistSqToSegment, NearestPointIsClampedToTheSegment) {
  struct Case {
    float px, py, ax, ay, bx, by, expected;
  };
  const Case cases[] = {
      {0, 1, -1, 0, 1, 0, 1},    // perpendicular foot inside
      {3, 0, 0, 0, 1, 0, 4},     // beyond b: nearest is b
      {-2, 0, 0, 0, 1, 0, 4},    // before a: nearest is a
      {4, 5, 1, 1, 1, 1, 25},    // zero-length segment: distance to the point
      {0.5f, 0, 0, 0, 1, 0, 0},  // on the segment
      {1, 1, 0, 0, 2, 2, 0},     // on a diagonal segment
      {0, 2, 0, 0, 2, 2, 2},     // off a diagonal: foot at (1, 1)
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(dist_sq_to_segment(c.px, c.py, c.ax, c.ay, c.bx, c.by), c.expected)
        << "p " << c.px << ", " << c.py;
  }
}

TEST(PointInPolygon, HalfOpenEdgesOfAUnitSquare) {
  const std::vector<glm::vec2> square{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  std::vector<glm::vec2> closed = square;
  closed.push_back(square.front());
  struct Case {
    float x, y;
    bool inside;
  };
  const Case cases[] = {
      {0.5f, 0.5f, true},  {1.5f, 0.5f, false}, {0.0f, 0.5f, true},   {0.5f, 0.0f, true},
      {1.0f, 0.5f, false}, {0.5f, 1.0f, false}, {-0.5f, 0.5f, false}, {0.5f, -0.1f, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(point_in_polygon(square, c.x, c.y), c.inside) << c.x << ", " << c.y;
    EXPECT_EQ(point_in_polygon(closed, c.x, c.y), c.inside) << "closed " << c.x << ", " << c.y;
  }
}

TEST(PointInPolygon, EvenOddRuleAndShortRings) {
  // A square with a notch cut from its top: (2, 1.5) lies in the notch, outside.
  const std::vector<glm::vec2> notched{{0, 0}, {4, 0}, {4, 3}, {2, 1}, {0, 3}};
  EXPECT_TRUE(point_in_polygon(notched, 1.0f, 1.0f));
  EXPECT_FALSE(point_in_polygon(notched, 2.0f, 1.5f));
  EXPECT_TRUE(point_in_polygon(notched, 3.7f, 2.5f));

  // Two overlapping squares in one ring overlap twice: even-odd leaves the overlap outside.
  const std::vector<glm::vec2> doubled{{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0},
                                       {1, 1}, {3, 1}, {3, 3}, {1, 3}, {1, 1}};
  EXPECT_TRUE(point_in_polygon(doubled, 0.5f, 0.25f));
  EXPECT_TRUE(point_in_polygon(doubled, 2.5f, 2.5f));
  EXPECT_FALSE(point_in_polygon(doubled, 1.5f, 1.5f));

  const std::vector<glm::vec2> two{{0, 0}, {1, 1}};
  EXPECT_FALSE(point_in_polygon(two, 0.5f, 0.5f));
  EXPECT_FALSE(point_in_polygon({}, 0.0f, 0.0f));
}

}  // namespace
}  // namespace vorla
