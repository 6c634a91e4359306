#pragma once
// WGSL assembly: `ShaderBuilder` fills "{{name}}" placeholders of constant templates, and this
// module hands out the library functions every GPU layer injects (`scale`, `translate`,
// `get_aspect_ratio_mat`, `flat_texel_coord`) and the 20 colormap functions. All WGSL sources are
// core/layers/shaders/*.wgsl, embedded at build time.
//
// How a layer assembles its shader:
//   ShaderBuilder b(template_text);
//   b.define_library()                         // layer_library (scale, translate,
//                                              // get_aspect_ratio_mat, flat_texel_coord,
//                                              // primitive_common), view_uniforms
//    .inject_dtype("x_coords", ...)            // the layer's own data textures
//    .define("color_module", prepared_fill.wgsl) ... ;
//   webgpu::ShaderModule m = create_shader_module(device, label, std::move(b));
// `create_shader_module` also declares each colormap function once, however many quantitative
// colour getters of the module use it (two getters with one colormap would otherwise declare the
// function twice, which WGSL refuses).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/colormaps_quantitative.hpp"
#include "core/numeric_data.hpp"
#include "core/numeric_data_texture.hpp"
#include "platform/webgpu/handle.hpp"

namespace vorla {

class ShaderBuilder {
 public:
  // Refers to the constant template until a substitution changes it.
  explicit ShaderBuilder(std::string_view constant_template) : borrowed_(constant_template) {}
  explicit ShaderBuilder(const char* constant_template) : borrowed_(constant_template) {}
  // A template made at run time (a renamed getter, say): the builder owns it from the start.
  explicit ShaderBuilder(std::string&& owned_template) : owned_(std::move(owned_template)) {}

  // Replaces every occurrence of "{{name}}" (non-overlapping, left to right; the inserted text is
  // not rescanned by this call).
  ShaderBuilder& define(std::string_view name, std::string_view value);
  ShaderBuilder& define_u32(std::string_view name, std::uint32_t number);
  // "{{name_bidx}}" -> the binding index.
  ShaderBuilder& define_bidx(std::string_view name, std::uint32_t binding);
  // "{{name_dtype}}" -> "f32", "u32" or "i32".
  ShaderBuilder& inject_dtype(std::string_view name, ScalarType scalar_type);
  // "{{layer_library}}" -> the functions every 2-D layer shader uses: scale, translate,
  // get_aspect_ratio_mat, flat_texel_coord and primitive_common, in this order;
  // "{{scale}}", "{{translate}}", "{{get_aspect_ratio_mat}}", "{{primitive_common}}" -> one of
  // them; "{{view_uniforms}}" -> the view's fields of a layer's uniform struct.
  ShaderBuilder& define_library();
  // Resolves the deferred colormap declarations of quantitative colour getters: the first
  // occurrence of each becomes the colormap's function, later ones vanish.
  ShaderBuilder& declare_colormaps_once();

  std::string_view source() const { return owned_ ? std::string_view(*owned_) : borrowed_; }
  // True while the source is still the constant template (nothing allocated).
  bool borrows_template() const { return !owned_.has_value(); }
  // Gives up the source (a copy of the template when nothing changed it).
  std::string finish();

 private:
  std::string_view borrowed_;
  std::optional<std::string> owned_;
};

// An embedded WGSL file by its name under core/layers/shaders (for example "scale.wgsl").
std::string_view embedded_wgsl(std::string_view file_name);

std::string_view wgsl_scale();
std::string_view wgsl_translate();
std::string_view wgsl_get_aspect_ratio_mat();
std::string_view wgsl_flat_texel_coord();
// The unit modes, the data-to-unit map and the screen placement the primitive layers share.
std::string_view wgsl_primitive_common();

struct ColormapWgsl {
  std::string_view source;  // `fn <name>(x_0: f32) -> vec4<f32>`
  std::string_view name;    // the lower-case variant name
};
ColormapWgsl wgsl_source_and_name(QuantitativeColormap colormap);
// The placeholder a quantitative getter carries in place of its colormap's declaration until the
// module is finished ("{{colormap_decl_viridis}}").
std::string colormap_declaration_placeholder(QuantitativeColormap colormap);

// Finishes the source (declaring each colormap once) and creates the shader module; a WGSL error
// ends the call with the implementation's message.
webgpu::ShaderModule create_shader_module(WGPUDevice device, std::string_view label,
                                          ShaderBuilder builder);
webgpu::ShaderModule create_shader_module(WGPUDevice device, std::string_view label,
                                          std::string_view source);

}  // namespace vorla
