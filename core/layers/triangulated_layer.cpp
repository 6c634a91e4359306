#include "core/layers/triangulated_layer.hpp"

#include <algorithm>
#include <cmath>

#include "core/layers/primitive_layer.hpp"
#include "core/layers/shape_gpu.hpp"
#include "core/numeric_data_texture.hpp"
#include "core/shading_text.hpp"
#include "core/work_bounds.hpp"

namespace vorla {

void TriangulatedLayer::draw_gpu(const GpuContext& gpu, RenderPass& pass) const {
  const TriangulatedLayerParams& p = params_;
  if (p.vertices.empty()) return;  // no triangle: no GPU object is made
  // The column fits one data texture (its creation ends the call otherwise), so the count fits
  // 32 bits.
  const ShapeDraw draw{"triangulated_layer.wgsl", "Triangulated",
                       WGPUPrimitiveTopology_TriangleList,
                       static_cast<std::uint32_t>(p.vertices.size() / 2), 1};
  draw_shape(gpu, pass, view_, p, draw, [&](WGPUDevice device, WGPUQueue queue,
                                            gpu::BindSet& set) {
    // The corners and their element indices, each in its own element type.
    const DataTexture vertices =
        create_data_texture(p.vertices, device, queue, "Triangulated Vertices Texture");
    const DataTexture index = create_data_texture(p.vertex_color_index, device, queue,
                                                  "Triangulated Vertex Color Index Texture");
    set.texture(vertices.view, sample_type_of(vertices.kind), WGPUShaderStage_Vertex, 1);
    set.texture(index.view, sample_type_of(index.kind), WGPUShaderStage_Vertex, 2);
    ColumnTypes types;
    types.add("vertices", scalar_type_of(vertices.kind));
    types.add("vertex_color_index", scalar_type_of(index.kind));
    return types;
  });
}

// ---- Overlapping fills --------------------------------------------------------------------------

OverlapPixels::OverlapPixels(const ViewParams& view, const std::optional<MarginParams>& bounds,
                             UnitsMode data_unit_mode_x, UnitsMode data_unit_mode_y,
                             const std::optional<std::array<float, 16>>& model_matrix) {
  const PlotArea area = plot_area(view, bounds);
  if (!area.drawable()) return;  // nothing is drawn
  const PlotMapping map(view, area, data_unit_mode_x, data_unit_mode_y, model_matrix);
  // The map is affine: the images of two unit steps give its scale of areas.
  const glm::vec2 o = map.position(0, 0), ex = map.position(1, 0) - o, ey = map.position(0, 1) - o;
  pixels_per_twice_area_ =
      std::fabs(static_cast<double>(ex.x) * ey.y - static_cast<double>(ex.y) * ey.x) / 2;
  plot_pixels_ = static_cast<double>(area.width) * area.height;
}

void OverlapPixels::add(std::span<const glm::vec2> ring, std::span<const std::uint32_t> indices) {
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
    const glm::vec2 a = ring[indices[t]], b = ring[indices[t + 1]], c = ring[indices[t + 2]];
    const double ux = static_cast<double>(b.x) - a.x, uy = static_cast<double>(b.y) - a.y;
    const double vx = static_cast<double>(c.x) - a.x, vy = static_cast<double>(c.y) - a.y;
    const double twice = std::fabs(ux * vy - uy * vx);
    // A NaN (an overflowing scale) counts as the whole area, as does a triangle larger than it.
    const double pixels = twice * pixels_per_twice_area_;
    pixels_ += pixels < plot_pixels_ ? pixels : plot_pixels_;
  }
}

void OverlapPixels::charge(const ViewParams& view) const {
  if (!(pixels_ > 0)) return;
  const auto pixels = static_cast<std::uint64_t>(std::min(pixels_, 1e19));
  charge_work(view.work.get(),
              shading_text::cat("the fill triangles of its rings that cross themselves, over ",
                                pixels, " pixels,"),
              Work{.overlap_pixels = pixels});
}

}  // namespace vorla
