#pragma once
// A host for the store bridge that serves one store the test made (in memory or a directory) under
// every store name: every key is ready at once, and an absent key answers None, so chunks that were
// never written read as the fill value.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "core/zarr.hpp"
#include "platform/zarr/storage.hpp"

namespace vorla::test {

class ServingHost : public HostStoreFunctions {
 public:
  explicit ServingHost(std::shared_ptr<zarr::AsyncReadableStore> store) : store_(std::move(store)) {}
  async::Task<ZarrPeekResult> get_status(const std::string&, const std::string&) override {
    co_return ZarrPeekResult::Ready;
  }
  async::Task<ZarrPeekResult> range_from_offset_status(const std::string&, const std::string&, std::uint64_t,
                                                       std::uint64_t) override {
    co_return ZarrPeekResult::Ready;
  }
  async::Task<ZarrPeekResult> range_from_end_status(const std::string&, const std::string&,
                                                    std::uint64_t) override {
    co_return ZarrPeekResult::Ready;
  }
  async::Task<zarr::MaybeBytes> get(const std::string&, const std::string& key) override { return store_->get(key); }
  async::Task<zarr::MaybeBytes> range_from_offset(const std::string&, const std::string& key, std::uint64_t offset,
                                                  std::uint64_t length) override {
    co_return bytes_of(co_await store_->get_partial(key, zarr::ByteRange::from_offset(offset, length)));
  }
  async::Task<zarr::MaybeBytes> range_from_end(const std::string&, const std::string& key,
                                               std::uint64_t suffix) override {
    co_return bytes_of(co_await store_->get_partial(key, zarr::ByteRange::suffix(suffix)));
  }

 private:
  static zarr::MaybeBytes bytes_of(std::optional<zarr::RangeResult> range) {
    if (!range) return std::nullopt;
    return std::get<zarr::Bytes>(std::move(*range));
  }

  std::shared_ptr<zarr::AsyncReadableStore> store_;
};

}  // namespace vorla::test
