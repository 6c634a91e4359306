#include "core/registry.hpp"

#include <deque>

#include "core/params.hpp"
#include "core/render_traits.hpp"
#include "platform/failure.hpp"

namespace vorla {
namespace {

// Filled by static initialisers (which run in one thread before the module serves calls), read
// without locking afterwards. A deque keeps record addresses stable.
std::deque<LayerRecord>& records() {
  static std::deque<LayerRecord> r;
  return r;
}

}  // namespace

LayerRegistration::LayerRegistration(std::string name, LayerConstructor constructor) {
  records().push_back(LayerRecord{std::move(name), constructor});
}

std::vector<const LayerRecord*> registered_layers() {
  std::vector<const LayerRecord*> out;
  for (auto it = records().rbegin(); it != records().rend(); ++it) out.push_back(&*it);
  return out;
}

const LayerRecord& find_layer_type(std::string_view layer_type) {
  for (auto it = records().rbegin(); it != records().rend(); ++it) {
    if (it->name == layer_type) return *it;
  }
  throw Failure("Unknown layer type: " + std::string(layer_type));
}

std::vector<LayerPtr> build_layers(const std::vector<LayerParams>& layers, const ViewParams& view) {
  return build_layers(std::vector<LayerParams>(layers), view);
}

std::vector<LayerPtr> build_layers(std::vector<LayerParams>&& layers, const ViewParams& view) {
  std::vector<LayerPtr> out;
  if (layers.empty()) return out;
  out.reserve(layers.size());
  for (auto& entry : layers) {
    const LayerRecord& record = find_layer_type(entry.layer_type);
    out.push_back(record.constructor(std::move(entry.layer_params), view));
  }
  return out;
}

}  // namespace vorla
