#include "core/multiscale_utils.hpp"

#include <array>
#include <functional>
#include <span>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/failure.hpp"

namespace vorla {
namespace {

// A 100 x 100 view (Ignore) whose camera shows model x from x_lo to x_hi and y from y_lo to y_hi.
ViewGeometry view_showing(double x_lo, double x_hi, double y_lo, double y_hi) {
  ViewGeometry view;
  view.width = 100;
  view.height = 100;
  view.aspect_ratio_mode = AspectRatioMode::Ignore;
  const double cx = 1.0 / (x_hi - x_lo);
  const double cy = 1.0 / (y_hi - y_lo);
  std::array<float, 16> c{};
  c[0] = static_cast<float>(cx);
  c[5] = static_cast<float>(cy);
  c[10] = 1.0f;
  c[15] = 1.0f;
  c[12] = static_cast<float>(-1.0 - cx * (2.0 * x_lo - 1.0));
  c[13] = static_cast<float>(-1.0 - cy * (2.0 * y_lo - 1.0));
  view.camera_view = c;
  // f32 camera numbers: the range is exact to a few parts in a million of its span.
  const std::array<float, 4> b = get_bounds(view);
  EXPECT_NEAR(b[0], x_lo, 1e-3 + 1e-6 * (x_hi - x_lo));
  EXPECT_NEAR(b[1], x_hi, 1e-3 + 1e-6 * (x_hi - x_lo));
  EXPECT_NEAR(b[2], y_lo, 1e-3 + 1e-6 * (y_hi - y_lo));
  EXPECT_NEAR(b[3], y_hi, 1e-3 + 1e-6 * (y_hi - y_lo));
  return view;
}

ViewGeometry view_showing(double lo, double hi) { return view_showing(lo, hi, lo, hi); }

// W = H = 1000 in chunks of 256, one model unit per pixel.
const MultiscaleLevel kLevel{1.0, 1.0, 1000, 1000, 256, 256};
const glm::mat4 kUnitScale = level_model_matrix(kLevel);

std::vector<std::pair<int, int>> tile_indexes(const std::vector<VisibleTile>& tiles) {
  std::vector<std::pair<int, int>> out;
  for (const VisibleTile& t : tiles) out.emplace_back(t.tile_x, t.tile_y);
  return out;
}

std::string failure_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Failure& e) {
    return e.what();
  }
  return "no failure";
}

TEST(VisibleTiles, UnitRangeSeesTheBottomLeftChunk) {
  ViewGeometry view;  // identity camera: 0..1 on both axes
  view.aspect_ratio_mode = AspectRatioMode::Ignore;
  const std::vector<VisibleTile> tiles = get_visible_tiles(view, kLevel, kUnitScale);
  ASSERT_EQ(tiles.size(), 1u);
  // Chunk row 0 holds the last rows of the array.
  EXPECT_EQ(tiles[0], (VisibleTile{0, 744, 256, 1000, 0, 256, 744, 1000, 0, 0}));
}

TEST(VisibleTiles, RowByRowColumnsAscending) {
  const std::vector<VisibleTile> tiles =
      get_visible_tiles(view_showing(0, 600), kLevel, kUnitScale);
  EXPECT_EQ(tile_indexes(tiles), (std::vector<std::pair<int, int>>{
                                     {0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2}, {1, 2},
                                     {2, 2}}));
  EXPECT_EQ(tiles.back(), (VisibleTile{512, 232, 768, 488, 512, 768, 232, 488, 2, 2}));
}

TEST(VisibleTiles, LastChunkRowAndColumnAreShort) {
  const std::vector<VisibleTile> tiles =
      get_visible_tiles(view_showing(900, 1000), kLevel, kUnitScale);
  ASSERT_EQ(tiles.size(), 1u);
  EXPECT_EQ(tiles[0], (VisibleTile{768, 0, 1000, 232, 768, 1000, 0, 232, 3, 3}));
}

TEST(VisibleTiles, RangesOutsideOrBeyondTheLevel) {
  struct Case {
    const char* what;
    ViewGeometry view;
    std::size_t count;
  };
  // A zero camera scale makes the range infinite; 0 x inf in the inverse turns every corner
  // into NaN, which is passed over, leaving nothing.
  ViewGeometry unbounded;
  unbounded.aspect_ratio_mode = AspectRatioMode::Ignore;
  unbounded.camera_view = std::array<float, 16>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const Case cases[] = {
      {"negative", view_showing(-600, -100), 0},
      {"left of the level", view_showing(-600, -100, 0, 600), 0},
      {"past the far corner", view_showing(1100, 2000), 0},
      {"beyond 1000 is cut", view_showing(0, 1200), 16},
      {"half beyond", view_showing(500, 5000, -10, 10), 3},
      // Pixel bounds past the 32-bit range saturate, then clamp to the level.
      {"huge", view_showing(-1e12, 1e12), 16},
      {"infinite", unbounded, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(get_visible_tiles(c.view, kLevel, kUnitScale).size(), c.count) << c.what;
  }
}

TEST(VisibleTiles, LevelScaleReachesPixelsAndModelCoordinates) {
  // Level pixels are 2 model units: the range 0..600 is 300 pixels, two chunks per axis.
  const MultiscaleLevel coarse{2.0, 2.0, 500, 500, 256, 256};
  const std::vector<VisibleTile> tiles =
      get_visible_tiles(view_showing(0, 600), coarse, level_model_matrix(coarse));
  ASSERT_EQ(tiles.size(), 4u);
  EXPECT_EQ(tiles[0], (VisibleTile{0, 488, 512, 1000, 0, 256, 244, 500, 0, 0}));
  EXPECT_EQ(tiles[3], (VisibleTile{512, 0, 1000, 488, 256, 500, 0, 244, 1, 1}));
}

TEST(VisibleTiles, BrokenLevelsAndMatrices) {
  const ViewGeometry view = view_showing(0, 600);
  EXPECT_EQ(failure_of([&] { get_visible_tiles(view, kLevel, glm::mat4(0.0f)); }),
            "model_matrix must be invertible to compute visible tiles");
  glm::mat4 flat_z(1.0f);
  flat_z[2][2] = 0.0f;
  EXPECT_EQ(failure_of([&] { get_visible_tiles(view, kLevel, flat_z); }),
            "model_matrix must be invertible to compute visible tiles");

  // Zero-sized chunks would divide into an unbounded tile range: nothing to draw.
  EXPECT_TRUE(get_visible_tiles(view, MultiscaleLevel{1, 1, 1000, 1000, 0, 256}, kUnitScale)
                  .empty());
  EXPECT_TRUE(get_visible_tiles(view, MultiscaleLevel{1, 1, 1000, 1000, 256, 0}, kUnitScale)
                  .empty());
  // One-pixel chunks: a view of 128 x 130 of them is within the most one view reads (129 x 129);
  // one more column is refused before any tile is listed, and so are billions.
  struct Dust {
    std::uint32_t side;
    const char* failure;
  };
  for (const Dust d : {Dust{130, nullptr}, Dust{131, "Too many visible tiles: 16768 (at most 16641)"},
                       Dust{100000, "Too many visible tiles: 12800000 (at most 16641)"}}) {
    const MultiscaleLevel dust{1, 1, 128, d.side, 1, 1};
    const ViewGeometry shows_all = view_showing(0, d.side, 0, 128);
    if (d.failure == nullptr) {
      EXPECT_EQ(get_visible_tiles(shows_all, dust, level_model_matrix(dust)).size(), 128u * d.side);
    } else {
      EXPECT_EQ(failure_of([&] { get_visible_tiles(shows_all, dust, level_model_matrix(dust)); }),
                d.failure);
    }
  }
}

// The largest canvas, 8192 x 8192 device pixels, over chunks of 64 x 64 pixels: a view that does
// not start on a chunk edge reaches into 129 chunks per axis, and the bound admits it.
TEST(VisibleTiles, TheLargestCanvasIsAdmittedWhereverItStarts) {
  const MultiscaleLevel level{1, 1, 8192 + 64, 8192 + 64, 64, 64};
  for (const double lo : {1.0, 32.0, 63.0}) {
    ViewGeometry view = view_showing(lo, lo + 8192);
    view.width = view.height = 8192;
    EXPECT_EQ(get_visible_tiles(view, level, level_model_matrix(level)).size(), 129u * 129u) << lo;
  }
}

TEST(PickVisibleTile, FirstTileWhoseClosedRangeHoldsThePoint) {
  const std::vector<VisibleTile> tiles =
      get_visible_tiles(view_showing(0, 600), kLevel, kUnitScale);
  ASSERT_EQ(tiles.size(), 9u);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double x, y;
    std::optional<std::pair<int, int>> tile;
  };
  const Case cases[] = {
      {100, 100, std::pair{0, 0}},
      {256, 100, std::pair{0, 0}},  // on the shared edge: the first listed tile wins
      {256, 256, std::pair{0, 0}},
      {257, 256, std::pair{1, 0}},
      {700, 300, std::pair{2, 1}},
      {768, 768, std::pair{2, 2}},
      {800, 100, std::nullopt},
      {-0.5, 100, std::nullopt},
      {nan, 100, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<std::size_t> i = pick_visible_tile(1000, tiles, kUnitScale, c.x, c.y);
    ASSERT_EQ(i.has_value(), c.tile.has_value()) << c.x << ", " << c.y;
    if (i) {
      EXPECT_EQ(std::pair(tiles[*i].tile_x, tiles[*i].tile_y), *c.tile) << c.x << ", " << c.y;
    }
  }
  EXPECT_EQ(pick_visible_tile(1000, {}, kUnitScale, 1, 1), std::nullopt);
  EXPECT_EQ(failure_of([&] { pick_visible_tile(1000, tiles, glm::mat4(0.0f), 1, 1); }),
            "model_matrix must be invertible to pick tiles");
}

TEST(SelectResolutionLevel, CoarsestLevelNoLargerThanADevicePixel) {
  const std::vector<MultiscaleLevel> levels{
      {1, 1, 1024, 1024, 256, 256}, {2, 2, 512, 512, 256, 256}, {4, 4, 256, 256, 256, 256}};
  // The camera shows 0..128 exactly on a 128-pixel plot area (20 px of margins on each axis).
  ViewGeometry view;
  view.width = 148;
  view.height = 148;
  view.margins = MarginParams{15.0f, 5.0f, std::nullopt, 20.0f};
  view.aspect_ratio_mode = AspectRatioMode::Ignore;
  view.camera_view =
      std::array<float, 16>{0.0078125f, 0, 0, 0, 0, 0.0078125f, 0, 0, 0, 0, 1, 0,
                            -0.9921875f, -0.9921875f, 0, 1};
  ASSERT_EQ(get_bounds(view), (std::array<float, 4>{0, 128, 0, 128}));

  struct Case {
    float device_pixel_ratio;  // model units per device pixel = 1 / ratio
    std::size_t level;
  };
  const Case cases[] = {{1.0f, 0}, {0.25f, 2}, {0.5f, 1}, {2.0f, 0}};
  for (const Case& c : cases) {
    view.device_pixel_ratio = c.device_pixel_ratio;
    EXPECT_EQ(select_resolution_level(view, levels), c.level) << c.device_pixel_ratio;
  }

  // One axis is enough: 4 units per device pixel across, 1 up.
  view.device_pixel_ratio = 1.0f;
  view.width = 20 + 32;
  EXPECT_EQ(select_resolution_level(view, levels), 2u);

  EXPECT_EQ(select_resolution_level(view, {}), 0u);
}

TEST(SelectResolutionLevel, NotANumberScaleFallsBackToTheOtherAxis) {
  ViewGeometry view;  // identity camera: 0..1 over 100 px, 0.01 units per device pixel
  view.aspect_ratio_mode = AspectRatioMode::Ignore;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<MultiscaleLevel> levels{
      {0.005, 0.005, 200, 200, 64, 64}, {0.01, nan, 100, 100, 64, 64}, {nan, nan, 50, 50, 64, 64}};
  EXPECT_EQ(select_resolution_level(view, levels), 1u);
  // A single level is taken as it is.
  EXPECT_EQ(select_resolution_level(view, std::span(levels).subspan(2)), 0u);
}

}  // namespace
}  // namespace vorla
