#include "core/layers/triangulated_layer.hpp"

#include <cstddef>

#include "core/gpu/buffers.hpp"
#include "core/gpu/uniform_record.hpp"
#include "core/layers/shape_gpu.hpp"
#include "core/numeric_data_texture.hpp"
#include "core/shader_modules.hpp"

namespace vorla {

namespace {

// `TriangulatedLayerUniforms` in triangulated_layer.wgsl.
struct TriangulatedUniforms {
  gpu::vec2f layer_size;
  gpu::mat4x4f camera_view;
  gpu::u32 data_unit_mode_x = 0;
  gpu::u32 data_unit_mode_y = 0;
  gpu::u32 aspect_ratio_mode = 0;
  gpu::u32 aspect_ratio_alignment_mode = 0;
  gpu::mat4x4f model_matrix;
  gpu::u32 fill_color_mode = 0;
  gpu::vec4f fill_color;
  gpu::u32 fill_color_reverse = 0;
  gpu::vec2f fill_color_domain;
  gpu::f32 fill_opacity = 0;
  gpu::vec4f background_fill_color;
  gpu::f32 background_fill_opacity = 0;
  gpu::u32 enable_background_fill_color = 0;
  gpu::u32 enable_background_fill_opacity = 0;
};
static_assert(offsetof(TriangulatedUniforms, camera_view) == 16);
static_assert(offsetof(TriangulatedUniforms, aspect_ratio_alignment_mode) == 92);
static_assert(offsetof(TriangulatedUniforms, model_matrix) == 96);
static_assert(offsetof(TriangulatedUniforms, fill_color_mode) == 160);
static_assert(offsetof(TriangulatedUniforms, fill_color) == 176);
static_assert(offsetof(TriangulatedUniforms, fill_color_domain) == 200);
static_assert(offsetof(TriangulatedUniforms, fill_opacity) == 208);
static_assert(offsetof(TriangulatedUniforms, background_fill_color) == 224);
static_assert(offsetof(TriangulatedUniforms, enable_background_fill_opacity) == 248);
static_assert(sizeof(TriangulatedUniforms) == 256);

}  // namespace

void TriangulatedLayer::draw_gpu(const GpuContext& gpu, RenderPass& pass) const {
  const TriangulatedLayerParams& p = params_;
  if (p.vertices.empty()) return;  // no triangle: no GPU object is made
  const PlotArea area = plot_area(view_, p.bounds);
  if (!area.drawable()) return;
  WGPUDevice device = gpu.device.get();
  WGPUQueue queue = gpu.queue.get();
  constexpr WGPUShaderStage kVertex = WGPUShaderStage_Vertex;
  constexpr WGPUShaderStage kFragment = WGPUShaderStage_Fragment;

  // The corners and their element indices at bindings 1 and 2, each in its own element type; the
  // shading modules from 3; the record at 0 last, once the modules have given their values.
  gpu::BindSet set;
  const DataTexture vertices =
      create_data_texture(p.vertices, device, queue, "Triangulated Vertices Texture");
  const DataTexture index = create_data_texture(p.vertex_color_index, device, queue,
                                                "Triangulated Vertex Color Index Texture");
  set.texture(vertices.view, sample_type_of(vertices.kind), kVertex, 1);
  set.texture(index.view, sample_type_of(index.kind), kVertex, 2);
  const PreparedColorMode fill =
      prepare_color_mode(device, queue, p.fill_color, set.next_binding());
  bind_textures(set, fill.textures, kFragment);
  const PreparedScalarMode opacity =
      prepare_fill_opacity_mode(device, queue, p.fill_opacity, set.next_binding());
  if (opacity.texture) bind_textures(set, {*opacity.texture}, kFragment);
  const PreparedEmphasisCriteria filtering = prepare_emphasis_criteria(
      device, queue, p.filtering_criteria, "is_filtered_in", "filter_data", set.next_binding());
  bind_textures(set, filtering.textures, kFragment);
  const PreparedEmphasisCriteria selection = prepare_emphasis_criteria(
      device, queue, p.selection_criteria, "is_selected_in", "select_data", set.next_binding());
  bind_textures(set, selection.textures, kFragment);

  TriangulatedUniforms u{};
  put_shape_view(u, area, view_, p.data_unit_mode_x, p.data_unit_mode_y, p.model_matrix);
  u.fill_color_mode = fill.shader_mode;
  u.fill_color = fill.color;
  u.fill_color_reverse = fill.reverse;
  u.fill_color_domain = fill.domain;
  u.fill_opacity = opacity.value;
  u.background_fill_color = background_color_uniform(p.background_fill_color);
  u.background_fill_opacity = p.background_fill_opacity.value_or(0.0f);
  u.enable_background_fill_color = p.enable_background_fill_color ? 1u : 0u;
  u.enable_background_fill_opacity =
      background_number_flag(p.enable_background_fill_opacity, p.background_fill_opacity);
  set.uniform_buffer(gpu::uniform_buffer(device, queue, u, "Triangulated Uniform"),
                     kVertex | kFragment, WGPU_WHOLE_SIZE, 0, 0);

  ShaderBuilder builder(embedded_wgsl("triangulated_layer.wgsl"));
  builder.define_library()
      .inject_dtype("vertices", scalar_type_of(vertices.kind))
      .inject_dtype("vertex_color_index", scalar_type_of(index.kind))
      .define("flat_texel_coord", wgsl_flat_texel_coord())
      .define("fill_color_module", fill.wgsl)
      .define("fill_opacity_module", opacity.wgsl)
      .define("filtering_module", filtering.wgsl)
      .define("selection_module", selection.wgsl);
  gpu::BuiltBindSet bindings = set.build(device, "Triangulated BGL", "Triangulated BG");
  gpu::BuiltRenderPipeline pipeline =
      gpu::RenderPipelineBuilder(
          create_shader_module(device, "triangulated_layer.wgsl", std::move(builder)))
          .bind_group_layout(bindings.layout)
          .topology(WGPUPrimitiveTopology_TriangleList)
          .labels("Triangulated PLD", "Triangulated RPD")
          .build(device);
  // The column fits one data texture (its creation ends the call otherwise), so the count fits
  // 32 bits.
  record_shape_draw(gpu, pass, area, std::move(bindings), std::move(pipeline),
                    static_cast<std::uint32_t>(p.vertices.size() / 2), 1);
}

}  // namespace vorla
