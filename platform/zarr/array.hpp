#pragma once
// A Zarr array on an asynchronous store: opened from its metadata document, or built from a
// metadata document given inline (no store read), and read as typed subsets.
//
// Retrieval fetches the chunks that a subset touches concurrently on the caller's strand (the
// caller must run on a strand, as every call of the system does), decodes them and copies their
// overlap into one C-ordered result. A chunk that the store reports absent reads as the fill
// value. Sharded arrays on stores that serve byte ranges read each shard's index and then only
// the inner chunks that the subset needs, in one request per shard.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/runtime.hpp"
#include "platform/bounds.hpp"
#include "platform/zarr/codec.hpp"
#include "platform/zarr/metadata.hpp"
#include "platform/zarr/storage.hpp"
#include "platform/zarr/subset.hpp"

namespace vorla::zarr {

class ShardingCodec;
struct ShardPlan;

// Chunks one retrieval may touch. The largest regular read (an 8192 x 8192 region, the largest data
// texture) in chunks of 32 x 32 touches this many wherever it starts: a region not aligned to the
// grid reaches into one more chunk per dimension. A read of more chunks is a declared shape far
// beyond what was written, not data, and is refused before any chunk is fetched. The inner chunks
// of a sharded array count, since each is fetched and decoded on its own.
inline constexpr std::uint64_t kMaxChunksPerReadSide = bounds::kLargestCanvasSide / 32 + 1;
inline constexpr std::uint64_t kMaxChunksPerRead = kMaxChunksPerReadSide * kMaxChunksPerReadSide;

// Decoded bytes of chunks that one retrieval decodes at the same time at most (a single chunk
// may be larger, up to bounds::max_decoded_chunk_bytes(), which all reads share): large chunks
// are read fewer at a time.
inline constexpr std::uint64_t kConcurrentDecodedBytes = std::uint64_t{256} << 20;

class Array {
 public:
  // Reads "zarr.json" at `path`, else ".zarray" (and ".zattrs"). Throws Error (Open when no
  // document is there or it is refused; Storage when the store fails).
  static async::Task<Array> open(StorePtr store, std::string path);
  // Builds the array from a document without reading the store; throws Error (Open) when the
  // reader cannot decode what the document describes.
  static Array create(StorePtr store, std::string path, ArrayMetadata metadata);

  const std::string& path() const { return path_; }
  const ArrayMetadata& metadata() const { return metadata_; }
  int zarr_format() const { return metadata_.zarr_format(); }
  const std::vector<std::uint64_t>& shape() const { return metadata_.shape(); }
  std::size_t dimensionality() const { return shape().size(); }
  const DataType& data_type() const { return data_type_; }
  const FillValue& fill_value() const { return fill_value_; }
  const Json& attributes() const { return metadata_.attributes(); }

  // The regular grid: chunk shape, and the number of chunks along each dimension.
  const std::vector<std::uint64_t>& regular_chunk_shape() const { return chunk_shape_; }
  std::vector<std::uint64_t> chunk_grid_shape() const;
  // The shape of the chunk at `chunk_indices`; throws Error (Retrieval) outside the grid.
  std::vector<std::uint64_t> chunk_shape(const std::vector<std::uint64_t>& chunk_indices) const;
  // The inner chunk shape of a sharded array.
  std::optional<std::vector<std::uint64_t>> inner_chunk_shape() const;
  // The store key of a chunk.
  StoreKey chunk_key(const std::vector<std::uint64_t>& chunk_indices) const;

  // The elements of `subset` in C order. T must match the data type (the ten numeric types);
  // throws Error: Retrieval for a subset outside the array or another element type, Storage and
  // Codec for failed reads.
  template <class T>
  async::Task<std::vector<T>> retrieve_array_subset_elements(ArraySubset subset) const {
    const std::uint64_t n = check_subset(subset, ElementOf<T>::kind);
    std::vector<T> out(static_cast<std::size_t>(n));
    co_await retrieve_into(subset, reinterpret_cast<std::uint8_t*>(out.data()), nullptr);
    co_return out;
  }
  template <class T>
  async::Task<std::vector<T>> retrieve_all() const {
    return retrieve_array_subset_elements<T>(ArraySubset::whole(shape()));
  }
  // Elements of any fixed-size type (bool, float16, complex too) as bytes in machine order.
  async::Task<std::vector<std::uint8_t>> retrieve_array_subset_bytes(ArraySubset subset) const;
  // Elements of a string array.
  async::Task<std::vector<std::string>> retrieve_array_subset_strings(ArraySubset subset) const;

  // Refuses, from the metadata alone, chunks that decode to more than the process's reads may hold
  // (as every retrieval does before it fetches): a caller that reads several arrays checks them
  // all before any of them is decoded.
  void check_decoded_chunk_size() const { check_chunk_size(data_type_.is_string()); }

  // The most chunks (shards) of one retrieval that are read at the same time.
  static constexpr std::size_t kConcurrentChunks = 64;

 // An array with no store and no metadata; only for assigning a real one to.
  Array() = default;

 private:
  // Validates the subset (and the element kind unless `any_fixed`); answers its element count.
  std::uint64_t check_subset(const ArraySubset& subset, std::optional<DataTypeKind> kind, bool text = false) const;
  async::Task<void> retrieve_into(const ArraySubset& subset, std::uint8_t* bytes, std::vector<std::string>* strings) const;
  // Refuses, before anything is fetched, chunks that decode to more than
  // `bounds::max_decoded_chunk_bytes()`; answers the decoded bytes of one chunk.
  std::uint64_t check_chunk_size(bool text) const;

  struct Target;
  async::Task<void> read_chunk(std::vector<std::uint64_t> chunk_indices, const ArraySubset& subset, Target& target) const;
  async::Task<void> read_shard_ranges(const ShardingCodec& sharding, const StoreKey& key,
                                      const std::vector<std::uint64_t>& origin,
                                      const std::vector<std::uint64_t>& lo, const std::vector<std::uint64_t>& hi,
                                      const ArraySubset& subset, Target& target) const;
  void place_inner_chunks(const ShardingCodec& sharding, const StoreKey& key, const ShardPlan& plan,
                          std::optional<std::vector<RangeResult>>& answers, const ArraySubset& subset,
                          Target& target) const;

  StorePtr store_;
  std::string path_;
  std::string prefix_;
  ArrayMetadata metadata_;
  DataType data_type_;
  FillValue fill_value_;
  std::vector<std::uint64_t> chunk_shape_;
  ChunkKeyEncoding key_encoding_;
  std::shared_ptr<const CodecChain> chain_;
};

}  // namespace vorla::zarr
