#pragma once
// The GPU objects a call's recorded commands refer to. Commands hold references, not owners, so
// whatever a draw creates is handed to the call's `DrawObjects`, which the raster operation keeps
// until the commands are submitted and drops at the call's end.
#include <any>
#include <utility>
#include <vector>

namespace vorla::gpu {

class DrawObjects {
 public:
  DrawObjects() = default;
  DrawObjects(const DrawObjects&) = delete;
  DrawObjects& operator=(const DrawObjects&) = delete;
  DrawObjects(DrawObjects&&) = default;
  DrawObjects& operator=(DrawObjects&&) = default;

  // Keeps `object` (a handle, a built pipeline or bind set, a buffer set, ...) and returns a
  // reference to the kept copy.
  template <class T>
  const T& keep(T object) {
    return std::any_cast<const T&>(objects_.emplace_back(std::move(object)));
  }

  std::size_t size() const { return objects_.size(); }

 private:
  std::vector<std::any> objects_;
};

}  // namespace vorla::gpu
