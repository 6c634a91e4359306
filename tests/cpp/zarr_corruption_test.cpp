// Corrupt chunks, checksums and shard indexes end a read with a codec error that says what is
// wrong; a fuzz pass over mutated chunk bytes never ends in anything but a reader error.
#include <gtest/gtest.h>

#include <blosc.h>
#include <zlib.h>

#include <random>

#include "platform/bounds.hpp"
#include "platform/zarr/array.hpp"
#include "platform/zarr/compression.hpp"
#include "tests/cpp/zarr_fixtures.hpp"

namespace vorla::zarr {
namespace {

using test::fixture_dir;
using test::run;

std::vector<std::uint8_t> value_of(MemoryStore& store, const StoreKey& key) {
  auto v = run(store.get(key));
  if (!v) throw std::runtime_error("fixture lacks " + key);
  return **v;
}

// Reads the whole array and answers the reader's error text ("" when the read succeeds).
std::string read_error(const StorePtr& store, const std::string& path) {
  try {
    const Array a = run(Array::open(store, path));
    if (a.data_type().is_string()) run(a.retrieve_array_subset_strings(ArraySubset::whole(a.shape())));
    else run(a.retrieve_array_subset_bytes(ArraySubset::whole(a.shape())));
    return "";
  } catch (const Error& e) {
    return e.what();
  }
}

std::vector<std::uint8_t> zlib_of(std::size_t n) {
  std::vector<std::uint8_t> raw(n, 9), out(compressBound(n));
  uLongf len = out.size();
  compress(out.data(), &len, raw.data(), raw.size());
  out.resize(len);
  return out;
}

std::vector<std::uint8_t> with_index_entry(std::vector<std::uint8_t> shard, std::size_t entry, std::uint64_t offset,
                                           std::uint64_t nbytes, bool fix_checksum) {
  // Index at the end: 4 inner chunks x (offset, nbytes), then the checksum.
  const std::size_t index_at = shard.size() - (4 * 16 + 4);
  for (int i = 0; i < 8; ++i) {
    shard[index_at + entry * 16 + i] = std::uint8_t(offset >> (8 * i));
    shard[index_at + entry * 16 + 8 + i] = std::uint8_t(nbytes >> (8 * i));
  }
  if (fix_checksum) {
    const std::uint32_t c = crc32c(ByteSpan(shard.data() + index_at, 4 * 16));
    for (int i = 0; i < 4; ++i) shard[shard.size() - 4 + i] = std::uint8_t(c >> (8 * i));
  }
  return shard;
}

TEST(ZarrCorruption, BrokenChunksGiveErrorsThatSayWhatIsWrong) {
  struct Case {
    const char* path;
    const char* key;
    std::function<std::vector<std::uint8_t>(std::vector<std::uint8_t>)> mutate;
    const char* message;
    bool ranged = true;
  };
  auto truncate = [](std::vector<std::uint8_t> v) { v.resize(v.size() / 2); return v; };
  auto flip_last = [](std::vector<std::uint8_t> v) { v[v.size() - 5] ^= 0x10; return v; };
  const Case cases[] = {
      {"v2/u8_blosc_lz4", "v2/u8_blosc_lz4/0.0", truncate, "codec error: blosc chunk of 11 bytes is shorter than its header"},
      {"v2/i16_big_zstd_slash", "v2/i16_big_zstd_slash/0/0", truncate, "codec error: zstd frame is truncated"},
      {"v2/f64_big_gzip", "v2/f64_big_gzip/0.0", truncate, "codec error: gzip stream is truncated"},
      {"v2/u16_lz4", "v2/u16_lz4/0", truncate, "codec error: lz4 chunk is corrupt"},
      {"v2/i8_raw", "v2/i8_raw/2.0", truncate, "codec error: chunk holds 2 bytes, expected 4"},
      {"v2/f32_zlib_nan_missing", "v2/f32_zlib_nan_missing/0.0", [](auto) { return zlib_of(47); },
       "codec error: zlib decoded 47 bytes, expected 48"},
      {"v2/f32_zlib_nan_missing", "v2/f32_zlib_nan_missing/0.0", [](auto) { return zlib_of(49); },
       "codec error: zlib decodes to more than 48 bytes"},
      {"v2/u16_lz4", "v2/u16_lz4/0", [](std::vector<std::uint8_t> v) { v[0] = 100; return v; },
       "codec error: lz4 stream declares 100 decoded bytes, expected 16"},
      {"v3/i64_transpose_big_crc", "v3/i64_transpose_big_crc/c/0/0/0", flip_last,
       "codec error: checksum mismatch: crc32c stored"},
      {"v3/str", "v3/str/c/0/0", truncate, "codec error: zstd frame is truncated"},
      // large chunks decode on the worker pool: their errors come back the same way
      {"v2/u16_large_chunks", "v2/u16_large_chunks/1.1", truncate, "codec error: blosc"},
      {"v3/i16_sharded_end", "v3/i16_sharded_end/c/0/0",
       [](std::vector<std::uint8_t> v) { return with_index_entry(std::move(v), 0, 1u << 20, 8, true); },
       "points outside the shard", false},
      {"v3/i16_sharded_end", "v3/i16_sharded_end/c/0/0",
       [](std::vector<std::uint8_t> v) { return with_index_entry(std::move(v), 0, 1u << 20, 8, true); },
       "codec error: storage I/O error: byte range at offset 1048576 of length 8 reaches past a value of"},
      {"v3/i16_sharded_end", "v3/i16_sharded_end/c/0/0",
       [](std::vector<std::uint8_t> v) { return with_index_entry(std::move(v), 0, ~0ull - 2, 8, true); },
       "is out of range"},
      {"v3/i16_sharded_end", "v3/i16_sharded_end/c/0/0",
       [](std::vector<std::uint8_t> v) { return with_index_entry(std::move(v), 0, 0, 8, false); },
       "codec error: checksum mismatch"},
      {"v3/i16_sharded_end", "v3/i16_sharded_end/c/0/0", [](std::vector<std::uint8_t> v) { v.resize(10); return v; },
       "codec error: storage I/O error: suffix of 68 bytes asked of a value of 10 bytes"},
      {"v3/i16_sharded_end", "v3/i16_sharded_end/c/0/0", [](std::vector<std::uint8_t> v) { v.resize(10); return v; },
       "shard of 10 bytes is shorter than its index of 68 bytes", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " -> " + c.message);
    auto store = test::load_into_memory(fixture_dir() / "store");
    store->set_supports_partial_reads(c.ranged);
    store->set(c.key, c.mutate(value_of(*store, c.key)));
    const std::string error = read_error(store, c.path);
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// Metadata can promise chunks of any size; a short stream must not cost that allocation.
TEST(ZarrCorruption, PromisedSizesAreCheckedBeforeAllocating) {
  std::vector<std::uint8_t> blosc16(16 + BLOSC_MAX_OVERHEAD);
  const std::vector<std::uint8_t> raw(16, 1);
  blosc16.resize(static_cast<std::size_t>(
      blosc_compress_ctx(5, 1, 1, raw.size(), raw.data(), blosc16.data(), blosc16.size(), "lz4", 0, 1)));
  struct Case {
    const char* compressor;
    std::vector<std::uint8_t> chunk;
    const char* message;
  };
  const Case cases[] = {
      {nullptr, zlib_of(10), "chunk holds"},
      {"gzip", zlib_of(10), "gzip stream is corrupt"},
      {"zstd", zlib_of(10), "zstd"},
      {"blosc", blosc16, "blosc stream declares 16 decoded bytes, expected 67108864"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Json codecs = Json::array({{{"name", "bytes"}}});
    if (c.compressor) codecs.push_back({{"name", c.compressor}});
    const Json doc = {{"zarr_format", 3}, {"node_type", "array"}, {"shape", {8192, 8192}}, {"data_type", "uint8"},
                      {"chunk_grid", {{"name", "regular"}, {"configuration", {{"chunk_shape", {8192, 8192}}}}}},
                      {"chunk_key_encoding", {{"name", "default"}}}, {"fill_value", 0}, {"codecs", codecs}};
    auto store = std::make_shared<MemoryStore>();
    store->set("big/c/0/0", c.chunk);
    const Array a = Array::create(store, "big", ArrayMetadata::from_json(doc));
    try {
      run(a.retrieve_array_subset_bytes({{0, 0}, {1, 1}}));
      ADD_FAILURE() << "read a chunk that cannot hold what it promises";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::Codec);
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// A chunk that decodes to more than the process's reads may hold at a time never reaches a codec: the array
// refuses it from its metadata, before the store is asked for it, whatever its array's size. The
// codecs keep their own limit all the same.
TEST(ZarrCorruption, ChunksBeyondTheDecodedBoundAreRefusedBeforeTheirFetch) {
  const std::uint64_t bound = bounds::max_decoded_chunk_bytes();
  const Json doc = {{"zarr_format", 3}, {"node_type", "array"}, {"shape", {4}}, {"data_type", "uint8"},
                    {"chunk_grid", {{"name", "regular"}, {"configuration", {{"chunk_shape", {bound + 1}}}}}},
                    {"chunk_key_encoding", {{"name", "default"}}}, {"fill_value", 0},
                    {"codecs", Json::array({{{"name", "bytes"}}})}};
  auto store = std::make_shared<MemoryStore>();
  store->set("wide/c/0", zlib_of(10));
  const Array a = Array::create(store, "wide", ArrayMetadata::from_json(doc));
  try {
    run(a.retrieve_array_subset_bytes({{0}, {4}}));
    ADD_FAILURE() << "read a chunk larger than a read may decode";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::Retrieval);
    EXPECT_EQ(std::string(e.what()), "array \"wide\" of shape [4] has chunks of " + std::to_string(bound + 1) +
                                         " bytes decoded, more than the " + std::to_string(bound) +
                                         " bytes of decoded chunks the process's store reads may hold at a time");
  }
  try {
    gzip_decode(zlib_of(10), std::uint64_t{1} << 32);
    ADD_FAILURE() << "decoded past the codec limit";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("gzip chunk of 4294967296 decoded bytes is more than the limit of "
                                         "2147483648"),
              std::string::npos)
        << e.what();
  }
}

// A decode's budget that ends it past `limit` bytes held at once, and records what it was asked for.
class LimitedBudget : public DecodeBudget {
 public:
  explicit LimitedBudget(std::uint64_t limit) : limit_(limit) {}
  void take(std::uint64_t bytes) override {
    held_ += bytes;
    peak_ = std::max(peak_, held_);
    if (held_ > limit_) throw std::length_error("past the budget");
  }
  void give(std::uint64_t bytes) override {
    ASSERT_LE(bytes, held_);
    held_ -= bytes;
  }
  std::uint64_t held_ = 0, peak_ = 0, limit_;
};

std::vector<std::uint8_t> gzip_of(const std::vector<std::uint8_t>& raw) {
  z_stream zs{};
  deflateInit2(&zs, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::vector<std::uint8_t> out(deflateBound(&zs, raw.size()));
  zs.next_in = const_cast<Bytef*>(raw.data());
  zs.avail_in = static_cast<uInt>(raw.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Every buffer a chain's codecs make is counted while it is held, and a codec whose output grows
// past what its decode may hold stops there: (codecs, stored bytes of 64 KiB of float32 values,
// budget, what the decode ends with). The stored input is the caller's to count.
TEST(ZarrCorruption, ACodecChainCountsEveryBufferItHoldsAndStopsAtItsBudget) {
  constexpr std::size_t kBytes = 64 << 10;
  std::vector<std::uint8_t> values(kBytes);
  for (std::size_t i = 0; i < kBytes; ++i) values[i] = std::uint8_t(i * 7);
  const Json plain = {{"name", "bytes"}, {"configuration", {{"endian", "little"}}}};
  const Json gzip = {{"name", "gzip"}, {"configuration", {{"level", 1}}}};
  const Json transpose = {{"name", "transpose"}, {"configuration", {{"order", {1, 0}}}}};
  // Zeros between two gzip codecs: 8 MiB of output that no gzip stream follows.
  const std::vector<std::uint8_t> nested = gzip_of(std::vector<std::uint8_t>(8 << 20));
  struct Case {
    const char* name;
    Json codecs;
    std::vector<std::uint8_t> stored;
    std::uint64_t limit;
    std::uint64_t least_peak;  // 0: the decode is stopped by its budget
  };
  const std::vector<Case> cases = {
      {"bytes copies its input", Json::array({plain}), values, 1 << 30, kBytes},
      {"gzip hands its output over", Json::array({plain, gzip}), gzip_of(values), 1 << 30, kBytes},
      {"transpose holds its input and output", Json::array({transpose, plain}), values, 1 << 30, 2 * kBytes},
      {"gzip output beyond the budget", Json::array({plain, gzip}), gzip_of(values), kBytes / 2, 0},
      {"gzip inside gzip", Json::array({plain, gzip, gzip}), nested, 1 << 20, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CodecChain chain = CodecChain::from_v3(c.codecs, DataType::from_v3("float32"), {128, 128});
    const ChunkRepresentation rep{{128, 128}, DataType::from_v3("float32"), {}};
    LimitedBudget budget(c.limit);
    if (c.least_peak == 0) {
      EXPECT_THROW(chain.decode(c.stored, rep, &budget), std::length_error);
      // Stopped before the allocation that passed: nothing of more than twice the limit was made.
      EXPECT_LE(budget.peak_, 3 * c.limit);
      continue;
    }
    const ArrayBuffer out = chain.decode(c.stored, rep, &budget);
    EXPECT_GE(budget.peak_, c.least_peak);
    EXPECT_EQ(budget.held_, held_bytes(out));
  }
}

// Blosc with snappy inside, which the numcodecs wheel cannot write: the chunks are compressed here
// with the same library that reads them, over a version 2 document.
TEST(ZarrCorruption, BloscSnappyChunksWrittenHere) {
  auto store = std::make_shared<MemoryStore>();
  store->set("s/.zarray", std::string(R"({"zarr_format": 2, "shape": [6], "chunks": [4], "dtype": "<i4",
    "compressor": {"id": "blosc", "cname": "snappy", "clevel": 5, "shuffle": 1}, "fill_value": -1,
    "order": "C", "filters": null})"));
  std::vector<std::int32_t> values{1, -2, 3, -4, 5, -6, 0, 0};
  for (int chunk = 0; chunk < 2; ++chunk) {
    std::vector<std::uint8_t> out(16 + BLOSC_MAX_OVERHEAD);
    const int n = blosc_compress_ctx(5, 1, 4, 16, values.data() + 4 * chunk, out.data(), out.size(), "snappy", 0, 1);
    ASSERT_GT(n, 0);
    out.resize(static_cast<std::size_t>(n));
    store->set("s/" + std::to_string(chunk), out);
  }
  const Array a = run(Array::open(store, "s"));
  EXPECT_EQ(run(a.retrieve_all<std::int32_t>()), (std::vector<std::int32_t>{1, -2, 3, -4, 5, -6}));
}

// Random truncations and bit flips of every chunk of a set of arrays. Each read either succeeds
// or ends with the reader's error; anything else (another exception, a crash, a sanitizer report
// in an instrumented build) fails.
TEST(ZarrCorruption, FuzzedChunksNeverEndInAnythingButReaderErrors) {
  const auto pristine = test::load_into_memory(fixture_dir() / "store");
  std::vector<std::pair<std::string, std::vector<StoreKey>>> arrays;
  for (const auto& entry : Json::parse(test::read_text(fixture_dir() / "manifest.json"))) {
    const std::string name = entry["name"];
    std::vector<StoreKey> chunks;
    for (const auto& e : std::filesystem::recursive_directory_iterator(fixture_dir() / "store" / name)) {
      const auto rel = std::filesystem::relative(e.path(), fixture_dir() / "store").generic_string();
      const auto file = e.path().filename().string();
      if (e.is_regular_file() && file != "zarr.json" && file[0] != '.') chunks.push_back(rel);
    }
    if (!chunks.empty()) arrays.emplace_back(name, chunks);
  }
  ASSERT_GT(arrays.size(), 20u);
  std::mt19937_64 rng(12345);
  int failures = 0, successes = 0;
  for (int i = 0; i < 3000; ++i) {
    const auto& [name, chunks] = arrays[rng() % arrays.size()];
    const StoreKey& key = chunks[rng() % chunks.size()];
    auto store = std::make_shared<MemoryStore>();
    // Only the metadata and the one mutated chunk: the other chunks read as the fill value.
    for (const char* doc : {"/zarr.json", "/.zarray", "/.zattrs"})
      if (auto v = run(pristine->get(name + doc))) store->set(name + doc, **v);
    std::vector<std::uint8_t> bytes = value_of(*pristine, key);
    const int mode = static_cast<int>(rng() % 3);
    if (mode != 1 && !bytes.empty()) bytes.resize(rng() % bytes.size());
    if (mode != 0)
      for (int f = 0, flips = 1 + static_cast<int>(rng() % 4); f < flips && !bytes.empty(); ++f)
        bytes[rng() % bytes.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    store->set(key, bytes);
    store->set_supports_partial_reads(rng() % 2 == 0);
    try {
      (read_error(store, name).empty() ? successes : failures)++;
    } catch (const std::exception& e) {
      ADD_FAILURE() << name << " " << key << ": " << typeid(e).name() << " " << e.what();
    }
  }
  EXPECT_GT(failures, 1000);
  std::printf("fuzz: %d reads failed with reader errors, %d succeeded\n", failures, successes);
}

}  // namespace
}  // namespace vorla::zarr
