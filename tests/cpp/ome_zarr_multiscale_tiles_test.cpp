// What finer tiles leave of a coarse tile: only overlapping holes cut (not those that touch its
// edges), the pieces that remain never overlap, and together they cover exactly the box less the
// holes.
#include <gtest/gtest.h>

#include <cstdint>

#include "zarr/layers/ome_zarr_multiscale_tiles.hpp"

namespace vorla {
namespace {

double area(const std::vector<Box>& boxes) {
  double a = 0.0;
  for (const Box& b : boxes) a += (b[2] - b[0]) * (b[3] - b[1]);
  return a;
}

bool inside(const Box& b, double x, double y) { return b[0] <= x && x < b[2] && b[1] <= y && y < b[3]; }

TEST(OmeZarrMultiscaleTiles, UncoveredPartOfACoarseTile) {
  const Box coarse{0, 0, 4, 4};
  const std::vector<Box> quarters{{0, 0, 2, 2}, {2, 0, 4, 2}, {0, 2, 2, 4}, {2, 2, 4, 4}};
  const struct {
    const char* name;
    std::vector<Box> holes;
    std::optional<double> left;  // none: not cut at all
  } cases[] = {
      {"no holes", {}, std::nullopt},
      {"touching holes only", {{4, 0, 8, 4}, {0, 4, 4, 8}, {-4, 0, 0, 4}}, std::nullopt},
      {"four quarters", quarters, 0.0},
      {"three quarters", {quarters[0], quarters[1], quarters[2]}, 4.0},
      {"one larger hole", {{-1, -1, 5, 5}}, 0.0},
      {"a hole reaching past one side", {{1, -3, 3, 2}}, 12.0},
      {"a hole in the middle", {{1, 1, 3, 3}}, 12.0},
      {"overlapping holes", {{0, 0, 3, 3}, {1, 1, 4, 4}}, 2.0},
      {"a NaN hole", {{std::nan(""), 0, 2, 2}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::vector<Box>> part = uncovered_part(coarse, c.holes);
    ASSERT_EQ(part.has_value(), c.left.has_value());
    if (!part) continue;
    EXPECT_DOUBLE_EQ(area(*part), *c.left);
    // Every point of a fine grid lies in one piece exactly when it lies in no hole.
    for (double y = 0.25; y < 4; y += 0.5) {
      for (double x = 0.25; x < 4; x += 0.5) {
        int pieces = 0;
        for (const Box& b : *part) pieces += inside(b, x, y);
        bool holed = false;
        for (const Box& h : c.holes) holed = holed || inside(h, x, y);
        EXPECT_EQ(pieces, holed ? 0 : 1) << x << ", " << y;
      }
    }
  }
}

}  // namespace
}  // namespace vorla
