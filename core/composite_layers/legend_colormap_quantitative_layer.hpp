#pragma once
// LegendColormapQuantitativeLayer: the legend of a quantitative colour mapping inside its own
// box (`bounds`): an optional title, a colour bar of the colormap (a 256-pixel bitmap stretched
// over the bar) and a linear axis beside it with ticks at the bar's two ends, labelled with the
// ends of the mapped data range.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/colormaps_quantitative.hpp"
#include "core/d3/scale.hpp"
#include "core/layers/bitmap_layer.hpp"
#include "core/render_traits.hpp"

namespace vorla {

struct LegendColormapQuantitativeLayerParams {
  std::string layer_id;
  std::optional<MarginParams> bounds;  // the box: the canvas less these margins
  std::string title;                   // empty: no title, its row stays reserved
  QuantitativeColormap colormap = QuantitativeColormap::Viridis;
  bool reverse = false;
  std::optional<ScaleLinear> scale;  // only its domain is shown, as the end labels
  BarOrientation orientation = BarOrientation::Horizontal;
};

constexpr auto describe(read::Tag<LegendColormapQuantitativeLayerParams>) {
  using P = LegendColormapQuantitativeLayerParams;
  return read::record<P>("LegendColormapQuantitativeLayerParams",
                         read::defaulted("layer_id", &P::layer_id),
                         read::defaulted("bounds", &P::bounds), read::defaulted("title", &P::title),
                         read::defaulted("colormap", &P::colormap),
                         read::defaulted("reverse", &P::reverse),
                         read::defaulted("scale", &P::scale),
                         read::defaulted("orientation", &P::orientation));
}

class LegendColormapQuantitativeLayer final : public PreparedAndDraw {
 public:
  LegendColormapQuantitativeLayer(ViewParams view, LegendColormapQuantitativeLayerParams params)
      : view_(std::move(view)), params_(std::move(params)) {}

  const LegendColormapQuantitativeLayerParams& params() const { return params_; }
  // The children of the last prepare: the title when there is one, the colour bar, the axis.
  const std::vector<LayerPtr>& children() const { return children_; }

  // The colour bar as one row (horizontal) or one column (vertical) of 256 samples of the
  // colormap, scaled onto the rectangle x0..x1, y0..y1 in canvas pixels; the low end of the
  // colormap (the high end when reversed) at the left or bottom.
  BitmapLayerParams build_gradient_bitmap_params(bool vertical, float x0, float x1, float y0,
                                                 float y1) const;

  async::Task<PrepareResult> prepare(const GpuContext* gpu) override;
  async::Task<void> draw_svg(SvgContext& svg) override;
  async::Task<void> draw_gpu(const GpuContext& gpu, RenderPass& pass) override;

 private:
  ViewParams view_;
  LegendColormapQuantitativeLayerParams params_;
  std::vector<LayerPtr> children_;
};

}  // namespace vorla
