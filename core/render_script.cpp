#include "core/render_script.hpp"

#include <algorithm>
#include <initializer_list>

#include "core/render_script_literals.hpp"
#include "core/render_script_map.hpp"
#include "platform/bounds.hpp"
#include "platform/failure.hpp"
#include "platform/read/packed.hpp"

namespace vorla::render_script {
namespace {

// Where the generated pages and hints point.
constexpr std::string_view kCoreModuleUrl = "https://esm.sh/@vorla/core";
constexpr std::string_view kImportMapLoaderUrl = "https://esm.sh/dynamic-importmap@0.1.1";
constexpr std::string_view kReactJsxRuntimeUrl = "https://esm.sh/react@19.2.0/jsx-runtime";
constexpr std::string_view kReactUrl = "https://esm.sh/react@19.2.0";
constexpr std::string_view kReactDomUrl = "https://esm.sh/react-dom@19.2.0";
constexpr std::string_view kReactDomClientUrl = "https://esm.sh/react-dom@19.2.0/client";
constexpr std::string_view kReactPackageUrl = "https://esm.sh/@vorla/react";
constexpr std::string_view kRPackageRepository = "vorla/vorla";
// The Python and shell scripts run on this package: they pin its own release and the Python
// versions it supports (the request's schema version is a format version, not a release).
constexpr std::string_view kPackageVersion = VORLA_PACKAGE_VERSION;
constexpr std::string_view kRequiresPython = VORLA_REQUIRES_PYTHON;

// Template lines, each ended by a line feed.
std::string lines(std::initializer_list<std::string> ls) {
  std::string out;
  for (const auto& l : ls) {
    out += l;
    out += '\n';
  }
  return out;
}

std::string schema_version_of(const Json& map) {
  if (map.is_object()) {
    auto it = map.find("schema_version");
    if (it != map.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

std::string pin(const Json& map, std::string_view pattern) {
  return version_pin(pattern, schema_version_of(map));
}

std::string javascript_function(const Json& map) {
  auto it = map.find("format");
  const bool vector = it != map.end() && it->is_string() && it->get_ref<const std::string&>() == "Vector";
  return vector ? "renderToString" : "renderToArray";
}

// ASCII only, whatever the process locale (Python sets it from the environment).
std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// ---- the shell script ----------------------------------------------------------------------------

// A flag value longer than this travels in the standard-input JSON instead: the kernel takes at
// most 128 KiB for one argument and about 2 MB for all of them.
constexpr std::size_t kLongestFlagValue = 4096;

// The command's flags, each written --flag=VALUE so that a value beginning with '-' is not taken
// for an option. Flags beyond the canvas and camera are written only when they differ from the
// request's defaults. Texts too long for an argument are added to `stdin_fields` instead.
std::string bash_flags(const Json& map, Json& stdin_fields) {
  std::string out;
  auto flag = [&](std::string_view name, const std::string& value) {
    out += "  --" + std::string(name) + "=" + value + " \\\n";
  };
  auto text_entry = [&](const char* key) -> const std::string* {
    auto it = map.find(key);
    return it != map.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  auto number_entry = [&](const char* key) -> const Json* {
    auto it = map.find(key);
    return it != map.end() && it->is_number() ? &*it : nullptr;
  };
  auto size = [&](const char* key) {
    auto it = map.find(key);
    return it != map.end() && it->is_number_unsigned() ? number_text(*it) : std::string("100");
  };
  auto number = [&](const Json& v) {
    std::string n = number_text(v);
    return n.empty() ? std::string("null") : n;
  };
  auto text_flag = [&](std::string_view name, const char* key) {
    const std::string* v = text_entry(key);
    if (!v) return;
    if (v->size() > kLongestFlagValue)
      stdin_fields[key] = *v;
    else
      flag(name, shell_quoted(*v));
  };
  auto boolean_flag_unless = [&](std::string_view name, const char* key, bool fallback) {
    auto it = map.find(key);
    if (it != map.end() && it->is_boolean() && it->get<bool>() != fallback)
      flag(name, it->get<bool>() ? "true" : "false");
  };

  flag("output", resolved_format(map) == "Vector" ? "plot.svg" : "plot.png");
  text_flag("schema-version", "schema_version");
  text_flag("graphics-format", "format");
  flag("width", size("width"));
  flag("height", size("height"));
  if (auto v = number_entry("device_pixel_ratio")) flag("device-pixel-ratio", number(*v));
  if (auto v = text_entry("aspect_ratio_mode"))
    flag("aspect-ratio-mode", shell_quoted(lower_ascii(*v)));
  if (auto v = text_entry("aspect_ratio_alignment_mode"); v && *v != "Center")
    flag("aspect-ratio-alignment-mode", shell_quoted(*v));
  text_flag("view-mode", "view_mode");
  if (auto it = map.find("camera_view"); it != map.end() && it->is_array()) {
    std::string elements;
    for (std::size_t i = 0; i < it->size(); ++i) {
      if (i > 0) elements += ',';
      elements += compact_json((*it)[i]);
    }
    flag("camera-view", shell_quoted(elements));
  }
  text_flag("plot-id", "plot_id");
  for (const char* side : {"margin_left", "margin_right", "margin_top", "margin_bottom"}) {
    if (auto v = number_entry(side)) {
      std::string name = side;
      std::replace(name.begin(), name.end(), '_', '-');
      flag(name, number(*v));
    }
  }
  boolean_flag_unless("svg-include-document", "svg_include_document", true);
  boolean_flag_unless("svg-compression-enabled", "svg_compression_enabled", false);
  boolean_flag_unless("wait-for-store-gets", "wait_for_store_gets", true);
  if (auto v = number_entry("timeout")) flag("timeout", number(*v));
  text_flag("render-backend", "render_backend");
  text_flag("compute-backend", "compute_backend");
  return out;
}

// The plot and its stores, fed to the command on standard input, with the texts too long for a
// flag. A quoted here-document reads no expansions, and no line of pretty JSON can be the bare
// terminator word.
std::string bash_stdin_json(const Json& map, const Json& long_fields) {
  Json doc = Json::object();
  if (auto it = map.find("plot_type"); it != map.end()) doc["plot_type"] = *it;
  if (auto it = map.find("plot_params"); it != map.end()) doc["plot_params"] = *it;
  if (auto it = map.find("stores"); it != map.end() && !it->is_null()) doc["stores"] = *it;
  for (const auto& [key, value] : long_fields.items()) doc[key] = value;
  return pretty_json(doc);
}

std::string script_bash(const Json& map) {
  Json long_fields = Json::object();
  const std::string flags = bash_flags(map, long_fields);
  return lines({
      "#!/usr/bin/env bash",
      "set -euo pipefail",
      "",
      "# Install the CLI with: pip install 'vorla==" + std::string(kPackageVersion) + "'",
      "# Then, run with: bash render.sh",
      "",
      "vorla_cli \\",
      flags + "  <<'JSON'",
      bash_stdin_json(map, long_fields),
      "JSON",
  });
}

// ---- the pages -----------------------------------------------------------------------------------

std::string script_html(const Json& map) {
  return lines({
      "<!DOCTYPE html>",
      "<html lang=\"en\">",
      "  <head>",
      "    <meta charset=\"utf-8\" />",
      "    <title>Vorla plot</title>",
      "  </head>",
      "  <body>",
      "    <div id=\"vorla-plot\"></div>",
      "    <script type=\"module\">",
      "      import { renderToElement } from \"" + std::string(kCoreModuleUrl) + pin(map, "@{}") + "\";",
      "",
      "      const renderParams = " + emit_curly(with_resolved_format(map), 3, kHtmlScriptStyle) + ";",
      "",
      "      await renderToElement(renderParams, { el: \"vorla-plot\", asChild: true });",
      "    </script>",
      "  </body>",
      "</html>",
  });
}

std::string script_html_react(const Json& map) {
  return lines({
      "<!DOCTYPE html>",
      "<html lang=\"en\">",
      "  <head>",
      "    <meta charset=\"utf-8\" />",
      "    <title>Vorla plot</title>",
      "  </head>",
      "  <body>",
      "    <div id=\"root\"></div>",
      "    <script type=\"module\">",
      "      import { importWithMap } from \"" + std::string(kImportMapLoaderUrl) + "\";",
      "",
      "      const importMap = {",
      "        imports: {",
      "            \"react/jsx-runtime\": \"" + std::string(kReactJsxRuntimeUrl) + "\",",
      "            \"react\": \"" + std::string(kReactUrl) + "\",",
      "            \"react-dom\": \"" + std::string(kReactDomUrl) + "\",",
      "            \"react-dom/client\": \"" + std::string(kReactDomClientUrl) + "\",",
      "            \"@vorla/react\": \"" + std::string(kReactPackageUrl) + pin(map, "@{}") + "\"",
      "        },",
      "      };",
      "      const React = await importWithMap(\"react\", importMap);",
      "      const { createRoot } = await importWithMap(\"react-dom/client\", importMap);",
      "      const { Vorla } = await importWithMap(\"@vorla/react\", importMap);",
      "      const e = React.createElement;",
      "",
      "",
      "      function MyPlot(props) {",
      "        const renderParamsProps = " + emit_curly(jsx_props_value(map), 5, kHtmlScriptStyle) + ";",
      "",
      "          return e(",
      "            Vorla,",
      "            renderParamsProps,",
      "            null",
      "          );",
      "        }",
      "",
      "        const container = document.getElementById('root');",
      "        const root = createRoot(container);",
      "        root.render(e(MyPlot));",
      "",
      "    </script>",
      "  </body>",
      "</html>",
  });
}

}  // namespace

std::string version_pin(std::string_view pattern, std::string_view version) {
  // ASCII classes spelt out: std::isalnum follows the process locale, where a byte of a
  // multi-byte character can count as a letter.
  const bool safe = !version.empty() && std::all_of(version.begin(), version.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           c == '.' || c == '+' || c == '-';
  });
  if (!safe) return {};
  std::string out(pattern);
  out.replace(out.find("{}"), 2, version);
  return out;
}

std::string shell_quoted(std::string_view text) {
  // An argument of a command is a C string: no quoting carries a NUL, and bash refuses a script
  // holding one.
  if (text.find('\0') != std::string_view::npos)
    throw Failure("a shell argument cannot hold the NUL character; this request has one");
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

namespace {

// The numbers a request holds packed: each becomes a node of the parameter map and at least a
// piece of text of its own (its node and two characters).
std::uint64_t packed_numbers(const Json& value) {
  if (const auto packed = read::packed_of(value)) return packed->size;
  std::uint64_t n = 0;
  if (value.is_structured())
    for (const auto& e : value) n = bounds::saturating_add(n, packed_numbers(e));
  return n;
}

}  // namespace

std::string render_to_script_aux(const RenderParams& params, CodeFormat format) {
  const ScriptBytes held;
  // Counted before the map is made: a packed list is expanded there into a node per number.
  std::uint64_t numbers = 0;
  for (const auto& layer : params.layers()) numbers = bounds::saturating_add(numbers, packed_numbers(layer.layer_params));
  ScriptBytes::count(bounds::saturating_mul(numbers, sizeof(Json) + sizeof(std::string) + 2));
  const Json map = parameter_map(params);
  ScriptBytes::count_map(map);
  switch (format) {
    case CodeFormat::ExpressionRust:
      // The whole map, so that the program reads back the same request it was made from.
      return "vorla::render(serde_json::from_str::<vorla::RenderParams>(" +
             rust_raw_string(compact_json(with_resolved_format(map), true)) + ").unwrap())\n";
    case CodeFormat::ScriptRust:
      return lines({
          "use vorla::{render, RenderParams};",
          "",
          "// The plot parameters, as JSON.",
          "let params_json = " + rust_raw_string(pretty_json(with_resolved_format(map), true)) + ";",
          "let params: RenderParams =",
          "    serde_json::from_str(params_json).expect(\"valid RenderParams JSON\");",
          "",
          "// `render` is async; `.await` it inside an async runtime.",
          "// Returns a Vec<u8> of RGBA bytes (plus one trailing status byte).",
          "let pixels = render(params).await;",
      });
    case CodeFormat::ExpressionPython: return python_call(map, 0) + "\n";
    case CodeFormat::ScriptPython: {
      const bool vector = resolved_format(map) == "Vector";
      const char* function = vector ? "render_to_svg" : "render_to_image";
      return lines({
          "# /// script",
          "# requires-python = \"" + std::string(kRequiresPython) + "\"",
          "# dependencies = [",
          "#     \"vorla==" + std::string(kPackageVersion) + "\",",
          "# ]",
          "# ///",
          std::string("from vorla import ") + function,
          "import asyncio",
          "",
          "async def main():",
          "    plot = await " + python_call(map, 1),
          std::string("    plot.save(\"") + (vector ? "plot.svg" : "plot.png") + "\")",
          "    return plot",
          "if __name__ == \"__main__\":",
          "    asyncio.run(main())",
      });
    }
    case CodeFormat::ExpressionR: return r_call(map) + "\n";
    case CodeFormat::ScriptR:
      return lines({
          "library(vorlar)",
          "",
          "# Install with: devtools::install_github(\"" + std::string(kRPackageRepository) +
              "\", subdir=\"bindings-r\"" + pin(map, ", ref=\"v{}\"") + ")",
          "# The, run with: Rscript render.R",
          "plot <- " + r_call(map),
      });
    case CodeFormat::ExpressionJs:
      return javascript_function(map) + "(" +
             emit_curly(with_resolved_format(map), 0, kJavaScriptStyle) + ")\n";
    case CodeFormat::ScriptJs:
      return lines({
          "import { renderToString, renderToArray } from \"@vorla/core\";",
          "",
          "const renderParams = " + emit_curly(with_resolved_format(map), 0, kJavaScriptStyle) + ";",
          "",
          "const plot = await " + javascript_function(map) + "(renderParams);",
      });
    case CodeFormat::ExpressionJsx: return jsx_element(map, 0) + "\n";
    case CodeFormat::ScriptReact:
      return lines({
          "import React from \"react\";",
          "import { Vorla } from \"@vorla/react\";",
          "",
          "export function VorlaPlot() {",
          "  return (",
          jsx_element(map, 2),
          "  );",
          "}",
      });
    case CodeFormat::ScriptHtml: return script_html(map);
    case CodeFormat::ScriptHtmlReact: return script_html_react(map);
    case CodeFormat::Json: return pretty_json(with_resolved_format(map));
    case CodeFormat::ScriptBash: return script_bash(map);
  }
  throw Failure("unknown code format");
}

}  // namespace vorla::render_script
