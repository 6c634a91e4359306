#pragma once
// OmeZarrBitmapLayer: one plane region of a multi-channel OME-Zarr image, loaded from a store at
// prepare and drawn by an inner BitmapLayer. The region is a column range and a row range of the
// array at one time point and one depth; it lies in the image's data space where a whole-array
// layer would draw it (row 0 at the top), so regions of one array fit together without gaps. Picks
// answer the inner layer's values plus the pixel's position in the whole array.
//
// A store that does not answer within the view's time limit leaves the layer empty and prepare
// answering true; every other store failure ends the call. The multiscale image layer builds one
// of these per visible tile, with the tile's ranges and the level's array metadata.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/layers/bitmap_layer.hpp"
#include "core/render_traits.hpp"
#include "platform/read/read.hpp"
#include "platform/zarr/metadata.hpp"
#include "zarr/layers/ome_zarr_tile_data.hpp"
#include "zarr/layers/ome_zarr_utils.hpp"

namespace vorla {

struct OmeZarrBitmapLayerParams {
  std::optional<std::string> store_name;  // none: the only store of the request
  std::string array_path;
  std::optional<zarr::ArrayMetadata> array_metadata;  // given: no metadata read
  std::vector<std::uint64_t> array_shape;             // in the array's dimension order
  std::vector<std::uint64_t> array_chunk_shape;       // carried, not used
  OmeDimensionOrder array_dimension_order;            // [Y, X]
  std::optional<std::uint64_t> target_z;              // none: plane 0
  std::optional<std::uint64_t> target_t;              // none: time point 0
  std::array<float, 16> model_matrix = kIdentityModelMatrix;
  std::optional<OmeZarrSlice> slice_x;  // none: every column
  std::optional<OmeZarrSlice> slice_y;  // none: every row
  std::vector<OmeZarrChannelSetting> channel_settings;
  std::optional<MarginParams> bounds;
  float opacity = 1.0f;
  std::string layer_id;
};

constexpr auto describe(read::Tag<OmeZarrBitmapLayerParams>) {
  using P = OmeZarrBitmapLayerParams;
  return read::record<P>(
      "OmeZarrBitmapLayerParams", read::defaulted("store_name", &P::store_name),
      read::defaulted("array_path", &P::array_path),
      read::defaulted("array_metadata", &P::array_metadata),
      read::defaulted("array_shape", &P::array_shape),
      read::defaulted("array_chunk_shape", &P::array_chunk_shape),
      read::defaulted("array_dimension_order", &P::array_dimension_order),
      read::defaulted("target_z", &P::target_z), read::defaulted("target_t", &P::target_t),
      read::defaulted("model_matrix", &P::model_matrix), read::defaulted("slice_x", &P::slice_x),
      read::defaulted("slice_y", &P::slice_y),
      read::defaulted("channel_settings", &P::channel_settings),
      read::defaulted("bounds", &P::bounds), read::defaulted("opacity", &P::opacity),
      read::defaulted("layer_id", &P::layer_id));
}

class OmeZarrBitmapLayer final : public PreparedAndDraw {
 public:
  // The registered constructor: reads the parameters (a failed reading ends the call) and builds
  // the layer with `create`.
  static LayerPtr construct(nlohmann::ordered_json layer_params, const ViewParams& view);
  // Resolves the store by name (ending the call with the store-name messages) and keeps it; reads
  // nothing.
  static std::unique_ptr<OmeZarrBitmapLayer> create(ViewParams view, OmeZarrBitmapLayerParams params);

  const OmeZarrBitmapLayerParams& params() const { return params_; }
  const std::string& store_name() const { return store_name_; }

  // All channels over the region, channel after channel, in the array's element type. Throws the
  // reader's error when a retrieval fails.
  async::Task<NumericData> load_tile_data() const;

  // Loads under the view's time limit and builds the inner layer; true when the layer gave up on a
  // slow store.
  async::Task<PrepareResult> prepare(const GpuContext* gpu) override;
  async::Task<void> draw_svg(SvgContext& svg) override;
  async::Task<void> draw_gpu(const GpuContext& gpu, RenderPass& pass) override;
  std::optional<LayerPickingResult> pick(float screen_x, float screen_y,
                                         std::optional<DataCoord> data_coord) override;

 private:
  OmeZarrBitmapLayer(ViewParams view, OmeZarrBitmapLayerParams params, std::string store_name,
                     SharedStore store)
      : params_(std::move(params)), view_(std::move(view)), store_name_(std::move(store_name)),
        store_(std::move(store)) {}

  OmeZarrBitmapLayerParams params_;
  std::unique_ptr<BitmapLayer> inner_;
  ViewParams view_;
  std::string store_name_;
  SharedStore store_;
};

}  // namespace vorla
