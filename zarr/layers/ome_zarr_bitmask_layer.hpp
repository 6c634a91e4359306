#pragma once
// OmeZarrBitmaskLayer: one plane region of an OME-Zarr label array (integer label ids, 0 for no
// object), drawn by an inner BitmaskLayer with fill and outline styling per channel and one
// outline-width unit. Everything but the inner layer is as for OmeZarrBitmapLayer: the same
// region, placement, loading and memo entries (an image and a mask layer reading the same region
// of the same channel share them), time limit and picks in whole-array pixels. It is also the tile
// of the multiscale mask layer.
#include <string_view>

#include "core/layers/bitmask_layer.hpp"
#include "core/units.hpp"
#include "platform/read/read.hpp"
#include "zarr/layers/ome_zarr_region_layer.hpp"
#include "zarr/layers/ome_zarr_utils.hpp"

namespace vorla {

struct OmeZarrBitmaskLayerParams : OmeZarrRegionLayerParams<OmeZarrBitmaskChannelSetting> {
  UnitsMode stroke_width_unit_mode = UnitsMode::Pixels;  // of every channel's outline width
};

constexpr auto describe(read::Tag<OmeZarrBitmaskLayerParams>) {
  using P = OmeZarrBitmaskLayerParams;
  return ome_zarr_region_layer_record<P>(
      "OmeZarrBitmaskLayerParams", read::defaulted("stroke_width_unit_mode", &P::stroke_width_unit_mode));
}

class OmeZarrBitmaskLayer final
    : public OmeZarrRegionLayer<OmeZarrBitmaskLayer, OmeZarrBitmaskLayerParams, BitmaskLayer> {
 private:
  friend OmeZarrRegionLayer;
  using OmeZarrRegionLayer::OmeZarrRegionLayer;

  static constexpr std::string_view kLayerType = "OmeZarrBitmaskLayer";
  static void style(BitmaskLayerParams& inner, const OmeZarrBitmaskLayerParams& params);
};

}  // namespace vorla
