#pragma once
// The one figure of memory every byte bound is measured against: the machine's physical memory,
// read once for the process, so that a store read, a request conversion, an SVG and the memo all
// agree on how much there is.
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace vorla::memory {

// Assumed when the system cannot tell: small enough that every bound derived from it stays safe
// on any machine this runs on.
inline constexpr std::uint64_t kAssumedPhysicalBytes = std::uint64_t{4} << 30;

inline std::uint64_t read_physical_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0) return kAssumedPhysicalBytes;
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(page), &bytes))
    return kAssumedPhysicalBytes;
  return bytes;
}

// The machine's physical memory in bytes, read at first use.
inline std::uint64_t physical_bytes() {
  static const std::uint64_t bytes = read_physical_bytes();
  return bytes;
}

// One `divisor`th of physical memory, at most `ceiling` bytes.
inline std::uint64_t share(std::uint64_t divisor, std::uint64_t ceiling) {
  return std::min(physical_bytes() / divisor, ceiling);
}

}  // namespace vorla::memory
