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

// What starts at text[i]: a well-formed sequence of `length` bytes, or (`valid` false) a maximal
// ill-formed subsequence of `length` bytes that reads as one U+FFFD.
struct Unit {
  bool valid;
  std::size_t length;
};

Unit unit_at(std::string_view text, std::size_t i) {
  const Lead lead = lead_of(static_cast<unsigned char>(text[i]));
  if (lead.length == 0) return {false, 1};
  // How many bytes of the sequence are well formed so far (the lead byte counts).
  std::size_t good = 1;
  while (good < lead.length && i + good < text.size()) {
    const auto c = static_cast<unsigned char>(text[i + good]);
    const unsigned char low = good == 1 ? lead.second_low : 0x80;
    const unsigned char high = good == 1 ? lead.second_high : 0xBF;
    if (c < low || c > high) break;
    ++good;
  }
  return {good == lead.length, good};
}

char32_t code_point(std::string_view bytes) {
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  char32_t cp = bytes.size() == 1 ? b0 : bytes.size() == 2 ? (b0 & 0x1F) : bytes.size() == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < bytes.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(bytes[k]) & 0x3F);
  return cp;
}

}  // namespace

char32_t next_code_point(std::string_view text, std::size_t& i) {
  const Unit u = unit_at(text, i);
  const char32_t cp = u.valid ? code_point(text.substr(i, u.length)) : U'\uFFFD';
  i += u.length;
  return cp;
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) out.push_back(next_code_point(text, i));
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string repair_utf8(std::string_view text) {
  std::string out;
  std::size_t copied = 0;  // text before this offset is in `out` or still to be copied whole
  for (std::size_t i = 0; i < text.size();) {
    const Unit u = unit_at(text, i);
    if (!u.valid) {
      if (out.empty()) out.reserve(text.size() + 8);
      out.append(text.substr(copied, i - copied));
      out.append(kReplacement);
      copied = i + u.length;
    }
    i += u.length;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace vorla::codec
