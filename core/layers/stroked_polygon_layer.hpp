#pragma once
// StrokedPolygonLayer: the outlines of polygon rings given as one flat coordinate column and an
// offsets column (ring k holds the points offsets[k] .. offsets[k + 1] - 1 and is element k). On
// the GPU every ring edge is one instance of a 4-vertex strip meeting its neighbours in miter
// joins; in SVG every ring of more than 2 points is one closed path. Built only by the polygon
// composite, which checks the offsets and the modes' lengths first.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/layers/shape_params.hpp"
#include "core/numeric_data.hpp"
#include "core/render_traits.hpp"

namespace vorla {

using StrokedPolygonLayerParams = StrokedShapeParams<PolygonGeometry>;

// One ring edge of the GPU draw: the ring's first and last point (absolute, inclusive), the
// edge's source point within the ring and the ring's element index. The vertex stage wraps around
// the ring for the neighbouring edges.
struct PolygonSegmentEntry {
  std::uint32_t ring_start = 0;
  std::uint32_t ring_end = 0;
  std::uint32_t local_idx = 0;
  std::uint32_t poly_index = 0;
  bool operator==(const PolygonSegmentEntry&) const = default;
};

// The number of elements (rings) an offsets column describes.
std::size_t polygon_element_count(const NumericData& offsets);

// One entry per edge of every ring of at least 2 points (the last edge closes the ring; a ring of
// 2 points gives both directions of its side); decreasing pairs give no ring. Ends the call when
// the offsets describe more edges than one draw may hold.
std::vector<PolygonSegmentEntry> polygon_segment_entries(const NumericData& offsets);

class StrokedPolygonLayer : public ShapeSubLayer<StrokedPolygonLayerParams> {
 public:
  // Checks every mode and criterion against the ring count, then builds the edge list; the first
  // broken rule ends the call. The offsets are already known to lie within `polygons`.
  static StrokedPolygonLayer create(StrokedPolygonLayerParams params, ViewParams view);

  const std::vector<PolygonSegmentEntry>& segments() const { return segments_; }

  async::Task<void> draw_gpu(const GpuContext& gpu, RenderPass& pass);
  async::Task<void> draw_svg(SvgContext& svg);

 private:
  using ShapeSubLayer::ShapeSubLayer;

  std::vector<PolygonSegmentEntry> segments_;
};

}  // namespace vorla
