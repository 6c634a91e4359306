/*
 * Opens a Zarr array of format 2 or 3 from a store and reads boxes of it into one contiguous
 * result. open() fetches the metadata documents, create() turns them into data type, chunk shape,
 * key encoding, fill value and codec chain, and the retrieve calls check a subset before
 * allocating. retrieve_into() shares the touched chunks among a few coroutines, which fetch whole
 * chunks or, for shards on a store with partial reads, just the inner chunks needed. Absent chunks
 * become fill value. Decodes are charged to one process-wide byte count through DecodedHold, so
 * reads of different arrays can wait for each other.
 */
#include "platform/zarr/array.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/async/fork.hpp"
#include "platform/async/fork_hold.hpp"
#include "platform/bounds.hpp"
#include "platform/memory.hpp"
#include "platform/zarr/document.hpp"
#include "platform/zarr/sharding.hpp"

namespace vorla::zarr {

namespace {

// Names for the type mismatch message of check_subset(); the return after the switch covers a
// value outside the enumerators.
const char* kind_name(DataTypeKind k) {
  switch (k) {
    case DataTypeKind::Bool: return "bool";
    case DataTypeKind::Int8: return "int8";
    case DataTypeKind::Int16: return "int16";
    case DataTypeKind::Int32: return "int32";
    case DataTypeKind::Int64: return "int64";
    case DataTypeKind::UInt8: return "uint8";
    case DataTypeKind::UInt16: return "uint16";
    case DataTypeKind::UInt32: return "uint32";
    case DataTypeKind::UInt64: return "uint64";
    case DataTypeKind::Float16: return "float16";
    case DataTypeKind::Float32: return "float32";
    case DataTypeKind::Float64: return "float64";
    case DataTypeKind::Complex64: return "complex64";
    case DataTypeKind::Complex128: return "complex128";
    case DataTypeKind::String: return "string";
    case DataTypeKind::Unknown: return "unknown";
  }
  return "unknown";
}

// Reads one positive chunk size per dimension from a version 3 grid. A grid that is not a JSON
// object makes value() throw nlohmann's own exception, which create() reports like a Failure.
std::vector<std::uint64_t> regular_chunk_shape_v3(const Json& grid, std::size_t ndim) {
  if (grid.value("name", Json()) != "regular")
    throw Failure("unsupported chunk grid " + grid.value("name", Json()).dump());
  auto cfg = grid.find("configuration");
  // The contains() test has to come before the index: operator[] on a const JSON object must not
  // be given a missing key.
  if (cfg == grid.end() || !cfg->is_object() || !cfg->contains("chunk_shape") || !(*cfg)["chunk_shape"].is_array())
    throw Failure("the regular chunk grid needs a chunk_shape");
  std::vector<std::uint64_t> out;
  for (const auto& v : (*cfg)["chunk_shape"]) {
    // Read as signed first, so zero, a negative number and one above 2^63 - 1, which turns
    // negative, are all refused. A number written as 4.0 is no integer here either.
    if (!v.is_number_integer() || v.get<std::int64_t>() <= 0) throw Failure("chunk_shape must hold positive integers");
    out.push_back(v.get<std::uint64_t>());
  }
  // The grid code uses one dimension index for both the shape and the chunk shape, so their
  // lengths must agree.
  if (out.size() != ndim)
    throw Failure("chunk_shape has " + std::to_string(out.size()) + " dimensions, the array has " + std::to_string(ndim));
  return out;
}

}  // namespace

// ---- construction --------------------------------------------------------------------------------

Array Array::create(StorePtr store, std::string path, ArrayMetadata metadata) {
  Array a;
  a.store_ = std::move(store);
  // The prefix is taken before the path is moved away on the next line.
  a.prefix_ = node_key_prefix(path);
  a.path_ = std::move(path);
  try {
    if (const auto* m = metadata.v3()) {
      // The order matters: the fill value is read with the data type, and the codec chain needs
      // both the data type and the chunk shape.
      a.data_type_ = DataType::from_v3(m->data_type);
      a.chunk_shape_ = regular_chunk_shape_v3(m->chunk_grid, m->shape.size());
      a.key_encoding_ = ChunkKeyEncoding::from_v3(m->chunk_key_encoding);
      a.fill_value_ = fill_value_from_v3(m->fill_value, a.data_type_);
      if (!m->storage_transformers.empty()) throw Failure("storage transformers are not supported");
      a.chain_ = std::make_shared<const CodecChain>(CodecChain::from_v3(m->codecs, a.data_type_, a.chunk_shape_));
    } else {
      // Metadata that is not version 3 has to be version 2, as the pointer is used without a test.
      const ArrayMetadataV2& m2 = *metadata.v2();
      // Whether the elements are variable-length text is told by the filter list, so the filters
      // are scanned before the dtype is read.
      bool vlen = false;
      if (m2.filters.is_array())
        for (const auto& f : m2.filters)
          if (f.is_object() && f.value("id", Json()) == "vlen-utf8") vlen = true;
      a.data_type_ = DataType::from_v2(m2.dtype, vlen);
      if (m2.chunks.size() != m2.shape.size())
        throw Failure("chunks has " + std::to_string(m2.chunks.size()) + " dimensions, the array has " +
                      std::to_string(m2.shape.size()));
      // A zero would become a division by zero in chunk_grid_shape() and retrieve_into().
      for (auto c : m2.chunks)
        if (c == 0) throw Failure("chunks must hold positive integers");
      a.chunk_shape_ = m2.chunks;
      a.key_encoding_ = {ChunkKeyEncoding::Kind::V2, m2.dimension_separator};
      a.fill_value_ = fill_value_from_v2(m2.fill_value, a.data_type_);
      a.chain_ = std::make_shared<const CodecChain>(CodecChain::from_v2(m2, a.data_type_));
    }
  } catch (const Error&) {
    // An Error already carries its own message and passes through unchanged; a Failure or a JSON
    // exception gets the array's path added.
    throw;
  } catch (const Failure& f) {
    throw Error::open("array at " + bounds::quoted(a.path_) + " cannot be read: " + f.what());
  } catch (const nlohmann::json::exception& e) {
    throw Error::open("array at " + bounds::quoted(a.path_) + " cannot be read: " + e.what());
  }
  // Moved last, since `m` and `m2` point into it until here.
  a.metadata_ = std::move(metadata);
  return a;
}

namespace {

ArrayMetadata v3_metadata(const Bytes& doc, const StoreKey& key, const std::string& path) {
  Json json = parse_document(doc, key);
  // A group has its document under the same key, so it is told apart before the array fields are
  // looked for. The is_object() test keeps value() from throwing on, say, a list; from_v3_json()
  // gets to judge that one.
  if (json.is_object() && json.value("node_type", Json()) == "group")
    throw Error::open("node at " + bounds::quoted(path) + " is a group, not an array");
  try {
    return ArrayMetadata::from_v3_json(json);
  } catch (const Failure& f) {
    throw Error::open("array metadata at " + bounds::quoted(key) + " is invalid: " + f.what());
  }
}

// An empty `attrs` means that the array has no .zattrs and counts as an empty attribute object; a
// document that is present must be a JSON object.
ArrayMetadata v2_metadata(const Bytes& doc, const StoreKey& key, const MaybeBytes& attrs, const StoreKey& attrs_key) {
  Json json = parse_document(doc, key);
  Json attributes = attrs ? parse_document(*attrs, attrs_key) : Json::object();
  try {
    if (!attributes.is_object()) throw Failure("attributes must be a JSON object");
    return ArrayMetadata::from_v2_json(json, attributes);
  } catch (const Failure& f) {
    throw Error::open("array metadata at " + bounds::quoted(key) + " is invalid: " + f.what());
  }
}

}  // namespace

// Tries the version 3 document first, so a node that has both kinds is opened as version 3. An
// absent key comes back as an empty result, and only when zarr.json and .zarray are both absent is
// there no array.
async::Task<Array> Array::open(StorePtr store, std::string path) {
  const std::string prefix = node_key_prefix(path);
  const StoreKey v3_key = prefix + "zarr.json";
  if (auto doc = co_await store->get(v3_key)) co_return create(store, path, v3_metadata(*doc, v3_key, path));
  const StoreKey v2_key = prefix + ".zarray";
  auto doc = co_await store->get(v2_key);
  if (!doc)
    throw Error::open("no array at " + bounds::quoted(path) + ": neither " + bounds::quoted(v3_key) + " nor " +
                      bounds::quoted(v2_key) + " exists");
  const StoreKey attrs_key = prefix + ".zattrs";
  auto attrs = co_await store->get(attrs_key);
  co_return create(store, path, v2_metadata(*doc, v2_key, attrs, attrs_key));
}

// ---- grid ----------------------------------------------------------------------------------------

std::vector<std::uint64_t> Array::chunk_grid_shape() const {
  std::vector<std::uint64_t> out(chunk_shape_.size());
  // Rounds up without adding first, so a shape near 2^64 cannot overflow: 10 elements in chunks of
  // 4 give 2 + 1 = 3 chunks, 8 give 2 and 0 give 0.
  for (std::size_t d = 0; d < out.size(); ++d) out[d] = shape()[d] / chunk_shape_[d] + (shape()[d] % chunk_shape_[d] != 0);
  return out;
}

// Gives the full chunk shape for each valid index, edge chunks included, which matches
// read_chunk(): it decodes an edge chunk at full size and copies only the part inside the subset.
std::vector<std::uint64_t> Array::chunk_shape(const std::vector<std::uint64_t>& idx) const {
  const auto grid = chunk_grid_shape();
  bool ok = idx.size() == grid.size();
  // Along an empty dimension the grid has no chunks, yet index 0 is let through there.
  for (std::size_t d = 0; ok && d < idx.size(); ++d) ok = idx[d] < grid[d] || (grid[d] == 0 && idx[d] == 0);
  if (!ok) {
    std::string s;
    for (auto i : idx) s += (s.empty() ? "" : ", ") + std::to_string(i);
    throw Error::retrieval("chunk [" + s + "] is outside the chunk grid of array " + bounds::quoted(path_));
  }
  return chunk_shape_;
}

std::optional<std::vector<std::uint64_t>> Array::inner_chunk_shape() const {
  // An Array that was never opened has no chain and answers nothing, just like one that is not
  // sharded.
  if (const auto* s = chain_ ? chain_->sharding_only() : nullptr) return s->inner_chunk_shape();
  return std::nullopt;
}

StoreKey Array::chunk_key(const std::vector<std::uint64_t>& idx) const { return prefix_ + key_encoding_.encode(idx); }

// ---- retrieval -----------------------------------------------------------------------------------

struct Array::Target {
  // One of `bytes` and `strings` is set and the other is null. They point at the result owned by
  // the retrieve call, which has its final size before reading begins, so chunks can fill their
  // own parts in any order.
  std::uint8_t* bytes = nullptr;
  std::vector<std::string>* strings = nullptr;
  std::size_t element_size = 0;  // 0 for text
  std::uint64_t decoded_bytes = 0;  // of one chunk (or inner chunk) as it is decoded
};

// Checks a subset before anything is allocated or fetched and returns its element count. No `kind`
// means any data type will do; `text` picks between the string path and the fixed-size one. Later
// code leans on this having passed: start + shape then fits in 64 bits and lies within the array
// in each dimension.
std::uint64_t Array::check_subset(const ArraySubset& subset, std::optional<DataTypeKind> kind, bool text) const {
  if (!chain_) throw Error::retrieval("the array was never opened");
  if (kind && data_type_.kind() != *kind)
    throw Error::retrieval(std::string("cannot read elements of type ") + kind_name(*kind) + " from array " +
                           bounds::quoted(path_) + " of data type " + data_type_.display_name());
  if (text ? !data_type_.is_string() : !data_type_.is_fixed_size())
    throw Error::retrieval("cannot read elements of data type " + data_type_.display_name() + " from array " +
                           bounds::quoted(path_) + (text ? " as text" : ""));
  bool ok = subset.start.size() == shape().size() && subset.shape.size() == shape().size();
  for (std::size_t d = 0; ok && d < shape().size(); ++d) {
    std::uint64_t end = 0;
    // The sum is tested for overflow before it is compared, else a start near 2^64 would wrap to a
    // small end and pass.
    ok = !__builtin_add_overflow(subset.start[d], subset.shape[d], &end) && end <= shape()[d];
  }
  if (!ok) {
    std::string s;
    for (auto x : shape()) s += (s.empty() ? "" : ", ") + std::to_string(x);
    throw Error::retrieval("array subset " + subset.display() + " is out of bounds of array " + bounds::quoted(path_) +
                           " of shape [" + s + "]");
  }
  const std::uint64_t n = subset.num_elements();
  // Text is counted by its string objects alone, as the lengths of the texts are unknown until
  // they are decoded.
  const std::uint64_t bytes =
      checked_mul(n, text ? sizeof(std::string) : data_type_.size(), "the byte count of the subset");
  if (const std::uint64_t memory = memory::physical_bytes(); bytes > memory) {
    throw Error::retrieval("array subset " + subset.display() + " of array " + bounds::quoted(path_) + " holds " +
                           std::to_string(n) + " elements (" + std::to_string(bytes) +
                           " bytes), more than this machine's memory (" + std::to_string(memory) + " bytes)");
  }
  // Every chunk a read touches is a request to the store's host, answered one after another: a
  // declared shape far beyond the chunks written keeps a call fetching absent chunks for minutes.
  // A shard's inner chunks divide it evenly, so counted on the inner grid they are the chunks the
  // read fetches and decodes.
  const std::vector<std::uint64_t> counted = inner_chunk_shape().value_or(chunk_shape_);
  std::uint64_t chunks = 1;
  for (std::size_t d = 0; d < shape().size() && d < counted.size(); ++d) {
    const std::uint64_t c = counted[d];
    // One empty side makes the whole subset empty: no chunk is read, whatever the other sides
    // span.
    if (subset.shape[d] == 0) {
      chunks = 0;
      break;
    }
    if (c == 0) continue;
    // Last touched chunk minus the first, plus one. Start 5 and length 10 with chunks of 4 give 14
    // / 4 - 5 / 4 + 1 = 3. The `- 1` cannot wrap, as an empty side has left the loop above.
    const std::uint64_t span = (subset.start[d] + subset.shape[d] - 1) / c - subset.start[d] / c + 1;
    // Saturates, so a product beyond 64 bits still lands above the limit instead of wrapping below
    // it.
    chunks = bounds::saturating_mul(chunks, span);
  }
  if (chunks > kMaxChunksPerRead) {
    throw Error::retrieval("array subset " + subset.display() + " of array " + bounds::quoted(path_) + " spans " +
                           std::to_string(chunks) + " chunks, more than a read from a store may fetch (" +
                           std::to_string(kMaxChunksPerRead) + ")");
  }
  return n;
}

async::Task<std::vector<std::uint8_t>> Array::retrieve_array_subset_bytes(ArraySubset subset) const {
  const std::uint64_t n = check_subset(subset, std::nullopt);
  // check_subset() has already found that this product fits. The vector starts zeroed, which
  // fill_box() counts on when it skips a fill value of all zeros.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(n * data_type_.size()));
  co_await retrieve_into(subset, out.data(), nullptr);
  co_return out;
}

async::Task<std::vector<std::string>> Array::retrieve_array_subset_strings(ArraySubset subset) const {
  const std::uint64_t n = check_subset(subset, std::nullopt, true);
  // Starts as empty strings, so an empty fill text needs no writing later.
  std::vector<std::string> out(static_cast<std::size_t>(n));
  co_await retrieve_into(subset, nullptr, &out);
  co_return out;
}

namespace {

// Writes the fill value over a box of the result (nothing to do when it equals the zeroed start).
void fill_box(std::uint8_t* bytes, std::vector<std::string>* strings, std::size_t es, const FillValue& fill,
              const std::vector<std::uint64_t>& dst_shape, const std::vector<std::uint64_t>& dst_start,
              const std::vector<std::uint64_t>& box) {
  if (strings) {
    if (fill.text.empty()) return;
    // The box serves as its own source here, so only the destination offset and the row length are
    // used.
    for_each_box_row(box, std::vector<std::uint64_t>(box.size(), 0), dst_shape, dst_start, box,
                     [&](std::uint64_t, std::uint64_t d, std::uint64_t n) {
                       for (std::uint64_t i = 0; i < n; ++i) (*strings)[d + i] = fill.text;
                     });
    return;
  }
  // The copy below reads `es` bytes from the fill value, so one of another length is not written
  // and the result keeps its zeros.
  if (fill.bytes.size() != es || fill.all_zero_bytes()) return;
  for_each_box_row(box, std::vector<std::uint64_t>(box.size(), 0), dst_shape, dst_start, box,
                   [&](std::uint64_t, std::uint64_t d, std::uint64_t n) {
                     for (std::uint64_t i = 0; i < n; ++i) std::memcpy(bytes + (d + i) * es, fill.bytes.data(), es);
                   });
}

// Copies the part of a decoded block (at `block_origin` in the array, of `block_shape`) that lies
// in [lo, hi) into the result of `subset`.
void place_block(const ArrayBuffer& block, const std::vector<std::uint64_t>& block_origin,
                 const std::vector<std::uint64_t>& block_shape, const std::vector<std::uint64_t>& lo,
                 const std::vector<std::uint64_t>& hi, const ArraySubset& subset, std::uint8_t* bytes,
                 std::vector<std::string>* strings, std::size_t es) {
  const std::size_t n = lo.size();
  std::vector<std::uint64_t> src_start(n), dst_start(n), box(n);
  for (std::size_t d = 0; d < n; ++d) {
    // The same corner is expressed twice, within the block and within the result. With a block at
    // 4, lo 5, hi 8 and a subset starting at 5, the source starts at 1, the destination at 0, and
    // the box is 3 long.
    src_start[d] = lo[d] - block_origin[d];
    dst_start[d] = lo[d] - subset.start[d];
    box[d] = hi[d] - lo[d];
  }
  if (strings) {
    for_each_box_row(block_shape, src_start, subset.shape, dst_start, box,
                     [&](std::uint64_t s, std::uint64_t d, std::uint64_t k) {
                       for (std::uint64_t i = 0; i < k; ++i) (*strings)[d + i] = block.strings[s + i];
                     });
  } else {
    // Offsets and row length count elements, so each is scaled by `es`; a row is contiguous on
    // both sides and goes over in one copy.
    for_each_box_row(block_shape, src_start, subset.shape, dst_start, box,
                     [&](std::uint64_t s, std::uint64_t d, std::uint64_t k) {
                       std::memcpy(bytes + d * es, block.bytes.data() + s * es, k * es);
                     });
  }
}

// The counterpart of place_block() for a region with no stored data: shifts [lo, hi) from array
// coordinates to those of the result and fills it. lo must not lie below the subset's start, nor
// hi below lo, as the differences are unsigned.
void fill_region(std::uint8_t* bytes, std::vector<std::string>* strings, std::size_t es, const FillValue& fill,
                 const std::vector<std::uint64_t>& lo, const std::vector<std::uint64_t>& hi, const ArraySubset& subset) {
  std::vector<std::uint64_t> dst_start(lo.size()), box(lo.size());
  for (std::size_t d = 0; d < lo.size(); ++d) {
    dst_start[d] = lo[d] - subset.start[d];
    box[d] = hi[d] - lo[d];
  }
  fill_box(bytes, strings, es, fill, subset.shape, dst_start, box);
}

// Decoded chunk bytes held by the process's reads, within bounds::max_decoded_chunk_bytes(): each
// decode's stored input and every buffer its codecs make while it runs.
struct DecodedBytes {
  // Guards the two values below; the wait conditions on `released` are tested under it.
  std::mutex mutex;
  std::condition_variable released;
  // The sum of the `reserved_` amounts of all live holds.
  std::uint64_t held = 0;
  // A decode whose output grew past what the others left waits for them to finish; while it waits,
  // no decode starts, and another that would have to wait too stops instead (two such would wait
  // for each other).
  bool growth_waiting = false;
};

// Set once by decoded_bytes(). The fork handler reads it directly, which works because it is
// registered only after the pointer is set.
DecodedBytes* g_decoded = nullptr;

// A forked child never sees the end of the decodes the parent's threads were running: it starts
// from none held, with no waiters.
void forget_decodes_in_child() {
  g_decoded->held = 0;
  g_decoded->growth_waiting = false;
  // Built over the old object without destroying it, because destroying a condition variable that
  // still records waiters may block.
  new (&g_decoded->released) std::condition_variable();
}

DecodedBytes& decoded_bytes() {
  // A static's initializer runs once even when several threads arrive together, so the fork
  // handlers are registered a single time.
  static DecodedBytes* made = [] {
    g_decoded = new DecodedBytes();  // never destroyed: reads may run while the process exits
    async::hold_across_fork(g_decoded->mutex);
    async::on_fork(async::ForkStage::kParentThreads, {nullptr, nullptr, &forget_decodes_in_child});
    return g_decoded;
  }();
  return *made;
}

// What one decode holds, counted in the process's decoded bytes. It starts with what its metadata
// promises (the stored input and the decoded chunk), waiting until other decodes leave room; the
// codecs then count each buffer as they make it, and a decode whose buffers pass the bound stops
// there, naming its array, before the allocation. No hold is kept across a suspension, so holders
// always finish.
class DecodedHold final : public DecodeBudget {
 public:
  // `used_` starts at the stored input alone while `reserved_` already includes the decoded chunk,
  // so take() need not lock until the buffers pass the promise. `path` and `key` are kept by
  // reference and must outlive the hold.
  DecodedHold(std::uint64_t input, std::uint64_t expected, const std::string& path, const StoreKey& key)
      : used_(input), path_(path), key_(key), decoded_(decoded_bytes()) {
    const std::uint64_t bound = bounds::max_decoded_chunk_bytes();
    // Capped at the bound, so a larger promise can still start when nothing else is held; take()
    // refuses it if its buffers really pass the bound.
    reserved_ = std::min(bounds::saturating_add(input, expected), bound);
    std::unique_lock lock(decoded_.mutex);
    // With a bound of 100 and 70 held, a decode promising 40 waits until 60 or less is held and no
    // other decode is waiting to grow.
    decoded_.released.wait(lock, [&] {
      return !decoded_.growth_waiting && (decoded_.held == 0 || decoded_.held + reserved_ <= bound);
    });
    decoded_.held += reserved_;
  }
  ~DecodedHold() override {
    {
      std::lock_guard lock(decoded_.mutex);
      // Gives back `reserved_`, not `used_`: that is what this hold has added to `held`, growth in
      // take() included.
      decoded_.held -= reserved_;
    }
    // All are woken, since starting decodes and a growing one wait on the same condition variable
    // for different things.
    decoded_.released.notify_all();
  }
  DecodedHold(const DecodedHold&) = delete;
  DecodedHold& operator=(const DecodedHold&) = delete;

  // Counts a buffer and enlarges the reservation when it no longer suffices. With bound 100,
  // reserved 60, used 50 and others holding 30, taking 30 makes `used_` 80 and asks for 20 more;
  // as 90 + 20 passes 100, it waits until `held` is 80 or less.
  void take(std::uint64_t bytes) override {
    const std::uint64_t bound = bounds::max_decoded_chunk_bytes();
    used_ = bounds::saturating_add(used_, bytes);
    // Thrown before `reserved_` or `held` change, so the destructor still gives back the right
    // amount.
    if (used_ > bound) refuse(bound, "");
    if (used_ <= reserved_) return;
    const std::uint64_t more = used_ - reserved_;
    std::unique_lock lock(decoded_.mutex);
    if (decoded_.held + more > bound) {
      // `held` includes this decode's own reservation, so the message takes that off to name what
      // the others hold.
      if (decoded_.growth_waiting)
        refuse(bound, " beside the " + std::to_string(decoded_.held - reserved_) + " bytes other reads hold");
      decoded_.growth_waiting = true;
      // Ends at the latest when this is the sole hold left: `held` is then `reserved_`, and
      // `reserved_ + more` equals `used_`, already known to be within the bound.
      decoded_.released.wait(lock, [&] { return decoded_.held + more <= bound; });
      decoded_.growth_waiting = false;
    }
    decoded_.held += more;
    reserved_ = used_;
    lock.unlock();
    // Clearing `growth_waiting` may let decodes start that the constructor kept back, so they are
    // woken to look again.
    decoded_.released.notify_all();
  }

  // Lowers `used_` only, and not below 0. The reservation stays at its peak until the hold ends,
  // so later buffers can reuse that room without locking.
  void give(std::uint64_t bytes) override { used_ = bytes < used_ ? used_ - bytes : 0; }

 private:
  [[noreturn]] void refuse(std::uint64_t bound, const std::string& beside) const {
    throw Error::retrieval("array " + bounds::quoted(path_) + ": decoding chunk " + bounds::quoted(key_) +
                           " holds more than the " + std::to_string(bound) + " bytes of decoded chunks the " +
                           "process's store reads may hold at a time" + beside);
  }

  std::uint64_t used_;
  std::uint64_t reserved_ = 0;
  const std::string& path_;
  const StoreKey& key_;
  DecodedBytes& decoded_;
};

// Decoding large chunks runs on the worker pool, so that the chunks of one retrieval decode in
// parallel while the strand goes on issuing reads; small ones are not worth the hand-over.
bool decode_on_pool(const std::vector<std::uint64_t>& chunk_shape, const DataType& type) {
  // Text has no fixed element size, so 16 bytes are assumed. The threshold is 32 KiB: a 64 by 64
  // chunk of float64 has 4096 * 8 = 32768 bytes and goes to the pool, while the same chunk of
  // float32 has 16384 and stays with the caller.
  const std::uint64_t n = type.is_fixed_size() ? type.size() : 16;
  return bounds::saturating_mul(n, bounds::saturating_product(chunk_shape)) >= (std::uint64_t{32} << 10);
}

// Runs `f` on a pool thread and resumes the caller on its own executor when it is done. The
// caller's frame (which `f` refers to) stays alive: it is suspended until `f` has returned.
template <class F>
async::Task<void> call(F f) {
  f();  // `f` lives in this frame (a parameter), not in a closure that may be gone
  co_return;
}

template <class F>
async::Task<void> on_pool(F f) {
  // An exception from `f` is rethrown here in the awaiting coroutine, so a failed decode ends the
  // retrieval the same way on the pool as inline.
  co_await asio::co_spawn(async::pool().get_executor(), call(std::move(f)), asio::use_awaitable);
}

// Unwraps one answer to a range request. The shard reads set `wrap_as_codec`, so a storage failure
// met inside a shard is reported as a codec error.
Bytes bytes_of(RangeResult r, bool wrap_as_codec) {
  if (auto* e = std::get_if<StorageError>(&r)) {
    if (wrap_as_codec) throw Error::codec(CodecError::from_storage(std::move(*e)));
    throw Error::storage(std::move(*e));
  }
  return std::get<Bytes>(std::move(r));
}

}  // namespace

// Returns the decoded size of the unit one read decodes; retrieve_into() uses it to choose the
// number of workers and as the promise of each hold. The products saturate, so an enormous chunk
// shape fails the bound instead of wrapping to a small size.
std::uint64_t Array::check_chunk_size(bool text) const {
  // What one read decodes whole: the inner chunk of a shard that is read by ranges, else the chunk.
  const ShardingCodec* sharding = chain_ ? chain_->sharding_only() : nullptr;
  // Has to make the same choice as read_chunk(): without partial reads a shard is fetched and
  // decoded whole, so its whole size counts.
  const std::vector<std::uint64_t>& decoded =
      sharding && store_->supports_partial_reads() ? sharding->inner_chunk_shape() : chunk_shape_;
  const std::uint64_t elements = bounds::saturating_product(decoded);
  auto shape_text = [&] {
    std::string s;
    for (auto x : shape()) s += (s.empty() ? "" : ", ") + std::to_string(x);
    return "[" + s + "]";
  };
  const std::uint64_t element_bytes = text ? sizeof(std::string) : data_type_.size();
  const std::uint64_t bytes = bounds::saturating_mul(elements, element_bytes);
  // A chunk is decoded whole, whatever part of it is read: one that could not be held by the
  // process's reads at all is refused before anything is fetched.
  if (const std::uint64_t bound = bounds::max_decoded_chunk_bytes(); bytes > bound) {
    throw Error::retrieval("array " + bounds::quoted(path_) + " of shape " + shape_text() + " has chunks of " +
                           std::to_string(bytes) + " bytes decoded, more than the " + std::to_string(bound) +
                           " bytes of decoded chunks the process's store reads may hold at a time");
  }
  return bytes;
}

async::Task<void> Array::retrieve_into(const ArraySubset& subset, std::uint8_t* bytes,
                                       std::vector<std::string>* strings) const {
  const std::size_t n = shape().size();
  // An empty side means there is nothing to write, and leaving here keeps the `- 1` below from
  // wrapping.
  for (auto s : subset.shape)
    if (s == 0) co_return;
  const std::uint64_t chunk_bytes = check_chunk_size(strings != nullptr);
  // Chunks touched along each dimension: [first, last].
  std::vector<std::uint64_t> first(n), count(n);
  for (std::size_t d = 0; d < n; ++d) {
    // These are positions on the chunk grid, for a sharded array too; inner chunks are picked
    // later by plan_shard().
    first[d] = subset.start[d] / chunk_shape_[d];
    count[d] = (subset.start[d] + subset.shape[d] - 1) / chunk_shape_[d] - first[d] + 1;
  }
  const std::uint64_t total = checked_product(count, "the chunk count of the subset");
  Target target{bytes, strings, strings ? 0 : data_type_.size(), chunk_bytes};

  // A few workers take chunks in order: the store sees a bounded number of requests at a time.
  std::uint64_t next = 0;
  bool failed = false;  // one failure ends the retrieval: the other workers take no new chunk
  // The closure and what it refers to live in this frame, which outlasts the workers because it
  // awaits them. `next` and `failed` are shared without a lock, so two workers must not run at the
  // same moment on different threads.
  auto worker = [&]() -> async::Task<void> {
    while (!failed && next < total) {
      // Taken before any suspension, so no two workers get the same chunk.
      std::uint64_t linear = next++;
      std::vector<std::uint64_t> idx(n);
      // Unpacks the running number with the last dimension fastest: first {1, 2}, count {2, 3} and
      // number 4 give 2 + 4 % 3 = 3, then 1 + 1 % 2 = 2, so chunk [2, 3].
      for (std::size_t d = n; d-- > 0;) {
        idx[d] = first[d] + linear % count[d];
        linear /= count[d];
      }
      try {
        co_await read_chunk(std::move(idx), subset, target);
      } catch (...) {
        failed = true;
        throw;
      }
    }
  };
  // Larger chunks mean fewer workers, down to one; the inner max avoids a division by zero for a
  // chunk of no bytes.
  const std::uint64_t by_memory = std::max<std::uint64_t>(1, kConcurrentDecodedBytes / std::max<std::uint64_t>(chunk_bytes, 1));
  const std::size_t workers =
      static_cast<std::size_t>(std::min<std::uint64_t>({total, kConcurrentChunks, by_memory}));
  if (workers == 1) {
    co_await worker();
    co_return;
  }
  std::vector<async::Task<void>> tasks;
  tasks.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) tasks.push_back(worker());
  co_await async::when_all(std::move(tasks));
}

// Reads one chunk and writes its overlap with the subset into the result, by shard ranges, by fill
// value or by decoding it whole.
async::Task<void> Array::read_chunk(std::vector<std::uint64_t> idx, const ArraySubset& subset, Target& target) const {
  const std::size_t n = idx.size();
  std::vector<std::uint64_t> origin(n), lo(n), hi(n);
  for (std::size_t d = 0; d < n; ++d) {
    origin[d] = idx[d] * chunk_shape_[d];
    // [lo, hi) is the overlap of chunk and subset: chunk 1 of size 4 and a subset covering 5 up to
    // 15 give max(4, 5) = 5 and min(8, 15) = 8.
    lo[d] = std::max(origin[d], subset.start[d]);
    // The end of a chunk may lie past 2^64 - 1 for a shape near that size; the subset's end never does.
    hi[d] = std::min(bounds::saturating_add(origin[d], chunk_shape_[d]), subset.start[d] + subset.shape[d]);
  }
  const StoreKey key = chunk_key(idx);
  if (const ShardingCodec* sharding = chain_->sharding_only(); sharding && store_->supports_partial_reads()) {
    co_await read_shard_ranges(*sharding, key, origin, lo, hi, subset, target);
    co_return;
  }
  auto stored = co_await store_->get(key);
  if (!stored) {
    fill_region(target.bytes, target.strings, target.element_size, fill_value_, lo, hi, subset);
    co_return;
  }
  // The closure owns the stored bytes; the rest of what it uses stays in this frame. The hold
  // begins and ends inside it, with no suspension in between.
  auto decode_and_place = [&, bytes = std::move(*stored)] {
    const ChunkRepresentation rep{chunk_shape_, data_type_, fill_value_};
    DecodedHold hold(bytes->size(), target.decoded_bytes, path_, key);
    ArrayBuffer chunk;
    try {
      chunk = chain_->decode(*bytes, rep, &hold);
    } catch (const std::bad_alloc&) {
      throw Error::codec(CodecError::invalid("chunk " + bounds::quoted(key) + " is too large to decode"));
    }
    place_block(chunk, origin, chunk_shape_, lo, hi, subset, target.bytes, target.strings, target.element_size);
  };
  if (decode_on_pool(chunk_shape_, data_type_)) co_await on_pool(std::move(decode_and_place));
  else decode_and_place();
}

// The inner chunks of one shard that a subset touches, and the byte ranges that hold them.
struct ShardPlan {
  struct Wanted {
    // `origin` is the corner of the inner chunk, and [lo, hi) is the part of it that the subset
    // wants.
    std::vector<std::uint64_t> origin, lo, hi;  // in array coordinates
  };
  std::vector<Wanted> wanted;     // inner chunks to read, one per range
  // Entry i belongs to `wanted[i]`: plan_shard() appends to both together, and
  // place_inner_chunks() relies on it.
  std::vector<ByteRange> ranges;
  std::vector<Wanted> empty;      // inner chunks that were never written
};

namespace {

// Walks the inner chunks that [lo, hi) touches and sorts them into ranges to fetch and regions to
// fill. [lo, hi) must be non-empty and lie within the shard, and `index` must hold an offset and a
// length for each inner chunk of the shard.
ShardPlan plan_shard(const ShardingCodec& sharding, const std::vector<std::uint64_t>& index, const StoreKey& key,
                     const std::vector<std::uint64_t>& origin, const std::vector<std::uint64_t>& lo,
                     const std::vector<std::uint64_t>& hi) {
  const std::size_t n = origin.size();
  const auto& inner = sharding.inner_chunk_shape();
  const auto& per = sharding.chunks_per_shard();
  std::vector<std::uint64_t> ifirst(n), icount(n);
  for (std::size_t d = 0; d < n; ++d) {
    // For a shard at 8, lo 10, hi 15 and inner chunks of 2, the first is (10 - 8) / 2 = 1 and the
    // count is (14 - 8) / 2 - 1 + 1 = 3.
    ifirst[d] = (lo[d] - origin[d]) / inner[d];
    icount[d] = (hi[d] - 1 - origin[d]) / inner[d] - ifirst[d] + 1;
  }
  const std::uint64_t touched = checked_product(icount, "the inner chunk count");
  ShardPlan plan;
  for (std::uint64_t t = 0; t < touched; ++t) {
    std::uint64_t rest = t;
    std::vector<std::uint64_t> pos(n);
    for (std::size_t d = n; d-- > 0;) {
      pos[d] = ifirst[d] + rest % icount[d];
      rest /= icount[d];
    }
    std::uint64_t linear = 0;
    ShardPlan::Wanted w{std::vector<std::uint64_t>(n), std::vector<std::uint64_t>(n), std::vector<std::uint64_t>(n)};
    for (std::size_t d = 0; d < n; ++d) {
      // Index entries are numbered over the whole shard, not over the touched part: with 2 by 4
      // inner chunks, position [1, 2] is entry 1 * 4 + 2 = 6, found at index[12] and index[13].
      linear = linear * per[d] + pos[d];
      w.origin[d] = origin[d] + pos[d] * inner[d];
      w.lo[d] = std::max(w.origin[d], lo[d]);
      w.hi[d] = std::min(bounds::saturating_add(w.origin[d], inner[d]), hi[d]);
    }
    const std::uint64_t offset = index[2 * linear], nbytes = index[2 * linear + 1];
    // Both numbers must carry the marker; an entry where only one does goes on to the range check.
    if (offset == kEmptyInnerChunk && nbytes == kEmptyInnerChunk) {
      plan.empty.push_back(std::move(w));
      continue;
    }
    std::uint64_t end = 0;
    // These numbers come from stored data, so they are checked before a range is built and
    // requested from them.
    if (__builtin_add_overflow(offset, nbytes, &end) || nbytes > kMaxDecodedBytes)
      throw Error::codec(CodecError::invalid("shard " + bounds::quoted(key) + " index entry " + std::to_string(linear) +
                                             " (offset " + std::to_string(offset) + ", " + std::to_string(nbytes) +
                                             " bytes) is out of range"));
    plan.ranges.push_back(ByteRange::from_offset(offset, nbytes));
    plan.wanted.push_back(std::move(w));
  }
  return plan;
}

}  // namespace

// Makes at most two requests: one for the index, then one for all the ranges it yields. An absent
// shard, or one whose touched inner chunks were never written, needs only the first.
async::Task<void> Array::read_shard_ranges(const ShardingCodec& sharding, const StoreKey& key,
                                           const std::vector<std::uint64_t>& origin, const std::vector<std::uint64_t>& lo,
                                           const std::vector<std::uint64_t>& hi, const ArraySubset& subset,
                                           Target& target) const {
  const std::uint64_t index_size = sharding.index_encoded_size();
  // A suffix range reaches an index at the end without the object's length being known.
  const ByteRange index_range =
      sharding.index_at_end() ? ByteRange::suffix(index_size) : ByteRange::from_offset(0, index_size);
  auto index_answer = co_await store_->get_partial(key, index_range);
  if (!index_answer) {
    fill_region(target.bytes, target.strings, target.element_size, fill_value_, lo, hi, subset);
    co_return;
  }
  const Bytes index_bytes = bytes_of(std::move(*index_answer), true);
  ShardPlan plan = plan_shard(sharding, sharding.decode_index(*index_bytes), key, origin, lo, hi);
  for (const auto& w : plan.empty) fill_region(target.bytes, target.strings, target.element_size, fill_value_, w.lo, w.hi, subset);
  if (plan.ranges.empty()) co_return;
  auto answers = co_await store_->get_partial_many(key, plan.ranges);
  place_inner_chunks(sharding, key, plan, answers, subset, target);
}

// Decodes the fetched inner chunks one after another on the calling thread. Nothing suspends here,
// and each hold is gone before the next one begins.
void Array::place_inner_chunks(const ShardingCodec& sharding, const StoreKey& key, const ShardPlan& plan,
                               std::optional<std::vector<RangeResult>>& answers, const ArraySubset& subset,
                               Target& target) const {
  if (!answers) {
    // The shard went away between the two reads.
    for (const auto& w : plan.wanted)
      fill_region(target.bytes, target.strings, target.element_size, fill_value_, w.lo, w.hi, subset);
    return;
  }
  // Answers are matched to ranges by position, so the two counts must agree before any is used.
  if (answers->size() != plan.ranges.size())
    throw Error::storage(StorageError::other("store answered " + std::to_string(answers->size()) + " results for " +
                                             std::to_string(plan.ranges.size()) + " byte ranges"));
  const ChunkRepresentation rep = sharding.inner_representation({chunk_shape_, data_type_, fill_value_});
  for (std::size_t i = 0; i < plan.wanted.size(); ++i) {
    // Moved out of `answers`, which is why that parameter is not const.
    const Bytes chunk_bytes = bytes_of(std::move((*answers)[i]), true);
    if (chunk_bytes->size() != plan.ranges[i].length.value_or(0))
      throw Error::codec(CodecError::invalid("shard " + bounds::quoted(key) + " answered " +
                                             std::to_string(chunk_bytes->size()) + " bytes for an inner chunk of " +
                                             std::to_string(plan.ranges[i].length.value_or(0))));
    // `decoded_bytes` is the size of one inner chunk here, since check_chunk_size() takes its
    // partial-read branch under the same condition that leads to this method.
    DecodedHold hold(chunk_bytes->size(), target.decoded_bytes, path_, key);
    const ArrayBuffer chunk = sharding.inner_chain().decode(*chunk_bytes, rep, &hold);
    place_block(chunk, plan.wanted[i].origin, sharding.inner_chunk_shape(), plan.wanted[i].lo, plan.wanted[i].hi,
                subset, target.bytes, target.strings, target.element_size);
  }
}

}  // namespace vorla::zarr
