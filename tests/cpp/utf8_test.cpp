#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/codec/utf8.hpp"

using vorla::codec::repair_utf8;

// The expectations are what Python's "replace" decoding gives for the same bytes: a message
// printed to standard error must read like the exception Python raises with it.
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
      {"\xE2\x82", R},                            // a sequence cut short by the end
      {"\xE2\x82x", R + "x"},                     // ... and by an ASCII byte
      {"\xF0\x9F\x98", R},
      {"\xE0\x80", R + R},                        // overlong: E0 needs A0..BF next
      {"\xC0\xAF", R + R},
      {"\xED\xA0\x80", R + R + R},                // an encoded surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},        // above U+10FFFF
      {"\xFF\xFE\xF5", R + R + R},
  };
  for (const Case& c : cases) EXPECT_EQ(repair_utf8(c.in), c.out) << c.in;
}
