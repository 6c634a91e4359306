// The extension module `vorla._internal`: CPython multi-phase initialisation. The execution step
// installs the log bridge, then adds the functions in their fixed order.
#include <Python.h>
#include <pybind11/pybind11.h>

#include <string>

#include "core/bindings/bridge.hpp"
#include "core/bindings/exceptions.hpp"
#include "core/bindings/exit.hpp"
#include "core/bindings/functions.hpp"
#include "core/bindings/log_bridge.hpp"
#include "platform/webgpu/api.hpp"

namespace py = pybind11;

namespace vorla::bindings {
namespace {

// The WebGPU library ships inside the installed `wgpu` package; find it without importing that
// package (its import would start its own GPU machinery).
void locate_webgpu_library() {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  try {
    py::object spec = py::module_::import("importlib.util").attr("find_spec")("wgpu");
    if (!spec.is_none()) {
      py::list locations = spec.attr("submodule_search_locations");
      if (py::len(locations) > 0) {
        py::object os_path = py::module_::import("os.path");
        py::object glob = py::module_::import("glob").attr("glob");
        py::object dir = os_path.attr("join")(locations[0], "resources");
        py::list found = glob(os_path.attr("join")(dir, "libwgpu_native*.so"));
        if (py::len(found) > 0) webgpu::set_default_library_path(found[0].cast<std::string>());
      }
    }
  } catch (py::error_already_set& e) {
    // No `wgpu` package: the build-time default stays; without a library there is no GPU.
  }
  PyErr_Restore(type, value, tb);
}

int exec_module(PyObject* module) {
  std::unique_ptr<log::Sink> sink;
  try {
    sink = make_python_log_sink();
  } catch (py::error_already_set& e) {
    std::string what = e.what();
    e.restore();
    PyErr_Clear();
    if (add_exception_types(module) < 0) return -1;
    raise_call_failure("Failed to initialize python logging: " + what);
    return -1;
  }
  if (add_exception_types(module) < 0) return -1;
  if (!log::set_sink(std::move(sink))) {
    raise_call_failure("attempted to set a logger after the logging system was already initialized");
    return -1;
  }
  log::set_max_level(log::Level::Info);
  locate_webgpu_library();
  install_python_host_store();
  // From the interpreter's exit on, no call starts, no thread of ours takes its lock again, and
  // none is left inside the GPU driver while the process unloads it.
  try {
    py::module_::import("atexit").attr("register")(py::cpp_function(&shut_down_at_exit));
  } catch (py::error_already_set& e) {
    e.restore();
    return -1;
  }
  return add_module_functions(module);
}

PyModuleDef_Slot g_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT,
    "_internal",
    "vorla's native core: render, pick, brush and extent of layered plots.",
    0,
    nullptr,
    g_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace vorla::bindings

PyMODINIT_FUNC PyInit__internal() { return PyModuleDef_Init(&vorla::bindings::g_module); }
