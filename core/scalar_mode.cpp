/*
 * Turns a size or opacity mode into a WGSL getter plus, when there is one value per element, the
 * texture that getter reads. The four role functions all go through prepare_role, which fills both
 * getter templates, takes either the mode's number or its column, and leaves prepare_scalar_mode
 * to pick the getter by whether a column is present. validate_len and the cpu functions read the
 * same modes without touching the GPU; cpu_size and cpu_opacity do not check their index.
 */
#include "core/scalar_mode.hpp"

#include "core/shader_modules.hpp"
#include "core/shading_text.hpp"
#include "core/validate_len.hpp"

namespace vorla {

namespace {

// The search resumes after the inserted value, so a value that contains the token is not expanded
// again and the loop ends. The token must not be empty, since an empty one matches at every
// position.
std::string substitute(std::string text, std::string_view token, std::string_view value) {
  for (std::size_t pos = text.find(token); pos != std::string::npos;
       pos = text.find(token, pos + value.size()))
    text.replace(pos, token.size(), value);
  return text;
}

// The first four texts replace $getter, $index, $data and $field in the templates. The data name
// is used a second time to find the binding and dtype placeholders, so it must match what the
// filled template carries.
struct Role {
  std::string_view getter, index, data, field, label;
};
constexpr Role kStrokeWidth{"get_stroke_width", "poly_index", "stroke_width_values", "stroke_width",
                            "stroke_width values Texture"};
constexpr Role kStrokeOpacity{"get_stroke_opacity", "poly_index", "stroke_opacity_values",
                              "stroke_opacity", "stroke_opacity values Texture"};
// Fill opacity is looked up by color_index, while both stroke roles use poly_index.
constexpr Role kFillOpacity{"get_fill_opacity", "color_index", "fill_opacity_values",
                            "fill_opacity", "fill_opacity values Texture"};
constexpr Role kPointRadius{"get_point_radius", "instance_index", "point_radius_values",
                            "point_radius", "point_radius values Texture"};

// Uniform is the alternative of Mode that holds a single number; the column is taken from the
// other one through its `values` member. When a column is found, the returned value stays at 1.0.
template <class Mode, class Uniform>
PreparedScalarMode prepare_role(WGPUDevice device, WGPUQueue queue, const std::optional<Mode>& mode,
                                std::uint32_t binding, const Role& role) {
  const ScalarGetterTexts texts =
      scalar_getter_texts(role.getter, role.index, role.data, role.field);
  float value = 1.0f;
  std::optional<NumericData> column;
  if (mode) {
    if (const auto* u = std::get_if<Uniform>(&mode->kind)) {
      value = u->value;
    } else {
      column = std::visit(
          [](const auto& m) -> std::optional<NumericData> {
            // The visitor is compiled for the uniform alternative too, which has no `values`; this
            // test lets that case compile. At run time the uniform case was already taken by the
            // branch above.
            if constexpr (requires { m.values; }) return m.values;
            return std::nullopt;
          },
          mode->kind);
    }
  }
  return prepare_scalar_mode(device, queue, role.data, texts.uniform, value, texts.per_element,
                             column, binding, role.label);
}

}  // namespace

void SizeMode::validate_len(std::size_t n) const {
  // A uniform mode fits any n, so only the per-element form is checked.
  if (const auto* m = std::get_if<InstancedSizeParams>(&kind))
    assert_len_eq(m->values.size(), n,
                  shading_text::cat("SizeMode values has length ", m->values.size(),
                                    " but layer has ", n, " elements"));
}

void OpacityMode::validate_len(std::size_t n) const {
  if (const auto* m = std::get_if<InstancedOpacityParams>(&kind))
    assert_len_eq(m->values.size(), n,
                  shading_text::cat("OpacityMode values has length ", m->values.size(),
                                    " but layer has ", n, " elements"));
}

ScalarGetterTexts scalar_getter_texts(std::string_view getter, std::string_view index_name,
                                      std::string_view data_name, std::string_view uniform_field) {
  // The four replacements run one after another on the same text, so a name inserted early must
  // not contain a later token. For the point radius role, $data becomes point_radius_values and
  // $field becomes point_radius.
  auto fill = [&](std::string_view tpl) {
    std::string s(tpl);
    s = substitute(std::move(s), "$getter", getter);
    s = substitute(std::move(s), "$index", index_name);
    s = substitute(std::move(s), "$data", data_name);
    return substitute(std::move(s), "$field", uniform_field);
  };
  return {fill(embedded_wgsl("scalar_uniform.wgsl")), fill(embedded_wgsl("scalar_instanced.wgsl"))};
}

PreparedScalarMode prepare_scalar_mode(WGPUDevice device, WGPUQueue queue,
                                       std::string_view data_name, std::string_view uniform_getter,
                                       float value, std::string_view per_element_getter,
                                       const std::optional<NumericData>& column,
                                       std::uint32_t binding, std::string_view texture_label) {
  PreparedScalarMode out;
  out.value = value;
  // Without a column no texture is made, and the binding and the per-element text go unused.
  if (!column) {
    out.wgsl = std::string(uniform_getter);
    return out;
  }
  DataTexture t = create_data_texture(*column, device, queue, texture_label);
  // The builder only borrows the getter text; finish() gives back a string of its own, so nothing
  // in the result points at the argument.
  ShaderBuilder b(per_element_getter);
  // With data name point_radius_values and binding 3, "{{point_radius_values_bidx}}" becomes "3".
  // The dtype comes from the created texture's kind, as does the sample type below, so the
  // shader's declaration and the texture agree.
  b.define_bidx(data_name, binding).inject_dtype(data_name, scalar_type_of(t.kind));
  out.wgsl = b.finish();
  out.texture = PreparedColorTexture{std::move(t.view), sample_type_of(t.kind)};
  return out;
}

PreparedScalarMode prepare_stroke_width_mode(WGPUDevice device, WGPUQueue queue,
                                             const std::optional<SizeMode>& mode,
                                             std::uint32_t binding) {
  return prepare_role<SizeMode, UniformSize>(device, queue, mode, binding, kStrokeWidth);
}

PreparedScalarMode prepare_stroke_opacity_mode(WGPUDevice device, WGPUQueue queue,
                                               const std::optional<OpacityMode>& mode,
                                               std::uint32_t binding) {
  return prepare_role<OpacityMode, UniformOpacity>(device, queue, mode, binding, kStrokeOpacity);
}

PreparedScalarMode prepare_fill_opacity_mode(WGPUDevice device, WGPUQueue queue,
                                             const std::optional<OpacityMode>& mode,
                                             std::uint32_t binding) {
  return prepare_role<OpacityMode, UniformOpacity>(device, queue, mode, binding, kFillOpacity);
}

PreparedScalarMode prepare_point_radius_mode(WGPUDevice device, WGPUQueue queue,
                                             const std::optional<SizeMode>& mode,
                                             std::uint32_t binding) {
  return prepare_role<SizeMode, UniformSize>(device, queue, mode, binding, kPointRadius);
}

float cpu_size(const SizeMode& mode, std::size_t index) {
  if (const auto* u = std::get_if<UniformSize>(&mode.kind)) return u->value;
  // InstancedSizeParams is the only other alternative, so this get matches once the uniform case
  // is ruled out.
  return std::get<InstancedSizeParams>(mode.kind).values.get_f32(index);
}

float cpu_opacity(const OpacityMode& mode, std::size_t index) {
  if (const auto* u = std::get_if<UniformOpacity>(&mode.kind)) return u->value;
  return std::get<InstancedOpacityParams>(mode.kind).values.get_f32(index);
}

}  // namespace vorla
