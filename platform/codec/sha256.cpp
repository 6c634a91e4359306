/*
 * Computes SHA-256 incrementally through a libcrypto digest context hidden behind State.
 * Construction starts the digest, updates feed it in call order, and hex finalises it and spells
 * out the result; the one-shot function chains all three on a temporary.
 */
#include "platform/codec/sha256.hpp"

#include <openssl/evp.h>

#include <new>
#include <stdexcept>

namespace vorla::codec {

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  // Also frees the context when the constructor throws after allocating it, because state_ is
  // already built by then.
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  if (state_->context == nullptr) throw std::bad_alloc();
  // Only an unusable library fails here (no SHA-256 in the default provider): a broken
  // installation, not input.
  if (EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available from libcrypto");
  }
}

// Defined here because unique_ptr can delete State only where the type is complete.
Sha256::~Sha256() = default;

Sha256& Sha256::update(const void* data, std::size_t bytes) {
  // An empty piece never reaches the library, so its pointer may be null.
  if (bytes != 0 && EVP_DigestUpdate(state_->context, data, bytes) != 1) {
    throw std::runtime_error("SHA-256 update failed");
  }
  return *this;
}

std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context, digest, &length) != 1) {
    throw std::runtime_error("SHA-256 final failed");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(std::size_t{length} * 2, '0');
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: 0xAF becomes "af".
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 15];
  }
  return out;
}

std::string sha256_hex(const void* data, std::size_t bytes) {
  return Sha256().update(data, bytes).hex();
}

}  // namespace vorla::codec
