#pragma once
// PrecomputedHistogramLayer: a histogram whose bar heights are given. The bins split
// [`bin_min`, `bin_max`] into `num_bins` equal parts along the bin axis; bar i rises from
// `quantity_min` to value i of `quantity`, and an optional second series is drawn behind it in
// another colour. Neighbouring bars are kept `bar_margin` pixels apart while the gap fits in a bin.
// Each prepare rebuilds its children: one rect layer per series (background first), then the value
// axis and the quantity axis. The histogram layer and the store-backed histograms build it directly.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/color_mode.hpp"
#include "core/render_traits.hpp"
#include "core/shared_list.hpp"
#include "core/units.hpp"
#include "platform/read/read.hpp"

namespace vorla {

class RectLayer;

struct PrecomputedHistogramLayerParams {
  std::string layer_id;                // stem of the children's ids
  std::optional<MarginParams> bounds;  // the rect children's; the layout uses the view's margins
  BarOrientation orientation = BarOrientation::Vertical;  // Vertical: the bin axis is x
  float bin_min = 0.0f;
  float bin_max = 1.0f;
  std::uint32_t num_bins = 50;
  float quantity_min = 0.0f;  // where every bar starts, and the low end of the extent
  float quantity_max = 1.0f;  // the high end of the extent; bars may pass it
  SharedF32 quantity = shared_f32();  // bars past `num_bins` are not drawn
  std::optional<SharedF32> background_quantity;  // absent: no background series
  std::optional<float> bar_margin;               // pixels between bars; absent: 1
  std::optional<RgbTuple> fill_color;            // absent: (76, 120, 168)
  std::optional<RgbTuple> background_fill_color;  // absent: (200, 200, 200)
};

constexpr auto describe(read::Tag<PrecomputedHistogramLayerParams>) {
  using P = PrecomputedHistogramLayerParams;
  using read::defaulted;
  return read::record<P>(
      "PrecomputedHistogramLayerParams", defaulted("layer_id", &P::layer_id),
      defaulted("bounds", &P::bounds), defaulted("orientation", &P::orientation),
      defaulted("bin_min", &P::bin_min), defaulted("bin_max", &P::bin_max),
      defaulted("num_bins", &P::num_bins), defaulted("quantity_min", &P::quantity_min),
      defaulted("quantity_max", &P::quantity_max), defaulted("quantity", &P::quantity),
      defaulted("background_quantity", &P::background_quantity),
      defaulted("bar_margin", &P::bar_margin), defaulted("fill_color", &P::fill_color),
      defaulted("background_fill_color", &P::background_fill_color));
}

// The lower and upper edge of each drawn bar along the bin axis, in data units.
struct BinEdges {
  std::vector<float> lower;
  std::vector<float> upper;
};

class PrecomputedHistogramLayer final : public PreparedAndDraw {
 public:
  PrecomputedHistogramLayer(ViewParams view, PrecomputedHistogramLayerParams params)
      : view_(std::move(view)), params_(std::move(params)) {}

  const PrecomputedHistogramLayerParams& params() const { return params_; }
  // The children of the last prepare: the background rect child when there is a background
  // series, the foreground rect child, the value axis, the quantity axis.
  const std::vector<LayerPtr>& children() const { return children_; }

  // The edges of the first `bars` bins (at most `num_bins`): each bin narrowed at both ends by
  // half the gap, the gap being `bar_margin` pixels of the view along the bin axis measured in
  // data units, whatever the axis direction, and at most the bin's own width. A bin range that is
  // not finite (a histogram of nothing) has no bars: no such coordinate may reach a draw.
  BinEdges bin_edges(std::size_t bars) const;

  async::Task<PrepareResult> prepare(const GpuContext* gpu) override;
  async::Task<void> draw_svg(SvgContext& svg) override;
  async::Task<void> draw_gpu(const GpuContext& gpu, RenderPass& pass) override;
  // The bin range along the bin axis and [quantity_min, quantity_max] along the other; needs no
  // prepare.
  std::optional<LayerExtentResult> extent() override;

 private:
  std::unique_ptr<RectLayer> build_rect_layer(std::string id, const std::vector<float>& heights,
                                              const RgbTuple& color, const BinEdges& edges) const;

  ViewParams view_;
  PrecomputedHistogramLayerParams params_;
  std::vector<LayerPtr> children_;
};

}  // namespace vorla
