#pragma once
// One whole Zarr array of a store as a typed numeric column, read directly or through the
// per-thread numeric-data memo.
//
// Two kinds of failure are kept apart on purpose: a store-backed layer gives up quietly on a slow
// store and loudly on everything else, so it must be able to inspect a failed chunk read. Reading
// the data therefore throws the reader's `zarr::Error` unchanged, while an array that cannot be
// opened, or whose data type is not numeric, ends the call with a plain `Failure` that no layer
// mistakes for a read it could give up on.
#include <memory>
#include <optional>
#include <string>

#include "core/cache.hpp"
#include "core/numeric_data.hpp"
#include "core/render_traits.hpp"
#include "platform/async/runtime.hpp"
#include "platform/zarr/storage.hpp"

namespace vorla::zarr_numeric_data {

inline constexpr const char* kMemoKind = "zarr_numeric_data_arr";

// Every element of the array at `path`, row-major, in the array's own element type. Throws
// `zarr::Error` when the data cannot be retrieved; `Failure` when the array cannot be opened or its
// data type is not one of the ten numeric types.
async::Task<NumericData> load_arr_as_numeric_data(zarr::StorePtr store, std::string path);

// The request's description of `store_name` as compact JSON, when the view's `stores` has it: a
// name re-bound to other data between calls must not be served the old values from the memo.
std::optional<std::string> store_description(const ViewParams& view, const std::string& store_name);

// `key` followed by the store description when there is one: every memo key of data read from a
// store ends so.
MemoKey described(MemoKey key, const std::optional<std::string>& description);

// ["zarr_numeric_data_arr", store name, path], followed by the store description when there is one.
MemoKey memo_key(const std::string& store_name, const std::string& path,
                 const std::optional<std::string>& description);

// The same column through the memo when `cache` is set (no store read on a hit); failed loads
// store nothing.
async::Task<std::shared_ptr<const NumericData>> load_arr_as_numeric_data_memoized(
    zarr::StorePtr store, std::string store_name, std::string path, bool cache,
    std::optional<std::string> description = std::nullopt);

}  // namespace vorla::zarr_numeric_data
