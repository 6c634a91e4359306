#include "platform/webgpu/resident.hpp"

#include <dlfcn.h>
#include <link.h>

#include <mutex>
#include <set>
#include <string>

namespace vorla::webgpu {
namespace {

std::mutex g_mutex;
std::set<std::string> g_baseline;
bool g_kept = false;

int collect(dl_phdr_info* info, std::size_t, void* out) {
  if (info->dlpi_name && info->dlpi_name[0])
    static_cast<std::set<std::string>*>(out)->insert(info->dlpi_name);
  return 0;
}

std::set<std::string> loaded_objects() {
  std::set<std::string> out;
  dl_iterate_phdr(&collect, &out);
  return out;
}

}  // namespace

void note_resident_baseline() {
  std::lock_guard lock(g_mutex);
  g_baseline = loaded_objects();
}

void keep_backend_libraries_loaded() {
  std::lock_guard lock(g_mutex);
  if (g_kept) return;
  g_kept = true;
  for (const auto& name : loaded_objects()) {
    if (g_baseline.count(name)) continue;
    // Only what is loaded already: NOLOAD never maps anything new. The handle is kept on purpose
    // (never closed), so the library's reference count cannot fall to zero when the instance
    // that loaded it is released.
    (void)dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
}

}  // namespace vorla::webgpu
