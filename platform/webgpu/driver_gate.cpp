#include "platform/webgpu/driver_gate.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/async/fork.hpp"
#include "platform/async/thread.hpp"
#include "platform/webgpu/api.hpp"

namespace vorla::webgpu {

namespace {

// Writer first: with many calls making devices side by side there is no moment when none is
// inside on its own, so a fork closes the gate to newcomers and waits for those inside.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  bool closed = false;
  std::unordered_map<WGPUDevice, int> devices;
};

Gate* g_gate = nullptr;

// How long a fork waits for the devices' queues. The forking thread holds the interpreter lock,
// so the whole parent waits with it, and how long a draw runs is the request's choice. A queue
// still busy then runs work submitted before the gate closed, nearly all of whose time goes to
// filling fragments rather than to the compiles that begin it; the child never uses those devices.
constexpr std::chrono::milliseconds kQueueWait{1000};

struct QueueWait {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
};

// The threads that wait for queues, until joined: the fork stops waiting for one after a bound,
// the thread does not stop, and the interpreter's exit joins it. Never destroyed; a forked child
// forgets the parent's (they are not there to join) and starts afresh.
struct QueueWaiters {
  std::mutex mutex;  // a leaf: never held while joining or taking another lock
  std::list<async::Thread> threads;
  bool closed = false;  // the process is exiting: no waiter starts any more
};

QueueWaiters* g_waiters = new QueueWaiters();

// Starts `wait` on a waiter thread of its own, first joining those whose wait has ended; false
// when none can be started.
bool start_waiter(std::function<void()> wait) {
  std::lock_guard lock(g_waiters->mutex);
  if (g_waiters->closed) return false;
  g_waiters->threads.remove_if(
      [](async::Thread& t) { return t.join_until(std::chrono::steady_clock::now()); });
  try {
    g_waiters->threads.emplace_back("vorla-queuewait", std::move(wait));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// Whether the devices' submitted work is done within `kQueueWait`. Only a waiting poll tells:
// a poll that does not wait reports a queue empty while the software driver still fills the
// fragments of its last submission. So the waiting is done on a thread of its own, which the
// fork stops waiting for; it keeps a reference to each device until its poll returns, and gives
// it back through the gate like every release.
bool wait_for_queues(const Api& a) {
  if (g_gate->devices.empty()) return true;
  std::vector<WGPUDevice> devices;
  devices.reserve(g_gate->devices.size());
  for (const auto& [device, references] : g_gate->devices) {
    a.DeviceAddRef(device);
    devices.push_back(device);
  }
  auto wait = std::make_shared<QueueWait>();
  const bool started = start_waiter([&a, devices, wait] {
    for (WGPUDevice device : devices) a.DevicePoll(device, true, nullptr);
    {
      std::lock_guard lock(wait->mutex);
      wait->done = true;
    }
    wait->finished.notify_all();
    for (WGPUDevice device : devices) {
      DriverEntry entry;
      a.DeviceRelease(device);
    }
  });
  if (!started) {
    for (WGPUDevice device : devices) a.DeviceRelease(device);  // still inside the closed gate
    return false;
  }
  std::unique_lock lock(wait->mutex);
  return wait->finished.wait_for(lock, kQueueWait, [&wait] { return wait->done; });
}

// The forking thread keeps the gate's mutex from here until after the fork, so that no thread is
// half-way through entering when the process is copied. Releases are inside the gate too, so the
// devices waited for stay alive meanwhile.
void close_for_fork() {
  std::unique_lock lock(g_gate->mutex);
  g_gate->closed = true;
  g_gate->changed.wait(lock, [] { return g_gate->inside == 0; });
  if (const Api* a = api()) (void)wait_for_queues(*a);
  lock.release();
}

void reopen_in_parent() {
  g_gate->closed = false;
  g_gate->mutex.unlock();
  g_gate->changed.notify_all();
}

// The drivers' exit handlers came from the parent: they join threads that exist only there (the
// child crashes in the join) and tear down state the parent's threads were changing. The child
// leaves before any of them runs, with the status it exits with: exit handlers run in the reverse
// order of their registration, and this one is registered in the child.
void leave_before_parents_handlers(int status, void*) {
  std::fflush(nullptr);
  _exit(status);
}

// The child's only thread is the one that forked: the parent's waiters do not exist here, so the
// condition starts afresh rather than waking ghosts, and the parent's devices are not the child's.
void reopen_in_child() {
  g_waiters = new QueueWaiters();  // the parent's may be locked; their threads are not here
  g_gate->closed = false;
  g_gate->devices.clear();
  g_gate->mutex.unlock();
  new (&g_gate->changed) std::condition_variable();
  on_exit(&leave_before_parents_handlers, nullptr);
}

Gate& gate() {
  static Gate* made = [] {
    g_gate = new Gate();  // never destroyed: threads may pass it while the process exits
    async::on_fork(async::ForkStage::kDriverGate, {&close_for_fork, &reopen_in_parent, &reopen_in_child});
    return g_gate;
  }();
  return *made;
}

// Entries of one thread nest (making a device releases the instances it made on the way): only the
// outermost one passes the gate, or a fork closing it in between would wait for this thread while
// this thread waits for the fork.
thread_local int t_depth = 0;

}  // namespace

DriverEntry::DriverEntry() {
  if (t_depth++ > 0) return;
  Gate& g = gate();
  std::unique_lock lock(g.mutex);
  g.changed.wait(lock, [&g] { return !g.closed; });
  ++g.inside;
}

DriverEntry::~DriverEntry() {
  if (--t_depth > 0) return;
  Gate& g = gate();
  std::lock_guard lock(g.mutex);
  if (--g.inside == 0) g.changed.notify_all();
}

bool end_queue_waits(std::chrono::steady_clock::time_point deadline) {
  std::vector<async::Thread*> waiting;
  {
    std::lock_guard lock(g_waiters->mutex);
    g_waiters->closed = true;  // from here on no waiter is added or removed
    for (async::Thread& t : g_waiters->threads) waiting.push_back(&t);
  }
  bool ended = true;
  for (async::Thread* t : waiting)
    if (!t->join_until(deadline)) ended = false;
  return ended;
}

void count_device_reference(WGPUDevice device, int change) {
  Gate& g = gate();
  std::lock_guard lock(g.mutex);
  if (change > 0) {
    g.devices[device] += change;
    return;
  }
  const auto found = g.devices.find(device);
  if (found != g.devices.end() && (found->second += change) <= 0) g.devices.erase(found);
}

}  // namespace vorla::webgpu
