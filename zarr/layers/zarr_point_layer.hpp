#pragma once
// ZarrPointLayer: a scatter plot whose positions, colour codes and emphasis criteria are arrays of
// a Zarr store. Prepare loads them together under the view's time limit (memoised per worker
// thread), derives a radius and an opacity from the data and the view when the request leaves
// them out, and builds an inner PointLayer under the same id, which then draws and picks.
#include <array>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/color_mode.hpp"
#include "core/layers/point_layer.hpp"
#include "core/render_traits.hpp"
#include "zarr/zarr_emphasis_criteria.hpp"

namespace vorla {

struct ZarrPointLayerParams {
  std::string layer_id;
  std::optional<MarginParams> bounds;
  UnitsMode data_unit_mode_x = UnitsMode::Data;
  UnitsMode data_unit_mode_y = UnitsMode::Data;
  UnitsMode point_radius_unit_mode_x = UnitsMode::Pixels;
  UnitsMode point_radius_unit_mode_y = UnitsMode::Pixels;
  PointShapeMode point_shape_mode = PointShapeMode::Circle;
  std::optional<std::array<float, 16>> model_matrix;
  std::optional<float> point_radius;   // absent: derived from the data and the view
  std::optional<float> point_opacity;  // absent: derived likewise
  std::optional<std::string> store_name;
  std::string x_key;
  std::string y_key;
  std::optional<std::string> color_key;  // int64 codes; required by prepare
  ZarrCriteriaList selection_criteria;
  ZarrCriteriaList filtering_criteria;
  std::optional<RgbTuple> background_fill_color;
  std::optional<RgbTuple> background_stroke_color;
};

constexpr auto describe(read::Tag<ZarrPointLayerParams>) {
  using P = ZarrPointLayerParams;
  using read::defaulted;
  return read::record<P>(
      "ZarrPointLayerParams", defaulted("layer_id", &P::layer_id), defaulted("bounds", &P::bounds),
      defaulted("data_unit_mode_x", &P::data_unit_mode_x), defaulted("data_unit_mode_y", &P::data_unit_mode_y),
      defaulted("point_radius_unit_mode_x", &P::point_radius_unit_mode_x),
      defaulted("point_radius_unit_mode_y", &P::point_radius_unit_mode_y),
      defaulted("point_shape_mode", &P::point_shape_mode), defaulted("model_matrix", &P::model_matrix),
      defaulted("point_radius", &P::point_radius), defaulted("point_opacity", &P::point_opacity),
      defaulted("store_name", &P::store_name), defaulted("x_key", &P::x_key), defaulted("y_key", &P::y_key),
      defaulted("color_key", &P::color_key), defaulted("selection_criteria", &P::selection_criteria),
      defaulted("filtering_criteria", &P::filtering_criteria),
      defaulted("background_fill_color", &P::background_fill_color),
      defaulted("background_stroke_color", &P::background_stroke_color));
}

// The radius and opacity a scatter of `n` points spanning `dx` by `dy` gets in `view` when the
// request gives none: points shrink as they multiply and as the visible range widens, within
// 2 / device_pixel_ratio to 10 pixels; opacity falls with density down to a floor.
float derived_point_radius(const ViewParams& view, std::size_t n, float dx, float dy);
float derived_point_opacity(const ViewParams& view, std::size_t n, float dx, float dy);

class ZarrPointLayer final : public PreparedAndDraw {
 public:
  // Ends the call for a radius in data units over positions in pixels, and when the store name
  // cannot be resolved.
  ZarrPointLayer(ZarrPointLayerParams params, const ViewParams& view);

  const ZarrPointLayerParams& params() const { return params_; }

  async::Task<PrepareResult> prepare(const GpuContext* gpu) override;
  async::Task<void> draw_svg(SvgContext& svg) override;
  async::Task<void> draw_gpu(const GpuContext& gpu, RenderPass& pass) override;
  std::optional<LayerPickingResult> pick(float screen_x, float screen_y,
                                         std::optional<DataCoord> data_coord) override;

 private:
  std::unique_ptr<PointLayer> inner_;
  ViewParams view_;
  ZarrPointLayerParams params_;
  std::string store_name_;
  SharedStore store_;
};

LayerPtr construct_zarr_point_layer(nlohmann::ordered_json layer_params, const ViewParams& view);

}  // namespace vorla
