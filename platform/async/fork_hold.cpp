#include "platform/async/fork_hold.hpp"

#include <vector>

#include "platform/async/fork.hpp"

namespace vorla::async {

namespace {

struct Held {
  std::mutex mutex;  // over the list; taken first before a fork, given back last after it
  std::vector<std::mutex*> locks;
};

Held* g_held = nullptr;

void take_all() {
  g_held->mutex.lock();
  for (std::mutex* m : g_held->locks) m->lock();
}

void give_all_back() {
  for (auto it = g_held->locks.rbegin(); it != g_held->locks.rend(); ++it) (*it)->unlock();
  g_held->mutex.unlock();
}

Held& held() {
  static Held* made = [] {
    g_held = new Held();  // never destroyed: a fork may come while the process exits
    on_fork(ForkStage::kLeafLocks, {&take_all, &give_all_back, &give_all_back});
    return g_held;
  }();
  return *made;
}

}  // namespace

void hold_across_fork(std::mutex& m) {
  Held& h = held();
  std::lock_guard lock(h.mutex);
  h.locks.push_back(&m);
}

}  // namespace vorla::async
