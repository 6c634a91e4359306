#pragma once
// The store-facing half of the single-scale OME-Zarr layers: one plane region of an array, every
// chosen channel of it, read through the per-thread numeric memo and joined into one column in the
// array's own element type; and the region's place in the inner image layer (shape, offset) and in
// picks (the whole-array position).
//
// Failures are kept in two kinds, as for every store-backed load: a failed retrieval throws the
// reader's `zarr::Error` unchanged (the layer gives up quietly when a store timed out inside it),
// everything else ends the call with a plain `Failure`.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/cache.hpp"
#include "core/layers/bitmap_layer.hpp"
#include "core/numeric_data.hpp"
#include "core/render_traits.hpp"
#include "core/render_types.hpp"
#include "core/units.hpp"
#include "platform/async/runtime.hpp"
#include "platform/failure.hpp"
#include "platform/read/packed.hpp"
#include "platform/read/read.hpp"
#include "platform/zarr/metadata.hpp"
#include "platform/zarr/storage.hpp"
#include "zarr/layers/ome_zarr_utils.hpp"
#include "zarr/zarr_numeric_data.hpp"

namespace vorla {

using OmeZarrSlice = std::pair<std::uint64_t, std::uint64_t>;  // [start, end)

// The default `model_matrix` of the single-scale layers.
inline constexpr std::array<float, 16> kIdentityModelMatrix = {1, 0, 0, 0, 0, 1, 0, 0,
                                                               0, 0, 1, 0, 0, 0, 0, 1};

// The plane region of one layer in whole-array pixels: columns [x0, x1) of `width`, rows [y0, y1)
// of `height`, and where Y and X lie in the array's dimensions.
struct OmeZarrRegion {
  std::size_t y_position = 0, x_position = 0;
  std::uint64_t height = 0, width = 0;
  std::uint64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  std::uint64_t rows() const { return y1 - y0; }
  std::uint64_t columns() const { return x1 - x0; }
};

// The region of a layer's parameters. Ends the call when `array_shape` has no entry at the
// position of Y or X ("index out of range"), when a slice ends before it starts, and when the inner
// image could not hold the region (a size or offset beyond 32 bits, or more than 2^32 channels).
// Reads nothing.
OmeZarrRegion ome_zarr_region(const std::vector<std::uint64_t>& array_shape,
                              const OmeDimensionOrder& order,
                              const std::optional<OmeZarrSlice>& slice_x,
                              const std::optional<OmeZarrSlice>& slice_y, std::size_t channels);

// How the inner image layer holds the loaded region: `CYX` when Y is the outer of the two axes,
// else `CXY`; the shape in that order; and the offset of the region's lower-left corner, with the
// array's row 0 at the top (y = height). Ends the call when the region reaches below the array's
// first row (a slice end beyond the rows of `array_shape`).
struct OmeZarrInnerImage {
  DimensionOrder dimension_order = DimensionOrder::CYX;
  std::vector<std::uint32_t> shape;
  read::Tuple<std::uint32_t, 2> pixel_offset{};
};
OmeZarrInnerImage ome_zarr_inner_image(const OmeZarrRegion& region, std::size_t channels);

// Fills the fields that an inner image or mask layer takes from a single-scale layer's parameters
// and its loaded region: both draw in data units, the region at its place in the whole array.
template <class Inner, class Params>
void place_inner_image(Inner& inner, const Params& params, OmeZarrInnerImage image, NumericData data) {
  inner.layer_id = params.layer_id;  // the inner layer answers picks under the outer layer's id
  inner.bounds = params.bounds;
  inner.data_unit_mode_x = UnitsMode::Data;
  inner.data_unit_mode_y = UnitsMode::Data;
  inner.pixel_offset = image.pixel_offset;
  inner.model_matrix = params.model_matrix;
  inner.dimension_order = image.dimension_order;
  inner.shape = std::move(image.shape);
  inner.opacity = params.opacity;
  inner.data = std::move(data);
}

// Adds "array_x" and "array_y" (the picked pixel in the whole array) to an inner layer's answer,
// from its "x" and "y" when they read as unsigned decimals.
void add_whole_array_position(LayerPickingResult& result, const OmeZarrRegion& region);

// The plane region that every channel of one load is read from: the store, the array (its path,
// and its metadata when the request gives it: the array is then built without a read), the shape
// and axis order the region is found with, the slices, and the planes of Z and T.
struct OmeZarrPlane {
  zarr_numeric_data::StoreRef store;
  std::string array_path;
  std::optional<zarr::ArrayMetadata> array_metadata;
  std::vector<std::uint64_t> array_shape;
  OmeDimensionOrder array_dimension_order;
  std::optional<std::uint64_t> target_z, target_t;
  std::optional<OmeZarrSlice> slice_x, slice_y;
};

// What one channel's values are read from, and its memo record: the plane and the channel.
struct OmeZarrChannelRead {
  static constexpr std::string_view kMemoKind = "ome_zarr_channel";
  OmeZarrPlane plane;
  std::uint32_t c_index = 0;
};

// What one tile load reads.
struct OmeZarrTileSource {
  OmeZarrPlane plane;
  std::vector<std::uint32_t> c_indices;  // one per channel, in drawing order
  bool cache_enabled = true;
};

// The source of a single-scale layer's load from its parameters (both layers' records hold the
// same fields) and its view.
template <class Params>
OmeZarrTileSource ome_zarr_tile_source(const Params& params, const ViewParams& view, SharedStore store,
                                       const std::string& store_name);

// The channels' values over the region, channel after channel, each in row-major order over the
// array's dimensions. Channels are read together; a channel found in the memo is not read.
async::Task<NumericData> load_ome_zarr_tile_data(OmeZarrTileSource source);

// Runs a layer's load under the view's time limit: nothing when the limit passed or a store timed
// out inside a reader error (the layer gives up quietly), the values otherwise. Any other reader
// error ends the call with "Zarrs error during {layer_type} prepare: {error}".
async::Task<std::optional<NumericData>> load_within_time_limit(async::Task<NumericData> load,
                                                               const ViewParams& view,
                                                               std::string layer_type);

template <class Params>
OmeZarrTileSource ome_zarr_tile_source(const Params& params, const ViewParams& view, SharedStore store,
                                       const std::string& store_name) {
  OmeZarrTileSource source;
  OmeZarrPlane& plane = source.plane;
  // The description alone here: the load puts the store's source before it.
  plane.store = {std::move(store), store_name, zarr_numeric_data::store_description(view, store_name)};
  plane.array_path = params.array_path;
  plane.array_metadata = params.array_metadata;
  plane.array_shape = params.array_shape;
  plane.array_dimension_order = params.array_dimension_order;
  plane.target_z = params.target_z;
  plane.target_t = params.target_t;
  plane.slice_x = params.slice_x;
  plane.slice_y = params.slice_y;
  for (const auto& c : params.channel_settings) source.c_indices.push_back(c.c_index);
  source.cache_enabled = view.cache_enabled;
  return source;
}

}  // namespace vorla

// Inline array metadata is read as a whole version 3 or version 2 document.
template <>
struct vorla::read::Reader<vorla::zarr::ArrayMetadata> {
  template <class N>
  static zarr::ArrayMetadata read(const N& node) {
    // Numeric lists of a request may arrive packed; the document is read as plain JSON.
    const Json document = unpacked(read_node<Json>(node));
    try {
      return zarr::ArrayMetadata::from_json(document);
    } catch (const Failure& e) {
      throw Error::message(e.what());
    }
  }
};

// Inline metadata by its document.
template <>
struct vorla::memo::KeyForm<vorla::zarr::ArrayMetadata> {
  static void write(KeyWriter& w, const zarr::ArrayMetadata& m) { w.text(m.to_json().dump()); }
};
