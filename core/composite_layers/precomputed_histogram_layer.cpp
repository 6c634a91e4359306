/*
 * Converts precomputed bar heights into rectangles in data units and adds two axes over the same
 * view. Prepare computes one set of bin edges, narrowed by a pixel gap converted to data units,
 * and gives it to both series so their bars line up. Orientation decides only which coordinate
 * pair carries the bins and which the quantities. The draw calls use the children stored by the
 * last prepare, while the extent comes straight from the parameters.
 */
#include "core/composite_layers/precomputed_histogram_layer.hpp"

#include <algorithm>
#include <cmath>

#include "core/composite_layer.hpp"
#include "core/composite_layers/axis_linear_layer.hpp"
#include "core/d3/scale.hpp"
#include "core/layers/rect_layer.hpp"
#include "core/registry.hpp"

namespace vorla {

namespace {

LayerPtr construct_precomputed_histogram_layer(nlohmann::ordered_json layer_params,
                                               const ViewParams& view) {
  return std::make_unique<PrecomputedHistogramLayer>(
      view.clone(), read::unwrap_json<PrecomputedHistogramLayerParams>(layer_params));
}

LayerRegistration registration("PrecomputedHistogramLayer", &construct_precomputed_histogram_layer);

constexpr RgbTuple kDefaultFill{{76, 120, 168}};
constexpr RgbTuple kDefaultBackgroundFill{{200, 200, 200}};

}  // namespace

BinEdges PrecomputedHistogramLayer::bin_edges(std::size_t bars) const {
  const PrecomputedHistogramLayerParams& p = params_;
  BinEdges edges;
  // Zero bins make this division infinite or NaN, as does a finite range whose difference
  // overflows, so the check below also covers those cases and returns empty edges.
  const float w = (p.bin_max - p.bin_min) / static_cast<float>(p.num_bins);
  if (!std::isfinite(p.bin_min) || !std::isfinite(p.bin_max) || !std::isfinite(w)) return edges;
  bars = std::min<std::size_t>(bars, p.num_bins);

  // One pixel of the plot area along the bin axis, in data units. A view that shows the bin axis
  // reversed makes it negative; the gap is a distance, so only its size counts.
  const bool vertical = p.orientation == BarOrientation::Vertical;
  const MarginParams m = view_.margins.value_or(MarginParams{});
  // Read here as x low, x high, y low, y high.
  const std::array<float, 4> visible = get_bounds(view_);
  // Maps visible data values to canvas pixels along the bin axis; only its inverse is used, to
  // measure a pixel.
  ScaleLinear pixels;
  if (vertical) {
    pixels.domain = {visible[0], visible[1]};
    pixels.range = {m.margin_left.value_or(0.0f),
                    double(view_.width) - m.margin_right.value_or(0.0f)};
  } else {
    pixels.domain = {visible[2], visible[3]};
    pixels.range = {m.margin_bottom.value_or(0.0f),
                    double(view_.height) - m.margin_top.value_or(0.0f)};
  }
  // Subtracting two inverted positions cancels the offset from the margins and leaves the data
  // length of one pixel. A visible range of 0 to 10 across 500 pixels gives 0.02.
  const float d = static_cast<float>(pixels.invert(1.0) - pixels.invert(0.0));

  // Half the gap, at most half the bin, pointing inwards from both edges of the bin (towards
  // lower values when the bins run from high to low). A gap that is not a number leaves a bar of
  // no width at the bin's centre.
  const float half_bin = 0.5f * std::fabs(w);
  // Each bar gives up half the gap at each end, so neighbours together make a whole one. With d =
  // 0.02 and the default margin of 1, g is 0.01.
  float g = p.bar_margin.value_or(1.0f) * std::fabs(d) * 0.5f;
  g = std::isfinite(g) ? std::min(g, half_bin) : half_bin;
  // For bins from 0 to 10 with w = 0.2 and g = 0.01, bar 0 spans 0.01 to 0.19. For bins from 10
  // down to 0, w is -0.2 and bar 0 runs from 9.99 to 9.81, so `lower` then holds the larger
  // number.
  const float h = w < 0.0f ? -g : g;

  edges.lower.resize(bars);
  edges.upper.resize(bars);
  for (std::size_t i = 0; i < bars; ++i) {
    // Computed from the index rather than by adding w repeatedly, so rounding errors do not build
    // up along the bins.
    const float left = static_cast<float>(i) * w + p.bin_min;
    edges.lower[i] = h + left;
    edges.upper[i] = (left + w) - h;
  }
  return edges;
}

// Pairs edge i with height i and makes one rectangle for each pair.
std::unique_ptr<RectLayer> PrecomputedHistogramLayer::build_rect_layer(
    std::string id, const std::vector<float>& heights, const RgbTuple& color,
    const BinEdges& edges) const {
  const PrecomputedHistogramLayerParams& p = params_;
  // The shorter list decides: edges may have been sized for the other, longer series, and heights
  // past num_bins have no edges. The iterator ranges below rely on this bound.
  const std::size_t n = std::min(edges.lower.size(), heights.size());
  // Copied, not moved, because the same edges serve both series.
  std::vector<float> lower(edges.lower.begin(), edges.lower.begin() + n);
  std::vector<float> upper(edges.upper.begin(), edges.upper.begin() + n);
  // Heights are positions on the quantity axis, not lengths above the base: with quantity_min = 2,
  // a value of 5 draws a bar from 2 to 5.
  std::vector<float> base(n, p.quantity_min);
  std::vector<float> top(heights.begin(), heights.begin() + n);

  RectLayerParams rects;
  rects.layer_id = std::move(id);
  rects.bounds = p.bounds;
  rects.fill_color = ColorMode{UniformRgb{{color[0], color[1], color[2]}}};
  rects.data_unit_mode_x = UnitsMode::Data;
  rects.data_unit_mode_y = UnitsMode::Data;
  // Only the pairing with x and y changes here; the edges were already computed along the right
  // axis in bin_edges.
  if (p.orientation == BarOrientation::Vertical) {
    rects.position_x0 = NumericData(std::move(lower));
    rects.position_y0 = NumericData(std::move(base));
    rects.position_x1 = NumericData(std::move(upper));
    rects.position_y1 = NumericData(std::move(top));
  } else {
    rects.position_x0 = NumericData(std::move(base));
    rects.position_y0 = NumericData(std::move(lower));
    rects.position_x1 = NumericData(std::move(top));
    rects.position_y1 = NumericData(std::move(upper));
  }
  return RectLayer::create(view_.clone(), std::move(rects));
}

async::Task<PrepareResult> PrecomputedHistogramLayer::prepare(const GpuContext* gpu) {
  const PrecomputedHistogramLayerParams& p = params_;
  const bool vertical = p.orientation == BarOrientation::Vertical;
  // Edges only for bins that have a bar: the bin count alone must not set an allocation.
  std::size_t bars = p.quantity->size();
  // Sized for the longer series: 3 foreground and 5 background values ask for 5 edges, which
  // build_rect_layer trims to 3 for the foreground.
  if (p.background_quantity) bars = std::max(bars, (*p.background_quantity)->size());
  const BinEdges edges = bin_edges(bars);

  std::vector<LayerPtr> children;
  if (p.background_quantity) {
    children.push_back(build_rect_layer(
        p.layer_id + "_precomputed_histogram_rect_sublayer_background", **p.background_quantity,
        p.background_fill_color.value_or(kDefaultBackgroundFill), edges));
  }
  children.push_back(build_rect_layer(p.layer_id + "_precomputed_histogram_rect_sublayer_foreground",
                                      *p.quantity, p.fill_color.value_or(kDefaultFill), edges));
  // The value axis runs along the bins and the quantity axis across them. Both clone the view that
  // the rectangles use, so ticks and bars share one mapping.
  AxisLinearLayerParams value_axis;
  value_axis.layer_id = p.layer_id + "_precomputed_histogram_value_axis_sublayer";
  value_axis.position = vertical ? AxisPosition::Bottom : AxisPosition::Left;
  children.push_back(std::make_unique<AxisLinearLayer>(view_.clone(), std::move(value_axis)));
  AxisLinearLayerParams quantity_axis;
  quantity_axis.layer_id = p.layer_id + "_precomputed_histogram_quantity_axis_sublayer";
  quantity_axis.position = vertical ? AxisPosition::Left : AxisPosition::Bottom;
  children.push_back(std::make_unique<AxisLinearLayer>(view_.clone(), std::move(quantity_axis)));

  // Stored only after all children are built; an exception before this point leaves the previous
  // list in place.
  children_ = std::move(children);
  co_return co_await base_prepare_composite_layer(children_, gpu);
}

async::Task<void> PrecomputedHistogramLayer::draw_svg(SvgContext& svg) {
  co_await base_draw_composite_layer_svg(children_, svg);
}

async::Task<void> PrecomputedHistogramLayer::draw_gpu(const GpuContext& gpu, RenderPass& pass) {
  co_await base_draw_composite_layer(children_, gpu, pass);
}

std::optional<LayerExtentResult> PrecomputedHistogramLayer::extent() {
  const PrecomputedHistogramLayerParams& p = params_;
  const std::pair<float, float> bins{p.bin_min, p.bin_max};
  const std::pair<float, float> quantities{p.quantity_min, p.quantity_max};
  // The x range goes first, then y. The bin pair keeps its given order, so bins running from 10 to
  // 0 are reported as 10, 0.
  if (p.orientation == BarOrientation::Vertical) {
    return LayerExtentResult{p.layer_id, bins, quantities, std::nullopt};
  }
  return LayerExtentResult{p.layer_id, quantities, bins, std::nullopt};
}

}  // namespace vorla
