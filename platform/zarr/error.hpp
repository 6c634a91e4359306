#pragma once
// Errors of the Zarr reader.
//
// A read can fail in a few distinguishable ways, and callers act on the difference: a store that
// timed out is a quiet give-up for a layer, everything else ends the call. So the reader's error
// keeps its structure (what failed, and the store or I/O error underneath) instead of only a text.
// `Error` derives from `Failure`, so an error that nobody inspects still ends the call with its
// display text.
#include <optional>
#include <string>
#include <string_view>

#include "platform/bounds.hpp"
#include "platform/failure.hpp"

namespace vorla::zarr {

// An operating-system-style I/O error: a kind, an optional OS error code and a text.
struct IoError {
  enum class Kind { Other, NotFound, TimedOut, UnexpectedEof, InvalidData, PermissionDenied };

  Kind kind = Kind::Other;
  int os_code = 0;  // errno value when the error came from the operating system, else 0
  std::string text;

  static IoError timed_out(std::string text) { return {Kind::TimedOut, 0, std::move(text)}; }
  static IoError from_errno(int code, std::string context);

  // Built with the timed-out kind, or an OS error whose code means "timed out".
  bool is_timed_out() const;
  std::string display() const;
  std::string debug() const;
};

// A failed store operation.
struct StorageError {
  enum class Kind {
    Io,           // the store's I/O failed (wraps an IoError)
    InvalidKey,   // the key cannot name a value of this store
    Unsupported,  // the store cannot serve this kind of request
    Other,
  };

  Kind kind = Kind::Other;
  std::optional<IoError> io;
  std::string text;

  static StorageError from_io(IoError io) { return {Kind::Io, std::move(io), {}}; }
  static StorageError other(std::string text) { return {Kind::Other, std::nullopt, std::move(text)}; }

  std::string display() const;
  std::string debug() const;
};

// A chunk or a shard that could not be decoded.
struct CodecError {
  enum class Kind {
    Io,            // an I/O error met while decoding (wraps an IoError)
    Storage,       // a store read made by the codec itself failed (sharding; wraps a StorageError)
    InvalidData,   // corrupt or truncated bytes, a wrong decoded length, an index out of range
    Checksum,      // a stored checksum does not match the bytes
    Unsupported,   // a codec or a configuration the reader does not handle
  };

  Kind kind = Kind::InvalidData;
  std::optional<IoError> io;
  std::optional<StorageError> storage;
  std::string text;

  static CodecError invalid(std::string text) { return {Kind::InvalidData, {}, {}, std::move(text)}; }
  static CodecError unsupported(std::string text) { return {Kind::Unsupported, {}, {}, std::move(text)}; }
  static CodecError checksum(std::string text) { return {Kind::Checksum, {}, {}, std::move(text)}; }
  static CodecError from_storage(StorageError e) { return {Kind::Storage, {}, std::move(e), {}}; }

  std::string display() const;
  std::string debug() const;
};

class Error : public Failure {
 public:
  enum class Kind {
    Open,       // a node's metadata is missing, unreadable or refused (also inline metadata)
    Retrieval,  // a request the array cannot answer: a subset outside it, a wrong element type
    Storage,    // a store read failed
    Codec,      // a chunk failed to decode
  };

  static Error open(std::string text) { return Error(Kind::Open, std::move(text), {}, {}); }
  static Error retrieval(std::string text) { return Error(Kind::Retrieval, std::move(text), {}, {}); }
  static Error storage(StorageError e) { return Error(Kind::Storage, {}, std::move(e), {}); }
  static Error codec(CodecError e) { return Error(Kind::Codec, {}, {}, std::move(e)); }

  Kind kind() const { return kind_; }
  // The store error of a Storage error, else null.
  const StorageError* storage_error() const { return storage_ ? &*storage_ : nullptr; }
  // The codec error of a Codec error, else null.
  const CodecError* codec_error() const { return codec_ ? &*codec_ : nullptr; }
  // The structured form, e.g. `Codec(Storage(Io(TimedOut, "too slow")))`.
  std::string debug() const;

 private:
  Error(Kind kind, std::string text, std::optional<StorageError> storage, std::optional<CodecError> codec);

  Kind kind_;
  std::string text_;
  std::optional<StorageError> storage_;
  std::optional<CodecError> codec_;
};

}  // namespace vorla::zarr
