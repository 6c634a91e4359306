/*
 * Draws a 2-D scatter plot from store columns by building an inner PointLayer, and works out a
 * point radius and opacity when the parameters leave them out. Prepare loads both positions, the
 * colour codes and the two criteria lists together; if radius or opacity is unset, it also reduces
 * the positions to their extent and compares that with the visible range and plot size. Draws and
 * picks go to inner_, which is replaced only at the end of a successful prepare and is empty
 * before the first.
 */
#include "zarr/layers/zarr_point_layer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "core/cache.hpp"
#include "core/compute/reduce.hpp"
#include "core/scalar_mode.hpp"
#include "platform/failure.hpp"
#include "platform/read/error.hpp"
#include "zarr/layers/timed_loads.hpp"
#include "zarr/zarr_numeric_data.hpp"

namespace vorla {

namespace {

using zarr_numeric_data::ColumnRead;

// Floor for divisors, so that a visible range of zero width or height does not divide by zero.
constexpr float kEpsilon = 1.1920929e-7f;  // 2^-23
constexpr float kMaxDerivedRadius = 10.0f;
constexpr float kMinDerivedOpacity = 0.015725491f;

// Called once per axis. Only a radius in data units over positions in pixels is refused; a pixel
// radius over data positions passes.
void check_radius_units(UnitsMode data_unit_mode, UnitsMode radius_unit_mode) {
  if (radius_unit_mode == UnitsMode::Data && data_unit_mode == UnitsMode::Pixels) {
    throw Failure("point_radius_unit_mode cannot be 'data' when data_unit_mode is 'pixels'");
  }
}

// The plot area's size in pixels from the view's own margins, at least one pixel each way.
std::pair<float, float> plot_pixels(const ViewParams& view) {
  // Unset margins count as 0. A view 500 wide with side margins of 40 and 20 gives 440; margins
  // wider than the view give 1, not a negative size.
  const MarginParams m = view.margins.value_or(MarginParams{});
  const float w = static_cast<float>(view.width) - (m.margin_left.value_or(0.0f) + m.margin_right.value_or(0.0f));
  const float h = static_cast<float>(view.height) - (m.margin_top.value_or(0.0f) + m.margin_bottom.value_or(0.0f));
  return {std::max(w, 1.0f), std::max(h, 1.0f)};
}

// The visible data range's width and height.
std::pair<float, float> visible_span(const ViewParams& view) {
  // The bounds come as x pair, then y pair; the absolute value keeps the span positive when a pair
  // runs from high to low.
  const std::array<float, 4> b = get_bounds(view);
  return {std::fabs(b[1] - b[0]), std::fabs(b[3] - b[2])};
}

// NaN passes through: a clamp would hide it, and a NaN radius draws nothing either way.
float clamp_or_nan(float v, float lo, float hi) { return std::isnan(v) ? v : std::clamp(v, lo, hi); }

// What the extent of the points is found from: their two columns.
struct ExtentRecord {
  // The record names the two columns and nothing of the view, so panning or zooming leaves it
  // unchanged while radius and opacity are derived anew.
  static constexpr std::string_view kMemoKind = "point_extent";
  ColumnRead x;
  ColumnRead y;
};

// [x minimum, x maximum, y minimum, y maximum] over every point; `x` and `y` are the record's
// columns, already loaded by the caller.
async::Task<std::vector<float>> compute_extent(const ExtentRecord&, NumericData x, NumericData y,
                                               const GpuContext* gpu) {
  // Both criteria lists are empty, so nothing is filtered out and the background extent covers the
  // whole column.
  const reduce::FgBgExtent ex = co_await reduce::reduce_extent(std::move(x), {}, {}, gpu);
  const reduce::FgBgExtent ey = co_await reduce::reduce_extent(std::move(y), {}, {}, gpu);
  co_return std::vector<float>{ex.background.first, ex.background.second, ey.background.first,
                               ey.background.second};
}

}  // namespace

// ---- Derived radius and opacity ------------------------------------------------------------------

float derived_point_radius(const ViewParams& view, std::size_t n, float dx, float dy) {
  const float dpr = view.device_pixel_ratio;
  // The lower bound is two device pixels: 2 at a ratio of 1, 1 at a ratio of 2. It must not exceed
  // the upper bound, because std::clamp is undefined when its bounds are reversed.
  const float min_radius = 2.0f / dpr;
  // Below 0.2 the lower bound passes the upper one; zero, negative and NaN ratios mean nothing.
  if (!(dpr > 0.0f) || !(min_radius <= kMaxDerivedRadius)) {
    throw Failure("device_pixel_ratio must be a number of at least 0.2 to derive a point radius, got " +
                  read::plain_decimal(dpr));
  }
  const auto [bw, bh] = visible_span(view);
  const auto [pw, ph] = plot_pixels(view);
  // The count is held to 100..10000, so 5 / nc below stays between 0.05 and 0.0005 however few or
  // many points there are.
  const float nc = std::min(10000.0f, std::max(100.0f, static_cast<float>(n)));
  // Twice the visible span over the data span: 2 when the data just fills the view, less when
  // zoomed in, which enlarges the radius. If dx is 0 this is infinite, the radius comes out as 0
  // and the clamp lifts it to min_radius.
  const float sx = 2.0f / (dx / std::max(bw, kEpsilon));
  const float sy = 2.0f / (dy / std::max(bh, kEpsilon));
  // The root stands first in std::max on purpose: a NaN there is returned, whereas swapped
  // arguments would replace it with kEpsilon.
  const float s = std::max(std::sqrt(sx * sx + sy * sy), kEpsilon);
  // For a plot of 600 by 800 pixels the diagonal is 1000; with 1000 points filling the view, s is
  // about 2.83 and v about 1.77. A pixel ratio of 2 keeps that, a ratio of 1 raises it to 2.
  const float v = std::sqrt(pw * pw + ph * ph) * ((5.0f / nc) / s);
  return clamp_or_nan(v, min_radius, kMaxDerivedRadius);
}

float derived_point_opacity(const ViewParams& view, std::size_t n, float dx, float dy) {
  const auto [bw, bh] = visible_span(view);
  const auto [pw, ph] = plot_pixels(view);
  const float count = static_cast<float>(n);
  // This equals count / 1000, so a is 1 up to 1000 points and 1000 / count beyond: 0.25 for 4000
  // points.
  const float per_thousand = std::pow(10.0f, std::log10(count) - 3.0f);
  const float a = std::min(1.0f / per_thousand, 1.0f);
  // Plot pixels per point, scaled by a: 600 by 400 pixels and 100000 points give 2.4 * 0.01 =
  // 0.024.
  const float t = (ph * (a * pw)) / count;
  // Although each data span is divided by the other axis's visible span, the product is still data
  // area over visible area. It is 1 when the data fills the view, keeping 0.024 above, and 4 when
  // zoomed in twofold on both axes, giving 0.096.
  const float f = (dx / std::max(bh, kEpsilon)) * ((dy / std::max(bw, kEpsilon)) * t);
  return clamp_or_nan(f, kMinDerivedOpacity, 1.0f);
}

// ---- Construction --------------------------------------------------------------------------------

ZarrPointLayer::ZarrPointLayer(ZarrPointLayerParams params, const ViewParams& view)
    : view_(view.clone()), params_(std::move(params)) {
  // Units are checked before the store is looked up, so a bad combination fails whatever the store
  // name is.
  check_radius_units(params_.data_unit_mode_x, params_.point_radius_unit_mode_x);
  check_radius_units(params_.data_unit_mode_y, params_.point_radius_unit_mode_y);
  store_name_ = resolve_store_name(params_.store_name, view_);
  store_ = view_.get_store(store_name_);
}

LayerPtr construct_zarr_point_layer(nlohmann::ordered_json layer_params, const ViewParams& view) {
  return std::make_unique<ZarrPointLayer>(read::unwrap_json<ZarrPointLayerParams>(layer_params), view);
}

// ---- Prepare -------------------------------------------------------------------------------------

async::Task<PrepareResult> ZarrPointLayer::prepare(const GpuContext* gpu) {
  const ZarrPointLayerParams& p = params_;
  const auto limit = zarr_layers::load_time_limit(view_);
  const bool cache = view_.cache_enabled;
  const std::string color_key = zarr_layers::required_color_key(p.color_key);
  // A store name re-bound to other data must not be served this data's values.
  const zarr_numeric_data::StoreRef store = co_await zarr_numeric_data::store_ref(view_, store_, store_name_);
  const std::optional<std::string>& description = store.identity;
  // Records are named, not built in the calls: g++ 12 destroys a temporary made inside a co_await
  // expression twice.
  const ColumnRead x_read{store, p.x_key};
  // Both column records stay unmoved because they are used twice, for the loads and again for the
  // extent record.
  const ColumnRead y_read{store, p.y_key};
  zarr_layers::ColorCodesRead codes_read{store, color_key};

  std::vector<std::string> paths{p.x_key, p.y_key, color_key};
  // The criteria read arrays of their own, so their paths join the check; a path used twice is
  // simply listed twice.
  for (const auto* criteria : {&p.filtering_criteria, &p.selection_criteria})
    for (const auto& c : *criteria) paths.push_back(zarr_emphasis_criteria::array_key(c));
  if (!co_await zarr_layers::check_arrays_from_metadata(store, std::move(paths), limit, "ZarrPointLayer", cache)) co_return 1;
  auto loaded = co_await zarr_layers::join_timed_loads(
      limit, zarr_numeric_data::load_arr_as_numeric_data_memoized(x_read, cache),
      zarr_numeric_data::load_arr_as_numeric_data_memoized(y_read, cache),
      use_memo_for(std::move(codes_read), cache, &zarr_layers::read_color_codes),
      zarr_emphasis_criteria::resolve_zarr_emphasis_criteria(store_, store_name_, p.filtering_criteria, cache,
                                                             description),
      zarr_emphasis_criteria::resolve_zarr_emphasis_criteria(store_, store_name_, p.selection_criteria, cache,
                                                             description));
  // On a give-up, whatever inner layer an earlier prepare built stays.
  if (!loaded || zarr_layers::gives_up_on_store_error(*loaded, "ZarrPointLayer")) co_return 1;
  // The names follow the argument order of the join above; reordering one side means reordering
  // the other.
  auto& [x, y, codes, filtering, selection] = *loaded;
  const NumericData& x_column = *std::get<0>(x);
  const NumericData& y_column = *std::get<0>(y);

  // The 0 is only a placeholder, overwritten below when the parameter is unset. An explicit 0 is
  // kept, since the tests ask whether a value is present.
  float radius = p.point_radius.value_or(0.0f);
  float opacity = p.point_opacity.value_or(0.0f);
  if (!p.point_radius || !p.point_opacity) {
    // This runs after the join and so outside its time limit. One extent serves both derivations,
    // and it is skipped when both values are given.
    ExtentRecord extent_record{x_read, y_read};
    const auto extent =
        co_await use_memo_for(std::move(extent_record), cache, &compute_extent, x_column, y_column, gpu);
    const std::vector<float>& e = *extent;
    const float dx = std::fabs(e[1] - e[0]);
    const float dy = std::fabs(e[3] - e[2]);
    // Counts the whole column, including points that the filtering criteria will hide, in line
    // with the unfiltered extent.
    const std::size_t n = x_column.size();
    if (!p.point_radius) radius = derived_point_radius(view_, n, dx, dy);
    if (!p.point_opacity) opacity = derived_point_opacity(view_, n, dx, dy);
  }

  PointLayerParams inner;
  inner.layer_id = p.layer_id;
  inner.bounds = p.bounds;
  inner.data_unit_mode_x = p.data_unit_mode_x;
  inner.data_unit_mode_y = p.data_unit_mode_y;
  inner.point_radius_unit_mode_x = p.point_radius_unit_mode_x;
  inner.point_radius_unit_mode_y = p.point_radius_unit_mode_y;
  inner.point_shape_mode = p.point_shape_mode;
  inner.model_matrix = p.model_matrix;
  inner.point_radius = SizeMode{UniformSize{radius}};
  inner.fill_opacity = OpacityMode{UniformOpacity{opacity}};
  inner.fill_color = ColorMode{CategoricalParams{NumericData(std::get<0>(codes)), CategoricalColormap::Category10}};
  inner.position_x = x_column;
  inner.position_y = y_column;
  // The criteria are moved out of the loaded results, so they must not be read from there
  // afterwards.
  inner.selection_criteria = std::move(std::get<0>(selection));
  inner.filtering_criteria = std::move(std::get<0>(filtering));
  inner.background_fill_color = p.background_fill_color;
  inner.background_stroke_color = p.background_stroke_color;

  auto layer = PointLayer::create(view_.clone(), std::move(inner));
  co_await layer->prepare(gpu);
  // Replacing inner_ last means that an exception while creating or preparing the new layer leaves
  // the previous one in place.
  inner_ = std::move(layer);
  co_return 0;
}

// ---- Draws and pick ------------------------------------------------------------------------------

async::Task<void> ZarrPointLayer::draw_svg(SvgContext& svg) {
  // Until a prepare has succeeded there is nothing to draw, and the call finishes without output.
  if (inner_) co_await inner_->draw_svg(svg);
}

async::Task<void> ZarrPointLayer::draw_gpu(const GpuContext& gpu, RenderPass& pass) {
  if (inner_) co_await inner_->draw_gpu(gpu, pass);
}

std::optional<LayerPickingResult> ZarrPointLayer::pick(float screen_x, float screen_y,
                                                       std::optional<DataCoord> data_coord) {
  // Without a view coordinate the inner layer's own bounds may still reach the point.
  if (!inner_ || (data_coord && !std::holds_alternative<TwoD>(*data_coord))) return std::nullopt;
  return inner_->pick(screen_x, screen_y, data_coord);
}

}  // namespace vorla
