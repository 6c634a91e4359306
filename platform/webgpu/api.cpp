/*
 * Loads the WebGPU library, fills a table of its entry points and shares one copy across the
 * process. The first api() call picks the path, with the environment variable ahead of the
 * settable default, and routes the library's log into the program's own. Its outcome is kept, even
 * a failure, so a new default path has no effect on api() afterwards.
 */
#include "platform/webgpu/api.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

#include "platform/log/log.hpp"
#include "platform/webgpu/resident.hpp"

namespace vorla::webgpu {
namespace {

std::mutex g_mutex;
std::string g_default_path = VORLA_WGPU_DEFAULT_LIBRARY;

// Loading fails without these. Any other table entry may be null, so it needs a test before use.
constexpr std::string_view kRequired[] = {
    "CreateInstance", "InstanceRequestAdapter", "AdapterRequestDevice", "AdapterGetInfo",
    "DeviceGetQueue", "DevicePoll",             "InstanceRelease",      "AdapterRelease",
    "DeviceRelease",  "QueueRelease",           "QueueSubmit",          "DevicePushErrorScope",
    "DevicePopErrorScope"};

void forward_log(WGPULogLevel level, WGPUStringView message, void*) {
  log::Level l = log::Level::Trace;
  switch (level) {
    case WGPULogLevel_Error: l = log::Level::Error; break;
    case WGPULogLevel_Warn: l = log::Level::Warn; break;
    case WGPULogLevel_Info: l = log::Level::Info; break;
    case WGPULogLevel_Debug: l = log::Level::Debug; break;
    default: break;
  }
  // Called from the implementation's frames: nothing may unwind into them (a record that cannot
  // be made for want of memory is dropped).
  try {
    log::write(l, "wgpu_native", to_view(message));
  } catch (...) {
  }
}

}  // namespace

std::optional<Api> load_library(const std::string& path, std::string* why) {
  // RTLD_NOW makes unresolved functions fail here instead of at a later call, and RTLD_LOCAL keeps
  // the library's symbols from resolving those of others.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    if (why) *why = dlerror();
    return std::nullopt;
  }
  Api a;
  a.library = lib;
  a.path = path;
#define VORLA_WGPU_RESOLVE(name) \
  a.name = reinterpret_cast<decltype(a.name)>(dlsym(lib, "wgpu" #name));
  VORLA_WGPU_FUNCTIONS(VORLA_WGPU_RESOLVE)
#undef VORLA_WGPU_RESOLVE
  auto present = [&](std::string_view n) {
    std::string sym = "wgpu" + std::string(n);
    return dlsym(lib, sym.c_str()) != nullptr;
  };
  for (auto n : kRequired) {
    if (!present(n)) {
      if (why) *why = "missing entry point wgpu" + std::string(n);
      dlclose(lib);
      return std::nullopt;
    }
  }
  return a;
}

void set_default_library_path(std::string path) {
  std::lock_guard lock(g_mutex);
  g_default_path = std::move(path);
}

std::string library_path() {
  if (const char* env = std::getenv("VORLA_WEBGPU_LIB")) return env;
  std::lock_guard lock(g_mutex);
  return g_default_path;
}

const Api* api() {
  // Static initialisation makes concurrent first callers wait for a single load.
  static const std::optional<Api> loaded = [] {
    std::string why;
    auto a = load_library(library_path(), &why);
    note_resident_baseline();
    // Neither entry is in kRequired, so a library without them still loads, just without forwarded
    // logs.
    if (a && a->SetLogCallback && a->SetLogLevel) {
      a->SetLogCallback(&forward_log, nullptr);
      a->SetLogLevel(WGPULogLevel_Warn);
    }
    return a;
  }();
  return loaded ? &*loaded : nullptr;
}

const Api& api_ref() { return *api(); }

}  // namespace vorla::webgpu
