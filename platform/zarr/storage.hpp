#pragma once
// The asynchronous, read-only storage interface of the Zarr reader.
//
// A store maps keys ("a/b/zarr.json", "a/b/c/0/1") to byte values. The reader never touches files
// or the network itself; it asks a store, and the store answers when it can. Absent values are
// answered as "nothing" rather than as an error: a missing chunk reads as the fill value and a
// missing metadata document makes the reader try the other format.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/async/runtime.hpp"
#include "platform/zarr/error.hpp"

namespace vorla::zarr {

// A value read from a store, shared and never modified after it was made.
using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;
inline Bytes make_bytes(std::vector<std::uint8_t> v) {
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(v));
}

using StoreKey = std::string;

// A byte range of one value: from an offset (with a length, or to the end), or the last n bytes.
struct ByteRange {
  enum class Kind { FromStart, Suffix };

  Kind kind = Kind::FromStart;
  std::uint64_t offset = 0;             // FromStart: the first byte
  std::optional<std::uint64_t> length;  // FromStart: the byte count; none reads to the end
  std::uint64_t suffix_length = 0;      // Suffix: the count of bytes at the end

  static ByteRange from_offset(std::uint64_t offset, std::uint64_t length) {
    return {Kind::FromStart, offset, length, 0};
  }
  static ByteRange from_offset_to_end(std::uint64_t offset) { return {Kind::FromStart, offset, std::nullopt, 0}; }
  static ByteRange suffix(std::uint64_t n) { return {Kind::Suffix, 0, std::nullopt, n}; }

  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// The bytes of one range, or why that range could not be read.
using RangeResult = std::variant<Bytes, StorageError>;

// What a store answers for one key: nothing when the key is absent.
using MaybeBytes = std::optional<Bytes>;

class AsyncReadableStore {
 public:
  virtual ~AsyncReadableStore() = default;

  // The whole value, or nothing when the key is absent. A failed read throws `zarr::Error` (kind
  // Storage); any other exception is not the reader's and passes through it unchanged.
  virtual async::Task<MaybeBytes> get(const StoreKey& key) = 0;

  // One result per range, in the order given, or nothing when the key is absent. A range that
  // cannot be read is answered by its own StorageError; the others still answer.
  virtual async::Task<std::optional<std::vector<RangeResult>>> get_partial_many(
      const StoreKey& key, std::vector<ByteRange> ranges) = 0;

  // One range: served through `get_partial_many` unless a store knows better.
  virtual async::Task<std::optional<RangeResult>> get_partial(const StoreKey& key, ByteRange range);

  // The size of the value in bytes, when the store knows it; nothing otherwise.
  virtual async::Task<std::optional<std::uint64_t>> size_key(const StoreKey& key) = 0;

  // Whether the store serves byte ranges itself (otherwise ranges are cut from whole values).
  virtual bool supports_partial_reads() const = 0;
};

using StorePtr = std::shared_ptr<AsyncReadableStore>;

// Cuts `range` out of a whole value (for stores that hold whole values). A range that reaches past
// the end is an error of that range, never a read past the buffer.
RangeResult slice_value(const Bytes& value, const ByteRange& range);

}  // namespace vorla::zarr
