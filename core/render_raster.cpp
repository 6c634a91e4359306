/*
 * Records all the work for one image into a single command encoder, submits it once and reads the
 * bytes back. The order is fixed: the layer pass fills the first texture, the second pass samples
 * it into the output texture, and the copy takes its rows from there. Two textures are needed
 * because a pass cannot sample the texture it is writing. The error scope opens before the first
 * allocation and is handed to the submission, so it spans all these steps.
 */
#include "core/render_raster.hpp"

#include <new>

#include "core/gpu/bind_set.hpp"
#include "core/gpu/readback.hpp"
#include "core/gpu/render_pipeline.hpp"
#include "core/shading_text.hpp"
#include "core/work_bounds.hpp"
#include "platform/embedded.hpp"
#include "platform/failure.hpp"

namespace vorla {

using namespace webgpu;

// For example, width 100 gives 400 bytes, padded to 512, while width 64 gives exactly 256 and
// stays so.
std::uint32_t padded_row_bytes(std::uint32_t width) { return gpu::padded_row_bytes(4 * width); }

namespace {

// Both targets come from here, so they agree in size and format. The readback's 4 bytes per pixel
// depends on this RGBA8 format. The sides must already be checked against the device limit.
Texture make_target(WGPUDevice device, const char* label, WGPUTextureUsage usage,
                    std::uint32_t width, std::uint32_t height) {
  WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  desc.label = to_string_view(label);
  desc.usage = usage;
  desc.dimension = WGPUTextureDimension_2D;
  desc.size = {width, height, 1};
  desc.format = WGPUTextureFormat_RGBA8Unorm;
  desc.mipLevelCount = 1;
  desc.sampleCount = 1;
  return Texture(api_ref().DeviceCreateTexture(device, &desc));
}

// Only records commands; the caller submits them. The layer pass must have ended first, and
// `final_texture` needs the TextureBinding usage.
void unpremultiply(WGPUDevice device, WGPUCommandEncoder encoder, WGPUTexture final_texture,
                   WGPUTextureView target) {
  const Api& a = api_ref();
  constexpr const char* kShader = "layers/shaders/unpremultiply.wgsl";
  auto source = embedded::find_vorla_embedded_shaders(kShader);
  if (!source) throw Failure("missing embedded shader layers/shaders/unpremultiply.wgsl");
  WGPUShaderSourceWGSL wgsl = WGPU_SHADER_SOURCE_WGSL_INIT;
  wgsl.code = to_string_view(*source);
  WGPUShaderModuleDescriptor mdesc = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
  // The descriptor points at `wgsl` rather than copying it, so `wgsl` must live until the module
  // is created.
  mdesc.nextInChain = &wgsl.chain;
  mdesc.label = to_string_view(kShader);
  ShaderModule module(a.DeviceCreateShaderModule(device, &mdesc));

  TextureView final_view(a.TextureCreateView(final_texture, nullptr));
  const gpu::BuiltBindSet bindings =
      gpu::BindSet()
          .texture(final_view, WGPUTextureSampleType_Float, WGPUShaderStage_Fragment)
          .build(device, "Un-premultiply Bind Group Layout", "Un-premultiply Bind Group");
  // Replace blending stores the shader's colour as it is; alpha blending would scale the straight
  // colour by alpha again.
  const gpu::BuiltRenderPipeline pipeline =
      gpu::RenderPipelineBuilder(std::move(module))
          .bind_group_layout(bindings.layout)
          .topology(WGPUPrimitiveTopology_TriangleList)
          .blend(gpu::Blend::Replace)
          .labels("Un-premultiply Pipeline Layout", "Un-premultiply Pipeline")
          .build(device);

  RenderPassEncoder pass;
  begin_clear_pass(encoder, target, "Un-premultiply Pass", pass);
  a.RenderPassEncoderSetPipeline(pass.get(), pipeline.pipeline.get());
  a.RenderPassEncoderSetBindGroup(pass.get(), 0, bindings.group.get(), 0, nullptr);
  // Three vertices make one triangle, and no vertex buffer is bound, so the shader has to produce
  // the positions itself.
  a.RenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
  a.RenderPassEncoderEnd(pass.get());
}

}  // namespace

// The caller must end the pass before recording anything else on the same encoder.
void begin_clear_pass(WGPUCommandEncoder encoder, WGPUTextureView view, const char* label,
                      RenderPassEncoder& out) {
  WGPURenderPassColorAttachment color = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
  color.view = view;
  color.loadOp = WGPULoadOp_Clear;
  // Stored because a later step reads the texture: sampling after the layer pass, copying after
  // the second.
  color.storeOp = WGPUStoreOp_Store;
  // Zero in all four channels is the neutral start for premultiplied blending, so the background
  // adds nothing to the layers above it.
  color.clearValue = {0.0, 0.0, 0.0, 0.0};
  WGPURenderPassDescriptor desc = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
  desc.label = to_string_view(label);
  desc.colorAttachmentCount = 1;
  desc.colorAttachments = &color;
  out = RenderPassEncoder(api_ref().CommandEncoderBeginRenderPass(encoder, &desc));
}

async::Task<std::vector<std::uint8_t>> draw_layers_to_rgba(std::uint32_t width, std::uint32_t height,
                                                           const std::vector<LayerPtr>& layers,
                                                           const GpuContext& gpu,
                                                           std::uint8_t timeout_flag) {
  const Api& a = api_ref();
  WGPUDevice device = gpu.device.get();

  // Every WebGPU error of this call's commands ends the call with the implementation's message.
  ErrorScope scope(device);
  Texture final_texture = make_target(
      device, "Final Render Texture",
      WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopySrc,
      width, height);
  Texture output_texture =
      make_target(device, "Un-premultiplied Render Texture",
                  WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc, width, height);
  // Created inside the error scope, so a buffer the device refuses is reported like any other
  // error of this call.
  gpu::TextureReadback output(device, width, height, 4, "Output Buffer");
  WGPUCommandEncoderDescriptor edesc = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
  edesc.label = to_string_view("Render Encoder");
  CommandEncoder encoder(a.DeviceCreateCommandEncoder(device, &edesc));

  TextureView final_view(a.TextureCreateView(final_texture.get(), nullptr));
  // The layers' objects stay in `render_pass.objects` until the submission below.
  RenderPass render_pass{nullptr, width, height, {}};
  {
    RenderPassEncoder pass;
    begin_clear_pass(encoder.get(), final_view.get(), "Layered Render Pass", pass);
    // A borrowed handle: `pass` keeps ownership, and the field is cleared once the pass has ended
    // so that no ended encoder stays reachable through it.
    render_pass.encoder = pass.get();
    // Drawn strictly in turn, since all layers record into one pass and later ones blend over
    // earlier ones.
    for (std::size_t i = 0; i < layers.size(); ++i) {
      try {
        co_await layers[i]->draw_gpu(gpu, render_pass);
        continue;
      } catch (const std::bad_alloc&) {
      }
      fail_out_of_memory(shading_text::cat("drawing layer ", i));
    }
    a.RenderPassEncoderEnd(pass.get());
    render_pass.encoder = nullptr;
  }

  TextureView output_view(a.TextureCreateView(output_texture.get(), nullptr));
  unpremultiply(device, encoder.get(), final_texture.get(), output_view.get());

  // Must follow the second pass and precede the submission, or the buffer would not receive the
  // straight-alpha pixels.
  output.record_copy(encoder.get(), output_texture.get());
  gpu::submit(gpu, encoder.get(), scope);

  // The 1 asks for one spare byte after the pixels. A 100 x 50 canvas gives 20,000 pixel bytes
  // without row padding, and the flag goes at index 20,000.
  std::vector<std::uint8_t> out = output.read(gpu, 1);
  out.back() = timeout_flag;
  co_return out;
}

}  // namespace vorla
