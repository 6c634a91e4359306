#include "core/layers/stroked_polygon_layer.hpp"

#include <limits>

#include "core/gpu/buffers.hpp"
#include "core/layers/curve_and_polygon_utils.hpp"
#include "core/layers/shape_gpu.hpp"
#include "core/layers/shape_svg.hpp"
#include "core/numeric_data_texture.hpp"
#include "core/shading_text.hpp"
#include "platform/failure.hpp"

namespace vorla {

// ---- Construction --------------------------------------------------------------------------------

std::size_t polygon_element_count(const NumericData& offsets) {
  return offsets.empty() ? 0 : offsets.size() - 1;
}

std::vector<PolygonSegmentEntry> polygon_segment_entries(const NumericData& offsets) {
  std::vector<PolygonSegmentEntry> entries;
  const std::size_t rings = polygon_element_count(offsets);
  for (std::size_t k = 0; k < rings; ++k) {
    const std::size_t start = offset_to_point_index(offsets.get_f64(k));
    const std::size_t end = offset_to_point_index(offsets.get_f64(k + 1));
    if (end <= start || end - start < 2) continue;
    // The shader addresses points and rings with 32-bit indices.
    if (end - 1 > std::numeric_limits<std::uint32_t>::max() ||
        k > std::numeric_limits<std::uint32_t>::max()) {
      throw Failure(shading_text::cat("polygon_offsets: ring ", k, " ends at point ", end - 1,
                                      ", past the 32-bit point indices of the GPU draw"));
    }
    const auto s = static_cast<std::uint32_t>(start);
    const auto e = static_cast<std::uint32_t>(end - 1);
    for (std::size_t j = 0; j < end - start; ++j) {
      entries.push_back({s, e, static_cast<std::uint32_t>(j), static_cast<std::uint32_t>(k)});
    }
  }
  return entries;
}

StrokedPolygonLayer StrokedPolygonLayer::create(StrokedPolygonLayerParams params, ViewParams view) {
  const StrokedPolygonLayerParams& p = params;
  const std::size_t n = polygon_element_count(p.polygon_offsets);
  if (p.stroke_color) p.stroke_color->validate_len(n);
  if (p.stroke_width) p.stroke_width->validate_len(n);
  if (p.stroke_opacity) p.stroke_opacity->validate_len(n);
  for (const auto& c : p.selection_criteria) c.validate_len(n);
  for (const auto& c : p.filtering_criteria) c.validate_len(n);
  StrokedPolygonLayer layer(std::move(params), std::move(view));
  layer.segments_ = polygon_segment_entries(layer.params_.polygon_offsets);
  return layer;
}

// ---- GPU draw ------------------------------------------------------------------------------------

async::Task<void> StrokedPolygonLayer::draw_gpu(const GpuContext& gpu, RenderPass& pass) {
  const StrokedPolygonLayerParams& p = params_;
  if (segments_.empty()) co_return;  // no edge: no GPU object is made
  const PlotArea area = plot_area(view_, p.bounds);
  if (!area.drawable()) co_return;
  WGPUDevice device = gpu.device.get();
  WGPUQueue queue = gpu.queue.get();
  constexpr WGPUShaderStage kBoth = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;

  // Bindings 1 and 2 hold the geometry, the shading modules follow from 3, and the record at 0
  // is written last, once the modules have given their values. The points stay in the column's
  // own element type; the edges index them.
  gpu::BindSet set;
  const DataTexture points =
      create_data_texture(p.polygons, device, queue, "StrokedPolygon Points Texture");
  set.texture(points.view, sample_type_of(points.kind), WGPUShaderStage_Vertex, 1);
  set.storage_buffer(shape_storage_buffer(device, queue, byte_span(segments_),
                                          "StrokedPolygon Segments", "the rings' edges"),
                     WGPUShaderStage_Vertex, true, WGPU_WHOLE_SIZE, 0, 2);
  const PreparedStroke stroke = prepare_stroke(device, queue, p, set);

  StrokeShapeUniforms u{};
  put_shape_view(u, area, view_, p.data_unit_mode_x, p.data_unit_mode_y, p.model_matrix);
  put_stroke_uniforms(u, p, stroke);
  set.uniform_buffer(gpu::uniform_buffer(device, queue, u, "StrokedPolygon Uniform"), kBoth,
                     WGPU_WHOLE_SIZE, 0, 0);

  ShaderBuilder builder(embedded_wgsl("stroked_polygon_layer.wgsl"));
  builder.define_library()
      .inject_dtype("points", scalar_type_of(points.kind))
      .define("flat_texel_coord", wgsl_flat_texel_coord());
  define_stroke_modules(builder, stroke);
  gpu::BuiltBindSet bindings = set.build(device, "StrokedPolygon BGL", "StrokedPolygon BG");
  gpu::BuiltRenderPipeline pipeline =
      gpu::RenderPipelineBuilder(
          create_shader_module(device, "stroked_polygon_layer.wgsl", std::move(builder)))
          .bind_group_layout(bindings.layout)
          .topology(WGPUPrimitiveTopology_TriangleStrip)
          .labels("StrokedPolygon PLD", "StrokedPolygon RPD")
          .build(device);
  // The offsets were bounded at construction, so the edge count fits 32 bits.
  record_shape_draw(gpu, pass, area, std::move(bindings), std::move(pipeline), 4,
                    static_cast<std::uint32_t>(segments_.size()));
}

// ---- SVG draw ------------------------------------------------------------------------------------

async::Task<void> StrokedPolygonLayer::draw_svg(SvgContext& svg) {
  const StrokedPolygonLayerParams& p = params_;
  const ShapePlacement at(view_, p.bounds, p.data_unit_mode_x, p.data_unit_mode_y,
                          p.model_matrix);
  const std::vector<Ring> rings = polygon_rings_from_flat(p.polygons, p.polygon_offsets);
  std::vector<two::TwoElement> children;
  for (std::size_t k = 0; k < rings.size(); ++k) {
    const Ring& ring = rings[k];
    if (ring.size() <= 2 || !cpu_is_included(p.filtering_criteria, k)) continue;
    two::TwoPath path = stroke_path(p, k, cpu_is_included(p.selection_criteria, k), at);
    for (std::size_t j = 0; j < ring.size(); ++j) at.append(path.d, j == 0 ? "M" : " L", ring[j]);
    path.d += " Z";
    children.emplace_back(std::move(path));
  }
  add_layer_group(svg, at.area(), p.layer_id, std::move(children));
  co_return;
}

}  // namespace vorla
