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

// `expected`, when given, is the exact decoded size; a stream that decodes to another size fails.
std::vector<std::uint8_t> blosc_decode(ByteSpan in, std::optional<std::uint64_t> expected);
std::vector<std::uint8_t> zstd_decode(ByteSpan in, std::optional<std::uint64_t> expected);
// zlib format (RFC 1950), gzip format (RFC 1952).
std::vector<std::uint8_t> zlib_decode(ByteSpan in, std::optional<std::uint64_t> expected);
std::vector<std::uint8_t> gzip_decode(ByteSpan in, std::optional<std::uint64_t> expected);
// An LZ4 block preceded by its decoded size as a 4-byte little-endian integer.
std::vector<std::uint8_t> lz4_sized_block_decode(ByteSpan in, std::optional<std::uint64_t> expected);

// CRC-32C (Castagnoli).
std::uint32_t crc32c(ByteSpan data);

}  // namespace vorla::zarr
