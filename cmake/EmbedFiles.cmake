# Writes a C++ source holding each file as a raw byte array, registered under its relative path.
set(_body "")
set(_entries "")
set(_i 0)
foreach(_f IN LISTS FILES)
  file(RELATIVE_PATH _rel "${BASE}" "${_f}")
  file(READ "${_f}" _hex HEX)
  string(LENGTH "${_hex}" _hexlen)
  math(EXPR _len "${_hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(APPEND _body "static const unsigned char data_${_i}[] = {${_bytes} 0};\n")
  string(APPEND _entries "    {\"${_rel}\", std::string_view(reinterpret_cast<const char*>(data_${_i}), ${_len})},\n")
  math(EXPR _i "${_i} + 1")
endforeach()
file(WRITE "${OUT}.tmp" "// Generated at build time; do not edit.
#include \"platform/embedded.hpp\"
#include <map>
#include <string>
namespace {
${_body}
}
namespace vorla::embedded {
std::optional<std::string_view> find_${NAME}(std::string_view key) {
  static const std::map<std::string_view, std::string_view> files = {
${_entries}  };
  auto it = files.find(key);
  if (it == files.end()) return std::nullopt;
  return it->second;
}
}
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
