#pragma once
// Files embedded into the module at build time (see cmake/EmbedFiles.cmake).
#include <optional>
#include <string_view>

namespace vorla::embedded {
// WGSL sources under core/, keyed like "layers/shaders/unpremultiply.wgsl".
std::optional<std::string_view> find_vorla_embedded_shaders(std::string_view key);
// The text layer's built-in font files, keyed by file name ("NimbusSans-Regular.otf").
std::optional<std::string_view> find_vorla_embedded_fonts(std::string_view key);
}  // namespace vorla::embedded
