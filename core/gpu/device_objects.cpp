/*
 * Keeps one store of reusable GPU objects per registered device and finds it again by device
 * handle. The process-wide registry holds weak references, so the owner returned at registration
 * decides how long a store lives. Each store has its own mutex for its maps and counter, separate
 * from the one that guards the registry.
 */
#include "core/gpu/device_objects.hpp"

#include "platform/async/fork_hold.hpp"

namespace vorla::gpu {

namespace {

std::mutex g_registry_mutex;
const bool g_registry_held = (async::hold_across_fork(g_registry_mutex), true);
std::unordered_map<WGPUDevice, std::weak_ptr<DeviceObjects>>& registry() {
  static std::unordered_map<WGPUDevice, std::weak_ptr<DeviceObjects>> map;
  return map;
}

}  // namespace

template <class T>
T DeviceObjects::find_or_make(std::unordered_map<std::string, T>& map, const std::string& key,
                              const std::function<T()>& make) {
  // Held while making: a second draw asking for the same object waits instead of compiling it too.
  std::lock_guard lock(mutex_);
  // All three maps share `mutex_`, which is not recursive, so `make` must not call back into the
  // same store.
  if (auto found = map.find(key); found != map.end()) return found->second;
  T made = make();
  ++made_;
  map.emplace(key, made);
  return made;
}

webgpu::ShaderModule DeviceObjects::shader_module(
    const std::string& key, const std::function<webgpu::ShaderModule()>& make) {
  return find_or_make(shaders_, key, make);
}

webgpu::BindGroupLayout DeviceObjects::bind_group_layout(
    const std::string& key, const std::function<webgpu::BindGroupLayout()>& make) {
  return find_or_make(layouts_, key, make);
}

DeviceObjects::Pipeline DeviceObjects::render_pipeline(const std::string& key,
                                                       const std::function<Pipeline()>& make) {
  return find_or_make(pipelines_, key, make);
}

std::size_t DeviceObjects::made() const {
  std::lock_guard lock(mutex_);
  return made_;
}

std::shared_ptr<DeviceObjects> register_device_objects(WGPUDevice device) {
  std::shared_ptr<DeviceObjects> objects(new DeviceObjects, [device](DeviceObjects* p) {
    {
      std::lock_guard lock(g_registry_mutex);
      auto found = registry().find(device);
      // The entry may already belong to a newer store registered under the same handle; that one
      // has not expired and must stay.
      if (found != registry().end() && found->second.expired()) registry().erase(found);
    }
    delete p;
  });
  // Taken after `objects` is declared, so on an exception it is released before the deleter, which
  // locks the same mutex, can run.
  std::lock_guard lock(g_registry_mutex);
  registry()[device] = objects;
  return objects;
}

std::shared_ptr<DeviceObjects> device_objects(WGPUDevice device) {
  std::lock_guard lock(g_registry_mutex);
  auto found = registry().find(device);
  // An entry whose owner is already gone also yields null.
  return found == registry().end() ? nullptr : found->second.lock();
}

void append_key_text(std::string& key, std::string_view text) {
  append_key(key, text.size());
  key.append(text);
}

}  // namespace vorla::gpu
