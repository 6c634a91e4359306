#include "core/composite_layers/curve_layer.hpp"

#include <limits>

#include "core/layers/primitive_layer.hpp"
#include "core/work_bounds.hpp"
#include "core/picking_geometry.hpp"
#include "core/registry.hpp"

namespace vorla {

namespace {

LayerPtr construct_curve_layer(nlohmann::ordered_json layer_params, const ViewParams& view) {
  return CurveLayer::create(view, read::unwrap_json<CurveLayerParams>(layer_params));
}

LayerRegistration registration("CurveLayer", &construct_curve_layer);

}  // namespace

// ---- Construction --------------------------------------------------------------------------------

std::unique_ptr<CurveLayer> CurveLayer::create(const ViewParams& view, CurveLayerParams params) {
  check_stroke_width_unit(params.stroke_width_unit_mode, params.data_unit_mode_x,
                          params.data_unit_mode_y, "stroke_width_unit_mode");
  std::unique_ptr<CurveLayer> layer(new CurveLayer(std::move(params)));
  layer->build_children(view);
  // Each drawn side writes a path per subpath, its start and `subdivisions` points per segment.
  static const std::vector<Subpath> none;
  const std::vector<Subpath>& subpaths = layer->stroked_layer()  ? layer->stroked_layer()->subpaths()
                                         : layer->filled_layer() ? layer->filled_layer()->subpaths()
                                                                 : none;
  const std::uint64_t per_segment = samples_per_segment(layer->params().subdivisions);
  std::uint64_t points = 0;
  for (const Subpath& s : subpaths) points += 1 + s.size() * per_segment;
  const std::uint64_t sides = std::uint64_t{layer->params().stroked} + std::uint64_t{layer->params().filled};
  charge_work(view.work.get(), shading_text::cat("its ", subpaths.size(), " subpaths of ", points, " points"),
              Work{.elements = sides * subpaths.size(), .vertices = sides * points});
  return layer;
}

// ---- Pick ----------------------------------------------------------------------------------------

// A filtered-out curve is not picked at all: it is one element.

std::optional<LayerPickingResult> CurveLayer::pick_inside(const FilledCurveLayer& filled,
                                                          glm::vec2 m) const {
  const FilledCurveLayerParams& p = filled.params();
  if (!cpu_is_included(p.filtering_criteria, 0)) return std::nullopt;
  const std::uint32_t n = samples_per_segment(p.subdivisions);
  std::optional<std::size_t> hit;
  const std::vector<Subpath>& subpaths = filled.subpaths();
  // Every subpath is its own shape: the last one holding the point is the one drawn on top.
  for (std::size_t i = 0; i < subpaths.size(); ++i) {
    if (point_in_polygon(flatten_subpath(subpaths[i], n), m.x, m.y)) hit = i;
  }
  if (!hit) return std::nullopt;
  LayerPickingResult result;
  result.layer_id = p.layer_id;
  result.info["subpath_index"] = std::to_string(*hit);
  return result;
}

std::optional<LayerPickingResult> CurveLayer::pick_nearest(const StrokedCurveLayer& stroked,
                                                           glm::vec2 m) const {
  const StrokedCurveLayerParams& p = stroked.params();
  if (!cpu_is_included(p.filtering_criteria, 0)) return std::nullopt;
  // No distance limit: the nearest segment answers however far the point is. A later segment
  // wins only when strictly nearer, so ties keep the earlier subpath and segment.
  float best = std::numeric_limits<float>::infinity();
  std::optional<std::pair<std::size_t, std::size_t>> found;
  const std::vector<Polyline>& polylines = stroked.polylines();
  for (std::size_t i = 0; i < polylines.size(); ++i) {
    const Polyline& line = polylines[i];
    for (std::size_t k = 0; k + 1 < line.size(); ++k) {
      const float d = dist_sq_to_segment(m.x, m.y, line[k].x, line[k].y, line[k + 1].x,
                                         line[k + 1].y);
      if (d < best || (!found && d == best)) {
        best = d;
        found = {i, k};
      }
    }
  }
  if (!found) return std::nullopt;
  LayerPickingResult result;
  result.layer_id = p.layer_id;
  result.info["subpath_index"] = std::to_string(found->first);
  result.info["segment_index"] = std::to_string(found->second);
  return result;
}

}  // namespace vorla
