#pragma once
// Unicode text forms over ICU, for names that must match whatever spelling a reader accepts as
// the same (compatibility forms, case under any mapping) and for the spaces lenient readers trim.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorla::codec {

// The letters and digits of `utf8` in NFKC, upper-cased, then case-folded; every other character
// (separators, punctuation, symbols) dropped: "ｔｏｋｅｎ", "to\u212Aen" (Kelvin sign),
// "\u017Fession" (long s), "s\u0131g" (dotless i) and "api-key" become "token", "token",
// "session", "sig" and "apikey". Bytes that are not UTF-8 read as U+FFFD (and are dropped).
std::string caseless_letters_and_digits(std::string_view utf8);

// The words of `utf8` in NFKC, each upper-cased, then case-folded as above: a word ends at every
// character that is neither a letter nor a digit, where a lower-case letter meets an upper-case
// one and where letters meet digits. "user[passwordConfirm]", "api_key2" and "ｔｏｋｅｎ-Id" give
// {user, password, confirm}, {api, key, 2} and {token, id}.
std::vector<std::string> caseless_words(std::string_view utf8);

// The bytes that lead `utf8` and that a reader trimming Unicode spaces drops: C0 controls and
// space, White_Space characters (no-break space, ideographic space, ...) and the byte order mark.
std::size_t leading_unicode_space(std::string_view utf8);

}  // namespace vorla::codec
