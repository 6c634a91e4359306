#pragma once
// OmeZarrBitmaskMultiscaleLayer: the label-mask twin of OmeZarrBitmapMultiscaleLayer. The same
// pyramid handling (levels, tiles, draw order, stand-ins, picks, metres), with mask tiles styled by
// mask channel records and one outline-width unit for all of them.
#include <string_view>

#include "core/units.hpp"
#include "platform/read/read.hpp"
#include "zarr/layers/ome_zarr_bitmask_layer.hpp"
#include "zarr/layers/ome_zarr_multiscale_layer.hpp"
#include "zarr/layers/ome_zarr_utils.hpp"

namespace vorla {

struct OmeZarrBitmaskMultiscaleLayerParams : OmeZarrMultiscaleLayerParams<OmeZarrBitmaskChannelSetting> {
  UnitsMode stroke_width_unit_mode = UnitsMode::Pixels;
};

constexpr auto describe(read::Tag<OmeZarrBitmaskMultiscaleLayerParams>) {
  using P = OmeZarrBitmaskMultiscaleLayerParams;
  return ome_zarr_multiscale_layer_record<P>(
      "OmeZarrBitmaskMultiscaleLayerParams", read::defaulted("stroke_width_unit_mode", &P::stroke_width_unit_mode));
}

class OmeZarrBitmaskMultiscaleLayer final
    : public OmeZarrMultiscaleLayerOf<OmeZarrBitmaskMultiscaleLayer, OmeZarrBitmaskMultiscaleLayerParams,
                                      OmeZarrBitmaskLayer> {
 public:
  // The memo kind of this layer type's pyramid metadata, apart from the image layer's.
  static constexpr std::string_view kMetadataKind = "ome_zarr_bitmask_multiscale_metadata";

 private:
  friend OmeZarrMultiscaleLayerOf;
  using OmeZarrMultiscaleLayerOf::OmeZarrMultiscaleLayerOf;

  static void style(OmeZarrBitmaskLayerParams& tile, const OmeZarrBitmaskMultiscaleLayerParams& params) {
    tile.stroke_width_unit_mode = params.stroke_width_unit_mode;
  }
};

}  // namespace vorla
