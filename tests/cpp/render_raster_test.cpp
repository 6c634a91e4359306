// The raster half of a render on the real device: clear, layered pass, un-premultiply, padded
// read-back.
#include <gtest/gtest.h>

#include "tests/cpp/task_test_support.hpp"

#include <future>

#include "core/render_raster.hpp"

using namespace vorla;
using vorla::test::run;
using namespace vorla::webgpu;

namespace {

GpuContext context() {
  auto ctx = test::make_context();
  if (!ctx) throw std::runtime_error("no GPU adapter");
  return std::move(*ctx);
}

// Covers the left half of the target with one straight-alpha colour, blended like the layers.
class HalfCoverLayer : public PreparedAndDraw {
 public:
  explicit HalfCoverLayer(std::array<float, 4> rgba) : rgba_(rgba) {}
  async::Task<PrepareResult> prepare(const GpuContext*) override { co_return 0; }
  async::Task<void> draw_svg(SvgContext&) override { co_return; }
  async::Task<void> draw_gpu(const GpuContext& gpu, RenderPass& pass) override {
    const Api& a = api_ref();
    std::string source =
        "@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {\n"
        "  var p = array<vec2<f32>, 6>(vec2(-1.0, -1.0), vec2(0.0, -1.0), vec2(-1.0, 1.0),\n"
        "                              vec2(0.0, -1.0), vec2(0.0, 1.0), vec2(-1.0, 1.0));\n"
        "  return vec4<f32>(p[i], 0.0, 1.0);\n}\n"
        "@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(" +
        std::to_string(rgba_[0]) + ", " + std::to_string(rgba_[1]) + ", " +
        std::to_string(rgba_[2]) + ", " + std::to_string(rgba_[3]) + "); }\n";
    WGPUShaderSourceWGSL wgsl = WGPU_SHADER_SOURCE_WGSL_INIT;
    wgsl.code = to_string_view(source);
    WGPUShaderModuleDescriptor mdesc = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
    mdesc.nextInChain = &wgsl.chain;
    module_ = ShaderModule(a.DeviceCreateShaderModule(gpu.device.get(), &mdesc));
    WGPUBlendState blend;
    blend.color = {WGPUBlendOperation_Add, WGPUBlendFactor_SrcAlpha, WGPUBlendFactor_OneMinusSrcAlpha};
    blend.alpha = {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha};
    WGPUColorTargetState target = WGPU_COLOR_TARGET_STATE_INIT;
    target.format = WGPUTextureFormat_RGBA8Unorm;
    target.blend = &blend;
    WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
    fragment.module = module_.get();
    fragment.entryPoint = to_string_view("fs");
    fragment.targetCount = 1;
    fragment.targets = &target;
    WGPURenderPipelineDescriptor pdesc = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
    pdesc.vertex.module = module_.get();
    pdesc.vertex.entryPoint = to_string_view("vs");
    pdesc.fragment = &fragment;
    pipeline_ = RenderPipeline(a.DeviceCreateRenderPipeline(gpu.device.get(), &pdesc));
    a.RenderPassEncoderSetPipeline(pass.encoder, pipeline_.get());
    a.RenderPassEncoderDraw(pass.encoder, 6, 1, 0, 0);
    co_return;
  }

 private:
  std::array<float, 4> rgba_;
  // The pass records references: the objects must live until the submission.
  ShaderModule module_;
  RenderPipeline pipeline_;
};

}  // namespace

TEST(RenderRaster, PaddedRows) {
  EXPECT_EQ(padded_row_bytes(3), 256u);
  EXPECT_EQ(padded_row_bytes(64), 256u);
  EXPECT_EQ(padded_row_bytes(65), 512u);
}

TEST(RenderRaster, NoLayersGiveTransparentBlackAndTheFlag) {
  auto gpu = context();
  std::vector<LayerPtr> none;
  for (auto [w, h] : {std::pair{3u, 2u}, {64u, 1u}, {100u, 100u}}) {
    auto bytes = run(draw_layers_to_rgba(w, h, none, gpu, 1));
    ASSERT_EQ(bytes.size(), 4u * w * h + 1);
    EXPECT_EQ(bytes.back(), 1);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end() - 1, [](auto b) { return b == 0; }));
  }
}

TEST(RenderRaster, HalfAlphaColourReadsBackStraight) {
  auto gpu = context();
  std::vector<LayerPtr> layers;
  layers.push_back(std::make_unique<HalfCoverLayer>(std::array<float, 4>{0.5f, 0.f, 0.f, 0.5f}));
  constexpr std::uint32_t w = 10, h = 4;
  auto bytes = run(draw_layers_to_rgba(w, h, layers, gpu, 0));
  ASSERT_EQ(bytes.size(), 4u * w * h + 1);
  EXPECT_EQ(bytes.back(), 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = &bytes[(y * w + x) * 4];
      if (x < w / 2) {
        // Premultiplied (0.25, 0, 0, 0.5) in the target, divided back to straight alpha.
        EXPECT_NEAR(p[0], 128, 1) << x << "," << y;
        EXPECT_EQ(p[1], 0);
        EXPECT_EQ(p[2], 0);
        EXPECT_NEAR(p[3], 128, 1);
      } else {
        EXPECT_EQ(p[0] | p[1] | p[2] | p[3], 0) << x << "," << y;
      }
    }
  }
}

TEST(RenderRaster, LaterLayersBlendOverEarlierOnes) {
  auto gpu = context();
  std::vector<LayerPtr> layers;
  layers.push_back(std::make_unique<HalfCoverLayer>(std::array<float, 4>{0.f, 0.f, 1.f, 1.f}));
  layers.push_back(std::make_unique<HalfCoverLayer>(std::array<float, 4>{1.f, 0.f, 0.f, 0.5f}));
  auto bytes = run(draw_layers_to_rgba(4, 1, layers, gpu, 0));
  // Red at half alpha over opaque blue.
  EXPECT_NEAR(bytes[0], 128, 1);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_NEAR(bytes[2], 128, 1);
  EXPECT_EQ(bytes[3], 255);
}
