#pragma once
// The pyramid half of the multiscale OME-Zarr layers: which levels and tiles the view needs, their
// tile layers prepared all at once, and the draw and pick rules that let coarser levels stand in
// for finer tiles that are not there (yet).
//
// Every level from the coarsest down to the one chosen for the view is cut into its visible
// chunk-sized tiles, each an ordinary single-scale layer. Coarse levels are loaded too, so that
// something shows where fine tiles give up on the time limit. Each pixel is painted by one level
// only, the finest whose tile there finished: a coarse tile is clipped to the part that finished
// finer tiles leave uncovered, so translucent fills and outlines of coarser levels never show
// through a finer one.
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

// An axis-aligned rectangle x0, y0, x1, y1 (x0 <= x1, y0 <= y1) in one frame.
using Box = std::array<double, 4>;

// One level of the drawn pyramid.
struct LevelSublayers {
  std::vector<LayerPtr> sublayers;  // one per tile, in tile order
  std::vector<VisibleTile> tiles;
  // Each tile's prepare answer as it arrives (1: gave up, or not finished yet).
  std::vector<PrepareResult> incomplete;
  std::size_t level_index = 0;
  std::array<float, 16> model_matrix{};

  bool finished(std::size_t tile) const { return tile < incomplete.size() && incomplete[tile] == 0; }
  // Whether every tile finished and none gave up.
  bool complete() const;
};

// The part of `box` that `holes` leave uncovered, as rectangles that do not overlap. None when no
// hole overlaps `box` (touching edges do not count): it is then painted whole.
std::optional<std::vector<Box>> uncovered_part(const Box& box, std::span<const Box> holes);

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
  // before every level finished; the tiles that finished still draw and pick.
  // The tiles draw in the plot area of `bounds` (none: the view's).
  async::Task<PrepareResult> prepare(std::shared_ptr<const OmeZarrMultiscaleMetadata> metadata,
                                     const ViewParams& view, std::optional<MarginParams> bounds,
                                     const std::string& layer_id, TileBuilder build);

  async::Task<void> draw_svg(SvgContext& svg);
  async::Task<void> draw_gpu(const GpuContext& gpu, RenderPass& pass);
  // The finest level whose tile under the point finished answers, even with nothing.
  std::optional<LayerPickingResult> pick(float screen_x, float screen_y, std::optional<DataCoord> data_coord);

  const std::vector<LevelSublayers>& levels() const { return levels_; }
  const OmeZarrMultiscaleMetadata* metadata() const { return metadata_.get(); }

 private:
  // A finished tile to paint, with the part of the canvas it may paint (none: all of it).
  struct DrawnTile {
    PreparedAndDraw* tile = nullptr;
    std::optional<std::vector<Box>> clip;
  };
  // The finished tiles in draw order (coarse levels first), each clipped to what finer finished
  // tiles leave uncovered. `pixels`: in whole target pixels, as the rasteriser covers them; else
  // in exact canvas units.
  std::vector<DrawnTile> drawn_tiles(bool pixels) const;
  // A tile's rectangle on the canvas (y down from the top edge).
  Box canvas_box(const LevelSublayers& level, const VisibleTile& tile) const;

  std::shared_ptr<const OmeZarrMultiscaleMetadata> metadata_;
  std::vector<LevelSublayers> levels_;
  ViewParams view_;
  std::optional<MarginParams> bounds_;
};

}  // namespace vorla
