#pragma once
// Point3dLayer: a 3-D scatter plot. One screen-aligned disc or square of fixed pixel size per
// point, placed by the view's camera and a fixed perspective, coloured per element or uniformly.
// Drawn on the GPU only (no SVG form), picked by the point nearest to a 3-D data position.
#include <memory>
#include <optional>
#include <string>

#include "core/color_mode.hpp"
#include "core/layers/point_layer.hpp"
#include "core/layers/primitive_layer.hpp"
#include "core/numeric_data.hpp"
#include "core/render_traits.hpp"

namespace vorla {

struct Point3dLayerParams {
  std::string layer_id;
  std::optional<MarginParams> bounds;
  float point_radius = 1.0f;  // half the side, in output pixels, at any depth
  PointShapeMode point_shape_mode = PointShapeMode::Circle;
  std::optional<ColorMode> fill_color;  // absent: black
  NumericData position_x;               // its length is the element count
  NumericData position_y;
  NumericData position_z;
};

constexpr auto describe(read::Tag<Point3dLayerParams>) {
  using P = Point3dLayerParams;
  return read::record<P>(
      "Point3dLayerParams", read::defaulted("layer_id", &P::layer_id),
      read::defaulted("bounds", &P::bounds), read::defaulted("point_radius", &P::point_radius),
      read::defaulted("point_shape_mode", &P::point_shape_mode),
      read::defaulted("fill_color", &P::fill_color),
      read::defaulted("position_x", &P::position_x),
      read::defaulted("position_y", &P::position_y),
      read::defaulted("position_z", &P::position_z));
}

class Point3dLayer final : public PrimitiveLayer<Point3dLayerParams> {
 public:
  // Checks the fill colour's length, then `position_y`'s and `position_z`'s against
  // `position_x`; the first broken rule ends the call.
  static std::unique_ptr<Point3dLayer> create(ViewParams view, Point3dLayerParams params);

  async::Task<void> draw_svg(SvgContext& svg) override;
  async::Task<void> draw_gpu(const GpuContext& gpu, RenderPass& pass) override;
  // Only a 3-D data coordinate is answered: the nearest point by squared distance in data space,
  // with no distance limit.
  std::optional<LayerPickingResult> pick(float screen_x, float screen_y,
                                         std::optional<DataCoord> data_coord) override;

 private:
  using PrimitiveLayer::PrimitiveLayer;
};

}  // namespace vorla
