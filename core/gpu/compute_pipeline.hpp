#pragma once
// One compute pipeline and its dispatch. A compute pass has no target: its results land in
// storage buffers, which `read_back` (core/gpu/readback.hpp) brings to the CPU.
//
//   gpu::BuiltBindSet io = gpu::BindSet()
//       .storage_buffer(input, WGPUShaderStage_Compute, true)
//       .storage_buffer(output, WGPUShaderStage_Compute, false)
//       .build(device, "Sum BGL", "Sum BG");
//   gpu::BuiltComputePipeline p =
//       gpu::ComputePipelineBuilder(std::move(shader)).bind_group_layout(io.layout).build(device);
//   gpu::dispatch(encoder, p, {io.group}, {groups, 1, 1}, "Sum Pass");
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/webgpu/handle.hpp"

namespace vorla::gpu {

struct BuiltComputePipeline {
  webgpu::ShaderModule shader;
  std::vector<webgpu::BindGroupLayout> bind_group_layouts;
  webgpu::PipelineLayout layout;
  webgpu::ComputePipeline pipeline;
};

class ComputePipelineBuilder {
 public:
  explicit ComputePipelineBuilder(webgpu::ShaderModule shader) : shader_(std::move(shader)) {}

  ComputePipelineBuilder& entry_point(std::string_view name);  // default "main"
  // Group 0, 1, ... in the order added.
  ComputePipelineBuilder& bind_group_layout(webgpu::BindGroupLayout layout);
  ComputePipelineBuilder& labels(std::string_view layout_label, std::string_view pipeline_label);

  BuiltComputePipeline build(WGPUDevice device) const;

 private:
  webgpu::ShaderModule shader_;
  std::string entry_ = "main";
  std::vector<webgpu::BindGroupLayout> layouts_;
  std::string layout_label_ = "Compute Pipeline Layout";
  std::string pipeline_label_ = "Compute Pipeline";
};

// Records one compute pass on `encoder`: the pipeline, its bind groups (group 0, 1, ...) and one
// dispatch of `workgroups` (x, y, z).
void dispatch(WGPUCommandEncoder encoder, const BuiltComputePipeline& pipeline,
              const std::vector<webgpu::BindGroup>& groups, std::array<std::uint32_t, 3> workgroups,
              std::string_view label);

// Workgroups of `size` invocations that cover `count` items (at least one).
std::uint32_t workgroups_for(std::uint64_t count, std::uint32_t size);

}  // namespace vorla::gpu
