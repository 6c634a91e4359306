#include "core/layers/point_layer.hpp"

#include <cmath>
#include <cstddef>

#include "core/positioning.hpp"
#include "core/registry.hpp"
#include "core/shader_modules.hpp"
#include "core/viewport.hpp"
#include "platform/failure.hpp"

namespace vorla {

namespace {

LayerRegistration registration("PointLayer",
                               &construct_primitive_layer<PointLayer, PointLayerParams>);

// `PointLayerUniforms` of point_layer.wgsl.
struct PointUniforms {
  gpu::vec2f layer_size;
  gpu::mat4x4f camera_view;
  gpu::u32 data_unit_mode_x;
  gpu::u32 data_unit_mode_y;
  gpu::f32 point_radius;
  gpu::u32 point_radius_unit_mode_x;
  gpu::u32 point_radius_unit_mode_y;
  gpu::u32 point_shape_mode;
  gpu::f32 fill_opacity;
  gpu::u32 aspect_ratio_mode;
  gpu::u32 aspect_ratio_alignment_mode;
  gpu::mat4x4f model_matrix;
  gpu::u32 fill_color_mode;
  gpu::vec4f fill_color;
  gpu::u32 fill_color_reverse;
  gpu::vec2f fill_color_domain;
  gpu::f32 stroke_width;
  gpu::u32 stroke_width_unit_mode;
  gpu::u32 stroke_color_mode;
  gpu::vec4f stroke_color;
  gpu::u32 stroke_color_reverse;
  gpu::vec2f stroke_color_domain;
  gpu::f32 stroke_opacity;
  gpu::vec4f background_fill_color;
  gpu::vec4f background_stroke_color;
  gpu::f32 background_fill_opacity;
  gpu::f32 background_stroke_opacity;
  gpu::f32 background_point_radius;
  gpu::f32 background_stroke_width;
  gpu::u32 enable_background_fill_color;
  gpu::u32 enable_background_stroke_color;
  gpu::u32 enable_background_fill_opacity;
  gpu::u32 enable_background_stroke_opacity;
  gpu::u32 enable_background_point_radius;
  gpu::u32 enable_background_stroke_width;
};
static_assert(offsetof(PointUniforms, camera_view) == 16);
static_assert(offsetof(PointUniforms, point_radius) == 88);
static_assert(offsetof(PointUniforms, aspect_ratio_alignment_mode) == 112);
static_assert(offsetof(PointUniforms, model_matrix) == 128);
static_assert(offsetof(PointUniforms, fill_color_mode) == 192);
static_assert(offsetof(PointUniforms, fill_color) == 208);
static_assert(offsetof(PointUniforms, fill_color_domain) == 232);
static_assert(offsetof(PointUniforms, stroke_width) == 240);
static_assert(offsetof(PointUniforms, stroke_color) == 256);
static_assert(offsetof(PointUniforms, stroke_color_domain) == 280);
static_assert(offsetof(PointUniforms, stroke_opacity) == 288);
static_assert(offsetof(PointUniforms, background_fill_color) == 304);
static_assert(offsetof(PointUniforms, background_stroke_color) == 320);
static_assert(offsetof(PointUniforms, background_fill_opacity) == 336);
static_assert(offsetof(PointUniforms, enable_background_fill_color) == 352);
static_assert(offsetof(PointUniforms, enable_background_stroke_width) == 372);
static_assert(sizeof(PointUniforms) == 384);

}  // namespace

// ---- Construction --------------------------------------------------------------------------------

std::unique_ptr<PointLayer> PointLayer::create(ViewParams view, PointLayerParams params) {
  const PointLayerParams& p = params;
  if (p.point_radius_unit_mode_x != p.point_radius_unit_mode_y) {
    throw Failure(
        "point_radius_unit_mode must be the same for X and Y axes. Please reach out if you need "
        "ellipse support");
  }
  const std::size_t n = p.position_x.size();
  if (p.fill_color) p.fill_color->validate_len(n);
  if (p.fill_opacity) p.fill_opacity->validate_len(n);
  if (p.point_radius) p.point_radius->validate_len(n);
  if (p.stroke_color) p.stroke_color->validate_len(n);
  if (p.stroke_width) p.stroke_width->validate_len(n);
  if (p.stroke_opacity) p.stroke_opacity->validate_len(n);
  for (const auto& c : p.selection_criteria) c.validate_len(n);
  for (const auto& c : p.filtering_criteria) c.validate_len(n);
  check_column_len(p.position_y, "position_y", "position_x", n);
  return std::unique_ptr<PointLayer>(new PointLayer(std::move(view), std::move(params)));
}

async::Task<PrepareResult> PointLayer::prepare(const GpuContext*) { co_return 0; }

// ---- GPU draw ------------------------------------------------------------------------------------

async::Task<void> PointLayer::draw_gpu(const GpuContext& gpu, RenderPass& pass) {
  const PlotArea area = plot_area(view_, params_.bounds);
  if (!area.drawable()) co_return;
  const PointLayerParams& p = params_;
  WGPUDevice device = gpu.device.get();
  WGPUQueue queue = gpu.queue.get();
  constexpr WGPUShaderStage kVertex = WGPUShaderStage_Vertex;
  constexpr WGPUShaderStage kFragment = WGPUShaderStage_Fragment;

  // The order of preparation decides the binding indices the shader text refers to.
  PrimitiveBindings bindings;
  DataTexture x = create_data_texture(p.position_x, device, queue, "X Coordinates Texture");
  DataTexture y = create_data_texture(p.position_y, device, queue, "Y Coordinates Texture");
  bindings.add_texture(x.view, sample_type_of(x.kind), kVertex);
  bindings.add_texture(y.view, sample_type_of(y.kind), kVertex);
  PreparedColorMode fill =
      bindings.bind(kFragment, prepare_color_mode, device, queue, p.fill_color);
  PreparedColorMode stroke =
      bindings.bind(kFragment, prepare_stroke_color, device, queue, p.stroke_color);
  PreparedScalarMode radius =
      bindings.bind(kVertex, prepare_point_radius_mode, device, queue, p.point_radius);
  PreparedScalarMode stroke_width = bindings.bind(kVertex, prepare_stroke_width_mode, device, queue,
                                                  width_or_no_outline(p.stroke_width));
  PreparedScalarMode fill_opacity =
      bindings.bind(kFragment, prepare_fill_opacity_mode, device, queue, p.fill_opacity);
  PreparedScalarMode stroke_opacity =
      bindings.bind(kFragment, prepare_stroke_opacity_mode, device, queue, p.stroke_opacity);
  const PreparedPrimitiveCriteria criteria = prepare_primitive_criteria(
      device, queue, p.filtering_criteria, p.selection_criteria, bindings);

  ShaderBuilder builder(embedded_wgsl("point_layer.wgsl"));
  builder.define_library()
      .inject_dtype("x_coords", scalar_type_of(x.kind))
      .inject_dtype("y_coords", scalar_type_of(y.kind))
      .define("flat_texel_coord", wgsl_flat_texel_coord())
      .define("fill_color_module", fill.wgsl)
      .define("stroke_color_module", stroke.wgsl)
      .define("size_module", radius.wgsl)
      .define("stroke_width_module", stroke_width.wgsl)
      .define("fill_opacity_module", fill_opacity.wgsl)
      .define("stroke_opacity_module", stroke_opacity.wgsl)
      .define("filtering_module", criteria.filtering.wgsl)
      .define("selection_module", criteria.selection.wgsl);
  webgpu::ShaderModule shader =
      create_shader_module(device, "point_layer.wgsl", std::move(builder));

  PointUniforms u{};
  write_view_uniforms(u, area, view_, p.data_unit_mode_x, p.data_unit_mode_y, p.model_matrix);
  u.point_radius = radius.value;
  u.point_radius_unit_mode_x = static_cast<gpu::u32>(p.point_radius_unit_mode_x);
  u.point_radius_unit_mode_y = static_cast<gpu::u32>(p.point_radius_unit_mode_y);
  u.point_shape_mode = static_cast<gpu::u32>(p.point_shape_mode);
  u.fill_opacity = fill_opacity.value;
  write_color_uniforms({u.fill_color_mode, u.fill_color, u.fill_color_reverse, u.fill_color_domain},
                       fill);
  u.stroke_width = stroke_width.value;
  u.stroke_width_unit_mode = static_cast<gpu::u32>(p.stroke_width_unit_mode);
  write_color_uniforms(
      {u.stroke_color_mode, u.stroke_color, u.stroke_color_reverse, u.stroke_color_domain}, stroke);
  u.stroke_opacity = stroke_opacity.value;
  u.background_fill_color = background_color_uniform(p.background_fill_color);
  u.background_stroke_color = background_color_uniform(p.background_stroke_color);
  u.background_fill_opacity = p.background_fill_opacity.value_or(0.0f);
  u.background_stroke_opacity = p.background_stroke_opacity.value_or(0.0f);
  u.background_point_radius = p.background_point_radius.value_or(0.0f);
  u.background_stroke_width = p.background_stroke_width.value_or(0.0f);
  u.enable_background_fill_color = p.enable_background_fill_color ? 1u : 0u;
  u.enable_background_stroke_color = p.enable_background_stroke_color ? 1u : 0u;
  u.enable_background_fill_opacity =
      background_number_flag(p.enable_background_fill_opacity, p.background_fill_opacity);
  u.enable_background_stroke_opacity =
      background_number_flag(p.enable_background_stroke_opacity, p.background_stroke_opacity);
  u.enable_background_point_radius =
      background_number_flag(p.enable_background_point_radius, p.background_point_radius);
  u.enable_background_stroke_width =
      background_number_flag(p.enable_background_stroke_width, p.background_stroke_width);

  // Columns past the largest data texture have already ended the call, so n fits 32 bits.
  const auto n = static_cast<std::uint32_t>(p.position_x.size());
  record_primitive_draw(gpu, pass, area, PrimitiveLabels{"PointLayer BGL", "PointLayer BG"},
                        uniform_record(gpu, u), bindings, std::move(shader),
                        instanced_quads(n));
  co_return;
}

// ---- SVG draw ------------------------------------------------------------------------------------

async::Task<void> PointLayer::draw_svg(SvgContext& svg) {
  const PointLayerParams& p = params_;
  const PlotArea area = plot_area(view_, p.bounds);
  const float w = area.width;
  const float h = area.height;
  const glm::mat4 camera = matrix_or_identity(view_.camera_view);
  const std::optional<glm::mat4> model = optional_model_matrix(p.model_matrix);
  const auto ar = view_.aspect_ratio_mode;
  const auto al = view_.aspect_ratio_alignment_mode;
  const std::array<float, 2> fill_domain = color_domain(p.fill_color);
  const std::array<float, 2> stroke_domain = color_domain(p.stroke_color);

  // A size in pixels: data sizes through the same map as the GPU's, averaged over the two axes.
  auto to_pixels = [&](float value, UnitsMode unit) -> float {
    if (unit == UnitsMode::Normalized) return value * h;
    if (unit == UnitsMode::Data) {
      const glm::vec2 s = get_point_size(camera, UnitsMode::Data, UnitsMode::Data, ar, al, model,
                                         value, value, w, h);
      return (std::fabs(s.x) + std::fabs(s.y)) / 2.0f;
    }
    return value;
  };

  const std::size_t n = p.position_x.size();
  std::vector<two::TwoElement> children;
  children.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!cpu_is_included(p.filtering_criteria, i)) continue;
    const bool sel = cpu_is_included(p.selection_criteria, i);
    const glm::vec2 pos = get_point_position(camera, p.data_unit_mode_x, p.data_unit_mode_y, ar, al,
                                             model, p.position_x.get_f32(i),
                                             p.position_y.get_f32(i), w, h);

    const float r = own_or_background(p.point_radius ? cpu_size(*p.point_radius, i) : 1.0f, sel,
                                    p.enable_background_point_radius, p.background_point_radius);
    const float fo = own_or_background(p.fill_opacity ? cpu_opacity(*p.fill_opacity, i) : 1.0f, sel,
                                     p.enable_background_fill_opacity, p.background_fill_opacity);
    const float radius = to_pixels(r, p.point_radius_unit_mode_x);
    const two::TwoColor fill =
        own_or_background_color(p.fill_color, i, fill_domain, sel, p.enable_background_fill_color,
                                p.background_fill_color);

    const bool background_width =
        !sel && p.enable_background_stroke_width && p.background_stroke_width.has_value();
    std::optional<two::TwoColor> stroke;
    float s = 0.0f;
    float so = 1.0f;
    if (p.stroke_width || background_width) {
      const float width =
          background_width ? *p.background_stroke_width : cpu_size(*p.stroke_width, i);
      s = to_pixels(width, p.stroke_width_unit_mode);
      stroke = own_or_background_color(p.stroke_color, i, stroke_domain, sel,
                                       p.enable_background_stroke_color,
                                       p.background_stroke_color);
      so = own_or_background(p.stroke_opacity ? cpu_opacity(*p.stroke_opacity, i) : 1.0f, sel,
                           p.enable_background_stroke_opacity, p.background_stroke_opacity);
    }

    const double cx = pos.x;
    const double cy = static_cast<double>(h - pos.y);
    // An outline at least as wide as the diameter covers the whole point on the GPU; SVG would
    // shrink the shape to nothing, so the point is written as a full shape in the stroke colour.
    if (stroke && s > 0.0f && s >= 2.0f * radius) {
      if (p.point_shape_mode == PointShapeMode::Circle) {
        two::TwoCircle c;
        c.cx = cx;
        c.cy = cy;
        c.r = std::max(radius, 0.0f);
        c.fill = stroke;
        c.fill_opacity = so;
        children.emplace_back(c);
      } else {
        two::TwoRect q;
        q.x = cx - radius;
        q.y = cy - radius;
        q.width = q.height = std::max(2.0f * radius, 0.0f);
        q.fill = stroke;
        q.fill_opacity = so;
        children.emplace_back(q);
      }
      continue;
    }
    if (p.point_shape_mode == PointShapeMode::Circle) {
      two::TwoCircle c;
      c.cx = cx;
      c.cy = cy;
      c.r = std::max(radius - s / 2.0f, 0.0f);
      c.fill = fill;
      c.fill_opacity = fo;
      c.stroke = stroke;
      c.stroke_width = s;
      c.stroke_opacity = so;
      children.emplace_back(c);
    } else {
      two::TwoRect q;
      q.x = static_cast<double>(pos.x - radius + s / 2.0f);
      q.y = static_cast<double>(h - pos.y - radius + s / 2.0f);
      q.width = q.height = std::max(2.0f * radius - s, 0.0f);
      q.fill = fill;
      q.fill_opacity = fo;
      q.stroke = stroke;
      q.stroke_width = s;
      q.stroke_opacity = so;
      children.emplace_back(q);
    }
  }
  add_layer_group(svg, area, p.layer_id, std::move(children));
  co_return;
}

// ---- Pick ----------------------------------------------------------------------------------------

std::optional<LayerPickingResult> PointLayer::pick(float screen_x, float screen_y,
                                                   std::optional<DataCoord> data_coord) {
  const PointLayerParams& p = params_;
  const std::size_t n = p.position_x.size();
  if (n == 0) return std::nullopt;
  NearestElement nearest;
  // Whole columns as 32-bit floats (views for Float32 columns), the values get_f32 would give.
  const NumericData::F32 x = p.position_x.as_f32();
  const NumericData::F32 y = p.position_y.as_f32();

  if (p.data_unit_mode_x == UnitsMode::Data && p.data_unit_mode_y == UnitsMode::Data) {
    if (data_coord && std::holds_alternative<ThreeD>(*data_coord)) return std::nullopt;
    const std::optional<glm::vec2> m =
        pick_model_position(view_, p.bounds, p.model_matrix, screen_x, screen_y, data_coord);
    if (!m) return std::nullopt;
    for (std::size_t i = 0; i < n; ++i) {
      if (!cpu_is_included(p.filtering_criteria, i)) continue;
      const float dx = x[i] - m->x;
      const float dy = y[i] - m->y;
      nearest.offer(i, dx * dx + dy * dy);
    }
  } else {
    const PlotArea area = plot_area(view_, p.bounds);
    const float ys = screen_y - area.bottom;
    if (ys < 0.0f || ys > area.height) return std::nullopt;
    const float xs = screen_x - area.left;
    if (xs < 0.0f || xs > area.width) return std::nullopt;
    const glm::mat4 camera = matrix_or_identity(view_.camera_view);
    const std::optional<glm::mat4> model = optional_model_matrix(p.model_matrix);
    for (std::size_t i = 0; i < n; ++i) {
      if (!cpu_is_included(p.filtering_criteria, i)) continue;
      const glm::vec2 pos = get_point_position(
          camera, p.data_unit_mode_x, p.data_unit_mode_y, view_.aspect_ratio_mode,
          view_.aspect_ratio_alignment_mode, model, x[i], y[i], area.width, area.height);
      const float dy = pos.y - ys;
      const float dx = pos.x - xs;
      nearest.offer(i, dy * dy + dx * dx);
    }
  }

  const std::optional<std::size_t> best = nearest.index();
  if (!best) return std::nullopt;
  LayerPickingResult result;
  result.layer_id = p.layer_id;
  result.info["index"] = std::to_string(*best);
  result.info["x"] = p.position_x.format_element(*best);
  result.info["y"] = p.position_y.format_element(*best);
  return result;
}

}  // namespace vorla
