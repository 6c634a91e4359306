/*
 * Keeps values and a log of reads behind one mutex, which each public method here holds while
 * touching either. Reads are logged before the lookup, so requests for missing keys appear too;
 * size_key leaves no entry. The coroutines never suspend while holding the lock, and must not
 * start to, since a std::mutex has to be released by the thread that took it.
 */
#include "platform/zarr/memory_store.hpp"

namespace vorla::zarr {

void MemoryStore::set(const StoreKey& key, std::vector<std::uint8_t> value) {
  std::lock_guard lock(mutex_);
  values_[key] = make_bytes(std::move(value));
}

void MemoryStore::set(const StoreKey& key, const std::string& value) {
  set(key, std::vector<std::uint8_t>(value.begin(), value.end()));
}

void MemoryStore::erase(const StoreKey& key) {
  std::lock_guard lock(mutex_);
  values_.erase(key);
}

// The caller must already hold mutex_; locking here again would deadlock, as the mutex is not
// recursive. Null means the key is absent.
Bytes MemoryStore::find(const StoreKey& key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : it->second;
}

async::Task<MaybeBytes> MemoryStore::get(const StoreKey& key) {
  std::lock_guard lock(mutex_);
  requests_.push_back({key, {}, true});
  Bytes value = find(key);
  if (!value) co_return std::nullopt;
  co_return value;
}

async::Task<std::optional<std::vector<RangeResult>>> MemoryStore::get_partial_many(const StoreKey& key,
                                                                                   std::vector<ByteRange> ranges) {
  std::lock_guard lock(mutex_);
  requests_.push_back({key, ranges, false});
  Bytes value = find(key);
  if (!value) co_return std::nullopt;
  std::vector<RangeResult> out;
  out.reserve(ranges.size());
  for (const auto& r : ranges) out.push_back(slice_value(value, r));
  co_return out;
}

async::Task<std::optional<std::uint64_t>> MemoryStore::size_key(const StoreKey& key) {
  std::lock_guard lock(mutex_);
  Bytes value = find(key);
  if (!value) co_return std::nullopt;
  co_return static_cast<std::uint64_t>(value->size());
}

std::vector<MemoryStore::Request> MemoryStore::requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, because a reference would be read after the lock is released.
  return requests_;
}

void MemoryStore::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

}  // namespace vorla::zarr
