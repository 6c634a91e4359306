#include "core/composite_layers/axis_linear_layer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "core/composite_layer.hpp"
#include "core/d3/scale.hpp"
#include "core/layers/line_layer.hpp"
#include "core/layers/text_layer.hpp"
#include "core/registry.hpp"

namespace vorla {

namespace {

LayerPtr construct_axis_linear_layer(nlohmann::ordered_json layer_params, const ViewParams& view) {
  return std::make_unique<AxisLinearLayer>(
      view.clone(), read::unwrap_json<AxisLinearLayerParams>(layer_params));
}

LayerRegistration registration("AxisLinearLayer", &construct_axis_linear_layer);

std::string printed(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

struct Margins4 {
  double left = 0, right = 0, top = 0, bottom = 0;
};

Margins4 view_margins(const ViewParams& view) {
  Margins4 m;
  if (view.margins) {
    m.left = view.margins->margin_left.value_or(0.0f);
    m.right = view.margins->margin_right.value_or(0.0f);
    m.top = view.margins->margin_top.value_or(0.0f);
    m.bottom = view.margins->margin_bottom.value_or(0.0f);
  }
  return m;
}

NumericData f32_column(std::vector<float> values) { return NumericData(std::move(values)); }

// In units of the ends' 32-bit rounding: the visible range passes through a handful of
// single-precision steps (translation, division by the zoom, halving).
constexpr double kVisibleEndSlack = 8.0;
// Far from zero that rounding can span many ticks; a tick kept for sitting at an end never lies
// further outside the axis than half a pixel, and is drawn at the end itself. The pixel is
// measured on the rounded range, whose width is itself off by a rounding step: a thousandth of a
// pixel more keeps a tick that lies half a pixel out by the requested range.
constexpr double kEndTickPixels = 0.501;
// A kept tick this close to its end, in pixels, stays where it falls, as it always was drawn: the
// ends' own 32-bit rounding puts ticks that much outside in plots of every range.
constexpr double kEndTickInPlace = 0.01;

}  // namespace

namespace {

// The label form with `digits` decimals, or mantissa decimals in scientific notation.
std::string tick_text(double v, int digits) {
  const double a = std::fabs(v);
  if (a < 1e-10) return "0";
  if (a >= 1e6 || a < 0.001) {
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    // The C form is "1.50e+06"; labels drop the plus sign and the exponent's leading zeros.
    char format[16];
    std::snprintf(format, sizeof format, "%%.%de", digits);
    const std::string s = printed(format, v);
    const std::size_t e = s.find('e');
    const long exponent = std::strtol(s.c_str() + e + 1, nullptr, 10);
    return s.substr(0, e) + "e" + std::to_string(exponent);
  }
  if (std::fabs(v - std::trunc(v)) < 1e-10) return printed("%.0f", v);
  if (std::isnan(v)) return "NaN";
  char format[16];
  std::snprintf(format, sizeof format, "%%.%df", digits);
  return printed(format, v);
}

constexpr int kTickDigits = 2;
// Past the 17 significant digits of a double more decimals tell nothing apart.
constexpr int kMostTickDigits = 17;

// The two label forms that take a count of digits; labels near zero, of whole numbers and of
// values that are not finite take none.
enum class DigitForm { None, Fixed, Scientific };

DigitForm digit_form(double v) {
  const double a = std::fabs(v);
  if (!std::isfinite(v) || a < 1e-10) return DigitForm::None;
  if (a >= 1e6 || a < 0.001) return DigitForm::Scientific;
  if (std::fabs(v - std::trunc(v)) < 1e-10) return DigitForm::None;
  return DigitForm::Fixed;
}

// For each value, the distance to the nearest other finite value (infinity when there is none).
std::vector<double> neighbour_distances(std::span<const double> values) {
  std::vector<double> distinct;
  for (const double v : values)
    if (std::isfinite(v)) distinct.push_back(v);
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::vector<double> out;
  out.reserve(values.size());
  for (const double v : values) {
    double nearest = std::numeric_limits<double>::infinity();
    if (std::isfinite(v)) {
      const auto at = std::lower_bound(distinct.begin(), distinct.end(), v);
      if (at != distinct.begin()) nearest = v - *(at - 1);
      if (at + 1 != distinct.end()) nearest = std::fmin(nearest, *(at + 1) - v);
    }
    out.push_back(nearest);
  }
  return out;
}

// The labels that do not name their own tick: one that a different value shares, or one that
// reads farther from its tick than half the distance to the nearest other tick (it would name a
// point nearer that tick).
std::vector<bool> misleading_labels(std::span<const double> values,
                                    const std::vector<std::string>& labels,
                                    const std::vector<double>& neighbour) {
  std::vector<bool> out(values.size(), false);
  std::unordered_map<std::string_view, std::size_t> first_with_label;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto [it, inserted] = first_with_label.emplace(labels[i], i);
    const double other = values[it->second];
    if (!inserted && other != values[i] && !(std::isnan(other) && std::isnan(values[i])))
      out[i] = out[it->second] = true;
    if (!std::isfinite(values[i])) continue;
    const double read = std::strtod(labels[i].c_str(), nullptr);
    if (std::fabs(read - values[i]) > neighbour[i] / 2.0 * (1.0 + 1e-9)) out[i] = true;
  }
  return out;
}

}  // namespace

std::string format_tick_value(double v) { return tick_text(v, kTickDigits); }

std::vector<std::string> format_tick_values(std::span<const double> values) {
  std::vector<std::string> labels;
  labels.reserve(values.size());
  for (const double v : values) labels.push_back(format_tick_value(v));
  const std::vector<double> neighbour = neighbour_distances(values);
  const std::vector<bool> plain_misleads = misleading_labels(values, labels, neighbour);
  // Labels of the two forms never share a text ("e" is in one only), so each form finds its own
  // count: a close pair of small values takes more mantissa digits, not more decimals elsewhere.
  for (const DigitForm form : {DigitForm::Fixed, DigitForm::Scientific}) {
    auto of_form = [&](std::size_t i) { return digit_form(values[i]) == form; };
    bool misleads = false;
    for (std::size_t i = 0; i < values.size(); ++i) misleads = misleads || (of_form(i) && plain_misleads[i]);
    if (!misleads) continue;
    for (int digits = kTickDigits + 1; digits <= kMostTickDigits; ++digits) {
      std::vector<std::string> finer = labels;
      for (std::size_t i = 0; i < values.size(); ++i)
        if (of_form(i)) finer[i] = tick_text(values[i], digits);
      const std::vector<bool> still = misleading_labels(values, finer, neighbour);
      bool clear = true;
      for (std::size_t i = 0; i < values.size(); ++i) clear = clear && !(of_form(i) && still[i]);
      if (clear) {
        labels = std::move(finer);
        break;
      }
    }
    // Nothing tells them apart (ticks closer than 17 digits show): the form keeps its plain labels.
  }
  return labels;
}

TextLayerParams pixel_text_params(std::string layer_id, std::vector<std::string> texts,
                                  std::vector<float> x, std::vector<float> y, TextAlignMode align,
                                  TextBaselineMode baseline, std::optional<float> rotation) {
  TextLayerParams text;
  text.layer_id = std::move(layer_id);
  text.text_vec = std::make_shared<const std::vector<std::string>>(std::move(texts));
  text.position_x = f32_column(std::move(x));
  text.position_y = f32_column(std::move(y));
  text.bounds = MarginParams{0.0f, 0.0f, 0.0f, 0.0f};
  text.data_unit_mode_x = UnitsMode::Pixels;
  text.data_unit_mode_y = UnitsMode::Pixels;
  text.text_size = 12.0f;
  text.text_size_unit_mode = UnitsMode::Pixels;
  text.text_align_mode = align;
  text.text_baseline_mode = baseline;
  text.text_rotation = rotation;
  return text;
}

AxisFrame axis_frame(AxisPosition position, const ViewParams& view) {
  const double W = view.width;
  const double H = view.height;
  const Margins4 m = view_margins(view);
  AxisFrame f;
  auto line = [&](double x0, double y0, double x1, double y1) {
    f.line_x0 = static_cast<float>(x0);
    f.line_y0 = static_cast<float>(y0);
    f.line_x1 = static_cast<float>(x1);
    f.line_y1 = static_cast<float>(y1);
  };
  switch (position) {
    case AxisPosition::Top:
      f.pixel_range = {m.left, W - m.right};
      line(m.left, H - m.top, W - m.right, H - m.top);
      f.horizontal = true;
      f.outward = 1;
      f.text_rotation = -90;
      f.text_align_mode = TextAlignMode::Start;
      break;
    case AxisPosition::Right:
      f.pixel_range = {m.bottom, H - m.top};
      line(W - m.right, m.bottom, W - m.right, H - m.top);
      f.horizontal = false;
      f.outward = 1;
      f.text_rotation = 0;
      f.text_align_mode = TextAlignMode::Start;
      break;
    case AxisPosition::Bottom:
      f.pixel_range = {m.left, W - m.right};
      line(m.left, m.bottom, W - m.right, m.bottom);
      f.horizontal = true;
      f.outward = -1;
      f.text_rotation = 90;
      f.text_align_mode = TextAlignMode::Start;
      break;
    case AxisPosition::Left:
      f.pixel_range = {m.bottom, H - m.top};
      line(m.left, m.bottom, m.left, H - m.top);
      f.horizontal = false;
      f.outward = -1;
      f.text_rotation = 0;
      f.text_align_mode = TextAlignMode::End;
      break;
  }
  f.line_coord = f.horizontal ? f.line_y0 : f.line_x0;
  return f;
}

std::vector<LayerPtr> axis_children(const ViewParams& view, const AxisFrame& frame,
                                    const std::vector<double>& tick_pixels,
                                    std::vector<std::string> labels, const std::string& line_id,
                                    const std::string& text_id) {
  const std::size_t n = tick_pixels.size();
  std::vector<float> sx{frame.line_x0}, sy{frame.line_y0}, tx{frame.line_x1}, ty{frame.line_y1};
  std::vector<float> label_x, label_y;
  sx.reserve(n + 1);
  sy.reserve(n + 1);
  tx.reserve(n + 1);
  ty.reserve(n + 1);
  label_x.reserve(n);
  label_y.reserve(n);
  const float mark_end = frame.line_coord + frame.outward * 6.0f;
  const float label_at = frame.line_coord + frame.outward * 9.0f;
  for (double pixel : tick_pixels) {
    const float p = static_cast<float>(pixel);
    if (frame.horizontal) {
      sx.push_back(p), sy.push_back(frame.line_coord), tx.push_back(p), ty.push_back(mark_end);
      label_x.push_back(p), label_y.push_back(label_at);
    } else {
      sx.push_back(frame.line_coord), sy.push_back(p), tx.push_back(mark_end), ty.push_back(p);
      label_x.push_back(label_at), label_y.push_back(p);
    }
  }

  std::vector<LayerPtr> children;
  LineLayerParams line;
  line.layer_id = line_id;
  line.source_position_x = f32_column(std::move(sx));
  line.source_position_y = f32_column(std::move(sy));
  line.target_position_x = f32_column(std::move(tx));
  line.target_position_y = f32_column(std::move(ty));
  line.bounds = MarginParams{0.0f, 0.0f, 0.0f, 0.0f};
  line.data_unit_mode_x = UnitsMode::Pixels;
  line.data_unit_mode_y = UnitsMode::Pixels;
  line.stroke_width_unit_mode = UnitsMode::Pixels;
  line.stroke_width = SizeMode{UniformSize{1.0f}};
  line.stroke_opacity = std::nullopt;
  line.stroke_color = std::nullopt;
  line.model_matrix = std::nullopt;
  children.push_back(LineLayer::create(view.clone(), std::move(line)));

  if (n > 0) {
    children.push_back(TextLayer::create(
        view.clone(),
        pixel_text_params(text_id, std::move(labels), std::move(label_x), std::move(label_y),
                          frame.text_align_mode, TextBaselineMode::Middle, frame.text_rotation)));
  }
  return children;
}

std::vector<double> AxisLinearLayer::resolve_ticks(const AxisLinearLayerParams& params, double d0,
                                                   double d1, double slack) {
  if (params.tick_values) return *params.tick_values;
  double s0 = std::fabs(d1 - d0) / 10.0;
  // Finite ends whose difference overflows still have a finite tenth of it.
  if (std::isinf(s0) && std::isfinite(d0) && std::isfinite(d1)) s0 = std::fabs(d1 / 10.0 - d0 / 10.0);
  const double p = std::pow(10.0, std::floor(std::log10(s0)));
  const double e = s0 / p;
  double step = p;
  if (e >= 7.0710678118654755) {
    step = 10.0 * p;
  } else if (e >= 3.1622776601683795) {
    step = 5.0 * p;
  } else if (e >= 1.4142135623730951) {
    step = 2.0 * p;
  }
  if (d1 < d0) step = -step;
  if (!std::isfinite(slack)) slack = 0.0;
  if (d1 < d0) slack = -slack;
  const double i0 = std::ceil((d0 - slack) / step);
  const double count = std::ceil(std::floor((d1 + slack) / step) - i0 + 1.0);
  // Equal or non-numeric ends give no count at all. A span of at most ten steps gives a dozen
  // ticks or so; the bound only guards the float arithmetic of far-apart ends.
  if (!(count > 0.0)) return {};
  const std::size_t n = count >= 1e6 ? std::size_t{1'000'000} : static_cast<std::size_t>(count);
  std::vector<double> ticks;
  ticks.reserve(n);
  for (std::size_t k = 0; k < n; ++k) ticks.push_back((static_cast<double>(k) + i0) * step);
  return ticks;
}

async::Task<PrepareResult> AxisLinearLayer::prepare(const GpuContext* gpu) {
  const std::array<float, 4> visible = get_bounds(view_);
  const AxisFrame frame = axis_frame(params_.position, view_);
  std::pair<double, double> domain =
      frame.horizontal ? std::pair<double, double>{visible[0], visible[1]}
                       : std::pair<double, double>{visible[2], visible[3]};
  // The visible range comes out of 32-bit camera arithmetic: an end meant to be 0 may arrive as
  // 1e-7. A tick within that rounding of an end still belongs to the axis, but only within half a
  // pixel of it: far from zero the rounding can exceed the tick step, and ticks admitted by all of
  // it would be drawn outside the axis.
  double slack = 0.0;
  if (params_.domain) {
    domain = *params_.domain;
  } else {
    const double rounding = kVisibleEndSlack * std::numeric_limits<float>::epsilon() *
                            std::fmax(std::fabs(domain.first), std::fabs(domain.second));
    const double pixel = std::fabs(domain.second - domain.first) /
                         std::fabs(frame.pixel_range.second - frame.pixel_range.first);
    // fmin passes over the NaN of an axis without pixels.
    slack = std::fmin(rounding, kEndTickPixels * pixel);
  }
  const ScaleLinear scale{domain, frame.pixel_range, false};
  // Where a tick admitted by the slack is drawn: at the end of the axis it belongs to.
  const double pixel_low = std::fmin(frame.pixel_range.first, frame.pixel_range.second);
  const double pixel_high = std::fmax(frame.pixel_range.first, frame.pixel_range.second);
  const bool ends_admitted = slack > 0.0 && !params_.tick_values;

  const std::vector<double> ticks = resolve_ticks(params_, domain.first, domain.second, slack);
  std::vector<double> pixels;
  std::vector<std::string> labels;
  pixels.reserve(ticks.size());
  labels.reserve(ticks.size());
  const std::vector<std::string> tick_texts = format_tick_values(ticks);
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    // Segments and anchors are 32-bit: a tick that has no finite place there, or no finite value
    // to print, would only write NaN into the SVG.
    double pixel = scale.scale(ticks[i]);
    if (!std::isfinite(ticks[i]) || !std::isfinite(static_cast<float>(pixel))) continue;
    if (ends_admitted && pixel < pixel_low - kEndTickInPlace) pixel = pixel_low;
    if (ends_admitted && pixel > pixel_high + kEndTickInPlace) pixel = pixel_high;
    pixels.push_back(pixel);
    labels.push_back(params_.tick_labels && i < params_.tick_labels->size() ? (*params_.tick_labels)[i]
                                                                           : tick_texts[i]);
  }
  children_ = axis_children(view_, frame, pixels, std::move(labels),
                            params_.layer_id + "_axis_layer_line_sublayer",
                            params_.layer_id + "_axis_layer_text_sublayer");
  co_return co_await base_prepare_composite_layer(children_, gpu);
}

async::Task<void> AxisLinearLayer::draw_svg(SvgContext& svg) {
  co_await base_draw_composite_layer_svg(children_, svg);
}

async::Task<void> AxisLinearLayer::draw_gpu(const GpuContext& gpu, RenderPass& pass) {
  co_await base_draw_composite_layer(children_, gpu, pass);
}

}  // namespace vorla
