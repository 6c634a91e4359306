#pragma once
// The codec pipeline of a chunk: array-to-array codecs (transpose), one array-to-bytes codec
// (bytes, vlen-utf8, sharding_indexed) and bytes-to-bytes codecs (compressors, checksums), decoded
// in reverse order. Version 2 metadata (order, filters, compressor) is mapped onto the same chain.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/zarr/compression.hpp"
#include "platform/zarr/data_type.hpp"
#include "platform/zarr/error.hpp"
#include "platform/zarr/metadata.hpp"

namespace vorla::zarr {

// What a chunk holds once decoded: its shape, element type and the value of absent elements.
struct ChunkRepresentation {
  std::vector<std::uint64_t> shape;
  DataType data_type;
  FillValue fill_value;

  // Product of the shape; throws a codec error when it overflows.
  std::uint64_t num_elements() const;
  // Bytes of the decoded elements of a fixed-size type (checked).
  std::uint64_t num_bytes() const;
};

// A decoded array: elements in C order, fixed-size ones in the machine's byte order.
struct ArrayBuffer {
  std::vector<std::uint8_t> bytes;     // fixed-size types
  std::vector<std::string> strings;    // variable-length text
};

// A buffer of `rep.shape` elements all equal to the fill value, counted on `budget`.
ArrayBuffer filled_buffer(const ChunkRepresentation& rep, DecodeBudget* budget = nullptr);

// The bytes a decoded buffer holds, as its decode counted them.
std::uint64_t held_bytes(const ArrayBuffer& buffer);

[[noreturn]] void codec_failure(const std::string& text);

class ArrayToArrayCodec {
 public:
  virtual ~ArrayToArrayCodec() = default;
  virtual ChunkRepresentation encoded_representation(const ChunkRepresentation& decoded) const = 0;
  virtual ArrayBuffer decode(ArrayBuffer encoded, const ChunkRepresentation& decoded, DecodeBudget* budget) const = 0;
};

class ArrayToBytesCodec {
 public:
  virtual ~ArrayToBytesCodec() = default;
  virtual ArrayBuffer decode(ByteSpan bytes, const ChunkRepresentation& rep, DecodeBudget* budget) const = 0;
  // Decodes bytes that the previous step made and hands over: a codec that keeps them as they are
  // takes them instead of a copy.
  virtual ArrayBuffer decode_owned(std::vector<std::uint8_t> bytes, const ChunkRepresentation& rep,
                                   DecodeBudget* budget) const {
    ArrayBuffer out = decode(bytes, rep, budget);
    give(budget, bytes.capacity());
    return out;
  }
  // The exact encoded size, for codecs whose output size depends on the shape alone.
  virtual std::optional<std::uint64_t> encoded_size(const ChunkRepresentation&) const { return std::nullopt; }
};

class BytesToBytesCodec {
 public:
  virtual ~BytesToBytesCodec() = default;
  // `decoded_size`, when known, is the exact size the codec must produce.
  virtual std::vector<std::uint8_t> decode(ByteSpan bytes, std::optional<std::uint64_t> decoded_size,
                                           DecodeBudget* budget) const = 0;
  virtual std::optional<std::uint64_t> encoded_size(std::optional<std::uint64_t>) const { return std::nullopt; }
};

class ShardingCodec;

class CodecChain {
 public:
  CodecChain() = default;
  CodecChain(CodecChain&&) noexcept = default;
  CodecChain& operator=(CodecChain&&) noexcept = default;
  ~CodecChain();

  // Builds the chain of a version 3 array whose chunks have `chunk_shape`. Throws Failure naming
  // the codec or configuration that the reader does not support.
  static CodecChain from_v3(const Json& codecs, const DataType& type, const std::vector<std::uint64_t>& chunk_shape);
  static CodecChain from_v2(const ArrayMetadataV2& meta, const DataType& type);

  // Decodes one stored chunk into `rep.shape` elements; throws a codec error for bad bytes. Every
  // buffer a step makes is counted on `budget` while it is held, the answer's too (the caller
  // gives it back when it frees it; see held_bytes).
  ArrayBuffer decode(ByteSpan bytes, const ChunkRepresentation& rep, DecodeBudget* budget = nullptr) const;
  std::optional<std::uint64_t> encoded_size(const ChunkRepresentation& rep) const;

  // The sharding codec when it is the whole chain, so that a shard can be read by byte ranges.
  const ShardingCodec* sharding_only() const;

 private:
  std::vector<std::unique_ptr<ArrayToArrayCodec>> array_to_array_;
  std::unique_ptr<ArrayToBytesCodec> array_to_bytes_;
  std::vector<std::unique_ptr<BytesToBytesCodec>> bytes_to_bytes_;
};

}  // namespace vorla::zarr
