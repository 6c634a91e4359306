#include "core/composite_layers/bar_plot_layer.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/composite_layer.hpp"
#include "core/composite_layers/axis_band_layer.hpp"
#include "core/composite_layers/axis_linear_layer.hpp"
#include "core/d3/scale.hpp"
#include "core/layers/rect_layer.hpp"
#include "core/registry.hpp"
#include "core/shading_text.hpp"
#include "core/work_bounds.hpp"
#include "platform/failure.hpp"
#include "platform/log/log.hpp"

namespace vorla {

namespace {

LayerPtr construct_bar_plot_layer(nlohmann::ordered_json layer_params, const ViewParams& view) {
  return BarPlotLayer::create(view.clone(), read::unwrap_json<BarPlotLayerParams>(layer_params));
}

LayerRegistration registration("BarPlotLayer", &construct_bar_plot_layer);

MarginParams view_margins(const ViewParams& view) { return view.margins.value_or(MarginParams{}); }

// floor(t) as an index: negative and NaN give 0, values past the range its largest value.
std::size_t saturating_index(float t) {
  if (!(t > 0.0f)) return 0;
  if (t >= static_cast<float>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::size_t>::max();
  }
  return static_cast<std::size_t>(t);
}

}  // namespace

std::unique_ptr<BarPlotLayer> BarPlotLayer::create(ViewParams view, BarPlotLayerParams params) {
  const std::size_t names = params.identifier->size();
  const std::size_t values = params.quantity->size();
  if (values < names) {
    throw Failure(shading_text::cat("BarPlotLayer quantity has length ", values,
                                    " but identifier has length ", names,
                                    ": every bar needs a quantity"));
  }
  check_work_count("BarPlotLayer", params.layer_id, "the length of identifier", names,
                   kMaxMarksAlongCanvas, "the bars the largest canvas can show");
  charge_work(view.work.get(), shading_text::cat("its ", names, " bars"), Work{.marks = names});
  return std::unique_ptr<BarPlotLayer>(new BarPlotLayer(std::move(view), std::move(params)));
}

async::Task<PrepareResult> BarPlotLayer::prepare(const GpuContext* gpu) {
  const BarPlotLayerParams& p = params_;
  const bool vertical = p.orientation == BarOrientation::Vertical;
  const MarginParams m = view_margins(view_);
  const double extent =
      vertical ? double(view_.width) - m.margin_left.value_or(0.0f) - m.margin_right.value_or(0.0f)
               : double(view_.height) - m.margin_top.value_or(0.0f) -
                     m.margin_bottom.value_or(0.0f);

  const std::vector<std::string>& names = *p.identifier;
  const ScaleBand scale(names, {0.0, extent});

  // Single precision from here, as the bars reach the GPU.
  const std::size_t n = names.size();
  const float bandwidth = static_cast<float>(scale.bandwidth);
  std::vector<float> across0(n), across1(n), along0(n, 0.0f), along1(n);
  for (std::size_t i = 0; i < n; ++i) {
    // A repeated name answers the band of its last occurrence, so all its bars land there.
    const float start = static_cast<float>(scale.scale(names[i]));
    across0[i] = start + 2.0f;
    across1[i] = (start + bandwidth) - 2.0f;
    along1[i] = (*p.quantity)[i];
  }

  RectLayerParams bars;
  bars.layer_id = p.layer_id;
  bars.bounds = p.bounds;
  bars.fill_color = p.fill_color;
  if (vertical) {
    bars.data_unit_mode_x = UnitsMode::Pixels;
    bars.data_unit_mode_y = UnitsMode::Data;
    bars.position_x0 = NumericData(std::move(across0));
    bars.position_x1 = NumericData(std::move(across1));
    bars.position_y0 = NumericData(std::move(along0));
    bars.position_y1 = NumericData(std::move(along1));
  } else {
    bars.data_unit_mode_x = UnitsMode::Data;
    bars.data_unit_mode_y = UnitsMode::Pixels;
    bars.position_x0 = NumericData(std::move(along0));
    bars.position_x1 = NumericData(std::move(along1));
    bars.position_y0 = NumericData(std::move(across0));
    bars.position_y1 = NumericData(std::move(across1));
  }

  std::vector<LayerPtr> children;
  children.push_back(RectLayer::create(view_.clone(), std::move(bars)));
  if (p.render_quantitative_axis.value_or(true)) {
    AxisLinearLayerParams axis;
    axis.layer_id = p.layer_id + "_bar_plot_layer_quantitative_axis_sublayer";
    axis.position = vertical ? AxisPosition::Left : AxisPosition::Bottom;
    children.push_back(std::make_unique<AxisLinearLayer>(view_.clone(), std::move(axis)));
  }
  if (p.render_categorical_axis.value_or(true)) {
    AxisBandLayerParams axis;
    axis.layer_id = p.layer_id + "_bar_plot_layer_categorical_axis_sublayer";
    axis.position = vertical ? AxisPosition::Bottom : AxisPosition::Left;
    axis.domain = p.identifier;
    children.push_back(std::make_unique<AxisBandLayer>(view_.clone(), std::move(axis)));
  }
  children_ = std::move(children);
  co_await base_prepare_composite_layer(children_, gpu);
  co_return 0;
}

async::Task<void> BarPlotLayer::draw_svg(SvgContext& svg) {
  co_await base_draw_composite_layer_svg(children_, svg);
}

async::Task<void> BarPlotLayer::draw_gpu(const GpuContext& gpu, RenderPass& pass) {
  co_await base_draw_composite_layer(children_, gpu, pass);
}

std::optional<LayerPickingResult> BarPlotLayer::pick(float screen_x, float screen_y,
                                                     std::optional<DataCoord> data_coord) {
  const BarPlotLayerParams& p = params_;
  // The bars lie in the rect child's area: with own bounds that is where the point must fall.
  data_coord =
      layer_pick_coord(view_.geometry(), p.bounds, screen_x, screen_y, std::move(data_coord));
  if (!data_coord || !std::holds_alternative<TwoD>(*data_coord)) return std::nullopt;
  const std::vector<std::string>& names = *p.identifier;
  if (names.empty()) return std::nullopt;
  // Horizontal bars and other unit modes have no column rule: this layer stays out of the pick
  // and the other layers still answer.
  if (p.orientation != BarOrientation::Vertical ||
      p.data_unit_mode_for_identifier_dim != UnitsMode::Pixels) {
    return std::nullopt;
  }

  // The columns are laid out on the view's margins (as `prepare` does) but drawn from the left
  // edge of the bars' own area.
  const MarginParams m = view_margins(view_);
  const float left = m.margin_left.value_or(0.0f);
  const float column = static_cast<float>(
      (double(view_.width) - left - m.margin_right.value_or(0.0f)) / double(names.size()));
  const float drawn_left = p.bounds ? p.bounds->margin_left.value_or(0.0f) : left;
  const std::size_t index = saturating_index(std::floor((screen_x - drawn_left) / column));
  // The right edge of the plot area still unprojects, and lies past the last column.
  if (index >= names.size()) return std::nullopt;

  const std::string index_text = std::to_string(index);
  log::system_info(shading_text::cat("bar_idx is ", index_text, "."));
  LayerPickingResult result;
  result.layer_id = p.layer_id;
  result.info["index"] = index_text;
  result.info["identifier"] = names[index];
  // `create` made sure there is a quantity for every name.
  result.info["quantity"] = read::plain_decimal((*p.quantity)[index]);
  return result;
}

}  // namespace vorla
