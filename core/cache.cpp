#include "core/cache.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <vector>

#include "platform/async/fork.hpp"
#include "platform/async/fork_hold.hpp"
#include "platform/codec/sha256.hpp"
#include "platform/memory.hpp"

namespace vorla {

namespace {

// Never destroyed: leases give their slot back on any thread at any time. A forked child forgets
// the parent's slots (its calls, which hold them, never run there) and makes its own.
std::atomic<async::Slots*> g_device_slots{nullptr};
std::mutex g_device_slots_mutex;

void forget_device_slots_in_child() { g_device_slots.store(nullptr); }

const bool g_fork_steps = (async::hold_across_fork(g_device_slots_mutex),
                           async::on_fork(async::ForkStage::kParentThreads,
                                          {nullptr, nullptr, &forget_device_slots_in_child}),
                           true);

// Calls suspend while they hold their context (joins, store reads), and a suspended call frees
// its worker for the next call, which makes its own: without a bound every call in flight would
// hold a software device (and the driver's threads for it) at the same time.
async::Slots& device_slots() {
  if (async::Slots* s = g_device_slots.load(std::memory_order_acquire)) return *s;
  std::lock_guard lock(g_device_slots_mutex);
  if (async::Slots* s = g_device_slots.load(std::memory_order_acquire)) return *s;
  auto* made = new async::Slots(std::max<std::size_t>(2, async::worker_count()));
  g_device_slots.store(made, std::memory_order_release);
  return *made;
}

}  // namespace

async::Task<std::optional<GpuContext>> init_gpu_context() {
  auto slot = co_await device_slots().acquire();
  auto created = webgpu::create_device();
  if (!created) co_return std::nullopt;
  GpuContext ctx;
  ctx.slot = std::move(slot);
  ctx.errors = std::move(created->errors);
  ctx.device = std::move(created->device);
  ctx.queue = std::move(created->queue);
  ctx.adapter = std::move(created->adapter);
  ctx.objects = gpu::register_device_objects(ctx.device.get());
  co_return ctx;
}

async::Task<std::optional<GpuContext>> get_or_init_gpu_context() {
  co_return co_await init_gpu_context();
}

std::size_t gpu_contexts_in_use() { return device_slots().in_use(); }


namespace {

std::uint64_t random_seed() {
  thread_local std::mt19937_64 engine(std::random_device{}());
  return engine();
}

// FNV-1a over bytes: only spreads keys over the buckets of a map, whose look-ups compare whole
// keys; a key's identity is its texts, never this hash.
constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;

std::uint64_t fnv1a(const void* data, std::size_t bytes, std::uint64_t h) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < bytes; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ULL;
  }
  return h;
}

}  // namespace

MemoKeyHash::MemoKeyHash() : seed(random_seed()) {}

std::size_t MemoKeyHash::operator()(const MemoKey& key) const noexcept {
  std::uint64_t h = kFnvOffsetBasis ^ seed;
  for (const auto& part : key) {
    // The length separates ["a", "bc"] from ["ab", "c"].
    std::uint64_t len = part.size();
    h = fnv1a(&len, sizeof len, h);
    h = fnv1a(part.data(), part.size(), h);
  }
  return static_cast<std::size_t>(h);
}

namespace memo_budget {
namespace {

// An eighth of the machine, half a GiB at most: beside what the memo holds, each worker thread
// keeps the working memory of the largest call it ran, and the process as a whole should stay well
// within a few GiB.
std::size_t compute_limit() {
  return static_cast<std::size_t>(memory::share(8, std::uint64_t{512} << 20));
}

struct Registry {
  std::mutex mutex;
  std::vector<Shelf*> shelves;
};

// Set before the fork steps that use it are registered.
Registry* g_registry = nullptr;

void lock_all_for_fork() {
  g_registry->mutex.lock();
  for (Shelf* s : g_registry->shelves) s->lock_for_fork();
}

void unlock_all_after_fork() {
  for (Shelf* s : g_registry->shelves) s->unlock_after_fork();
  g_registry->mutex.unlock();
}

Registry& registry() {
  static Registry* r = [] {
    g_registry = new Registry();  // lives until the process ends: maps leave it at thread exit
    async::on_fork(async::ForkStage::kMemoShelves,
                   {&lock_all_for_fork, &unlock_all_after_fork, &unlock_all_after_fork});
    return g_registry;
  }();
  return *r;
}

std::atomic<std::size_t> g_held{0};
std::atomic<std::uint64_t> g_uses{0};

std::atomic<std::size_t>& limit_value() {
  static std::atomic<std::size_t> value{compute_limit()};
  return value;
}

}  // namespace

std::size_t limit() { return limit_value().load(std::memory_order_relaxed); }

std::size_t held() { return g_held.load(std::memory_order_relaxed); }

void enrol(Shelf* shelf) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.shelves.push_back(shelf);
}

void leave(Shelf* shelf) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase(r.shelves, shelf);
}

std::uint64_t next_use() { return g_uses.fetch_add(1, std::memory_order_relaxed) + 1; }

void subtract(std::size_t bytes) { g_held.fetch_sub(bytes, std::memory_order_relaxed); }

namespace {

void trim() {
  std::vector<std::shared_ptr<const void>> dropped;  // released after the locks
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    while (g_held.load(std::memory_order_relaxed) > limit()) {
      Shelf* oldest = nullptr;
      std::uint64_t oldest_use = 0;
      for (Shelf* s : r.shelves) {
        const std::optional<std::uint64_t> use = s->oldest_use();
        if (use && (oldest == nullptr || *use < oldest_use)) {
          oldest = s;
          oldest_use = *use;
        }
      }
      if (oldest == nullptr) break;
      dropped.push_back(oldest->drop_oldest());
    }
  }
}

}  // namespace

void add(std::size_t bytes) {
  if (g_held.fetch_add(bytes, std::memory_order_relaxed) + bytes > limit()) trim();
}

void set_limit_for_tests(std::size_t bytes) {
  limit_value().store(bytes, std::memory_order_relaxed);
  trim();
}

std::size_t key_bytes(const MemoKey& key) {
  std::size_t bytes = sizeof key + (key.capacity() - key.size()) * sizeof(std::string);
  for (const auto& part : key) bytes += MemoSize<std::string>::of(part);
  return bytes;
}

}  // namespace memo_budget

std::string content_key(const void* data, std::size_t bytes, std::size_t length) {
  return std::to_string(length) + ":" + codec::sha256_hex(data, bytes);
}

}  // namespace vorla
