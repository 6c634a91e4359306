#include "zarr/layers/ome_zarr_multiscale_tiles.hpp"
#include "zarr/layers/timed_loads.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <glm/gtc/type_ptr.hpp>

#include "core/numeric_data.hpp"
#include "zarr/layers/ome_zarr_tile_data.hpp"

namespace vorla {
namespace {

bool overlaps(const TileRect& a, const TileRect& r) {
  return a[2] > r[0] && r[2] > a[0] && a[3] > r[1] && r[3] > a[1];
}

// Prepares every tile of one level together; the level records its answers only once all are in,
// so a level cut short by the time limit counts as unfinished.
async::Task<int> prepare_level(LevelSublayers& level) {
  std::vector<async::Task<PrepareResult>> tiles;
  tiles.reserve(level.sublayers.size());
  for (const LayerPtr& tile : level.sublayers) tiles.push_back(tile->prepare(nullptr));
  level.incomplete = co_await async::when_all(std::move(tiles));
  co_return 0;
}

}  // namespace

bool LevelSublayers::complete() const {
  return incomplete.size() >= sublayers.size() &&
         std::none_of(incomplete.begin(), incomplete.end(), [](PrepareResult r) { return r != 0; });
}

bool is_tile_occluded(std::span<const LevelSublayers> levels, const TileRect& rect, std::size_t first) {
  for (std::size_t p = first; p < levels.size(); ++p) {
    const LevelSublayers& level = levels[p];
    if (!level.complete()) continue;
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0;
    double x1 = -x0, y1 = -x0;
    bool any = false;
    for (const TileRect& t : level.tile_rects) {
      if (!overlaps(t, rect)) continue;
      any = true;
      // An overlapping rectangle has no NaN coordinate: every comparison with NaN is false.
      x0 = std::min(x0, t[0]);
      y0 = std::min(y0, t[1]);
      x1 = std::max(x1, t[2]);
      y1 = std::max(y1, t[3]);
    }
    if (any && rect[0] >= x0 && x1 >= rect[2] && rect[1] >= y0 && y1 >= rect[3]) return true;
  }
  return false;
}

std::array<float, 16> level_model_matrix_array(const MultiscaleLevel& level) {
  const glm::mat4 m = level_model_matrix(level);
  std::array<float, 16> out{};
  std::copy_n(glm::value_ptr(m), 16, out.begin());
  return out;
}

async::Task<PrepareResult> MultiscaleTiles::prepare(std::shared_ptr<const OmeZarrMultiscaleMetadata> metadata,
                                                    const ViewParams& view, const std::string& layer_id,
                                                    TileBuilder build) {
  metadata_ = std::move(metadata);
  const OmeZarrMultiscaleMetadata& m = *metadata_;
  const std::size_t start = select_resolution_level(view, m.levels);
  // An empty "datasets" list has no level to start from.
  if (start >= m.levels.size()) throw_index_out_of_bounds(m.levels.size(), start);

  // Coarsest first, down to the chosen level; finer levels are never read.
  std::vector<LevelSublayers> levels;
  for (std::size_t l = m.levels.size(); l-- > start;) {
    LevelSublayers level;
    level.level_index = l;
    level.model_matrix = level_model_matrix_array(m.levels[l]);
    const glm::mat4 model = glm::make_mat4(level.model_matrix.data());
    level.tiles = get_visible_tiles(view, m.levels[l], model);
    if (level.tiles.empty()) continue;
    for (const VisibleTile& tile : level.tiles) {
      level.tile_rects.push_back({tile.x0, tile.y0, tile.x1, tile.y1});
      const std::string id = layer_id + "_level" + std::to_string(l) + "_tile_" + std::to_string(tile.tile_y) +
                             "_" + std::to_string(tile.tile_x);
      level.sublayers.push_back(build(TileSpec{m, l, tile, level.model_matrix, id}));
    }
    levels.push_back(std::move(level));
  }
  levels_ = std::move(levels);

  // Every tile of every level at once: the store requests of coarse and fine levels go out
  // together. The level tasks write into `levels_`, which no longer changes size.
  std::vector<async::Task<int>> level_tasks;
  for (LevelSublayers& level : levels_) level_tasks.push_back(prepare_level(level));
  const auto finished = co_await async::with_timeout(async::when_all(std::move(level_tasks)), zarr_layers::load_time_limit(view));
  if (!finished) co_return 1;
  for (const LevelSublayers& level : levels_)
    if (!level.complete()) co_return 1;
  co_return 0;
}

std::vector<PreparedAndDraw*> MultiscaleTiles::drawn_tiles() const {
  std::vector<PreparedAndDraw*> out;
  for (std::size_t p = 0; p < levels_.size(); ++p) {
    const LevelSublayers& level = levels_[p];
    const bool finest = p + 1 == levels_.size();
    for (std::size_t t = 0; t < level.sublayers.size(); ++t) {
      if (finest || !is_tile_occluded(levels_, level.tile_rects[t], p + 1)) out.push_back(level.sublayers[t].get());
    }
  }
  return out;
}

async::Task<void> MultiscaleTiles::draw_svg(SvgContext& svg) {
  // The tiles are owned by `levels_`, which no draw changes.
  for (PreparedAndDraw* tile : drawn_tiles()) co_await tile->draw_svg(svg);
}

async::Task<void> MultiscaleTiles::draw_gpu(const GpuContext& gpu, RenderPass& pass) {
  for (PreparedAndDraw* tile : drawn_tiles()) co_await tile->draw_gpu(gpu, pass);
}

std::optional<LayerPickingResult> MultiscaleTiles::pick(float screen_x, float screen_y,
                                                        std::optional<DataCoord> data_coord) {
  if (!metadata_ || !data_coord) return std::nullopt;
  const TwoD* point = std::get_if<TwoD>(&*data_coord);
  if (!point) return std::nullopt;
  for (std::size_t p = levels_.size(); p-- > 0;) {
    const LevelSublayers& level = levels_[p];
    const std::uint32_t height = metadata_->levels[level.level_index].height;
    const auto t = pick_visible_tile(height, level.tiles, glm::make_mat4(level.model_matrix.data()), point->x,
                                     point->y);
    if (t && *t < level.incomplete.size() && level.incomplete[*t] == 0)
      return level.sublayers[*t]->pick(screen_x, screen_y, data_coord);
  }
  return std::nullopt;
}

}  // namespace vorla
