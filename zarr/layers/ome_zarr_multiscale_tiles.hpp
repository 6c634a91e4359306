#pragma once
// The pyramid half of the multiscale OME-Zarr layers: which levels and tiles the view needs, their
// tile layers prepared all at once, and the draw and pick rules that let coarser levels stand in
// for finer tiles that are not there (yet).
//
// Every level from the coarsest down to the one chosen for the view is cut into its visible
// chunk-sized tiles, each an ordinary single-scale layer. Coarse levels are loaded too, so that
// something shows where fine tiles give up on the time limit; the draw paints the coarse levels
// first and leaves out a coarse tile whose area a finer level has covered with finished tiles.
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "core/multiscale_utils.hpp"
#include "core/render_traits.hpp"
#include "zarr/layers/ome_zarr_multiscale_metadata.hpp"

namespace vorla {

// A tile's rectangle (x0, y0, x1, y1) in metres, y running down from the image's top: only ever
// compared with other tiles' rectangles.
using TileRect = std::array<double, 4>;

// One level of the drawn pyramid.
struct LevelSublayers {
  std::vector<LayerPtr> sublayers;  // one per tile, in tile order
  std::vector<VisibleTile> tiles;
  std::vector<TileRect> tile_rects;
  // The tiles' prepare answers (1: gave up), filled when every tile of the level has finished.
  std::vector<PrepareResult> incomplete;
  std::size_t level_index = 0;
  std::array<float, 16> model_matrix{};

  // Whether every tile finished and none gave up: only such a level hides coarser tiles.
  bool complete() const;
};

// Whether a level from position `first` on covers `rect` with finished tiles: the bounding box of
// its tiles that overlap `rect` (touching edges do not count) contains `rect`. Gaps between the
// overlapping tiles are not looked for: a level's visible tiles form a grid without holes.
bool is_tile_occluded(std::span<const LevelSublayers> levels, const TileRect& rect, std::size_t first);

// What one tile layer is built from.
struct TileSpec {
  const OmeZarrMultiscaleMetadata& metadata;
  std::size_t level = 0;
  const VisibleTile& tile;
  const std::array<float, 16>& model_matrix;  // the level's pixels to metres
  std::string layer_id;                       // "{id}_level{L}_tile_{row}_{column}"
};
using TileBuilder = std::function<LayerPtr(const TileSpec&)>;

// The level model matrix: scale_x and scale_y (as 32-bit floats) on the diagonal.
std::array<float, 16> level_model_matrix_array(const MultiscaleLevel& level);

class MultiscaleTiles {
 public:
  // Chooses the levels and tiles for `view`, builds the tile layers with `build` and prepares them
  // all together within the view's time limit. Answers 1 when a tile gave up or the limit passed
  // before every level finished; the levels that finished still draw and pick.
  async::Task<PrepareResult> prepare(std::shared_ptr<const OmeZarrMultiscaleMetadata> metadata,
                                     const ViewParams& view, const std::string& layer_id,
                                     TileBuilder build);

  async::Task<void> draw_svg(SvgContext& svg);
  async::Task<void> draw_gpu(const GpuContext& gpu, RenderPass& pass);
  // The finest level whose tile under the point finished answers, even with nothing.
  std::optional<LayerPickingResult> pick(float screen_x, float screen_y, std::optional<DataCoord> data_coord);

  const std::vector<LevelSublayers>& levels() const { return levels_; }
  const OmeZarrMultiscaleMetadata* metadata() const { return metadata_.get(); }

 private:
  // The tiles that the draw paints, in draw order (coarse levels first).
  std::vector<PreparedAndDraw*> drawn_tiles() const;

  std::shared_ptr<const OmeZarrMultiscaleMetadata> metadata_;
  std::vector<LevelSublayers> levels_;
};

}  // namespace vorla
