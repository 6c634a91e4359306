#pragma once
// Text that leaves the system (exception messages, log records, standard error, strings handed to
// Python, SVG documents, drawn labels) must be valid UTF-8 whatever bytes went into it: a store's
// metadata or a chunk of text may hold anything, and a message quotes what it could not read. One
// repair rule serves every exit, so the same stored bytes read alike wherever they show.
#include <cstddef>
#include <string>
#include <string_view>

namespace vorla::codec {

// The code point that starts at text[i] (i < text.size()), advancing i past it; a maximal
// ill-formed subsequence reads as one U+FFFD: the substitution Unicode recommends and Python's
// "replace" decoding makes.
char32_t next_code_point(std::string_view text, std::size_t& i);

// The code points of `text`, read by `next_code_point`.
std::u32string decode_utf8(std::string_view text);

// Appends code point `cp` to `out` in UTF-8 (`cp` must be a Unicode scalar value).
void append_utf8(std::string& out, char32_t cp);

// `text` with each maximal ill-formed subsequence replaced by U+FFFD, as `decode_utf8` reads it,
// so that a message printed from C++ and the same message decoded by Python read alike. Valid
// text comes back unchanged.
std::string repair_utf8(std::string_view text);

}  // namespace vorla::codec
