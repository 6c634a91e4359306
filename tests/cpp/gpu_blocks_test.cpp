// The GPU building blocks on the real device: a compute pass read back, indexed draws from vertex
// buffers with a uniform record whose layout the shader must agree with, sampled textures, and
// the device's limits.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "core/gpu/bind_set.hpp"
#include "core/gpu/buffers.hpp"
#include "core/gpu/compute_pipeline.hpp"
#include "core/gpu/device_objects.hpp"
#include "core/gpu/limits.hpp"
#include "core/gpu/readback.hpp"
#include "core/gpu/render_pipeline.hpp"
#include "core/gpu/sampling.hpp"
#include "core/gpu/uniform_record.hpp"
#include "core/shader_modules.hpp"
#include "platform/failure.hpp"
#include "platform/webgpu/device.hpp"
#include "tests/cpp/task_test_support.hpp"

using namespace vorla;
using namespace vorla::webgpu;

namespace {

// Moves the context out of the optional, so the caller owns it and its device goes when the test
// ends. With no adapter it throws, which gtest reports as a failure of that test instead of a
// skip.
GpuContext context() {
  auto ctx = test::make_context();
  if (!ctx) throw std::runtime_error("no GPU adapter");
  return std::move(*ctx);
}

// A view of the vector's storage, not a copy: the vector must outlive the span and must not grow
// while it is used. The length is in bytes, so 300 floats give 1200.
template <class T>
std::span<const std::uint8_t> bytes_of(const std::vector<T>& v) {
  return {reinterpret_cast<const std::uint8_t*>(v.data()), v.size() * sizeof(T)};
}

// Copies with memcpy rather than casting the pointer, so no float is read through storage that
// holds bytes. The division rounds down: bytes after the last whole T are dropped.
template <class T>
std::vector<T> values_of(const std::vector<std::uint8_t>& bytes) {
  std::vector<T> out(bytes.size() / sizeof(T));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

// Renders into a `w` x `h` RGBA8 target cleared to transparent black and reads it back, top row
// first. `record` draws into the open pass.
template <class Record>
std::vector<std::uint8_t> render(const GpuContext& gpu, std::uint32_t w, std::uint32_t h,
                                 Record record) {
  const Api& a = api_ref();
  WGPUDevice device = gpu.device.get();
  // Opened before the first object is created and handed to the submit below, so the scope spans
  // the creation, the pass and the copy.
  ErrorScope scope(device);
  WGPUTextureDescriptor tdesc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  // CopySrc is needed beside RenderAttachment because the read-back copies out of this texture
  // after the pass.
  tdesc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
  tdesc.size = {w, h, 1};
  tdesc.format = WGPUTextureFormat_RGBA8Unorm;
  Texture target(a.DeviceCreateTexture(device, &tdesc));
  TextureView view = gpu::create_view(target);
  CommandEncoder encoder(a.DeviceCreateCommandEncoder(device, nullptr));
  WGPURenderPassColorAttachment color = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
  color.view = view.get();
  color.loadOp = WGPULoadOp_Clear;
  color.storeOp = WGPUStoreOp_Store;
  color.clearValue = {0, 0, 0, 0};
  WGPURenderPassDescriptor pdesc = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
  pdesc.colorAttachmentCount = 1;
  // The descriptor holds only a pointer, so the attachment must stay alive until the pass has been
  // begun.
  pdesc.colorAttachments = &color;
  {
    // WebGPU locks the encoder while a pass is open. The pass therefore has to end before the copy
    // below can be recorded into the same encoder.
    RenderPassEncoder pass(a.CommandEncoderBeginRenderPass(encoder.get(), &pdesc));
    record(pass.get());
    a.RenderPassEncoderEnd(pass.get());
  }
  // The 4 is the bytes per RGBA8 pixel. The copy is only recorded here; the pixels exist once the
  // submit has happened, so the read comes last.
  gpu::TextureReadback readback(device, w, h, 4, "Test Readback");
  readback.record_copy(encoder.get(), target.get());
  gpu::submit(gpu, encoder.get(), scope);
  return readback.read(gpu);
}

// Expects tightly packed rows of `w` pixels: with w = 8, pixel (1, 6) starts at byte (6 * 8 + 1) *
// 4 = 196. The row is widened to size_t before multiplying, and the channels are returned as ints
// so that a failed comparison prints numbers rather than characters.
std::array<int, 4> pixel(const std::vector<std::uint8_t>& image, std::uint32_t w, std::uint32_t x,
                         std::uint32_t y) {
  const std::uint8_t* p = &image[(std::size_t{y} * w + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

}  // namespace

// ---- Compute and read-back -----------------------------------------------------------------------

TEST(GpuBlocks, ComputePassDoublesABufferAndReadsItBack) {
  const auto gpu = context();
  WGPUDevice device = gpu.device.get();
  // More items than one workgroup holds, and a count that is no multiple of its size.
  std::vector<float> input(300);
  // Steps of one half are exact in a float, and so are their doubles, which is why the results can
  // be compared with EXPECT_EQ. Item 250, for example, is 118 and must come back as 236.
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i) * 0.5f - 7.0f;
  struct Params {
    gpu::u32 count;
    gpu::f32 factor;
  };
  // The fields must keep the order and types of the shader's Params, since the record is uploaded
  // as bytes.
  const Params params{static_cast<gpu::u32>(input.size()), 2.0f};

  ErrorScope scope(device);
  Buffer in = gpu::upload_buffer(device, gpu.queue.get(), WGPUBufferUsage_Storage, bytes_of(input),
                                 "In");
  // CopySrc lets read_back copy from the buffer; Storage alone would allow only the shader's
  // writes. The size is in bytes, 4 for each float.
  Buffer out = gpu::create_buffer(device, WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc,
                                  input.size() * 4, "Out");
  Buffer uniforms = gpu::uniform_buffer(device, gpu.queue.get(), params, "Params");
  // Bindings are numbered in the order of these calls: uniforms 0, input 1, output 2, as the
  // shader declares them. The flag marks a storage buffer as read-only and has to agree with
  // `read` or `read_write` there.
  const gpu::BuiltBindSet set = gpu::BindSet()
                                    .uniform_buffer(uniforms, WGPUShaderStage_Compute)
                                    .storage_buffer(in, WGPUShaderStage_Compute, true)
                                    .storage_buffer(out, WGPUShaderStage_Compute, false)
                                    .build(device, "Double BGL", "Double BG");
  // Five groups of 64 make 320 invocations for 300 items. The comparison with `count` keeps the
  // last 20 from touching elements past the end.
  const char* source = R"(
struct Params { count: u32, factor: f32 }
@group(0) @binding(0) var<uniform> p: Params;
@group(0) @binding(1) var<storage, read> src: array<f32>;
@group(0) @binding(2) var<storage, read_write> dst: array<f32>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x < p.count) { dst[id.x] = src[id.x] * p.factor; }
}
)";
  const gpu::BuiltComputePipeline pipeline =
      gpu::ComputePipelineBuilder(create_shader_module(device, "double", source))
          .bind_group_layout(set.layout)
          .build(device);
  CommandEncoder encoder(api_ref().DeviceCreateCommandEncoder(device, nullptr));
  // 300 items in groups of 64 need 5 groups, as 4 would stop after item 255.
  gpu::dispatch(encoder.get(), pipeline, {set.group},
                {gpu::workgroups_for(input.size(), 64), 1, 1}, "Double");
  // The dispatch is only recorded until this submit, so it must come before read_back, which takes
  // the output buffer and not this encoder.
  gpu::submit(gpu, encoder.get(), scope);

  const auto doubled = values_of<float>(gpu::read_back(gpu, out.get(), 0, input.size() * 4, "R"));
  ASSERT_EQ(doubled.size(), input.size());
  for (std::size_t i = 0; i < input.size(); ++i) EXPECT_EQ(doubled[i], input[i] * 2.0f) << i;
  // A part of the buffer from an offset.
  const auto tail = values_of<float>(gpu::read_back(gpu, out.get(), 1000, 40, "R"));
  // Offset and length are bytes: 1000 / 4 starts at item 250, and 40 / 4 gives ten items.
  ASSERT_EQ(tail.size(), 10u);
  EXPECT_EQ(tail[0], input[250] * 2.0f);
}

// The buffer has 16 bytes and the range asked for is 8 to 24. The offset alone and the length
// alone would both fit, so this checks their sum.
TEST(GpuBlocks, ReadBackPastTheBufferEndsTheCall) {
  const auto gpu = context();
  Buffer small = gpu::create_buffer(gpu.device.get(),
                                    WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc, 16, "Small");
  EXPECT_THROW(gpu::read_back(gpu, small.get(), 8, 16, "R"), Failure);
}

// The count is divided by the group size and rounded up: 65 items need a second group of 64, and
// 1000 / 256 becomes 4. No items still give one group, so a shader dispatched this way has to
// check the count itself.
TEST(GpuBlocks, WorkgroupsCoverEveryItem) {
  struct Case {
    std::uint64_t count;
    std::uint32_t size, expected;
  };
  for (const Case c : {Case{0, 64, 1}, Case{1, 64, 1}, Case{64, 64, 1}, Case{65, 64, 2},
                       Case{1000, 256, 4}}) {
    EXPECT_EQ(gpu::workgroups_for(c.count, c.size), c.expected) << c.count;
  }
}

// ---- Indexed draws from vertex buffers -----------------------------------------------------------

// A u32 then a vec4: the colour sits at byte 16, where a record laid out as plain C++ would not
// put it.
struct DrawUniforms {
  // A u32 used as a flag: the shader takes the vertex colour only when it is exactly 1.
  gpu::u32 use_vertex_colour;
  gpu::vec4f colour;
  gpu::vec2f offset;
};
// The struct's bytes are uploaded as they are, so its offsets must equal those WGSL gives the
// shader's struct. A vec4 is aligned to 16, which moves `colour` from 4 to 16 and puts `offset` at
// 32. The members end at byte 40, and the size rounds up to 48. A change here needs the same
// change in kDrawShader.
static_assert(offsetof(DrawUniforms, colour) == 16);
static_assert(offsetof(DrawUniforms, offset) == 32);
static_assert(sizeof(DrawUniforms) == 48);

// WGSL's select takes the value for false first, so a flag of 0 yields the uniform colour and 1
// the vertex attribute. Both stages can see `u`, but only the vertex stage reads it.
constexpr const char* kDrawShader = R"(
struct DrawUniforms { use_vertex_colour: u32, colour: vec4<f32>, offset: vec2<f32> }
@group(0) @binding(0) var<uniform> u: DrawUniforms;
struct VOut { @builtin(position) position: vec4<f32>, @location(0) colour: vec4<f32> }
@vertex fn vs_main(@location(0) p: vec2<f32>, @location(1) c: vec4<f32>) -> VOut {
  var out: VOut;
  out.position = vec4<f32>(p + u.offset, 0.0, 1.0);
  out.colour = select(u.colour, c, u.use_vertex_colour == 1u);
  return out;
}
@fragment fn fs_main(v: VOut) -> @location(0) vec4<f32> { return v.colour; }
)";

// Twelve bytes with no padding: the position at 0 and the colour at 8. The pipeline below takes
// its stride and the colour's offset from this struct; the position's offset of 0 is written out,
// so `x` must stay first.
struct Vertex {
  float x, y;
  std::uint8_t rgba[4];
};

// Draws with 16-bit or 32-bit indices, depending on Index, and returns the 8 x 8 image. The index
// list is the caller's so that the same quadrant can be drawn from different orders.
template <class Index>
std::vector<std::uint8_t> draw_quadrant(const GpuContext& gpu, const DrawUniforms& u,
                                        std::vector<Index> indices) {
  WGPUDevice device = gpu.device.get();
  WGPUQueue queue = gpu.queue.get();
  // The lower-left quadrant of clip space as two triangles, and a fifth vertex no index names.
  const std::vector<Vertex> vertices = {{-1, -1, {255, 0, 0, 255}}, {0, -1, {255, 0, 0, 255}},
                                        {-1, 0, {255, 0, 0, 255}},  {0, 0, {255, 0, 0, 255}},
                                        {1, 1, {0, 255, 0, 255}}};
  Buffer vb = gpu::vertex_buffer<Vertex>(device, queue, vertices, "Vertices");
  // The index buffer carries its own format and count, which the draw uses below. A format that
  // did not match Index would pair up or split indices and spoil the quadrant.
  gpu::IndexBuffer ib = gpu::index_buffer(device, queue, std::span<const Index>(indices), "Indices");
  Buffer ub = gpu::uniform_buffer(device, queue, u, "Uniforms");
  const gpu::BuiltBindSet set =
      gpu::BindSet()
          .uniform_buffer(ub, WGPUShaderStage_Vertex | WGPUShaderStage_Fragment)
          .build(device, "BGL", "BG");
  // Location 0 reads two floats and location 1 four bytes scaled to 0..1, so 255 reaches the
  // shader as 1.0. Replace writes the fragment colour unblended, which lets the tests expect exact
  // bytes.
  const gpu::BuiltRenderPipeline pipeline =
      gpu::RenderPipelineBuilder(create_shader_module(device, "draw", kDrawShader))
          .bind_group_layout(set.layout)
          .vertex_buffer({sizeof(Vertex), WGPUVertexStepMode_Vertex,
                          {{WGPUVertexFormat_Float32x2, 0, 0},
                           {WGPUVertexFormat_Unorm8x4, offsetof(Vertex, rgba), 1}}})
          .topology(WGPUPrimitiveTopology_TriangleList)
          .blend(gpu::Blend::Replace)
          .build(device);
  // The lambda refers to locals of this function. That holds because render calls it at once and
  // has submitted and read back before it returns.
  return render(gpu, 8, 8, [&](WGPURenderPassEncoder pass) {
    const Api& a = api_ref();
    a.RenderPassEncoderSetPipeline(pass, pipeline.pipeline.get());
    a.RenderPassEncoderSetBindGroup(pass, 0, set.group.get(), 0, nullptr);
    a.RenderPassEncoderSetVertexBuffer(pass, 0, vb.get(), 0, WGPU_WHOLE_SIZE);
    a.RenderPassEncoderSetIndexBuffer(pass, ib.buffer.get(), ib.format, 0, WGPU_WHOLE_SIZE);
    a.RenderPassEncoderDrawIndexed(pass, ib.count, 1, 0, 0, 0);
  });
}

// The quadrant's pixels (columns 0-3, rows 4-7 from the top) hold `inside`, all others nothing.
void expect_quadrant(const std::vector<std::uint8_t>& image, std::array<int, 4> inside) {
  // A fatal assertion in a helper returns only from the helper, which is enough to keep pixel()
  // from indexing an image that is too small.
  ASSERT_EQ(image.size(), 8u * 8 * 4);
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) {
      // Clip space has y pointing up while image rows count down. The range -1..0 is therefore
      // columns 0-3 in x but rows 4-7 in y.
      const bool in = x < 4 && y >= 4;
      const std::array<int, 4> expected = in ? inside : std::array<int, 4>{0, 0, 0, 0};
      EXPECT_EQ(pixel(image, 8, x, y), expected) << x << "," << y;
    }
  }
}

TEST(GpuBlocks, IndexedDrawFromVertexBuffers) {
  const auto gpu = context();
  // Zeroing the record selects the uniform colour and leaves the quadrant unmoved.
  DrawUniforms u{};
  u.colour = {0.0f, 0.0f, 1.0f, 1.0f};
  // 16-bit and 32-bit indices; the uniform colour, then the colour of the vertex attributes.
  expect_quadrant(draw_quadrant<std::uint16_t>(gpu, u, {0, 1, 2, 1, 3, 2}), {0, 0, 255, 255});
  // The same two triangles with their corners rotated, so the winding is unchanged and the image
  // must be the same.
  expect_quadrant(draw_quadrant<std::uint32_t>(gpu, u, {2, 0, 1, 2, 1, 3}), {0, 0, 255, 255});
  u.use_vertex_colour = 1;
  expect_quadrant(draw_quadrant<std::uint16_t>(gpu, u, {0, 1, 2, 1, 3, 2}), {255, 0, 0, 255});
  // The record's last member moves the quadrant up by half the target.
  u.offset = {0.0f, 1.0f};
  const auto moved = draw_quadrant<std::uint16_t>(gpu, u, {0, 1, 2, 1, 3, 2});
  // With y moved from -1..0 to 0..1, the quadrant covers rows 0-3: row 1 is now red, and row 6,
  // covered before, is clear.
  EXPECT_EQ(pixel(moved, 8, 1, 1), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(moved, 8, 1, 6), (std::array<int, 4>{0, 0, 0, 0}));
}

// ---- Sampled textures --------------------------------------------------------------------------

// A 2 x 1 texture, red then blue, read at the middle of the target's columns through a sampler.
std::vector<std::uint8_t> sample_strip(const GpuContext& gpu, WGPUFilterMode filter) {
  WGPUDevice device = gpu.device.get();
  // Two RGBA texels in one row. Red and blue share no channel, so a blend shows its weights
  // directly in the bytes.
  const std::vector<std::uint8_t> texels = {255, 0, 0, 255, 0, 0, 255, 255};
  Texture texture = gpu::create_texture_2d(device, gpu.queue.get(), WGPUTextureFormat_RGBA8Unorm,
                                           2, 1, 4, texels, "Strip");
  const gpu::BuiltBindSet set =
      gpu::BindSet()
          .texture(gpu::create_view(texture), WGPUTextureSampleType_Float,
                   WGPUShaderStage_Fragment)
          .sampler(gpu::create_sampler(device, filter, "Sampler"),
                   WGPUSamplerBindingType_Filtering, WGPUShaderStage_Fragment)
          .build(device, "BGL", "BG");
  // One triangle reaching to 3 in clip space covers the whole target without a vertex buffer. The
  // fragment position is a pixel centre, so column 0 gives 0.5 / 4 = 1/8. The divisor is the
  // target's width and must change with the size passed to render below.
  const char* source = R"(
@group(0) @binding(0) var t: texture_2d<f32>;
@group(0) @binding(1) var s: sampler;
@vertex fn vs_main(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
  var p = array<vec2<f32>, 3>(vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
  return vec4<f32>(p[i], 0.0, 1.0);
}
@fragment fn fs_main(@builtin(position) p: vec4<f32>) -> @location(0) vec4<f32> {
  return textureSample(t, s, vec2<f32>(p.x / 4.0, 0.5));
}
)";
  const gpu::BuiltRenderPipeline pipeline =
      gpu::RenderPipelineBuilder(create_shader_module(device, "sample", source))
          .bind_group_layout(set.layout)
          .topology(WGPUPrimitiveTopology_TriangleList)
          .blend(gpu::Blend::Replace)
          .build(device);
  return render(gpu, 4, 1, [&](WGPURenderPassEncoder pass) {
    const Api& a = api_ref();
    a.RenderPassEncoderSetPipeline(pass, pipeline.pipeline.get());
    a.RenderPassEncoderSetBindGroup(pass, 0, set.group.get(), 0, nullptr);
    a.RenderPassEncoderDraw(pass, 3, 1, 0, 0);
  });
}

TEST(GpuBlocks, SamplerFiltersASampledTexture) {
  const auto gpu = context();
  // Column centres at u = 1/8, 3/8, 5/8, 7/8: nearest keeps the texel under each; linear blends
  // the two texel centres (1/4, 3/4), clamped to the edges.
  const auto nearest = sample_strip(gpu, WGPUFilterMode_Nearest);
  EXPECT_EQ(pixel(nearest, 4, 0, 0), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(nearest, 4, 1, 0), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(nearest, 4, 2, 0), (std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_EQ(pixel(nearest, 4, 3, 0), (std::array<int, 4>{0, 0, 255, 255}));
  const auto linear = sample_strip(gpu, WGPUFilterMode_Linear);
  // At u = 1/8 the sample lies left of the first texel's centre, so clamping leaves pure red;
  // column 3 is the mirror case with blue.
  EXPECT_EQ(pixel(linear, 4, 0, 0), (std::array<int, 4>{255, 0, 0, 255}));
  const auto mid = pixel(linear, 4, 1, 0);
  // Column 1 samples u = 3/8, a quarter of the way from 1/4 to 3/4. Red is 0.75 * 255 = 191.25 and
  // blue 0.25 * 255 = 63.75. The tolerance allows for the limited precision of filtering weights.
  EXPECT_NEAR(mid[0], 191, 2);
  EXPECT_NEAR(mid[2], 64, 2);
  EXPECT_EQ(pixel(linear, 4, 3, 0), (std::array<int, 4>{0, 0, 255, 255}));
}

// ---- Records, buffers, limits ------------------------------------------------------------------

TEST(GpuBlocks, RecordWithTrailingArrayStartsTheArrayAtItsAlignment) {
  // The members end at byte 12, but the vec2's alignment of 8 rounds the size up to 16, where the
  // array begins.
  struct Head {
    gpu::vec2f size;
    gpu::u32 count;
  };
  // The vec3 is aligned to 16, which leaves a gap after `window` at bytes 8 to 15 and makes the
  // array stride 32.
  struct Element {
    gpu::vec2f window;
    gpu::vec3f_padded colour;
  };
  static_assert(sizeof(Head) == 16 && sizeof(Element) == 32 && offsetof(Element, colour) == 16);
  const Head head{{1.0f, 2.0f}, 2};
  const std::vector<Element> elements = {{{3.0f, 4.0f}, {5.0f, 6.0f, 7.0f}},
                                         {{8.0f, 9.0f}, {10.0f, 11.0f, 12.0f}}};
  const auto bytes = gpu::record_with_array_bytes<Head, Element>(head, elements);
  ASSERT_EQ(bytes.size(), 16u + 64u);
  const auto floats = values_of<float>(bytes);
  // Index 4 is byte 16, the first element's window. Its colour follows at byte 32, index 8. The
  // second element starts at byte 48, index 12, and its last colour component is at byte 72, index
  // 18.
  EXPECT_EQ(floats[4], 3.0f);
  EXPECT_EQ(floats[8], 5.0f);
  EXPECT_EQ(floats[10], 7.0f);
  EXPECT_EQ(floats[12], 8.0f);
  EXPECT_EQ(floats[18], 12.0f);
}

// WebGPU copies whole multiples of four bytes, so seven bytes occupy eight. The test reads all
// eight to show that the seventh is not cut off and that the padding byte is zero.
TEST(GpuBlocks, UploadOfAnOddByteCountKeepsEveryByte) {
  const auto gpu = context();
  const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7};
  Buffer b = gpu::upload_buffer(gpu.device.get(), gpu.queue.get(), WGPUBufferUsage_CopySrc, bytes,
                                "Odd");
  EXPECT_EQ(gpu::read_back(gpu, b.get(), 0, 8, "R"),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 0}));
}

// The sizes are WebGPU's default limits: 8192 texels a side, 128 MiB for a storage binding and 64
// KiB for a uniform binding.
TEST(GpuBlocks, DeviceLimitsAreTheDefaultsTheDeviceIsCreatedWith) {
  const auto gpu = context();
  const gpu::DeviceLimits limits = gpu::device_limits(gpu.device.get());
  EXPECT_EQ(limits.max_texture_side, 8192u);
  EXPECT_EQ(limits.max_storage_binding_size, 134217728u);
  EXPECT_EQ(limits.max_uniform_binding_size, 65536u);
}

// ---- Objects shared by the draws of one call -----------------------------------------------------

constexpr const char* kOffsetShader = R"(
struct U { colour: vec4<f32>, offset: vec2<f32> }
@group(0) @binding(0) var<uniform> u: U;
@vertex fn vs_main(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
  var p = array<vec2<f32>, 4>(vec2(-1.0, -1.0), vec2(0.0, -1.0), vec2(-1.0, 0.0), vec2(0.0, 0.0));
  return vec4<f32>(p[i] + u.offset, 0.0, 1.0);
}
@fragment fn fs_main() -> @location(0) vec4<f32> { return u.colour; }
)";

// Must match the shader's U: the colour at 0 and the offset at 16, in a record padded to 32 bytes.
struct OffsetUniforms {
  gpu::vec4f colour;
  gpu::vec2f offset;
};

// Holds everything one draw binds, so the objects stay alive from building until the image has
// been rendered.
struct OffsetDraw {
  gpu::BuiltBindSet set;
  gpu::BuiltRenderPipeline pipeline;
};

// A quadrant-sized quad in `colour`, moved by `offset` (clip units), as a layer would build it.
OffsetDraw offset_draw(const GpuContext& gpu, gpu::vec4f colour, gpu::vec2f offset,
                       gpu::Blend blend = gpu::Blend::Replace) {
  WGPUDevice device = gpu.device.get();
  // A new uniform buffer for each call is what makes the bind groups differ even where layout and
  // pipeline are shared.
  Buffer ub = gpu::uniform_buffer(device, gpu.queue.get(), OffsetUniforms{colour, offset}, "U");
  gpu::BuiltBindSet set = gpu::BindSet()
                              .uniform_buffer(ub, WGPUShaderStage_Vertex | WGPUShaderStage_Fragment)
                              .build(device, "Offset BGL", "Offset BG");
  // No topology is set here, so the builder's default applies. The shader lists its four corners
  // in triangle strip order.
  gpu::BuiltRenderPipeline pipeline =
      gpu::RenderPipelineBuilder(create_shader_module(device, "offset", kOffsetShader))
          .bind_group_layout(set.layout)
          .blend(blend)
          .build(device);
  return {std::move(set), std::move(pipeline)};
}

TEST(GpuBlocks, EqualPipelinesOfACallAreMadeOnceAndDrawWithTheirOwnGroups) {
  const auto gpu = context();
  ASSERT_TRUE(gpu.objects);
  // The counter runs for as long as the context lives, so the test compares differences.
  const std::size_t made_before = gpu.objects->made();
  // Lower-left quadrant in red, upper-right in blue: one pipeline, two groups.
  const OffsetDraw red = offset_draw(gpu, {1.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f});
  const OffsetDraw blue = offset_draw(gpu, {0.0f, 0.0f, 1.0f, 1.0f}, {1.0f, 1.0f});
  // Equal handles mean the second call was given the first call's pipeline and layout. The groups
  // must differ, since a shared one would draw both quads with the same colour and offset.
  EXPECT_EQ(red.pipeline.pipeline.get(), blue.pipeline.pipeline.get());
  EXPECT_EQ(red.set.layout.get(), blue.set.layout.get());
  EXPECT_NE(red.set.group.get(), blue.set.group.get());
  // The shader module, the group layout and the pipeline.
  EXPECT_EQ(gpu.objects->made() - made_before, 3u);
  // Another blend is another pipeline over the same shader and layout.
  const OffsetDraw blended =
      offset_draw(gpu, {0.0f, 1.0f, 0.0f, 1.0f}, {0.0f, 0.0f}, gpu::Blend::StraightOverPremultiplied);
  // The blend is part of what tells pipelines apart, while the shader module does not depend on it
  // and is used again.
  EXPECT_NE(blended.pipeline.pipeline.get(), red.pipeline.pipeline.get());
  EXPECT_EQ(blended.pipeline.shader.get(), red.pipeline.shader.get());

  const auto image = render(gpu, 8, 8, [&](WGPURenderPassEncoder pass) {
    const Api& a = api_ref();
    // Both draws go into one pass with the same pipeline, so only the bound group can put red at
    // the lower left and blue at the upper right.
    for (const OffsetDraw* d : {&red, &blue}) {
      a.RenderPassEncoderSetPipeline(pass, d->pipeline.pipeline.get());
      a.RenderPassEncoderSetBindGroup(pass, 0, d->set.group.get(), 0, nullptr);
      a.RenderPassEncoderDraw(pass, 4, 1, 0, 0);
    }
  });
  EXPECT_EQ(pixel(image, 8, 1, 6), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(image, 8, 6, 1), (std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_EQ(pixel(image, 8, 1, 1), (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(image, 8, 6, 6), (std::array<int, 4>{0, 0, 0, 0}));
}

TEST(GpuBlocks, EveryCallMakesItsOwnObjects) {
  // Declared outside the block so that the lookup can be repeated with the same handle after the
  // context has gone.
  WGPUDevice first_device = nullptr;
  {
    const auto gpu = context();
    first_device = gpu.device.get();
    // The result is dropped at once; the call serves only to put objects in this context's store.
    offset_draw(gpu, {1.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f});
    EXPECT_EQ(gpu::device_objects(first_device), gpu.objects);
  }
  // The store went with its context.
  EXPECT_EQ(gpu::device_objects(first_device), nullptr);
  const auto gpu = context();
  // A new context starts with an empty store. The same draw then makes all three objects again, so
  // nothing was carried over from the first context.
  EXPECT_EQ(gpu.objects->made(), 0u);
  offset_draw(gpu, {1.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f});
  EXPECT_EQ(gpu.objects->made(), 3u);
}

TEST(GpuBlocks, ADeviceWithoutAContextGetsNewObjectsEachTime) {
  // Creates the device directly, without the context that would register a store for it. The
  // assertion below confirms that no store is found.
  auto created = create_device();
  ASSERT_TRUE(created);
  WGPUDevice device = created->device.get();
  ASSERT_EQ(gpu::device_objects(device), nullptr);
  ShaderModule a = create_shader_module(device, "offset", kOffsetShader);
  ShaderModule b = create_shader_module(device, "offset", kOffsetShader);
  // Both modules are still alive here, so different handles really mean two objects and not a
  // reused address.
  EXPECT_NE(a.get(), b.get());
}

TEST(GpuBlocks, ARejectedShaderIsNotKeptForTheNextDraw) {
  const auto gpu = context();
  // The shader returns a number where a vec4 is declared, so it fails validation.
  const char* broken = "@vertex fn vs_main() -> @builtin(position) vec4<f32> { return 1; }";
  // The second attempt is the point: had the rejected module been kept, it would be handed out
  // without an error. The count of zero confirms that nothing was stored.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_THROW(create_shader_module(gpu.device.get(), "broken", broken), Failure) << attempt;
  }
  EXPECT_EQ(gpu.objects->made(), 0u);
}
