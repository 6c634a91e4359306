/*
 * Passes the image layer's channel settings to the inner bitmap layer, converted one by one in
 * their given order.
 */
#include "zarr/layers/ome_zarr_bitmap_layer.hpp"

namespace vorla {

void OmeZarrBitmapLayer::style(BitmapLayerParams& inner, const OmeZarrBitmapLayerParams& params) {
  for (const OmeZarrChannelSetting& c : params.channel_settings)
    inner.channel_settings.push_back(to_bitmap_channel_settings(c));
}

}  // namespace vorla
