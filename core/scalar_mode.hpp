#pragma once
// SizeMode and OpacityMode (one value for all elements, or one per element) and their GPU form:
// a WGSL getter returning f32, with the value texture a per-element getter reads.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/color_mode.hpp"
#include "core/numeric_data.hpp"

namespace vorla {

struct UniformSize {
  float value = 0.0f;
};
struct InstancedSizeParams {
  NumericData values;
};
struct SizeMode {
  std::variant<UniformSize, InstancedSizeParams> kind;
  void validate_len(std::size_t n) const;
};

struct UniformOpacity {
  float value = 0.0f;
};
struct InstancedOpacityParams {
  NumericData values;
};
struct OpacityMode {
  std::variant<UniformOpacity, InstancedOpacityParams> kind;
  void validate_len(std::size_t n) const;
};

inline constexpr std::array<std::string_view, 2> kSizeModeKindNames = {"UniformSize",
                                                                        "InstancedSize"};
inline constexpr std::array<std::string_view, 2> kOpacityModeKindNames = {"UniformOpacity",
                                                                           "InstancedOpacity"};

constexpr auto describe(read::Tag<InstancedSizeParams>) {
  return read::record<InstancedSizeParams>("InstancedSizeParams",
                                           read::required("values", &InstancedSizeParams::values));
}
constexpr auto describe(read::Tag<SizeMode>) {
  return read::tagged("SizeMode", "size_mode", "size_params", &SizeMode::kind, "UniformSize",
                      "InstancedSize");
}
constexpr auto describe(read::Tag<InstancedOpacityParams>) {
  return read::record<InstancedOpacityParams>(
      "InstancedOpacityParams", read::required("values", &InstancedOpacityParams::values));
}
constexpr auto describe(read::Tag<OpacityMode>) {
  return read::tagged("OpacityMode", "opacity_mode", "opacity_params", &OpacityMode::kind,
                      "UniformOpacity", "InstancedOpacity");
}

struct PreparedScalarMode {
  std::string wgsl;
  std::optional<PreparedColorTexture> texture;  // bound at the binding given to the preparation
  float value = 1.0f;                           // for the uniform field the uniform getter reads
};

// The getter texts of one role (`get_point_radius` reading `u.point_radius` or the texture
// `point_radius_values`, ...), made from the generic scalar templates.
struct ScalarGetterTexts {
  std::string uniform;
  std::string per_element;
};
ScalarGetterTexts scalar_getter_texts(std::string_view getter, std::string_view index_name,
                                      std::string_view data_name, std::string_view uniform_field);

// `column` present: per-element getter over a data texture at `binding`; absent: uniform getter.
PreparedScalarMode prepare_scalar_mode(WGPUDevice device, WGPUQueue queue,
                                       std::string_view data_name, std::string_view uniform_getter,
                                       float value, std::string_view per_element_getter,
                                       const std::optional<NumericData>& column,
                                       std::uint32_t binding, std::string_view texture_label);

// An absent mode gives the uniform getter with 1.0.
PreparedScalarMode prepare_stroke_width_mode(WGPUDevice device, WGPUQueue queue,
                                             const std::optional<SizeMode>& mode,
                                             std::uint32_t binding);
PreparedScalarMode prepare_stroke_opacity_mode(WGPUDevice device, WGPUQueue queue,
                                               const std::optional<OpacityMode>& mode,
                                               std::uint32_t binding);
PreparedScalarMode prepare_fill_opacity_mode(WGPUDevice device, WGPUQueue queue,
                                             const std::optional<OpacityMode>& mode,
                                             std::uint32_t binding);
// The point layer's radius: `get_point_radius(instance_index)`, uniform field `point_radius`.
PreparedScalarMode prepare_point_radius_mode(WGPUDevice device, WGPUQueue queue,
                                             const std::optional<SizeMode>& mode,
                                             std::uint32_t binding);

// CPU twins: the value of element `index` (the uniform value, or the column's element).
float cpu_size(const SizeMode& mode, std::size_t index);
float cpu_opacity(const OpacityMode& mode, std::size_t index);

}  // namespace vorla

// A uniform size or opacity is any JSON number, taken as the nearest 32-bit float.
template <>
struct vorla::read::Reader<vorla::UniformSize> {
  template <class N>
  static UniformSize read(const N& node) {
    return UniformSize{read_node<float>(node)};
  }
};
template <>
struct vorla::read::Reader<vorla::UniformOpacity> {
  template <class N>
  static UniformOpacity read(const N& node) {
    return UniformOpacity{read_node<float>(node)};
  }
};
