/*
 * Turns a shader and its bind group layouts into a compute pipeline and records dispatches of it.
 * The setters gather state in the builder; `build` makes the pipeline layout first, then the
 * pipeline that refers to it, and returns both with the shader and layouts they came from. No
 * store of earlier objects is consulted, so each `build` asks the driver for a new pipeline.
 * `dispatch` only records: finishing and submitting the encoder stays with the caller.
 */
#include "core/gpu/compute_pipeline.hpp"

#include <algorithm>

#include "core/gpu/render_pipeline.hpp"
#include "platform/webgpu/driver_gate.hpp"

namespace vorla::gpu {

using namespace webgpu;

ComputePipelineBuilder& ComputePipelineBuilder::entry_point(std::string_view name) {
  entry_ = name;
  return *this;
}

ComputePipelineBuilder& ComputePipelineBuilder::bind_group_layout(BindGroupLayout layout) {
  layouts_.push_back(std::move(layout));
  return *this;
}

ComputePipelineBuilder& ComputePipelineBuilder::labels(std::string_view layout_label,
                                                       std::string_view pipeline_label) {
  layout_label_ = layout_label;
  pipeline_label_ = pipeline_label;
  return *this;
}

BuiltComputePipeline ComputePipelineBuilder::build(WGPUDevice device) const {
  BuiltComputePipeline out;
  out.shader = shader_;
  out.bind_group_layouts = layouts_;
  out.layout = create_pipeline_layout(device, layouts_, layout_label_);
  WGPUComputePipelineDescriptor desc = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
  desc.label = to_string_view(pipeline_label_);
  desc.layout = out.layout.get();
  desc.compute.module = shader_.get();
  desc.compute.entryPoint = to_string_view(entry_);
  const webgpu::DriverEntry compiling;  // the driver compiles with process-wide state
  out.pipeline = ComputePipeline(api_ref().DeviceCreateComputePipeline(device, &desc));
  return out;
}

void dispatch(WGPUCommandEncoder encoder, const BuiltComputePipeline& pipeline,
              const std::vector<BindGroup>& groups, std::array<std::uint32_t, 3> workgroups,
              std::string_view label) {
  const Api& a = api_ref();
  WGPUComputePassDescriptor desc = WGPU_COMPUTE_PASS_DESCRIPTOR_INIT;
  desc.label = to_string_view(label);
  ComputePassEncoder pass(a.CommandEncoderBeginComputePass(encoder, &desc));
  a.ComputePassEncoderSetPipeline(pass.get(), pipeline.pipeline.get());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    // The position in `groups` is the group index, so it must match the order in which the layouts
    // were added.
    a.ComputePassEncoderSetBindGroup(pass.get(), static_cast<std::uint32_t>(g), groups[g].get(), 0,
                                     nullptr);
  }
  a.ComputePassEncoderDispatchWorkgroups(pass.get(), workgroups[0], workgroups[1], workgroups[2]);
  a.ComputePassEncoderEnd(pass.get());
}

std::uint32_t workgroups_for(std::uint64_t count, std::uint32_t size) {
  // Rounds up: 65 items at size 64 give 128 / 64 = 2. A count of 0 gives 63 / 64 = 0, which the
  // next line raises to 1. `size` is a divisor and must not be zero.
  const std::uint64_t n = (count + size - 1) / size;
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(n, 1));
}

}  // namespace vorla::gpu
