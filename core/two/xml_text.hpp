#pragma once
// Text as an XML document may hold it. XML 1.0 has no escape for some characters (the C0 controls
// other than tab, line feed and carriage return, U+FFFE, U+FFFF, surrogates), and a byte that is
// not UTF-8 makes the whole document unreadable; both are shown as U+FFFD, ill-formed bytes by the
// one repair rule of `codec::decode_utf8`. The raster text draws through the same rule, so that
// both outputs show one string, and the string handed to Python for the same bytes.
#include <string>
#include <string_view>

namespace vorla::two {

// `cp` when XML 1.0 allows the character, else U+FFFD.
char32_t xml_char(char32_t cp);

// True when `text` is printable ASCII, tab, line feed and carriage return only: `xml_text` would
// give it back unchanged, so callers on the hot path can skip the copy.
bool xml_plain(std::string_view text);

// `text` decoded as above, every character XML does not allow replaced, encoded again. Text
// that is well-formed and allowed comes back byte for byte.
std::string xml_text(std::string_view text);

}  // namespace vorla::two
