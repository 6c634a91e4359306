#pragma once
// The asynchronous runtime: one process-wide pool of worker threads, coroutine tasks, per-call
// strands, joining and time-outs.
//
// Every call runs as one coroutine on a strand of its own. Sub-tasks that a call awaits together
// are spawned on that same strand: they interleave at suspension points but never run at the same
// instant, so the helpers below keep their bookkeeping without locks. They must therefore be
// awaited from a coroutine that runs on a strand.
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/async/thread.hpp"

namespace vorla::async {

template <class T>
using Task = asio::awaitable<T>;

using Executor = asio::any_io_executor;

// Threads running one io_context, for the life of the process. Our own threads rather than
// asio::thread_pool: when the host interpreter shuts down it ends threads that wait for its lock
// by unwinding them, and a pool that swallows every exception would turn that into a crash.
class WorkerPool {
 public:
  // `name` names the threads (at most 15 characters).
  explicit WorkerPool(std::size_t threads, const char* name = "vorla-worker");
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Stops and joins. The process-wide pools are never destroyed.
  ~WorkerPool();
  asio::io_context::executor_type get_executor() { return context_.get_executor(); }

  // For good: each worker ends once the handler it runs returns; queued handlers never run.
  void stop();
  // Whether every worker has ended by `deadline`, joined: its thread-local objects and thread
  // data torn down too. One caller at a time.
  bool join_until(std::chrono::steady_clock::time_point deadline);

 private:
  void run();

  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<Thread> threads_;
};

using Strand = asio::strand<asio::io_context::executor_type>;

// The worker pool, created on first use with VORLA_WORKER_THREADS threads (else one per core).
// A forked child starts a pool of its own at first use: the parent's threads do not exist there.
WorkerPool& pool();
// Threads that may block (acquiring the interpreter lock to hand over results).
WorkerPool& blocking_pool();
std::size_t worker_count();

// Stops both pools for good (the host is exiting) and joins their workers by `deadline`; false when
// some worker has not ended then (one blocked inside the GPU driver, say, or still tearing down
// its thread-local objects).
bool stop_pools(std::chrono::steady_clock::time_point deadline);

// A new strand on the worker pool: one per call.
Strand make_strand();

// What a call carries with it wherever its tasks run (the caller's event loop, for instance):
// the call's strand holds it, and every task spawned on that strand sees it.
class CallLocals {
 public:
  virtual ~CallLocals() = default;
};

class CallStrand : public Strand {
 public:
  CallStrand(Strand strand, std::shared_ptr<CallLocals> locals)
      : Strand(std::move(strand)), locals_(std::move(locals)) {}
  CallLocals* locals() const { return locals_.get(); }

 private:
  std::shared_ptr<CallLocals> locals_;
};

// The locals of the call whose task runs on `ex`; null outside such a call.
inline CallLocals* call_locals(const Executor& ex) {
  const auto* strand = ex.target<CallStrand>();
  return strand ? strand->locals() : nullptr;
}

// Suspends the calling task for `d` (cancellable).
Task<void> sleep_for(std::chrono::steady_clock::duration d);

namespace detail {

// Children of one awaiting task, all on the awaiting task's strand.
class ChildGroup {
 public:
  explicit ChildGroup(const Executor& ex)
      : executor_(ex), wake_(ex, asio::steady_timer::time_point::max()) {}
  ChildGroup(const ChildGroup&) = delete;
  ChildGroup& operator=(const ChildGroup&) = delete;

  // Starts `task`; `on_done` runs on the strand with the task's exception (or null) and value.
  template <class T, class OnDone>
  void spawn(Task<T> task, OnDone on_done) {
    ++pending_;
    auto& signal = signals_.emplace_back();
    asio::co_spawn(executor_, std::move(task),
                   asio::bind_cancellation_slot(
                       signal.slot(), asio::bind_executor(executor_, [this, on_done](auto&&... args) mutable {
                         on_done(std::forward<decltype(args)>(args)...);
                         --pending_;
                         wake_.cancel();  // the waiter re-checks its condition
                       })));
  }

  void cancel_all() {
    for (auto& s : signals_) s.emit(asio::cancellation_type::terminal);
  }

  // Waits until every child has finished. When the awaiting task is cancelled meanwhile, the
  // children are cancelled too and still waited for (their state lives in this group), then the
  // cancellation is reported with `operation_aborted`.
  Task<void> wait(std::size_t stop_when_pending = 0);

  std::size_t pending() const { return pending_; }
  bool cancelled() const { return cancelled_; }

 private:
  Executor executor_;
  asio::steady_timer wake_;
  std::size_t pending_ = 0;
  bool cancelled_ = false;
  std::deque<asio::cancellation_signal> signals_;  // deque: signals must not move once bound
};

}  // namespace detail

// Runs every task together on the caller's strand and answers their values in order. When a task
// fails, the others still run to their end and the first failure in list order is rethrown.
template <class T>
Task<std::vector<T>> when_all(std::vector<Task<T>> tasks) {
  auto ex = co_await asio::this_coro::executor;
  detail::ChildGroup group(ex);
  std::vector<std::optional<T>> values(tasks.size());
  std::vector<std::exception_ptr> errors(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    group.spawn(std::move(tasks[i]), [&values, &errors, i](std::exception_ptr e, T v = T{}) {
      if (e) errors[i] = e; else values[i].emplace(std::move(v));
    });
  }
  co_await group.wait();
  for (auto& e : errors)
    if (e) std::rethrow_exception(e);
  std::vector<T> out;
  out.reserve(values.size());
  for (auto& v : values) out.push_back(std::move(*v));
  co_return out;
}

Task<void> when_all(std::vector<Task<void>> tasks);

// Runs the tasks together on the caller's strand and answers all their values. Unlike `when_all`,
// the first task to fail ends the join at once: the others are cancelled at their suspension
// points and waited for (their destructors run before this returns), then that failure is
// rethrown. What a cancelled task reports afterwards is not its result and is dropped.
template <class... T>
Task<std::tuple<T...>> when_all_fail_fast(Task<T>... tasks) {
  auto ex = co_await asio::this_coro::executor;
  detail::ChildGroup group(ex);
  std::tuple<std::optional<T>...> values;
  std::exception_ptr first_error;
  auto start = [&]<std::size_t... I>(std::index_sequence<I...>) {
    (group.spawn(std::move(tasks), [&values, &first_error](std::exception_ptr e, T v = T{}) {
       if (first_error) return;
       if (e) first_error = e; else std::get<I>(values).emplace(std::move(v));
     }),
     ...);
  };
  start(std::index_sequence_for<T...>{});
  while (group.pending() > 0 && !first_error) co_await group.wait(group.pending() - 1);
  if (first_error) {
    group.cancel_all();
    co_await group.wait();
    std::rethrow_exception(first_error);
  }
  co_return std::apply([](auto&... v) { return std::tuple<T...>(std::move(*v)...); }, values);
}

// The task's value, or nothing when `timeout` passes first; the abandoned task is cancelled at
// its suspension point and its destructors run before this returns. A task that finishes without
// suspending wins even against a zero time-out: it starts before the timer is looked at.
template <class T>
Task<std::optional<T>> with_timeout(Task<T> task, std::chrono::steady_clock::duration timeout) {
  auto ex = co_await asio::this_coro::executor;
  detail::ChildGroup group(ex);
  std::optional<T> value;
  std::exception_ptr error;
  bool finished = false;
  group.spawn(std::move(task), [&](std::exception_ptr e, T v = T{}) {
    finished = true;
    if (e) error = e; else value.emplace(std::move(v));
  });
  asio::steady_timer timer(ex, timeout);
  bool timed_out = false;
  group.spawn(
      [](asio::steady_timer& t, bool& out, bool& done) -> Task<int> {
        std::error_code ec;
        co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (!ec && !done) out = true;
        co_return 0;
      }(timer, timed_out, finished),
      [](std::exception_ptr, int = 0) {});
  co_await group.wait(1);
  // One of the two finished: stop the other and wait for it. The winner is decided here; the
  // abandoned task reports its own cancellation afterwards, which is not its result.
  const bool task_won = finished;
  if (task_won) timer.cancel(); else group.cancel_all();
  co_await group.wait();
  if (task_won) {
    if (error) std::rethrow_exception(error);
    co_return value;
  }
  co_return std::nullopt;
}

Task<bool> with_timeout(Task<void> task, std::chrono::steady_clock::duration timeout);

}  // namespace vorla::async
