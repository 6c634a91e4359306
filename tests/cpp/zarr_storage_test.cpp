/*
 * Checks that the in-memory and the filesystem store answer reads alike, and that reader errors
 * keep their cause through each wrapping. Both store tests put the same ten bytes under the key
 * "a/v" and hand the store to one shared routine, which asks for a table of byte ranges in a
 * single batch and then probes absent keys, the size and a lone range. The filesystem test adds
 * the cases that exist just for paths. The error test needs no store and builds its errors
 * directly.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/zarr/filesystem_store.hpp"
#include "platform/zarr/memory_store.hpp"
#include "tests/cpp/zarr_test_support.hpp"

namespace vorla::zarr {
namespace {

using test::run;

// Expects the result to hold bytes; std::get throws if it holds an error instead.
std::string text_of(const RangeResult& r) {
  const Bytes& b = std::get<Bytes>(r);
  return std::string(b->begin(), b->end());
}

// The same range table for both stores: both cut values the same way.
void expect_ranges(AsyncReadableStore& store) {
  struct Case {
    ByteRange range;
    const char* expected;  // null: the range is an error
  };
  // The value has 10 bytes. Offset 7 with length 3 ends exactly at 10 and is served, while offset
  // 8 would need 11. An empty range may start at 10 but not at 11. For offset 1 with length
  // UINT64_MAX a plain sum wraps to 0, so a bounds test by simple addition would let it through.
  const Case cases[] = {
      {ByteRange::from_offset(0, 3), "abc"},
      {ByteRange::from_offset(7, 3), "hij"},
      {ByteRange::from_offset(10, 0), ""},
      {ByteRange::from_offset_to_end(6), "ghij"},
      {ByteRange::suffix(2), "ij"},
      {ByteRange::suffix(10), "abcdefghij"},
      {ByteRange::from_offset(8, 3), nullptr},
      {ByteRange::from_offset(11, 0), nullptr},
      {ByteRange::from_offset(1, UINT64_MAX), nullptr},
      {ByteRange::suffix(11), nullptr},
  };
  std::vector<ByteRange> ranges;
  for (const auto& c : cases) ranges.push_back(c.range);
  auto results = run(store.get_partial_many("a/v", ranges));
  ASSERT_TRUE(results.has_value());
  ASSERT_EQ(results->size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    if (cases[i].expected) {
      ASSERT_TRUE(std::holds_alternative<Bytes>((*results)[i]));
      EXPECT_EQ(text_of((*results)[i]), cases[i].expected);
    } else {
      ASSERT_TRUE(std::holds_alternative<StorageError>((*results)[i]));
      EXPECT_EQ(std::get<StorageError>((*results)[i]).kind, StorageError::Kind::Io);
    }
  }
  // An absent key empties the whole batch answer instead of giving one error for each range.
  EXPECT_FALSE(run(store.get_partial_many("a/absent", ranges)).has_value());
  EXPECT_FALSE(run(store.get("a/absent")).has_value());
  EXPECT_EQ(run(store.size_key("a/v")), std::optional<std::uint64_t>(10));
  auto one = run(store.get_partial("a/v", ByteRange::suffix(1)));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(text_of(*one), "j");
}

TEST(ZarrStorage, MemoryStoreCutsRanges) {
  MemoryStore store;
  store.set("a/v", std::string("abcdefghij"));
  expect_ranges(store);
}

TEST(ZarrStorage, FilesystemStoreCutsRanges) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "a");
  // The temporary stream closes at the end of the statement, so the bytes are on file before the
  // store reads them.
  std::ofstream(dir.path() / "a" / "v") << "abcdefghij";
  FilesystemStore store(dir.path());
  expect_ranges(store);
  // A directory is not a value, and a key cannot climb out of the root.
  EXPECT_FALSE(run(store.get("a")).has_value());
  // A refused key throws, which keeps it apart from an absent one, whose answer is merely empty.
  try {
    run(store.get("../etc/passwd"));
    FAIL() << "a key with .. was served";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::Storage);
    EXPECT_EQ(e.storage_error()->kind, StorageError::Kind::InvalidKey);
  }
}

TEST(ZarrStorage, ErrorsKeepTheirStructureAndTexts) {
  auto slow = Error::codec(CodecError::from_storage(StorageError::from_io(IoError::timed_out("too slow"))));
  EXPECT_EQ(slow.kind(), Error::Kind::Codec);
  ASSERT_NE(slow.codec_error(), nullptr);
  ASSERT_TRUE(slow.codec_error()->storage.has_value());
  EXPECT_TRUE(slow.codec_error()->storage->io->is_timed_out());
  EXPECT_STREQ(slow.what(), "codec error: storage I/O error: too slow");
  // The debug text names the kind, TimedOut, which the message from what() leaves out.
  EXPECT_EQ(slow.debug(), "Codec(Storage(Io(TimedOut, \"too slow\")))");

  EXPECT_TRUE(IoError::from_errno(ETIMEDOUT, "read").is_timed_out());
  EXPECT_FALSE(IoError::from_errno(ENOENT, "read").is_timed_out());
  EXPECT_EQ(IoError::from_errno(ENOENT, "x").kind, IoError::Kind::NotFound);

  auto open = Error::open("no array at \"a\"");
  EXPECT_STREQ(open.what(), "no array at \"a\"");
  EXPECT_EQ(open.storage_error(), nullptr);
  EXPECT_EQ(open.codec_error(), nullptr);
  // An unhandled reader error still ends a call like any other failure.
  EXPECT_THROW(throw Error::retrieval("x"), Failure);
}

}  // namespace
}  // namespace vorla::zarr
