#pragma once
// The `cache` module: the per-call GPU context (created anew for every call: nothing GPU-side
// outlives the call) and the per-worker-thread memo maps.
//
// Memo keys are lists of texts; the first names the kind of value, the others must identify the
// data the value was made from (for inline columns their length and SHA-256 digest, for store data
// the source that served it, the store description and array paths), so that a key never serves
// another data's value. Values are shared and immutable. Loads that fail are never stored; loads
// are not coalesced. The maps belong to worker threads: a lookup or store never suspends, and a
// task that resumes on another worker after its load stores into that worker's map. Together the
// maps keep within one budget for the process, dropping the least recently used entries; a caller
// holding a dropped value keeps it alive.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/async/runtime.hpp"
#include "core/gpu/device_objects.hpp"
#include "platform/async/slots.hpp"
#include "core/memo_key.hpp"
#include "core/numeric_data.hpp"
#include "platform/webgpu/device.hpp"

namespace vorla {


struct GpuContext {
  // One of the process's device slots, given back after the device below is released.
  async::Slots::Lease slot;
  std::shared_ptr<webgpu::DeviceErrors> errors;  // outlives the device: its callback writes here
  webgpu::Device device;
  webgpu::Queue queue;
  webgpu::AdapterDescription adapter;
  // Pipelines and what they are made of, shared by the call's draws; dropped before the device.
  std::shared_ptr<gpu::DeviceObjects> objects;

  // Ends the call with the implementation's message when the device reported an error.
  void throw_if_errors() const { errors->throw_if_any(); }
};

// A new instance, adapter, device and queue for this call; nothing when no usable adapter exists
// or the device request failed (silently: the caller's backend rule decides what that means).
// At most as many contexts as the runtime has workers (at least two) exist at once: a call
// beyond that waits here, suspended, until one is dropped.
async::Task<std::optional<GpuContext>> init_gpu_context();
async::Task<std::optional<GpuContext>> get_or_init_gpu_context();

// Contexts alive right now, in the whole process.
std::size_t gpu_contexts_in_use();



using MemoKey = std::vector<std::string>;

// Seeded at random when its map is made. The seed belongs to the map, not to a thread: the budget
// drops entries from other threads than the map's own.
struct MemoKeyHash {
  MemoKeyHash();
  std::size_t operator()(const MemoKey& key) const noexcept;
  std::uint64_t seed;
};

// The bytes a memo value holds (its elements, not only its record), for the memo's budget. Each
// kind of value says how it counts; a kind without a count does not compile into a map.
template <class T>
struct MemoSize;
template <class T>
  requires std::is_arithmetic_v<T>
struct MemoSize<T> {
  static std::size_t of(const T&) { return sizeof(T); }
};
template <class T>
  requires std::is_arithmetic_v<T>
struct MemoSize<std::vector<T>> {
  static std::size_t of(const std::vector<T>& v) { return sizeof v + v.capacity() * sizeof(T); }
};
template <>
struct MemoSize<std::string> {
  static std::size_t of(const std::string& s) {
    // Short texts live inside the record.
    return sizeof s + (s.capacity() > 15 ? s.capacity() + 1 : 0);
  }
};
template <>
struct MemoSize<std::vector<std::string>> {
  static std::size_t of(const std::vector<std::string>& v) {
    std::size_t bytes = sizeof v + (v.capacity() - v.size()) * sizeof(std::string);
    for (const auto& s : v) bytes += MemoSize<std::string>::of(s);
    return bytes;
  }
};
template <>
struct MemoSize<NumericData> {
  static std::size_t of(const NumericData& d) { return sizeof d + d.bytes().size(); }
};

// A column by its type, length and bytes.
template <>
struct memo::KeyForm<NumericData> {
  static void write(KeyWriter& w, const NumericData& d) {
    const auto type = static_cast<std::uint8_t>(d.type());
    w.bytes(&type, 1);
    w.count(d.size());
    const auto b = d.bytes();
    w.bytes(b.data(), b.size());
  }
};

namespace memo_budget {

// The bytes all memo maps of the process hold together at most: an eighth of the physical
// memory, and never more than 512 MiB.
std::size_t limit();
// The bytes they hold now (values and keys, as counted).
std::size_t held();
// Replaces the limit, dropping entries down to it (tests only: a small one shows the dropping
// without filling memory).
void set_limit_for_tests(std::size_t bytes);

// One map's part in the process-wide budget. The budget keeps a registry of every map alive;
// when a store takes the total over the limit, the least recently used entry of all maps is
// dropped, again and again, whichever thread's map holds it. Lock order: the registry first,
// then one map.
class Shelf {
 public:
  virtual ~Shelf() = default;
  // The use stamp of this map's least recently used entry; nothing when it is empty.
  virtual std::optional<std::uint64_t> oldest_use() const = 0;
  // Drops that entry and answers its value, for the caller to release after the locks.
  virtual std::shared_ptr<const void> drop_oldest() = 0;
  // Held across a fork, so that the child finds no lock taken by a thread it does not have.
  virtual void lock_for_fork() = 0;
  virtual void unlock_after_fork() = 0;
};

void enrol(Shelf* shelf);
void leave(Shelf* shelf);
// A stamp later than every one handed out before.
std::uint64_t next_use();
// Counts `bytes` more, then drops least recently used entries until the total is within the limit.
void add(std::size_t bytes);
void subtract(std::size_t bytes);

// A key's bytes, as the budget counts them.
std::size_t key_bytes(const MemoKey& key);

}  // namespace memo_budget

template <class T>
class MemoMap final : public memo_budget::Shelf {
 public:
  MemoMap() { memo_budget::enrol(this); }
  ~MemoMap() override {
    memo_budget::leave(this);
    memo_budget::subtract(bytes_);
  }
  MemoMap(const MemoMap&) = delete;
  MemoMap& operator=(const MemoMap&) = delete;

  // The calling thread's map of this kind.
  static MemoMap& for_this_thread() {
    thread_local MemoMap map;
    return map;
  }

  // The value under `key`, now the most recently used entry; null when there is none.
  std::shared_ptr<const T> find(const MemoKey& key) const {
    std::lock_guard lock(mutex_);
    auto it = index_.find(std::cref(key));
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    it->second->use = memo_budget::next_use();
    return it->second->value;
  }

  // Stores `value` under `key`, replacing what was there. A value larger than the whole budget
  // is not kept (it would only push everything else out, then itself).
  void store(const MemoKey& key, std::shared_ptr<const T> value) {
    const std::size_t bytes = kEntryOverhead + memo_budget::key_bytes(key) + MemoSize<T>::of(*value);
    const bool keep = bytes <= memo_budget::limit();
    std::shared_ptr<const T> replaced;  // released after the lock
    std::size_t freed = 0;
    {
      std::lock_guard lock(mutex_);
      if (auto it = index_.find(std::cref(key)); it != index_.end()) {
        const auto node = it->second;
        index_.erase(it);
        replaced = std::move(node->value);
        freed = node->bytes;
        order_.erase(node);
      }
      if (keep) {
        order_.push_front(Node{key, std::move(value), bytes, memo_budget::next_use()});
        index_.emplace(std::cref(order_.front().key), order_.begin());
      }
      bytes_ = bytes_ - freed + (keep ? bytes : 0);
    }
    memo_budget::subtract(freed);
    if (keep) memo_budget::add(bytes);
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return index_.size();
  }

  std::optional<std::uint64_t> oldest_use() const override {
    std::lock_guard lock(mutex_);
    if (order_.empty()) return std::nullopt;
    return order_.back().use;
  }
  std::shared_ptr<const void> drop_oldest() override {
    std::shared_ptr<const void> value;
    std::size_t freed = 0;
    {
      std::lock_guard lock(mutex_);
      if (order_.empty()) return nullptr;
      index_.erase(std::cref(order_.back().key));
      value = std::move(order_.back().value);
      freed = order_.back().bytes;
      order_.pop_back();
      bytes_ -= freed;
    }
    memo_budget::subtract(freed);
    return value;
  }
  void lock_for_fork() override { mutex_.lock(); }
  void unlock_after_fork() override { mutex_.unlock(); }

 private:
  // The nodes of the list and of the index, roughly.
  static constexpr std::size_t kEntryOverhead = 128;

  struct Node {
    MemoKey key;
    std::shared_ptr<const T> value;
    std::size_t bytes = 0;
    std::uint64_t use = 0;
  };
  using Order = std::list<Node>;  // most recently used first
  using KeyRef = std::reference_wrapper<const MemoKey>;
  struct RefHash {
    std::size_t operator()(KeyRef key) const noexcept { return hash(key.get()); }
    MemoKeyHash hash;
  };
  struct RefEqual {
    bool operator()(KeyRef a, KeyRef b) const noexcept { return a.get() == b.get(); }
  };

  // Taken for one lookup or store (never across a wait), and by the budget when it drops an
  // entry of this map from another thread.
  mutable std::mutex mutex_;
  mutable Order order_;
  // Keys refer to the texts held in `order_`'s nodes, which never move.
  std::unordered_map<KeyRef, typename Order::iterator, RefHash, RefEqual> index_;
  std::size_t bytes_ = 0;
};

// The value under `key`, else the loader's value (stored when `cache_enabled`). With
// `cache_enabled` false the maps are neither read nor written. The loader runs at most once and
// not at all on a hit; its failure passes through unchanged. The task owns its key: its look-up
// runs only once it is awaited, which a join may do long after the caller's key is gone.
template <class T>
async::Task<std::shared_ptr<const T>> use_memo(MemoKey key, bool cache_enabled, async::Task<T> loader) {
  if (cache_enabled) {
    if (auto hit = MemoMap<T>::for_this_thread().find(key)) co_return hit;
  }
  auto value = std::make_shared<const T>(co_await std::move(loader));
  // Possibly another worker than the lookup's: this thread's map receives the value.
  if (cache_enabled) MemoMap<T>::for_this_thread().store(key, value);
  co_return value;
}

// The same for loaders that may give nothing; nothing is not stored.
template <class T>
async::Task<std::shared_ptr<const T>> use_memo_optional(MemoKey key, bool cache_enabled,
                                                        async::Task<std::optional<T>> loader) {
  if (cache_enabled) {
    if (auto hit = MemoMap<T>::for_this_thread().find(key)) co_return hit;
  }
  auto loaded = co_await std::move(loader);
  if (!loaded) co_return nullptr;
  auto value = std::make_shared<const T>(std::move(*loaded));
  if (cache_enabled) MemoMap<T>::for_this_thread().store(key, value);
  co_return value;
}

inline async::Task<std::shared_ptr<const std::vector<float>>> use_memo_vec_f32(
    MemoKey key, bool cache_enabled, async::Task<std::vector<float>> loader) {
  return use_memo<std::vector<float>>(std::move(key), cache_enabled, std::move(loader));
}
inline async::Task<std::shared_ptr<const std::vector<std::int32_t>>> use_memo_vec_i32(
    MemoKey key, bool cache_enabled, async::Task<std::vector<std::int32_t>> loader) {
  return use_memo<std::vector<std::int32_t>>(std::move(key), cache_enabled, std::move(loader));
}
inline async::Task<std::shared_ptr<const std::vector<std::string>>> use_memo_vec_string(
    MemoKey key, bool cache_enabled, async::Task<std::vector<std::string>> loader) {
  return use_memo<std::vector<std::string>>(std::move(key), cache_enabled, std::move(loader));
}

inline async::Task<std::shared_ptr<const NumericData>> use_memo_numeric_data(
    MemoKey key, bool cache_enabled, async::Task<NumericData> loader) {
  return use_memo<NumericData>(std::move(key), cache_enabled, std::move(loader));
}

// The text layer's prepared glyphs: an 8-bit coverage atlas (rows from the top) and one record
// of 11 floats per drawn glyph (anchor x, y; quad offset x, y, width, height in output pixels;
// atlas rectangle u0, v0, u1, v1; element index).
struct CachedInternalTextLayerData {
  std::vector<std::uint8_t> atlas_pixels;
  std::vector<float> glyph_instances;
  std::size_t atlas_width = 0;
  std::size_t atlas_height = 0;
};

template <>
struct MemoSize<CachedInternalTextLayerData> {
  static std::size_t of(const CachedInternalTextLayerData& d) {
    return sizeof d + d.atlas_pixels.capacity() + d.glyph_instances.capacity() * sizeof(float);
  }
};

inline async::Task<std::shared_ptr<const CachedInternalTextLayerData>>
use_memo_internal_text_layer_data(MemoKey key, bool cache_enabled,
                                  async::Task<std::optional<CachedInternalTextLayerData>> loader) {
  return use_memo_optional<CachedInternalTextLayerData>(std::move(key), cache_enabled, std::move(loader));
}

// A key part for inline data: its length and the SHA-256 digest of its bytes, as text.
std::string content_key(const void* data, std::size_t bytes, std::size_t length);

// ---- Values made from records --------------------------------------------------------------------

// The memo key of a value made from `record`: the record's kind, then the digest of its canonical
// form (see memo_key.hpp), so that two records give one key exactly when every field is equal.
template <memo::Record R>
MemoKey memo_key(const R& record) {
  return MemoKey{std::string(R::kMemoKind), memo::digest(record)};
}

namespace memo_detail {
template <class T>
struct Loaded {
  using value = T;
};
template <class T>
struct Loaded<std::optional<T>> {
  using value = T;
};
template <class T>
struct Loaded<async::Task<T>> : Loaded<T> {};
}  // namespace memo_detail

// The value that `load(record, means...)` makes, through the memo under the record's key: the
// loader reads its inputs from the record it is keyed by, so an input cannot be read and left out of
// the key. `means` are how it does its work, never what the value is made of: a GPU context (both
// paths give one answer), an array already opened from the record's own store and path, a place to
// report why nothing was made. A loader answering an optional may give nothing, which is not
// stored. The record is held by the task: the key is made, and the memo looked up, once the task
// is awaited; without `cache_enabled` no key is made at all.
template <memo::Record R, class Load, class... Means>
auto use_memo_for(R record, bool cache_enabled, Load load, Means... means)
    -> async::Task<std::shared_ptr<
        const typename memo_detail::Loaded<std::invoke_result_t<Load&, const R&, Means&...>>::value>> {
  using Made = std::invoke_result_t<Load&, const R&, Means&...>;
  using T = typename memo_detail::Loaded<Made>::value;
  std::optional<MemoKey> key;
  if (cache_enabled) {
    key = memo_key(record);
    if (auto hit = MemoMap<T>::for_this_thread().find(*key)) co_return hit;
  }
  auto loaded = co_await load(record, means...);
  std::shared_ptr<const T> value;
  if constexpr (std::is_same_v<Made, async::Task<std::optional<T>>>) {
    if (!loaded) co_return nullptr;
    value = std::make_shared<const T>(std::move(*loaded));
  } else {
    value = std::make_shared<const T>(std::move(loaded));
  }
  // Possibly another worker than the lookup's: this thread's map receives the value.
  if (key) MemoMap<T>::for_this_thread().store(*key, value);
  co_return value;
}

}  // namespace vorla
