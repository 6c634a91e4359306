#include "platform/codec/utf8.hpp"

#include <cstddef>

namespace vorla::codec {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The well-formed byte sequences (Unicode table 3-7): the length a lead byte announces and the
// range of the byte after it; every later byte is 80..BF. Zero length: no lead byte.
struct Lead {
  std::size_t length;
  unsigned char second_low, second_high;
};

Lead lead_of(unsigned char b) {
  if (b < 0x80) return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
  return {0, 0, 0};
}

}  // namespace

std::string repair_utf8(std::string_view text) {
  std::string out;
  std::size_t copied = 0;  // text before this offset is in `out` or still to be copied whole
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto b = static_cast<unsigned char>(text[i]);
    const Lead lead = lead_of(b);
    if (lead.length == 1) {
      ++i;
      continue;
    }
    // How many bytes of the sequence are well formed so far (the lead byte counts).
    std::size_t good = lead.length == 0 ? 0 : 1;
    while (good != 0 && good < lead.length && i + good < n) {
      const auto c = static_cast<unsigned char>(text[i + good]);
      const unsigned char low = good == 1 ? lead.second_low : 0x80;
      const unsigned char high = good == 1 ? lead.second_high : 0xBF;
      if (c < low || c > high) break;
      ++good;
    }
    if (good != 0 && good == lead.length) {
      i += good;
      continue;
    }
    // A lone byte, or the maximal start of a sequence cut short: one replacement character.
    if (out.empty()) out.reserve(n + 8);
    out.append(text.substr(copied, i - copied));
    out.append(kReplacement);
    i += good == 0 ? 1 : good;
    copied = i;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace vorla::codec
