#pragma once
// The layer registry: one record per layer type, submitted by a static `LayerRegistration`
// object in the type's own source file before any call is served, and only read afterwards.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/render_traits.hpp"

namespace vorla {

struct ViewParams;
struct LayerParams;

// Builds one layer from its JSON parameters (which it owns) and the call's view.
using LayerConstructor = LayerPtr (*)(nlohmann::ordered_json layer_params, const ViewParams& view);

struct LayerRecord {
  std::string name;
  LayerConstructor constructor;
};

class LayerRegistration {
 public:
  LayerRegistration(std::string name, LayerConstructor constructor);
};

// The records, the last submitted first.
std::vector<const LayerRecord*> registered_layers();

// The record whose name equals `layer_type` byte for byte; ends the call with
// "Unknown layer type: {}" when there is none.
const LayerRecord& find_layer_type(std::string_view layer_type);

// One layer per entry, in the request's order; an empty list never consults the registry. The
// constructors take the entries' parameters over (the first form hands them copies).
// Ends the call when a plot holds more layers than one call prepares and draws: checked on the
// request as given, before any layer's parameters are read, and again on the layers built.
void check_layer_count(std::string_view plot_id, std::uint64_t layers);

std::vector<LayerPtr> build_layers(const std::vector<LayerParams>& layers, const ViewParams& view);
std::vector<LayerPtr> build_layers(std::vector<LayerParams>&& layers, const ViewParams& view);

}  // namespace vorla
