#pragma once
// The sharding_indexed codec: a shard holds many inner chunks, each encoded with the inner codecs,
// and an index of (offset, byte count) pairs at its end or its start. Readers that can ask for
// byte ranges fetch the index, then only the inner chunks they need.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/zarr/codec.hpp"

namespace vorla::zarr {

// Both numbers of an index entry hold this for an inner chunk that was never written.
inline constexpr std::uint64_t kEmptyInnerChunk = UINT64_MAX;

class ShardingCodec : public ArrayToBytesCodec {
 public:
  // `shard_shape` is the chunk shape of the level that holds the shards.
  static std::unique_ptr<ShardingCodec> from_v3(const Json& configuration, const DataType& type,
                                                const std::vector<std::uint64_t>& shard_shape);

  ArrayBuffer decode(ByteSpan bytes, const ChunkRepresentation& rep, DecodeBudget* budget) const override;

  const std::vector<std::uint64_t>& inner_chunk_shape() const { return inner_shape_; }
  const std::vector<std::uint64_t>& chunks_per_shard() const { return per_shard_; }
  std::uint64_t inner_chunk_count() const { return inner_count_; }
  bool index_at_end() const { return index_at_end_; }
  // The encoded size of the index in bytes (its codecs are fixed-size by construction).
  std::uint64_t index_encoded_size() const { return index_size_; }
  // Decodes the index into 2 x inner_chunk_count() numbers (offset, byte count per inner chunk,
  // inner chunks in C order). Throws a codec error for a wrong size or a bad checksum.
  std::vector<std::uint64_t> decode_index(ByteSpan bytes) const;
  ChunkRepresentation inner_representation(const ChunkRepresentation& shard) const;
  const CodecChain& inner_chain() const { return inner_; }

 private:
  ShardingCodec() = default;

  std::vector<std::uint64_t> inner_shape_;
  std::vector<std::uint64_t> per_shard_;
  std::uint64_t inner_count_ = 0;
  CodecChain inner_;
  CodecChain index_;
  bool index_at_end_ = true;
  std::uint64_t index_size_ = 0;
};

// Copies a box between two decoded buffers (see for_each_box_row); `element_size` 0 means text.
void copy_buffer_box(const ArrayBuffer& src, const std::vector<std::uint64_t>& src_shape,
                     const std::vector<std::uint64_t>& src_start, ArrayBuffer& dst,
                     const std::vector<std::uint64_t>& dst_shape, const std::vector<std::uint64_t>& dst_start,
                     const std::vector<std::uint64_t>& box, std::size_t element_size);

}  // namespace vorla::zarr
