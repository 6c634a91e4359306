#pragma once
// PolygonLayer: a set of polygon rings given as a flat coordinate column and an offsets column,
// drawn as outlines (miter joins), interiors, or both, through a stroked and a filled sub-layer
// built once by the constructor. Ring k is element k; rings are independent shapes, never holes.
// Pick answers the filled sub-layer's last ring holding the point, else the ring with the nearest
// outline at any distance.
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "core/color_mode.hpp"
#include "core/emphasis_mode.hpp"
#include "core/layers/filled_polygon_layer.hpp"
#include "core/layers/stroked_polygon_layer.hpp"
#include "core/numeric_data.hpp"
#include "core/render_traits.hpp"
#include "core/scalar_mode.hpp"
#include "core/units.hpp"
#include "platform/read/read.hpp"

namespace vorla {

struct PolygonLayerParams {
  std::string layer_id;
  std::optional<MarginParams> bounds;
  UnitsMode data_unit_mode_x = UnitsMode::Data;
  UnitsMode data_unit_mode_y = UnitsMode::Data;
  UnitsMode stroke_width_unit_mode = UnitsMode::Pixels;
  std::optional<std::array<float, 16>> model_matrix;  // column by column; absent: identity
  NumericData polygons;  // x0, y0, x1, y1, ... of every ring's points
  // Point indices (not value indices): ring k holds the points offsets[k] .. offsets[k + 1] - 1.
  NumericData polygon_offsets = NumericData(std::vector<std::uint32_t>{});
  bool stroked = true;
  bool filled = false;
  std::optional<ColorMode> stroke_color;
  std::optional<SizeMode> stroke_width = SizeMode{UniformSize{1.0f}};
  std::optional<OpacityMode> stroke_opacity = OpacityMode{UniformOpacity{1.0f}};
  std::optional<ColorMode> fill_color;
  std::optional<OpacityMode> fill_opacity = OpacityMode{UniformOpacity{1.0f}};
  CriteriaList selection_criteria;
  CriteriaList filtering_criteria;
  std::optional<RgbTuple> background_stroke_color;
  std::optional<RgbTuple> background_fill_color;
  std::optional<float> background_stroke_opacity;
  std::optional<float> background_fill_opacity;
  std::optional<float> background_stroke_width;
  bool enable_background_stroke_color = true;
  bool enable_background_fill_color = true;
  bool enable_background_stroke_opacity = false;
  bool enable_background_fill_opacity = false;
  bool enable_background_stroke_width = false;
};

constexpr auto describe(read::Tag<PolygonLayerParams>) {
  using P = PolygonLayerParams;
  return read::record<P>(
      "PolygonLayerParams", read::defaulted("layer_id", &P::layer_id),
      read::defaulted("bounds", &P::bounds),
      read::defaulted("data_unit_mode_x", &P::data_unit_mode_x),
      read::defaulted("data_unit_mode_y", &P::data_unit_mode_y),
      read::defaulted("stroke_width_unit_mode", &P::stroke_width_unit_mode),
      read::defaulted("model_matrix", &P::model_matrix), read::defaulted("polygons", &P::polygons),
      read::defaulted("polygon_offsets", &P::polygon_offsets),
      read::defaulted("stroked", &P::stroked), read::defaulted("filled", &P::filled),
      read::defaulted("stroke_color", &P::stroke_color),
      read::defaulted("stroke_width", &P::stroke_width),
      read::defaulted("stroke_opacity", &P::stroke_opacity),
      read::defaulted("fill_color", &P::fill_color),
      read::defaulted("fill_opacity", &P::fill_opacity),
      read::defaulted("selection_criteria", &P::selection_criteria),
      read::defaulted("filtering_criteria", &P::filtering_criteria),
      read::defaulted("background_stroke_color", &P::background_stroke_color),
      read::defaulted("background_fill_color", &P::background_fill_color),
      read::defaulted("background_stroke_opacity", &P::background_stroke_opacity),
      read::defaulted("background_fill_opacity", &P::background_fill_opacity),
      read::defaulted("background_stroke_width", &P::background_stroke_width),
      read::defaulted("enable_background_stroke_color", &P::enable_background_stroke_color),
      read::defaulted("enable_background_fill_color", &P::enable_background_fill_color),
      read::defaulted("enable_background_stroke_opacity", &P::enable_background_stroke_opacity),
      read::defaulted("enable_background_fill_opacity", &P::enable_background_fill_opacity),
      read::defaulted("enable_background_stroke_width", &P::enable_background_stroke_width));
}

class PolygonLayer final : public PreparedAndDraw {
 public:
  // Checks the offsets against the coordinate column, then builds the stroked child (`stroked`)
  // and the filled child (`filled`), each checking its modes against the ring count and computing
  // its geometry; the first broken rule ends the call. The parameters are not kept.
  static std::unique_ptr<PolygonLayer> create(const ViewParams& view, PolygonLayerParams params);

  const std::optional<StrokedPolygonLayer>& stroked_layer() const { return stroked_layer_; }
  const std::optional<FilledPolygonLayer>& filled_layer() const { return filled_layer_; }

  async::Task<PrepareResult> prepare(const GpuContext* gpu) override;
  async::Task<void> draw_svg(SvgContext& svg) override;
  async::Task<void> draw_gpu(const GpuContext& gpu, RenderPass& pass) override;
  std::optional<LayerPickingResult> pick(float screen_x, float screen_y,
                                         std::optional<DataCoord> data_coord) override;

 private:
  PolygonLayer() = default;

  std::optional<LayerPickingResult> pick_filled(float screen_x, float screen_y,
                                                const std::optional<DataCoord>& data_coord) const;
  std::optional<LayerPickingResult> pick_stroked(float screen_x, float screen_y,
                                                 const std::optional<DataCoord>& data_coord) const;

  std::optional<StrokedPolygonLayer> stroked_layer_;
  std::optional<FilledPolygonLayer> filled_layer_;
};

}  // namespace vorla
