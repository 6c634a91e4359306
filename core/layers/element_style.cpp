#include "core/layers/element_style.hpp"

#include <string>

namespace vorla {

ShaderBuilder& PreparedElementStyle::define_modules(ShaderBuilder& builder) const {
  std::string paints;
  if (fill) builder.define("fill_color_module", fill->wgsl);
  builder.define("stroke_color_module", stroke.wgsl);
  if (point_radius) builder.define("size_module", point_radius->wgsl);
  builder.define("stroke_width_module", stroke_width.wgsl);
  if (fill_opacity) builder.define("fill_opacity_module", fill_opacity->wgsl);
  builder.define("stroke_opacity_module", stroke_opacity.wgsl)
      .define("filtering_module", criteria.filtering.wgsl)
      .define("selection_module", criteria.selection.wgsl);
  if (fill) paints += embedded_wgsl("element_fill.wgsl");
  paints += embedded_wgsl("element_stroke.wgsl");
  std::string fields;
  if (fill) fields += embedded_wgsl("element_fill_uniforms.wgsl");
  fields += embedded_wgsl("element_stroke_uniforms.wgsl");
  if (point_radius) fields += embedded_wgsl("element_point_size_uniforms.wgsl");
  return builder.define("element_style", paints).define("element_style_uniforms", fields);
}

gpu::vec4f background_color_uniform(const std::optional<RgbTuple>& color) {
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
  if (selected || !enabled) return to_two_color(cpu_fill_color(mode, index, domain));
  return background_two_color(background);
}

}  // namespace vorla
