#include "core/layers/filled_polygon_layer.hpp"

#include "core/layers/curve_and_polygon_utils.hpp"
#include "core/layers/shape_svg.hpp"
#include "core/layers/stroked_polygon_layer.hpp"
#include "platform/geometry/ring_triangulator.hpp"

namespace vorla {

// ---- Construction --------------------------------------------------------------------------------

FilledPolygonLayer FilledPolygonLayer::create(FilledPolygonLayerParams params, ViewParams view) {
  // The fill side is held to the stroke side's rule, so the draws and the pick never read past a
  // column.
  validate_shape_len(params, polygon_element_count(params.polygon_offsets));

  return FilledPolygonLayer(std::move(params), std::move(view));
}

void FilledPolygonLayer::make_triangles(NumericData& vertices,
                                        NumericData& vertex_color_index) const {
  const std::vector<Ring> rings = polygon_rings_from_flat(params_.polygons, params_.polygon_offsets);
  std::vector<float> corners;
  std::vector<std::uint32_t> ring_index;
  // One triangulator and one index list serve every ring: their storage is kept between rings.
  geometry::RingTriangulator triangulator;
  std::vector<std::uint32_t> indices;
  OverlapPixels overlap(view_, params_.bounds, params_.data_unit_mode_x, params_.data_unit_mode_y,
                        params_.model_matrix);
  for (std::size_t k = 0; k < rings.size(); ++k) {
    const Ring& ring = rings[k];
    if (ring.size() <= 2) continue;  // keeps its index, adds nothing
    indices.clear();
    if (!triangulator.triangulate(std::span<const glm::vec2>(ring), indices)) {
      overlap.add(ring, indices);
    }
    for (const std::uint32_t i : indices) {
      corners.push_back(ring[i].x);
      corners.push_back(ring[i].y);
      // The composite bounds the ring count well below 2^32.
      ring_index.push_back(static_cast<std::uint32_t>(k));
    }
  }
  overlap.charge(view_);
  vertices = NumericData(std::move(corners));
  vertex_color_index = NumericData(std::move(ring_index));
}

// ---- SVG draw ------------------------------------------------------------------------------------

async::Task<void> FilledPolygonLayer::draw_svg(SvgContext& svg) {
  const FilledPolygonLayerParams& p = params_;
  const ShapePlacement at(view_, p);
  const std::vector<Ring> rings = polygon_rings_from_flat(p.polygons, p.polygon_offsets);
  add_layer_group(svg, at.area(), p.layer_id,
                  ring_paths(rings, p, at, [&](std::size_t k, bool selected) {
                    return fill_path(p, k, selected);
                  }));
  co_return;
}

}  // namespace vorla
