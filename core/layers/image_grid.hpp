#pragma once
// What the image layers (multi-channel bitmaps and label masks) share: the three axes of their flat
// data and the checks of that layout, the addressing of one channel of one pixel, the fields their
// shaders' records share ("{{image_uniforms}}" after "{{view_uniforms}}", and the quad of
// image_quad.wgsl that reads them), the PNG element of their SVG form, and the pixel under a pick.
//
// Image coordinates: one unit per pixel before `model_matrix`, x to the right and y upward, with
// the image's lower-left corner at `pixel_offset`; row 0 is the top row, so it spans y from
// Hi - 1 to Hi above the offset.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec2.hpp>

#include "core/gpu/uniform_record.hpp"
#include "core/layers/primitive_layer.hpp"
#include "core/render_traits.hpp"
#include "core/two/shapes.hpp"
#include "core/units.hpp"
#include "platform/read/read.hpp"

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

// ---- Reading -------------------------------------------------------------------------------------

// The description of an image layer's record: its id, bounds and data units, then `extra` (a label
// mask's outline unit), then the placement, the layout, the channels, the opacity and the data.
template <class P, class... Extra>
constexpr auto image_layer_record(std::string_view name, Extra... extra) {
  using read::defaulted;
  return read::record<P>(
      name, defaulted("layer_id", &P::layer_id), defaulted("bounds", &P::bounds),
      defaulted("data_unit_mode_x", &P::data_unit_mode_x),
      defaulted("data_unit_mode_y", &P::data_unit_mode_y), extra...,
      defaulted("pixel_offset", &P::pixel_offset), defaulted("model_matrix", &P::model_matrix),
      defaulted("dimension_order", &P::dimension_order), defaulted("shape", &P::shape),
      defaulted("channel_settings", &P::channel_settings), defaulted("opacity", &P::opacity),
      defaulted("data", &P::data));
}

// ---- Addressing ----------------------------------------------------------------------------------

// Where channel c of pixel (x, y) lies in the flat data, and the image's size.
struct ImageAddressing {
  std::uint64_t sx = 0, sy = 0, sc = 0;
  std::uint32_t width = 0, height = 0;

  std::uint64_t index(std::uint64_t x, std::uint64_t y, std::uint64_t c) const {
    return y * sy + x * sx + c * sc;
  }
};
// The layout must have passed `check_image_layout`.
ImageAddressing image_addressing(DimensionOrder order, std::span<const std::uint32_t> shape);

// ---- GPU -----------------------------------------------------------------------------------------

// The record of an image layer's shader, read from a storage buffer whose trailing array holds the
// channels (at byte 208): the view's part, then image_uniforms.wgsl.
struct ImageUniforms {
  ViewUniforms view;
  gpu::vec2f img_size;
  gpu::vec2f pixel_offset;
  gpu::f32 opacity;
  gpu::u32 x_stride;
  gpu::u32 y_stride;
  gpu::u32 c_stride;
  gpu::u32 num_channels;
  gpu::u32 stroke_width_unit_mode;  // the unit of a label mask's outline widths
};
static_assert(offsetof(ImageUniforms, img_size) == 160);
static_assert(offsetof(ImageUniforms, opacity) == 176);
static_assert(offsetof(ImageUniforms, num_channels) == 192);
static_assert(sizeof(ImageUniforms) == 208);

// The record of an image layer with record `p` (its units, model matrix, offset and opacity) over
// `area`; the outline unit is left at 0 for the layer to set.
template <class P>
ImageUniforms image_uniforms(const PlotArea& area, const ViewParams& view, const P& p,
                             const ImageAddressing& a, std::size_t channels) {
  ImageUniforms u{};
  u.view = view_uniforms(area, view, p.data_unit_mode_x, p.data_unit_mode_y, p.model_matrix);
  u.img_size = gpu::vec2f(static_cast<float>(a.width), static_cast<float>(a.height));
  const auto offset = p.pixel_offset.value_or(read::Tuple<std::uint32_t, 2>{});
  u.pixel_offset = gpu::vec2f(static_cast<float>(offset[0]), static_cast<float>(offset[1]));
  u.opacity = p.opacity;
  // The data texture already ended the call for columns past what a texture holds, so the
  // strides of a drawn image fit 32 bits.
  u.x_stride = static_cast<gpu::u32>(a.sx);
  u.y_stride = static_cast<gpu::u32>(a.sy);
  u.c_stride = static_cast<gpu::u32>(a.sc);
  u.num_channels = static_cast<gpu::u32>(channels);
  return u;
}

// Fills "{{image_uniforms}}" and "{{image_quad}}" of an image shader.
ShaderBuilder& define_image_shader(ShaderBuilder& builder);

// ---- SVG -----------------------------------------------------------------------------------------

// The PNG of `rgba` (`width` x `height` pixels, top row first) as a data URI; an encoder failure
// ends the call.
std::string png_data_uri(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                         std::uint32_t height);

// `image` of `width` x `height` pixels placed with its lower-left corner at `pos` and its extent
// `size` (plot pixels, y up; `top` is its upper edge in the group's downward axis). Where the
// extent is the pixel size it is placed directly; else one pixel stays one unit of the image's
// own coordinates and a group translates and scales it, so the image stays axis-aligned.
two::TwoElement placed_image(two::TwoImage image, glm::vec2 pos, float top, glm::vec2 size,
                             std::uint32_t width, std::uint32_t height);

// ---- Pick ----------------------------------------------------------------------------------------

// The pixel under the cursor (column, row from the top) and the image's addressing.
struct PickedPixel {
  std::int64_t col = 0, row = 0;
  ImageAddressing at;
};

// None unless both axes are in data units and the coordinate is 2-D; a layer with its own bounds
// unprojects in its own plot area, so the pixel under the cursor is the one answered. None for an
// empty image, a model matrix that cannot be undone, or a point off the image (its far edges
// belong to it).
std::optional<PickedPixel> pick_image_pixel(
    const ViewParams& view, const std::optional<MarginParams>& bounds, UnitsMode data_unit_mode_x,
    UnitsMode data_unit_mode_y, const std::optional<std::array<float, 16>>& model_matrix,
    const std::optional<read::Tuple<std::uint32_t, 2>>& pixel_offset, DimensionOrder order,
    std::span<const std::uint32_t> shape, float screen_x, float screen_y,
    std::optional<DataCoord> data_coord);

template <class P>
std::optional<PickedPixel> pick_image_pixel(const ViewParams& view, const P& p, float screen_x,
                                            float screen_y, std::optional<DataCoord> data_coord) {
  return pick_image_pixel(view, p.bounds, p.data_unit_mode_x, p.data_unit_mode_y, p.model_matrix,
                          p.pixel_offset, p.dimension_order, p.shape, screen_x, screen_y,
                          std::move(data_coord));
}

// The answer for a picked pixel: the layer's id, the pixel's "x" and "y", then "channel_<c>" =
// `value(c, k)` for every channel c whose flat index k lies within the data's `data_len` values.
template <class Value>
LayerPickingResult picked_pixel_answer(const std::string& layer_id, const PickedPixel& pixel,
                                       std::size_t channels, std::size_t data_len, Value value) {
  LayerPickingResult result;
  result.layer_id = layer_id;
  result.info["x"] = std::to_string(pixel.col);
  result.info["y"] = std::to_string(pixel.row);
  for (std::size_t c = 0; c < channels; ++c) {
    const std::uint64_t k = pixel.at.index(static_cast<std::uint64_t>(pixel.col),
                                           static_cast<std::uint64_t>(pixel.row), c);
    if (k >= data_len) continue;
    result.info["channel_" + std::to_string(c)] = value(c, k);
  }
  return result;
}

}  // namespace vorla
