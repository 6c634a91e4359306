#include "core/bindings/exit.hpp"

#include <Python.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "core/bindings/bridge.hpp"
#include "platform/async/runtime.hpp"
#include "platform/webgpu/device.hpp"

namespace vorla::bindings {
namespace {

// Long enough for a handler to finish what it does inside the driver (a pipeline of the software
// driver compiles in well under a second), short enough that a service's shutdown is not held up.
constexpr std::chrono::seconds kExitWait{5};

bool workers_ended(std::chrono::steady_clock::time_point deadline) {
  const bool pools = async::stop_pools(deadline);
  return webgpu::wait_instance_helper_idle(deadline) && pools;
}

// Runs first of the process's exit handlers (registered last, long after the libraries' own):
// a worker still inside the driver would meet its destructors, so the process ends here, with the
// status the interpreter exits with, unless the workers have ended in the meantime.
void leave_before_unloading(int status, void*) {
  if (workers_ended(std::chrono::steady_clock::now())) return;
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace

void shut_down_at_exit() {
  // One wait for both: a thread blocked in a host function is a worker that has not ended.
  const auto deadline = std::chrono::steady_clock::now() + kExitWait;
  const bool left = close_python_entries(deadline);
  PyThreadState* saved = PyEval_SaveThread();
  const bool ended = workers_ended(deadline);
  PyEval_RestoreThread(saved);
  if (!ended || !left) on_exit(&leave_before_unloading, nullptr);
}

}  // namespace vorla::bindings
