/*
 * Creates the two exception types once per process and keeps them in file-level pointers, which
 * the accessors and the raising helper read. Until add_exception_types has succeeded, an accessor
 * may return null.
 */
#include "core/bindings/exceptions.hpp"

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace vorla::bindings {
namespace {
PyObject* g_call_failure = nullptr;
PyObject* g_task_failure = nullptr;
}  // namespace

int add_exception_types(PyObject* module) {
  // Each type has its own check, so a retry after a partial failure keeps the one already made.
  if (!g_call_failure) {
    g_call_failure = PyErr_NewExceptionWithDoc(
        "vorla._internal.CallFailure", "A vorla call failed before it started.",
        PyExc_BaseException, nullptr);
    if (!g_call_failure) return -1;
  }
  if (!g_task_failure) {
    g_task_failure = PyErr_NewExceptionWithDoc(
        "vorla._internal.TaskFailure", "A vorla operation failed while it ran.",
        PyExc_Exception, nullptr);
    if (!g_task_failure) return -1;
  }
  // The module takes a reference of its own; the globals keep theirs.
  if (PyModule_AddObjectRef(module, "CallFailure", g_call_failure) < 0) return -1;
  if (PyModule_AddObjectRef(module, "TaskFailure", g_task_failure) < 0) return -1;
  return 0;
}

PyObject* call_failure_type() { return g_call_failure; }
PyObject* task_failure_type() { return g_task_failure; }

PyObject* raise_call_failure(std::string_view message) {
  PyObject* text =
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  if (!text) return nullptr;  // the allocation failure is the error raised
  PyErr_SetObject(g_call_failure ? g_call_failure : PyExc_BaseException, text);
  Py_DECREF(text);
  return nullptr;
}

void add_processing_note(std::string_view name) {
  PyObject *type, *value, *tb;
  // Takes the pending error out, since add_note must not be called with one set; normalizing makes
  // value an instance that has methods.
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  if (value) {
    std::string note = "while processing '" + std::string(name) + "'";
    auto r = py::reinterpret_steal<py::object>(PyObject_CallMethod(value, "add_note", "s", note.c_str()));
    // A failed note is dropped so that the original error survives.
    if (!r) PyErr_Clear();
  }
  PyErr_Restore(type, value, tb);
}

}  // namespace vorla::bindings
