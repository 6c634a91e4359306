#include "core/composite_layers/axis_band_layer.hpp"

#include "core/composite_layer.hpp"
#include "core/d3/scale.hpp"
#include "core/registry.hpp"
#include "core/work_bounds.hpp"

namespace vorla {

namespace {

LayerPtr construct_axis_band_layer(nlohmann::ordered_json layer_params, const ViewParams& view) {
  AxisBandLayerParams params = read::unwrap_json<AxisBandLayerParams>(layer_params);
  // Each category is a tick and a label of its own along one side of the canvas.
  check_work_count("AxisBandLayer", params.layer_id, "the length of domain", params.domain->size(),
                   kMaxMarksAlongCanvas, "the bands the largest canvas can show");
  return std::make_unique<AxisBandLayer>(view.clone(), std::move(params));
}

LayerRegistration registration("AxisBandLayer", &construct_axis_band_layer);

}  // namespace

async::Task<PrepareResult> AxisBandLayer::prepare(const GpuContext* gpu) {
  const AxisFrame frame = axis_frame(params_.position, view_);
  const ScaleBand scale(*params_.domain, frame.pixel_range);

  // A repeated category answers its last band, so all its ticks and labels land there.
  const std::vector<std::string>& categories = scale.domain;
  std::vector<double> pixels;
  pixels.reserve(categories.size());
  for (const std::string& category : categories) {
    pixels.push_back(scale.scale(category) + scale.bandwidth / 2.0);
  }
  children_ = axis_children(view_, frame, pixels, categories,
                            params_.layer_id + "_axis_band_layer_line_sublayer",
                            params_.layer_id + "_axis_band_layer_text_sublayer");
  co_return co_await base_prepare_composite_layer(children_, gpu);
}

async::Task<void> AxisBandLayer::draw_svg(SvgContext& svg) {
  co_await base_draw_composite_layer_svg(children_, svg);
}

async::Task<void> AxisBandLayer::draw_gpu(const GpuContext& gpu, RenderPass& pass) {
  co_await base_draw_composite_layer(children_, gpu, pass);
}

}  // namespace vorla
