// Sharded arrays read through byte ranges: only the index and the inner chunks a subset needs,
// one request for each; store errors of ranges come back wrapped in codec errors.
#include <gtest/gtest.h>

#include "platform/zarr/array.hpp"
#include "tests/cpp/zarr_fixtures.hpp"

namespace vorla::zarr {
namespace {

using test::fixture_dir;
using test::run;

// v3/i16_sharded_end: shape [10, 12], shards [4, 6], inner chunks [2, 3], index at the end
// (4 inner chunks x 16 bytes + 4 bytes of checksum); v3/f32_sharded_start: one shard [10, 12],
// inner chunks [2, 3], index at the start (20 x 16 + 4 bytes).
TEST(ZarrSharding, ReadsOnlyTheIndexAndTheInnerChunksItNeeds) {
  auto store = test::load_into_memory(fixture_dir() / "store");
  struct Case {
    const char* path;
    ArraySubset subset;
    std::vector<std::size_t> ranges_per_request;  // one entry per store request, in order
    ByteRange index_range;
  };
  const Case cases[] = {
      // one element: the index, then one inner chunk
      {"v3/i16_sharded_end", {{1, 1}, {1, 1}}, {1, 1}, ByteRange::suffix(4 * 16 + 4)},
      // a whole shard: the index, then its four inner chunks in one request
      {"v3/i16_sharded_end", {{0, 0}, {4, 6}}, {1, 4}, ByteRange::suffix(4 * 16 + 4)},
      // across two shards, the second of which was never written: its index read finds nothing
      {"v3/i16_sharded_end", {{3, 0}, {2, 3}}, {1, 1, 1}, ByteRange::suffix(4 * 16 + 4)},
      // inner chunks that were never written are not asked for
      {"v3/f32_sharded_start", {{6, 6}, {4, 6}}, {1, 1}, ByteRange::from_offset(0, 20 * 16 + 4)},
      {"v3/f32_sharded_start", {{8, 9}, {2, 3}}, {1}, ByteRange::from_offset(0, 20 * 16 + 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.subset.display());
    const Array a = run(Array::open(store, c.path));
    store->clear_requests();
    run(a.retrieve_array_subset_bytes(c.subset));
    const auto requests = store->requests();
    ASSERT_EQ(requests.size(), c.ranges_per_request.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
      EXPECT_FALSE(requests[i].whole);
      EXPECT_EQ(requests[i].ranges.size(), c.ranges_per_request[i]);
      if (i == 0) {
        EXPECT_EQ(requests[i].ranges[0], c.index_range);
      }
    }
  }
}

TEST(ZarrSharding, StoresWithoutRangesServeWholeShards) {
  auto ranged = test::load_into_memory(fixture_dir() / "store");
  auto whole = test::load_into_memory(fixture_dir() / "store");
  whole->set_supports_partial_reads(false);
  for (const char* path : {"v3/i16_sharded_end", "v3/f32_sharded_start"}) {
    const Array a = run(Array::open(whole, path));
    const Array b = run(Array::open(ranged, path));
    whole->clear_requests();
    const ArraySubset s{{1, 2}, {8, 9}};
    EXPECT_EQ(run(a.retrieve_array_subset_bytes(s)), run(b.retrieve_array_subset_bytes(s))) << path;
    for (const auto& r : whole->requests()) EXPECT_TRUE(r.whole) << path;
  }
}

// Answers every byte range with the store time-out error, and whole values normally.
class SlowRanges : public MemoryStore {
 public:
  async::Task<std::optional<std::vector<RangeResult>>> get_partial_many(const StoreKey& key,
                                                                        std::vector<ByteRange> ranges) override {
    auto answers = co_await MemoryStore::get_partial_many(key, ranges);
    if (answers)
      for (auto& a : *answers) a = StorageError::from_io(IoError::timed_out("too slow"));
    co_return answers;
  }
};

TEST(ZarrSharding, RangeErrorsAreCodecErrorsWrappingTheStoreError) {
  auto store = std::make_shared<SlowRanges>();
  auto source = test::load_into_memory(fixture_dir() / "store");
  for (const auto& r : {"v3/i16_sharded_end/zarr.json", "v3/i16_sharded_end/c/0/0"})
    store->set(r, std::vector<std::uint8_t>(run(source->get(r)).value()->begin(), run(source->get(r)).value()->end()));
  const Array a = run(Array::open(store, "v3/i16_sharded_end"));
  try {
    run(a.retrieve_array_subset_bytes({{0, 0}, {1, 1}}));
    FAIL() << "a timed-out range read succeeded";
  } catch (const Error& e) {
    ASSERT_EQ(e.kind(), Error::Kind::Codec);
    ASSERT_EQ(e.codec_error()->kind, CodecError::Kind::Storage);
    ASSERT_TRUE(e.codec_error()->storage->io.has_value());
    EXPECT_TRUE(e.codec_error()->storage->io->is_timed_out());
    EXPECT_EQ(e.debug(), "Codec(Storage(Io(TimedOut, \"too slow\")))");
  }
}

}  // namespace
}  // namespace vorla::zarr
