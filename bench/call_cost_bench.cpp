// The fixed cost of a raster call, step by step, on the real device: the Vulkan and OpenGL ES
// instances, adapter, device, the empty raster (targets, clear, un-premultiply pass, copy, read-back), the
// read-back alone, the un-premultiply pipeline's own steps (WGSL to module, pipeline, first and
// second draw, a second pipeline's first draw: what one pipeline costs beyond the device's first
// draw), and per one-point layer its encoding (shader
// text, module, pipeline) and its share of the submission (the driver compiles its shader
// variants at the first draw).
//
//   vorla_call_cost_bench [runs]
//
// One line per figure: the median of `runs` fresh repetitions, in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "core/cache.hpp"
#include "core/gpu/bind_set.hpp"
#include "core/gpu/render_pipeline.hpp"
#include "core/params.hpp"
#include "core/registry.hpp"
#include "core/render_raster.hpp"
#include "core/render_traits.hpp"
#include "platform/embedded.hpp"
#include "platform/webgpu/device.hpp"

using namespace vorla;
using namespace vorla::webgpu;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

namespace {

template <class T>
T run(async::Task<T> task) {
  std::promise<T> done;
  asio::co_spawn(async::make_strand(), std::move(task), [&](std::exception_ptr e, T v) {
    if (e)
      done.set_exception(e);
    else
      done.set_value(std::move(v));
  });
  return done.get_future().get();
}

void run(async::Task<void> task) {
  std::promise<void> done;
  asio::co_spawn(async::make_strand(), std::move(task), [&](std::exception_ptr e) {
    if (e)
      done.set_exception(e);
    else
      done.set_value();
  });
  done.get_future().get();
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

void print(const char* what, double ms) { std::printf("  %-52s %8.2f ms\n", what, ms); }

// The steps of a context, each timed on its own (a call makes the two instances side by side); the
// objects are released at the end.
struct ContextTimes {
  double vulkan_instance = 0, gl_instance = 0, adapter = 0, device = 0, release = 0;
};

ContextTimes time_context() {
  const Api& a = api_ref();
  ContextTimes t;
  auto t0 = Clock::now();
  Instance vulkan = create_instance(a, WGPUInstanceBackend_Vulkan);
  t.vulkan_instance = ms_since(t0);
  t0 = Clock::now();
  Instance gl = create_instance(a, WGPUInstanceBackend_GL);
  t.gl_instance = ms_since(t0);

  t0 = Clock::now();
  Adapter adapter = request_adapter(a, vulkan);
  t.adapter = ms_since(t0);
  if (!adapter) return t;

  t0 = Clock::now();
  WGPUDevice raw_device = nullptr;
  bool done = false;
  struct DReply {
    bool* done;
    WGPUDevice* device;
  } dreply{&done, &raw_device};
  WGPUDeviceDescriptor ddesc = WGPU_DEVICE_DESCRIPTOR_INIT;
  WGPURequestDeviceCallbackInfo dcb = WGPU_REQUEST_DEVICE_CALLBACK_INFO_INIT;
  dcb.mode = WGPUCallbackMode_AllowSpontaneous;
  dcb.callback = [](WGPURequestDeviceStatus s, WGPUDevice device, WGPUStringView, void* u, void*) {
    auto* r = static_cast<DReply*>(u);
    *r->done = true;
    if (s == WGPURequestDeviceStatus_Success) *r->device = device;
  };
  dcb.userdata1 = &dreply;
  a.AdapterRequestDevice(adapter.get(), &ddesc, dcb);
  while (!done) a.InstanceProcessEvents(vulkan.get());
  Device device(raw_device);
  t.device = ms_since(t0);

  t0 = Clock::now();
  device = Device();
  adapter = Adapter();
  vulkan = Instance();
  gl = Instance();
  t.release = ms_since(t0);
  return t;
}

GpuContext new_context() {
  auto ctx = run(get_or_init_gpu_context());
  if (!ctx) {
    std::printf("no GPU adapter\n");
    std::exit(0);
  }
  return std::move(*ctx);
}

// `count` point layers of one point each, as a request would give them.
std::vector<LayerPtr> one_point_layers(int count, std::uint32_t width, std::uint32_t height) {
  Json layer_params = {{"position_x", {{"dtype", "Float32"}, {"values", {0.5}}}},
        {"position_y", {{"dtype", "Float32"}, {"values", {0.5}}}},
        {"point_radius", {{"size_mode", "UniformSize"}, {"size_params", 4.0}}},
        {"fill_color",
         {{"color_mode", "Quantitative"},
          {"color_params",
           {{"values", {{"dtype", "Float32"}, {"values", {0.25}}}},
            {"colormap", "Viridis"},
            {"domain", {0.0, 1.0}}}}}}};
  RenderParams params;
  params.width = width;
  params.height = height;
  LayeredPlotRenderParams plot;
  for (int i = 0; i < count; ++i) plot.layers.push_back(LayerParams{"PointLayer", layer_params});
  params.plot.kind = std::move(plot);
  ViewParams view = ViewParams::from_request(params, std::nullopt);
  return build_layers(params.layers(), view);
}

// A pass over `view` that clears it, the one attachment every pass here has.
RenderPassEncoder begin_clear_pass(WGPUCommandEncoder encoder, WGPUTextureView view) {
  WGPURenderPassColorAttachment color = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
  color.view = view;
  color.loadOp = WGPULoadOp_Clear;
  color.storeOp = WGPUStoreOp_Store;
  WGPURenderPassDescriptor pdesc = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
  pdesc.colorAttachmentCount = 1;
  pdesc.colorAttachments = &color;
  return RenderPassEncoder(api_ref().CommandEncoderBeginRenderPass(encoder, &pdesc));
}

// Clear, copy and map of a width x height target: the read-back without any drawing.
void read_back_only(const GpuContext& gpu, std::uint32_t width, std::uint32_t height) {
  const Api& a = api_ref();
  WGPUDevice device = gpu.device.get();
  WGPUTextureDescriptor tdesc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  tdesc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
  tdesc.size = {width, height, 1};
  tdesc.format = WGPUTextureFormat_RGBA8Unorm;
  Texture texture(a.DeviceCreateTexture(device, &tdesc));
  TextureView view(a.TextureCreateView(texture.get(), nullptr));
  WGPUBufferDescriptor bdesc = WGPU_BUFFER_DESCRIPTOR_INIT;
  bdesc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
  bdesc.size = std::uint64_t{padded_row_bytes(width)} * height;
  Buffer buffer(a.DeviceCreateBuffer(device, &bdesc));
  CommandEncoder encoder(a.DeviceCreateCommandEncoder(device, nullptr));
  a.RenderPassEncoderEnd(begin_clear_pass(encoder.get(), view.get()).get());
  WGPUTexelCopyTextureInfo src = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  src.texture = texture.get();
  WGPUTexelCopyBufferInfo dst = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
  dst.buffer = buffer.get();
  dst.layout.bytesPerRow = padded_row_bytes(width);
  WGPUExtent3D extent{width, height, 1};
  a.CommandEncoderCopyTextureToBuffer(encoder.get(), &src, &dst, &extent);
  CommandBuffer commands(a.CommandEncoderFinish(encoder.get(), nullptr));
  WGPUCommandBuffer raw = commands.get();
  a.QueueSubmit(gpu.queue.get(), 1, &raw);
  read_buffer(device, buffer.get(), bdesc.size, "read-back failed");
}

// The un-premultiply pipeline of a raster call made step by step on a fresh device: the WGSL
// source to a module (parsing and translation by the implementation), the pipeline (the driver
// compiles what it can without a draw), the first draw with it (the driver compiles the variant
// its state needs), a second draw (no compilation left), and the first draw of a second pipeline of
// the same shader (what the first draw costs the device itself, beyond the pipeline's variants).
struct PipelineTimes {
  double module = 0, pipeline = 0, first_draw = 0, second_draw = 0, another_first_draw = 0;
};

PipelineTimes time_unpremultiply_pipeline(const GpuContext& gpu, std::uint32_t width,
                                          std::uint32_t height) {
  const Api& a = api_ref();
  WGPUDevice device = gpu.device.get();
  PipelineTimes t;
  const auto source = embedded::find_vorla_embedded_shaders("layers/shaders/unpremultiply.wgsl");
  if (!source) return t;
  auto make_module = [&] {
    WGPUShaderSourceWGSL wgsl = WGPU_SHADER_SOURCE_WGSL_INIT;
    wgsl.code = to_string_view(*source);
    WGPUShaderModuleDescriptor mdesc = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
    mdesc.nextInChain = &wgsl.chain;
    return ShaderModule(a.DeviceCreateShaderModule(device, &mdesc));
  };
  auto t0 = Clock::now();
  ShaderModule module = make_module();
  t.module = ms_since(t0);

  WGPUTextureDescriptor tdesc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  tdesc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding;
  tdesc.size = {width, height, 1};
  tdesc.format = WGPUTextureFormat_RGBA8Unorm;
  Texture source_texture(a.DeviceCreateTexture(device, &tdesc));
  Texture target(a.DeviceCreateTexture(device, &tdesc));
  TextureView source_view(a.TextureCreateView(source_texture.get(), nullptr));
  TextureView target_view(a.TextureCreateView(target.get(), nullptr));
  const gpu::BuiltBindSet bindings =
      gpu::BindSet()
          .texture(source_view, WGPUTextureSampleType_Float, WGPUShaderStage_Fragment)
          .build(device, "bench layout", "bench group");
  auto make_pipeline = [&](ShaderModule m) {
    return gpu::RenderPipelineBuilder(std::move(m))
        .bind_group_layout(bindings.layout)
        .topology(WGPUPrimitiveTopology_TriangleList)
        .blend(gpu::Blend::Replace)
        .build(device);
  };

  t0 = Clock::now();
  const gpu::BuiltRenderPipeline pipeline = make_pipeline(std::move(module));
  t.pipeline = ms_since(t0);

  auto draw = [&](const gpu::BuiltRenderPipeline& with) {
    const auto start = Clock::now();
    CommandEncoder encoder(a.DeviceCreateCommandEncoder(device, nullptr));
    {
      RenderPassEncoder pass = begin_clear_pass(encoder.get(), target_view.get());
      a.RenderPassEncoderSetPipeline(pass.get(), with.pipeline.get());
      a.RenderPassEncoderSetBindGroup(pass.get(), 0, bindings.group.get(), 0, nullptr);
      a.RenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
      a.RenderPassEncoderEnd(pass.get());
    }
    CommandBuffer commands(a.CommandEncoderFinish(encoder.get(), nullptr));
    WGPUCommandBuffer raw = commands.get();
    a.QueueSubmit(gpu.queue.get(), 1, &raw);
    wait_idle(device);
    return ms_since(start);
  };
  t.first_draw = draw(pipeline);
  t.second_draw = draw(pipeline);
  // The same shader as a new pipeline: its variants are compiled anew, but the device has drawn.
  t.another_first_draw = draw(make_pipeline(make_module()));
  return t;
}

// Encodes `layers` into one pass on a fresh target and submits; returns (encode, submit) times.
std::pair<double, double> draw_split(const GpuContext& gpu, const std::vector<LayerPtr>& layers,
                                     std::uint32_t width, std::uint32_t height) {
  const Api& a = api_ref();
  WGPUDevice device = gpu.device.get();
  WGPUTextureDescriptor tdesc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  tdesc.usage = WGPUTextureUsage_RenderAttachment;
  tdesc.size = {width, height, 1};
  tdesc.format = WGPUTextureFormat_RGBA8Unorm;
  Texture texture(a.DeviceCreateTexture(device, &tdesc));
  TextureView view(a.TextureCreateView(texture.get(), nullptr));
  CommandEncoder encoder(a.DeviceCreateCommandEncoder(device, nullptr));
  auto t0 = Clock::now();
  RenderPass render_pass{nullptr, width, height, {}, std::nullopt};  // keeps the layers' objects past the submission
  {
    RenderPassEncoder pass = begin_clear_pass(encoder.get(), view.get());
    render_pass.encoder = pass.get();
    for (const auto& layer : layers) run(layer->draw_gpu(gpu, render_pass));
    a.RenderPassEncoderEnd(pass.get());
  }
  CommandBuffer commands(a.CommandEncoderFinish(encoder.get(), nullptr));
  const double encode = ms_since(t0);
  t0 = Clock::now();
  WGPUCommandBuffer raw = commands.get();
  a.QueueSubmit(gpu.queue.get(), 1, &raw);
  wait_idle(device);
  return {encode, ms_since(t0)};
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  constexpr std::uint32_t kW = 400, kH = 300;

  auto t0 = Clock::now();
  if (!api()) {
    std::printf("no WebGPU library\n");
    return 0;
  }
  const double load = ms_since(t0);
  // The first context as a call makes it: it also keeps the back ends' libraries loaded.
  t0 = Clock::now();
  new_context();
  const double first_total = ms_since(t0);

  std::vector<double> vulkan_instance, gl_instance, adapter, device, release, context, empty,
      empty_large, readback, readback_large, unpremultiply_module, unpremultiply_pipeline,
      unpremultiply_first, unpremultiply_second, another_first, encode1, submit1, encode10,
      submit10, raster10;
  for (int r = 0; r < runs; ++r) {
    ContextTimes t = time_context();
    vulkan_instance.push_back(t.vulkan_instance);
    gl_instance.push_back(t.gl_instance);
    adapter.push_back(t.adapter);
    device.push_back(t.device);
    release.push_back(t.release);

    t0 = Clock::now();
    GpuContext gpu = new_context();
    context.push_back(ms_since(t0));

    t0 = Clock::now();
    run(draw_layers_to_rgba(kW, kH, {}, gpu, 0));
    empty.push_back(ms_since(t0));
    t0 = Clock::now();
    run(draw_layers_to_rgba(1000, 1000, {}, gpu, 0));
    empty_large.push_back(ms_since(t0));
    t0 = Clock::now();
    read_back_only(gpu, kW, kH);
    readback.push_back(ms_since(t0));
    t0 = Clock::now();
    read_back_only(gpu, 1000, 1000);
    readback_large.push_back(ms_since(t0));
  }
  // Pipelines and layers on fresh devices: a device compiles each pipeline anew.
  for (int r = 0; r < runs; ++r) {
    {
      GpuContext gpu = new_context();
      const PipelineTimes t = time_unpremultiply_pipeline(gpu, kW, kH);
      unpremultiply_module.push_back(t.module);
      unpremultiply_pipeline.push_back(t.pipeline);
      unpremultiply_first.push_back(t.first_draw);
      unpremultiply_second.push_back(t.second_draw);
      another_first.push_back(t.another_first_draw);
    }
    {
      GpuContext gpu = new_context();
      auto layers = one_point_layers(1, kW, kH);
      auto [e, s] = draw_split(gpu, layers, kW, kH);
      encode1.push_back(e);
      submit1.push_back(s);
    }
    {
      GpuContext gpu = new_context();
      auto layers = one_point_layers(10, kW, kH);
      auto [e, s] = draw_split(gpu, layers, kW, kH);
      encode10.push_back(e);
      submit10.push_back(s);
    }
    {
      t0 = Clock::now();
      GpuContext gpu = new_context();
      auto layers = one_point_layers(10, kW, kH);
      run(draw_layers_to_rgba(kW, kH, layers, gpu, 0));
      raster10.push_back(ms_since(t0));
    }
  }

  std::printf("fixed cost of a raster call (%s), median of %d, %u x %u unless named\n",
              library_path().c_str(), runs, kW, kH);
  print("first in process: back-end library load (dlopen)", load);
  print("first in process: instance + adapter + device", first_total);
  print("Vulkan instance", median(vulkan_instance));
  print("OpenGL ES instance", median(gl_instance));
  print("adapter", median(adapter));
  print("device", median(device));
  print("release of device, adapter, instances", median(release));
  print("context as a call makes it (instances side by side)", median(context));
  print("empty raster: targets, clear, un-premultiply, read-back", median(empty));
  print("empty raster 1000 x 1000", median(empty_large));
  print("read-back alone (clear, copy, map)", median(readback));
  print("read-back alone 1000 x 1000", median(readback_large));
  print("un-premultiply pass (empty raster - read-back)", median(empty) - median(readback));
  print("  its shader module (WGSL parse and translation)", median(unpremultiply_module));
  print("  its render pipeline (driver compile)", median(unpremultiply_pipeline));
  print("  its first draw (driver compiles the draw's variant)", median(unpremultiply_first));
  print("  its second draw (nothing left to compile)", median(unpremultiply_second));
  print("  first draw of a second such pipeline (device has drawn)", median(another_first));
  print("1 one-point layer: encode (shader, pipeline)", median(encode1));
  print("1 one-point layer: submit + wait (driver JIT, draw)", median(submit1));
  print("10 one-point layers: encode", median(encode10));
  print("10 one-point layers: submit + wait", median(submit10));
  print("10 one-point layers: context + raster (the call's GPU part)", median(raster10));
  return 0;
}
