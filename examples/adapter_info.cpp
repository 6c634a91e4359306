// Prints the GPU adapter that vorla would use for a call, or that there is none.
#include <cstdio>

#include "platform/webgpu/device.hpp"

int main() {
  auto created = vorla::webgpu::create_device();
  if (!created) {
    std::printf("vorla: no GPU adapter (WebGPU library: %s); raster output is unavailable\n",
                vorla::webgpu::library_path().c_str());
    return 0;
  }
  std::printf("vorla: GPU adapter: %s back end, %s\n",
              vorla::webgpu::backend_name(created->adapter.backend), created->adapter.name.c_str());
  return 0;
}
