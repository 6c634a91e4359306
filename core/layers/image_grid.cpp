/*
 * Works out where a pixel sits in flat image data of three axes, encodes and places RGBA images
 * for SVG, and maps a screen position back to a pixel. The name of the axis order drives the
 * addressing: a letter's position in it picks both the size in the shape and the stride. The
 * functions share no state and pass plain values along, so a pick returns its column and row
 * together with the strides needed to read the data. Only the layout check compares the data
 * length with the shape; addressing checks just the number of axes, so the layout has to be
 * checked before strides are used to index data.
 */
#include "core/layers/image_grid.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/matrix.hpp>

#include "core/positioning.hpp"
#include "core/shader_modules.hpp"
#include "core/shading_text.hpp"
#include "core/validate_len.hpp"
#include "core/viewport.hpp"
#include "platform/codec/base64.hpp"
#include "platform/codec/png.hpp"
#include "platform/failure.hpp"

namespace vorla {

namespace {

std::string shape_text(std::span<const std::uint32_t> shape) {
  std::string out = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(shape[i]);
  }
  return out + "]";
}

// Truncation of an already floored value into the int64 range; NaN gives 0.
std::int64_t saturating_i64(double v) {
  // NaN fails both range tests below and would reach the cast, which is undefined for it.
  if (std::isnan(v)) return 0;
  // The limits are written as plus and minus 2^63 because a double holds these exactly, while the
  // largest int64 would round up to 2^63. Hence the upper test is >=, and what reaches the cast
  // fits.
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(v);
}

}  // namespace

// ---- Axis order ----------------------------------------------------------------------------------

std::string_view dimension_order_name(DimensionOrder order) { return read::name_of(order); }

std::size_t channel_dim_index(DimensionOrder order) {
  return dimension_order_name(order).find('C');
}

// The recorded position doubles as an index into the strides, so sizes and strides stay matched
// whatever the order.
ImageDimensions parse_dimensions(DimensionOrder order, std::span<const std::uint32_t> shape) {
  const std::string_view name = dimension_order_name(order);
  // Has to come before the loop, which reads three shape entries without a check.
  assert_len_eq(3, shape.size(),
                shading_text::cat("dimension_order ", name, " length (", std::size_t{3},
                                  ") must match shape length (", shape.size(), ")"));
  ImageDimensions out;
  for (std::size_t p = 0; p < 3; ++p) {
    const AxisDim dim{p, shape[p]};
    if (name[p] == 'C') out.c = dim;
    if (name[p] == 'X') out.x = dim;
    if (name[p] == 'Y') out.y = dim;
  }
  return out;
}

// Row-major strides, counted in elements: the last axis steps by 1 and each earlier one by the
// product of the sizes after it. Shape [3, 4, 5] gives [20, 5, 1]. Stopping at i > 1 keeps i - 2
// from wrapping below zero, also for an empty shape.
std::vector<std::uint64_t> compute_strides(std::span<const std::uint32_t> shape) {
  std::vector<std::uint64_t> strides(shape.size(), 1);
  for (std::size_t i = shape.size(); i > 1; --i) strides[i - 2] = shape[i - 1] * strides[i - 1];
  return strides;
}

// ---- Layout --------------------------------------------------------------------------------------

void check_image_layout(DimensionOrder order_value, std::span<const std::uint32_t> shape,
                        std::size_t data_len, std::size_t channel_count) {
  const std::string_view order = dimension_order_name(order_value);
  if (shape.size() != 3) {
    throw Failure(shading_text::cat("shape length (", shape.size(),
                                    ") must match the number of dimensions in dimension_order ",
                                    order, " (", std::size_t{3}, ")"));
  }
  std::uint64_t product = 1;
  for (std::uint32_t s : shape) {
    // A wrapped product could equal a short data length and let a huge shape through the
    // comparison below.
    if (__builtin_mul_overflow(product, std::uint64_t{s}, &product)) {
      throw Failure("the product of shape dimensions " + shape_text(shape) +
                    " overflows 64 bits");
    }
  }
  if (data_len != product) {
    throw Failure(shading_text::cat("data length (", data_len,
                                    ") must equal the product of shape dimensions ",
                                    shape_text(shape), " (= ", product, ")"));
  }
  if (channel_count == 0) {
    throw Failure("channel_settings must contain at least one channel");
  }
  // The length test above makes this index valid.
  const std::uint32_t c = shape[channel_dim_index(order_value)];
  // The count is compared as a 32-bit number, like the C size it must match.
  const auto settings = static_cast<std::uint32_t>(channel_count);
  // The second test catches counts that the narrowing changed: 2^32 + 3 becomes 3 and would match
  // a C size of 3.
  if (settings != c || channel_count > std::numeric_limits<std::uint32_t>::max()) {
    throw Failure(shading_text::cat("channel_settings length ", settings,
                                    " did not match C dimension size (", c, ")"));
  }
}

// ---- Addressing ----------------------------------------------------------------------------------

ImageAddressing image_addressing(DimensionOrder order, std::span<const std::uint32_t> shape) {
  const ImageDimensions d = parse_dimensions(order, shape);
  const std::vector<std::uint64_t> strides = compute_strides(shape);
  // With the order CYX and shape [3, 4, 5], the strides are 1 for x, 5 for y and 20 for c, with
  // width 5 and height 4.
  return ImageAddressing{strides[d.x.position], strides[d.y.position], strides[d.c.position],
                         d.x.size, d.y.size};
}

// ---- GPU -----------------------------------------------------------------------------------------

ShaderBuilder& define_image_shader(ShaderBuilder& builder) {
  return builder.define("image_uniforms", embedded_wgsl("image_uniforms.wgsl"))
      .define("image_quad", embedded_wgsl("image_quad.wgsl"));
}

// ---- SVG -----------------------------------------------------------------------------------------

std::string png_data_uri(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                         std::uint32_t height) {
  std::vector<std::uint8_t> png;
  try {
    png = codec::encode_png_rgba8(rgba, width, height);
  } catch (const codec::PngError& e) {
    // Rethrown as Failure, the type the layout checks also throw.
    throw Failure(std::string("PNG encode: ") + e.what());
  }
  return "data:image/png;base64," + codec::base64_encode(png);
}

two::TwoElement placed_image(two::TwoImage image, glm::vec2 pos, float top, glm::vec2 size,
                             std::uint32_t width, std::uint32_t height) {
  image.width = width;
  image.height = height;
  // Compared as doubles, which hold every 32-bit size exactly; a float would round sizes above
  // 2^24.
  if (static_cast<double>(size.x) == width && static_cast<double>(size.y) == height) {
    image.x = pos.x;
    image.y = top;
    return image;
  }
  // At any other size the image keeps its pixel dimensions and the group stretches it: 4 pixels
  // shown 10 wide get a scale of 2.5. The position moves to the group, so the image's own x and y
  // are left as passed in.
  two::TwoGroup group;
  group.translate = std::pair<double, double>(pos.x, top);
  group.scale = std::pair<double, double>(size.x / static_cast<float>(width),
                                          size.y / static_cast<float>(height));
  group.children.emplace_back(std::move(image));
  return group;
}

// ---- Pick ----------------------------------------------------------------------------------------

std::optional<PickedPixel> pick_image_pixel(
    const ViewParams& view, const std::optional<MarginParams>& bounds, UnitsMode data_unit_mode_x,
    UnitsMode data_unit_mode_y, const std::optional<std::array<float, 16>>& model_matrix,
    const std::optional<read::Tuple<std::uint32_t, 2>>& pixel_offset, DimensionOrder order,
    std::span<const std::uint32_t> shape, float screen_x, float screen_y,
    std::optional<DataCoord> data_coord) {
  if (data_unit_mode_x != UnitsMode::Data || data_unit_mode_y != UnitsMode::Data) {
    return std::nullopt;
  }
  // The std::get<TwoD> further down throws on any other alternative, so a 3D coordinate leaves
  // here as a miss.
  if (data_coord && std::holds_alternative<ThreeD>(*data_coord)) return std::nullopt;
  data_coord =
      layer_pick_coord(view.geometry(), bounds, screen_x, screen_y, std::move(data_coord));
  if (!data_coord) return std::nullopt;
  const ImageAddressing a = image_addressing(order, shape);
  // An empty axis would give the clamps below an upper bound of -1, under their lower bound of 0,
  // which std::clamp does not allow.
  if (a.width == 0 || a.height == 0) return std::nullopt;

  // 64-bit inverse throughout: a tile far from the origin still resolves single pixels.
  const glm::dmat4 m = glm::dmat4(matrix_or_identity(model_matrix));
  // A singular matrix flattens the image and has no inverse to pick through.
  if (glm::determinant(m) == 0.0) return std::nullopt;
  const TwoD c = std::get<TwoD>(*data_coord);
  const glm::dvec4 local = apply_matrix(glm::inverse(m), glm::dvec4(c.x, c.y, 0.0, 1.0));

  const auto offset = pixel_offset.value_or(read::Tuple<std::uint32_t, 2>{});
  const double lx = local.x - offset[0];
  const double ly = local.y - offset[1];
  const double wi = a.width;
  const double hi = a.height;
  // A NaN passes these tests (every comparison with it is false) and lands on column or row 0
  // below, like any other position that cannot be placed.
  if (lx < 0.0 || lx > wi || ly < 0.0 || ly > hi) return std::nullopt;
  PickedPixel out;
  // The far edge counts as inside: at width 5, lx = 5.0 floors to 5 and is clamped to column 4.
  out.col = std::clamp<std::int64_t>(saturating_i64(std::floor(lx)), 0, std::int64_t{a.width} - 1);
  // Rows count down from the top while local y grows upward, hence the flip. At height 4, ly = 3.5
  // gives row 0, and ly = 0 gives 4, clamped to row 3.
  out.row =
      std::clamp<std::int64_t>(saturating_i64(std::floor(hi - ly)), 0, std::int64_t{a.height} - 1);
  out.at = a;
  return out;
}

}  // namespace vorla
