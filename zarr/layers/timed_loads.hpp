#pragma once
// What the store-backed table layers share about their loads: the view's time limit, and a join
// of loads that each run under that limit, stop together as soon as one limit passes, and keep
// every store error until they are judged in the loads' order (a store time-out is a quiet
// give-up, anything else ends the call).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "core/cache.hpp"
#include "core/render_traits.hpp"
#include "core/zarr.hpp"
#include "platform/async/runtime.hpp"
#include "platform/failure.hpp"
#include "platform/zarr/array.hpp"
#include "platform/zarr/error.hpp"
#include "zarr/zarr_numeric_data.hpp"

namespace vorla::zarr_layers {

// The view's `timeout` (milliseconds); a day when the request sets none.
inline std::chrono::steady_clock::duration load_time_limit(const ViewParams& view) {
  if (view.timeout) return std::chrono::milliseconds(*view.timeout);
  return std::chrono::seconds(86400);
}

// A finished load: its value, or the store error that its data could not be retrieved with.
template <class T>
using Loaded = std::variant<T, zarr::Error>;

// Thrown out of a join when one load's limit passed: the join's other loads are dropped.
struct LimitPassed {};

namespace detail {
template <class T>
async::Task<Loaded<T>> keep_store_error(async::Task<T> load) {
  try {
    co_return Loaded<T>(std::in_place_index<0>, co_await std::move(load));
  } catch (const zarr::Error& e) {
    co_return Loaded<T>(std::in_place_index<1>, e);
  }
}
}  // namespace detail

// `load` under its own limit, counted from now. A load that finishes without waiting (a memo hit)
// wins even against a limit of zero.
template <class T>
async::Task<Loaded<T>> timed_load(async::Task<T> load, std::chrono::steady_clock::duration limit) {
  auto done = co_await async::with_timeout(detail::keep_store_error(std::move(load)), limit);
  if (!done) throw LimitPassed{};
  co_return std::move(*done);
}

// Whether a kept error means the store was too slow (a give-up) rather than a failure.
inline bool is_store_time_out(const zarr::Error& error) { return zarr_bridge::is_timed_out_zarrs_error(error); }

// The message of a store error that is no time-out, for the layer type `layer_type`.
inline std::string prepare_error_message(const std::string& layer_type, const zarr::Error& error) {
  return "Zarrs error during " + layer_type + " prepare: " + error.debug();
}

// `loads` together, each under `limit` counted from now; nothing when one limit passed, and the
// others are then dropped.
template <class... T>
async::Task<std::optional<std::tuple<Loaded<T>...>>> join_timed_loads(std::chrono::steady_clock::duration limit,
                                                                      async::Task<T>... loads) {
  try {
    co_return co_await async::when_all_fail_fast(timed_load(std::move(loads), limit)...);
  } catch (const LimitPassed&) {
    co_return std::nullopt;
  }
}

// Judges the kept store errors of a join in the order of its loads, so that the first one decides
// what the layer reports: true when it is a time-out (the layer gives up and keeps what it had),
// false when there is none; any other error ends the call with `layer_type`'s prepare message.
template <class... T>
bool gives_up_on_store_error(const std::tuple<Loaded<T>...>& loaded, const std::string& layer_type) {
  const zarr::Error* first = nullptr;
  std::apply([&first](const Loaded<T>&... each) { ((first = first ? first : std::get_if<zarr::Error>(&each)), ...); },
             loaded);
  if (!first) return false;
  if (is_store_time_out(*first)) return true;
  throw Failure(prepare_error_message(layer_type, *first));
}

// That an array's chunks fit what the process's reads may hold, found from its metadata. Memoized
// like the values read from the array, so that a request served from the memo fetches nothing.
struct ArrayChunksChecked {
  static constexpr std::string_view kMemoKind = "array_chunks_checked";
  zarr_numeric_data::StoreRef store;
  std::string path;
};

// Nothing (and nothing memoized) for an array that cannot be opened: its load reports that.
inline async::Task<std::optional<std::vector<std::uint8_t>>> check_array_chunks(const ArrayChunksChecked& record,
                                                                                const std::string& layer_type) {
  std::optional<zarr::Array> array;
  try {
    array = co_await zarr::Array::open(record.store.store, record.path);
  } catch (const zarr::Error&) {
    co_return std::nullopt;
  }
  try {
    array->check_decoded_chunk_size();
  } catch (const zarr::Error& e) {
    throw Failure(prepare_error_message(layer_type, e));
  }
  co_return std::vector<std::uint8_t>{};
}

// Refuses, from their metadata, any of the arrays a layer reads whose chunks the process's reads
// could not hold, before a chunk of any of them is fetched or decoded: the layer's loads run
// together, and one refused from its metadata would otherwise end the call only after the others
// were read. An array that cannot be opened is left to its load to report. False when `limit`
// passed first (the layer gives up, as when a load is too slow).
inline async::Task<bool> check_arrays_from_metadata(zarr_numeric_data::StoreRef store, std::vector<std::string> paths,
                                                     std::chrono::steady_clock::duration limit,
                                                     std::string layer_type, bool cache_enabled) {
  auto check = [](zarr_numeric_data::StoreRef store, std::vector<std::string> paths, std::string layer_type,
                  bool cache_enabled) -> async::Task<void> {
    for (const std::string& path : paths) {
      // Named, not built in the call: g++ 12 destroys a temporary made inside a co_await
      // expression twice.
      ArrayChunksChecked record{store, path};
      co_await use_memo_for(std::move(record), cache_enabled, &check_array_chunks, layer_type);
    }
  };
  co_return co_await async::with_timeout(
      check(std::move(store), std::move(paths), std::move(layer_type), cache_enabled), limit);
}

// An array that cannot be opened is not a store error that a layer could give up on: it ends the
// call with the reader's text.
inline async::Task<zarr::Array> open_or_fail(zarr::StorePtr store, std::string path) {
  try {
    co_return co_await zarr::Array::open(std::move(store), std::move(path));
  } catch (const zarr::Error& e) {
    throw Failure(e.what());
  }
}

// An array to be read whole into one column: opened as by `open_or_fail`, and refused before any
// of its chunks is read when it declares more elements than a column may hold.
inline async::Task<zarr::Array> open_whole_column(zarr::StorePtr store, std::string path) {
  zarr::Array array = co_await open_or_fail(std::move(store), path);
  zarr_numeric_data::check_read_elements(zarr::ArraySubset::whole(array.shape()).num_elements(),
                                         zarr_numeric_data::describe_array(path, array.shape()));
  co_return array;
}

// The colour array the point layers require: the call ends with "Color key" when the request names
// none. Checked before any load starts, so that a store failing at the same time cannot race it for
// the call's message.
inline std::string required_color_key(const std::optional<std::string>& color_key) {
  if (!color_key) throw Failure("Color key");
  return *color_key;
}

// The colour codes of the point layers: an int64 array of which the palette reads the low 32 bits
// of each value.
inline async::Task<std::vector<std::int32_t>> load_color_codes(zarr::StorePtr store, std::string color_key) {
  const zarr::Array array = co_await open_whole_column(std::move(store), std::move(color_key));
  const std::vector<std::int64_t> wide = co_await array.retrieve_all<std::int64_t>();
  std::vector<std::int32_t> codes(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    codes[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(wide[i])));
  }
  co_return codes;
}

// What the colour codes are read from.
struct ColorCodesRead {
  static constexpr std::string_view kMemoKind = "color_codes";
  zarr_numeric_data::StoreRef store;
  std::string path;
};

inline async::Task<std::vector<std::int32_t>> read_color_codes(const ColorCodesRead& read) {
  return load_color_codes(read.store.store, read.path);
}

}  // namespace vorla::zarr_layers
