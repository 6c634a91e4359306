#pragma once
// The WebGPU implementation, loaded at run time with dlopen over the implementation's own headers.
// A missing library or entry point means "no GPU": vector output and CPU paths keep working.
#include <webgpu.h>
#include <wgpu.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/webgpu/functions.inc"

namespace vorla::webgpu {

struct Api {
#define VORLA_WGPU_MEMBER(name) decltype(&::wgpu##name) name = nullptr;
  VORLA_WGPU_FUNCTIONS(VORLA_WGPU_MEMBER)
#undef VORLA_WGPU_MEMBER
  void* library = nullptr;
  std::string path;
};

// Loads the library at `path` and resolves the table; nothing when the file or a required entry
// point is missing (the reason goes to `why`). Each successful load stays for the process.
std::optional<Api> load_library(const std::string& path, std::string* why = nullptr);

// The library used when VORLA_WEBGPU_LIB is not set; the Python module sets it to the one inside
// the installed `wgpu` package before anything is loaded.
void set_default_library_path(std::string path);
std::string library_path();

// The process-wide table, loaded on first use from `library_path()`; null when unavailable.
const Api* api();

// Requires a loaded table (callers hold a handle, so one was loaded).
const Api& api_ref();

inline std::string_view to_view(WGPUStringView s) {
  if (!s.data) return {};
  if (s.length == WGPU_STRLEN) return std::string_view(s.data);
  return std::string_view(s.data, s.length);
}
inline WGPUStringView to_string_view(std::string_view s) { return WGPUStringView{s.data(), s.size()}; }

}  // namespace vorla::webgpu
