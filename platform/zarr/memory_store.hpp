#pragma once
// A store over an in-memory map of keys to values, with counters of what was asked of it. Used by
// the tests, and handy for metadata built in code.
#include <atomic>
#include <map>
#include <mutex>

#include "platform/zarr/storage.hpp"

namespace vorla::zarr {

class MemoryStore : public AsyncReadableStore {
 public:
  void set(const StoreKey& key, std::vector<std::uint8_t> value);
  void set(const StoreKey& key, const std::string& value);
  void erase(const StoreKey& key);

  async::Task<MaybeBytes> get(const StoreKey& key) override;
  async::Task<std::optional<std::vector<RangeResult>>> get_partial_many(const StoreKey& key,
                                                                        std::vector<ByteRange> ranges) override;
  async::Task<std::optional<std::uint64_t>> size_key(const StoreKey& key) override;
  bool supports_partial_reads() const override { return partial_reads_; }
  void set_supports_partial_reads(bool on) { partial_reads_ = on; }

  // Every request in arrival order: the key, and the ranges of a partial read (empty for `get`).
  struct Request {
    StoreKey key;
    std::vector<ByteRange> ranges;
    bool whole = true;
  };
  std::vector<Request> requests() const;
  void clear_requests();

 private:
  Bytes find(const StoreKey& key) const;

  mutable std::mutex mutex_;
  std::map<StoreKey, Bytes> values_;
  std::vector<Request> requests_;
  bool partial_reads_ = true;
};

}  // namespace vorla::zarr
