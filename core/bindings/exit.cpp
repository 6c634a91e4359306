#include "core/bindings/exit.hpp"

#include <Python.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "core/bindings/bridge.hpp"
#include "platform/async/runtime.hpp"
#include "platform/webgpu/device.hpp"
#include "platform/webgpu/driver_gate.hpp"

namespace vorla::bindings {
namespace {

// Long enough for a handler to finish what it does inside the driver (a pipeline of the software
// driver compiles in well under a second), short enough that a service's shutdown is not held up.
constexpr std::chrono::seconds kExitWait{5};

// Whether every thread vorla started has ended by `deadline`, joined: its thread-local objects (memo
// maps, parsed faces) and its thread data (the drivers' per-thread state) torn down too. None
// starts afterwards. A thread whose work has returned but whose teardown still runs would free
// memory beside the libraries' exit finalizers.
bool threads_ended(std::chrono::steady_clock::time_point deadline) {
  const bool pools = async::stop_pools(deadline);
  const bool helper = webgpu::end_instance_helper(deadline);
  const bool waits = webgpu::end_queue_waits(deadline);
  return pools && helper && waits;
}

// Runs first of the process's exit handlers (registered last, long after the libraries' own): a
// thread of ours still running would meet their finalizers, so the process ends here, with the
// status the interpreter exits with, unless every thread has been joined in the meantime.
void leave_before_unloading(int status, void*) {
  if (threads_ended(std::chrono::steady_clock::now())) return;
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace

void shut_down_at_exit() {
  // One wait for all: a thread blocked in a host function is a worker that has not ended.
  const auto deadline = std::chrono::steady_clock::now() + kExitWait;
  (void)close_python_entries(deadline);
  PyThreadState* saved = PyEval_SaveThread();
  (void)threads_ended(deadline);
  PyEval_RestoreThread(saved);
  // Always: it looks again when the process exits, and leaves early should any thread be left.
  on_exit(&leave_before_unloading, nullptr);
}

}  // namespace vorla::bindings
