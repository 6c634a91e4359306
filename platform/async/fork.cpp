#include "platform/async/fork.hpp"

#include <pthread.h>

#include <array>
#include <cstddef>
#include <mutex>
#include <vector>

namespace vorla::async {

namespace {

struct Owner {
  std::mutex mutex;  // over the lists; taken before every step of a fork, given back after them
  std::array<std::vector<ForkSteps>, static_cast<std::size_t>(ForkStage::kCount)> stages;
};

Owner* g_owner = nullptr;

void prepare() {
  g_owner->mutex.lock();
  for (const auto& stage : g_owner->stages) {
    for (const ForkSteps& s : stage)
      if (s.prepare) s.prepare();
  }
}

template <void (*ForkSteps::*Step)()>
void after() {
  for (auto stage = g_owner->stages.rbegin(); stage != g_owner->stages.rend(); ++stage) {
    for (auto s = stage->rbegin(); s != stage->rend(); ++s)
      if ((*s).*Step) ((*s).*Step)();
  }
  g_owner->mutex.unlock();
}

Owner& owner() {
  static Owner* made = [] {
    g_owner = new Owner();  // never destroyed: a fork may come while the process exits
    pthread_atfork(&prepare, &after<&ForkSteps::parent>, &after<&ForkSteps::child>);
    return g_owner;
  }();
  return *made;
}

}  // namespace

void on_fork(ForkStage stage, ForkSteps steps) {
  Owner& o = owner();
  std::lock_guard lock(o.mutex);
  o.stages[static_cast<std::size_t>(stage)].push_back(steps);
}

}  // namespace vorla::async
