#include "core/cache.hpp"

namespace vorla {

async::Task<std::optional<GpuContext>> init_gpu_context() {
  auto created = webgpu::create_device();
  if (!created) co_return std::nullopt;
  GpuContext ctx;
  ctx.errors = std::move(created->errors);
  ctx.device = std::move(created->device);
  ctx.queue = std::move(created->queue);
  ctx.adapter = std::move(created->adapter);
  co_return ctx;
}

async::Task<std::optional<GpuContext>> get_or_init_gpu_context() {
  co_return co_await init_gpu_context();
}

}  // namespace vorla
