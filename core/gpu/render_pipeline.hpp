#pragma once
// One render pipeline: shader, bind group layouts, vertex buffers, topology, blending and target.
// The defaults are what the layers draw with: "vs_main" and "fs_main", a triangle strip without
// vertex buffers, no culling, one RGBA8 target blended as straight-alpha fragments over the
// premultiplied target.
//
//   gpu::BuiltRenderPipeline p = gpu::RenderPipelineBuilder(std::move(shader))
//                               .bind_group_layout(bindings.layout)
//                               .labels("Layer PLD", "Layer RPD")
//                               .build(device);
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/webgpu/handle.hpp"

namespace vorla::gpu {

enum class Blend {
  // Straight-alpha fragments accumulate premultiplied colour over a target cleared to transparent
  // black; the render operation divides it out at the end.
  StraightOverPremultiplied,
  // The fragment replaces the target's pixel.
  Replace,
};

struct VertexAttribute {
  WGPUVertexFormat format;
  std::uint64_t offset;
  std::uint32_t location;
};

// One vertex buffer slot: its stride and whether it advances per vertex or per instance.
struct VertexBufferLayout {
  std::uint64_t array_stride = 0;
  WGPUVertexStepMode step_mode = WGPUVertexStepMode_Vertex;
  std::vector<VertexAttribute> attributes;
};

// What a pipeline needs kept until its commands are submitted.
struct BuiltRenderPipeline {
  webgpu::ShaderModule shader;
  std::vector<webgpu::BindGroupLayout> bind_group_layouts;
  webgpu::PipelineLayout layout;
  webgpu::RenderPipeline pipeline;
};

class RenderPipelineBuilder {
 public:
  explicit RenderPipelineBuilder(webgpu::ShaderModule shader) : shader_(std::move(shader)) {}

  RenderPipelineBuilder& entry_points(std::string_view vertex, std::string_view fragment);
  // Group 0, 1, ... in the order added.
  RenderPipelineBuilder& bind_group_layout(webgpu::BindGroupLayout layout);
  RenderPipelineBuilder& vertex_buffer(VertexBufferLayout layout);
  // A strip index format is needed only for indexed strips.
  RenderPipelineBuilder& topology(WGPUPrimitiveTopology topology,
                                  WGPUIndexFormat strip_index_format = WGPUIndexFormat_Undefined);
  RenderPipelineBuilder& blend(Blend blend);
  RenderPipelineBuilder& target_format(WGPUTextureFormat format);
  RenderPipelineBuilder& labels(std::string_view layout_label, std::string_view pipeline_label);

  // An equal pipeline the call's device made before is handed out again (device_objects.hpp).
  BuiltRenderPipeline build(WGPUDevice device) const;

 private:
  BuiltRenderPipeline make(WGPUDevice device) const;

  webgpu::ShaderModule shader_;
  std::string vertex_entry_ = "vs_main";
  std::string fragment_entry_ = "fs_main";
  std::vector<webgpu::BindGroupLayout> layouts_;
  std::vector<VertexBufferLayout> vertex_buffers_;
  WGPUPrimitiveTopology topology_ = WGPUPrimitiveTopology_TriangleStrip;
  WGPUIndexFormat strip_index_format_ = WGPUIndexFormat_Undefined;
  Blend blend_ = Blend::StraightOverPremultiplied;
  WGPUTextureFormat format_ = WGPUTextureFormat_RGBA8Unorm;
  std::string layout_label_ = "Render Pipeline Layout";
  std::string pipeline_label_ = "Render Pipeline";
};

// A pipeline layout over `layouts` (group 0, 1, ...).
webgpu::PipelineLayout create_pipeline_layout(WGPUDevice device,
                                              const std::vector<webgpu::BindGroupLayout>& layouts,
                                              std::string_view label);

}  // namespace vorla::gpu
