#pragma once
// AxisLinearLayer: a quantitative axis along one edge of the plot area, made of a line child (the
// axis line and one short tick mark per tick) and a text child (one label per tick), both placed
// in canvas pixels and rebuilt on every prepare. Ticks are chosen at 1, 2 or 5 times a power of
// ten over the domain, or given. The chart layers that need a value axis build it directly; the
// geometry shared with the band axis and the tick label formatting of the legends live here too.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/layers/text_layer.hpp"
#include "core/layers/text_layout.hpp"
#include "core/render_traits.hpp"
#include "platform/read/read.hpp"

namespace vorla {

enum class AxisPosition : std::uint32_t { Top = 0, Right = 1, Bottom = 2, Left = 3 };
constexpr auto describe(read::Tag<AxisPosition>) {
  return read::names<AxisPosition>("AxisPosition", "Top", "Right", "Bottom", "Left");
}

struct AxisLinearLayerParams {
  std::string layer_id;
  AxisPosition position = AxisPosition::Bottom;
  std::optional<std::vector<double>> tick_values;   // absent: chosen from the domain
  std::optional<std::vector<std::string>> tick_labels;  // label i when present and in range
  bool fit_outer_ticks = false;  // kept for the request's sake; the drawing ignores it
  std::optional<std::pair<double, double>> domain;  // absent: the view's visible range
};

constexpr auto describe(read::Tag<AxisLinearLayerParams>) {
  using P = AxisLinearLayerParams;
  return read::record<P>("AxisLinearLayerParams", read::defaulted("layer_id", &P::layer_id),
                         read::defaulted("position", &P::position),
                         read::defaulted("tick_values", &P::tick_values),
                         read::defaulted("tick_labels", &P::tick_labels),
                         read::defaulted("fit_outer_ticks", &P::fit_outer_ticks),
                         read::defaulted("domain", &P::domain));
}

// A tick value as an axis or legend label: "0" near zero, two-digit scientific notation from a
// million up and below a thousandth ("1.50e6", "-2.50e-4"), whole numbers without decimals,
// anything else with two ("0.30").
std::string format_tick_value(double v);
// The labels of one axis's (or legend's) ticks: `format_tick_value`'s, unless two different values
// would share a text or a text would read farther from its tick than half the distance to the
// nearest other tick; then the labels of that form (decimals, or scientific notation) all take the
// fewest more digits that tell every tick of the form apart, each form its own count.
std::vector<std::string> format_tick_values(std::span<const double> values);

// Texts at anchors in canvas pixels (y up), 12 px in the default face, with no margins of their
// own: the labels and titles of the axes and legends.
TextLayerParams pixel_text_params(std::string layer_id, std::vector<std::string> texts,
                                  std::vector<float> x, std::vector<float> y, TextAlignMode align,
                                  TextBaselineMode baseline, std::optional<float> rotation);

// Where an axis along one edge of the plot area puts its line, ticks and labels, in canvas pixels
// with y up. The view's margins frame the plot area.
struct AxisFrame {
  std::pair<double, double> pixel_range;  // along the axis: the scale's range
  float line_x0 = 0, line_y0 = 0, line_x1 = 0, line_y1 = 0;
  bool horizontal = true;   // Top and Bottom: ticks move along x
  float line_coord = 0;     // the line's fixed coordinate (y when horizontal, else x)
  float outward = -1;       // +1 or -1: the side of the line that ticks and labels go to
  float text_rotation = 0;  // degrees
  TextAlignMode text_align_mode = TextAlignMode::Start;
};
AxisFrame axis_frame(AxisPosition position, const ViewParams& view);

// The two children of an axis: segment 0 the axis line, then a 6 px tick mark outward from each
// tick's point on the line and its label 9 px outward. No text child without ticks.
std::vector<LayerPtr> axis_children(const ViewParams& view, const AxisFrame& frame,
                                    const std::vector<double>& tick_pixels,
                                    std::vector<std::string> labels, const std::string& line_id,
                                    const std::string& text_id);

class AxisLinearLayer final : public PreparedAndDraw {
 public:
  AxisLinearLayer(ViewParams view, AxisLinearLayerParams params)
      : view_(std::move(view)), params_(std::move(params)) {}

  const AxisLinearLayerParams& params() const { return params_; }
  // The children of the last prepare: the line child, then the text child when there are ticks.
  const std::vector<LayerPtr>& children() const { return children_; }

  // The given tick values, or the multiples of a round step between d0 and d1 (counting down when
  // d1 < d0; none when the ends are equal or not numbers). A multiple at most `slack` (data
  // units) beyond an end counts as on it.
  static std::vector<double> resolve_ticks(const AxisLinearLayerParams& params, double d0,
                                           double d1, double slack = 0.0);

  async::Task<PrepareResult> prepare(const GpuContext* gpu) override;
  async::Task<void> draw_svg(SvgContext& svg) override;
  async::Task<void> draw_gpu(const GpuContext& gpu, RenderPass& pass) override;

 private:
  ViewParams view_;
  AxisLinearLayerParams params_;
  std::vector<LayerPtr> children_;
};

}  // namespace vorla
