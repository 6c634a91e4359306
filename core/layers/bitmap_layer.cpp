#include "core/layers/bitmap_layer.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include <glm/matrix.hpp>

#include "core/positioning.hpp"
#include "core/registry.hpp"
#include "core/shader_modules.hpp"
#include "core/shading_text.hpp"
#include "core/validate_len.hpp"
#include "core/viewport.hpp"
#include "platform/codec/base64.hpp"
#include "platform/codec/png.hpp"
#include "platform/failure.hpp"

namespace vorla {

namespace {

LayerRegistration registration("BitmapLayer",
                               &construct_primitive_layer<BitmapLayer, BitmapLayerParams>);

// `Uniforms` of bitmap_layer.wgsl, read from a storage buffer: the record, then the runtime-sized
// channel array.
struct BitmapUniforms {
  ViewUniforms view;
  gpu::vec2f img_size;
  gpu::vec2f pixel_offset;
  gpu::f32 opacity;
  gpu::u32 x_stride;
  gpu::u32 y_stride;
  gpu::u32 c_stride;
  gpu::u32 num_channels;
};
static_assert(offsetof(BitmapUniforms, img_size) == 160);
static_assert(offsetof(BitmapUniforms, opacity) == 176);
static_assert(offsetof(BitmapUniforms, num_channels) == 192);

// `Channel` of bitmap_layer.wgsl; the array starts at byte 208.
struct ChannelUniforms {
  gpu::vec2f window;
  gpu::vec3f_padded color;
};
static_assert(offsetof(ChannelUniforms, color) == 16);
static_assert(sizeof(ChannelUniforms) == 32);
static_assert((sizeof(BitmapUniforms) + alignof(ChannelUniforms) - 1) / alignof(ChannelUniforms) *
                  alignof(ChannelUniforms) ==
              208);

std::string shape_text(std::span<const std::uint32_t> shape) {
  std::string out = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(shape[i]);
  }
  return out + "]";
}

// Where channel c of pixel (x, y) lies in the flat data, and the image's size.
struct Addressing {
  std::uint64_t sx = 0, sy = 0, sc = 0;
  std::uint32_t width = 0, height = 0;

  std::uint64_t index(std::uint64_t x, std::uint64_t y, std::uint64_t c) const {
    return y * sy + x * sx + c * sc;
  }
};

Addressing addressing(const BitmapLayerParams& p) {
  const ImageDimensions d = parse_dimensions(p.dimension_order, p.shape);
  const std::vector<std::uint64_t> strides = compute_strides(p.shape);
  return Addressing{strides[d.x.position], strides[d.y.position], strides[d.c.position], d.x.size,
                    d.y.size};
}

// Truncation of an already floored value into the int64 range; NaN gives 0.
std::int64_t saturating_i64(double v) {
  if (std::isnan(v)) return 0;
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

ImageDimensions parse_dimensions(DimensionOrder order, std::span<const std::uint32_t> shape) {
  const std::string_view name = dimension_order_name(order);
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

std::vector<std::uint64_t> compute_strides(std::span<const std::uint32_t> shape) {
  std::vector<std::uint64_t> strides(shape.size(), 1);
  for (std::size_t i = shape.size(); i > 1; --i) strides[i - 2] = shape[i - 1] * strides[i - 1];
  return strides;
}

// ---- Construction --------------------------------------------------------------------------------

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
  const std::uint32_t c = shape[channel_dim_index(order_value)];
  // The count is compared as a 32-bit number, like the C size it must match.
  const auto settings = static_cast<std::uint32_t>(channel_count);
  if (settings != c || channel_count > std::numeric_limits<std::uint32_t>::max()) {
    throw Failure(shading_text::cat("channel_settings length ", settings,
                                    " did not match C dimension size (", c, ")"));
  }
}

std::unique_ptr<BitmapLayer> BitmapLayer::create(ViewParams view, BitmapLayerParams params) {
  const BitmapLayerParams& p = params;
  check_image_layout(p.dimension_order, p.shape, p.data.size(), p.channel_settings.size());
  for (std::size_t i = 0; i < p.channel_settings.size(); ++i) {
    const auto& rgb = p.channel_settings[i].color;
    // Written so that NaN fails too.
    const bool inside = std::all_of(rgb.begin(), rgb.end(),
                                    [](float v) { return v >= 0.0f && v <= 1.0f; });
    if (!inside) {
      throw Failure(shading_text::cat("Channel ", i, " color (", format_float_plain(rgb[0], true),
                                      ", ", format_float_plain(rgb[1], true), ", ",
                                      format_float_plain(rgb[2], true),
                                      ") has components outside the range [0.0, 1.0]."));
    }
  }
  return std::unique_ptr<BitmapLayer>(new BitmapLayer(std::move(view), std::move(params)));
}

// ---- GPU draw ------------------------------------------------------------------------------------

async::Task<void> BitmapLayer::draw_gpu(const GpuContext& gpu, RenderPass& pass) {
  const PlotArea area = plot_area(view_, params_.bounds);
  if (!area.drawable()) co_return;
  const BitmapLayerParams& p = params_;
  WGPUDevice device = gpu.device.get();
  const Addressing a = addressing(p);

  // The data goes up once, in its stored order and type: the fragment stage addresses it through
  // the strides, so every axis order costs the same.
  PrimitiveBindings bindings;
  const ColumnTypes columns = bind_columns(bindings, device, gpu.queue.get(),
                                           {{p.data, "Image Data Texture", "img_data"}},
                                           WGPUShaderStage_Fragment);

  ShaderBuilder builder(embedded_wgsl("bitmap_layer.wgsl"));
  columns.inject(builder.define_library());
  webgpu::ShaderModule shader =
      create_shader_module(device, "bitmap_layer.wgsl", std::move(builder));

  const std::size_t n = p.channel_settings.size();
  BitmapUniforms u{};
  u.view = view_uniforms(area, view_, p.data_unit_mode_x, p.data_unit_mode_y, p.model_matrix);
  u.img_size = gpu::vec2f(static_cast<float>(a.width), static_cast<float>(a.height));
  const auto offset = p.pixel_offset.value_or(read::Tuple<std::uint32_t, 2>{});
  u.pixel_offset = gpu::vec2f(static_cast<float>(offset[0]), static_cast<float>(offset[1]));
  u.opacity = p.opacity;
  // The data texture already ended the call for columns past 2^32 texels, so the strides of a
  // drawn image fit 32 bits.
  u.x_stride = static_cast<gpu::u32>(a.sx);
  u.y_stride = static_cast<gpu::u32>(a.sy);
  u.c_stride = static_cast<gpu::u32>(a.sc);
  u.num_channels = static_cast<gpu::u32>(n);
  std::vector<ChannelUniforms> channels(n);
  for (std::size_t i = 0; i < n; ++i) {
    const ChannelSettings& ch = p.channel_settings[i];
    channels[i].window = gpu::vec2f(ch.window[0], ch.window[1]);
    channels[i].color = gpu::vec3f_padded(ch.color[0], ch.color[1], ch.color[2]);
  }
  const std::vector<std::uint8_t> record =
      gpu::record_with_array_bytes<BitmapUniforms, ChannelUniforms>(u, channels);
  webgpu::Buffer buffer = gpu::upload_buffer(device, gpu.queue.get(), WGPUBufferUsage_Storage,
                                             record, "Storage Buffer for Uniforms");

  record_primitive_draw(gpu, pass, area, PrimitiveLabels{"Bioimage BGL", "Bioimage BG"},
                        PrimitiveRecord{std::move(buffer), true}, bindings, std::move(shader),
                        instanced_quads(1));
  co_return;
}

// ---- SVG draw ------------------------------------------------------------------------------------

std::vector<std::uint8_t> BitmapLayer::svg_pixels() const {
  const BitmapLayerParams& p = params_;
  const Addressing a = addressing(p);
  std::vector<std::uint8_t> pixels(std::size_t{a.width} * a.height * 4, 0);
  // NaN sums (a NaN value, or a value on an empty window's edge) give 0.
  auto to_byte = [](float sum) -> std::uint8_t {
    if (std::isnan(sum)) return 0;
    return static_cast<std::uint8_t>(std::round(std::clamp(sum, 0.0f, 1.0f) * 255.0f));
  };
  std::size_t out = 0;
  for (std::uint32_t y = 0; y < a.height; ++y) {
    for (std::uint32_t x = 0; x < a.width; ++x) {
      float r = 0.0f, g = 0.0f, b = 0.0f;
      for (std::size_t c = 0; c < p.channel_settings.size(); ++c) {
        const ChannelSettings& ch = p.channel_settings[c];
        const float v = p.data.get_f32(a.index(x, y, c));
        // No floor under the divisor, unlike the GPU: an inverted window is an inverted ramp.
        const float w = std::clamp((v - ch.window[0]) / (ch.window[1] - ch.window[0]), 0.0f, 1.0f);
        r += ch.color[0] * w;
        g += ch.color[1] * w;
        b += ch.color[2] * w;
      }
      pixels[out++] = to_byte(r);
      pixels[out++] = to_byte(g);
      pixels[out++] = to_byte(b);
      pixels[out++] = 255;  // the layer's opacity belongs to the image element
    }
  }
  return pixels;
}

async::Task<void> BitmapLayer::draw_svg(SvgContext& svg) {
  const BitmapLayerParams& p = params_;
  const PlotArea area = plot_area(view_, p.bounds);
  const Addressing a = addressing(p);
  std::vector<two::TwoElement> children;
  // PNG has no empty images: an image without pixels leaves the layer's group empty.
  if (a.width != 0 && a.height != 0) {
    std::vector<std::uint8_t> png;
    try {
      png = codec::encode_png_rgba8(svg_pixels(), a.width, a.height);
    } catch (const codec::PngError& e) {
      throw Failure(std::string("PNG encode: ") + e.what());
    }
    const std::string href = "data:image/png;base64," + codec::base64_encode(png);

    const PlotMapping map(view_, area, p.data_unit_mode_x, p.data_unit_mode_y, p.model_matrix);
    const auto offset = p.pixel_offset.value_or(read::Tuple<std::uint32_t, 2>{});
    const auto wi = static_cast<float>(a.width);
    const auto hi = static_cast<float>(a.height);
    const glm::vec2 pos =
        map.position(static_cast<float>(offset[0]), static_cast<float>(offset[1]));
    const glm::vec2 size = map.size(wi, hi);
    const float y0 = area.height - pos.y - size.y;

    two::TwoImage image;
    image.href = href;
    image.opacity = p.opacity;
    image.pixelated = true;
    if (static_cast<double>(size.x) == a.width && static_cast<double>(size.y) == a.height) {
      image.x = pos.x;
      image.y = y0;
      image.width = size.x;
      image.height = size.y;
      children.emplace_back(std::move(image));
    } else {
      // One image pixel stays one unit of the image's own coordinates; the group scales it.
      // Only the mapped offset and size are used, so the image stays axis-aligned.
      image.width = a.width;
      image.height = a.height;
      two::TwoGroup group;
      group.translate = std::pair<double, double>(pos.x, y0);
      group.scale = std::pair<double, double>(size.x / wi, size.y / hi);
      group.children.emplace_back(std::move(image));
      children.emplace_back(std::move(group));
    }
  }
  add_layer_group(svg, area, p.layer_id, std::move(children));
  co_return;
}

// ---- Pick ----------------------------------------------------------------------------------------

std::optional<LayerPickingResult> BitmapLayer::pick(float screen_x, float screen_y,
                                                    std::optional<DataCoord> data_coord) {
  const BitmapLayerParams& p = params_;
  if (p.data_unit_mode_x != UnitsMode::Data || p.data_unit_mode_y != UnitsMode::Data) {
    return std::nullopt;
  }
  if (data_coord && std::holds_alternative<ThreeD>(*data_coord)) return std::nullopt;
  // A layer with its own bounds unprojects in its own plot area, so the pixel under the cursor
  // is the one answered.
  if (p.bounds) data_coord = unproject(view_.geometry(), p.bounds, screen_x, screen_y);
  if (!data_coord) return std::nullopt;
  const Addressing a = addressing(p);
  if (a.width == 0 || a.height == 0) return std::nullopt;

  // 64-bit inverse throughout: a tile far from the origin still resolves single pixels.
  const glm::dmat4 m = glm::dmat4(matrix_or_identity(p.model_matrix));
  if (glm::determinant(m) == 0.0) return std::nullopt;
  const glm::dmat4 inv = glm::inverse(m);
  const TwoD c = std::get<TwoD>(*data_coord);
  const glm::dvec4 local = apply_matrix(inv, glm::dvec4(c.x, c.y, 0.0, 1.0));

  const auto offset = p.pixel_offset.value_or(read::Tuple<std::uint32_t, 2>{});
  const double lx = local.x - offset[0];
  const double ly = local.y - offset[1];
  const double wi = a.width;
  const double hi = a.height;
  // The far edges belong to the image. A NaN passes these tests (every comparison with it is
  // false) and lands on column or row 0 below, like any other position that cannot be placed.
  if (lx < 0.0 || lx > wi || ly < 0.0 || ly > hi) return std::nullopt;
  const std::int64_t col =
      std::clamp<std::int64_t>(saturating_i64(std::floor(lx)), 0, std::int64_t{a.width} - 1);
  const std::int64_t row =
      std::clamp<std::int64_t>(saturating_i64(std::floor(hi - ly)), 0, std::int64_t{a.height} - 1);

  LayerPickingResult result;
  result.layer_id = p.layer_id;
  result.info["x"] = std::to_string(col);
  result.info["y"] = std::to_string(row);
  for (std::size_t ch = 0; ch < p.channel_settings.size(); ++ch) {
    const std::uint64_t k = a.index(static_cast<std::uint64_t>(col),
                                    static_cast<std::uint64_t>(row), ch);
    if (k >= p.data.size()) continue;
    result.info["channel_" + std::to_string(ch)] = format_float_plain(p.data.get_f32(k), true);
  }
  return result;
}

}  // namespace vorla
