#pragma once
// What the curve and the polygon layers share: a record of the frame, the geometry, the outline
// and the fill styles, the criteria and the two switches `stroked` and `filled`; and a composite
// that builds a stroked and a filled sub-layer from it once, draws the fill under the outline, and
// picks the filled sub-layer's shape under the cursor before the nearest outline. A layer of this
// kind adds its record's reading order, its creation checks and its two pick rules.
#include <memory>
#include <optional>
#include <string_view>

#include <glm/vec2.hpp>

#include "core/layers/shape_params.hpp"
#include "core/render_traits.hpp"
#include "platform/read/read.hpp"

namespace vorla {

template <class Geometry>
struct StrokedAndFilledParams : ShapeFrame,
                                Geometry,
                                StrokeStyle<Outline::Always>,
                                FillStyle,
                                ElementCriteria {
  bool stroked = true;
  bool filled = false;

  // An absent fill opacity is opaque here too, but the record holds it as a mode so that the
  // filled sub-layer gets one unless the request sets it to null.
  StrokedAndFilledParams() { fill_opacity = OpacityMode{UniformOpacity{1.0f}}; }
};

// The description of such a record: the frame's fields and the outline's unit, then `middle`
// (the geometry, `stroked`, `filled` and the five modes in the layer's own order), then the
// criteria and the background fields, each outline field before its fill twin.
template <class P, class... Middle>
constexpr auto stroked_and_filled_record(std::string_view name, Middle... middle) {
  using read::defaulted;
  return read::record<P>(
      name, defaulted("layer_id", &P::layer_id), defaulted("bounds", &P::bounds),
      defaulted("data_unit_mode_x", &P::data_unit_mode_x),
      defaulted("data_unit_mode_y", &P::data_unit_mode_y),
      defaulted("stroke_width_unit_mode", &P::stroke_width_unit_mode),
      defaulted("model_matrix", &P::model_matrix), middle...,
      defaulted("selection_criteria", &P::selection_criteria),
      defaulted("filtering_criteria", &P::filtering_criteria),
      defaulted("background_stroke_color", &P::background_stroke_color),
      defaulted("background_fill_color", &P::background_fill_color),
      defaulted("background_stroke_opacity", &P::background_stroke_opacity),
      defaulted("background_fill_opacity", &P::background_fill_opacity),
      defaulted("background_stroke_width", &P::background_stroke_width),
      defaulted("enable_background_stroke_color", &P::enable_background_stroke_color),
      defaulted("enable_background_fill_color", &P::enable_background_fill_color),
      defaulted("enable_background_stroke_opacity", &P::enable_background_stroke_opacity),
      defaulted("enable_background_fill_opacity", &P::enable_background_fill_opacity),
      defaulted("enable_background_stroke_width", &P::enable_background_stroke_width));
}

// The cursor in a sub-layer's own coordinates, when it can be picked at all: a 2-D point, both
// axes in data units, an invertible model matrix.
std::optional<glm::vec2> shape_pick_position(const ShapeFrame& frame, const ViewParams& view,
                                             float screen_x, float screen_y,
                                             const std::optional<DataCoord>& data_coord);

template <class Params, class Stroked, class Filled>
class StrokedAndFilledLayer : public PreparedAndDraw {
 public:
  const Params& params() const { return params_; }
  const std::optional<Stroked>& stroked_layer() const { return stroked_layer_; }
  const std::optional<Filled>& filled_layer() const { return filled_layer_; }

  async::Task<PrepareResult> prepare(const GpuContext*) override { co_return 0; }

  async::Task<void> draw_gpu(const GpuContext& gpu, RenderPass& pass) override {
    if (filled_layer_) co_await filled_layer_->draw_gpu(gpu, pass);
    if (stroked_layer_) co_await stroked_layer_->draw_gpu(gpu, pass);
  }

  async::Task<void> draw_svg(SvgContext& svg) override {
    if (filled_layer_) co_await filled_layer_->draw_svg(svg);
    if (stroked_layer_) co_await stroked_layer_->draw_svg(svg);
  }

  std::optional<LayerPickingResult> pick(float screen_x, float screen_y,
                                         std::optional<DataCoord> data_coord) override {
    if (filled_layer_) {
      const std::optional<glm::vec2> m = shape_pick_position(
          filled_layer_->params(), filled_layer_->view(), screen_x, screen_y, data_coord);
      if (m) {
        if (auto inside = pick_inside(*filled_layer_, *m)) return inside;
      }
    }
    if (stroked_layer_) {
      const std::optional<glm::vec2> m = shape_pick_position(
          stroked_layer_->params(), stroked_layer_->view(), screen_x, screen_y, data_coord);
      if (m) return pick_nearest(*stroked_layer_, *m);
    }
    return std::nullopt;
  }

 protected:
  explicit StrokedAndFilledLayer(Params params) : params_(std::move(params)) {}

  // The stroked sub-layer (`stroked`), then the filled one (`filled`), each with the record's
  // parts it has and its id suffixed, each checking its modes against its elements and computing
  // its geometry; the first broken rule ends the call.
  void build_children(const ViewParams& view) {
    if (params_.stroked) {
      stroked_layer_ = Stroked::create(
          shape_part_of<typename Stroked::Params>(params_, "_stroked"), view.clone());
    }
    if (params_.filled) {
      filled_layer_ = Filled::create(shape_part_of<typename Filled::Params>(params_, "_filled"),
                                     view.clone());
    }
  }

 private:
  // The element whose filled shape holds the model point `m`, if any.
  virtual std::optional<LayerPickingResult> pick_inside(const Filled& filled,
                                                        glm::vec2 m) const = 0;
  // The element with the nearest outline, at any distance.
  virtual std::optional<LayerPickingResult> pick_nearest(const Stroked& stroked,
                                                         glm::vec2 m) const = 0;

  Params params_;
  std::optional<Stroked> stroked_layer_;
  std::optional<Filled> filled_layer_;
};

}  // namespace vorla
