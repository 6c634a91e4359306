#include "core/cache.hpp"

#include <algorithm>
#include <random>

#include "core/content_hash.hpp"

namespace vorla {

namespace {

// Calls suspend while they hold their context (joins, store reads), and a suspended call frees
// its worker for the next call, which makes its own: without a bound every call in flight would
// hold a software device (and the driver's threads for it) at the same time.
async::Slots& device_slots() {
  static auto* slots = new async::Slots(std::max<std::size_t>(2, async::worker_count()));
  return *slots;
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

std::uint64_t thread_seed() {
  thread_local const std::uint64_t seed = std::random_device{}() * 0x9E3779B97F4A7C15ull;
  return seed;
}

}  // namespace

std::size_t MemoKeyHash::operator()(const MemoKey& key) const noexcept {
  std::uint64_t h = kContentHashSeed ^ thread_seed();
  for (const auto& part : key) {
    // The length separates ["a", "bc"] from ["ab", "c"].
    std::uint64_t len = part.size();
    h = content_hash(&len, sizeof len, h);
    h = content_hash(part.data(), part.size(), h);
  }
  return static_cast<std::size_t>(h);
}

std::string content_key(const void* data, std::size_t bytes, std::size_t length) {
  return std::to_string(length) + ":" + std::to_string(content_hash(data, bytes));
}

}  // namespace vorla
