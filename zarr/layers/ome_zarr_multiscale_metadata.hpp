#pragma once
// What the multiscale OME-Zarr layers need to know of a pyramid before they can choose a level and
// tiles: per level the array path, shape, chunk shape and metadata, and the size of one pixel in
// metres; and the axis order all levels share. Read from the group's OME-NGFF 0.5 "ome" attribute
// and the level arrays' metadata documents, never from chunk data.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cache.hpp"
#include "core/multiscale_utils.hpp"
#include "core/render_traits.hpp"
#include "platform/async/runtime.hpp"
#include "platform/zarr/metadata.hpp"
#include "platform/zarr/storage.hpp"
#include "zarr/layers/ome_zarr_utils.hpp"
#include "zarr/zarr_numeric_data.hpp"

namespace vorla {

// Built once, then shared read-only by the memo and the layers of a call. Entry k of every list
// describes level k; levels run in the order of the "datasets" list, finest first.
struct OmeZarrMultiscaleMetadata {
  std::vector<MultiscaleLevel> levels;  // pixel sizes in metres
  std::vector<std::string> paths;
  std::vector<std::vector<std::uint64_t>> shapes;
  std::vector<std::vector<std::uint64_t>> chunk_shapes;  // of the chunk at the grid's origin
  std::vector<zarr::ArrayMetadata> array_metadatas;
  OmeDimensionOrder dimension_order;
};

// Counted by the texts and lists it holds, and each level's metadata document as written.
template <>
struct MemoSize<OmeZarrMultiscaleMetadata> {
  static std::size_t of(const OmeZarrMultiscaleMetadata& m);
};

// Reads the multiscale entry `multiscale_index` of the group at `group_path` ("/" for the store's
// root). Every failure ends the call with its message; no failure is a quiet give-up, because
// metadata reads wait for the host whatever the store's settings.
async::Task<OmeZarrMultiscaleMetadata> load_multiscale_metadata(zarr::StorePtr store,
                                                                std::string group_path,
                                                                std::uint64_t multiscale_index);

// The path of a dataset's array: below the group, with "/" joining them once.
std::string multiscale_array_path(const std::string& group_path, const std::string& dataset_path);

// What one pyramid's metadata is read from, and its memo record: the store (a name re-bound to
// another image between calls is read anew), the group and the entry; and the layer type's own
// kind, which keeps each type's entries apart.
struct MultiscaleMetadataRead {
  static constexpr std::string_view kMemoKind = "ome_zarr_multiscale_metadata";
  std::string layer_kind;
  zarr_numeric_data::StoreRef store;
  std::string group_path;
  std::uint64_t multiscale_index = 0;
};

// The metadata step of a multiscale layer's prepare: the memo of this worker thread (when the view
// has `cache_enabled`), else a load, all within the view's time limit. Answers null when the limit
// passed first; an abandoned load leaves nothing in the memo.
async::Task<std::shared_ptr<const OmeZarrMultiscaleMetadata>> use_memo_multiscale_metadata(
    std::string_view kind, const ViewParams& view, const std::string& store_name, zarr::StorePtr store,
    std::string group_path, std::uint64_t multiscale_index);

}  // namespace vorla
