#include "core/registry.hpp"

#include <deque>
#include <new>

#include "core/params.hpp"
#include "core/render_traits.hpp"
#include "core/shading_text.hpp"
#include "core/two/svg.hpp"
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

// The layer's id as its parameters give it in object form, quoted as messages quote it, for
// naming the layer before they are read; "" in any other form.
std::string quoted_layer_id_of(const nlohmann::ordered_json& params) {
  if (!params.is_object()) return bounds::quoted("");
  const auto it = params.find("layer_id");
  return bounds::quoted(it != params.end() && it->is_string() ? it->get_ref<const std::string&>()
                                                               : std::string_view());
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

void check_layer_count(std::string_view plot_id, std::uint64_t layers) {
  check_work_count("LayeredPlot", plot_id, "the number of layers", layers, bounds::kMaxLayers,
                   "the layers one call prepares and draws");
}

std::vector<LayerPtr> build_layers(const std::vector<LayerParams>& layers, const ViewParams& view) {
  return build_layers(std::vector<LayerParams>(layers), view);
}

std::vector<LayerPtr> build_layers(std::vector<LayerParams>&& layers, const ViewParams& view) {
  std::vector<LayerPtr> out;
  if (layers.empty()) return out;
  check_layer_count(view.plot_id, layers.size());
  out.reserve(layers.size());
  for (std::size_t i = 0; i < layers.size(); ++i) {
    LayerParams& entry = layers[i];
    const LayerRecord& record = find_layer_type(entry.layer_type);
    try {
      if (!view.work) {
        out.push_back(record.constructor(std::move(entry.layer_params), view));
        continue;
      }
      // The layer's work (and its children's) counts for it under its own name.
      ViewParams own = view.clone();
      own.work = std::make_shared<const WorkAccount>(
          WorkAccount{view.work->budget, entry.layer_type, quoted_layer_id_of(entry.layer_params)});
      // The id is written as the layer's group id and in its clip path's id and reference.
      if (const auto id = entry.layer_params.is_object() ? entry.layer_params.find("layer_id")
                                                         : entry.layer_params.end();
          id != entry.layer_params.end() && id->is_string() && view.work->budget->writes_svg()) {
        const std::uint64_t bytes = two::escaped_attribute_size(id->get_ref<const std::string&>());
        charge_work(own.work.get(), shading_text::cat("its layer_id of ", bytes, " bytes"),
                    Work{.attribute_bytes = bounds::saturating_mul(bytes, 3)});
      }
      out.push_back(record.constructor(std::move(entry.layer_params), own));
    } catch (const std::bad_alloc&) {
      fail_out_of_memory(shading_text::cat("building layer ", i, " (", entry.layer_type, ")"));
    }
  }
  return out;
}

}  // namespace vorla
