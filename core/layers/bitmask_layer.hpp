#pragma once
// BitmaskLayer: label masks. A flat integer column read as a three-axis array (channel, X, Y in
// any of the six orders, as for the bitmap), where each element is the id of the object covering
// that pixel in that channel: label 0 (or below) is no object, label L > 0 is object L - 1 of its
// channel. Every channel fills its objects and outlines them along their edges from its own
// colour, opacity and width modes, filtered and emphasised by its own criteria.
//
// Drawn on the GPU as one quad whose fragment stage resolves every channel through generated
// per-channel getters (bitmask_channels.hpp); written to SVG as one PNG rastered on the CPU by the
// same per-pixel rules; picked by mask pixel. Channels composite with premultiplied alpha, so a
// translucent channel over another of the same colour keeps that colour.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/color_mode.hpp"
#include "core/emphasis_mode.hpp"
#include "core/layers/image_grid.hpp"
#include "core/layers/primitive_layer.hpp"
#include "core/numeric_data.hpp"
#include "core/render_traits.hpp"
#include "core/scalar_mode.hpp"
#include "core/units.hpp"

namespace vorla {

// ---- Parameters ----------------------------------------------------------------------------------

// One channel's styling; every key is optional, so an empty object is a valid channel. A JSON null
// for a mode leaves it absent (black, opacity 1, width 1).
struct BitmaskChannelSettings {
  bool stroked = false;
  bool filled = true;
  std::optional<ColorMode> stroke_color = ColorMode{UniformRgb{}};
  std::optional<SizeMode> stroke_width = SizeMode{UniformSize{1.0f}};  // stroke_width_unit_mode
  std::optional<OpacityMode> stroke_opacity = OpacityMode{UniformOpacity{1.0f}};
  std::optional<ColorMode> fill_color = ColorMode{UniformRgb{}};
  std::optional<OpacityMode> fill_opacity = OpacityMode{UniformOpacity{1.0f}};
  CriteriaList selection_criteria;
  CriteriaList filtering_criteria;
  std::optional<RgbTuple> background_fill_color;    // absent: (200, 200, 200)
  std::optional<RgbTuple> background_stroke_color;  // absent: (200, 200, 200)
  std::optional<float> background_fill_opacity;
  std::optional<float> background_stroke_opacity;
  std::optional<float> background_stroke_width;
  bool enable_background_fill_color = true;
  bool enable_background_stroke_color = true;
  bool enable_background_fill_opacity = false;
  bool enable_background_stroke_opacity = false;
  bool enable_background_stroke_width = false;
};

// The record of a channel, or of a record built on it (`S`) whose own fields (`leading`) come first.
template <class S, class... Leading>
constexpr auto bitmask_channel_record(std::string_view name, Leading... leading) {
  using read::defaulted;
  return read::record<S>(
      name, leading..., defaulted("stroked", &S::stroked), defaulted("filled", &S::filled),
      defaulted("stroke_color", &S::stroke_color), defaulted("stroke_width", &S::stroke_width),
      defaulted("stroke_opacity", &S::stroke_opacity), defaulted("fill_color", &S::fill_color),
      defaulted("fill_opacity", &S::fill_opacity),
      defaulted("selection_criteria", &S::selection_criteria),
      defaulted("filtering_criteria", &S::filtering_criteria),
      defaulted("background_fill_color", &S::background_fill_color),
      defaulted("background_stroke_color", &S::background_stroke_color),
      defaulted("background_fill_opacity", &S::background_fill_opacity),
      defaulted("background_stroke_opacity", &S::background_stroke_opacity),
      defaulted("background_stroke_width", &S::background_stroke_width),
      defaulted("enable_background_fill_color", &S::enable_background_fill_color),
      defaulted("enable_background_stroke_color", &S::enable_background_stroke_color),
      defaulted("enable_background_fill_opacity", &S::enable_background_fill_opacity),
      defaulted("enable_background_stroke_opacity", &S::enable_background_stroke_opacity),
      defaulted("enable_background_stroke_width", &S::enable_background_stroke_width));
}

constexpr auto describe(read::Tag<BitmaskChannelSettings>) {
  return bitmask_channel_record<BitmaskChannelSettings>("BitmaskChannelSettings");
}

struct BitmaskLayerParams {
  std::string layer_id;
  std::optional<MarginParams> bounds;
  UnitsMode data_unit_mode_x = UnitsMode::Data;
  UnitsMode data_unit_mode_y = UnitsMode::Data;
  // Outline widths are measured along the mask's y axis, so `Data` needs y in data units.
  UnitsMode stroke_width_unit_mode = UnitsMode::Pixels;
  std::optional<read::Tuple<std::uint32_t, 2>> pixel_offset;  // mask texels; absent: (0, 0)
  std::optional<std::array<float, 16>> model_matrix;          // column by column; absent: identity
  DimensionOrder dimension_order = DimensionOrder::CYX;
  std::vector<std::uint32_t> shape;  // sizes in `dimension_order`; three entries
  std::vector<BitmaskChannelSettings> channel_settings;  // one per channel, in channel order
  float opacity = 1.0f;
  NumericData data = NumericData(std::vector<std::uint8_t>{});  // labels; 0 is no object
};

constexpr auto describe(read::Tag<BitmaskLayerParams>) {
  using P = BitmaskLayerParams;
  return image_layer_record<P>(
      "BitmaskLayerParams", read::defaulted("stroke_width_unit_mode", &P::stroke_width_unit_mode));
}

// ---- Layer ---------------------------------------------------------------------------------------

class BitmaskLayer final : public PrimitiveLayer<BitmaskLayerParams> {
 public:
  // Checks, in order: three shape entries, the data length against their product, at least one
  // channel setting, as many settings as channels, and y in data units for data-unit widths.
  static std::unique_ptr<BitmaskLayer> create(ViewParams view, BitmaskLayerParams params);

  async::Task<void> draw_svg(SvgContext& svg) override;
  async::Task<void> draw_gpu(const GpuContext& gpu, RenderPass& pass) override;
  std::optional<LayerPickingResult> pick(float screen_x, float screen_y,
                                         std::optional<DataCoord> data_coord) override;

 private:
  using PrimitiveLayer::PrimitiveLayer;
};

}  // namespace vorla
