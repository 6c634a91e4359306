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

// Replaces, in place, by `kRedacted` what may be a secret in every HTTP store of the map's
// `stores`: the value of every header but the harmless ones, the request body, and the secrets
// (see `redact_url`) of the URL and of the `referrer` option. A script is something people paste
// and share.
void redact_secrets(Json& map);
// The URL with its user-info and the values of its credential parameters replaced by `kRedacted`:
// query, fragment and path (";name=") parameters whose name, as a server may decode it (percent-
// and %u-decoded, tabs and line breaks dropped, in NFKC under any case mapping), has a word that
// is a credential word (token, secret, password, passwd, passphrase, pass, pwd, pw, key, keyid,
// sig, signature, credential(s), auth, authorization, session, sessionid, sessid, jwt, cookie,
// code, sid, otp), its plural or a word ending with one of three letters or more, or that ends
// with one once every separator is dropped. Words end at every character that is neither a letter
// nor a digit, where a lower-case letter meets an upper-case one and where letters meet digits:
// token[0], api_key_2, passwordConfirm and apitoken are credentials, codec and keyboard are not.
// It is read as leniently as a browser reads it: after leading Unicode spaces, user-info also
// after "https:", "https:///" or backslashes and before the first slash of a URL without a scheme;
// the URL inside a `blob:` URL is redacted as a URL. Everything else is kept byte for byte.
std::string redact_url(std::string_view url);
// The headers whose values carry nothing secret (Accept, Content-Type, Range, User-Agent,
// Cache-Control and a few like them), in any case; every other header's value is redacted.
bool is_harmless_header(std::string_view name);

// "Vector" when the map's `format` is exactly that text, else "Raster".
std::string resolved_format(const Json& map);
Json with_resolved_format(const Json& map);
// The resolved map with the layer list lifted to a final `layers` entry, `plot_type` and
// `plot_params` removed by moving the last entry into their places.
Json ergonomic_render_params(const Json& map);
// The props of the JSX component: renamed entries, nulls dropped, `format` always kept (resolved).
Json jsx_props_value(const Json& map);

}  // namespace vorla::render_script
