#include "core/render_script_map.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/failure.hpp"

namespace vorla::render_script {
namespace {

// ASCII only, whatever the process locale: a header name matches in every locale alike.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Removes `key` by moving the last entry into its place, as a swap-removing map does.
void swap_remove(Json& object, std::string_view key) {
  std::vector<std::pair<std::string, Json>> entries;
  for (auto it = object.begin(); it != object.end(); ++it) entries.emplace_back(it.key(), *it);
  auto at = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == key; });
  if (at == entries.end()) return;
  if (at != entries.end() - 1) *at = std::move(entries.back());
  entries.pop_back();
  Json out = Json::object();
  for (auto& [k, v] : entries) out[k] = std::move(v);
  object = std::move(out);
}

struct PropName {
  std::string_view key;
  std::string_view prop;
};
constexpr std::array<PropName, 16> kProps{{
    {"schema_version", "schemaVersion"},
    {"width", "width"},
    {"height", "height"},
    {"format", "format"},
    {"camera_view", "cameraMatrix"},
    {"aspect_ratio_mode", "aspectRatioMode"},
    {"aspect_ratio_alignment_mode", "aspectRatioAlignmentMode"},
    {"view_mode", "viewMode"},
    {"plot_type", "plotType"},
    {"plot_params", "plotParams"},
    {"plot_id", "plotId"},
    {"stores", "stores"},
    {"margin_left", "marginLeft"},
    {"margin_right", "marginRight"},
    {"margin_top", "marginTop"},
    {"margin_bottom", "marginBottom"},
}};

// Query parameters whose value is a credential by common convention (bearer tokens, signed-URL
// signatures).
bool is_credential_query_name(std::string_view name) {
  std::string decoded;
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto hex = [](char c) {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    if (name[i] == '%' && i + 2 < name.size() && hex(name[i + 1]) >= 0 && hex(name[i + 2]) >= 0) {
      decoded += static_cast<char>(hex(name[i + 1]) * 16 + hex(name[i + 2]));
      i += 2;
    } else {
      decoded += name[i];
    }
  }
  const std::string n = lower_ascii(decoded);
  return n == "token" || n == "access_token" || n == "x-amz-signature" || n == "sig";
}

}  // namespace

std::string redact_url(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  // The authority follows "//" (after the scheme, or at the start of a scheme-relative URL) and
  // ends at the path, query or fragment; user-info is everything before its last '@'.
  std::size_t rest = 0;
  if (auto scheme_end = url.find("://"); scheme_end != std::string_view::npos &&
                                         url.find_first_of("/?#") == scheme_end + 1) {
    rest = scheme_end + 3;
  } else if (url.starts_with("//")) {
    rest = 2;
  }
  if (rest != 0) {
    const std::size_t authority_end = std::min(url.find_first_of("/?#", rest), url.size());
    const std::size_t at = url.substr(rest, authority_end - rest).rfind('@');
    out += url.substr(0, rest);
    if (at != std::string_view::npos) {
      out += kRedacted;
      rest += at;  // keeps the '@'
    }
  }
  const std::size_t query = url.find('?', rest);
  const std::size_t fragment = std::min(url.find('#', rest), url.size());
  if (query == std::string_view::npos || query > fragment) {
    out += url.substr(rest);
    return out;
  }
  out += url.substr(rest, query + 1 - rest);
  std::string_view params = url.substr(query + 1, fragment - query - 1);
  for (bool first = true; ; first = false) {
    const std::size_t amp = std::min(params.find('&'), params.size());
    std::string_view param = params.substr(0, amp);
    if (!first) out += '&';
    const std::size_t eq = param.find('=');
    if (eq != std::string_view::npos && is_credential_query_name(param.substr(0, eq))) {
      out += param.substr(0, eq + 1);
      out += kRedacted;
    } else {
      out += param;
    }
    if (amp == params.size()) break;
    params.remove_prefix(amp + 1);
  }
  out += url.substr(fragment);
  return out;
}

bool is_credential_header(std::string_view name) {
  const std::string n = lower_ascii(name);
  if (n == "authorization" || n == "proxy-authorization" || n == "cookie") return true;
  for (std::string_view part : {"token", "secret", "key", "auth"})
    if (n.find(part) != std::string::npos) return true;
  return false;
}

void redact_secrets(Json& map) {
  if (!map.is_object()) return;
  auto stores = map.find("stores");
  if (stores == map.end() || !stores->is_object()) return;
  for (auto& store : *stores) {
    if (!store.is_object() || store.value("store_type", Json()) != "HttpStore") continue;
    auto params = store.find("store_params");
    if (params == store.end() || !params->is_object()) continue;
    if (auto url = params->find("url"); url != params->end() && url->is_string())
      *url = redact_url(url->get_ref<const std::string&>());
    auto options = params->find("options");
    if (options == params->end() || !options->is_object()) continue;
    if (auto body = options->find("body"); body != options->end() && !body->is_null())
      *body = kRedacted;
    if (auto headers = options->find("headers"); headers != options->end() && headers->is_object()) {
      for (auto it = headers->begin(); it != headers->end(); ++it)
        if (is_credential_header(it.key())) it.value() = kRedacted;
    }
  }
}

Json parameter_map(const RenderParams& params) {
  Json map = serialize(params);
  if (!map.is_object()) throw Failure("RenderParams should serialize to JSON");
  if (map["schema_version"].is_null()) map["schema_version"] = "0.1.20";
  redact_secrets(map);
  return map;
}

std::string resolved_format(const Json& map) {
  if (map.is_object()) {
    auto it = map.find("format");
    if (it != map.end() && it->is_string() && it->get_ref<const std::string&>() == "Vector")
      return "Vector";
  }
  return "Raster";
}

Json with_resolved_format(const Json& map) {
  Json out = map;
  if (out.is_object()) out["format"] = resolved_format(map);
  return out;
}

Json ergonomic_render_params(const Json& map) {
  Json out = with_resolved_format(map);
  if (!out.is_object()) return out;
  Json layers = Json::array();
  if (auto plot = out.find("plot_params"); plot != out.end() && plot->is_object()) {
    if (auto l = plot->find("layers"); l != plot->end()) layers = *l;
  }
  swap_remove(out, "plot_type");
  swap_remove(out, "plot_params");
  out["layers"] = std::move(layers);
  return out;
}

Json jsx_props_value(const Json& map) {
  if (!map.is_object()) throw Failure("RenderParams serializes to an object");
  Json props = Json::object();
  for (auto it = map.begin(); it != map.end(); ++it) {
    auto p = std::find_if(kProps.begin(), kProps.end(),
                          [&](const PropName& n) { return n.key == it.key(); });
    if (p == kProps.end()) continue;
    if (p->key == "format") {
      props[std::string(p->prop)] = resolved_format(map);
    } else if (!it->is_null()) {
      props[std::string(p->prop)] = *it;
    }
  }
  return props;
}

}  // namespace vorla::render_script
