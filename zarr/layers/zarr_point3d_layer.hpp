#pragma once
// ZarrPoint3dLayer: a 3-D scatter plot whose x, y and z positions (float64 arrays) and colour
// codes (int64) lie in a Zarr store. Prepare loads the four together under the view's time limit
// (memoised per worker thread) and builds an inner Point3dLayer under the same id; it draws on the
// GPU only and answers 3-D picks only.
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/layers/point3d_layer.hpp"
#include "core/render_traits.hpp"

namespace vorla {

struct ZarrPoint3dLayerParams {
  std::string layer_id;
  std::optional<MarginParams> bounds;
  float point_radius = 1.0f;
  PointShapeMode point_shape_mode = PointShapeMode::Circle;
  std::optional<std::string> store_name;
  std::string x_key;
  std::string y_key;
  std::string z_key;
  std::optional<std::string> color_key;  // required by prepare
};

constexpr auto describe(read::Tag<ZarrPoint3dLayerParams>) {
  using P = ZarrPoint3dLayerParams;
  using read::defaulted;
  return read::record<P>("ZarrPoint3dLayerParams", defaulted("layer_id", &P::layer_id),
                         defaulted("bounds", &P::bounds), defaulted("point_radius", &P::point_radius),
                         defaulted("point_shape_mode", &P::point_shape_mode),
                         defaulted("store_name", &P::store_name), defaulted("x_key", &P::x_key),
                         defaulted("y_key", &P::y_key), defaulted("z_key", &P::z_key),
                         defaulted("color_key", &P::color_key));
}

class ZarrPoint3dLayer final : public PreparedAndDraw {
 public:
  // Ends the call when the store name cannot be resolved.
  ZarrPoint3dLayer(ZarrPoint3dLayerParams params, const ViewParams& view);

  async::Task<PrepareResult> prepare(const GpuContext* gpu) override;
  // A 3-D scatter has no vector form.
  async::Task<void> draw_svg(SvgContext&) override { co_return; }
  async::Task<void> draw_gpu(const GpuContext& gpu, RenderPass& pass) override;
  std::optional<LayerPickingResult> pick(float screen_x, float screen_y,
                                         std::optional<DataCoord> data_coord) override;

 private:
  std::unique_ptr<Point3dLayer> inner_;
  ViewParams view_;
  ZarrPoint3dLayerParams params_;
  std::string store_name_;
  SharedStore store_;
};

LayerPtr construct_zarr_point3d_layer(nlohmann::ordered_json layer_params, const ViewParams& view);

}  // namespace vorla
