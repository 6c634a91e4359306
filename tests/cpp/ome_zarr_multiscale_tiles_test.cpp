// When a finer level hides a coarse tile: only finished levels count, only tiles that overlap the
// coarse tile's area (not those that touch its edges), and their bounding box must contain it.
#include <gtest/gtest.h>

#include "zarr/layers/ome_zarr_multiscale_tiles.hpp"

namespace vorla {
namespace {

// A level with the given tile rectangles whose tiles answered `results` (none: not finished).
LevelSublayers level(std::vector<TileRect> rects, std::vector<PrepareResult> results) {
  LevelSublayers l;
  l.tile_rects = std::move(rects);
  l.sublayers.resize(l.tile_rects.size());
  l.incomplete = std::move(results);
  return l;
}

TEST(OmeZarrMultiscaleTiles, CoarseTileHiddenOnlyByFinishedCoveringLevels) {
  const TileRect coarse{0, 0, 4, 4};
  const std::vector<TileRect> quarters{{0, 0, 2, 2}, {2, 0, 4, 2}, {0, 2, 2, 4}, {2, 2, 4, 4}};
  const struct {
    const char* name;
    std::vector<std::vector<TileRect>> rects;
    std::vector<std::vector<PrepareResult>> results;
    std::size_t first;
    bool hidden;
  } cases[] = {
      {"four finished quarters", {quarters}, {{0, 0, 0, 0}}, 0, true},
      {"one quarter gave up", {quarters}, {{0, 1, 0, 0}}, 0, false},
      {"level not finished", {quarters}, {{}}, 0, false},
      {"only three quarters", {{quarters[0], quarters[1], quarters[2]}}, {{0, 0, 0}}, 0, true},  // the box, not the union
      {"two quarters", {{quarters[0], quarters[1]}}, {{0, 0}}, 0, false},
      {"one larger tile", {{{-1, -1, 5, 5}}}, {{0}}, 0, true},
      {"touching tiles only", {{{4, 0, 8, 4}, {0, 4, 4, 8}, {-4, 0, 0, 4}}}, {{0, 0, 0}}, 0, false},
      {"no later level", {quarters}, {{0, 0, 0, 0}}, 1, false},
      {"a still finer level covers", {quarters, {{0, 0, 4, 4}}}, {{0, 1, 0, 0}, {0}}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<LevelSublayers> levels;
    for (std::size_t i = 0; i < c.rects.size(); ++i) levels.push_back(level(c.rects[i], c.results[i]));
    EXPECT_EQ(is_tile_occluded(levels, coarse, c.first), c.hidden);
  }
}

}  // namespace
}  // namespace vorla
