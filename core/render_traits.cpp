/*
 * Copies a request into the view that layers read, then settles which store a layer means and
 * which object serves it. A layer's optional store name goes through `resolve_store_name`, which
 * checks it against the view's `stores` or throws `Failure`. The resulting name suits `get_store`,
 * which does not look at `stores` itself: it tries the call's own objects first, then a
 * mutex-guarded map shared by the whole process.
 */
#include "core/render_traits.hpp"

#include <mutex>
#include <unordered_map>

#include "platform/async/fork_hold.hpp"
#include "platform/failure.hpp"
#include "platform/read/error.hpp"

namespace vorla {
namespace {

// The process-wide store map: entries are added, never removed or replaced.
struct ZarrStores {
  std::mutex mutex;
  std::unordered_map<std::string, SharedStore> stores;
};

ZarrStores& zarr_stores() {
  // Initialization of a local static runs once even when threads race for the first call, so the
  // mutex is registered before a caller can lock it.
  static ZarrStores* map = [] {
    auto* made = new ZarrStores();  // lives until the process ends
    async::hold_across_fork(made->mutex);
    return made;
  }();
  return *map;
}

}  // namespace

ViewParams ViewParams::from_request(const RenderParams& request,
                                    std::optional<StoreObjects> store_objects) {
  ViewParams v;
  v.plot_id = request.plot_id;
  v.timeout = request.timeout;
  // A missing side becomes 0: a request with only `margin_left` = 40 gives 40, 0, 0, 0. The view's
  // `work` is not set here and stays null.
  v.margins = MarginParams{request.margin_left.value_or(0.0f), request.margin_right.value_or(0.0f),
                           request.margin_top.value_or(0.0f), request.margin_bottom.value_or(0.0f)};
  v.stores = request.stores;
  v.store_objects = std::move(store_objects);
  v.camera_view = request.camera_view;
  v.width = request.width;
  v.height = request.height;
  v.device_pixel_ratio = request.device_pixel_ratio;
  v.wait_for_store_gets = request.wait_for_store_gets;
  v.cache_enabled = request.cache_enabled;
  v.aspect_ratio_mode = request.aspect_ratio_mode;
  v.aspect_ratio_alignment_mode = request.aspect_ratio_alignment_mode;
  return v;
}

SharedStore ViewParams::get_store(const std::string& name) const {
  if (store_objects) {
    if (auto it = store_objects->find(name); it != store_objects->end()) return it->second;
  }
  auto& map = zarr_stores();
  std::lock_guard lock(map.mutex);
  // A new entry starts as a null pointer; `inserted` marks it for filling while the lock is still
  // held, so two threads asking for one new name share one store.
  auto [it, inserted] = map.stores.try_emplace(name);
  // The first creation wins, with its flag; later calls get that same object.
  if (inserted) it->second = std::make_shared<AsyncQuarvelStore>(name, wait_for_store_gets);
  return it->second;
}

std::string resolve_store_name(const std::optional<std::string>& store_name, const ViewParams& view) {
  if (!store_name) {
    if (!view.stores) {
      throw Failure(
          "A Zarr layer requires a `store_name` present in the top-level `stores` map, but no "
          "`stores` were provided.");
    }
    if (view.stores->size() == 1) return view.stores->begin()->first;
    if (view.stores->empty()) {
      throw Failure("A Zarr layer requires a `store_name`, but the top-level `stores` map is empty.");
    }
    throw Failure(
        "A Zarr layer must specify a `store_name` when multiple stores are defined in the "
        "top-level `stores` map.");
  }
  // Without a `stores` map there is nothing to check against, so an explicit name passes through
  // unchanged.
  if (!view.stores || view.stores->contains(*store_name)) return *store_name;
  std::string names = "[";
  bool first = true;
  // The map iterates in key order, so the message lists names sorted, whatever their order in the
  // request.
  for (const auto& [name, info] : *view.stores) {
    if (!first) names += ", ";
    names += read::debug_quote(name);
    first = false;
  }
  names += "]";
  throw Failure("Zarr layer store_name " + read::debug_quote(*store_name) +
                " is not present in the top-level `stores` map (available store names: " + names +
                ").");
}

}  // namespace vorla
