/*
 * Validates Zarr metadata documents and turns them into typed structures, and builds the store
 * keys of chunks and nodes. The parsers throw Failure at the first field that does not fit, so a
 * returned value has passed all their checks. Data types, fill values and codec settings are kept
 * as raw JSON, checked at most for their outer form. An array also keeps its whole source document
 * beside the parsed fields.
 */
#include "platform/zarr/metadata.hpp"

#include "platform/failure.hpp"

namespace vorla::zarr {

namespace {

const Json& field(const Json& doc, const char* name) {
  auto it = doc.find(name);
  // Only a missing key fails here. A field present with the value null is returned, and the caller
  // decides whether null is acceptable.
  if (it == doc.end()) throw Failure(std::string("missing field `") + name + "`");
  return *it;
}

std::vector<std::uint64_t> read_sizes(const Json& v, const char* name) {
  if (!v.is_array()) throw Failure(std::string("field `") + name + "` must be a list of non-negative integers");
  std::vector<std::uint64_t> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    // JSON built in code may hold a non-negative number as a signed integer, so both forms are
    // accepted. [4, 0] passes; [-1] and [2.0] are refused.
    if (!e.is_number_unsigned() && !(e.is_number_integer() && e.get<std::int64_t>() >= 0))
      throw Failure(std::string("field `") + name + "` must be a list of non-negative integers");
    out.push_back(e.get<std::uint64_t>());
  }
  return out;
}

void expect_format(const Json& doc, int version) {
  const Json& f = field(doc, "zarr_format");
  // The integer test comes first because get would convert 3.0 to 3 and let a floating-point
  // version through.
  if (!f.is_number_integer() || f.get<std::int64_t>() != version)
    throw Failure("expected zarr_format " + std::to_string(version) + ", got " + f.dump());
}

Json read_attributes(const Json& doc) {
  auto it = doc.find("attributes");
  if (it == doc.end() || it->is_null()) return Json::object();
  if (!it->is_object()) throw Failure("field `attributes` must be an object");
  return *it;
}

bool is_named_entry(const Json& v, const char* key) {
  // Accepts a bare name or an object holding one. contains must run before v[key], since indexing
  // a const JSON object with a missing key is undefined.
  return v.is_string() || (v.is_object() && v.contains(key) && v[key].is_string());
}

}  // namespace

ArrayMetadata ArrayMetadata::from_v3_json(const Json& doc) {
  if (!doc.is_object()) throw Failure("array metadata must be a JSON object");
  expect_format(doc, 3);
  const Json& node_type = field(doc, "node_type");
  if (node_type != "array") throw Failure("expected node_type \"array\", got " + node_type.dump());
  ArrayMetadataV3 m;
  m.shape = read_sizes(field(doc, "shape"), "shape");
  m.data_type = field(doc, "data_type");
  if (!is_named_entry(m.data_type, "name")) throw Failure("field `data_type` must be a name");
  m.chunk_grid = field(doc, "chunk_grid");
  if (!m.chunk_grid.is_object() || !m.chunk_grid.contains("name"))
    throw Failure("field `chunk_grid` must be an object with a name");
  m.chunk_key_encoding = field(doc, "chunk_key_encoding");
  if (!m.chunk_key_encoding.is_object() || !m.chunk_key_encoding.contains("name"))
    throw Failure("field `chunk_key_encoding` must be an object with a name");
  m.fill_value = field(doc, "fill_value");
  m.codecs = field(doc, "codecs");
  if (!m.codecs.is_array()) throw Failure("field `codecs` must be a list");
  // Only the presence of a name is checked; whether the codec is known is not decided here.
  for (const auto& c : m.codecs)
    if (!is_named_entry(c, "name")) throw Failure("every codec must have a name");
  m.attributes = read_attributes(doc);
  if (auto it = doc.find("dimension_names"); it != doc.end() && !it->is_null()) {
    if (!it->is_array()) throw Failure("field `dimension_names` must be a list");
    std::vector<std::optional<std::string>> names;
    for (const auto& n : *it) {
      // A null entry is a dimension without a name and keeps its position: ["y", null] becomes "y"
      // followed by nullopt.
      if (n.is_null()) names.emplace_back(std::nullopt);
      else if (n.is_string()) names.emplace_back(n.get<std::string>());
      else throw Failure("field `dimension_names` must hold texts or nulls");
    }
    m.dimension_names = std::move(names);
  }
  if (auto it = doc.find("storage_transformers"); it != doc.end() && !it->is_null()) {
    if (!it->is_array()) throw Failure("field `storage_transformers` must be a list");
    m.storage_transformers = *it;
  }
  ArrayMetadata out;
  out.meta_ = std::move(m);
  out.document_ = doc;
  return out;
}

ArrayMetadata ArrayMetadata::from_v2_json(const Json& doc, const Json& attributes) {
  if (!doc.is_object()) throw Failure("array metadata must be a JSON object");
  expect_format(doc, 2);
  ArrayMetadataV2 m;
  m.shape = read_sizes(field(doc, "shape"), "shape");
  m.chunks = read_sizes(field(doc, "chunks"), "chunks");
  m.dtype = field(doc, "dtype");
  if (!m.dtype.is_string() && !m.dtype.is_array()) throw Failure("field `dtype` must be a text or a list");
  // compressor, fill_value and filters may each be null but must be present, because field throws
  // on a missing key.
  m.compressor = field(doc, "compressor");
  if (!m.compressor.is_null() && !is_named_entry(m.compressor, "id"))
    throw Failure("field `compressor` must be null or an object with an id");
  m.fill_value = field(doc, "fill_value");
  const Json& order = field(doc, "order");
  if (order != "C" && order != "F") throw Failure("field `order` must be \"C\" or \"F\"");
  m.order = order.get<std::string>()[0];
  m.filters = field(doc, "filters");
  if (!m.filters.is_null()) {
    if (!m.filters.is_array()) throw Failure("field `filters` must be null or a list");
    for (const auto& f : m.filters)
      if (!is_named_entry(f, "id")) throw Failure("every filter must be an object with an id");
  }
  if (auto it = doc.find("dimension_separator"); it != doc.end() && !it->is_null()) {
    if (*it != "." && *it != "/") throw Failure("field `dimension_separator` must be \".\" or \"/\"");
    m.dimension_separator = it->get<std::string>()[0];
  }
  // An attributes object passed in, such as one read separately, takes precedence; anything else,
  // including null, falls back to the document's own attributes field.
  m.attributes = attributes.is_object() ? attributes : read_attributes(doc);
  ArrayMetadata out;
  out.meta_ = std::move(m);
  out.document_ = doc;
  // Merges the separate attributes into the kept document so that it describes the array by
  // itself. An empty object leaves the document as it was.
  if (attributes.is_object() && !attributes.empty()) out.document_["attributes"] = attributes;
  return out;
}

// Tries version 3, then version 2, for a document that stands alone. Null attributes make the
// second attempt use those inside the document. Only Failure is caught, and both specific reasons
// are dropped for the one text below.
ArrayMetadata ArrayMetadata::from_json(const Json& document) {
  try {
    return from_v3_json(document);
  } catch (const Failure&) {
  }
  try {
    return from_v2_json(document, Json());
  } catch (const Failure&) {
  }
  throw Failure("data did not match any variant of untagged enum ArrayMetadata");
}

const std::vector<std::uint64_t>& ArrayMetadata::shape() const {
  if (auto* m = v3()) return m->shape;
  // meta_ holds one of the two versions, so v2() is non-null once v3() has returned null.
  return v2()->shape;
}

const Json& ArrayMetadata::attributes() const {
  if (auto* m = v3()) return m->attributes;
  return v2()->attributes;
}

GroupMetadata GroupMetadata::from_v3_json(const Json& doc) {
  if (!doc.is_object()) throw Failure("group metadata must be a JSON object");
  expect_format(doc, 3);
  const Json& node_type = field(doc, "node_type");
  if (node_type != "group") throw Failure("expected node_type \"group\", got " + node_type.dump());
  return {3, read_attributes(doc)};
}

GroupMetadata GroupMetadata::from_v2_json(const Json& zgroup, const Json& attributes) {
  if (!zgroup.is_object()) throw Failure("group metadata must be a JSON object");
  expect_format(zgroup, 2);
  if (!attributes.is_null() && !attributes.is_object()) throw Failure("attributes must be a JSON object");
  return {2, attributes.is_object() ? attributes : Json::object()};
}

// Needs an object with a name, which ArrayMetadata::from_v3_json has checked; at() throws a JSON
// exception rather than Failure when the name is missing.
ChunkKeyEncoding ChunkKeyEncoding::from_v3(const Json& value) {
  const Json& name = value.at("name");
  ChunkKeyEncoding out;
  if (name == "default") {
    out.kind = Kind::Default;
    out.separator = '/';
  } else if (name == "v2") {
    out.kind = Kind::V2;
    out.separator = '.';
  } else {
    throw Failure("unsupported chunk key encoding " + name.dump());
  }
  // The separator set by name above is only a default, and a configuration may replace it:
  // "default" with separator "." encodes index {1, 2} as c.1.2.
  if (auto c = value.find("configuration"); c != value.end() && c->is_object()) {
    if (auto s = c->find("separator"); s != c->end()) {
      if (*s != "/" && *s != ".") throw Failure("chunk key separator must be \"/\" or \".\", got " + s->dump());
      out.separator = s->get<std::string>()[0];
    }
  }
  return out;
}

// With the default separators, index {1, 2} becomes c/1/2 for Default and 1.2 for V2. A
// zero-dimensional array has one chunk with an empty index, giving "c" and "0".
std::string ChunkKeyEncoding::encode(const std::vector<std::uint64_t>& idx) const {
  std::string out;
  if (kind == Kind::Default) {
    out = "c";
    for (auto i : idx) {
      out += separator;
      out += std::to_string(i);
    }
    return out;
  }
  if (idx.empty()) return "0";
  for (std::size_t d = 0; d < idx.size(); ++d) {
    if (d) out += separator;
    out += std::to_string(idx[d]);
  }
  return out;
}

// Strips slashes at both ends and adds one back, so a file name can be appended directly: "/a/b/"
// becomes "a/b/". The root, written "" or "/", gives an empty prefix, because a leading slash
// would make a different key.
std::string node_key_prefix(const std::string& path) {
  std::size_t b = 0, e = path.size();
  while (b < e && path[b] == '/') ++b;
  while (e > b && path[e - 1] == '/') --e;
  if (b == e) return "";
  return path.substr(b, e - b) + "/";
}

}  // namespace vorla::zarr
