/*
 * Serves store reads by mapping a key to a path below the root and making POSIX calls inside
 * coroutines that never suspend. Each request first passes through path_of, which refuses keys
 * that step outside the plain relative form. A missing file or a directory yields nullopt, and
 * other system failures are thrown as Storage errors. Files are opened per call and nothing is
 * cached, so two calls can see different contents of the same file.
 */
#include "platform/zarr/filesystem_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include "platform/bounds.hpp"

namespace vorla::zarr {

namespace {

// Closes the descriptor on every path out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// ENOTDIR counts as absent too: for key a/b where a is a regular file, no value can exist under
// that key.
bool is_absent(int code) { return code == ENOENT || code == ENOTDIR; }

[[noreturn]] void throw_io(int code, const std::string& what) {
  throw Error::storage(StorageError::from_io(IoError::from_errno(code, what)));
}

// Reads exactly `n` bytes at `offset`, or fewer when the file ends first.
std::vector<std::uint8_t> read_at(int fd, std::uint64_t offset, std::uint64_t n, const std::string& what) {
  std::vector<std::uint8_t> out(n);
  std::uint64_t done = 0;
  // pread may return less than asked, so the loop continues from done: with n = 10, a first read
  // of 6 leaves 4 to fetch at offset + 6. A signal restarts the call, and 0 means end of file.
  while (done < n) {
    ssize_t got = ::pread(fd, out.data() + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw_io(errno, what);
    }
    if (got == 0) break;
    done += static_cast<std::uint64_t>(got);
  }
  // Drops the unread tail, which matters when the file shrank after its size was taken.
  out.resize(done);
  return out;
}

}  // namespace

std::filesystem::path FilesystemStore::path_of(const StoreKey& key) const {
  std::filesystem::path rel(key);
  for (const auto& part : rel) {
    // Checked per path component, so a/../b is refused while a name such as a..b is accepted.
    if (part == ".." || part == ".")
      throw Error::storage({StorageError::Kind::InvalidKey, std::nullopt, bounds::quoted(key)});
  }
  // Joining an absolute path with operator/ would discard root_ entirely, so this test has to
  // precede the join.
  if (rel.is_absolute()) throw Error::storage({StorageError::Kind::InvalidKey, std::nullopt, bounds::quoted(key)});
  return root_ / rel;
}

async::Task<MaybeBytes> FilesystemStore::get(const StoreKey& key) {
  const auto path = path_of(key);
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) {
    if (is_absent(errno)) co_return std::nullopt;
    throw_io(errno, path.string());
  }
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) throw_io(errno, path.string());
  // Opening a directory read-only succeeds, so it must be recognised here; a key that is only a
  // prefix of other keys is then reported as absent.
  if (S_ISDIR(st.st_mode)) co_return std::nullopt;
  co_return make_bytes(read_at(f.fd, 0, static_cast<std::uint64_t>(st.st_size), path.string()));
}

async::Task<std::optional<std::vector<RangeResult>>> FilesystemStore::get_partial_many(
    const StoreKey& key, std::vector<ByteRange> ranges) {
  const auto path = path_of(key);
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) {
    if (is_absent(errno)) co_return std::nullopt;
    throw_io(errno, path.string());
  }
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) throw_io(errno, path.string());
  if (S_ISDIR(st.st_mode)) co_return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::vector<RangeResult> out;
  out.reserve(ranges.size());
  // Results keep the order of the ranges. A range that does not fit puts an error in its own slot
  // and the rest are still read, whereas a failing pread throws and ends the whole call.
  for (const auto& r : ranges) {
    std::uint64_t begin = 0;
    std::uint64_t count = 0;
    bool ok = true;
    if (r.kind == ByteRange::Kind::Suffix) {
      ok = r.suffix_length <= size;
      begin = ok ? size - r.suffix_length : 0;
      count = r.suffix_length;
    } else {
      // Testing offset <= size first keeps size - offset from wrapping. With size 100, offset 90
      // and length 20 fails because 20 > 10; offset 100 without a length is valid and reads 0
      // bytes.
      ok = r.offset <= size && (!r.length || *r.length <= size - r.offset);
      begin = r.offset;
      count = ok ? (r.length ? *r.length : size - r.offset) : 0;
    }
    if (!ok) {
      out.emplace_back(StorageError::from_io(
          {IoError::Kind::UnexpectedEof, 0, "byte range reaches past the end of " + path.string()}));
      continue;
    }
    out.emplace_back(make_bytes(read_at(f.fd, begin, count, path.string())));
  }
  co_return out;
}

async::Task<std::optional<std::uint64_t>> FilesystemStore::size_key(const StoreKey& key) {
  const auto path = path_of(key);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (is_absent(errno)) co_return std::nullopt;
    throw_io(errno, path.string());
  }
  if (S_ISDIR(st.st_mode)) co_return std::nullopt;
  co_return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace vorla::zarr
