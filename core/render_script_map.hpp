#pragma once
// The parameter map of script export: a request as an ordered JSON object, and the maps derived
// from it for the targets that want a different shape.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/params.hpp"

namespace vorla::render_script {

using Json = nlohmann::ordered_json;

// The text that replaces a secret wherever it would be written out.
inline constexpr const char* kRedacted = "<redacted>";

// The request's JSON form with every key, a null `schema_version` taken as "0.1.20", and secrets
// replaced (see `redact_secrets`).
Json parameter_map(const RenderParams& params);

// Replaces, in place, the values of credential headers, the request body, and the URL's secrets
// (see `redact_url`) of every HTTP store of the map's `stores` by `kRedacted`: a script is
// something people paste and share.
void redact_secrets(Json& map);
// The URL with its user-info and the values of the query parameters `token`, `access_token`,
// `X-Amz-Signature` and `sig` (names in any case) replaced by `kRedacted`; everything else is kept
// byte for byte.
std::string redact_url(std::string_view url);
// Authorization, Proxy-Authorization, Cookie, and any name holding "token", "secret", "key" or
// "auth", in any case.
bool is_credential_header(std::string_view name);

// "Vector" when the map's `format` is exactly that text, else "Raster".
std::string resolved_format(const Json& map);
Json with_resolved_format(const Json& map);
// The resolved map with the layer list lifted to a final `layers` entry, `plot_type` and
// `plot_params` removed by moving the last entry into their places.
Json ergonomic_render_params(const Json& map);
// The props of the JSX component: renamed entries, nulls dropped, `format` always kept (resolved).
Json jsx_props_value(const Json& map);

}  // namespace vorla::render_script
