/*
 * Assembles WGSL text from embedded sources and creates shader modules from it. A ShaderBuilder
 * starts on a borrowed or owned template, and each define rewrites the text made so far, so text
 * that brings in new placeholders must be inserted before those are defined. Colormap declarations
 * stay as placeholders until create_shader_module resolves them over the whole text, after every
 * getter has been put in. The finished text and the label then form the key under which the
 * device's shared objects are asked for the module.
 */
#include "core/shader_modules.hpp"

#include <array>

#include "core/gpu/device_objects.hpp"
#include "core/shading_text.hpp"
#include "platform/embedded.hpp"
#include "platform/failure.hpp"
#include "platform/webgpu/device.hpp"

namespace vorla {

namespace {

std::string placeholder(std::string_view name) { return shading_text::cat("{{", name, "}}"); }

// One pass over `source`: every non-overlapping occurrence of `needle` becomes `value`; nothing
// when `needle` does not occur.
std::optional<std::string> replace_all(std::string_view source, std::string_view needle,
                                       std::string_view value) {
  // Returning nothing for an absent needle lets define keep borrowing the template instead of
  // copying it.
  std::size_t pos = source.find(needle);
  if (pos == std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(source.size() + value.size());
  std::size_t from = 0;
  while (pos != std::string_view::npos) {
    out.append(source.substr(from, pos - from));
    out.append(value);
    // The position moves on in the source, not in the output, so the inserted value is never
    // searched.
    from = pos + needle.size();
    pos = source.find(needle, from);
  }
  out.append(source.substr(from));
  return out;
}

}  // namespace

ShaderBuilder& ShaderBuilder::define(std::string_view name, std::string_view value) {
  // source() may view owned_ itself, so the new text is built completely in a separate string
  // before owned_ is overwritten. A name with no placeholder leaves the text as it was, without an
  // error.
  auto replaced = replace_all(source(), placeholder(name), value);
  if (replaced) owned_ = std::move(*replaced);
  return *this;
}

ShaderBuilder& ShaderBuilder::define_u32(std::string_view name, std::uint32_t number) {
  return define(name, std::to_string(number));
}

// define_bidx("x_coords", 2) turns "{{x_coords_bidx}}" into "2".
ShaderBuilder& ShaderBuilder::define_bidx(std::string_view name, std::uint32_t binding) {
  return define_u32(shading_text::cat(name, "_bidx"), binding);
}

ShaderBuilder& ShaderBuilder::inject_dtype(std::string_view name, ScalarType scalar_type) {
  return define(shading_text::cat(name, "_dtype"), wgsl_scalar_name(scalar_type));
}

ShaderBuilder& ShaderBuilder::define_library() {
  const std::string layer_library =
      shading_text::cat(wgsl_scale(), "\n", wgsl_translate(), "\n", wgsl_get_aspect_ratio_mat(),
                        "\n", wgsl_flat_texel_coord(), "\n", wgsl_primitive_common());
  // The combined library goes in first, so the defines after it also cover any of their
  // placeholders that the inserted text holds.
  return define("layer_library", layer_library)
      .define("scale", wgsl_scale())
      .define("translate", wgsl_translate())
      .define("get_aspect_ratio_mat", wgsl_get_aspect_ratio_mat())
      .define("primitive_common", wgsl_primitive_common())
      .define("view_uniforms", embedded_wgsl("view_uniforms.wgsl"));
}

// Handles one colormap at a time. For a text A, marker, B, marker, C the result is A, the
// function, B, C. This has to run after all getters are inserted, because a marker added later
// would stay in the text.
ShaderBuilder& ShaderBuilder::declare_colormaps_once() {
  for (std::size_t i = 0; i < kQuantitativeColormapCount; ++i) {
    auto colormap = static_cast<QuantitativeColormap>(i);
    const std::string marker = colormap_declaration_placeholder(colormap);
    std::size_t first = source().find(marker);
    if (first == std::string_view::npos) continue;
    // This view points into the current text, so owned_ is replaced only at the end of the round,
    // when nothing reads the view any more.
    std::string_view src = source();
    std::string_view rest = src.substr(first + marker.size());
    std::string text(src.substr(0, first));
    text += wgsl_source_and_name(colormap).source;
    // Only the part after the first marker is searched; no result means there was no second
    // marker, and that part is appended unchanged.
    auto cleared = replace_all(rest, marker, "");
    text += cleared ? std::string_view(*cleared) : rest;
    owned_ = std::move(text);
  }
  return *this;
}

std::string ShaderBuilder::finish() {
  // Moving out leaves owned_ engaged but with unspecified text, so this must be the last call on a
  // builder that owns its source.
  if (owned_) return std::move(*owned_);
  return std::string(borrowed_);
}

std::string_view embedded_wgsl(std::string_view file_name) {
  auto found =
      embedded::find_vorla_embedded_shaders(shading_text::cat("layers/shaders/", file_name));
  // An unknown name is a failure, not an empty source.
  if (!found) throw Failure(shading_text::cat("missing embedded shader source ", file_name));
  return *found;
}

std::string_view wgsl_scale() { return embedded_wgsl("scale.wgsl"); }
std::string_view wgsl_translate() { return embedded_wgsl("translate.wgsl"); }
std::string_view wgsl_get_aspect_ratio_mat() { return embedded_wgsl("get_aspect_ratio_mat.wgsl"); }
std::string_view wgsl_flat_texel_coord() { return embedded_wgsl("flat_texel_coord.wgsl"); }
std::string_view wgsl_primitive_common() { return embedded_wgsl("primitive_common.wgsl"); }

namespace {

// Indexed by the numeric value of QuantitativeColormap, so the order must follow that enum. Each
// name also forms a file name and a placeholder: viridis gives colormap_viridis.wgsl and
// "{{colormap_decl_viridis}}".
constexpr std::array<std::string_view, kQuantitativeColormapCount> kFunctionNames = {
    "plasma",  "viridis", "greys", "magma",  "jet",    "bone",    "copper",
    "density", "inferno", "cool",  "hot",    "spring", "summer",  "autumn",
    "winter",  "blues",   "greens", "oranges", "purples", "reds"};

}  // namespace

ColormapWgsl wgsl_source_and_name(QuantitativeColormap colormap) {
  std::string_view name = kFunctionNames[static_cast<std::size_t>(colormap)];
  return ColormapWgsl{embedded_wgsl(shading_text::cat("colormap_", name, ".wgsl")), name};
}

std::string colormap_declaration_placeholder(QuantitativeColormap colormap) {
  return placeholder(
      shading_text::cat("colormap_decl_", kFunctionNames[static_cast<std::size_t>(colormap)]));
}

webgpu::ShaderModule create_shader_module(WGPUDevice device, std::string_view label,
                                          std::string_view source) {
  return create_shader_module(device, label, ShaderBuilder(source));
}

webgpu::ShaderModule create_shader_module(WGPUDevice device, std::string_view label,
                                          ShaderBuilder builder) {
  // Runs before the key is made, so the key holds the text that is really compiled.
  builder.declare_colormaps_once();
  const std::string source = builder.finish();
  auto make = [&] {
    WGPUShaderSourceWGSL wgsl = WGPU_SHADER_SOURCE_WGSL_INIT;
    wgsl.code = webgpu::to_string_view(source);
    WGPUShaderModuleDescriptor desc = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
    desc.nextInChain = &wgsl.chain;
    desc.label = webgpu::to_string_view(label);
    // Opened before the creation call and checked after it, so that errors raised by that call
    // fall inside the scope.
    webgpu::ErrorScope scope(device);
    webgpu::ShaderModule module(webgpu::api_ref().DeviceCreateShaderModule(device, &desc));
    scope.check();
    return module;
  };
  const std::shared_ptr<gpu::DeviceObjects> objects = gpu::device_objects(device);
  // A device without shared objects gets a newly created module on each call.
  if (!objects) return make();
  std::string key;
  // Both go into the key because both shape what make builds: the label is in the descriptor and
  // the source is the code.
  gpu::append_key_text(key, label);
  gpu::append_key_text(key, source);
  return objects->shader_module(key, make);
}

}  // namespace vorla
