#pragma once
// BitmapLayer: one multi-channel image stored flat in a numeric column, in any of the six orders
// of its channel (C), column (X) and row (Y) axes. Each channel is windowed onto its own colour and
// the channels add up; the image has one opacity. Drawn on the GPU as one textured quad whose
// fragment stage does the windowing, written to SVG as one PNG image, picked by image pixel.
//
// Image coordinates: one unit per pixel before `model_matrix`, x to the right and y upward, with
// the image's lower-left corner at `pixel_offset`; row 0 is the top row, so it spans y from
// Hi - 1 to Hi above the offset.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/layers/primitive_layer.hpp"
#include "core/numeric_data.hpp"
#include "core/render_traits.hpp"
#include "core/units.hpp"

namespace vorla {

// ---- Axis order ----------------------------------------------------------------------------------

// The three axes of the flat data, slowest first (the last letter is contiguous).
enum class DimensionOrder : std::uint32_t { CXY = 0, CYX = 1, XCY = 2, XYC = 3, YCX = 4, YXC = 5 };
constexpr auto describe(read::Tag<DimensionOrder>) {
  return read::names<DimensionOrder>("DimensionOrder", "CXY", "CYX", "XCY", "XYC", "YCX", "YXC");
}
std::string_view dimension_order_name(DimensionOrder order);
// The position (0, 1 or 2) of the channel axis.
std::size_t channel_dim_index(DimensionOrder order);

// An axis's position in the order and its size.
struct AxisDim {
  std::size_t position = 0;
  std::uint32_t size = 0;
  bool operator==(const AxisDim&) const = default;
};
struct ImageDimensions {
  AxisDim c, x, y;
};
// Ends the call with the equality assertion unless `shape` has three entries.
ImageDimensions parse_dimensions(DimensionOrder order, std::span<const std::uint32_t> shape);
// Row-major strides: the last axis 1, each earlier one the product of the sizes after it. Two
// 32-bit sizes always fit 64 bits, so only the whole product (checked at construction) can
// overflow.
std::vector<std::uint64_t> compute_strides(std::span<const std::uint32_t> shape);

// The layout checks of the image layers (bitmaps and label masks), in order: three shape entries,
// the data length against their product (an overflowing product ends the call too), at least one
// channel, as many channels as the C axis holds.
void check_image_layout(DimensionOrder order, std::span<const std::uint32_t> shape,
                        std::size_t data_len, std::size_t channel_count);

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
  using P = BitmapLayerParams;
  return read::record<P>(
      "BitmapLayerParams", read::defaulted("layer_id", &P::layer_id),
      read::defaulted("bounds", &P::bounds),
      read::defaulted("data_unit_mode_x", &P::data_unit_mode_x),
      read::defaulted("data_unit_mode_y", &P::data_unit_mode_y),
      read::defaulted("pixel_offset", &P::pixel_offset),
      read::defaulted("model_matrix", &P::model_matrix),
      read::defaulted("dimension_order", &P::dimension_order),
      read::defaulted("shape", &P::shape),
      read::defaulted("channel_settings", &P::channel_settings),
      read::defaulted("opacity", &P::opacity), read::defaulted("data", &P::data));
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
