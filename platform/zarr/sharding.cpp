/*
 * Turns the bytes of one shard into a single decoded buffer. The factory checks the configuration
 * against the shard shape, builds one codec chain for the inner chunks and another for the index,
 * and fixes the index's encoded size. Decoding depends on that size to cut the index off the start
 * or end of the shard. It then starts from a buffer of fill values, decodes the inner chunks the
 * index points to and copies them to their grid positions.
 */
#include "platform/zarr/sharding.hpp"

#include <cstring>

#include "platform/zarr/subset.hpp"

namespace vorla::zarr {

void copy_buffer_box(const ArrayBuffer& src, const std::vector<std::uint64_t>& src_shape,
                     const std::vector<std::uint64_t>& src_start, ArrayBuffer& dst,
                     const std::vector<std::uint64_t>& dst_shape, const std::vector<std::uint64_t>& dst_start,
                     const std::vector<std::uint64_t>& box, std::size_t element_size) {
  // Text elements live in `strings` and own their memory, so they are assigned one by one; a raw
  // byte copy would duplicate their internal pointers.
  if (element_size == 0) {
    for_each_box_row(src_shape, src_start, dst_shape, dst_start, box,
                     [&](std::uint64_t s, std::uint64_t d, std::uint64_t n) {
                       for (std::uint64_t i = 0; i < n; ++i) dst.strings[d + i] = src.strings[s + i];
                     });
    return;
  }
  // Row offsets and counts come in elements and are scaled to bytes here: with 4-byte elements, s
  // = 6 and n = 3 copy 12 bytes from byte 24.
  for_each_box_row(src_shape, src_start, dst_shape, dst_start, box,
                   [&](std::uint64_t s, std::uint64_t d, std::uint64_t n) {
                     std::memcpy(dst.bytes.data() + d * element_size, src.bytes.data() + s * element_size,
                                 n * element_size);
                   });
}

std::unique_ptr<ShardingCodec> ShardingCodec::from_v3(const Json& config, const DataType& type,
                                                      const std::vector<std::uint64_t>& shard_shape) {
  std::unique_ptr<ShardingCodec> c(new ShardingCodec());
  auto shape_it = config.find("chunk_shape");
  if (shape_it == config.end() || !shape_it->is_array()) throw Failure("sharding_indexed needs a chunk_shape");
  for (const auto& v : *shape_it) {
    // Zero has to be refused here because the shard shape is divided by these values below.
    if (!v.is_number_integer() || v.get<std::int64_t>() <= 0)
      throw Failure("sharding_indexed chunk_shape must hold positive integers");
    c->inner_shape_.push_back(v.get<std::uint64_t>());
  }
  // Equal ranks are settled first, since the loop below indexes both shapes with one counter.
  if (c->inner_shape_.size() != shard_shape.size())
    throw Failure("sharding_indexed chunk_shape has " + std::to_string(c->inner_shape_.size()) +
                  " dimensions, the shard has " + std::to_string(shard_shape.size()));
  // A shard of {4, 6} with inner chunks of {2, 3} gives per_shard_ {2, 2} and a count of 4.
  // Without dimensions the count stays 1.
  c->inner_count_ = 1;
  for (std::size_t d = 0; d < shard_shape.size(); ++d) {
    if (shard_shape[d] % c->inner_shape_[d] != 0)
      throw Failure("sharding_indexed chunk_shape must divide the shard shape evenly");
    c->per_shard_.push_back(shard_shape[d] / c->inner_shape_[d]);
    if (__builtin_mul_overflow(c->inner_count_, c->per_shard_.back(), &c->inner_count_))
      throw Failure("sharding_indexed holds too many inner chunks");
  }
  // An index entry is two 8-byte numbers, so this bounds the decoded index by kMaxDecodedBytes and
  // keeps `inner_count_ * 2` from overflowing later.
  if (c->inner_count_ > kMaxDecodedBytes / 16) throw Failure("sharding_indexed holds too many inner chunks");
  const Json codecs = config.contains("codecs") ? config["codecs"] : Json::array({{{"name", "bytes"}, {"configuration", {{"endian", "little"}}}}});
  c->inner_ = CodecChain::from_v3(codecs, type, c->inner_shape_);
  // The index is itself decoded as a uint64 array with a trailing dimension of 2 for (offset,
  // count). A grid of {2, 2} becomes {2, 2, 2}: 8 numbers, or 64 bytes before its codecs add
  // anything such as a checksum.
  std::vector<std::uint64_t> index_shape = c->per_shard_;
  index_shape.push_back(2);
  const Json index_codecs = config.contains("index_codecs")
                                ? config["index_codecs"]
                                : Json::array({{{"name", "bytes"}, {"configuration", {{"endian", "little"}}}},
                                               {{"name", "crc32c"}}});
  const DataType u64 = DataType::from_v3("uint64");
  c->index_ = CodecChain::from_v3(index_codecs, u64, index_shape);
  // The index is located by its length alone, before anything in the shard is decoded, so codecs
  // whose output size varies cannot be accepted.
  auto size = c->index_.encoded_size({index_shape, u64, {}});
  if (!size) throw Failure("sharding_indexed index codecs must have a fixed encoded size");
  c->index_size_ = *size;
  const Json location = config.contains("index_location") ? config["index_location"] : Json("end");
  if (location == "end") c->index_at_end_ = true;
  else if (location == "start") c->index_at_end_ = false;
  else throw Failure("sharding_indexed index_location must be \"start\" or \"end\", got " + location.dump());
  return c;
}

std::vector<std::uint64_t> ShardingCodec::decode_index(ByteSpan bytes) const {
  if (bytes.size() != index_size_)
    codec_failure("shard index holds " + std::to_string(bytes.size()) + " bytes, expected " + std::to_string(index_size_));
  std::vector<std::uint64_t> shape = per_shard_;
  shape.push_back(2);
  ArrayBuffer decoded = index_.decode(bytes, {shape, DataType::from_v3("uint64"), {}});
  std::vector<std::uint64_t> out(static_cast<std::size_t>(inner_count_ * 2));
  // Checked before the copy, which takes its length from the decoded buffer and would otherwise
  // overrun or only partly fill `out`.
  if (decoded.bytes.size() != out.size() * 8) codec_failure("shard index has the wrong size");
  std::memcpy(out.data(), decoded.bytes.data(), decoded.bytes.size());
  return out;
}

ChunkRepresentation ShardingCodec::inner_representation(const ChunkRepresentation& shard) const {
  return {inner_shape_, shard.data_type, shard.fill_value};
}

// `rep.shape` must be the shard shape given to from_v3, because the destinations are computed from
// the grid and inner shape stored there.
ArrayBuffer ShardingCodec::decode(ByteSpan bytes, const ChunkRepresentation& rep, DecodeBudget* budget) const {
  if (bytes.size() < index_size_)
    codec_failure("shard of " + std::to_string(bytes.size()) + " bytes is shorter than its index of " +
                  std::to_string(index_size_) + " bytes");
  const ByteSpan index_bytes =
      index_at_end_ ? bytes.subspan(bytes.size() - index_size_) : bytes.first(static_cast<std::size_t>(index_size_));
  const std::vector<std::uint64_t> index = decode_index(index_bytes);
  // Filling first lets the loop skip inner chunks that were never written: their elements already
  // hold the fill value.
  ArrayBuffer out = filled_buffer(rep, budget);
  const ChunkRepresentation inner = inner_representation(rep);
  const std::size_t es = rep.data_type.size();
  const std::size_t n = per_shard_.size();
  std::vector<std::uint64_t> pos(n, 0);  // inner chunk grid position, C order
  for (std::uint64_t i = 0; i < inner_count_; ++i) {
    const std::uint64_t offset = index[2 * i], count = index[2 * i + 1];
    // Both numbers must be the marker. An entry with just one of them set to it goes on to the
    // range check and fails there.
    if (!(offset == kEmptyInnerChunk && count == kEmptyInnerChunk)) {
      std::uint64_t end = 0;
      // The sum is tested for overflow as well, since a huge offset could wrap around to a small
      // end that looks valid. Offsets count from the start of the shard, wherever the index lies.
      if (__builtin_add_overflow(offset, count, &end) || end > bytes.size())
        codec_failure("shard index entry " + std::to_string(i) + " (offset " + std::to_string(offset) + ", " +
                      std::to_string(count) + " bytes) points outside the shard of " + std::to_string(bytes.size()) +
                      " bytes");
      ArrayBuffer chunk = inner_.decode(bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(count)), inner, budget);
      std::vector<std::uint64_t> dst_start(n);
      // Grid position {1, 0} with inner chunks of {2, 3} lands at element {2, 0} of the shard.
      for (std::size_t d = 0; d < n; ++d) dst_start[d] = pos[d] * inner_shape_[d];
      copy_buffer_box(chunk, inner_shape_, std::vector<std::uint64_t>(n, 0), out, rep.shape, dst_start, inner_shape_, es);
      give(budget, held_bytes(chunk));
    }
    // Steps the position with the last dimension fastest: {0, 0}, {0, 1}, {1, 0}, {1, 1}. It runs
    // for skipped entries too, which keeps `pos` in step with `i`.
    for (std::size_t d = n; d-- > 0;) {
      if (++pos[d] < per_shard_[d]) break;
      pos[d] = 0;
    }
  }
  return out;
}

}  // namespace vorla::zarr
