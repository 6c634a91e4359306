/*
 * Assembles the style's shader text and resolves background colours for the GPU and the CPU.
 * define_modules joins the prepared getters with the shared WGSL, leaving out the parts a style
 * lacks. The colour helpers use the same grey default on both sides, so SVG output and the GPU
 * uniforms agree.
 */
#include "core/layers/element_style.hpp"

#include <string>

namespace vorla {

ShaderBuilder& PreparedElementStyle::define_modules(ShaderBuilder& builder) const {
  // The getters in the order of their bindings, then the criteria and the paints that read them.
  std::string functions;
  auto add = [&](std::string_view wgsl) {
    functions += wgsl;
    functions += '\n';
  };
  if (fill) add(fill->wgsl);
  add(stroke.wgsl);
  if (point_radius) add(point_radius->wgsl);
  add(stroke_width.wgsl);
  if (fill_opacity) add(fill_opacity->wgsl);
  add(stroke_opacity.wgsl);
  add(criteria.filtering.wgsl);
  add(criteria.selection.wgsl);
  if (fill) functions += embedded_wgsl("element_fill.wgsl");
  functions += embedded_wgsl("element_stroke.wgsl");
  // The order must match the C++ uniform record: fill, stroke, then point size. Swapping two parts
  // would shift the offsets the shader reads.
  std::string fields;
  if (fill) fields += embedded_wgsl("element_fill_uniforms.wgsl");
  fields += embedded_wgsl("element_stroke_uniforms.wgsl");
  if (point_radius) fields += embedded_wgsl("element_point_size_uniforms.wgsl");
  return builder.define("element_style", functions).define("element_style_uniforms", fields);
}

gpu::vec4f background_color_uniform(const std::optional<RgbTuple>& color) {
  // The default channel 200 becomes 200 / 255, about 0.784.
  const Rgb8 c = color ? Rgb8{(*color)[0], (*color)[1], (*color)[2]} : Rgb8{200, 200, 200};
  return {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 1.0f};
}

two::TwoColor background_two_color(const std::optional<RgbTuple>& color) {
  if (!color) return two::TwoColor::rgb(200, 200, 200);
  return two::TwoColor::rgb((*color)[0], (*color)[1], (*color)[2]);
}

two::TwoColor to_two_color(const Rgb8& rgb) { return two::TwoColor::rgb(rgb[0], rgb[1], rgb[2]); }

two::TwoColor own_or_background_color(const std::optional<ColorMode>& mode, std::size_t index,
                                      std::array<float, 2> domain, bool selected, bool enabled,
                                      const std::optional<RgbTuple>& background) {
  // The colour mode is evaluated only when the element keeps its own colour; otherwise index and
  // domain go unused.
  if (selected || !enabled) return to_two_color(cpu_fill_color(mode, index, domain));
  return background_two_color(background);
}

}  // namespace vorla
