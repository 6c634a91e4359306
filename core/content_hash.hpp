#pragma once
// The 64-bit content hash of memo keys and column identities: FNV-1a over bytes. Not a checksum
// against tampering, only a cheap way to tell contents apart; keys that must not collide also
// carry the lengths.
#include <cstddef>
#include <cstdint>

namespace vorla {

inline constexpr std::uint64_t kContentHashSeed = 0xcbf29ce484222325ULL;  // the FNV offset basis

// Continues the hash `h` over `bytes` bytes at `data` (which may be null when `bytes` is 0).
constexpr std::uint64_t content_hash(const void* data, std::size_t bytes,
                                     std::uint64_t h = kContentHashSeed) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < bytes; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ULL;
  }
  return h;
}

}  // namespace vorla
