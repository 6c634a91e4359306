#pragma once
// Lists of numbers that a chart layer shares with its children and with the memo caches: read
// once from the request and never copied afterwards.
#include <memory>
#include <vector>

#include "platform/read/read.hpp"

namespace vorla {

using SharedF32 = std::shared_ptr<const std::vector<float>>;

inline SharedF32 shared_f32(std::vector<float> values = {}) {
  return std::make_shared<const std::vector<float>>(std::move(values));
}

}  // namespace vorla

// A plain JSON list of numbers (not a typed column).
template <>
struct vorla::read::Reader<vorla::SharedF32> {
  template <class N>
  static vorla::SharedF32 read(const N& node) {
    return vorla::shared_f32(read_node<std::vector<float>>(node));
  }
  static vorla::SharedF32 read_host(const Host& h) {
    return vorla::shared_f32(read_host_value<std::vector<float>>(h));
  }
};
