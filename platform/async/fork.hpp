#pragma once
// What a fork does, owned in one place. A fork copies only the thread that forks: a lock another
// thread holds at that moment stays held in the child for good, and state that only the parent's
// threads can finish stays half-changed. Each subsystem hands its steps to a stage here instead of
// registering with the C library, whose order would follow whichever subsystem was used first.
namespace vorla::async {

// Before a fork the stages' prepare steps run in this order, after it the parent's and the child's
// steps in the reverse order (within a stage: prepare in the order registered, the others
// reversed). The order is the lock order: no thread waits for an earlier stage's lock (or gate)
// while it holds a later stage's, so the forking thread never waits for a thread that waits for it.
// - The driver gate comes first: it waits for the threads inside the drivers to leave, and such a
//   thread may still take a memo shelf or a leaf lock before it leaves; holding those first would
//   deadlock with it. Nothing holding a shelf or a leaf lock ever enters the gate.
// - Memo shelves next (their registry, then each map, as the budget takes them): a thread holding
//   one may take a leaf lock, never the reverse.
// - Leaf locks last: held briefly, never while taking another lock or waiting on anything, so
//   taking them can only wait for work that is about to end.
// - What the parent's threads own (their pools, their helper, the calls they run) is forgotten in
//   the child after every lock is given back; it has no prepare step.
enum class ForkStage { kParentThreads, kDriverGate, kMemoShelves, kLeafLocks, kCount };

struct ForkSteps {
  void (*prepare)() = nullptr;
  void (*parent)() = nullptr;
  void (*child)() = nullptr;
};

// For the life of the process: steps are never removed. Safe from any thread, also during a fork
// of another thread (it waits for the fork to end), but never while holding a lock that a step
// takes: the fork holds the list while its steps run.
void on_fork(ForkStage stage, ForkSteps steps);

}  // namespace vorla::async
