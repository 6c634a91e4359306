#pragma once
// The interpreter's exit with calls still in flight. The runtime's workers may be inside the GPU
// driver (compiling a shader, loading a back end), or tearing down their thread-local objects and
// the drivers' per-thread data, while the process runs the libraries' static destructors; a thread
// of ours that goes on there ends the process with a crash instead of the interpreter's status.

namespace vorla::bindings {

// The exit hook (registered with `atexit` at import; runs on the interpreter's thread with its
// lock held): no call starts any more, no thread of ours enters Python or starts, and every thread
// of ours ends (the workers at their next suspension point) and is joined within one bound. A
// thread still running then is left where it is, and the process ends with its status before
// anything is unloaded.
void shut_down_at_exit();

}  // namespace vorla::bindings
