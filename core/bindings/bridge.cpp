#include "core/bindings/bridge.hpp"

#include "core/bindings/text.hpp"
#include "platform/async/fork.hpp"
#include "platform/async/fork_hold.hpp"
#include "platform/bounds.hpp"
#include "platform/codec/utf8.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>

namespace vorla::bindings {

namespace {
std::atomic<bool> g_shutting_down{false};
std::mutex g_dropped_mutex;
std::vector<py::handle> g_dropped;  // each one owned reference

// Threads of ours inside the interpreter right now; the exit hook waits for none to be left.
std::mutex g_entries_mutex;
std::condition_variable g_entries_left;
int g_entries = 0;

// Whether our threads may still enter the interpreter: not once it has begun to exit.
bool python_usable() {
  return !g_shutting_down.load() && Py_IsInitialized() && !_Py_IsFinalizing();
}

// A forked child has none of the parent's threads: none of them is inside the interpreter there.
void forget_entries_in_child() { g_entries = 0; }
const bool g_fork_steps = (async::hold_across_fork(g_entries_mutex), async::hold_across_fork(g_dropped_mutex),
                           async::on_fork(async::ForkStage::kParentThreads, {nullptr, nullptr, &forget_entries_in_child}),
                           true);
}  // namespace

PythonEntry::PythonEntry() {
  {
    std::lock_guard lock(g_entries_mutex);
    if (!python_usable()) return;
    ++g_entries;
  }
  entered_ = true;
  gil_.emplace();
}

PythonEntry::~PythonEntry() {
  if (!entered_) return;
  gil_.reset();
  std::lock_guard lock(g_entries_mutex);
  --g_entries;
  g_entries_left.notify_all();
}

bool close_python_entries(std::chrono::steady_clock::time_point deadline) {
  // Threads inside may be waiting for the lock this thread holds: let it go while waiting.
  PyThreadState* saved = PyEval_SaveThread();
  bool left = false;
  {
    std::unique_lock lock(g_entries_mutex);
    g_shutting_down.store(true);
    left = g_entries_left.wait_until(lock, deadline, [] { return g_entries == 0; });
  }
  PyEval_RestoreThread(saved);
  return left;
}

void release_dropped_references() {
  std::vector<py::handle> dropped;
  {
    std::lock_guard lock(g_dropped_mutex);
    dropped.swap(g_dropped);
  }
  for (py::handle h : dropped) py::reinterpret_steal<py::object>(h);  // released here
}

PyRef::~PyRef() {
  if (!object_) return;
  // Always deferred: whether this thread holds the interpreter lock cannot be told reliably here
  // (the interpreter's own check answers "yes" when its checking is off). References still pending
  // when the interpreter exits are left to it.
  std::lock_guard lock(g_dropped_mutex);
  g_dropped.push_back(object_.release());
}

namespace {

// One line on standard error, repaired like every other text that leaves the system: messages
// quote what stores and hosts answered.
void print_error(const std::string& line) {
  std::fprintf(stderr, "%s\n", codec::repair_utf8(line).c_str());
}

// Where a host call reads: its failure message names both.
struct HostKey {
  std::string store;
  std::string key;
};

// What a host call failed with, as its message shows it: "Type: text" of the Python error, cut as
// a text is (a store's error may quote a whole response body), never inside a value the text
// itself quotes (vorla's own host functions quote names already). Needs the interpreter lock.
std::string python_error_summary(const py::error_already_set& e) {
  const char* type = e.type() ? reinterpret_cast<PyTypeObject*>(e.type().ptr())->tp_name : "Exception";
  const auto owned = [](PyObject* made) { return py::reinterpret_steal<py::object>(made); };
  const py::object said = owned(e.value() ? PyObject_Str(e.value().ptr()) : PyUnicode_FromString(""));
  const py::object text = !said                                 ? py::object()
                          : PyUnicode_GetLength(said.ptr()) == 0 ? owned(PyUnicode_FromString(type))
                                                                 : owned(PyUnicode_FromFormat("%s: %U", type, said.ptr()));
  const py::object bytes =
      text ? owned(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "backslashreplace")) : py::object();
  if (!bytes) {
    PyErr_Clear();  // no text can be made (a raising __str__): the type still says what failed
    return type;
  }
  return bounds::cut_text(std::string_view(PyBytes_AS_STRING(bytes.ptr()),
                                           static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr()))));
}

// The one shape of a host call's failure message: what failed, where, and why. A call about the
// store as a whole has no key. Keys and stores are quoted as every value is: a million-character
// path makes a message of a few hundred.
std::string host_failure(const std::string& what, const HostKey& at, const std::string& cause) {
  const std::string key = at.key.empty() ? "" : " for key " + bounds::quoted(at.key);
  return what + key + " of store " + bounds::quoted(at.store) + ": " + cause;
}

}  // namespace

// ---- Entry calls ----------------------------------------------------------------------------

namespace detail {

struct CallState {
  async::Strand strand = async::make_strand();
  std::shared_ptr<PythonCallLocals> locals = std::make_shared<PythonCallLocals>();
  asio::cancellation_signal signal;  // emitted on the strand only
  std::shared_ptr<PyRef> future;
};

std::shared_ptr<CallState> begin_call(py::object& awaitable_out) {
  // Past the exit hook the runtime's workers have ended: the call could never be answered.
  if (g_shutting_down.load()) {
    PyErr_SetString(PyExc_RuntimeError, "cannot start a vorla call after interpreter shutdown");
    throw py::error_already_set();
  }
  release_dropped_references();
  py::module_ asyncio = py::module_::import("asyncio");
  py::object loop = asyncio.attr("get_running_loop")();  // RuntimeError without a running loop
  py::object context = py::module_::import("contextvars").attr("copy_context")();
  py::object future = loop.attr("create_future")();

  auto state = std::make_shared<CallState>();
  state->locals->loop = std::make_shared<PyRef>(loop);
  state->locals->context = std::make_shared<PyRef>(context);
  state->future = std::make_shared<PyRef>(future);

  // Weak: the future holds this callback, and the state holds the future.
  std::weak_ptr<CallState> weak = state;
  future.attr("add_done_callback")(py::cpp_function([weak](py::object f) {
    if (!f.attr("cancelled")().cast<bool>()) return;
    if (auto s = weak.lock()) {
      // One-shot: the task stops at its next suspension point.
      asio::post(s->strand, [s] { s->signal.emit(asio::cancellation_type::terminal); });
    }
  }));
  awaitable_out = future;
  return state;
}

async::CallStrand call_strand(const std::shared_ptr<CallState>& state) {
  return async::CallStrand(state->strand, state->locals);
}

asio::cancellation_slot cancellation_slot(const std::shared_ptr<CallState>& state) {
  return state->signal.slot();
}

namespace {

std::string failure_message(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    // Where the call knows what it was building it says so; this is the last word for the rest.
    return "out of memory while running the call";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// The report of a failed call: one record of the "vorla" logger at level ERROR, so that the host's
// logging decides where it goes (with none configured, Python prints it to standard error). A
// handler's error is logging's own to report; it never changes how the call ends.
void report_failure(const std::string& text) {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  try {
    py::module_::import("logging").attr("getLogger")("vorla").attr("error")("%s", py_text(text));
  } catch (py::error_already_set& e) {
    e.discard_as_unraisable("vorla: reporting a failed call");
  } catch (const std::exception&) {
  }
  PyErr_Restore(type, value, traceback);
}

// The task-failure exception for `message`, which is also reported. Text quoted from a store may
// hold any bytes: both copies hold U+FFFD where the message is not UTF-8.
py::object task_failure(const std::string& message) {
  const std::string text = codec::repair_utf8(message);
  report_failure(text);
  return py::handle(task_failure_type())(py_text("vorla task failed: " + text));
}

// The exception a call ends with when handing its outcome to Python raised: the Python error
// itself, which is pending.
py::object pending_exception(py::error_already_set& e) {
  return e.value() ? py::object(e.value()) : task_failure(e.what());
}

// Resolves the future on its loop. Whatever raises while the outcome is made still ends the call:
// with that error, or failing that with a task failure naming it.
void deliver(CallState& state, std::exception_ptr error, const std::function<py::object()>& make_value) {
  py::object future = state.future->object();
  if (future.attr("cancelled")().cast<bool>()) return;
  py::object value = py::none();
  py::object exception;
  try {
    if (error) {
      exception = task_failure(failure_message(error));
    } else {
      try {
        value = make_value();
      } catch (const py::error_already_set&) {
        throw;
      } catch (const std::bad_alloc&) {
        exception = task_failure("out of memory while handing the answer to Python");
      } catch (const std::exception& e) {
        exception = task_failure(e.what());
      }
    }
  } catch (py::error_already_set& e) {
    exception = pending_exception(e);
  }
  py::cpp_function resolve([future, value, exception]() {
    // Checked again on the loop: the caller may have cancelled in between.
    if (future.attr("cancelled")().cast<bool>() || future.attr("done")().cast<bool>()) return;
    if (exception) {
      future.attr("set_exception")(exception);
    } else {
      future.attr("set_result")(value);
    }
  });
  state.locals->loop->object().attr("call_soon_threadsafe")(
      resolve, py::arg("context") = state.locals->context->object());
}

}  // namespace

void complete(std::shared_ptr<CallState> state, std::exception_ptr error,
              std::function<py::object()> make_value) {
  // A blocking worker takes the interpreter lock, so no runtime worker ever waits for it.
  try {
    asio::post(async::blocking_pool().get_executor(), [state = std::move(state), error, make_value = std::move(make_value)] {
      PythonEntry python;
      if (!python) return;  // the interpreter is exiting: nobody awaits the result any more
      release_dropped_references();
      try {
        deliver(*state, error, make_value);
      } catch (py::error_already_set& e) {
        // Only the loop itself can fail here (closed: nobody can await the future any more).
        e.discard_as_unraisable("vorla: completing a call");
      } catch (const std::exception& e) {
        print_error(std::string("vorla: completing a call: ") + e.what());
      }
    });
  } catch (const std::exception& e) {
    // Out of memory for the hand-over itself: nothing is left to answer the caller with.
    std::fprintf(stderr, "vorla: completing a call: %s\n", e.what());
  }
}

}  // namespace detail

// ---- Host store protocol ---------------------------------------------------------------------

namespace {

// Calls a host function in the context the vorla call started in (the host tells the calls'
// stores apart by it); its Python error (import, attribute, call) ends the call with its text.
// Host failures are not printed where they happen: the call they end is reported once, with
// them in its message.
py::object call_host(const char* name, const HostKey& at, const py::tuple& args,
                     const PythonCallLocals* locals) {
  try {
    py::object function = py::module_::import("vorla.zarr").attr(name);
    if (!locals || !locals->context) return function(*args);
    // A copy of it: a context is entered by one thread at a time, and the loop thread may be
    // inside the call's own context (completing a read) right now.
    py::object context = locals->context->object().attr("copy")();
    return context.attr("run")(function, *args);
  } catch (py::error_already_set& e) {
    throw Failure(host_failure(std::string("Failed to call vorla.zarr.") + name, at, python_error_summary(e)));
  }
}

const PythonCallLocals* python_locals(const async::Executor& ex) {
  return dynamic_cast<const PythonCallLocals*>(async::call_locals(ex));
}

async::Task<ZarrPeekResult> status_call(const char* name, HostKey at, std::function<py::tuple()> args) {
  const PythonCallLocals* locals = python_locals(co_await asio::this_coro::executor);
  PythonEntry python;
  if (!python) throw Failure("The Python interpreter is shutting down");
  py::object result = call_host(name, at, args(), locals);
  const char* invalid = "Invalid ZarrPeekResult value from Python";
  if (!PyLong_Check(result.ptr())) {
    std::string text = "'" + std::string(Py_TYPE(result.ptr())->tp_name) +
                       "' object cannot be interpreted as an integer";
    throw Failure(host_failure(invalid, at, text));
  }
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(result.ptr(), &overflow);
  if (overflow != 0 || v < 0 || v > 255) {
    PyErr_Clear();
    const char* text = "out of range integral type conversion attempted";
    throw Failure(host_failure(invalid, at, text));
  }
  if (v > 2) throw Failure(host_failure(invalid, at, std::to_string(v)));
  co_return static_cast<ZarrPeekResult>(v);
}

// What a fetch delivers, filled on the loop thread and read on the call's strand.
struct FetchState : std::enable_shared_from_this<FetchState> {
  explicit FetchState(const async::Executor& ex) : wake(ex, asio::steady_timer::time_point::max()) {}
  asio::steady_timer wake;
  bool done = false;
  // The host's read running on the loop; set and read on the loop thread only. Held until the
  // read ends or is cancelled: the loop itself keeps only a weak reference to its tasks.
  std::unique_ptr<PyRef> task;
  zarr::MaybeBytes bytes;
  std::string failure;  // the bridge's message, when the fetch failed
  std::string cause;    // the Python error it wraps, as the failure message quotes it

  // Wakes the waiting read on its own strand (called from the loop thread).
  void finish_on(const async::Executor& ex) {
    asio::post(ex, [self = shared_from_this()] {
      self->done = true;
      self->wake.cancel();
    });
  }
};

// Cancels the host's read on its loop, when the read it serves ended before the host answered
// (its call timed out, was cancelled, or failed elsewhere). From a blocking worker: the runtime's
// workers never wait for the interpreter lock.
void cancel_on_loop(std::shared_ptr<FetchState> st, std::shared_ptr<PyRef> loop) {
  try {
    asio::post(async::blocking_pool().get_executor(), [st = std::move(st), loop = std::move(loop)] {
      PythonEntry python;
      if (!python) return;  // the interpreter is exiting: its loop's tasks go with it
      release_dropped_references();
      try {
        // On the loop, after the read was started there (the loop runs its callbacks in order).
        py::cpp_function cancel([st] {
          if (st->task) st->task->object().attr("cancel")();
        });
        loop->object().attr("call_soon_threadsafe")(cancel);
      } catch (py::error_already_set&) {
        // The loop is closed: the read went with it.
      }
    });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vorla: cancelling a store read: %s\n", e.what());
  }
}

// None means absent (the host's way to say so); bytes, bytearray or a sequence of small ints
// are the value; anything else (a str included) is refused, and the answer says why.
std::optional<std::string> to_bytes(py::handle value, zarr::MaybeBytes& out) {
  if (value.is_none()) {
    out = std::nullopt;
    return std::nullopt;
  }
  const std::string type = Py_TYPE(value.ptr())->tp_name;
  std::vector<std::uint8_t> bytes;
  if (PyBytes_Check(value.ptr())) {
    auto* p = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(value.ptr()));
    bytes.assign(p, p + PyBytes_GET_SIZE(value.ptr()));
  } else if (PyByteArray_Check(value.ptr())) {
    auto* p = reinterpret_cast<const std::uint8_t*>(PyByteArray_AS_STRING(value.ptr()));
    bytes.assign(p, p + PyByteArray_GET_SIZE(value.ptr()));
  } else if (PyUnicode_Check(value.ptr()) || !PySequence_Check(value.ptr())) {
    return "the answer is a '" + type + "' object, not bytes";
  } else {
    py::sequence seq = py::reinterpret_borrow<py::sequence>(value);
    bytes.reserve(py::len(seq));
    auto bad = [&] {
      return "item " + std::to_string(bytes.size()) + " of the '" + type +
             "' answer is not an integer from 0 to 255";
    };
    for (py::handle item : seq) {
      if (!PyLong_Check(item.ptr())) return bad();
      int overflow = 0;
      long long v = PyLong_AsLongLongAndOverflow(item.ptr(), &overflow);
      if (overflow != 0 || v < 0 || v > 255) {
        PyErr_Clear();
        return bad();
      }
      bytes.push_back(static_cast<std::uint8_t>(v));
    }
  }
  out = zarr::make_bytes(std::move(bytes));
  return std::nullopt;
}

async::Task<zarr::MaybeBytes> fetch_call(const char* name, HostKey at, std::function<py::tuple()> args) {
  auto ex = co_await asio::this_coro::executor;
  const PythonCallLocals* locals = python_locals(ex);
  auto st = std::make_shared<FetchState>(ex);
  {
    PythonEntry python;
    if (!python) throw Failure("The Python interpreter is shutting down");
    py::object awaitable = call_host(name, at, args(), locals);
    if (!locals || !locals->loop) {
      throw Failure(host_failure("Failed to create future", at, "not inside a vorla call"));
    }
    try {
      // Both callbacks wake the read whatever raises in them: a read left waiting would leave
      // the whole call unresolved.
      auto await_failed = [st](const std::string& cause) {
        st->failure = "Failed to await future";
        st->cause = cause;
      };
      py::cpp_function on_done([st, ex, await_failed](py::object task) {
        try {
          py::object value = task.attr("result")();
          if (auto why = to_bytes(value, st->bytes)) {
            st->failure = "Failed to extract bytes from Python object";
            st->cause = std::move(*why);
          }
        } catch (py::error_already_set& e) {
          await_failed(python_error_summary(e));
        } catch (const std::exception& e) {
          await_failed(e.what());
        }
        st->finish_on(ex);
      });
      py::object loop = locals->loop->object();
      py::object done_callback = on_done;  // a plain object: copying a cpp_function re-wraps it
      py::cpp_function start([awaitable, loop, done_callback, st, ex, await_failed]() {
        try {
          py::object task = py::module_::import("asyncio").attr("ensure_future")(awaitable, py::arg("loop") = loop);
          st->task = std::make_unique<PyRef>(task);
          task.attr("add_done_callback")(done_callback);
        } catch (py::error_already_set& e) {
          await_failed(python_error_summary(e));
          st->finish_on(ex);
        } catch (const std::exception& e) {
          await_failed(e.what());
          st->finish_on(ex);
        }
      });
      loop.attr("call_soon_threadsafe")(start, py::arg("context") = locals->context->object());
    } catch (py::error_already_set& e) {
      throw Failure(host_failure("Failed to create future", at, python_error_summary(e)));
    }
  }
  // However this read ends before the host answered (its frame destroyed by a time-out, or a
  // cancellation thrown below), the host's read ends with it rather than run on for ever.
  struct CancelUnfinished {
    std::shared_ptr<FetchState> st;
    std::shared_ptr<PyRef> loop;
    ~CancelUnfinished() {
      if (!st->done) cancel_on_loop(st, loop);
    }
  } cancel_unfinished{st, locals->loop};
  // Waits without the interpreter lock; a cancelled call stops here.
  while (!st->done) {
    std::error_code ec;
    co_await st->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    auto cs = co_await asio::this_coro::cancellation_state;
    if (!st->done && cs.cancelled() != asio::cancellation_type::none) {
      throw std::system_error(asio::error::operation_aborted);
    }
  }
  if (!st->failure.empty()) {
    throw Failure(host_failure(st->failure, at, st->cause));
  }
  co_return std::move(st->bytes);
}

// The host's text for the source of a store; an answer that is not a str ends the call.
async::Task<std::string> source_call(std::string store) {
  const PythonCallLocals* locals = python_locals(co_await asio::this_coro::executor);
  PythonEntry python;
  if (!python) throw Failure("The Python interpreter is shutting down");
  // A host module that cannot tell its stores' sources apart (one that only has the six store
  // functions) serves every name from one place as far as vorla can know.
  const bool known = [] {
    try {
      return py::hasattr(py::module_::import("vorla.zarr"), "zarr_store_source");
    } catch (py::error_already_set&) {
      return true;  // the call below reports the failed import
    }
  }();
  if (!known) co_return std::string();
  const HostKey at{store, ""};
  py::object result = call_host("zarr_store_source", at, py::make_tuple(store), locals);
  if (!PyUnicode_Check(result.ptr())) {
    throw Failure(host_failure("Invalid zarr_store_source value from Python", at,
                               "a '" + std::string(Py_TYPE(result.ptr())->tp_name) +
                                   "' object, not a str"));
  }
  // A directory's name need not be valid UTF-8: its undecodable bytes come back as they were.
  py::object bytes = py::reinterpret_steal<py::object>(
      PyUnicode_AsEncodedString(result.ptr(), "utf-8", "surrogateescape"));
  if (!bytes) {
    py::error_already_set e;
    throw Failure(host_failure("Invalid zarr_store_source value from Python", at,
                               python_error_summary(e)));
  }
  co_return std::string(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

class PythonHostStore final : public HostStoreFunctions {
 public:
  async::Task<std::string> source(const std::string& store) override { return source_call(store); }
  async::Task<ZarrPeekResult> get_status(const std::string& store, const std::string& key) override {
    return status_call("zarr_get_status", {store, key}, [store, key] { return py::make_tuple(store, key); });
  }
  async::Task<ZarrPeekResult> range_from_offset_status(const std::string& store, const std::string& key,
                                                       std::uint64_t offset, std::uint64_t length) override {
    return status_call("zarr_get_range_from_offset_status", {store, key},
                       [store, key, offset, length] { return py::make_tuple(store, key, offset, length); });
  }
  async::Task<ZarrPeekResult> range_from_end_status(const std::string& store, const std::string& key,
                                                    std::uint64_t suffix_length) override {
    return status_call("zarr_get_range_from_end_status", {store, key},
                       [store, key, suffix_length] { return py::make_tuple(store, key, suffix_length); });
  }
  async::Task<zarr::MaybeBytes> get(const std::string& store, const std::string& key) override {
    return fetch_call("zarr_get", {store, key}, [store, key] { return py::make_tuple(store, key); });
  }
  async::Task<zarr::MaybeBytes> range_from_offset(const std::string& store, const std::string& key,
                                                  std::uint64_t offset, std::uint64_t length) override {
    return fetch_call("zarr_get_range_from_offset", {store, key},
                      [store, key, offset, length] { return py::make_tuple(store, key, offset, length); });
  }
  async::Task<zarr::MaybeBytes> range_from_end(const std::string& store, const std::string& key,
                                               std::uint64_t suffix_length) override {
    return fetch_call("zarr_get_range_from_end", {store, key},
                      [store, key, suffix_length] { return py::make_tuple(store, key, suffix_length); });
  }
};

}  // namespace

void install_python_host_store() { set_host_store_functions(std::make_shared<PythonHostStore>()); }

}  // namespace vorla::bindings
