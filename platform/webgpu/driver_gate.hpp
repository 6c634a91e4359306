#pragma once
// A fork copies only the thread that forks. State the drivers share across the process and that
// another thread is changing at that moment stays half-changed in the child for good: a lock held
// (the Vulkan loader's, taken while instances and devices are made and destroyed) makes the
// child's first device wait forever; the compiler's global lists, changed while the software
// driver compiles a pipeline or, on its own queue thread, a shader variant of submitted work,
// crash the child's first compile. Threads pass this gate while they make, compile, submit or
// release; a fork closes it, waits until no thread is inside and for every device's submitted work
// (a bounded time: a draw may run for minutes), and lets no one in until it has happened.
#include <webgpu.h>

#include <chrono>

namespace vorla::webgpu {

class DriverEntry {
 public:
  DriverEntry();
  ~DriverEntry();
  DriverEntry(const DriverEntry&) = delete;
  DriverEntry& operator=(const DriverEntry&) = delete;
};

// The devices whose work a fork waits for: counted from their making, one per reference the
// system holds; a device none of whose references remains is not waited for.
void count_device_reference(WGPUDevice device, int change);

// The threads a fork left waiting for the devices' queues: no new one starts, and whether each has
// ended by `deadline`, joined. For the interpreter's exit.
bool end_queue_waits(std::chrono::steady_clock::time_point deadline);

}  // namespace vorla::webgpu
