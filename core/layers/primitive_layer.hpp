#pragma once
// The frame the primitive layers (points, lines, rectangles, bitmaps) share: the plot area they
// draw and pick in, the registered constructor, the GPU draw set-up (uniform buffer, bind group,
// blended pipeline, viewport and scissor, one instanced quad per element), the clipped SVG group,
// and the nearest-element rule of their picks.
//
// A layer's GPU draw goes:
//   PlotArea area = plot_area(view_, params_.bounds);
//   if (!area.drawable()) co_return;                 // nothing is recorded for an empty area
//   PrimitiveBindings b;                             // binding 0 is the uniform record
//   b.add_texture(x_texture, WGPUShaderStage_Vertex) ... b.add_textures(prepared.textures, ...);
//   PointUniforms u{};                               // the shader's struct, core/gpu records
//   u.view = view_uniforms(area, view_, ...); u.point_shape_mode = ...; ...
//   record_primitive_draw(gpu, pass, area, labels, uniform_record(gpu, u), b, shader,
//                         instanced_quads(n));
// The pass keeps what the draw created until the call's submission.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <nlohmann/json.hpp>

#include "core/cache.hpp"
#include "core/gpu/buffers.hpp"
#include "core/gpu/render_pipeline.hpp"
#include "core/gpu/uniform_record.hpp"
#include "core/color_mode.hpp"
#include "core/emphasis_mode.hpp"
#include "core/numeric_data.hpp"
#include "core/render_traits.hpp"
#include "core/scalar_mode.hpp"
#include "core/shader_modules.hpp"
#include "core/shading_text.hpp"
#include "core/two/shapes.hpp"
#include "platform/read/read.hpp"
#include "platform/webgpu/handle.hpp"

namespace vorla {

// ---- Plot area -----------------------------------------------------------------------------------

// The canvas less the layer's margins: its own `bounds` when given, else the view's (an absent
// side counts as 0). `width` and `height` may be zero, negative or NaN for margins that eat the
// canvas.
struct PlotArea {
  float left = 0, right = 0, top = 0, bottom = 0;
  float width = 0, height = 0;

  // A degenerate area draws nothing (NaN included).
  bool drawable() const { return width > 0.0f && height > 0.0f; }
};
PlotArea plot_area(const ViewParams& view, const std::optional<MarginParams>& bounds);

// ---- Layer ---------------------------------------------------------------------------------------

// A layer drawn from its parameters alone: it keeps the view it was built with and its parameters,
// and has nothing to load.
template <class Params>
class PrimitiveLayer : public PreparedAndDraw {
 public:
  const Params& params() const { return params_; }
  // Counts the SVG elements the layer will write (one per element) before anything is drawn.
  async::Task<PrepareResult> prepare(const GpuContext*) override {
    std::uint64_t n = 1;
    if constexpr (requires { params_.position_x.size(); }) n = params_.position_x.size();
    else if constexpr (requires { params_.position_x0.size(); }) n = params_.position_x0.size();
    else if constexpr (requires { params_.source_position_x.size(); }) n = params_.source_position_x.size();
    charge_work(view_.work.get(), shading_text::cat("its ", n, " elements"), Work{.elements = n});
    co_return 0;
  }

 protected:
  PrimitiveLayer(ViewParams view, Params params)
      : view_(std::move(view)), params_(std::move(params)) {}

  ViewParams view_;
  Params params_;
};

// ---- Registered constructor ----------------------------------------------------------------------

// Reads the parameters (ending the call with the unwrap wrapping of the reader's message), copies
// the view and builds the layer with `Layer::create(view, params)`, which checks its invariants.
template <class Layer, class Params>
LayerPtr construct_primitive_layer(nlohmann::ordered_json layer_params, const ViewParams& view) {
  Params params = read::unwrap_json<Params>(layer_params);
  return Layer::create(view.clone(), std::move(params));
}

// Every coordinate column after the first has the first one's length; the first broken rule ends
// the call with "<key> has length <len> but <first_key> has length <n>".
void check_column_len(const NumericData& column, std::string_view key, std::string_view first_key,
                      std::size_t n);

// A width in data units needs one data-to-pixel scale, so it asks for both axes in data units;
// else ends the call with "<key> cannot be 'data' when data_unit_mode is 'pixels' or 'normalized'".
void check_stroke_width_unit(UnitsMode stroke_width_unit_mode, UnitsMode data_unit_mode_x,
                             UnitsMode data_unit_mode_y, std::string_view key);

// ---- Model matrix --------------------------------------------------------------------------------

// The layer's model matrix for positioning, which takes an absent one as the identity.
std::optional<glm::mat4> optional_model_matrix(const std::optional<std::array<float, 16>>& numbers);

// ---- GPU draw ------------------------------------------------------------------------------------

// The view's part of a layer's uniform record, first in it: the plot area's size, the camera, the
// data units of the two axes, the aspect-ratio fit and the model matrix. The shaders declare it
// with "{{view_uniforms}}" (view_uniforms.wgsl) at the start of their uniform struct.
struct ViewUniforms {
  gpu::vec2f layer_size;
  gpu::mat4x4f camera_view;
  gpu::u32 data_unit_mode_x;
  gpu::u32 data_unit_mode_y;
  gpu::u32 aspect_ratio_mode;
  gpu::u32 aspect_ratio_alignment_mode;
  gpu::mat4x4f model_matrix;
};
static_assert(offsetof(ViewUniforms, camera_view) == 16);
static_assert(offsetof(ViewUniforms, data_unit_mode_x) == 80);
static_assert(offsetof(ViewUniforms, aspect_ratio_alignment_mode) == 92);
static_assert(offsetof(ViewUniforms, model_matrix) == 96);
static_assert(sizeof(ViewUniforms) == 160);

ViewUniforms view_uniforms(const PlotArea& area, const ViewParams& view, UnitsMode data_unit_mode_x,
                           UnitsMode data_unit_mode_y,
                           const std::optional<std::array<float, 16>>& model_matrix);

// The four uniforms of a prepared colour mode, wherever the record keeps them.
struct ColorUniforms {
  gpu::u32& mode;
  gpu::vec4f& color;
  gpu::u32& reverse;
  gpu::vec2f& domain;
};
void write_color_uniforms(const ColorUniforms& at, const PreparedColorMode& color);

// The textures of a layer's bind group after its record (binding 0), in binding order.
class PrimitiveBindings {
 public:
  struct Entry {
    webgpu::TextureView view;
    WGPUTextureSampleType sample_type;
    WGPUShaderStage visibility;
  };

  // The binding index the next texture gets (the first is 1).
  std::uint32_t next_binding() const { return static_cast<std::uint32_t>(entries_.size()) + 1; }
  void add_texture(webgpu::TextureView view, WGPUTextureSampleType sample_type,
                   WGPUShaderStage visibility);
  void add_textures(const std::vector<PreparedColorTexture>& textures, WGPUShaderStage visibility);
  void add_texture(const std::optional<PreparedColorTexture>& texture, WGPUShaderStage visibility);
  const std::vector<Entry>& entries() const { return entries_; }
  // Offers every texture bound so far to `stages` alone.
  void show_to(WGPUShaderStage stages) {
    for (Entry& e : entries_) e.visibility = stages;
  }

  // Prepares one mode at the next binding (`prepare(device, queue, mode, binding)`) and adds its
  // textures, read by `stages`: the order of these calls is the order of the bindings.
  template <class Prepare, class Mode>
  auto bind(WGPUShaderStage stages, Prepare prepare, WGPUDevice device, WGPUQueue queue,
            const Mode& mode) {
    auto prepared = prepare(device, queue, mode, next_binding());
    if constexpr (requires { prepared.textures; }) {
      add_textures(prepared.textures, stages);
    } else {
      add_texture(prepared.texture, stages);
    }
    return prepared;
  }

 private:
  std::vector<Entry> entries_;
};

// A column a layer reads in its shaders: uploaded as a data texture labelled `label`, declared in
// the shader text as `name` with the placeholder "{{<name>_dtype}}" for its texel type.
struct ColumnTexture {
  const NumericData& column;
  std::string_view label;
  std::string_view name;
};
// The texel types of bound columns, for the shader text.
class ColumnTypes {
 public:
  void add(std::string_view name, ScalarType type) { types_.emplace_back(name, type); }
  ShaderBuilder& inject(ShaderBuilder& builder) const;

 private:
  std::vector<std::pair<std::string_view, ScalarType>> types_;
};
// Uploads the columns in order and binds each at the next binding, read by `stages`.
ColumnTypes bind_columns(PrimitiveBindings& bindings, WGPUDevice device, WGPUQueue queue,
                         std::initializer_list<ColumnTexture> columns,
                         WGPUShaderStage stages = WGPUShaderStage_Vertex);

// The outline width of a layer whose outline is optional: an absent width is a uniform 0, no
// outline (the stroke helper's own default would be 1).
inline std::optional<SizeMode> width_or_no_outline(const std::optional<SizeMode>& width) {
  return width ? width : std::optional<SizeMode>(SizeMode{UniformSize{0.0f}});
}

// The filtering and then the selection criteria of a layer, given the next bindings in that order
// and visible to the stages given for each (the fragment stage usually reads the filter, both
// stages the selection: a background element's size is known per vertex). Layers prepare them
// after all their other textures.
struct PreparedPrimitiveCriteria {
  PreparedEmphasisCriteria filtering;
  PreparedEmphasisCriteria selection;
};
PreparedPrimitiveCriteria prepare_primitive_criteria(WGPUDevice device, WGPUQueue queue,
                                                     const CriteriaList& filtering,
                                                     const CriteriaList& selection,
                                                     PrimitiveBindings& bindings,
                                                     WGPUShaderStage filtering_stages,
                                                     WGPUShaderStage selection_stages);

struct PrimitiveLabels {
  std::string_view bind_group_layout;
  std::string_view bind_group;
  std::string_view pipeline_layout = "Render Pipeline Layout";
  std::string_view pipeline = "Render Pipeline";
};

// Binding 0 of a layer's group: its uniform record, in a uniform buffer, or in a read-only storage
// buffer when the record ends in a runtime-sized array (the bitmap's channel list).
struct PrimitiveRecord {
  webgpu::Buffer buffer;
  bool read_only_storage = false;
};
template <gpu::UniformRecord Record>
PrimitiveRecord uniform_record(const GpuContext& gpu, const Record& record) {
  return {gpu::uniform_buffer(gpu.device.get(), gpu.queue.get(), record, "Uniform Buffer"), false};
}

// What one draw issues: `vertex_count` vertices (or the index buffer's indices) for each of
// `instance_count` instances. The default is the four-vertex strip quad of an instanced layer.
struct PrimitiveDraw {
  std::uint32_t instance_count = 0;
  std::uint32_t vertex_count = 4;
  WGPUPrimitiveTopology topology = WGPUPrimitiveTopology_TriangleStrip;
  std::vector<gpu::VertexBufferLayout> vertex_layouts;  // slot k reads vertex_buffers[k]
  std::vector<webgpu::Buffer> vertex_buffers;
  std::optional<gpu::IndexBuffer> index;
  // Read-only storage buffers of the group, each at its own binding after the textures'.
  struct Storage {
    std::uint32_t binding;
    webgpu::Buffer buffer;
    WGPUShaderStage visibility;
  };
  std::vector<Storage> storage;
  std::string_view vertex_entry = "vs_main";
  std::string_view fragment_entry = "fs_main";
};

// One instance of the strip quad per element.
inline PrimitiveDraw instanced_quads(std::uint32_t count) {
  PrimitiveDraw draw;
  draw.instance_count = count;
  return draw;
}

// Builds the bind group (the record, the textures, then any storage buffers) and the blended pipeline of
// "vs_main"/"fs_main" onto the Rgba8Unorm target, sets viewport and scissor to the plot area
// (clamped to the target) and records the draw. The area must be drawable. Everything created
// goes to `pass.objects`, which outlives the submission.
void record_primitive_draw(const GpuContext& gpu, RenderPass& pass, const PlotArea& area,
                           const PrimitiveLabels& labels, PrimitiveRecord record,
                           const PrimitiveBindings& bindings, webgpu::ShaderModule shader,
                           const PrimitiveDraw& draw);

// Sets the pass's viewport to the plot area (within what WebGPU accepts) and its scissor to the
// area's pixels on the target; false, with nothing set, when no pixel of the area is on it.
bool set_plot_area_viewport(WGPUDevice device, RenderPass& pass, const PlotArea& area);

// The scissor rectangle of an area on a target: the area's pixels that lie on the target, an
// empty rectangle when none do.
struct ScissorRect {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScissorRect&) const = default;
};
ScissorRect clamped_scissor(const PlotArea& area, std::uint32_t target_width,
                            std::uint32_t target_height);

// ---- SVG draw ------------------------------------------------------------------------------------

// Where a layer's data lands in its plot area on the CPU, by the same map as the shaders': the
// camera inside the aspect-ratio fit over the area's W x H pixels, after the model matrix, for the
// layer's data units. Positions and sizes are in plot pixels from the lower-left corner, y upward.
class PlotMapping {
 public:
  PlotMapping(const ViewParams& view, const PlotArea& area, UnitsMode data_unit_mode_x,
              UnitsMode data_unit_mode_y, const std::optional<std::array<float, 16>>& model_matrix);

  glm::vec2 position(float x, float y) const;
  // An extent: translations drop out, mirroring gives negative sizes.
  glm::vec2 size(float x, float y) const;

  // How a length in data units becomes one number of pixels: the mean of its two extents, or the
  // vertical one alone.
  enum class Extent { Mean, Vertical };
  // A length in `unit` in pixels: normalized lengths are fractions of the plot height, data
  // lengths go through the map with both axes in data units.
  float pixels(float value, UnitsMode unit, Extent extent = Extent::Mean) const;

  float width() const { return width_; }
  float height() const { return height_; }

 private:
  glm::mat4 camera_;
  std::optional<glm::mat4> model_;
  AspectRatioMode fit_;
  AspectRatioAlignmentMode alignment_;
  UnitsMode mode_x_, mode_y_;
  float width_, height_;
};

// Puts `children` into the layer's group (translated to the area's corner, clipped to it, with
// the layer's id) and hands it to the SVG writer; an empty group is written too.
void add_layer_group(SvgContext& svg, const PlotArea& area, const std::string& layer_id,
                     std::vector<two::TwoElement> children);

// ---- Pick ----------------------------------------------------------------------------------------

// The cursor in the model space of a layer picked in data units: a layer with its own bounds
// unprojects in its own plot area, so the element under the cursor is the one answered; the
// view's data coordinate serves otherwise (`layer_pick_coord`). None when there is no coordinate
// or the model matrix cannot be undone. The caller has already refused a 3D coordinate.
std::optional<glm::vec2> pick_model_position(const ViewParams& view,
                                             const std::optional<MarginParams>& bounds,
                                             const std::optional<std::array<float, 16>>& model,
                                             float screen_x, float screen_y,
                                             std::optional<DataCoord> data_coord);

// The cursor in the model space of a layer picked in data units (`pick_model_position`); none
// when either axis is not in data units or the coordinate is 3-D.
std::optional<glm::vec2> pick_data_cursor(const ViewParams& view,
                                          const std::optional<MarginParams>& bounds,
                                          const std::optional<std::array<float, 16>>& model,
                                          UnitsMode data_unit_mode_x, UnitsMode data_unit_mode_y,
                                          float screen_x, float screen_y,
                                          std::optional<DataCoord> data_coord);

// A pick answer for element `index`: its index and each named column's value there.
struct PickedColumn {
  std::string_view key;
  const NumericData& column;
};
LayerPickingResult picked_element(const std::string& layer_id, std::size_t index,
                                  std::initializer_list<PickedColumn> columns);

// The running nearest element: squared distances in 32-bit floats, replaced only by a strictly
// smaller one, so the lower index wins a tie and a NaN distance never wins.
class NearestElement {
 public:
  void offer(std::size_t index, float dist_sq) {
    if (dist_sq < best_) {
      best_ = dist_sq;
      index_ = index;
    }
  }
  std::optional<std::size_t> index() const { return index_; }

 private:
  float best_ = std::numeric_limits<float>::max();
  std::optional<std::size_t> index_;
};

}  // namespace vorla
