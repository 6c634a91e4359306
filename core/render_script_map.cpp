#include "core/render_script_map.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/render_script_literals.hpp"
#include "platform/codec/unicode_text.hpp"
#include "platform/codec/utf8.hpp"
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

// ---- secrets in URLs ------------------------------------------------------------------------------
//
// A URL is read as the most lenient reader in its way would read it (a browser's fetch, the JS and
// HTML exports' reader, is the most lenient): tabs and line breaks anywhere are dropped, leading
// controls and spaces skipped, and backslashes count as slashes after a web scheme. The scan runs
// over that cleaned text; what it replaces is mapped back, so everything else stays byte for byte.

bool is_url_noise(char c) { return c == '\t' || c == '\n' || c == '\r'; }

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_scheme_char(char c) {
  return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Words that name a credential. A parameter is one when any word of its name is such a word, its
// plural, or a word ending with one of three letters or more (apitoken, accesskey, passcode), or
// when its name with every separator dropped ends with one (to-ken, TO_KEN): one rule for the many
// spellings services use (client_secret, x-api-key, jsessionid, X-Amz-Signature, token_value,
// password1, api_key[value], passwordConfirm, connect.sid), where a list of exact names lets every
// other spelling through. Names that only hold such letters inside a word (codec, author, design,
// tokenizer, signal, keyboard, authority) keep their values.
constexpr std::array<std::string_view, 24> kCredentialWords{
    "token",  "secret",     "password",   "passwd",      "passphrase", "pass",      "pwd",
    "pw",     "key",        "keyid",      "sig",         "signature",  "credential", "credentials",
    "auth",   "authorization", "session", "sessionid",   "sessid",     "jwt",       "cookie",
    "code",   "sid",        "otp"};

bool is_credential_word(std::string_view word) {
  return std::any_of(kCredentialWords.begin(), kCredentialWords.end(), [&](std::string_view w) {
    return word == w || (word.size() == w.size() + 1 && word.starts_with(w) && word.back() == 's') ||
           (w.size() >= 3 && word.ends_with(w));
  });
}

// The four hexadecimal digits of a "%uXXXX" escape at `at`, or -1.
long u_escape(std::string_view s, std::size_t at) {
  if (at + 6 > s.size() || s[at] != '%' || (s[at + 1] != 'u' && s[at + 1] != 'U')) return -1;
  long v = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const int h = hex_value(s[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// The name as a server may read it: percent-decoded once (also the "%uXXXX" escapes some servers
// read), tabs and line breaks dropped, then read in its compatibility form under any case mapping,
// by its words and with every separator ignored.
bool is_credential_parameter(std::string_view name) {
  std::string decoded;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (const long u = u_escape(name, i); u >= 0) {
      i += 5;
      std::uint32_t cp = static_cast<std::uint32_t>(u);
      if (cp >= 0xD800 && cp < 0xDC00) {
        // A surrogate pair written as two escapes.
        const long low = u_escape(name, i + 1);
        if (low >= 0xDC00 && low < 0xE000) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
          i += 6;
        }
      }
      if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;
      codec::append_utf8(decoded, static_cast<char32_t>(cp));
      continue;
    }
    char c = name[i];
    if (c == '%' && i + 2 < name.size() && hex_value(name[i + 1]) >= 0 &&
        hex_value(name[i + 2]) >= 0) {
      c = static_cast<char>(hex_value(name[i + 1]) * 16 + hex_value(name[i + 2]));
      i += 2;
    }
    if (!is_url_noise(c)) decoded += c;
  }
  const std::vector<std::string> words = codec::caseless_words(decoded);
  if (std::any_of(words.begin(), words.end(), is_credential_word)) return true;
  const std::string n = codec::caseless_letters_and_digits(decoded);
  return std::any_of(kCredentialWords.begin(), kCredentialWords.end(),
                     [&](std::string_view w) { return n.ends_with(w); });
}

// Schemes whose URLs carry user-info after any run of slashes and backslashes.
bool is_web_scheme(std::string_view scheme) {
  const std::string s = lower_ascii(scheme);
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp";
}

// The URL without tabs and line breaks, and for each of its characters the index in the original.
struct CleanUrl {
  std::string text;
  std::vector<std::size_t> at;
};

CleanUrl clean_url(std::string_view url) {
  CleanUrl out;
  // Leading controls and spaces, Unicode's too (a no-break space, a byte order mark): readers that
  // trim them read what follows as the URL, user-info and all.
  std::size_t i = codec::leading_unicode_space(url);
  for (; i < url.size(); ++i) {
    if (is_url_noise(url[i])) continue;
    out.text += url[i];
    out.at.push_back(i);
  }
  return out;
}

// Where the authority begins in the cleaned URL, and whether a backslash ends it; nothing when the
// URL has none. A URL whose scheme takes no "//" is read as having none (`user:pw@host/x` is
// user-info to many readers).
std::optional<std::pair<std::size_t, bool>> authority_start(std::string_view u) {
  std::size_t colon = 0;
  if (!u.empty() && is_ascii_alpha(u[0])) {
    colon = 1;
    while (colon < u.size() && is_scheme_char(u[colon])) ++colon;
    if (colon == u.size() || u[colon] != ':') colon = 0;
  }
  auto slash = [](char c) { return c == '/' || c == '\\'; };
  if (colon != 0) {
    std::size_t after = colon + 1;
    if (is_web_scheme(u.substr(0, colon))) {
      while (after < u.size() && slash(u[after])) ++after;
      return std::pair{after, true};
    }
    if (u.substr(after, 2) == "//") return std::pair{after + 2, false};
    return std::pair{std::size_t{0}, true};
  }
  // No scheme: read against a web page's address, two or more slashes start an authority, one
  // starts a path.
  std::size_t slashes = 0;
  while (slashes < u.size() && slash(u[slashes])) ++slashes;
  if (slashes == 1) return std::nullopt;
  return std::pair{slashes, true};
}

// The spans (in the cleaned URL) of the values of credential parameters in `part`, which begins at
// `offset`; parameters are separated by any of `separators`.
void credential_values(std::string_view part, std::size_t offset, std::string_view separators,
                       std::vector<std::pair<std::size_t, std::size_t>>& spans) {
  std::size_t begin = 0;
  while (begin <= part.size()) {
    const std::size_t end = std::min(part.find_first_of(separators, begin), part.size());
    const std::string_view param = part.substr(begin, end - begin);
    const std::size_t eq = param.find('=');
    if (eq != std::string_view::npos && is_credential_parameter(param.substr(0, eq)))
      spans.emplace_back(offset + begin + eq + 1, offset + end);
    begin = end + 1;
  }
}

// The spans of the values of credential parameters of the path (`/data.zarr;jsessionid=S`), which
// begins at `offset`: each segment's parameters follow its first ";".
void path_credential_values(std::string_view path, std::size_t offset,
                            std::vector<std::pair<std::size_t, std::size_t>>& spans) {
  std::size_t begin = 0;
  while (begin < path.size()) {
    const std::size_t end = std::min(path.find_first_of("/\\", begin), path.size());
    const std::string_view segment = path.substr(begin, end - begin);
    if (const std::size_t semicolon = segment.find(';'); semicolon != std::string_view::npos)
      credential_values(segment.substr(semicolon + 1), offset + begin + semicolon + 1, ";", spans);
    begin = end + 1;
  }
}

std::string redact_plain_url(std::string_view url) {
  const CleanUrl clean = clean_url(url);
  const std::string_view u = clean.text;
  // Spans of the cleaned URL to replace, in order.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::size_t rest = 0;
  std::size_t path_from = 0;  // where parameters of the host or path may begin: after user-info
  if (auto start = authority_start(u)) {
    const auto [begin, backslash_ends] = *start;
    const std::size_t end =
        std::min(u.find_first_of(backslash_ends ? "/\\?#" : "/?#", begin), u.size());
    const std::size_t at = u.substr(begin, end - begin).rfind('@');
    path_from = begin;
    if (at != std::string_view::npos) {
      spans.emplace_back(begin, begin + at);
      path_from = begin + at + 1;
    }
    rest = end;
  }
  const std::size_t fragment = std::min(u.find('#', rest), u.size());
  const std::size_t query = u.find('?', rest);
  const std::size_t path_end = std::min(query, fragment);
  path_credential_values(u.substr(path_from, path_end - path_from), path_from, spans);
  if (query < fragment)
    credential_values(u.substr(query + 1, fragment - query - 1), query + 1, "&;", spans);
  if (fragment < u.size())
    credential_values(u.substr(fragment + 1), fragment + 1, "&;?", spans);

  std::string out;
  out.reserve(url.size());
  std::size_t copied = 0;  // in the original
  for (const auto& [begin, end] : spans) {
    // An empty value is replaced too, as it always was: the marker shows the name was seen.
    const std::size_t from = begin < clean.at.size() ? clean.at[begin] : url.size();
    const std::size_t to = end < clean.at.size() ? clean.at[end] : url.size();
    out += url.substr(copied, from - copied);
    out += kRedacted;
    copied = to;
  }
  out += url.substr(copied);
  return out;
}

}  // namespace

std::string redact_url(std::string_view url) {
  // A blob: URL wraps the URL of the page that made it, and URL parsers read that inner URL with
  // its user-info and parameters; it is redacted as a URL of its own. A loop, not recursion, over
  // repeated prefixes: their number is the caller's.
  const CleanUrl clean = clean_url(url);
  std::size_t inner = 0;
  while (clean.text.size() - inner > 5 && lower_ascii(clean.text.substr(inner, 5)) == "blob:")
    inner += 5;
  if (inner == 0) return redact_plain_url(url);
  const std::size_t from = clean.at[inner];
  return std::string(url.substr(0, from)) + redact_plain_url(url.substr(from));
}

bool is_harmless_header(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kHarmless{
      "accept",        "accept-encoding", "accept-language", "cache-control", "content-language",
      "content-type",  "pragma",          "range",           "user-agent"};
  const std::string n = lower_ascii(name);
  return std::find(kHarmless.begin(), kHarmless.end(), n) != kHarmless.end();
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
    // The options' one URL: a page's address may carry a session's secrets like any other.
    if (auto referrer = options->find("referrer"); referrer != options->end() && referrer->is_string())
      *referrer = redact_url(referrer->get_ref<const std::string&>());
    if (auto headers = options->find("headers"); headers != options->end() && headers->is_object()) {
      for (auto it = headers->begin(); it != headers->end(); ++it)
        if (!is_harmless_header(it.key())) it.value() = kRedacted;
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
  ScriptBytes::count_map(map);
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
