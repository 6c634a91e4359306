#pragma once
// Element style: what every primitive layer reads about the look of its elements, and everything
// done with it. The fill (colour mode, opacity), the outline (colour mode, width and its unit,
// opacity), a point's size, the background style that replaces each of them for an element outside
// the selection (with its enable flags), and the filtering and selection criteria.
//
// A layer's parameter record derives from `ElementStyle<parts>`, which holds the parts the layer
// has; the layer's own fields (its columns, its units, its bounds) are its record's members. The
// record's reader lists the layer's head fields and then `element_style_tail_fields`, so that
// every layer keeps its own field order. The layer then calls, in its own places:
//   validate_style_len(style, n)                 - create: every mode and criterion against n
//   PreparedElementStyle s = prepare_style(...)  - draw_gpu: the getters and their textures
//   s.define_modules(builder)                    - the getters and the shared WGSL into the shader
//   write_style_uniforms(u, style, s)            - the style's fields of the uniform record
//   CpuElementStyle cpu(style); cpu.fill(i, sel) - draw_svg: the same colour rule on the CPU
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "core/color_mode.hpp"
#include "core/emphasis_mode.hpp"
#include "core/gpu/uniform_record.hpp"
#include "core/layers/primitive_layer.hpp"
#include "core/scalar_mode.hpp"
#include "core/shader_modules.hpp"
#include "core/two/shapes.hpp"
#include "core/units.hpp"
#include "platform/read/read.hpp"

namespace vorla {

// ---- The record ----------------------------------------------------------------------------------

// Whether an element always has an outline (a line is nothing else) or only when a width is given.
enum class Outline { Optional, Always };

// Which parts a layer's style has.
struct StyleParts {
  bool fill = true;
  bool point_size = false;
  Outline outline = Outline::Optional;
};

struct FillStyle {
  std::optional<ColorMode> fill_color;               // absent: black
  std::optional<OpacityMode> fill_opacity;           // absent: 1.0
  std::optional<RgbTuple> background_fill_color;     // absent: (200, 200, 200)
  std::optional<float> background_fill_opacity;
  bool enable_background_fill_color = true;
  bool enable_background_fill_opacity = false;
};

struct PointSizeStyle {
  std::optional<SizeMode> point_radius = SizeMode{UniformSize{1.0f}};  // absent also means 1.0
  std::optional<float> background_point_radius;                      // in the radius unit
  bool enable_background_point_radius = false;
};

template <Outline O>
struct StrokeStyle {
  UnitsMode stroke_width_unit_mode = UnitsMode::Pixels;
  std::optional<ColorMode> stroke_color;  // absent: black
  // An optional outline: absent means none. Always an outline: absent also means 1.0.
  std::optional<SizeMode> stroke_width =
      O == Outline::Always ? std::optional<SizeMode>(SizeMode{UniformSize{1.0f}}) : std::nullopt;
  std::optional<OpacityMode> stroke_opacity =                     // absent: 1.0
      O == Outline::Always ? std::optional<OpacityMode>(OpacityMode{UniformOpacity{1.0f}})
                           : std::nullopt;
  std::optional<RgbTuple> background_stroke_color;  // absent: (200, 200, 200)
  std::optional<float> background_stroke_opacity;
  // In the stroke unit; outlines an unselected element even without `stroke_width`.
  std::optional<float> background_stroke_width;
  bool enable_background_stroke_color = true;
  bool enable_background_stroke_opacity = false;
  bool enable_background_stroke_width = false;
};

struct ElementCriteria {
  CriteriaList selection_criteria;
  CriteriaList filtering_criteria;
};

template <int>
struct NoStylePart {};

template <StyleParts S>
struct ElementStyle : std::conditional_t<S.fill, FillStyle, NoStylePart<0>>,
                      std::conditional_t<S.point_size, PointSizeStyle, NoStylePart<1>>,
                      StrokeStyle<S.outline>,
                      ElementCriteria {
  static constexpr StyleParts kParts = S;
};

// ---- Reading -------------------------------------------------------------------------------------

namespace style_detail {
// One field of a part the record may lack: `make` names the member only when the part is there.
template <bool Has, class P, class Make>
constexpr auto field_if(Make make) {
  if constexpr (Has) {
    return std::tuple(make(std::type_identity<P>{}));
  } else {
    return std::tuple<>();
  }
}
}  // namespace style_detail

// The fields every style ends its layer's record with: the criteria, the background values (the
// colours, the opacities, the point size and the stroke width, each fill before stroke), then
// their enable flags in the same order.
template <class P>
constexpr auto element_style_tail_fields() {
  using read::defaulted;
  using style_detail::field_if;
  constexpr StyleParts s = P::kParts;
  return std::tuple_cat(
      std::tuple(defaulted("selection_criteria", &P::selection_criteria),
                 defaulted("filtering_criteria", &P::filtering_criteria)),
      field_if<s.fill, P>([](auto t) {
        using Q = typename decltype(t)::type;
        return defaulted("background_fill_color", &Q::background_fill_color);
      }),
      std::tuple(defaulted("background_stroke_color", &P::background_stroke_color)),
      field_if<s.fill, P>([](auto t) {
        using Q = typename decltype(t)::type;
        return defaulted("background_fill_opacity", &Q::background_fill_opacity);
      }),
      std::tuple(defaulted("background_stroke_opacity", &P::background_stroke_opacity)),
      field_if<s.point_size, P>([](auto t) {
        using Q = typename decltype(t)::type;
        return defaulted("background_point_radius", &Q::background_point_radius);
      }),
      std::tuple(defaulted("background_stroke_width", &P::background_stroke_width)),
      field_if<s.fill, P>([](auto t) {
        using Q = typename decltype(t)::type;
        return defaulted("enable_background_fill_color", &Q::enable_background_fill_color);
      }),
      std::tuple(defaulted("enable_background_stroke_color", &P::enable_background_stroke_color)),
      field_if<s.fill, P>([](auto t) {
        using Q = typename decltype(t)::type;
        return defaulted("enable_background_fill_opacity", &Q::enable_background_fill_opacity);
      }),
      std::tuple(
          defaulted("enable_background_stroke_opacity", &P::enable_background_stroke_opacity)),
      field_if<s.point_size, P>([](auto t) {
        using Q = typename decltype(t)::type;
        return defaulted("enable_background_point_radius", &Q::enable_background_point_radius);
      }),
      std::tuple(defaulted("enable_background_stroke_width", &P::enable_background_stroke_width)));
}

// A record description from the layer's head fields and the style's tail.
template <class P, class... Head>
constexpr auto element_style_record(std::string_view name, Head... head) {
  return std::apply(
      [&](auto... tail) { return read::record<P>(name, head..., tail...); },
      element_style_tail_fields<P>());
}

// ---- Creation checks -----------------------------------------------------------------------------

// Every mode and criterion of the style against the layer's `n` elements, in this order: fill
// colour, fill opacity, point radius, stroke colour, stroke width, stroke opacity, the selection
// and then the filtering criteria. The first that does not fit ends the call.
template <StyleParts S>
void validate_style_len(const ElementStyle<S>& style, std::size_t n) {
  if constexpr (S.fill) {
    if (style.fill_color) style.fill_color->validate_len(n);
    if (style.fill_opacity) style.fill_opacity->validate_len(n);
  }
  if constexpr (S.point_size) {
    if (style.point_radius) style.point_radius->validate_len(n);
  }
  if (style.stroke_color) style.stroke_color->validate_len(n);
  if (style.stroke_width) style.stroke_width->validate_len(n);
  if (style.stroke_opacity) style.stroke_opacity->validate_len(n);
  for (const auto& c : style.selection_criteria) c.validate_len(n);
  for (const auto& c : style.filtering_criteria) c.validate_len(n);
}

// ---- GPU -----------------------------------------------------------------------------------------

// The style's getters and the textures they read. The shader template holds
// "{{element_style_uniforms}}" at the end of its uniform struct (the style's uniform fields) and
// "{{element_style}}" where the functions go: the getters of the parts it has
// (`get_fill_color`, `get_stroke_color`, `get_point_radius`, `get_stroke_width`,
// `get_fill_opacity`, `get_stroke_opacity`), the criteria (`is_filtered_in`, `is_selected_in`)
// and the paints of element_fill.wgsl / element_stroke.wgsl.
struct PreparedElementStyle {
  std::optional<PreparedColorMode> fill;
  PreparedColorMode stroke;
  std::optional<PreparedScalarMode> point_radius;
  PreparedScalarMode stroke_width;
  std::optional<PreparedScalarMode> fill_opacity;
  PreparedScalarMode stroke_opacity;
  PreparedPrimitiveCriteria criteria;

  ShaderBuilder& define_modules(ShaderBuilder& builder) const;
};

// The stages that read a style's getters. A layer whose vertex stage resolves each element's
// paints and filter once for its fragments reads them all there; its bind group then offers no
// texture to the fragment stage. Every texture a stage sees counts towards that stage's limit,
// so a layer offers each only to the stage that reads it.
struct StyleStages {
  WGPUShaderStage paints = WGPUShaderStage_Fragment;  // colours, opacities and the filter
  WGPUShaderStage sizes = WGPUShaderStage_Vertex;     // point radius and stroke width
  WGPUShaderStage selection = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
};

// Prepares the getters at the next bindings, in this order: fill colour, stroke colour, point
// radius, stroke width, fill and stroke opacity, then the filtering and selection criteria, each
// visible to the stages `stages` gives. An optional outline without a width gets a width of 0.
template <StyleParts S>
PreparedElementStyle prepare_style(WGPUDevice device, WGPUQueue queue,
                                   const ElementStyle<S>& style, PrimitiveBindings& bindings,
                                   const StyleStages& stages = {}) {
  PreparedElementStyle out;
  if constexpr (S.fill) {
    out.fill = bindings.bind(stages.paints, prepare_color_mode, device, queue, style.fill_color);
  }
  out.stroke =
      bindings.bind(stages.paints, prepare_stroke_color, device, queue, style.stroke_color);
  if constexpr (S.point_size) {
    out.point_radius =
        bindings.bind(stages.sizes, prepare_point_radius_mode, device, queue, style.point_radius);
  }
  out.stroke_width = bindings.bind(
      stages.sizes, prepare_stroke_width_mode, device, queue,
      S.outline == Outline::Optional ? width_or_no_outline(style.stroke_width) : style.stroke_width);
  if constexpr (S.fill) {
    out.fill_opacity =
        bindings.bind(stages.paints, prepare_fill_opacity_mode, device, queue, style.fill_opacity);
  }
  out.stroke_opacity = bindings.bind(stages.paints, prepare_stroke_opacity_mode, device, queue,
                                     style.stroke_opacity);
  out.criteria =
      prepare_primitive_criteria(device, queue, style.filtering_criteria,
                                 style.selection_criteria, bindings, stages.paints, stages.selection);
  return out;
}

// The style's parts of a layer's uniform record, after the layer's own fields, in this order: fill,
// stroke, point size, as the style has them. The shaders declare them with
// "{{element_style_uniforms}}" at the end of their uniform struct (element_fill_uniforms.wgsl,
// element_stroke_uniforms.wgsl, element_point_size_uniforms.wgsl); the getters and the paints
// read them by these names.
struct FillUniforms {
  gpu::vec4f fill_color;
  gpu::vec4f background_fill_color;
  gpu::vec2f fill_color_domain;
  gpu::u32 fill_color_mode;
  gpu::u32 fill_color_reverse;
  gpu::f32 fill_opacity;
  gpu::f32 background_fill_opacity;
  gpu::u32 enable_background_fill_color;
  gpu::u32 enable_background_fill_opacity;
};
static_assert(offsetof(FillUniforms, background_fill_color) == 16);
static_assert(offsetof(FillUniforms, fill_color_domain) == 32);
static_assert(offsetof(FillUniforms, fill_opacity) == 48);
static_assert(offsetof(FillUniforms, enable_background_fill_opacity) == 60);
static_assert(sizeof(FillUniforms) == 64 && alignof(FillUniforms) == 16);

struct StrokeUniforms {
  gpu::vec4f stroke_color;
  gpu::vec4f background_stroke_color;
  gpu::vec2f stroke_color_domain;
  gpu::u32 stroke_color_mode;
  gpu::u32 stroke_color_reverse;
  gpu::f32 stroke_opacity;
  gpu::f32 background_stroke_opacity;
  gpu::u32 enable_background_stroke_color;
  gpu::u32 enable_background_stroke_opacity;
  gpu::f32 stroke_width;
  gpu::u32 stroke_width_unit_mode;
  gpu::f32 background_stroke_width;
  gpu::u32 enable_background_stroke_width;
};
static_assert(offsetof(StrokeUniforms, background_stroke_color) == 16);
static_assert(offsetof(StrokeUniforms, stroke_color_domain) == 32);
static_assert(offsetof(StrokeUniforms, stroke_opacity) == 48);
static_assert(offsetof(StrokeUniforms, stroke_width) == 64);
static_assert(offsetof(StrokeUniforms, enable_background_stroke_width) == 76);
static_assert(sizeof(StrokeUniforms) == 80 && alignof(StrokeUniforms) == 16);

// Last in the record: WGSL packs its three fields after the stroke part and rounds the record up
// to 16 bytes, as the alignment here does.
struct alignas(16) PointSizeUniforms {
  gpu::f32 point_radius;
  gpu::f32 background_point_radius;
  gpu::u32 enable_background_point_radius;
};
static_assert(sizeof(PointSizeUniforms) == 16);

// Uniform values of a background colour: the colour / 255 with alpha 1; (200, 200, 200) when
// absent.
gpu::vec4f background_color_uniform(const std::optional<RgbTuple>& color);
// The uniform flag of a background number: set only when enabled and the number is given, so an
// element keeps its own value otherwise.
inline gpu::u32 background_number_flag(bool enabled, const std::optional<float>& value) {
  return enabled && value ? 1u : 0u;
}

// The fill part of a record, from the prepared colour and opacity and the style's background
// settings.
inline void write_fill_uniforms(FillUniforms& f, const FillStyle& style,
                                const PreparedColorMode& color, float opacity) {
  write_color_uniforms({f.fill_color_mode, f.fill_color, f.fill_color_reverse, f.fill_color_domain},
                       color);
  f.fill_opacity = opacity;
  f.background_fill_color = background_color_uniform(style.background_fill_color);
  f.background_fill_opacity = style.background_fill_opacity.value_or(0.0f);
  f.enable_background_fill_color = style.enable_background_fill_color ? 1u : 0u;
  f.enable_background_fill_opacity =
      background_number_flag(style.enable_background_fill_opacity, style.background_fill_opacity);
}

// The outline part of a record, from the prepared colour, width and opacity and the style's unit
// and background settings.
template <Outline O>
void write_stroke_uniforms(StrokeUniforms& k, const StrokeStyle<O>& style,
                           const PreparedColorMode& color, float width, float opacity) {
  write_color_uniforms(
      {k.stroke_color_mode, k.stroke_color, k.stroke_color_reverse, k.stroke_color_domain}, color);
  k.stroke_opacity = opacity;
  k.background_stroke_color = background_color_uniform(style.background_stroke_color);
  k.background_stroke_opacity = style.background_stroke_opacity.value_or(0.0f);
  k.enable_background_stroke_color = style.enable_background_stroke_color ? 1u : 0u;
  k.enable_background_stroke_opacity =
      background_number_flag(style.enable_background_stroke_opacity, style.background_stroke_opacity);
  k.stroke_width = width;
  k.stroke_width_unit_mode = static_cast<gpu::u32>(style.stroke_width_unit_mode);
  k.background_stroke_width = style.background_stroke_width.value_or(0.0f);
  k.enable_background_stroke_width =
      background_number_flag(style.enable_background_stroke_width, style.background_stroke_width);
}

// The style's parts of a layer's uniform record: `u.fill`, `u.stroke` and `u.point_size` for
// the parts the style has.
template <StyleParts S, class Record>
void write_style_uniforms(Record& u, const ElementStyle<S>& style,
                          const PreparedElementStyle& prepared) {
  if constexpr (S.fill) {
    write_fill_uniforms(u.fill, style, *prepared.fill, prepared.fill_opacity->value);
  }
  write_stroke_uniforms(u.stroke, style, prepared.stroke, prepared.stroke_width.value,
                        prepared.stroke_opacity.value);
  if constexpr (S.point_size) {
    PointSizeUniforms& z = u.point_size;
    z.point_radius = prepared.point_radius->value;
    z.background_point_radius = style.background_point_radius.value_or(0.0f);
    z.enable_background_point_radius =
        background_number_flag(style.enable_background_point_radius, style.background_point_radius);
  }
}

// The GPU draw of a layer of styled elements: uploads `columns` (bindings from 1 on, read by the
// vertex stage), prepares the style after them, assembles `shader_file` with the library, the
// columns' texel types and the style's getters, completes `u` (the layer's own fields already set)
// with the view's and the style's fields, and records `draw` (`instanced_quads(n)` for one strip
// quad per element). `p` holds the layer's data units and model matrix besides its style;
// `stages` says which shader stages read the style's getters.
template <class Params, class Record>
void record_styled_draw(const GpuContext& gpu, RenderPass& pass, const ViewParams& view,
                        const PlotArea& area, const Params& p, std::string_view shader_file,
                        std::initializer_list<ColumnTexture> columns, Record u,
                        const PrimitiveLabels& labels, const PrimitiveDraw& draw,
                        const StyleStages& stages = {}) {
  WGPUDevice device = gpu.device.get();
  WGPUQueue queue = gpu.queue.get();
  // The order of preparation decides the binding indices the shader text refers to.
  PrimitiveBindings bindings;
  const ColumnTypes types = bind_columns(bindings, device, queue, columns);
  const PreparedElementStyle style = prepare_style(device, queue, p, bindings, stages);

  ShaderBuilder builder(embedded_wgsl(shader_file));
  types.inject(builder.define_library());
  style.define_modules(builder);
  webgpu::ShaderModule shader = create_shader_module(device, shader_file, std::move(builder));

  u.view = view_uniforms(area, view, p.data_unit_mode_x, p.data_unit_mode_y, p.model_matrix);
  write_style_uniforms(u, p, style);
  record_primitive_draw(gpu, pass, area, labels, uniform_record(gpu, u), bindings,
                        std::move(shader), draw);
}

// ---- CPU -----------------------------------------------------------------------------------------

// The background number replaces an unselected element's own value when enabled and given.
inline float own_or_background(float own, bool selected, bool enabled,
                               const std::optional<float>& background) {
  return !selected && enabled && background ? *background : own;
}
two::TwoColor background_two_color(const std::optional<RgbTuple>& color);
two::TwoColor to_two_color(const Rgb8& rgb);
// An unselected element takes the background colour when that is enabled (given or not), a
// selected one or any with the rule disabled its own.
two::TwoColor own_or_background_color(const std::optional<ColorMode>& mode, std::size_t index,
                                      std::array<float, 2> domain, bool selected, bool enabled,
                                      const std::optional<RgbTuple>& background);

// A colour with its opacity.
struct CpuPaint {
  two::TwoColor color;
  float opacity = 1.0f;
};
// An outline: its paint and its width in the stroke unit.
struct CpuStroke {
  CpuPaint paint;
  float width = 0.0f;
};

// Puts an element's fill and outline on an SVG shape; the outline's width is in output pixels
// here. Without an outline the shape keeps its own (none, width 0).
template <class Shape>
void set_svg_paints(Shape& shape, const CpuPaint& fill, const std::optional<CpuStroke>& outline) {
  shape.fill = fill.color;
  shape.fill_opacity = fill.opacity;
  if (outline) {
    shape.stroke = outline->paint.color;
    shape.stroke_width = outline->width;
    shape.stroke_opacity = outline->paint.opacity;
  }
}

// The CPU twin of the shaders' style rule, for SVG and picks: what element `i` shows, given
// whether it is selected.
template <StyleParts S>
class CpuElementStyle {
 public:
  explicit CpuElementStyle(const ElementStyle<S>& style)
      : style_(style), stroke_domain_(color_domain(style.stroke_color)) {
    if constexpr (S.fill) fill_domain_ = color_domain(style.fill_color);
  }

  CpuPaint fill(std::size_t i, bool selected) const
    requires(S.fill)
  {
    const auto& s = style_;
    return {own_or_background_color(s.fill_color, i, fill_domain_, selected,
                                    s.enable_background_fill_color, s.background_fill_color),
            own_or_background(s.fill_opacity ? cpu_opacity(*s.fill_opacity, i) : 1.0f, selected,
                              s.enable_background_fill_opacity, s.background_fill_opacity)};
  }

  // The point radius in its unit (1 when absent).
  float point_radius(std::size_t i, bool selected) const
    requires(S.point_size)
  {
    const auto& s = style_;
    return own_or_background(s.point_radius ? cpu_size(*s.point_radius, i) : 1.0f, selected,
                             s.enable_background_point_radius, s.background_point_radius);
  }

  // The outline; none for an optional outline without a width, unless the background width
  // outlines this (unselected) element.
  std::optional<CpuStroke> stroke(std::size_t i, bool selected) const {
    const auto& s = style_;
    const bool background_width =
        !selected && s.enable_background_stroke_width && s.background_stroke_width.has_value();
    if (S.outline == Outline::Optional && !s.stroke_width && !background_width) return std::nullopt;
    CpuStroke out;
    out.width = own_or_background(s.stroke_width ? cpu_size(*s.stroke_width, i) : 1.0f, selected,
                                  s.enable_background_stroke_width, s.background_stroke_width);
    out.paint.color = own_or_background_color(s.stroke_color, i, stroke_domain_, selected,
                                              s.enable_background_stroke_color,
                                              s.background_stroke_color);
    out.paint.opacity =
        own_or_background(s.stroke_opacity ? cpu_opacity(*s.stroke_opacity, i) : 1.0f, selected,
                          s.enable_background_stroke_opacity, s.background_stroke_opacity);
    return out;
  }

  // Whether element i is drawn at all, and whether it is selected.
  bool included(std::size_t i) const { return cpu_is_included(style_.filtering_criteria, i); }
  bool selected(std::size_t i) const { return cpu_is_included(style_.selection_criteria, i); }

 private:
  const ElementStyle<S>& style_;
  std::array<float, 2> fill_domain_{};
  std::array<float, 2> stroke_domain_;
};

}  // namespace vorla
