#pragma once
// The `cache` module: the per-call GPU context (created anew for every call: nothing GPU-side
// outlives the call) and the per-worker-thread memo maps.
//
// Memo keys are lists of texts; the first names the kind of value, the others must identify the
// data the value was made from (for inline columns their length and content hash, for store data
// the store description and array paths), so that a key never serves another data's value. Values
// are shared and immutable. Loads that fail are never stored; loads are not coalesced. The maps
// belong to worker threads and take no lock: a lookup or store never suspends, and a task that
// resumes on another worker after its load stores into that worker's map.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/async/runtime.hpp"
#include "core/gpu/device_objects.hpp"
#include "platform/async/slots.hpp"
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

struct MemoKeyHash {
  std::size_t operator()(const MemoKey& key) const noexcept;
};

template <class T>
class MemoMap {
 public:
  // The calling thread's map of this kind.
  static MemoMap& for_this_thread() {
    thread_local MemoMap map;
    return map;
  }

  std::shared_ptr<const T> find(const MemoKey& key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second;
  }
  void store(const MemoKey& key, std::shared_ptr<const T> value) { entries_[key] = std::move(value); }
  std::size_t size() const { return entries_.size(); }

 private:
  std::unordered_map<MemoKey, std::shared_ptr<const T>, MemoKeyHash> entries_;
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

inline async::Task<std::shared_ptr<const CachedInternalTextLayerData>>
use_memo_internal_text_layer_data(MemoKey key, bool cache_enabled,
                                  async::Task<std::optional<CachedInternalTextLayerData>> loader) {
  return use_memo_optional<CachedInternalTextLayerData>(std::move(key), cache_enabled, std::move(loader));
}

// A key part for inline data: its length and a 64-bit content hash, as text.
std::string content_key(const void* data, std::size_t bytes, std::size_t length);

}  // namespace vorla
