/*
 * Turns the stored bytes of one chunk into elements. A chain is built either from the codec list
 * of a v3 document or from the order, filters, dtype and compressor of a v2 one, and is refused at
 * that point if its codecs do not fit together. It holds its codecs in encoding order:
 * array-to-array, one array-to-bytes, then bytes-to-bytes. Decoding first walks forward to work
 * out the shape and size each step must produce, then runs the codecs backward. A DecodeBudget
 * goes along with the data, so that buffers are charged as they are made and given back as they
 * are replaced.
 */
#include "platform/zarr/codec.hpp"

#include <algorithm>
#include <cstring>

#include "platform/bounds.hpp"
#include "platform/zarr/sharding.hpp"
#include "platform/zarr/subset.hpp"

namespace vorla::zarr {

// Reports stored data that does not decode, as a codec Error. Refusals of a codec description
// while a chain is being built throw Failure instead.
void codec_failure(const std::string& text) { throw Error::codec(CodecError::invalid(text)); }

// An empty shape answers 1, the single element of a zero-dimensional chunk. The product is checked
// at each step because sizes and loop bounds are derived from it, and a wrapped value would pass
// as a small chunk.
std::uint64_t ChunkRepresentation::num_elements() const {
  std::uint64_t r = 1;
  for (auto s : shape)
    if (__builtin_mul_overflow(r, s, &r)) codec_failure("chunk element count overflows 64 bits");
  return r;
}

std::uint64_t ChunkRepresentation::num_bytes() const {
  std::uint64_t r = 0;
  if (__builtin_mul_overflow(num_elements(), static_cast<std::uint64_t>(data_type.size()), &r))
    codec_failure("chunk byte count overflows 64 bits");
  return r;
}

namespace {
// Texts up to this many bytes live in their node; longer ones hold their bytes beside it.
const std::size_t kInlineText = std::string().capacity();
}  // namespace

// Counts capacity rather than size, since capacity is what the vectors and strings have allocated.
// The sums saturate, so a huge total stays at the maximum instead of wrapping to a small one.
std::uint64_t held_bytes(const ArrayBuffer& buffer) {
  std::uint64_t bytes = buffer.bytes.capacity();
  bytes = bounds::saturating_add(bytes, bounds::saturating_mul(buffer.strings.capacity(), sizeof(std::string)));
  for (const auto& s : buffer.strings)
    if (s.capacity() > kInlineText) bytes = bounds::saturating_add(bytes, s.capacity() + 1);
  return bytes;
}

// Builds a whole chunk of the fill value. In both branches the size limit is tested and the budget
// charged before the allocation, so a huge declared shape is refused without first claiming its
// memory.
ArrayBuffer filled_buffer(const ChunkRepresentation& rep, DecodeBudget* budget) {
  ArrayBuffer out;
  const std::uint64_t n = rep.num_elements();
  if (rep.data_type.is_string()) {
    if (n > kMaxDecodedBytes) codec_failure("chunk of " + std::to_string(n) + " texts is too large");
    // Each element gets its own copy of the fill text. With a 32-byte node and 15 inline
    // characters, a 20-character fill costs 32 + 21 = 53 bytes per element.
    const std::uint64_t each = sizeof(std::string) + (rep.fill_value.text.size() > kInlineText ? rep.fill_value.text.size() + 1 : 0);
    take(budget, bounds::saturating_mul(n, each));
    out.strings.assign(static_cast<std::size_t>(n), rep.fill_value.text);
    return out;
  }
  const std::uint64_t bytes = rep.num_bytes();
  if (bytes > kMaxDecodedBytes) codec_failure("chunk of " + std::to_string(bytes) + " bytes is too large");
  take(budget, bytes);
  const std::size_t es = rep.data_type.size();
  // A fill value whose length differs from the element size also reads as zeros; the copy loop
  // below relies on the two being equal.
  if (rep.fill_value.bytes.size() != es || rep.fill_value.all_zero_bytes()) {
    out.bytes.assign(static_cast<std::size_t>(bytes), 0);
  } else {
    out.bytes.resize(static_cast<std::size_t>(bytes));
    // The buffer length is the element count times es, so the last copy ends exactly at its end.
    for (std::size_t i = 0; i < out.bytes.size(); i += es) std::memcpy(out.bytes.data() + i, rep.fill_value.bytes.data(), es);
  }
  return out;
}

namespace {

[[noreturn]] void unsupported(const std::string& text) { throw Failure("unsupported codec: " + text); }

// Accepts a bare string or an object that holds the name under `key`, which is "name" for v3
// codecs and "id" for v2 filters and compressors.
std::string codec_name(const Json& entry, const char* key) {
  if (entry.is_string()) return entry.get<std::string>();
  if (entry.is_object()) {
    auto it = entry.find(key);
    if (it != entry.end() && it->is_string()) return it->get<std::string>();
  }
  throw Failure("codec without a name: " + entry.dump());
}

// A bare name or a missing configuration becomes an empty object, so callers can look up settings
// directly and decide themselves whether an absent one is an error.
Json codec_config(const Json& entry) {
  if (entry.is_object()) {
    auto it = entry.find("configuration");
    if (it != entry.end() && it->is_object()) return *it;
  }
  return Json::object();
}

// ---- bytes -----------------------------------------------------------------------------------

class BytesCodec : public ArrayToBytesCodec {
 public:
  explicit BytesCodec(bool big_endian) : big_endian_(big_endian) {}

  ArrayBuffer decode(ByteSpan bytes, const ChunkRepresentation& rep, DecodeBudget* budget) const override {
    // The size is verified before the budget is charged and the copy made, so the copy is exactly
    // the chunk's expected size.
    check(bytes.size(), rep);
    take(budget, bytes.size());
    ArrayBuffer out;
    out.bytes.assign(bytes.begin(), bytes.end());
    swap_order(out, rep);
    return out;
  }

  // The bytes a compressor made are the elements already: they are kept, not copied.
  ArrayBuffer decode_owned(std::vector<std::uint8_t> bytes, const ChunkRepresentation& rep, DecodeBudget*) const override {
    // The budget is left alone here because the buffer only changes owner: no second allocation is
    // made.
    check(bytes.size(), rep);
    ArrayBuffer out;
    out.bytes = std::move(bytes);
    swap_order(out, rep);
    return out;
  }

  // Byte order does not change the length, so the size is known in advance and gives the following
  // bytes-to-bytes codecs an exact target when decoding.
  std::optional<std::uint64_t> encoded_size(const ChunkRepresentation& rep) const override { return rep.num_bytes(); }

 private:
  static void check(std::uint64_t size, const ChunkRepresentation& rep) {
    // Without this test a type of size 0 would expect 0 bytes, and an empty chunk would pass as
    // decoded.
    if (rep.data_type.size() == 0) codec_failure("the bytes codec cannot decode data type " + rep.data_type.display_name());
    const std::uint64_t expected = rep.num_bytes();
    if (size != expected) codec_failure("chunk holds " + std::to_string(size) + " bytes, expected " + std::to_string(expected));
  }

  void swap_order(ArrayBuffer& out, const ChunkRepresentation& rep) const {
    const std::size_t es = rep.data_type.size();
    // Complex numbers swap each of their two parts.
    const bool complex = rep.data_type.kind() == DataTypeKind::Complex64 || rep.data_type.kind() == DataTypeKind::Complex128;
    const std::size_t unit = complex ? es / 2 : es;
    // Only big-endian data is reversed: a stored 16-bit 01 02 becomes 02 01. For Complex64 the
    // element is 8 bytes and the unit 4, so bytes 0-3 and 4-7 are reversed separately and the two
    // parts keep their places.
    if (big_endian_ && unit > 1) {
      for (std::size_t i = 0; i + unit <= out.bytes.size(); i += unit) std::reverse(out.bytes.begin() + i, out.bytes.begin() + i + unit);
    }
  }

  bool big_endian_;
};

// ---- vlen-utf8 -----------------------------------------------------------------------------------

std::uint32_t read_u32(ByteSpan b, std::size_t at) {
  // Assembles the value by shifts, so neither the alignment of the data nor the machine's byte
  // order matters: 05 01 00 00 gives 261. The caller must have checked that four bytes are present
  // at `at`.
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// A count, then each text as a 4-byte little-endian length and its bytes.
class VlenUtf8Codec : public ArrayToBytesCodec {
 public:
  // Checks the header against the chunk's shape, then walks the texts in order, testing the
  // remaining length before each read. The bytes are taken as they are, without a check that they
  // form valid UTF-8.
  ArrayBuffer decode(ByteSpan bytes, const ChunkRepresentation& rep, DecodeBudget* budget) const override {
    if (!rep.data_type.is_string()) codec_failure("vlen-utf8 needs a string data type");
    const std::uint64_t n = rep.num_elements();
    if (bytes.size() < 4) codec_failure("vlen-utf8 chunk of " + std::to_string(bytes.size()) + " bytes has no header");
    const std::uint32_t count = read_u32(bytes, 0);
    if (count != n) codec_failure("vlen-utf8 chunk holds " + std::to_string(count) + " texts, expected " + std::to_string(n));
    // Every text takes at least its 4-byte length: a count beyond that is corrupt.
    if (static_cast<std::uint64_t>(count) > (bytes.size() - 4) / 4) codec_failure("vlen-utf8 chunk is truncated");
    // The texts' bytes are at most the chunk's, each beside its node.
    take(budget, bounds::saturating_add(bounds::saturating_mul(count, sizeof(std::string) + 1), bytes.size()));
    ArrayBuffer out;
    // The count has been bounded by the chunk's length above, so a corrupt header cannot cause a
    // huge reservation.
    out.strings.reserve(count);
    std::size_t at = 4;
    for (std::uint32_t i = 0; i < count; ++i) {
      // `at` never passes the end, so this subtraction cannot wrap. Comparing what remains,
      // instead of adding a length read from the data to `at`, keeps a huge length from
      // overflowing the test.
      if (bytes.size() - at < 4) codec_failure("vlen-utf8 chunk is truncated");
      const std::uint32_t len = read_u32(bytes, at);
      at += 4;
      if (bytes.size() - at < len) codec_failure("vlen-utf8 chunk is truncated");
      out.strings.emplace_back(reinterpret_cast<const char*>(bytes.data() + at), len);
      at += len;
    }
    return out;
  }
};

// ---- transpose -----------------------------------------------------------------------------------

// Encoded dimension j is decoded dimension order[j].
class TransposeCodec : public ArrayToArrayCodec {
 public:
  explicit TransposeCodec(std::vector<std::size_t> order) : order_(std::move(order)) {}

  // A decoded shape of {2, 3, 4} with order {2, 0, 1} is encoded as {4, 2, 3}. The data type and
  // fill value carry over unchanged.
  ChunkRepresentation encoded_representation(const ChunkRepresentation& decoded) const override {
    ChunkRepresentation enc = decoded;
    for (std::size_t j = 0; j < order_.size(); ++j) enc.shape[j] = decoded.shape[order_[j]];
    return enc;
  }

  // Writes the output in C order while following the matching source position through
  // per-dimension strides, so no index is recomputed from scratch for each element.
  ArrayBuffer decode(ArrayBuffer encoded, const ChunkRepresentation& decoded, DecodeBudget* budget) const override {
    const std::size_t n = order_.size();
    const std::uint64_t count = decoded.num_elements();
    const bool text = decoded.data_type.is_string();
    const std::size_t es = decoded.data_type.size();
    // The loops below index both buffers by the element count without further checks, so this test
    // is what keeps them in bounds.
    if (text ? encoded.strings.size() != count : encoded.bytes.size() != count * es)
      codec_failure("transpose input has the wrong size");
    // With one dimension at most there is only one possible order, and an empty chunk has nothing
    // to move, so the input is returned as it is.
    if (n <= 1 || count == 0) return encoded;
    // Stride in the encoded array of each decoded dimension.
    std::vector<std::uint64_t> enc_shape(n), enc_stride(n, 1), stride_of(n);
    for (std::size_t j = 0; j < n; ++j) enc_shape[j] = decoded.shape[order_[j]];
    for (std::size_t j = n - 1; j > 0; --j) enc_stride[j - 1] = enc_stride[j] * enc_shape[j];
    // For a decoded shape {2, 3} and order {1, 0}, the encoded shape is {3, 2} with strides {2,
    // 1}, which makes stride_of {1, 2}. The output then reads source elements 0, 2, 4, 1, 3, 5.
    for (std::size_t j = 0; j < n; ++j) stride_of[order_[j]] = enc_stride[j];
    // The encoded buffer is held until the last element has moved.
    const std::uint64_t before = held_bytes(encoded);
    // Moved texts keep their own allocations, so the second buffer costs only new nodes.
    // Fixed-size elements are copied, so a full second buffer is charged.
    take(budget, text ? bounds::saturating_mul(count, sizeof(std::string)) : encoded.bytes.size());
    ArrayBuffer out;
    if (text) out.strings.resize(count);
    else out.bytes.resize(encoded.bytes.size());
    std::vector<std::uint64_t> idx(n, 0);
    std::uint64_t src = 0;
    for (std::uint64_t dst = 0; dst < count; ++dst) {
      if (text) out.strings[dst] = std::move(encoded.strings[src]);
      else std::memcpy(out.bytes.data() + dst * es, encoded.bytes.data() + src * es, es);
      // Advances the index like an odometer, last dimension first. When a dimension runs out,
      // idx[d] equals its length, so the subtraction undoes all its steps and the carry goes to
      // the dimension before it.
      for (std::size_t d = n; d-- > 0;) {
        src += stride_of[d];
        if (++idx[d] < decoded.shape[d]) break;
        src -= stride_of[d] * idx[d];
        idx[d] = 0;
      }
    }
    // The texts moved with their bytes: only the nodes of the encoded buffer go.
    give(budget, text ? bounds::saturating_mul(encoded.strings.capacity(), sizeof(std::string)) : before);
    return out;
  }

 private:
  // Must be a permutation, because its entries index shapes and strides unchecked. transpose_order
  // refuses repeats and out-of-range entries, and from_v2 builds a plain reversal.
  std::vector<std::size_t> order_;
};

// Accepts "C" (unchanged order), "F" (reversed) or an explicit list, and answers a permutation of
// 0 to ndim - 1 or throws.
std::vector<std::size_t> transpose_order(const Json& config, std::size_t ndim) {
  // A missing order becomes null, which matches neither letter and is refused by the array test
  // below.
  const Json& order = config.contains("order") ? config["order"] : Json();
  std::vector<std::size_t> out;
  if (order == "C") {
    for (std::size_t i = 0; i < ndim; ++i) out.push_back(i);
    return out;
  }
  if (order == "F") {
    for (std::size_t i = ndim; i-- > 0;) out.push_back(i);
    return out;
  }
  if (!order.is_array() || order.size() != ndim) throw Failure("transpose order must list every dimension once");
  std::vector<bool> seen(ndim, false);
  for (const auto& v : order) {
    // The sign and range tests must come before `seen` is indexed. As the list has exactly ndim
    // entries, refusing repeats also proves that no dimension is missing: for three dimensions [2,
    // 0, 1] passes and [2, 0, 2] fails at its last entry.
    if (!v.is_number_integer() || v.get<std::int64_t>() < 0 || static_cast<std::uint64_t>(v.get<std::int64_t>()) >= ndim ||
        seen[v.get<std::size_t>()])
      throw Failure("transpose order must list every dimension once");
    seen[v.get<std::size_t>()] = true;
    out.push_back(v.get<std::size_t>());
  }
  return out;
}

// ---- bytes to bytes --------------------------------------------------------------------------------

class DecompressCodec : public BytesToBytesCodec {
 public:
  using Fn = std::vector<std::uint8_t> (*)(ByteSpan, std::optional<std::uint64_t>, DecodeBudget*);
  explicit DecompressCodec(Fn fn) : fn_(fn) {}
  std::vector<std::uint8_t> decode(ByteSpan bytes, std::optional<std::uint64_t> decoded_size,
                                   DecodeBudget* budget) const override {
    // The expected size is passed on as it is, and may be absent when an earlier codec in the
    // chain could not predict its output.
    return fn_(bytes, decoded_size, budget);
  }

 private:
  Fn fn_;
};

// Four bytes of CRC-32C (little-endian) after the data.
class Crc32cCodec : public BytesToBytesCodec {
 public:
  std::vector<std::uint8_t> decode(ByteSpan bytes, std::optional<std::uint64_t> decoded_size,
                                   DecodeBudget* budget) const override {
    // Must come first: for a shorter input the subtractions of 4 below would wrap.
    if (bytes.size() < 4) codec_failure("crc32c: " + std::to_string(bytes.size()) + " bytes cannot hold a checksum");
    const ByteSpan data = bytes.first(bytes.size() - 4);
    const std::uint32_t stored = read_u32(bytes, bytes.size() - 4);
    const std::uint32_t actual = crc32c(data);
    // The checksum is compared before the length, so damaged data is reported as a checksum error
    // and not as a wrong size.
    if (stored != actual)
      throw Error::codec(CodecError::checksum("crc32c stored " + std::to_string(stored) + ", computed " + std::to_string(actual)));
    if (decoded_size && data.size() != *decoded_size)
      codec_failure("crc32c: " + std::to_string(data.size()) + " bytes, expected " + std::to_string(*decoded_size));
    take(budget, data.size());
    return {data.begin(), data.end()};
  }
  // 400 bytes become 404, which is the size a compressor applied after the checksum has to
  // restore. An unknown size stays unknown.
  std::optional<std::uint64_t> encoded_size(std::optional<std::uint64_t> decoded) const override {
    if (!decoded) return std::nullopt;
    return *decoded + 4;
  }
};

// Answers null for a name it does not know, and the caller must turn that into a refusal. The v3
// builder asks for blosc, zstd and gzip only; zlib and lz4 are reached through v2 metadata.
std::unique_ptr<BytesToBytesCodec> compressor(const std::string& name) {
  if (name == "blosc") return std::make_unique<DecompressCodec>(&blosc_decode);
  if (name == "zstd") return std::make_unique<DecompressCodec>(&zstd_decode);
  if (name == "gzip") return std::make_unique<DecompressCodec>(&gzip_decode);
  if (name == "zlib") return std::make_unique<DecompressCodec>(&zlib_decode);
  if (name == "lz4") return std::make_unique<DecompressCodec>(&lz4_sized_block_decode);
  return nullptr;
}

// An absent or null endian is accepted for elements of at most one byte, where order has no
// effect. For wider ones it is refused, as a guess could silently give wrong values.
bool endian_is_big(const Json& config, const DataType& type) {
  auto it = config.find("endian");
  if (it == config.end() || it->is_null()) {
    if (type.size() > 1) throw Failure("the bytes codec needs an endian for data type " + type.display_name());
    return false;
  }
  if (*it == "little") return false;
  if (*it == "big") return true;
  throw Failure("the bytes codec endian must be \"little\" or \"big\", got " + it->dump());
}

}  // namespace

CodecChain::~CodecChain() = default;

// Enforces the order of the stages while reading the list: transposes, then exactly one
// array-to-bytes codec, then checksums and compressors. An unknown codec is refused, since
// skipping it would leave the data undecoded.
CodecChain CodecChain::from_v3(const Json& codecs, const DataType& type, const std::vector<std::uint64_t>& chunk_shape) {
  CodecChain chain;
  if (!codecs.is_array()) throw Failure("codecs must be a list");
  // Follows the shape through each transpose, because a sharding codec has to be built for the
  // shape it receives: chunks of {4, 6} after order [1, 0] reach it as {6, 4}.
  std::vector<std::uint64_t> shape = chunk_shape;
  for (const auto& entry : codecs) {
    const std::string name = codec_name(entry, "name");
    const Json config = codec_config(entry);
    if (name == "transpose") {
      if (chain.array_to_bytes_) throw Failure("transpose must come before the array-to-bytes codec");
      auto order = transpose_order(config, shape.size());
      std::vector<std::uint64_t> enc(shape.size());
      for (std::size_t j = 0; j < order.size(); ++j) enc[j] = shape[order[j]];
      shape = enc;
      chain.array_to_array_.push_back(std::make_unique<TransposeCodec>(std::move(order)));
    } else if (name == "bytes" || name == "vlen-utf8" || name == "sharding_indexed") {
      if (chain.array_to_bytes_) throw Failure("more than one array-to-bytes codec");
      if (name == "bytes") {
        // An Unknown type is let through, so that the chain can still be built for it.
        if (!type.is_fixed_size() && type.kind() != DataTypeKind::Unknown)
          throw Failure("the bytes codec cannot encode data type " + type.display_name());
        // The endian is looked up only for fixed-size types; for others the configuration is not
        // consulted.
        chain.array_to_bytes_ = std::make_unique<BytesCodec>(type.is_fixed_size() && endian_is_big(config, type));
      } else if (name == "vlen-utf8") {
        if (!type.is_string()) throw Failure("vlen-utf8 needs the string data type, not " + type.display_name());
        chain.array_to_bytes_ = std::make_unique<VlenUtf8Codec>();
      } else {
        chain.array_to_bytes_ = ShardingCodec::from_v3(config, type, shape);
      }
    } else if (name == "crc32c") {
      if (!chain.array_to_bytes_) throw Failure("crc32c must come after the array-to-bytes codec");
      chain.bytes_to_bytes_.push_back(std::make_unique<Crc32cCodec>());
    } else if (name == "blosc" || name == "zstd" || name == "gzip") {
      if (!chain.array_to_bytes_) throw Failure(name + " must come after the array-to-bytes codec");
      // The names admitted by this branch are all known to compressor(), so the pointer is not
      // null.
      chain.bytes_to_bytes_.push_back(compressor(name));
    } else {
      unsupported(bounds::quoted(name));
    }
  }
  // The other methods use this codec without a null test, so a list without one, such as an empty
  // list, must be refused here.
  if (!chain.array_to_bytes_) throw Failure("the codecs have no array-to-bytes codec");
  return chain;
}

// Expresses v2 metadata as the same three stages, so that decode() needs no knowledge of the
// format version.
CodecChain CodecChain::from_v2(const ArrayMetadataV2& meta, const DataType& type) {
  CodecChain chain;
  // Column-major storage is the C layout of the reversed shape, hence a reversing transpose. With
  // a single dimension both orders are the same and no codec is needed.
  if (meta.order == 'F' && meta.chunks.size() > 1) {
    std::vector<std::size_t> order;
    for (std::size_t i = meta.chunks.size(); i-- > 0;) order.push_back(i);
    chain.array_to_array_.push_back(std::make_unique<TransposeCodec>(std::move(order)));
  }
  bool vlen = false;
  if (meta.filters.is_array()) {
    for (const auto& f : meta.filters) {
      const std::string id = codec_name(f, "id");
      if (id == "vlen-utf8") vlen = true;
      else unsupported("filter " + bounds::quoted(id));
    }
  }
  if (vlen) {
    if (!type.is_string()) throw Failure("the vlen-utf8 filter needs an object dtype");
    chain.array_to_bytes_ = std::make_unique<VlenUtf8Codec>();
  } else {
    // In v2 the byte order is part of the dtype, not a codec setting.
    chain.array_to_bytes_ = std::make_unique<BytesCodec>(type.is_fixed_size() && v2_dtype_is_big_endian(meta.dtype));
  }
  if (!meta.compressor.is_null()) {
    const std::string id = codec_name(meta.compressor, "id");
    auto c = compressor(id);
    if (!c) unsupported("compressor " + bounds::quoted(id));
    chain.bytes_to_bytes_.push_back(std::move(c));
  }
  return chain;
}

// Walks the chain in encoding direction. The result is empty when a codec cannot tell its output
// size in advance, as it depends on the content.
std::optional<std::uint64_t> CodecChain::encoded_size(const ChunkRepresentation& rep) const {
  ChunkRepresentation r = rep;
  for (const auto& c : array_to_array_) r = c->encoded_representation(r);
  std::optional<std::uint64_t> size = array_to_bytes_->encoded_size(r);
  for (const auto& c : bytes_to_bytes_) size = c->encoded_size(size);
  return size;
}

ArrayBuffer CodecChain::decode(ByteSpan bytes, const ChunkRepresentation& rep, DecodeBudget* budget) const {
  // Representations through the array-to-array codecs, and the byte sizes through the
  // bytes-to-bytes codecs, so that every decoder knows what it must produce.
  std::vector<ChunkRepresentation> reps{rep};
  for (const auto& c : array_to_array_) reps.push_back(c->encoded_representation(reps.back()));
  // sizes[i] is what bytes-to-bytes codec i must produce. For 100 four-byte elements stored with
  // bytes, crc32c and zstd, zstd has to yield sizes[1] = 404 bytes and crc32c sizes[0] = 400.
  std::vector<std::optional<std::uint64_t>> sizes{array_to_bytes_->encoded_size(reps.back())};
  for (const auto& c : bytes_to_bytes_) sizes.push_back(c->encoded_size(sizes.back()));

  // Each step's input is held until its output is made, then freed and given back.
  std::vector<std::uint8_t> owned;
  ByteSpan current = bytes;
  // The codec applied last when writing is undone first.
  for (std::size_t i = bytes_to_bytes_.size(); i-- > 0;) {
    std::vector<std::uint8_t> out = bytes_to_bytes_[i]->decode(current, sizes[i], budget);
    // Zero on the first pass, where the input belongs to the caller and was not charged here.
    // `current` may point into `owned`, so `owned` is replaced only after the step has finished.
    const std::uint64_t input = owned.capacity();
    owned = std::move(out);
    give(budget, input);
    current = owned;
  }
  // Without bytes-to-bytes codecs the input is still the caller's and has to be read from the
  // span. Otherwise the last output belongs to this call and can be handed over.
  ArrayBuffer buffer = bytes_to_bytes_.empty() ? array_to_bytes_->decode(current, reps.back(), budget)
                                               : array_to_bytes_->decode_owned(std::move(owned), reps.back(), budget);
  // reps[i] is the representation before codec i encoded it, and therefore the one that undoing
  // codec i must restore.
  for (std::size_t i = array_to_array_.size(); i-- > 0;) buffer = array_to_array_[i]->decode(std::move(buffer), reps[i], budget);
  return buffer;
}

// Answers the sharding codec when it is the whole chain, else null. Only then are the stored bytes
// the shard itself, so that offsets in its index address the stored object; a compressor or
// checksum around it needs the full value first. The pointer stays owned by the chain.
const ShardingCodec* CodecChain::sharding_only() const {
  if (!array_to_array_.empty() || !bytes_to_bytes_.empty()) return nullptr;
  return dynamic_cast<const ShardingCodec*>(array_to_bytes_.get());
}

}  // namespace vorla::zarr
