#include "core/layers/text_layer.hpp"

#include <cmath>
#include <cstddef>
#include <span>

#include "core/gpu/bind_set.hpp"
#include "core/gpu/buffers.hpp"
#include "core/gpu/limits.hpp"
#include "core/gpu/render_pipeline.hpp"
#include "core/gpu/sampling.hpp"
#include "core/gpu/uniform_record.hpp"
#include "core/layers/element_style.hpp"
#include "core/layers/text_font.hpp"
#include "core/positioning.hpp"
#include "core/registry.hpp"
#include "core/shader_modules.hpp"
#include "core/shading_text.hpp"
#include "core/two/svg.hpp"
#include "core/zarr.hpp"
#include "platform/codec/utf8.hpp"
#include "platform/failure.hpp"

namespace vorla {

namespace {

LayerRegistration registration("TextLayer",
                               &construct_primitive_layer<TextLayer, TextLayerParams>);

// Which face a layout is made with: a family's (built in, or fetched from the font store whose
// source is `source`) in its style and weight, or, without a family, the default face.
struct TextFaceChoice {
  std::optional<std::string> family;
  FontStyle style = FontStyle::Normal;
  FontWeight weight = FontWeight::Normal;
  std::optional<std::string> source;
};

// The texts and their anchors, hashed once for the keys of one prepare.
struct TextPlacement {
  SharedTexts texts;
  NumericData position_x;
  NumericData position_y;
};

// What a text layer's glyph atlas and instances are made from.
struct TextLayoutRecord {
  static constexpr std::string_view kMemoKind = "text_layout";
  memo::Hashed<TextPlacement> placement;
  float text_size = 0.0f;
  TextAlignMode align = TextAlignMode::Start;
  TextBaselineMode baseline = TextBaselineMode::Alphabetic;
  TextFaceChoice face;
};

// The layout with the chosen face, or nothing when the family is not to be had; `outcome` says
// which.
async::Task<std::optional<CachedInternalTextLayerData>> build_layout(const TextLayoutRecord& r,
                                                                     bool cache_enabled,
                                                                     std::optional<std::uint32_t> timeout_ms,
                                                                     text::FamilyOutcome* outcome) {
  text::FontBytes bytes = text::default_face();
  if (r.face.family) {
    text::FamilyFont font = co_await text::resolve_family_font(*r.face.family, r.face.style, r.face.weight, timeout_ms);
    *outcome = font.outcome;
    if (font.outcome != text::FamilyOutcome::Found) co_return std::nullopt;
    bytes = std::move(*font.bytes);
  }
  const TextPlacement& at = *r.placement;
  co_return text::build_internal_text_layer_data(
      bytes, cache_enabled, {*at.texts, at.position_x, at.position_y, r.text_size, r.align, r.baseline});
}

}  // namespace

// ---- Construction --------------------------------------------------------------------------------

std::unique_ptr<TextLayer> TextLayer::create(ViewParams view, TextLayerParams params) {
  const TextLayerParams& p = params;
  check_stroke_width_unit(p.text_size_unit_mode, p.data_unit_mode_x, p.data_unit_mode_y,
                          "text_size_unit_mode");
  const std::size_t n = p.text_vec->size();
  if (p.fill_color) p.fill_color->validate_len(n);
  for (const auto& c : p.selection_criteria) c.validate_len(n);
  for (const auto& c : p.filtering_criteria) c.validate_len(n);
  check_column_len(p.position_x, "position_x", "text_vec", n);
  check_column_len(p.position_y, "position_y", "text_vec", n);
  // The size sets the glyph rasters' size: it must give glyphs that a texture can hold.
  if (!(std::isfinite(p.text_size) && p.text_size > 0.0f && p.text_size <= kMaxTextSize)) {
    throw Failure(shading_text::cat("text_size must be a finite number above 0 and at most ",
                                    format_float_plain(kMaxTextSize, true), ", got ",
                                    format_float_plain(p.text_size, true)));
  }
  // Each drawn character is a glyph record of the one instance buffer: more than the device's
  // largest buffer holds cannot be drawn, and laying them out would only take memory. Code
  // points count every glyph record (and a few that draw nothing); they are read by the decoder
  // the layout reads them with, so that bytes it repairs into U+FFFD count as it draws them.
  std::uint64_t code_points = 0;
  for (const std::string& text : *p.text_vec) {
    for (std::size_t i = 0; i < text.size(); ++code_points) codec::next_code_point(text, i);
  }
  check_work_count("TextLayer", p.layer_id, "the characters of text_vec", code_points,
                   kMaxGlyphRecords, "the glyph records the largest GPU buffer holds");
  // Every text element writes the font family, weight and style.
  const std::uint64_t per_text =
      two::escaped_attribute_size(p.font_family.value_or(std::string(text::kDefaultFontFamily))) +
      std::uint64_t{7} + 6;  // the longest style ("oblique") and weight ("normal")
  charge_work(view.work.get(), shading_text::cat("its ", n, " texts of ", code_points, " characters"),
              Work{.texts = n, .glyphs = code_points, .attribute_bytes = bounds::saturating_mul(n, per_text)});
  return std::unique_ptr<TextLayer>(new TextLayer(std::move(view), std::move(params)));
}

// ---- Prepare -------------------------------------------------------------------------------------

async::Task<PrepareResult> TextLayer::prepare(const GpuContext*) {
  const TextLayerParams& p = params_;
  const bool cache_enabled = view_.cache_enabled;
  PrepareResult result = 0;
  // Without a family the SVG names the default family with the layer's weight and style, and
  // viewers draw its bold or slanted face: the raster takes the same built-in face. Upright and
  // normal, that face is the default face itself.
  std::optional<std::string> family = p.font_family;
  if (!family && (p.font_weight != FontWeight::Normal || p.font_style != FontStyle::Normal)) {
    family = std::string(text::kDefaultFontFamily);
  }
  TextLayoutRecord record{memo::Hashed<TextPlacement>({p.text_vec, p.position_x, p.position_y}), p.text_size,
                          p.text_align_mode, p.text_baseline_mode, {}};
  if (family) {
    // A family the host serves is known by the font store's source as well: another call's font
    // directory may hold another face under the same family name.
    record.face = {family, p.font_style, p.font_weight, std::nullopt};
    if (!text::builtin_face_file(*family, p.font_style, p.font_weight)) {
      record.face.source = co_await store_source(std::string(text::kFontStoreName));
    }
    text::FamilyOutcome outcome = text::FamilyOutcome::Found;
    std::shared_ptr<const CachedInternalTextLayerData> data =
        co_await use_memo_for(record, cache_enabled, &build_layout, cache_enabled, view_.timeout, &outcome);
    if (data) {
      prepared_ = std::move(data);
      co_return 0;
    }
    // The default face stands in with its own entries; a font the host has not got yet (or that
    // came too late) is reported, so that the caller can render again.
    if (outcome == text::FamilyOutcome::NotReady) result = 1;
  }
  record.face = {};
  prepared_ = co_await use_memo_for(std::move(record), cache_enabled, &build_layout, cache_enabled, view_.timeout,
                                    static_cast<text::FamilyOutcome*>(nullptr));
  co_return result;
}

// ---- GPU draw ------------------------------------------------------------------------------------

namespace {

// `TextLayerUniforms` of text_layer.wgsl.
struct TextUniforms {
  ViewUniforms view;
  gpu::f32 text_size;
  gpu::u32 text_size_unit_mode;
  gpu::f32 text_rotation;
  gpu::u32 fill_color_mode;
  gpu::vec4f fill_color;
  gpu::u32 fill_color_reverse;
  gpu::vec2f fill_color_domain;
  gpu::vec4f background_fill_color;
  gpu::u32 enable_background_fill_color;
};
static_assert(offsetof(TextUniforms, text_size) == 160);
static_assert(offsetof(TextUniforms, fill_color_mode) == 172);
static_assert(offsetof(TextUniforms, fill_color) == 176);
static_assert(offsetof(TextUniforms, fill_color_reverse) == 192);
static_assert(offsetof(TextUniforms, fill_color_domain) == 200);
static_assert(offsetof(TextUniforms, background_fill_color) == 208);
static_assert(offsetof(TextUniforms, enable_background_fill_color) == 224);
static_assert(sizeof(TextUniforms) == 240);

// One glyph instance per 11 floats: anchor, quad offset and size, atlas rectangle, element.
const gpu::VertexBufferLayout kGlyphInstanceLayout{
    text::kInstanceFloats * sizeof(float),
    WGPUVertexStepMode_Instance,
    {{WGPUVertexFormat_Float32x2, 0, 0},
     {WGPUVertexFormat_Float32x4, 8, 1},
     {WGPUVertexFormat_Float32x4, 24, 2},
     {WGPUVertexFormat_Float32, 40, 3}}};

}  // namespace

async::Task<void> TextLayer::draw_gpu(const GpuContext& gpu, RenderPass& pass) {
  if (!prepared_) throw Failure("Internal data was not prepared. Call prepare() first.");
  const CachedInternalTextLayerData& data = *prepared_;
  const TextLayerParams& p = params_;
  const PlotArea area = plot_area(view_, p.bounds);
  const std::size_t glyph_count = data.glyph_instances.size() / text::kInstanceFloats;
  // No glyph (no texts, blank texts) or no plot area: nothing to record, and no empty texture or
  // buffer to make.
  if (glyph_count == 0 || !area.drawable()) co_return;
  WGPUDevice device = gpu.device.get();
  WGPUQueue queue = gpu.queue.get();
  const std::uint32_t max_side = gpu::device_limits(device).max_texture_side;
  if (data.atlas_width > max_side || data.atlas_height > max_side) {
    throw Failure(shading_text::cat("The text glyph atlas of ", data.atlas_width, " x ",
                                    data.atlas_height, " texels is larger than the device's ",
                                    "largest texture side (", max_side, ")"));
  }
  constexpr WGPUShaderStage kVertex = WGPUShaderStage_Vertex;
  constexpr WGPUShaderStage kFragment = WGPUShaderStage_Fragment;

  // Binding 0 the uniforms, 1 the atlas, 2 its sampler, then the modules' textures in order.
  constexpr std::uint32_t kFirstModuleBinding = 3;
  PreparedColorMode color = prepare_color_mode(device, queue, p.fill_color, kFirstModuleBinding);
  const auto after_color =
      kFirstModuleBinding + static_cast<std::uint32_t>(color.textures.size());
  PreparedEmphasisCriteria filtering = prepare_emphasis_criteria(
      device, queue, p.filtering_criteria, "is_filtered_in", "filter_data", after_color);
  PreparedEmphasisCriteria selection = prepare_emphasis_criteria(
      device, queue, p.selection_criteria, "is_selected_in", "select_data",
      after_color + static_cast<std::uint32_t>(filtering.textures.size()));

  TextUniforms u{};
  u.view = view_uniforms(area, view_, p.data_unit_mode_x, p.data_unit_mode_y, p.model_matrix);
  u.text_size = p.text_size;
  u.text_size_unit_mode = static_cast<gpu::u32>(p.text_size_unit_mode);
  u.text_rotation = p.text_rotation.value_or(0.0f);
  write_color_uniforms({u.fill_color_mode, u.fill_color, u.fill_color_reverse, u.fill_color_domain},
                       color);
  u.background_fill_color = background_color_uniform(p.background_fill_color);
  u.enable_background_fill_color = p.enable_background_fill_color ? 1u : 0u;

  const webgpu::Texture atlas = gpu::create_texture_2d(
      device, queue, WGPUTextureFormat_R8Unorm, static_cast<std::uint32_t>(data.atlas_width),
      static_cast<std::uint32_t>(data.atlas_height), 1, data.atlas_pixels, "Text Atlas");
  gpu::BindSet set;
  // A read-only storage buffer rather than a uniform buffer (text_layer.wgsl says why).
  set.storage_buffer(gpu::upload_buffer(device, queue, WGPUBufferUsage_Storage, gpu::record_bytes(u),
                                        "Text Uniforms"),
                     kVertex | kFragment, true);
  set.texture(gpu::create_view(atlas), WGPUTextureSampleType_Float, kFragment);
  set.sampler(gpu::create_sampler(device, WGPUFilterMode_Linear, "Text Sampler"),
              WGPUSamplerBindingType_Filtering, kFragment);
  for (const auto* textures : {&color.textures, &filtering.textures, &selection.textures}) {
    for (const PreparedColorTexture& t : *textures) set.texture(t.view, t.sample_type, kFragment);
  }
  const gpu::BuiltBindSet& bindings = pass.objects.keep(set.build(device, "Text BGL", "Text BG"));

  ShaderBuilder builder(embedded_wgsl("text_layer.wgsl"));
  builder.define_library()
      .define("color_module", color.wgsl)
      .define("filtering_module", filtering.wgsl)
      .define("selection_module", selection.wgsl);
  const gpu::BuiltRenderPipeline& pipeline = pass.objects.keep(
      gpu::RenderPipelineBuilder(create_shader_module(device, "text_layer.wgsl", std::move(builder)))
          .bind_group_layout(bindings.layout)
          .vertex_buffer(kGlyphInstanceLayout)
          .labels("Render Pipeline Layout", "Text Pipeline")
          .build(device));
  const webgpu::Buffer& instances = pass.objects.keep(gpu::vertex_buffer(
      device, queue, std::span<const float>(data.glyph_instances), "Text Instances"));

  if (!set_plot_area_viewport(device, pass, area)) co_return;
  const webgpu::Api& a = webgpu::api_ref();
  a.RenderPassEncoderSetPipeline(pass.encoder, pipeline.pipeline.get());
  a.RenderPassEncoderSetBindGroup(pass.encoder, 0, bindings.group.get(), 0, nullptr);
  a.RenderPassEncoderSetVertexBuffer(pass.encoder, 0, instances.get(), 0,
                                     data.glyph_instances.size() * sizeof(float));
  a.RenderPassEncoderDraw(pass.encoder, 4, static_cast<std::uint32_t>(glyph_count), 0, 0);
  co_return;
}

// ---- SVG draw ------------------------------------------------------------------------------------

namespace {

two::TwoTextAnchor svg_anchor(TextAlignMode mode) {
  switch (mode) {
    case TextAlignMode::Middle: return two::TwoTextAnchor::Middle;
    case TextAlignMode::End: return two::TwoTextAnchor::End;
    case TextAlignMode::Start: break;
  }
  return two::TwoTextAnchor::Start;
}

two::TwoTextBaseline svg_baseline(TextBaselineMode mode) {
  switch (mode) {
    case TextBaselineMode::Top: return two::TwoTextBaseline::TextBeforeEdge;
    case TextBaselineMode::Middle: return two::TwoTextBaseline::Middle;
    case TextBaselineMode::Bottom: return two::TwoTextBaseline::TextAfterEdge;
    case TextBaselineMode::Alphabetic: break;
  }
  return two::TwoTextBaseline::Alphabetic;
}

std::string svg_style(FontStyle style) {
  switch (style) {
    case FontStyle::Italic: return "italic";
    case FontStyle::Oblique: return "oblique";
    case FontStyle::Normal: break;
  }
  return "normal";
}

}  // namespace

async::Task<void> TextLayer::draw_svg(SvgContext& svg) {
  const TextLayerParams& p = params_;
  const PlotArea area = plot_area(view_, p.bounds);
  const glm::mat4 camera = matrix_or_identity(view_.camera_view);
  const std::optional<glm::mat4> model = optional_model_matrix(p.model_matrix);
  const std::array<float, 2> domain = color_domain(p.fill_color);
  const std::string family = p.font_family.value_or(std::string(text::kDefaultFontFamily));
  const std::string weight = p.font_weight == FontWeight::Bold ? "bold" : "normal";
  const std::string style = svg_style(p.font_style);

  const std::vector<std::string>& texts = *p.text_vec;
  std::vector<two::TwoElement> children;
  children.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (!cpu_is_included(p.filtering_criteria, i)) continue;
    const bool selected = cpu_is_included(p.selection_criteria, i);
    const glm::vec2 pos = get_point_position(
        camera, p.data_unit_mode_x, p.data_unit_mode_y, view_.aspect_ratio_mode,
        view_.aspect_ratio_alignment_mode, model, p.position_x.get_f32(i),
        p.position_y.get_f32(i), area.width, area.height);
    two::TwoText t;
    t.text = texts[i];
    t.x = pos.x;
    t.y = static_cast<double>(area.height - pos.y);
    t.rotation = static_cast<double>(p.text_rotation.value_or(0.0f));
    t.font_size = p.text_size;
    t.font_family = family;
    t.font_weight = weight;
    t.font_style = style;
    t.fill = own_or_background_color(p.fill_color, i, domain, selected,
                                     p.enable_background_fill_color, p.background_fill_color);
    t.opacity = 1.0;
    t.text_anchor = svg_anchor(p.text_align_mode);
    t.dominant_baseline = svg_baseline(p.text_baseline_mode);
    children.emplace_back(std::move(t));
  }
  add_layer_group(svg, area, p.layer_id, std::move(children));
  co_return;
}

// ---- Pick ----------------------------------------------------------------------------------------

std::optional<LayerPickingResult> TextLayer::pick(float screen_x, float screen_y,
                                                  std::optional<DataCoord> data_coord) {
  const TextLayerParams& p = params_;
  if (p.data_unit_mode_x != UnitsMode::Data || p.data_unit_mode_y != UnitsMode::Data) {
    return std::nullopt;
  }
  // No view coordinate is no reason to stop: the layer's own bounds may still reach the point.
  if (data_coord && !std::holds_alternative<TwoD>(*data_coord)) return std::nullopt;
  const std::size_t n = p.position_x.size();
  if (n == 0) return std::nullopt;
  const std::optional<glm::vec2> m =
      pick_model_position(view_, p.bounds, p.model_matrix, screen_x, screen_y, data_coord);
  if (!m) return std::nullopt;
  NearestElement nearest;
  for (std::size_t i = 0; i < n; ++i) {
    if (!cpu_is_included(p.filtering_criteria, i)) continue;
    const float dy = p.position_y.get_f32(i) - m->y;
    const float dx = p.position_x.get_f32(i) - m->x;
    nearest.offer(i, dy * dy + dx * dx);
  }
  const std::optional<std::size_t> best = nearest.index();
  if (!best) return std::nullopt;
  LayerPickingResult result;
  result.layer_id = p.layer_id;
  result.info["index"] = std::to_string(*best);
  result.info["text"] = (*p.text_vec)[*best];
  return result;
}

}  // namespace vorla
