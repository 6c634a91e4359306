#include "platform/async/runtime.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/fork.hpp"
#include "platform/async/fork_hold.hpp"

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

WorkerPool::WorkerPool(std::size_t threads, const char* name)
    : context_(static_cast<int>(threads)), work_(asio::make_work_guard(context_)) {
  threads_.reserve(threads);
  try {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back(name, [this] { run(); });
  } catch (...) {
    stop();
    (void)join_until(std::chrono::steady_clock::time_point::max());
    throw;
  }
}

WorkerPool::~WorkerPool() {
  stop();
  (void)join_until(std::chrono::steady_clock::time_point::max());
}

void WorkerPool::run() {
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
}

void WorkerPool::stop() { context_.stop(); }

bool WorkerPool::join_until(std::chrono::steady_clock::time_point deadline) {
  bool ended = true;
  for (Thread& t : threads_)
    if (!t.join_until(deadline)) ended = false;
  return ended;
}

namespace {

// Never destroyed: tasks may still run while the interpreter shuts down, and joining workers from
// a static destructor would deadlock on the interpreter lock; the interpreter's exit stops and
// joins them instead. A forked child forgets the parent's pools without touching them (their locks
// may be held by threads that did not come along, and their threads do not exist there, so they
// are never joined) and makes its own at first use.
std::mutex g_pools_mutex;
std::atomic<WorkerPool*> g_pool{nullptr};
std::atomic<WorkerPool*> g_blocking_pool{nullptr};
// Set once the pools are stopped for good: a pool first asked for after that starts no thread.
bool g_pools_closed = false;

void forget_pools_in_child() {
  g_pool.store(nullptr);
  g_blocking_pool.store(nullptr);
  g_pools_closed = false;
}

// Registered before any pool exists, never while a lock the fork takes is held.
const bool g_fork_steps = (hold_across_fork(g_pools_mutex),
                           on_fork(ForkStage::kParentThreads, {nullptr, nullptr, &forget_pools_in_child}),
                           true);

WorkerPool& pool_in(std::atomic<WorkerPool*>& slot, std::size_t threads, const char* name) {
  if (WorkerPool* p = slot.load(std::memory_order_acquire)) return *p;
  std::lock_guard lock(g_pools_mutex);
  if (WorkerPool* p = slot.load(std::memory_order_acquire)) return *p;
  auto* p = new WorkerPool(g_pools_closed ? 0 : threads, name);
  slot.store(p, std::memory_order_release);
  return *p;
}

}  // namespace

WorkerPool& pool() { return pool_in(g_pool, worker_count(), "vorla-worker"); }

WorkerPool& blocking_pool() { return pool_in(g_blocking_pool, 4, "vorla-blocking"); }

bool stop_pools(std::chrono::steady_clock::time_point deadline) {
  WorkerPool* pools[2];
  {
    std::lock_guard lock(g_pools_mutex);
    g_pools_closed = true;
    pools[0] = g_pool.load();
    pools[1] = g_blocking_pool.load();
  }
  for (WorkerPool* p : pools)
    if (p) p->stop();
  bool ended = true;
  for (WorkerPool* p : pools)
    if (p && !p->join_until(deadline)) ended = false;
  return ended;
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
