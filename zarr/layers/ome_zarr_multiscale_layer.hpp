#pragma once
// What the multiscale image and mask layers share: their parameters but for the channel records,
// the store they read, the metadata step of their prepare (memo and time limit) followed by the
// pyramid's tiles, and draws and picks handed to those tiles. The two layer types differ only in
// their channel records, in the tile layer they build and in how they style it; each keeps its
// own metadata memo entries.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/render_traits.hpp"
#include "platform/read/read.hpp"
#include "zarr/layers/ome_zarr_multiscale_metadata.hpp"
#include "zarr/layers/ome_zarr_multiscale_tiles.hpp"
#include "zarr/layers/ome_zarr_tile_data.hpp"

namespace vorla {

// The parameters both layer types take; `Channel` is the type's channel record.
template <class Channel>
struct OmeZarrMultiscaleLayerParams {
  std::string layer_id;
  std::optional<MarginParams> bounds;
  std::optional<std::string> store_name;         // none: the only store of the request
  std::optional<std::string> group_path;         // none: "/"
  std::optional<std::uint64_t> multiscale_index;  // none: 0
  std::optional<std::uint32_t> target_z;
  std::optional<std::uint32_t> target_t;
  std::vector<Channel> channel_settings;
  float opacity = 1.0f;
};

// The record of a layer type's parameters, with that type's own fields (`extra`) read after the
// channels.
template <class P, class... Extra>
constexpr auto ome_zarr_multiscale_layer_record(std::string_view name, Extra... extra) {
  using read::defaulted;
  return read::record<P>(name, defaulted("layer_id", &P::layer_id), defaulted("bounds", &P::bounds),
                         defaulted("store_name", &P::store_name), defaulted("group_path", &P::group_path),
                         defaulted("multiscale_index", &P::multiscale_index),
                         defaulted("target_z", &P::target_z), defaulted("target_t", &P::target_t),
                         defaulted("channel_settings", &P::channel_settings), extra...,
                         defaulted("opacity", &P::opacity));
}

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
  OmeZarrMultiscaleLayer(ViewParams view, std::optional<MarginParams> bounds, std::string store_name,
                         SharedStore store)
      : view_(std::move(view)), bounds_(std::move(bounds)), store_name_(std::move(store_name)),
        store_(std::move(store)) {}

  // The metadata (from this thread's memo under `metadata_kind`, else the store), then the tiles.
  // Answers 1 when either step gave up on the time limit; a layer whose metadata did not arrive
  // stays as it was and draws nothing.
  async::Task<PrepareResult> prepare_pyramid(std::string_view metadata_kind,
                                             const std::optional<std::string>& group_path,
                                             std::optional<std::uint64_t> multiscale_index,
                                             const std::string& layer_id, TileBuilder build);

  ViewParams view_;
  std::optional<MarginParams> bounds_;  // the tiles' plot area (none: the view's)
  std::string store_name_;
  SharedStore store_;
  MultiscaleTiles tiles_;
};

// A registered multiscale layer type with `Params`, whose tiles are `Tile` layers. `Layer` is the
// type built on this: its `kMetadataKind` keeps its metadata memo entries apart, and a
// `style(tile, params)` of its own passes its further parameters on to every tile.
template <class Layer, class Params, class Tile>
class OmeZarrMultiscaleLayerOf : public OmeZarrMultiscaleLayer {
 public:
  // The registered constructor: reads the parameters and resolves the store; reads nothing.
  static LayerPtr construct(nlohmann::ordered_json layer_params, const ViewParams& view) {
    auto params = read::unwrap_json<Params>(layer_params);
    ViewParams own = view.clone();
    std::string name = resolve_store_name(params.store_name, own);
    SharedStore store = own.get_store(name);
    return LayerPtr(new Layer(std::move(params), std::move(own), std::move(name), std::move(store)));
  }

  async::Task<PrepareResult> prepare(const GpuContext*) override {
    co_return co_await prepare_pyramid(Layer::kMetadataKind, params_.group_path, params_.multiscale_index,
                                       params_.layer_id, [this](const TileSpec& spec) -> LayerPtr {
                                         return Tile::create(view_.clone(), tile_params(spec));
                                       });
  }

 protected:
  using TileParams = std::remove_cvref_t<decltype(std::declval<const Tile&>().params())>;

  OmeZarrMultiscaleLayerOf(Params params, ViewParams view, std::string store_name, SharedStore store)
      : OmeZarrMultiscaleLayer(std::move(view), params.bounds, std::move(store_name), std::move(store)),
        params_(std::move(params)) {}

  static void style(TileParams&, const Params&) {}

 private:
  // The fields every tile layer takes from its level and tile and from the layer's own parameters.
  TileParams tile_params(const TileSpec& spec) const {
    const OmeZarrMultiscaleMetadata& m = spec.metadata;
    TileParams p;
    p.store_name = store_name_;
    p.array_path = m.paths[spec.level];
    // The level's metadata travels with the tile, which so reads no metadata document.
    p.array_metadata = m.array_metadatas[spec.level];
    p.array_shape = m.shapes[spec.level];
    p.array_chunk_shape = m.chunk_shapes[spec.level];
    p.array_dimension_order = m.dimension_order;
    p.target_z = params_.target_z;
    p.target_t = params_.target_t;
    p.model_matrix = spec.model_matrix;
    p.slice_x = OmeZarrSlice{spec.tile.col_start, spec.tile.col_end};
    p.slice_y = OmeZarrSlice{spec.tile.row_start, spec.tile.row_end};
    p.channel_settings = params_.channel_settings;
    p.bounds = params_.bounds;
    p.opacity = params_.opacity;
    p.layer_id = spec.layer_id;
    Layer::style(p, params_);
    return p;
  }

  Params params_;
};

}  // namespace vorla
