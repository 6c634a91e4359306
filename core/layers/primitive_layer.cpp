/*
 * Turns view settings, margins and columns into what a layer needs to draw on the GPU, write SVG
 * and answer picks. The plot area is computed first, and its width and height feed the uniforms,
 * the viewport and scissor, and the SVG mapping, so the outputs agree on geometry. For a GPU draw,
 * textures are collected in binding order while the shader is prepared, then the record buffer,
 * textures and storage are bound in that same order, and the draw is issued once or once per clip
 * rectangle. Picking goes the other way, from the screen back through the model matrix to column
 * values.
 */
#include "core/layers/primitive_layer.hpp"

#include <algorithm>
#include <cmath>

#include "core/gpu/bind_set.hpp"
#include "core/picking_geometry.hpp"
#include "core/positioning.hpp"
#include "core/shading_text.hpp"
#include "core/two/svg.hpp"
#include "core/validate_len.hpp"
#include "core/viewport.hpp"
#include "platform/failure.hpp"

namespace vorla {

using namespace webgpu;

// ---- Plot area -----------------------------------------------------------------------------------

PlotArea plot_area(const ViewParams& view, const std::optional<MarginParams>& bounds) {
  // The layer's bounds replace the view's margins as a whole, not side by side: bounds that set
  // just the left margin leave the other three at 0, whatever the view says.
  const std::optional<MarginParams>& chosen = bounds ? bounds : view.margins;
  const MarginParams m = chosen.value_or(MarginParams{});
  PlotArea a;
  a.left = m.margin_left.value_or(0.0f);
  a.right = m.margin_right.value_or(0.0f);
  a.top = m.margin_top.value_or(0.0f);
  a.bottom = m.margin_bottom.value_or(0.0f);
  // The two margins are summed in 64 bits, the difference taken in 32: the GPU uniforms, the SVG
  // and the picks all see this one W and H.
  a.width = static_cast<float>(view.width) -
            static_cast<float>(static_cast<double>(a.left) + static_cast<double>(a.right));
  a.height = static_cast<float>(view.height) -
             static_cast<float>(static_cast<double>(a.top) + static_cast<double>(a.bottom));
  // Width and height are not held above zero. A view 100 wide with margins of 80 and 40 gives a
  // width of -20, which set_plot_area_viewport later turns into a skipped draw.
  return a;
}

// ---- Construction --------------------------------------------------------------------------------

void check_column_len(const NumericData& column, std::string_view key, std::string_view first_key,
                      std::size_t n) {
  const std::size_t len = column.size();
  assert_len_eq(len, n, shading_text::cat(key, " has length ", len, " but ", first_key,
                                          " has length ", n));
}

// A data-unit stroke is accepted when both axes are in data units; a single pixel or normalized
// axis is enough to throw. Other stroke units pass whatever the axes use.
void check_stroke_width_unit(UnitsMode stroke_width_unit_mode, UnitsMode data_unit_mode_x,
                             UnitsMode data_unit_mode_y, std::string_view key) {
  if (stroke_width_unit_mode == UnitsMode::Data &&
      (data_unit_mode_x != UnitsMode::Data || data_unit_mode_y != UnitsMode::Data)) {
    throw Failure(shading_text::cat(
        key, " cannot be 'data' when data_unit_mode is 'pixels' or 'normalized'"));
  }
}

// ---- Model matrix --------------------------------------------------------------------------------

std::optional<glm::mat4> optional_model_matrix(const std::optional<std::array<float, 16>>& numbers) {
  // Absence is kept rather than turned into an identity matrix, so the mapping and picking code
  // can tell that there is no model transform. The uniforms use matrix_or_identity instead,
  // because a shader field must hold some matrix.
  if (!numbers) return std::nullopt;
  return matrix_from_numbers(*numbers);
}

// ---- Uniforms ------------------------------------------------------------------------------------

ViewUniforms view_uniforms(const PlotArea& area, const ViewParams& view, UnitsMode data_unit_mode_x,
                           UnitsMode data_unit_mode_y,
                           const std::optional<std::array<float, 16>>& model_matrix) {
  ViewUniforms u{};
  // The size is that of the plot area inside the margins, not of the whole view, and matches the
  // viewport in which the shader's output lands.
  u.layer_size = gpu::vec2f(area.width, area.height);
  u.camera_view = matrix_or_identity(view.camera_view);
  u.data_unit_mode_x = static_cast<gpu::u32>(data_unit_mode_x);
  u.data_unit_mode_y = static_cast<gpu::u32>(data_unit_mode_y);
  u.aspect_ratio_mode = static_cast<gpu::u32>(view.aspect_ratio_mode);
  u.aspect_ratio_alignment_mode = static_cast<gpu::u32>(view.aspect_ratio_alignment_mode);
  u.model_matrix = matrix_or_identity(model_matrix);
  return u;
}

// The target is const yet assigned through: its members refer to fields stored elsewhere, so the
// values land in the caller's uniform record.
void write_color_uniforms(const ColorUniforms& at, const PreparedColorMode& color) {
  at.mode = color.shader_mode;
  at.color = color.color;
  at.reverse = color.reverse;
  at.domain = color.domain;
}

// ---- Bindings ------------------------------------------------------------------------------------

void PrimitiveBindings::add_texture(TextureView view, WGPUTextureSampleType sample_type,
                                    WGPUShaderStage visibility) {
  // The order of calls matters: entries are bound in the order they were added, so a texture must
  // be added in the place its shader declaration expects.
  entries_.push_back(Entry{std::move(view), sample_type, visibility});
}

void PrimitiveBindings::add_textures(const std::vector<PreparedColorTexture>& textures,
                                     WGPUShaderStage visibility) {
  for (const auto& t : textures) add_texture(t.view, t.sample_type, visibility);
}

// An absent texture takes no entry, so whatever is added next moves up into its place; the shader
// text must leave out the declaration in the same case.
void PrimitiveBindings::add_texture(const std::optional<PreparedColorTexture>& texture,
                                    WGPUShaderStage visibility) {
  if (texture) add_texture(texture->view, texture->sample_type, visibility);
}

ShaderBuilder& ColumnTypes::inject(ShaderBuilder& builder) const {
  for (const auto& [name, type] : types_) builder.inject_dtype(name, type);
  return builder;
}

// Columns are bound in list order. The one texture kind decides both the sample type in the layout
// and the scalar type handed to the shader; WebGPU rejects a pipeline in which the two disagree,
// so they must keep coming from the same value.
ColumnTypes bind_columns(PrimitiveBindings& bindings, WGPUDevice device, WGPUQueue queue,
                         std::initializer_list<ColumnTexture> columns, WGPUShaderStage stages) {
  ColumnTypes types;
  for (const ColumnTexture& c : columns) {
    const DataTexture texture = create_data_texture(c.column, device, queue, c.label);
    bindings.add_texture(texture.view, sample_type_of(texture.kind), stages);
    types.add(c.name, scalar_type_of(texture.kind));
  }
  return types;
}

PreparedPrimitiveCriteria prepare_primitive_criteria(WGPUDevice device, WGPUQueue queue,
                                                     const CriteriaList& filtering,
                                                     const CriteriaList& selection,
                                                     PrimitiveBindings& bindings,
                                                     WGPUShaderStage filtering_stages,
                                                     WGPUShaderStage selection_stages) {
  PreparedPrimitiveCriteria out;
  out.filtering = prepare_emphasis_criteria(device, queue, filtering, "is_filtered_in",
                                            "filter_data", bindings.next_binding());
  bindings.add_textures(out.filtering.textures, filtering_stages);
  // The next binding is read again here, after the filtering textures were added. If filtering
  // started at 3 and brought two textures, selection starts at 5; reading it earlier would give
  // both sets the same numbers.
  out.selection = prepare_emphasis_criteria(device, queue, selection, "is_selected_in",
                                            "select_data", bindings.next_binding());
  bindings.add_textures(out.selection.textures, selection_stages);
  return out;
}

// ---- Viewport and scissor ------------------------------------------------------------------------

namespace {

// Truncation toward zero into 0..2^32-1 (NaN gives 0).
std::uint32_t to_u32_saturating(double v) {
  // Written as a negated comparison so that NaN, for which every comparison is false, also ends
  // here. Converting a negative, NaN or too large double to an unsigned integer is undefined in
  // C++, hence both guards before the cast.
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

}  // namespace

ScissorRect clamped_scissor(const PlotArea& area, std::uint32_t target_width,
                            std::uint32_t target_height) {
  // The area's own rectangle, as whole pixels, then cut to the target: a scissor past the target
  // is refused by WebGPU, and one for a negative margin must not start left of the canvas.
  auto axis = [](float start, float size, std::uint32_t limit, std::uint32_t& out_start,
                 std::uint32_t& out_size) {
    // For start 750.9, size 100 and limit 800: s is 750, the far edge 850, and the result starts
    // at 750 with size 50. A start of 900 is cut to 800 and gets size 0.
    const std::uint32_t s = to_u32_saturating(start);
    const std::uint32_t n = to_u32_saturating(size);
    // A negative start moves the far edge in by the part of the area left of the canvas.
    double far = static_cast<double>(s) + n;
    // For start -20.5 and size 100.7, s is 0 and n is 100, so the far edge becomes -20 + 100 = 80
    // and the result covers 0 to 80. An area wholly left of the canvas gives 0 and thus an empty
    // scissor.
    if (start < 0.0f) far = std::max(0.0, std::trunc(static_cast<double>(start)) + n);
    out_start = std::min(s, limit);
    out_size = static_cast<std::uint32_t>(
        std::max(0.0, std::min(far, static_cast<double>(limit)) - out_start));
  };
  ScissorRect r;
  axis(area.left, area.width, target_width, r.x, r.width);
  axis(area.top, area.height, target_height, r.y, r.height);
  return r;
}

// ---- Draw ----------------------------------------------------------------------------------------

bool set_plot_area_viewport(WGPUDevice device, RenderPass& pass, const PlotArea& area) {
  // The viewport keeps the plot area's own mapping (WebGPU accepts viewports reaching past the
  // target within twice the largest texture side); the scissor keeps fragments on the target.
  const auto limit = static_cast<float>(max_texture_side(device));
  // With a largest texture side of 8192, the origin is held within -16384 to 16383, and the size
  // is then cut so that origin plus size stays at or below 16383. The size depends on the clamped
  // origin, so the origin must come first.
  const float vx = std::clamp(area.left, -2.0f * limit, 2.0f * limit - 1.0f);
  const float vy = std::clamp(area.top, -2.0f * limit, 2.0f * limit - 1.0f);
  const float vw = std::min(area.width, std::min(limit, 2.0f * limit - 1.0f - vx));
  const float vh = std::min(area.height, std::min(limit, 2.0f * limit - 1.0f - vy));
  const ScissorRect scissor = clamped_scissor(area, pass.target_width, pass.target_height);
  // False means that nothing is visible and that neither viewport nor scissor was set, so the
  // caller must not draw. The negated comparisons also catch a NaN size.
  if (scissor.width == 0 || scissor.height == 0 || !(vw > 0.0f) || !(vh > 0.0f)) return false;
  const Api& a = api_ref();
  a.RenderPassEncoderSetViewport(pass.encoder, vx, vy, vw, vh, 0.0f, 1.0f);
  a.RenderPassEncoderSetScissorRect(pass.encoder, scissor.x, scissor.y, scissor.width,
                                    scissor.height);
  return true;
}

// Builds the bind group and pipeline, hands them to the pass to keep, then sets the state and
// draws. The shader must declare its bindings in the order used here: the record, then the
// textures, with storage buffers at their own stated numbers.
void record_primitive_draw(const GpuContext& gpu, RenderPass& pass, const PlotArea& area,
                           const PrimitiveLabels& labels, PrimitiveRecord record,
                           const PrimitiveBindings& bindings, ShaderModule shader,
                           const PrimitiveDraw& draw) {
  const Api& a = api_ref();
  WGPUDevice device = gpu.device.get();

  gpu::BindSet set;
  constexpr WGPUShaderStage kBoth = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
  // The record goes in first, ahead of the textures, either as read-only storage or as a uniform;
  // the shader's declaration must use the matching address space.
  if (record.read_only_storage) {
    set.storage_buffer(std::move(record.buffer), kBoth, true);
  } else {
    set.uniform_buffer(std::move(record.buffer), kBoth);
  }
  for (const auto& e : bindings.entries()) set.texture(e.view, e.sample_type, e.visibility);
  for (const auto& s : draw.storage) {
    set.storage_buffer(s.buffer, s.visibility, true, WGPU_WHOLE_SIZE, 0, s.binding);
  }
  // The pass owns what it keeps, so the objects outlive this call. The reference is used again
  // below, after more objects have been kept, so keeping another object must not move earlier
  // ones.
  const gpu::BuiltBindSet& group =
      pass.objects.keep(set.build(device, labels.bind_group_layout, labels.bind_group));

  gpu::RenderPipelineBuilder builder(std::move(shader));
  // WebGPU needs the index format in the pipeline for an indexed triangle strip, where it fixes
  // the value that restarts the strip. Other topologies and unindexed draws must leave it
  // undefined.
  builder.entry_points(draw.vertex_entry, draw.fragment_entry)
      .bind_group_layout(group.layout)
      .topology(draw.topology,
                draw.index && draw.topology == WGPUPrimitiveTopology_TriangleStrip
                    ? draw.index->format
                    : WGPUIndexFormat_Undefined)
      .labels(labels.pipeline_layout, labels.pipeline);
  for (const auto& layout : draw.vertex_layouts) builder.vertex_buffer(layout);
  const gpu::BuiltRenderPipeline& pipeline = pass.objects.keep(builder.build(device));
  for (const auto& b : draw.vertex_buffers) pass.objects.keep(b);
  if (draw.index) pass.objects.keep(draw.index->buffer);

  if (!set_plot_area_viewport(device, pass, area)) return;
  a.RenderPassEncoderSetPipeline(pass.encoder, pipeline.pipeline.get());
  a.RenderPassEncoderSetBindGroup(pass.encoder, 0, group.group.get(), 0, nullptr);
  // Buffer k goes to slot k, so the buffers must be listed in the same order as the vertex layouts
  // given to the pipeline.
  for (std::size_t k = 0; k < draw.vertex_buffers.size(); ++k) {
    a.RenderPassEncoderSetVertexBuffer(pass.encoder, static_cast<std::uint32_t>(k),
                                       draw.vertex_buffers[k].get(), 0, WGPU_WHOLE_SIZE);
  }
  if (draw.instance_count == 0) return;
  if (draw.index) {
    if (draw.index->count == 0) return;
    a.RenderPassEncoderSetIndexBuffer(pass.encoder, draw.index->buffer.get(), draw.index->format, 0,
                                      WGPU_WHOLE_SIZE);
  }
  auto issue_draw = [&] {
    if (draw.index) {
      a.RenderPassEncoderDrawIndexed(pass.encoder, draw.index->count, draw.instance_count, 0, 0, 0);
    } else {
      a.RenderPassEncoderDraw(pass.encoder, draw.vertex_count, draw.instance_count, 0, 0);
    }
  };
  // Without a clip list, the scissor already set for the plot area applies. A list that is present
  // but empty draws nothing.
  if (!pass.clip) {
    issue_draw();
    return;
  }
  // One draw per clip rectangle within the area's scissor: the rectangles do not overlap, so no
  // pixel is blended twice.
  const ScissorRect s = clamped_scissor(area, pass.target_width, pass.target_height);
  // Each rectangle is intersected with the area's scissor, in 64 bits so that x plus width cannot
  // wrap. With a scissor covering 50 to 450, a rectangle from 0 to 100 becomes 50 to 100.
  for (const PixelRect& r : *pass.clip) {
    const std::int64_t x0 = std::max<std::int64_t>(r.x0, s.x);
    const std::int64_t y0 = std::max<std::int64_t>(r.y0, s.y);
    const std::int64_t x1 = std::min<std::int64_t>(r.x1, std::int64_t{s.x} + s.width);
    const std::int64_t y1 = std::min<std::int64_t>(r.y1, std::int64_t{s.y} + s.height);
    // Skipping empty overlaps also keeps the differences below positive before they are cast to
    // unsigned.
    if (x1 <= x0 || y1 <= y0) continue;
    // This replaces the area's scissor and stays in force after the loop, so a later draw on the
    // same pass must set its own, as set_plot_area_viewport does.
    a.RenderPassEncoderSetScissorRect(
        pass.encoder, static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0),
        static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0));
    issue_draw();
  }
}

// ---- SVG -----------------------------------------------------------------------------------------

PlotMapping::PlotMapping(const ViewParams& view, const PlotArea& area, UnitsMode data_unit_mode_x,
                         UnitsMode data_unit_mode_y,
                         const std::optional<std::array<float, 16>>& model_matrix)
    : camera_(matrix_or_identity(view.camera_view)),
      model_(optional_model_matrix(model_matrix)),
      fit_(view.aspect_ratio_mode),
      alignment_(view.aspect_ratio_alignment_mode),
      mode_x_(data_unit_mode_x),
      mode_y_(data_unit_mode_y),
      width_(area.width),
      height_(area.height) {}

glm::vec2 PlotMapping::position(float x, float y) const {
  return get_point_position(camera_, mode_x_, mode_y_, fit_, alignment_, model_, x, y, width_,
                            height_);
}

glm::vec2 PlotMapping::size(float x, float y) const {
  return get_point_size(camera_, mode_x_, mode_y_, fit_, alignment_, model_, x, y, width_,
                        height_);
}

// Normalized lengths scale with the height alone: 0.1 in an area 400 high is 40 pixels, however
// wide it is. Pixel lengths come back unchanged.
float PlotMapping::pixels(float value, UnitsMode unit, Extent extent) const {
  if (unit == UnitsMode::Normalized) return value * height_;
  if (unit == UnitsMode::Data) {
    // Both axes are treated as data units here, whatever modes the positions use.
    const glm::vec2 s = get_point_size(camera_, UnitsMode::Data, UnitsMode::Data, fit_, alignment_,
                                       model_, value, value, width_, height_);
    if (extent == Extent::Vertical) return std::fabs(s.y);
    // One length has to stand for two axis scales, so their mean is taken: a value mapped to 30 by
    // -10 gives 20, or 10 when the vertical extent is asked for. The absolute values keep a
    // flipped axis from cancelling the other.
    return (std::fabs(s.x) + std::fabs(s.y)) / 2.0f;
  }
  return value;
}

// ---- SVG group -----------------------------------------------------------------------------------

void add_layer_group(SvgContext& svg, const PlotArea& area, const std::string& layer_id,
                     std::vector<two::TwoElement> children) {
  two::TwoGroup group;
  group.translate = std::pair<double, double>(area.left, area.top);
  // The clip rectangle starts at 0, 0 because the group is already translated to the area's
  // corner; the children's coordinates count from that corner too.
  group.clip_rect = two::ClipRect{0.0, 0.0, area.width, area.height};
  group.children = std::move(children);
  group.id = layer_id;
  std::vector<two::TwoElement> one;
  one.push_back(std::move(group));
  two::update_svg(svg, one);
}

// ---- Pick ----------------------------------------------------------------------------------------

std::optional<glm::vec2> pick_model_position(const ViewParams& view,
                                             const std::optional<MarginParams>& bounds,
                                             const std::optional<std::array<float, 16>>& model,
                                             float screen_x, float screen_y,
                                             std::optional<DataCoord> data_coord) {
  data_coord =
      layer_pick_coord(view.geometry(), bounds, screen_x, screen_y, std::move(data_coord));
  if (!data_coord) return std::nullopt;
  // This throws if the coordinate is of another kind than TwoD, so a caller that may hold one must
  // test it first, as pick_data_cursor does.
  const TwoD c = std::get<TwoD>(*data_coord);
  // Columns hold values from before the model matrix, so the cursor is taken back through it to be
  // comparable with them.
  return unapply_model_matrix(optional_model_matrix(model), c.x, c.y);
}

std::optional<glm::vec2> pick_data_cursor(const ViewParams& view,
                                          const std::optional<MarginParams>& bounds,
                                          const std::optional<std::array<float, 16>>& model,
                                          UnitsMode data_unit_mode_x, UnitsMode data_unit_mode_y,
                                          float screen_x, float screen_y,
                                          std::optional<DataCoord> data_coord) {
  if (data_unit_mode_x != UnitsMode::Data || data_unit_mode_y != UnitsMode::Data) {
    return std::nullopt;
  }
  // A missing coordinate is let through, since the next step can still work from the screen
  // position; one of another kind counts as a miss.
  if (data_coord && !std::holds_alternative<TwoD>(*data_coord)) return std::nullopt;
  return pick_model_position(view, bounds, model, screen_x, screen_y, data_coord);
}

// The index must be valid for each listed column, as it is used to format them all. Values are
// stored as text, and a column keyed "index" would replace the element number written first.
LayerPickingResult picked_element(const std::string& layer_id, std::size_t index,
                                  std::initializer_list<PickedColumn> columns) {
  LayerPickingResult result;
  result.layer_id = layer_id;
  result.info["index"] = std::to_string(index);
  for (const PickedColumn& c : columns) result.info[std::string(c.key)] = c.column.format_element(index);
  return result;
}

}  // namespace vorla
