// Registration of the Zarr-backed layer types lives here, at the top of the tree, so that the
// module links every layer library it needs.
#include "core/registry.hpp"
#include "zarr/layers/adata_zarr_dot_plot_layer.hpp"
#include "zarr/layers/ome_zarr_bitmap_layer.hpp"
#include "zarr/layers/ome_zarr_bitmap_multiscale_layer.hpp"
#include "zarr/layers/ome_zarr_bitmask_layer.hpp"
#include "zarr/layers/ome_zarr_bitmask_multiscale_layer.hpp"
#include "zarr/layers/zarr_bar_plot_layer.hpp"
#include "zarr/layers/zarr_histogram_layer.hpp"
#include "zarr/layers/zarr_point3d_layer.hpp"
#include "zarr/layers/zarr_point_layer.hpp"

namespace vorla {
namespace {

// These objects work through their constructors alone, which run while the module's static state
// is initialized. Nothing else refers to them, and the unnamed namespace keeps them out of reach
// of other sources, so a layer type is registered here only as long as its object stays in this
// list. Within this source they are built from top to bottom, but their order relative to globals
// in other sources is not fixed.
LayerRegistration zarr_point_layer("ZarrPointLayer", &construct_zarr_point_layer);
LayerRegistration zarr_point3d_layer("ZarrPoint3dLayer", &construct_zarr_point3d_layer);
LayerRegistration zarr_bar_plot_layer("ZarrBarPlotLayer", &construct_zarr_bar_plot_layer);
LayerRegistration zarr_histogram_layer("ZarrHistogramLayer", &construct_zarr_histogram_layer);
LayerRegistration adata_zarr_dot_plot_layer("AdataZarrDotPlotLayer", &construct_adata_zarr_dot_plot_layer);
LayerRegistration ome_zarr_bitmap_layer("OmeZarrBitmapLayer", &OmeZarrBitmapLayer::construct);
LayerRegistration ome_zarr_bitmask_layer("OmeZarrBitmaskLayer", &OmeZarrBitmaskLayer::construct);
// The multiscale types are registered under names of their own, next to the plain bitmap and
// bitmask types.
LayerRegistration ome_zarr_bitmap_multiscale_layer("OmeZarrBitmapMultiscaleLayer",
                                                   &OmeZarrBitmapMultiscaleLayer::construct);
LayerRegistration ome_zarr_bitmask_multiscale_layer("OmeZarrBitmaskMultiscaleLayer",
                                                    &OmeZarrBitmaskMultiscaleLayer::construct);

}  // namespace
}  // namespace vorla
