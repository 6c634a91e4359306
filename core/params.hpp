#pragma once
// The request: `RenderParams` with its plot, layers and store descriptions, the small request
// enumerations, and the request's JSON form. Host objects (Python keyword arguments) are read with
// `read::from_host<RenderParams>`; the bindings give the host.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/units.hpp"
#include "platform/read/read.hpp"

namespace vorla {

// The failure of the request readers, with its kinds and texts.
using ParamsReadError = read::Error;

// ---- request enumerations ------------------------------------------------------------------------

enum class GraphicsFormat : std::uint32_t { Raster = 0, Vector = 1 };
constexpr auto describe(read::Tag<GraphicsFormat>) {
  return read::names<GraphicsFormat>("GraphicsFormat", "Raster", "Vector");
}

enum class ViewMode : std::uint32_t { TwoD = 0, ThreeD = 1 };
constexpr auto describe(read::Tag<ViewMode>) {
  return read::names<ViewMode>("ViewMode", "2d", "3d");
}

enum class RenderBackend : std::uint32_t { Gpu = 0, Cpu = 1 };
constexpr auto describe(read::Tag<RenderBackend>) {
  return read::names<RenderBackend>("RenderBackend", "Gpu", "Cpu");
}

enum class BrushMode : std::uint32_t { Rect = 0, RangeX = 1, RangeY = 2, Polygon = 3 };
constexpr auto describe(read::Tag<BrushMode>) {
  return read::names<BrushMode>("BrushMode", "Rect", "RangeX", "RangeY", "Polygon");
}

enum class CodeFormat : std::uint32_t {
  ExpressionRust = 0,
  ScriptRust,
  ExpressionPython,
  ScriptPython,
  ExpressionR,
  ScriptR,
  ExpressionJs,
  ScriptJs,
  ExpressionJsx,
  ScriptReact,
  ScriptHtml,
  ScriptHtmlReact,
  Json,
  ScriptBash,
};
constexpr auto describe(read::Tag<CodeFormat>) {
  return read::names<CodeFormat>("CodeFormat", "ExpressionRust", "ScriptRust", "ExpressionPython",
                                 "ScriptPython", "ExpressionR", "ScriptR", "ExpressionJs",
                                 "ScriptJs", "ExpressionJsx", "ScriptReact", "ScriptHtml",
                                 "ScriptHtmlReact", "Json", "ScriptBash");
}

// ---- the plot ------------------------------------------------------------------------------------

// One layer: a registered type name and its parameters, kept unread for that type's constructor.
struct LayerParams {
  std::string layer_type;
  nlohmann::ordered_json layer_params;
};
constexpr auto describe(read::Tag<LayerParams>) {
  return read::record<LayerParams>("LayerParams",
                                   read::required("layer_type", &LayerParams::layer_type),
                                   read::required("layer_params", &LayerParams::layer_params));
}

// The layers in drawing and query order.
struct LayeredPlotRenderParams {
  std::vector<LayerParams> layers;
};
constexpr auto describe(read::Tag<LayeredPlotRenderParams>) {
  return read::record<LayeredPlotRenderParams>(
      "LayeredPlotRenderParams", read::required("layers", &LayeredPlotRenderParams::layers));
}

struct PlotParams {
  std::variant<LayeredPlotRenderParams> kind;
};
constexpr auto describe(read::Tag<PlotParams>) {
  return read::tagged("PlotParams", "plot_type", "plot_params", &PlotParams::kind, "LayeredPlot");
}

// ---- store descriptions --------------------------------------------------------------------------

enum class ZarrStoreExtension : std::uint32_t {
  TiffAsVirtualZarr = 0,
  OmeTiffAsVirtualZarr,
  Hdf5AsVirtualZarr,
  ParquetAsVirtualZarr,
  ZipAsVirtualZarr,
};
constexpr auto describe(read::Tag<ZarrStoreExtension>) {
  return read::names<ZarrStoreExtension>("ZarrStoreExtension", "TiffAsVirtualZarr",
                                         "OmeTiffAsVirtualZarr", "Hdf5AsVirtualZarr",
                                         "ParquetAsVirtualZarr", "ZipAsVirtualZarr");
}

// Settings of the HTTP requests of an `HttpStore`, stored unchanged.
struct RequestInit {
  std::optional<std::string> method;
  std::optional<std::map<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::optional<std::string> mode;
  std::optional<std::string> credentials;
  std::optional<std::string> cache;
  std::optional<std::string> redirect;
  std::optional<std::string> referrer;
  std::optional<std::string> integrity;
};
constexpr auto describe(read::Tag<RequestInit>) {
  return read::record<RequestInit>(
      "RequestInit", read::optional("method", &RequestInit::method),
      read::optional("headers", &RequestInit::headers), read::optional("body", &RequestInit::body),
      read::optional("mode", &RequestInit::mode),
      read::optional("credentials", &RequestInit::credentials),
      read::optional("cache", &RequestInit::cache),
      read::optional("redirect", &RequestInit::redirect),
      read::optional("referrer", &RequestInit::referrer),
      read::optional("integrity", &RequestInit::integrity));
}

struct HttpStoreParams {
  std::string url;
  std::optional<RequestInit> options;
};
constexpr auto describe(read::Tag<HttpStoreParams>) {
  return read::record<HttpStoreParams>("HttpStoreParams",
                                       read::required("url", &HttpStoreParams::url),
                                       read::optional("options", &HttpStoreParams::options));
}

struct LocalStoreParams {
  std::string path;
};
constexpr auto describe(read::Tag<LocalStoreParams>) {
  return read::record<LocalStoreParams>("LocalStoreParams",
                                        read::required("path", &LocalStoreParams::path));
}

struct MemoryStoreParams {
  std::string message;
};
constexpr auto describe(read::Tag<MemoryStoreParams>) {
  return read::record<MemoryStoreParams>("MemoryStoreParams",
                                         read::required("message", &MemoryStoreParams::message));
}

struct ZarrStoreParams {
  std::variant<HttpStoreParams, LocalStoreParams, MemoryStoreParams> kind;
};
constexpr auto describe(read::Tag<ZarrStoreParams>) {
  return read::tagged("ZarrStoreParams", "store_type", "store_params", &ZarrStoreParams::kind,
                      "HttpStore", "LocalStore", "MemoryStore");
}

// Where a named store's data lives. Inside the system only the name matters; the description is
// read, kept and written back.
struct ZarrStoreInfo {
  ZarrStoreParams store;
  std::optional<std::vector<ZarrStoreExtension>> store_extensions;
};
constexpr auto describe(read::Tag<ZarrStoreInfo>) {
  return read::record<ZarrStoreInfo>(
      "ZarrStoreInfo", read::flatten(&ZarrStoreInfo::store),
      read::defaulted("store_extensions", &ZarrStoreInfo::store_extensions));
}
// A description may hold credentials (URL, headers, body): a message about a value it cannot read
// names the value's type, never its text.
constexpr bool confidential(read::Tag<ZarrStoreInfo>) { return true; }

// ---- the request ---------------------------------------------------------------------------------

struct RenderParams {
  // Absent and null differ here only: left out it is "0.1.20", given as null it stays absent.
  std::optional<std::string> schema_version = std::string("0.1.20");
  std::uint32_t width = 100;
  std::uint32_t height = 100;
  GraphicsFormat format = GraphicsFormat::Raster;
  float device_pixel_ratio = 1.0f;
  std::optional<std::array<float, 16>> camera_view;  // column by column
  AspectRatioMode aspect_ratio_mode = AspectRatioMode::Contain;
  AspectRatioAlignmentMode aspect_ratio_alignment_mode = AspectRatioAlignmentMode::Center;
  ViewMode view_mode = ViewMode::TwoD;  // carried and written back only
  // The default (no layers) is used only when the whole request is the default; a read request
  // must name its plot.
  PlotParams plot;
  std::string plot_id = "default_plot";
  // Sorted by name, so the JSON form is the same from call to call.
  std::optional<std::map<std::string, ZarrStoreInfo>> stores;
  bool wait_for_store_gets = true;
  std::optional<std::uint32_t> timeout;  // milliseconds
  bool cache_enabled = true;
  bool svg_compression_enabled = false;
  bool svg_include_document = true;
  std::optional<float> margin_left;
  std::optional<float> margin_right;
  std::optional<float> margin_top;
  std::optional<float> margin_bottom;
  bool pickable = false;  // carried and written back only
  std::optional<RenderBackend> render_backend;
  std::optional<RenderBackend> compute_backend;

  const std::vector<LayerParams>& layers() const { return std::get<0>(plot.kind).layers; }
};
constexpr auto describe(read::Tag<RenderParams>) {
  using R = RenderParams;
  return read::record<R>(
      "RenderParams", read::defaulted("schema_version", &R::schema_version),
      read::defaulted("width", &R::width), read::defaulted("height", &R::height),
      read::defaulted("format", &R::format),
      read::defaulted("device_pixel_ratio", &R::device_pixel_ratio),
      read::defaulted("camera_view", &R::camera_view),
      read::defaulted("aspect_ratio_mode", &R::aspect_ratio_mode),
      read::defaulted("aspect_ratio_alignment_mode", &R::aspect_ratio_alignment_mode),
      read::defaulted("view_mode", &R::view_mode), read::flatten(&R::plot),
      read::defaulted("plot_id", &R::plot_id), read::defaulted("stores", &R::stores),
      read::defaulted("wait_for_store_gets", &R::wait_for_store_gets),
      read::defaulted("timeout", &R::timeout), read::defaulted("cache_enabled", &R::cache_enabled),
      read::defaulted("svg_compression_enabled", &R::svg_compression_enabled),
      read::defaulted("svg_include_document", &R::svg_include_document),
      read::defaulted("margin_left", &R::margin_left),
      read::defaulted("margin_right", &R::margin_right),
      read::defaulted("margin_top", &R::margin_top),
      read::defaulted("margin_bottom", &R::margin_bottom),
      read::defaulted("pickable", &R::pickable),
      read::defaulted("render_backend", &R::render_backend),
      read::defaulted("compute_backend", &R::compute_backend));
}

// Ends the call when a number of the request itself cannot be used, naming the field: the device
// pixel ratio must be finite and above 0, the margins and the camera view finite (no export format
// can write NaN or an infinity back). Called once the request is read, before the call starts
// anything.
void check_request_numbers(const RenderParams& request);

// ---- JSON form -----------------------------------------------------------------------------------

// All 25 keys in their fixed order; absent values and non-finite floats are null, 32-bit floats are
// widened exactly (0.1f is written 0.10000000149011612).
nlohmann::ordered_json serialize(const RenderParams& params);
// One store description: `store_type`, `store_params`, `store_extensions`, always all three.
nlohmann::ordered_json serialize(const ZarrStoreInfo& info);

}  // namespace vorla
