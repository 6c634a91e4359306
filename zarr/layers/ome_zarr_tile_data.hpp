#pragma once
// The store-facing half of the single-scale OME-Zarr layers: one plane region of an array, every
// chosen channel of it, read through the per-thread numeric memo and joined into one column in the
// array's own element type; and the region's place in the inner image layer (shape, offset) and in
// picks (the whole-array position).
//
// Failures are kept in two kinds, as for every store-backed load: a failed retrieval throws the
// reader's `zarr::Error` unchanged (the layer gives up quietly when a store timed out inside it),
// everything else ends the call with a plain `Failure`.
#include <chrono>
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
#include "platform/async/runtime.hpp"
#include "platform/failure.hpp"
#include "platform/read/packed.hpp"
#include "platform/read/read.hpp"
#include "platform/zarr/metadata.hpp"
#include "platform/zarr/storage.hpp"
#include "zarr/layers/ome_zarr_utils.hpp"

namespace vorla {

using OmeZarrSlice = std::pair<std::uint64_t, std::uint64_t>;  // [start, end)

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

// Adds "array_x" and "array_y" (the picked pixel in the whole array) to an inner layer's answer,
// from its "x" and "y" when they read as unsigned decimals.
void add_whole_array_position(LayerPickingResult& result, const OmeZarrRegion& region);

// The view's limit on a prepare's loads: its `timeout` in milliseconds, else a day.
std::chrono::steady_clock::duration view_time_limit(const ViewParams& view);

// What one tile load reads.
struct OmeZarrTileSource {
  zarr::StorePtr store;
  std::string store_name;
  // The request's description of the store: memo entries of a re-bound name are not reused.
  std::optional<std::string> store_description;
  std::string array_path;
  std::optional<zarr::ArrayMetadata> array_metadata;  // given: the array is built without a read
  std::vector<std::uint64_t> array_shape;
  OmeDimensionOrder array_dimension_order;
  std::optional<std::uint64_t> target_z, target_t;
  std::optional<OmeZarrSlice> slice_x, slice_y;
  std::vector<std::uint32_t> c_indices;  // one per channel, in drawing order
  bool cache_enabled = true;
};

// The memo key of one channel: store name, array path, the two slices, the two targets and the
// channel, then the store description when the request has one.
MemoKey ome_zarr_channel_memo_key(const OmeZarrTileSource& source, std::uint32_t c_index);

// The channels' values over the region, channel after channel, each in row-major order over the
// array's dimensions. Channels are read together; a channel found in the memo is not read.
async::Task<NumericData> load_ome_zarr_tile_data(OmeZarrTileSource source);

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
