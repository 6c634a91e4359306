/*
 * Draws a 3-D scatter as one instanced quad per point and answers picks from a 3-D data
 * coordinate. `create` ties the column and colour lengths to `position_x`, which lets the later
 * code index the columns together. The GPU path runs in a fixed order: textures are bound, the
 * shader text is completed from what binding returned, the uniform record is filled, and the draw
 * is recorded. Picking uses neither the camera nor the screen position and scans the columns
 * directly.
 */
#include "core/layers/point3d_layer.hpp"

#include <cstddef>

#include "core/positioning.hpp"
#include "core/registry.hpp"
#include "core/shader_modules.hpp"

namespace vorla {

namespace {

LayerRegistration registration("Point3dLayer",
                               &construct_primitive_layer<Point3dLayer, Point3dLayerParams>);

// `Point3dLayerUniforms` of point3d_layer.wgsl.
struct Point3dUniforms {
  // Takes 8 bytes, but the matrix after it needs 16-byte alignment, so bytes 8 to 15 are padding.
  gpu::vec2f layer_size;
  gpu::mat4x4f camera_view;
  gpu::f32 point_radius;
  gpu::u32 point_shape_mode;
  gpu::u32 fill_color_mode;
  // A vec4 starts on a multiple of 16: `fill_color_mode` ends at 92, so four bytes are skipped and
  // the colour begins at 96.
  gpu::vec4f fill_color;
  gpu::u32 fill_color_reverse;
  // A vec2 starts on a multiple of 8, hence 120 rather than 116, and it ends the record at exactly
  // 128.
  gpu::vec2f fill_color_domain;
};
static_assert(offsetof(Point3dUniforms, camera_view) == 16);
static_assert(offsetof(Point3dUniforms, point_radius) == 80);
static_assert(offsetof(Point3dUniforms, fill_color_mode) == 88);
static_assert(offsetof(Point3dUniforms, fill_color) == 96);
static_assert(offsetof(Point3dUniforms, fill_color_reverse) == 112);
static_assert(offsetof(Point3dUniforms, fill_color_domain) == 120);
static_assert(sizeof(Point3dUniforms) == 128);

}  // namespace

// ---- Construction --------------------------------------------------------------------------------

std::unique_ptr<Point3dLayer> Point3dLayer::create(ViewParams view, Point3dLayerParams params) {
  const std::size_t n = params.position_x.size();
  // An absent colour has no length to check.
  if (params.fill_color) params.fill_color->validate_len(n);
  check_column_len(params.position_y, "position_y", "position_x", n);
  check_column_len(params.position_z, "position_z", "position_x", n);
  return std::unique_ptr<Point3dLayer>(new Point3dLayer(std::move(view), std::move(params)));
}

// There is no vector form of a perspective scatter.
async::Task<void> Point3dLayer::draw_svg(SvgContext&) { co_return; }

// ---- GPU draw ------------------------------------------------------------------------------------

async::Task<void> Point3dLayer::draw_gpu(const GpuContext& gpu, RenderPass& pass) {
  const PlotArea area = plot_area(view_, params_.bounds);
  if (!area.drawable()) co_return;
  const Point3dLayerParams& p = params_;
  WGPUDevice device = gpu.device.get();
  WGPUQueue queue = gpu.queue.get();

  // The order of preparation decides the binding indices the shader text refers to: the three
  // coordinates at 1..3, the colour module's textures from 4 on.
  PrimitiveBindings bindings;
  const ColumnTypes columns =
      bind_columns(bindings, device, queue,
                   {{p.position_x, "X Coordinates Texture", "x_coords"},
                    {p.position_y, "Y Coordinates Texture", "y_coords"},
                    {p.position_z, "Z Coordinates Texture", "z_coords"}});
  // Has to follow the columns, since binding indices are given out in call order. The colour's
  // textures are shown to the fragment stage alone.
  PreparedColorMode fill =
      bindings.bind(WGPUShaderStage_Fragment, prepare_color_mode, device, queue, p.fill_color);

  ShaderBuilder builder(embedded_wgsl("point3d_layer.wgsl"));
  // The shader text depends on the data: the column types and the colour module come from the
  // binding steps above, so the builder cannot be completed before them.
  columns.inject(builder)
      .define("flat_texel_coord", wgsl_flat_texel_coord())
      .define("color_module", fill.wgsl);
  webgpu::ShaderModule shader =
      create_shader_module(device, "point_3d_layer.wgsl", std::move(builder));

  Point3dUniforms u{};
  u.layer_size = gpu::vec2f(area.width, area.height);
  // A view without a camera matrix draws with the identity.
  u.camera_view = matrix_or_identity(view_.camera_view);
  u.point_radius = p.point_radius;
  u.point_shape_mode = static_cast<gpu::u32>(p.point_shape_mode);
  // Fills the four colour fields together from the prepared mode, so the record agrees with the
  // module injected into the shader.
  write_color_uniforms({u.fill_color_mode, u.fill_color, u.fill_color_reverse, u.fill_color_domain},
                       fill);

  // Columns past the largest data texture have already ended the call, so n fits 32 bits.
  const auto n = static_cast<std::uint32_t>(p.position_x.size());
  // The record is made from `u` here, so every field must be set by this point.
  record_primitive_draw(gpu, pass, area, PrimitiveLabels{"Point3dLayer BGL", "Point3dLayer BG"},
                        uniform_record(gpu, u), bindings, std::move(shader),
                        instanced_quads(n));
  co_return;
}

// ---- Pick ----------------------------------------------------------------------------------------

std::optional<LayerPickingResult> Point3dLayer::pick(float, float,
                                                     std::optional<DataCoord> data_coord) {
  // Presence is tested first, so the variant is looked at only when there is one. Passing this
  // test also means the `std::get` below cannot throw.
  if (!data_coord || !std::holds_alternative<ThreeD>(*data_coord)) return std::nullopt;
  const Point3dLayerParams& p = params_;
  const std::size_t n = p.position_x.size();
  // Needed by the fallback to index 0 further down, which would otherwise name an element that
  // does not exist.
  if (n == 0) return std::nullopt;
  const ThreeD c = std::get<ThreeD>(*data_coord);
  NearestElement nearest;
  for (std::size_t i = 0; i < n; ++i) {
    const float dx = p.position_x.get_f32(i) - c.x;
    const float dy = p.position_y.get_f32(i) - c.y;
    const float dz = p.position_z.get_f32(i) - c.z;
    // Squared distance gives the same order as distance without a root: differences of 1, 2 and 2
    // offer (1 + 4) + 4 = 9.
    nearest.offer(i, (dx * dx + dy * dy) + dz * dz);
  }
  // No limit and no filter: some point is always answered, the first when every distance is NaN
  // or infinite.
  const std::size_t best = nearest.index().value_or(0);
  return picked_element(p.layer_id, best,
                        {{"x", p.position_x}, {"y", p.position_y}, {"z", p.position_z}});
}

}  // namespace vorla
