/*
 * Renders nested error values as two texts, display for messages and debug for the structure. A
 * wrapper asks the error it holds for its text and usually adds a prefix or name of its own, so
 * the result is built from the innermost IoError outwards. Where the wrapped error is absent, the
 * wrapper's own text field stands in. Error works out its display text once, while it is
 * constructed, and passes it to Failure; debug is assembled anew on each call.
 */
#include "platform/zarr/error.hpp"

#include <cerrno>
#include <cstring>

namespace vorla::zarr {

namespace {

const char* io_kind_name(IoError::Kind k) {
  switch (k) {
    case IoError::Kind::Other: return "Other";
    case IoError::Kind::NotFound: return "NotFound";
    case IoError::Kind::TimedOut: return "TimedOut";
    case IoError::Kind::UnexpectedEof: return "UnexpectedEof";
    case IoError::Kind::InvalidData: return "InvalidData";
    case IoError::Kind::PermissionDenied: return "PermissionDenied";
  }
  // Reached only if k holds a value outside the enumerators, since every named case returns above.
  return "Other";
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // Only the double quote and the backslash are escaped, so a"b is written "a\"b"; line breaks
    // and control characters pass through unchanged.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

IoError IoError::from_errno(int code, std::string context) {
  Kind kind = Kind::Other;
  // Codes not matched here stay Other, but the number is kept in os_code, so the original cause
  // can still be told.
  if (code == ENOENT) kind = Kind::NotFound;
  else if (code == ETIMEDOUT) kind = Kind::TimedOut;
  else if (code == EACCES || code == EPERM) kind = Kind::PermissionDenied;
  std::string text = std::strerror(code);
  if (!context.empty()) text = context + ": " + text;
  return {kind, code, std::move(text)};
}

// Both fields are tested because the struct is an open aggregate: timed_out() sets the kind with
// os_code 0, while an IoError built by hand may carry ETIMEDOUT under another kind.
bool IoError::is_timed_out() const { return kind == Kind::TimedOut || os_code == ETIMEDOUT; }

std::string IoError::display() const {
  // Zero means no OS code, so the suffix is left out. On Linux, ENOENT with context /a/b gives
  // "/a/b: No such file or directory (os error 2)".
  if (os_code != 0) return text + " (os error " + std::to_string(os_code) + ")";
  return text;
}

std::string IoError::debug() const {
  std::string out = std::string(io_kind_name(kind)) + ", " + quoted(text);
  if (os_code != 0) out += ", os error " + std::to_string(os_code);
  return "Io(" + out + ")";
}

std::string StorageError::display() const {
  switch (kind) {
    case Kind::Io: return "storage I/O error: " + (io ? io->display() : text);
    case Kind::InvalidKey: return "invalid store key: " + text;
    case Kind::Unsupported: return "unsupported store operation: " + text;
    case Kind::Other: return "storage error: " + text;
  }
  return text;
}

std::string StorageError::debug() const {
  switch (kind) {
    // The Io case adds no wrapper, because IoError::debug already writes "Io(...)"; wrapping again
    // would double it.
    case Kind::Io: return io ? io->debug() : "Io(" + quoted(text) + ")";
    case Kind::InvalidKey: return "InvalidKey(" + quoted(text) + ")";
    case Kind::Unsupported: return "Unsupported(" + quoted(text) + ")";
    case Kind::Other: return "Other(" + quoted(text) + ")";
  }
  return text;
}

std::string CodecError::display() const {
  switch (kind) {
    case Kind::Io: return "codec I/O error: " + (io ? io->display() : text);
    case Kind::Storage: return "codec error: " + (storage ? storage->display() : text);
    case Kind::InvalidData: return "codec error: " + text;
    case Kind::Checksum: return "codec error: checksum mismatch: " + text;
    case Kind::Unsupported: return "unsupported codec: " + text;
  }
  return text;
}

std::string CodecError::debug() const {
  switch (kind) {
    case Kind::Io: return io ? io->debug() : "Io(" + quoted(text) + ")";
    case Kind::Storage: return "Storage(" + (storage ? storage->debug() : quoted(text)) + ")";
    case Kind::InvalidData: return "InvalidData(" + quoted(text) + ")";
    case Kind::Checksum: return "Checksum(" + quoted(text) + ")";
    case Kind::Unsupported: return "Unsupported(" + quoted(text) + ")";
  }
  return text;
}

namespace {

std::string display_of(Error::Kind kind, const std::string& text, const std::optional<StorageError>& s,
                       const std::optional<CodecError>& c) {
  switch (kind) {
    case Error::Kind::Open:
    case Error::Kind::Retrieval: return text;
    case Error::Kind::Storage: return s ? s->display() : text;
    case Error::Kind::Codec: return c ? c->display() : text;
  }
  return text;
}

}  // namespace

// The base class is initialised before the members, so display_of still reads the intact arguments
// that the later initialisers move from.
Error::Error(Kind kind, std::string text, std::optional<StorageError> storage, std::optional<CodecError> codec)
    : Failure(display_of(kind, text, storage, codec)),
      kind_(kind),
      text_(std::move(text)),
      storage_(std::move(storage)),
      codec_(std::move(codec)) {}

std::string Error::debug() const {
  switch (kind_) {
    case Kind::Open: return "Open(" + quoted(text_) + ")";
    case Kind::Retrieval: return "Retrieval(" + quoted(text_) + ")";
    case Kind::Storage: return "Storage(" + (storage_ ? storage_->debug() : quoted(text_)) + ")";
    case Kind::Codec: return "Codec(" + (codec_ ? codec_->debug() : quoted(text_)) + ")";
  }
  return text_;
}

}  // namespace vorla::zarr
