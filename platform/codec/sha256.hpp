#pragma once
// SHA-256 over OpenSSL's libcrypto, for memo keys made from data: two keys must be equal exactly
// when their data are, also when a caller chooses the data to make two of them meet. A 64-bit or
// unkeyed hash is found colliding in minutes; a 256-bit cryptographic digest is not.
#include <cstddef>
#include <memory>
#include <string>

namespace vorla::codec {

// Hashes bytes given in pieces; `hex` ends it.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  Sha256& update(const void* data, std::size_t bytes);
  // The digest as 64 lower-case hexadecimal digits. Nothing more may be added afterwards.
  std::string hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest of one piece of bytes, as 64 hexadecimal digits.
std::string sha256_hex(const void* data, std::size_t bytes);

}  // namespace vorla::codec
