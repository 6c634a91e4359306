#pragma once
// One whole Zarr array of a store as a typed numeric column, read directly or through the
// per-thread numeric-data memo.
//
// Two kinds of failure are kept apart on purpose: a store-backed layer gives up quietly on a slow
// store and loudly on everything else, so it must be able to inspect a failed chunk read. Reading
// the data therefore throws the reader's `zarr::Error` unchanged, while an array that cannot be
// opened, or whose data type is not numeric, ends the call with a plain `Failure` that no layer
// mistakes for a read it could give up on.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/cache.hpp"
#include "core/gpu/default_limits.hpp"
#include "core/numeric_data.hpp"
#include "core/render_traits.hpp"
#include "platform/async/runtime.hpp"
#include "platform/zarr/storage.hpp"

namespace vorla::zarr_numeric_data {

inline constexpr std::string_view kColumnMemoKind = "zarr_numeric_data_arr";

// The most elements one column or one image region read from a store may hold: what the largest
// data texture holds, which is all the raster path can draw. Every output refuses alike, because
// the sizes come from metadata that a few hundred bytes can make huge: the vector path writes one
// element per value into one document, and pick, brush and extent prepare the same layer. The dot
// plot, which reduces its columns on the CPU, holds up to eight of them and the codes at once, so
// the same bound keeps its memory bounded too.
inline constexpr std::uint64_t kMaxReadElements =
    std::uint64_t{gpu::kDefaultMaxTextureSide} * gpu::kDefaultMaxTextureSide;

// Refuses a read of `elements` elements of `what` (e.g. "array x of shape [9]") past
// `kMaxReadElements`, to be called before any chunk is fetched. A `zarr::Error` of the retrieval
// kind, so that each layer reports it under its own name, as it reports a read that failed.
void check_read_elements(std::uint64_t elements, const std::string& what);

// "array {path} of shape [{shape}]", the `what` of a whole-array read.
std::string describe_array(const std::string& path, const std::vector<std::uint64_t>& shape);

// Every element of the array at `path`, row-major, in the array's own element type. Throws
// `zarr::Error` when the data cannot be retrieved; `Failure` when the array cannot be opened or its
// data type is not one of the ten numeric types.
// Refuses, before any chunk is read, an array of more than `kMaxReadElements` elements.
async::Task<NumericData> load_arr_as_numeric_data(zarr::StorePtr store, std::string path);

// The request's description of `store_name` as compact JSON, when the view's `stores` has it: a
// name re-bound to other data between calls must not be served the old values from the memo.
std::optional<std::string> store_description(const ViewParams& view, const std::string& store_name);

// What memo keys of data read from `store_name` in this call end with: the source the host says
// serves the name to this call (one registration, or one described directory), then the request's
// description when it has one. A name that another call resolves to another source then never
// finds this call's entries. Without `cache_enabled` the keys are not used, and the host is not
// asked: the description alone.
async::Task<std::optional<std::string>> store_memo_part(const ViewParams& view, std::string store_name);
// The same from the name and its description, asking the host.
async::Task<std::optional<std::string>> store_memo_part(std::string store_name,
                                                        std::optional<std::string> description);

// A store as memo records hold it: the store a loader reads, and what tells its data apart in keys
// (the request's name for it, then the source and description `store_memo_part` gives). Keys
// write the name and the identity; the store object stands for the data they name.
struct StoreRef {
  zarr::StorePtr store;
  std::string name;
  std::optional<std::string> identity;
};

// The reference to `store_name`'s store for this call (the host is asked for its source only with
// `cache_enabled`, as by `store_memo_part`).
async::Task<StoreRef> store_ref(const ViewParams& view, zarr::StorePtr store, std::string store_name);

// One whole array as a numeric column.
struct ColumnRead {
  static constexpr std::string_view kMemoKind = kColumnMemoKind;
  StoreRef store;
  std::string path;
};

// The same column through the memo when `cache` is set (no store read on a hit); failed loads
// store nothing.
async::Task<std::shared_ptr<const NumericData>> load_arr_as_numeric_data_memoized(ColumnRead read, bool cache);
// The same from the store's parts (`description`: what `store_memo_part` gave).
async::Task<std::shared_ptr<const NumericData>> load_arr_as_numeric_data_memoized(
    zarr::StorePtr store, std::string store_name, std::string path, bool cache,
    std::optional<std::string> description = std::nullopt);

}  // namespace vorla::zarr_numeric_data

template <>
struct vorla::memo::KeyForm<vorla::zarr_numeric_data::StoreRef> {
  static void write(KeyWriter& w, const zarr_numeric_data::StoreRef& s) {
    memo::write(w, s.name);
    memo::write(w, s.identity);
  }
};

namespace vorla::zarr_numeric_data {
}  // namespace vorla::zarr_numeric_data
