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

std::string debug_form(const std::optional<OmeZarrSlice>& slice) {
  if (!slice) return "None";
  return "Some((" + std::to_string(slice->first) + ", " + std::to_string(slice->second) + "))";
}
std::string debug_form(const std::optional<std::uint64_t>& index) {
  return index ? "Some(" + std::to_string(*index) + ")" : "None";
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

async::Task<NumericData> load_channel(std::shared_ptr<const zarr::Array> array, zarr::ArraySubset subset,
                                      std::string data_type) {
  return with_element(data_type, [&](auto element) {
    return retrieve_channel<decltype(element)>(std::move(array), std::move(subset));
  });
}

async::Task<std::shared_ptr<const zarr::Array>> get_array(const OmeZarrTileSource& source) {
  if (source.array_metadata) {
    try {
      co_return std::make_shared<const zarr::Array>(
          zarr::Array::create(source.store, source.array_path, *source.array_metadata));
    } catch (const zarr::Error& e) {
      // A plain failure: an array that cannot be built is never a read to give up on.
      throw Failure("Failed to create array at " + source.array_path + ": " + e.debug());
    }
  }
  try {
    co_return std::make_shared<const zarr::Array>(co_await zarr::Array::open(source.store, source.array_path));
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

std::optional<std::string> ome_zarr_store_description(const ViewParams& view, const std::string& store_name) {
  return zarr_numeric_data::store_description(view, store_name);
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

MemoKey ome_zarr_channel_memo_key(const OmeZarrTileSource& s, std::uint32_t c_index) {
  MemoKey key{s.store_name,
              s.array_path,
              "slice_x_" + debug_form(s.slice_x),
              "slice_y_" + debug_form(s.slice_y),
              "z_" + debug_form(s.target_z),
              "t_" + debug_form(s.target_t),
              "c_" + std::to_string(c_index)};
  if (s.store_description) key.push_back(*s.store_description);
  return key;
}

async::Task<NumericData> load_ome_zarr_tile_data(OmeZarrTileSource source) {
  if (source.cache_enabled) {
    source.store_description =
        co_await zarr_numeric_data::store_memo_part(source.store_name, std::move(source.store_description));
  }
  const OmeDimensionOrder& order = source.array_dimension_order;
  const OmeZarrRegion region =
      ome_zarr_region(source.array_shape, order, source.slice_x, source.slice_y, source.c_indices.size());
  // The channels are joined into one column, so their sum is what must fit; refused before the
  // array's metadata is even read.
  const std::string what = "the region of " + std::to_string(region.rows()) + " rows x " +
                           std::to_string(region.columns()) + " columns x " +
                           std::to_string(source.c_indices.size()) + " channels of array " + source.array_path;
  std::uint64_t elements = 0;
  if (__builtin_mul_overflow(region.rows(), region.columns(), &elements) ||
      __builtin_mul_overflow(elements, std::uint64_t{source.c_indices.size()}, &elements)) {
    throw zarr::Error::retrieval(what + " declares more elements than 64 bits can count");
  }
  zarr_numeric_data::check_read_elements(elements, what);

  const std::shared_ptr<const zarr::Array> array = co_await get_array(source);
  const std::string data_type = array->data_type().require_v3_name();
  // Refused before any chunk is read, also when there is no channel to read.
  with_element(data_type, [](auto) { return 0; });

  // Every dimension whole, then the region, the plane of Z and T, and each channel's plane of C.
  zarr::ArraySubset plane{std::vector<std::uint64_t>(source.array_shape.size(), 0), source.array_shape};
  plane.start[region.y_position] = region.y0;
  plane.shape[region.y_position] = region.rows();
  plane.start[region.x_position] = region.x0;
  plane.shape[region.x_position] = region.columns();
  const auto pin = [&](OmeDim dim, char letter, std::uint64_t index) {
    if (const auto p = order.position(dim)) {
      checked_position(*p, letter, source.array_shape);
      plane.start[*p] = index;
      plane.shape[*p] = 1;
    }
  };
  pin(OmeDim::Z, 'Z', source.target_z.value_or(0));
  pin(OmeDim::T, 'T', source.target_t.value_or(0));
  const std::optional<std::size_t> c_position = order.position(OmeDim::C);
  if (c_position) checked_position(*c_position, 'C', source.array_shape);

  std::vector<async::Task<std::shared_ptr<const NumericData>>> loads;
  loads.reserve(source.c_indices.size());
  for (const std::uint32_t c : source.c_indices) {
    zarr::ArraySubset subset = plane;
    if (c_position) {
      subset.start[*c_position] = c;
      subset.shape[*c_position] = 1;
    }
    loads.push_back(use_memo_numeric_data(ome_zarr_channel_memo_key(source, c), source.cache_enabled,
                                          load_channel(array, std::move(subset), data_type)));
  }
  // The first failing channel in list order answers for the load; the others still finish, and
  // what they stored in the memo stays there.
  const std::vector<std::shared_ptr<const NumericData>> channels = co_await async::when_all(std::move(loads));
  co_return join_channels(channels, data_type);
}

}  // namespace vorla
