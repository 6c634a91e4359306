#pragma once
// OmeZarrBitmaskMultiscaleLayer: the label-mask twin of OmeZarrBitmapMultiscaleLayer. The same
// pyramid handling (levels, tiles, draw order, stand-ins, picks, metres), with mask tiles styled by
// mask channel records and one outline-width unit for all of them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/render_traits.hpp"
#include "core/units.hpp"
#include "platform/read/read.hpp"
#include "zarr/layers/ome_zarr_bitmask_layer.hpp"
#include "zarr/layers/ome_zarr_multiscale_layer.hpp"
#include "zarr/layers/ome_zarr_utils.hpp"

namespace vorla {

struct OmeZarrBitmaskMultiscaleLayerParams {
  std::string layer_id;
  std::optional<MarginParams> bounds;
  std::optional<std::string> store_name;         // none: the only store of the request
  std::optional<std::string> group_path;         // none: "/"
  std::optional<std::uint64_t> multiscale_index;  // none: 0
  std::optional<std::uint32_t> target_z;
  std::optional<std::uint32_t> target_t;
  std::vector<OmeZarrBitmaskChannelSetting> channel_settings;
  UnitsMode stroke_width_unit_mode = UnitsMode::Pixels;
  float opacity = 1.0f;
};

constexpr auto describe(read::Tag<OmeZarrBitmaskMultiscaleLayerParams>) {
  using P = OmeZarrBitmaskMultiscaleLayerParams;
  return read::record<P>("OmeZarrBitmaskMultiscaleLayerParams", read::defaulted("layer_id", &P::layer_id),
                         read::defaulted("bounds", &P::bounds), read::defaulted("store_name", &P::store_name),
                         read::defaulted("group_path", &P::group_path),
                         read::defaulted("multiscale_index", &P::multiscale_index),
                         read::defaulted("target_z", &P::target_z), read::defaulted("target_t", &P::target_t),
                         read::defaulted("channel_settings", &P::channel_settings),
                         read::defaulted("stroke_width_unit_mode", &P::stroke_width_unit_mode),
                         read::defaulted("opacity", &P::opacity));
}

class OmeZarrBitmaskMultiscaleLayer final : public OmeZarrMultiscaleLayer {
 public:
  // The memo kind of this layer type's pyramid metadata, apart from the image layer's.
  static constexpr std::string_view kMetadataKind = "ome_zarr_bitmask_multiscale_metadata";

  // The registered constructor: reads the parameters and resolves the store; reads nothing.
  static LayerPtr construct(nlohmann::ordered_json layer_params, const ViewParams& view);

  async::Task<PrepareResult> prepare(const GpuContext* gpu) override;

 private:
  OmeZarrBitmaskMultiscaleLayer(OmeZarrBitmaskMultiscaleLayerParams params, ViewParams view,
                                std::string store_name, SharedStore store)
      : OmeZarrMultiscaleLayer(std::move(view), std::move(store_name), std::move(store)),
        params_(std::move(params)) {}

  OmeZarrBitmaskMultiscaleLayerParams params_;
};

}  // namespace vorla
