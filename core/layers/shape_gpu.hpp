#pragma once
// What the curve and polygon sub-layers share in their GPU draws: the stroke uniform record (both
// stroke shaders declare the same struct), the shading modules of a stroke in binding order, the
// view's part of every record, and the recording of one draw over the plot area.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/color_mode.hpp"
#include "core/emphasis_mode.hpp"
#include "core/gpu/bind_set.hpp"
#include "core/gpu/render_pipeline.hpp"
#include "core/gpu/uniform_record.hpp"
#include "core/layers/element_style.hpp"
#include "core/layers/primitive_layer.hpp"
#include "core/positioning.hpp"
#include "core/scalar_mode.hpp"
#include "core/shader_modules.hpp"

namespace vorla {

// `StrokedCurveLayerUniforms` (stroked_curve_layer.wgsl) and `StrokedPolygonUniforms`
// (stroked_polygon_layer.wgsl), field for field.
struct StrokeShapeUniforms {
  gpu::vec2f layer_size;
  gpu::mat4x4f camera_view;
  gpu::u32 data_unit_mode_x = 0;
  gpu::u32 data_unit_mode_y = 0;
  gpu::f32 stroke_width = 0;
  gpu::u32 stroke_width_unit_mode = 0;
  gpu::u32 aspect_ratio_mode = 0;
  gpu::u32 aspect_ratio_alignment_mode = 0;
  gpu::mat4x4f model_matrix;
  gpu::u32 stroke_color_mode = 0;
  gpu::vec4f stroke_color;
  gpu::u32 stroke_color_reverse = 0;
  gpu::vec2f stroke_color_domain;
  gpu::f32 stroke_opacity = 0;
  gpu::vec4f background_stroke_color;
  gpu::f32 background_stroke_opacity = 0;
  gpu::f32 background_stroke_width = 0;
  gpu::u32 enable_background_stroke_color = 0;
  gpu::u32 enable_background_stroke_opacity = 0;
  gpu::u32 enable_background_stroke_width = 0;
};
static_assert(offsetof(StrokeShapeUniforms, camera_view) == 16);
static_assert(offsetof(StrokeShapeUniforms, data_unit_mode_x) == 80);
static_assert(offsetof(StrokeShapeUniforms, stroke_width) == 88);
static_assert(offsetof(StrokeShapeUniforms, aspect_ratio_alignment_mode) == 100);
static_assert(offsetof(StrokeShapeUniforms, model_matrix) == 112);
static_assert(offsetof(StrokeShapeUniforms, stroke_color_mode) == 176);
static_assert(offsetof(StrokeShapeUniforms, stroke_color) == 192);
static_assert(offsetof(StrokeShapeUniforms, stroke_color_reverse) == 208);
static_assert(offsetof(StrokeShapeUniforms, stroke_color_domain) == 216);
static_assert(offsetof(StrokeShapeUniforms, stroke_opacity) == 224);
static_assert(offsetof(StrokeShapeUniforms, background_stroke_color) == 240);
static_assert(offsetof(StrokeShapeUniforms, background_stroke_opacity) == 256);
static_assert(offsetof(StrokeShapeUniforms, enable_background_stroke_width) == 272);
static_assert(sizeof(StrokeShapeUniforms) == 288);

// The view's part of a shape's record: plot size, camera, unit modes, aspect fit, model matrix.
template <class U>
void put_shape_view(U& u, const PlotArea& area, const ViewParams& view, UnitsMode units_x,
                    UnitsMode units_y, const std::optional<std::array<float, 16>>& model_matrix) {
  u.layer_size = gpu::vec2f(area.width, area.height);
  u.camera_view = matrix_or_identity(view.camera_view);
  u.data_unit_mode_x = static_cast<gpu::u32>(units_x);
  u.data_unit_mode_y = static_cast<gpu::u32>(units_y);
  u.aspect_ratio_mode = static_cast<gpu::u32>(view.aspect_ratio_mode);
  u.aspect_ratio_alignment_mode = static_cast<gpu::u32>(view.aspect_ratio_alignment_mode);
  u.model_matrix = matrix_or_identity(model_matrix);
}

// Adds a prepared module's textures at the next bindings.
void bind_textures(gpu::BindSet& set, const std::vector<PreparedColorTexture>& textures,
                   WGPUShaderStage visibility);

// The shading modules of a stroke, prepared at the bindings after the geometry's: colour
// (fragment), width (vertex), opacity (fragment), then the filtering (fragment) and selection
// (both stages) criteria.
struct PreparedStroke {
  PreparedColorMode color;
  PreparedScalarMode width;
  PreparedScalarMode opacity;
  PreparedEmphasisCriteria filtering;
  PreparedEmphasisCriteria selection;
};

// P has the stroke fields of both stroke records.
template <class P>
PreparedStroke prepare_stroke(WGPUDevice device, WGPUQueue queue, const P& p, gpu::BindSet& set);

// The stroke part of the record, from the prepared modes and the background settings.
template <class P>
void put_stroke_uniforms(StrokeShapeUniforms& u, const P& p, const PreparedStroke& s) {
  u.stroke_width = s.width.value;
  u.stroke_width_unit_mode = static_cast<gpu::u32>(p.stroke_width_unit_mode);
  u.stroke_color_mode = s.color.shader_mode;
  u.stroke_color = s.color.color;
  u.stroke_color_reverse = s.color.reverse;
  u.stroke_color_domain = s.color.domain;
  u.stroke_opacity = s.opacity.value;
  u.background_stroke_color = background_color_uniform(p.background_stroke_color);
  u.background_stroke_opacity = p.background_stroke_opacity.value_or(0.0f);
  u.background_stroke_width = p.background_stroke_width.value_or(0.0f);
  u.enable_background_stroke_color = p.enable_background_stroke_color ? 1u : 0u;
  u.enable_background_stroke_opacity =
      background_number_flag(p.enable_background_stroke_opacity, p.background_stroke_opacity);
  u.enable_background_stroke_width =
      background_number_flag(p.enable_background_stroke_width, p.background_stroke_width);
}

// Fills the stroke placeholders of a shader template.
void define_stroke_modules(ShaderBuilder& builder, const PreparedStroke& s);

// The bytes of a list of plain records, for an upload.
template <class T>
  requires std::is_trivially_copyable_v<T>
std::span<const std::uint8_t> byte_span(const std::vector<T>& values) {
  return {reinterpret_cast<const std::uint8_t*>(values.data()), values.size() * sizeof(T)};
}

// A storage buffer of `bytes`, refused with a message naming `what` when one binding cannot span
// it on this device.
webgpu::Buffer shape_storage_buffer(WGPUDevice device, WGPUQueue queue,
                                    std::span<const std::uint8_t> bytes, std::string_view label,
                                    std::string_view what);

// Sets viewport and scissor to the plot area, binds the pipeline and group 0, draws
// `vertex_count` vertices `instance_count` times and hands every object to the pass, which keeps
// them until the call's submission. The area must be drawable.
void record_shape_draw(const GpuContext& gpu, RenderPass& pass, const PlotArea& area,
                       gpu::BuiltBindSet bindings, gpu::BuiltRenderPipeline pipeline,
                       std::uint32_t vertex_count, std::uint32_t instance_count);

// ---- Implementation ------------------------------------------------------------------------------

template <class P>
PreparedStroke prepare_stroke(WGPUDevice device, WGPUQueue queue, const P& p, gpu::BindSet& set) {
  constexpr WGPUShaderStage kVertex = WGPUShaderStage_Vertex;
  constexpr WGPUShaderStage kFragment = WGPUShaderStage_Fragment;
  PreparedStroke s;
  s.color = prepare_stroke_color(device, queue, p.stroke_color, set.next_binding());
  bind_textures(set, s.color.textures, kFragment);
  s.width = prepare_stroke_width_mode(device, queue, p.stroke_width, set.next_binding());
  if (s.width.texture) bind_textures(set, {*s.width.texture}, kVertex);
  s.opacity = prepare_stroke_opacity_mode(device, queue, p.stroke_opacity, set.next_binding());
  if (s.opacity.texture) bind_textures(set, {*s.opacity.texture}, kFragment);
  s.filtering = prepare_emphasis_criteria(device, queue, p.filtering_criteria, "is_filtered_in",
                                          "filter_data", set.next_binding());
  bind_textures(set, s.filtering.textures, kFragment);
  s.selection = prepare_emphasis_criteria(device, queue, p.selection_criteria, "is_selected_in",
                                          "select_data", set.next_binding());
  bind_textures(set, s.selection.textures, kVertex | kFragment);
  return s;
}

}  // namespace vorla
