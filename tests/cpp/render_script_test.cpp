// Script export: the literal writers, the derived maps and the fourteen output texts.
#include "core/render_script.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "core/render_script_literals.hpp"
#include "core/render_script_map.hpp"
#include "platform/failure.hpp"

namespace vorla::render_script {
namespace {

Json parse(const char* text) { return Json::parse(text); }

// Every line after the first moved right by n spaces (a writer's output at a deeper level).
std::string shift(const std::string& text, std::size_t n, bool first_too = false) {
  std::string pad(n, ' ');
  std::string out = first_too ? pad : "";
  for (char c : text) {
    out += c;
    if (c == '\n') out += pad;
  }
  return out;
}

// ---- literal writers -----------------------------------------------------------------------------

TEST(RenderScriptLiterals, Quoted) {
  struct Case {
    std::string text;
    bool html;
    std::string expected;
  };
  const Case cases[] = {
      {"plain", false, R"("plain")"},
      {"a\"b\\c", false, R"("a\"b\\c")"},
      {"\b\f\n\r\t", false, R"("\b\f\n\r\t")"},
      {std::string("\x01\x1f\0", 3), false, R"("\u0001\u001f\u0000")"},
      {"\x7f", false, "\"\x7f\""},
      {"Zürich €", false, "\"Zürich €\""},
      {"</script><!--&", false, R"("</script><!--&")"},
      {"</script><!--&", true, R"("\u003c/script\u003e\u003c!--\u0026")"},
      {"", false, R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_script::quoted(c.text, c.html), c.expected) << c.text;
  EXPECT_THROW(
      {
        try {
          render_script::quoted("\xff");
        } catch (const Failure& f) {
          EXPECT_STREQ(f.what(), "string should serialize to JSON");
          throw;
        }
      },
      Failure);
}

TEST(RenderScriptLiterals, RustRawStringFence) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"", "r#\"\"#"},
      {"{\"a\":1}", "r#\"{\"a\":1}\"#"},
      {"a#b", "r##\"a#b\"##"},
      {"x ## y # z", "r###\"x ## y # z\"###"},
      {"\"#", "r##\"\"#\"##"},  // the closing sequence of a one-'#' fence needs a longer one
  };
  for (const auto& c : cases) EXPECT_EQ(rust_raw_string(c.text), c.expected) << c.text;
  // rustc takes at most 255 '#': from a run of 255 on, '#' is written as its JSON escape.
  const std::string run_254 = "\"" + std::string(254, '#') + "\"";
  EXPECT_EQ(rust_raw_string(run_254), "r" + std::string(255, '#') + "\"" + run_254 + "\"" +
                                          std::string(255, '#'));
  std::string escaped;
  for (int i = 0; i < 255; ++i) escaped += "\\u0023";
  EXPECT_EQ(rust_raw_string("[\"" + std::string(255, '#') + "\"]"), "r#\"[\"" + escaped + "\"]\"#");
}

TEST(RenderScriptLiterals, NumberRule) {
  struct Case {
    Json value;
    const char* expected;
  };
  const Case cases[] = {
      {Json(0), "0"},
      {Json(-7), "-7"},
      {Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Json(1.0), "1.0"},
      {Json(1.5), "1.5"},
      {Json(-0.0), "-0.0"},
      {Json(static_cast<double>(0.1f)), "0.10000000149011612"},
      {Json(100.0), "100.0"},
      {Json(1e21), "1e+21"},
      {Json(1.25e-7), "1.25e-07"},
      {Json(std::nan("")), ""},
      {Json(std::numeric_limits<double>::infinity()), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(number_text(c.value), c.expected) << c.value.dump();
}

TEST(RenderScriptLiterals, JsonTexts) {
  const Json v = parse(R"({"a":[1,2.0,{"b":null}],"c":{},"d":[],"e":"x\"y","f":true})");
  EXPECT_EQ(compact_json(v), R"({"a":[1,2.0,{"b":null}],"c":{},"d":[],"e":"x\"y","f":true})");
  EXPECT_EQ(pretty_json(v), R"({
  "a": [
    1,
    2.0,
    {
      "b": null
    }
  ],
  "c": {},
  "d": [],
  "e": "x\"y",
  "f": true
})");
  EXPECT_EQ(pretty_json(Json::array()), "[]");
  Json non_finite = Json::array({std::nan(""), 2.5});
  EXPECT_EQ(compact_json(non_finite), "[null,2.5]");
}

TEST(RenderScriptLiterals, EmitCurly) {
  struct Case {
    const char* json;
    unsigned depth;
    const CurlyStyle* style;
    const char* expected;
  };
  const Case cases[] = {
      {"null", 0, &kJavaScriptStyle, "null"},
      {"null", 0, &kPythonStyle, "None"},
      {"[true,false]", 0, &kPythonStyle, "[\n    True,\n    False\n]"},
      {"[]", 2, &kJavaScriptStyle, "[]"},
      {"{}", 2, &kPythonStyle, "{}"},
      {R"({"a-b":1,"snake_case":2,"$x9":3,"9x":4,"":5,"ä":6})", 0, &kJavaScriptStyle,
       "{\n  \"a-b\": 1,\n  snake_case: 2,\n  $x9: 3,\n  \"9x\": 4,\n  \"\": 5,\n  \"ä\": 6\n}"},
      {R"({"snake_case":true})", 0, &kPythonStyle, "{\n    \"snake_case\": True\n}"},
      // A list inside an object at depth 0: elements at four spaces, its bracket at two.
      {R"({"k":[1,"s"]})", 0, &kJavaScriptStyle, "{\n  k: [\n    1,\n    \"s\"\n  ]\n}"},
      {R"([[1]])", 1, &kJavaScriptStyle, "[\n    [\n      1\n    ]\n  ]"},
      {R"({"<k>":"</script>"})", 0, &kHtmlScriptStyle,
       "{\n  \"\\u003ck\\u003e\": \"\\u003c/script\\u003e\"\n}"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(emit_curly(parse(c.json), c.depth, *c.style), c.expected) << c.json;
  EXPECT_EQ(emit_curly(Json(std::nan("")), 0, kPythonStyle), "None");
}

TEST(RenderScriptLiterals, EmitR) {
  struct Case {
    const char* json;
    unsigned depth;
    const char* expected;
  };
  const Case cases[] = {
      {"null", 0, "NULL"},
      {"true", 0, "TRUE"},
      {"[]", 0, "list()"},
      {"{}", 3, "list()"},
      {"[1,2.5]", 0, "c(\n  1,\n  2.5\n)"},
      {R"(["a","b"])", 0, "c(\n  \"a\",\n  \"b\"\n)"},
      {"[true,false]", 1, "c(\n    TRUE,\n    FALSE\n  )"},
      {"[1,null]", 0, "list(\n  1,\n  NULL\n)"},
      {"[[1]]", 0, "list(\n  c(\n    1\n  )\n)"},
      // c() would turn the number into text and the boolean into a number.
      {R"([1,"a"])", 0, "list(\n  1,\n  \"a\"\n)"},
      {R"([true,1])", 0, "list(\n  TRUE,\n  1\n)"},
      {R"({"a":1,"b_c.d":"x"})", 0, "list(\n  a = 1,\n  b_c.d = \"x\"\n)"},
      {R"({"a-b":1,"if":2,"_x":3,".5":4,"x`y":5,"..2":7,".ok":8})", 0,
       "list(\n  `a-b` = 1,\n  `if` = 2,\n  `_x` = 3,\n  `.5` = 4,\n  `x\\`y` = 5,\n"
       "  `..2` = 7,\n  .ok = 8\n)"},
      // R refuses an empty name before "=" (and a backquoted one); setNames() takes any text.
      {R"({"a":1,"":[2]})", 1,
       "setNames(list(\n    1,\n    c(\n      2\n    )\n  ), c(\"a\", \"\"))"},
      {R"({"x":{"":"\n"}})", 0, "list(\n  x = setNames(list(\n    \"\\n\"\n  ), c(\"\"))\n)"},
      // R refuses text-direction code points unless escaped, and backquotes read no escapes.
      {R"({"a\u202eb":"\u2066"})", 0, "setNames(list(\n  \"\\u2066\"\n), c(\"a\\u202eb\"))"},
  };
  for (const auto& c : cases) EXPECT_EQ(emit_r(parse(c.json), c.depth), c.expected) << c.json;
  // R names are limited to 10,000 bytes.
  const std::string longest(10000, 'n');
  EXPECT_EQ(emit_r(Json::object({{longest, 1}}), 0), "list(\n  " + longest + " = 1\n)");
  EXPECT_EQ(emit_r(Json::object({{longest + "n", 1}}), 0),
            "setNames(list(\n  1\n), c(\"" + longest + "n\"))");
  EXPECT_EQ(r_name("a\\b\nc"), "`a\\\\b\\nc`");
  EXPECT_EQ(emit_r(Json::array({std::nan(""), 1.0}), 0), "list(\n  NULL,\n  1.0\n)");
}

TEST(RenderScriptLiterals, WhatALanguageCannotReadEndsTheExport) {
  const std::string nul("a\0b", 3);
  struct Case {
    std::string what;
    std::function<std::string()> write;
    std::string message;
  };
  const std::string r_nul = "R cannot hold the NUL character in a text; this request has one";
  Json deep = 1;
  for (int i = 0; i < 60; ++i) deep = Json::array({deep});
  Json deep_python = 1;
  for (int i = 0; i < 200; ++i) deep_python = Json::array({deep_python});
  const Case cases[] = {
      {"R string", [&] { return emit_r(Json(nul), 0); }, r_nul},
      {"R name", [&] { return emit_r(Json::object({{nul, 1}}), 0); }, r_nul},
      {"R bare name", [&] { return r_name(nul); }, r_nul},
      {"shell word", [&] { return shell_quoted(nul); },
       "a shell argument cannot hold the NUL character; this request has one"},
      {"R nesting", [&] { return r_call(Json::object({{"width", deep}})); },
       "R reads at most 50 nested levels; this request needs 61"},
      {"Python nesting", [&] { return python_call(Json::object({{"width", deep_python}}), 0); },
       "Python reads at most 200 nested levels; this request needs 201"},
  };
  for (const auto& c : cases) {
    try {
      c.write();
      ADD_FAILURE() << "no failure for " << c.what;
    } catch (const Failure& f) {
      EXPECT_EQ(f.what(), c.message) << c.what;
    }
  }
  // Just within the limits.
  Json r_ok = 1;
  for (int i = 0; i < 49; ++i) r_ok = Json::array({r_ok});
  EXPECT_NO_THROW(r_call(Json::object({{"width", r_ok}})));
  Json python_ok = 1;
  for (int i = 0; i < 199; ++i) python_ok = Json::array({python_ok});
  EXPECT_NO_THROW(python_call(Json::object({{"width", python_ok}}), 0));
  // Every other language writes the NUL as an escape.
  EXPECT_EQ(emit_curly(Json(nul), 0, kJavaScriptStyle), R"("a\u0000b")");
}

TEST(RenderScriptLiterals, ProtoKeysAreOwnEntriesInJavaScript) {
  const Json v = parse(R"({"__proto__":{"a":1},"__proto":2})");
  EXPECT_EQ(emit_curly(v, 0, kJavaScriptStyle),
            "{\n  [\"__proto__\"]: {\n    a: 1\n  },\n  __proto: 2\n}");
  EXPECT_EQ(emit_curly(v, 0, kHtmlScriptStyle),
            "{\n  [\"__proto__\"]: {\n    a: 1\n  },\n  __proto: 2\n}");
  // Python and JSON read the key as an ordinary one.
  EXPECT_EQ(emit_curly(v, 0, kPythonStyle),
            "{\n    \"__proto__\": {\n        \"a\": 1\n    },\n    \"__proto\": 2\n}");
  EXPECT_EQ(compact_json(v), R"({"__proto__":{"a":1},"__proto":2})");
}

TEST(RenderScriptLiterals, TextDirectionCodePointsAreEscapedForRust) {
  // U+202E and U+2066 change the direction of text; U+202F and U+2065 next to them do not.
  const Json v = Json::array({"a\u202e\u2066b", "\u202f\u2065\u202a\u2069"});
  EXPECT_EQ(compact_json(v), "[\"a\u202e\u2066b\",\"\u202f\u2065\u202a\u2069\"]");
  EXPECT_EQ(compact_json(v, true), R"(["a\u202e\u2066b"," ⁥\u202a\u2069"])");
  EXPECT_EQ(pretty_json(v, true), "[\n  \"a\\u202e\\u2066b\",\n  \"\u202f\u2065\\u202a\\u2069\"\n]");
  EXPECT_EQ(Json::parse(compact_json(v, true)), v);
}

TEST(RenderScriptLiterals, CallsRefuseANonObjectMap) {
  for (const Json& bad : {Json(nullptr), Json::array(), Json("x")}) {
    for (auto write : {+[](const Json& m) { return python_call(m, 0); },
                       +[](const Json& m) { return r_call(m); },
                       +[](const Json& m) { return jsx_element(m, 0); }}) {
      try {
        write(bad);
        ADD_FAILURE() << "no failure for " << bad.dump();
      } catch (const Failure& f) {
        EXPECT_STREQ(f.what(), "RenderParams serializes to an object");
      }
    }
  }
}

TEST(RenderScriptLiterals, SmallCalls) {
  const Json map = parse(R"({"format":"Vector","plot_type":"LayeredPlot",
                             "plot_params":{"layers":[]},"plot_id":"p\"1"})");
  EXPECT_EQ(python_call(map, 0),
            "render_to_svg(\n    plot_type=\"LayeredPlot\",\n    plot_params={\n"
            "        \"layers\": []\n    },\n    plot_id=\"p\\\"1\",\n)");
  EXPECT_EQ(r_call(map), "render_to_svg(\n  layers = list(),\n  plot_id = \"p\\\"1\"\n)");
  // Without plot_params the layer list is empty; a map without format renders raster.
  EXPECT_EQ(r_call(parse(R"({"width":3})")), "render_to_raster(\n  layers = list(),\n  width = 3\n)");
  EXPECT_EQ(jsx_element(map, 1),
            "  <Vorla\n    format={\"Vector\"}\n    plotType={\"LayeredPlot\"}\n"
            "    plotParams={{\n      layers: []\n    }}\n    plotId={\"p\\\"1\"}\n  />");
}

// ---- derived maps --------------------------------------------------------------------------------

TEST(RenderScriptMap, ResolvedFormat) {
  struct Case {
    const char* json;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"format":"Vector"})", "Vector"}, {R"({"format":"vector"})", "Raster"},
      {R"({"format":null})", "Raster"},     {R"({})", "Raster"},
      {R"(["Vector"])", "Raster"},          {R"({"format":"Raster"})", "Raster"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolved_format(parse(c.json)), c.expected) << c.json;
  EXPECT_EQ(with_resolved_format(parse(R"({"a":1,"format":null,"b":2})")).dump(),
            R"({"a":1,"format":"Raster","b":2})");
  EXPECT_EQ(with_resolved_format(parse(R"({"a":1})")).dump(), R"({"a":1,"format":"Raster"})");
}

TEST(RenderScriptMap, ErgonomicMapSwapRemoves) {
  const Json map = parameter_map(RenderParams{});
  const Json e = ergonomic_render_params(map);
  std::vector<std::string> keys;
  for (auto it = e.begin(); it != e.end(); ++it) keys.push_back(it.key());
  const std::vector<std::string> expected{
      "schema_version", "width", "height", "format", "device_pixel_ratio", "camera_view",
      "aspect_ratio_mode", "aspect_ratio_alignment_mode", "view_mode", "compute_backend",
      "render_backend", "plot_id", "stores", "wait_for_store_gets", "timeout", "cache_enabled",
      "svg_compression_enabled", "svg_include_document", "margin_left", "margin_right",
      "margin_top", "margin_bottom", "pickable", "layers"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(e["layers"], Json::array());
  // plot_params that is not an object still gives an empty list; the moved entries show the
  // swap-removal on a short map too.
  EXPECT_EQ(ergonomic_render_params(parse(R"({"plot_type":1,"plot_params":2,"x":3})")).dump(),
            R"({"format":"Raster","x":3,"layers":[]})");
}

TEST(RenderScriptMap, JsxProps) {
  const Json props = jsx_props_value(
      parse(R"({"schema_version":"v","width":1,"format":null,"device_pixel_ratio":1.0,
                "camera_view":null,"plot_id":null,"margin_left":2.5,"margin_top":null,
                "pickable":true,"stores":{}})"));
  EXPECT_EQ(props.dump(),
            R"({"schemaVersion":"v","width":1,"format":"Raster","marginLeft":2.5,"stores":{}})");
}

TEST(RenderScriptMap, SchemaVersionDefault) {
  RenderParams p;
  p.schema_version.reset();
  EXPECT_EQ(parameter_map(p)["schema_version"], "0.1.20");
  p.schema_version = "9.9";
  EXPECT_EQ(parameter_map(p)["schema_version"], "9.9");
}

TEST(RenderScriptMap, FloatsWidenAndNonFiniteAreNull) {
  RenderParams p;
  p.device_pixel_ratio = 1.5f;
  p.margin_left = std::nanf("");
  p.margin_top = 0.1f;
  const Json map = parameter_map(p);
  EXPECT_EQ(number_text(map["device_pixel_ratio"]), "1.5");
  EXPECT_TRUE(map["margin_left"].is_null());
  EXPECT_EQ(number_text(map["margin_top"]), "0.10000000149011612");
  EXPECT_FALSE(jsx_props_value(map).contains("marginLeft"));
}

TEST(RenderScriptMap, OnlyHarmlessHeadersKeepTheirValues) {
  struct Case {
    const char* name;
    bool harmless;
  };
  const Case cases[] = {
      {"Accept", true},         {"content-type", true},  {"RANGE", true},
      {"User-Agent", true},     {"Cache-Control", true}, {"Authorization", false},
      {"proxy-authorization", false}, {"COOKIE", false}, {"X-Api-Key", false},
      {"Password", false},      {"X-Passcode", false},   {"X-Session-Id", false},
      {"Set-Cookie", false},    {"X-Bearer", false},     {"Accept ", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_harmless_header(c.name), c.harmless) << c.name;
}

// ---- the fourteen formats ------------------------------------------------------------------------

RenderParams one_layer_request() {
  RenderParams p;
  std::get<0>(p.plot.kind).layers.push_back({"L", parse(R"({"id":"a"})")});
  return p;
}

const std::string kPythonCall = R"(render_to_image(
    schema_version="0.1.20",
    width=100,
    height=100,
    device_pixel_ratio=1.0,
    camera_view=None,
    aspect_ratio_mode="Contain",
    aspect_ratio_alignment_mode="Center",
    view_mode="2d",
    plot_type="LayeredPlot",
    plot_params={
        "layers": [
            {
                "layer_type": "L",
                "layer_params": {
                    "id": "a"
                }
            }
        ]
    },
    plot_id="default_plot",
    stores=None,
    wait_for_store_gets=True,
    timeout=None,
    cache_enabled=True,
    svg_compression_enabled=False,
    svg_include_document=True,
    margin_left=None,
    margin_right=None,
    margin_top=None,
    margin_bottom=None,
    pickable=False,
    render_backend=None,
    compute_backend=None,
))";

const std::string kRCall = R"(render_to_raster(
  layers = list(
    list(
      layer_type = "L",
      layer_params = list(
        id = "a"
      )
    )
  ),
  schema_version = "0.1.20",
  width = 100,
  height = 100,
  device_pixel_ratio = 1.0,
  camera_view = NULL,
  aspect_ratio_mode = "Contain",
  aspect_ratio_alignment_mode = "Center",
  view_mode = "2d",
  plot_id = "default_plot",
  stores = NULL,
  wait_for_store_gets = TRUE,
  timeout = NULL,
  cache_enabled = TRUE,
  svg_compression_enabled = FALSE,
  svg_include_document = TRUE,
  margin_left = NULL,
  margin_right = NULL,
  margin_top = NULL,
  margin_bottom = NULL,
  pickable = FALSE,
  render_backend = NULL,
  compute_backend = NULL
))";

const std::string kJsObject = R"({
  schema_version: "0.1.20",
  width: 100,
  height: 100,
  format: "Raster",
  device_pixel_ratio: 1.0,
  camera_view: null,
  aspect_ratio_mode: "Contain",
  aspect_ratio_alignment_mode: "Center",
  view_mode: "2d",
  plot_type: "LayeredPlot",
  plot_params: {
    layers: [
      {
        layer_type: "L",
        layer_params: {
          id: "a"
        }
      }
    ]
  },
  plot_id: "default_plot",
  stores: null,
  wait_for_store_gets: true,
  timeout: null,
  cache_enabled: true,
  svg_compression_enabled: false,
  svg_include_document: true,
  margin_left: null,
  margin_right: null,
  margin_top: null,
  margin_bottom: null,
  pickable: false,
  render_backend: null,
  compute_backend: null
})";

const std::string kJsx = R"(<Vorla
  schemaVersion={"0.1.20"}
  width={100}
  height={100}
  format={"Raster"}
  aspectRatioMode={"Contain"}
  aspectRatioAlignmentMode={"Center"}
  viewMode={"2d"}
  plotType={"LayeredPlot"}
  plotParams={{
    layers: [
      {
        layer_type: "L",
        layer_params: {
          id: "a"
        }
      }
    ]
  }}
  plotId={"default_plot"}
/>)";

const std::string kPrettyJson = R"({
  "schema_version": "0.1.20",
  "width": 100,
  "height": 100,
  "format": "Raster",
  "device_pixel_ratio": 1.0,
  "camera_view": null,
  "aspect_ratio_mode": "Contain",
  "aspect_ratio_alignment_mode": "Center",
  "view_mode": "2d",
  "plot_type": "LayeredPlot",
  "plot_params": {
    "layers": [
      {
        "layer_type": "L",
        "layer_params": {
          "id": "a"
        }
      }
    ]
  },
  "plot_id": "default_plot",
  "stores": null,
  "wait_for_store_gets": true,
  "timeout": null,
  "cache_enabled": true,
  "svg_compression_enabled": false,
  "svg_include_document": true,
  "margin_left": null,
  "margin_right": null,
  "margin_top": null,
  "margin_bottom": null,
  "pickable": false,
  "render_backend": null,
  "compute_backend": null
})";

const std::string kCompactJson =
    R"({"schema_version":"0.1.20","width":100,"height":100,"format":"Raster",)"
    R"("device_pixel_ratio":1.0,"camera_view":null,"aspect_ratio_mode":"Contain",)"
    R"("aspect_ratio_alignment_mode":"Center","view_mode":"2d","plot_type":"LayeredPlot",)"
    R"("plot_params":{"layers":[{"layer_type":"L","layer_params":{"id":"a"}}]},)"
    R"("plot_id":"default_plot","stores":null,"wait_for_store_gets":true,"timeout":null,)"
    R"("cache_enabled":true,"svg_compression_enabled":false,"svg_include_document":true,)"
    R"("margin_left":null,"margin_right":null,"margin_top":null,"margin_bottom":null,)"
    R"("pickable":false,"render_backend":null,"compute_backend":null})";

struct FormatCase {
  CodeFormat format;
  std::string expected;
};

std::vector<FormatCase> format_cases() {
  return {
      {CodeFormat::ExpressionRust,
       "vorla::render(serde_json::from_str::<vorla::RenderParams>(r#\"" + kCompactJson +
           "\"#).unwrap())\n"},
      {CodeFormat::ScriptRust,
       "use vorla::{render, RenderParams};\n"
       "\n"
       "// The plot parameters, as JSON.\n"
       "let params_json = r#\"" + kPrettyJson + "\"#;\n"
       "let params: RenderParams =\n"
       "    serde_json::from_str(params_json).expect(\"valid RenderParams JSON\");\n"
       "\n"
       "// `render` is async; `.await` it inside an async runtime.\n"
       "// Returns a Vec<u8> of RGBA bytes (plus one trailing status byte).\n"
       "let pixels = render(params).await;\n"},
      {CodeFormat::ExpressionPython, kPythonCall + "\n"},
      {CodeFormat::ScriptPython,
       "# /// script\n"
       "# requires-python = \">=3.10\"\n"
       "# dependencies = [\n"
       "#     \"vorla==0.1.0\",\n"
       "# ]\n"
       "# ///\n"
       "from vorla import render_to_image\n"
       "import asyncio\n"
       "\n"
       "async def main():\n"
       "    plot = await " + shift(kPythonCall, 4) + "\n"
       "    plot.save(\"plot.png\")\n"
       "    return plot\n"
       "if __name__ == \"__main__\":\n"
       "    asyncio.run(main())\n"},
      {CodeFormat::ExpressionR, kRCall + "\n"},
      {CodeFormat::ScriptR,
       "library(vorlar)\n"
       "\n"
       "# Install with: devtools::install_github(\"vorla/vorla\", subdir=\"bindings-r\", "
       "ref=\"v0.1.20\")\n"
       "# The, run with: Rscript render.R\n"
       "plot <- " + kRCall + "\n"},
      {CodeFormat::ExpressionJs, "renderToArray(" + kJsObject + ")\n"},
      {CodeFormat::ScriptJs,
       "import { renderToString, renderToArray } from \"@vorla/core\";\n"
       "\n"
       "const renderParams = " + kJsObject + ";\n"
       "\n"
       "const plot = await renderToArray(renderParams);\n"},
      {CodeFormat::ExpressionJsx, kJsx + "\n"},
      {CodeFormat::ScriptReact,
       "import React from \"react\";\n"
       "import { Vorla } from \"@vorla/react\";\n"
       "\n"
       "export function VorlaPlot() {\n"
       "  return (\n" + shift(kJsx, 4, true) + "\n"
       "  );\n"
       "}\n"},
      {CodeFormat::ScriptHtml,
       "<!DOCTYPE html>\n"
       "<html lang=\"en\">\n"
       "  <head>\n"
       "    <meta charset=\"utf-8\" />\n"
       "    <title>Vorla plot</title>\n"
       "  </head>\n"
       "  <body>\n"
       "    <div id=\"vorla-plot\"></div>\n"
       "    <script type=\"module\">\n"
       "      import { renderToElement } from \"https://esm.sh/@vorla/core@0.1.20\";\n"
       "\n"
       "      const renderParams = " + shift(kJsObject, 6) + ";\n"
       "\n"
       "      await renderToElement(renderParams, { el: \"vorla-plot\", asChild: true });\n"
       "    </script>\n"
       "  </body>\n"
       "</html>\n"},
      {CodeFormat::ScriptHtmlReact,
       "<!DOCTYPE html>\n"
       "<html lang=\"en\">\n"
       "  <head>\n"
       "    <meta charset=\"utf-8\" />\n"
       "    <title>Vorla plot</title>\n"
       "  </head>\n"
       "  <body>\n"
       "    <div id=\"root\"></div>\n"
       "    <script type=\"module\">\n"
       "      import { importWithMap } from \"https://esm.sh/dynamic-importmap@0.1.1\";\n"
       "\n"
       "      const importMap = {\n"
       "        imports: {\n"
       "            \"react/jsx-runtime\": \"https://esm.sh/react@19.2.0/jsx-runtime\",\n"
       "            \"react\": \"https://esm.sh/react@19.2.0\",\n"
       "            \"react-dom\": \"https://esm.sh/react-dom@19.2.0\",\n"
       "            \"react-dom/client\": \"https://esm.sh/react-dom@19.2.0/client\",\n"
       "            \"@vorla/react\": \"https://esm.sh/@vorla/react@0.1.20\"\n"
       "        },\n"
       "      };\n"
       "      const React = await importWithMap(\"react\", importMap);\n"
       "      const { createRoot } = await importWithMap(\"react-dom/client\", importMap);\n"
       "      const { Vorla } = await importWithMap(\"@vorla/react\", importMap);\n"
       "      const e = React.createElement;\n"
       "\n"
       "\n"
       "      function MyPlot(props) {\n"
       "        const renderParamsProps = {\n"
       "            schemaVersion: \"0.1.20\",\n"
       "            width: 100,\n"
       "            height: 100,\n"
       "            format: \"Raster\",\n"
       "            aspectRatioMode: \"Contain\",\n"
       "            aspectRatioAlignmentMode: \"Center\",\n"
       "            viewMode: \"2d\",\n"
       "            plotType: \"LayeredPlot\",\n"
       "            plotParams: {\n"
       "              layers: [\n"
       "                {\n"
       "                  layer_type: \"L\",\n"
       "                  layer_params: {\n"
       "                    id: \"a\"\n"
       "                  }\n"
       "                }\n"
       "              ]\n"
       "            },\n"
       "            plotId: \"default_plot\"\n"
       "          };\n"
       "\n"
       "          return e(\n"
       "            Vorla,\n"
       "            renderParamsProps,\n"
       "            null\n"
       "          );\n"
       "        }\n"
       "\n"
       "        const container = document.getElementById('root');\n"
       "        const root = createRoot(container);\n"
       "        root.render(e(MyPlot));\n"
       "\n"
       "    </script>\n"
       "  </body>\n"
       "</html>\n"},
      {CodeFormat::Json, kPrettyJson},
      {CodeFormat::ScriptBash,
       "#!/usr/bin/env bash\n"
       "set -euo pipefail\n"
       "\n"
       "# Install the CLI with: pip install 'vorla==0.1.0'\n"
       "# Then, run with: bash render.sh\n"
       "\n"
       "vorla_cli \\\n"
       "  --output=plot.png \\\n"
       "  --schema-version='0.1.20' \\\n"
       "  --graphics-format='Raster' \\\n"
       "  --width=100 \\\n"
       "  --height=100 \\\n"
       "  --device-pixel-ratio=1.0 \\\n"
       "  --aspect-ratio-mode='contain' \\\n"
       "  --view-mode='2d' \\\n"
       "  --plot-id='default_plot' \\\n"
       "  <<'JSON'\n"
       "{\n"
       "  \"plot_type\": \"LayeredPlot\",\n"
       "  \"plot_params\": {\n"
       "    \"layers\": [\n"
       "      {\n"
       "        \"layer_type\": \"L\",\n"
       "        \"layer_params\": {\n"
       "          \"id\": \"a\"\n"
       "        }\n"
       "      }\n"
       "    ]\n"
       "  }\n"
       "}\n"
       "JSON\n"},
  };
}

TEST(RenderScriptFormats, EveryFormatOfOneRequest) {
  const auto cases = format_cases();
  ASSERT_EQ(cases.size(), 14u);
  const RenderParams request = one_layer_request();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(read::name_of(c.format)));
    EXPECT_EQ(render_to_script_aux(request, c.format), c.expected);
  }
}


std::size_t count(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

constexpr CodeFormat kAllFormats[] = {
    CodeFormat::ExpressionRust, CodeFormat::ScriptRust,   CodeFormat::ExpressionPython,
    CodeFormat::ScriptPython,   CodeFormat::ExpressionR,  CodeFormat::ScriptR,
    CodeFormat::ExpressionJs,   CodeFormat::ScriptJs,     CodeFormat::ExpressionJsx,
    CodeFormat::ScriptReact,    CodeFormat::ScriptHtml,   CodeFormat::ScriptHtmlReact,
    CodeFormat::Json,           CodeFormat::ScriptBash};

TEST(RenderScriptFormats, VectorRequestsCallTheVectorFunctions) {
  RenderParams p = one_layer_request();
  p.format = GraphicsFormat::Vector;
  struct Case {
    CodeFormat format;
    const char* part;
  };
  const Case cases[] = {
      {CodeFormat::ExpressionPython, "render_to_svg(\n"},
      {CodeFormat::ScriptPython, "from vorla import render_to_svg\n"},
      {CodeFormat::ExpressionR, "render_to_svg(\n"},
      {CodeFormat::ScriptR, "plot <- render_to_svg(\n"},
      {CodeFormat::ExpressionJs, "renderToString({\n"},
      {CodeFormat::ScriptJs, "const plot = await renderToString(renderParams);\n"},
      {CodeFormat::ExpressionJsx, "  format={\"Vector\"}\n"},
      {CodeFormat::ScriptBash, "  --output=plot.svg \\\n  --schema-version='0.1.20' \\\n"
                               "  --graphics-format='Vector' \\\n"},
      {CodeFormat::Json, "\"format\": \"Vector\""},
  };
  for (const auto& c : cases)
    EXPECT_NE(render_to_script_aux(p, c.format).find(c.part), std::string::npos)
        << read::name_of(c.format);
}

TEST(RenderScriptFormats, RustFenceOutgrowsTheJson) {
  RenderParams p;
  std::get<0>(p.plot.kind).layers.push_back({"L", parse(R"({"text":"a ## b"})")});
  const std::string expression = render_to_script_aux(p, CodeFormat::ExpressionRust);
  EXPECT_EQ(expression.rfind("vorla::render(serde_json::from_str::<vorla::RenderParams>(r###\"{", 0), 0u);
  EXPECT_NE(expression.find("}\"###).unwrap())\n"), std::string::npos);
  // The whole map, so that the program reads back a request it can parse.
  EXPECT_NE(expression.find(R"("plot_type":"LayeredPlot","plot_params":{"layers":[)"),
            std::string::npos);
  EXPECT_NE(render_to_script_aux(p, CodeFormat::ScriptRust).find("let params_json = r###\"{\n"),
            std::string::npos);
}

TEST(RenderScriptFormats, BashFlagsFromEveryOption) {
  RenderParams p = one_layer_request();
  p.width = 640;
  p.device_pixel_ratio = 2.0f;
  p.aspect_ratio_mode = AspectRatioMode::Ignore;
  p.view_mode = ViewMode::ThreeD;
  std::array<float, 16> camera{};
  camera[0] = 1.5f;
  camera[15] = 1.0f;
  camera[5] = std::nanf("");
  p.camera_view = camera;
  p.plot_id = "it's $(id) `x`";
  p.margin_left = 10.0f;
  p.margin_bottom = 0.5f;
  p.stores = std::map<std::string, ZarrStoreInfo>{
      {"s", ZarrStoreInfo{ZarrStoreParams{LocalStoreParams{"/data"}}, std::nullopt}}};
  const std::string script = render_to_script_aux(p, CodeFormat::ScriptBash);
  const std::string flags =
      "vorla_cli \\\n"
      "  --output=plot.png \\\n"
      "  --schema-version='0.1.20' \\\n"
      "  --graphics-format='Raster' \\\n"
      "  --width=640 \\\n"
      "  --height=100 \\\n"
      "  --device-pixel-ratio=2.0 \\\n"
      "  --aspect-ratio-mode='ignore' \\\n"
      "  --view-mode='3d' \\\n"
      "  --camera-view='1.5,0.0,0.0,0.0,0.0,null,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,1.0' \\\n"
      "  --plot-id='it'\\''s $(id) `x`' \\\n"
      "  --margin-left=10.0 \\\n"
      "  --margin-bottom=0.5 \\\n"
      "  <<'JSON'\n";
  EXPECT_NE(script.find(flags), std::string::npos) << script;
  EXPECT_NE(script.find("  },\n  \"stores\": {\n    \"s\": {\n      \"store_type\": \"LocalStore\""),
            std::string::npos)
      << script;
}

TEST(RenderScriptSafety, UnsafeVersionsGetNoPin) {
  struct Case {
    const char* version;
    bool pinned;
  };
  const Case cases[] = {{"1.2.3-rc.1+build", true}, {"1.0\"; import os #", false},
                        {"1 2", false},              {"", false},
                        {"v1/../x", false},          {"1.0\n", false}};
  for (const auto& c : cases) {
    RenderParams p = one_layer_request();
    p.schema_version = c.version;
    const std::string v = c.version;
    const std::string py = render_to_script_aux(p, CodeFormat::ScriptPython);
    const std::string r = render_to_script_aux(p, CodeFormat::ScriptR);
    const std::string html = render_to_script_aux(p, CodeFormat::ScriptHtml);
    const std::string react = render_to_script_aux(p, CodeFormat::ScriptHtmlReact);
    const std::string bash = render_to_script_aux(p, CodeFormat::ScriptBash);
    // The Python and shell scripts pin this package's own release, whatever the schema says.
    EXPECT_NE(py.find("#     \"vorla==0.1.0\",\n"), std::string::npos) << v;
    EXPECT_NE(bash.find("pip install 'vorla==0.1.0'\n"), std::string::npos) << v;
    if (c.pinned) {
      EXPECT_NE(r.find("subdir=\"bindings-r\", ref=\"v" + v + "\")\n"), std::string::npos);
      EXPECT_NE(html.find("/@vorla/core@" + v + "\";\n"), std::string::npos);
      EXPECT_NE(react.find("/@vorla/react@" + v + "\"\n"), std::string::npos);
    } else {
      EXPECT_NE(r.find("subdir=\"bindings-r\")\n"), std::string::npos) << v;
      EXPECT_NE(html.find("/@vorla/core\";\n"), std::string::npos) << v;
      EXPECT_NE(react.find("/@vorla/react\"\n"), std::string::npos) << v;
    }
  }
  EXPECT_EQ(version_pin("=={}", "0.1.20"), "==0.1.20");
  EXPECT_EQ(version_pin("@{}", "a;b"), "");
}

TEST(RenderScriptSafety, VersionPinIgnoresTheLocale) {
  // In a Latin-1 locale both bytes of the UTF-8 "õ" (C3 B5) are letters to std::isalnum. Python
  // sets the process locale from the environment, so such a locale is a user's setting away.
  const std::string dir = ::testing::TempDir() + "vorla-locale";
  const std::string build = "localedef -i de_DE -f ISO-8859-1 " + dir + "/de_DE.ISO-8859-1 >/dev/null 2>&1";
  if (std::system(("mkdir -p " + dir).c_str()) != 0 || std::system(build.c_str()) != 0)
    GTEST_SKIP() << "localedef cannot build a Latin-1 locale here";
  setenv("LOCPATH", dir.c_str(), 1);
  const std::string saved = std::setlocale(LC_CTYPE, nullptr);
  if (!std::setlocale(LC_CTYPE, "de_DE.ISO-8859-1")) GTEST_SKIP() << "the Latin-1 locale does not load";
  const std::string latin1_pin = version_pin("@{}", "1.0\xc3\xb5");
  const std::string ascii_pin = version_pin("@{}", "1.0b");
  std::setlocale(LC_CTYPE, saved.c_str());
  unsetenv("LOCPATH");
  EXPECT_EQ(latin1_pin, "");
  EXPECT_EQ(ascii_pin, "@1.0b");
}

TEST(RenderScriptSafety, PagesCannotBeClosedFromAValue) {
  RenderParams p;
  std::get<0>(p.plot.kind).layers.push_back(
      {"L", parse(R"({"</script>": "</script><script>alert(1)</script><!-- & >"})")});
  for (CodeFormat f : {CodeFormat::ScriptHtml, CodeFormat::ScriptHtmlReact}) {
    const std::string page = render_to_script_aux(p, f);
    EXPECT_EQ(count(page, "</script>"), 1u) << read::name_of(f);
    EXPECT_EQ(count(page, "<script"), 1u) << read::name_of(f);
    EXPECT_EQ(count(page, "<!--"), 0u) << read::name_of(f);
    EXPECT_NE(page.find(R"("\u003c/script\u003e": "\u003c/script\u003e\u003cscript\u003ealert(1))"),
              std::string::npos)
        << page;
  }
  // Outside a page the same value is written as it is.
  EXPECT_NE(render_to_script_aux(p, CodeFormat::ScriptJs).find(R"("</script>": "</script><script>)"),
            std::string::npos);
}

TEST(RenderScriptSafety, JsxStringPropsStayInBraces) {
  RenderParams p = one_layer_request();
  p.plot_id = "a\" onClick={x}\nb";
  EXPECT_NE(render_to_script_aux(p, CodeFormat::ExpressionJsx).find("  plotId={\"a\\\" onClick={x}\\nb\"}\n"),
            std::string::npos);
}

TEST(RenderScriptSafety, SecretsAreRedactedInEveryFormat) {
  RenderParams p = one_layer_request();
  RequestInit init;
  init.method = "POST";
  init.headers = std::map<std::string, std::string>{{"Accept", "application/json"},
                                                    {"Authorization", "Bearer SECRET-1"},
                                                    {"Cookie", "session=SECRET-2"},
                                                    {"X-Api-Key", "SECRET-3"}};
  init.body = "password=SECRET-4";
  p.stores = std::map<std::string, ZarrStoreInfo>{
      {"remote", ZarrStoreInfo{ZarrStoreParams{HttpStoreParams{"https://example.org/a.zarr", init}},
                               std::nullopt}},
      {"open", ZarrStoreInfo{ZarrStoreParams{HttpStoreParams{"https://example.org/b.zarr", {}}},
                             std::nullopt}},
      {"signed", ZarrStoreInfo{ZarrStoreParams{HttpStoreParams{
                                   "https://me:SECRET-5@example.org/c.zarr?v=2&token=SECRET-6", {}}},
                               std::nullopt}}};
  for (CodeFormat f : kAllFormats) {
    const std::string text = render_to_script_aux(p, f);
    SCOPED_TRACE(std::string(read::name_of(f)));
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    EXPECT_EQ(count(text, "<redacted>") + count(text, "\\u003credacted\\u003e"), 6u);
    EXPECT_NE(text.find("application/json"), std::string::npos);
    EXPECT_NE(text.find("https://example.org/a.zarr"), std::string::npos);
    // HTML pages write '&' as \u0026.
    EXPECT_TRUE(text.find("@example.org/c.zarr?v=2&token=") != std::string::npos ||
                text.find("@example.org/c.zarr?v=2\\u0026token=") != std::string::npos);
  }
  // A store without a body keeps its null.
  const Json map = parameter_map(p);
  EXPECT_TRUE(map["stores"]["open"]["store_params"]["options"].is_null());
  EXPECT_EQ(map["stores"]["remote"]["store_params"]["options"]["method"], "POST");
}

TEST(RenderScriptSafety, UrlSecretsAreRedactedAndTheRestKept) {
  const struct {
    const char* url;
    const char* expected;
  } cases[] = {
      {"https://example.org/x.zarr", "https://example.org/x.zarr"},
      {"https://example.org/x.zarr?v=1&b=&c#top", "https://example.org/x.zarr?v=1&b=&c#top"},
      {"https://user:pw@host:8080/x", "https://<redacted>@host:8080/x"},
      {"https://user@host/x", "https://<redacted>@host/x"},
      // The last '@' of the authority ends the user-info; an '@' in the path is no user-info.
      {"https://a@b:c@host/x@y", "https://<redacted>@host/x@y"},
      {"http://host/p@q?x=1", "http://host/p@q?x=1"},
      {"//user:pw@host/x", "//<redacted>@host/x"},
      {"s3://host/k?X-Amz-Credential=AK&X-Amz-Signature=abc&X-Amz-Date=1",
       "s3://host/k?X-Amz-Credential=<redacted>&X-Amz-Signature=<redacted>&X-Amz-Date=1"},
      // A name with a credential word among its words, or its plural, is a credential; one that
      // only holds the letters inside a word (sign, signal, codec, author, tokenizer) is not.
      {"https://h/x?token=t&access_token=a&sig=s&TOKEN=u&sign=v&tokens=w&v=1&signal=",
       "https://h/x?token=<redacted>&access_token=<redacted>&sig=<redacted>&TOKEN=<redacted>"
       "&sign=v&tokens=<redacted>&v=1&signal="},
      {"https://h/x?codec=z&author=a&design=d&tokenizer=t&pass=p&pw=q&passphrase=r&code=c&oauth_code=o",
       "https://h/x?codec=z&author=a&design=d&tokenizer=t&pass=<redacted>&pw=<redacted>"
       "&passphrase=<redacted>&code=<redacted>&oauth_code=<redacted>"},
      // Words end at separators, brackets, case changes and digits: a credential word before
      // the end of the name, numbered, indexed or in camel case is one all the same.
      {"https://h/x?token_value=a&secret_value=b&private_key_pem=c&id_token_hint=d&key_pair_id=e"
       "&password1=f&session_token2=g&access_token2=h&api_key_2=i",
       "https://h/x?token_value=<redacted>&secret_value=<redacted>&private_key_pem=<redacted>"
       "&id_token_hint=<redacted>&key_pair_id=<redacted>&password1=<redacted>"
       "&session_token2=<redacted>&access_token2=<redacted>&api_key_2=<redacted>"},
      {"https://h/x?token[0]=a&api_key[value]=b&user[password_confirmation]=c&passwords=d"
       "&api_keys=e&passwordConfirm=f&X-Api-Key2=g",
       "https://h/x?token[0]=<redacted>&api_key[value]=<redacted>"
       "&user[password_confirmation]=<redacted>&passwords=<redacted>&api_keys=<redacted>"
       "&passwordConfirm=<redacted>&X-Api-Key2=<redacted>"},
      // Codes, session ids and one-time passwords; a word that ends with a credential word of
      // three letters or more (authcode, passcode, apitoken) is one.
      {"https://h/x?auth_code=a&authorization_code=b&authcode=c&passcode=d&code_verifier=e"
       "&sid=f&connect.sid=g&otp=h&totp=i&apitoken_hint=j",
       "https://h/x?auth_code=<redacted>&authorization_code=<redacted>&authcode=<redacted>"
       "&passcode=<redacted>&code_verifier=<redacted>&sid=<redacted>&connect.sid=<redacted>"
       "&otp=<redacted>&totp=<redacted>&apitoken_hint=<redacted>"},
      // Names that hold the letters only inside a longer word, or a short word (pw) at the end
      // of a longer one before other words, keep their values.
      {"https://h/x?keyboard=a&authority=b&author_id=c&signal_db=d&codec_name=e&design2=f"
       "&tokenizer_v=g&passage=h&sidebar=i&otpd=j&newpw_hint=k&inside=l&episode=m",
       "https://h/x?keyboard=a&authority=b&author_id=c&signal_db=d&codec_name=e&design2=f"
       "&tokenizer_v=g&passage=h&sidebar=i&otpd=j&newpw_hint=k&inside=l&episode=m"},
      // Names that spell a credential word only in a compatibility form, under a case mapping or
      // through a %u escape; user-info behind leading Unicode spaces.
      {"https://h/x?to\u212Aen=k&\u017Fession=s&s\u0131g=i&\uff54\uff4f\uff4b\uff45\uff4e=f&%u0074oken=u",
       "https://h/x?to\u212Aen=<redacted>&\u017Fession=<redacted>&s\u0131g=<redacted>"
       "&\uff54\uff4f\uff4b\uff45\uff4e=<redacted>&%u0074oken=<redacted>"},
      {"https://h/x?to%E2%84%AAen=k&%u0073%u0069%u0067=s&%uD83D%uDE00key=e",
       "https://h/x?to%E2%84%AAen=<redacted>&%u0073%u0069%u0067=<redacted>&%uD83D%uDE00key=<redacted>"},
      {"\u00a0https://u:pw@h/x", "\u00a0https://<redacted>@h/x"},
      {"\ufeff\u3000https://u:pw@h/x", "\ufeff\u3000https://<redacted>@h/x"},
      {"https://h/x?to-ken=a&TO_KEN=b&to.ken=c&token[]=d&token%5B%5D=e&token[0]=f&x-api-key=g",
       "https://h/x?to-ken=<redacted>&TO_KEN=<redacted>&to.ken=<redacted>&token[]=<redacted>"
       "&token%5B%5D=<redacted>&token[0]=<redacted>&x-api-key=<redacted>"},
      // Words as a server decodes the name: percent- and %u-escapes, compatibility forms.
      {"https://h/x?api%5Fkey%5B0%5D=a&%u0070assword2=b&\uff53\uff49\uff44=c&Pass%0AWord_x=d",
       "https://h/x?api%5Fkey%5B0%5D=<redacted>&%u0070assword2=<redacted>"
       "&\uff53\uff49\uff44=<redacted>&Pass%0AWord_x=<redacted>"},
      {"https://h/x?version=3&format=zarr&alt=media&generation=1&x-id=Get"
       "&response-content-type=a%2Fb",
       "https://h/x?version=3&format=zarr&alt=media&generation=1&x-id=Get"
       "&response-content-type=a%2Fb"},
      // Path parameters, in any segment, by the same rule; the host carries none.
      {"https://h/a.zarr;jsessionid=S/b;v=1;Auth=T/c?q=1",
       "https://h/a.zarr;jsessionid=<redacted>/b;v=1;Auth=<redacted>/c?q=1"},
      {"https://u:p@h;key=k/x", "https://<redacted>@h;key=<redacted>/x"},
      {"relative;session=s", "relative;session=<redacted>"},
      // The URL inside a blob: URL is read as a URL of its own.
      {"blob:https://u:PW@h/uuid", "blob:https://<redacted>@h/uuid"},
      {"Blob:blob:https://h/uuid?token=t", "Blob:blob:https://h/uuid?token=<redacted>"},
      {"blob:", "blob:"},
      {"https://h/x?%74oken=t&token", "https://h/x?%74oken=<redacted>&token"},
      {"https://h/x?sig=s#f", "https://h/x?sig=<redacted>#f"},
      {"relative/path?token=t", "relative/path?token=<redacted>"},
      {"", ""},
      // User-info wherever a browser finds it: any slashes or backslashes after a web scheme, and
      // before the first slash of a URL without one.
      {"https:///alice:pw@host/x", "https:///<redacted>@host/x"},
      {"https:alice:pw@host/x", "https:<redacted>@host/x"},
      {"HTTPS:\\\\alice:pw@host/x", "HTTPS:\\\\<redacted>@host/x"},
      {"https:/\\alice:pw@host\\x@y", "https:/\\<redacted>@host\\x@y"},
      {"alice:pw@host/x.zarr", "<redacted>@host/x.zarr"},
      {"\\\\alice:pw@host/x", "\\\\<redacted>@host/x"},
      {" \tht\ntps://alice:pw@host/x", " \tht\ntps://<redacted>@host/x"},
      // Not a web scheme: a backslash is part of the authority.
      {"s3://a\\b:pw@host/k", "s3://<redacted>@host/k"},
      {"/one/slash@path", "/one/slash@path"},
      {"file:///data/x@2.zarr", "file:///data/x@2.zarr"},
      // Credential parameters in the fragment too, whatever separates them; names cleaned as a
      // server cleans them.
      {"https://h/x#access_token=t&state=s", "https://h/x#access_token=<redacted>&state=s"},
      {"https://h/x#a?token=t", "https://h/x#a?token=<redacted>"},
      {"https://h/x?to\tken=t&ke%0Ay=k", "https://h/x?to\tken=<redacted>&ke%0Ay=<redacted>"},
      {"https://h/x?a=1;Password=p", "https://h/x?a=1;Password=<redacted>"},
      {"https://h/x?X-Amz-Security-Token=a&X-Goog-Signature=b&X-Goog-Credential=c&code=d"
       "&signature=e&key=f&api_key=g&apikey=h&secret=i&keys=j",
       "https://h/x?X-Amz-Security-Token=<redacted>&X-Goog-Signature=<redacted>"
       "&X-Goog-Credential=<redacted>&code=<redacted>&signature=<redacted>&key=<redacted>"
       "&api_key=<redacted>&apikey=<redacted>&secret=<redacted>&keys=<redacted>"},
      // A value with a tab in it is replaced whole; the rest keeps its bytes.
      {"https://h/x?sig=a\tb&v=1\t2", "https://h/x?sig=<redacted>&v=1\t2"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_url(c.url), c.expected) << c.url;
}

TEST(RenderScriptFormats, LineEndings) {
  const RenderParams p = one_layer_request();
  for (CodeFormat f : kAllFormats) {
    const std::string text = render_to_script_aux(p, f);
    SCOPED_TRACE(std::string(read::name_of(f)));
    if (f == CodeFormat::Json) {
      EXPECT_EQ(text.back(), '}');
    } else {
      ASSERT_GE(text.size(), 2u);
      EXPECT_EQ(text.back(), '\n');
      EXPECT_NE(text[text.size() - 2], '\n');
    }
  }
}

}  // namespace
}  // namespace vorla::render_script
