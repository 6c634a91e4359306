#include "core/layers/filled_polygon_layer.hpp"

#include "core/layers/curve_and_polygon_utils.hpp"
#include "core/layers/shape_svg.hpp"
#include "core/layers/stroked_polygon_layer.hpp"
#include "platform/geometry/earcut.hpp"

namespace vorla {

// ---- Construction --------------------------------------------------------------------------------

FilledPolygonLayer FilledPolygonLayer::create(FilledPolygonLayerParams params, ViewParams view) {
  const FilledPolygonLayerParams& p = params;
  // The fill side is held to the stroke side's rule, so the draws and the pick never read past a
  // column.
  const std::size_t n = polygon_element_count(p.polygon_offsets);
  if (p.fill_color) p.fill_color->validate_len(n);
  if (p.fill_opacity) p.fill_opacity->validate_len(n);
  for (const auto& c : p.selection_criteria) c.validate_len(n);
  for (const auto& c : p.filtering_criteria) c.validate_len(n);

  FilledPolygonLayer layer(std::move(params), std::move(view));
  const std::vector<Ring> rings =
      polygon_rings_from_flat(layer.params_.polygons, layer.params_.polygon_offsets);
  std::vector<float> corners;
  std::vector<std::uint32_t> ring_index;
  // One clipper and one index list serve every ring: their storage is kept between rings.
  geometry::EarClipper clipper;
  std::vector<std::uint32_t> indices;
  for (std::size_t k = 0; k < rings.size(); ++k) {
    const Ring& ring = rings[k];
    if (ring.size() <= 2) continue;  // keeps its index, adds nothing
    indices.clear();
    clipper.triangulate(std::span<const glm::vec2>(ring), indices);
    for (const std::uint32_t i : indices) {
      corners.push_back(ring[i].x);
      corners.push_back(ring[i].y);
      // The composite bounds the ring count well below 2^32.
      ring_index.push_back(static_cast<std::uint32_t>(k));
    }
  }
  layer.vertices_ = NumericData(std::move(corners));
  layer.vertex_color_index_ = NumericData(std::move(ring_index));
  return layer;
}

// ---- GPU draw ------------------------------------------------------------------------------------

async::Task<void> FilledPolygonLayer::draw_gpu(const GpuContext& gpu, RenderPass& pass) {
  if (vertices_.empty()) co_return;  // no triangle: no GPU object is made
  const TriangulatedLayer triangles(triangulated_params(params_, vertices_, vertex_color_index_),
                                    view_.clone());
  triangles.draw_gpu(gpu, pass);
}

// ---- SVG draw ------------------------------------------------------------------------------------

async::Task<void> FilledPolygonLayer::draw_svg(SvgContext& svg) {
  const FilledPolygonLayerParams& p = params_;
  const ShapePlacement at(view_, p.bounds, p.data_unit_mode_x, p.data_unit_mode_y,
                          p.model_matrix);
  const std::vector<Ring> rings = polygon_rings_from_flat(p.polygons, p.polygon_offsets);
  std::vector<two::TwoElement> children;
  for (std::size_t k = 0; k < rings.size(); ++k) {
    const Ring& ring = rings[k];
    if (ring.size() <= 2 || !cpu_is_included(p.filtering_criteria, k)) continue;
    two::TwoPath path = fill_path(p, k, cpu_is_included(p.selection_criteria, k));
    for (std::size_t j = 0; j < ring.size(); ++j) at.append(path.d, j == 0 ? "M" : " L", ring[j]);
    path.d += " Z";
    children.emplace_back(std::move(path));
  }
  add_layer_group(svg, at.area(), p.layer_id, std::move(children));
  co_return;
}

}  // namespace vorla
