#include "core/layers/bitmask_layer.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include <glm/matrix.hpp>

#include "core/gpu/bind_set.hpp"
#include "core/gpu/buffers.hpp"
#include "core/gpu/limits.hpp"
#include "core/gpu/render_pipeline.hpp"
#include "core/layers/bitmask_channels.hpp"
#include "core/layers/bitmask_raster.hpp"
#include "core/positioning.hpp"
#include "core/registry.hpp"
#include "core/shader_modules.hpp"
#include "core/shading_text.hpp"
#include "core/viewport.hpp"
#include "platform/codec/base64.hpp"
#include "platform/codec/png.hpp"
#include "platform/failure.hpp"

namespace vorla {

namespace {

LayerRegistration registration("BitmaskLayer",
                               &construct_primitive_layer<BitmaskLayer, BitmaskLayerParams>);

// `Uniforms` of bitmask_layer.wgsl, read from a storage buffer: the record, then the runtime-sized
// channel array (BitmaskChannelRecord).
struct BitmaskUniforms {
  gpu::vec2f layer_size;
  gpu::mat4x4f camera_view;
  gpu::u32 data_unit_mode_x;
  gpu::u32 data_unit_mode_y;
  gpu::u32 aspect_ratio_mode;
  gpu::u32 aspect_ratio_alignment_mode;
  gpu::vec2f img_size;
  gpu::vec2f pixel_offset;
  gpu::mat4x4f model_matrix;
  gpu::f32 opacity;
  gpu::u32 stroke_width_unit_mode;
  gpu::u32 x_stride;
  gpu::u32 y_stride;
  gpu::u32 c_stride;
  gpu::u32 num_channels;
};
static_assert(offsetof(BitmaskUniforms, camera_view) == 16);
static_assert(offsetof(BitmaskUniforms, data_unit_mode_x) == 80);
static_assert(offsetof(BitmaskUniforms, aspect_ratio_alignment_mode) == 92);
static_assert(offsetof(BitmaskUniforms, img_size) == 96);
static_assert(offsetof(BitmaskUniforms, pixel_offset) == 104);
static_assert(offsetof(BitmaskUniforms, model_matrix) == 112);
static_assert(offsetof(BitmaskUniforms, opacity) == 176);
static_assert(offsetof(BitmaskUniforms, stroke_width_unit_mode) == 180);
static_assert(offsetof(BitmaskUniforms, c_stride) == 192);
static_assert(offsetof(BitmaskUniforms, num_channels) == 196);
// The channel array starts at byte 208.
static_assert((sizeof(BitmaskUniforms) + alignof(BitmaskChannelRecord) - 1) /
                  alignof(BitmaskChannelRecord) * alignof(BitmaskChannelRecord) ==
              208);

// Where channel c of texel (x, y) lies in the flat data, and the mask's size.
struct Addressing {
  std::uint64_t sx = 0, sy = 0, sc = 0;
  std::uint32_t width = 0, height = 0;
};

Addressing addressing(const BitmaskLayerParams& p) {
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

// ---- Construction --------------------------------------------------------------------------------

std::unique_ptr<BitmaskLayer> BitmaskLayer::create(ViewParams view, BitmaskLayerParams params) {
  const BitmaskLayerParams& p = params;
  check_image_layout(p.dimension_order, p.shape, p.data.size(), p.channel_settings.size());
  // Only y is tested: outline widths are measured along the mask's y axis.
  if (p.stroke_width_unit_mode == UnitsMode::Data && p.data_unit_mode_y != UnitsMode::Data) {
    throw Failure(
        "stroke_width_unit_mode cannot be 'data' when data_unit_mode_y is 'pixels' or "
        "'normalized'");
  }
  return std::unique_ptr<BitmaskLayer>(new BitmaskLayer(std::move(view), std::move(params)));
}

async::Task<PrepareResult> BitmaskLayer::prepare(const GpuContext*) { co_return 0; }

// ---- GPU draw ------------------------------------------------------------------------------------

async::Task<void> BitmaskLayer::draw_gpu(const GpuContext& gpu, RenderPass& pass) {
  const PlotArea area = plot_area(view_, params_.bounds);
  if (!area.drawable()) co_return;
  const BitmaskLayerParams& p = params_;
  WGPUDevice device = gpu.device.get();
  WGPUQueue queue = gpu.queue.get();
  const Addressing a = addressing(p);

  constexpr WGPUShaderStage kFragment = WGPUShaderStage_Fragment;

  // The mask goes up once, in its stored order and type: the fragment stage addresses it through
  // the strides. The channels' textures follow from binding 2; the record at 0 comes last, once
  // the channels have given their values.
  gpu::BindSet set;
  const DataTexture mask = create_data_texture(p.data, device, queue, "Bitmask Data Texture");
  set.texture(mask.view, sample_type_of(mask.kind), kFragment, 1);
  BindingCounter counter{set.next_binding()};
  std::vector<PreparedChannel> channels;
  channels.reserve(p.channel_settings.size());
  for (std::size_t c = 0; c < p.channel_settings.size(); ++c) {
    channels.push_back(prepare_channel(device, queue, p.channel_settings[c],
                                       static_cast<std::uint32_t>(c), counter));
    for (const auto& t : channels.back().textures) set.texture(t.view, t.sample_type, kFragment);
  }
  // Every channel's sources take their own textures: past the device's limit the pipeline could
  // not be made, so say which layer asked for how many.
  const std::size_t textures = set.size();
  const std::uint32_t allowed = gpu::device_limits(device).max_sampled_textures_per_shader_stage;
  if (textures > allowed) {
    throw Failure(shading_text::cat("BitmaskLayer ", p.layer_id.empty() ? "" : "'",
                                    p.layer_id, p.layer_id.empty() ? "" : "' ", "needs ",
                                    textures, " textures in its fragment stage (the mask and ",
                                    textures - 1, " for its channels' per-object sources) but the "
                                    "device allows ", allowed));
  }

  ShaderBuilder builder(embedded_wgsl("bitmask_layer.wgsl"));
  builder.define_library()
      .define("flat_texel_coord", wgsl_flat_texel_coord())
      .inject_dtype("mask_data", scalar_type_of(mask.kind))
      .define("colormap_functions", colormap_functions(channels))
      .define("channel_functions", channel_functions(channels))
      .define("channel_dispatchers", channel_dispatchers(channels.size()));
  webgpu::ShaderModule shader =
      create_shader_module(device, "bitmask_layer.wgsl", std::move(builder));

  BitmaskUniforms u{};
  u.layer_size = gpu::vec2f(area.width, area.height);
  u.camera_view = matrix_or_identity(view_.camera_view);
  u.data_unit_mode_x = static_cast<gpu::u32>(p.data_unit_mode_x);
  u.data_unit_mode_y = static_cast<gpu::u32>(p.data_unit_mode_y);
  u.aspect_ratio_mode = static_cast<gpu::u32>(view_.aspect_ratio_mode);
  u.aspect_ratio_alignment_mode = static_cast<gpu::u32>(view_.aspect_ratio_alignment_mode);
  u.model_matrix = matrix_or_identity(p.model_matrix);
  u.img_size = gpu::vec2f(static_cast<float>(a.width), static_cast<float>(a.height));
  const auto offset = p.pixel_offset.value_or(read::Tuple<std::uint32_t, 2>{});
  u.pixel_offset = gpu::vec2f(static_cast<float>(offset[0]), static_cast<float>(offset[1]));
  u.opacity = p.opacity;
  u.stroke_width_unit_mode = static_cast<gpu::u32>(p.stroke_width_unit_mode);
  // The data texture already ended the call for columns past what a texture holds, so the
  // strides of a drawn mask fit 32 bits.
  u.x_stride = static_cast<gpu::u32>(a.sx);
  u.y_stride = static_cast<gpu::u32>(a.sy);
  u.c_stride = static_cast<gpu::u32>(a.sc);
  u.num_channels = static_cast<gpu::u32>(channels.size());
  std::vector<BitmaskChannelRecord> records;
  records.reserve(channels.size());
  for (const auto& c : channels) records.push_back(c.record);
  if (records.empty()) records.emplace_back();  // the array always has room for one element
  const std::vector<std::uint8_t> bytes =
      gpu::record_with_array_bytes<BitmaskUniforms, BitmaskChannelRecord>(u, records);

  set.storage_buffer(gpu::upload_buffer(device, queue, WGPUBufferUsage_Storage, bytes,
                                       "BitmaskLayer Storage Buffer for Uniforms"),
                     WGPUShaderStage_Vertex | kFragment, true, WGPU_WHOLE_SIZE, 0, 0);

  const gpu::BuiltBindSet& bindings =
      pass.objects.keep(set.build(device, "BitmaskLayer BGL", "BitmaskLayer BG"));
  const gpu::BuiltRenderPipeline& pipeline = pass.objects.keep(
      gpu::RenderPipelineBuilder(std::move(shader))
          .bind_group_layout(bindings.layout)
          .labels("BitmaskLayer PLD", "BitmaskLayer RPD")
          .build(device));
  if (!set_plot_area_viewport(device, pass, area)) co_return;
  const webgpu::Api& api = webgpu::api_ref();
  api.RenderPassEncoderSetPipeline(pass.encoder, pipeline.pipeline.get());
  api.RenderPassEncoderSetBindGroup(pass.encoder, 0, bindings.group.get(), 0, nullptr);
  api.RenderPassEncoderDraw(pass.encoder, 4, 1, 0, 0);
  co_return;
}

// ---- SVG draw ------------------------------------------------------------------------------------

async::Task<void> BitmaskLayer::draw_svg(SvgContext& svg) {
  const BitmaskLayerParams& p = params_;
  const PlotArea area = plot_area(view_, p.bounds);
  const Addressing a = addressing(p);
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
  const float top = hp - pos.y - size.y;
  const bool visible = pos.x < wp && pos.x + size.x > 0.0f && top < hp && top + size.y > 0.0f;
  if (!visible) co_return;

  // Screen pixels per texel along y, and one width unit in texels.
  const float pixels_per_texel = std::fabs(size_of(1.0f, 1.0f).y);
  float unit_texels = 0.0f;
  if (p.stroke_width_unit_mode == UnitsMode::Data) {
    const glm::vec4 t = matrix_or_identity(p.model_matrix) * glm::vec4(1.0f, 1.0f, 0.0f, 0.0f);
    if (t.y != 0.0f) unit_texels = 1.0f / std::fabs(t.y);
  } else if (pixels_per_texel != 0.0f) {
    unit_texels = (p.stroke_width_unit_mode == UnitsMode::Normalized ? hp : 1.0f) /
                  pixels_per_texel;
  }
  std::vector<StrokeTexels> texels = stroke_texels(p, unit_texels);
  const std::uint32_t factor = snap_stroke_texels(texels, pixels_per_texel, a.width, a.height);
  const MaskRaster raster = raster_mask(p, texels, factor);

  std::vector<std::uint8_t> png;
  try {
    png = codec::encode_png_rgba8(raster.rgba, raster.width, raster.height);
  } catch (const codec::PngError& e) {
    throw Failure(std::string("PNG encode: ") + e.what());
  }
  two::TwoImage image;
  image.href = "data:image/png;base64," + codec::base64_encode(png);
  image.opacity = 1.0;  // the layer's opacity is in the pixels
  image.pixelated = true;
  image.width = raster.width;
  image.height = raster.height;
  std::vector<two::TwoElement> children;
  if (static_cast<double>(size.x) == raster.width && static_cast<double>(size.y) == raster.height) {
    image.x = pos.x;
    image.y = top;
    children.emplace_back(std::move(image));
  } else {
    // One raster pixel stays one unit of the image's own coordinates; the group scales it.
    two::TwoGroup group;
    group.translate = std::pair<double, double>(pos.x, top);
    group.scale = std::pair<double, double>(size.x / static_cast<float>(raster.width),
                                            size.y / static_cast<float>(raster.height));
    group.children.emplace_back(std::move(image));
    children.emplace_back(std::move(group));
  }
  add_layer_group(svg, area, p.layer_id, std::move(children));
  co_return;
}

// ---- Pick ----------------------------------------------------------------------------------------

std::optional<LayerPickingResult> BitmaskLayer::pick(float screen_x, float screen_y,
                                                     std::optional<DataCoord> data_coord) {
  const BitmaskLayerParams& p = params_;
  if (p.data_unit_mode_x != UnitsMode::Data || p.data_unit_mode_y != UnitsMode::Data) {
    return std::nullopt;
  }
  if (data_coord && std::holds_alternative<ThreeD>(*data_coord)) return std::nullopt;
  // A layer with its own bounds unprojects in its own plot area, so the texel under the cursor
  // is the one answered.
  if (p.bounds) data_coord = unproject(view_.geometry(), p.bounds, screen_x, screen_y);
  if (!data_coord) return std::nullopt;
  const Addressing a = addressing(p);
  if (a.width == 0 || a.height == 0) return std::nullopt;

  // 64-bit inverse: a tile far from the origin still resolves single texels.
  const glm::dmat4 m = glm::dmat4(matrix_or_identity(p.model_matrix));
  if (glm::determinant(m) == 0.0) return std::nullopt;
  const TwoD c = std::get<TwoD>(*data_coord);
  const glm::dvec4 local = apply_matrix(glm::inverse(m), glm::dvec4(c.x, c.y, 0.0, 1.0));

  const auto offset = p.pixel_offset.value_or(read::Tuple<std::uint32_t, 2>{});
  const double dx = local.x - offset[0];
  const double dy = local.y - offset[1];
  const double wi = a.width;
  const double hi = a.height;
  // The far edges belong to the mask. A NaN passes these tests and lands on column or row 0.
  if (dx < 0.0 || dx > wi || dy < 0.0 || dy > hi) return std::nullopt;
  const std::int64_t col =
      std::clamp<std::int64_t>(saturating_i64(std::floor(dx)), 0, std::int64_t{a.width} - 1);
  const std::int64_t row =
      std::clamp<std::int64_t>(saturating_i64(std::floor(hi - dy)), 0, std::int64_t{a.height} - 1);

  LayerPickingResult result;
  result.layer_id = p.layer_id;
  result.info["x"] = std::to_string(col);
  result.info["y"] = std::to_string(row);
  for (std::size_t ch = 0; ch < p.channel_settings.size(); ++ch) {
    const std::uint64_t k = static_cast<std::uint64_t>(row) * a.sy +
                            static_cast<std::uint64_t>(col) * a.sx + ch * a.sc;
    if (k >= p.data.size()) continue;
    const std::int32_t label = mask_label(p.data, k);
    // A filtered-out object answers as no object; labels of 0 or below are none already.
    const bool hidden =
        label > 0 &&
        !ChannelObjects(p.channel_settings[ch]).filtered_in(static_cast<std::size_t>(label - 1));
    result.info["channel_" + std::to_string(ch)] = hidden ? "0" : p.data.format_element(k);
  }
  return result;
}

}  // namespace vorla
