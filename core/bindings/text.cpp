#include "core/bindings/text.hpp"

#include "platform/codec/utf8.hpp"

namespace vorla::bindings {

py::str py_text(std::string_view text) {
  // Repaired here rather than by Python's own error handler, so that the rule is the one the SVG,
  // the raster and standard error follow.
  const std::string valid = codec::repair_utf8(text);
  PyObject* str = PyUnicode_DecodeUTF8(valid.data(), static_cast<Py_ssize_t>(valid.size()), nullptr);
  if (!str) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(str);
}

py::dict py_text_map(const std::map<std::string, std::string>& map) {
  py::dict out;
  for (const auto& [key, value] : map) out[py_text(key)] = py_text(value);
  return out;
}

py::dict py_text_map(const std::map<std::string, std::vector<std::string>>& map) {
  py::dict out;
  for (const auto& [key, values] : map) {
    py::list list;
    for (const std::string& v : values) list.append(py_text(v));
    out[py_text(key)] = list;
  }
  return out;
}

}  // namespace vorla::bindings
