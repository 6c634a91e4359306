/*
 * Compares two lengths and, when they differ, throws a Failure carrying both numbers; equal
 * lengths return before any text is built.
 */
#include "core/validate_len.hpp"

#include "core/shading_text.hpp"
#include "platform/failure.hpp"

namespace vorla {

std::string assertion_text(std::size_t left, std::size_t right, std::string_view message) {
  return shading_text::cat("assertion `left == right` failed: ", message, "\n  left: ", left,
                           "\n right: ", right);
}

void assert_len_eq(std::size_t left, std::size_t right, std::string_view message) {
  if (left != right) throw Failure(assertion_text(left, right, message));
}

}  // namespace vorla
