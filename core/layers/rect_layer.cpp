#include "core/layers/rect_layer.hpp"

#include <cmath>
#include <cstddef>

#include "core/positioning.hpp"
#include "core/registry.hpp"
#include "core/shader_modules.hpp"
#include "core/viewport.hpp"
#include "platform/failure.hpp"

namespace vorla {

namespace {

LayerRegistration registration("RectLayer", &construct_primitive_layer<RectLayer, RectLayerParams>);

// `RectLayerUniforms` of rect_layer.wgsl.
struct RectUniforms {
  ViewUniforms view;
  FillUniforms fill;
  StrokeUniforms stroke;
};
static_assert(offsetof(RectUniforms, fill) == 160);
static_assert(offsetof(RectUniforms, stroke) == 224);
static_assert(sizeof(RectUniforms) == 304);

// min(a, b) <= v <= max(a, b); a NaN corner gives way to the other (fmin and fmax), so only an
// edge with both corners NaN contains nothing.
bool within(float v, float a, float b) { return std::fmin(a, b) <= v && v <= std::fmax(a, b); }

}  // namespace

// ---- Construction --------------------------------------------------------------------------------

std::unique_ptr<RectLayer> RectLayer::create(ViewParams view, RectLayerParams params) {
  const RectLayerParams& p = params;
  check_stroke_width_unit(p.stroke_width_unit_mode, p.data_unit_mode_x, p.data_unit_mode_y,
                          "line_width_unit_mode");
  const std::size_t n = p.position_x0.size();
  validate_style_len(p, n);
  check_column_len(p.position_y0, "position_y0", "position_x0", n);
  check_column_len(p.position_x1, "position_x1", "position_x0", n);
  check_column_len(p.position_y1, "position_y1", "position_x0", n);
  return std::unique_ptr<RectLayer>(new RectLayer(std::move(view), std::move(params)));
}

// ---- GPU draw ------------------------------------------------------------------------------------

async::Task<void> RectLayer::draw_gpu(const GpuContext& gpu, RenderPass& pass) {
  const PlotArea area = plot_area(view_, params_.bounds);
  if (!area.drawable()) co_return;
  const RectLayerParams& p = params_;
  // Columns past the largest data texture have already ended the call, so n fits 32 bits.
  record_styled_draw(gpu, pass, view_, area, p, "rect_layer.wgsl",
                     {{p.position_x0, "x0 Coordinates Texture", "position_x0_coords"},
                      {p.position_y0, "y0 Coordinates Texture", "position_y0_coords"},
                      {p.position_x1, "x1 Coordinates Texture", "position_x1_coords"},
                      {p.position_y1, "y1 Coordinates Texture", "position_y1_coords"}},
                     RectUniforms{},
                     {"RectLayer BGL", "RectLayer BG", "RectLayer PLD", "RectLayer RPD"},
                     instanced_quads(static_cast<std::uint32_t>(p.position_x0.size())));
  co_return;
}

// ---- SVG draw ------------------------------------------------------------------------------------

async::Task<void> RectLayer::draw_svg(SvgContext& svg) {
  const RectLayerParams& p = params_;
  const PlotArea area = plot_area(view_, p.bounds);
  const float h = area.height;
  const PlotMapping map(view_, area, p.data_unit_mode_x, p.data_unit_mode_y, p.model_matrix);
  const CpuElementStyle style(p);

  const std::size_t n = p.position_x0.size();
  std::vector<two::TwoElement> children;
  children.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!style.included(i)) continue;
    const bool sel = style.selected(i);
    const glm::vec2 a = map.position(p.position_x0.get_f32(i), p.position_y0.get_f32(i));
    const glm::vec2 b = map.position(p.position_x1.get_f32(i), p.position_y1.get_f32(i));

    two::TwoRect rect;
    const float height = std::fabs(b.y - a.y);
    rect.x = std::min(a.x, b.x);
    rect.y = h - std::min(a.y, b.y) - height;
    rect.width = std::fabs(b.x - a.x);
    rect.height = height;
    rect.opacity = 1.0;
    std::optional<CpuStroke> outline = style.stroke(i, sel);
    // Data widths average the two axes; the GPU takes the vertical one alone, and the two agree
    // when the data space is scaled equally on both axes.
    if (outline) outline->width = map.pixels(outline->width, p.stroke_width_unit_mode);
    set_svg_paints(rect, style.fill(i, sel), outline);
    children.emplace_back(rect);
  }
  add_layer_group(svg, area, p.layer_id, std::move(children));
  co_return;
}

// ---- Pick ----------------------------------------------------------------------------------------

std::optional<LayerPickingResult> RectLayer::pick(float screen_x, float screen_y,
                                                  std::optional<DataCoord> data_coord) {
  const RectLayerParams& p = params_;
  // Rectangles in pixel or normalized units are never picked.
  const std::optional<glm::vec2> m =
      pick_data_cursor(view_, p.bounds, p.model_matrix, p.data_unit_mode_x, p.data_unit_mode_y,
                       screen_x, screen_y, data_coord);
  if (!m) return std::nullopt;

  // The last containing rectangle is the one drawn on top.
  std::optional<std::size_t> top;
  for (std::size_t i = 0; i < p.position_x0.size(); ++i) {
    if (!cpu_is_included(p.filtering_criteria, i)) continue;
    if (within(m->x, p.position_x0.get_f32(i), p.position_x1.get_f32(i)) &&
        within(m->y, p.position_y0.get_f32(i), p.position_y1.get_f32(i))) {
      top = i;
    }
  }
  if (!top) return std::nullopt;
  return picked_element(p.layer_id, *top,
                        {{"x0", p.position_x0}, {"y0", p.position_y0}, {"x1", p.position_x1},
                         {"y1", p.position_y1}});
}

}  // namespace vorla
