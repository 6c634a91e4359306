#include "core/layers/shape_gpu.hpp"

#include "core/cache.hpp"
#include "core/gpu/buffers.hpp"
#include "core/gpu/limits.hpp"
#include "core/shading_text.hpp"
#include "platform/failure.hpp"

namespace vorla {

void bind_textures(gpu::BindSet& set, const std::vector<PreparedColorTexture>& textures,
                   WGPUShaderStage visibility) {
  for (const auto& t : textures) set.texture(t.view, t.sample_type, visibility);
}

void define_stroke_modules(ShaderBuilder& builder, const PreparedStroke& s) {
  builder.define("stroke_color_module", s.color.wgsl)
      .define("stroke_width_module", s.width.wgsl)
      .define("stroke_opacity_module", s.opacity.wgsl)
      .define("filtering_module", s.filtering.wgsl)
      .define("selection_module", s.selection.wgsl);
}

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
                       std::uint32_t vertex_count, std::uint32_t instance_count) {
  const gpu::BuiltBindSet& b = pass.objects.keep(std::move(bindings));
  const gpu::BuiltRenderPipeline& p = pass.objects.keep(std::move(pipeline));
  if (!set_plot_area_viewport(gpu.device.get(), pass, area)) return;
  const webgpu::Api& a = webgpu::api_ref();
  a.RenderPassEncoderSetPipeline(pass.encoder, p.pipeline.get());
  a.RenderPassEncoderSetBindGroup(pass.encoder, 0, b.group.get(), 0, nullptr);
  if (vertex_count > 0 && instance_count > 0) {
    a.RenderPassEncoderDraw(pass.encoder, vertex_count, instance_count, 0, 0);
  }
}

}  // namespace vorla
