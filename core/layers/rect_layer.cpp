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
  gpu::vec2f layer_size;
  gpu::mat4x4f camera_view;
  gpu::u32 data_unit_mode_x;
  gpu::u32 data_unit_mode_y;
  gpu::f32 stroke_width;
  gpu::u32 stroke_width_unit_mode;
  gpu::u32 aspect_ratio_mode;
  gpu::u32 aspect_ratio_alignment_mode;
  gpu::mat4x4f model_matrix;
  gpu::u32 fill_color_mode;
  gpu::vec4f fill_color;
  gpu::u32 fill_color_reverse;
  gpu::vec2f fill_color_domain;
  gpu::f32 fill_opacity;
  gpu::u32 stroke_color_mode;
  gpu::vec4f stroke_color;
  gpu::u32 stroke_color_reverse;
  gpu::vec2f stroke_color_domain;
  gpu::f32 stroke_opacity;
  gpu::vec4f background_fill_color;
  gpu::vec4f background_stroke_color;
  gpu::f32 background_fill_opacity;
  gpu::f32 background_stroke_opacity;
  gpu::f32 background_stroke_width;
  gpu::u32 enable_background_fill_color;
  gpu::u32 enable_background_stroke_color;
  gpu::u32 enable_background_fill_opacity;
  gpu::u32 enable_background_stroke_opacity;
  gpu::u32 enable_background_stroke_width;
};
static_assert(offsetof(RectUniforms, camera_view) == 16);
static_assert(offsetof(RectUniforms, stroke_width) == 88);
static_assert(offsetof(RectUniforms, aspect_ratio_alignment_mode) == 100);
static_assert(offsetof(RectUniforms, model_matrix) == 112);
static_assert(offsetof(RectUniforms, fill_color_mode) == 176);
static_assert(offsetof(RectUniforms, fill_color) == 192);
static_assert(offsetof(RectUniforms, fill_color_domain) == 216);
static_assert(offsetof(RectUniforms, fill_opacity) == 224);
static_assert(offsetof(RectUniforms, stroke_color_mode) == 228);
static_assert(offsetof(RectUniforms, stroke_color) == 240);
static_assert(offsetof(RectUniforms, stroke_color_domain) == 264);
static_assert(offsetof(RectUniforms, stroke_opacity) == 272);
static_assert(offsetof(RectUniforms, background_fill_color) == 288);
static_assert(offsetof(RectUniforms, background_stroke_color) == 304);
static_assert(offsetof(RectUniforms, background_fill_opacity) == 320);
static_assert(offsetof(RectUniforms, enable_background_fill_color) == 332);
static_assert(offsetof(RectUniforms, enable_background_stroke_width) == 348);
static_assert(sizeof(RectUniforms) == 352);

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
  if (p.fill_color) p.fill_color->validate_len(n);
  if (p.fill_opacity) p.fill_opacity->validate_len(n);
  if (p.stroke_color) p.stroke_color->validate_len(n);
  if (p.stroke_width) p.stroke_width->validate_len(n);
  if (p.stroke_opacity) p.stroke_opacity->validate_len(n);
  for (const auto& c : p.selection_criteria) c.validate_len(n);
  for (const auto& c : p.filtering_criteria) c.validate_len(n);
  check_column_len(p.position_y0, "position_y0", "position_x0", n);
  check_column_len(p.position_x1, "position_x1", "position_x0", n);
  check_column_len(p.position_y1, "position_y1", "position_x0", n);
  return std::unique_ptr<RectLayer>(new RectLayer(std::move(view), std::move(params)));
}

async::Task<PrepareResult> RectLayer::prepare(const GpuContext*) { co_return 0; }

// ---- GPU draw ------------------------------------------------------------------------------------

async::Task<void> RectLayer::draw_gpu(const GpuContext& gpu, RenderPass& pass) {
  const PlotArea area = plot_area(view_, params_.bounds);
  if (!area.drawable()) co_return;
  const RectLayerParams& p = params_;
  WGPUDevice device = gpu.device.get();
  WGPUQueue queue = gpu.queue.get();
  constexpr WGPUShaderStage kVertex = WGPUShaderStage_Vertex;
  constexpr WGPUShaderStage kFragment = WGPUShaderStage_Fragment;

  // The order of preparation decides the binding indices the shader text refers to.
  PrimitiveBindings bindings;
  DataTexture x0 = create_data_texture(p.position_x0, device, queue, "x0 Coordinates Texture");
  DataTexture y0 = create_data_texture(p.position_y0, device, queue, "y0 Coordinates Texture");
  DataTexture x1 = create_data_texture(p.position_x1, device, queue, "x1 Coordinates Texture");
  DataTexture y1 = create_data_texture(p.position_y1, device, queue, "y1 Coordinates Texture");
  for (const DataTexture* t : {&x0, &y0, &x1, &y1}) {
    bindings.add_texture(t->view, sample_type_of(t->kind), kVertex);
  }
  PreparedColorMode fill =
      bindings.bind(kFragment, prepare_color_mode, device, queue, p.fill_color);
  PreparedColorMode stroke =
      bindings.bind(kFragment, prepare_stroke_color, device, queue, p.stroke_color);
  PreparedScalarMode stroke_width = bindings.bind(kVertex, prepare_stroke_width_mode, device, queue,
                                                  width_or_no_outline(p.stroke_width));
  PreparedScalarMode fill_opacity =
      bindings.bind(kFragment, prepare_fill_opacity_mode, device, queue, p.fill_opacity);
  PreparedScalarMode stroke_opacity =
      bindings.bind(kFragment, prepare_stroke_opacity_mode, device, queue, p.stroke_opacity);
  const PreparedPrimitiveCriteria criteria = prepare_primitive_criteria(
      device, queue, p.filtering_criteria, p.selection_criteria, bindings);

  ShaderBuilder builder(embedded_wgsl("rect_layer.wgsl"));
  builder.define_library()
      .inject_dtype("position_x0_coords", scalar_type_of(x0.kind))
      .inject_dtype("position_y0_coords", scalar_type_of(y0.kind))
      .inject_dtype("position_x1_coords", scalar_type_of(x1.kind))
      .inject_dtype("position_y1_coords", scalar_type_of(y1.kind))
      .define("flat_texel_coord", wgsl_flat_texel_coord())
      .define("fill_color_module", fill.wgsl)
      .define("stroke_color_module", stroke.wgsl)
      .define("stroke_width_module", stroke_width.wgsl)
      .define("fill_opacity_module", fill_opacity.wgsl)
      .define("stroke_opacity_module", stroke_opacity.wgsl)
      .define("filtering_module", criteria.filtering.wgsl)
      .define("selection_module", criteria.selection.wgsl);
  webgpu::ShaderModule shader = create_shader_module(device, "rect_layer.wgsl", std::move(builder));

  RectUniforms u{};
  write_view_uniforms(u, area, view_, p.data_unit_mode_x, p.data_unit_mode_y, p.model_matrix);
  u.stroke_width = stroke_width.value;
  u.stroke_width_unit_mode = static_cast<gpu::u32>(p.stroke_width_unit_mode);
  write_color_uniforms({u.fill_color_mode, u.fill_color, u.fill_color_reverse, u.fill_color_domain},
                       fill);
  u.fill_opacity = fill_opacity.value;
  write_color_uniforms(
      {u.stroke_color_mode, u.stroke_color, u.stroke_color_reverse, u.stroke_color_domain}, stroke);
  u.stroke_opacity = stroke_opacity.value;
  u.background_fill_color = background_color_uniform(p.background_fill_color);
  u.background_stroke_color = background_color_uniform(p.background_stroke_color);
  u.background_fill_opacity = p.background_fill_opacity.value_or(0.0f);
  u.background_stroke_opacity = p.background_stroke_opacity.value_or(0.0f);
  u.background_stroke_width = p.background_stroke_width.value_or(0.0f);
  u.enable_background_fill_color = p.enable_background_fill_color ? 1u : 0u;
  u.enable_background_stroke_color = p.enable_background_stroke_color ? 1u : 0u;
  u.enable_background_fill_opacity =
      background_number_flag(p.enable_background_fill_opacity, p.background_fill_opacity);
  u.enable_background_stroke_opacity =
      background_number_flag(p.enable_background_stroke_opacity, p.background_stroke_opacity);
  u.enable_background_stroke_width =
      background_number_flag(p.enable_background_stroke_width, p.background_stroke_width);

  // Columns past the largest data texture have already ended the call, so n fits 32 bits.
  const auto n = static_cast<std::uint32_t>(p.position_x0.size());
  const PrimitiveLabels labels{"RectLayer BGL", "RectLayer BG", "RectLayer PLD", "RectLayer RPD"};
  record_primitive_draw(gpu, pass, area, labels, uniform_record(gpu, u), bindings,
                        std::move(shader),
                        instanced_quads(n));
  co_return;
}

// ---- SVG draw ------------------------------------------------------------------------------------

async::Task<void> RectLayer::draw_svg(SvgContext& svg) {
  const RectLayerParams& p = params_;
  const PlotArea area = plot_area(view_, p.bounds);
  const float w = area.width;
  const float h = area.height;
  const glm::mat4 camera = matrix_or_identity(view_.camera_view);
  const std::optional<glm::mat4> model = optional_model_matrix(p.model_matrix);
  const auto ar = view_.aspect_ratio_mode;
  const auto al = view_.aspect_ratio_alignment_mode;
  const std::array<float, 2> fill_domain = color_domain(p.fill_color);
  const std::array<float, 2> stroke_domain = color_domain(p.stroke_color);

  auto position = [&](float x, float y) {
    return get_point_position(camera, p.data_unit_mode_x, p.data_unit_mode_y, ar, al, model, x, y,
                              w, h);
  };
  // An outline width in pixels. Data widths average the two axes; the GPU takes the vertical one
  // alone, and the two agree when the data space is scaled equally on both axes.
  auto to_pixels = [&](float value) -> float {
    if (p.stroke_width_unit_mode == UnitsMode::Normalized) return value * h;
    if (p.stroke_width_unit_mode == UnitsMode::Data) {
      const glm::vec2 s = get_point_size(camera, UnitsMode::Data, UnitsMode::Data, ar, al, model,
                                         value, value, w, h);
      return (std::fabs(s.x) + std::fabs(s.y)) * 0.5f;
    }
    return value;
  };

  const std::size_t n = p.position_x0.size();
  std::vector<two::TwoElement> children;
  children.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!cpu_is_included(p.filtering_criteria, i)) continue;
    const bool sel = cpu_is_included(p.selection_criteria, i);
    const glm::vec2 a = position(p.position_x0.get_f32(i), p.position_y0.get_f32(i));
    const glm::vec2 b = position(p.position_x1.get_f32(i), p.position_y1.get_f32(i));

    two::TwoRect rect;
    const float height = std::fabs(b.y - a.y);
    rect.x = std::min(a.x, b.x);
    rect.y = h - std::min(a.y, b.y) - height;
    rect.width = std::fabs(b.x - a.x);
    rect.height = height;
    rect.opacity = 1.0;
    rect.fill = own_or_background_color(p.fill_color, i, fill_domain, sel,
                                        p.enable_background_fill_color, p.background_fill_color);
    rect.fill_opacity =
        own_or_background(p.fill_opacity ? cpu_opacity(*p.fill_opacity, i) : 1.0f, sel,
                          p.enable_background_fill_opacity, p.background_fill_opacity);

    const bool background_width =
        !sel && p.enable_background_stroke_width && p.background_stroke_width.has_value();
    if (background_width || p.stroke_width) {
      const float width =
          background_width ? *p.background_stroke_width : cpu_size(*p.stroke_width, i);
      rect.stroke_width = to_pixels(width);
      rect.stroke = own_or_background_color(p.stroke_color, i, stroke_domain, sel,
                                            p.enable_background_stroke_color,
                                            p.background_stroke_color);
      rect.stroke_opacity =
          own_or_background(p.stroke_opacity ? cpu_opacity(*p.stroke_opacity, i) : 1.0f, sel,
                            p.enable_background_stroke_opacity, p.background_stroke_opacity);
    }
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
  if (p.data_unit_mode_x != UnitsMode::Data || p.data_unit_mode_y != UnitsMode::Data) {
    return std::nullopt;
  }
  if (data_coord && !std::holds_alternative<TwoD>(*data_coord)) return std::nullopt;
  const std::size_t n = p.position_x0.size();
  if (n == 0) return std::nullopt;
  const std::optional<glm::vec2> m =
      pick_model_position(view_, p.bounds, p.model_matrix, screen_x, screen_y, data_coord);
  if (!m) return std::nullopt;

  // The last containing rectangle is the one drawn on top.
  std::optional<std::size_t> top;
  for (std::size_t i = 0; i < n; ++i) {
    if (!cpu_is_included(p.filtering_criteria, i)) continue;
    if (within(m->x, p.position_x0.get_f32(i), p.position_x1.get_f32(i)) &&
        within(m->y, p.position_y0.get_f32(i), p.position_y1.get_f32(i))) {
      top = i;
    }
  }
  if (!top) return std::nullopt;
  LayerPickingResult result;
  result.layer_id = p.layer_id;
  result.info["index"] = std::to_string(*top);
  result.info["x0"] = p.position_x0.format_element(*top);
  result.info["y0"] = p.position_y0.format_element(*top);
  result.info["x1"] = p.position_x1.format_element(*top);
  result.info["y1"] = p.position_y1.format_element(*top);
  return result;
}

}  // namespace vorla
