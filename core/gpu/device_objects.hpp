#pragma once
// Shader modules, bind group layouts and render pipelines a call's device has already made, handed
// out again when a later draw of the same call asks for an identical one. Layers of one kind with
// the same modes assemble the same shader text; on the software driver each new pipeline costs
// several milliseconds of shader compilation, so ten such layers would compile ten times what one
// pipeline does. The objects live as long as the call's context: every call still starts from a
// new device with nothing made.
//
// The blocks look the objects up by the device they are given; a device no context registered
// (a test's own, a bench's) gets new objects every time.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/webgpu/handle.hpp"

namespace vorla::gpu {

class DeviceObjects {
 public:
  struct Pipeline {
    webgpu::PipelineLayout layout;
    webgpu::RenderPipeline pipeline;
    // What the key names by address, held so that no other object takes that address while
    // the entry exists.
    webgpu::ShaderModule shader;
    std::vector<webgpu::BindGroupLayout> bind_group_layouts;
  };

  // The object made for `key` before, or the one `make` makes now. A `make` that throws stores
  // nothing, so a rejected object is asked for (and rejected) again.
  webgpu::ShaderModule shader_module(const std::string& key,
                                     const std::function<webgpu::ShaderModule()>& make);
  webgpu::BindGroupLayout bind_group_layout(const std::string& key,
                                            const std::function<webgpu::BindGroupLayout()>& make);
  Pipeline render_pipeline(const std::string& key, const std::function<Pipeline()>& make);

  // How many objects were made (not handed out again) since the context was created.
  std::size_t made() const;

 private:
  template <class T>
  T find_or_make(std::unordered_map<std::string, T>& map, const std::string& key,
                 const std::function<T()>& make);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, webgpu::ShaderModule> shaders_;
  std::unordered_map<std::string, webgpu::BindGroupLayout> layouts_;
  std::unordered_map<std::string, Pipeline> pipelines_;
  std::size_t made_ = 0;
};

// Registers an empty store for `device` until the returned owner is dropped; the context holds it
// and drops it before the device.
std::shared_ptr<DeviceObjects> register_device_objects(WGPUDevice device);

// The store registered for `device`; null when there is none.
std::shared_ptr<DeviceObjects> device_objects(WGPUDevice device);

// Appends the bytes of `value` to a key.
template <class T>
void append_key(std::string& key, const T& value) {
  key.append(reinterpret_cast<const char*>(&value), sizeof value);
}
// Appends a text with its length, so that ("a", "bc") and ("ab", "c") make different keys.
void append_key_text(std::string& key, std::string_view text);

}  // namespace vorla::gpu
