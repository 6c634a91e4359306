#pragma once
// Records exchanged between the operations and the layers.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vorla {

// 0: fully prepared. 1: a store read gave up at the view's time limit; the layer draws what it has.
using PrepareResult = std::uint8_t;

struct TwoD {
  float x = 0, y = 0;
  bool operator==(const TwoD&) const = default;
};
struct ThreeD {
  float x = 0, y = 0, z = 0;
  bool operator==(const ThreeD&) const = default;
};
using DataCoord = std::variant<TwoD, ThreeD>;

struct ScreenCoord {
  float x = 0, y = 0;
  bool operator==(const ScreenCoord&) const = default;
};

struct LayerPickingResult {
  std::string layer_id;
  std::map<std::string, std::string> info;
};

struct LayerBrushingResult {
  std::string layer_id;
  std::map<std::string, std::string> info;
  std::map<std::string, std::vector<std::string>> element_info;
};

struct LayerExtentResult {
  std::string layer_id;
  std::pair<float, float> x;
  std::pair<float, float> y;
  std::optional<std::pair<float, float>> z;
};

}  // namespace vorla
