#pragma once
// A store over a local directory: each key is a file path below the root. It reads with plain
// blocking calls on the worker that asks, which suits local disks (tests, benchmarks, tools);
// remote data goes through the host's stores instead.
#include <filesystem>

#include "platform/zarr/storage.hpp"

namespace vorla::zarr {

class FilesystemStore : public AsyncReadableStore {
 public:
  explicit FilesystemStore(std::filesystem::path root) : root_(std::move(root)) {}

  async::Task<MaybeBytes> get(const StoreKey& key) override;
  async::Task<std::optional<std::vector<RangeResult>>> get_partial_many(const StoreKey& key,
                                                                        std::vector<ByteRange> ranges) override;
  async::Task<std::optional<std::uint64_t>> size_key(const StoreKey& key) override;
  bool supports_partial_reads() const override { return true; }

 private:
  std::filesystem::path path_of(const StoreKey& key) const;

  std::filesystem::path root_;
};

}  // namespace vorla::zarr
