#pragma once
// Metadata documents of Zarr arrays and groups, version 3 ("zarr.json") and version 2 (".zarray",
// ".zgroup", ".zattrs").
//
// Reading a document checks its shape only (the fields and their JSON kinds); whether the reader
// can decode what it describes (its data type, codecs, chunk grid) is decided when an array is
// built from it, so that a document can be carried and written back even when it is not readable.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/zarr/data_type.hpp"

namespace vorla::zarr {

struct ArrayMetadataV3 {
  std::vector<std::uint64_t> shape;
  Json data_type;
  Json chunk_grid;          // {"name": ..., "configuration": {...}}
  Json chunk_key_encoding;  // {"name": ..., "configuration": {...}}
  Json fill_value;
  Json codecs;  // array of {"name", "configuration"} (or bare names)
  Json attributes = Json::object();
  std::optional<std::vector<std::optional<std::string>>> dimension_names;
  Json storage_transformers = Json::array();
};

struct ArrayMetadataV2 {
  std::vector<std::uint64_t> shape;
  std::vector<std::uint64_t> chunks;
  Json dtype;
  Json compressor;  // null or {"id": ..., ...}
  Json fill_value;
  char order = 'C';
  Json filters;  // null or a list of {"id": ..., ...}
  char dimension_separator = '.';
  Json attributes = Json::object();  // from ".zattrs"
};

class ArrayMetadata {
 public:
  // Reads either version from one document: the version 3 form first, then version 2. A document
  // that fits neither ends with "data did not match any variant of untagged enum ArrayMetadata".
  static ArrayMetadata from_json(const Json& document);
  // One version only; throws Failure describing the first field that does not fit.
  static ArrayMetadata from_v3_json(const Json& document);
  static ArrayMetadata from_v2_json(const Json& zarray, const Json& attributes);

  int zarr_format() const { return std::holds_alternative<ArrayMetadataV3>(meta_) ? 3 : 2; }
  const ArrayMetadataV3* v3() const { return std::get_if<ArrayMetadataV3>(&meta_); }
  const ArrayMetadataV2* v2() const { return std::get_if<ArrayMetadataV2>(&meta_); }
  const std::vector<std::uint64_t>& shape() const;
  const Json& attributes() const;
  // The document as read (for v2: the ".zarray" document with "attributes" added when there are
  // any), so that it can be written back or handed on unchanged.
  const Json& to_json() const { return document_; }

 private:
  std::variant<ArrayMetadataV3, ArrayMetadataV2> meta_;
  Json document_;
};

struct GroupMetadata {
  int zarr_format = 3;
  Json attributes = Json::object();

  static GroupMetadata from_v3_json(const Json& document);
  static GroupMetadata from_v2_json(const Json& zgroup, const Json& attributes);
};

// How chunk grid indices become store keys.
struct ChunkKeyEncoding {
  enum class Kind { Default, V2 };
  Kind kind = Kind::Default;
  char separator = '/';

  static ChunkKeyEncoding from_v3(const Json& value);  // throws Failure
  // "c/1/2" (default) or "1.2" (v2), below nothing: the caller prefixes the node's key.
  std::string encode(const std::vector<std::uint64_t>& chunk_indices) const;
};

// A node path ("/", "/a/b", "a/b/") as the key prefix of its documents and chunks: "" or "a/b/".
std::string node_key_prefix(const std::string& path);

}  // namespace vorla::zarr
