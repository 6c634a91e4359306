#include "core/layers/stroked_curve_layer.hpp"

#include "core/layers/shape_gpu.hpp"
#include "core/layers/shape_svg.hpp"
#include "core/two/svg.hpp"

namespace vorla {

// ---- Construction --------------------------------------------------------------------------------

StrokedCurveLayer StrokedCurveLayer::create(StrokedCurveLayerParams params, ViewParams view) {
  // The whole curve is element 0: every column holds exactly one value.
  validate_shape_len(params, 1);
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
  const CurveStrokeGeometry g = gpu_geometry();
  // The flattening was bounded at construction, so the count fits 32 bits.
  // Neighbouring segments' strips overlap at joins (wholly so where the flattening leaves samples
  // a fraction of a pixel apart) and a curve may cross itself: a translucent stroke must still
  // cover each pixel once, as the SVG stroke does.
  const ShapeDraw draw{"stroked_curve_layer.wgsl", "StrokedCurve",
                       WGPUPrimitiveTopology_TriangleStrip, 38,
                       static_cast<std::uint32_t>(g.segments.size()), true};
  draw_shape(gpu, pass, view_, params_, draw, [&](WGPUDevice device, WGPUQueue queue,
                                                   gpu::BindSet& set) {
    set.storage_buffer(shape_storage_buffer(device, queue, byte_span(g.points),
                                            "StrokedCurve Points", "the curve's points"),
                       WGPUShaderStage_Vertex, true, WGPU_WHOLE_SIZE, 0, 1);
    set.storage_buffer(shape_storage_buffer(device, queue, byte_span(g.segments),
                                            "StrokedCurve Segments", "the curve's segments"),
                       WGPUShaderStage_Vertex, true, WGPU_WHOLE_SIZE, 0, 2);
    return ColumnTypes{};
  });
  co_return;
}

// ---- SVG draw ------------------------------------------------------------------------------------

async::Task<void> StrokedCurveLayer::draw_svg(SvgContext& svg) {
  const StrokedCurveLayerParams& p = params_;
  const ShapePlacement at(view_, p);
  std::vector<two::TwoElement> children;
  if (cpu_is_included(p.filtering_criteria, 0)) {
    two::TwoPath look = stroke_path(p, 0, cpu_is_included(p.selection_criteria, 0), at);
    look.stroke_linejoin = "round";
    look.stroke_linecap = "round";
    children = subpath_paths(look, subpaths_, p.subdivisions, at);
  }
  add_layer_group(svg, at.area(), p.layer_id, std::move(children));
  co_return;
}

}  // namespace vorla
