#pragma once
// Text made in C++ as Python strings. Messages quote what they failed to read (store metadata,
// chunk texts), so their bytes need not be UTF-8; a strict decoding would raise in the middle of
// handing an answer or a failure to Python. Every string the module hands to Python goes through
// here.
#include <pybind11/pybind11.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vorla::bindings {

namespace py = pybind11;

// `text` decoded as UTF-8, each maximal ill-formed subsequence as one U+FFFD
// (`codec::repair_utf8`). Raises only when Python cannot allocate the string.
py::str py_text(std::string_view text);

py::dict py_text_map(const std::map<std::string, std::string>& map);
py::dict py_text_map(const std::map<std::string, std::vector<std::string>>& map);

}  // namespace vorla::bindings
