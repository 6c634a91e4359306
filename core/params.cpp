/*
 * Validates the request's own numbers and writes a request or a store description back as JSON.
 * Small helpers turn floats, optionals and enumerators into JSON values, with null for absence,
 * and the serialize functions assemble them into objects. Keys come out in the order they are
 * assigned, because the JSON type keeps insertion order, so moving a line changes the output.
 * Serializing does not validate: a non-finite float becomes null there, while
 * check_request_numbers throws on it.
 */
#include "core/params.hpp"

#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include "platform/failure.hpp"

namespace vorla {
namespace {

using Json = nlohmann::ordered_json;

// The exact value of the 32-bit float as a double; NaN and the infinities have no JSON form.
Json number(float v) {
  if (!std::isfinite(v)) return nullptr;
  return static_cast<double>(v);
}

// An absent value and a non-finite one both become null, so the output alone cannot tell them
// apart.
Json number(const std::optional<float>& v) { return v ? number(*v) : Json(nullptr); }

// Tests presence, not content: an empty string or a timeout of 0 is written as itself. Floats use
// number instead, for its finiteness check.
template <class T>
Json text_or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

template <class E>
Json name(E e) {
  return std::string(read::name_of(e));
}

template <class E>
Json name_or_null(const std::optional<E>& e) {
  return e ? name(*e) : Json(nullptr);
}

Json serialize(const RequestInit& o) {
  Json out = Json::object();
  out["method"] = text_or_null(o.method);
  // A present but empty map is written as an empty object, which keeps it distinct from absent
  // headers, written as null.
  if (o.headers) {
    Json headers = Json::object();
    for (const auto& [k, v] : *o.headers) headers[k] = v;
    out["headers"] = std::move(headers);
  } else {
    out["headers"] = nullptr;
  }
  out["body"] = text_or_null(o.body);
  out["mode"] = text_or_null(o.mode);
  out["credentials"] = text_or_null(o.credentials);
  out["cache"] = text_or_null(o.cache);
  out["redirect"] = text_or_null(o.redirect);
  out["referrer"] = text_or_null(o.referrer);
  out["integrity"] = text_or_null(o.integrity);
  return out;
}

// The keys depend on the alternative held: url and options, path, or message. The last branch
// needs no test because the variant has just three alternatives; a new one would make its std::get
// throw.
Json serialize_store_params(const ZarrStoreParams& p) {
  Json out = Json::object();
  if (const auto* http = std::get_if<HttpStoreParams>(&p.kind)) {
    out["url"] = http->url;
    out["options"] = http->options ? serialize(*http->options) : Json(nullptr);
  } else if (const auto* local = std::get_if<LocalStoreParams>(&p.kind)) {
    out["path"] = local->path;
  } else {
    out["message"] = std::get<MemoryStoreParams>(p.kind).message;
  }
  return out;
}

}  // namespace

// store_type names the alternative held, which tells a reader what keys to expect in store_params.
Json serialize(const ZarrStoreInfo& info) {
  Json out = Json::object();
  out["store_type"] = std::string(read::kind_name(info.store));
  out["store_params"] = serialize_store_params(info.store);
  if (info.store_extensions) {
    Json list = Json::array();
    for (auto e : *info.store_extensions) list.push_back(name(e));
    out["store_extensions"] = std::move(list);
  } else {
    out["store_extensions"] = nullptr;
  }
  return out;
}

namespace {

// The one rule for the request's own numbers: each must be finite, and some above 0.
void require_finite(std::string_view field, float value, bool positive) {
  // NaN and the infinities fail the first test, so the comparison sees finite values only. With
  // positive set, 0 is refused; without it, -5 passes, so negative margins are accepted.
  if (std::isfinite(value) && (!positive || value > 0.0f)) return;
  throw Failure(std::string(field) + (positive ? " must be a finite number above 0, got "
                                               : " must be a finite number, got ") +
                read::plain_decimal(value));
}

}  // namespace

// Throws at the first bad number, so the order here decides which field is named when several are
// wrong: pixel ratio, margins, then camera.
void check_request_numbers(const RenderParams& request) {
  require_finite("device_pixel_ratio", request.device_pixel_ratio, true);
  const std::pair<const std::optional<float>*, const char*> margins[] = {
      {&request.margin_left, "margin_left"},
      {&request.margin_right, "margin_right"},
      {&request.margin_top, "margin_top"},
      {&request.margin_bottom, "margin_bottom"}};
  // The table holds pointers to the optionals, hence the double dereference: one for the pointer,
  // one for the value. Absent margins are skipped.
  for (const auto& [margin, field] : margins)
    if (*margin) require_finite(field, **margin, false);
  // The message carries the element's index, as in camera_view[5], counted in the stored
  // column-by-column order.
  if (request.camera_view)
    for (std::size_t i = 0; i < request.camera_view->size(); ++i)
      require_finite("camera_view[" + std::to_string(i) + "]", (*request.camera_view)[i], false);
}

Json serialize(const RenderParams& p) {
  Json out = Json::object();
  out["schema_version"] = text_or_null(p.schema_version);
  out["width"] = p.width;
  out["height"] = p.height;
  out["format"] = name(p.format);
  out["device_pixel_ratio"] = number(p.device_pixel_ratio);
  if (p.camera_view) {
    Json m = Json::array();
    for (float v : *p.camera_view) m.push_back(number(v));
    out["camera_view"] = std::move(m);
  } else {
    out["camera_view"] = nullptr;
  }
  out["aspect_ratio_mode"] = name(p.aspect_ratio_mode);
  out["aspect_ratio_alignment_mode"] = name(p.aspect_ratio_alignment_mode);
  out["view_mode"] = name(p.view_mode);
  // The plot is spread over two top-level keys, plot_type here and plot_params below, matching the
  // flattened, tagged form in which the request is read.
  out["plot_type"] = std::string(read::kind_name(p.plot));
  Json layers = Json::array();
  for (const auto& layer : p.layers()) {
    Json l = Json::object();
    l["layer_type"] = layer.layer_type;
    // Packed numeric lists are written out as the arrays they stand for.
    l["layer_params"] = read::unpacked(layer.layer_params);
    layers.push_back(std::move(l));
  }
  Json plot = Json::object();
  plot["layers"] = std::move(layers);
  out["plot_params"] = std::move(plot);
  out["plot_id"] = p.plot_id;
  // An empty map of stores gives an empty object, and only an absent one gives null.
  if (p.stores) {
    Json stores = Json::object();
    for (const auto& [store_name, info] : *p.stores) stores[store_name] = serialize(info);
    out["stores"] = std::move(stores);
  } else {
    out["stores"] = nullptr;
  }
  out["wait_for_store_gets"] = p.wait_for_store_gets;
  out["timeout"] = text_or_null(p.timeout);
  out["cache_enabled"] = p.cache_enabled;
  out["svg_compression_enabled"] = p.svg_compression_enabled;
  out["svg_include_document"] = p.svg_include_document;
  out["margin_left"] = number(p.margin_left);
  out["margin_right"] = number(p.margin_right);
  out["margin_top"] = number(p.margin_top);
  out["margin_bottom"] = number(p.margin_bottom);
  out["pickable"] = p.pickable;
  out["render_backend"] = name_or_null(p.render_backend);
  out["compute_backend"] = name_or_null(p.compute_backend);
  return out;
}

}  // namespace vorla
