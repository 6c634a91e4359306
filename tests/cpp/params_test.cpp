// The request records: their JSON form, and the parts read from JSON and buffered values.
#include "core/params.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vorla {
namespace {

using Json = nlohmann::ordered_json;
using V = read::Value;

template <class T>
std::string json_error(const char* text) {
  // The target type appears in no argument, so callers must name it. Malformed JSON raises the
  // JSON library's own exception, which is not caught here, so a typo in a case cannot pass as a
  // reading error.
  try {
    read::from_json<T>(Json::parse(text));
  } catch (const read::Error& e) {
    return e.display();
  }
  return "<no error>";
}

template <class T>
std::string value_error(const V& v) {
  // Buffered values can hold what JSON text cannot, such as NaN, raw bytes and keys that are not
  // strings, so they need a helper of their own.
  try {
    read::from_value<T>(v);
  } catch (const read::Error& e) {
    return e.display();
  }
  return "<no error>";
}

// Keeps the nested value literals below readable.
V s(const char* t) { return V::string(t); }

// The whole text is compared, so the order of the keys is fixed along with their values. Unset
// options are written as null and not left out. The plot is spread over two keys on the top level,
// plot_type and plot_params.
TEST(ParamsJson, DefaultRequest) {
  EXPECT_EQ(serialize(RenderParams{}).dump(),
            R"({"schema_version":"0.1.20","width":100,"height":100,"format":"Raster",)"
            R"("device_pixel_ratio":1.0,"camera_view":null,"aspect_ratio_mode":"Contain",)"
            R"("aspect_ratio_alignment_mode":"Center","view_mode":"2d","plot_type":"LayeredPlot",)"
            R"("plot_params":{"layers":[]},"plot_id":"default_plot","stores":null,)"
            R"("wait_for_store_gets":true,"timeout":null,"cache_enabled":true,)"
            R"("svg_compression_enabled":false,"svg_include_document":true,"margin_left":null,)"
            R"("margin_right":null,"margin_top":null,"margin_bottom":null,"pickable":false,)"
            R"("render_backend":null,"compute_backend":null})");
}

// The values are chosen for the edges of the written form: the largest 32-bit height, floats that
// are not finite, a quote to escape, and lists that are null, empty or filled. The bottom margin
// stays unset so that it can be compared with a NaN one.
TEST(ParamsJson, EveryKeySet) {
  RenderParams p;
  p.schema_version.reset();
  p.width = 640;
  p.height = 4294967295u;
  p.format = GraphicsFormat::Vector;
  // The float is widened to double before it is written, so the nearest float to 0.1 appears as
  // 0.10000000149011612.
  p.device_pixel_ratio = 0.1f;
  std::array<float, 16> camera{};
  camera[0] = 2.5f;
  // JSON has no infinity, so this entry of the matrix is written as null while the array keeps its
  // 16 places.
  camera[5] = INFINITY;
  camera[15] = 1.0f;
  p.camera_view = camera;
  p.aspect_ratio_mode = AspectRatioMode::Cover;
  p.aspect_ratio_alignment_mode = AspectRatioAlignmentMode::End;
  p.view_mode = ViewMode::ThreeD;
  // The key "b" stands before "a" here and also in the output: layer parameters keep their order
  // and are not sorted.
  LayerParams layer{"PointLayer", Json::parse(R"({"b": 1, "a": [0.5, null, "x"]})")};
  std::get<0>(p.plot.kind).layers = {layer, {"TextLayer", nullptr}};
  p.plot_id = "p\"1";
  ZarrStoreInfo http;
  RequestInit options;
  // One of the nine options is set; the other eight are still written, as null.
  options.method = "GET";
  http.store.kind = HttpStoreParams{"https://x", options};
  ZarrStoreInfo local;
  local.store.kind = LocalStoreParams{"/data"};
  local.store_extensions = std::vector{ZarrStoreExtension::ZipAsVirtualZarr};
  ZarrStoreInfo memory;
  memory.store.kind = MemoryStoreParams{"m"};
  // This makes the list present but empty, which is written as []. The http store leaves its list
  // unset and gets null.
  memory.store_extensions.emplace();
  // The stores are given as web, disk, mem but written as disk, mem, web, since a map sorts them
  // by name.
  p.stores = {{"web", http}, {"disk", local}, {"mem", memory}};
  p.wait_for_store_gets = false;
  p.timeout = 250;
  p.cache_enabled = false;
  p.svg_compression_enabled = true;
  p.svg_include_document = false;
  p.margin_left = 10.0f;
  // NaN is written as null, exactly like the unset bottom margin, so the output cannot tell the
  // two apart.
  p.margin_right = NAN;
  p.margin_top = -2.25f;
  p.pickable = true;
  p.render_backend = RenderBackend::Cpu;
  p.compute_backend = RenderBackend::Gpu;
  EXPECT_EQ(
      serialize(p).dump(),
      R"({"schema_version":null,"width":640,"height":4294967295,"format":"Vector",)"
      R"("device_pixel_ratio":0.10000000149011612,)"
      R"("camera_view":[2.5,0.0,0.0,0.0,0.0,null,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,1.0],)"
      R"("aspect_ratio_mode":"Cover","aspect_ratio_alignment_mode":"End","view_mode":"3d",)"
      R"("plot_type":"LayeredPlot","plot_params":{"layers":[)"
      R"({"layer_type":"PointLayer","layer_params":{"b":1,"a":[0.5,null,"x"]}},)"
      R"({"layer_type":"TextLayer","layer_params":null}]},"plot_id":"p\"1",)"
      R"("stores":{"disk":{"store_type":"LocalStore","store_params":{"path":"/data"},)"
      R"("store_extensions":["ZipAsVirtualZarr"]},)"
      R"("mem":{"store_type":"MemoryStore","store_params":{"message":"m"},"store_extensions":[]},)"
      R"("web":{"store_type":"HttpStore","store_params":{"url":"https://x","options":)"
      R"({"method":"GET","headers":null,"body":null,"mode":null,"credentials":null,"cache":null,)"
      R"("redirect":null,"referrer":null,"integrity":null}},"store_extensions":null}},)"
      R"("wait_for_store_gets":false,"timeout":250,"cache_enabled":false,)"
      R"("svg_compression_enabled":true,"svg_include_document":false,"margin_left":10.0,)"
      R"("margin_right":null,"margin_top":-2.25,"margin_bottom":null,"pickable":true,)"
      R"("render_backend":"Cpu","compute_backend":"Gpu"})");
}

TEST(ParamsUnits, JsonForms) {
  // The literal becomes a JSON string directly and is not parsed. The cases below go through the
  // parser and therefore carry quotes inside their raw strings.
  EXPECT_EQ(read::from_json<UnitsMode>("Data"), UnitsMode::Data);
  // An enum value may also be a map with one key whose content is null. Other content, or a second
  // key, is an error, as the cases below show.
  EXPECT_EQ(read::from_json<UnitsMode>(Json::parse(R"({"Data": null})")), UnitsMode::Data);
  EXPECT_EQ(read::from_json<FontWeight>("Bold"), FontWeight::Bold);
  EXPECT_EQ(read::from_json<FontStyle>("Oblique"), FontStyle::Oblique);
  // The names respect case. A list of two variants is worded with "or" and a longer one with "one
  // of". Margins written as an array need all four elements, so [10, null] fails even though each
  // margin may be unset.
  struct {
    std::string got;
    const char* want;
  } cases[] = {
      {json_error<UnitsMode>(R"("data")"),
       "unknown variant `data`, expected one of `Pixels`, `Data`, `Normalized`"},
      {json_error<UnitsMode>("1"), "invalid type: integer `1`, expected string or map"},
      {json_error<UnitsMode>(R"({"Data": 1})"), "invalid type: integer `1`, expected unit"},
      {json_error<FontWeight>(R"("Italic")"),
       "unknown variant `Italic`, expected `Normal` or `Bold`"},
      {json_error<FontStyle>(R"("Bold")"),
       "unknown variant `Bold`, expected one of `Normal`, `Italic`, `Oblique`"},
      {json_error<AspectRatioMode>(R"({"Contain": null, "Cover": null})"),
       "invalid value: map, expected map with a single key"},
      {json_error<std::optional<MarginParams>>("[10, null]"),
       "invalid length 2, expected struct MarginParams with 4 elements"},
      {json_error<std::optional<MarginParams>>("[1, 2, 3, 4, 5]"),
       "invalid length 5, expected fewer elements in array"},
      {json_error<std::optional<MarginParams>>(R"({"margin_top": "x"})"),
       "invalid type: string \"x\", expected f32"},
      {json_error<std::optional<MarginParams>>("\"x\""),
       "invalid type: string \"x\", expected struct MarginParams"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  // A null inside the array leaves that margin unset, while 0 is a real value and is kept. A null
  // in place of the whole record, checked last, gives no record at all.
  auto m = read::from_json<std::optional<MarginParams>>(Json::parse("[10, null, 0, 0]"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->margin_left, 10.0f);
  EXPECT_FALSE(m->margin_right);
  EXPECT_EQ(m->margin_bottom, 0.0f);
  EXPECT_FALSE(read::from_json<std::optional<MarginParams>>(nullptr));
}

TEST(ParamsBuffered, PlotContent) {
  // One layer is written by position and the other by name with its keys reversed, so both forms
  // are read within one list. The NaN becomes null once it is stored as JSON.
  V layers = V::seq({V::seq({s("PointLayer"), V::map({{s("v"), V::floating(NAN)}})}),
                     V::map({{s("layer_params"), V::integer(-5)}, {s("layer_type"), s("T")}})});
  // The same content is wrapped in three ways: by field name, by position, and by the field's
  // index as an integer key. The loop below expects the same two layers from each.
  auto by_map = read::from_value<LayeredPlotRenderParams>(V::map({{s("layers"), layers}}));
  auto by_list = read::from_value<LayeredPlotRenderParams>(V::seq({layers}));
  auto by_index = read::from_value<LayeredPlotRenderParams>(V::map({{V::integer(0), layers}}));
  for (const auto* p : {&by_map, &by_list, &by_index}) {
    ASSERT_EQ(p->layers.size(), 2u);
    EXPECT_EQ(p->layers[0].layer_params.dump(), R"({"v":null})");
    EXPECT_EQ(p->layers[1].layer_type, "T");
    EXPECT_EQ(p->layers[1].layer_params, -5);
  }
  // Integer keys count as fields: key 1 is layer_params, so giving that name afterwards is a
  // duplicate. A floating point key is refused even when its value is whole. Bytes have no JSON
  // form and cannot become layer parameters. A sequence that is too long is worded differently
  // here than in the JSON reader.
  struct {
    std::string got;
    const char* want;
  } cases[] = {
      {value_error<LayeredPlotRenderParams>(V::map({})), "missing field `layers`"},
      {value_error<LayeredPlotRenderParams>(V::seq({})),
       "invalid length 0, expected struct LayeredPlotRenderParams with 1 element"},
      {value_error<LayeredPlotRenderParams>(V::seq({V::seq({}), V::null()})),
       "invalid length 2, expected 1 element in sequence"},
      {value_error<LayeredPlotRenderParams>(s("x")),
       "invalid type: string \"x\", expected struct LayeredPlotRenderParams"},
      {value_error<LayeredPlotRenderParams>(V::map({{s("layers"), V::integer(3)}})),
       "invalid type: integer `3`, expected a sequence"},
      {value_error<LayerParams>(V::seq({s("A")})),
       "invalid length 1, expected struct LayerParams with 2 elements"},
      {value_error<LayerParams>(V::seq({s("A"), V::null(), V::null()})),
       "invalid length 3, expected 2 elements in sequence"},
      {value_error<LayerParams>(V::boolean(false)),
       "invalid type: boolean `false`, expected struct LayerParams"},
      {value_error<LayerParams>(V::map({{s("layer_type"), s("A")}})),
       "missing field `layer_params`"},
      {value_error<LayerParams>(V::map({{s("layer_type"), s("A")}, {V::integer(1), V::null()},
                                        {s("layer_params"), V::null()}})),
       "duplicate field `layer_params`"},
      {value_error<LayerParams>(V::map({{s("layer_type"), s("A")},
                                        {s("layer_params"), V::bytes("\x01")}})),
       "invalid type: byte array, expected any valid JSON value"},
      {value_error<LayerParams>(V::map({{V::floating(0), s("A")}})),
       "invalid type: floating point `0.0`, expected field identifier"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(ParamsBuffered, StoreContent) {
  // The unknown key is skipped, whatever its place among the others. In the nested options only
  // the method is given, and the headers stay unset without an error.
  auto http = read::from_value<HttpStoreParams>(
      V::map({{s("url"), s("u")}, {s("zzz"), V::null()}, {s("options"), V::map({{s("method"), s("GET")}})}}));
  EXPECT_EQ(http.options->method, "GET");
  EXPECT_FALSE(http.options->headers);
  auto listed = read::from_value<HttpStoreParams>(V::seq({s("u"), V::null()}));
  EXPECT_FALSE(listed.options);
  // By position the headers come second and integrity comes ninth, so the nulls in between hold
  // the places of the options that are not set.
  auto init = read::from_value<RequestInit>(
      V::seq({V::null(), V::map({{s("Authorization"), s("x")}}), V::null(), V::null(), V::null(),
              V::null(), V::null(), V::null(), s("sha")}));
  EXPECT_EQ(init.headers->at("Authorization"), "x");
  EXPECT_EQ(init.integrity, "sha");
  // By position an optional field still needs its place: a url alone is too short for
  // HttpStoreParams, and a single null is too short for RequestInit. Ten default values go one
  // past the nine fields, and the length is what gets reported. Integers are not turned into
  // strings.
  struct {
    std::string got;
    const char* want;
  } cases[] = {
      {value_error<HttpStoreParams>(V::map({})), "missing field `url`"},
      {value_error<HttpStoreParams>(V::seq({s("u")})),
       "invalid length 1, expected struct HttpStoreParams with 2 elements"},
      {value_error<LocalStoreParams>(V::seq({s("a"), s("b")})),
       "invalid length 2, expected 1 element in sequence"},
      {value_error<MemoryStoreParams>(V::integer(1)),
       "invalid type: integer `1`, expected struct MemoryStoreParams"},
      {value_error<RequestInit>(V::seq({V::null()})),
       "invalid length 1, expected struct RequestInit with 9 elements"},
      {value_error<RequestInit>(V::seq(V::Seq(10))),
       "invalid length 10, expected 9 elements in sequence"},
      {value_error<RequestInit>(V::boolean(true)),
       "invalid type: boolean `true`, expected struct RequestInit"},
      {value_error<RequestInit>(V::map({{s("method"), V::integer(1)}})),
       "invalid type: integer `1`, expected a string"},
      {value_error<LocalStoreParams>(V::map({{s("path"), V::integer(2)}})),
       "invalid type: integer `2`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace vorla
