/*
 * Replaces characters XML 1.0 forbids by decoding and re-encoding the text, after a byte scan that
 * lets plain text be copied as it is.
 */
#include "core/two/xml_text.hpp"

#include "platform/codec/utf8.hpp"

namespace vorla::two {

bool xml_plain(std::string_view text) {
  for (char c : text) {
    // `char` may be signed, so without the cast bytes from 0x80 up could compare as negative.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 || (b < 0x20 && b != '\t' && b != '\n' && b != '\r')) return false;
  }
  return true;
}

char32_t xml_char(char32_t cp) {
  if (cp < 0x20) return cp == U'\t' || cp == U'\n' || cp == U'\r' ? cp : U'\uFFFD';
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF || cp > 0x10FFFF)
    return U'\uFFFD';
  return cp;
}

std::string xml_text(std::string_view text) {
  if (xml_plain(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : codec::decode_utf8(text)) codec::append_utf8(out, xml_char(cp));
  return out;
}

}  // namespace vorla::two
