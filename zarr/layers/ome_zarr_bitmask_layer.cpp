/*
 * Passes the mask layer's channel settings, converted in their given order, and its single
 * outline-width unit to the inner bitmask layer.
 */
#include "zarr/layers/ome_zarr_bitmask_layer.hpp"

namespace vorla {

void OmeZarrBitmaskLayer::style(BitmaskLayerParams& inner, const OmeZarrBitmaskLayerParams& params) {
  for (const OmeZarrBitmaskChannelSetting& c : params.channel_settings)
    inner.channel_settings.push_back(to_bitmask_channel_settings(c));
  inner.stroke_width_unit_mode = params.stroke_width_unit_mode;
}

}  // namespace vorla
