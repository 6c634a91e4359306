/*
 * Loads a whole Zarr array into a typed column, and builds the identity that keeps columns from
 * different sources apart in the memo. A direct load opens the array, checks its element count,
 * maps its data type to an `Element` and retrieves with the matching C++ type. The memoised
 * overloads wrap the same load in a `ColumnRead`, whose `StoreRef` carries the identity made by
 * `store_memo_part`.
 */
#include "zarr/zarr_numeric_data.hpp"

#include <cstdint>
#include <utility>

#include "core/params.hpp"
#include "platform/failure.hpp"
#include "platform/zarr/array.hpp"
#include "platform/zarr/error.hpp"
#include "platform/zarr/subset.hpp"

namespace vorla::zarr_numeric_data {
namespace {

enum class Element { U8, U16, U32, U64, I8, I16, I32, I64, F32, F64 };

// Matches exact Zarr v3 names; any other type, such as bool, ends in the `Failure` below.
Element element_of(const std::string& v3_name) {
  if (v3_name == "uint8") return Element::U8;
  if (v3_name == "uint16") return Element::U16;
  if (v3_name == "uint32") return Element::U32;
  if (v3_name == "uint64") return Element::U64;
  if (v3_name == "int8") return Element::I8;
  if (v3_name == "int16") return Element::I16;
  if (v3_name == "int32") return Element::I32;
  if (v3_name == "int64") return Element::I64;
  if (v3_name == "float32") return Element::F32;
  if (v3_name == "float64") return Element::F64;
  throw Failure("Unsupported zarr data type for point coordinates: " + v3_name);
}

// `T` must be the array's own element type, which the switch in `load_arr_as_numeric_data`
// ensures. `array` is a reference into that caller's frame, which stays alive because the caller
// awaits this task.
template <class T>
async::Task<NumericData> retrieve(const zarr::Array& array, zarr::ArraySubset subset) {
  auto values = co_await array.retrieve_array_subset_elements<T>(std::move(subset));
  co_return NumericData(std::move(values));
}

async::Task<zarr::Array> open_array(zarr::StorePtr store, std::string path) {
  try {
    // Awaited inside the try so that an error raised while opening is caught and converted here.
    co_return co_await zarr::Array::open(std::move(store), std::move(path));
  } catch (const zarr::Error& e) {
    // Not a retrieval error: callers must not treat it as one (see the header).
    throw Failure(e.what());
  }
}

}  // namespace

// The limit is inclusive: exactly `kMaxReadElements` elements pass, and one more throws.
void check_read_elements(std::uint64_t elements, const std::string& what) {
  if (elements <= kMaxReadElements) return;
  throw zarr::Error::retrieval(what + " declares " + std::to_string(elements) +
                               " elements, more than a read from a store may hold (" +
                               std::to_string(kMaxReadElements) + ", the largest data texture: " +
                               std::to_string(gpu::kDefaultMaxTextureSide) + "x" +
                               std::to_string(gpu::kDefaultMaxTextureSide) + ")");
}

// Path "x" with shape 3 by 4 gives "array x of shape [3, 4]"; a zero-dimensional array gives "[]".
std::string describe_array(const std::string& path, const std::vector<std::uint64_t>& shape) {
  std::string out = "array " + path + " of shape [";
  for (std::size_t i = 0; i < shape.size(); ++i) out += (i ? ", " : "") + std::to_string(shape[i]);
  return out + "]";
}

async::Task<NumericData> load_arr_as_numeric_data(zarr::StorePtr store, std::string path) {
  // `path` is copied rather than moved, since the size check below still needs it for its message.
  const zarr::Array array = co_await open_array(std::move(store), path);
  zarr::ArraySubset whole = zarr::ArraySubset::whole(array.shape());
  // Uses only the shape from the metadata. It runs before the data type is looked at, so an array
  // that is both too large and of an unsupported type is reported as a retrieval error.
  check_read_elements(whole.num_elements(), describe_array(path, array.shape()));
  const Element element = element_of(array.data_type().require_v3_name());
  switch (element) {
    case Element::U8: co_return co_await retrieve<std::uint8_t>(array, std::move(whole));
    case Element::U16: co_return co_await retrieve<std::uint16_t>(array, std::move(whole));
    case Element::U32: co_return co_await retrieve<std::uint32_t>(array, std::move(whole));
    case Element::U64: co_return co_await retrieve<std::uint64_t>(array, std::move(whole));
    case Element::I8: co_return co_await retrieve<std::int8_t>(array, std::move(whole));
    case Element::I16: co_return co_await retrieve<std::int16_t>(array, std::move(whole));
    case Element::I32: co_return co_await retrieve<std::int32_t>(array, std::move(whole));
    case Element::I64: co_return co_await retrieve<std::int64_t>(array, std::move(whole));
    case Element::F32: co_return co_await retrieve<float>(array, std::move(whole));
    case Element::F64: co_return co_await retrieve<double>(array, std::move(whole));
  }
  // Each enumerator returns above and `element_of` throws on unknown names, so this only closes
  // the path after the switch.
  throw Failure("Unsupported zarr data type for point coordinates: " + array.data_type().display_name());
}

// Gives none both when the view has no `stores` and when the name is not among them.
std::optional<std::string> store_description(const ViewParams& view, const std::string& store_name) {
  if (!view.stores) return std::nullopt;
  const auto it = view.stores->find(store_name);
  if (it == view.stores->end()) return std::nullopt;
  return serialize(it->second).dump();
}

// The result has a value even without a description; it is then the source key alone.
async::Task<std::optional<std::string>> store_memo_part(std::string store_name,
                                                        std::optional<std::string> description) {
  const std::string source = co_await store_source(std::move(store_name));
  co_return source_key(source) + description.value_or("");
}

// `view` is held by reference, so it must outlive the task. The description is taken before
// `store_name` is moved into the other overload, which asks the host.
async::Task<std::optional<std::string>> store_memo_part(const ViewParams& view, std::string store_name) {
  std::optional<std::string> description = store_description(view, store_name);
  if (!view.cache_enabled) co_return description;
  co_return co_await store_memo_part(std::move(store_name), std::move(description));
}

async::Task<StoreRef> store_ref(const ViewParams& view, zarr::StorePtr store, std::string store_name) {
  // Passes a copy of `store_name`, because the next line moves the original into the result.
  std::optional<std::string> identity = co_await store_memo_part(view, store_name);
  co_return StoreRef{std::move(store), std::move(store_name), std::move(identity)};
}

namespace {

// A plain function that returns the loader's task. The loader takes the store and path by value,
// so the task does not depend on `read` staying alive.
async::Task<NumericData> load_column(const ColumnRead& read) {
  return load_arr_as_numeric_data(read.store.store, read.path);
}

}  // namespace

async::Task<std::shared_ptr<const NumericData>> load_arr_as_numeric_data_memoized(ColumnRead read, bool cache) {
  return use_memo_for(std::move(read), cache, &load_column);
}

// `description` becomes the `StoreRef` identity as given. If it is left out, the store's part of
// the key rests on `store_name` alone, so one name must not stand for two sources.
async::Task<std::shared_ptr<const NumericData>> load_arr_as_numeric_data_memoized(
    zarr::StorePtr store, std::string store_name, std::string path, bool cache,
    std::optional<std::string> description) {
  return load_arr_as_numeric_data_memoized(
      ColumnRead{{std::move(store), std::move(store_name), std::move(description)}, std::move(path)}, cache);
}

}  // namespace vorla::zarr_numeric_data
