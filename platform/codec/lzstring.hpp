#pragma once
// LZ-String compression with full 16-bit output units (no offset), as compressed SVG output
// uses it: input UTF-16 code units, output units written high byte first.
#include <cstdint>
#include <string_view>
#include <vector>

namespace vorla::codec {

std::vector<std::uint16_t> lzstring_compress16(const std::vector<std::uint16_t>& units);

// UTF-8 text to UTF-16 code units (characters above U+FFFF as surrogate pairs). Each maximal
// ill-formed subsequence becomes one U+FFFD (`next_code_point`).
std::vector<std::uint16_t> utf8_to_utf16(std::string_view text);

// Each unit as two bytes, high byte first, appended to `out`.
void append_units_big_endian(const std::vector<std::uint16_t>& units, std::vector<std::uint8_t>& out);

}  // namespace vorla::codec
