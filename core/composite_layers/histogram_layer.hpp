#pragma once
// HistogramLayer: the histogram of one list of numbers. Each prepare finds the range to bin (given,
// or the data's minimum and maximum), counts the values per bin and hands the counts to its one
// child, a precomputed histogram, which draws the bars and both axes. Range and counts are reduced
// on the GPU when the call has a context (on the CPU beyond the shader's bin limit), else on the
// CPU, and memoised per worker thread under keys that identify the data.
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

struct HistogramLayerParams {
  std::string layer_id;                // stem of the child's id; part of the memo keys
  std::optional<MarginParams> bounds;  // the child's
  BarOrientation orientation = BarOrientation::Vertical;
  SharedF32 data = shared_f32();  // the values to count
  std::uint32_t num_bins = 0;
  // The range is binned as given only when both ends are given; otherwise both come from the data.
  std::optional<float> data_min;
  std::optional<float> data_max;
  std::optional<RgbTuple> fill_color;  // absent: the child's default
};

constexpr auto describe(read::Tag<HistogramLayerParams>) {
  using P = HistogramLayerParams;
  return read::record<P>(
      "HistogramLayerParams", read::required("layer_id", &P::layer_id),
      read::optional("bounds", &P::bounds), read::required("orientation", &P::orientation),
      read::required("data", &P::data), read::required("num_bins", &P::num_bins),
      read::optional("data_min", &P::data_min), read::optional("data_max", &P::data_max),
      read::optional("fill_color", &P::fill_color));
}

class HistogramLayer final : public PreparedAndDraw {
 public:
  // Ends the call when `num_bins` is 0 (no bin to count into) or beyond what may be allocated.
  static std::unique_ptr<HistogramLayer> create(ViewParams view, HistogramLayerParams params);

  const HistogramLayerParams& params() const { return params_; }
  // After a prepare: the one precomputed histogram child.
  const std::vector<LayerPtr>& children() const { return children_; }

  // Always answers 0, whatever the child answers.
  async::Task<PrepareResult> prepare(const GpuContext* gpu) override;
  async::Task<void> draw_svg(SvgContext& svg) override;
  async::Task<void> draw_gpu(const GpuContext& gpu, RenderPass& pass) override;

 private:
  HistogramLayer(ViewParams view, HistogramLayerParams params)
      : view_(std::move(view)), params_(std::move(params)) {}

  ViewParams view_;
  HistogramLayerParams params_;
  std::vector<LayerPtr> children_;
};

}  // namespace vorla
