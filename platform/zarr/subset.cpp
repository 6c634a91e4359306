/*
 * Does the 64-bit size arithmetic for array subsets, throwing a retrieval error that names the
 * quantity when a result does not fit. Element counts go through the checked product, so they
 * cannot wrap silently.
 */
#include "platform/zarr/subset.hpp"

#include "platform/zarr/error.hpp"

namespace vorla::zarr {

std::uint64_t checked_mul(std::uint64_t a, std::uint64_t b, const char* what) {
  std::uint64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) throw Error::retrieval(std::string(what) + " overflows 64 bits");
  return r;
}

std::uint64_t checked_add(std::uint64_t a, std::uint64_t b, const char* what) {
  std::uint64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) throw Error::retrieval(std::string(what) + " overflows 64 bits");
  return r;
}

std::uint64_t checked_product(const std::vector<std::uint64_t>& v, const char* what) {
  // Starting at 1 makes an empty shape count as one element, as a zero-dimensional array has.
  std::uint64_t r = 1;
  for (auto x : v) r = checked_mul(r, x, what);
  return r;
}

ArraySubset ArraySubset::from_ranges(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges) {
  ArraySubset s;
  for (const auto& [b, e] : ranges) {
    // Must come before the unsigned `e - b`, which would wrap to a huge extent. Equal ends are
    // allowed and give an extent of 0.
    if (e < b)
      throw Error::retrieval("range " + std::to_string(b) + ".." + std::to_string(e) + " ends before it starts");
    s.start.push_back(b);
    s.shape.push_back(e - b);
  }
  return s;
}

std::uint64_t ArraySubset::num_elements() const { return checked_product(shape, "the element count of the subset"); }

std::string ArraySubset::display() const {
  std::string out = "[";
  for (std::size_t d = 0; d < start.size(); ++d) {
    if (d) out += ", ";
    out += std::to_string(start[d]) + "..";
    // A sum that wraps comes out below its start and prints as "overflow" instead of throwing; a
    // dimension without a shape prints as "5..5".
    const std::uint64_t end = d < shape.size() ? start[d] + shape[d] : start[d];
    out += (d < shape.size() && end < start[d]) ? std::string("overflow") : std::to_string(end);
  }
  return out + "]";
}

}  // namespace vorla::zarr
