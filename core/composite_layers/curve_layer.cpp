#include "core/composite_layers/curve_layer.hpp"

#include <limits>

#include "core/layers/primitive_layer.hpp"
#include "core/picking_geometry.hpp"
#include "core/registry.hpp"

namespace vorla {

namespace {

LayerPtr construct_curve_layer(nlohmann::ordered_json layer_params, const ViewParams& view) {
  return CurveLayer::create(view, read::unwrap_json<CurveLayerParams>(layer_params));
}

LayerRegistration registration("CurveLayer", &construct_curve_layer);

// The cursor in the curve's own coordinates, when a child with these values can be picked at
// all: a 2-D point, both axes in data units, the curve not filtered out, an invertible model
// matrix.
template <class ChildParams>
std::optional<glm::vec2> curve_pick_position(const ChildParams& p, const ViewParams& view,
                                             float screen_x, float screen_y,
                                             const std::optional<DataCoord>& data_coord) {
  if (!data_coord || !std::holds_alternative<TwoD>(*data_coord)) return std::nullopt;
  if (p.data_unit_mode_x != UnitsMode::Data || p.data_unit_mode_y != UnitsMode::Data) {
    return std::nullopt;
  }
  if (!cpu_is_included(p.filtering_criteria, 0)) return std::nullopt;
  return pick_model_position(view, p.bounds, p.model_matrix, screen_x, screen_y, data_coord);
}

}  // namespace

// ---- Construction --------------------------------------------------------------------------------

std::unique_ptr<CurveLayer> CurveLayer::create(const ViewParams& view, CurveLayerParams params) {
  const CurveLayerParams& p = params;
  check_stroke_width_unit(p.stroke_width_unit_mode, p.data_unit_mode_x, p.data_unit_mode_y,
                          "stroke_width_unit_mode");
  std::unique_ptr<CurveLayer> layer(new CurveLayer(std::move(params)));
  const CurveLayerParams& q = layer->params_;
  if (q.stroked) {
    layer->stroked_layer_ = StrokedCurveLayer::create(
        StrokedCurveLayerParams{
            .layer_id = q.layer_id + "_stroked",
            .bounds = q.bounds,
            .data_unit_mode_x = q.data_unit_mode_x,
            .data_unit_mode_y = q.data_unit_mode_y,
            .stroke_width_unit_mode = q.stroke_width_unit_mode,
            .model_matrix = q.model_matrix,
            .commands = q.commands,
            .subdivisions = q.subdivisions,
            .stroke_color = q.stroke_color,
            .stroke_width = q.stroke_width,
            .stroke_opacity = q.stroke_opacity,
            .selection_criteria = q.selection_criteria,
            .filtering_criteria = q.filtering_criteria,
            .background_stroke_color = q.background_stroke_color,
            .background_stroke_opacity = q.background_stroke_opacity,
            .background_stroke_width = q.background_stroke_width,
            .enable_background_stroke_color = q.enable_background_stroke_color,
            .enable_background_stroke_opacity = q.enable_background_stroke_opacity,
            .enable_background_stroke_width = q.enable_background_stroke_width,
        },
        view.clone());
  }
  if (q.filled) {
    layer->filled_layer_ = FilledCurveLayer::create(
        FilledCurveLayerParams{
            .layer_id = q.layer_id + "_filled",
            .bounds = q.bounds,
            .data_unit_mode_x = q.data_unit_mode_x,
            .data_unit_mode_y = q.data_unit_mode_y,
            .model_matrix = q.model_matrix,
            .commands = q.commands,
            .subdivisions = q.subdivisions,
            .fill_color = q.fill_color,
            .fill_opacity = q.fill_opacity,
            .selection_criteria = q.selection_criteria,
            .filtering_criteria = q.filtering_criteria,
            .background_fill_color = q.background_fill_color,
            .background_fill_opacity = q.background_fill_opacity,
            .enable_background_fill_color = q.enable_background_fill_color,
            .enable_background_fill_opacity = q.enable_background_fill_opacity,
        },
        view.clone());
  }
  return layer;
}

async::Task<PrepareResult> CurveLayer::prepare(const GpuContext*) { co_return 0; }

// ---- Draws ---------------------------------------------------------------------------------------

async::Task<void> CurveLayer::draw_gpu(const GpuContext& gpu, RenderPass& pass) {
  if (filled_layer_) co_await filled_layer_->draw_gpu(gpu, pass);
  if (stroked_layer_) co_await stroked_layer_->draw_gpu(gpu, pass);
}

async::Task<void> CurveLayer::draw_svg(SvgContext& svg) {
  if (filled_layer_) co_await filled_layer_->draw_svg(svg);
  if (stroked_layer_) co_await stroked_layer_->draw_svg(svg);
}

// ---- Pick ----------------------------------------------------------------------------------------

std::optional<LayerPickingResult> CurveLayer::pick(float screen_x, float screen_y,
                                                   std::optional<DataCoord> data_coord) {
  if (auto inside = pick_filled(screen_x, screen_y, data_coord)) return inside;
  return pick_stroked(screen_x, screen_y, data_coord);
}

std::optional<LayerPickingResult> CurveLayer::pick_filled(
    float screen_x, float screen_y, const std::optional<DataCoord>& data_coord) const {
  if (!filled_layer_) return std::nullopt;
  const FilledCurveLayerParams& p = filled_layer_->params();
  const std::optional<glm::vec2> m =
      curve_pick_position(p, filled_layer_->view(), screen_x, screen_y, data_coord);
  if (!m) return std::nullopt;
  const std::uint32_t n = samples_per_segment(p.subdivisions);
  std::optional<std::size_t> hit;
  const std::vector<Subpath>& subpaths = filled_layer_->subpaths();
  // Every subpath is its own shape: the last one holding the point is the one drawn on top.
  for (std::size_t i = 0; i < subpaths.size(); ++i) {
    if (point_in_polygon(flatten_subpath(subpaths[i], n), m->x, m->y)) hit = i;
  }
  if (!hit) return std::nullopt;
  LayerPickingResult result;
  result.layer_id = p.layer_id;
  result.info["subpath_index"] = std::to_string(*hit);
  return result;
}

std::optional<LayerPickingResult> CurveLayer::pick_stroked(
    float screen_x, float screen_y, const std::optional<DataCoord>& data_coord) const {
  if (!stroked_layer_) return std::nullopt;
  const StrokedCurveLayerParams& p = stroked_layer_->params();
  const std::optional<glm::vec2> m =
      curve_pick_position(p, stroked_layer_->view(), screen_x, screen_y, data_coord);
  if (!m) return std::nullopt;
  // No distance limit: the nearest segment answers however far the point is. A later segment
  // wins only when strictly nearer, so ties keep the earlier subpath and segment.
  float best = std::numeric_limits<float>::infinity();
  std::optional<std::pair<std::size_t, std::size_t>> found;
  const std::vector<Polyline>& polylines = stroked_layer_->polylines();
  for (std::size_t i = 0; i < polylines.size(); ++i) {
    const Polyline& line = polylines[i];
    for (std::size_t k = 0; k + 1 < line.size(); ++k) {
      const float d = dist_sq_to_segment(m->x, m->y, line[k].x, line[k].y, line[k + 1].x,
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
