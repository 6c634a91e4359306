#include "core/layers/filled_curve_layer.hpp"

#include <cmath>

#include "core/layers/shape_svg.hpp"
#include "platform/geometry/ring_triangulator.hpp"

namespace vorla {

// ---- Construction --------------------------------------------------------------------------------

std::vector<float> curve_fill_triangles(const std::vector<Subpath>& subpaths,
                                        std::uint32_t subdivisions, OverlapPixels& overlap) {
  const std::uint32_t n = samples_per_segment(subdivisions);
  std::vector<float> vertices;
  // One triangulator and one index list serve every ring: their storage is kept between rings.
  geometry::RingTriangulator triangulator;
  std::vector<std::uint32_t> indices;
  for (const Subpath& subpath : subpaths) {
    Polyline ring = flatten_subpath(subpath, n);
    if (ring.size() < 2) continue;
    // A subpath ended by its close returns to its start; the ring does not repeat it.
    if (std::fabs(ring.back().x - ring.front().x) < 1e-9f &&
        std::fabs(ring.back().y - ring.front().y) < 1e-9f) {
      ring.pop_back();
    }
    if (ring.size() < 3) continue;
    float twice_area = 0.0f;
    for (std::size_t i = 0; i < ring.size(); ++i) {
      const glm::vec2 a = ring[i];
      const glm::vec2 b = ring[(i + 1) % ring.size()];
      twice_area += a.x * b.y - b.x * a.y;
    }
    if (!(std::fabs(twice_area) > 1e-12f)) continue;  // no area to fill (NaN included)
    indices.clear();
    if (!triangulator.triangulate(std::span<const glm::vec2>(ring), indices)) {
      overlap.add(ring, indices);
    }
    for (const std::uint32_t i : indices) {
      vertices.push_back(ring[i].x);
      vertices.push_back(ring[i].y);
    }
  }
  return vertices;
}

FilledCurveLayer FilledCurveLayer::create(FilledCurveLayerParams params, ViewParams view) {
  // The fill side is held to the stroke side's rule: the curve is element 0, every column holds
  // exactly one value, so the draws and the pick never read past a column.
  validate_shape_len(params, 1);
  FilledCurveLayer layer(std::move(params), std::move(view));
  layer.subpaths_ = commands_to_subpaths(layer.params_.commands.view());
  check_flattened_size(layer.subpaths_, layer.params_.subdivisions);
  return layer;
}

void FilledCurveLayer::make_triangles(NumericData& vertices,
                                      NumericData& vertex_color_index) const {
  OverlapPixels overlap(view_, params_.bounds, params_.data_unit_mode_x, params_.data_unit_mode_y,
                        params_.model_matrix);
  std::vector<float> corners = curve_fill_triangles(subpaths_, params_.subdivisions, overlap);
  overlap.charge(view_);
  vertex_color_index = NumericData(std::vector<std::uint32_t>(corners.size() / 2, 0u));
  vertices = NumericData(std::move(corners));
}

// ---- SVG draw ------------------------------------------------------------------------------------

async::Task<void> FilledCurveLayer::draw_svg(SvgContext& svg) {
  const FilledCurveLayerParams& p = params_;
  const ShapePlacement at(view_, p);
  std::vector<two::TwoElement> children;
  if (cpu_is_included(p.filtering_criteria, 0)) {
    // Not closed with "Z": the fill closes the outline by itself.
    children = subpath_paths(fill_path(p, 0, cpu_is_included(p.selection_criteria, 0)), subpaths_,
                             p.subdivisions, at);
  }
  add_layer_group(svg, at.area(), p.layer_id, std::move(children));
  co_return;
}

}  // namespace vorla
