#include "core/layers/shape_gpu.hpp"

#include <string>

#include "core/cache.hpp"
#include "core/gpu/limits.hpp"
#include "platform/failure.hpp"

namespace vorla {

namespace {

constexpr WGPUShaderStage kVertex = WGPUShaderStage_Vertex;
constexpr WGPUShaderStage kFragment = WGPUShaderStage_Fragment;

void bind_textures(gpu::BindSet& set, const std::vector<PreparedColorTexture>& textures,
                   WGPUShaderStage visibility) {
  for (const auto& t : textures) set.texture(t.view, t.sample_type, visibility);
}

void bind_texture(gpu::BindSet& set, const std::optional<PreparedColorTexture>& texture,
                  WGPUShaderStage visibility) {
  if (texture) set.texture(texture->view, texture->sample_type, visibility);
}

// The getters in the order of their bindings, then the criteria and the side's paints.
std::string style_functions(std::initializer_list<std::string_view> getters,
                            std::string_view paints) {
  std::string functions;
  for (std::string_view wgsl : getters) {
    functions += wgsl;
    functions += '\n';
  }
  functions += paints;
  return functions;
}

}  // namespace

// ---- Outline -------------------------------------------------------------------------------------

PreparedStroke prepare_shape_style(WGPUDevice device, WGPUQueue queue,
                                   const StrokeStyle<Outline::Always>& style,
                                   const ElementCriteria& criteria, gpu::BindSet& set) {
  PreparedStroke s;
  s.color = prepare_stroke_color(device, queue, style.stroke_color, set.next_binding());
  bind_textures(set, s.color.textures, kFragment);
  s.width = prepare_stroke_width_mode(device, queue, style.stroke_width, set.next_binding());
  bind_texture(set, s.width.texture, kVertex);
  s.opacity = prepare_stroke_opacity_mode(device, queue, style.stroke_opacity, set.next_binding());
  bind_texture(set, s.opacity.texture, kFragment);
  s.filtering = prepare_emphasis_criteria(device, queue, criteria.filtering_criteria,
                                          "is_filtered_in", "filter_data", set.next_binding());
  bind_textures(set, s.filtering.textures, kFragment);
  s.selection = prepare_emphasis_criteria(device, queue, criteria.selection_criteria,
                                          "is_selected_in", "select_data", set.next_binding());
  bind_textures(set, s.selection.textures, kVertex | kFragment);
  return s;
}

StrokeShapeUniforms shape_uniforms(const ViewUniforms& view,
                                   const StrokeStyle<Outline::Always>& style,
                                   const PreparedStroke& s) {
  StrokeShapeUniforms u{};
  u.view = view;
  write_stroke_uniforms(u.stroke, style, s.color, s.width.value, s.opacity.value);
  return u;
}

void define_shape_style(ShaderBuilder& builder, const PreparedStroke& s) {
  builder
      .define("element_style",
              style_functions({s.color.wgsl, s.width.wgsl, s.opacity.wgsl, s.filtering.wgsl,
                               s.selection.wgsl},
                              embedded_wgsl("element_stroke.wgsl")))
      .define("element_style_uniforms", embedded_wgsl("element_stroke_uniforms.wgsl"));
}

// ---- Fill ----------------------------------------------------------------------------------------

PreparedFill prepare_shape_style(WGPUDevice device, WGPUQueue queue, const FillStyle& style,
                                 const ElementCriteria& criteria, gpu::BindSet& set) {
  PreparedFill f;
  f.color = prepare_color_mode(device, queue, style.fill_color, set.next_binding());
  bind_textures(set, f.color.textures, kFragment);
  f.opacity = prepare_fill_opacity_mode(device, queue, style.fill_opacity, set.next_binding());
  bind_texture(set, f.opacity.texture, kFragment);
  f.filtering = prepare_emphasis_criteria(device, queue, criteria.filtering_criteria,
                                          "is_filtered_in", "filter_data", set.next_binding());
  bind_textures(set, f.filtering.textures, kFragment);
  f.selection = prepare_emphasis_criteria(device, queue, criteria.selection_criteria,
                                          "is_selected_in", "select_data", set.next_binding());
  bind_textures(set, f.selection.textures, kFragment);
  return f;
}

FillShapeUniforms shape_uniforms(const ViewUniforms& view, const FillStyle& style,
                                 const PreparedFill& f) {
  FillShapeUniforms u{};
  u.view = view;
  write_fill_uniforms(u.fill, style, f.color, f.opacity.value);
  return u;
}

void define_shape_style(ShaderBuilder& builder, const PreparedFill& f) {
  builder
      .define("element_style",
              style_functions({f.color.wgsl, f.opacity.wgsl, f.filtering.wgsl, f.selection.wgsl},
                              embedded_wgsl("element_fill.wgsl")))
      .define("element_style_uniforms", embedded_wgsl("element_fill_uniforms.wgsl"));
}

// ---- Draw ----------------------------------------------------------------------------------------

webgpu::Buffer shape_storage_buffer(WGPUDevice device, WGPUQueue queue,
                                    std::span<const std::uint8_t> bytes, std::string_view label,
                                    std::string_view what) {
  const std::uint64_t limit = gpu::device_limits(device).max_storage_binding_size;
  if (bytes.size() > limit) {
    throw Failure(shading_text::cat(what, " take ", bytes.size(),
                                    " bytes, more than one GPU storage binding holds (", limit,
                                    ")"));
  }
  return gpu::upload_buffer(device, queue, WGPUBufferUsage_Storage, bytes, label);
}

void record_shape_draw(const GpuContext& gpu, RenderPass& pass, const PlotArea& area,
                       gpu::BuiltBindSet bindings, gpu::BuiltRenderPipeline pipeline,
                       const ShapeDraw& draw) {
  const gpu::BuiltBindSet& b = pass.objects.keep(std::move(bindings));
  const gpu::BuiltRenderPipeline& p = pass.objects.keep(std::move(pipeline));
  if (!set_plot_area_viewport(gpu.device.get(), pass, area)) return;
  const webgpu::Api& a = webgpu::api_ref();
  a.RenderPassEncoderSetPipeline(pass.encoder, p.pipeline.get());
  a.RenderPassEncoderSetBindGroup(pass.encoder, 0, b.group.get(), 0, nullptr);
  if (draw.vertex_count > 0 && draw.instance_count > 0) {
    a.RenderPassEncoderDraw(pass.encoder, draw.vertex_count, draw.instance_count, 0, 0);
  }
}

}  // namespace vorla
