/*
 * Turns a value-to-radius scale into a row or column of sample marks with value labels. Creation
 * validates the step count and charges the work before a layer exists; prepare then samples the
 * scale, finds the largest radius, and derives the spacing and label offsets from it. Marks and
 * labels are built from parallel arrays that share one index. The draw calls only walk the
 * children stored by the last prepare, so prepare must come first.
 */
#include "core/composite_layers/legend_point_size_quantitative_layer.hpp"

#include <cmath>

#include "core/composite_layer.hpp"
#include "core/composite_layers/axis_linear_layer.hpp"
#include "core/registry.hpp"
#include "core/shading_text.hpp"
#include "platform/failure.hpp"

namespace vorla {

namespace {

// Goes through create, so parameters read from JSON meet the same step limits as those passed from
// C++.
LayerPtr construct_legend(nlohmann::ordered_json layer_params, const ViewParams& view) {
  return LegendPointSizeQuantitativeLayer::create(
      view.clone(), read::unwrap_json<LegendPointSizeQuantitativeLayerParams>(layer_params));
}

LayerRegistration registration("LegendPointSizeQuantitativeLayer", &construct_legend);

}  // namespace

std::unique_ptr<LegendPointSizeQuantitativeLayer> LegendPointSizeQuantitativeLayer::create(
    ViewParams view, LegendPointSizeQuantitativeLayerParams params) {
  using shading_text::cat;
  // Prepare divides by num_steps - 1, so a count of 1 would divide zero by zero, and a count of 0
  // would wrap the unsigned subtraction.
  if (params.num_steps < 2) {
    throw Failure(cat("LegendPointSizeQuantitativeLayer num_steps must be >= 2 (got ",
                      params.num_steps, "), so both ends of the domain are represented"));
  }
  check_work_count("LegendPointSizeQuantitativeLayer", params.layer_id, "num_steps",
                   params.num_steps, kMaxLegendSteps, "the marks the largest canvas can show");
  // Charged before the view is moved into the layer, while view.work can still be read here.
  charge_work(view.work.get(), cat("its ", params.num_steps, " steps"),
              Work{.marks = params.num_steps});
  // The constructor is private, which std::make_unique cannot reach, hence the plain new.
  return std::unique_ptr<LegendPointSizeQuantitativeLayer>(
      new LegendPointSizeQuantitativeLayer(std::move(view), std::move(params)));
}

async::Task<PrepareResult> LegendPointSizeQuantitativeLayer::prepare(const GpuContext* gpu) {
  const std::size_t n = params_.num_steps;
  const double H = view_.height;
  const MarginParams box = params_.bounds.value_or(MarginParams{});
  const float ml = box.margin_left.value_or(0.0f);
  const double mt = box.margin_top.value_or(0.0f);

  std::vector<LayerPtr> children;
  double top = H - mt;
  if (!params_.title.empty()) {
    children.push_back(TextLayer::create(
        view_.clone(),
        pixel_text_params(
            params_.layer_id + "_legend_point_size_quantitative_layer_title_sublayer",
            {params_.title}, {ml}, {static_cast<float>(top)}, TextAlignMode::Start,
            TextBaselineMode::Top, std::nullopt)));
    // The row is taken only when a title is drawn; without one the marks move up to the box's top
    // edge.
    top -= 16.0;
  }

  const auto [d0, d1] = params_.scale.domain;
  std::vector<float> values(n), radii(n);
  float largest = 0.0f;  // never negative; a NaN radius is passed over
  for (std::size_t i = 0; i < n; ++i) {
    // Dividing first makes the last fraction exactly 1. With the default scale and 4 steps the
    // values are 0, 1/3, 2/3 and 1, and the radii 2, about 4.67, about 7.33 and 10. A descending
    // domain works too, as d1 - d0 is then negative.
    const double v = static_cast<double>(i) / static_cast<double>(n - 1) * (d1 - d0) + d0;
    values[i] = static_cast<float>(v);
    radii[i] = static_cast<float>(params_.scale.scale(v));
    if (radii[i] > largest) largest = radii[i];
  }
  const float R = largest;
  // Spacing is uniform and sized for the largest mark, so even two neighbours of that size keep 10
  // pixels between them: R = 10 gives 30 from centre to centre. If no radius is positive, R is 0
  // and the marks still stand 10 apart.
  const float cell = 2.0f * R + 10.0f;
  // One radius below the top, so the largest mark just touches it.
  const float centre_line = static_cast<float>(top) - R;

  const bool vertical = params_.orientation == BarOrientation::Vertical;
  std::vector<float> x(n), y(n), label_x(n), label_y(n);
  // The labels name the values as the points are sized from them: in single precision.
  std::vector<std::string> labels = format_tick_values(std::vector<double>(values.begin(), values.end()));
  for (std::size_t i = 0; i < n; ++i) {
    const float k = static_cast<float>(i);
    if (vertical) {
      // The smallest value at the bottom, the largest level with the centre line.
      x[i] = ml + R;
      // The subtraction is unsigned but cannot wrap, since i < n. With n = 4, R = 10 and the
      // centre line at 190, the centres are at 100, 130, 160 and 190.
      y[i] = centre_line - static_cast<float>(n - 1 - i) * cell;
      // Measured from the widest mark rather than this one, so the labels form a straight column 4
      // pixels beyond it.
      label_x[i] = ml + 2.0f * R + 4.0f;
      label_y[i] = y[i];
    } else {
      // With ml = 0 and R = 10 the centres are at 10, 40, 70 and 100; the first cell starts flush
      // with the left margin for a mark of radius R.
      x[i] = ml + R + k * cell;
      y[i] = centre_line;
      label_x[i] = x[i];
      label_y[i] = centre_line - R - 4.0f;
    }
  }

  PointLayerParams points;
  points.layer_id = params_.layer_id + "_legend_point_size_quantitative_layer_points_sublayer";
  // The coordinate arrays are given away here, so the label positions that copy from them must
  // already be computed.
  points.position_x = NumericData(std::move(x));
  points.position_y = NumericData(std::move(y));
  points.point_radius = SizeMode{InstancedSizeParams{NumericData(std::move(radii))}};
  const RgbTuple& c = params_.point_color;
  points.fill_color = ColorMode{UniformRgb{{c[0], c[1], c[2]}}};
  points.point_shape_mode = params_.point_shape_mode;
  // Zero margins make the pixel positions count from the canvas edges, which is how the layout
  // above computed them.
  points.bounds = MarginParams{0.0f, 0.0f, 0.0f, 0.0f};
  points.data_unit_mode_x = UnitsMode::Pixels;
  points.data_unit_mode_y = UnitsMode::Pixels;
  points.point_radius_unit_mode_x = UnitsMode::Pixels;
  points.point_radius_unit_mode_y = UnitsMode::Pixels;
  children.push_back(PointLayer::create(view_.clone(), std::move(points)));

  // The anchors match the offsets above: beside a mark the text starts at its point and is centred
  // vertically; under a mark it is centred horizontally and hangs from its point.
  children.push_back(TextLayer::create(
      view_.clone(),
      pixel_text_params(params_.layer_id + "_legend_point_size_quantitative_layer_labels_sublayer",
                        std::move(labels), std::move(label_x), std::move(label_y),
                        vertical ? TextAlignMode::Start : TextAlignMode::Middle,
                        vertical ? TextBaselineMode::Middle : TextBaselineMode::Top,
                        std::nullopt)));

  children_ = std::move(children);
  co_return co_await base_prepare_composite_layer(children_, gpu);
}

async::Task<void> LegendPointSizeQuantitativeLayer::draw_svg(SvgContext& svg) {
  co_await base_draw_composite_layer_svg(children_, svg);
}

async::Task<void> LegendPointSizeQuantitativeLayer::draw_gpu(const GpuContext& gpu,
                                                             RenderPass& pass) {
  co_await base_draw_composite_layer(children_, gpu, pass);
}

}  // namespace vorla
