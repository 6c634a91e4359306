#include "platform/async/runtime.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace vorla::async {

std::size_t worker_count() {
  static const std::size_t count = [] {
    if (const char* env = std::getenv("VORLA_WORKER_THREADS")) {
      try {
        long n = std::stol(env);
        if (n > 0 && n <= 1024) return static_cast<std::size_t>(n);
      } catch (...) {
        // not a number: fall back to the core count
      }
    }
    unsigned cores = std::thread::hardware_concurrency();
    return static_cast<std::size_t>(cores == 0 ? 1 : cores);
  }();
  return count;
}

WorkerPool::WorkerPool(std::size_t threads)
    : context_(static_cast<int>(threads)), work_(asio::make_work_guard(context_)) {
  for (std::size_t i = 0; i < threads; ++i) {
    std::thread([this] {
      for (;;) {
        try {
          context_.run();
          return;
        } catch (const std::exception& e) {
          // A handler that lets an exception escape loses only itself. Only std::exception is
          // caught: a thread being unwound by its owner must be let go.
          std::fprintf(stderr, "vorla: worker: %s\n", e.what());
        }
      }
    }).detach();
  }
}

WorkerPool& pool() {
  // Never destroyed: tasks may still run while the interpreter shuts down, and joining workers
  // from a static destructor would deadlock on the interpreter lock.
  static auto* p = new WorkerPool(worker_count());
  return *p;
}

WorkerPool& blocking_pool() {
  static auto* p = new WorkerPool(4);
  return *p;
}

Strand make_strand() { return asio::make_strand(pool().get_executor()); }

Task<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

namespace detail {

Task<void> ChildGroup::wait(std::size_t stop_when_pending) {
  // Leaves only once every child it waits for has ended, and all of them once cancelled: each
  // child's cancellation state and completion live in this group, so a child outliving the group
  // would complete into a frame that is gone. A cancellation is taken in (the state reset) every
  // time it comes: it may come again while the children finish, and an await started in a
  // cancelled state throws at once instead of waiting.
  while (pending_ > (cancelled_ ? 0 : stop_when_pending)) {
    std::error_code ec;
    wake_.expires_at(asio::steady_timer::time_point::max());
    co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
      cancelled_ = true;
      cancel_all();
      co_await asio::this_coro::reset_cancellation_state();
    }
  }
  if (cancelled_) throw std::system_error(asio::error::operation_aborted);
}

}  // namespace detail

Task<void> when_all(std::vector<Task<void>> tasks) {
  auto ex = co_await asio::this_coro::executor;
  detail::ChildGroup group(ex);
  std::vector<std::exception_ptr> errors(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    group.spawn(std::move(tasks[i]), [&errors, i](std::exception_ptr e) { errors[i] = e; });
  }
  co_await group.wait();
  for (auto& e : errors)
    if (e) std::rethrow_exception(e);
}

Task<bool> with_timeout(Task<void> task, std::chrono::steady_clock::duration timeout) {
  auto wrapped = [](Task<void> t) -> Task<int> {
    co_await std::move(t);
    co_return 0;
  }(std::move(task));
  auto r = co_await with_timeout(std::move(wrapped), timeout);
  co_return r.has_value();
}

}  // namespace vorla::async
