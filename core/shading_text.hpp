#pragma once
// Message and source assembly for the shading modules (g++ 12 has no <format>).
#include <concepts>
#include <string>
#include <string_view>

namespace vorla::shading_text {

inline void append(std::string& out, std::string_view s) { out += s; }
inline void append(std::string& out, const char* s) { out += s; }
inline void append(std::string& out, const std::string& s) { out += s; }
inline void append(std::string& out, char c) { out += c; }
template <std::integral T>
  requires(!std::same_as<T, char> && !std::same_as<T, bool>)
void append(std::string& out, T v) {
  out += std::to_string(v);
}

// Concatenates texts and integers.
template <class... Args>
std::string cat(const Args&... args) {
  std::string out;
  (append(out, args), ...);
  return out;
}

}  // namespace vorla::shading_text
