#pragma once
// What the multiscale image and mask layers share: the store they read, the metadata step of their
// prepare (memo and time limit) followed by the pyramid's tiles, and draws and picks handed to
// those tiles. The two layer types differ only in their parameters and in the tile layer they
// build; each keeps its own metadata memo entries.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/render_traits.hpp"
#include "zarr/layers/ome_zarr_multiscale_metadata.hpp"
#include "zarr/layers/ome_zarr_multiscale_tiles.hpp"
#include "zarr/layers/ome_zarr_tile_data.hpp"

namespace vorla {

class OmeZarrMultiscaleLayer : public PreparedAndDraw {
 public:
  // The pyramid of the group at `group_path` ("/" for the store's root).
  static async::Task<OmeZarrMultiscaleMetadata> load_metadata(zarr::StorePtr store, std::string group_path,
                                                              std::uint64_t multiscale_index) {
    return load_multiscale_metadata(std::move(store), std::move(group_path), multiscale_index);
  }

  async::Task<void> draw_svg(SvgContext& svg) override;
  async::Task<void> draw_gpu(const GpuContext& gpu, RenderPass& pass) override;
  std::optional<LayerPickingResult> pick(float screen_x, float screen_y,
                                         std::optional<DataCoord> data_coord) override;

  const MultiscaleTiles& tiles() const { return tiles_; }

 protected:
  OmeZarrMultiscaleLayer(ViewParams view, std::string store_name, SharedStore store)
      : view_(std::move(view)), store_name_(std::move(store_name)), store_(std::move(store)) {}

  // The metadata (from this thread's memo under `metadata_kind`, else the store), then the tiles.
  // Answers 1 when either step gave up on the time limit; a layer whose metadata did not arrive
  // stays as it was and draws nothing.
  async::Task<PrepareResult> prepare_pyramid(std::string_view metadata_kind,
                                             const std::optional<std::string>& group_path,
                                             std::optional<std::uint64_t> multiscale_index,
                                             const std::string& layer_id, TileBuilder build);

  // The fields every tile layer takes from its level and tile and from the layer's own
  // parameters, for the image and the mask tile records alike.
  template <class TileParams, class Params>
  TileParams tile_params(const TileSpec& spec, const Params& params) const {
    const OmeZarrMultiscaleMetadata& m = spec.metadata;
    TileParams p;
    p.store_name = store_name_;
    p.array_path = m.paths[spec.level];
    // The level's metadata travels with the tile, which so reads no metadata document.
    p.array_metadata = m.array_metadatas[spec.level];
    p.array_shape = m.shapes[spec.level];
    p.array_chunk_shape = m.chunk_shapes[spec.level];
    p.array_dimension_order = m.dimension_order;
    p.target_z = params.target_z;
    p.target_t = params.target_t;
    p.model_matrix = spec.model_matrix;
    p.slice_x = OmeZarrSlice{spec.tile.col_start, spec.tile.col_end};
    p.slice_y = OmeZarrSlice{spec.tile.row_start, spec.tile.row_end};
    p.channel_settings = params.channel_settings;
    p.bounds = params.bounds;
    p.opacity = params.opacity;
    p.layer_id = spec.layer_id;
    return p;
  }

  ViewParams view_;
  std::string store_name_;
  SharedStore store_;
  MultiscaleTiles tiles_;
};

}  // namespace vorla
