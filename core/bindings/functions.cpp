#include "core/bindings/functions.hpp"

#include <string>

#include "core/bindings/exceptions.hpp"
#include "core/bindings/python_log.hpp"

namespace vorla::bindings {
namespace {

PyObject* py_log_info(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* kwlist[] = {"s", nullptr};
  PyObject* s = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:log_info", const_cast<char**>(kwlist), &s))
    return nullptr;
  if (!PyUnicode_Check(s)) {
    PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'PyString'",
                 Py_TYPE(s)->tp_name);
    add_processing_note("s");
    return nullptr;
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(s, &size);
  if (!text) {
    add_processing_note("s");
    return nullptr;
  }
  std::string copy(text, static_cast<std::size_t>(size));
  // Handlers may run Python code; the interpreter lock is held throughout.
  python::log_info(copy);
  if (PyErr_Occurred()) return nullptr;
  Py_RETURN_NONE;
}

PyMethodDef g_methods[] = {
    {"log_info", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&py_log_info)),
     METH_VARARGS | METH_KEYWORDS, "log_info(s)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int add_module_functions(PyObject* module) { return PyModule_AddFunctions(module, g_methods); }

}  // namespace vorla::bindings
