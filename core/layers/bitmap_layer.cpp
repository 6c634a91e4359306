/*
 * Validates a multi-channel image, then draws, exports or picks it from the same flat data column.
 * Both drawing paths window each channel's value, scale the channel's colour by the result and add
 * the channels up: the GPU path in the fragment stage, the SVG path in a CPU loop whose pixels
 * become a PNG. They share the strides from image_addressing, so the data is never reordered. The
 * parameters are checked once in create and only read afterwards; a change to the windowing has to
 * be made in both the shader and svg_pixels.
 */
#include "core/layers/bitmap_layer.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/registry.hpp"
#include "core/shader_modules.hpp"
#include "core/shading_text.hpp"
#include "platform/failure.hpp"

namespace vorla {

namespace {

// Constructed during static initialisation, which ties the layer's name to its factory before any
// lookup made from main onwards.
LayerRegistration registration("BitmapLayer",
                               &construct_primitive_layer<BitmapLayer, BitmapLayerParams>);

// `Channel` of bitmap_layer.wgsl, the storage buffer's trailing array after `ImageUniforms`.
struct ChannelUniforms {
  // The window fills bytes 0 to 7; the colour's 16-byte alignment moves it to 16, so an array
  // element takes 32 bytes. The asserts below pin both numbers to the shader's layout.
  gpu::vec2f window;
  gpu::vec3f_padded color;
};
static_assert(offsetof(ChannelUniforms, color) == 16);
static_assert(sizeof(ChannelUniforms) == 32);

}  // namespace

// ---- Construction --------------------------------------------------------------------------------

std::unique_ptr<BitmapLayer> BitmapLayer::create(ViewParams view, BitmapLayerParams params) {
  const BitmapLayerParams& p = params;
  // Runs before the colour loop, so a layout error is reported ahead of a colour error when an
  // image has both.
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
  // `p` refers to `params`, so nothing may read it once the parameters are moved into the layer.
  return std::unique_ptr<BitmapLayer>(new BitmapLayer(std::move(view), std::move(params)));
}

// ---- GPU draw ------------------------------------------------------------------------------------

async::Task<void> BitmapLayer::draw_gpu(const GpuContext& gpu, RenderPass& pass) {
  const PlotArea area = plot_area(view_, params_.bounds);
  // Leaves before any upload or shader work when the plot area has nothing to draw on.
  if (!area.drawable()) co_return;
  const BitmapLayerParams& p = params_;
  WGPUDevice device = gpu.device.get();
  const ImageAddressing a = image_addressing(p.dimension_order, p.shape);

  // The data goes up once, in its stored order and type: the fragment stage addresses it through
  // the strides, so every axis order costs the same.
  PrimitiveBindings bindings;
  const ColumnTypes columns = bind_columns(bindings, device, gpu.queue.get(),
                                           {{p.data, "Image Data Texture", "img_data"}},
                                           WGPUShaderStage_Fragment);

  ShaderBuilder builder(embedded_wgsl("bitmap_layer.wgsl"));
  // The texel type depends on the column, so the types found by bind_columns are injected into the
  // source before the module is compiled.
  define_image_shader(columns.inject(builder.define_library()));
  webgpu::ShaderModule shader =
      create_shader_module(device, "bitmap_layer.wgsl", std::move(builder));

  const std::size_t n = p.channel_settings.size();
  const ImageUniforms u = image_uniforms(area, view_, p, a, n);
  std::vector<ChannelUniforms> channels(n);
  for (std::size_t i = 0; i < n; ++i) {
    const ChannelSettings& ch = p.channel_settings[i];
    channels[i].window = gpu::vec2f(ch.window[0], ch.window[1]);
    channels[i].color = gpu::vec3f_padded(ch.color[0], ch.color[1], ch.color[2]);
  }
  // The template arguments are spelled out because a vector does not deduce as a span. The
  // elements start at the head's size rounded up to 16, and each channel adds 32 bytes.
  const std::vector<std::uint8_t> record =
      gpu::record_with_array_bytes<ImageUniforms, ChannelUniforms>(u, channels);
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
  const ImageAddressing a = image_addressing(p.dimension_order, p.shape);
  // Starts the product in size_t, so that a large image does not wrap in 32 bits.
  std::vector<std::uint8_t> pixels(std::size_t{a.width} * a.height * 4, 0);
  // NaN sums (a NaN value, or a value on an empty window's edge) give 0.
  auto to_byte = [](float sum) -> std::uint8_t {
    // Tested before the cast, since converting NaN to an integer is undefined behaviour.
    if (std::isnan(sum)) return 0;
    return static_cast<std::uint8_t>(std::round(std::clamp(sum, 0.0f, 1.0f) * 255.0f));
  };
  std::size_t out = 0;
  for (std::uint32_t y = 0; y < a.height; ++y) {
    for (std::uint32_t x = 0; x < a.width; ++x) {
      // The sums are clamped only after the last channel: two channels that each add 0.75 red
      // reach 1.5 and are written as 255.
      float r = 0.0f, g = 0.0f, b = 0.0f;
      for (std::size_t c = 0; c < p.channel_settings.size(); ++c) {
        const ChannelSettings& ch = p.channel_settings[c];
        const float v = p.data.get_f32(a.index(x, y, c));
        // No floor under the divisor, unlike the GPU: an inverted window is an inverted ramp.
        const float w = std::clamp((v - ch.window[0]) / (ch.window[1] - ch.window[0]), 0.0f, 1.0f);
        // With window (0, 200) and value 50 the weight is 0.25, so colour (1, 0.5, 0) alone gives
        // bytes 64, 32, 0. With window (200, 0) the weight is 0.75. A NaN weight spoils all three
        // sums, even for a zero colour component, because 0 times NaN is NaN.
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
  const ImageAddressing a = image_addressing(p.dimension_order, p.shape);
  std::vector<two::TwoElement> children;
  // PNG has no empty images: an image without pixels leaves the layer's group empty.
  if (a.width != 0 && a.height != 0) {
    two::TwoImage image;
    image.href = png_data_uri(svg_pixels(), a.width, a.height);
    image.opacity = p.opacity;
    image.pixelated = true;

    const PlotMapping map(view_, area, p.data_unit_mode_x, p.data_unit_mode_y, p.model_matrix);
    const auto offset = p.pixel_offset.value_or(read::Tuple<std::uint32_t, 2>{});
    const glm::vec2 pos =
        map.position(static_cast<float>(offset[0]), static_cast<float>(offset[1]));
    const glm::vec2 size = map.size(static_cast<float>(a.width), static_cast<float>(a.height));
    // SVG's y axis points down while pos.y is measured from the bottom, so the top edge is what
    // remains above the image: in an area 100 high, an image at 10 with height 20 starts at 70.
    children.push_back(
        placed_image(std::move(image), pos, area.height - pos.y - size.y, size, a.width, a.height));
  }
  add_layer_group(svg, area, p.layer_id, std::move(children));
  co_return;
}

// ---- Pick ----------------------------------------------------------------------------------------

std::optional<LayerPickingResult> BitmapLayer::pick(float screen_x, float screen_y,
                                                    std::optional<DataCoord> data_coord) {
  const BitmapLayerParams& p = params_;
  const std::optional<PickedPixel> pixel =
      pick_image_pixel(view_, p, screen_x, screen_y, std::move(data_coord));
  if (!pixel) return std::nullopt;
  return picked_pixel_answer(p.layer_id, *pixel, p.channel_settings.size(), p.data.size(),
                             [&](std::size_t, std::uint64_t k) {
                               // `k` is a flat index into the stored data, so the value needs no
                               // second trip through the strides.
                               return format_float_plain(p.data.get_f32(k), true);
                             });
}

}  // namespace vorla
