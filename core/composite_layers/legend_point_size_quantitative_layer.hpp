#pragma once
// LegendPointSizeQuantitativeLayer: the legend of a value-to-radius mapping, placed from the
// top-left corner of its own `bounds`: an optional title, then a row (or a column) of filled
// marks whose radii are the mapping of evenly spaced values of its domain, each labelled with its
// value.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/color_mode.hpp"
#include "core/d3/scale.hpp"
#include "core/layers/point_layer.hpp"
#include "core/render_traits.hpp"
#include "core/work_bounds.hpp"

namespace vorla {

// Each step is a mark of its own along one side of the canvas: more than the largest canvas has
// pixels could never all be seen, and would only allocate.
inline constexpr std::size_t kMaxLegendSteps = kMaxMarksAlongCanvas;

struct LegendPointSizeQuantitativeLayerParams {
  std::string layer_id;
  std::optional<MarginParams> bounds;  // only the left and top margins place the legend
  std::string title;
  ScaleLinear scale{{0.0, 1.0}, {2.0, 10.0}, false};  // value to radius in pixels
  std::size_t num_steps = 4;                          // marks, both domain ends among them
  RgbTuple point_color{{120, 120, 120}};
  PointShapeMode point_shape_mode = PointShapeMode::Circle;
  BarOrientation orientation = BarOrientation::Horizontal;
};

constexpr auto describe(read::Tag<LegendPointSizeQuantitativeLayerParams>) {
  using P = LegendPointSizeQuantitativeLayerParams;
  return read::record<P>("LegendPointSizeQuantitativeLayerParams",
                         read::defaulted("layer_id", &P::layer_id),
                         read::defaulted("bounds", &P::bounds), read::defaulted("title", &P::title),
                         read::defaulted("scale", &P::scale),
                         read::defaulted("num_steps", &P::num_steps),
                         read::defaulted("point_color", &P::point_color),
                         read::defaulted("point_shape_mode", &P::point_shape_mode),
                         read::defaulted("orientation", &P::orientation));
}

class LegendPointSizeQuantitativeLayer final : public PreparedAndDraw {
 public:
  // Ends the call when `num_steps` is below 2 (an end of the domain would be missing) or above
  // `kMaxLegendSteps`.
  static std::unique_ptr<LegendPointSizeQuantitativeLayer> create(
      ViewParams view, LegendPointSizeQuantitativeLayerParams params);

  const LegendPointSizeQuantitativeLayerParams& params() const { return params_; }
  // The children of the last prepare: the title when there is one, the marks, the labels.
  const std::vector<LayerPtr>& children() const { return children_; }

  async::Task<PrepareResult> prepare(const GpuContext* gpu) override;
  async::Task<void> draw_svg(SvgContext& svg) override;
  async::Task<void> draw_gpu(const GpuContext& gpu, RenderPass& pass) override;

 private:
  LegendPointSizeQuantitativeLayer(ViewParams view, LegendPointSizeQuantitativeLayerParams params)
      : view_(std::move(view)), params_(std::move(params)) {}

  ViewParams view_;
  LegendPointSizeQuantitativeLayerParams params_;
  std::vector<LayerPtr> children_;
};

}  // namespace vorla
