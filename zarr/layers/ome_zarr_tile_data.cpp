#include "zarr/layers/ome_zarr_tile_data.hpp"

#include <charconv>
#include <limits>
#include <memory>
#include <string_view>

#include "core/zarr.hpp"
#include "platform/failure.hpp"
#include "platform/zarr/array.hpp"
#include "platform/zarr/error.hpp"
#include "platform/zarr/subset.hpp"
#include "zarr/layers/timed_loads.hpp"
#include "zarr/zarr_numeric_data.hpp"

namespace vorla {
namespace {

std::size_t checked_position(std::size_t position, char axis, const std::vector<std::uint64_t>& shape) {
  if (position >= shape.size()) {
    throw Failure(std::string("index out of range: array_dimension_order puts ") + axis +
                  " at index " + std::to_string(position) + " but array_shape has " +
                  std::to_string(shape.size()) + " entries");
  }
  return position;
}

// A whole-array size or offset as the inner image's 32-bit field; never the low bits of it.
std::uint32_t narrow(std::uint64_t value, const char* what) {
  if (value > std::numeric_limits<std::uint32_t>::max()) {
    throw Failure(std::string(what) + " (" + std::to_string(value) +
                  ") does not fit the image layer's 32-bit sizes");
  }
  return static_cast<std::uint32_t>(value);
}

std::pair<std::uint64_t, std::uint64_t> slice_or_whole(const std::optional<OmeZarrSlice>& slice,
                                                       std::uint64_t size, const char* name) {
  if (!slice) return {0, size};
  if (slice->second < slice->first) {
    throw Failure(std::string(name) + " end (" + std::to_string(slice->second) +
                  ") is before its start (" + std::to_string(slice->first) + ")");
  }
  return *slice;
}

// An unsigned decimal: an optional leading plus, then digits only, without overflow.
std::optional<std::uint64_t> read_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// ---- Loading -------------------------------------------------------------------------------------

template <class T>
async::Task<NumericData> retrieve_channel(std::shared_ptr<const zarr::Array> array, zarr::ArraySubset subset) {
  std::vector<T> values = co_await array->retrieve_array_subset_elements<T>(std::move(subset));
  co_return NumericData(std::move(values));
}

// Calls `f(T{})` with the element type of a version 3 data type name.
template <class F>
decltype(auto) with_element(const std::string& name, F&& f) {
  if (name == "uint8") return f(std::uint8_t{});
  if (name == "uint16") return f(std::uint16_t{});
  if (name == "uint32") return f(std::uint32_t{});
  if (name == "uint64") return f(std::uint64_t{});
  if (name == "int8") return f(std::int8_t{});
  if (name == "int16") return f(std::int16_t{});
  if (name == "int32") return f(std::int32_t{});
  if (name == "int64") return f(std::int64_t{});
  if (name == "float32") return f(float{});
  if (name == "float64") return f(double{});
  throw Failure("Unsupported zarr data type: " + name);
}

// Where the plane's region lies in the array: Y and X cut to the slices, Z and T pinned to their
// planes, every other dimension whole.
zarr::ArraySubset plane_subset(const OmeZarrPlane& plane, const OmeZarrRegion& region) {
  const OmeDimensionOrder& order = plane.array_dimension_order;
  zarr::ArraySubset subset{std::vector<std::uint64_t>(plane.array_shape.size(), 0), plane.array_shape};
  subset.start[region.y_position] = region.y0;
  subset.shape[region.y_position] = region.rows();
  subset.start[region.x_position] = region.x0;
  subset.shape[region.x_position] = region.columns();
  const auto pin = [&](OmeDim dim, char letter, std::uint64_t index) {
    if (const auto p = order.position(dim)) {
      checked_position(*p, letter, plane.array_shape);
      subset.start[*p] = index;
      subset.shape[*p] = 1;
    }
  };
  pin(OmeDim::Z, 'Z', plane.target_z.value_or(0));
  pin(OmeDim::T, 'T', plane.target_t.value_or(0));
  return subset;
}

// One channel's values, everything read found from its record; `array` is the record's array,
// opened once for all channels of a load.
async::Task<NumericData> load_channel(const OmeZarrChannelRead& read, std::shared_ptr<const zarr::Array> array) {
  const OmeZarrPlane& plane = read.plane;
  const OmeZarrRegion region = ome_zarr_region(plane.array_shape, plane.array_dimension_order, plane.slice_x,
                                               plane.slice_y, 1);
  zarr::ArraySubset subset = plane_subset(plane, region);
  if (const auto c = plane.array_dimension_order.position(OmeDim::C)) {
    subset.start[*c] = read.c_index;
    subset.shape[*c] = 1;
  }
  const std::string data_type = array->data_type().require_v3_name();
  return with_element(data_type, [&](auto element) {
    return retrieve_channel<decltype(element)>(std::move(array), std::move(subset));
  });
}

async::Task<std::shared_ptr<const zarr::Array>> get_array(const OmeZarrPlane& source) {
  if (source.array_metadata) {
    try {
      co_return std::make_shared<const zarr::Array>(
          zarr::Array::create(source.store.store, source.array_path, *source.array_metadata));
    } catch (const zarr::Error& e) {
      // A plain failure: an array that cannot be built is never a read to give up on.
      throw Failure("Failed to create array at " + source.array_path + ": " + e.debug());
    }
  }
  try {
    co_return std::make_shared<const zarr::Array>(
        co_await zarr::Array::open(source.store.store, source.array_path));
  } catch (const zarr::Error& e) {
    throw Failure("Failed to open array at " + bounds::cut(source.array_path) + ": " + e.debug());
  }
}

// The channels one after another in one column of their common type.
NumericData join_channels(const std::vector<std::shared_ptr<const NumericData>>& channels,
                          const std::string& data_type) {
  return with_element(data_type, [&](auto element) {
    using T = decltype(element);
    std::uint64_t total = 0;
    for (const auto& channel : channels) total = zarr::checked_add(total, channel->size(), "the channels' values");
    std::vector<T> joined;
    joined.reserve(static_cast<std::size_t>(total));
    for (const auto& channel : channels) {
      const auto* values = std::get_if<NumericData::Array<T>>(&channel->storage());
      // A memo entry of another type under a channel's key: the array was rewritten in place.
      if (!values) throw Failure("All channels share the array's data type");
      joined.insert(joined.end(), (*values)->begin(), (*values)->end());
    }
    return NumericData(std::move(joined));
  });
}

}  // namespace

OmeZarrRegion ome_zarr_region(const std::vector<std::uint64_t>& array_shape,
                              const OmeDimensionOrder& order,
                              const std::optional<OmeZarrSlice>& slice_x,
                              const std::optional<OmeZarrSlice>& slice_y, std::size_t channels) {
  OmeZarrRegion r;
  r.y_position = checked_position(order.y_position(), 'Y', array_shape);
  r.x_position = checked_position(order.x_position(), 'X', array_shape);
  r.height = array_shape[r.y_position];
  r.width = array_shape[r.x_position];
  std::tie(r.y0, r.y1) = slice_or_whole(slice_y, r.height, "slice_y");
  std::tie(r.x0, r.x1) = slice_or_whole(slice_x, r.width, "slice_x");
  narrow(channels, "the number of channels");
  narrow(r.rows(), "the region's rows (slice_y)");
  narrow(r.columns(), "the region's columns (slice_x)");
  narrow(r.x0, "pixel_offset x (the start of slice_x)");
  if (r.y1 <= r.height) narrow(r.height - r.y1, "pixel_offset y (the rows below slice_y)");
  return r;
}

OmeZarrInnerImage ome_zarr_inner_image(const OmeZarrRegion& r, std::size_t channels) {
  if (r.y1 > r.height) {
    throw Failure("slice_y end (" + std::to_string(r.y1) + ") lies beyond the " +
                  std::to_string(r.height) + " rows of array_shape");
  }
  OmeZarrInnerImage image;
  const std::uint32_t n = narrow(channels, "the number of channels");
  const std::uint32_t rows = narrow(r.rows(), "the region's rows (slice_y)");
  const std::uint32_t columns = narrow(r.columns(), "the region's columns (slice_x)");
  image.pixel_offset = {narrow(r.x0, "pixel_offset x (the start of slice_x)"),
                        narrow(r.height - r.y1, "pixel_offset y (the rows below slice_y)")};
  if (r.y_position < r.x_position) {
    image.dimension_order = DimensionOrder::CYX;
    image.shape = {n, rows, columns};
  } else {
    image.dimension_order = DimensionOrder::CXY;
    image.shape = {n, columns, rows};
  }
  return image;
}

void add_whole_array_position(LayerPickingResult& result, const OmeZarrRegion& region) {
  const auto add = [&](const char* key, const char* array_key, std::uint64_t start) {
    const auto it = result.info.find(key);
    if (it == result.info.end()) return;
    if (const std::optional<std::uint64_t> v = read_unsigned(it->second))
      result.info[array_key] = std::to_string(*v + start);
  };
  add("x", "array_x", region.x0);
  add("y", "array_y", region.y0);
}

async::Task<std::optional<NumericData>> load_within_time_limit(async::Task<NumericData> load,
                                                               const ViewParams& view,
                                                               std::string layer_type) {
  try {
    co_return co_await async::with_timeout(std::move(load), zarr_layers::load_time_limit(view));
  } catch (const zarr::Error& e) {
    if (zarr_bridge::is_timed_out_zarrs_error(e)) co_return std::nullopt;
    throw Failure("Zarrs error during " + layer_type + " prepare: " + e.debug());
  }
}

async::Task<NumericData> load_ome_zarr_tile_data(OmeZarrTileSource source) {
  OmeZarrPlane& plane = source.plane;
  if (source.cache_enabled) {
    plane.store.identity = co_await zarr_numeric_data::store_memo_part(plane.store.name, std::move(plane.store.identity));
  }
  const OmeZarrRegion region = ome_zarr_region(plane.array_shape, plane.array_dimension_order, plane.slice_x,
                                               plane.slice_y, source.c_indices.size());
  // The channels are joined into one column, so their sum is what must fit; refused before the
  // array's metadata is even read.
  const std::string what = "the region of " + std::to_string(region.rows()) + " rows x " +
                           std::to_string(region.columns()) + " columns x " +
                           std::to_string(source.c_indices.size()) + " channels of array " + plane.array_path;
  std::uint64_t elements = 0;
  if (__builtin_mul_overflow(region.rows(), region.columns(), &elements) ||
      __builtin_mul_overflow(elements, std::uint64_t{source.c_indices.size()}, &elements)) {
    throw zarr::Error::retrieval(what + " declares more elements than 64 bits can count");
  }
  zarr_numeric_data::check_read_elements(elements, what);

  const std::shared_ptr<const zarr::Array> array = co_await get_array(plane);
  // The channels are keyed by the metadata they are read with, whether the request gave it or the
  // store did: the same array read either way is the same values.
  plane.array_metadata = array->metadata();
  const std::string data_type = array->data_type().require_v3_name();
  // Refused before any chunk is read, also when there is no channel to read.
  with_element(data_type, [](auto) { return 0; });
  // The axes' positions are checked before any channel is read.
  plane_subset(plane, region);
  if (const auto c = plane.array_dimension_order.position(OmeDim::C)) checked_position(*c, 'C', plane.array_shape);

  std::vector<async::Task<std::shared_ptr<const NumericData>>> loads;
  loads.reserve(source.c_indices.size());
  for (const std::uint32_t c : source.c_indices) {
    loads.push_back(use_memo_for(OmeZarrChannelRead{plane, c}, source.cache_enabled, &load_channel, array));
  }
  // The first failing channel in list order answers for the load; the others still finish, and
  // what they stored in the memo stays there.
  const std::vector<std::shared_ptr<const NumericData>> channels = co_await async::when_all(std::move(loads));
  co_return join_channels(channels, data_type);
}

}  // namespace vorla
