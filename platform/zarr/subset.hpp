#pragma once
// Array subsets (a start and a shape per dimension), checked size arithmetic, and the copies of
// rectangular boxes between C-ordered buffers that every retrieval is made of.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vorla::zarr {

struct ArraySubset {
  std::vector<std::uint64_t> start;
  std::vector<std::uint64_t> shape;

  static ArraySubset whole(const std::vector<std::uint64_t>& array_shape) {
    return {std::vector<std::uint64_t>(array_shape.size(), 0), array_shape};
  }
  // From ranges [begin, end) per dimension; an end before its begin throws.
  static ArraySubset from_ranges(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges);
  std::uint64_t num_elements() const;  // checked
  std::string display() const;         // "[0..4, 2..3]"
};

// a * b and a + b, or a thrown Failure naming `what` when the result does not fit.
std::uint64_t checked_mul(std::uint64_t a, std::uint64_t b, const char* what);
std::uint64_t checked_add(std::uint64_t a, std::uint64_t b, const char* what);
std::uint64_t checked_product(const std::vector<std::uint64_t>& v, const char* what);

// Calls `run(src_offset, dst_offset, count)` (in elements) for each contiguous row of a box of
// `box` elements at `src_start` in a C-ordered array of `src_shape`, placed at `dst_start` in one
// of `dst_shape`. The caller guarantees that the box lies inside both arrays.
template <class Run>
void for_each_box_row(const std::vector<std::uint64_t>& src_shape, const std::vector<std::uint64_t>& src_start,
                      const std::vector<std::uint64_t>& dst_shape, const std::vector<std::uint64_t>& dst_start,
                      const std::vector<std::uint64_t>& box, Run&& run) {
  const std::size_t n = box.size();
  for (auto b : box)
    if (b == 0) return;
  if (n == 0) {
    run(0, 0, 1);
    return;
  }
  // Element strides of both arrays.
  std::vector<std::uint64_t> ss(n, 1), ds(n, 1);
  for (std::size_t d = n - 1; d > 0; --d) {
    ss[d - 1] = ss[d] * src_shape[d];
    ds[d - 1] = ds[d] * dst_shape[d];
  }
  // Merge trailing dimensions that are whole in both arrays into longer rows.
  std::size_t inner = n - 1;
  std::uint64_t row = box[n - 1];
  while (inner > 0 && box[inner] == src_shape[inner] && box[inner] == dst_shape[inner] && src_start[inner] == 0 &&
         dst_start[inner] == 0) {
    --inner;
    row *= box[inner];
  }
  std::vector<std::uint64_t> idx(inner, 0);
  for (;;) {
    std::uint64_t so = 0, doff = 0;
    for (std::size_t d = 0; d < inner; ++d) {
      so += (src_start[d] + idx[d]) * ss[d];
      doff += (dst_start[d] + idx[d]) * ds[d];
    }
    so += src_start[inner] * ss[inner];
    doff += dst_start[inner] * ds[inner];
    run(so, doff, row);
    std::size_t d = inner;
    while (d > 0) {
      --d;
      if (++idx[d] < box[d]) break;
      idx[d] = 0;
      if (d == 0) return;
    }
    if (inner == 0) return;
  }
}

}  // namespace vorla::zarr
