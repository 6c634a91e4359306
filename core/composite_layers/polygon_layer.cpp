#include "core/composite_layers/polygon_layer.hpp"

#include <limits>

#include "core/layers/curve_and_polygon_utils.hpp"
#include "core/layers/primitive_layer.hpp"
#include "core/picking_geometry.hpp"
#include "core/registry.hpp"

namespace vorla {

namespace {

LayerPtr construct_polygon_layer(nlohmann::ordered_json layer_params, const ViewParams& view) {
  return PolygonLayer::create(view, read::unwrap_json<PolygonLayerParams>(layer_params));
}

LayerRegistration registration("PolygonLayer", &construct_polygon_layer);

// The cursor in the rings' own coordinates, when a child with these values can be picked at all:
// a 2-D point, both axes in data units, an invertible model matrix.
template <class ChildParams>
std::optional<glm::vec2> polygon_pick_position(const ChildParams& p, const ViewParams& view,
                                               float screen_x, float screen_y,
                                               const std::optional<DataCoord>& data_coord) {
  if (!data_coord || !std::holds_alternative<TwoD>(*data_coord)) return std::nullopt;
  if (p.data_unit_mode_x != UnitsMode::Data || p.data_unit_mode_y != UnitsMode::Data) {
    return std::nullopt;
  }
  return pick_model_position(view, p.bounds, p.model_matrix, screen_x, screen_y, data_coord);
}

LayerPickingResult ring_answer(const std::string& layer_id, std::size_t k) {
  LayerPickingResult result;
  result.layer_id = layer_id;
  result.info["index"] = std::to_string(k);
  return result;
}

}  // namespace

// ---- Construction --------------------------------------------------------------------------------

std::unique_ptr<PolygonLayer> PolygonLayer::create(const ViewParams& view,
                                                   PolygonLayerParams params) {
  const PolygonLayerParams& p = params;
  // Every ring's points lie in the coordinate column, whichever children read them, so no draw
  // or pick can read past it.
  check_polygon_offsets(p.polygons, p.polygon_offsets);
  std::unique_ptr<PolygonLayer> layer(new PolygonLayer());
  if (p.stroked) {
    layer->stroked_layer_ = StrokedPolygonLayer::create(
        StrokedPolygonLayerParams{
            .layer_id = p.layer_id + "_stroked",
            .bounds = p.bounds,
            .data_unit_mode_x = p.data_unit_mode_x,
            .data_unit_mode_y = p.data_unit_mode_y,
            .stroke_width_unit_mode = p.stroke_width_unit_mode,
            .model_matrix = p.model_matrix,
            .polygons = p.polygons,
            .polygon_offsets = p.polygon_offsets,
            .stroke_color = p.stroke_color,
            .stroke_width = p.stroke_width,
            .stroke_opacity = p.stroke_opacity,
            .selection_criteria = p.selection_criteria,
            .filtering_criteria = p.filtering_criteria,
            .background_stroke_color = p.background_stroke_color,
            .background_stroke_opacity = p.background_stroke_opacity,
            .background_stroke_width = p.background_stroke_width,
            .enable_background_stroke_color = p.enable_background_stroke_color,
            .enable_background_stroke_opacity = p.enable_background_stroke_opacity,
            .enable_background_stroke_width = p.enable_background_stroke_width,
        },
        view.clone());
  }
  if (p.filled) {
    layer->filled_layer_ = FilledPolygonLayer::create(
        FilledPolygonLayerParams{
            .layer_id = p.layer_id + "_filled",
            .bounds = p.bounds,
            .data_unit_mode_x = p.data_unit_mode_x,
            .data_unit_mode_y = p.data_unit_mode_y,
            .model_matrix = p.model_matrix,
            .polygons = p.polygons,
            .polygon_offsets = p.polygon_offsets,
            .fill_color = p.fill_color,
            .fill_opacity = p.fill_opacity,
            .selection_criteria = p.selection_criteria,
            .filtering_criteria = p.filtering_criteria,
            .background_fill_color = p.background_fill_color,
            .background_fill_opacity = p.background_fill_opacity,
            .enable_background_fill_color = p.enable_background_fill_color,
            .enable_background_fill_opacity = p.enable_background_fill_opacity,
        },
        view.clone());
  }
  return layer;
}

async::Task<PrepareResult> PolygonLayer::prepare(const GpuContext*) { co_return 0; }

// ---- Draws ---------------------------------------------------------------------------------------

async::Task<void> PolygonLayer::draw_gpu(const GpuContext& gpu, RenderPass& pass) {
  if (filled_layer_) co_await filled_layer_->draw_gpu(gpu, pass);
  if (stroked_layer_) co_await stroked_layer_->draw_gpu(gpu, pass);
}

async::Task<void> PolygonLayer::draw_svg(SvgContext& svg) {
  if (filled_layer_) co_await filled_layer_->draw_svg(svg);
  if (stroked_layer_) co_await stroked_layer_->draw_svg(svg);
}

// ---- Pick ----------------------------------------------------------------------------------------

std::optional<LayerPickingResult> PolygonLayer::pick(float screen_x, float screen_y,
                                                     std::optional<DataCoord> data_coord) {
  if (auto inside = pick_filled(screen_x, screen_y, data_coord)) return inside;
  return pick_stroked(screen_x, screen_y, data_coord);
}

std::optional<LayerPickingResult> PolygonLayer::pick_filled(
    float screen_x, float screen_y, const std::optional<DataCoord>& data_coord) const {
  if (!filled_layer_) return std::nullopt;
  const FilledPolygonLayerParams& p = filled_layer_->params();
  const std::optional<glm::vec2> m =
      polygon_pick_position(p, filled_layer_->view(), screen_x, screen_y, data_coord);
  if (!m) return std::nullopt;
  const std::vector<Ring> rings = polygon_rings_from_flat(p.polygons, p.polygon_offsets);
  std::optional<std::size_t> hit;
  // Every ring is its own shape: the last one holding the point is the one drawn on top.
  for (std::size_t k = 0; k < rings.size(); ++k) {
    if (!cpu_is_included(p.filtering_criteria, k)) continue;
    if (point_in_polygon(rings[k], m->x, m->y)) hit = k;
  }
  if (!hit) return std::nullopt;
  return ring_answer(p.layer_id, *hit);
}

std::optional<LayerPickingResult> PolygonLayer::pick_stroked(
    float screen_x, float screen_y, const std::optional<DataCoord>& data_coord) const {
  if (!stroked_layer_) return std::nullopt;
  const StrokedPolygonLayerParams& p = stroked_layer_->params();
  const std::optional<glm::vec2> m =
      polygon_pick_position(p, stroked_layer_->view(), screen_x, screen_y, data_coord);
  if (!m) return std::nullopt;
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
      nearest.offer(k, dist_sq_to_segment(m->x, m->y, a.x, a.y, b.x, b.y));
    }
  }
  if (!nearest.index()) return std::nullopt;
  return ring_answer(p.layer_id, *nearest.index());
}

}  // namespace vorla
