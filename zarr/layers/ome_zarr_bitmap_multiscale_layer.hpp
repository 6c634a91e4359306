#pragma once
// OmeZarrBitmapMultiscaleLayer: a pyramid OME-Zarr image drawn at the resolution the view needs,
// tile by tile, from the group's OME-NGFF 0.5 metadata. Its data space is metres: each level's
// pixels are scaled by that level's pixel size, so the camera places the image in metres.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/render_traits.hpp"
#include "platform/read/read.hpp"
#include "zarr/layers/ome_zarr_bitmap_layer.hpp"
#include "zarr/layers/ome_zarr_multiscale_layer.hpp"
#include "zarr/layers/ome_zarr_utils.hpp"

namespace vorla {

struct OmeZarrBitmapMultiscaleLayerParams {
  std::string layer_id;
  std::optional<MarginParams> bounds;
  std::optional<std::string> store_name;         // none: the only store of the request
  std::optional<std::string> group_path;         // none: "/"
  std::optional<std::uint64_t> multiscale_index;  // none: 0
  std::optional<std::uint32_t> target_z;
  std::optional<std::uint32_t> target_t;
  std::vector<OmeZarrChannelSetting> channel_settings;
  float opacity = 1.0f;
};

constexpr auto describe(read::Tag<OmeZarrBitmapMultiscaleLayerParams>) {
  using P = OmeZarrBitmapMultiscaleLayerParams;
  return read::record<P>("OmeZarrBitmapMultiscaleLayerParams", read::defaulted("layer_id", &P::layer_id),
                         read::defaulted("bounds", &P::bounds), read::defaulted("store_name", &P::store_name),
                         read::defaulted("group_path", &P::group_path),
                         read::defaulted("multiscale_index", &P::multiscale_index),
                         read::defaulted("target_z", &P::target_z), read::defaulted("target_t", &P::target_t),
                         read::defaulted("channel_settings", &P::channel_settings),
                         read::defaulted("opacity", &P::opacity));
}

class OmeZarrBitmapMultiscaleLayer final : public OmeZarrMultiscaleLayer {
 public:
  // The memo kind of this layer type's pyramid metadata: the mask layer keeps its own entries.
  static constexpr std::string_view kMetadataKind = "ome_zarr_bitmap_multiscale_metadata";

  // The registered constructor: reads the parameters and resolves the store; reads nothing.
  static LayerPtr construct(nlohmann::ordered_json layer_params, const ViewParams& view);

  async::Task<PrepareResult> prepare(const GpuContext* gpu) override;

 private:
  OmeZarrBitmapMultiscaleLayer(OmeZarrBitmapMultiscaleLayerParams params, ViewParams view, std::string store_name,
                               SharedStore store)
      : OmeZarrMultiscaleLayer(std::move(view), std::move(store_name), std::move(store)),
        params_(std::move(params)) {}

  OmeZarrBitmapMultiscaleLayerParams params_;
};

}  // namespace vorla
