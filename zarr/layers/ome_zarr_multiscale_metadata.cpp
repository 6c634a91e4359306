/*
 * Turns the OME-NGFF metadata of a zarr group into the per-level lists from which a multiscale
 * layer picks its level and tiles. Layers enter through the memo step at the end, whose loader
 * reads the group's attributes first and then opens the level arrays one at a time. The X and Y
 * positions found from the axes index everything read after them. Bad metadata throws and ends the
 * call, whereas running out of time gives null.
 */
#include "zarr/layers/ome_zarr_multiscale_metadata.hpp"
#include "zarr/layers/timed_loads.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "core/numeric_data.hpp"
#include "platform/failure.hpp"
#include "platform/ngff/metadata.hpp"
#include "platform/read/error.hpp"
#include "platform/zarr/array.hpp"
#include "platform/zarr/error.hpp"
#include "platform/zarr/group.hpp"
#include "zarr/layers/ome_zarr_tile_data.hpp"
#include "zarr/zarr_numeric_data.hpp"

namespace vorla {
namespace {

template <class T>
const T& at(const std::vector<T>& list, std::size_t index) {
  // Positions come from the axes list but are also used on shapes and scales, which may be
  // shorter: Y at position 3 in a two-entry shape throws here instead of reading past the end.
  if (index >= list.size()) throw_index_out_of_bounds(list.size(), index);
  return list[index];
}

// The tiling works in 32-bit sizes; a level too large for them is refused rather than wrapped.
std::uint32_t narrow_size(std::uint64_t value, const char* what, std::size_t level) {
  // 4294967295 still passes; 4294967296 would become 0 in the cast below.
  if (value > std::numeric_limits<std::uint32_t>::max())
    throw Failure("OME-Zarr level " + std::to_string(level) + " " + what + " " + std::to_string(value) +
                  " does not fit in 32 bits");
  return static_cast<std::uint32_t>(value);
}

// One metre factor per axis: coefficient x 10^exponent of its unit; micrometres without a unit.
std::pair<double, std::int32_t> unit_factor(const ngff::Axis& axis, const char* axis_name) {
  if (!axis.unit) return {1.0, -6};
  // A unit that is not a known space unit is an error. Falling back to micrometres here would
  // place the image at a wrong size without a word.
  if (const auto unit = axis_unit_space_from_name(*axis.unit))
    return axis_unit_space_to_coefficient_and_exponent(*unit);
  throw Failure(std::string("Expected space unit for ") + axis_name + " axis, got non-space unit: " +
                read::debug_quote(*axis.unit));
}

OmeDimensionOrder axis_order(const std::vector<ngff::Axis>& axes) {
  // Only the first character of a name counts: "time" and "t" are the same axis.
  std::string letters;
  for (const auto& axis : axes) {
    if (axis.name.empty()) {
      // The placeholder keeps one character per axis, so a nameless axis is not dropped from the
      // order and the axes after it do not shift.
      letters += '?';
      continue;
    }
    // The whole first character, so that a name starting outside ASCII is named in the message.
    std::size_t n = 1;
    // Where plain char is signed, bytes from 0x80 up are negative and would fail the comparisons
    // below. In UTF-8 the first byte tells the length: 0xC3 starts two bytes, 0xE2 three and 0xF0
    // four.
    const auto lead = static_cast<unsigned char>(axis.name[0]);
    if (lead >= 0xF0) n = 4;
    else if (lead >= 0xE0) n = 3;
    else if (lead >= 0xC0) n = 2;
    letters += axis.name.substr(0, n);
  }
  OmeDimensionOrderParsed parsed = OmeDimensionOrder::try_from(letters);
  if (!parsed.order)
    throw Failure("Invalid OME-Zarr dimension order '" + letters + "': " + parsed.error);
  return std::move(*parsed.order);
}

// The last inline scale of a dataset, at the X and Y positions; 1 where there is none.
std::pair<double, double> dataset_scale(const ngff::Dataset& dataset, std::size_t px, std::size_t py) {
  double sx = 1.0, sy = 1.0;
  for (const auto& t : dataset.coordinate_transformations) {
    // Other kinds of transformation, and scales without inline values, leave the pair as it was.
    // With axes t, c, z, y, x, px is 4 and py is 3, so the values 1, 1, 2, 0.25, 0.5 give sx 0.5
    // and sy 0.25.
    if (t.kind != ngff::CoordinateTransformation::Kind::Scale || !t.values) continue;
    sx = static_cast<double>(at(*t.values, px));
    sy = static_cast<double>(at(*t.values, py));
  }
  return {sx, sy};
}

async::Task<zarr::Group> open_group(zarr::StorePtr store, std::string path) {
  try {
    // Awaited inside the try, so that an error raised while the read runs is caught here and gains
    // its context.
    co_return co_await zarr::Group::open(std::move(store), std::move(path));
  } catch (const zarr::Error& e) {
    throw Failure(std::string("Failed to open zarr group for OME-Zarr metadata: ") + e.what());
  }
}

async::Task<zarr::Array> open_array(zarr::StorePtr store, std::string path) {
  try {
    // `path` is not moved, because the handler below still names it.
    co_return co_await zarr::Array::open(std::move(store), path);
  } catch (const zarr::Error& e) {
    throw Failure("Failed to open array at " + bounds::cut(path) + ": " + e.debug());
  }
}

}  // namespace

std::string multiscale_array_path(const std::string& group_path, const std::string& dataset_path) {
  // The root already ends in the separator: "/" and "0" give "/0", while "/img" and "0" give
  // "/img/0".
  if (group_path == "/") return "/" + dataset_path;
  return group_path + "/" + dataset_path;
}

async::Task<OmeZarrMultiscaleMetadata> load_multiscale_metadata(zarr::StorePtr store,
                                                                std::string group_path,
                                                                std::uint64_t multiscale_index) {
  const zarr::Group group = co_await open_group(store, group_path);
  const auto ome = group.attributes().find("ome");
  if (ome == group.attributes().end()) throw Failure("OME attribute missing");
  ngff::OmeMetadata metadata;
  try {
    metadata = ngff::read_ome_metadata(*ome);
  } catch (const read::Error& e) {
    throw Failure("Failed to parse OME attributes: " + e.display());
  }
  if (!metadata.multiscales) throw Failure("Expected OME-NGFF multiscales metadata");
  // An empty list fails here too, even for the default index 0.
  if (multiscale_index >= metadata.multiscales->size())
    throw_index_out_of_bounds(metadata.multiscales->size(), multiscale_index);
  // A reference into `metadata`, which therefore has to stay alive and unchanged until the loop
  // below has ended.
  const ngff::Multiscale& multiscale = (*metadata.multiscales)[multiscale_index];

  OmeZarrMultiscaleMetadata out;
  out.dimension_order = axis_order(multiscale.axes);
  // These two positions index the axes, scales, shapes and chunk shapes alike, so each of those
  // must list its dimensions in the same order.
  const std::size_t px = out.dimension_order.x_position();
  const std::size_t py = out.dimension_order.y_position();
  // X is judged before Y, so an image whose units are both wrong names X.
  const auto [x_coefficient, x_exponent] = unit_factor(at(multiscale.axes, px), "X");
  const auto [y_coefficient, y_exponent] = unit_factor(at(multiscale.axes, py), "Y");

  // One level after another, in the listed order (finest first, as OME-NGFF requires).
  for (std::size_t k = 0; k < multiscale.datasets.size(); ++k) {
    const ngff::Dataset& dataset = multiscale.datasets[k];
    std::string path = multiscale_array_path(group_path, dataset.path);
    const zarr::Array array = co_await open_array(store, path);
    std::vector<std::uint64_t> shape = array.shape();
    const std::uint64_t height = at(shape, py);
    const std::uint64_t width = at(shape, px);
    std::vector<std::uint64_t> chunk_shape;
    try {
      // One zero per dimension names the chunk at the grid's origin, whose extent then stands for
      // the chunk size of the whole level.
      chunk_shape = array.chunk_shape(std::vector<std::uint64_t>(shape.size(), 0));
    } catch (const zarr::Error& e) {
      throw Failure(std::string("Failed to get chunk shape for origin chunk: ") + e.what());
    }
    const std::uint64_t chunk_height = at(chunk_shape, py);
    const std::uint64_t chunk_width = at(chunk_shape, px);
    const auto [sx, sy] = dataset_scale(dataset, px, py);

    MultiscaleLevel level;
    // Metres per pixel: with no unit the factor is 1 x 10^-6, so a scale of 0.65 gives 6.5e-7.
    level.scale_x = sx * x_coefficient * std::pow(10.0, x_exponent);
    level.scale_y = sy * y_coefficient * std::pow(10.0, y_exponent);
    level.height = narrow_size(height, "height", k);
    level.width = narrow_size(width, "width", k);
    level.chunk_height = narrow_size(chunk_height, "chunk height", k);
    level.chunk_width = narrow_size(chunk_width, "chunk width", k);
    // The lists grow together once the level has passed its checks, so entry k of each describes
    // dataset k. A per-level list added to the struct must be filled here as well.
    out.levels.push_back(level);
    out.paths.push_back(std::move(path));
    out.shapes.push_back(std::move(shape));
    out.chunk_shapes.push_back(std::move(chunk_shape));
    out.array_metadatas.push_back(array.metadata());
  }
  co_return out;
}

std::size_t MemoSize<OmeZarrMultiscaleMetadata>::of(const OmeZarrMultiscaleMetadata& m) {
  std::size_t bytes = sizeof m + m.levels.capacity() * sizeof(MultiscaleLevel) +
                      MemoSize<std::vector<std::string>>::of(m.paths);
  for (const auto& shape : m.shapes) bytes += MemoSize<std::vector<std::uint64_t>>::of(shape);
  for (const auto& shape : m.chunk_shapes) bytes += MemoSize<std::vector<std::uint64_t>>::of(shape);
  // A parsed document takes some times its text; its text is a fair lower bound.
  for (const auto& metadata : m.array_metadatas) bytes += sizeof metadata + 2 * metadata.to_json().dump().size();
  return bytes;
}

namespace {

async::Task<OmeZarrMultiscaleMetadata> read_metadata(const MultiscaleMetadataRead& read) {
  // The load takes its store and path by value, so the task returned here does not depend on
  // `read` staying alive.
  return load_multiscale_metadata(read.store.store, read.group_path, read.multiscale_index);
}

}  // namespace

async::Task<std::shared_ptr<const OmeZarrMultiscaleMetadata>> use_memo_multiscale_metadata(
    std::string_view kind, const ViewParams& view, const std::string& store_name, zarr::StorePtr store,
    std::string group_path, std::uint64_t multiscale_index) {
  MultiscaleMetadataRead read;
  read.layer_kind = std::string(kind);
  read.store = co_await zarr_numeric_data::store_ref(view, std::move(store), store_name);
  read.group_path = std::move(group_path);
  read.multiscale_index = multiscale_index;
  auto loaded = co_await async::with_timeout(use_memo_for(std::move(read), view.cache_enabled, &read_metadata),
                                             zarr_layers::load_time_limit(view));
  // An empty `loaded` means that the time limit passed first. The null makes prepare_pyramid
  // answer 1, which asks for another render; a failure thrown by the load is not turned into null.
  co_return loaded ? std::move(*loaded) : nullptr;
}

}  // namespace vorla
