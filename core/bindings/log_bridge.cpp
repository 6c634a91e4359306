#include "core/bindings/log_bridge.hpp"

#include <pybind11/pybind11.h>

#include "core/bindings/bridge.hpp"
#include "core/bindings/text.hpp"

#include <string>

namespace py = pybind11;

namespace vorla::bindings {
namespace {

int python_level(log::Level level) {
  switch (level) {
    case log::Level::Error: return 40;
    case log::Level::Warn: return 30;
    case log::Level::Info: return 20;
    case log::Level::Debug: return 10;
    default: return 5;
  }
}

std::string logger_name(std::string_view target) {
  std::string out;
  out.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] == ':' && i + 1 < target.size() && target[i + 1] == ':') {
      out += '.';
      ++i;
    } else {
      out += target[i];
    }
  }
  return out;
}

class PythonSink final : public log::Sink {
 public:
  explicit PythonSink(py::object logging) : logging_(logging.release()) {}

  void write(const log::Record& record) override {
    PythonEntry python;
    if (!python) return;
    {
      // Python errors raised by handlers are reported like logging's own, never propagated into
      // the system: a log record must not end a call.
      PyObject *type, *value, *tb;
      PyErr_Fetch(&type, &value, &tb);
      try {
        py::handle logging = logging_;
        std::string name = logger_name(record.target);
        int level = python_level(record.level);
        py::object logger = logging.attr("getLogger")(name);
        if (logger.attr("isEnabledFor")(level).cast<bool>()) {
          py::object rec = logger.attr("makeRecord")(name, level, record.target, 0,
                                                     py_text(record.message),
                                                     py::tuple(), py::none());
          logger.attr("handle")(rec);
        }
      } catch (py::error_already_set& e) {
        e.discard_as_unraisable("vorla log bridge");
      } catch (...) {
      }
      PyErr_Restore(type, value, tb);
    }
  }

 private:
  // Kept for the life of the process, like the sink itself: never released, as the sink may
  // outlive the interpreter.
  py::handle logging_;
};

}  // namespace

std::unique_ptr<log::Sink> make_python_log_sink() {
  return std::make_unique<PythonSink>(py::module_::import("logging"));
}

}  // namespace vorla::bindings
