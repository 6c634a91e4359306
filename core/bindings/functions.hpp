#pragma once
#include <Python.h>

namespace vorla::bindings {

// Adds the module functions in their fixed order, each documented by its text signature alone.
int add_module_functions(PyObject* module);

}  // namespace vorla::bindings
