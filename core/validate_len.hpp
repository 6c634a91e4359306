#pragma once
// The equality assertion that column-length checks end a call with:
//   "assertion `left == right` failed: {message}\n  left: {left}\n right: {right}"
// One helper builds every such message, so the layout cannot drift between modes and layers.
#include <cstddef>
#include <string>
#include <string_view>

namespace vorla {

// Ends the call when `left != right`; `message` is the check's own sentence.
void assert_len_eq(std::size_t left, std::size_t right, std::string_view message);

// The assertion text itself (for callers that build their Failure elsewhere).
[[nodiscard]] std::string assertion_text(std::size_t left, std::size_t right,
                                         std::string_view message);

}  // namespace vorla
