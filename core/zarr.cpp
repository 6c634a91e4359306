/*
 * Forwards the Zarr reader's value and range reads to one process-wide set of host functions,
 * guarded by a mutex. The set must be installed before the first read, which otherwise throws,
 * while asking for a store's source without it just answers an empty text. Partial reads go range
 * by range through a single fetch that may first ask for a status. A range that is not ready
 * becomes a time-out error value, which the predicates at the end recognise even inside a codec
 * error.
 */
#include "core/zarr.hpp"

#include <atomic>
#include <mutex>

#include "platform/async/fork_hold.hpp"
#include "platform/failure.hpp"

namespace vorla {
namespace {
std::mutex g_host_mutex;
// Initialising this constant registers the mutex at load time; the comma expression only supplies
// a value to initialise it with.
const bool g_host_held = (async::hold_across_fork(g_host_mutex), true);
std::shared_ptr<HostStoreFunctions> g_host;
}  // namespace

void set_host_store_functions(std::shared_ptr<HostStoreFunctions> functions) {
  std::lock_guard lock(g_host_mutex);
  g_host = std::move(functions);
}

HostStoreFunctions& host_store_functions() {
  std::lock_guard lock(g_host_mutex);
  if (!g_host) throw Failure("No host store functions are installed");
  // Installed once and never removed while calls run.
  return *g_host;
}

async::Task<std::string> HostStoreFunctions::source(const std::string&) { co_return std::string(); }

std::string source_key(std::string_view source) {
  // The length fixes where the source ends, even if it holds colons: "a:b" gives "3:a:b", and an
  // empty source gives "0:".
  std::string key = std::to_string(source.size());
  key += ':';
  key += source;
  return key;
}

async::Task<std::string> store_source(std::string store_name) {
  std::shared_ptr<HostStoreFunctions> host;
  {
    // The lock covers only the pointer copy and is gone before the await below, since a lock held
    // across forks must never be held while waiting. The copy keeps the host alive until its
    // answer arrives.
    std::lock_guard lock(g_host_mutex);
    host = g_host;
  }
  // Without a host the layers read stores of their own (tests do), which no source tells apart.
  if (!host) co_return std::string();
  co_return co_await host->source(store_name);
}

async::Task<zarr::MaybeBytes> AsyncQuarvelStore::get(const zarr::StoreKey& key) {
  co_return co_await host_store_functions().get(store_name_, key);
}

async::Task<std::optional<zarr::RangeResult>> AsyncQuarvelStore::fetch_byte_range(
    const zarr::StoreKey& key, const zarr::ByteRange& range) {
  auto& host = host_store_functions();
  const bool suffix = range.kind == zarr::ByteRange::Kind::Suffix;
  // Rejected before the host is asked anything; the dereferences of the length below rely on it.
  if (!suffix && !range.length) throw Failure("Unsupported ByteRange variant");
  if (!wait_for_store_gets_) {
    ZarrPeekResult status;
    if (suffix) {
      status = co_await host.range_from_end_status(store_name_, key, range.suffix_length);
    } else {
      status = co_await host.range_from_offset_status(store_name_, key, range.offset, *range.length);
    }
    if (status == ZarrPeekResult::NotReady) {
      // Returned as a value, not thrown, so the caller's loop goes on to the remaining ranges.
      co_return zarr::RangeResult{zarr_bridge::make_storage_error()};
    }
    // Ready and Missing both go on to fetch: the fetch decides what an absent value is.
  }
  // Two statements, not one conditional expression: g++ 12 miscompiles co_await inside ?:.
  zarr::MaybeBytes bytes;
  if (suffix) {
    bytes = co_await host.range_from_end(store_name_, key, range.suffix_length);
  } else {
    bytes = co_await host.range_from_offset(store_name_, key, range.offset, *range.length);
  }
  if (!bytes) co_return std::nullopt;
  co_return zarr::RangeResult{std::move(*bytes)};
}

async::Task<std::optional<std::vector<zarr::RangeResult>>> AsyncQuarvelStore::get_partial_many(
    const zarr::StoreKey& key, std::vector<zarr::ByteRange> ranges) {
  std::vector<zarr::RangeResult> results;
  results.reserve(ranges.size());
  for (const auto& range : ranges) {
    auto result = co_await fetch_byte_range(key, range);
    // Results already gathered for earlier ranges are dropped.
    if (!result) co_return std::nullopt;  // the host says the key is absent
    results.push_back(std::move(*result));
  }
  co_return results;
}

async::Task<std::optional<std::uint64_t>> AsyncQuarvelStore::size_key(const zarr::StoreKey&) {
  co_return std::nullopt;
}

namespace zarr_bridge {

zarr::StorageError make_storage_error() {
  return zarr::StorageError::from_io(zarr::IoError::timed_out("too slow"));
}

bool is_timed_out_storage_error(const zarr::StorageError& e) {
  return e.kind == zarr::StorageError::Kind::Io && e.io && e.io->is_timed_out();
}

bool is_timed_out_zarrs_error(const zarr::Error& error) {
  if (const auto* s = error.storage_error()) return is_timed_out_storage_error(*s);
  if (const auto* c = error.codec_error()) {
    if (c->kind == zarr::CodecError::Kind::Io) return c->io && c->io->is_timed_out();
    // A codec error of this kind without a nested storage error counts as no time-out.
    if (c->kind == zarr::CodecError::Kind::Storage)
      return c->storage && is_timed_out_storage_error(*c->storage);
  }
  return false;
}

}  // namespace zarr_bridge
}  // namespace vorla
