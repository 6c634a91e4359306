#pragma once
// Forwards the logging facade's records to Python's `logging` module: the logger is the record's
// target with "::" replaced by ".", the level maps onto Python's numeric levels.
#include <memory>

#include "platform/log/log.hpp"

namespace vorla::bindings {

// Needs the interpreter lock. Throws pybind11::error_already_set when `logging` cannot be imported.
std::unique_ptr<log::Sink> make_python_log_sink();

}  // namespace vorla::bindings
