/*
 * Gathers the state of a render pipeline in a builder and turns it into GPU objects, reusing an
 * equal pipeline where it can. `build` looks up the device's store; with one, it packs the whole
 * builder state into a byte key and runs `make` only when that key is new. Without a store it
 * calls `make` directly. `make` translates the state into WebGPU descriptors, which point at local
 * arrays and at the builder's own strings, so these must outlive the creation call.
 */
#include "core/gpu/render_pipeline.hpp"

#include <string>

#include "core/gpu/device_objects.hpp"
#include "platform/webgpu/driver_gate.hpp"

namespace vorla::gpu {

using namespace webgpu;

RenderPipelineBuilder& RenderPipelineBuilder::entry_points(std::string_view vertex,
                                                           std::string_view fragment) {
  vertex_entry_ = vertex;
  fragment_entry_ = fragment;
  return *this;
}

RenderPipelineBuilder& RenderPipelineBuilder::bind_group_layout(BindGroupLayout layout) {
  layouts_.push_back(std::move(layout));
  return *this;
}

RenderPipelineBuilder& RenderPipelineBuilder::vertex_buffer(VertexBufferLayout layout) {
  // The order of these calls sets the slot number of each buffer.
  vertex_buffers_.push_back(std::move(layout));
  return *this;
}

RenderPipelineBuilder& RenderPipelineBuilder::topology(WGPUPrimitiveTopology topology,
                                                       WGPUIndexFormat strip_index_format) {
  topology_ = topology;
  // Calling this without a strip index format resets an earlier one to undefined.
  strip_index_format_ = strip_index_format;
  return *this;
}

RenderPipelineBuilder& RenderPipelineBuilder::blend(Blend blend) {
  blend_ = blend;
  return *this;
}

RenderPipelineBuilder& RenderPipelineBuilder::target_format(WGPUTextureFormat format) {
  format_ = format;
  return *this;
}

RenderPipelineBuilder& RenderPipelineBuilder::labels(std::string_view layout_label,
                                                     std::string_view pipeline_label) {
  layout_label_ = layout_label;
  pipeline_label_ = pipeline_label;
  return *this;
}

PipelineLayout create_pipeline_layout(WGPUDevice device, const std::vector<BindGroupLayout>& layouts,
                                      std::string_view label) {
  std::vector<WGPUBindGroupLayout> raw;
  raw.reserve(layouts.size());
  // Only borrowed handles are collected here; `layouts` keeps owning them during the call.
  for (const auto& l : layouts) raw.push_back(l.get());
  WGPUPipelineLayoutDescriptor desc = WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT;
  desc.label = to_string_view(label);
  desc.bindGroupLayoutCount = raw.size();
  desc.bindGroupLayouts = raw.data();
  return PipelineLayout(api_ref().DeviceCreatePipelineLayout(device, &desc));
}

BuiltRenderPipeline RenderPipelineBuilder::build(WGPUDevice device) const {
  const auto objects = device_objects(device);
  if (!objects) return make(device);
  // The shader and the layouts are named by address: the entry holds them, and the device's store
  // hands out one object for equal texts and equal layouts.
  std::string key;
  // This appends the handle's pointer value, not the shader's contents. Any new builder setting
  // that affects the pipeline must be added to the key too, or two different pipelines would share
  // one entry.
  append_key(key, shader_.get());
  for (const auto& l : layouts_) append_key(key, l.get());
  append_key_text(key, vertex_entry_);
  append_key_text(key, fragment_entry_);
  for (const VertexBufferLayout& vb : vertex_buffers_) {
    append_key(key, vb.array_stride);
    append_key(key, vb.step_mode);
    // The count marks where this buffer's attributes end and the next buffer's fields begin.
    append_key(key, vb.attributes.size());
    for (const VertexAttribute& va : vb.attributes) {
      // Fields are appended one by one because a whole struct could bring along padding bytes of
      // unspecified value, and equal attributes would then give different keys.
      append_key(key, va.format);
      append_key(key, va.offset);
      append_key(key, va.location);
    }
  }
  append_key(key, vertex_buffers_.size());
  append_key(key, topology_);
  append_key(key, strip_index_format_);
  append_key(key, blend_);
  append_key(key, format_);
  // Labels are part of the key, so pipelines that differ only in their labels are made separately.
  append_key_text(key, layout_label_);
  append_key_text(key, pipeline_label_);
  // The callback runs with the store's mutex held, so `make` must not use the store. It is called
  // before `render_pipeline` returns, which makes capturing by reference sound.
  DeviceObjects::Pipeline p = objects->render_pipeline(key, [&] {
    BuiltRenderPipeline built = make(device);
    return DeviceObjects::Pipeline{std::move(built.layout), std::move(built.pipeline),
                                   std::move(built.shader), std::move(built.bind_group_layouts)};
  });
  // `p` is a copy of the stored entry, so moving out of it leaves the store's own handles in
  // place.
  return BuiltRenderPipeline{std::move(p.shader), std::move(p.bind_group_layouts),
                             std::move(p.layout), std::move(p.pipeline)};
}

BuiltRenderPipeline RenderPipelineBuilder::make(WGPUDevice device) const {
  BuiltRenderPipeline out;
  out.shader = shader_;
  out.bind_group_layouts = layouts_;
  out.layout = create_pipeline_layout(device, layouts_, layout_label_);

  // The attribute arrays must stay put while the descriptor points at them.
  std::vector<std::vector<WGPUVertexAttribute>> attributes;
  std::vector<WGPUVertexBufferLayout> buffers;
  attributes.reserve(vertex_buffers_.size());
  buffers.reserve(vertex_buffers_.size());
  for (const VertexBufferLayout& vb : vertex_buffers_) {
    std::vector<WGPUVertexAttribute>& attrs = attributes.emplace_back();
    for (const VertexAttribute& va : vb.attributes) {
      WGPUVertexAttribute a = WGPU_VERTEX_ATTRIBUTE_INIT;
      a.format = va.format;
      a.offset = va.offset;
      a.shaderLocation = va.location;
      attrs.push_back(a);
    }
    WGPUVertexBufferLayout b = WGPU_VERTEX_BUFFER_LAYOUT_INIT;
    b.stepMode = vb.step_mode;
    b.arrayStride = vb.array_stride;
    b.attributeCount = attrs.size();
    // Taken only once `attrs` is complete, since a later `push_back` could move its elements and
    // leave this pointer dangling.
    b.attributes = attrs.data();
    buffers.push_back(b);
  }

  WGPUBlendState blend;
  // Colour becomes src * a + dst * (1 - a), and alpha becomes a + dst_a * (1 - a). A fragment of
  // red 1.0 and alpha 0.5 over transparent black gives 0.5 and 0.5; the same fragment again gives
  // 0.5 + 0.25 = 0.75 for both. Dividing colour by alpha then returns the straight red of 1.0.
  blend.color = {WGPUBlendOperation_Add, WGPUBlendFactor_SrcAlpha, WGPUBlendFactor_OneMinusSrcAlpha};
  blend.alpha = {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha};
  WGPUColorTargetState target = WGPU_COLOR_TARGET_STATE_INIT;
  target.format = format_;
  // A null blend state turns blending off, which is how `Blend::Replace` overwrites the pixel.
  target.blend = blend_ == Blend::StraightOverPremultiplied ? &blend : nullptr;
  target.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
  fragment.module = shader_.get();
  fragment.entryPoint = to_string_view(fragment_entry_);
  fragment.targetCount = 1;
  fragment.targets = &target;

  WGPURenderPipelineDescriptor desc = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
  desc.label = to_string_view(pipeline_label_);
  desc.layout = out.layout.get();
  desc.vertex.module = shader_.get();
  desc.vertex.entryPoint = to_string_view(vertex_entry_);
  desc.vertex.bufferCount = buffers.size();
  desc.vertex.buffers = buffers.data();
  desc.primitive.topology = topology_;
  desc.primitive.stripIndexFormat = strip_index_format_;
  desc.primitive.frontFace = WGPUFrontFace_CCW;
  desc.primitive.cullMode = WGPUCullMode_None;
  desc.primitive.unclippedDepth = false;
  desc.depthStencil = nullptr;
  // One sample per pixel and no depth or stencil state, so a pass that uses this pipeline needs a
  // single-sampled colour target without a depth attachment.
  desc.multisample.count = 1;
  desc.multisample.mask = 0xFFFFFFFF;
  desc.multisample.alphaToCoverageEnabled = false;
  desc.fragment = &fragment;
  const webgpu::DriverEntry compiling;  // the driver compiles with process-wide state
  out.pipeline = webgpu::RenderPipeline(api_ref().DeviceCreateRenderPipeline(device, &desc));
  return out;
}

}  // namespace vorla::gpu
