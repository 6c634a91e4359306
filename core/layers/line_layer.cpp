/*
 * Draws, exports and picks straight segments held in four parallel coordinate columns, where index
 * i names the same segment in each column and in the style. `create` checks the lengths once, and
 * the three methods after it then read element i from the columns without checking again. Drawing
 * and export start from the plot area made from the view and the layer's bounds; the GPU path
 * hands whole columns to a shared helper, while the SVG path maps and styles one segment at a
 * time. Picking goes the other way, bringing the cursor into the columns' coordinates and keeping
 * the nearest segment that passes the filter.
 */
#include "core/layers/line_layer.hpp"

#include <cmath>
#include <cstddef>

#include "core/picking_geometry.hpp"
#include "core/positioning.hpp"
#include "core/registry.hpp"
#include "core/shader_modules.hpp"
#include "core/viewport.hpp"
#include "platform/failure.hpp"

namespace vorla {

namespace {

LayerRegistration registration("LineLayer", &construct_primitive_layer<LineLayer, LineLayerParams>);

// `LineLayerUniforms` of line_layer.wgsl.
struct LineUniforms {
  ViewUniforms view;
  StrokeUniforms stroke;
};
// These pin the bytes the shader reads: the view's part fills 0 to 159 and the stroke's 80 bytes
// end the record at 240. A field added on the C++ side alone then stops the build instead of
// shifting what the shader sees.
static_assert(offsetof(LineUniforms, stroke) == 160);
static_assert(sizeof(LineUniforms) == 240);

}  // namespace

// ---- Construction --------------------------------------------------------------------------------

std::unique_ptr<LineLayer> LineLayer::create(ViewParams view, LineLayerParams params) {
  // `p` refers to `params` itself, so every check through it has to come before the move in the
  // return statement.
  const LineLayerParams& p = params;
  check_stroke_width_unit(p.stroke_width_unit_mode, p.data_unit_mode_x, p.data_unit_mode_y,
                          "stroke_width_unit_mode");
  const std::size_t n = p.source_position_x.size();
  validate_style_len(p, n);
  check_column_len(p.source_position_y, "source_position_y", "source_position_x", n);
  check_column_len(p.target_position_x, "target_position_x", "source_position_x", n);
  check_column_len(p.target_position_y, "target_position_y", "source_position_x", n);
  return std::unique_ptr<LineLayer>(new LineLayer(std::move(view), std::move(params)));
}

// ---- GPU draw ------------------------------------------------------------------------------------

async::Task<void> LineLayer::draw_gpu(const GpuContext& gpu, RenderPass& pass) {
  const PlotArea area = plot_area(view_, params_.bounds);
  // An area that cannot be drawn ends the draw before any texture, shader or pipeline is asked
  // for.
  if (!area.drawable()) co_return;
  const LineLayerParams& p = params_;
  // Columns past the largest data texture have already ended the call, so n fits 32 bits.
  record_styled_draw(gpu, pass, view_, area, p, "line_layer.wgsl",
                     {{p.source_position_x, "Source X Coordinates Texture", "source_x_coords"},
                      {p.source_position_y, "Source Y Coordinates Texture", "source_y_coords"},
                      {p.target_position_x, "Target X Coordinates Texture", "target_x_coords"},
                      {p.target_position_y, "Target Y Coordinates Texture", "target_y_coords"}},
                     LineUniforms{},
                     {"LineLayer BGL", "LineLayer BG", "LineLayer PLD", "LineLayer RPD"},
                     instanced_quads(static_cast<std::uint32_t>(p.source_position_x.size())));
  co_return;
}

// ---- SVG draw ------------------------------------------------------------------------------------

async::Task<void> LineLayer::draw_svg(SvgContext& svg) {
  const LineLayerParams& p = params_;
  const PlotArea area = plot_area(view_, p.bounds);
  const float h = area.height;
  const PlotMapping map(view_, area, p.data_unit_mode_x, p.data_unit_mode_y, p.model_matrix);
  const CpuElementStyle style(p);

  const std::size_t n = p.source_position_x.size();
  std::vector<two::TwoElement> children;
  // `n` is an upper bound: filtered segments add no child, so a child's place in the group may
  // differ from its element index.
  children.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!style.included(i)) continue;
    // The optional is dereferenced unchecked because `kLineStyle` declares its outline as
    // `Outline::Always`. Under another outline setting this line would need a test, as the point
    // layer has.
    const CpuStroke stroke = *style.stroke(i, style.selected(i));
    const glm::vec2 s = map.position(p.source_position_x.get_f32(i), p.source_position_y.get_f32(i));
    const glm::vec2 t = map.position(p.target_position_x.get_f32(i), p.target_position_y.get_f32(i));

    two::TwoLine line;
    line.x1 = s.x;
    // Plot positions run upward and SVG runs downward, so y is taken from the height: with h =
    // 300, a point at s.y = 50 is written at 250.
    line.y1 = static_cast<double>(h - s.y);
    line.x2 = t.x;
    line.y2 = static_cast<double>(h - t.y);
    line.stroke = stroke.paint.color;
    // Data widths take the vertical extent alone, as the GPU does.
    line.stroke_width =
        map.pixels(stroke.width, p.stroke_width_unit_mode, PlotMapping::Extent::Vertical);
    line.opacity = stroke.paint.opacity;
    children.emplace_back(line);
  }
  add_layer_group(svg, area, p.layer_id, std::move(children));
  co_return;
}

// ---- Pick ----------------------------------------------------------------------------------------

std::optional<LayerPickingResult> LineLayer::pick(float screen_x, float screen_y,
                                                  std::optional<DataCoord> data_coord) {
  const LineLayerParams& p = params_;
  // Segments in pixel or normalized units are never picked.
  const std::optional<glm::vec2> m =
      pick_data_cursor(view_, p.bounds, p.model_matrix, p.data_unit_mode_x, p.data_unit_mode_y,
                       screen_x, screen_y, data_coord);
  // The cursor is compared with raw column values below, which is why the lookup above takes the
  // model matrix and the units.
  if (!m) return std::nullopt;

  NearestElement nearest;
  for (std::size_t i = 0; i < p.source_position_x.size(); ++i) {
    // The same criteria as in drawing, so a segment that is filtered out cannot be picked.
    if (!cpu_is_included(p.filtering_criteria, i)) continue;
    // Distances are squared and in data units, not pixels. For a cursor at (2, 3) and a segment
    // from (0, 0) to (4, 0) the closest point is (2, 0), which offers 9.
    nearest.offer(i, dist_sq_to_segment(m->x, m->y, p.source_position_x.get_f32(i),
                                        p.source_position_y.get_f32(i),
                                        p.target_position_x.get_f32(i),
                                        p.target_position_y.get_f32(i)));
  }
  const std::optional<std::size_t> best = nearest.index();
  // Nothing is answered when there are no segments or the filter leaves none.
  if (!best) return std::nullopt;
  return picked_element(p.layer_id, *best,
                        {{"source_x", p.source_position_x}, {"source_y", p.source_position_y},
                         {"target_x", p.target_position_x}, {"target_y", p.target_position_y}});
}

}  // namespace vorla
