/*
 * Chooses what to draw of a chunked image pyramid: the level that suits the view's scale, the
 * chunks of a level inside the view's bounds, and the chunk under a point. Tile search and picking
 * map model points into level pixels through the same inverse. Chunk rows count from the last
 * array row, so row slices are mirrored when tiles are built and mirrored back when picked.
 * Picking therefore needs the model matrix and level height its tile list was made with.
 */
#include "core/multiscale_utils.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <glm/matrix.hpp>

#include "core/positioning.hpp"
#include "platform/failure.hpp"

namespace vorla {

namespace {

// Truncates toward zero, saturating at the ends of the range; NaN gives 0.
std::int32_t saturate_i32(double v) {
  // NaN fails both range comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(v);
}

// 64-bit inverse: tile choice and tile picking must agree on the same pixel boundaries.
glm::dmat4 invert_model(const glm::mat4& model, const char* message) {
  const glm::dmat4 m(model);
  // Only a determinant of exactly zero throws; a NaN one goes on, so callers must cope with NaN
  // coordinates.
  if (glm::determinant(m) == 0.0) throw Failure(message);
  return glm::inverse(m);
}

// First and second components of inv * (x, y, 0, 1), summed in column order.
glm::dvec2 to_level_pixels(const glm::dmat4& inv, double x, double y) {
  // w is dropped without a divide, so the model matrix has to be affine.
  const glm::dvec4 p = apply_matrix(inv, glm::dvec4(x, y, 0.0, 1.0));
  return {p.x, p.y};
}

// The half-open range [first, end) of chunk indexes along one axis whose pixels lie between
// lo and hi (level pixels), for an axis of `size` pixels in chunks of `chunk`.
struct ChunkRange {
  std::int32_t first;
  std::int32_t end;
};

// Requires a nonzero `chunk`. For lo 100.5, hi 600.2, size 1000 and chunk 256, first is 0, b is
// 601 and end is min(4, 3) = 3: chunks 0 to 2. For lo 1100 and hi 1200 both ends are 4, which
// callers read as empty.
ChunkRange chunk_range(double lo, double hi, std::uint32_t size, std::uint32_t chunk) {
  const double c = static_cast<double>(chunk);
  const std::int32_t a = std::max<std::int32_t>(0, saturate_i32(std::floor(lo)));
  const std::int32_t first = std::max<std::int32_t>(0, saturate_i32(std::floor(a / c)));
  const std::int64_t b = std::min<std::int64_t>(saturate_i32(std::ceil(hi)), size);
  const std::int32_t end = std::min(saturate_i32(std::ceil(static_cast<double>(size) / c)),
                                    saturate_i32(std::ceil(static_cast<double>(b) / c)));
  return {first, end};
}

VisibleTile make_tile(const MultiscaleLevel& level, std::int32_t c, std::int32_t r) {
  const std::uint64_t cw = level.chunk_width;
  const std::uint64_t ch = level.chunk_height;
  const std::uint64_t w = level.width;
  const std::uint64_t h = level.height;
  const auto cu = static_cast<std::uint64_t>(c);
  const auto ru = static_cast<std::uint64_t>(r);
  VisibleTile t;
  t.col_start = cu * cw;
  t.col_end = std::min((cu + 1) * cw, w);
  // For height 1000 and chunks of 256, r = 0 gives rows 744 to 1000 and r = 3 the short remainder,
  // 0 to 232. The min keeps the unsigned subtraction from wrapping there.
  t.row_start = h - std::min((ru + 1) * ch, h);
  t.row_end = h - ru * ch;
  t.tile_x = c;
  t.tile_y = r;
  t.x0 = static_cast<double>(t.col_start) * level.scale_x;
  t.y0 = static_cast<double>(t.row_start) * level.scale_y;
  t.x1 = static_cast<double>(t.col_end) * level.scale_x;
  t.y1 = static_cast<double>(t.row_end) * level.scale_y;
  return t;
}

}  // namespace

glm::mat4 level_model_matrix(const MultiscaleLevel& level) {
  glm::mat4 m(0.0f);
  m[0][0] = static_cast<float>(level.scale_x);
  m[1][1] = static_cast<float>(level.scale_y);
  m[2][2] = 1.0f;
  m[3][3] = 1.0f;
  return m;
}

std::size_t select_resolution_level(const ViewGeometry& view,
                                    std::span<const MultiscaleLevel> levels) {
  // A lone level needs no view arithmetic. An empty list also ends in 0, so check for levels
  // before indexing with the result.
  if (levels.size() == 1) return 0;
  const std::array<float, 4> bounds = get_bounds(view);
  const double x_min = bounds[0];
  const double x_max = bounds[1];
  const double y_min = bounds[2];
  const double y_max = bounds[3];

  const MarginParams m = view.margins.value_or(MarginParams{});
  const float ratio = working_device_pixel_ratio(view);
  const float plot_width = (static_cast<float>(view.width) - m.margin_left.value_or(0.0f) -
                            m.margin_right.value_or(0.0f)) *
                           ratio;
  const float plot_height = (static_cast<float>(view.height) - m.margin_top.value_or(0.0f) -
                             m.margin_bottom.value_or(0.0f)) *
                            ratio;
  // Model units per device pixel.
  const double ux = (x_max - x_min) / static_cast<double>(plot_width);
  const double uy = (y_max - y_min) / static_cast<double>(plot_height);

  // Coarsest first, so the first match wins. With 3 model units per device pixel on both axes and
  // scales 1, 2 and 4, level 2 gives 1.33 and fails, then level 1 gives 0.67 and is returned.
  for (std::size_t i = levels.size(); i-- > 0;) {
    // Device pixels per level pixel; fmin keeps the other axis when one is NaN.
    const double t = levels[i].scale_x / ux;
    const double u = levels[i].scale_y / uy;
    const double smaller = std::fmin(t, u);
    if (smaller <= 1.0) return i;
  }
  return 0;
}

std::vector<VisibleTile> get_visible_tiles(const ViewGeometry& view, const MultiscaleLevel& level,
                                           const glm::mat4& model) {
  const std::array<float, 4> bounds = get_bounds(view);
  const glm::dmat4 inv =
      invert_model(model, "model_matrix must be invertible to compute visible tiles");

  // Crossed infinities give way to the first real corner; if every corner is NaN they stay crossed
  // and chunk_range gives an empty range.
  double px_min = std::numeric_limits<double>::infinity();
  double px_max = -std::numeric_limits<double>::infinity();
  double py_min = std::numeric_limits<double>::infinity();
  double py_max = -std::numeric_limits<double>::infinity();
  // A rotated or mirrored model can put the extremes at any corner. The result is a bounding box,
  // so rotation may add chunks the view does not touch.
  for (const float bx : {bounds[0], bounds[1]}) {
    for (const float by : {bounds[2], bounds[3]}) {
      const glm::dvec2 p = to_level_pixels(inv, bx, by);
      // fmin/fmax pass over NaN components.
      px_min = std::fmin(px_min, p.x);
      px_max = std::fmax(px_max, p.x);
      py_min = std::fmin(py_min, p.y);
      py_max = std::fmax(py_max, p.y);
    }
  }

  // A level without chunks has nothing to draw (and would divide by zero into an unbounded
  // tile range).
  if (level.chunk_width == 0 || level.chunk_height == 0) return {};

  const ChunkRange rows = chunk_range(py_min, py_max, level.height, level.chunk_height);
  if (rows.first >= rows.end) return {};
  const ChunkRange cols = chunk_range(px_min, px_max, level.width, level.chunk_width);
  if (cols.first >= cols.end) return {};

  // Both ranges are nonempty here, so the counts are positive, and 64 bits hold their product. The
  // limit is checked before anything is reserved.
  const auto row_count = static_cast<std::uint64_t>(rows.end - rows.first);
  const auto col_count = static_cast<std::uint64_t>(cols.end - cols.first);
  if (row_count * col_count > kMaxVisibleTiles) {
    throw Failure("Too many visible tiles: " + std::to_string(row_count * col_count) +
                  " (at most " + std::to_string(kMaxVisibleTiles) + ")");
  }

  std::vector<VisibleTile> tiles;
  tiles.reserve(row_count * col_count);
  for (std::int32_t r = rows.first; r < rows.end; ++r) {
    for (std::int32_t c = cols.first; c < cols.end; ++c) tiles.push_back(make_tile(level, c, r));
  }
  return tiles;
}

std::optional<std::size_t> pick_visible_tile(std::uint32_t level_height,
                                             std::span<const VisibleTile> tiles,
                                             const glm::mat4& model, double x, double y) {
  const glm::dmat4 inv = invert_model(model, "model_matrix must be invertible to pick tiles");
  const glm::dvec2 p = to_level_pixels(inv, x, y);
  const double h = static_cast<double>(level_height);
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const VisibleTile& t = tiles[i];
    // Both ends are closed, so an edge shared by two tiles goes to the earlier one in the list.
    // Subtracting from h undoes the mirroring: rows 744 to 1000 of 1000 cover y from 0 to 256.
    if (static_cast<double>(t.col_start) <= p.x && p.x <= static_cast<double>(t.col_end) &&
        h - static_cast<double>(t.row_end) <= p.y && p.y <= h - static_cast<double>(t.row_start)) {
      return i;
    }
  }
  return std::nullopt;
}

}  // namespace vorla
