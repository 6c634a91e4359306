#pragma once
// A Zarr group: its format version and attributes, read from "zarr.json" or ".zgroup"/".zattrs".
#include <string>

#include "platform/async/runtime.hpp"
#include "platform/zarr/metadata.hpp"
#include "platform/zarr/storage.hpp"

namespace vorla::zarr {

class Group {
 public:
  // Throws Error (Open when no group document is there or it is refused; Storage when the store
  // fails).
  static async::Task<Group> open(StorePtr store, std::string path);

  const std::string& path() const { return path_; }
  int zarr_format() const { return metadata_.zarr_format; }
  const Json& attributes() const { return metadata_.attributes; }
  const GroupMetadata& metadata() const { return metadata_; }
  const StorePtr& store() const { return store_; }

 private:
  StorePtr store_;
  std::string path_;
  GroupMetadata metadata_;
};

}  // namespace vorla::zarr
