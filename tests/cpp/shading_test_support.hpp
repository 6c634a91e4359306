/*
 * Wraps a WGSL snippet and an expression in a compute shader, runs it once and hands the results
 * back as CPU floats. run_compute builds the layout, pipeline, buffers and bind group from scratch
 * on each call, so calls share nothing but the device and queue of the context. It takes bindings
 * 0 and 1 for the uniform block and the output, so textures need other numbers, matching the
 * declarations in the snippet. consecutive makes such a texture list from prepared textures. The
 * calling thread goes through encoding, submit and read-back in that order.
 */
#pragma once
// Runs shading WGSL on the device: a compute pass calls the getters or predicates under test for
// every element and writes one vec4<f32> per element into a storage buffer that is read back.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "core/cache.hpp"
#include "core/color_mode.hpp"
#include "core/shader_modules.hpp"
#include "platform/webgpu/device.hpp"
#include "tests/cpp/task_test_support.hpp"

namespace vorla::test {

// The uniform block the getters read (WGSL layout of `TestUniforms` below).
struct alignas(16) TestUniforms {
  float fill_color[4] = {0, 0, 0, 1};
  float stroke_color[4] = {0, 0, 0, 1};
  float fill_color_domain[2] = {0, 1};
  float stroke_color_domain[2] = {0, 1};
  // A u32 because WGSL does not allow bool in a uniform block.
  std::uint32_t fill_color_reverse = 0;
  std::uint32_t stroke_color_reverse = 0;
  float stroke_width = 1;
  float stroke_opacity = 1;
  float fill_opacity = 1;
  float point_radius = 1;
  // The fields before this take 72 bytes; the padding spells out the 8 that 16-byte alignment adds
  // in both languages.
  float pad[2] = {0, 0};
};
// WGSL also rounds its struct to 80 bytes. The check sees the size alone: two fields swapped on
// one side would still pass, so keep both declarations in the same order.
static_assert(sizeof(TestUniforms) == 80);

// `body` lands at module scope, where it can declare texture bindings and functions that read `u`;
// `expr` lands inside main, where `i` is a u32. The bounds test is needed because whole workgroups
// of 64 run: for 65 elements 128 invocations start, and the last 63 return without writing.
inline constexpr std::string_view kComputeTemplate = R"(
struct TestUniforms {
    fill_color: vec4<f32>,
    stroke_color: vec4<f32>,
    fill_color_domain: vec2<f32>,
    stroke_color_domain: vec2<f32>,
    fill_color_reverse: u32,
    stroke_color_reverse: u32,
    stroke_width: f32,
    stroke_opacity: f32,
    fill_opacity: f32,
    point_radius: f32,
}
@group(0) @binding(0) var<uniform> u: TestUniforms;
@group(0) @binding(1) var<storage, read_write> test_out: array<vec4<f32>>;
{{flat_texel_coord}}
{{body}}
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    let i = id.x;
    if (i >= arrayLength(&test_out)) {
        return;
    }
    test_out[i] = {{expr}};
}
)";

// Borrows the texture, which must stay alive until run_compute returns.
struct BoundTexture {
  std::uint32_t binding;
  const PreparedColorTexture* texture;
};

// Evaluates `expr` (a vec4<f32> of element index `i`) for `count` elements.
inline std::vector<std::array<float, 4>> run_compute(const GpuContext& ctx, std::string_view body,
                                                     std::string_view expr, std::size_t count,
                                                     const std::vector<BoundTexture>& textures,
                                                     const TestUniforms& uniforms = {}) {
  const auto& a = webgpu::api_ref();
  WGPUDevice device = ctx.device.get();
  ShaderBuilder b(kComputeTemplate);
  b.define("flat_texel_coord", wgsl_flat_texel_coord()).define("body", body).define("expr", expr);
  webgpu::ShaderModule module = create_shader_module(device, "test compute", std::move(b));

  // Spans the creation of the layouts, pipeline, buffers and bind group up to the submit; check()
  // below closes the span.
  webgpu::ErrorScope scope(device);
  // The layout is written out by hand, so its binding types must agree with the declarations in
  // the shader, or pipeline creation fails validation.
  std::vector<WGPUBindGroupLayoutEntry> entries(2 + textures.size(),
                                                WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT);
  entries[0].binding = 0;
  entries[0].visibility = WGPUShaderStage_Compute;
  entries[0].buffer.type = WGPUBufferBindingType_Uniform;
  entries[1].binding = 1;
  entries[1].visibility = WGPUShaderStage_Compute;
  entries[1].buffer.type = WGPUBufferBindingType_Storage;
  for (std::size_t k = 0; k < textures.size(); ++k) {
    auto& e = entries[2 + k];
    e.binding = textures[k].binding;
    e.visibility = WGPUShaderStage_Compute;
    // Taken from the texture because the layout must suit its format: an integer texture, for
    // instance, does not fit a float sample type.
    e.texture.sampleType = textures[k].texture->sample_type;
    e.texture.viewDimension = WGPUTextureViewDimension_2D;
    e.texture.multisampled = false;
  }
  WGPUBindGroupLayoutDescriptor ldesc = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
  ldesc.entryCount = entries.size();
  ldesc.entries = entries.data();
  webgpu::BindGroupLayout layout(a.DeviceCreateBindGroupLayout(device, &ldesc));
  WGPUBindGroupLayout raw_layout = layout.get();
  WGPUPipelineLayoutDescriptor pldesc = WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT;
  pldesc.bindGroupLayoutCount = 1;
  pldesc.bindGroupLayouts = &raw_layout;
  webgpu::PipelineLayout pipeline_layout(a.DeviceCreatePipelineLayout(device, &pldesc));
  WGPUComputePipelineDescriptor cdesc = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
  cdesc.layout = pipeline_layout.get();
  cdesc.compute.module = module.get();
  cdesc.compute.entryPoint = webgpu::to_string_view("main");
  webgpu::ComputePipeline pipeline(a.DeviceCreateComputePipeline(device, &cdesc));

  WGPUBufferDescriptor ubdesc = WGPU_BUFFER_DESCRIPTOR_INIT;
  ubdesc.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
  ubdesc.size = sizeof(TestUniforms);
  webgpu::Buffer ubuf(a.DeviceCreateBuffer(device, &ubdesc));
  a.QueueWriteBuffer(ctx.queue.get(), ubuf.get(), 0, &uniforms, sizeof uniforms);
  // A vec4<f32> takes 16 bytes. The minimum of one element is there because WebGPU rejects an
  // empty buffer binding: a count of 0 gives a 16-byte buffer and a dispatch of zero workgroups.
  const std::uint64_t out_size = 16 * std::max<std::size_t>(count, 1);
  WGPUBufferDescriptor sdesc = WGPU_BUFFER_DESCRIPTOR_INIT;
  sdesc.usage = WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc;
  sdesc.size = out_size;
  webgpu::Buffer sbuf(a.DeviceCreateBuffer(device, &sdesc));
  WGPUBufferDescriptor rdesc = WGPU_BUFFER_DESCRIPTOR_INIT;
  // WebGPU lets MapRead be combined with CopyDst alone, so the storage buffer cannot be mapped
  // itself and its content is copied here first.
  rdesc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
  rdesc.size = out_size;
  webgpu::Buffer rbuf(a.DeviceCreateBuffer(device, &rdesc));

  // Must list the same binding numbers as the layout entries above.
  std::vector<WGPUBindGroupEntry> bentries(2 + textures.size(), WGPU_BIND_GROUP_ENTRY_INIT);
  bentries[0].binding = 0;
  bentries[0].buffer = ubuf.get();
  bentries[0].size = sizeof(TestUniforms);
  bentries[1].binding = 1;
  bentries[1].buffer = sbuf.get();
  bentries[1].size = out_size;
  for (std::size_t k = 0; k < textures.size(); ++k) {
    bentries[2 + k].binding = textures[k].binding;
    bentries[2 + k].textureView = textures[k].texture->view.get();
  }
  WGPUBindGroupDescriptor bgdesc = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
  bgdesc.layout = layout.get();
  bgdesc.entryCount = bentries.size();
  bgdesc.entries = bentries.data();
  webgpu::BindGroup group(a.DeviceCreateBindGroup(device, &bgdesc));

  webgpu::CommandEncoder encoder(a.DeviceCreateCommandEncoder(device, nullptr));
  {
    webgpu::ComputePassEncoder pass(a.CommandEncoderBeginComputePass(encoder.get(), nullptr));
    a.ComputePassEncoderSetPipeline(pass.get(), pipeline.get());
    a.ComputePassEncoderSetBindGroup(pass.get(), 0, group.get(), 0, nullptr);
    // Rounds up to whole workgroups: 64 elements take one, 65 take two.
    a.ComputePassEncoderDispatchWorkgroups(pass.get(),
                                           static_cast<std::uint32_t>((count + 63) / 64), 1, 1);
    // The pass has to end before the encoder accepts the copy below.
    a.ComputePassEncoderEnd(pass.get());
  }
  a.CommandEncoderCopyBufferToBuffer(encoder.get(), sbuf.get(), 0, rbuf.get(), 0, out_size);
  webgpu::CommandBuffer commands(a.CommandEncoderFinish(encoder.get(), nullptr));
  WGPUCommandBuffer raw = commands.get();
  a.QueueSubmit(ctx.queue.get(), 1, &raw);
  scope.check();
  auto bytes = webgpu::read_buffer(device, rbuf.get(), out_size, "test read-back failed");
  ctx.throw_if_errors();
  std::vector<std::array<float, 4>> out(count);
  // Copies by `count`, not `out_size`: for a count of 0 the buffer still holds 16 bytes while
  // `out` has no room.
  std::memcpy(out.data(), bytes.data(), 16 * count);
  return out;
}

// Binds `textures` at consecutive indices from `first`.
inline std::vector<BoundTexture> consecutive(std::uint32_t first,
                                             const std::vector<PreparedColorTexture>& textures) {
  // The result points into `textures`, so that vector must outlive it and must not be resized
  // meanwhile. With `first` 2, three textures get bindings 2, 3 and 4.
  std::vector<BoundTexture> out;
  for (std::size_t k = 0; k < textures.size(); ++k)
    out.push_back({first + static_cast<std::uint32_t>(k), &textures[k]});
  return out;
}

}  // namespace vorla::test
