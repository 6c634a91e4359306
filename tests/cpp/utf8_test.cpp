#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/codec/lzstring.hpp"
#include "platform/codec/utf8.hpp"

using vorla::codec::append_utf8;
using vorla::codec::decode_utf8;
using vorla::codec::repair_utf8;

// The expectations are what Python's bytes.decode("utf-8", "replace") gives for the same bytes:
// a message printed to standard error, a string handed to Python and a text in the SVG or on the
// raster must all read alike. Both entry points of the rule answer every case, the code points
// of `decode_utf8` written back in UTF-8 giving the text of `repair_utf8`.
TEST(RepairUtf8, ReplacesEachMaximalIllFormedSubsequenceOnce) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"plain text", "plain text"},
      {"\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"},
      {std::string("nul\0in", 6), std::string("nul\0in", 6)},  // valid, if not for XML
      {"last read: '}\xD5'", "last read: '}" + R + "'"},
      {"\xD5}", R + "}"},
      {"a\x98" "b", "a" + R + "b"},               // a lone continuation byte
      {"\x80\xBF", R + R},                        // ... two of them
      {"\xC2", R},                                // a lead byte alone
      {"a\xE2\x82", "a" + R},                     // a sequence cut short by the end
      {"\xE2\x82x", R + "x"},                     // ... and by an ASCII byte
      {"a\xE2\x82\xAC\xE2\x82", "a\xE2\x82\xAC" + R},
      {"\xF0\x9F\x98", R},
      {"\xF1\x80\x80\xE1\x80\xC2" "a", R + R + R + "a"},
      {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF" "A", R + R + R + R + "A"},
      {"\xE0\x80", R + R},                        // overlong: E0 needs A0..BF next
      {"\xC0\xAF", R + R},
      {"\xF0\x80\x80\x80", R + R + R + R},
      {"\xED\xA0\x80", R + R + R},                // an encoded surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},        // above U+10FFFF
      {"\xFF\xFE\xF5", R + R + R},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(repair_utf8(c.in), c.out) << c.in;
    std::string encoded;
    for (const char32_t cp : decode_utf8(c.in)) append_utf8(encoded, cp);
    EXPECT_EQ(encoded, c.out) << c.in;
  }
}

TEST(DecodeUtf8, CodePointsOfEachLength) {
  EXPECT_EQ(decode_utf8("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"),
            U"a\u00E9\u20AC\U0001F600\U0010FFFF");
  EXPECT_EQ(decode_utf8("a\xE2\x82"), U"a\uFFFD");
  // The compressed vector output reads its text by the same rule.
  EXPECT_EQ(vorla::codec::utf8_to_utf16("a\xE2\x82\xF0\x9F\x98\x80"),
            (std::vector<std::uint16_t>{'a', 0xFFFD, 0xD83D, 0xDE00}));
  std::string out;
  for (const char32_t cp : {U'a', U'\u00E9', U'\u20AC', U'\U0001F600'}) append_utf8(out, cp);
  EXPECT_EQ(out, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}
