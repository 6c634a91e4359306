#pragma once
// What the curve and polygon sub-layers and the triangulated layer share in their GPU draws: the
// uniform records (the view's part, then the outline's or the fill's part of the element style,
// declared in their shaders with "{{view_uniforms}}" and "{{element_style_uniforms}}"), the
// shading modules of a side in binding order, and one draw function over them.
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
#include "core/gpu/buffers.hpp"
#include "core/gpu/render_pipeline.hpp"
#include "core/gpu/uniform_record.hpp"
#include "core/layers/element_style.hpp"
#include "core/layers/primitive_layer.hpp"
#include "core/layers/shape_params.hpp"
#include "core/positioning.hpp"
#include "core/scalar_mode.hpp"
#include "core/shader_modules.hpp"
#include "core/shading_text.hpp"

namespace vorla {

// The records of an outline draw and of a fill draw.
struct StrokeShapeUniforms {
  ViewUniforms view;
  StrokeUniforms stroke;
};
static_assert(offsetof(StrokeShapeUniforms, stroke) == 160);
static_assert(sizeof(StrokeShapeUniforms) == 240);

struct FillShapeUniforms {
  ViewUniforms view;
  FillUniforms fill;
};
static_assert(offsetof(FillShapeUniforms, fill) == 160);
static_assert(sizeof(FillShapeUniforms) == 224);

// The shading modules of an outline, prepared at the bindings after the geometry's: colour
// (fragment), width (vertex), opacity (fragment), then the filtering (fragment) and selection
// (both stages) criteria.
struct PreparedStroke {
  PreparedColorMode color;
  PreparedScalarMode width;
  PreparedScalarMode opacity;
  PreparedEmphasisCriteria filtering;
  PreparedEmphasisCriteria selection;
};
PreparedStroke prepare_shape_style(WGPUDevice device, WGPUQueue queue,
                                   const StrokeStyle<Outline::Always>& style,
                                   const ElementCriteria& criteria, gpu::BindSet& set);
StrokeShapeUniforms shape_uniforms(const ViewUniforms& view,
                                   const StrokeStyle<Outline::Always>& style,
                                   const PreparedStroke& s);
// "{{element_style}}": the getters, the criteria and the paints of element_stroke.wgsl;
// "{{element_style_uniforms}}": the outline's fields.
void define_shape_style(ShaderBuilder& builder, const PreparedStroke& s);

// The shading modules of a fill: colour, opacity, then the filtering and selection criteria, all
// read by the fragment stage.
struct PreparedFill {
  PreparedColorMode color;
  PreparedScalarMode opacity;
  PreparedEmphasisCriteria filtering;
  PreparedEmphasisCriteria selection;
};
PreparedFill prepare_shape_style(WGPUDevice device, WGPUQueue queue, const FillStyle& style,
                                 const ElementCriteria& criteria, gpu::BindSet& set);
FillShapeUniforms shape_uniforms(const ViewUniforms& view, const FillStyle& style,
                                 const PreparedFill& f);
// "{{element_style}}": the getters, the criteria and the paints of element_fill.wgsl;
// "{{element_style_uniforms}}": the fill's fields.
void define_shape_style(ShaderBuilder& builder, const PreparedFill& f);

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

// What a shape draw issues besides its record: its shader, the prefix of its GPU objects' labels
// ("<label> Uniform", "<label> BGL", "<label> BG", "<label> PLD", "<label> RPD"), its topology and
// `vertex_count` vertices for each of `instance_count` instances.
//
// `blend_once`: the instances overlap one another (joins of short segments, a path crossing
// itself) but the shape is one element, which SVG paints once per pixel. Its coverage is drawn
// into a mask of its own ("vs_main" and "fs_coverage"), then one triangle over the plot area
// ("vs_cover" and "fs_main", the mask at group 1) blends the paint once wherever the mask is set.
struct ShapeDraw {
  std::string_view shader_file;
  std::string_view label;
  WGPUPrimitiveTopology topology;
  std::uint32_t vertex_count;
  std::uint32_t instance_count;
  bool blend_once = false;
};

// Sets viewport and scissor to the plot area, binds the pipeline and group 0, draws and hands
// every object to the pass, which keeps them until the call's submission. The area must be
// drawable.
void record_shape_draw(const GpuContext& gpu, RenderPass& pass, const PlotArea& area,
                       gpu::BuiltBindSet bindings, gpu::BuiltRenderPipeline pipeline,
                       const ShapeDraw& draw);

// The `blend_once` draw: the mask is drawn and submitted on the queue at once, ahead of the
// call's layered pass, in which the covering triangle is recorded.
void record_shape_draw_blended_once(const GpuContext& gpu, RenderPass& pass, const PlotArea& area,
                                    gpu::BuiltBindSet bindings, webgpu::ShaderModule shader,
                                    const ShapeDraw& draw);

// The GPU draw of one side (outline or fill) of a shape sub-layer with record `p`: nothing without
// an instance or a drawable area. `bind_geometry(device, queue, set)` puts the geometry at the
// first bindings after the record and returns the texel types the shader text needs; the side's
// modules follow, and the record goes to binding 0 last, once the modules have given their values.
template <class P, class BindGeometry>
void draw_shape(const GpuContext& gpu, RenderPass& pass, const ViewParams& view, const P& p,
                const ShapeDraw& draw, BindGeometry bind_geometry) {
  if (draw.instance_count == 0) return;  // nothing to draw: no GPU object is made
  const PlotArea area = plot_area(view, p.bounds);
  if (!area.drawable()) return;
  WGPUDevice device = gpu.device.get();
  WGPUQueue queue = gpu.queue.get();
  constexpr WGPUShaderStage kBoth = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
  using shading_text::cat;

  gpu::BindSet set;
  const ColumnTypes types = bind_geometry(device, queue, set);
  const auto style = prepare_shape_style(device, queue, p, p, set);
  const auto u = shape_uniforms(
      view_uniforms(area, view, p.data_unit_mode_x, p.data_unit_mode_y, p.model_matrix), p, style);
  set.uniform_buffer(gpu::uniform_buffer(device, queue, u, cat(draw.label, " Uniform")), kBoth,
                     WGPU_WHOLE_SIZE, 0, 0);

  ShaderBuilder builder(embedded_wgsl(draw.shader_file));
  types.inject(builder.define_library());
  define_shape_style(builder, style);
  gpu::BuiltBindSet bindings =
      set.build(device, cat(draw.label, " BGL"), cat(draw.label, " BG"));
  webgpu::ShaderModule shader = create_shader_module(device, draw.shader_file, std::move(builder));
  if (draw.blend_once) {
    record_shape_draw_blended_once(gpu, pass, area, std::move(bindings), std::move(shader), draw);
    return;
  }
  gpu::BuiltRenderPipeline pipeline =
      gpu::RenderPipelineBuilder(std::move(shader))
          .bind_group_layout(bindings.layout)
          .topology(draw.topology)
          .labels(cat(draw.label, " PLD"), cat(draw.label, " RPD"))
          .build(device);
  record_shape_draw(gpu, pass, area, std::move(bindings), std::move(pipeline), draw);
}

}  // namespace vorla
