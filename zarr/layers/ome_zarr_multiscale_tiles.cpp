#include "zarr/layers/ome_zarr_multiscale_tiles.hpp"
#include "zarr/layers/timed_loads.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include <glm/gtc/type_ptr.hpp>

#include "core/layers/primitive_layer.hpp"
#include "core/numeric_data.hpp"
#include "core/positioning.hpp"
#include "core/two/svg.hpp"
#include "zarr/layers/ome_zarr_tile_data.hpp"

namespace vorla {
namespace {

// Touching edges do not overlap; a NaN coordinate overlaps nothing.
bool overlaps(const Box& a, const Box& r) {
  return a[2] > r[0] && r[2] > a[0] && a[3] > r[1] && r[3] > a[1];
}

// Prepares every tile of one level together, recording each tile's answer as it arrives: a tile
// still loading when the time limit ends the wait counts as not finished.
async::Task<int> prepare_tile(LevelSublayers& level, std::size_t t) {
  level.incomplete[t] = co_await level.sublayers[t]->prepare(nullptr);
  co_return 0;
}

async::Task<int> prepare_level(LevelSublayers& level) {
  std::vector<async::Task<int>> tiles;
  tiles.reserve(level.sublayers.size());
  for (std::size_t t = 0; t < level.sublayers.size(); ++t) tiles.push_back(prepare_tile(level, t));
  co_await async::when_all(std::move(tiles));
  co_return 0;
}

// The pixel edge nearest below e + 0.5: a pixel is covered when its centre lies inside an edge, so
// this is where the rasteriser's coverage of a rectangle starts and ends.
double pixel_edge(double e) { return std::ceil(e - 0.5); }

// Exact positions to 1/1024 of a pixel: levels place their tiles through 32-bit matrices of their
// own, so edges that meet in metres differ in the last bits on the canvas, and such a difference
// must not leave a sliver of a coarse tile to clip to.
double fine_edge(double e) { return std::round(e * 1024.0) / 1024.0; }

std::int64_t to_pixel(double v) {
  // Far beyond any target; keeps the conversion defined.
  constexpr double kFar = 1099511627776.0;
  return static_cast<std::int64_t>(std::clamp(v, -kFar, kFar));
}

}  // namespace

bool LevelSublayers::complete() const {
  return incomplete.size() >= sublayers.size() &&
         std::none_of(incomplete.begin(), incomplete.end(), [](PrepareResult r) { return r != 0; });
}

std::optional<std::vector<Box>> uncovered_part(const Box& box, std::span<const Box> holes) {
  std::vector<Box> pieces{box};
  bool cut = false;
  for (const Box& h : holes) {
    if (!overlaps(h, box)) continue;
    cut = true;
    std::vector<Box> next;
    for (const Box& p : pieces) {
      if (!overlaps(h, p)) {
        next.push_back(p);
        continue;
      }
      // The bands above and below the hole across the piece, then the parts beside it.
      const double y0 = std::max(p[1], h[1]);
      const double y1 = std::min(p[3], h[3]);
      if (p[1] < h[1]) next.push_back({p[0], p[1], p[2], h[1]});
      if (h[3] < p[3]) next.push_back({p[0], h[3], p[2], p[3]});
      if (p[0] < h[0]) next.push_back({p[0], y0, h[0], y1});
      if (h[2] < p[2]) next.push_back({h[2], y0, p[2], y1});
    }
    pieces = std::move(next);
  }
  if (!cut) return std::nullopt;
  return pieces;
}

std::array<float, 16> level_model_matrix_array(const MultiscaleLevel& level) {
  const glm::mat4 m = level_model_matrix(level);
  std::array<float, 16> out{};
  std::copy_n(glm::value_ptr(m), 16, out.begin());
  return out;
}

async::Task<PrepareResult> MultiscaleTiles::prepare(std::shared_ptr<const OmeZarrMultiscaleMetadata> metadata,
                                                    const ViewParams& view, std::optional<MarginParams> bounds,
                                                    const std::string& layer_id, TileBuilder build) {
  metadata_ = std::move(metadata);
  view_ = view.clone();
  bounds_ = std::move(bounds);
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
  for (LevelSublayers& level : levels_) {
    level.incomplete.assign(level.sublayers.size(), 1);
    level_tasks.push_back(prepare_level(level));
  }
  const auto finished = co_await async::with_timeout(async::when_all(std::move(level_tasks)), zarr_layers::load_time_limit(view));
  if (!finished) co_return 1;
  for (const LevelSublayers& level : levels_)
    if (!level.complete()) co_return 1;
  co_return 0;
}

Box MultiscaleTiles::canvas_box(const LevelSublayers& level, const VisibleTile& tile) const {
  const PlotArea area = plot_area(view_, bounds_);
  const glm::mat4 camera = matrix_or_identity(view_.camera_view);
  const std::optional<glm::mat4> model = glm::make_mat4(level.model_matrix.data());
  const std::uint64_t height = metadata_->levels[level.level_index].height;
  // The corners as the tile's quad computes them in 32-bit floats: its pixel offset, plus its size.
  const float x0 = static_cast<float>(tile.col_start);
  const float x1 = static_cast<float>(tile.col_end - tile.col_start) + x0;
  const float y0 = static_cast<float>(height - tile.row_end);
  const float y1 = static_cast<float>(tile.row_end - tile.row_start) + y0;
  auto at = [&](float x, float y) {
    const glm::vec2 p = get_point_position(camera, UnitsMode::Data, UnitsMode::Data, view_.aspect_ratio_mode,
                                           view_.aspect_ratio_alignment_mode, model, x, y, area.width,
                                           area.height);
    return glm::dvec2(double(area.left) + p.x, double(area.top) + (double(area.height) - p.y));
  };
  const glm::dvec2 a = at(x0, y0);
  const glm::dvec2 b = at(x1, y1);
  return {std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmax(a.x, b.x), std::fmax(a.y, b.y)};
}

std::vector<MultiscaleTiles::DrawnTile> MultiscaleTiles::drawn_tiles(bool pixels) const {
  const PlotArea area = plot_area(view_, bounds_);
  Box shown{area.left, area.top, double(area.left) + area.width, double(area.top) + area.height};
  auto snap = [&](Box b) {
    for (double& e : b) e = pixels ? pixel_edge(e) : fine_edge(e);
    return b;
  };
  if (pixels) shown = {std::floor(shown[0]), std::floor(shown[1]), std::ceil(shown[2]), std::ceil(shown[3])};

  // From the finest level up, so that `finer` holds what finished tiles of finer levels paint.
  std::vector<std::vector<DrawnTile>> by_level(levels_.size());
  std::vector<Box> finer;
  for (std::size_t p = levels_.size(); p-- > 0;) {
    const LevelSublayers& level = levels_[p];
    std::vector<Box> painted;
    for (std::size_t t = 0; t < level.sublayers.size(); ++t) {
      if (!level.finished(t)) continue;
      const Box box = snap(canvas_box(level, level.tiles[t]));
      painted.push_back(box);
      // A margin of a pixel: the tile's own quad bounds it, and its edges are never cut.
      std::optional<std::vector<Box>> part =
          uncovered_part({box[0] - 1.0, box[1] - 1.0, box[2] + 1.0, box[3] + 1.0}, finer);
      if (part) {
        std::vector<Box> kept;
        for (const Box& b : *part) {
          const Box in{std::max(b[0], shown[0]), std::max(b[1], shown[1]), std::min(b[2], shown[2]),
                       std::min(b[3], shown[3])};
          // Only a piece with some of the tile in it paints anything.
          if (in[0] < in[2] && in[1] < in[3] && overlaps(in, box)) kept.push_back(in);
        }
        if (kept.empty()) continue;  // finer tiles paint all of it that shows
        part = std::move(kept);
      }
      by_level[p].push_back(DrawnTile{level.sublayers[t].get(), std::move(part)});
    }
    finer.insert(finer.end(), painted.begin(), painted.end());
  }
  std::vector<DrawnTile> out;
  for (auto& level : by_level)
    for (DrawnTile& d : level) out.push_back(std::move(d));
  return out;
}

async::Task<void> MultiscaleTiles::draw_svg(SvgContext& svg) {
  // The tiles are owned by `levels_`, which no draw changes.
  for (const DrawnTile& d : drawn_tiles(false)) {
    const std::size_t first = svg.content.children.size();
    co_await d.tile->draw_svg(svg);
    if (!d.clip || svg.content.children.size() == first) continue;
    std::vector<two::ClipRect> rects;
    for (const Box& b : *d.clip) rects.push_back({b[0], b[1], b[2] - b[0], b[3] - b[1]});
    two::clip_content_since(svg, first, rects);
  }
}

async::Task<void> MultiscaleTiles::draw_gpu(const GpuContext& gpu, RenderPass& pass) {
  for (const DrawnTile& d : drawn_tiles(true)) {
    if (d.clip) {
      std::vector<PixelRect> rects;
      for (const Box& b : *d.clip)
        rects.push_back({to_pixel(b[0]), to_pixel(b[1]), to_pixel(b[2]), to_pixel(b[3])});
      pass.clip = std::move(rects);
    }
    co_await d.tile->draw_gpu(gpu, pass);
    pass.clip.reset();
  }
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
    if (t && level.finished(*t)) return level.sublayers[*t]->pick(screen_x, screen_y, data_coord);
  }
  return std::nullopt;
}

}  // namespace vorla
