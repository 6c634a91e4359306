#include "core/composite_layers/polygon_layer.hpp"

#include "core/layers/curve_and_polygon_utils.hpp"
#include "core/layers/primitive_layer.hpp"
#include "core/picking_geometry.hpp"
#include "core/registry.hpp"
#include "core/work_bounds.hpp"

namespace vorla {

namespace {

LayerPtr construct_polygon_layer(nlohmann::ordered_json layer_params, const ViewParams& view) {
  return PolygonLayer::create(view, read::unwrap_json<PolygonLayerParams>(layer_params));
}

LayerRegistration registration("PolygonLayer", &construct_polygon_layer);

}  // namespace

// ---- Construction --------------------------------------------------------------------------------

std::unique_ptr<PolygonLayer> PolygonLayer::create(const ViewParams& view,
                                                   PolygonLayerParams params) {
  // Every ring's points lie in the coordinate column, whichever children read them, so no draw
  // or pick can read past it.
  const std::uint64_t points = check_polygon_offsets(params.polygons, params.polygon_offsets);
  // Each drawn side writes a path per ring, every ring point in it; counted before the fill
  // triangulates anything.
  const std::uint64_t rings = params.polygon_offsets.size() < 2 ? 0 : params.polygon_offsets.size() - 1;
  const std::uint64_t sides = std::uint64_t{params.stroked} + std::uint64_t{params.filled};
  charge_work(view.work.get(), shading_text::cat("its ", rings, " rings of ", points, " points"),
              Work{.elements = sides * rings, .vertices = sides * points});
  std::unique_ptr<PolygonLayer> layer(new PolygonLayer(std::move(params)));
  layer->build_children(view);
  return layer;
}

// ---- Pick ----------------------------------------------------------------------------------------

std::optional<LayerPickingResult> PolygonLayer::pick_inside(const FilledPolygonLayer& filled,
                                                            glm::vec2 m) const {
  const FilledPolygonLayerParams& p = filled.params();
  const std::vector<Ring> rings = polygon_rings_from_flat(p.polygons, p.polygon_offsets);
  std::optional<std::size_t> hit;
  // Every ring is its own shape: the last one holding the point is the one drawn on top.
  for (std::size_t k = 0; k < rings.size(); ++k) {
    if (!cpu_is_included(p.filtering_criteria, k)) continue;
    if (point_in_polygon(rings[k], m.x, m.y)) hit = k;
  }
  if (!hit) return std::nullopt;
  return picked_element(p.layer_id, *hit, {});
}

std::optional<LayerPickingResult> PolygonLayer::pick_nearest(const StrokedPolygonLayer& stroked,
                                                             glm::vec2 m) const {
  const StrokedPolygonLayerParams& p = stroked.params();
  const std::vector<Ring> rings = polygon_rings_from_flat(p.polygons, p.polygon_offsets);
  // No distance limit; a ring wins only when strictly nearer, so ties keep the lower index and
  // a NaN or infinite distance never wins.
  NearestElement nearest;
  for (std::size_t k = 0; k < rings.size(); ++k) {
    const Ring& ring = rings[k];
    if (ring.size() < 2 || !cpu_is_included(p.filtering_criteria, k)) continue;
    // The edges in order, the closing one from the last point back to the first at the end.
    for (std::size_t j = 1; j <= ring.size(); ++j) {
      const glm::vec2 a = ring[j - 1];
      const glm::vec2 b = ring[j % ring.size()];
      nearest.offer(k, dist_sq_to_segment(m.x, m.y, a.x, a.y, b.x, b.y));
    }
  }
  if (!nearest.index()) return std::nullopt;
  return picked_element(p.layer_id, *nearest.index(), {});
}

}  // namespace vorla
