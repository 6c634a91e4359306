#include "core/render_raster.hpp"

#include <cstring>

#include "platform/embedded.hpp"
#include "platform/failure.hpp"

namespace vorla {

using namespace webgpu;

std::uint32_t padded_row_bytes(std::uint32_t width) {
  std::uint32_t unpadded = 4 * width;
  return (unpadded + 255) / 256 * 256;
}

namespace {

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

void begin_clear_pass(WGPUCommandEncoder encoder, WGPUTextureView view, const char* label,
                      RenderPassEncoder& out) {
  WGPURenderPassColorAttachment color = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
  color.view = view;
  color.loadOp = WGPULoadOp_Clear;
  color.storeOp = WGPUStoreOp_Store;
  color.clearValue = {0.0, 0.0, 0.0, 0.0};
  WGPURenderPassDescriptor desc = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
  desc.label = to_string_view(label);
  desc.colorAttachmentCount = 1;
  desc.colorAttachments = &color;
  out = RenderPassEncoder(api_ref().CommandEncoderBeginRenderPass(encoder, &desc));
}

void unpremultiply(WGPUDevice device, WGPUCommandEncoder encoder, WGPUTexture final_texture,
                   WGPUTextureView target) {
  const Api& a = api_ref();
  constexpr const char* kShader = "layers/shaders/unpremultiply.wgsl";
  auto source = embedded::find_vorla_embedded_shaders(kShader);
  if (!source) throw Failure("missing embedded shader layers/shaders/unpremultiply.wgsl");
  WGPUShaderSourceWGSL wgsl = WGPU_SHADER_SOURCE_WGSL_INIT;
  wgsl.code = to_string_view(*source);
  WGPUShaderModuleDescriptor mdesc = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
  mdesc.nextInChain = &wgsl.chain;
  mdesc.label = to_string_view(kShader);
  ShaderModule module(a.DeviceCreateShaderModule(device, &mdesc));

  WGPUBindGroupLayoutEntry entry = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
  entry.binding = 0;
  entry.visibility = WGPUShaderStage_Fragment;
  entry.texture.sampleType = WGPUTextureSampleType_Float;
  entry.texture.viewDimension = WGPUTextureViewDimension_2D;
  entry.texture.multisampled = false;
  WGPUBindGroupLayoutDescriptor ldesc = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
  ldesc.label = to_string_view("Un-premultiply Bind Group Layout");
  ldesc.entryCount = 1;
  ldesc.entries = &entry;
  BindGroupLayout layout(a.DeviceCreateBindGroupLayout(device, &ldesc));

  TextureView final_view(a.TextureCreateView(final_texture, nullptr));
  WGPUBindGroupEntry bentry = WGPU_BIND_GROUP_ENTRY_INIT;
  bentry.binding = 0;
  bentry.textureView = final_view.get();
  WGPUBindGroupDescriptor bdesc = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
  bdesc.label = to_string_view("Un-premultiply Bind Group");
  bdesc.layout = layout.get();
  bdesc.entryCount = 1;
  bdesc.entries = &bentry;
  BindGroup bind_group(a.DeviceCreateBindGroup(device, &bdesc));

  WGPUBindGroupLayout layouts[] = {layout.get()};
  WGPUPipelineLayoutDescriptor pldesc = WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT;
  pldesc.label = to_string_view("Un-premultiply Pipeline Layout");
  pldesc.bindGroupLayoutCount = 1;
  pldesc.bindGroupLayouts = layouts;
  PipelineLayout pipeline_layout(a.DeviceCreatePipelineLayout(device, &pldesc));

  WGPUColorTargetState color_target = WGPU_COLOR_TARGET_STATE_INIT;
  color_target.format = WGPUTextureFormat_RGBA8Unorm;
  color_target.blend = nullptr;
  color_target.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
  fragment.module = module.get();
  fragment.entryPoint = to_string_view("fs_main");
  fragment.targetCount = 1;
  fragment.targets = &color_target;
  WGPURenderPipelineDescriptor pdesc = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
  pdesc.label = to_string_view("Un-premultiply Pipeline");
  pdesc.layout = pipeline_layout.get();
  pdesc.vertex.module = module.get();
  pdesc.vertex.entryPoint = to_string_view("vs_main");
  pdesc.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  pdesc.primitive.frontFace = WGPUFrontFace_CCW;
  pdesc.primitive.cullMode = WGPUCullMode_None;
  pdesc.multisample.count = 1;
  pdesc.multisample.mask = 0xFFFFFFFF;
  pdesc.fragment = &fragment;
  RenderPipeline pipeline(a.DeviceCreateRenderPipeline(device, &pdesc));

  RenderPassEncoder pass;
  begin_clear_pass(encoder, target, "Un-premultiply Pass", pass);
  a.RenderPassEncoderSetPipeline(pass.get(), pipeline.get());
  a.RenderPassEncoderSetBindGroup(pass.get(), 0, bind_group.get(), 0, nullptr);
  a.RenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
  a.RenderPassEncoderEnd(pass.get());
}

}  // namespace

async::Task<std::vector<std::uint8_t>> draw_layers_to_rgba(std::uint32_t width, std::uint32_t height,
                                                           const std::vector<LayerPtr>& layers,
                                                           const GpuContext& gpu,
                                                           std::uint8_t timeout_flag) {
  const Api& a = api_ref();
  WGPUDevice device = gpu.device.get();
  const std::uint32_t unpadded_row = 4 * width;
  const std::uint32_t padded_row = padded_row_bytes(width);

  // Every WebGPU error of this call's commands ends the call with the implementation's message.
  ErrorScope scope(device);
  Texture final_texture = make_target(
      device, "Final Render Texture",
      WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopySrc,
      width, height);
  Texture output_texture =
      make_target(device, "Un-premultiplied Render Texture",
                  WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc, width, height);
  WGPUBufferDescriptor bdesc = WGPU_BUFFER_DESCRIPTOR_INIT;
  bdesc.label = to_string_view("Output Buffer");
  bdesc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
  bdesc.size = std::uint64_t{padded_row} * height;
  bdesc.mappedAtCreation = false;
  Buffer output_buffer(a.DeviceCreateBuffer(device, &bdesc));
  WGPUCommandEncoderDescriptor edesc = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
  edesc.label = to_string_view("Render Encoder");
  CommandEncoder encoder(a.DeviceCreateCommandEncoder(device, &edesc));

  TextureView final_view(a.TextureCreateView(final_texture.get(), nullptr));
  {
    RenderPassEncoder pass;
    begin_clear_pass(encoder.get(), final_view.get(), "Layered Render Pass", pass);
    RenderPass render_pass{pass.get(), width, height};
    for (const auto& layer : layers) co_await layer->draw_gpu(gpu, render_pass);
    a.RenderPassEncoderEnd(pass.get());
  }

  TextureView output_view(a.TextureCreateView(output_texture.get(), nullptr));
  unpremultiply(device, encoder.get(), final_texture.get(), output_view.get());

  WGPUTexelCopyTextureInfo src = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  src.texture = output_texture.get();
  src.mipLevel = 0;
  src.origin = {0, 0, 0};
  src.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferInfo dst = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
  dst.buffer = output_buffer.get();
  dst.layout.offset = 0;
  dst.layout.bytesPerRow = padded_row;
  dst.layout.rowsPerImage = WGPU_COPY_STRIDE_UNDEFINED;
  WGPUExtent3D extent{width, height, 1};
  a.CommandEncoderCopyTextureToBuffer(encoder.get(), &src, &dst, &extent);
  CommandBuffer commands(a.CommandEncoderFinish(encoder.get(), nullptr));
  WGPUCommandBuffer raw = commands.get();
  a.QueueSubmit(gpu.queue.get(), 1, &raw);
  scope.check();
  gpu.throw_if_errors();

  auto mapped = read_buffer(device, output_buffer.get(), bdesc.size, "Failed to map texture for reading");
  gpu.throw_if_errors();
  std::vector<std::uint8_t> out(std::size_t{unpadded_row} * height + 1, 0);
  for (std::uint32_t r = 0; r < height; ++r) {
    std::memcpy(out.data() + std::size_t{r} * unpadded_row,
                mapped.data() + std::size_t{r} * padded_row, unpadded_row);
  }
  out.back() = timeout_flag;
  co_return out;
}

}  // namespace vorla
