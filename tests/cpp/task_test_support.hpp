#pragma once
// Runs a task the way a call does (on a strand of its own) and waits for it from the test thread.
#include <future>
#include <optional>

#include "core/cache.hpp"
#include "platform/async/runtime.hpp"

namespace vorla::test {

template <class T>
T run(async::Task<T> task) {
  std::promise<T> done;
  asio::co_spawn(async::make_strand(), std::move(task), [&](std::exception_ptr e, T v) {
    if (e) {
      done.set_exception(e);
    } else {
      done.set_value(std::move(v));
    }
  });
  return done.get_future().get();
}

inline std::optional<GpuContext> make_context() { return run(get_or_init_gpu_context()); }

}  // namespace vorla::test
