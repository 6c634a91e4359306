// The WebGPU stack on this machine's adapter: device creation, a clear + padded copy + read-back,
// the implementation's own error messages, a missing library, and repeated contexts.
#include <gtest/gtest.h>

#include "tests/cpp/task_test_support.hpp"

#include <fstream>
#include <future>
#include <string>
#include <dlfcn.h>
#include <unistd.h>

#include "core/cache.hpp"
#include "platform/failure.hpp"
#include "platform/webgpu/device.hpp"

using namespace vorla;
using namespace vorla::webgpu;
using vorla::test::make_context;

namespace {

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

TEST(GpuContext, AdapterIsARealBackEnd) {
  auto ctx = make_context();
  ASSERT_TRUE(ctx) << "no GPU adapter from " << library_path();
  EXPECT_TRUE(ctx->adapter.backend == WGPUBackendType_Vulkan ||
              ctx->adapter.backend == WGPUBackendType_OpenGLES)
      << backend_name(ctx->adapter.backend);
  EXPECT_FALSE(ctx->adapter.name.empty());
}

TEST(GpuContext, ClearCopyWithPaddedRowsAndReadBack) {
  auto ctx = make_context();
  ASSERT_TRUE(ctx);
  const Api& a = api_ref();
  WGPUDevice device = ctx->device.get();
  constexpr uint32_t kWidth = 7, kHeight = 5;  // 28-byte rows: padding is visible
  constexpr uint32_t kPadded = 256;

  ErrorScope scope(device);
  WGPUTextureDescriptor tdesc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  tdesc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
  tdesc.size = {kWidth, kHeight, 1};
  tdesc.format = WGPUTextureFormat_RGBA8Unorm;
  Texture texture(a.DeviceCreateTexture(device, &tdesc));
  TextureView view(a.TextureCreateView(texture.get(), nullptr));

  WGPUBufferDescriptor bdesc = WGPU_BUFFER_DESCRIPTOR_INIT;
  bdesc.usage = WGPUBufferUsage_CopyDst | WGPUBufferUsage_MapRead;
  bdesc.size = uint64_t{kPadded} * kHeight;
  Buffer buffer(a.DeviceCreateBuffer(device, &bdesc));

  CommandEncoder encoder(a.DeviceCreateCommandEncoder(device, nullptr));
  WGPURenderPassColorAttachment color = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
  color.view = view.get();
  color.loadOp = WGPULoadOp_Clear;
  color.storeOp = WGPUStoreOp_Store;
  color.clearValue = {1.0, 0.0, 0.5, 1.0};
  WGPURenderPassDescriptor pdesc = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
  pdesc.colorAttachmentCount = 1;
  pdesc.colorAttachments = &color;
  {
    RenderPassEncoder pass(a.CommandEncoderBeginRenderPass(encoder.get(), &pdesc));
    a.RenderPassEncoderEnd(pass.get());
  }
  WGPUTexelCopyTextureInfo src = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  src.texture = texture.get();
  WGPUTexelCopyBufferInfo dst = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
  dst.buffer = buffer.get();
  dst.layout.bytesPerRow = kPadded;
  dst.layout.rowsPerImage = kHeight;
  WGPUExtent3D extent{kWidth, kHeight, 1};
  a.CommandEncoderCopyTextureToBuffer(encoder.get(), &src, &dst, &extent);
  CommandBuffer commands(a.CommandEncoderFinish(encoder.get(), nullptr));
  WGPUCommandBuffer raw = commands.get();
  a.QueueSubmit(ctx->queue.get(), 1, &raw);
  scope.check();

  auto bytes = read_buffer(device, buffer.get(), bdesc.size, "Failed to map texture for reading");
  ctx->throw_if_errors();
  ASSERT_EQ(bytes.size(), size_t{kPadded} * kHeight);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const uint8_t* p = &bytes[y * kPadded + x * 4];
      // 0.5 in unorm8 rounds to 128 (or 127 on some drivers' conversions).
      EXPECT_EQ(p[0], 255);
      EXPECT_EQ(p[1], 0);
      EXPECT_NEAR(p[2], 128, 1);
      EXPECT_EQ(p[3], 255);
    }
  }
}

TEST(GpuContext, WgslTypeErrorEndsWithTheImplementationsMessage) {
  auto ctx = make_context();
  ASSERT_TRUE(ctx);
  const Api& a = api_ref();
  const char* source = "@compute @workgroup_size(1) fn main() { let x: u32 = 1.5f; }";
  WGPUShaderSourceWGSL wgsl = WGPU_SHADER_SOURCE_WGSL_INIT;
  wgsl.code = to_string_view(source);
  WGPUShaderModuleDescriptor desc = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
  desc.nextInChain = &wgsl.chain;
  ErrorScope scope(ctx->device.get());
  ShaderModule module(a.DeviceCreateShaderModule(ctx->device.get(), &desc));
  try {
    scope.check();
    FAIL() << "a type error was accepted";
  } catch (const Failure& f) {
    std::string message = f.what();
    // The implementation names the mismatched types; we add nothing of our own.
    EXPECT_NE(message.find("u32"), std::string::npos) << message;
    EXPECT_NE(message.find("f32"), std::string::npos) << message;
  }
}

TEST(GpuContext, MissingLibraryLoadsNothing) {
  std::string why;
  auto loaded = load_library("/nonexistent/libwgpu_native.so", &why);
  EXPECT_FALSE(loaded);
  EXPECT_FALSE(why.empty());
}

TEST(GpuContext, FiftyContextsLeaveMemoryFlat) {
  // Warm-up: the driver keeps per-thread state, and calls land on every worker thread.
  for (std::size_t i = 0; i < 3 * async::worker_count(); ++i) ASSERT_TRUE(make_context());
  long before = resident_kib();
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(make_context());
  long growth = resident_kib() - before;
  // A leaked device on this driver costs several MiB; allow allocator noise only.
  EXPECT_LT(growth, 16 * 1024) << "resident memory grew by " << growth << " KiB";
}

TEST(GpuContext, BackEndLibrariesStayLoadedAfterTheContextIsGone) {
  ASSERT_TRUE(make_context());  // made and released
  // The Vulkan loader that the implementation opened for the instance is still mapped: the next
  // call's instance does not load and relocate it again. NOLOAD maps nothing itself.
  void* loader = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(loader, nullptr);
  if (loader) dlclose(loader);
  // The next context works on the kept libraries.
  EXPECT_TRUE(make_context());
}
