#pragma once
// The bridge between the runtime's worker threads and the caller's asyncio event loop: starting
// an operation as one task and completing its awaitable on the loop, and the host store protocol
// (the `vorla.zarr` functions, whose awaitables run on the caller's loop).
#include <pybind11/pybind11.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/bindings/exceptions.hpp"
#include "core/zarr.hpp"
#include "platform/async/runtime.hpp"
#include "platform/failure.hpp"

namespace vorla::bindings {

namespace py = pybind11;

// Releases references dropped on threads that did not hold the interpreter lock. Call with the
// lock held.
void release_dropped_references();

// Holds the interpreter lock for a scope on a thread of ours, through the interpreter's own
// thread-state API (one consistent way for every thread of the runtime).
class Gil {
 public:
  Gil() : state_(PyGILState_Ensure()) {}
  ~Gil() { PyGILState_Release(state_); }
  Gil(const Gil&) = delete;
  Gil& operator=(const Gil&) = delete;

 private:
  PyGILState_STATE state_;
};

// Enters Python from a thread of ours: holds the interpreter lock for its scope, unless the
// interpreter has begun to exit (then it is false and holds nothing). The exit hook waits until
// every entry has left, so no thread of ours is inside the interpreter while it shuts down.
class PythonEntry {
 public:
  PythonEntry();
  ~PythonEntry();
  PythonEntry(const PythonEntry&) = delete;
  PythonEntry& operator=(const PythonEntry&) = delete;
  explicit operator bool() const { return entered_; }

 private:
  bool entered_ = false;
  std::optional<Gil> gil_;
};

// The exit hook: from now on no thread of ours enters Python; waits until `deadline` for those
// inside to leave, and answers whether they all have. One that has not is inside a host function
// that does not return (a socket read without a time-out): the interpreter exits around it, as
// around a daemon thread. Called on the interpreter's thread with its lock held.
bool close_python_entries(std::chrono::steady_clock::time_point deadline);

// A Python reference that may be dropped on any thread. Without the interpreter lock the release
// is deferred to the next time a thread of ours holds it (never taking the lock just for that).
// Reading it (`object`) needs the lock, like any py::object.
class PyRef {
 public:
  PyRef() = default;
  explicit PyRef(py::object o) : object_(std::move(o)) {}
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  ~PyRef();
  const py::object& object() const { return object_; }

 private:
  py::object object_;
};

// The event loop and context of the entry call, carried by the call's strand to every store read.
struct PythonCallLocals : async::CallLocals {
  std::shared_ptr<PyRef> loop;
  std::shared_ptr<PyRef> context;
};

// Installs the Python host store functions (at module import).
void install_python_host_store();

// The operation's result, turned into a Python object with the interpreter lock held.
template <class T>
using ToPython = std::function<py::object(T&)>;

namespace detail {
struct CallState;
std::shared_ptr<CallState> begin_call(py::object& awaitable_out);
async::CallStrand call_strand(const std::shared_ptr<CallState>& state);
asio::cancellation_slot cancellation_slot(const std::shared_ptr<CallState>& state);
// Hands the outcome to the loop from a blocking worker: `make_value` builds the Python value.
void complete(std::shared_ptr<CallState> state, std::exception_ptr error,
              std::function<py::object()> make_value);
}  // namespace detail

// Steps 6 to 9 of an asynchronous entry: finds the running loop (RuntimeError without one),
// copies the context, creates the awaitable, spawns `operation` on a strand of its own and
// returns the awaitable. Must be called with the interpreter lock held.
template <class T>
py::object start_call(async::Task<T> operation, ToPython<T> to_python) {
  py::object awaitable;
  auto state = detail::begin_call(awaitable);
  asio::co_spawn(detail::call_strand(state), std::move(operation),
                 asio::bind_cancellation_slot(
                     detail::cancellation_slot(state),
                     [state, to_python = std::move(to_python)](std::exception_ptr e, T value) mutable {
                       // Nothing may escape this handler: the call would never be answered.
                       std::function<py::object()> make_value;
                       try {
                         auto shared = std::make_shared<T>(std::move(value));
                         make_value = [shared, to_python] { return to_python(*shared); };
                       } catch (...) {
                         if (!e) e = std::current_exception();
                       }
                       detail::complete(state, e, std::move(make_value));
                     }));
  return awaitable;
}

}  // namespace vorla::bindings
