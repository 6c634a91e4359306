#include "core/layers/primitive_layer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/picking_geometry.hpp"
#include "core/positioning.hpp"
#include "core/shading_text.hpp"
#include "core/two/svg.hpp"
#include "core/validate_len.hpp"
#include "core/viewport.hpp"
#include "platform/failure.hpp"

namespace vorla {

using namespace webgpu;

// ---- Plot area -----------------------------------------------------------------------------------

PlotArea plot_area(const ViewParams& view, const std::optional<MarginParams>& bounds) {
  const std::optional<MarginParams>& chosen = bounds ? bounds : view.margins;
  const MarginParams m = chosen.value_or(MarginParams{});
  PlotArea a;
  a.left = m.margin_left.value_or(0.0f);
  a.right = m.margin_right.value_or(0.0f);
  a.top = m.margin_top.value_or(0.0f);
  a.bottom = m.margin_bottom.value_or(0.0f);
  // The two margins are summed in 64 bits, the difference taken in 32: the GPU uniforms, the SVG
  // and the picks all see this one W and H.
  a.width = static_cast<float>(view.width) -
            static_cast<float>(static_cast<double>(a.left) + static_cast<double>(a.right));
  a.height = static_cast<float>(view.height) -
             static_cast<float>(static_cast<double>(a.top) + static_cast<double>(a.bottom));
  return a;
}

// ---- Construction --------------------------------------------------------------------------------

void check_column_len(const NumericData& column, std::string_view key, std::string_view first_key,
                      std::size_t n) {
  const std::size_t len = column.size();
  assert_len_eq(len, n, shading_text::cat(key, " has length ", len, " but ", first_key,
                                          " has length ", n));
}

void check_stroke_width_unit(UnitsMode stroke_width_unit_mode, UnitsMode data_unit_mode_x,
                             UnitsMode data_unit_mode_y, std::string_view key) {
  if (stroke_width_unit_mode == UnitsMode::Data &&
      (data_unit_mode_x != UnitsMode::Data || data_unit_mode_y != UnitsMode::Data)) {
    throw Failure(shading_text::cat(
        key, " cannot be 'data' when data_unit_mode is 'pixels' or 'normalized'"));
  }
}

// ---- Model matrix --------------------------------------------------------------------------------

std::optional<glm::mat4> optional_model_matrix(const std::optional<std::array<float, 16>>& numbers) {
  if (!numbers) return std::nullopt;
  return matrix_from_numbers(*numbers);
}

// ---- Uniform bytes -------------------------------------------------------------------------------

void UniformBytes::put(std::size_t offset, const void* data, std::size_t size) {
  // Offsets are the layer's own constants; a wrong one is a programming error, never input.
  if (offset + size > bytes_.size()) throw std::logic_error("uniform field past the record");
  std::memcpy(bytes_.data() + offset, data, size);
}
void UniformBytes::put_f32(std::size_t offset, float v) { put(offset, &v, 4); }
void UniformBytes::put_u32(std::size_t offset, std::uint32_t v) { put(offset, &v, 4); }
void UniformBytes::put_vec2(std::size_t offset, std::array<float, 2> v) { put(offset, v.data(), 8); }
void UniformBytes::put_vec4(std::size_t offset, std::array<float, 4> v) { put(offset, v.data(), 16); }
void UniformBytes::put_mat4(std::size_t offset, const glm::mat4& m) {
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) put_f32(offset + 16 * c + 4 * r, m[c][r]);
  }
}

void put_view_uniforms(UniformBytes& u, const ViewUniformOffsets& at, const PlotArea& area,
                       const ViewParams& view, UnitsMode data_unit_mode_x,
                       UnitsMode data_unit_mode_y,
                       const std::optional<std::array<float, 16>>& model_matrix) {
  u.put_vec2(at.layer_size, {area.width, area.height});
  u.put_mat4(at.camera_view, matrix_or_identity(view.camera_view));
  u.put_u32(at.data_unit_mode_x, static_cast<std::uint32_t>(data_unit_mode_x));
  u.put_u32(at.data_unit_mode_y, static_cast<std::uint32_t>(data_unit_mode_y));
  u.put_u32(at.aspect_ratio_mode, static_cast<std::uint32_t>(view.aspect_ratio_mode));
  u.put_u32(at.aspect_ratio_alignment_mode,
            static_cast<std::uint32_t>(view.aspect_ratio_alignment_mode));
  u.put_mat4(at.model_matrix, matrix_or_identity(model_matrix));
}

void put_color_uniforms(UniformBytes& u, const ColorUniformOffsets& at,
                        const PreparedColorMode& color) {
  u.put_u32(at.mode, color.shader_mode);
  u.put_vec4(at.color, color.color);
  u.put_u32(at.reverse, color.reverse);
  u.put_vec2(at.domain, color.domain);
}

// ---- Bindings ------------------------------------------------------------------------------------

void PrimitiveBindings::add_texture(TextureView view, WGPUTextureSampleType sample_type,
                                    WGPUShaderStage visibility) {
  entries_.push_back(Entry{std::move(view), sample_type, visibility});
}

void PrimitiveBindings::add_textures(const std::vector<PreparedColorTexture>& textures,
                                     WGPUShaderStage visibility) {
  for (const auto& t : textures) add_texture(t.view, t.sample_type, visibility);
}

void PrimitiveBindings::add_texture(const std::optional<PreparedColorTexture>& texture,
                                    WGPUShaderStage visibility) {
  if (texture) add_texture(texture->view, texture->sample_type, visibility);
}

PreparedPrimitiveCriteria prepare_primitive_criteria(WGPUDevice device, WGPUQueue queue,
                                                     const CriteriaList& filtering,
                                                     const CriteriaList& selection,
                                                     PrimitiveBindings& bindings) {
  PreparedPrimitiveCriteria out;
  out.filtering = prepare_emphasis_criteria(device, queue, filtering, "is_filtered_in",
                                            "filter_data", bindings.next_binding());
  bindings.add_textures(out.filtering.textures, WGPUShaderStage_Fragment);
  out.selection = prepare_emphasis_criteria(device, queue, selection, "is_selected_in",
                                            "select_data", bindings.next_binding());
  bindings.add_textures(out.selection.textures, WGPUShaderStage_Vertex | WGPUShaderStage_Fragment);
  return out;
}

// ---- Viewport and scissor ------------------------------------------------------------------------

namespace {

// Truncation toward zero into 0..2^32-1 (NaN gives 0).
std::uint32_t to_u32_saturating(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

}  // namespace

ScissorRect clamped_scissor(const PlotArea& area, std::uint32_t target_width,
                            std::uint32_t target_height) {
  // The area's own rectangle, as whole pixels, then cut to the target: a scissor past the target
  // is refused by WebGPU, and one for a negative margin must not start left of the canvas.
  auto axis = [](float start, float size, std::uint32_t limit, std::uint32_t& out_start,
                 std::uint32_t& out_size) {
    const std::uint32_t s = to_u32_saturating(start);
    const std::uint32_t n = to_u32_saturating(size);
    // A negative start moves the far edge in by the part of the area left of the canvas.
    double far = static_cast<double>(s) + n;
    if (start < 0.0f) far = std::max(0.0, std::trunc(static_cast<double>(start)) + n);
    out_start = std::min(s, limit);
    out_size = static_cast<std::uint32_t>(
        std::max(0.0, std::min(far, static_cast<double>(limit)) - out_start));
  };
  ScissorRect r;
  axis(area.left, area.width, target_width, r.x, r.width);
  axis(area.top, area.height, target_height, r.y, r.height);
  return r;
}

// ---- Draw ----------------------------------------------------------------------------------------

bool set_plot_area_viewport(WGPUDevice device, RenderPass& pass, const PlotArea& area) {
  // The viewport keeps the plot area's own mapping (WebGPU accepts viewports reaching past the
  // target within twice the largest texture side); the scissor keeps fragments on the target.
  const auto limit = static_cast<float>(max_texture_side(device));
  const float vx = std::clamp(area.left, -2.0f * limit, 2.0f * limit - 1.0f);
  const float vy = std::clamp(area.top, -2.0f * limit, 2.0f * limit - 1.0f);
  const float vw = std::min(area.width, std::min(limit, 2.0f * limit - 1.0f - vx));
  const float vh = std::min(area.height, std::min(limit, 2.0f * limit - 1.0f - vy));
  const ScissorRect scissor = clamped_scissor(area, pass.target_width, pass.target_height);
  if (scissor.width == 0 || scissor.height == 0 || !(vw > 0.0f) || !(vh > 0.0f)) return false;
  const Api& a = api_ref();
  a.RenderPassEncoderSetViewport(pass.encoder, vx, vy, vw, vh, 0.0f, 1.0f);
  a.RenderPassEncoderSetScissorRect(pass.encoder, scissor.x, scissor.y, scissor.width,
                                    scissor.height);
  return true;
}

void record_primitive_draw(const GpuContext& gpu, RenderPass& pass, const PlotArea& area,
                           const PrimitiveLabels& labels, const UniformBytes& uniforms,
                           PrimitiveBindings bindings, ShaderModule shader,
                           std::uint32_t instance_count, PrimitiveGpuObjects& keep,
                           const RecordBinding& record) {
  const Api& a = api_ref();
  WGPUDevice device = gpu.device.get();
  PrimitiveGpuObjects objects;

  const auto bytes = uniforms.bytes();
  WGPUBufferDescriptor bdesc = WGPU_BUFFER_DESCRIPTOR_INIT;
  bdesc.label = to_string_view(record.buffer_label);
  bdesc.usage = (record.read_only_storage ? WGPUBufferUsage_Storage : WGPUBufferUsage_Uniform) |
                WGPUBufferUsage_CopyDst;
  bdesc.size = bytes.size();
  bdesc.mappedAtCreation = false;
  objects.uniform_buffer = Buffer(a.DeviceCreateBuffer(device, &bdesc));
  a.QueueWriteBuffer(gpu.queue.get(), objects.uniform_buffer.get(), 0, bytes.data(), bytes.size());

  const auto& entries = bindings.entries();
  std::vector<WGPUBindGroupLayoutEntry> layout_entries;
  std::vector<WGPUBindGroupEntry> group_entries;
  layout_entries.reserve(entries.size() + 1);
  group_entries.reserve(entries.size() + 1);

  WGPUBindGroupLayoutEntry uniform_entry = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
  uniform_entry.binding = 0;
  uniform_entry.visibility = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
  uniform_entry.buffer.type = record.read_only_storage ? WGPUBufferBindingType_ReadOnlyStorage
                                                       : WGPUBufferBindingType_Uniform;
  uniform_entry.buffer.hasDynamicOffset = false;
  uniform_entry.buffer.minBindingSize = 0;
  layout_entries.push_back(uniform_entry);
  WGPUBindGroupEntry uniform_binding = WGPU_BIND_GROUP_ENTRY_INIT;
  uniform_binding.binding = 0;
  uniform_binding.buffer = objects.uniform_buffer.get();
  uniform_binding.offset = 0;
  uniform_binding.size = bytes.size();
  group_entries.push_back(uniform_binding);

  for (std::size_t k = 0; k < entries.size(); ++k) {
    const auto binding = static_cast<std::uint32_t>(k + 1);
    WGPUBindGroupLayoutEntry le = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
    le.binding = binding;
    le.visibility = entries[k].visibility;
    le.texture.sampleType = entries[k].sample_type;
    le.texture.viewDimension = WGPUTextureViewDimension_2D;
    le.texture.multisampled = false;
    layout_entries.push_back(le);
    WGPUBindGroupEntry ge = WGPU_BIND_GROUP_ENTRY_INIT;
    ge.binding = binding;
    ge.textureView = entries[k].view.get();
    group_entries.push_back(ge);
    objects.textures.push_back(entries[k].view);
  }

  WGPUBindGroupLayoutDescriptor ldesc = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
  ldesc.label = to_string_view(labels.bind_group_layout);
  ldesc.entryCount = layout_entries.size();
  ldesc.entries = layout_entries.data();
  objects.bind_group_layout = BindGroupLayout(a.DeviceCreateBindGroupLayout(device, &ldesc));

  WGPUBindGroupDescriptor gdesc = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
  gdesc.label = to_string_view(labels.bind_group);
  gdesc.layout = objects.bind_group_layout.get();
  gdesc.entryCount = group_entries.size();
  gdesc.entries = group_entries.data();
  objects.bind_group = BindGroup(a.DeviceCreateBindGroup(device, &gdesc));

  WGPUBindGroupLayout layouts[] = {objects.bind_group_layout.get()};
  WGPUPipelineLayoutDescriptor pldesc = WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT;
  pldesc.label = to_string_view(labels.pipeline_layout);
  pldesc.bindGroupLayoutCount = 1;
  pldesc.bindGroupLayouts = layouts;
  objects.pipeline_layout = PipelineLayout(a.DeviceCreatePipelineLayout(device, &pldesc));

  // Straight-alpha fragments over a target cleared to transparent black accumulate premultiplied
  // colour; the render operation divides it out at the end.
  WGPUBlendState blend;
  blend.color = {WGPUBlendOperation_Add, WGPUBlendFactor_SrcAlpha, WGPUBlendFactor_OneMinusSrcAlpha};
  blend.alpha = {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha};
  WGPUColorTargetState target = WGPU_COLOR_TARGET_STATE_INIT;
  target.format = WGPUTextureFormat_RGBA8Unorm;
  target.blend = &blend;
  target.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
  fragment.module = shader.get();
  fragment.entryPoint = to_string_view("fs_main");
  fragment.targetCount = 1;
  fragment.targets = &target;
  WGPURenderPipelineDescriptor pdesc = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
  pdesc.label = to_string_view(labels.pipeline);
  pdesc.layout = objects.pipeline_layout.get();
  pdesc.vertex.module = shader.get();
  pdesc.vertex.entryPoint = to_string_view("vs_main");
  pdesc.vertex.bufferCount = 0;
  pdesc.primitive.topology = WGPUPrimitiveTopology_TriangleStrip;
  pdesc.primitive.stripIndexFormat = WGPUIndexFormat_Undefined;
  pdesc.primitive.frontFace = WGPUFrontFace_CCW;
  pdesc.primitive.cullMode = WGPUCullMode_None;
  pdesc.primitive.unclippedDepth = false;
  pdesc.depthStencil = nullptr;
  pdesc.multisample.count = 1;
  pdesc.multisample.mask = 0xFFFFFFFF;
  pdesc.multisample.alphaToCoverageEnabled = false;
  pdesc.fragment = &fragment;
  objects.pipeline = RenderPipeline(a.DeviceCreateRenderPipeline(device, &pdesc));
  objects.shader = std::move(shader);

  if (!set_plot_area_viewport(device, pass, area)) {
    keep = std::move(objects);
    return;
  }
  a.RenderPassEncoderSetPipeline(pass.encoder, objects.pipeline.get());
  a.RenderPassEncoderSetBindGroup(pass.encoder, 0, objects.bind_group.get(), 0, nullptr);
  if (instance_count > 0) a.RenderPassEncoderDraw(pass.encoder, 4, instance_count, 0, 0);
  keep = std::move(objects);
}

// ---- Colours -------------------------------------------------------------------------------------

std::array<float, 4> background_color_uniform(const std::optional<RgbTuple>& color) {
  const Rgb8 c = color ? Rgb8{(*color)[0], (*color)[1], (*color)[2]} : Rgb8{200, 200, 200};
  return {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 1.0f};
}

two::TwoColor background_two_color(const std::optional<RgbTuple>& color) {
  if (!color) return two::TwoColor::rgb(200, 200, 200);
  return two::TwoColor::rgb((*color)[0], (*color)[1], (*color)[2]);
}

two::TwoColor to_two_color(const Rgb8& rgb) { return two::TwoColor::rgb(rgb[0], rgb[1], rgb[2]); }

two::TwoColor own_or_background_color(const std::optional<ColorMode>& mode, std::size_t index,
                                      std::array<float, 2> domain, bool selected, bool enabled,
                                      const std::optional<RgbTuple>& background) {
  if (selected || !enabled) return to_two_color(cpu_fill_color(mode, index, domain));
  return background_two_color(background);
}

// ---- SVG -----------------------------------------------------------------------------------------

void add_layer_group(SvgContext& svg, const PlotArea& area, const std::string& layer_id,
                     std::vector<two::TwoElement> children) {
  two::TwoGroup group;
  group.translate = std::pair<double, double>(area.left, area.top);
  group.clip_rect = two::ClipRect{0.0, 0.0, area.width, area.height};
  group.children = std::move(children);
  group.id = layer_id;
  std::vector<two::TwoElement> one;
  one.push_back(std::move(group));
  two::update_svg(svg, one);
}

// ---- Pick ----------------------------------------------------------------------------------------

std::optional<glm::vec2> pick_model_position(const ViewParams& view,
                                             const std::optional<MarginParams>& bounds,
                                             const std::optional<std::array<float, 16>>& model,
                                             float screen_x, float screen_y,
                                             std::optional<DataCoord> data_coord) {
  if (bounds) data_coord = unproject(view.geometry(), bounds, screen_x, screen_y);
  if (!data_coord) return std::nullopt;
  const TwoD c = std::get<TwoD>(*data_coord);
  return unapply_model_matrix(optional_model_matrix(model), c.x, c.y);
}

}  // namespace vorla
