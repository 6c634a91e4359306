#pragma once
// Decompressors and checksums over the system libraries (c-blosc, zstd, zlib, lz4).
//
// Every function reads untrusted bytes: sizes that a stream declares are checked against what the
// caller expects (or against `kMaxDecodedBytes`) before anything is allocated, and every failure
// throws a codec error of the reader, never reads or writes out of bounds.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorla::zarr {

// The largest decoded chunk the reader accepts when the exact size is not known beforehand.
inline constexpr std::uint64_t kMaxDecodedBytes = std::uint64_t{1} << 31;

using ByteSpan = std::span<const std::uint8_t>;

// What one decode may hold: every buffer a decoder makes is counted before it is made and given
// back when it is freed, so that a stream whose output grows past what is left stops there instead
// of after the allocation. `take` throws, naming what is decoded and the bound.
class DecodeBudget {
 public:
  virtual ~DecodeBudget() = default;
  virtual void take(std::uint64_t bytes) = 0;
  virtual void give(std::uint64_t bytes) = 0;
};

// Counts on `budget` when there is one (decodes outside a store read, such as a shard's index of a
// fixed small size, have none).
inline void take(DecodeBudget* budget, std::uint64_t bytes) {
  if (budget) budget->take(bytes);
}
inline void give(DecodeBudget* budget, std::uint64_t bytes) {
  if (budget) budget->give(bytes);
}

// `expected`, when given, is the exact decoded size; a stream that decodes to another size fails.
// The output is counted on `budget` as it is allocated and grown.
std::vector<std::uint8_t> blosc_decode(ByteSpan in, std::optional<std::uint64_t> expected,
                                       DecodeBudget* budget = nullptr);
std::vector<std::uint8_t> zstd_decode(ByteSpan in, std::optional<std::uint64_t> expected,
                                       DecodeBudget* budget = nullptr);
// zlib format (RFC 1950), gzip format (RFC 1952).
std::vector<std::uint8_t> zlib_decode(ByteSpan in, std::optional<std::uint64_t> expected,
                                       DecodeBudget* budget = nullptr);
std::vector<std::uint8_t> gzip_decode(ByteSpan in, std::optional<std::uint64_t> expected,
                                       DecodeBudget* budget = nullptr);
// An LZ4 block preceded by its decoded size as a 4-byte little-endian integer.
std::vector<std::uint8_t> lz4_sized_block_decode(ByteSpan in, std::optional<std::uint64_t> expected,
                                       DecodeBudget* budget = nullptr);

// CRC-32C (Castagnoli).
std::uint32_t crc32c(ByteSpan data);

}  // namespace vorla::zarr
