#include "core/layers/stroked_curve_layer.hpp"

#include "core/gpu/buffers.hpp"
#include "core/layers/shape_gpu.hpp"
#include "core/layers/shape_svg.hpp"
#include "core/two/svg.hpp"

namespace vorla {

// ---- Construction --------------------------------------------------------------------------------

StrokedCurveLayer StrokedCurveLayer::create(StrokedCurveLayerParams params, ViewParams view) {
  const StrokedCurveLayerParams& p = params;
  // The whole curve is element 0: every column holds exactly one value.
  if (p.stroke_color) p.stroke_color->validate_len(1);
  if (p.stroke_width) p.stroke_width->validate_len(1);
  if (p.stroke_opacity) p.stroke_opacity->validate_len(1);
  for (const auto& c : p.selection_criteria) c.validate_len(1);
  for (const auto& c : p.filtering_criteria) c.validate_len(1);

  StrokedCurveLayer layer(std::move(params), std::move(view));
  layer.subpaths_ = commands_to_subpaths(layer.params_.commands.view());
  check_flattened_size(layer.subpaths_, layer.params_.subdivisions);
  const std::uint32_t n = samples_per_segment(layer.params_.subdivisions);
  layer.polylines_.reserve(layer.subpaths_.size());
  for (const Subpath& s : layer.subpaths_) layer.polylines_.push_back(flatten_subpath(s, n));
  return layer;
}

CurveStrokeGeometry StrokedCurveLayer::gpu_geometry() const {
  CurveStrokeGeometry g;
  std::size_t points = 0;
  for (const Polyline& line : polylines_) {
    if (line.size() >= 2) points += line.size();
  }
  // The flattening was bounded at construction, so every index fits 32 bits.
  g.points.reserve(2 * points);
  g.segments.reserve(points);
  for (const Polyline& line : polylines_) {
    if (line.size() < 2) continue;  // a lone point has no segment to stroke
    const auto start = static_cast<std::uint32_t>(g.points.size() / 2);
    const auto end = static_cast<std::uint32_t>(start + line.size() - 1);
    for (const glm::vec2& q : line) {
      g.points.push_back(q.x);
      g.points.push_back(q.y);
    }
    for (std::uint32_t b = 0; b + 1 < line.size(); ++b) g.segments.push_back({start, end, b});
  }
  return g;
}

// ---- GPU draw ------------------------------------------------------------------------------------

async::Task<void> StrokedCurveLayer::draw_gpu(const GpuContext& gpu, RenderPass& pass) {
  const StrokedCurveLayerParams& p = params_;
  const CurveStrokeGeometry g = gpu_geometry();
  if (g.segments.empty()) co_return;  // no segment: no GPU object is made
  const PlotArea area = plot_area(view_, p.bounds);
  if (!area.drawable()) co_return;
  WGPUDevice device = gpu.device.get();
  WGPUQueue queue = gpu.queue.get();
  constexpr WGPUShaderStage kBoth = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;

  // Bindings 1 and 2 hold the geometry, the shading modules follow from 3, and the record at 0
  // is written last, once the modules have given their values.
  gpu::BindSet set;
  set.storage_buffer(shape_storage_buffer(device, queue, byte_span(g.points), "StrokedCurve Points",
                                          "the curve's points"),
                     WGPUShaderStage_Vertex, true, WGPU_WHOLE_SIZE, 0, 1);
  set.storage_buffer(shape_storage_buffer(device, queue, byte_span(g.segments),
                                          "StrokedCurve Segments", "the curve's segments"),
                     WGPUShaderStage_Vertex, true, WGPU_WHOLE_SIZE, 0, 2);
  const PreparedStroke stroke = prepare_stroke(device, queue, p, set);

  StrokeShapeUniforms u{};
  put_shape_view(u, area, view_, p.data_unit_mode_x, p.data_unit_mode_y, p.model_matrix);
  put_stroke_uniforms(u, p, stroke);
  set.uniform_buffer(gpu::uniform_buffer(device, queue, u, "StrokedCurve Uniform"), kBoth,
                     WGPU_WHOLE_SIZE, 0, 0);

  ShaderBuilder builder(embedded_wgsl("stroked_curve_layer.wgsl"));
  builder.define_library().define("flat_texel_coord", wgsl_flat_texel_coord());
  define_stroke_modules(builder, stroke);
  gpu::BuiltBindSet bindings = set.build(device, "StrokedCurve BGL", "StrokedCurve BG");
  gpu::BuiltRenderPipeline pipeline =
      gpu::RenderPipelineBuilder(
          create_shader_module(device, "stroked_curve_layer.wgsl", std::move(builder)))
          .bind_group_layout(bindings.layout)
          .topology(WGPUPrimitiveTopology_TriangleStrip)
          .labels("StrokedCurve PLD", "StrokedCurve RPD")
          .build(device);
  // The flattening was bounded at construction, so the count fits 32 bits.
  record_shape_draw(gpu, pass, area, std::move(bindings), std::move(pipeline), 38,
                    static_cast<std::uint32_t>(g.segments.size()));
}

// ---- SVG draw ------------------------------------------------------------------------------------

async::Task<void> StrokedCurveLayer::draw_svg(SvgContext& svg) {
  const StrokedCurveLayerParams& p = params_;
  const ShapePlacement at(view_, p.bounds, p.data_unit_mode_x, p.data_unit_mode_y,
                          p.model_matrix);
  std::vector<two::TwoElement> children;
  if (cpu_is_included(p.filtering_criteria, 0)) {
    const bool selected = cpu_is_included(p.selection_criteria, 0);
    two::TwoPath look = stroke_path(p, 0, selected, at);
    look.stroke_linejoin = "round";
    look.stroke_linecap = "round";
    const std::uint32_t n = samples_per_segment(p.subdivisions);
    for (const Subpath& s : subpaths_) {
      if (s.empty()) continue;
      two::TwoPath path = look;
      const glm::dvec2 start = s.front().p0;
      at.append(path.d, "M", {static_cast<float>(start.x), static_cast<float>(start.y)});
      // Every sample is written, repeats included, so the text follows the subdivision exactly.
      for (const CubicSegment& segment : s) {
        for (std::uint32_t j = 1; j <= n; ++j) at.append(path.d, " L", cubic_point(segment, j, n));
      }
      children.emplace_back(std::move(path));
    }
  }
  add_layer_group(svg, at.area(), p.layer_id, std::move(children));
  co_return;
}

}  // namespace vorla
