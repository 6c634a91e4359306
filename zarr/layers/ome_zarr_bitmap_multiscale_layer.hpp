#pragma once
// OmeZarrBitmapMultiscaleLayer: a pyramid OME-Zarr image drawn at the resolution the view needs,
// tile by tile, from the group's OME-NGFF 0.5 metadata. Its data space is metres: each level's
// pixels are scaled by that level's pixel size, so the camera places the image in metres.
#include <string_view>

#include "platform/read/read.hpp"
#include "zarr/layers/ome_zarr_bitmap_layer.hpp"
#include "zarr/layers/ome_zarr_multiscale_layer.hpp"
#include "zarr/layers/ome_zarr_utils.hpp"

namespace vorla {

struct OmeZarrBitmapMultiscaleLayerParams : OmeZarrMultiscaleLayerParams<OmeZarrChannelSetting> {};

constexpr auto describe(read::Tag<OmeZarrBitmapMultiscaleLayerParams>) {
  return ome_zarr_multiscale_layer_record<OmeZarrBitmapMultiscaleLayerParams>(
      "OmeZarrBitmapMultiscaleLayerParams");
}

class OmeZarrBitmapMultiscaleLayer final
    : public OmeZarrMultiscaleLayerOf<OmeZarrBitmapMultiscaleLayer, OmeZarrBitmapMultiscaleLayerParams,
                                      OmeZarrBitmapLayer> {
 public:
  // The memo kind of this layer type's pyramid metadata: the mask layer keeps its own entries.
  static constexpr std::string_view kMetadataKind = "ome_zarr_bitmap_multiscale_metadata";

 private:
  friend OmeZarrMultiscaleLayerOf;
  using OmeZarrMultiscaleLayerOf::OmeZarrMultiscaleLayerOf;
};

}  // namespace vorla
