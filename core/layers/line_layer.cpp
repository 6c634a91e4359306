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
  gpu::vec2f layer_size;
  gpu::mat4x4f camera_view;
  gpu::u32 data_unit_mode_x;
  gpu::u32 data_unit_mode_y;
  gpu::f32 stroke_width;
  gpu::u32 stroke_width_unit_mode;
  gpu::f32 stroke_opacity;
  gpu::u32 aspect_ratio_mode;
  gpu::u32 aspect_ratio_alignment_mode;
  gpu::mat4x4f model_matrix;
  gpu::u32 stroke_color_mode;
  gpu::vec4f stroke_color;
  gpu::u32 stroke_color_reverse;
  gpu::vec2f stroke_color_domain;
  gpu::vec4f background_stroke_color;
  gpu::f32 background_stroke_opacity;
  gpu::f32 background_stroke_width;
  gpu::u32 enable_background_stroke_color;
  gpu::u32 enable_background_stroke_opacity;
  gpu::u32 enable_background_stroke_width;
};
static_assert(offsetof(LineUniforms, camera_view) == 16);
static_assert(offsetof(LineUniforms, stroke_width) == 88);
static_assert(offsetof(LineUniforms, aspect_ratio_alignment_mode) == 104);
static_assert(offsetof(LineUniforms, model_matrix) == 112);
static_assert(offsetof(LineUniforms, stroke_color_mode) == 176);
static_assert(offsetof(LineUniforms, stroke_color) == 192);
static_assert(offsetof(LineUniforms, stroke_color_domain) == 216);
static_assert(offsetof(LineUniforms, background_stroke_color) == 224);
static_assert(offsetof(LineUniforms, background_stroke_opacity) == 240);
static_assert(offsetof(LineUniforms, enable_background_stroke_width) == 256);
static_assert(sizeof(LineUniforms) == 272);

}  // namespace

// ---- Construction --------------------------------------------------------------------------------

std::unique_ptr<LineLayer> LineLayer::create(ViewParams view, LineLayerParams params) {
  const LineLayerParams& p = params;
  check_stroke_width_unit(p.stroke_width_unit_mode, p.data_unit_mode_x, p.data_unit_mode_y,
                          "stroke_width_unit_mode");
  const std::size_t n = p.source_position_x.size();
  if (p.stroke_color) p.stroke_color->validate_len(n);
  if (p.stroke_width) p.stroke_width->validate_len(n);
  if (p.stroke_opacity) p.stroke_opacity->validate_len(n);
  for (const auto& c : p.selection_criteria) c.validate_len(n);
  for (const auto& c : p.filtering_criteria) c.validate_len(n);
  check_column_len(p.source_position_y, "source_position_y", "source_position_x", n);
  check_column_len(p.target_position_x, "target_position_x", "source_position_x", n);
  check_column_len(p.target_position_y, "target_position_y", "source_position_x", n);
  return std::unique_ptr<LineLayer>(new LineLayer(std::move(view), std::move(params)));
}

async::Task<PrepareResult> LineLayer::prepare(const GpuContext*) { co_return 0; }

// ---- GPU draw ------------------------------------------------------------------------------------

async::Task<void> LineLayer::draw_gpu(const GpuContext& gpu, RenderPass& pass) {
  const PlotArea area = plot_area(view_, params_.bounds);
  if (!area.drawable()) co_return;
  const LineLayerParams& p = params_;
  WGPUDevice device = gpu.device.get();
  WGPUQueue queue = gpu.queue.get();
  constexpr WGPUShaderStage kVertex = WGPUShaderStage_Vertex;
  constexpr WGPUShaderStage kFragment = WGPUShaderStage_Fragment;

  // The order of preparation decides the binding indices the shader text refers to.
  PrimitiveBindings bindings;
  DataTexture sx =
      create_data_texture(p.source_position_x, device, queue, "Source X Coordinates Texture");
  DataTexture sy =
      create_data_texture(p.source_position_y, device, queue, "Source Y Coordinates Texture");
  DataTexture tx =
      create_data_texture(p.target_position_x, device, queue, "Target X Coordinates Texture");
  DataTexture ty =
      create_data_texture(p.target_position_y, device, queue, "Target Y Coordinates Texture");
  for (const DataTexture* t : {&sx, &sy, &tx, &ty}) {
    bindings.add_texture(t->view, sample_type_of(t->kind), kVertex);
  }
  PreparedColorMode stroke =
      bindings.bind(kFragment, prepare_stroke_color, device, queue, p.stroke_color);
  PreparedScalarMode width =
      bindings.bind(kVertex, prepare_stroke_width_mode, device, queue, p.stroke_width);
  PreparedScalarMode opacity =
      bindings.bind(kFragment, prepare_stroke_opacity_mode, device, queue, p.stroke_opacity);
  const PreparedPrimitiveCriteria criteria = prepare_primitive_criteria(
      device, queue, p.filtering_criteria, p.selection_criteria, bindings);

  ShaderBuilder builder(embedded_wgsl("line_layer.wgsl"));
  builder.define_library()
      .inject_dtype("source_x_coords", scalar_type_of(sx.kind))
      .inject_dtype("source_y_coords", scalar_type_of(sy.kind))
      .inject_dtype("target_x_coords", scalar_type_of(tx.kind))
      .inject_dtype("target_y_coords", scalar_type_of(ty.kind))
      .define("flat_texel_coord", wgsl_flat_texel_coord())
      .define("stroke_color_module", stroke.wgsl)
      .define("stroke_width_module", width.wgsl)
      .define("stroke_opacity_module", opacity.wgsl)
      .define("filtering_module", criteria.filtering.wgsl)
      .define("selection_module", criteria.selection.wgsl);
  webgpu::ShaderModule shader = create_shader_module(device, "line_layer.wgsl", std::move(builder));

  LineUniforms u{};
  write_view_uniforms(u, area, view_, p.data_unit_mode_x, p.data_unit_mode_y, p.model_matrix);
  u.stroke_width = width.value;
  u.stroke_width_unit_mode = static_cast<gpu::u32>(p.stroke_width_unit_mode);
  u.stroke_opacity = opacity.value;
  write_color_uniforms(
      {u.stroke_color_mode, u.stroke_color, u.stroke_color_reverse, u.stroke_color_domain}, stroke);
  u.background_stroke_color = background_color_uniform(p.background_stroke_color);
  u.background_stroke_opacity = p.background_stroke_opacity.value_or(0.0f);
  u.background_stroke_width = p.background_stroke_width.value_or(0.0f);
  u.enable_background_stroke_color = p.enable_background_stroke_color ? 1u : 0u;
  u.enable_background_stroke_opacity =
      background_number_flag(p.enable_background_stroke_opacity, p.background_stroke_opacity);
  u.enable_background_stroke_width =
      background_number_flag(p.enable_background_stroke_width, p.background_stroke_width);

  // Columns past the largest data texture have already ended the call, so n fits 32 bits.
  const auto n = static_cast<std::uint32_t>(p.source_position_x.size());
  const PrimitiveLabels labels{"LineLayer BGL", "LineLayer BG", "LineLayer PLD", "LineLayer RPD"};
  record_primitive_draw(gpu, pass, area, labels, uniform_record(gpu, u), bindings,
                        std::move(shader),
                        instanced_quads(n));
  co_return;
}

// ---- SVG draw ------------------------------------------------------------------------------------

async::Task<void> LineLayer::draw_svg(SvgContext& svg) {
  const LineLayerParams& p = params_;
  const PlotArea area = plot_area(view_, p.bounds);
  const float w = area.width;
  const float h = area.height;
  const glm::mat4 camera = matrix_or_identity(view_.camera_view);
  const std::optional<glm::mat4> model = optional_model_matrix(p.model_matrix);
  const auto ar = view_.aspect_ratio_mode;
  const auto al = view_.aspect_ratio_alignment_mode;
  const std::array<float, 2> domain = color_domain(p.stroke_color);

  auto position = [&](float x, float y) {
    return get_point_position(camera, p.data_unit_mode_x, p.data_unit_mode_y, ar, al, model, x, y,
                              w, h);
  };
  // A width in pixels. Data widths take the vertical extent alone, as the GPU does.
  auto to_pixels = [&](float value) -> float {
    if (p.stroke_width_unit_mode == UnitsMode::Normalized) return value * h;
    if (p.stroke_width_unit_mode == UnitsMode::Data) {
      const glm::vec2 s = get_point_size(camera, UnitsMode::Data, UnitsMode::Data, ar, al, model,
                                         value, value, w, h);
      return std::fabs(s.y);
    }
    return value;
  };

  const std::size_t n = p.source_position_x.size();
  std::vector<two::TwoElement> children;
  children.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!cpu_is_included(p.filtering_criteria, i)) continue;
    const bool sel = cpu_is_included(p.selection_criteria, i);
    const glm::vec2 s = position(p.source_position_x.get_f32(i), p.source_position_y.get_f32(i));
    const glm::vec2 t = position(p.target_position_x.get_f32(i), p.target_position_y.get_f32(i));
    const float width =
        own_or_background(p.stroke_width ? cpu_size(*p.stroke_width, i) : 1.0f, sel,
                          p.enable_background_stroke_width, p.background_stroke_width);
    const float opacity =
        own_or_background(p.stroke_opacity ? cpu_opacity(*p.stroke_opacity, i) : 1.0f, sel,
                          p.enable_background_stroke_opacity, p.background_stroke_opacity);

    two::TwoLine line;
    line.x1 = s.x;
    line.y1 = static_cast<double>(h - s.y);
    line.x2 = t.x;
    line.y2 = static_cast<double>(h - t.y);
    line.stroke = own_or_background_color(p.stroke_color, i, domain, sel,
                                          p.enable_background_stroke_color,
                                          p.background_stroke_color);
    line.stroke_width = to_pixels(width);
    line.opacity = opacity;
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
  if (p.data_unit_mode_x != UnitsMode::Data || p.data_unit_mode_y != UnitsMode::Data) {
    return std::nullopt;
  }
  if (data_coord && !std::holds_alternative<TwoD>(*data_coord)) return std::nullopt;
  const std::size_t n = p.source_position_x.size();
  if (n == 0) return std::nullopt;
  const std::optional<glm::vec2> m =
      pick_model_position(view_, p.bounds, p.model_matrix, screen_x, screen_y, data_coord);
  if (!m) return std::nullopt;

  NearestElement nearest;
  for (std::size_t i = 0; i < n; ++i) {
    if (!cpu_is_included(p.filtering_criteria, i)) continue;
    nearest.offer(i, dist_sq_to_segment(m->x, m->y, p.source_position_x.get_f32(i),
                                        p.source_position_y.get_f32(i),
                                        p.target_position_x.get_f32(i),
                                        p.target_position_y.get_f32(i)));
  }
  const std::optional<std::size_t> best = nearest.index();
  if (!best) return std::nullopt;
  LayerPickingResult result;
  result.layer_id = p.layer_id;
  result.info["index"] = std::to_string(*best);
  result.info["source_x"] = p.source_position_x.format_element(*best);
  result.info["source_y"] = p.source_position_y.format_element(*best);
  result.info["target_x"] = p.target_position_x.format_element(*best);
  result.info["target_y"] = p.target_position_y.format_element(*best);
  return result;
}

}  // namespace vorla
