#pragma once
// The interpreter's exit with calls still in flight. The runtime's workers may be inside the GPU
// driver (compiling a shader, loading a back end) while the process runs the driver's and its
// compiler's static destructors; a worker that goes on there ends the process with a crash instead
// of the interpreter's status.

namespace vorla::bindings {

// The exit hook (registered with `atexit` at import; runs on the interpreter's thread with its
// lock held): no call starts any more, no thread of ours enters Python, the workers end at their
// next suspension point and are waited for within a bound. A worker still busy then is left where
// it is, and the process ends with its status before anything is unloaded.
void shut_down_at_exit();

}  // namespace vorla::bindings
