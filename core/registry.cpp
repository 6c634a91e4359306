#include "core/registry.hpp"

#include <deque>
#include <new>

#include "core/params.hpp"
#include "core/render_traits.hpp"
#include "core/shading_text.hpp"
#include "core/work_bounds.hpp"
#include "platform/failure.hpp"

namespace vorla {
namespace {

// Filled by static initialisers (which run in one thread before the module serves calls), read
// without locking afterwards. A deque keeps record addresses stable.
std::deque<LayerRecord>& records() {
  static std::deque<LayerRecord> r;
  return r;
}

// Layers of one request: each costs its own GPU objects (pipelines, buffers, textures) and memo
// entries, and composite layers build several children, each up to its own bound (a histogram of
// 8192 bars is about 10 MB of SVG), so a request of thousands of layers takes gigabytes before
// anything is drawn.
constexpr std::uint64_t kMaxLayers = 256;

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
  check_work_count("LayeredPlot", view.plot_id, "the number of layers", layers.size(), kMaxLayers,
                   "the layers one call prepares and draws");
  out.reserve(layers.size());
  for (std::size_t i = 0; i < layers.size(); ++i) {
    LayerParams& entry = layers[i];
    const LayerRecord& record = find_layer_type(entry.layer_type);
    try {
      out.push_back(record.constructor(std::move(entry.layer_params), view));
    } catch (const std::bad_alloc&) {
      fail_out_of_memory(shading_text::cat("building layer ", i, " (", entry.layer_type, ")"));
    }
  }
  return out;
}

}  // namespace vorla
