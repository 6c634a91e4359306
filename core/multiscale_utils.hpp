#pragma once
// Which resolution level of a pyramid image suits the view, which of its chunks the view sees,
// and which chunk lies under a picked point.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <glm/mat4x4.hpp>

#include "core/viewport.hpp"
#include "platform/bounds.hpp"

namespace vorla {

// One resolution level; lists of levels run finest first.
struct MultiscaleLevel {
  double scale_y = 1.0;  // model units per pixel row
  double scale_x = 1.0;  // model units per pixel column
  std::uint32_t height = 0;
  std::uint32_t width = 0;
  std::uint32_t chunk_height = 0;
  std::uint32_t chunk_width = 0;
};

// One chunk of a level. Slices are half-open ranges of the level's array; chunk rows count from
// the end of the row axis (row 0 holds the last rows of the array, drawn at the bottom).
struct VisibleTile {
  double x0 = 0.0;
  double y0 = 0.0;
  double x1 = 0.0;
  double y1 = 0.0;
  std::uint64_t col_start = 0;
  std::uint64_t col_end = 0;
  std::uint64_t row_start = 0;
  std::uint64_t row_end = 0;
  std::int32_t tile_x = 0;
  std::int32_t tile_y = 0;

  bool operator==(const VisibleTile&) const = default;
};

// Upper bound on the tiles of one view: a list longer than this is a broken pyramid, not a plot.
// Each tile is a read through the store's host and a texture of its own, about 0.4 ms together:
// a level declaring a million columns made one view of four layers fetch 250,000 absent chunks for
// over a minute. The largest canvas (8192 x 8192 pixels) in chunks of 64 x 64 needs this many
// wherever the view starts (a view not aligned to the chunks reaches into one more per axis), and
// image pyramids come in chunks of 256 and more.
inline constexpr std::uint64_t kMaxVisibleTilesSide = bounds::kLargestCanvasSide / 64 + 1;
inline constexpr std::uint64_t kMaxVisibleTiles = kMaxVisibleTilesSide * kMaxVisibleTilesSide;

// Level pixels to model space: scale_x and scale_y on the diagonal (as 32-bit floats).
glm::mat4 level_model_matrix(const MultiscaleLevel& level);

// The coarsest level whose pixels are no larger than a device pixel along at least one axis,
// else 0.
std::size_t select_resolution_level(const ViewGeometry& view,
                                    std::span<const MultiscaleLevel> levels);

// The level's chunks that the view's visible range touches, row by row, columns ascending.
// Ends the call with "model_matrix must be invertible to compute visible tiles".
std::vector<VisibleTile> get_visible_tiles(const ViewGeometry& view, const MultiscaleLevel& level,
                                           const glm::mat4& model);

// The first tile (in list order) whose closed pixel range holds the model point (x, y).
// Ends the call with "model_matrix must be invertible to pick tiles".
std::optional<std::size_t> pick_visible_tile(std::uint32_t level_height,
                                             std::span<const VisibleTile> tiles,
                                             const glm::mat4& model, double x, double y);

}  // namespace vorla
