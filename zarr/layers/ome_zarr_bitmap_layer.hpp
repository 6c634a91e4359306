#pragma once
// OmeZarrBitmapLayer: one plane region of a multi-channel OME-Zarr image, drawn by an inner
// BitmapLayer with a window and a colour per channel. The multiscale image layer builds one of
// these per visible tile, with the tile's ranges and the level's array metadata.
#include <string_view>

#include "core/layers/bitmap_layer.hpp"
#include "platform/read/read.hpp"
#include "zarr/layers/ome_zarr_region_layer.hpp"
#include "zarr/layers/ome_zarr_utils.hpp"

namespace vorla {

struct OmeZarrBitmapLayerParams : OmeZarrRegionLayerParams<OmeZarrChannelSetting> {};

constexpr auto describe(read::Tag<OmeZarrBitmapLayerParams>) {
  return ome_zarr_region_layer_record<OmeZarrBitmapLayerParams>("OmeZarrBitmapLayerParams");
}

class OmeZarrBitmapLayer final
    : public OmeZarrRegionLayer<OmeZarrBitmapLayer, OmeZarrBitmapLayerParams, BitmapLayer> {
 private:
  friend OmeZarrRegionLayer;
  using OmeZarrRegionLayer::OmeZarrRegionLayer;

  static constexpr std::string_view kLayerType = "OmeZarrBitmapLayer";
  static void style(BitmapLayerParams& inner, const OmeZarrBitmapLayerParams& params);
};

}  // namespace vorla
