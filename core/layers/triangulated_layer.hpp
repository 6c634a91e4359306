#pragma once
// TriangulatedLayer: a ready-made triangle list drawn on the GPU, every corner carrying the index
// of the element whose colour, opacity and criteria apply to it. The filled curve and polygon
// sub-layers make one for each GPU draw; it has no SVG form of its own.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include <glm/vec2.hpp>

#include "core/layers/shape_params.hpp"
#include "core/numeric_data.hpp"
#include "core/render_traits.hpp"

namespace vorla {

using TriangulatedLayerParams = FilledShapeParams<TriangleGeometry>;

class TriangulatedLayer {
 public:
  TriangulatedLayer(TriangulatedLayerParams params, ViewParams view)
      : params_(std::move(params)), view_(std::move(view)) {}

  // Records the draw of every complete triangle (a trailing incomplete one is left out by the
  // triangle list); an empty vertex list creates nothing. The pass keeps what the draw made.
  void draw_gpu(const GpuContext& gpu, RenderPass& pass) const;

 private:
  TriangulatedLayerParams params_;
  ViewParams view_;
};

// The pixels that the triangles of rings which cross themselves cover, counted while the fill
// is made and charged to the call's work budget when it is done. Those triangles overlap one
// another (the ear clipper's fan over a ring of random points covers the plot area thousands of
// times), and the GPU pays for every pixel of each, which no count of points bounds.
class OverlapPixels {
 public:
  OverlapPixels(const ViewParams& view, const std::optional<MarginParams>& bounds,
                UnitsMode data_unit_mode_x, UnitsMode data_unit_mode_y,
                const std::optional<std::array<float, 16>>& model_matrix);
  // Adds the triangles `indices` (three per triangle) of `ring`, each at most the plot area.
  void add(std::span<const glm::vec2> ring, std::span<const std::uint32_t> indices);
  // Ends the call when the pixels bring its work past the budget.
  void charge(const ViewParams& view) const;

 private:
  double pixels_per_twice_area_ = 0;  // the map's scale: pixels for twice a data unit of area
  double plot_pixels_ = 0;
  double pixels_ = 0;
};

// What the filled curve and polygon sub-layers share: their triangles, made at the first use
// (a GPU draw, or a caller reading them) rather than at construction, as the SVG draw, the pick
// and the extent never need them; and the GPU draw that hands them with the sub-layer's fill
// settings to a triangulated layer.
template <class Geometry>
class FilledShapeLayer : public ShapeSubLayer<FilledShapeParams<Geometry>> {
 public:
  virtual ~FilledShapeLayer() = default;
  FilledShapeLayer(FilledShapeLayer&&) = default;
  FilledShapeLayer& operator=(FilledShapeLayer&&) = default;

  const NumericData& vertices() const {
    triangulate_once();
    return vertices_;
  }
  // The element index of every corner.
  const NumericData& vertex_color_index() const {
    triangulate_once();
    return vertex_color_index_;
  }

  async::Task<void> draw_gpu(const GpuContext& gpu, RenderPass& pass) {
    triangulate_once();
    if (vertices_.empty()) co_return;  // no triangle: no GPU object is made
    const FilledShapeParams<Geometry>& p = this->params_;
    // The columns are shared with the triangulated layer, not copied.
    const TriangulatedLayer triangles(
        TriangulatedLayerParams{p, TriangleGeometry{vertices_, vertex_color_index_}, p, p},
        this->view_.clone());
    triangles.draw_gpu(gpu, pass);
  }

 protected:
  using ShapeSubLayer<FilledShapeParams<Geometry>>::ShapeSubLayer;

  // Fills `vertices` (Float32 corners, x, y) and `vertex_color_index` (Uint32, one per corner).
  virtual void make_triangles(NumericData& vertices, NumericData& vertex_color_index) const = 0;

 private:
  // A layer is used by one call, on one strand, so the first use needs no lock.
  void triangulate_once() const {
    if (triangulated_) return;
    make_triangles(vertices_, vertex_color_index_);
    triangulated_ = true;
  }

  mutable bool triangulated_ = false;
  mutable NumericData vertices_;
  mutable NumericData vertex_color_index_;
};

}  // namespace vorla
