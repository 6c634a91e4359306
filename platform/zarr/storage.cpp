/*
 * Serves single byte ranges in two ways: by asking a store's multi-range read for a list of one,
 * or by cutting the range out of a value already in memory. Range problems are returned as a
 * StorageError, not thrown.
 */
#include "platform/zarr/storage.hpp"

namespace vorla::zarr {

async::Task<std::optional<RangeResult>> AsyncReadableStore::get_partial(const StoreKey& key, ByteRange range) {
  // (g++ 12 miscompiles a braced vector built inside a co_await expression)
  std::vector<ByteRange> ranges;
  ranges.push_back(range);
  auto many = co_await get_partial_many(key, std::move(ranges));
  if (!many) co_return std::nullopt;
  // `front()` below needs an element, so a store that breaks the one-result-per-range rule is
  // answered with an error.
  if (many->size() != 1)
    co_return RangeResult(StorageError::other("store answered " + std::to_string(many->size()) +
                                              " results for one byte range"));
  co_return std::move(many->front());
}

RangeResult slice_value(const Bytes& value, const ByteRange& range) {
  const std::uint64_t size = value ? value->size() : 0;
  std::uint64_t begin = 0;
  std::uint64_t end = size;
  if (range.kind == ByteRange::Kind::Suffix) {
    if (range.suffix_length > size)
      return StorageError::from_io({IoError::Kind::UnexpectedEof, 0,
                                    "suffix of " + std::to_string(range.suffix_length) +
                                        " bytes asked of a value of " + std::to_string(size) + " bytes"});
    begin = size - range.suffix_length;
  } else {
    begin = range.offset;
    // Comparing with `size - begin` avoids an overflowing `offset + length`. For 10 bytes, offset
    // 8 with length 5 fails as 5 > 2, while offset 10 to the end yields an empty value.
    if (begin > size || (range.length && *range.length > size - begin))
      return StorageError::from_io(
          {IoError::Kind::UnexpectedEof, 0,
           "byte range at offset " + std::to_string(range.offset) +
               (range.length ? " of length " + std::to_string(*range.length) : std::string(" to the end")) +
               " reaches past a value of " + std::to_string(size) + " bytes"});
    if (range.length) end = begin + *range.length;
  }
  // A range covering the whole value shares the existing buffer; other ranges are copied.
  if (begin == 0 && end == size && value) return value;
  return make_bytes(std::vector<std::uint8_t>(value->begin() + static_cast<std::ptrdiff_t>(begin),
                                              value->begin() + static_cast<std::ptrdiff_t>(end)));
}

}  // namespace vorla::zarr
