// Slots shared by calls: the bound holds, waiters are served in turn, and a cancelled waiter
// neither takes a slot nor loses one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <random>
#include <thread>

#include "platform/async/runtime.hpp"
#include "platform/async/slots.hpp"

using namespace vorla::async;
using namespace std::chrono_literals;

namespace {

// One task on a strand of its own, cancellable from the test thread; `done` tells whether it
// ended with its value (true) or with a failure (false).
struct Spawned {
  Strand strand = make_strand();
  asio::cancellation_signal signal;
  std::promise<bool> done;

  void start(Task<int> task) {
    asio::co_spawn(strand, std::move(task),
                   asio::bind_cancellation_slot(signal.slot(), [this](std::exception_ptr e, int) {
                     done.set_value(e == nullptr);
                   }));
  }
  void cancel() {
    asio::post(strand, [this] { signal.emit(asio::cancellation_type::terminal); });
  }
};

Task<int> hold(Slots& slots, std::chrono::steady_clock::duration d, std::atomic<int>* holders,
               std::atomic<int>* most) {
  auto lease = co_await slots.acquire();
  struct Holding {
    std::atomic<int>* holders;
    ~Holding() { --*holders; }  // before the lease goes, also when cancelled while sleeping
  } holding{holders};
  int now = ++*holders;
  int seen = most->load();
  while (now > seen && !most->compare_exchange_weak(seen, now)) {
  }
  co_await sleep_for(d);
  co_return 0;
}

Slots::Lease take(Slots& slots) {
  std::promise<Slots::Lease> got;
  asio::co_spawn(make_strand(), slots.acquire(), [&](std::exception_ptr, Slots::Lease lease) {
    got.set_value(std::move(lease));
  });
  return got.get_future().get();
}

bool wait(std::future<bool> f) {
  EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
  return f.get();
}

}  // namespace

TEST(Slots, NeverMoreHoldersThanSlots) {
  Slots slots(2);
  std::atomic<int> holders{0}, most{0};
  std::deque<Spawned> tasks(8);
  for (auto& t : tasks) t.start(hold(slots, 20ms, &holders, &most));
  for (auto& t : tasks) EXPECT_TRUE(wait(t.done.get_future()));
  EXPECT_EQ(most.load(), 2);
  EXPECT_EQ(slots.in_use(), 0u);
}

TEST(Slots, CancelledWaiterTakesNothingAndTheNextIsServed) {
  Slots slots(1);
  std::atomic<int> holders{0}, most{0};
  std::deque<Spawned> tasks(3);
  tasks[0].start(hold(slots, 200ms, &holders, &most));
  std::this_thread::sleep_for(30ms);
  tasks[1].start(hold(slots, 0ms, &holders, &most));  // waits, then is cancelled
  tasks[2].start(hold(slots, 0ms, &holders, &most));  // waits behind it
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(slots.in_use(), 1u);
  tasks[1].cancel();
  EXPECT_FALSE(wait(tasks[1].done.get_future()));
  EXPECT_EQ(slots.in_use(), 1u);
  EXPECT_TRUE(wait(tasks[0].done.get_future()));
  EXPECT_TRUE(wait(tasks[2].done.get_future()));
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(slots.in_use(), 0u);
}

TEST(Slots, SlotHandedToAWaiterBeingCancelledIsPassedOn) {
  Slots slots(1);
  Slots::Lease first = take(slots);
  std::atomic<int> holders{0}, most{0};
  Spawned waiter;
  waiter.start(hold(slots, 0ms, &holders, &most));
  std::this_thread::sleep_for(30ms);
  // Its strand is kept busy while the slot is handed over and the cancellation arrives, so it
  // wakes to find both.
  std::promise<void> unblock;
  std::shared_future<void> unblocked = unblock.get_future().share();
  asio::post(waiter.strand, [unblocked] { unblocked.wait(); });
  first.reset();
  waiter.cancel();
  unblock.set_value();
  EXPECT_FALSE(wait(waiter.done.get_future()));
  EXPECT_EQ(most.load(), 0);
  EXPECT_EQ(slots.in_use(), 0u);
  EXPECT_NE(take(slots), nullptr);
}

TEST(Slots, CancellationsAtRandomPointsLoseNoSlot) {
  Slots slots(3);
  std::atomic<int> holders{0}, most{0};
  std::mt19937 rng(7);
  std::deque<Spawned> tasks(400);
  for (auto& t : tasks) t.start(hold(slots, std::chrono::microseconds(rng() % 500), &holders, &most));
  // Cancellations land before, during and after the waits, some as a slot is handed over.
  for (auto& t : tasks) {
    if (rng() % 2) t.cancel();
    if (rng() % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 300));
  }
  for (auto& t : tasks) wait(t.done.get_future());
  EXPECT_LE(most.load(), 3);
  EXPECT_EQ(slots.in_use(), 0u);
  // Every slot is still there: three holders at once again.
  most = 0;
  std::deque<Spawned> again(3);
  for (auto& t : again) t.start(hold(slots, 50ms, &holders, &most));
  for (auto& t : again) EXPECT_TRUE(wait(t.done.get_future()));
  EXPECT_EQ(most.load(), 3);
}
