/*
 * Opens a group by probing the store for the version 3 document and, only if that is absent, for
 * the version 2 one. A version 3 document that exists but is refused ends the call with no
 * fallback. Store failures pass through unchanged, while metadata failures become Open errors
 * naming the key.
 */
#include "platform/zarr/group.hpp"

#include "platform/bounds.hpp"
#include "platform/zarr/document.hpp"

namespace vorla::zarr {

async::Task<Group> Group::open(StorePtr store, std::string path) {
  const std::string prefix = node_key_prefix(path);
  Group g;
  g.store_ = store;
  g.path_ = path;
  const StoreKey v3_key = prefix + "zarr.json";
  if (auto doc = co_await store->get(v3_key)) {
    Json json = parse_document(*doc, v3_key);
    // Tested before the general validation to give a clearer message; is_object comes first
    // because value() throws on other JSON types.
    if (json.is_object() && json.value("node_type", Json()) == "array")
      throw Error::open("node at " + bounds::quoted(path) + " is an array, not a group");
    try {
      g.metadata_ = GroupMetadata::from_v3_json(json);
    } catch (const Failure& f) {
      throw Error::open("group metadata at " + bounds::quoted(v3_key) + " is invalid: " + f.what());
    }
    co_return g;
  }
  const StoreKey v2_key = prefix + ".zgroup";
  if (auto doc = co_await store->get(v2_key)) {
    Json json = parse_document(*doc, v2_key);
    // Stays null when .zattrs is absent, which from_v2_json turns into an empty object.
    Json attributes;
    const StoreKey attrs_key = prefix + ".zattrs";
    if (auto attrs = co_await store->get(attrs_key)) attributes = parse_document(*attrs, attrs_key);
    try {
      g.metadata_ = GroupMetadata::from_v2_json(json, attributes);
    } catch (const Failure& f) {
      throw Error::open("group metadata at " + bounds::quoted(v2_key) + " is invalid: " + f.what());
    }
    co_return g;
  }
  throw Error::open("no group at " + bounds::quoted(path) + ": neither " + bounds::quoted(v3_key) + " nor " + bounds::quoted(v2_key) + " exists");
}

}  // namespace vorla::zarr
