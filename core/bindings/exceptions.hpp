#pragma once
// The module's two exception types.
//  - CallFailure derives from BaseException, so a handler for Exception does not swallow a call
//    that could not even start (bad request, broken import).
//  - TaskFailure derives from Exception and is set on the awaitable when the operation fails.
#include <Python.h>

#include <string>
#include <string_view>

namespace vorla::bindings {

// Creates the types once per process and adds them to `module`. Returns -1 with a Python error.
int add_exception_types(PyObject* module);

PyObject* call_failure_type();
PyObject* task_failure_type();

// Raises CallFailure with `message` and returns null, for use as a function's result.
PyObject* raise_call_failure(std::string_view message);

// Adds the note "while processing '{name}'" to the exception being raised.
void add_processing_note(std::string_view name);

}  // namespace vorla::bindings
