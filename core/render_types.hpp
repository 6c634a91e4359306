#pragma once
// Records exchanged between the operations and the layers.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/params.hpp"
#include "core/units.hpp"
#include "platform/read/read.hpp"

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
constexpr auto describe(read::Tag<ScreenCoord>) {
  return read::record<ScreenCoord>("ScreenCoord", read::required("x", &ScreenCoord::x),
                                   read::required("y", &ScreenCoord::y));
}

// A brush request: an outline or range in screen coordinates.
struct BrushParams {
  std::vector<ScreenCoord> screen_vertices;
  UnitsMode brush_units_mode_x = UnitsMode::Pixels;
  UnitsMode brush_units_mode_y = UnitsMode::Pixels;
  BrushMode brush_mode = BrushMode::Rect;
};
constexpr auto describe(read::Tag<BrushParams>) {
  using B = BrushParams;
  return read::record<B>("BrushParams", read::required("screen_vertices", &B::screen_vertices),
                         read::required("brush_units_mode_x", &B::brush_units_mode_x),
                         read::required("brush_units_mode_y", &B::brush_units_mode_y),
                         read::required("brush_mode", &B::brush_mode));
}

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
