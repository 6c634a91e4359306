/*
 * Turns a host object's text, or its single mapping key, into a position in a list of names, and
 * checks that bytes are well-formed UTF-8 before the string reader accepts them.
 */
#include "platform/read/read.hpp"

namespace vorla::read {

std::size_t read_host_name_index(const Host& h, std::span<const std::string_view> names) {
  if (auto s = h.as_str()) {
    if (auto i = find_name(*s, names)) return *i;
    throw unknown_variant(*s, names);
  }
  if (auto entries = h.as_mapping()) {
    // Guards the [0] access below, since an empty mapping has no first entry.
    if (entries->size() != 1) throw Error::invalid_length_enum();
    auto key = (*entries)[0].first->as_str();
    if (!key) throw Error::dict_key_not_string();
    if (auto i = find_name(*key, names)) return *i;
    throw unknown_variant(*key, names);
  }
  throw Error::invalid_enum_type();
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t extra;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      extra = 1;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      extra = 2;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + extra, so a truncated sequence fails before s[i + k]
    // is read.
    if (i + extra >= s.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3f);
    }
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, surrogates and out-of-range values: C0 80 gives cp 0, below kMin[1]
    // = 0x80.
    if (cp < kMin[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace vorla::read
