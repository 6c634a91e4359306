/*
 * Validates, draws, exports and hit-tests label masks whose channels each carry their own styling.
 * Parameters are checked before a layer is built, and the drawing code then indexes mask and
 * settings on the strength of those checks. On the GPU, the mask and channel textures are bound
 * first, the shader text is generated from what was bound, and the uniform record is written last.
 * For SVG, outline widths are converted to texels, snapped, and rastered on the CPU into one
 * image. Picking shares the raster's label conversion and filtering, so a filtered-out object
 * answers as background.
 */
#include "core/layers/bitmask_layer.hpp"

#include <cmath>
#include <cstddef>

#include "core/gpu/buffers.hpp"
#include "core/gpu/limits.hpp"
#include "core/layers/bitmask_channels.hpp"
#include "core/layers/bitmask_raster.hpp"
#include "core/positioning.hpp"
#include "core/registry.hpp"
#include "core/shader_modules.hpp"
#include "core/shading_text.hpp"
#include "platform/failure.hpp"

namespace vorla {

namespace {

LayerRegistration registration("BitmaskLayer",
                               &construct_primitive_layer<BitmaskLayer, BitmaskLayerParams>);

// The channel array (BitmaskChannelRecord) follows the record at byte 208.
static_assert((sizeof(ImageUniforms) + alignof(BitmaskChannelRecord) - 1) /
                  alignof(BitmaskChannelRecord) * alignof(BitmaskChannelRecord) ==
              208);

}  // namespace

// ---- Construction --------------------------------------------------------------------------------

std::unique_ptr<BitmaskLayer> BitmaskLayer::create(ViewParams view, BitmaskLayerParams params) {
  // `p` refers to the by-value argument that the return statement moves from, so every check has
  // to happen before that move and `p` must not be read after it.
  const BitmaskLayerParams& p = params;
  // The raster loop reads mask elements by stride arithmetic without bounds tests, and walks one
  // channel of the mask per setting, so shape, data length and setting count have to agree here.
  check_image_layout(p.dimension_order, p.shape, p.data.size(), p.channel_settings.size());
  // Only y is tested: outline widths are measured along the mask's y axis.
  if (p.stroke_width_unit_mode == UnitsMode::Data && p.data_unit_mode_y != UnitsMode::Data) {
    throw Failure(
        "stroke_width_unit_mode cannot be 'data' when data_unit_mode_y is 'pixels' or "
        "'normalized'");
  }
  return std::unique_ptr<BitmaskLayer>(new BitmaskLayer(std::move(view), std::move(params)));
}

// ---- GPU draw ------------------------------------------------------------------------------------

async::Task<void> BitmaskLayer::draw_gpu(const GpuContext& gpu, RenderPass& pass) {
  const PlotArea area = plot_area(view_, params_.bounds);
  // Leaves before any buffer, texture or shader is made for an area that cannot be drawn.
  if (!area.drawable()) co_return;
  const BitmaskLayerParams& p = params_;
  WGPUDevice device = gpu.device.get();
  WGPUQueue queue = gpu.queue.get();
  const ImageAddressing a = image_addressing(p.dimension_order, p.shape);

  // The mask goes up once, in its stored order and type: the fragment stage addresses it through
  // the strides. The channels' textures follow from binding 2; the record at 0 comes last, once
  // the channels have given their values.
  PrimitiveBindings bindings;
  // The returned column types are injected into the shader library further down, so the shader's
  // declarations describe the same columns that were bound here.
  const ColumnTypes columns =
      bind_columns(bindings, device, queue, {{p.data, "Bitmask Data Texture", "mask_data"}},
                   WGPUShaderStage_Fragment);
  // Starts where the mask's bindings end and is shared by all channels. Each channel's textures
  // are added straight after that channel is prepared, which keeps the binding order equal to the
  // numbering order.
  BindingCounter counter{bindings.next_binding()};
  std::vector<PreparedChannel> channels;
  channels.reserve(p.channel_settings.size());
  for (std::size_t c = 0; c < p.channel_settings.size(); ++c) {
    channels.push_back(prepare_channel(device, queue, p.channel_settings[c],
                                       static_cast<std::uint32_t>(c), counter));
    bindings.add_textures(channels.back().textures, WGPUShaderStage_Fragment);
  }
  // Every channel's sources take their own textures: past the device's limit the pipeline could
  // not be made, so say which layer asked for how many.
  const std::size_t textures = bindings.entries().size();
  // Entries can be counted as textures only because the uniform record is not among them yet. With
  // a limit of 16, for example, a mask plus 16 channel textures gives 17 and throws, reporting 16
  // for the channels.
  const std::uint32_t allowed = gpu::device_limits(device).max_sampled_textures_per_shader_stage;
  if (textures > allowed) {
    throw Failure(shading_text::cat("BitmaskLayer ", p.layer_id.empty() ? "" : "'",
                                    p.layer_id, p.layer_id.empty() ? "" : "' ", "needs ",
                                    textures, " textures in its fragment stage (the mask and ",
                                    textures - 1, " for its channels' per-object sources) but the "
                                    "device allows ", allowed));
  }

  ShaderBuilder builder(embedded_wgsl("bitmask_layer.wgsl"));
  // The colormap and getter text comes from the prepared channels, so this has to follow the loop
  // that fills `channels`.
  define_image_shader(columns.inject(builder.define_library()))
      .define("colormap_functions", colormap_functions(channels))
      .define("channel_functions", channel_functions(channels))
      .define("channel_dispatchers", channel_dispatchers(channels.size()));
  webgpu::ShaderModule shader =
      create_shader_module(device, "bitmask_layer.wgsl", std::move(builder));

  // The channel count is taken from `channels`, not from `records`, so the filler record added for
  // an empty list is never counted as a channel.
  ImageUniforms u = image_uniforms(area, view_, p, a, channels.size());
  u.stroke_width_unit_mode = static_cast<gpu::u32>(p.stroke_width_unit_mode);
  std::vector<BitmaskChannelRecord> records;
  records.reserve(channels.size());
  for (const auto& c : channels) records.push_back(c.record);
  if (records.empty()) records.emplace_back();  // the array always has room for one element
  const std::vector<std::uint8_t> bytes =
      gpu::record_with_array_bytes<ImageUniforms, BitmaskChannelRecord>(u, records);
  webgpu::Buffer buffer = gpu::upload_buffer(device, queue, WGPUBufferUsage_Storage, bytes,
                                             "BitmaskLayer Storage Buffer for Uniforms");

  record_primitive_draw(
      gpu, pass, area,
      PrimitiveLabels{"BitmaskLayer BGL", "BitmaskLayer BG", "BitmaskLayer PLD", "BitmaskLayer RPD"},
      PrimitiveRecord{std::move(buffer), true}, bindings, std::move(shader), instanced_quads(1));
  co_return;
}

// ---- SVG draw ------------------------------------------------------------------------------------

async::Task<void> BitmaskLayer::draw_svg(SvgContext& svg) {
  const BitmaskLayerParams& p = params_;
  const PlotArea area = plot_area(view_, p.bounds);
  const ImageAddressing a = image_addressing(p.dimension_order, p.shape);
  // PNG has no empty images: a mask without texels leaves the layer's group empty.
  if (a.width == 0 || a.height == 0) {
    add_layer_group(svg, area, p.layer_id, {});
    co_return;
  }
  const float wp = area.width;
  const float hp = area.height;
  const glm::mat4 camera = matrix_or_identity(view_.camera_view);
  const std::optional<glm::mat4> model = optional_model_matrix(p.model_matrix);
  const auto offset = p.pixel_offset.value_or(read::Tuple<std::uint32_t, 2>{});
  auto size_of = [&](float x, float y) {
    return get_point_size(camera, p.data_unit_mode_x, p.data_unit_mode_y, view_.aspect_ratio_mode,
                          view_.aspect_ratio_alignment_mode, model, x, y, wp, hp);
  };
  const glm::vec2 pos = get_point_position(
      camera, p.data_unit_mode_x, p.data_unit_mode_y, view_.aspect_ratio_mode,
      view_.aspect_ratio_alignment_mode, model, static_cast<float>(offset[0]),
      static_cast<float>(offset[1]), wp, hp);
  const glm::vec2 size = size_of(static_cast<float>(a.width), static_cast<float>(a.height));
  // Positions are measured from the bottom of the plot area while SVG's y runs downward. With a
  // height of 400, a position of 50 and a size of 100, the image's top lands at 250.
  const float top = hp - pos.y - size.y;
  const bool visible = pos.x < wp && pos.x + size.x > 0.0f && top < hp && top + size.y > 0.0f;
  // An image that only touches the border counts as outside, since the comparisons are strict.
  // Unlike a mask without texels, one that is out of view adds no group at all.
  if (!visible) co_return;

  // Screen pixels per texel along y, and one width unit in texels.
  const float pixels_per_texel = std::fabs(size_of(1.0f, 1.0f).y);
  // Stays 0 when the scale along y collapses to nothing: outlines then get width 0 and disappear,
  // and no division by zero takes place.
  float unit_texels = 0.0f;
  if (p.stroke_width_unit_mode == UnitsMode::Data) {
    // The zero w component drops the model's translation and leaves only its scale. If the model
    // maps one texel to 0.5 data units along y, one data unit is 2 texels.
    const glm::vec4 t = matrix_or_identity(p.model_matrix) * glm::vec4(1.0f, 1.0f, 0.0f, 0.0f);
    if (t.y != 0.0f) unit_texels = 1.0f / std::fabs(t.y);
  } else if (pixels_per_texel != 0.0f) {
    // At 4 screen pixels per texel, a one-pixel unit is 0.25 texels; a normalized unit in an area
    // 400 pixels high is 400 / 4 = 100 texels.
    unit_texels = (p.stroke_width_unit_mode == UnitsMode::Normalized ? hp : 1.0f) /
                  pixels_per_texel;
  }
  std::vector<StrokeTexels> texels = stroke_texels(p, unit_texels);
  // Snapping rewrites the widths in place for the factor it returns, so the raster must receive
  // both from the same call.
  const std::uint32_t factor = snap_stroke_texels(texels, pixels_per_texel, a.width, a.height);
  const MaskRaster raster = raster_mask(p, texels, factor);

  two::TwoImage image;
  image.href = png_data_uri(raster.rgba, raster.width, raster.height);
  image.opacity = 1.0;  // the layer's opacity is in the pixels
  image.pixelated = true;
  // The raster may have more pixels than the mask has texels, yet it is placed over the same
  // screen rectangle, so the factor changes sharpness and not position.
  add_layer_group(svg, area, p.layer_id,
                  {placed_image(std::move(image), pos, top, size, raster.width, raster.height)});
  co_return;
}

// ---- Pick ----------------------------------------------------------------------------------------

std::optional<LayerPickingResult> BitmaskLayer::pick(float screen_x, float screen_y,
                                                     std::optional<DataCoord> data_coord) {
  const BitmaskLayerParams& p = params_;
  const std::optional<PickedPixel> pixel =
      pick_image_pixel(view_, p, screen_x, screen_y, std::move(data_coord));
  if (!pixel) return std::nullopt;
  return picked_pixel_answer(
      p.layer_id, *pixel, p.channel_settings.size(), p.data.size(),
      [&](std::size_t ch, std::uint64_t k) -> std::string {
        // Label 7 asks the filter about object 6. The `label > 0` test must stay in front, because
        // subtracting 1 from 0 and converting to an unsigned index would give a huge object
        // number.
        const std::int32_t label = mask_label(p.data, k);
        // A filtered-out object answers as no object; labels of 0 or below are none already.
        const bool hidden = label > 0 && !ChannelObjects(p.channel_settings[ch])
                                              .filtered_in(static_cast<std::size_t>(label - 1));
        // The answer is formatted from the stored element rather than from `label`, which may have
        // been truncated or wrapped to 32 bits.
        return hidden ? "0" : p.data.format_element(k);
      });
}

}  // namespace vorla
