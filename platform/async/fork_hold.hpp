#pragma once
// A fork copies only the thread that forks: a lock another thread holds at that moment stays held
// in the child for good. A process-wide lock registered here is taken before every fork, in the
// fork's last stage (see fork.hpp), and given back after it, in the parent and in the child.
#include <mutex>

namespace vorla::async {

// For a leaf lock only: held briefly, never while taking another lock or waiting on anything.
// Registering is for the life of the process: `m` must never be destroyed.
void hold_across_fork(std::mutex& m);

}  // namespace vorla::async
