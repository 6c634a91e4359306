#include "core/layers/point_layer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/gpu/bind_set.hpp"
#include "core/gpu/compute_pipeline.hpp"
#include "core/gpu/limits.hpp"
#include "core/gpu/readback.hpp"
#include "core/positioning.hpp"
#include "core/registry.hpp"
#include "core/shader_modules.hpp"
#include "core/viewport.hpp"
#include "platform/failure.hpp"

namespace vorla {

namespace {

LayerRegistration registration("PointLayer",
                               &construct_primitive_layer<PointLayer, PointLayerParams>);

// `PointLayerUniforms` of point_layer.wgsl.
struct PointUniforms {
  ViewUniforms view;
  gpu::u32 point_radius_unit_mode_x;
  gpu::u32 point_radius_unit_mode_y;
  gpu::u32 point_shape_mode;
  gpu::u32 point_count;
  FillUniforms fill;
  StrokeUniforms stroke;
  PointSizeUniforms point_size;
};
static_assert(offsetof(PointUniforms, point_radius_unit_mode_x) == 160);
static_assert(offsetof(PointUniforms, point_count) == 172);
static_assert(offsetof(PointUniforms, fill) == 176);
static_assert(offsetof(PointUniforms, stroke) == 240);
static_assert(offsetof(PointUniforms, point_size) == 320);
static_assert(sizeof(PointUniforms) == 336);

// Points drawn by one instance of the draw, each a quad of four vertices and two triangles; the
// shader text's "{{points_per_instance}}". The software rasteriser runs every instance through its vertex
// pipeline on its own, a fixed cost each, and shades eight vertices at a time: one four-vertex quad
// per instance paid that cost once per point and left half the lanes idle.
constexpr std::uint32_t kPointsPerInstance = 16;

// The instances' triangles index the quads' corners (vertex 4k + c is corner c of the k-th point
// of the instance), so each vertex is shaded once for the two triangles that share it. The
// triangles take the corners in the order a four-vertex strip gives them, so the rasteriser sees
// the same triangles as with one strip per point.
PrimitiveDraw point_quads(WGPUDevice device, WGPUQueue queue, std::uint32_t count) {
  std::array<std::uint16_t, 6 * kPointsPerInstance> indices{};
  for (std::uint32_t k = 0; k < kPointsPerInstance; ++k) {
    const auto v = static_cast<std::uint16_t>(4 * k);
    const std::array<std::uint16_t, 6> quad{v, static_cast<std::uint16_t>(v + 1),
                                            static_cast<std::uint16_t>(v + 2),
                                            static_cast<std::uint16_t>(v + 1),
                                            static_cast<std::uint16_t>(v + 3),
                                            static_cast<std::uint16_t>(v + 2)};
    std::copy(quad.begin(), quad.end(), indices.begin() + 6 * k);
  }
  PrimitiveDraw draw;
  draw.instance_count = count / kPointsPerInstance + (count % kPointsPerInstance != 0 ? 1 : 0);
  draw.topology = WGPUPrimitiveTopology_TriangleList;
  draw.index = gpu::index_buffer(device, queue, indices, "Point Quad Indices");
  return draw;
}

}  // namespace

// ---- Construction --------------------------------------------------------------------------------

std::unique_ptr<PointLayer> PointLayer::create(ViewParams view, PointLayerParams params) {
  const PointLayerParams& p = params;
  if (p.point_radius_unit_mode_x != p.point_radius_unit_mode_y) {
    throw Failure(
        "point_radius_unit_mode must be the same for X and Y axes. Please reach out if you need "
        "ellipse support");
  }
  const std::size_t n = p.position_x.size();
  validate_style_len(p, n);
  check_column_len(p.position_y, "position_y", "position_x", n);
  return std::unique_ptr<PointLayer>(new PointLayer(std::move(view), std::move(params)));
}

// ---- GPU draw ------------------------------------------------------------------------------------

namespace {

// Bytes of one `PointAttributes` of point_layer.wgsl in a storage array: two vec2, two vec4 and two
// f32, rounded up to the struct's 16-byte alignment.
constexpr std::uint64_t kPointAttributeBytes = 64;
// Invocations of one workgroup of the attribute pass; the shader's ATTRIBUTE_WORKGROUP_SIZE.
constexpr std::uint32_t kAttributeWorkgroupSize = 64;
// Points from which a layer works its attributes out in a compute pass first. The pass costs a
// second pipeline, which the software driver compiles on every call (some 20 ms); about a
// thousand points shaded per vertex cost as much, and each point past that saves time.
constexpr std::uint32_t kMinPointsForAttributePass = 4096;
// Storage arrays the attribute records of one layer may spread over. One binding spans at most
// 2,097,152 records at the default limits; four take layers of up to 8,388,608 points through
// the pass (the per-vertex path costs about a third more time), and stay within the eight
// storage buffers a stage may bind by default.
constexpr std::uint32_t kMaxAttributeArrays = 4;

// The shader text's "{{attribute_arrays}}": `count` arrays of at most `per_array` records, each
// bound twice (written by the pass at out_binding + k, read by the draw at in_binding + k), and
// the functions through which the shader stores and loads record i.
std::string attribute_arrays_wgsl(std::uint32_t count, std::uint32_t per_array,
                                  std::uint32_t out_binding, std::uint32_t in_binding) {
  std::string s;
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::string n = std::to_string(k);
    s += "@group(0) @binding(" + std::to_string(out_binding + k) +
         ") var<storage, read_write> attributes_out_" + n + ": array<PointAttributes>;\n";
    s += "@group(0) @binding(" + std::to_string(in_binding + k) +
         ") var<storage, read> attributes_in_" + n + ": array<PointAttributes>;\n";
  }
  if (count == 1) {
    s += "fn store_attributes(i: u32, a: PointAttributes) { attributes_out_0[i] = a; }\n";
    s += "fn load_attributes(i: u32) -> PointAttributes { return attributes_in_0[i]; }\n";
    return s;
  }
  const std::string per = std::to_string(per_array) + "u";
  std::string store = "fn store_attributes(i: u32, a: PointAttributes) {\n    let j = i % " + per +
                      ";\n    switch (i / " + per + ") {\n";
  std::string load = "fn load_attributes(i: u32) -> PointAttributes {\n    let j = i % " + per +
                     ";\n    switch (i / " + per + ") {\n";
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::string n = std::to_string(k);
    const std::string label = k + 1 < count ? "case " + n + "u" : "case " + n + "u, default";
    store += "        " + label + ": { attributes_out_" + n + "[j] = a; }\n";
    load += "        " + label + ": { return attributes_in_" + n + "[j]; }\n";
  }
  store += "    }\n}\n";
  load += "    }\n}\n";
  return s + store + load;
}

}  // namespace

async::Task<void> PointLayer::draw_gpu(const GpuContext& gpu, RenderPass& pass) {
  const PlotArea area = plot_area(view_, params_.bounds);
  if (!area.drawable()) co_return;
  const PointLayerParams& p = params_;
  PointUniforms u{};
  u.point_radius_unit_mode_x = static_cast<gpu::u32>(p.point_radius_unit_mode_x);
  u.point_radius_unit_mode_y = static_cast<gpu::u32>(p.point_radius_unit_mode_y);
  u.point_shape_mode = static_cast<gpu::u32>(p.point_shape_mode);
  // Columns past the largest data texture have already ended the call, so n fits 32 bits.
  const auto n = static_cast<std::uint32_t>(p.position_x.size());
  u.point_count = n;
  WGPUDevice device = gpu.device.get();
  WGPUQueue queue = gpu.queue.get();
  // The order of preparation decides the binding indices the shader text refers to.
  PrimitiveBindings bindings;
  const ColumnTypes types = bind_columns(bindings, device, queue,
                                         {{p.position_x, "X Coordinates Texture", "x_coords"},
                                          {p.position_y, "Y Coordinates Texture", "y_coords"}});
  const PreparedElementStyle style = prepare_style(device, queue, p, bindings);
  u.view = view_uniforms(area, view_, p.data_unit_mode_x, p.data_unit_mode_y, p.model_matrix);
  write_style_uniforms(u, p, style);

  const gpu::DeviceLimits limits = gpu::device_limits(device);
  const auto per_array =
      static_cast<std::uint32_t>(limits.max_storage_binding_size / kPointAttributeBytes);
  const std::uint32_t arrays = std::max<std::uint32_t>(1, n / per_array + (n % per_array != 0));
  const std::uint32_t attributes_out_binding = bindings.next_binding();
  const std::uint32_t attributes_in_binding = attributes_out_binding + arrays;
  ShaderBuilder builder(embedded_wgsl("point_layer.wgsl"));
  types.inject(builder.define_library());
  style.define_modules(builder)
      .define("attribute_arrays", attribute_arrays_wgsl(arrays, per_array, attributes_out_binding,
                                                        attributes_in_binding))
      .define_u32("points_per_instance", kPointsPerInstance);
  webgpu::ShaderModule shader = create_shader_module(device, "point_layer.wgsl", std::move(builder));

  PrimitiveDraw draw = point_quads(device, queue, n);
  // Working a point's paints and filter out once (per point or per vertex) needs every texture in
  // one stage; otherwise the fragment stage looks them up and the textures stay split between the
  // stages as prepared.
  if (bindings.entries().size() > limits.max_sampled_textures_per_shader_stage) {
    draw.vertex_entry = "vs_paints_per_fragment";
    draw.fragment_entry = "fs_paints_per_fragment";
  } else if (n < kMinPointsForAttributePass || arrays > kMaxAttributeArrays) {
    // A layer too large for the attribute arrays keeps to one draw and works per vertex.
    bindings.show_to(WGPUShaderStage_Vertex);
  } else {
    // The pass is submitted on its own, and a command buffer the implementation rejects must not
    // reach the queue: what its objects and commands do wrong ends the call here.
    webgpu::ErrorScope scope(device);
    const webgpu::Buffer record = gpu::uniform_buffer(device, queue, u, "Uniform Buffer");
    std::vector<webgpu::Buffer> attributes;
    for (std::uint32_t k = 0; k < arrays; ++k) {
      const std::uint32_t records = std::min(per_array, n - k * per_array);
      attributes.push_back(gpu::create_buffer(device, WGPUBufferUsage_Storage,
                                              std::uint64_t{records} * kPointAttributeBytes,
                                              "Point Attributes"));
    }
    gpu::BindSet inputs;
    inputs.uniform_buffer(record, WGPUShaderStage_Compute);
    for (const auto& e : bindings.entries()) {
      inputs.texture(e.view, e.sample_type, WGPUShaderStage_Compute);
    }
    for (std::uint32_t k = 0; k < arrays; ++k) {
      inputs.storage_buffer(attributes[k], WGPUShaderStage_Compute, false, WGPU_WHOLE_SIZE, 0,
                            attributes_out_binding + k);
    }
    const gpu::BuiltBindSet compute_set =
        inputs.build(device, "PointLayer Attributes BGL", "PointLayer Attributes BG");
    const gpu::BuiltComputePipeline compute =
        gpu::ComputePipelineBuilder(shader)
            .entry_point("cs_attributes")
            .bind_group_layout(compute_set.layout)
            .labels("PointLayer Attributes PLD", "PointLayer Attributes Pipeline")
            .build(device);
    // The queue runs this submission before the call's render pass, submitted later.
    const webgpu::Api& a = webgpu::api_ref();
    webgpu::CommandEncoder encoder(a.DeviceCreateCommandEncoder(device, nullptr));
    const std::uint32_t groups = std::min(gpu::workgroups_for(n, kAttributeWorkgroupSize),
                                          limits.max_compute_workgroups_per_dimension);
    gpu::dispatch(encoder.get(), compute, {compute_set.group}, {groups, 1, 1},
                  "PointLayer Attributes Pass");
    gpu::submit(gpu, encoder.get(), scope);

    draw.vertex_entry = "vs_attributes";
    draw.fragment_entry = "fs_attributes";
    for (std::uint32_t k = 0; k < arrays; ++k) {
      draw.storage.push_back({attributes_in_binding + k, std::move(attributes[k]),
                              WGPUShaderStage_Vertex | WGPUShaderStage_Fragment});
    }
    record_primitive_draw(gpu, pass, area, PrimitiveLabels{"PointLayer BGL", "PointLayer BG"},
                          PrimitiveRecord{record, false}, PrimitiveBindings{}, std::move(shader),
                          draw);
    co_return;
  }
  record_primitive_draw(gpu, pass, area, PrimitiveLabels{"PointLayer BGL", "PointLayer BG"},
                        uniform_record(gpu, u), bindings, std::move(shader), draw);
  co_return;
}

// ---- SVG draw ------------------------------------------------------------------------------------

async::Task<void> PointLayer::draw_svg(SvgContext& svg) {
  const PointLayerParams& p = params_;
  const PlotArea area = plot_area(view_, p.bounds);
  const float h = area.height;
  const PlotMapping map(view_, area, p.data_unit_mode_x, p.data_unit_mode_y, p.model_matrix);
  const CpuElementStyle style(p);

  const std::size_t n = p.position_x.size();
  std::vector<two::TwoElement> children;
  children.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!style.included(i)) continue;
    const bool sel = style.selected(i);
    const glm::vec2 pos = map.position(p.position_x.get_f32(i), p.position_y.get_f32(i));
    // Sizes in data units are averaged over the two axes.
    const float radius = map.pixels(style.point_radius(i, sel), p.point_radius_unit_mode_x);
    const CpuPaint fill = style.fill(i, sel);
    std::optional<CpuStroke> outline = style.stroke(i, sel);
    if (outline) outline->width = map.pixels(outline->width, p.stroke_width_unit_mode);
    const float s = outline ? outline->width : 0.0f;

    const double cx = pos.x;
    const double cy = static_cast<double>(h - pos.y);
    // An outline at least as wide as the diameter covers the whole point on the GPU; SVG would
    // shrink the shape to nothing, so the point is written as a full shape in the stroke colour.
    if (outline && s > 0.0f && s >= 2.0f * radius) {
      if (p.point_shape_mode == PointShapeMode::Circle) {
        two::TwoCircle c;
        c.cx = cx;
        c.cy = cy;
        c.r = std::max(radius, 0.0f);
        set_svg_paints(c, outline->paint, std::nullopt);
        children.emplace_back(c);
      } else {
        two::TwoRect q;
        q.x = cx - radius;
        q.y = cy - radius;
        q.width = q.height = std::max(2.0f * radius, 0.0f);
        set_svg_paints(q, outline->paint, std::nullopt);
        children.emplace_back(q);
      }
      continue;
    }
    if (p.point_shape_mode == PointShapeMode::Circle) {
      two::TwoCircle c;
      c.cx = cx;
      c.cy = cy;
      c.r = std::max(radius - s / 2.0f, 0.0f);
      set_svg_paints(c, fill, outline);
      children.emplace_back(c);
    } else {
      two::TwoRect q;
      q.x = static_cast<double>(pos.x - radius + s / 2.0f);
      q.y = static_cast<double>(h - pos.y - radius + s / 2.0f);
      q.width = q.height = std::max(2.0f * radius - s, 0.0f);
      set_svg_paints(q, fill, outline);
      children.emplace_back(q);
    }
  }
  add_layer_group(svg, area, p.layer_id, std::move(children));
  co_return;
}

// ---- Pick ----------------------------------------------------------------------------------------

std::optional<LayerPickingResult> PointLayer::pick(float screen_x, float screen_y,
                                                   std::optional<DataCoord> data_coord) {
  const PointLayerParams& p = params_;
  const std::size_t n = p.position_x.size();
  if (n == 0) return std::nullopt;
  NearestElement nearest;
  // Whole columns as 32-bit floats (views for Float32 columns), the values get_f32 would give.
  const NumericData::F32 x = p.position_x.as_f32();
  const NumericData::F32 y = p.position_y.as_f32();

  if (p.data_unit_mode_x == UnitsMode::Data && p.data_unit_mode_y == UnitsMode::Data) {
    const std::optional<glm::vec2> m =
        pick_data_cursor(view_, p.bounds, p.model_matrix, p.data_unit_mode_x, p.data_unit_mode_y,
                         screen_x, screen_y, data_coord);
    if (!m) return std::nullopt;
    for (std::size_t i = 0; i < n; ++i) {
      if (!cpu_is_included(p.filtering_criteria, i)) continue;
      const float dx = x[i] - m->x;
      const float dy = y[i] - m->y;
      nearest.offer(i, dx * dx + dy * dy);
    }
  } else {
    const PlotArea area = plot_area(view_, p.bounds);
    const float ys = screen_y - area.bottom;
    if (ys < 0.0f || ys > area.height) return std::nullopt;
    const float xs = screen_x - area.left;
    if (xs < 0.0f || xs > area.width) return std::nullopt;
    const PlotMapping map(view_, area, p.data_unit_mode_x, p.data_unit_mode_y, p.model_matrix);
    for (std::size_t i = 0; i < n; ++i) {
      if (!cpu_is_included(p.filtering_criteria, i)) continue;
      const glm::vec2 pos = map.position(x[i], y[i]);
      const float dy = pos.y - ys;
      const float dx = pos.x - xs;
      nearest.offer(i, dy * dy + dx * dx);
    }
  }

  const std::optional<std::size_t> best = nearest.index();
  if (!best) return std::nullopt;
  return picked_element(p.layer_id, *best, {{"x", p.position_x}, {"y", p.position_y}});
}

}  // namespace vorla
