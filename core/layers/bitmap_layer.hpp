#pragma once
// BitmapLayer: one multi-channel image stored flat in a numeric column, in any of the six orders
// of its channel (C), column (X) and row (Y) axes. Each channel is windowed onto its own colour and
// the channels add up; the image has one opacity. Drawn on the GPU as one textured quad whose
// fragment stage does the windowing, written to SVG as one PNG image, picked by image pixel. Image
// coordinates and the axis orders are those of image_grid.hpp.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/layers/image_grid.hpp"
#include "core/layers/primitive_layer.hpp"
#include "core/numeric_data.hpp"
#include "core/render_traits.hpp"
#include "core/units.hpp"

namespace vorla {

// ---- Parameters ----------------------------------------------------------------------------------

struct ChannelSettings {
  read::Tuple<float, 2> window{};  // (min, max) in data units; min above max is allowed
  read::Tuple<float, 3> color{};   // (r, g, b) at full intensity, each 0 to 1
};
constexpr auto describe(read::Tag<ChannelSettings>) {
  return read::record<ChannelSettings>("ChannelSettings",
                                       read::required("window", &ChannelSettings::window),
                                       read::required("color", &ChannelSettings::color));
}

struct BitmapLayerParams {
  std::string layer_id;
  std::optional<MarginParams> bounds;
  UnitsMode data_unit_mode_x = UnitsMode::Data;
  UnitsMode data_unit_mode_y = UnitsMode::Data;
  std::optional<read::Tuple<std::uint32_t, 2>> pixel_offset;  // image pixels; absent: (0, 0)
  std::optional<std::array<float, 16>> model_matrix;          // column by column; absent: identity
  DimensionOrder dimension_order = DimensionOrder::CYX;
  std::vector<std::uint32_t> shape;  // sizes in `dimension_order`; three entries
  std::vector<ChannelSettings> channel_settings;  // one per channel, in channel order
  float opacity = 1.0f;
  NumericData data = NumericData(std::vector<std::uint8_t>{});
};

constexpr auto describe(read::Tag<BitmapLayerParams>) {
  return image_layer_record<BitmapLayerParams>("BitmapLayerParams");
}

// ---- Layer ---------------------------------------------------------------------------------------

class BitmapLayer final : public PrimitiveLayer<BitmapLayerParams> {
 public:
  // Checks, in order: three shape entries, the data length against their product, at least one
  // channel setting, as many settings as channels, every colour component within [0, 1].
  static std::unique_ptr<BitmapLayer> create(ViewParams view, BitmapLayerParams params);

  async::Task<void> draw_svg(SvgContext& svg) override;
  async::Task<void> draw_gpu(const GpuContext& gpu, RenderPass& pass) override;
  std::optional<LayerPickingResult> pick(float screen_x, float screen_y,
                                         std::optional<DataCoord> data_coord) override;

  // The SVG form's pixels: Hi rows of Wi RGBA pixels, top row first, alpha 255.
  std::vector<std::uint8_t> svg_pixels() const;

 private:
  using PrimitiveLayer::PrimitiveLayer;
};

}  // namespace vorla
