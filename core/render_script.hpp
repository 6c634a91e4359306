#pragma once
// Script export: one request written out as JSON, or as an expression, script or page that
// renders the same plot through one of the system's bindings.
#include <string>
#include <string_view>

#include "core/params.hpp"

namespace vorla::render_script {

// The text of `format` for the request. Synchronous and pure; assertions end the call.
std::string render_to_script_aux(const RenderParams& params, CodeFormat format);

// The version suffix of a package reference, e.g. "=={}" with the version in place of {}; empty
// when the version is not made of [0-9A-Za-z.+-] alone, so that no version text can reach the
// surrounding script.
std::string version_pin(std::string_view pattern, std::string_view version);

// The text as one single-quoted shell word.
std::string shell_quoted(std::string_view text);

}  // namespace vorla::render_script
