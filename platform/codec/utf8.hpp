#pragma once
// Text that leaves the system (exception messages, log records, standard error, strings handed to
// Python) must be valid UTF-8 whatever bytes went into it: a store's metadata or a chunk of text
// may hold anything, and a message quotes what it could not read.
#include <string>
#include <string_view>

namespace vorla::codec {

// `text` with each maximal ill-formed subsequence replaced by U+FFFD: the substitution Unicode
// recommends and Python's "replace" decoding makes, so that a message printed from C++ and the
// same message decoded by Python read alike. Valid text comes back unchanged.
std::string repair_utf8(std::string_view text);

}  // namespace vorla::codec
