#include "platform/codec/unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <stdexcept>

namespace vorla::codec {

namespace {

icu::UnicodeString compatibility_form(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU has no NFKC data");
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
  icu::UnicodeString normal = nfkc->normalize(text, status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU could not normalise a name");
  return normal;
}

// The letters and digits of `text` upper-cased, then case-folded. Upper case first: some letters
// reach their ASCII form only through it (dotless i to I, long s to S), which folding alone keeps
// apart. What the mapping adds besides letters and digits (combining marks) is dropped.
std::string caseless(icu::UnicodeString text) {
  text.toUpper(icu::Locale::getRoot()).foldCase();
  icu::UnicodeString kept;
  for (std::int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    if (u_isalnum(c)) kept.append(c);
    i += U16_LENGTH(c);
  }
  std::string out;
  kept.toUTF8String(out);
  return out;
}

}  // namespace

std::string caseless_letters_and_digits(std::string_view utf8) {
  return caseless(compatibility_form(utf8));
}

std::vector<std::string> caseless_words(std::string_view utf8) {
  const icu::UnicodeString normal = compatibility_form(utf8);
  std::vector<std::string> words;
  icu::UnicodeString word;
  UChar32 last = -1;  // the word's last character
  for (std::int32_t i = 0; i < normal.length();) {
    const UChar32 c = normal.char32At(i);
    i += U16_LENGTH(c);
    const bool starts_a_word =
        last >= 0 && ((u_islower(last) && u_isupper(c)) || (u_isdigit(last) != u_isdigit(c)));
    if (!u_isalnum(c) || starts_a_word) {
      if (!word.isEmpty()) words.push_back(caseless(word));
      word.remove();
      last = -1;
    }
    if (u_isalnum(c)) {
      word.append(c);
      last = c;
    }
  }
  if (!word.isEmpty()) words.push_back(caseless(word));
  return words;
}

std::size_t leading_unicode_space(std::string_view utf8) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto length = static_cast<std::int32_t>(utf8.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (!(c >= 0 && (c <= 0x20 || c == 0xFEFF || u_isUWhiteSpace(c)))) return static_cast<std::size_t>(at);
  }
  return utf8.size();
}

}  // namespace vorla::codec
