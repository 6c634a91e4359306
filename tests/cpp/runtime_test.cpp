// The asynchronous runtime: joining, time-outs, cancellation, stopping the pools.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/cpp/task_test_support.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include <asio/post.hpp>

#include "platform/async/runtime.hpp"

using namespace vorla::async;
using vorla::test::run;
using namespace std::chrono_literals;

namespace {

// Runs `task` as one call does: on a strand of its own; returns its value or rethrows.
struct Sentinel {
  std::atomic<int>* destroyed;
  ~Sentinel() { ++*destroyed; }
};

Task<int> sleep_then(std::chrono::milliseconds d, int value) {
  co_await sleep_for(d);
  co_return value;
}

Task<int> never_finishes(std::atomic<int>* destroyed) {
  Sentinel s{destroyed};
  co_await sleep_for(std::chrono::hours(24));
  co_return 1;
}

Task<int> ready(int v) { co_return v; }

}  // namespace

TEST(Runtime, WhenAllRunsTogether) {
  auto start = std::chrono::steady_clock::now();
  auto values = run([]() -> Task<std::vector<int>> {
    std::vector<Task<int>> tasks;
    tasks.push_back(sleep_then(100ms, 1));
    tasks.push_back(sleep_then(100ms, 2));
    co_return co_await when_all(std::move(tasks));
  }());
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(values, (std::vector<int>{1, 2}));
  EXPECT_GE(elapsed, 100ms);
  EXPECT_LT(elapsed, 180ms);
}

TEST(Runtime, WhenAllRethrowsTheFirstFailureInOrderAfterAllFinish) {
  std::atomic<int> finished{0};
  auto failing = [](int code, std::atomic<int>* f) -> Task<int> {
    co_await sleep_for(std::chrono::milliseconds(10 * code));
    ++*f;
    throw std::runtime_error("failure " + std::to_string(code));
    co_return 0;
  };
  try {
    run([&]() -> Task<int> {
      std::vector<Task<int>> tasks;
      tasks.push_back(failing(3, &finished));
      tasks.push_back(failing(1, &finished));
      co_await when_all(std::move(tasks));
      co_return 0;
    }());
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "failure 3");
  }
  EXPECT_EQ(finished.load(), 2);
}

TEST(Runtime, WithTimeoutAbandonsAndDestroysTheTask) {
  std::atomic<int> destroyed{0};
  auto start = std::chrono::steady_clock::now();
  auto r = run(with_timeout(never_finishes(&destroyed), 50ms));
  EXPECT_FALSE(r.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(Runtime, WithTimeoutTable) {
  struct Case {
    const char* name;
    std::chrono::milliseconds task_time;  // -1: ready without suspending
    std::chrono::milliseconds timeout;
    bool expect_value;
  } cases[] = {
      {"ready task, zero time-out", -1ms, 0ms, true},
      {"slow task, zero time-out", 20ms, 0ms, false},
      {"task faster than time-out", 10ms, 200ms, true},
      {"task slower than time-out", 200ms, 10ms, false},
  };
  for (const auto& c : cases) {
    auto task = c.task_time < 0ms ? ready(7) : sleep_then(c.task_time, 7);
    auto r = run(with_timeout(std::move(task), c.timeout));
    EXPECT_EQ(r.has_value(), c.expect_value) << c.name;
    if (r) {
      EXPECT_EQ(*r, 7) << c.name;
    }
  }
}

TEST(Runtime, CancelledCallStopsAtItsNextSuspension) {
  std::atomic<int> destroyed{0};
  std::atomic<bool> reached_end{false};
  asio::cancellation_signal signal;
  std::promise<void> done;
  auto strand = make_strand();
  asio::co_spawn(strand,
                 // The closure dies with this full expression while the coroutine runs on:
                 // what the body uses is passed as parameters, which live in its frame.
                 [](std::atomic<int>* destroyed, std::atomic<bool>* reached_end) -> Task<int> {
                   Sentinel s{destroyed};
                   co_await sleep_for(std::chrono::hours(24));
                   *reached_end = true;
                   co_return 0;
                 }(&destroyed, &reached_end),
                 asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr, int) {
                   done.set_value();
                 }));
  std::this_thread::sleep_for(20ms);
  asio::post(strand, [&] { signal.emit(asio::cancellation_type::terminal); });
  ASSERT_EQ(done.get_future().wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(reached_end);
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(Runtime, CancellationReachesJoinedChildren) {
  std::atomic<int> destroyed{0};
  asio::cancellation_signal signal;
  std::promise<void> done;
  auto strand = make_strand();
  asio::co_spawn(strand,
                 [](std::atomic<int>* destroyed) -> Task<int> {
                   std::vector<Task<int>> tasks;
                   tasks.push_back(never_finishes(destroyed));
                   tasks.push_back(never_finishes(destroyed));
                   co_await when_all(std::move(tasks));
                   co_return 0;
                 }(&destroyed),
                 asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr, int) {
                   done.set_value();
                 }));
  std::this_thread::sleep_for(20ms);
  asio::post(strand, [&] { signal.emit(asio::cancellation_type::terminal); });
  ASSERT_EQ(done.get_future().wait_for(2s), std::future_status::ready);
  EXPECT_EQ(destroyed.load(), 2);
}

namespace {

Task<std::string> fail_after(std::chrono::milliseconds d, const char* text) {
  co_await sleep_for(d);
  throw std::runtime_error(text);
  co_return std::string();
}

}  // namespace

TEST(Runtime, FailFastJoinAnswersEveryValueInOrder) {
  auto start = std::chrono::steady_clock::now();
  auto [a, b, c] = run(when_all_fail_fast(sleep_then(100ms, 1), ready(2), sleep_then(90ms, 3)));
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, 3);
  // Together, not one after another (which would take 190 ms).
  EXPECT_GE(elapsed, 100ms);
  EXPECT_LT(elapsed, 170ms);
}

TEST(Runtime, FailFastJoinStopsAtTheFirstFailure) {
  struct Case {
    const char* name;
    std::chrono::milliseconds first_fails_after, second_fails_after;
    const char* expected;
  } cases[] = {
      {"the later task fails first", 40ms, 10ms, "second"},
      {"the earlier task fails first", 10ms, 40ms, "first"},
  };
  for (const auto& c : cases) {
    std::atomic<int> destroyed{0};
    auto start = std::chrono::steady_clock::now();
    try {
      run(when_all_fail_fast(fail_after(c.first_fails_after, "first"), never_finishes(&destroyed),
                             fail_after(c.second_fails_after, "second")));
      ADD_FAILURE() << c.name << ": a failed join answered";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.expected) << c.name;
    }
    // The unfinished task is dropped, not waited for, and gone before the join ends.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << c.name;
    EXPECT_EQ(destroyed.load(), 1) << c.name;
  }
}

TEST(Runtime, FailFastJoinUnderATimeOut) {
  std::atomic<int> destroyed{0};
  auto r = run(with_timeout(when_all_fail_fast(ready(1), never_finishes(&destroyed)), 30ms));
  EXPECT_FALSE(r.has_value());
  EXPECT_EQ(destroyed.load(), 1);
  auto fast = run(with_timeout(when_all_fail_fast(ready(1), sleep_then(5ms, 2)), 1s));
  ASSERT_TRUE(fast.has_value());
  EXPECT_EQ(*fast, std::make_tuple(1, 2));
}

// ---- time-outs while reads fail or answer late -----------------------------------------------------

namespace {

// A read that cannot be abandoned: it ends only once its answer is there, cancelled or not, as a
// store read whose answer is already on its way does (or a join still waiting for its own reads).
Task<int> late_read(std::chrono::milliseconds after, std::atomic<int>* destroyed) {
  Sentinel s{destroyed};
  asio::steady_timer answer(co_await asio::this_coro::executor, after);
  for (;;) {
    std::error_code ec;
    co_await answer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) co_return 1;
    co_await asio::this_coro::reset_cancellation_state();  // cancelled: the answer still comes
  }
}

Task<int> failed_read(std::chrono::milliseconds after, std::atomic<int>* destroyed) {
  Sentinel s{destroyed};
  co_await sleep_for(after);
  throw std::runtime_error("the host answered a str");
  co_return 0;
}

// Two joins, one inside the other, under a time-out, as a layer loads its metadata: the inner join
// is cancelled once by the outer join's failure and again by the time-out, while its reads still
// run. Every read's frame must be gone when the call ends: a join that left earlier would leave
// its reads to complete into a frame that no longer exists.
Task<std::optional<std::tuple<int, std::tuple<int, int>>>> layer_load(const std::chrono::milliseconds (&at)[4],
                                                                      std::atomic<int>* destroyed) {
  co_return co_await with_timeout(
      when_all_fail_fast(failed_read(at[0], destroyed),
                         when_all_fail_fast(late_read(at[1], destroyed), late_read(at[2], destroyed))),
      at[3]);
}

}  // namespace

TEST(Runtime, JoinsCancelledTwiceWaitForTheirReads) {
  struct Case {
    const char* name;
    std::chrono::milliseconds at[4];  // the failure, the two late answers, the time-out
  } cases[] = {
      {"time-out after one late answer came", {5ms, 20ms, 80ms, 40ms}},
      {"time-out before any late answer", {5ms, 60ms, 80ms, 20ms}},
      {"time-out before the failure", {30ms, 40ms, 60ms, 10ms}},
      {"answers before the time-out", {5ms, 10ms, 15ms, 200ms}},
  };
  for (const auto& c : cases) {
    std::atomic<int> destroyed{0};
    try {
      auto r = run(layer_load(c.at, &destroyed));
      EXPECT_FALSE(r.has_value()) << c.name;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "the host answered a str") << c.name;
    }
    EXPECT_EQ(destroyed.load(), 3) << c.name;
  }
}

TEST(Runtime, ManyCallsTimingOutWhileReadsFailOrAnswerLate) {
  // Random timings around the time-out, many calls at once on strands of their own: whatever
  // order failures, late answers and time-outs come in, a call ends only after its reads.
  constexpr int kCalls = 500;
  std::mt19937 random(47);
  std::uniform_int_distribution<int> ms(0, 15);
  std::vector<std::array<std::chrono::milliseconds, 4>> timings(kCalls);
  for (auto& t : timings)
    for (auto& v : t) v = std::chrono::milliseconds(ms(random));
  std::vector<std::atomic<int>> destroyed(kCalls);
  std::atomic<int> reads_outliving_their_call{0};
  std::atomic<int> ended{0};
  std::promise<void> all_ended;
  for (int i = 0; i < kCalls; ++i) {
    asio::co_spawn(make_strand(),
                   [](std::array<std::chrono::milliseconds, 4> at, std::atomic<int>* destroyed,
                      std::atomic<int>* outliving) -> Task<int> {
                     const std::chrono::milliseconds times[4] = {at[0], at[1], at[2], at[3]};
                     try {
                       co_await layer_load(times, destroyed);
                     } catch (const std::runtime_error&) {
                     }
                     if (destroyed->load() != 3) ++*outliving;
                     co_return 0;
                   }(timings[i], &destroyed[i], &reads_outliving_their_call),
                   [&](std::exception_ptr, int) {
                     if (++ended == kCalls) all_ended.set_value();
                   });
  }
  ASSERT_EQ(all_ended.get_future().wait_for(60s), std::future_status::ready);
  EXPECT_EQ(reads_outliving_their_call.load(), 0);
}

// ---- stopping the pools at exit --------------------------------------------------------------------

namespace {

// A worker's thread-local object whose teardown takes a while, as a memo map holding parsed faces
// does: the process may exit only once it is done.
std::atomic<bool> g_torn_down{false};
struct SlowTeardown {
  ~SlowTeardown() {
    std::this_thread::sleep_for(300ms);
    g_torn_down = true;
  }
};

// Runs `body` on a worker of the pool and waits until it has.
template <class Body>
void on_a_worker(Body body) {
  std::promise<void> ran;
  asio::post(pool().get_executor(), [&] {
    body();
    ran.set_value();
  });
  ran.get_future().wait();
}

}  // namespace

TEST(Runtime, StoppedPoolsHaveEndedOnlyOnceTheirWorkersThreadLocalsAreTornDown) {
  on_a_worker([] {
    thread_local SlowTeardown slow;
    (void)slow;
  });
  EXPECT_TRUE(stop_pools(std::chrono::steady_clock::now() + 10s));
  EXPECT_TRUE(g_torn_down.load());
}

TEST(Runtime, StoppingThePoolsWaitsNoLongerThanItsDeadline) {
  // A worker inside a handler that outlasts the wait (a draw inside the driver, say).
  std::promise<void> started;
  std::atomic<bool> release{false};
  asio::post(pool().get_executor(), [&] {
    started.set_value();
    while (!release) std::this_thread::sleep_for(5ms);
  });
  started.get_future().wait();
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(stop_pools(begin + 200ms));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
  release = true;
  EXPECT_TRUE(stop_pools(std::chrono::steady_clock::now() + 10s));
}

TEST(Runtime, AForkedChildStopsOnlyThePoolsItMadeItself) {
  // The parent's workers do not exist in the child: waiting for them there would wait for ever.
  on_a_worker([] {});
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::promise<int> answer;
    asio::post(pool().get_executor(), [&] { answer.set_value(7); });  // a pool of the child's own
    const bool answered = answer.get_future().wait_for(10s) == std::future_status::ready;
    const auto begin = std::chrono::steady_clock::now();
    const bool ended = stop_pools(begin + 5s);
    const bool promptly = std::chrono::steady_clock::now() - begin < 2s;
    _exit(answered && ended && promptly ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(stop_pools(std::chrono::steady_clock::now() + 10s));
}
