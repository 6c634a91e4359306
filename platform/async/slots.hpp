#pragma once
// A fixed number of slots shared by every call of the process, waited for without blocking a
// worker: a call that finds none free suspends until one is given back (first come, first
// served), and a cancelled call stops waiting at once.
//
// It bounds resources that calls hold across suspension points: a call suspended on its strand
// leaves the worker free to start the next call, so without a bound every call in flight would
// hold its resource at the same time.
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/async/runtime.hpp"

namespace vorla::async {

class Slots {
 public:
  // Gives its slot back when the last copy is dropped (on any thread). The slots must outlive
  // every lease: process-wide slots are never destroyed.
  using Lease = std::shared_ptr<void>;

  explicit Slots(std::size_t count) : free_(count) {}
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;

  // A slot for the calling task; waits while none is free. Cancelling the task while it waits
  // ends the wait with `operation_aborted` and takes no slot.
  Task<Lease> acquire();

  // Slots held right now (leases not yet dropped).
  std::size_t in_use() const;

 private:
  struct Waiter;
  void give_back();

  mutable std::mutex mutex_;
  std::size_t free_;
  std::size_t in_use_ = 0;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace vorla::async
