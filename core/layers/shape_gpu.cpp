/*
 * Turns a shape's style, either an outline or a fill, into textures, uniforms and shader text, and
 * records the shape's draw. For both styles `prepare_shape_style` has to run first: it adds the
 * textures to the caller's `BindSet`, and its result feeds `shape_uniforms` and
 * `define_shape_style`. The built bind set then goes to one of two recorders. `record_shape_draw`
 * draws straight into the layered pass, while `record_shape_draw_blended_once` first renders a
 * coverage mask so that overlapping parts of the draw do not blend twice. Both move what they are
 * given into `pass.objects`.
 */
#include "core/layers/shape_gpu.hpp"

#include <string>

#include "core/cache.hpp"
#include "core/gpu/limits.hpp"
#include "core/gpu/readback.hpp"
#include "core/render_raster.hpp"
#include "platform/failure.hpp"
#include "platform/webgpu/device.hpp"

namespace vorla {

namespace {

constexpr WGPUShaderStage kVertex = WGPUShaderStage_Vertex;
constexpr WGPUShaderStage kFragment = WGPUShaderStage_Fragment;

// Adds the textures in list order, which must match the binding numbers their getters were
// prepared with. An empty list uses up no number.
void bind_textures(gpu::BindSet& set, const std::vector<PreparedColorTexture>& textures,
                   WGPUShaderStage visibility) {
  for (const auto& t : textures) set.texture(t.view, t.sample_type, visibility);
}

// An absent texture takes no binding, so the mode prepared next starts at the same number.
void bind_texture(gpu::BindSet& set, const std::optional<PreparedColorTexture>& texture,
                  WGPUShaderStage visibility) {
  if (texture) set.texture(texture->view, texture->sample_type, visibility);
}

// The getters in the order of their bindings, then the criteria and the side's paints.
std::string style_functions(std::initializer_list<std::string_view> getters,
                            std::string_view paints) {
  std::string functions;
  // The newline keeps one getter's last line from running into the next getter's first. WGSL
  // resolves module-scope names in any order, so the paints may call getters wherever they stand.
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
  // Each mode is prepared at `next_binding()` and its textures are bound before the next mode asks
  // for a number. If that number is 1 and the colour brings two textures, the width is prepared at
  // 3. Moving a bind call past the next prepare would give two modes the same number.
  s.color = prepare_stroke_color(device, queue, style.stroke_color, set.next_binding());
  bind_textures(set, s.color.textures, kFragment);
  s.width = prepare_stroke_width_mode(device, queue, style.stroke_width, set.next_binding());
  // The width is offered to the vertex stage alone, so a fragment entry point that reads it fails
  // pipeline creation.
  bind_texture(set, s.width.texture, kVertex);
  s.opacity = prepare_stroke_opacity_mode(device, queue, style.stroke_opacity, set.next_binding());
  bind_texture(set, s.opacity.texture, kFragment);
  s.filtering = prepare_emphasis_criteria(device, queue, criteria.filtering_criteria,
                                          "is_filtered_in", "filter_data", set.next_binding());
  bind_textures(set, s.filtering.textures, kFragment);
  s.selection = prepare_emphasis_criteria(device, queue, criteria.selection_criteria,
                                          "is_selected_in", "select_data", set.next_binding());
  // Both stages get the selection textures, unlike the filter's, so the vertex stage can also tell
  // whether an element is selected.
  bind_textures(set, s.selection.textures, kVertex | kFragment);
  return s;
}

// `style` must be the one `s` was prepared from, because the record combines values from both.
StrokeShapeUniforms shape_uniforms(const ViewUniforms& view,
                                   const StrokeStyle<Outline::Always>& style,
                                   const PreparedStroke& s) {
  StrokeShapeUniforms u{};
  u.view = view;
  write_stroke_uniforms(u.stroke, style, s.color, s.width.value, s.opacity.value);
  return u;
}

// The getters were prepared for particular binding numbers, so the text only fits the bind set
// that was passed to `prepare_shape_style` with `s`. The fill overload defines the same two
// placeholders, which lets one shader template take either style.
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
  // With a fill there is no outline width to vary, and all four groups of textures are offered to
  // the fragment stage alone.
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
  // A buffer of exactly the limit passes: with a limit of 134217728 bytes, 134217729 is the first
  // size refused. Checking before the upload gives a message that names the data in `what`.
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
  // Kept before the early return and until the pass is submitted, since the encoder refers to
  // these objects. `b` is still used after the second `keep`, so the store must not move what it
  // already holds.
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

// Draws a shape whose triangles or instances may overlap as if it were one flat piece. At opacity
// 0.5, two overlapping triangles drawn directly would reach 0.5 + 0.5 * 0.5 = 0.75; here the pixel
// is blended once and stays at 0.5. The shader must supply `fs_coverage` and `vs_cover` besides
// the usual two entry points.
void record_shape_draw_blended_once(const GpuContext& gpu, RenderPass& pass, const PlotArea& area,
                                    gpu::BuiltBindSet bindings, webgpu::ShaderModule shader,
                                    const ShapeDraw& draw) {
  using shading_text::cat;
  const webgpu::Api& a = webgpu::api_ref();
  WGPUDevice device = gpu.device.get();
  const gpu::BuiltBindSet& b = pass.objects.keep(std::move(bindings));
  if (draw.vertex_count == 0 || draw.instance_count == 0) return;
  // This sets the viewport and scissor for the final covering draw. Returning here also avoids
  // creating a mask when no pixel of the area is on the target.
  if (!set_plot_area_viewport(device, pass, area)) return;

  // The mask has the target's size, so the covering pass finds a pixel's mask at its own
  // position; the same viewport and scissor make its coverage that of a direct draw.
  WGPUTextureDescriptor tdesc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  // The descriptor's label only points at the text, so the string needs a name that lives past the
  // create call.
  const std::string texture_label = cat(draw.label, " Coverage");
  tdesc.label = webgpu::to_string_view(texture_label);
  tdesc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding;
  tdesc.dimension = WGPUTextureDimension_2D;
  // One byte per target pixel, whatever the plot area's size: a 1920 x 1080 target costs 2073600
  // bytes for each such draw.
  tdesc.size = {pass.target_width, pass.target_height, 1};
  tdesc.format = WGPUTextureFormat_R8Unorm;
  tdesc.mipLevelCount = 1;
  tdesc.sampleCount = 1;
  const webgpu::Texture mask(a.DeviceCreateTexture(device, &tdesc));
  const webgpu::TextureView mask_view(a.TextureCreateView(mask.get(), nullptr));
  // The layered pass samples the mask when it is submitted, after this function has returned, so
  // the texture has to outlive the local handle.
  pass.objects.keep(mask);

  // Replacing instead of blending means overlapping triangles overwrite the mask value and do not
  // add up. The shader handle is copied here because the covering pipeline still needs it.
  const gpu::BuiltRenderPipeline& coverage = pass.objects.keep(
      gpu::RenderPipelineBuilder(shader)
          .entry_points("vs_main", "fs_coverage")
          .bind_group_layout(b.layout)
          .topology(draw.topology)
          .blend(gpu::Blend::Replace)
          .target_format(WGPUTextureFormat_R8Unorm)
          .labels(cat(draw.label, " Coverage PLD"), cat(draw.label, " Coverage RPD"))
          .build(device));
  const gpu::BuiltBindSet& mask_set = pass.objects.keep(
      gpu::BindSet()
          .texture(mask_view, WGPUTextureSampleType_Float, WGPUShaderStage_Fragment)
          .build(device, cat(draw.label, " Coverage BGL"), cat(draw.label, " Coverage BG")));
  // The layouts are added in group order: the shape's own set is group 0 and the mask is group 1,
  // matching the two `SetBindGroup` calls at the end. This is the last use of `shader`, so it can
  // be moved.
  const gpu::BuiltRenderPipeline& cover = pass.objects.keep(
      gpu::RenderPipelineBuilder(std::move(shader))
          .entry_points("vs_cover", "fs_main")
          .bind_group_layout(b.layout)
          .bind_group_layout(mask_set.layout)
          .topology(WGPUPrimitiveTopology_TriangleList)
          .labels(cat(draw.label, " PLD"), cat(draw.label, " RPD"))
          .build(device));

  {
    // A submission of its own, ahead of the layered pass's: the queue runs it first. Its errors
    // are checked before it reaches the queue, like every submission's.
    webgpu::ErrorScope scope(device);
    WGPUCommandEncoderDescriptor edesc = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
    const std::string encoder_label = cat(draw.label, " Coverage Encoder");
    edesc.label = webgpu::to_string_view(encoder_label);
    webgpu::CommandEncoder encoder(a.DeviceCreateCommandEncoder(device, &edesc));
    {
      const std::string pass_label = cat(draw.label, " Coverage Pass");
      webgpu::RenderPassEncoder encoded;
      begin_clear_pass(encoder.get(), mask_view.get(), pass_label.c_str(), encoded);
      // A separate encoder inherits no state from the layered pass, so the viewport and scissor
      // are set again. Passing the same target size and area gives the same rectangle.
      RenderPass mask_pass{encoded.get(), pass.target_width, pass.target_height, {}};
      if (set_plot_area_viewport(device, mask_pass, area)) {
        a.RenderPassEncoderSetPipeline(encoded.get(), coverage.pipeline.get());
        a.RenderPassEncoderSetBindGroup(encoded.get(), 0, b.group.get(), 0, nullptr);
        a.RenderPassEncoderDraw(encoded.get(), draw.vertex_count, draw.instance_count, 0, 0);
      }
      // Ended whether or not anything was drawn, because an encoder with an open pass cannot be
      // finished.
      a.RenderPassEncoderEnd(encoded.get());
    }
    gpu::submit(gpu, encoder.get(), scope);
  }

  a.RenderPassEncoderSetPipeline(pass.encoder, cover.pipeline.get());
  a.RenderPassEncoderSetBindGroup(pass.encoder, 0, b.group.get(), 0, nullptr);
  a.RenderPassEncoderSetBindGroup(pass.encoder, 1, mask_set.group.get(), 0, nullptr);
  // Three vertices make a single triangle, which reaches a pixel at most once, and that is what
  // limits blending to one time. The scissor set earlier confines it to the plot area.
  a.RenderPassEncoderDraw(pass.encoder, 3, 1, 0, 0);
}

}  // namespace vorla
