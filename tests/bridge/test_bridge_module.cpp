// A test-only extension module: drives `AsyncQuarvelStore` reads from Python through the real
// entry-call machinery and host store protocol, so that pytest can check the protocol with a host
// module of its own before any store-backed layer exists.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pybind11/pybind11.h>

#include <variant>

#include "core/bindings/bridge.hpp"
#include "core/bindings/exceptions.hpp"
#include "core/bindings/functions.hpp"
#include "core/bindings/log_bridge.hpp"
#include "core/cache.hpp"
#include "core/zarr.hpp"
#include "platform/codec/lzstring.hpp"
#include "platform/log/log.hpp"

namespace py = pybind11;
using namespace vorla;

namespace {

// None (absent), the value, or one entry per range: bytes, or "timed out" / the error text.
struct ReadResult {
  bool absent = false;
  std::optional<zarr::Bytes> whole;
  std::vector<zarr::RangeResult> ranges;
  bool partial = false;
};

py::object bytes_of(const zarr::Bytes& b) {
  return py::bytes(reinterpret_cast<const char*>(b->data()), b->size());
}

PyObject* py_read(PyObject*, PyObject* args) {
  const char* store_name;
  const char* key;
  int wait;
  PyObject* ranges_obj;
  if (!PyArg_ParseTuple(args, "sspO", &store_name, &key, &wait, &ranges_obj)) return nullptr;
  try {
    std::optional<std::vector<zarr::ByteRange>> ranges;
    if (ranges_obj != Py_None) {
      ranges.emplace();
      for (py::handle item : py::reinterpret_borrow<py::sequence>(ranges_obj)) {
        auto t = py::reinterpret_borrow<py::tuple>(item);
        std::string kind = t[0].cast<std::string>();
        if (kind == "offset") {
          ranges->push_back(zarr::ByteRange::from_offset(t[1].cast<std::uint64_t>(), t[2].cast<std::uint64_t>()));
        } else if (kind == "suffix") {
          ranges->push_back(zarr::ByteRange::suffix(t[1].cast<std::uint64_t>()));
        } else {
          ranges->push_back(zarr::ByteRange::from_offset_to_end(t[1].cast<std::uint64_t>()));
        }
      }
    }
    auto store = std::make_shared<AsyncQuarvelStore>(store_name, wait != 0);
    auto task = [](std::shared_ptr<AsyncQuarvelStore> store, std::string key,
                   std::optional<std::vector<zarr::ByteRange>> ranges) -> async::Task<ReadResult> {
      ReadResult r;
      if (!ranges) {
        auto v = co_await store->get(key);
        if (!v) r.absent = true; else r.whole = *v;
      } else {
        r.partial = true;
        auto v = co_await store->get_partial_many(key, std::move(*ranges));
        if (!v) r.absent = true; else r.ranges = std::move(*v);
      }
      co_return r;
    }(store, key, std::move(ranges));
    py::object awaitable = bindings::start_call<ReadResult>(std::move(task), [](ReadResult& r) -> py::object {
      if (r.absent) return py::none();
      if (!r.partial) return bytes_of(*r.whole);
      py::list out;
      for (const auto& rr : r.ranges) {
        if (const auto* b = std::get_if<zarr::Bytes>(&rr)) {
          out.append(bytes_of(*b));
        } else {
          const auto& e = std::get<zarr::StorageError>(rr);
          out.append(zarr_bridge::is_timed_out_storage_error(e) ? py::str("timed out")
                                                                : py::str(e.display()));
        }
      }
      return out;
    });
    return awaitable.release().ptr();
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
  } catch (const std::exception& e) {
    return bindings::raise_call_failure(e.what());
  }
}

// The compressed form of a text, as vector output writes it.
PyObject* py_lzstring(PyObject*, PyObject* args) {
  PyObject* str;
  if (!PyArg_ParseTuple(args, "U", &str)) return nullptr;
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(str, &size);
  if (!text) return nullptr;
  std::vector<std::uint8_t> out;
  codec::append_units_big_endian(
      codec::lzstring_compress16(codec::utf8_to_utf16(std::string_view(text, static_cast<std::size_t>(size)))),
      out);
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(out.data()), static_cast<Py_ssize_t>(out.size()));
}

// A call that ends with a failure whose message is the given bytes (any bytes, UTF-8 or not).
PyObject* py_fail_with(PyObject*, PyObject* args) {
  const char* data;
  Py_ssize_t size;
  if (!PyArg_ParseTuple(args, "y#", &data, &size)) return nullptr;
  try {
    auto task = [](std::string message) -> async::Task<int> {
      throw Failure(message);
      co_return 0;
    }(std::string(data, static_cast<std::size_t>(size)));
    return bindings::start_call<int>(std::move(task), [](int&) { return py::none(); })
        .release()
        .ptr();
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
  }
}

// A call that succeeds but whose answer cannot be made: the conversion to Python raises a Python
// error ("python"), a C++ exception ("cpp") or fails to decode text ("text").
PyObject* py_answer_raising(PyObject*, PyObject* args) {
  const char* kind_arg;
  if (!PyArg_ParseTuple(args, "s", &kind_arg)) return nullptr;
  const std::string kind = kind_arg;
  try {
    auto task = []() -> async::Task<int> { co_return 1; }();
    return bindings::start_call<int>(std::move(task), [kind](int&) -> py::object {
             if (kind == "python") {
               PyErr_SetString(PyExc_ValueError, "the answer cannot be converted");
               throw py::error_already_set();
             }
             if (kind == "cpp") throw std::runtime_error("the answer cannot be made \xD5");
             return py::str(std::string("undecodable \xD5"));  // strict decoding raises
           })
        .release()
        .ptr();
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
  }
}

// One Info record of the given bytes (any bytes, UTF-8 or not) under the system's target.
PyObject* py_log_bytes(PyObject*, PyObject* args) {
  const char* data;
  Py_ssize_t size;
  if (!PyArg_ParseTuple(args, "y#", &data, &size)) return nullptr;
  log::system_info(std::string_view(data, static_cast<std::size_t>(size)));
  if (PyErr_Occurred()) return nullptr;
  Py_RETURN_NONE;
}

// GPU contexts that calls of this module hold right now.
PyObject* py_gpu_contexts_in_use(PyObject*, PyObject*) {
  return PyLong_FromSize_t(gpu_contexts_in_use());
}

PyMethodDef g_methods[] = {
    {"read", &py_read, METH_VARARGS, "read(store_name, key, wait_for_store_gets, ranges)\n--\n\n"},
    {"lzstring", &py_lzstring, METH_VARARGS, "lzstring(text)\n--\n\n"},
    {"gpu_contexts_in_use", &py_gpu_contexts_in_use, METH_NOARGS, "gpu_contexts_in_use()\n--\n\n"},
    {"fail_with", &py_fail_with, METH_VARARGS, "fail_with(message)\n--\n\n"},
    {"answer_raising", &py_answer_raising, METH_VARARGS, "answer_raising(kind)\n--\n\n"},
    {"log_bytes", &py_log_bytes, METH_VARARGS, "log_bytes(message)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// Besides its own functions the module carries the entry functions, built from the same code as
// the extension's, so that tests can watch what calls hold (this module has its own copy of the
// process-wide state).
int exec_module(PyObject* module) {
  if (bindings::add_exception_types(module) < 0) return -1;
  // This module's own copy of the log facade forwards to Python's logging, like the extension's.
  try {
    log::set_sink(bindings::make_python_log_sink());
  } catch (py::error_already_set& e) {
    e.restore();
    return -1;
  }
  log::set_max_level(log::Level::Info);
  bindings::install_python_host_store();
  try {
    py::module_::import("atexit").attr("register")(py::cpp_function([] {
      bindings::close_python_entries(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    }));
  } catch (py::error_already_set& e) {
    e.restore();
    return -1;
  }
  if (bindings::add_module_functions(module) < 0) return -1;
  return PyModule_AddFunctions(module, g_methods);
}

PyModuleDef_Slot g_slots[] = {{Py_mod_exec, reinterpret_cast<void*>(&exec_module)}, {0, nullptr}};
PyModuleDef g_def = {PyModuleDef_HEAD_INIT, "_vorla_test_bridge", nullptr, 0, nullptr, g_slots,
                     nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit__vorla_test_bridge() { return PyModuleDef_Init(&g_def); }
