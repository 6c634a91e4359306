/*
 * Lays out a colour-bar legend from view size, box margins and orientation, and rebuilds its child
 * layers on each prepare. Colours are sampled into a small planar bitmap, which a model matrix
 * stretches over the bar's rectangle, while an axis with its own narrowed view is set against the
 * bar's edge. Preparing fills the child list that both draw paths read, so prepare has to finish
 * before either of them has something to draw.
 */
#include "core/composite_layers/legend_colormap_quantitative_layer.hpp"

#include <algorithm>
#include <cmath>

#include "core/composite_layer.hpp"
#include "core/composite_layers/axis_linear_layer.hpp"
#include "core/registry.hpp"

namespace vorla {

namespace {

LayerPtr construct_legend(nlohmann::ordered_json layer_params, const ViewParams& view) {
  return std::make_unique<LegendColormapQuantitativeLayer>(
      view.clone(), read::unwrap_json<LegendColormapQuantitativeLayerParams>(layer_params));
}

LayerRegistration registration("LegendColormapQuantitativeLayer", &construct_legend);

// Clamping comes before the cast because converting an out-of-range float to an 8-bit integer is
// undefined. For example, 0.5 gives 127.5 and is stored as 128, and 1.2 is stored as 255.
std::uint8_t colour_byte(float c) {
  // std::round takes halves away from zero.
  return static_cast<std::uint8_t>(std::clamp(std::round(c * 255.0f), 0.0f, 255.0f));
}

}  // namespace

BitmapLayerParams LegendColormapQuantitativeLayer::build_gradient_bitmap_params(
    bool vertical, float x0, float x1, float y0, float y1) const {
  // Planar storage, 256 bytes per colour: the green byte of position 10 is at 1 * 256 + 10 = 266.
  std::vector<std::uint8_t> planes(3 * 256, 0);
  for (int i = 0; i < 256; ++i) {
    // Dividing by 255 rather than 256 makes the last sample exactly 1, so both ends of the
    // colormap appear in the bar.
    const float u = static_cast<float>(i) / 255.0f;
    const Rgba c = sample(params_.colormap, params_.reverse ? 1.0f - u : u);
    // The image's first row is its top row: a vertical bar stores its low end last.
    const int at = vertical ? 255 - i : i;
    for (int plane = 0; plane < 3; ++plane) planes[plane * 256 + at] = colour_byte(c[plane]);
  }

  BitmapLayerParams b;
  b.layer_id = params_.layer_id + "_legend_colormap_quantitative_layer_gradient_sublayer";
  b.data = NumericData(std::move(planes));
  b.dimension_order = DimensionOrder::CYX;
  b.shape = vertical ? std::vector<std::uint32_t>{3, 256, 1} : std::vector<std::uint32_t>{3, 1, 256};
  // Channel order matches the plane order above: each plane is windowed over the full byte range
  // and tints one primary.
  b.channel_settings = {ChannelSettings{{{0.0f, 255.0f}}, {{1.0f, 0.0f, 0.0f}}},
                        ChannelSettings{{{0.0f, 255.0f}}, {{0.0f, 1.0f, 0.0f}}},
                        ChannelSettings{{{0.0f, 255.0f}}, {{0.0f, 0.0f, 1.0f}}}};
  // The bitmap is 256 pixels long and 1 thick, so only the long side is divided by 256: a
  // horizontal bar 512 wide and 14 high gets sx = 2 and sy = 14.
  const float sx = vertical ? x1 - x0 : (x1 - x0) / 256.0f;
  const float sy = vertical ? (y1 - y0) / 256.0f : y1 - y0;
  // Column-major: the translation to the rectangle's lower-left corner occupies elements 12 and
  // 13.
  b.model_matrix = std::array<float, 16>{sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, 1, 0, x0, y0, 0, 1};
  b.bounds = MarginParams{0.0f, 0.0f, 0.0f, 0.0f};
  b.data_unit_mode_x = UnitsMode::Pixels;
  b.data_unit_mode_y = UnitsMode::Pixels;
  b.pixel_offset = std::nullopt;
  b.opacity = 1.0f;
  return b;
}

async::Task<PrepareResult> LegendColormapQuantitativeLayer::prepare(const GpuContext* gpu) {
  const double W = view_.width;
  const double H = view_.height;
  const MarginParams box = params_.bounds.value_or(MarginParams{});
  const double ml = box.margin_left.value_or(0.0f);
  const double mr = box.margin_right.value_or(0.0f);
  const double mt = box.margin_top.value_or(0.0f);
  const double mb = box.margin_bottom.value_or(0.0f);
  auto f = [](double v) { return static_cast<float>(v); };

  std::vector<LayerPtr> children;
  if (!params_.title.empty()) {
    children.push_back(TextLayer::create(
        view_.clone(),
        pixel_text_params(params_.layer_id + "_legend_colormap_quantitative_layer_title_sublayer",
                          {params_.title}, {f(ml)}, {f(H - mt)}, TextAlignMode::Start,
                          TextBaselineMode::Top, std::nullopt)));
  }

  // The title row keeps its 16 pixels whether or not a title is drawn.
  const double top = H - mt - 16.0;
  const bool vertical = params_.orientation == BarOrientation::Vertical;
  MarginParams axis_margins;
  AxisPosition position = AxisPosition::Bottom;
  float x0, x1, y0, y1;
  if (vertical) {
    x0 = f(ml), x1 = f(ml + 14.0), y0 = f(mb), y1 = f(top);
    position = AxisPosition::Right;
    // The right margin puts the axis line at x = ml + 16, 2 pixels clear of the bar; top and
    // bottom margins repeat the bar's own ends, so the ticks meet them.
    axis_margins = MarginParams{std::nullopt, f(W - ml - 16.0), f(mt + 16.0), f(mb)};
  } else {
    x0 = f(ml), x1 = f(W - mr), y0 = f(top - 14.0), y1 = f(top);
    axis_margins = MarginParams{f(ml), f(mr), f(mt + 16.0), f(H - mt - 32.0)};
  }
  children.push_back(
      BitmapLayer::create(view_.clone(), build_gradient_bitmap_params(vertical, x0, x1, y0, y1)));

  // The axis sees [0, 1] on both axes, so its two ticks sit at the ends of its line.
  AxisLinearLayerParams axis;
  axis.layer_id = params_.layer_id + "_legend_colormap_quantitative_layer_axis_sublayer";
  axis.position = position;
  axis.tick_values = std::vector<double>{0.0, 1.0};
  // Labels follow the domain's order even when the colormap is reversed, since reversing changes
  // only the colours in the bitmap.
  if (params_.scale) {
    const double ends[] = {params_.scale->domain.first, params_.scale->domain.second};
    axis.tick_labels = format_tick_values(ends);
  }
  ViewParams axis_view = view_.clone();
  axis_view.margins = axis_margins;
  // The host view's camera and aspect fitting are dropped here; either could shift the ticks away
  // from the bar's ends.
  axis_view.camera_view = std::nullopt;
  axis_view.aspect_ratio_mode = AspectRatioMode::Ignore;
  children.push_back(std::make_unique<AxisLinearLayer>(std::move(axis_view), std::move(axis)));

  // The old children are replaced only once the new list is complete, and preparation then works
  // on the member, which outlives this coroutine's locals.
  children_ = std::move(children);
  co_return co_await base_prepare_composite_layer(children_, gpu);
}

async::Task<void> LegendColormapQuantitativeLayer::draw_svg(SvgContext& svg) {
  co_await base_draw_composite_layer_svg(children_, svg);
}

async::Task<void> LegendColormapQuantitativeLayer::draw_gpu(const GpuContext& gpu,
                                                            RenderPass& pass) {
  co_await base_draw_composite_layer(children_, gpu, pass);
}

}  // namespace vorla
