/*
 * Decompresses stored chunk bytes through blosc, zstd, zlib and lz4, and computes CRC-32C
 * checksums. Each decoder first settles how large its output may be, from the size the stream
 * declares, the size the caller expects, or the general limit. It then counts the buffer on the
 * budget, decodes into it and compares the produced size with the expected one. Streams that
 * declare no size start with a modest buffer that grows in steps up to the limit. A failed check
 * throws, so a returned vector is a completely decoded stream.
 */
#include "platform/zarr/compression.hpp"

#include <blosc.h>
#include <lz4.h>
#include <zlib.h>
#include <zstd.h>

#include <array>
#include <climits>
#include <cstring>
#include <string>

#include "platform/zarr/error.hpp"

namespace vorla::zarr {

namespace {

[[noreturn]] void fail(const std::string& text) { throw Error::codec(CodecError::invalid(text)); }

// Runs after decoding. Without an expected size, any result passes.
void check_expected(const char* codec, std::uint64_t got, std::optional<std::uint64_t> expected) {
  if (expected && got != *expected)
    fail(std::string(codec) + " decoded " + std::to_string(got) + " bytes, expected " + std::to_string(*expected));
}

// Runs before the output is allocated. A declared size that matches the expected one must still
// stay within the general limit.
void check_declared(const char* codec, std::uint64_t declared, std::optional<std::uint64_t> expected) {
  if (expected && declared != *expected)
    fail(std::string(codec) + " stream declares " + std::to_string(declared) + " decoded bytes, expected " +
         std::to_string(*expected));
  if (declared > kMaxDecodedBytes)
    fail(std::string(codec) + " stream declares " + std::to_string(declared) + " decoded bytes, more than the limit of " +
         std::to_string(kMaxDecodedBytes));
}

// Returns the size at which a growing output must stop. A known size is its own limit, so one byte
// too many is noticed at once and not only at the general limit.
std::uint64_t decode_limit(const char* codec, std::optional<std::uint64_t> expected) {
  if (expected && *expected > kMaxDecodedBytes)
    fail(std::string(codec) + " chunk of " + std::to_string(*expected) + " decoded bytes is more than the limit of " +
         std::to_string(kMaxDecodedBytes));
  return expected ? *expected : kMaxDecodedBytes;
}

// Streams whose size is not declared grow their output as they decode, so a short corrupt stream
// never costs the allocation of what the metadata promises.
std::size_t first_allocation(ByteSpan in, std::uint64_t limit) {
  // Guesses eight times the input, with a floor of 65536 bytes. An input of 1000 bytes therefore
  // starts at 65536, or at 5000 when the limit is 5000.
  const std::uint64_t guess = std::max<std::uint64_t>(std::uint64_t{in.size()} * 8, 1u << 16);
  return static_cast<std::size_t>(std::min(limit, guess));
}

// A buffer of `size` bytes, counted on `budget` before it is allocated.
std::vector<std::uint8_t> counted_buffer(std::uint64_t size, DecodeBudget* budget) {
  take(budget, size);
  return std::vector<std::uint8_t>(static_cast<std::size_t>(size));
}

// Grows `out` to `size` bytes. While the elements move, the old and the new allocation are both
// held: the new one is counted before it is made, the old one given back once it is gone.
void grow(std::vector<std::uint8_t>& out, std::uint64_t size, DecodeBudget* budget) {
  // The budget counts capacity, not size, because that is what the vector really holds. Growing
  // from 65536 to 131073 bytes has 196609 counted until the old allocation is given back.
  const std::uint64_t old = out.capacity();
  take(budget, size);
  // Reserving first asks for just the counted size, whereas resize alone may allocate more than
  // was taken from the budget.
  out.reserve(static_cast<std::size_t>(size));
  out.resize(static_cast<std::size_t>(size));
  give(budget, old);
}

// Inflates with zlib; `window_bits` selects the zlib (15) or gzip (15 + 16) wrapper.
std::vector<std::uint8_t> inflate_with(const char* codec, ByteSpan in, std::optional<std::uint64_t> expected,
                                       int window_bits, DecodeBudget* budget) {
  if (in.size() > UINT_MAX) fail(std::string(codec) + " input too large");
  // Zero-initialised members make zlib use its default allocators and see no input yet, which
  // inflateInit2 requires to be set beforehand.
  z_stream zs{};
  if (inflateInit2(&zs, window_bits) != Z_OK) fail(std::string(codec) + " could not start");
  // Releases the zlib state on every way out, including the throws below and a budget that refuses
  // to grow.
  struct End {
    z_stream* zs;
    ~End() { inflateEnd(zs); }
  } end{&zs};
  const std::uint64_t limit = decode_limit(codec, expected);
  std::vector<std::uint8_t> out = counted_buffer(first_allocation(in, limit), budget);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  std::size_t produced = 0;
  for (;;) {
    if (produced == out.size()) {
      // Room for one more byte tells a stream that is too long from one that fits exactly.
      if (out.size() >= limit) {
        // The buffer is full at the limit, yet the stream may still have its end marker or trailer
        // to read. One spare byte lets inflate finish; if that byte is filled, or the end is not
        // reached, the stream is too long.
        std::uint8_t probe;
        zs.next_out = &probe;
        zs.avail_out = 1;
        int rc = inflate(&zs, Z_NO_FLUSH);
        if (rc == Z_STREAM_END && zs.avail_out == 1) break;
        fail(std::string(codec) + " decodes to more than " + std::to_string(limit) + " bytes");
      }
      // With 65536 bytes full and a limit of 200000, the buffer grows to 131073 and then to
      // 200000, since doubling again would pass the limit.
      grow(out, std::min<std::uint64_t>(limit, out.size() * 2 + 1), budget);
    }
    // zlib counts output space in an unsigned int, so a larger remainder is offered in several
    // rounds.
    const std::size_t room = std::min<std::size_t>(out.size() - produced, UINT_MAX);
    zs.next_out = out.data() + produced;
    zs.avail_out = static_cast<uInt>(room);
    int rc = inflate(&zs, Z_NO_FLUSH);
    produced += room - zs.avail_out;
    if (rc == Z_STREAM_END) break;
    // inflate reports Z_BUF_ERROR when it can make no progress. There is always output room here,
    // so with no input left the stream ended too early.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) fail(std::string(codec) + " stream is truncated");
    if (rc != Z_OK && rc != Z_BUF_ERROR) fail(std::string(codec) + " stream is corrupt" + (zs.msg ? std::string(": ") + zs.msg : ""));
  }
  // Shrinking the size leaves the capacity alone, so the amount counted on the budget still
  // matches what the vector holds.
  out.resize(produced);
  check_expected(codec, produced, expected);
  return out;
}

// Builds the remainder of each byte value, processed lowest bit first. Entry 128 is shifted seven
// times to 1, and the eighth step then turns it into the constant 0x82F63B78 itself.
std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    t[i] = c;
  }
  return t;
}

}  // namespace

std::vector<std::uint8_t> blosc_decode(ByteSpan in, std::optional<std::uint64_t> expected, DecodeBudget* budget) {
  if (in.size() < BLOSC_MIN_HEADER_LENGTH) fail("blosc chunk of " + std::to_string(in.size()) + " bytes is shorter than its header");
  std::size_t nbytes = 0;
  // Checks the header against the buffer: declared compressed size, decoded size limits.
  if (blosc_cbuffer_validate(in.data(), in.size(), &nbytes) != 0) fail("blosc header is invalid");
  std::size_t cbytes = 0, blocksize = 0;
  blosc_cbuffer_sizes(in.data(), &nbytes, &cbytes, &blocksize);
  // The decompressor is given no input length, so the compressed size in the header must lie
  // within the buffer before it runs.
  if (cbytes > in.size()) fail("blosc chunk is truncated");
  check_declared("blosc", nbytes, expected);
  std::vector<std::uint8_t> out = counted_buffer(nbytes, budget);
  if (nbytes == 0) return out;
  // The ctx variant uses no global blosc state and needs no prior initialisation; the last
  // argument keeps it to one thread.
  const int rc = blosc_decompress_ctx(in.data(), out.data(), out.size(), 1);
  if (rc < 0 || static_cast<std::size_t>(rc) != nbytes) fail("blosc chunk is corrupt");
  return out;
}

std::vector<std::uint8_t> zstd_decode(ByteSpan in, std::optional<std::uint64_t> expected, DecodeBudget* budget) {
  const unsigned long long declared = ZSTD_getFrameContentSize(in.data(), in.size());
  if (declared == ZSTD_CONTENTSIZE_ERROR) fail("zstd frame is invalid");
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN) {
    check_declared("zstd", declared, expected);
    // A single frame that declares its size decodes in one call.
    if (ZSTD_findFrameCompressedSize(in.data(), in.size()) == in.size()) {
      std::vector<std::uint8_t> out = counted_buffer(declared, budget);
      const std::size_t rc = ZSTD_decompress(out.data(), out.size(), in.data(), in.size());
      if (ZSTD_isError(rc)) fail(std::string("zstd frame is corrupt: ") + ZSTD_getErrorName(rc));
      check_expected("zstd", rc, expected);
      return out;
    }
  }
  // Streaming: frames without a declared size, or several frames.
  ZSTD_DStream* ds = ZSTD_createDStream();
  if (!ds) fail("zstd could not start");
  struct Free {
    ZSTD_DStream* ds;
    ~Free() { ZSTD_freeDStream(ds); }
  } free_ds{ds};
  const std::uint64_t limit = decode_limit("zstd", expected);
  std::vector<std::uint8_t> out = counted_buffer(first_allocation(in, limit), budget);
  ZSTD_inBuffer ib{in.data(), in.size(), 0};
  std::size_t produced = 0;
  // Zero means that a frame is complete and flushed. Starting at 1 keeps the loop running until a
  // frame has really ended, even once the input is used up.
  std::size_t last = 1;
  while (ib.pos < ib.size || last != 0) {
    if (produced == out.size()) {
      if (out.size() >= limit) {
        std::uint8_t probe;
        ZSTD_outBuffer ob{&probe, 1, 0};
        last = ZSTD_decompressStream(ds, &ob, &ib);
        // At the limit, the only acceptable outcome is that the frame ends without writing the
        // probe byte and no input remains.
        if (!ZSTD_isError(last) && ob.pos == 0 && last == 0 && ib.pos == ib.size) break;
        fail("zstd decodes to more than " + std::to_string(limit) + " bytes");
      }
      grow(out, std::min<std::uint64_t>(limit, out.size() * 2 + 1), budget);
    }
    ZSTD_outBuffer ob{out.data() + produced, out.size() - produced, 0};
    const std::size_t before_in = ib.pos;
    last = ZSTD_decompressStream(ds, &ob, &ib);
    if (ZSTD_isError(last)) fail(std::string("zstd frame is corrupt: ") + ZSTD_getErrorName(last));
    produced += ob.pos;
    // A call that neither reads nor writes although there is output room is waiting for input that
    // does not exist.
    if (ob.pos == 0 && ib.pos == before_in && produced < out.size()) fail("zstd frame is truncated");
  }
  out.resize(produced);
  check_expected("zstd", produced, expected);
  return out;
}

std::vector<std::uint8_t> zlib_decode(ByteSpan in, std::optional<std::uint64_t> expected, DecodeBudget* budget) {
  return inflate_with("zlib", in, expected, 15, budget);
}

std::vector<std::uint8_t> gzip_decode(ByteSpan in, std::optional<std::uint64_t> expected, DecodeBudget* budget) {
  return inflate_with("gzip", in, expected, 15 + 16, budget);
}

std::vector<std::uint8_t> lz4_sized_block_decode(ByteSpan in, std::optional<std::uint64_t> expected, DecodeBudget* budget) {
  if (in.size() < 4) fail("lz4 chunk of " + std::to_string(in.size()) + " bytes is shorter than its header");
  const std::uint32_t declared = static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
                                 (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
  check_declared("lz4", declared, expected);
  // LZ4 takes its sizes as int. A declared size of 2^31 passes the general limit but exceeds
  // INT_MAX by one, so it is refused here before the casts.
  if (declared > static_cast<std::uint32_t>(INT_MAX) || in.size() - 4 > static_cast<std::size_t>(INT_MAX))
    fail("lz4 chunk is too large");
  std::vector<std::uint8_t> out = counted_buffer(declared, budget);
  const int rc = LZ4_decompress_safe(reinterpret_cast<const char*>(in.data() + 4), reinterpret_cast<char*>(out.data()),
                                     static_cast<int>(in.size() - 4), static_cast<int>(declared));
  if (rc < 0) fail("lz4 chunk is corrupt");
  // A block may decode cleanly to fewer bytes than its header says, which would leave zeros at the
  // end of the buffer.
  check_expected("lz4", static_cast<std::uint64_t>(rc), declared);
  return out;
}

std::uint32_t crc32c(ByteSpan data) {
  // Built once, on the first call; the language makes this initialisation thread-safe.
  static const auto table = make_crc_table();
  std::uint32_t c = 0xFFFFFFFFu;
  // Consumes one byte per step, with the table standing in for eight single-bit steps. Empty input
  // skips the loop, and the two inversions cancel to give 0.
  for (std::uint8_t b : data) c = table[(c ^ b) & 0xFFu] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

}  // namespace vorla::zarr
