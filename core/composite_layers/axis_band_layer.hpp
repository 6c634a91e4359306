#pragma once
// AxisBandLayer: a categorical axis along one edge of the plot area: the axis line, a tick mark at
// the centre of each category's band and the category names as labels, with the children and
// geometry of the linear axis. The bar plot hands its category list over without a copy.
#include <memory>
#include <string>
#include <vector>

#include "core/composite_layers/axis_linear_layer.hpp"
#include "core/layers/text_layer.hpp"

namespace vorla {

struct AxisBandLayerParams {
  std::string layer_id;
  AxisPosition position = AxisPosition::Bottom;
  SharedTexts domain = std::make_shared<const std::vector<std::string>>();  // in axis order
};

constexpr auto describe(read::Tag<AxisBandLayerParams>) {
  using P = AxisBandLayerParams;
  return read::record<P>("AxisBandLayerParams", read::defaulted("layer_id", &P::layer_id),
                         read::defaulted("position", &P::position),
                         read::defaulted("domain", &P::domain));
}

class AxisBandLayer final : public PreparedAndDraw {
 public:
  AxisBandLayer(ViewParams view, AxisBandLayerParams params)
      : view_(std::move(view)), params_(std::move(params)) {}

  const AxisBandLayerParams& params() const { return params_; }
  // The children of the last prepare: the line child, then the text child when there are
  // categories.
  const std::vector<LayerPtr>& children() const { return children_; }

  async::Task<PrepareResult> prepare(const GpuContext* gpu) override;
  async::Task<void> draw_svg(SvgContext& svg) override;
  async::Task<void> draw_gpu(const GpuContext& gpu, RenderPass& pass) override;

 private:
  ViewParams view_;
  AxisBandLayerParams params_;
  std::vector<LayerPtr> children_;
};

}  // namespace vorla
