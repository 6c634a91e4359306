// vorla's own threads: joined by a deadline, never by themselves, never in a forked child that does
// not have them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <optional>
#include <thread>

#include "platform/async/thread.hpp"

using vorla::async::Thread;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A thread-local object whose teardown takes a while: the thread has not ended before it is done.
std::atomic<int> g_torn_down{0};
struct SlowTeardown {
  ~SlowTeardown() {
    std::this_thread::sleep_for(200ms);
    ++g_torn_down;
  }
};

}  // namespace

TEST(Thread, JoinUntilTable) {
  struct Case {
    const char* name;
    std::chrono::milliseconds works;  // how long the body runs
    bool slow_teardown;               // whether a thread-local object slows its end
    std::chrono::milliseconds wait;   // the deadline, from the start
    bool ended;
  } cases[] = {
      {"ends at once", 0ms, false, 2000ms, true},
      {"ends within the wait", 50ms, false, 2000ms, true},
      {"runs past the wait", 1500ms, false, 100ms, false},
      {"deadline already passed", 1500ms, false, -10ms, false},
      {"thread-local teardown within the wait", 0ms, true, 2000ms, true},
      {"thread-local teardown past the wait", 0ms, true, 50ms, false},
  };
  for (const auto& c : cases) {
    g_torn_down = 0;
    std::promise<void> started;
    Thread t("vorla-test", [&started, works = c.works, slow = c.slow_teardown] {
      if (slow) {
        thread_local SlowTeardown object;
        (void)object;
      }
      started.set_value();
      std::this_thread::sleep_for(works);
    });
    started.get_future().wait();
    const auto begin = Clock::now();
    EXPECT_EQ(t.join_until(begin + c.wait), c.ended) << c.name;
    // Answered by the deadline (with room for a loaded machine), not at the body's end.
    EXPECT_LT(Clock::now() - begin, std::max(c.wait, 0ms) + 1000ms) << c.name;
    if (c.ended && c.slow_teardown) EXPECT_EQ(g_torn_down.load(), 1) << c.name;
    EXPECT_TRUE(t.join_until(Clock::now() + 10s)) << c.name;  // and it does end
    EXPECT_TRUE(t.join_until(Clock::now())) << c.name;        // once joined, for good
  }
}

TEST(Thread, AThreadNeverWaitsForItself) {
  std::optional<Thread> t;
  std::promise<void> made;
  std::promise<bool> answer;
  t.emplace("vorla-test", [&] {
    made.get_future().wait();
    const auto begin = Clock::now();
    const bool ended = t->join_until(begin + 5s);
    answer.set_value(ended && Clock::now() - begin < 1s);
  });
  made.set_value();
  EXPECT_TRUE(answer.get_future().get());
  EXPECT_TRUE(t->join_until(Clock::now() + 10s));
}

TEST(Thread, AForkedChildForgetsThreadsItDoesNotHave) {
  std::atomic<bool> release{false};
  std::optional<Thread> t;
  t.emplace("vorla-test", [&release] {
    while (!release) std::this_thread::sleep_for(5ms);
  });
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Dropping it unforgotten would wait for ever: the thread is not there to end.
    t->forget();
    t.reset();
    _exit(0);
  }
  int status = 0;
  const auto begin = Clock::now();
  pid_t waited = 0;
  while ((waited = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() - begin < 20s)
    std::this_thread::sleep_for(10ms);
  if (waited == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  EXPECT_EQ(waited, pid) << "the child waited for a thread it does not have";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  release = true;
  EXPECT_TRUE(t->join_until(Clock::now() + 10s));
}
