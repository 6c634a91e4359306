#pragma once
// The store bridge's C++ side: `AsyncQuarvelStore`, the one store the Zarr reader is given. It
// holds no data and no connection; every read asks the host package's store functions under the
// store's name. The host functions themselves are installed by the Python module (they need the
// interpreter), so this side stays free of Python.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/runtime.hpp"
#include "platform/zarr/storage.hpp"

namespace vorla {

// The host's one-number status answer.
enum class ZarrPeekResult : std::uint8_t { NotReady = 0, Ready = 1, Missing = 2 };

// The host package's six store functions. Fetches answer nothing when the host says the key is
// absent. Every failure of the host ends the call (Failure with the bridge's message).
class HostStoreFunctions {
 public:
  virtual ~HostStoreFunctions() = default;
  // Tasks, though they answer at once: the host reads the stores of the call that asks, which it
  // finds from the task's executor.
  virtual async::Task<ZarrPeekResult> get_status(const std::string& store, const std::string& key) = 0;
  virtual async::Task<ZarrPeekResult> range_from_offset_status(const std::string& store,
                                                               const std::string& key,
                                                               std::uint64_t offset,
                                                               std::uint64_t length) = 0;
  virtual async::Task<ZarrPeekResult> range_from_end_status(const std::string& store,
                                                            const std::string& key,
                                                            std::uint64_t suffix_length) = 0;
  virtual async::Task<zarr::MaybeBytes> get(const std::string& store, const std::string& key) = 0;
  virtual async::Task<zarr::MaybeBytes> range_from_offset(const std::string& store,
                                                          const std::string& key,
                                                          std::uint64_t offset,
                                                          std::uint64_t length) = 0;
  virtual async::Task<zarr::MaybeBytes> range_from_end(const std::string& store,
                                                       const std::string& key,
                                                       std::uint64_t suffix_length) = 0;
  // What serves `store` to the asking call, as text: equal texts for the same registration or the
  // same described directory, "" when nothing does. A host that cannot tell its stores' sources
  // apart answers "" throughout.
  virtual async::Task<std::string> source(const std::string& store);
};

// The source the host reports for `store_name` in the running call (see `source` above); ""
// when no host is installed.
async::Task<std::string> store_source(std::string store_name);
// A source as the first part of a memo key text: its length, ":", then the source, so that no
// source's key is a prefix of another's, whatever characters a directory's name holds (and it
// starts with a digit, which no built-in name does).
std::string source_key(std::string_view source);

// Installed once by the Python module at import (or by a test).
void set_host_store_functions(std::shared_ptr<HostStoreFunctions> functions);
// Ends the call when no host is installed.
HostStoreFunctions& host_store_functions();

class AsyncQuarvelStore : public zarr::AsyncReadableStore {
 public:
  AsyncQuarvelStore(std::string store_name, bool wait_for_store_gets)
      : store_name_(std::move(store_name)), wait_for_store_gets_(wait_for_store_gets) {}

  const std::string& store_name() const { return store_name_; }
  bool wait_for_store_gets() const { return wait_for_store_gets_; }

  // Whole values always wait for the host, whatever `wait_for_store_gets` says.
  async::Task<zarr::MaybeBytes> get(const zarr::StoreKey& key) override;
  // Ranges one after another, in the order given; a range that is not ready (only asked when
  // `wait_for_store_gets` is false) is answered by the "too slow" time-out error.
  async::Task<std::optional<std::vector<zarr::RangeResult>>> get_partial_many(
      const zarr::StoreKey& key, std::vector<zarr::ByteRange> ranges) override;
  async::Task<std::optional<std::uint64_t>> size_key(const zarr::StoreKey& key) override;
  bool supports_partial_reads() const override { return true; }

  // One range; nothing when the host says the key is absent.
  async::Task<std::optional<zarr::RangeResult>> fetch_byte_range(const zarr::StoreKey& key,
                                                                 const zarr::ByteRange& range);

 private:
  std::string store_name_;
  bool wait_for_store_gets_;
};

using SharedStore = std::shared_ptr<AsyncQuarvelStore>;

namespace zarr_bridge {
// The store error of a range that was not ready: an I/O error of the timed-out kind, "too slow".
zarr::StorageError make_storage_error();
// Whether a reader error is a store time-out (a quiet give-up for a layer) rather than a failure.
bool is_timed_out_zarrs_error(const zarr::Error& error);
bool is_timed_out_storage_error(const zarr::StorageError& error);
}  // namespace zarr_bridge

}  // namespace vorla
