/*
 * Turns rings stored as one flat point column plus offsets into stroked outlines. Construction
 * validates the parameters against the ring count and then expands the offsets into an edge list,
 * which the layer keeps. The GPU draw uploads that list and issues one instance per edge, while
 * the SVG draw ignores it and rebuilds the rings from the same two columns.
 */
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
  // Offsets are fence posts: 4 values describe 3 rings, and a single value none. An empty column
  // needs its own case because the unsigned subtraction would wrap to a huge count.
  return offsets.empty() ? 0 : offsets.size() - 1;
}

std::vector<PolygonSegmentEntry> polygon_segment_entries(const NumericData& offsets) {
  std::vector<PolygonSegmentEntry> entries;
  const std::size_t rings = polygon_element_count(offsets);
  for (std::size_t k = 0; k < rings; ++k) {
    const std::size_t start = offset_to_point_index(offsets.get_f64(k));
    const std::size_t end = offset_to_point_index(offsets.get_f64(k + 1));
    // Testing the order first keeps the unsigned differences here and below from wrapping. A
    // skipped ring still uses up its k: with offsets 0, 4, 5, 8 ring 1 has one point and gives no
    // entries, and ring 2 keeps element index 2.
    if (end <= start || end - start < 2) continue;
    // The shader addresses points and rings with 32-bit indices.
    if (end - 1 > std::numeric_limits<std::uint32_t>::max() ||
        k > std::numeric_limits<std::uint32_t>::max()) {
      throw Failure(shading_text::cat("polygon_offsets: ring ", k, " ends at point ", end - 1,
                                      ", past the 32-bit point indices of the GPU draw"));
    }
    const auto s = static_cast<std::uint32_t>(start);
    const auto e = static_cast<std::uint32_t>(end - 1);
    // One edge per point, so offsets 4 and 7 give s = 4, e = 6 and j = 0, 1, 2.
    for (std::size_t j = 0; j < end - start; ++j) {
      entries.push_back({s, e, static_cast<std::uint32_t>(j), static_cast<std::uint32_t>(k)});
    }
  }
  return entries;
}

StrokedPolygonLayer StrokedPolygonLayer::create(StrokedPolygonLayerParams params, ViewParams view) {
  validate_shape_len(params, polygon_element_count(params.polygon_offsets));
  StrokedPolygonLayer layer(std::move(params), std::move(view));
  // Reads the layer's own copy, since `params` has been moved from by now.
  layer.segments_ = polygon_segment_entries(layer.params_.polygon_offsets);
  return layer;
}

// ---- GPU draw ------------------------------------------------------------------------------------

async::Task<void> StrokedPolygonLayer::draw_gpu(const GpuContext& gpu, RenderPass& pass) {
  // The offsets were bounded at construction, so the edge count fits 32 bits.
  const ShapeDraw draw{"stroked_polygon_layer.wgsl", "StrokedPolygon",
                       WGPUPrimitiveTopology_TriangleStrip, 4,
                       static_cast<std::uint32_t>(segments_.size())};
  draw_shape(gpu, pass, view_, params_, draw, [&](WGPUDevice device, WGPUQueue queue,
                                                   gpu::BindSet& set) {
    // The points stay in the column's own element type; the edges index them.
    const DataTexture points =
        create_data_texture(params_.polygons, device, queue, "StrokedPolygon Points Texture");
    set.texture(points.view, sample_type_of(points.kind), WGPUShaderStage_Vertex, 1);
    set.storage_buffer(shape_storage_buffer(device, queue, byte_span(segments_),
                                            "StrokedPolygon Segments", "the rings' edges"),
                       WGPUShaderStage_Vertex, true, WGPU_WHOLE_SIZE, 0, 2);
    // The declared scalar type and the sample type bound above both come from `points.kind`, so
    // they change together.
    ColumnTypes types;
    types.add("points", scalar_type_of(points.kind));
    return types;
  });
  co_return;
}

// ---- SVG draw ------------------------------------------------------------------------------------

async::Task<void> StrokedPolygonLayer::draw_svg(SvgContext& svg) {
  const StrokedPolygonLayerParams& p = params_;
  const ShapePlacement at(view_, p);
  const std::vector<Ring> rings = polygon_rings_from_flat(p.polygons, p.polygon_offsets);
  add_layer_group(svg, at.area(), p.layer_id,
                  ring_paths(rings, p, at, [&](std::size_t k, bool selected) {
                    return stroke_path(p, k, selected, at);
                  }));
  // Nothing is awaited in this body, so this statement is what makes it a coroutine.
  co_return;
}

}  // namespace vorla
